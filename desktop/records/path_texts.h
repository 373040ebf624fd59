// Paths as the views show them: the machine's own separator between the
// parts (a backslash on Windows, a slash here), as the user's file manager
// writes them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varo_desktop::records {

// Valid UTF-8: the text with every "/" as the machine's separator. Other
// bytes: each invalid sequence replaced by U+FFFD, the slashes left as they are.
std::string path_text(std::string_view bytes);
// The display parts (a root that starts the path is an empty part, "."
// and ".." kept, repeated separators dropped) joined with one separator.
std::string path_backslashed(const std::filesystem::path& p);

}  // namespace varo_desktop::records
