// The Zotero-shaped data folder the import tests read, built by the script
// kept beside the tests.
#pragma once

#include <filesystem>
#include <string>

#include "testing/run_varo.h"

namespace varo::zotero::testing {

inline void make_zotero_fixture(const std::filesystem::path& out, int extra = 0) {
  const auto script = varo::testing::source_dir() / "testing" / "zotero" / "make_zotero_db.py";
  std::vector<std::string> argv{"/usr/bin/python3", script.string(), out.string()};
  if (extra) {
    argv.push_back("--extra");
    argv.push_back(std::to_string(extra));
  }
  auto r = varo::testing::run_process(argv, {{"PATH", "/usr/bin:/bin"}});
  if (r.exit_code != 0) throw std::runtime_error("fixture script failed: " + r.err);
}

// Zotero edits after an import: the paper's title, an author, a collection,
// an attachment added and a web link removed; the book's date and tags; the
// standalone note; the odd type's title.
inline void edit_zotero_fixture(const std::filesystem::path& out) {
  const auto script = varo::testing::source_dir() / "testing" / "zotero" / "make_zotero_db.py";
  auto r = varo::testing::run_process({"/usr/bin/python3", script.string(), out.string(), "--edit"},
                                      {{"PATH", "/usr/bin:/bin"}});
  if (r.exit_code != 0) throw std::runtime_error("fixture edit failed: " + r.err);
}

}  // namespace varo::zotero::testing
