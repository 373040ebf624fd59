/*
 * Builds argument lists for reconverting a library document and replacing it, one string per
 * argument with nothing quoted or joined, and resolves paths without throwing when the file system
 * reports an error.
 */
#include "core/recipe/child_args.h"

#include "core/error/error.h"
#include "libs/platform/folders.h"
#include "libs/textkit/utf8.h"

namespace varo::recipe {

std::vector<std::string> reconvert_child_command(const std::filesystem::path& library_root,
                                                 const std::string& input,
                                                 const std::filesystem::path& program) {
  std::filesystem::path exe = program;
  if (exe.empty()) {
    try {
      exe = platform::current_exe();
    } catch (const std::exception& e) {
      throw Error(e.what()).wrap("找不到 varo 自身");
    }
    // An empty path without an exception counts as the same failure, so the command cannot start
    // with an empty program name.
    if (exe.empty()) throw Error("找不到 varo 自身");
  }
  return {exe.string(), input, "--expect-library", library_root.string()};
}

std::vector<std::string> library_replace_args(const std::filesystem::path& library_root,
                                              const std::filesystem::path& document,
                                              const std::filesystem::path& result) {
  return {"library", "replace", textkit::utf8_lossy(library_root.string()),
          textkit::utf8_lossy(document.string()), textkit::utf8_lossy(result.string())};
}

std::optional<std::filesystem::path> canonical_path_or_none(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code form turns a missing file into a result instead of an exception.
  std::filesystem::path c = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return c;
}

}  // namespace varo::recipe
