// Names of converted products: page-selection suffixes, per-document image
// folders and the image links that point into them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varo::cli::convert {

// The "-p…" name suffix of a page selection ("1-5,10" -> "-p1-5_10").
std::string pages_suffix(const std::optional<std::string>& pages);

// The name of a document's image folder: unsafe characters become '_', with
// a short hash of the original stem when anything changed; "doc" when empty.
std::string doc_image_folder_name(const std::filesystem::path& document);

// Rewrites links "images/<file>" of the named files to "images/<folder>/<file>"
// where the link is not part of a longer name.
std::string image_links_to_doc_folder(const std::string& text, const std::string& folder,
                                      const std::vector<std::string>& names);
// Replaces whole image link targets.
std::string image_links_rename(const std::string& text,
                               const std::vector<std::pair<std::string, std::string>>& renames);

}  // namespace varo::cli::convert

namespace varo::cli::convert {

// A readable base name for a web address: the last path segment without its
// extension when it holds a letter (percent-decoded, made safe), else the
// host; `fallback` when the address gives neither.
std::string url_base_name(const std::string& url, const std::string& fallback);

}  // namespace varo::cli::convert
