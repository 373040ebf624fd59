// The command lines around a library document's reconversion: the child
// that converts it again from the library's copy of its source, and the
// follow-up `library replace` that applies the new result.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varo::recipe {

// `program` (this program itself when empty), the input, "--expect-library"
// and the library root, in that order; callers append their own options.
// Throws Error "找不到 varo 自身" when this program's path cannot be found.
std::vector<std::string> reconvert_child_command(const std::filesystem::path& library_root,
                                                 const std::string& input,
                                                 const std::filesystem::path& program = {});

// "library", "replace", then the three paths as text, any bytes that are
// not UTF-8 shown as U+FFFD.
std::vector<std::string> library_replace_args(const std::filesystem::path& library_root,
                                              const std::filesystem::path& document,
                                              const std::filesystem::path& result);

// The fully resolved path of an existing file or folder; nothing for a
// path that does not exist or cannot be resolved.
std::optional<std::filesystem::path> canonical_path_or_none(const std::filesystem::path& path);

}  // namespace varo::recipe
