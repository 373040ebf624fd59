// The `tools` family: the catalogue and the Markdown export tools.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace varo::cli {

// Installs the handlers of the tools.
void tools_install();

// Files, folders (one level) and patterns, in the order given, keeping those
// whose extension is in `exts` (any file when it is empty). `rejoin` glues
// back names the shell split at spaces.
std::vector<std::filesystem::path> collect_inputs(const std::vector<std::string>& texts,
                                                  const std::vector<std::string>& exts, std::ostream& err,
                                                  bool rejoin = true);

}  // namespace varo::cli
