#include "cli/library/path_args.h"

#include <cstdlib>

#include "core/error/error.h"

namespace varo::cli {

namespace fs = std::filesystem;

fs::path expand_tilde(const std::string& text) {
  if (text == "~" || text.rfind("~/", 0) == 0)
    if (const char* home = std::getenv("HOME")) return fs::path(std::string(home) + text.substr(1));
  return fs::path(text);
}

fs::path cli_path_arg(const std::string& text) {
  if (text.empty()) throw Error("cannot make an empty path absolute");
  return fs::absolute(expand_tilde(text)).lexically_normal();
}

}  // namespace varo::cli
