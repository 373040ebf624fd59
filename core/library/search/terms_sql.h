// Search terms as SQL over the index tables: identifiers come only from
// constants, every value is bound, LIKE patterns are escaped.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/library/index/db.h"
#include "core/library/search/syntax.h"
#include "core/schema/search_sql.h"

namespace varo::library {

using Collection = schema::SearchCollection;
// `.varo/collections.json`; a missing or malformed file gives no collections.
std::vector<Collection> collections_read(const std::filesystem::path& root);

enum class TermTable { Items, Notes };

// One SQL boolean expression over alias "t" (the condition compiler's);
// values appended to `params`.
std::string terms_sql(const SearchTerm& term, TermTable table, const std::vector<Collection>& collections,
                      bool initials_ready, std::vector<SqlValue>& params);

// The search form of a text in double quotes (one FTS5 phrase), or none.
std::optional<std::string> fts_match_text(const std::string& text);
using schema::like_contains;
bool single_letter(const std::string& text);
bool has_collection_term(const SearchTerm& t);

}  // namespace varo::library
