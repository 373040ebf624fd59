/*
 * Turns the text of a site rule, in either of two formats, into plain records or into a message
 * saying why it could not be read. The two parse functions pass the top table to small readers for
 * the nested shapes, which call each other down to single strings, numbers and booleans. A reader
 * refuses bad input by throwing; the error comes back from the parse function as text, unless
 * read_untagged catches it and tries the next shape. Records such as Step, Detect and When can
 * also be written as arrays, so the order of their key lists is part of the format.
 */
#include "core/siterule/rule_file.h"

#include <nlohmann/json.hpp>

#include "core/schema/toml_record.h"

namespace varo::siterule {

namespace tr = schema::tomlrec;
using tr::KeySpec;
using tr::Presence;

namespace {

// One entry that is not a string fails the whole list, because read_string throws out of the loop.
// An empty list gives an empty vector.
std::vector<std::string> read_strings(const toml::node& n) {
  std::vector<std::string> out;
  tr::read_list(n, [&](const toml::node& e) { out.push_back(tr::read_string(e)); });
  return out;
}

// Positional forms read inside an alternative may not carry extra elements.
void no_extra(const toml::node& n, size_t keys) {
  // A table passes untouched; only an array can be too long. With keys = 2, ["a", "b"] passes and
  // ["a", "b", "c"] fails. Shorter arrays also pass here, so missing positions are left to
  // read_record.
  if (const auto* a = n.as_array(); a && a->size() > keys) tr::fail(n, "trailing elements");
}

// Tries each alternative in order; the first that reads is kept, else one
// message for the whole value.
template <typename T>
T read_untagged(const toml::node& n, std::string_view enum_name,
                const std::vector<std::function<T(const toml::node&)>>& alternatives) {
  // The order decides whenever two alternatives accept the same value, so moving an entry can
  // change what a file means. Alternatives build their own results, so a half-read one is dropped
  // with its exception.
  for (const auto& alt : alternatives) {
    // Only ReadError moves on to the next alternative. Its text is thrown away, so a wrong key
    // deep inside the value is reported under the name of the enum and not by the key itself.
    try {
      return alt(n);
    } catch (const tr::ReadError&) {
    }
  }
  tr::fail(n, "data did not match any variant of untagged enum " + std::string(enum_name));
}

// A lone string is wrapped, so "A" and ["A"] both read as a list of one. An empty list stays
// empty, and a number fits neither form.
std::vector<std::string> read_labels(const toml::node& n) {
  return read_untagged<std::vector<std::string>>(
      n, "Labels",
      {[](const toml::node& v) { return std::vector<std::string>{tr::read_string(v)}; },
       [](const toml::node& v) { return read_strings(v); }});
}

// Fills one Step from a table or a positional array. v1 picks the nine keys of format 1 instead of
// the nineteen of format 2. strict makes extra array elements an error, which callers inside
// read_untagged use to have the alternative refused.
Step read_step(const toml::node& n, bool v1, bool strict) {
  Step s;
  // These helpers bind a reader to one field by reference. The closures write into s, so they must
  // run while s is alive, which holds because read_record gets them before this function returns.
  auto str = [](std::optional<std::string>& into) {
    return [&into](const toml::node& v) { into = tr::read_string(v); };
  };
  auto boolean = [](bool& into) { return [&into](const toml::node& v) { into = tr::read_bool(v); }; };
  auto strings = [](std::optional<std::vector<std::string>>& into) {
    return [&into](const toml::node& v) { into = read_strings(v); };
  };
  // Booleans are the only keys an array may leave off; every other position
  // must be given, so they count as required there.
  const Presence opt = n.is_array() ? Presence::Required : Presence::Optional;
  std::vector<KeySpec> keys;
  if (v1) {
    // The list order is also the order of positions in an array: meta is first, drop is ninth. A
    // key inserted in the middle would shift the meaning of the elements after it.
    keys = {
        {"meta", opt, str(s.meta)},    {"css", opt, str(s.css)},
        {"attr", opt, str(s.attr)},    {"jsonld", opt, str(s.jsonld)},
        {"re", opt, str(s.re)},        {"all", Presence::Defaulted, boolean(s.all)},
        {"split", opt, str(s.split)},  {"split_whitespace", Presence::Defaulted, boolean(s.split_whitespace)},
        {"drop", opt, strings(s.drop)}};
  } else {
    // info has a reader of its own because it may be one label or a list. Adding a key here also
    // raises the array length that no_extra accepts below, now 19.
    keys = {{"meta", opt, str(s.meta)},
            {"css", opt, str(s.css)},
            {"attr", opt, str(s.attr)},
            {"jsonld", opt, str(s.jsonld)},
            {"info", opt, [&](const toml::node& v) { s.info = read_labels(v); }},
            {"within", opt, str(s.within)},
            {"after_heading", opt, str(s.after_heading)},
            {"pre_re", opt, str(s.pre_re)},
            {"re", opt, str(s.re)},
            {"all", Presence::Defaulted, boolean(s.all)},
            {"split", opt, str(s.split)},
            {"split_whitespace", Presence::Defaulted, boolean(s.split_whitespace)},
            {"split_words", opt, strings(s.split_words)},
            {"strip_last", opt, strings(s.strip_last)},
            {"drop", opt, strings(s.drop)},
            {"literal", Presence::Defaulted, boolean(s.literal)},
            {"people", Presence::Defaulted, boolean(s.people)},
            {"lines", Presence::Defaulted, boolean(s.lines)},
            {"remove", opt, strings(s.remove)}};
  }
  if (strict) no_extra(n, keys.size());
  // A plain string or number is refused before read_record, so that the message names struct Step.
  if (!n.is_table() && !n.is_array()) tr::invalid_type(n, "struct Step");
  tr::read_record(n, "Step", true, keys);
  return s;
}

// v1 and strict go unchanged to each step. One bad step fails the whole list, and an empty list is
// accepted as no steps.
std::vector<Step> read_steps(const toml::node& n, bool v1, bool strict) {
  std::vector<Step> out;
  tr::read_list(n, [&](const toml::node& e) { out.push_back(read_step(e, v1, strict)); });
  return out;
}

Match read_match(const toml::node& n) {
  Match m;
  tr::read_record(n, "Match", true,
                  {{"hosts", Presence::Required, [&](const toml::node& v) { m.hosts = read_strings(v); }},
                   {"path", Presence::Optional, [&](const toml::node& v) { m.path = tr::read_string(v); }}});
  return m;
}

// Missing keys are reported in list order: a table without url and author is refused for url. A
// bare TOML date in checked is refused too, since it is not a string.
Source read_source(const toml::node& n) {
  Source s;
  tr::read_record(
      n, "Source", true,
      {{"url", Presence::Required, [&](const toml::node& v) { s.url = tr::read_string(v); }},
       {"checked", Presence::Required, [&](const toml::node& v) { s.checked = tr::read_string(v); }},
       {"author", Presence::Required, [&](const toml::node& v) { s.author = tr::read_string(v); }}});
  return s;
}

Enrich read_enrich(const toml::node& n) {
  Enrich e;
  tr::read_record(n, "Enrich", true,
                  {{"by", Presence::Required, [&](const toml::node& v) { e.by = tr::read_string(v); }}});
  return e;
}

// Declared early because read_when and read_when_list call each other: a condition can hold a list
// of conditions.
When read_when(const toml::node& n);

std::vector<When> read_when_list(const toml::node& n) {
  std::vector<When> out;
  tr::read_list(n, [&](const toml::node& e) { out.push_back(read_when(e)); });
  return out;
}

// Tries the five kinds in turn. ["h1"] fails as AllOf and AnyOf, since a string is not a list, and
// is taken as CssExists; JsonldType therefore needs its key spelled out. [["og:type", "book"]]
// falls through to MetaEquals with name og:type and value book. An empty table matches none, as
// each kind requires its key.
When read_when(const toml::node& n) {
  // Builds the reader for one kind, a record with a single key. kind, record and key are captured
  // by value because the returned closure outlives this call; the inner closures refer to w, which
  // lives until the record is read.
  auto one = [](When::Kind kind, std::string_view record, std::string_view key) {
    return [kind, record, key](const toml::node& v) {
      When w;
      w.kind = kind;
      // The array form holds one element, the operand, so ["h1", "h2"] is refused by every kind
      // and the condition fails.
      no_extra(v, 1);
      tr::read_record(v, record, true,
                      {{key, Presence::Required, [&](const toml::node& x) {
                          switch (kind) {
                            case When::AllOf:
                            case When::AnyOf:
                              // A child that cannot be read makes this kind fail as well, so one
                              // misspelled key deep in the tree surfaces as the outermost When
                              // message.
                              w.children = read_when_list(x);
                              break;
                            case When::CssExists:
                            case When::JsonldType:
                              w.text = tr::read_string(x);
                              break;
                            case When::MetaEquals:
                              no_extra(x, 2);
                              tr::read_record(x, "MetaEquals", true,
                                              {{"name", Presence::Required,
                                                [&](const toml::node& y) { w.name = tr::read_string(y); }},
                                               {"value", Presence::Required,
                                                [&](const toml::node& y) { w.value = tr::read_string(y); }}});
                              break;
                          }
                        }}});
      return w;
    };
  };
  return read_untagged<When>(n, "When",
                             {one(When::AllOf, "AllOf", "all"), one(When::AnyOf, "AnyOf", "any"),
                              one(When::CssExists, "CssExists", "css_exists"),
                              one(When::MetaEquals, "MetaEqualsLeaf", "meta_equals"),
                              one(When::JsonldType, "JsonldTypeLeaf", "jsonld_type")});
}

// As an array, a Detect needs type and when and may leave off fallback, so ["webpage"] is refused
// for its length. In a table when may be left out and stays unset, but a when that is written and
// cannot be read is an error.
std::vector<Detect> read_detect_list(const toml::node& n) {
  std::vector<Detect> out;
  tr::read_list(n, [&](const toml::node& e) {
    Detect d;
    if (!e.is_table() && !e.is_array()) tr::invalid_type(e, "struct Detect");
    tr::read_record(
        e, "Detect", true,
        {{"type", Presence::Required, [&](const toml::node& v) { d.type = tr::read_string(v); }},
         {"when", e.is_array() ? Presence::Required : Presence::Optional,
          [&](const toml::node& v) { d.when = read_when(v); }},
         {"fallback", Presence::Defaulted, [&](const toml::node& v) { d.fallback = tr::read_bool(v); }}});
    out.push_back(std::move(d));
  });
  return out;
}

// The TOML type picks the alternative: an array reads as steps, 10 as an integer, 10.0 as a double
// and "10" as text. A boolean or a table fits none of them.
MemberSpec read_member(const toml::node& n) {
  return read_untagged<MemberSpec>(
      n, "MemberSpec",
      {[](const toml::node& v) { return MemberSpec(read_steps(v, false, true)); },
       [](const toml::node& v) {
         // value_exact does not convert between types, so 10.0 is passed on to the double
         // alternative and does not end up here as 10.
         if (auto i = v.value_exact<int64_t>()) return MemberSpec(*i);
         tr::invalid_type(v, "i64");
       },
       [](const toml::node& v) {
         if (auto d = v.value_exact<double>()) return MemberSpec(*d);
         tr::invalid_type(v, "f64");
       },
       [](const toml::node& v) { return MemberSpec(tr::read_string(v)); }});
}

// An array gives steps and a table gives a struct. is_struct records which of steps and members
// was filled, since both can be empty.
FieldSpec read_field_spec(const toml::node& n) {
  return read_untagged<FieldSpec>(n, "FieldSpec",
                                  {[](const toml::node& v) {
                                     FieldSpec f;
                                     f.steps = read_steps(v, false, true);
                                     return f;
                                   },
                                   [](const toml::node& v) {
                                     const auto* t = v.as_table();
                                     if (!t) tr::invalid_type(v, "a map");
                                     FieldSpec f;
                                     f.is_struct = true;
                                     // One bad member fails the whole struct. Its MemberSpec error
                                     // is a ReadError too and is caught by the read_untagged
                                     // around this lambda, so a member set to true is reported as
                                     // FieldSpec.
                                     for (const auto& [k, m] : *t)
                                       f.members[std::string(k.str())] = read_member(m);
                                     return f;
                                   }});
}

// The outer key is an item type and the inner one a field name, so title under [item.book] ends up
// as out["book"]["title"]. TOML forbids repeated keys in a table, so no entry overwrites another.
std::map<std::string, ItemTable> read_item_table(const toml::node& n) {
  const auto* t = n.as_table();
  if (!t) tr::invalid_type(n, "a map");
  std::map<std::string, ItemTable> out;
  for (const auto& [type, fields] : *t) {
    const auto* ft = fields.as_table();
    if (!ft) tr::invalid_type(fields, "a map");
    ItemTable table;
    for (const auto& [k, v] : *ft) table[std::string(k.str())] = read_field_spec(v);
    out[std::string(type.str())] = std::move(table);
  }
  return out;
}

// from is read outside read_untagged, so a step error keeps its own words: a misspelled csss is
// named in the message here, while the same slip in an item field yields just the FieldSpec
// message.
std::vector<SectionSpec> read_section_list(const toml::node& n) {
  std::vector<SectionSpec> out;
  tr::read_list(n, [&](const toml::node& e) {
    if (!e.is_table() && !e.is_array()) tr::invalid_type(e, "struct SectionSpec");
    SectionSpec s;
    tr::read_record(
        e, "SectionSpec", true,
        {{"key", Presence::Required, [&](const toml::node& v) { s.key = tr::read_string(v); }},
         {"from", Presence::Required, [&](const toml::node& v) { s.from = read_steps(v, false, false); }},
         {"field", e.is_array() ? Presence::Required : Presence::Optional,
          [&](const toml::node& v) { s.field = tr::read_string(v); }}});
    out.push_back(std::move(s));
  });
  return out;
}

// Recurses through arrays and tables. Exact types are kept apart, so 3 becomes a JSON integer and
// 3.0 a float.
nlohmann::json to_json(const toml::node& n) {
  if (auto s = n.value_exact<std::string>()) return *s;
  if (auto i = n.value_exact<int64_t>()) return *i;
  if (auto d = n.value_exact<double>()) return *d;
  if (auto b = n.value_exact<bool>()) return *b;
  if (const auto* a = n.as_array()) {
    // The explicit array matters when there are no elements: a default json value is null, so []
    // would turn into null. The same holds for the object below.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : *a) out.push_back(to_json(e));
    return out;
  }
  if (const auto* t = n.as_table()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : *t) out[std::string(k.str())] = to_json(v);
    return out;
  }
  // Date-times are kept as their text.
  std::ostringstream o;
  if (auto d = n.as_date())
    o << *d;
  else if (auto t = n.as_time())
    o << *t;
  else if (auto dt = n.as_date_time())
    o << *dt;
  return o.str();
}

// In a table no key has to be written, so {} is valid and gives required false, no minimum and two
// empty lists.
SectionExpect read_section_expect(const toml::node& n) {
  SectionExpect s;
  tr::read_record(
      n, "SectionExpect", true,
      {{"required", Presence::Defaulted, [&](const toml::node& v) { s.required = tr::read_bool(v); }},
       {"min_chars", n.is_array() ? Presence::Required : Presence::Optional,
        [&](const toml::node& v) {
          auto i = v.value_exact<int64_t>();
          if (!i) tr::invalid_type(v, "usize");
          // The sign is checked before the cast, which would turn -1 into 18446744073709551615.
          // Zero is accepted and differs from an unset min_chars.
          if (*i < 0) tr::fail(v, "invalid value: integer `" + std::to_string(*i) + "`, expected usize");
          s.min_chars = static_cast<uint64_t>(*i);
        }},
       {"contains", Presence::Defaulted, [&](const toml::node& v) { s.contains = read_strings(v); }},
       {"not_contains", Presence::Defaulted,
        [&](const toml::node& v) { s.not_contains = read_strings(v); }}});
  return s;
}

// Values under item may have any TOML type, while those under sections must read as a
// SectionExpect.
CaseExpect read_case_expect(const toml::node& n) {
  CaseExpect c;
  tr::read_record(
      n, "CaseExpect", true,
      {{"item", Presence::Defaulted,
        [&](const toml::node& v) {
          const auto* t = v.as_table();
          if (!t) tr::invalid_type(v, "a map");
          for (const auto& [k, x] : *t) c.item[std::string(k.str())] = to_json(x);
        }},
       {"sections", Presence::Defaulted,
        [&](const toml::node& v) {
          const auto* t = v.as_table();
          if (!t) tr::invalid_type(v, "a map");
          for (const auto& [k, x] : *t) c.sections[std::string(k.str())] = read_section_expect(x);
        }},
       {"warnings", Presence::Defaulted, [&](const toml::node& v) { c.warnings = read_strings(v); }}});
  return c;
}

// A table needs only fixture. Without an expect key c.expect stays unset, which differs from an
// empty expect table.
std::vector<Case> read_cases(const toml::node& n) {
  std::vector<Case> out;
  tr::read_list(n, [&](const toml::node& e) {
    Case c;
    const Presence opt = e.is_array() ? Presence::Required : Presence::Optional;
    tr::read_record(
        e, "Case", true,
        {{"fixture", Presence::Required, [&](const toml::node& v) { c.fixture = tr::read_string(v); }},
         {"url", opt, [&](const toml::node& v) { c.url = tr::read_string(v); }},
         {"golden", opt, [&](const toml::node& v) { c.golden = tr::read_string(v); }},
         {"expect", opt, [&](const toml::node& v) { c.expect = read_case_expect(v); }},
         {"reject", opt, [&](const toml::node& v) { c.reject = tr::read_string(v); }}});
    out.push_back(std::move(c));
  });
  return out;
}

// Unlike in format 2, expect has to be given, and it maps names straight to expected texts.
std::vector<CaseV1> read_cases_v1(const toml::node& n) {
  std::vector<CaseV1> out;
  tr::read_list(n, [&](const toml::node& e) {
    CaseV1 c;
    const Presence opt = e.is_array() ? Presence::Required : Presence::Optional;
    tr::read_record(
        e, "Case", true,
        {{"fixture", Presence::Required, [&](const toml::node& v) { c.fixture = tr::read_string(v); }},
         {"url", opt, [&](const toml::node& v) { c.url = tr::read_string(v); }},
         {"expect", Presence::Required, [&](const toml::node& v) {
            const auto* t = v.as_table();
            if (!t) tr::invalid_type(v, "a map");
            for (const auto& [k, x] : *t)
              c.expect[std::string(k.str())] =
                  read_untagged<ExpectV1>(x, "Expect",
                                          {[](const toml::node& y) {
                                             // single keeps the written form: "A" gives single
                                             // true and ["A"] gives single false, both with the
                                             // one value A.
                                             return ExpectV1{true, {tr::read_string(y)}};
                                           },
                                           [](const toml::node& y) {
                                             return ExpectV1{false, read_strings(y)};
                                           }});
          }}});
    out.push_back(std::move(c));
  });
  return out;
}

// Cuts newlines at the end of the message; those inside it stay.
std::string wrap(const std::string& msg) {
  std::string m = msg;
  while (!m.empty() && m.back() == '\n') m.pop_back();
  return "读不了：" + m;
}

}  // namespace

// r is filled through references while read_text runs and is returned only if no error came back,
// so a half-filled rule never leaves this function. Keys left out keep the defaults of SiteRule,
// such as priority 100. The schema text is stored as read, not compared with kSchemaTag.
std::variant<SiteRule, std::string> site_rule_parse(std::string_view text) {
  SiteRule r;
  auto err = tr::read_text(text, [&](const toml::table& top) {
    const Presence opt = Presence::Optional;
    tr::read_record(
        top, "SiteRule", true,
        {{"schema", Presence::Required, [&](const toml::node& v) { r.schema = tr::read_string(v); }},
         {"id", Presence::Required, [&](const toml::node& v) { r.id = tr::read_string(v); }},
         {"label", Presence::Required, [&](const toml::node& v) { r.label = tr::read_string(v); }},
         {"priority", Presence::Defaulted, [&](const toml::node& v) { r.priority = tr::read_i64(v); }},
         {"match", Presence::Required, [&](const toml::node& v) { r.match = read_match(v); }},
         {"source", opt, [&](const toml::node& v) { r.source = read_source(v); }},
         {"detect", Presence::Required, [&](const toml::node& v) { r.detect = read_detect_list(v); }},
         {"item", Presence::Defaulted, [&](const toml::node& v) { r.item = read_item_table(v); }},
         {"sections", Presence::Defaulted, [&](const toml::node& v) { r.sections = read_section_list(v); }},
         {"expect", Presence::Defaulted,
          [&](const toml::node& v) {
            const auto* t = v.as_table();
            if (!t) tr::invalid_type(v, "a map");
            // The result of read_enum is cast straight to schema::Level, so the three names must
            // stay in the order of that enum's values.
            for (const auto& [k, x] : *t)
              r.expect[std::string(k.str())] =
                  static_cast<schema::Level>(tr::read_enum(x, {"hard", "soft", "info"}));
          }},
         {"merge", Presence::Defaulted,
          [&](const toml::node& v) {
            const auto* t = v.as_table();
            if (!t) tr::invalid_type(v, "a map");
            for (const auto& [k, x] : *t) r.merge[std::string(k.str())] = tr::read_string(x);
          }},
         {"enrich", opt, [&](const toml::node& v) { r.enrich = read_enrich(v); }},
         {"tests", Presence::Defaulted, [&](const toml::node& v) { r.tests = read_cases(v); }}});
  });
  if (err) return wrap(*err);
  return r;
}

// Follows the same path as site_rule_parse with the format 1 keys. A missing priority stays 0
// here, not 100.
std::variant<RuleFile, std::string> rule_file_parse(std::string_view text) {
  RuleFile r;
  auto err = tr::read_text(text, [&](const toml::table& top) {
    const Presence opt = Presence::Optional;
    tr::read_record(
        top, "RuleFile", true,
        {{"id", Presence::Required, [&](const toml::node& v) { r.id = tr::read_string(v); }},
         {"name", Presence::Required, [&](const toml::node& v) { r.name = tr::read_string(v); }},
         {"type", Presence::Required, [&](const toml::node& v) { r.type = tr::read_string(v); }},
         {"match", Presence::Required, [&](const toml::node& v) { r.match = read_match(v); }},
         {"priority", Presence::Defaulted, [&](const toml::node& v) { r.priority = tr::read_i64(v); }},
         {"source", opt, [&](const toml::node& v) { r.source = read_source(v); }},
         {"fields", Presence::Defaulted,
          [&](const toml::node& v) {
            const auto* t = v.as_table();
            if (!t) tr::invalid_type(v, "a map");
            for (const auto& [k, x] : *t) r.fields[std::string(k.str())] = read_steps(x, true, false);
          }},
         {"content", opt,
          [&](const toml::node& v) {
            // The record is built in a local and stored once selectors has been read, so r.content
            // is set only by a complete content table.
            Content c;
            tr::read_record(v, "Content", true, {{"selectors", Presence::Required, [&](const toml::node& x) {
                                                    c.selectors = read_strings(x);
                                                  }}});
            r.content = std::move(c);
          }},
         {"enrich", opt, [&](const toml::node& v) { r.enrich = read_enrich(v); }},
         {"tests", Presence::Defaulted, [&](const toml::node& v) { r.tests = read_cases_v1(v); }}});
  });
  if (err) return wrap(*err);
  return r;
}

// Only the presence of a top-level schema key counts, not its type or value: schema = 1 gives 2.
// Empty text is valid TOML without that key and gives 1.
std::variant<uint8_t, std::string> rule_format_probe(std::string_view text) {
  try {
    toml::table t = toml::parse(text);
    return static_cast<uint8_t>(t.contains("schema") ? 2 : 1);
  } catch (const toml::parse_error& e) {
    std::string where;
    const auto& b = e.source().begin;
    if (b.line) where = "第 " + std::to_string(b.line) + " 行第 " + std::to_string(b.column) + " 列：";
    return "读不了（不是合法的 TOML）：" + where + std::string(e.description());
  }
}

// False covers both format 1 and text that does not parse; a caller that must tell them apart
// needs rule_format_probe. The alternative is checked first because std::get would throw on the
// error string.
bool rule_is_format2(std::string_view text) {
  auto p = rule_format_probe(text);
  return std::holds_alternative<uint8_t>(p) && std::get<uint8_t>(p) == 2;
}

}  // namespace varo::siterule
