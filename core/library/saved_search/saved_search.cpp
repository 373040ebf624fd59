/*
 * Turns saved searches, stored as JSON, into the SearchTerm trees that a search evaluates. An
 * entry is either native, with a "where" tree, or imported from Zotero, whose conditions are first
 * converted to that same tree; both then go through where_parse, which validates while it builds.
 * A reference to another saved search is compiled in place through a resolver, with a chain of
 * keys that stops loops and deep nesting. What cannot be taken over is collected in Notes: the
 * lenient resolver hands the notes back, the strict one refuses the search. Loading, summaries,
 * reference checks before an edit and small condition builders complete the set.
 */
#include "core/library/saved_search/saved_search.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <map>

#include "core/error/error.h"
#include "core/library/layout.h"
#include "core/library/text.h"
#include "core/schema/library_paths.h"
#include "libs/platform/files.h"

namespace varo::library {

using json = nlohmann::json;

namespace {
// Shown in error messages only. It is kept by hand, so a field added to the table below has to be
// added here too.
const char* kFieldList =
    "any / title / creator / container / publisher / abstract / tag / year / type / source / "
    "folder / collection / added / saved";

struct FieldDef {
  const char* name;
  // The order matters: condition_parse recognises a plain text field by having exactly two
  // operators with "contains" first.
  std::vector<const char*> ops;
};
const std::vector<FieldDef>& fields() {
  static const std::vector<FieldDef> f = {{"any", {"contains", "not_contains"}},
                                          {"title", {"contains", "not_contains"}},
                                          {"creator", {"contains", "not_contains"}},
                                          {"container", {"contains", "not_contains"}},
                                          {"publisher", {"contains", "not_contains"}},
                                          {"abstract", {"contains", "not_contains"}},
                                          {"tag", {"contains", "not_contains", "is", "is_not"}},
                                          {"year", {"is", "is_not", "before", "after"}},
                                          {"type", {"is", "is_not"}},
                                          {"collection", {"is", "is_not"}},
                                          {"folder", {"is", "is_not"}},
                                          {"source", {"is", "is_not"}},
                                          {"added", {"within", "before", "after"}},
                                          {"saved", {"is"}}};
  return f;
}

Error fail(const std::string& label, const std::string& msg) { return Error(label + "：" + msg); }

// Falls back to any, which is right for the field "any" itself; condition_parse calls it only for
// fields with the two text operators.
TermKind text_kind(const std::string& f) {
  if (f == "title") return TermKind::title;
  if (f == "creator") return TermKind::creator;
  if (f == "container") return TermKind::container;
  if (f == "publisher") return TermKind::publisher;
  if (f == "abstract") return TermKind::abstract;
  return TermKind::any;
}

// is_valid_day runs first, so the fixed offsets are only used on a checked YYYY-MM-DD text and
// stoi sees digits.
std::optional<std::tuple<int, int, int>> date_parse(const std::string& s) {
  if (!is_valid_day(s)) return std::nullopt;
  return std::make_tuple(std::stoi(s.substr(0, 4)), std::stoi(s.substr(5, 2)), std::stoi(s.substr(8, 2)));
}

// Walks code points, not bytes, so whitespace that takes several bytes in UTF-8 is recognised and
// no part of another character is mistaken for it.
bool has_space(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    char32_t c = utf8_next(s, i);
    if (is_space(c)) return true;
  }
  return false;
}

// Checks one condition from the outside in (keys, field, operator, value) and then fills the term
// by field. Every failure carries the label, so the user learns which condition is meant.
SearchTerm condition_parse(const json& c, const std::string& label, int64_t now,
                           const SavedResolver& resolver, Notes& notes) {
  if (!c.is_object()) throw fail(label, R"(要写成 {"field", "op", "value"})");
  // Unknown keys are refused, not ignored: a misspelt key would otherwise silently change what the
  // search finds.
  for (const auto& [k, v] : c.items())
    if (k != "field" && k != "op" && k != "value" && k != "subcollections")
      throw fail(label, fmt::format("不认识 {}（条件只有 field、op、value）", k));
  if (!c.contains("field") || !c["field"].is_string())
    throw fail(label, fmt::format("缺 field（{}）", kFieldList));
  if (!c.contains("op")) throw fail(label, "缺 op");
  if (!c.contains("value")) throw fail(label, "缺 value");
  std::string field = c["field"].get<std::string>();
  const FieldDef* def = nullptr;
  for (const auto& f : fields())
    if (field == f.name) def = &f;
  if (!def) throw fail(label, fmt::format("不认识 field {}（{}）", field, kFieldList));
  if (c.contains("subcollections")) {
    if (field != "collection") throw fail(label, "subcollections 只有 collection 能写");
    if (!c["subcollections"].is_boolean()) throw fail(label, "subcollections 只认 true / false");
  }
  // An operator that is not text becomes the empty string, matches none of the allowed ones and
  // gets the same message that lists them.
  std::string op = c["op"].is_string() ? c["op"].get<std::string>() : "";
  bool op_ok = false;
  std::string allowed;
  for (const char* o : def->ops) {
    if (op == o) op_ok = true;
    allowed += (allowed.empty() ? "" : " / ") + std::string(o);
  }
  if (!op_ok) throw fail(label, fmt::format("{} 只认 {}", field, allowed));
  const json& v = c["value"];
  // Called by the branches that need text. year does not use it, because its value may also be a
  // number.
  auto text_value = [&]() {
    if (!v.is_string() || v.get<std::string>().empty())
      throw fail(label, fmt::format("{} 的 value 要写一段非空的字", field));
    return v.get<std::string>();
  };
  SearchTerm t;
  if (field == "year") {
    const std::string single = "year 的 value 要写四位年份（如 2019），is / is_not 也可写区间 2019..2021";
    // Accepts the number 2019 and the text "2019". Other texts leave y empty and are then tried as
    // a range or refused.
    std::optional<int> y;
    if (v.is_number_integer())
      y = v.get<int>();
    else if (v.is_string() && v.get<std::string>().size() == 4) {
      std::string s = v.get<std::string>();
      if (std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) y = std::stoi(s);
    }
    t.kind = TermKind::year;
    // Ranges work with is and is_not only: "2019..2021" sets both limits and "..2010" leaves the
    // lower one open. "before" a range would be ambiguous and is refused.
    if (!y && v.is_string() && v.get<std::string>().find("..") != std::string::npos) {
      if (op != "is" && op != "is_not") throw fail(label, single);
      auto r = year_range_parse(v.get<std::string>());
      if (!r) throw fail(label, "year 的区间要写四位年份，如 2019..2021、..2010、2020..");
      t.year_lo = r->first;
      t.year_hi = r->second;
      t.negated = op == "is_not";
      return t;
    }
    if (!y || *y < 1000 || *y > 9999) throw fail(label, single);
    // The limits are inclusive, so the strict operators step by one year: before 2019 sets year_hi
    // to 2018, and after 2019 sets year_lo to 2020.
    if (op == "is" || op == "is_not") {
      t.year_lo = t.year_hi = *y;
      t.negated = op == "is_not";
    } else if (op == "before") {
      t.year_hi = *y - 1;
    } else {
      t.year_lo = *y + 1;
    }
    return t;
  }
  if (field == "added") {
    std::string s = text_value();
    t.kind = TermKind::added;
    // "within" is turned into a fixed moment here, counted back from now, so the term no longer
    // depends on the clock.
    if (op == "within") {
      auto cut = added_within_cutoff(s, now);
      if (!cut) throw fail(label, "added within 要写 7d / 2w / 3m / 1y");
      t.added_lo = *cut;
      return t;
    }
    auto d = date_parse(s);
    if (!d) throw fail(label, fmt::format("added {} 要写日期，如 2026-10-01", op));
    auto [yy, mm, dd] = *d;
    try {
      // "before 2026-10-01" ends at the start of that day, while "after 2026-10-01" begins at the
      // start of October 2, so the named day is not part of "after". On the last day of a month dd
      // + 1 is out of range, which day_start_timestamp accepts.
      if (op == "before")
        t.added_hi = day_start_timestamp(yy, mm, dd);
      else
        t.added_lo = day_start_timestamp(yy, mm, dd + 1);
    } catch (const Error& e) {
      throw fail(label, e.message());
    }
    return t;
  }
  if (field == "saved") {
    std::string key = text_value();
    try {
      // The resolver decides what a reference becomes; its errors are given this condition's
      // label, so they name the place that refers and not only the search referred to.
      return resolver(key, notes);
    } catch (const Error& e) {
      throw fail(label, e.message());
    }
  }
  std::string s = text_value();
  t.text = s;
  // Selects the plain text fields. tag has four operators and is handled below, because its "is"
  // needs a kind of its own.
  if (def->ops.size() == 2 && std::string(def->ops[0]) == "contains") {
    t.kind = text_kind(field);
    t.negated = op == "not_contains";
    // A text with whitespace is marked as a phrase.
    t.phrase = has_space(s);
    return t;
  }
  if (field == "tag") {
    t.kind = op == "is" || op == "is_not" ? TermKind::tag_exact : TermKind::tag;
    t.negated = op == "not_contains" || op == "is_not";
    t.phrase = has_space(s);
    return t;
  }
  t.negated = op == "is_not";
  if (field == "type") {
    t.kind = TermKind::type;
  } else if (field == "collection") {
    t.kind = TermKind::collection;
    // Members of subcollections count unless the condition says otherwise; the Zotero conversion
    // writes false when the original search was not recursive.
    t.subcollections = c.value("subcollections", true);
  } else if (field == "folder") {
    // Slashes at both ends are dropped before checking, so "/论文/2026/" becomes "论文/2026". A value
    // of slashes only ends up empty and is refused.
    std::string f = s;
    while (!f.empty() && f.front() == '/') f.erase(0, 1);
    while (!f.empty() && f.back() == '/') f.pop_back();
    bool ok = !f.empty();
    size_t b = 0;
    // Looks at each segment between slashes. An empty one comes from a doubled slash, and "." or
    // ".." would point somewhere other than the written path, so all three are refused.
    while (ok) {
      size_t e = f.find('/', b);
      std::string seg = f.substr(b, e == std::string::npos ? std::string::npos : e - b);
      if (seg.empty() || seg == "." || seg == "..") ok = false;
      if (e == std::string::npos) break;
      b = e + 1;
    }
    if (!ok) throw fail(label, "folder 要写 docs/ 下的相对路径（如 论文/2026，不带 . 、.. 和连续的 /）");
    t.kind = TermKind::folder;
    t.text = f;
  } else if (field == "source") {
    // kSourceKindCount is the lookup's answer for an unknown name; refusing it here keeps a
    // misspelt source from becoming a condition.
    if (schema::source_kind_of_name(s) == schema::kSourceKindCount)
      throw fail(label, "source 只认 pdf / scan / document / web / clip / audio / markdown");
    t.kind = TermKind::source;
  }
  return t;
}

// Parses a list of conditions, at most one level of groups deep. The outermost call may meet
// groups and calls itself with outermost false, and that inner call refuses any further group.
SearchTerm group_parse(const json& g, const std::string& label, bool outermost, int64_t now,
                       const SavedResolver& resolver, Notes& notes) {
  if (!g.is_object()) throw fail(label, R"(要写成 {"match": "all", "conditions": [...]})");
  for (const auto& [k, v] : g.items())
    if (k != "match" && k != "conditions")
      throw fail(label, fmt::format("不认识 {}（组只有 match、conditions）", k));
  // Without "match" all conditions must hold.
  bool any = false;
  if (g.contains("match")) {
    if (!g["match"].is_string() || (g["match"] != "all" && g["match"] != "any"))
      throw fail(label, "match 只认 all / any");
    any = g["match"] == "any";
  }
  if (!g.contains("conditions") || !g["conditions"].is_array())
    throw fail(label, "缺 conditions（条件的数组）");
  std::vector<SearchTerm> members;
  size_t n = 0;
  for (const auto& c : g["conditions"]) {
    // Counts conditions and groups together from 1, so the number in a message is the position in
    // the list; inside a group it reads like "第 2 组的第 1 个条件".
    ++n;
    std::string l = outermost ? fmt::format("第 {} 个条件", n) : fmt::format("{}的第 {} 个条件", label, n);
    // Either key marks a group, so one with a missing "conditions" gets the group's message and
    // not a complaint about a missing field.
    if (c.is_object() && (c.contains("match") || c.contains("conditions"))) {
      if (!outermost) throw fail(l, "组里不能再套组（只开一层）");
      members.push_back(group_parse(c, fmt::format("第 {} 组", n), false, now, resolver, notes));
    } else {
      members.push_back(condition_parse(c, l, now, resolver, notes));
    }
  }
  return SearchTerm::group_of(std::move(members), any);
}

// Stands in for a reference that could not be followed and keeps its key, so the rest of the tree
// can still be built.
SearchTerm unresolved(const std::string& key) {
  SearchTerm t;
  t.kind = TermKind::unresolved;
  t.text = key;
  return t;
}

// Reads year, month and day from the first digit to the last and pads them: "2024-1-5" gives
// "2024-01-05". With a time attached, as in "2024-01-05 10:00:00", the third part is longer than
// four characters and there is no result.
std::optional<std::string> ymd_from_digits(const std::string& v) {
  size_t a = v.find_first_of("0123456789"), b = v.find_last_of("0123456789");
  if (a == std::string::npos) return std::nullopt;
  std::string run = v.substr(a, b - a + 1);
  std::vector<std::string> parts;
  size_t s = 0;
  for (size_t i = 0; i <= run.size(); ++i)
    if (i == run.size() || run[i] == '-' || run[i] == '/') {
      // The loop also runs at i == run.size(), so the part after the last separator is added
      // without a special case.
      parts.push_back(run.substr(s, i - s));
      s = i + 1;
    }
  if (parts.size() != 3) return std::nullopt;
  // Four digits at most, so stoi cannot overflow.
  for (const auto& p : parts)
    if (p.empty() || p.size() > 4 ||
        !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
  std::string d =
      fmt::format("{:04}-{:02}-{:02}", std::stoi(parts[0]), std::stoi(parts[1]), std::stoi(parts[2]));
  if (!is_valid_day(d)) return std::nullopt;
  return d;
}

std::string shift_day(const std::string& d, int delta) {
  std::tm tm{};
  tm.tm_year = std::stoi(d.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(d.substr(5, 2)) - 1;
  // The day may leave its month; timegm carries it over. 2026-03-01 with -1 becomes day 0 of March
  // and comes out as 2026-02-28. Everything is in UTC, so no clock change can shift the date.
  tm.tm_mday = std::stoi(d.substr(8, 2)) + delta;
  tm.tm_hour = 12;
  std::time_t t = timegm(&tm);
  std::tm out{};
  gmtime_r(&t, &out);
  return fmt::format("{:04}-{:02}-{:02}", out.tm_year + 1900, out.tm_mon + 1, out.tm_mday);
}

// Zotero's conditions as native ones; what cannot be taken over is noted.
// Zotero conditions are objects of texts; anything else is a damaged entry.
void zotero_conditions_check(const json& conditions) {
  size_t n = 0;
  for (const auto& c : conditions) {
    ++n;
    bool ok = c.is_object();
    for (const char* k : {"condition", "operator", "value", "ref"})
      if (ok && c.contains(k) && !c[k].is_string()) ok = false;
    if (!ok)
      throw Error(fmt::format("conditions 的第 {} 项要写成 condition、operator、value 都是文字的对象", n));
  }
}

// Gives a tree in the native form. Conditions without an equivalent are left out and noted, so the
// result may match more or fewer items than the original, and the notes tell the caller.
json zotero_convert(const json& conditions, Notes& notes) {
  zotero_conditions_check(conditions);
  auto str = [](const json& c, const char* k) {
    return c.contains(k) && c[k].is_string() ? c[k].get<std::string>() : std::string();
  };
  bool any = false, recursive = false;
  // A pass of its own, because both switches apply to the whole list and may stand after the
  // conditions they affect, such as a collection before "recursive".
  for (const auto& c : conditions) {
    if (str(c, "condition") == "joinMode" && str(c, "operator") == "any") any = true;
    if (str(c, "condition") == "recursive" && str(c, "operator") == "true") recursive = true;
  }
  json kept = json::array();
  for (const auto& c : conditions) {
    std::string cond = str(c, "condition"), op = str(c, "operator"), value = str(c, "value");
    std::optional<json> out;
    static const std::map<std::string, std::string> text_fields = {
        {"title", "title"},         {"creator", "creator"},       {"publicationTitle", "container"},
        {"publisher", "publisher"}, {"abstractNote", "abstract"}, {"anyField", "any"},
        {"fulltextContent", "any"}};
    // Skipped without a note: the first two were read above, and the other two have no counterpart
    // in the result.
    if (cond == "joinMode" || cond == "recursive" || cond == "noChildren" ||
        cond == "includeParentsAndChildren")
      continue;
    if (auto f = text_fields.find(cond); f != text_fields.end()) {
      if (op == "contains" || op == "doesNotContain")
        out = condition_json(f->second, op == "contains" ? "contains" : "not_contains", value);
      else if (op == "is" || op == "isNot") {
        // Text fields have no exact match here, so "is" is widened to "contains". The condition is
        // kept and still noted, which is enough for the strict resolver to refuse the search.
        out = condition_json(f->second, op == "is" ? "contains" : "not_contains", value);
        notes.push_back(fmt::format("{} {}（按「含」筛）", cond, op));
      }
    } else if (cond.starts_with("quicksearch-")) {
      if (op == "contains" || op == "doesNotContain")
        out = condition_json("any", op == "contains" ? "contains" : "not_contains", value);
    } else if (cond == "tag") {
      static const std::map<std::string, std::string> ops = {
          {"is", "is"}, {"isNot", "is_not"}, {"contains", "contains"}, {"doesNotContain", "not_contains"}};
      if (auto o = ops.find(op); o != ops.end()) out = condition_json("tag", o->second, value);
    } else if (cond == "itemType") {
      if (op == "is" || op == "isNot") out = condition_json("type", op == "is" ? "is" : "is_not", value);
    } else if (cond == "collection") {
      // Collections are taken from "ref", not from "value"; without a ref the condition falls
      // through to the notes.
      if ((op == "is" || op == "isNot") && c.contains("ref") && c["ref"].is_string()) {
        out = condition_json("collection", op == "is" ? "is" : "is_not", c["ref"]);
        if (!recursive) (*out)["subcollections"] = false;
      }
    } else if (cond == "savedSearch") {
      if (op == "is" && c.contains("ref") && c["ref"].is_string())
        out = condition_json("saved", "is", c["ref"]);
    } else if (cond == "date") {
      std::string y = trim(value);
      static const std::map<std::string, std::string> ops = {
          {"is", "is"}, {"isNot", "is_not"}, {"isBefore", "before"}, {"isAfter", "after"}};
      // Only a bare four-digit year is taken over. A fuller date such as "2019-05" has no
      // counterpart in the year field and is noted.
      if (y.size() == 4 && std::all_of(y.begin(), y.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        if (auto o = ops.find(op); o != ops.end()) out = condition_json("year", o->second, std::stoi(y));
    } else if (cond == "dateAdded") {
      if (op == "isInTheLast") {
        std::string v = trim(value);
        size_t sp = v.find(' ');
        // Rewrites "7 days" as "7d". Units outside the table leave out empty and end in the notes.
        if (sp != std::string::npos) {
          std::string n = v.substr(0, sp), unit = v.substr(sp + 1);
          const char* u = unit == "day" || unit == "days"       ? "d"
                          : unit == "month" || unit == "months" ? "m"
                          : unit == "year" || unit == "years"   ? "y"
                                                                : nullptr;
          if (u && !n.empty() &&
              std::all_of(n.begin(), n.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
            out = condition_json("added", "within", n + u);
        }
      } else if (auto d = ymd_from_digits(value)) {
        if (op == "isBefore")
          out = condition_json("added", "before", *d);
        else if (op == "isAfter")
          out = condition_json("added", "after", *d);
        else if (op == "is")
          out = json{{"match", "all"},
                     {"conditions",
                      {condition_json("added", "after", shift_day(*d, -1)),
                       condition_json("added", "before", shift_day(*d, 1))}}};
      }
    } else if (cond == "fileTypeID") {
      // Numbers 1 and 3 each cover two source kinds here, which is why they need a group below.
      static const std::map<std::string, std::vector<std::string>> kinds = {
          {"1", {"web", "clip"}}, {"3", {"pdf", "scan"}}, {"4", {"audio"}}, {"6", {"document"}}};
      auto k = kinds.find(value);
      if (k != kinds.end() && (op == "is" || op == "isNot")) {
        // For two kinds, "is" joins with any and "isNot" with all: being neither web nor clip
        // means that both is_not conditions hold.
        std::string o = op == "is" ? "is" : "is_not";
        if (k->second.size() == 1)
          out = condition_json("source", o, k->second[0]);
        else
          out =
              json{{"match", op == "is" ? "any" : "all"},
                   {"conditions",
                    {condition_json("source", o, k->second[0]), condition_json("source", o, k->second[1])}}};
      }
    }
    if (!out) {
      notes.push_back(fmt::format("{} {}", cond, op));
      continue;
    }
    // Each converted condition must stand on its own.
    try {
      // Parsed alone, so a value the native form refuses, such as an empty text, costs this one
      // condition and not the whole search. The stub resolver returns an empty group, so
      // references are not followed here, and the scratch notes are dropped.
      Notes scratch;
      json alone = {{"conditions", json::array({*out})}};
      where_parse(
          alone, 0, [](const std::string&, Notes&) { return SearchTerm::group_of({}); }, scratch);
      kept.push_back(*out);
    } catch (const Error&) {
      notes.push_back(fmt::format("{} {}", cond, op));
    }
  }
  return json{{"match", any ? "any" : "all"}, {"conditions", kept}};
}

// Declared ahead because it and chain_resolver call each other: compiling a search meets
// references, and resolving a reference compiles the next search.
SearchTerm compile(const std::vector<json>& entries, const json& entry, std::vector<std::string>& chain,
                   int64_t now, Notes& notes);

// The returned function holds entries and chain by reference, so both have to outlive it. now is
// copied.
SavedResolver chain_resolver(const std::vector<json>& entries, std::vector<std::string>& chain, int64_t now) {
  return [&entries, &chain, now](const std::string& key, Notes& notes) -> SearchTerm {
    // A trashed search counts as gone when referred to, even though saved_search_resolve can still
    // open it directly.
    const json* e = saved_search_find_live(entries, key);
    if (!e) {
      notes.push_back(fmt::format("saved {}（引用的保存的搜索已不在）", key));
      return unresolved(key);
    }
    // The chain holds only the searches being compiled at this moment, so two conditions may refer
    // to the same search without counting as a loop. It starts with the outermost key, so at most
    // eight searches nest, that one included.
    if (std::find(chain.begin(), chain.end(), key) != chain.end() || chain.size() >= 8) {
      notes.push_back(fmt::format("saved {}（引用成环或套得太深）", key));
      return unresolved(key);
    }
    chain.push_back(key);
    // Errors inside the referred search become a note and an unresolved term, so one broken
    // reference does not stop the search that uses it. Both ways out take the key off the chain
    // again.
    try {
      SearchTerm g = compile(entries, *e, chain, now, notes);
      chain.pop_back();
      return g;
    } catch (const Error& err) {
      chain.pop_back();
      notes.push_back(fmt::format("saved {}（{}）", key, err.message()));
      return unresolved(key);
    }
  };
}

json where_tree(const json& entry, Notes& notes) {
  // A native tree wins, so an imported entry that also has "where" is no longer converted from its
  // Zotero conditions.
  if (entry.contains("where")) return entry["where"];
  bool zotero = entry.contains("source") && entry["source"].is_object() &&
                entry["source"].value("app", json()) == "zotero";
  if (!entry.contains("conditions") || !zotero) throw Error("没有条件");
  // A "conditions" value that is not a list counts as an empty one.
  json conds = entry["conditions"].is_array() ? entry["conditions"] : json::array();
  return zotero_convert(conds, notes);
}

SearchTerm compile(const std::vector<json>& entries, const json& entry, std::vector<std::string>& chain,
                   int64_t now, Notes& notes) {
  auto resolver = chain_resolver(entries, chain, now);
  json where = where_tree(entry, notes);
  return where_parse(where, now, resolver, notes);
}
}  // namespace

json saved_search_where_tree(const json& entry, Notes& notes) { return where_tree(entry, notes); }

// Start of the day in the process's local time zone, as seconds since the epoch. Days past the end
// of a month are carried over, so January 32 is February 1; condition_parse relies on this for
// "after".
int64_t day_start_timestamp(int y, int m, int d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  // Negative lets mktime work out whether daylight saving time applies on that day; a fixed value
  // could move the result by an hour.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1))
    throw Error(fmt::format("{:04}-{:02}-{:02}：算不出这一天的开始", y, m, d));
  return static_cast<int64_t>(t);
}

// Reads the list as stored. Only the outer shape is checked, so single entries may still be
// damaged and the functions below test each one before using it.
std::vector<json> saved_searches_load(const std::filesystem::path& root) {
  auto p = root / ".varo" / "saved-searches.json";
  std::string text;
  try {
    text = platform::read_file(p);
  } catch (const std::system_error& e) {
    // A library without the file just has no saved searches; any other read failure is reported,
    // so it cannot pass for an empty list.
    if (e.code().value() == ENOENT) return {};
    throw Error(e.code().message()).with(fmt::format("读不出 {}", p.string()));
  }
  json j;
  try {
    j = json::parse(text);
  } catch (...) {
    throw Error(fmt::format("{} 不是合法 JSON，没有读它", p.string()));
  }
  if (!j.is_object() || !j.contains("schema") || j["schema"] != kSavedSearchSchema)
    throw Error(fmt::format("{} 不是这一版（{}）的格式，没有读它", p.string(), kSavedSearchSchema));
  if (!j.contains("searches") || !j["searches"].is_array())
    throw Error(fmt::format("{} 里没有 searches 列表，没有读它", p.string()));
  return j["searches"].get<std::vector<json>>();
}

// Returns the first entry with the key, trashed or not. The pointer goes into entries and is valid
// only while that vector is unchanged.
const json* saved_search_find(const std::vector<json>& entries, const std::string& key) {
  for (const auto& e : entries)
    if (e.is_object() && e.contains("key") && e["key"] == key) return &e;
  return nullptr;
}

// The first entry with the key decides: if it is trashed the answer is null, even when a later
// entry has the same key.
const json* saved_search_find_live(const std::vector<json>& entries, const std::string& key) {
  for (const auto& e : entries)
    if (e.is_object() && e.contains("key") && e["key"] == key)
      return e.contains("trashed") && e["trashed"].is_string() ? nullptr : &e;
  return nullptr;
}

const json& saved_search_locate(const std::vector<json>& entries, const std::string& key) {
  if (const json* e = saved_search_find(entries, key)) return *e;
  throw Error(fmt::format("没有这条保存的搜索：{}", key));
}

std::vector<SavedSearchSummary> saved_search_summaries(const std::vector<json>& entries) {
  std::vector<SavedSearchSummary> out;
  auto opt = [](const json& e, const char* k) -> std::optional<std::string> {
    if (e.contains(k) && e[k].is_string()) return e[k].get<std::string>();
    return std::nullopt;
  };
  for (const auto& e : entries) {
    if (!e.is_object()) continue;
    auto key = opt(e, "key");
    // A name given locally takes precedence over the stored one. An entry without a key or without
    // either name is left out of the summaries.
    auto name = opt(e, "local_name");
    if (!name) name = opt(e, "name");
    if (!key || !name) continue;
    bool zotero =
        e.contains("source") && e["source"].is_object() && e["source"].value("app", json()) == "zotero";
    out.push_back(
        {*key, *name, opt(e, "created"), opt(e, "modified"), opt(e, "trashed"), zotero ? "zotero" : "varo"});
  }
  return out;
}

SearchTerm where_parse(const json& where, int64_t now, const SavedResolver& resolver, Notes& notes) {
  return group_parse(where, "最外层", true, now, resolver, notes);
}

// The lenient way in: it accepts trashed searches and returns the notes beside the tree, so the
// caller can show what was not applied.
std::pair<SearchTerm, Notes> saved_search_resolve(const std::vector<json>& entries, const std::string& key,
                                                  int64_t now) {
  const json* e = saved_search_find(entries, key);
  if (!e) throw Error(fmt::format("没有这条保存的搜索：{}", key));
  // Starts with the search's own key, so a direct reference to itself is caught as a loop.
  std::vector<std::string> chain{key};
  Notes notes;
  try {
    SearchTerm g = compile(entries, *e, chain, now, notes);
    return {g, notes};
  } catch (const Error& err) {
    throw Error(fmt::format("保存的搜索 {} 的条件读不了：{}", key, err.message()));
  } catch (const json::exception& err) {
    throw Error(fmt::format("保存的搜索 {} 的条件读不了：{}", key, err.what()));
  }
}

// The strict way in: the search must not be trashed, and a single note, even from a search it
// refers to, is an error. Use it where a partly applied search would give a wrong result.
SearchTerm saved_search_resolve_strict(const std::vector<json>& entries, const std::string& key,
                                       int64_t now) {
  const json* e = saved_search_find_live(entries, key);
  if (!e) throw Error(fmt::format("没有这条保存的搜索（或已放进废纸篓）：{}", key));
  std::vector<std::string> chain{key};
  Notes notes;
  SearchTerm g = compile(entries, *e, chain, now, notes);
  if (!notes.empty()) {
    std::string joined;
    for (size_t i = 0; i < notes.size(); ++i) joined += (i ? "、" : "") + notes[i];
    throw Error(fmt::format("保存的搜索 {} 有条件算不进去：{}", key, joined));
  }
  return g;
}

// Gathers the keys that a native tree refers to, groups included. Malformed parts are passed over
// without an error, since this only looks for references and does not validate.
std::set<std::string> condition_refs_collect(const json& where) {
  std::set<std::string> out;
  if (!where.is_object() || !where.contains("conditions") || !where["conditions"].is_array()) return out;
  for (const auto& c : where["conditions"]) {
    if (!c.is_object()) continue;
    if (c.contains("conditions")) {
      auto more = condition_refs_collect(c);
      out.insert(more.begin(), more.end());
    } else if (c.value("field", json()) == "saved" && c.contains("value") && c["value"].is_string()) {
      out.insert(c["value"].get<std::string>());
    }
  }
  return out;
}

// Asks whether `edited` may refer to `referred` by following references from `referred` onward. If
// B already refers to A, then letting A refer to B starts at B, reaches A and throws.
void saved_search_refs_check(const std::vector<json>& entries, const std::optional<std::string>& edited,
                             const std::string& referred) {
  if (edited && *edited == referred) throw Error("不能引用自己");
  if (!edited) return;  // a search that does not exist yet closes no loop
  std::vector<std::string> stack{referred};
  std::set<std::string> seen;
  while (!stack.empty()) {
    const std::string key = stack.back();
    stack.pop_back();
    if (key == *edited) throw Error(fmt::format("{} 引用了这一条，再引用它会绕成环", referred));
    // A key is expanded once, so the walk ends even if the stored searches already form a loop.
    if (!seen.insert(key).second) continue;
    // Trashed searches are followed too, unlike when compiling, so a loop that runs through one is
    // also refused.
    const json* e = saved_search_find(entries, key);
    if (!e) continue;
    if (e->contains("where")) {
      for (const auto& r : condition_refs_collect((*e)["where"])) stack.push_back(r);
    } else if (e->contains("conditions") && (*e)["conditions"].is_array()) {
      // Zotero entries keep their references in another place: "savedSearch" conditions with the
      // key in "ref". They are read directly, without converting the entry.
      for (const auto& c : (*e)["conditions"])
        if (c.is_object() && c.value("condition", json()) == "savedSearch" && c.contains("ref") &&
            c["ref"].is_string())
          stack.push_back(c["ref"].get<std::string>());
    }
  }
}

// Returns the trimmed name, which callers should store in place of their input; a name of
// whitespace only counts as empty.
std::string saved_name_check(const std::string& name) {
  std::string t = trim(name);
  if (t.empty()) throw Error("名字不能是空的");
  return t;
}

json condition_json(const std::string& field, const std::string& op, const json& value) {
  return json{{"field", field}, {"op", op}, {"value", value}};
}

json single_condition_list(const std::string& field, const std::string& op, const std::string& text) {
  return json::array({condition_json(field, op, text)});
}

// Builds conditions for inclusive limits, either of which may be absent; with neither there is
// nothing to add. 2019 to 2021 gives after 2018 and before 2022, which condition_parse turns back
// into the limits 2019 and 2021.
std::vector<json> year_conditions_build(std::optional<int32_t> lo, std::optional<int32_t> hi, bool negated) {
  std::vector<json> out;
  if (lo && hi && *lo == *hi) {
    out.push_back(condition_json("year", negated ? "is_not" : "is", *lo));
    return out;
  }
  if (!lo && !hi) return out;
  // A negated range stays one condition, such as is_not "2019..2021". Split in two and joined by
  // "all", it would ask for a year that is both below 2019 and above 2021.
  if (negated) {
    out.push_back(
        condition_json("year", "is_not",
                       fmt::format("{}..{}", lo ? std::to_string(*lo) : "", hi ? std::to_string(*hi) : "")));
    return out;
  }
  if (lo) out.push_back(condition_json("year", "after", *lo - 1));
  if (hi) out.push_back(condition_json("year", "before", *hi + 1));
  return out;
}

// Formats the moment in UTC, so the text does not depend on the machine's time zone: 0 gives
// 1970-01-01T00:00:00Z.
std::string stamp_now(int64_t now) {
  std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace varo::library
