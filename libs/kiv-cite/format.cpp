/*
 * Turns a library and a loaded style into bibliography entries and citations made of text runs.
 * bibliography_format drives it: it edits the items as JSON to suit the style, sends them to the
 * compiled processor or the script engine, and converts the returned markup into runs. Corrections
 * that depend on the input fields happen before that request, those that depend on the finished
 * text after it. Items are matched to results by id, while citations are matched by their position
 * in the cited list, so that list must not change order once the request is built.
 */
#include <unicode/uchar.h>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "libs/kiv-cite/cite.h"
#include "libs/kiv-cite/engine/csl_engine.h"
#include "libs/kiv-cite/native/csl_native.h"
#include "libs/kiv-cite/text_util.h"

namespace kiv::cite {

using json = nlohmann::json;
using detail::trim_ws;

namespace {

// Makes 2 and "2" read alike, since fields such as edition and volume may hold either. A missing
// field, boolean, array or object gives nullopt.
std::optional<std::string> as_text(const json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

std::string name_text(const json& n) {
  if (!n.is_object()) return {};
  if (n.contains("literal") && n["literal"].is_string()) return n["literal"].get<std::string>();
  std::string family = n.value("family", std::string());
  std::string given = n.contains("given") && n["given"].is_string() ? n["given"].get<std::string>() : "";
  return family + " " + given;
}

// An empty author list falls through to the editors; only the first name of the list that is found
// counts.
std::optional<std::string> first_creator(const json& item) {
  for (const char* k : {"author", "editor"}) {
    auto it = item.find(k);
    if (it != item.end() && it->is_array() && !it->empty()) return name_text((*it)[0]);
  }
  return std::nullopt;
}

std::vector<json> parse_items(const CiteLibrary& lib) {
  std::vector<json> out;
  out.reserve(lib.items.size());
  for (const auto& it : lib.items) out.push_back(json::parse(it.json));
  return out;
}

// Replaces the items but carries over from_entries and raw_years, which the item JSON does not
// hold. Every edit of the parsed items needs this step before code that takes a CiteLibrary can
// see it.
CiteLibrary rebuild(const CiteLibrary& lib, const std::vector<json>& items) {
  CiteLibrary out;
  out.from_entries = lib.from_entries;
  out.raw_years = lib.raw_years;
  for (const auto& j : items) out.items.push_back(CslItem{j.value("id", std::string()), j.dump()});
  return out;
}

// Collects each array field whose elements all look like names, as pairs of family and given; a
// literal name fills the first place and leaves the second empty. One element of another kind
// drops the whole field. It has to see the item before cjk_names_whole, which joins the two parts
// for good.
NameTable name_table(const json& item) {
  NameTable t;
  for (auto it = item.begin(); it != item.end(); ++it) {
    if (!it->is_array()) continue;
    std::vector<std::pair<std::string, std::string>> persons;
    bool names = true;
    for (const auto& n : *it) {
      if (!n.is_object() || !(n.contains("family") || n.contains("literal") || n.contains("given"))) {
        names = false;
        break;
      }
      if (n.contains("literal") && n["literal"].is_string())
        persons.emplace_back(n["literal"].get<std::string>(), "");
      else
        persons.emplace_back(n.value("family", std::string()), n.contains("given") && n["given"].is_string()
                                                                   ? n["given"].get<std::string>()
                                                                   : "");
    }
    if (names && !persons.empty()) t[it.key()] = std::move(persons);
  }
  return t;
}

// Chinese personal names are handed to the engine whole, so that citations
// show the full name where a style prints only family names or initials.
json cjk_names_whole(json item) {
  for (auto it = item.begin(); it != item.end(); ++it) {
    if (!it->is_array()) continue;
    for (auto& n : *it) {
      if (!n.is_object() || n.contains("literal")) continue;
      std::string family =
          n.contains("family") && n["family"].is_string() ? n["family"].get<std::string>() : "";
      std::string given = n.contains("given") && n["given"].is_string() ? n["given"].get<std::string>() : "";
      if (!has_cjk(family) && !has_cjk(given)) continue;
      // Family comes first with no space between, so "张" and "三" give "张三". As a literal, the name
      // is no longer split into family and given.
      n = json{{"literal", trim_ws(family) + trim_ws(given)}};
    }
  }
  return item;
}

// ---- APA ----

std::string alnum_lower(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = detail::next_cp(s, i);
    if (u_isalnum(static_cast<UChar32>(c)))
      detail::append_cp(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  }
  return out;
}

bool starts_with_article(const std::string& t) {
  return t.rfind("A ", 0) == 0 || t.rfind("An ", 0) == 0 || t.rfind("The ", 0) == 0;
}

// Drops one leading article, then everything except letters and digits: "The Art of War" becomes
// "artofwar". The break keeps a second article as part of the title.
std::string title_sort_key(std::string t) {
  for (const char* a : {"A ", "An ", "The "})
    if (t.rfind(a, 0) == 0) {
      t = t.substr(std::string(a).size());
      break;
    }
  return alnum_lower(t);
}

// True only for a single author given as a literal or as a family name without a given name, whose
// text matches the publisher. A person with a given name never qualifies, nor does an item without
// a publisher.
bool apa_author_is_publisher(const json& item) {
  auto a = item.find("author");
  if (a == item.end() || !a->is_array() || a->size() != 1) return false;
  const json& n = (*a)[0];
  std::string text;
  if (n.contains("literal") && n["literal"].is_string())
    text = n["literal"].get<std::string>();
  else if (n.contains("family") && n["family"].is_string() &&
           !(n.contains("given") && n["given"].is_string()))
    text = n["family"].get<std::string>();
  else
    return false;
  auto pub = as_text(item, "publisher");
  return pub && apa_names_equal(text, *pub);
}

struct ApaInfo {
  std::optional<std::string> title;
  bool has_creator = false;
};

std::map<std::string, ApaInfo> creator_map(const std::vector<json>& items) {
  std::map<std::string, ApaInfo> m;
  for (const auto& it : items) {
    ApaInfo info;
    if (it.contains("title") && it["title"].is_string()) info.title = it["title"].get<std::string>();
    for (const char* k : {"author", "editor"})
      if (it.contains(k) && it[k].is_array() && !it[k].empty()) info.has_creator = true;
    m[it.value("id", std::string())] = info;
  }
  return m;
}

// Edits both arguments in place. The publisher goes when it would repeat the author, and a
// numbered report without a genre gets "Report". The cited keys are sorted by title, so the caller
// must build its request from the sorted list.
void apa_prepare(std::vector<json>& items, std::vector<std::string>& cited) {
  for (auto& it : items) {
    if (apa_author_is_publisher(it)) {
      it.erase("publisher");
      it.erase("publisher-place");
    }
    auto number = as_text(it, "number");
    if (it.value("type", std::string()) == "report" && number && !trim_ws(*number).empty() &&
        !it.contains("genre"))
      it["genre"] = "Report";
  }
  if (cited.size() >= 2) {
    auto m = creator_map(items);
    auto key = [&](const std::string& k) {
      auto f = m.find(k);
      // Unknown keys reach this point because the check for missing items runs later; like
      // untitled works they sort under an empty key, ahead of the others. The stable sort keeps
      // equal keys in the order they were cited.
      return f == m.end() || !f->second.title ? std::string() : title_sort_key(*f->second.title);
    };
    std::stable_sort(cited.begin(), cited.end(),
                     [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  }
}

// Joins the runs with nothing between them, so a byte offset in the result can be traced back to
// its run; gbt_range_hyphens depends on that.
std::string entry_plain(const CiteEntry& e) {
  std::string t;
  for (const auto& r : e.runs) t += r.text;
  return t;
}

// A short form wins as soon as it is met; the form without a "form" attribute is remembered and
// used only if no short one follows. An unreadable file gives nullopt, which lets no_date_term try
// the next one.
std::optional<std::string> locale_file_no_date(const std::string& tag) {
  pugi::xml_document doc;
  if (!doc.load_file((engine::default_locales_dir() / ("locales-" + tag + ".xml")).c_str()))
    return std::nullopt;
  std::optional<std::string> longform;
  for (auto term : doc.select_nodes("//*[local-name()='term'][@name='no date']")) {
    std::string form = term.node().attribute("form").as_string();
    if (form == "short") return std::string(term.node().text().as_string());
    if (form.empty()) longform = term.node().text().as_string();
  }
  return longform;
}

// The style's own terms come before any locale file. For "de-AT" the style is asked for "de-AT",
// "de" and the entry with no language; then the files for de-AT, de-DE and en-US are tried in that
// order.
std::optional<std::string> no_date_term(const LoadedStyle& style, const std::string& locale) {
  std::string lang = locale.substr(0, locale.find_first_of("-_"));
  for (const std::string& k : {locale, lang, std::string()}) {
    auto it = style.no_date_terms.find(k);
    if (it != style.no_date_terms.end()) return it->second;
  }
  if (auto t = locale_file_no_date(locale)) return t;
  static const std::map<std::string, std::string> primary = {
      {"zh", "zh-CN"}, {"en", "en-US"}, {"de", "de-DE"}, {"fr", "fr-FR"}, {"ja", "ja-JP"}, {"es", "es-ES"}};
  if (auto p = primary.find(lang); p != primary.end())
    if (auto t = locale_file_no_date(p->second)) return t;
  return locale_file_no_date("en-US");
}

// Counts a to z, then aa, ab and so on: 25 gives "z", 26 gives "aa", 701 "zz" and 702 "aaa". The
// minus one is needed because this numbering has no zero digit; without it 26 would give "ba".
std::string letters(std::size_t j) {
  if (j < 26) return std::string(1, static_cast<char>('a' + j));
  return letters(j / 26 - 1) + std::string(1, static_cast<char>('a' + j % 26));
}

// Changes only the first occurrence in the first run that holds the whole term, so "n.d." with
// letter "a" becomes "n.d.-a". If no run holds it, nothing changes.
void insert_after_term(std::vector<CiteRun>& runs, const std::string& term, const std::string& letter) {
  for (auto& r : runs) {
    std::size_t p = r.text.find(term);
    if (p == std::string::npos) continue;
    r.text.insert(p + term.size(), "-" + letter);
    return;
  }
}

// Works on finished output in two stages: first it moves authorless entries to their place by
// title, then it letters undated works. The order matters, because the second stage stores
// positions in the bibliography that the first one rearranges.
void apa_finish(CiteOutput& out, const std::vector<json>& items, const LoadedStyle& style,
                const FormatOptions& opts) {
  auto m = creator_map(items);
  // 1. Authorless works starting with an article are alphabetised without it.
  std::vector<CiteEntry> remaining;
  std::vector<std::pair<std::string, CiteEntry>> removed;
  for (auto& e : out.bibliography) {
    auto f = m.find(e.id);
    if (f != m.end() && !f->second.has_creator && f->second.title && starts_with_article(*f->second.title))
      removed.emplace_back(title_sort_key(*f->second.title), std::move(e));
    else
      remaining.push_back(std::move(e));
  }
  if (!removed.empty()) {
    std::stable_sort(removed.begin(), removed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> keys;
    for (const auto& e : remaining) keys.push_back(alnum_lower(entry_plain(e)));
    std::vector<CiteEntry> merged;
    std::size_t r = 0;
    for (std::size_t i = 0; i < remaining.size(); ++i) {
      // Each removed entry goes in front of the first remaining one with a greater key: "artofwar"
      // lands before "baker2001". On equal keys the remaining entry stays first. The remaining
      // entries are never reordered among themselves.
      while (r < removed.size() && keys[i] > removed[r].first)
        merged.push_back(std::move(removed[r++].second));
      merged.push_back(std::move(remaining[i]));
    }
    while (r < removed.size()) merged.push_back(std::move(removed[r++].second));
    out.bibliography = std::move(merged);
  } else {
    out.bibliography = std::move(remaining);
  }
  // 2-4. Undated works of the same authors get letters.
  std::map<std::string, std::pair<std::string, std::string>> candidates;  // key -> author key, title
  for (const auto& it : items) {
    if (it.contains("issued") || it.contains("status")) continue;
    auto a = it.find("author");
    if (a == it.end() || !a->is_array() || a->empty()) continue;
    // Two authors give a key such as "Smith|Jane;Lee|Bo", and a literal gives "WHO|". Works share
    // a group only if all names agree in the same order.
    std::string akey;
    for (std::size_t i = 0; i < a->size(); ++i) {
      const json& n = (*a)[i];
      if (i) akey += ";";
      if (n.contains("literal") && n["literal"].is_string())
        akey += n["literal"].get<std::string>() + "|";
      else
        akey += n.value("family", std::string()) + "|" +
                (n.contains("given") && n["given"].is_string() ? n["given"].get<std::string>() : "");
    }
    candidates[it.value("id", std::string())] = {akey, it.value("title", std::string())};
  }
  struct Member {
    std::string key, title;
    std::size_t pos;
  };
  std::map<std::string, std::vector<Member>> groups;
  // Groups are built from the entries actually printed, so an undated work absent from the
  // bibliography neither gets a letter nor makes another work need one.
  for (std::size_t i = 0; i < out.bibliography.size(); ++i) {
    auto c = candidates.find(out.bibliography[i].id);
    if (c != candidates.end()) groups[c->second.first].push_back(Member{c->first, c->second.second, i});
  }
  std::string locale = opts.locale ? *opts.locale : style_default_locale(style).value_or("en-US");
  auto term = no_date_term(style, locale);
  // Without a term there is no place to attach a letter; the reordering above still stands.
  if (!term || term->empty()) return;
  std::map<std::string, std::string> letter_of;
  for (auto& [akey, members] : groups) {
    if (members.size() < 2) continue;
    bool lettered = false;
    for (const auto& mm : members)
      if (entry_plain(out.bibliography[mm.pos]).find(*term + "-") != std::string::npos) lettered = true;
    // One entry that already reads term plus hyphen means the group has its letters, and adding
    // more would double them.
    if (lettered) continue;
    // Letters follow the title without its article, then the id, then the position, so the outcome
    // does not depend on how std::sort treats equal titles.
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
      auto ka = title_sort_key(a.title), kb = title_sort_key(b.title);
      if (ka != kb) return ka < kb;
      if (a.key != b.key) return a.key < b.key;
      return a.pos < b.pos;
    });
    for (std::size_t j = 0; j < members.size(); ++j) letter_of[members[j].key] = letters(j);
  }
  for (auto& e : out.bibliography)
    if (auto l = letter_of.find(e.id); l != letter_of.end()) insert_after_term(e.runs, *term, l->second);
  // Citations take their letter from the same map as the entries, which keeps "n.d.-b" in the text
  // pointing at "n.d.-b" in the list.
  for (auto& [k, runs] : out.citations)
    if (auto l = letter_of.find(k); l != letter_of.end()) insert_after_term(runs, *term, l->second);
}

// ---- GB/T ----

const char* kOrdinals[] = {"first",     "second",      "third",      "fourth",     "fifth",
                           "sixth",     "seventh",     "eighth",     "ninth",      "tenth",
                           "eleventh",  "twelfth",     "thirteenth", "fourteenth", "fifteenth",
                           "sixteenth", "seventeenth", "eighteenth", "nineteenth", "twentieth"};

std::string unicode_lower(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();)
    detail::append_cp(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(detail::next_cp(s, i)))));
  return out;
}

// At most nine digits are accepted, so std::stol cannot overflow even where long has 32 bits.
// "007" gives 7; "", "0", "-3" and "2a" give nullopt.
std::optional<long> positive_whole(const std::string& s) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  long n = std::stol(s);
  return n > 0 ? std::optional<long>(n) : std::nullopt;
}

// Rewrites edition and volume in the item's own language and reports whether anything changed. A
// Western "2" or "Second edition" becomes "2nd ed."; in a Chinese item "Second edition" becomes
// the number 2 and a plain number stays as it is. Volume 3 of a book becomes "v.3" or "第 3 卷".
bool localize_item(json& it, bool western) {
  bool changed = false;
  if (auto ed = as_text(it, "edition")) {
    std::string e = *ed;
    if (e.find("版") != std::string::npos) {
      // Kept as written in both languages.
    } else if (auto n = positive_whole(trim_ws(e))) {
      if (western) {
        it["edition"] = std::to_string(*n) + english_ordinal(*n) + " ed.";
        changed = true;
      }
    } else {
      std::string low = unicode_lower(trim_ws(e));
      for (const char* suffix : {"edition", "ed."}) {
        std::string sfx = suffix;
        if (low.size() >= sfx.size() && low.compare(low.size() - sfx.size(), sfx.size(), sfx) == 0) {
          low = low.substr(0, low.size() - sfx.size());
          break;
        }
      }
      low = trim_ws(low);
      // The bound matches the twenty words in kOrdinals. Any other wording, such as "revised",
      // matches none of them and the edition stays as written.
      for (long n = 1; n <= 20; ++n)
        if (low == kOrdinals[n - 1]) {
          if (western)
            it["edition"] = std::to_string(n) + english_ordinal(n) + " ed.";
          else
            it["edition"] = n;
          changed = true;
        }
    }
  }
  std::string type = it.value("type", std::string());
  bool periodical = type == "article-journal" || type == "article-magazine" || type == "article-newspaper" ||
                    type == "article" || type == "periodical";
  // Periodicals keep a bare volume number; only other types get the volume wording.
  if (!periodical)
    if (auto vol = as_text(it, "volume"))
      if (auto n = positive_whole(*vol)) {
        it["volume"] = western ? "v." + std::to_string(*n) : "第 " + std::to_string(*n) + " 卷";
        changed = true;
      }
  return changed;
}

// Under Chinese terms a Western item's numbered edition is written out in
// English: left a number, the style prints the Chinese term after it ("2 本"
// for "2nd ed.").
bool western_editions_in_english(std::vector<json>& items, const std::set<std::string>& western) {
  // The set of Western ids comes from the caller's options here, whereas gbt_localize_entries
  // works it out from the library. Editions that are not plain whole numbers are left alone.
  bool changed = false;
  for (auto& it : items) {
    if (!western.count(it.value("id", std::string()))) continue;
    auto ed = as_text(it, "edition");
    if (!ed) continue;
    if (auto n = positive_whole(trim_ws(*ed))) {
      it["edition"] = std::to_string(*n) + english_ordinal(*n) + " ed.";
      changed = true;
    }
  }
  return changed;
}

// Whether a long list may be formatted in parts, each registering every item
// and rendering one share of the sorted list: not when an entry's text hangs
// on the entry before it (subsequent-author-substitute) or on grouping across
// entries (parallel and container options), nor when the style leaves entries
// out of its list (those options do not combine with rendering a share).
// Nor when the style disambiguates: registering is then as costly as
// rendering, and every part would repeat it (APA: as slow, three times the
// memory).
bool style_formats_in_parts(const LoadedStyle& style) {
  // This is a plain search in the style text, so an option that is present but set to "false" also
  // rules out parts. That costs speed, not correctness. "disambiguate-add-" covers every option
  // that begins that way.
  for (const char* option :
       {"disambiguate-add-", "subsequent-author-substitute", "exclude-types", "exclude-with-fields",
        "parallel-first", "parallel-last", "parallel-delimiter", "consolidate-containers", "track-containers",
        "container-subsequent", "container-multiple"})
    if (style.text.find(option) != std::string::npos) return false;
  return true;
}

// Below this many entries a part costs more (its own processor, every item
// registered again) than it saves.
constexpr std::size_t kEntriesPerPart = 200;

}  // namespace

// 11, 12 and 13 take "th" in every hundred, so they are tested on the last two digits first: 21
// gives "st", while 11 and 111 give "th".
std::string english_ordinal(long n) {
  long h = n % 100, t = n % 10;
  if (h != 11 && h != 12 && h != 13) {
    if (t == 1) return "st";
    if (t == 2) return "nd";
    if (t == 3) return "rd";
  }
  return "th";
}

std::set<std::string> western_ids(const CiteLibrary& lib) {
  std::set<std::string> out;
  for (const auto& it : parse_items(lib))
    if (entry_is_western(as_text(it, "language"), first_creator(it), as_text(it, "title")))
      out.insert(it.value("id", std::string()));
  return out;
}

// Returns nullopt when no item changed, which lets the caller keep the library and parsed items it
// already has.
std::optional<CiteLibrary> gbt_localize_entries(const CiteLibrary& lib) {
  auto western = western_ids(lib);
  auto items = parse_items(lib);
  bool any = false;
  // The compound assignment calls localize_item for every item; a short-circuiting || would stop
  // editing after the first change.
  for (auto& it : items) any |= localize_item(it, western.count(it.value("id", std::string())) > 0);
  if (!any) return std::nullopt;
  return rebuild(lib, items);
}

// Turns an en dash between two digits into a hyphen, so "12–18" becomes "12-18", but leaves dashes
// inside titles alone. It searches the joined text of an entry, because a neighbouring digit may
// sit in another run, and then edits the runs by offset.
void gbt_range_hyphens(std::vector<CiteEntry>& bib, const CiteLibrary& lib) {
  std::map<std::string, json> by_id;
  for (const auto& it : parse_items(lib)) by_id.emplace(it.value("id", std::string()), it);
  const std::string dash = "\xE2\x80\x93";
  for (auto& e : bib) {
    std::vector<std::string> titles;
    if (auto f = by_id.find(e.id); f != by_id.end())
      for (const char* k : {"title", "container-title", "collection-title", "volume-title"})
        if (f->second.contains(k) && f->second[k].is_string())
          titles.push_back(f->second[k].get<std::string>());
    std::string t = entry_plain(e);
    if (t.find(dash) == std::string::npos) continue;
    // One flag per byte of the joined text, set for every occurrence of each title.
    std::vector<bool> prot(t.size(), false);
    bool missing = false;
    for (const auto& title : titles) {
      if (title.empty()) continue;
      std::size_t p = t.find(title);
      if (p == std::string::npos) {
        missing = true;
        break;
      }
      for (; p != std::string::npos; p = t.find(title, p + title.size()))
        std::fill(prot.begin() + static_cast<long>(p), prot.begin() + static_cast<long>(p + title.size()),
                  true);
    }
    // If a title does not appear word for word, it is unknown which dashes belong to it, so the
    // whole entry stays as it is.
    if (missing) continue;
    // Positions are byte offsets into the joined text; the dash is 3 bytes.
    std::vector<std::size_t> rewrite;
    for (std::size_t p = t.find(dash); p != std::string::npos; p = t.find(dash, p + 1)) {
      std::size_t after = p + dash.size();
      // The tests on p and after keep the neighbour lookups within the text. The cast is needed
      // because std::isdigit is undefined for negative char values, which UTF-8 bytes can be.
      if (!prot[p] && p > 0 && std::isdigit(static_cast<unsigned char>(t[p - 1])) && after < t.size() &&
          std::isdigit(static_cast<unsigned char>(t[after])))
        rewrite.push_back(p);
    }
    if (rewrite.empty()) continue;
    // `base` is where the current run starts in the original joined text, and `k` is the next dash
    // to replace. In a first run "pp. 12–18" the dash is at offset 6: one hyphen is written and
    // three bytes are skipped.
    std::size_t base = 0, k = 0;
    for (auto& r : e.runs) {
      std::string nt;
      for (std::size_t i = 0; i < r.text.size();) {
        if (k < rewrite.size() && base + i == rewrite[k]) {
          nt += '-';
          i += dash.size();
          ++k;
        } else {
          nt += r.text[i++];
        }
      }
      // Has to add the old length, before the run's text is replaced, because the stored offsets
      // refer to the unedited text.
      base += r.text.size();
      r.text = std::move(nt);
    }
  }
}

std::optional<std::string> style_default_locale(const LoadedStyle& s) { return s.default_locale; }

// Results for citations are stored by key, so a key that is cited twice keeps the rendering of its
// last position. Throws CiteFailure when the style has no bibliography part or a cited key is not
// in the library.
CiteOutput bibliography_format(const CiteLibrary& lib, const LoadedStyle& style,
                               const std::vector<std::string>& cited_keys_in, bool all_entries,
                               const FormatOptions& opts) {
  if (!style.has_bibliography) throw CiteFailure("这份参考文献样式没有文献表那一段，排不出参考文献");
  std::vector<json> items = parse_items(lib);
  // Only journal, magazine and newspaper articles lose their address and access date; other types,
  // such as web pages, keep theirs.
  if (!opts.print_article_urls)
    for (auto& it : items) {
      std::string type = it.value("type", std::string());
      if (type == "article-journal" || type == "article-magazine" || type == "article-newspaper") {
        it.erase("URL");
        it.erase("accessed");
      }
    }
  bool gbt = style.builtin && style.builtin->id.rfind("gbt7714-", 0) == 0;
  bool apa = style.builtin && style.builtin->id == "apa";
  CiteLibrary working = rebuild(lib, items);
  // Libraries that are not marked from_entries skip this rewriting. `items` is parsed again
  // because the request below is built from it, not from `working`.
  if (gbt && lib.from_entries)
    if (auto changed = gbt_localize_entries(working)) {
      working = std::move(*changed);
      items = parse_items(working);
    }
  std::string locale = opts.locale ? *opts.locale : style.default_locale.value_or("en-US");
  // GB/T styles are left out of this step. The locale tests come before the call because the call
  // edits `items`: under any other locale the editions must stay numbers.
  if (!gbt && (locale == "zh" || locale.rfind("zh-", 0) == 0) &&
      western_editions_in_english(items, opts.western))
    working = rebuild(lib, items);
  std::vector<std::string> cited = cited_keys_in;
  if (apa) {
    apa_prepare(items, cited);
    working = rebuild(lib, items);
  }
  std::set<std::string> ids;
  for (const auto& it : items) ids.insert(it.value("id", std::string()));
  // Gathers all unknown keys before throwing, so one message names every one of them, as in
  // "[@a]、[@b]".
  std::string missing;
  for (const auto& k : cited)
    if (!ids.count(k)) missing += (missing.empty() ? "" : "、") + std::string("[@") + k + "]";
  if (!missing.empty()) throw CiteFailure("正文引用了 " + missing + "，但文献库里没有这几条");

  json req;
  req["style"] = style.text;
  // Equal style texts give equal keys within one run of the program. std::hash promises nothing
  // across runs, so the key must not be stored. The length tells apart texts that share a hash but
  // differ in size.
  req["styleKey"] =
      std::to_string(std::hash<std::string>{}(style.text)) + ":" + std::to_string(style.text.size());
  req["items"] = json::array();
  std::map<std::string, NameTable> tables;
  for (const auto& it : items) {
    // The table must be taken from the untouched item; the next line sends a copy in which Chinese
    // names are already joined.
    tables[it.value("id", std::string())] = name_table(it);
    req["items"].push_back(cjk_names_whole(it));
  }
  req["cited"] = cited;
  req["all"] = all_entries;
  req["bibliography"] = true;
  req["citations"] = opts.citations;
  if (opts.locale) req["locale"] = *opts.locale;
  // 450 items allow two parts, or fewer if `ways` is smaller. Under 200 items the division gives
  // 0, which the test for parts <= 1 below treats like one.
  std::size_t parts = std::min(opts.parallel.ways, items.size() / kEntriesPerPart);
  if (!opts.parallel.run || !style_formats_in_parts(style)) parts = 1;
  json res;
  bool native_ran = false;
  if (opts.native) {
    native::Request nq;
    nq.style = style.text;
    nq.locale = opts.locale;
    nq.items.reserve(req["items"].size());
    // The compiled processor gets the same prepared items as the script engine, joined names
    // included, so both work from one input.
    for (const auto& it : req["items"]) nq.items.push_back(it.dump());
    nq.cited = cited;
    nq.all = all_entries;
    nq.citations = opts.citations;
    auto [answer, declined] = native::format(nq, engine::default_locales_dir());
    // With no answer, `native_ran` stays false and the script engine formats the same request
    // instead.
    if (answer) {
      native_ran = true;
      res = json{{"citations", answer->citations}, {"bibliography", json::array()}};
      for (auto& b : answer->bibliography)
        res["bibliography"].push_back(json{{"id", std::move(b.id)}, {"html", std::move(b.html)}});
    }
  }
  if (native_ran) {
    // Formatted by the compiled processor: the script engine is not loaded.
  } else if (parts <= 1) {
    res = json::parse(engine::shared_engine().call("varoFormat", req.dump()));
  } else {
    // Sized beforehand so that each part writes only its own slot and the vector never moves.
    // `run` must not return before all parts are done: the callback refers to local variables, and
    // the answers are read straight afterwards.
    std::vector<std::string> answers(parts);
    opts.parallel.run(parts, [&](std::size_t k) {
      // Each part edits its own copy, since `req` is shared by all of them.
      json q = req;
      q["part"] = json{{"index", k}, {"count", parts}};
      answers[k] = engine::shared_engine().call("varoFormat", q.dump());
    });
    res = json{{"citations", json::array()}, {"bibliography", json::array()}};
    // Joined by part index, not by finishing time; each part holds one share of the sorted list,
    // so this order restores the whole.
    for (const auto& a : answers) {
      json r = json::parse(a);
      for (auto& c : r["citations"]) res["citations"].push_back(std::move(c));
      for (auto& b : r["bibliography"]) res["bibliography"].push_back(std::move(b));
    }
  }

  CiteOutput out;
  out.native = native_ran;
  const json& cites = res["citations"];
  // The i-th result belongs to cited[i], which is why `cited` was sorted before the request. The
  // smaller size is used because there may be fewer results than keys, as when none were returned.
  for (std::size_t i = 0; i < std::min(cites.size(), cited.size()); ++i) {
    const std::string& key = cited[i];
    RunSwitches sw{opts.western.count(key) > 0, apa, true};
    std::optional<std::string> raw;
    if (auto r = lib.raw_years.find(key); r != lib.raw_years.end()) raw = r->second;
    auto rendered = cite_runs_from_engine(cites[i].get<std::string>(), sw, tables[key], raw);
    out.citations[key] = std::move(rendered.runs);
  }
  for (const auto& b : res["bibliography"]) {
    std::string id = b["id"].get<std::string>();
    RunSwitches sw{opts.western.count(id) > 0, apa, false};
    std::optional<std::string> raw;
    if (auto r = lib.raw_years.find(id); r != lib.raw_years.end()) raw = r->second;
    auto rendered = cite_runs_from_engine(b["html"].get<std::string>(), sw, tables[id], raw);
    out.bibliography.push_back(CiteEntry{id, std::move(rendered.runs), rendered.label});
  }
  if (gbt) gbt_range_hyphens(out.bibliography, working);
  // Runs last because it needs both the entries and the citations filled in: it letters the two
  // together.
  if (apa) apa_finish(out, items, style, opts);
  return out;
}

}  // namespace kiv::cite
