// The item record (`item.json`) in its JSON form: the checks, a fresh
// record, stable item keys, identifier sets and front-matter facts. The
// typed record and its file are in item_file.h; reading one with its
// problems is in item_load.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/items/dated_folders.h"
#include "core/items/ident.h"
#include "core/items/location.h"
#include "libs/platform/clock.h"

namespace varo::items {

inline constexpr std::string_view kItemSchemaTag = "varo.item/1";

std::vector<std::string> item_record_validate(const nlohmann::json& record);
// The shape check of one csl member: "csl.{} 的形状不对", or none.
std::optional<std::string> csl_value_check(std::string_view key, const nlohmann::json& value);
nlohmann::json item_record_new(std::string_view key, std::string_view type, std::string_view time);
void item_csl_set(nlohmann::json& record, std::string_view key, nlohmann::json value);

bool is_item_key(std::string_view s);
std::string item_key_encode(uint64_t n);
std::string item_key_from_text(std::string_view text, uint32_t salt);

nlohmann::json item_seed_from_page(const ItemLocation& loc, std::string_view key,
                                   platform::Clock& clock = platform::system_clock());

// Sorted identifier sets for matching items of the same work.
std::vector<Ident> item_ident_set(const nlohmann::json& record);
std::vector<Ident> front_matter_ident_set(const nlohmann::ordered_json& front_matter);

std::optional<std::string> json_type_field(const nlohmann::json& record);
std::optional<std::string> item_citation_key(const nlohmann::json& record);
std::vector<std::string> item_tag_texts(const nlohmann::json& record);
// The text of csl[key].
std::optional<std::string> csl_text(const nlohmann::json& record, std::string_view key);

// Adds an identifier to the record's `ids` object: the first DOI and arXiv
// identifier stay; ISBNs are appended unless the same text is there.
void ids_add(nlohmann::json& ids, const Ident& id);

// Front-matter facts for the library scan.
std::optional<std::string> front_matter_text(const nlohmann::ordered_json& fm, std::string_view key);
std::optional<uint32_t> front_matter_u32(const nlohmann::ordered_json& fm, std::string_view key);
uint8_t source_kind(const std::optional<std::string>& source);
size_t body_char_count(std::string_view markdown);
std::optional<int64_t> timestamp_seconds(std::string_view rfc3339);
std::optional<DatedName> dated_name_of(const std::filesystem::path& docs, std::string_view position);

// Rust-style debug text of a string: in double quotes, escaped.
std::string debug_quoted_text(std::string_view s);
// Rust-style debug text of an optional string: None, or Some("…") escaped.
std::string debug_optional_text(const std::optional<std::string>& s);

}  // namespace varo::items
