/*
 * Reads identifiers, text fields and the year out of a JSON item record, treating absent or
 * wrongly typed data as no value. The lookups chain through member, which accepts and returns
 * null, so nested paths need no checks between steps. Text values go through trimmed_text, which
 * makes blank strings count as missing and lets the next source be tried. The patterns at the end
 * are compiled on first use and then shared.
 */
#include "core/schema/item_meta.h"

#include <re2/re2.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "core/items/text_util.h"

namespace varo::schema {

using json = nlohmann::json;

namespace {

// The pointer refers into the record itself, so it is valid only while the record lives unchanged.
const json* member(const json* obj, std::string_view name) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(name);
  return it == obj->end() ? nullptr : &*it;
}

std::optional<std::string> trimmed_text(const json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view s = items::trim_ws(v->get_ref<const std::string&>());
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::optional<int32_t> parse_i32(std::string_view s) {
  // std::from_chars does not accept a leading plus sign, so "+2020" needs it removed.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be the number: "2020a" stops early and gives nothing, as does a value
  // outside 32 bits.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> csl_str(const json& record, std::string_view name) {
  return trimmed_text(member(member(&record, "csl"), name));
}

std::optional<std::string> item_doi(const json& record) {
  if (auto d = csl_str(record, "DOI")) return d;
  return trimmed_text(member(member(&record, "ids"), "doi"));
}

std::optional<std::string> item_isbn(const json& record) {
  if (auto d = csl_str(record, "ISBN")) return d;
  const json* list = member(member(&record, "ids"), "isbn");
  if (!list || !list->is_array()) return std::nullopt;
  for (const auto& x : *list)
    if (auto s = trimmed_text(&x)) return s;
  return std::nullopt;
}

std::optional<std::string> item_field_text(const json* object, std::string_view name) {
  const json* v = member(object, name);
  if (!v) return std::nullopt;
  // A number becomes its JSON text, so 12 gives "12". Numbers inside an array are passed over.
  if (v->is_number()) return v->dump();
  if (v->is_string()) return trimmed_text(v);
  if (v->is_array())
    for (const auto& x : *v)
      if (auto s = trimmed_text(&x)) return s;
  return std::nullopt;
}

std::optional<int32_t> item_year(const json& record) {
  const json* issued = member(member(&record, "csl"), "issued");
  if (!issued) return std::nullopt;
  if (issued->is_object()) {
    const json* parts = member(issued, "date-parts");
    if (parts && parts->is_array() && !parts->empty() && (*parts)[0].is_array() && !(*parts)[0].empty()) {
      const json& y = (*parts)[0][0];
      if (y.is_number_integer()) {
        // Unsigned values are compared as unsigned first; reading a huge one as int64_t could wrap
        // it into range.
        if (y.is_number_unsigned()) {
          auto u = y.get<uint64_t>();
          if (u > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
          return static_cast<int32_t>(u);
        }
        auto i = y.get<int64_t>();
        if (i < INT32_MIN || i > INT32_MAX) return std::nullopt;
        return static_cast<int32_t>(i);
      }
      if (y.is_string()) return parse_i32(y.get_ref<const std::string&>());
      // A year part of another type ends the search; `raw` and `literal` are not tried.
      return std::nullopt;
    }
  }
  const json* text = nullptr;
  for (const char* k : {"raw", "literal"})
    if (const json* v = member(issued, k); v && v->is_string()) {
      text = v;
      break;
    }
  if (!text) return std::nullopt;
  const std::string& s = text->get_ref<const std::string&>();
  // Finds the first run of exactly four digits: in "12345, 05-2019" the runs of 5 and 2 digits are
  // skipped and 2019 is returned.
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    if (!is_digit(s[i]) || (i > 0 && is_digit(s[i - 1]))) continue;
    size_t j = i;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j - i == 4)
      return (s[i] - '0') * 1000 + (s[i + 1] - '0') * 100 + (s[i + 2] - '0') * 10 + (s[i + 3] - '0');
    i = j;
  }
  return std::nullopt;
}

const re2::RE2& isbn_candidate_pattern() {
  // Matches 10 to 17 characters, enough for "978-0-306-40615-7". Digits are not counted and no
  // check digit is verified.
  static const re2::RE2 re("[0-9][0-9 -]{8,15}[0-9Xx]");
  return re;
}

const re2::RE2& isbn_label_pattern() {
  static const re2::RE2 re("(?i)isbn(?:[- ]?1[03])?\\s*[:：]?");
  return re;
}

const re2::RE2& template_placeholder_pattern() {
  // Group 1 is the optional part before the colon, group 2 the name, group 3 the question mark:
  // "{a:b?}" gives a, b and ?.
  static const re2::RE2 re("\\{(?:([^}:]+):)?([^}:?]+)(\\?)?\\}");
  return re;
}

}  // namespace varo::schema
