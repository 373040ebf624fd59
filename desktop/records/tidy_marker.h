// The marker that the notice "this library should be tidied" was shown
// once for a library: an empty file under the desktop's data, named after
// the library id, never removed.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace varo_desktop::records {

// data root/desktop/tidy/notified-{id}; none for an id that is empty,
// longer than 64 characters or holds anything but ASCII letters, digits
// and "-" (so no id can reach outside that folder).
std::optional<std::filesystem::path> tidy_notice_marker(const std::filesystem::path& data_root,
                                                        std::string_view library_id);
// Whether the notice may still be shown for the library.
bool tidy_notice_due(const std::filesystem::path& data_root, std::string_view library_id);
// Writes the marker (folders made, an existing file left as it is);
// failures are dropped: the notice then only comes once more.
void tidy_notice_mark(const std::filesystem::path& data_root, std::string_view library_id);

}  // namespace varo_desktop::records
