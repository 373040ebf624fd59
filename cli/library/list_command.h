// `varo library list`: the materials of one library folder from its index,
// filtered, sorted, grouped and paged, with the facets of the whole set —
// one JSON object for the desktop, or a short listing for people.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/library/index/list.h"

namespace varo::cli {

// The listing record: `search` is the search text the terms came from;
// `where` the condition tree that was applied, when one was.
nlohmann::ordered_json listing_json(const library::ListPage& page, const std::string& search,
                                    const nlohmann::json* where = nullptr);

// The search text's terms as the listing and the search print them.
nlohmann::ordered_json parsed_terms_json(const std::string& search);
nlohmann::ordered_json index_status_json(const library::IndexStatus& status);

// Opens the library's index and, unless `cached` (a temporary index is
// always read), brings it in line with the folder; warnings go to `err`.
library::IndexHandle listing_index_open(const std::filesystem::path& dir, bool cached, std::ostream& err);

// The whole text of the named file, or of `in` for "-".
std::string where_text_read(const std::string& arg, std::istream& in);
// `--where` text as a compiled group; `notes` collects what it had to leave
// out (references to saved searches that are gone).
library::SearchTerm where_arg_compile(const std::string& text, const std::filesystem::path& root, int64_t now,
                                      std::vector<std::string>& notes, nlohmann::json* tree = nullptr);

void library_list_install();

}  // namespace varo::cli
