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

}  // namespace
}  // namespace varo_desktop
