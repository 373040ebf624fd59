/*
 * Feeds single lines and a whole clipboard item to the candidate finders, then checks the two
 * display helpers.
 */
#include "desktop/tray/clipboard.h"

#include <gtest/gtest.h>

namespace varo_desktop::tray {
namespace {

TEST(ClipboardCandidates, LinksAndPathsOutOfTheirPunctuation) {
  // Closing brackets go only when unbalanced: A_(b)) loses one and keeps its own pair. File
  // addresses come back percent-decoded, and a bare scheme yields nothing.
  const std::pair<const char*, std::optional<std::string>> lines[] = {
      {"https://example.org/a", "https://example.org/a"},
      {"《https://example.org/a》。", "https://example.org/a"},
      {"\"/home/u/论文.pdf\",", "/home/u/论文.pdf"},
      {"(see https://example.org/wiki/A_(b))", "https://example.org/wiki/A_(b)"},
      {"见 https://example.org/x ，谢谢", "https://example.org/x"},
      {"file:///tmp/a%20b.md", "/tmp/a b.md"},
      {"【/tmp/b.md】", "/tmp/b.md"},
      {"“/tmp/c.md”。", "/tmp/c.md"},
      {"just words", std::nullopt},
      {"", std::nullopt},
      {"relative/path.md", std::nullopt},
      {"HTTPS://Example.org/A", "https://Example.org/A"},  // a scheme in capitals
      {"https://", std::nullopt},
  };
  for (const auto& [line, want] : lines) EXPECT_EQ(clipboard_line_candidate(line), want) << line;
  // Results follow the order of the entries; the picture, the blank line and the plain word add
  // nothing, and the carriage return is cut off.
  std::vector<ClipEntry> item{ClipPaths{{"/a.pdf", "/b.pdf"}}, ClipImage{},
                              ClipText{"https://x.org\r\n\r\nnothing\n/c.md"}};
  EXPECT_EQ(clipboard_import_candidates(item),
            (std::vector<std::string>{"/a.pdf", "/b.pdf", "https://x.org", "/c.md"}));
}

TEST(ClipboardCandidates, NamesJoinedAndSpacesCollapsed) {
  EXPECT_EQ(join_names_capped({}), "");
  EXPECT_EQ(join_names_capped({"a", "b", "c", "d", "e"}), "a、b、c、d、e");
  EXPECT_EQ(join_names_capped({"a", "b", "c", "d", "e", "f", "g"}), "a、b、c、d、e，另有 2 项");
  // The bytes E3 80 80 are the ideographic space; C2 A0 below is the no-break space.
  EXPECT_EQ(collapse_whitespace("  甲\xE3\x80\x80乙\t\n丙  "), "甲 乙 丙");
  EXPECT_EQ(collapse_whitespace(" \xC2\xA0 "), "");
}

}  // namespace
}  // namespace varo_desktop::tray
