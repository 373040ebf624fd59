/*
 * Builds small document trees in a temporary folder, scans them with docs_scan and compares the
 * result by relative body path. Since the comparisons are on whole ordered lists, they check the
 * order of documents as well as their presence. The cases cover matching by name, skipped folders,
 * links, denied access and the merging of many folders.
 */
#include "core/items/docs_scan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "libs/platform/files.h"

namespace varo::items {
namespace {

namespace fs = std::filesystem;

// Members are initialised in declaration order, so tmp has to stay ahead of root, and root ahead
// of docs.
struct Docs {
  platform::TempDir tmp;
  fs::path root = tmp.path() / "lib";
  fs::path docs = root / "docs";
  Docs() {
    fs::create_directories(root / ".varo");
    fs::create_directories(docs);
  }
  fs::path file(const std::string& rel, const std::string& text = "x") {
    fs::path p = docs / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before a scan reads the file's size.
    std::ofstream(p) << text;
    return p;
  }
  void dir(const std::string& rel) { fs::create_directories(docs / rel); }
};

// The pointer leads into out.documents and is valid only as long as out is kept unchanged.
const ScannedDoc* find(const DocsWalkOutput& out, const std::string& body_rel) {
  for (const auto& d : out.documents)
    if (d.body_rel == body_rel) return &d;
  return nullptr;
}

std::vector<std::string> rels(const DocsWalkOutput& out) {
  std::vector<std::string> v;
  for (const auto& d : out.documents) v.push_back(d.body_rel);
  return v;
}

TEST(DocsScan, DerivedVersionsAndExports) {
  Docs d;
  d.file("2024-05-01/Paper/Paper.md");
  d.file("2024-05-01/Paper/item.json", "{}");
  d.file("2024-05-01/Paper/Paper_improved.md");
  d.file("2024-05-01/Paper/Paper_en.md");
  d.file("2024-05-01/Paper/Paper.pdf");
  d.file("2024-05-01/Paper/Paper20240501123456.PDF");
  d.file("2024-05-01/Paper/Paper20240501123456-2.pdf");
  // Neither -1 nor -01 is a copy number, and both names lack the 14 digits, so these two files
  // belong to no document.
  d.file("2024-05-01/Paper/Paper-1.pdf");
  d.file("2024-05-01/Paper/Paper-01.pdf");
  // There is no Other.md, so this file is expected as a document and not as a summary.
  d.file("2024-05-01/Paper/Other_summary.md");
  auto out = docs_scan(d.docs);
  EXPECT_EQ(rels(out),
            (std::vector<std::string>{"2024-05-01/Paper/Other_summary.md", "2024-05-01/Paper/Paper.md"}));
  const ScannedDoc* doc = find(out, "2024-05-01/Paper/Paper.md");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->folder_rel, "2024-05-01/Paper");
  EXPECT_EQ(doc->record, d.docs / "2024-05-01/Paper/item.json");
  ASSERT_TRUE(doc->record_stamp);
  // The two bytes are the text {} written above.
  EXPECT_EQ(doc->record_stamp->size, 2u);
  std::multimap<DerivedKind, std::string> got;
  for (const auto& f : doc->derived) got.emplace(f.kind, f.extra + ":" + f.path.filename().string());
  // The multimap sorts by kind in enum order and keeps equal kinds in the order they were added.
  // The three exports therefore show the scan's name order, where the dash of -2.pdf sorts before
  // the dot of .PDF.
  EXPECT_EQ(got, (std::multimap<DerivedKind, std::string>{
                     {DerivedKind::Translation, "en:Paper_en.md"},
                     {DerivedKind::Improved, ":Paper_improved.md"},
                     {DerivedKind::Export, "pdf:Paper.pdf"},
                     {DerivedKind::Export, "pdf:Paper20240501123456-2.pdf"},
                     {DerivedKind::Export, "pdf:Paper20240501123456.PDF"},
                 }));
  EXPECT_EQ(out.top_folders, std::vector<std::string>{"2024-05-01"});
}

TEST(DocsScan, SkipsRecordOnlyAndTopFolders) {
  Docs d;
  d.file("2024-05-01/Rec/item.json", "{}");
  d.file("2024-05-01/Rec/sub/inner.md");
  d.file("2024-05-01/Rec/source/orig.md");
  d.file("2024-05-01/Rec/images/a.md");
  d.file("2024-05-01/Empty/.keep");
  // Outside an item folder the name source has no special meaning, so this one is expected in the
  // result.
  d.file("misc/source/kept.md");
  d.file(".cache/hidden.md");
  d.file("2024-05-01/side.md");
  d.file("2024-05-01/side.item.json", "{}");
  auto out = docs_scan(d.docs);
  // The document for Rec itself follows the one inside it, because a record-only item is added
  // after its sub-folders are merged.
  EXPECT_EQ(rels(out), (std::vector<std::string>{"2024-05-01/Rec/sub/inner.md", "2024-05-01/Rec",
                                                 "2024-05-01/side.md", "misc/source/kept.md"}));
  const ScannedDoc* rec = find(out, "2024-05-01/Rec");
  ASSERT_NE(rec, nullptr);
  EXPECT_FALSE(rec->has_body);
  EXPECT_EQ(rec->body, d.docs / "2024-05-01/Rec");
  EXPECT_TRUE(rec->record_stamp);
  const ScannedDoc* side = find(out, "2024-05-01/side.md");
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(side->record.filename(), "side.item.json");
  EXPECT_TRUE(side->record_stamp);
  EXPECT_EQ(out.top_folders, (std::vector<std::string>{"2024-05-01", "misc"}));
}

TEST(DocsScan, LinksAndUnreadableFolders) {
  Docs d;
  d.file("2024-05-01/A/A.md");
  fs::create_directory_symlink(d.docs / "2024-05-01/A", d.docs / "2024-05-01/LinkDir");
  fs::create_symlink(d.docs / "2024-05-01/A/A.md", d.docs / "2024-05-01/linked.md");
  d.dir("2024-05-02/Locked");
  d.file("2024-05-02/Locked/Locked.md");
  fs::permissions(d.docs / "2024-05-02/Locked", fs::perms::none);
  // Some users, such as root, can read the file in spite of the permissions. Trying it out decides
  // whether the report can be expected at all.
  bool can_deny = !std::ifstream(d.docs / "2024-05-02/Locked/Locked.md").good();
  auto out = docs_scan(d.docs);
  // Restored ahead of the checks, since a failing ASSERT_EQ leaves the test at once and the folder
  // would stay locked.
  fs::permissions(d.docs / "2024-05-02/Locked", fs::perms::owner_all);
  EXPECT_EQ(rels(out)[0], "2024-05-01/A/A.md");
  for (const auto& doc : out.documents) EXPECT_EQ(doc.body_rel.find("Link"), std::string::npos);
  // The loop above looks for a capital L, so the linked file needs a check of its own.
  EXPECT_EQ(find(out, "2024-05-01/linked.md"), nullptr);
  if (can_deny) {
    ASSERT_EQ(out.unreadable.size(), 1u);
    EXPECT_EQ(out.unreadable[0], d.docs / "2024-05-02/Locked");
  }
}

// Nine day folders with five items each give both upper levels several sub-folders, so the walk
// uses the pool there; the result must still come in name order.
TEST(DocsScan, ManyFoldersKeepNameOrder) {
  Docs d;
  std::vector<std::string> want;
  for (int day = 1; day <= 9; ++day)
    for (int i = 0; i < 5; ++i) {
      std::string rel =
          "2024-05-0" + std::to_string(day) + "/I" + std::to_string(i) + "/I" + std::to_string(i) + ".md";
      d.file(rel);
      want.push_back(rel);
    }
  EXPECT_EQ(rels(docs_scan(d.docs)), want);
}

}  // namespace
}  // namespace varo::items
