/*
 * Pins how a text is cut into pieces to translate and pieces to keep, and which headings open a
 * reference section. Segmentation cases go through shape(), which tags the pieces and checks that
 * they rebuild the input, so the tests built on translated() also catch lost or doubled bytes. The
 * remaining tests call the heading, text-head and glossary helpers directly.
 */
#include "core/lint/translation_segments.h"

#include <gtest/gtest.h>

namespace varo::lint {
namespace {

// "T:" for a translatable segment, "K:" for a kept one.
std::vector<std::string> shape(std::string_view text, uint64_t limit = 3000) {
  std::vector<std::string> out;
  std::string joined;
  for (const auto& s : segment_for_translation(text, limit)) {
    out.push_back((s.translate ? "T:" : "K:") + std::string(s.text));
    joined += s.text;
  }
  EXPECT_EQ(joined, text) << "segments must rebuild the input";
  return out;
}

std::vector<std::string> translated(std::string_view text, uint64_t limit = 3000) {
  std::vector<std::string> out;
  // Going through shape() runs the rebuild check here too; substr(2) then drops the two-character
  // tag.
  for (const auto& s : shape(text, limit))
    if (s.rfind("T:", 0) == 0) out.push_back(s.substr(2));
  return out;
}

using V = std::vector<std::string>;

TEST(TranslationSegments, ParagraphsAndSeparators) {
  EXPECT_TRUE(segment_for_translation("", 10).empty());
  EXPECT_EQ(shape("Hello\n\nWorld"), (V{"T:Hello", "K:\n", "K:\n", "T:World"}));
  // The cut falls right before a line feed, so the carriage return stays with the text ahead of
  // it, and that of the blank line lands in a kept piece.
  EXPECT_EQ(shape("Hello\r\n\r\nWorld\r\n"), (V{"T:Hello\r", "K:\n\r", "K:\n", "T:World\r", "K:\n"}));
  // A single line feed stays inside its paragraph; only blank lines part "a\nb" from "c".
  EXPECT_EQ(translated("a\nb\n\n\n\nc\n"), (V{"a\nb", "c"}));
}

TEST(TranslationSegments, WhatIsNeverSent) {
  struct Case {
    const char* name;
    const char* text;
    V sent;
  };
  const std::vector<Case> cases = {
      {"fenced code", "Intro\n\n```py\nprint(1)\n```\n\nOutro\n", {"Intro", "Outro"}},
      {"front matter", "---\ntitle: x\n---\n\nBody\n", {"Body"}},
      {"a line starting with a web address", "https://example.org/page\n\nText\n", {"Text"}},
      {"pipe table", "Before\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nAfter\n", {"Before", "After"}},
      {"pipe without separator", "a | b\nc\n", {"a | b\nc"}},
      {"reference section up to the next heading",
       "## References\n\n- A. 2020.\n- B. 2021.\n\n## Appendix\n\nMore\n",
       {"## Appendix", "More"}},
  };
  for (const auto& c : cases) EXPECT_EQ(translated(c.text), c.sent) << c.name;
}

TEST(TranslationSegments, ReferenceHeadingsAndLookAlikes) {
  struct Case {
    const char* heading;
    bool reference;
  };
  // The look-alikes show that starting with the reference words is not enough: "参考文献综述" goes on
  // with other text and is refused.
  for (const Case& c : {Case{"（三）参考文献", true}, Case{"3. References:", true},
                        Case{"参考文献 (References)", true}, Case{"References / 参考文献", true},
                        Case{"**Bibliography**", true}, Case{"Works Cited", true}, Case{"II、引用文献", true},
                        Case{"Referenced work", false}, Case{"参考文献综述", false}, Case{"Results", false}})
    EXPECT_EQ(is_reference_heading(c.heading), c.reference) << c.heading;
  // As headings they start a kept section; as plain paragraph lines not.
  EXPECT_EQ(translated("Text\n\n**Bibliography**\n\nA. 2020.\n"), (V{"Text"}));
  EXPECT_EQ(translated("# （三）参考文献\nA. 2020.\n"), V{});
  // The same words inside a sentence open no section, so both lines are sent as one paragraph.
  EXPECT_EQ(translated("see 参考文献 (References) below\nA. 2020.\n"),
            (V{"see 参考文献 (References) below\nA. 2020."}));
}

TEST(TranslationSegments, HeadingsOfLines) {
  auto at = [](std::vector<std::string_view> lines, size_t i) { return heading_of_line(lines, i); };
  EXPECT_EQ(at({"## Title ##"}, 0), (LineHeading{2, "Title ##"}));
  EXPECT_EQ(at({"#Title"}, 0), std::nullopt);
  EXPECT_EQ(at({"Title", "====="}, 0), (LineHeading{1, "Title"}));
  // Two hyphens underline a heading here because the line above the title is blank; a pipe in the
  // title or text above it rules that out in the next cases.
  EXPECT_EQ(at({"", "Title", "--"}, 1), (LineHeading{2, "Title"}));
  EXPECT_EQ(at({"a | b", "--"}, 0), std::nullopt);
  EXPECT_EQ(at({"text", "Title", "---"}, 1), std::nullopt);
  // A line that is only bold text counts as level 7, below the six Markdown levels, and the
  // full-width colon is dropped.
  EXPECT_EQ(at({"", "**Note**：", ""}, 1), (LineHeading{7, "**Note**"}));
  EXPECT_EQ(at({"x", "**Note**", ""}, 1), std::nullopt);
}

TEST(TranslationSegments, LongParagraphsAreCutBetweenLinesThenInsideOne) {
  // 6 + 1 + 4 = 11 characters exceed 10, so the cut goes to the line feed; the next text has 5 + 1
  // + 4 = 10 and stays whole.
  EXPECT_EQ(translated("abcdef\nghij", 10), (V{"abcdef", "ghij"}));
  EXPECT_EQ(translated("abcde\nfghi", 10), (V{"abcde\nfghi"}));
  EXPECT_EQ(translated(std::string(25, 'x'), 10), (V{std::string(10, 'x'), std::string(10, 'x'), "xxxxx"}));
  // Characters, not bytes.
  EXPECT_EQ(translated("一二三四五", 2), (V{"一二", "三四", "五"}));
  // "cdefgh" alone is over the limit of 4, so it is cut inside the line, with no kept piece
  // between "cdef" and "gh".
  EXPECT_EQ(shape("ab\ncdefgh\nij", 4), (V{"T:ab", "K:\n", "T:cdef", "T:gh", "K:\n", "T:ij"}));
}

TEST(TranslationHelpers, HeadCharsAndGlossary) {
  EXPECT_EQ(text_head_chars("abc", 5), "abc");
  EXPECT_EQ(text_head_chars("甲乙丙", 2), "甲乙");
  EXPECT_FALSE(glossary_term_matches({"gpu", "图形处理器", false}, ""));
  EXPECT_TRUE(glossary_term_matches({"gpu", "图形处理器", false}, "The GPU is busy"));
  // With the flag off, a lower-case term finds "GPU" but an upper-case term does not, so such
  // terms have to be given in lower case.
  EXPECT_FALSE(glossary_term_matches({"GPU", "图形处理器", false}, "The GPU is busy"));
  EXPECT_TRUE(glossary_term_matches({"GPU", "图形处理器", true}, "The GPU is busy"));
  EXPECT_FALSE(glossary_term_matches({"GPU", "图形处理器", true}, "the gpu"));
  // Runs of white space shrink to one space, the ends are trimmed, and an entry with an empty
  // translation yields no line.
  EXPECT_EQ(glossary_hint_lines({{"a", " x\t\r\ny\n ", false}, {"b", "", false}, {"c", "z", true}}),
            (V{"a: x y", "c: z"}));
}

}  // namespace
}  // namespace varo::lint
