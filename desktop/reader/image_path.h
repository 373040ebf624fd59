// Where a picture of a document is read from: only a plain relative path
// below the document's own folder, so a note cannot make the reader open a
// file elsewhere on the computer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo_desktop::reader {

// The folder joined with the reference's plain names; none for a reference
// that is absolute or has a root, holds a backslash, a colon or a "..", or
// is empty once its "." components are left out.
std::optional<std::filesystem::path> relative_image_path(const std::filesystem::path& folder,
                                                         std::string_view reference);

// The Markdown with each picture's destination replaced by its entry of
// `to` (keyed by the destination as written): in inline pictures `](…`,
// `](<…>`, reference definitions `]: …`, `]: <…>` and HTML `src="…"`;
// the same characters elsewhere in the text stay.
std::string picture_destinations_replaced(std::string_view markdown,
                                          const std::vector<std::pair<std::string, std::string>>& to);

}  // namespace varo_desktop::reader
