/*
 * Cleans raw texts, dates, names and lists and stores them in a candidate record. Each writer
 * leaves a slot alone once it is filled, so the order of a source's calls is its order of
 * preference. A value that is missing or cleans to nothing stores nothing, which keeps the slot
 * open for a later call. Lists and names are gathered and filtered first and then written in one
 * go, because a second write to the same field would be ignored.
 */
#include "core/meta/candidate.h"

#include <nlohmann/json.hpp>
#include <set>

#include "core/items/item_types.h"
#include "core/items/names_dates.h"
#include "core/items/normalize.h"
#include "core/items/text_util.h"

namespace varo::meta {

bool MetaCandidate::has(std::string_view field) const { return csl.count(std::string(field)) > 0; }

using nlohmann::json;
using namespace varo::items;

std::string html_tags_strip(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      auto close = text.find('>', i + 1);
      // A '<' that is never closed ends the text: "a <b" gives "a".
      if (close == std::string_view::npos) break;
      // The space keeps words of neighbouring elements apart; collapsing later merges runs of
      // them.
      out += ' ';
      i = close + 1;
    } else {
      out += text[i++];
    }
  }
  return collapse_whitespace(out);
}

std::optional<std::string> field_text_clean(std::string_view field, std::string_view text) {
  std::string s;
  // Tags are stripped from abstracts only, so a title such as "a < b" keeps its sign.
  if (field == "abstract")
    s = std::string(truncate_bytes(html_tags_strip(text), kAbstractMaxBytes));
  else
    s = std::string(truncate_bytes(collapse_whitespace(text), kFieldMaxBytes));
  // The byte cut can fall just after a space, hence a trim after it.
  s = std::string(trim_ws(s));
  if (s.empty()) return std::nullopt;
  return s;
}

void candidate_set_type(MetaCandidate& c, std::string_view name) {
  // A name that item_type_by_zotero does not know is passed over, and a later call can still set
  // the type.
  if (!c.item_type && item_type_by_zotero(name)) c.item_type = std::string(name);
}

void candidate_set_field(MetaCandidate& c, std::string_view field, const std::optional<std::string>& text) {
  if (!text || c.has(field)) return;
  if (auto v = field_text_clean(field, *text)) c.csl[std::string(field)] = *v;
}

void candidate_set_date(MetaCandidate& c, std::string_view field, const std::optional<std::string>& text) {
  if (!text || c.has(field)) return;
  // Parses at most the first 200 bytes; a text that gives no date leaves the field unset.
  if (auto d = csl_date_parse(truncate_bytes(*text, 200))) c.csl[std::string(field)] = *d;
}

void candidate_set_url(MetaCandidate& c, const std::optional<std::string>& text) {
  if (c.url || !text) return;
  std::string t(trim_ws(*text));
  if (!t.empty()) c.url = t;
}

void candidate_set_pdf_url(MetaCandidate& c, const std::optional<std::string>& text) {
  if (c.pdf_url || !text) return;
  std::string t(trim_ws(*text));
  if (!t.empty()) c.pdf_url = t;
}

void candidate_set_language(MetaCandidate& c, const std::optional<std::string>& text) {
  if (!text) return;
  if (auto tag = language_tag_normalize(*text)) candidate_set_field(c, "language", *tag);
}

void candidate_set_page(MetaCandidate& c, const std::optional<std::string>& first,
                        const std::optional<std::string>& last) {
  auto usable = [](const std::optional<std::string>& t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    std::string s(trim_ws(*t));
    // Twenty characters is the longest page text accepted, counted in characters and not bytes.
    if (s.empty() || utf8_length(s) >= 21) return std::nullopt;
    return s;
  };
  auto f = usable(first), l = usable(last);
  // A last page alone is not stored. With a first page, "5" and "9" give "5-9", while "12" and
  // "12" give "12".
  if (!f) return;
  candidate_set_field(c, "page", l && *l != *f ? *f + "-" + *l : *f);
}

std::vector<json> names_from_values(const std::vector<std::string>& values) {
  std::vector<json> out;
  for (const auto& v : values) {
    // The limit counts names kept, so skipped addresses and unparsable values do not use it up.
    if (out.size() >= kNameListMax) break;
    std::string t = collapse_whitespace(v);
    if (ascii_istarts_with(t, "http://") || ascii_istarts_with(t, "https://")) continue;
    auto n = person_name_parse(truncate_bytes(t, kFieldMaxBytes));
    if (!n) continue;
    if (auto copy = csl_names_copy(*n)) out.push_back(std::move(*copy));
  }
  return out;
}

// Reduces foreign JSON to name objects with string members only; entries that are not objects, or
// that csl_names_copy refuses, drop out. An array with nothing left counts as no value.
std::optional<json> csl_names_value(const json& v) {
  if (!v.is_array()) return std::nullopt;
  json out = json::array();
  for (const auto& e : v) {
    if (!e.is_object()) continue;
    json n = json::object();
    // Operator [] on a const object requires the key to exist, so contains() has to be asked
    // first.
    for (const char* k : {"family", "given", "literal"})
      if (e.contains(k) && e[k].is_string()) n[k] = e[k];
    if (!n.contains("literal") && e.contains("name") && e["name"].is_string()) n["literal"] = e["name"];
    if (auto copy = csl_names_copy(n)) out.push_back(std::move(*copy));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void candidate_set_name_list(MetaCandidate& c, std::string_view field, const std::vector<json>& names) {
  if (c.has(field) || names.empty()) return;
  json arr = json::array();
  // Capped here as well, since callers may pass lists that did not come from names_from_values.
  for (size_t i = 0; i < names.size() && i < kNameListMax; ++i) arr.push_back(names[i]);
  if (auto v = csl_names_value(arr)) c.csl[std::string(field)] = std::move(*v);
}

void candidate_set_names(MetaCandidate& c, std::string_view field, const std::vector<std::string>& values) {
  // The same test is made again further down; here it saves parsing names that would be thrown
  // away.
  if (c.has(field)) return;
  candidate_set_name_list(c, field, names_from_values(values));
}

void candidate_set_authors(MetaCandidate& c, const std::vector<std::string>& values) {
  candidate_set_names(c, "author", values);
}

void candidate_set_names_from_meta(MetaCandidate& c, const PageMetaTags& t, std::string_view key,
                                   std::string_view field) {
  candidate_set_names(c, field, meta_values(t, key));
}

// Checks the form only: hyphens are ignored wherever they stand, then seven digits and a digit or
// X must remain. "1234-567X" passes.
bool issn_is_valid(std::string_view text) {
  std::string s;
  for (char ch : text)
    if (ch != '-') s += ch;
  if (s.size() != 8) return false;
  for (size_t i = 0; i < 7; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return (s[7] >= '0' && s[7] <= '9') || s[7] == 'X' || s[7] == 'x';
}

void list_field_set(MetaCandidate& c, std::string_view field, const std::vector<std::string>& values) {
  if (c.has(field)) return;
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const auto& v : values) {
    if (kept.size() >= kListMaxItems) break;
    auto cleaned = field_text_clean(field, v);
    if (!cleaned) continue;
    if (field == "ISSN" && !issn_is_valid(*cleaned)) continue;
    // Duplicates are found without regard to ASCII case, and the first spelling is the one kept.
    if (!seen.insert(ascii_lower(*cleaned)).second) continue;
    kept.push_back(*cleaned);
  }
  if (kept.empty()) return;
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) joined += (i ? ", " : "") + kept[i];
  // The byte limit applies to the joined text, so a long list can lose its tail.
  c.csl[std::string(field)] = std::string(truncate_bytes(joined, kFieldMaxBytes));
}

// Pools the values of all keys, in key order, before the single write; writing key by key would
// keep only the first key that had a usable value.
void list_field_from_metas(MetaCandidate& c, const PageMetaTags& t, std::string_view field,
                           const std::vector<std::string_view>& keys) {
  std::vector<std::string> values;
  for (auto k : keys)
    for (auto& v : meta_values(t, k)) values.push_back(std::move(v));
  list_field_set(c, field, values);
}

// Pieces come out as cut, blanks and empty ones included: "a;;b" at ";" gives "a", "" and "b".
// Callers do the cleaning. Separators must not be empty, because the position advances by the
// length of the match.
std::vector<std::string> split_values(const std::vector<std::string>& values,
                                      const std::vector<std::string_view>& separators) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    std::string cur;
    for (size_t i = 0; i < v.size();) {
      bool hit = false;
      // The first separator that matches wins, so a longer one must be listed before its own
      // prefix.
      for (auto s : separators)
        if (v.compare(i, s.size(), s) == 0) {
          out.push_back(cur);
          cur.clear();
          i += s.size();
          hit = true;
          break;
        }
      if (!hit) cur += v[i++];
    }
    out.push_back(cur);
  }
  return out;
}

std::vector<std::string> text_split_any(std::string_view s, const std::vector<std::string_view>& separators) {
  std::vector<std::string> out;
  for (auto& piece : split_values({std::string(s)}, separators)) {
    std::string t(trim_ws(piece));
    // Compared after the trim, so " 等 " is dropped too.
    if (!t.empty() && t != "等") out.push_back(std::move(t));
  }
  return out;
}

bool digits_of_length(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Titles that differ only in spacing or case get the same key. A blank text gives an empty key,
// not none.
std::optional<std::string> title_compare_key(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string s;
  for (auto w : split_ws(*text)) s += w;
  return unicode_lower(s);
}

}  // namespace varo::meta
