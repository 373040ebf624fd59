#include "desktop/open_files.h"

#include <gtest/gtest.h>

namespace varo_desktop {
namespace {

namespace fs = std::filesystem;

TEST(ClipboardPaths, FileUrlsAndAbsolutePathsOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<fs::path> paths;
  };
  const Case cases[] = {
      {"a file manager's copy",
       "file:///home/u/a%20b.pdf\r\nfile:///home/u/%E4%B8%AD.md\n",
       {"/home/u/a b.pdf", "/home/u/中.md"}},
      {"localhost and another host", "file://localhost/x/a.md\nfile://server/x/b.md\n", {"/x/a.md"}},
      {"query and fragment dropped", "file:///x/a.md?v=1#top", {"/x/a.md"}},
      {"a byte that is not UTF-8", "file:///x/%FF.md", {std::string("/x/\xff.md")}},
      {"plain paths, quoted and padded",
       "  /x/a.md  \n\"/x/b c.md\"\n'/x/d.md'",
       {"/x/a.md", "/x/b c.md", "/x/d.md"}},
      {"text that is not a path", "hello\nrelative/a.md\nhttps://example.org/a.pdf\n~/a.md\n", {}},
      {"each path once", "/x/a.md\n/x//a.md\nfile:///x/a.md\n/x/b.md", {"/x/a.md", "/x/b.md"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(clipboard_paths(c.text), c.paths) << c.name;
}

// What one hand-over did: the calls it made, in order.
struct Delivered {
  std::vector<std::string> calls;
  DeliverHooks hooks() {
    return {
        [this] { calls.push_back("show"); }, [this](const std::string& t) { calls.push_back("notice " + t); },
        [this](const std::vector<fs::path>& p) { calls.push_back("import " + std::to_string(p.size())); }};
  }
};

TEST(OpenFilesDeliver, GuardsLibraryAndOverflow) {
  const std::vector<fs::path> two{"/x/a.pdf", "/x/b.pdf"};
  LibraryWork open;
  open.library = "/lib";
  LibraryWork moving = open, tidying = open, none;
  moving.relocating = true;
  tidying.tidying = true;
  LibraryWork both = moving;
  both.tidying = true;
  struct Case {
    const char* name;
    LibraryWork work;
    bool announce, overflowed;
    DrainOutcome outcome;
    std::vector<std::string> calls;
  };
  const std::string overflow = "notice 一次最多收 1000 项，多出的没收";
  const Case cases[] = {
      {"imported", open, true, false, DrainOutcome::Taken, {"show", "import 2"}},
      {"imported, then the overflow told",
       open,
       true,
       true,
       DrainOutcome::Taken,
       {"show", "import 2", overflow}},
      {"no library: dropped with a notice",
       none,
       true,
       false,
       DrainOutcome::Taken,
       {"show", "notice 还没有库，这些文件没有导入。"}},
      {"no library and overflow",
       none,
       false,
       true,
       DrainOutcome::Taken,
       {"show", "notice 还没有库，这些文件没有导入。", overflow}},
      {"moving: wait, told",
       moving,
       true,
       false,
       DrainOutcome::MustWait,
       {"show", "notice 正在搬库，搬完再导入。"}},
      {"moving: wait, already told", moving, false, true, DrainOutcome::MustWait, {}},
      {"tidying: wait, told",
       tidying,
       true,
       true,
       DrainOutcome::MustWait,
       {"show", "notice 库正在整理，整理完再试。"}},
      {"moving comes before tidying",
       both,
       true,
       false,
       DrainOutcome::MustWait,
       {"show", "notice 正在搬库，搬完再导入。"}},
  };
  for (const auto& c : cases) {
    Delivered d;
    EXPECT_EQ(open_files_deliver(c.work, two, c.announce, c.overflowed, d.hooks()), c.outcome) << c.name;
    EXPECT_EQ(d.calls, c.calls) << c.name;
  }
}

// A batch that comes while the library moves is told once, however many
// passes the move lasts, and imported at the first pass after it.
TEST(OpenFilesDeliver, BatchWaitsForTheMoveAndIsToldOnce) {
  OpenFilesInbox inbox;
  inbox.push({"/x/a.pdf", "/x/b.pdf"});
  LibraryWork work;
  work.library = "/lib";
  work.relocating = true;
  Delivered d;
  auto pass = [&] {
    auto copy = inbox.copy();
    auto snap = inbox.snapshot();
    inbox.apply(open_files_deliver(work, copy, !snap.notice_shown, snap.overflowed, d.hooks()), copy);
  };
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_EQ(d.calls, (std::vector<std::string>{"show", "notice 正在搬库，搬完再导入。"}));
  EXPECT_EQ(inbox.copy().size(), 2u);
  work.relocating = false;
  pass();
  EXPECT_EQ(d.calls.back(), "import 2");
  EXPECT_TRUE(inbox.copy().empty());
  EXPECT_FALSE(inbox.snapshot().notice_shown) << "the next batch is told again";
}

}  // namespace
// The inbox holds each path once, however it is spelled, and at most 1000:
// the rest is dropped and remembered as an overflow.
TEST(OpenFilesInbox, EachPathOnceAndAtMostAThousand) {
  OpenFilesInbox inbox;
  inbox.push({"/x/a.pdf", "/x//a.pdf", "/x/./a.pdf", "/x/A.pdf"});
  EXPECT_EQ(inbox.copy(), (std::vector<std::filesystem::path>{"/x/a.pdf", "/x/A.pdf"}))
      << "letter case counts";
  std::vector<std::filesystem::path> many;
  for (int i = 0; i < 998; ++i) many.push_back("/m/" + std::to_string(i));
  inbox.push(many);
  EXPECT_EQ(inbox.copy().size(), 1000u);
  inbox.push({"/x/a.pdf"});
  EXPECT_FALSE(inbox.snapshot().overflowed) << "a path already waiting is no overflow";
  inbox.push({"/m/new", "/x/a.pdf"});
  auto snap = inbox.snapshot();
  EXPECT_TRUE(snap.overflowed);
  EXPECT_EQ(snap.paths.size(), 1000u);
  EXPECT_EQ(snap.paths.back(), "/m/997");
}

}  // namespace varo_desktop
