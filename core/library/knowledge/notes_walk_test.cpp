/*
 * Runs the walk over small test libraries and compares the notes found, their order and the
 * unexaminable paths. A helper turns each note into one line of text, so a whole walk is checked
 * with a single comparison. One test takes away a folder's permissions to see that the walk goes
 * on around it.
 */
#include "core/library/knowledge/notes_walk.h"

#include <gtest/gtest.h>

#include "core/library/test_library.h"
#include "libs/platform/pipe_child.h"

namespace varo::library {
namespace {

using testing::TestLibrary;

std::vector<std::string> rels(const TestLibrary& lib, const KnowledgeNotesWalk& w) {
  std::vector<std::string> out;
  for (const auto& n : w.notes) {
    std::string line = std::to_string(static_cast<int>(n.kind)) + " " +
                       n.path.lexically_relative(lib.root()).generic_string() + " <" +
                       n.file.lexically_relative(lib.root()).generic_string() + ">";
    if (n.topic) line += " @" + n.topic->lexically_relative(lib.root()).generic_string();
    out.push_back(line);
  }
  return out;
}

TEST(KnowledgeNotesWalk, EmptyLibraryGivesNothing) {
  TestLibrary lib;
  auto w = knowledge_notes_walk(lib.root());
  EXPECT_TRUE(w.notes.empty());
  EXPECT_TRUE(w.unexaminable.empty());
}

TEST(KnowledgeNotesWalk, CardsThenTopicsWithTheirPages) {
  TestLibrary lib;
  lib.file("cards/b.md", "b");
  // The upper-case extension must still count as Markdown.
  lib.file("cards/A.MD", "a");
  lib.file("cards/notes.txt", "not a card");
  lib.file("cards/2024/c.md", "nested card");
  lib.file("cards/.hidden/d.md", "hidden");
  lib.file("cards/images/e.md", "pictures folder");
  lib.file("topics/t1/_index.md", "topic");
  lib.file("topics/t1/p1.md", "page");
  lib.file("topics/t1/sub/_index.md", "sub-topic");
  lib.file("topics/t1/sub/deep.md", "page of the sub-topic");
  // Without an _index.md in "loose", x.md must not show up; cards/2024 needs no index for its
  // card.
  lib.file("topics/t1/loose/x.md", "sub-folder without an index");
  lib.file("topics/t1/images/y.md", "pictures");
  lib.file("topics/t2/page.md", "topic folder without an index");
  lib.file("topics/stray.md", "not a topic");
  // The link must add no second note for b.md and must not be recorded as unexaminable.
  lib.symlink("cards/b.md", "cards/link.md");

  auto w = knowledge_notes_walk(lib.root());
  EXPECT_TRUE(w.unexaminable.empty());
  // Names sort by byte, so "2024" comes before "A.MD" and "A.MD" before "b.md". deep.md belongs to
  // t1, not to the sub-topic it lies in.
  EXPECT_EQ(rels(lib, w), (std::vector<std::string>{
                              "0 cards/2024/c.md <cards/2024/c.md>",
                              "0 cards/A.MD <cards/A.MD>",
                              "0 cards/b.md <cards/b.md>",
                              "1 topics/t1 <topics/t1/_index.md> @topics/t1",
                              "2 topics/t1/p1.md <topics/t1/p1.md> @topics/t1",
                              "2 topics/t1/sub <topics/t1/sub/_index.md> @topics/t1",
                              "2 topics/t1/sub/deep.md <topics/t1/sub/deep.md> @topics/t1",
                          }));
  // The third note is cards/b.md, whose content is the single byte "b".
  EXPECT_EQ(w.notes[2].stamp.size, 1u);
  EXPECT_GT(w.notes[2].stamp.mtime_ns, 0);
  EXPECT_FALSE(w.notes[2].stamp.placeholder);
}

TEST(KnowledgeNotesWalk, UnlistableFolderIsRecordedAndTheRestGoesOn) {
  // An administrator can list the folder in spite of its permissions, so there would be no failure
  // to observe.
  if (platform::running_as_admin()) GTEST_SKIP() << "permissions do not bind root";
  TestLibrary lib;
  lib.file("cards/ok.md", "x");
  lib.file("cards/locked/hidden.md", "x");
  lib.file("topics/t/_index.md", "t");
  std::filesystem::permissions(lib.root() / "cards/locked", std::filesystem::perms::none);
  auto w = knowledge_notes_walk(lib.root());
  // Stands before ASSERT_EQ, which leaves the test on failure; the folder thus gets its
  // permissions back either way.
  std::filesystem::permissions(lib.root() / "cards/locked", std::filesystem::perms(0755));
  ASSERT_EQ(w.unexaminable.size(), 1u);
  // The folder itself is recorded, not the file in it, whose name the walk could not learn.
  EXPECT_EQ(w.unexaminable[0], lib.root() / "cards/locked");
  // Both the card beside the locked folder and the topic walked after it must still be found.
  EXPECT_EQ(rels(lib, w), (std::vector<std::string>{"0 cards/ok.md <cards/ok.md>",
                                                    "1 topics/t <topics/t/_index.md> @topics/t"}));
}

TEST(KnowledgeNotesWalk, PathKinds) {
  TestLibrary lib;
  lib.file("a.md", "x");
  lib.symlink("a.md", "l.md");
  EXPECT_EQ(path_kind(lib.root() / "a.md"), PathKind::File);
  // The link is reported as a link, although its target is a regular file.
  EXPECT_EQ(path_kind(lib.root() / "l.md"), PathKind::Link);
  // The test does not create "docs"; it relies on the test library to bring that folder along.
  EXPECT_EQ(path_kind(lib.root() / "docs"), PathKind::Folder);
  EXPECT_EQ(path_kind(lib.root() / "none"), PathKind::Missing);
}

}  // namespace
}  // namespace varo::library
