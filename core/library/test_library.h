// A library laid out in a temporary folder, for tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "libs/platform/files.h"

namespace varo::library::testing {

// Each instance has its own temporary folder and builds the library in a lib subfolder of it, so a
// relative path such as "../x" lands beside the library but still inside the temporary folder.
// Paths are relative to root(), except that doc() takes its folder relative to docs/.
class TestLibrary {
 public:
  TestLibrary();
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path docs() const { return root_ / "docs"; }
  // Writes a file (parents created) below the root.
  std::filesystem::path file(std::string_view rel, std::string_view content);
  std::filesystem::path folder(std::string_view rel);
  // A document folder <folder>/<name>/<name>.md with an optional item.json.
  std::filesystem::path doc(std::string_view folder, std::string_view name, std::string_view body,
                            std::string_view item_json = {});
  void archive_year(std::string_view year);
  void symlink(std::string_view target_rel, std::string_view link_rel);
  // Moves a file's modification time back by `seconds`.
  void age(std::string_view rel, long seconds);

 private:
  // Must stay declared before root_: members are initialised in declaration order, and the
  // constructor builds root_ from tmp_.path().
  platform::TempDir tmp_;
  std::filesystem::path root_;
};

namespace fs = std::filesystem;

inline TestLibrary::TestLibrary() : root_(tmp_.path() / "lib") {
  fs::create_directories(root_ / "docs");
  fs::create_directories(root_ / ".varo");
}

inline fs::path TestLibrary::file(std::string_view rel, std::string_view content) {
  fs::path p = root_ / std::string(rel);
  fs::create_directories(p.parent_path());
  // Binary mode keeps the bytes as given, without newline translation, and an existing file is
  // replaced. The stream is a temporary, so the file is closed before the path is returned.
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

inline fs::path TestLibrary::folder(std::string_view rel) {
  fs::path p = root_ / std::string(rel);
  fs::create_directories(p);
  return p;
}

inline fs::path TestLibrary::doc(std::string_view folder_rel, std::string_view name, std::string_view body,
                                 std::string_view item_json) {
  // doc("2024", "a", body) writes docs/2024/a/a.md.
  std::string base = "docs/" + std::string(folder_rel) + "/" + std::string(name);
  fs::path b = file(base + "/" + std::string(name) + ".md", body);
  if (!item_json.empty()) file(base + "/item.json", item_json);
  return b;
}

// Sets up both halves of an archived year: the empty record under .varo/archive-years and the
// year's folder in docs.
inline void TestLibrary::archive_year(std::string_view year) {
  file(".varo/archive-years/" + std::string(year), "");
  folder("docs/" + std::string(year));
}

inline void TestLibrary::symlink(std::string_view target_rel, std::string_view link_rel) {
  fs::path l = root_ / std::string(link_rel);
  fs::create_directories(l.parent_path());
  // The target need not exist, so a dangling link can be made too.
  fs::create_symlink(root_ / std::string(target_rel), l);
}

inline void TestLibrary::age(std::string_view rel, long seconds) {
  fs::path p = root_ / std::string(rel);
  // The file must exist, or reading its time throws.
  fs::last_write_time(p, fs::last_write_time(p) - std::chrono::seconds(seconds));
}

}  // namespace varo::library::testing
