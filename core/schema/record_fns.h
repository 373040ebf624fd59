// Small functions over item, import and saved-search records shared by the
// item store, the index, the import and the library commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/items/docs_scan.h"
#include "core/items/ident.h"

namespace varo::schema {

// Compact JSON array of an item's derived versions as the index stores it:
// {"kind", then "lang" (translation) or "format" (export), then "name"}.
std::string sidecars_json(const std::vector<items::DerivedFile>& sidecars);
const char* sidecar_kind_name(items::DerivedKind k);
// The stored list read back, each sidecar's path being `folder` and its name. Any fault (no JSON array
// of objects, a kind outside the six names or indexes 0 to 5, a missing or repeated "name", "kind",
// "lang" or "format", a translation without "lang", an export without "format", a value of the wrong
// type) makes the whole list empty.
std::vector<items::DerivedFile> sidecars_read(std::string_view stored, const std::filesystem::path& folder);
// The listing form: per sidecar "kind", then "lang" or "format", then "path".
nlohmann::ordered_json sidecars_listing(const std::vector<items::DerivedFile>& sidecars);

// csl.title when it is a string that is not blank; trimmed.
std::optional<std::string> csl_title(const nlohmann::json& record);
// The Chinese label of a Zotero item type name (exact), else the name.
std::string item_type_label(std::string_view zotero_type);
// Compact JSON with object members in byte order of their names at every
// depth; invalid UTF-8 in strings is replaced.
std::string canonical_json_text(const nlohmann::json& value);
// First 8 hexadecimal digits of SHA-256 over the canonical compact JSON
// (object members in byte order at every depth).
std::string json_fingerprint(const nlohmann::json& value);
// {"field", "op", "value"} in this order.
nlohmann::ordered_json saved_search_cond_json(std::string_view field, std::string_view op,
                                              std::string_view value);
// A text written without a scheme: tried as DOI, arXiv, then ISBN.
std::optional<items::Ident> ident_parse_any(std::string_view text);

bool has_line_break(std::string_view text);
// "#" followed by "#", white space or the end.
bool looks_like_heading(std::string_view text);
bool single_line_unsafe(std::string_view text);

}  // namespace varo::schema
