// Library search conditions compiled to one SQL boolean expression over the
// index tables. Table and column names come only from constants in this
// unit; every searched value is a bound parameter and LIKE patterns are
// escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varo::schema {

enum class CondKind {
  any,
  title,
  creator,
  container,
  publisher,
  abstract,
  tag,
  tag_is,
  year,
  type,
  collection,
  source,
  folder,
  added,
};

struct SearchField {
  CondKind kind = CondKind::any;
  std::optional<int32_t> year_lo, year_hi;    // year
  bool with_subcollections = false;           // collection
  std::optional<int64_t> added_lo, added_hi;  // added, seconds
  bool operator==(const SearchField&) const = default;
};

struct SearchCond {
  bool group = false;
  // leaf
  SearchField field;
  std::string text;
  bool negated = false;
  // group
  std::vector<SearchCond> children;
  bool any = false;

  static SearchCond leaf(SearchField f, std::string text, bool negated = false);
  static SearchCond group_of(std::vector<SearchCond> children, bool any);
};

struct SearchCollection {
  std::string key, name;
  std::optional<std::string> parent;
};

enum class TextTable { ItemsFts, NotesFts };

struct SearchScope {
  TextTable text_table = TextTable::ItemsFts;
  bool items = true;
  // Present when the tree holds a collection condition.
  const std::vector<SearchCollection>* collections = nullptr;
  bool initials_ready = false;
  // Title substring tests first narrow to the rows of the text table's
  // trigram table over `title_key` (every index keeps one where SQLite has
  // the trigram tokenizer); false compiles the bare LIKE.
  bool title_trigram = true;
};

using SqlParam = std::variant<int64_t, std::string>;

// The expression over the row alias "t"; one parameter appended per "?".
std::string search_cond_sql(const SearchCond& cond, const SearchScope& scope, std::vector<SqlParam>& params);

// `title_key` of the text as one FTS5 phrase, or none when the key is empty.
std::optional<std::string> fts_phrase(std::string_view text);
// Whether the SQLite at run time has the trigram tokenizer.
bool title_trigram_supported();
// A folded text as one FTS5 string, inner quotes doubled.
std::string fts_string(std::string_view folded);

// "%…%" of an already folded text with "%", "_" and "\" escaped by "\".
std::string like_contains(std::string_view folded);

}  // namespace varo::schema
