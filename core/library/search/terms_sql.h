// Search terms as SQL over the index tables: identifiers come only from
// constants, every value is bound, LIKE patterns are escaped.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/library/index/db.h"
#include "core/library/search/syntax.h"

namespace varo::library {

struct Collection {
  std::string key, name;
  std::optional<std::string> parent;
};
// `.varo/collections.json`; a missing or malformed file gives no collections.
std::vector<Collection> collections_read(const std::filesystem::path& root);

enum class TermTable { Items, Notes };

// One SQL boolean expression over alias "t"; values appended to `params`.
std::string terms_sql(const SearchTerm& term, TermTable table, const std::vector<Collection>& collections,
                      bool initials_ready, std::vector<SqlValue>& params);

// The search form of a text in double quotes (one FTS5 phrase), or none.
std::optional<std::string> fts_match_text(const std::string& text);
// "%text%" with "%", "_" and "\" escaped by "\".
std::string like_contains(const std::string& folded);
bool single_letter(const std::string& text);
bool has_collection_term(const SearchTerm& t);

}  // namespace varo::library
