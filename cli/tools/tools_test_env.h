// Small helpers the end-to-end tests of `varo tools` share.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/run_varo.h"

namespace varo::cli {

// The whole file, byte for byte (empty when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// One of the PDFs TeX wrote for the PDF reader's tests.
inline std::filesystem::path tex_pdf(const std::string& name) {
  return testing::source_dir() / "libs/strata/testdata/tex" / name;
}

}  // namespace varo::cli
