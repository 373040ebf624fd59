// The library's search language: words, quoted phrases, negation and field
// prefixes, compiled to search terms.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo::library {

enum class TermKind {
  creator,
  title,
  container,
  publisher,
  abstract,
  tag,
  year,
  type,
  collection,
  tag_exact,
  source,
  folder,
  any,
  group,
  unresolved,
  added
};

struct SearchTerm {
  TermKind kind = TermKind::any;
  std::string text;
  bool negated = false;
  bool phrase = false;
  std::optional<int32_t> year_lo, year_hi;
  bool subcollections = false;
  std::optional<int64_t> added_lo, added_hi;
  bool any = false;  // group: any member suffices
  std::vector<SearchTerm> members;

  bool operator==(const SearchTerm&) const = default;
  static SearchTerm group_of(std::vector<SearchTerm> members, bool any = false);
};

struct SearchToken {
  size_t start = 0;
  std::string text;
};

// The field names of the language, shared with the places that show them:
// codes 0-8 in table order (作者/author ... 分类/collection), 9 for no field.
inline constexpr int kNoSearchField = 9;
int search_field_code(std::string_view name);
// A value in "..." or “...” without its quotes (an unclosed quote still
// counts as quoted), trimmed; other text unchanged and not quoted.
std::pair<std::string, bool> search_unquote(std::string_view value);
struct SearchFieldTerm {
  std::string value;
  int field = kNoSearchField;
  bool quoted = false;
};
// None when the unquoted value is empty.
std::optional<SearchFieldTerm> search_field_term(std::string_view value, int field);

std::vector<std::pair<SearchTerm, SearchToken>> search_query_parse(std::string_view query);
std::vector<SearchTerm> search_query_terms(std::string_view query);
std::optional<SearchTerm> search_term_parse(std::string_view token);

// "2019", "2019..2021", "..2010", "2020.."; none when invalid.
std::optional<std::pair<std::optional<int32_t>, std::optional<int32_t>>> year_range_parse(
    std::string_view text);
// now minus a span such as 7d, 2w, 3m, 1y (calendar arithmetic in local time).
std::optional<int64_t> added_within_cutoff(std::string_view text, int64_t now);
bool term_matches_all(const SearchTerm& t);
bool is_text_kind(TermKind k);
// The field's written name ("creator", "tag_is", "any" ...); none for a group
// or an unresolved term.
const char* term_kind_name(TermKind k);

}  // namespace varo::library
