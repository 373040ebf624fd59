// Small shared operations: the process-wide named values (the price quotes
// and `--expect-quote` pairs that one part of a run stores and another
// reads), JSON member readers, service addresses, page image files and a
// few text forms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/items/ident.h"

namespace varo {

// Stores a value under a name (one entry per name, latest wins).
void named_value_set(const std::string& name, const std::string& value);
std::optional<std::string> lookup_table_string(const std::string& name);

// "none" for an absent text.
std::string text_or_none(const std::optional<std::string>& text);
// "papers.list" gives "papers"; none without the exact ".list" ending.
std::optional<std::string> export_list_stem(std::string_view file_name);
// The byte before `pos` is "/" or "\".
bool after_path_separator(std::string_view text, size_t pos);

struct SearchEngineEntry {
  std::string short_name;
  std::string description;
  std::vector<std::string> templates;
  std::map<std::string, std::string> namespaces;
};
SearchEngineEntry search_engine_entry(const std::string& short_name, const std::string& description,
                                      std::vector<std::string> templates);

// JSON readers of the metadata lookups.
std::optional<std::string> json_member_text(const nlohmann::json& object, const std::string& key);
std::optional<std::string> json_member_raw_text(const nlohmann::json& object, const std::string& key);
std::optional<std::string> json_first_name(const nlohmann::json& object, const std::string& key);
std::optional<nlohmann::json> json_body_if_json(const std::string& content_type, const std::string& body);
// The base address with path segments appended (percent-encoded, "." and
// ".." skipped); none for an address without a path.
std::optional<std::string> url_with_segments(const std::string& base,
                                             const std::vector<std::string>& segments,
                                             const std::optional<std::string>& extra = std::nullopt);
// The DOI and arXiv identifiers a record names, in identifier order.
std::vector<items::Ident> identifiers_from_json(const nlohmann::json& object);

// Page image files.
bool kind_is_pdf_or_image(const std::string& path);
std::string page_image_name(uint64_t page, std::optional<uint32_t> dpi, const std::string& ext);
// Writes through ".<name>.<pid>.tmp" beside the target.
void page_image_write(const std::filesystem::path& target, std::string_view bytes);

}  // namespace varo
