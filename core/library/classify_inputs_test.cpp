/*
 * Checks lanes with a table of inputs, and folder expansion on real temporary folders. The
 * expansion tests build a small tree, run `classify_inputs` at several depths and compare file
 * names with library folders in order, so sorting is tested as well. A last test goes past the
 * entry limit and adds a name that is not UTF-8.
 */
#include "core/library/classify_inputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "libs/platform/files.h"

namespace varo::library {
namespace {

namespace fs = std::filesystem;

TEST(ClassifyLane, ByAddressIdentifierAndKind) {
  platform::TempDir tmp;
  // A file whose name is also an identifier is a file.
  fs::create_directories(tmp.path() / "10.1000");
  platform::write_replace(tmp.path() / "10.1000" / "182", "x");
  struct Case {
    std::string input;
    std::string lane;
  } cases[] = {
      {"HTTPS://example.org/a", "document"},
      {"http://example.org/paper.pdf", "document"},
      {"10.1000/182", "identifier"},
      {"arXiv:2101.00001", "identifier"},
      {"notes.md", "markdown"},
      {"talk.mp3", "audio"},
      {"scan.png", "image"},
      {"comic.cbz", "image"},
      {"data.xyz", "unsupported"},
      {"paper.pdf", "document"},
      {"sheet.xlsx", "document"},
  };
  // The table's names are not created by this test, so the lane follows from the text.
  for (const auto& c : cases) EXPECT_EQ(classify_lane(c.input), c.lane) << c.input;
  const std::string existing = (tmp.path() / "10.1000" / "182").string();
  // Only the identifier lane is ruled out; the lane of a file without an extension is left open.
  EXPECT_NE(classify_lane(existing), "identifier");
}

TEST(ClassifyInputs, FoldersExpandWithTheirLibraryFolderAndDepth) {
  platform::TempDir tmp;
  const fs::path top = tmp.path() / "Papers";
  // Listed out of order, with one hidden file and one hidden folder, so both sorting and skipping
  // show in the result.
  for (const char* f : {"b.pdf", "a.docx", ".hidden.pdf", "sub/c.pdf", "sub/deeper/d.pdf", ".git/x.pdf"}) {
    fs::create_directories((top / f).parent_path());
    platform::write_replace(top / f, "x");
  }
  // A folder on disk that must come out as a single entry, without its Index.zip. It sorts first
  // because a capital D precedes small letters in byte order.
  fs::create_directories(top / "Deck.key");
  platform::write_replace(top / "Deck.key" / "Index.zip", "x");
  // The file is not created: a path that is no folder passes through as a loose input with no
  // library folder.
  const std::string loose = (tmp.path() / "loose.pdf").string();

  struct Case {
    std::optional<uint64_t> depth;
    std::vector<std::pair<std::string, std::optional<std::string>>> want;  // file name, folder
  } cases[] = {
      {0, {{"loose.pdf", std::nullopt}, {"Deck.key", "Papers"}, {"a.docx", "Papers"}, {"b.pdf", "Papers"}}},
      {1,
       {{"loose.pdf", std::nullopt},
        {"Deck.key", "Papers"},
        {"a.docx", "Papers"},
        {"b.pdf", "Papers"},
        {"c.pdf", "Papers/sub"}}},
      {std::nullopt,
       {{"loose.pdf", std::nullopt},
        {"Deck.key", "Papers"},
        {"a.docx", "Papers"},
        {"b.pdf", "Papers"},
        {"c.pdf", "Papers/sub"},
        {"d.pdf", "Papers/sub/deeper"}}},
  };
  for (const auto& c : cases) {
    // The trailing slash checks that the folder is still called "Papers" and not an empty name.
    auto r = classify_inputs({loose, top.string() + "/"}, c.depth);
    EXPECT_TRUE(r.any_folder);
    std::vector<std::pair<std::string, std::optional<std::string>>> got;
    for (const auto& e : r.entries) got.emplace_back(fs::path(e.input).filename().string(), e.folder);
    EXPECT_EQ(got, c.want) << (c.depth ? std::to_string(*c.depth) : "all");
    EXPECT_EQ(r.total, c.want.size());
  }
}

TEST(ClassifyInputs, CutsAtTheLimitAndCountsWhatItCannotRead) {
  platform::TempDir tmp;
  const fs::path top = tmp.path() / "many";
  fs::create_directories(top);
  // The unnamed stream creates an empty file and closes it at the end of the statement. 2500 files
  // exceed the limit of 2000, so the list is cut while the total is not.
  for (int i = 0; i < 2500; ++i) std::ofstream(top / ("f" + std::to_string(i) + ".pdf"));
  // The byte 0xff cannot occur in UTF-8. This file goes into `unreadable_names` and not into the
  // total, which stays at 2500 instead of 2501.
  std::ofstream(top / std::string("bad-\xff\xfe.pdf"));
  auto r = classify_inputs({top.string()}, 0);
  EXPECT_EQ(r.entries.size(), kClassifyLimit);
  EXPECT_EQ(r.total, 2500u);
  EXPECT_EQ(r.unreadable_names, 1u);

  // Neither text is a folder on disk, so both pass through and the depth has no effect.
  auto plain = classify_inputs({"10.1000/182", "https://example.org"}, std::nullopt);
  EXPECT_FALSE(plain.any_folder);
  EXPECT_EQ(plain.entries.size(), 2u);
}

}  // namespace
}  // namespace varo::library
