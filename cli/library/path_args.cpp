/*
 * Turns path text from the command line into paths, expanding "~" first and then making the result
 * absolute; the document lookup builds on both steps.
 */
#include "cli/library/path_args.h"

#include <cstdlib>

#include "core/error/error.h"

namespace varo::cli {

namespace fs = std::filesystem;

fs::path expand_tilde(const std::string& text) {
  // Without HOME the text stays as it is, and "~other/x" is never expanded.
  if (text == "~" || text.rfind("~/", 0) == 0)
    if (const char* home = std::getenv("HOME")) return fs::path(std::string(home) + text.substr(1));
  return fs::path(text);
}

fs::path cli_path_arg(const std::string& text) {
  if (text.empty()) throw Error("cannot make an empty path absolute");
  return fs::absolute(expand_tilde(text)).lexically_normal();
}

fs::path library_doc_arg(const fs::path& library, const std::string& text) {
  const fs::path here = cli_path_arg(text);
  const fs::path given = expand_tilde(text);
  std::error_code ec;
  // The current folder wins over the library. symlink_status does not follow links, so a dangling
  // link still counts as found.
  if (given.is_absolute() || fs::symlink_status(here, ec).type() != fs::file_type::not_found) return here;
  for (const fs::path& base : {library / "docs", library}) {
    const fs::path there = (base / given).lexically_normal();
    if (fs::symlink_status(there, ec).type() != fs::file_type::not_found) return there;
  }
  return here;
}

}  // namespace varo::cli
