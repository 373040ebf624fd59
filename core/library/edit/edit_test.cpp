/*
 * Runs the path, name and trash rules against small libraries built on disk for each test. Most
 * checks are tables that pair an input with an expected error code, and code_of turns a throwing
 * call into that code so that acceptance and refusal are compared the same way. The trash tests
 * share a fixture that points the recycle bin at a folder beside the test library, so they can
 * look at what arrived there.
 */
#include "core/library/edit/edit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/library/test_library.h"
#include "libs/platform/env.h"

namespace varo::library {
namespace {

using testing::TestLibrary;
using V = LibraryItemError::Variant;

// No value means the call did not throw. An Error without a LibraryItemError inside comes back as
// "other:" plus its message, so a table row fails with readable text; exceptions of other types
// pass through to the test framework.
std::optional<std::string> code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    if (auto* k = e.find<LibraryItemError>()) return k->code();
    return "other:" + e.message();
  }
  return std::nullopt;
}

TEST(FolderNameCheck, RulesTable) {
  struct Case {
    std::string name;
    std::optional<std::string> code;
  };
  // Several rows guard the order of the rules or a limit: "a/b" must report the slash rather than
  // a bad character, the bytes C2 85 are the control character U+0085, and 80 and 81 letters sit
  // on either side of the length limit. "name " gets past the named rules and is caught by the
  // last one.
  const std::vector<Case> cases = {
      {"项目A", std::nullopt},
      {"Reading notes 2024", std::nullopt},
      {"", "name_empty"},
      {"a/b", "name_slash"},
      {".hidden", "name_slash"},
      {"a:b", "name_char"},
      {"what?", "name_char"},
      {"tab\there", "name_char"},
      {"a\xC2\x85z", "name_char"},
      {"abc.", "name_dot_end"},
      {std::string(81, 'x'), "name_too_long"},
      {std::string(80, 'x'), std::nullopt},
      {"con.txt", "name_reserved"},
      {"LPT¹", "name_reserved"},
      {"com7", "name_reserved"},
      {"aux ", "name_reserved"},
      {"name ", "name_bad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_of([&] { folder_name_check(c.name); }), c.code) << c.name;
  }
}

TEST(LibraryRelPath, RefusesOutsideLinksAndDots) {
  TestLibrary lib;
  lib.folder("docs/A/B");
  lib.folder("elsewhere");
  lib.symlink("elsewhere", "docs/L");
  EXPECT_EQ(library_rel_path(lib.docs(), lib.docs() / "A" / "B"), "A/B");
  EXPECT_EQ(code_of([&] { library_rel_path(lib.docs(), lib.root() / "elsewhere"); }), "outside_library");
  EXPECT_EQ(code_of([&] { library_rel_path(lib.docs(), lib.docs()); }), "outside_library");
  // The path leads back inside docs once normalized, so this row proves that dots are refused as
  // written.
  EXPECT_EQ(code_of([&] { library_rel_path(lib.docs(), lib.docs() / "A" / ".." / "A"); }), "outside_library");
  // x.md does not exist; the refusal comes from L, a link found on the way down, and has its own
  // code.
  EXPECT_EQ(code_of([&] { library_rel_path(lib.docs(), lib.docs() / "L" / "x.md"); }), "through_link");
}

TEST(DocumentResolve, ShapesOfDocuments) {
  TestLibrary lib;
  // An item folder in a day folder, holding only its own files.
  fs::path paper = lib.doc("2026-10-01", "Paper", "# P\n");
  // A translation and an images folder both count as the document's own, so Paper still fills its
  // folder alone.
  lib.file("docs/2026-10-01/Paper/Paper_en.md", "t");
  lib.folder("docs/2026-10-01/Paper/images");
  // A free folder with two loose bodies.
  fs::path a = lib.file("docs/Mixed/A.md", "a");
  // With a second body present, A's files must be picked by name. B.html belongs to B and must not
  // appear in A's list.
  lib.file("docs/Mixed/B.md", "b");
  lib.file("docs/Mixed/A_summary.md", "s");
  lib.file("docs/Mixed/A.pdf", "%PDF");
  // Both cut steps are needed here: "-2" goes first, then the 14 digits, leaving A. The epub below
  // has a stamp without a number.
  lib.file("docs/Mixed/A20260101120000-2.docx", "d");
  lib.file("docs/Mixed/A20260101120000.epub", "e");
  lib.file("docs/Mixed/A.item.json", "{}");
  lib.file("docs/Mixed/images/A/x.png", "p");
  lib.file("docs/Mixed/B.html", "h");
  lib.file("docs/Mixed/A-2.docx", "not an export of A");
  lib.file("docs/Mixed/Note.MD", "n");
  // An item folder with a record, shared with a stranger.
  lib.doc("Proj", "Shared", "s", "{\"id\":\"K\"}");
  lib.file("docs/Proj/Shared/Other.md", "o");

  auto r = document_resolve(lib.root(), paper);
  ASSERT_TRUE(r.folder);
  EXPECT_EQ(*r.folder, paper.parent_path());
  // The folder stands for its contents, so the translation and images are not listed separately.
  EXPECT_EQ(r.paths, std::vector<fs::path>{paper.parent_path()});

  auto loose = document_resolve(lib.root(), a);
  EXPECT_FALSE(loose.folder);
  std::vector<fs::path> want = {a,
                                lib.docs() / "Mixed/A20260101120000-2.docx",
                                lib.docs() / "Mixed/A.item.json",
                                lib.docs() / "Mixed/A.pdf",
                                lib.docs() / "Mixed/A20260101120000.epub",
                                lib.docs() / "Mixed/A_summary.md",
                                lib.docs() / "Mixed/images/A"};
  // The resolver returns sorted paths, so the expected list is sorted with the same comparison
  // instead of by hand.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(loose.paths, want);

  EXPECT_EQ(code_of([&] { document_resolve(lib.root(), lib.docs() / "Mixed"); }), "not_an_item");
  EXPECT_EQ(code_of([&] { document_resolve(lib.root(), lib.docs() / "Mixed/Note.MD"); }), "not_an_item");
  EXPECT_EQ(code_of([&] { document_resolve(lib.root(), lib.docs() / "Mixed/Gone.md"); }), "not_found");
  // The same folder is refused when named directly but accepted below through its body, which then
  // brings along just its own record and leaves Other.md behind.
  EXPECT_EQ(code_of([&] { document_resolve(lib.root(), lib.docs() / "Proj/Shared"); }), "shared_folder");
  // The body of a shared item folder is a loose body: only its own files go.
  auto shared_body = document_resolve(lib.root(), lib.docs() / "Proj/Shared/Shared.md");
  EXPECT_FALSE(shared_body.folder);
  EXPECT_EQ(shared_body.paths, (std::vector<fs::path>{lib.docs() / "Proj/Shared/Shared.md",
                                                      lib.docs() / "Proj/Shared/item.json"}));
}

// XDG_DATA_HOME decides where the recycle bin lives on Linux desktops. It belongs to the whole
// process, so the old value is kept and put back, or the variable is unset if there was none;
// otherwise later tests would inherit a folder of this one.
class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = platform::get_env("XDG_DATA_HOME");
    platform::set_env("XDG_DATA_HOME", (lib.root().parent_path() / "data").string());
  }
  void TearDown() override {
    if (old_)
      platform::set_env("XDG_DATA_HOME", *old_);
    else
      platform::unset_env("XDG_DATA_HOME");
  }
  fs::path trash_files() const { return lib.root().parent_path() / "data" / "Trash" / "files"; }
  TestLibrary lib;
  std::optional<std::string> old_;
};

TEST_F(TrashTest, CardsTopicsAndDocuments) {
  auto handle = std::make_shared<LibraryWriteHandle>(lib.root(), nullptr);
  lib.file("cards/读书/.draft.md", "d");
  lib.file("cards/images/x.md", "i");
  fs::path card = lib.file("cards/读书/A.MD", "c");
  lib.file("topics/T/_index.md", "t");
  lib.folder("topics/T/B");
  lib.folder("topics/NoIndex");
  fs::path doc = lib.doc("2026-10-01", "Paper", "# P\n");

  struct Case {
    fs::path path;
    std::optional<std::string> code;
  };
  // The refusals cover a hidden card, a card under images, a missing card, a folder inside a
  // topic, a topic without _index.md and a path beyond the library. They run before the accepted
  // calls, and the draft is checked again at the end to show that it stayed.
  const std::vector<Case> refused = {
      {lib.root() / "cards/读书/.draft.md", "not_an_item"},
      {lib.root() / "cards/images/x.md", "not_an_item"},
      {lib.root() / "cards/missing.md", "not_found"},
      {lib.root() / "topics/T/B", "not_an_item"},
      {lib.root() / "topics/NoIndex", "not_an_item"},
      {lib.root().parent_path() / "outside.md", "outside_library"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(code_of([&] { library_entry_trash(*handle, c.path); }), c.code) << c.path;

  // The upper-case extension is deliberate: cards accept "A.MD", while document bodies do not.
  EXPECT_EQ(library_entry_trash(*handle, card), std::vector<fs::path>{card});
  EXPECT_EQ(library_entry_trash(*handle, lib.root() / "topics/T"),
            std::vector<fs::path>{lib.root() / "topics/T"});
  // The body is passed in, but its folder is what moves and what is returned.
  EXPECT_EQ(library_entry_trash(*handle, doc), std::vector<fs::path>{doc.parent_path()});
  EXPECT_FALSE(fs::exists(card));
  EXPECT_FALSE(fs::exists(doc.parent_path()));
  EXPECT_TRUE(fs::exists(trash_files() / "A.MD"));
  EXPECT_TRUE(fs::exists(trash_files() / "Paper" / "Paper.md"));
  EXPECT_TRUE(fs::exists(lib.root() / "cards/读书/.draft.md"));
}

TEST_F(TrashTest, OutsideHandleIsRefused) {
  auto outside = LibraryWriteHandle::outside();
  // The handle is checked before the path, so x.md need not exist. The failure is a plain Error
  // with no item code, hence the check on the type alone.
  EXPECT_THROW(library_entry_trash(*outside, lib.docs() / "x.md"), Error);
}

TEST(FolderTargetCheck, DatedAndOwnFoldersRefused) {
  TestLibrary lib;
  lib.folder("docs/项目A/资料");
  lib.folder("docs/2026-10-31/Doc");
  lib.archive_year("2025");
  lib.folder("docs/2025/2025-03/2025-03-04");
  lib.folder("docs/2031/sub");  // a year-like name that is the user's own
  lib.doc("项目A", "Own", "x", "{\"id\":\"K\"}");
  struct Case {
    std::string text;
    std::optional<std::string> code;
  };
  // "2031" passes because that year was not archived, while "2025" was. "2026-10-31/Doc" has no
  // record and is refused for its position; "项目A/Own" is refused for its item.json.
  const std::vector<Case> cases = {
      {"项目A", std::nullopt},
      {" 项目A/资料/ ", std::nullopt},
      {"2031", std::nullopt},
      {"", "no_such_folder"},
      {"nothing", "no_such_folder"},
      {"2026-10-31", "archive_folder"},
      {"2025", "archive_folder"},
      {"2025/2025-03/2025-03-04", "archive_folder"},
      {"2025/2025-03", "archive_folder"},
      {"2026-10-31/Doc", "not_an_item"},
      {"项目A/Own", "not_an_item"},
      {"../docs", "outside_library"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(code_of([&] { folder_target_check(lib.docs(), c.text); }), c.code) << c.text;
  EXPECT_EQ(folder_target_check(lib.docs(), "项目A/资料/").rel, "项目A/资料");
}

TEST(FolderDocCount, CountsNestedDocuments) {
  TestLibrary lib;
  lib.doc("项目A", "One", "1");
  lib.doc("项目A/深/更深", "Two", "2");
  lib.file("docs/项目A/loose.md", "3");
  lib.doc("项目B", "Other", "4");
  // One, the deeply nested Two and loose.md make three. The document in 项目B must not be counted.
  EXPECT_EQ(folder_doc_count(lib.root(), lib.docs() / "项目A"), 3u);
  EXPECT_EQ(folder_doc_count(lib.root(), lib.docs() / "项目B"), 1u);
}

TEST(CaseOnlyRename, OnlyLetterCaseOfOneName) {
  TestLibrary lib;
  lib.folder("docs/Notes");
  lib.folder("docs/Other");
  EXPECT_TRUE(case_only_rename(lib.docs() / "Notes", lib.docs() / "notes"));
  EXPECT_FALSE(case_only_rename(lib.docs() / "Notes", lib.docs() / "Notes"));
  EXPECT_FALSE(case_only_rename(lib.docs() / "Notes", lib.docs() / "Other"));
  // The last name differs just in case, but the parent folder is another one, so this is a move
  // and not a case change.
  EXPECT_FALSE(case_only_rename(lib.docs() / "Notes", lib.docs() / "Other" / "notes"));
}

}  // namespace
}  // namespace varo::library
