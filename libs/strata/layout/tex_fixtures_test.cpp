// Real PDFs made by pdflatex and xelatex (testdata/tex, rebuilt by its
// make_tex_fixtures.sh) and by other writers (testdata/writers: Apache FOP,
// groff, Sphinx, LibreOffice; make_writer_fixtures.sh), converted the way
// the program converts a PDF: parse, then the document layout. Each fixture
// shows one fault seen on that writer's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "libs/platform/files.h"
#include "libs/strata/layout/pdf_markdown.h"
#include "libs/strata/parser.h"
#include "testing/run_varo.h"

namespace strata {
namespace {

struct Converted {
  std::string body;
  std::optional<std::string> title;
};

// Of the pages given ("5", "2-3") only, when given: a page read alone
// keeps its running head, which the whole document leaves out.
Converted convert(const std::string& name, const char* folder = "tex", const char* pages = nullptr) {
  auto path = varo::testing::source_dir() / "libs/strata/testdata" / folder / (name + ".pdf");
  ParseOptions o;
  if (pages) o.target_pages = pages;
  o.quiet = true;
  o.output_format = 2;
  o.assemble_text = false;
  auto doc = strata_parse(ParseInput::path(path), o);
  auto md = pdf_markdown_from_pages(std::move(doc.pages), doc.outline, doc.images, {});
  return {md.body, md.first_heading};
}

// How many glyphs of a fixture were left out for want of a character.
uint64_t glyphs_left_out(const std::string& name) {
  auto path = varo::testing::source_dir() / "libs/strata/testdata/tex" / (name + ".pdf");
  ParseOptions o;
  o.quiet = true;
  o.output_format = 2;
  o.assemble_text = false;
  uint64_t n = 0;
  for (const auto& p : strata_parse(ParseInput::path(path), o).pages) n += p.unmapped_glyphs;
  return n;
}

// Text in its compatibility form, so that a word compares alike whether its
// letters come as presentation forms or as the letters themselves.
std::string nfkc_form(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  std::string out;
  if (U_SUCCESS(status) && nfkc)
    nfkc->normalize(icu::UnicodeString::fromUTF8(text), status).toUTF8String(out);
  if (U_FAILURE(status) || !nfkc) ADD_FAILURE() << "no compatibility form: " << u_errorName(status);
  return out;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

// Every piece once, wherever it stands.
void expect_each_once(const std::string& md, std::initializer_list<const char*> pieces) {
  for (const char* piece : pieces) EXPECT_EQ(count_of(md, piece), 1u) << piece << "\n" << md;
}

// Every piece once, each after the one before it.
void expect_in_order(const std::string& md, const std::vector<const char*>& pieces) {
  size_t at = 0;
  for (const char* piece : pieces) {
    size_t found = md.find(piece);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << md;
    EXPECT_GE(found, at) << piece << "\n" << md;
    EXPECT_EQ(count_of(md, piece), 1u) << piece << "\n" << md;
    at = found;
  }
}

// The lines of a writer fixture's Markdown source.
std::vector<std::string> source_lines(const std::string& fixture) {
  std::ifstream in(varo::testing::source_dir() / "libs/strata/testdata/writers" / (fixture + ".md"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The body rows of a writer fixture's source table: its lines that open a
// row, the head (opening with `head`) left out.
std::vector<std::string> source_body_rows(const std::string& fixture, std::string_view head) {
  std::vector<std::string> rows;
  for (const auto& line : source_lines(fixture))
    if (line.starts_with("| ") && !line.starts_with(head)) rows.push_back(line);
  return rows;
}

// Each row a whole line of the Markdown, in the order given.
void expect_rows_in_order(const std::string& md, const std::vector<std::string>& rows,
                          const std::string& label = {}) {
  size_t at = 0;
  for (const auto& row : rows) {
    size_t found = md.find("\n" + row + "\n", at);
    ASSERT_NE(found, std::string::npos) << label << row << "\n" << md;
    at = found + 1;
  }
}

// The Markdown lines that are headings, as "level text".
std::vector<std::string> headings(const std::string& body) {
  std::vector<std::string> out;
  std::regex heading("^(#+) (.*)$");
  size_t a = 0;
  while (a <= body.size()) {
    size_t b = body.find('\n', a);
    std::string line = body.substr(a, b == std::string::npos ? std::string::npos : b - a);
    std::smatch m;
    if (std::regex_match(line, m, heading)) out.push_back(std::to_string(m[1].length()) + " " + m[2].str());
    if (b == std::string::npos) break;
    a = b + 1;
  }
  return out;
}

TEST(TexFixtures, LigaturesStayInsideTheirWords) {
  auto md = convert("01-ligatures").body;
  // Latin Modern (T1), Computer Modern (OT1) and Times each set the sentence once.
  const std::string sentence =
      "The efficient workflow affects different offline buffers, and the final field classification is "
      "difficult but significant.";
  EXPECT_EQ(count_of(md, sentence), 3u) << md;
  for (const char* split : {"effi ", "fl ", "ff ", "fi ", " - "})
    EXPECT_EQ(md.find(split), std::string::npos) << split;
}

TEST(TexFixtures, LigatureInALargeTitleStaysInItsWord) {
  auto doc = convert("16-large-ligature");
  EXPECT_EQ(doc.body,
            "# Efficient Offline Classification\n\n"
            "Archival streams are classified offline, long after they were written.");
}

TEST(TexFixtures, TightlySetWordSpacesArePartsOfTheLine) {
  auto md = convert("02-lost-spaces").body;
  for (const char* lead : {"Natural spacing:", "Tight spacing:", "Slightly tight:"})
    EXPECT_NE(md.find(std::string(lead) +
                      " the straightforward annotation and considerably influences experimental buffers."),
              std::string::npos)
        << lead << "\n"
        << md;
  // Each is a paragraph of its own.
  EXPECT_EQ(count_of(md, "\n\n"), 2u) << md;
}

// A tight line's first words, before the line's own letters have shown how
// close they sit, part at the spaces the face's letters elsewhere on the
// page tell from letter gaps; a word set out letter by letter at a line's
// start stays one.
TEST(TexFixtures, TightLineStartsKeepTheirWordSpaces) {
  auto md = convert("99-triage-tight-line-starts").body;
  for (const char* words :
       {"We have a version of the document and we have", "as well. By default the two are laid",
        "any change shows when one flips through", "It is no character by character comparison",
        "and it does not replace a careful reading.", "Of cells set out letter by letter, one word."})
    EXPECT_NE(md.find(words), std::string::npos) << words << "\n" << md;
  EXPECT_EQ(count_of(md, "\n\n"), 2u) << md;
}

// A page's first line set tight, nothing before it in its face: its first
// word spaces, narrower than the bar, part its words once the line has shown
// its letters touching and its later words parted at gaps as wide. A word
// spaced out letter by letter as far apart stays one word.
TEST(TexFixtures, TightFirstLineOfAPageKeepsItsFirstWordSpaces) {
  auto md = convert("920-text-tight-first-line-spaces").body;
  for (const char* words : {"The least well provided of the poor can always hope to draw one day the winning "
                            "ticket of the raffle.",
                            "The paragraph after it is set with the natural spaces",
                            "Cells hold the second page", "words, set as tight as the first page"})
    EXPECT_NE(md.find(words), std::string::npos) << words << "\n" << md;
}

// LuaTeX sets no space glyphs: on a line justified tight, the word space
// before a code name opened by an underscore is a gap alone, and the name
// ran into the word before it ("default`_degC`"). The underscores inside a
// name and after a sign touch their neighbours and stay in the name.
TEST(TexFixtures, CodeNameOpenedByAnUnderscoreKeepsItsWordSpace) {
  auto md = convert("2460-text-code-names-opened-by-underscore").body;
  for (const char* words : {"like degree Celsius `_degC` and degree Fahrenheit `_degF`.",
                            "By default `_degC` and `_degF` units are temperature differences.",
                            " `_degC_0 = 273.15*_K` or `_degF_0 = (273.15 - 32*(5/9)) * _K`, the zero point"})
    EXPECT_NE(md.find(words), std::string::npos) << words << "\n" << md;
}

TEST(TexFixtures, OneLineParagraphStandsAlone) {
  auto md = convert("03-two-line-paragraph").body;
  EXPECT_EQ(md,
            "First paragraph of one line only.\n\n"
            "The second paragraph is long enough to wrap onto a second line of the page, so that its last "
            "line is short.\n\n"
            "The third paragraph is also long enough to wrap onto a second line of the page, and it ends "
            "here.");
}

TEST(TexFixtures, CapitalSectionHeadingsAreHeadingsAndAuthorsAreNot) {
  struct Case {
    const char* fixture;
    std::vector<std::string> headings;
    const char* first_paragraph;
  } cases[] = {
      // IEEEtran: body-size small capitals under a larger title, italic
      // numbered subsections a level below; the author line, a little larger
      // than the body, is no heading.
      {"04-ieee-headings",
       {"1 A Short Study of Archival Checkpoints", "2 I. INTRODUCTION", "3 A. Scope", "2 II. METHOD"},
       "\n\nArchival pipelines checkpoint their state so that long computations can resume after a "
       "crash.\n\n"},
      // Small capitals at the body size, the only headings of the document.
      {"10-smallcaps-heading",
       {"1 1 PAGINATION AND FOLIOS", "1 2 PAGE STYLES"},
       "\n\nThe class provides a selection of pagestyles that you can use and if they do not suit, then "
       "there are means to define your own. These facilities were inspired by the fancyhdr package, although "
       "the command set is different.\n\n"},
  };
  for (const auto& c : cases) {
    auto doc = convert(c.fixture);
    EXPECT_EQ(headings(doc.body), c.headings) << c.fixture << "\n" << doc.body;
    EXPECT_NE(doc.body.find(c.first_paragraph), std::string::npos) << c.fixture << "\n" << doc.body;
    ASSERT_TRUE(doc.title) << c.fixture;
    EXPECT_EQ(*doc.title, c.headings[0].substr(2)) << c.fixture;
  }
}

TEST(TexFixtures, ParagraphInCapitalsIsNoHeading) {
  auto md = convert("18-caps-paragraph").body;
  EXPECT_TRUE(headings(md).empty()) << md;
  EXPECT_NE(md.find("\n\nTHE SOFTWARE IS PROVIDED \u201DAS IS\u201D, WITHOUT WARRANTY OF ANY KIND, EXPRESS "
                    "OR IMPLIED, "),
            std::string::npos)
      << md;
  EXPECT_TRUE(md.ends_with("AND NONINFRINGEMENT.")) << md;
}

TEST(TexFixtures, Ot1FontsWithoutUnicodeMapReadByTheirGlyphNames) {
  // Old pdfTeX: Computer Modern in OT1, no ToUnicode map. OT1 puts the
  // double quotes at the codes of "\\" and "\"", the dashes at "{" and "|".
  auto md = convert("19-ot1-quotes").body;
  EXPECT_EQ(md,
            "# 1 Introduction\n\n"
            "She said \u201Cquoted words\u201D and left. The \u201Csecond quote\u201D follows on pages "
            "10–20, after a "
            "pause—like this one—in an efficient office.");
}

// A polytonic Greek face whose accented letters are named by the letter
// and its marks, codes its Unicode map leaves out: they are the letters
// composed with their marks, not glyphs left out of their words.
TEST(TexFixtures, GreekLettersNamedWithTheirMarksStayInTheirWords) {
  const std::string name = "1080-text-greek-accented-glyph-names";
  auto md = convert(name).body;
  for (const char* want :
       {"\u1FC6\u03BD\u03B9\u03BD \u1F04\u03B5\u03B9\u03B4\u03B5, \u03B8\u03B5\u03AC",
        "\u1F04\u03BD\u03B4\u03C1\u03B1", "\u1F14\u03BD\u03BD\u03B5\u03C0\u03B5,", "\u1FE6\u03C3\u03B1;",
        "\u1F41\u03B4\u03CC\u03BD and \u1F24\u03B8\u03BF\u03C2 show"})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
  EXPECT_EQ(glyphs_left_out(name), 0u);
}

// The wasy faces' signs that their Unicode map leaves out (the star, the
// check mark, the telephone) are read by their glyph names, not left out of
// their lines, where a gap they leave could part a line into cells.
TEST(TexFixtures, WasySignsAreReadByTheirGlyphNames) {
  const std::string name = "1560-text-wasy-signs-named-by-their-glyphs";
  auto md = convert(name).body;
  expect_each_once(md, {"star \u2731 of a regular flower", "box \u2713 marks",
                        "call \u260E was made, with \u263A for", "Acoraceae: \u2731 P6 A6 G(3)."});
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  EXPECT_EQ(glyphs_left_out(name), 0u);
}

// A paragraph's line that opens with a sign of the math symbol face, the
// sentence going on after it in the text's ("X and" over "→, a checked
// box"), goes on in the paragraph: the sign's face is not the line's.
TEST(TexFixtures, LineOpeningWithAMathSignStaysInItsParagraph) {
  auto md = convert("1561-paragraph-line-opening-with-a-math-sign").body;
  expect_each_once(
      md, {"X and \u2192, a checked box", "X and \u2264 five, the count", "X and \u2663 marks the leaf"});
  EXPECT_EQ(count_of(md, "\n\n"), 2u) << md;
}

// A word processor's space glyph whose Unicode map names every space it may
// stand for ("\t\r \u00A0") parts its words by one space, and its hyphen,
// named three ways, reads as one hyphen: the words had run together.
TEST(TexFixtures, SpaceGlyphNamedEveryWayPartsItsWords) {
  auto md = convert("1650-text-space-glyph-mapped-to-every-space").body;
  expect_each_once(md,
                   {"The Scientific and Technical Information Exchange font is meant for authors, publishers "
                    "and printers working in the scientific, medical and technical fields. It is a "
                    "royalty-free font of mathematical symbols and alphabets that can be used throughout "
                    "the production process.\n\n",
                    "Two folders come with this release: one holds the fonts, the other the license under "
                    "which they are given."});
  EXPECT_EQ(md.find("\u00AD"), std::string::npos) << md;
}

// A word broken over a page inside a paragraph set in italics throughout is
// whole again in the one italic run: "*the re*_sulting …_" parted it.
TEST(TexFixtures, ItalicWordBrokenOverAPageStaysInOneRun) {
  auto md = convert("1652-text-italic-word-broken-over-a-page").body;
  expect_each_once(md, {"\n*If not, reduce the fraction to its lowest terms, and the resulting numbers are "
                        "the fraction’s two parts.*\n"});
}

TEST(TexFixtures, CapitalWordsBrokenAtLineEndsAreJoined) {
  auto md = convert("20-caps-hyphen").body;
  // TeX broke AU-THORS, DAM-AGES and IN-DEMNIFICATION in the capitals.
  for (const char* word : {" AUTHORS ", " DAMAGES ", " INDEMNIFICATION "})
    EXPECT_NE(md.find(word), std::string::npos) << word << "\n" << md;
  EXPECT_EQ(md.find("- "), std::string::npos) << md;
  // The lower-case twin reads the same, word for word.
  std::string upper = md.substr(0, md.find("\n\n")), lower = md.substr(md.find("\n\n") + 2);
  EXPECT_NE(lower.find("In no event shall the authors or copyright holders be liable for any claim, damages"),
            std::string::npos)
      << lower;
  EXPECT_NE(upper.find("IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES"),
            std::string::npos)
      << upper;
}

TEST(TexFixtures, ChangingRunningHeadAndFolioLeaveTheParagraphWhole) {
  auto md = convert("05-running-header-glued").body;
  const std::string para =
      "Replicated storage keeps several copies of every object on independent machines so that the loss of "
      "one machine does not lose data. Coordinating those copies is the hard part, because every write must "
      "reach enough replicas before it is acknowledged to the client application.";
  std::string all;
  for (int i = 0; i < 17; ++i) all += (i ? " " : "") + para;
  // Seventeen sentences over two pages, one paragraph, nothing between.
  EXPECT_NE(md.find("\n\n" + all), std::string::npos) << md;
  EXPECT_EQ(md.find("Field Notes"), std::string::npos) << md;
  EXPECT_EQ(md.find("\n1\n"), std::string::npos) << md;
  EXPECT_TRUE(md.ends_with("to the client application.")) << md;
}

TEST(TexFixtures, ArticleAuthorAndDateAreTextAndSectionsOutrankSubsections) {
  auto doc = convert("13-article-title");
  std::vector<std::string> want = {"1 Designing Bibliography Styles", "2 1 Overview", "3 1.1 Entry types",
                                   "3 1.2 Fields", "2 2 Hints"};
  EXPECT_EQ(headings(doc.body), want) << doc.body;
  EXPECT_NE(doc.body.find("\n\nOren Vasquez"), std::string::npos) << doc.body;
  ASSERT_TRUE(doc.title);
  EXPECT_EQ(*doc.title, "Designing Bibliography Styles");
}

TEST(TexFixtures, BylineInASizeOfItsOwnIsNoHeading) {
  auto doc = convert("17-byline");
  std::vector<std::string> want = {"1 Efficient Offline Classification", "2 1 Introduction", "2 2 Method"};
  EXPECT_EQ(headings(doc.body), want) << doc.body;
  EXPECT_NE(doc.body.find("\n\nMira Okafor"), std::string::npos) << doc.body;
}

TEST(TexFixtures, BookHeadingLevelsFollowTheSizeRanking) {
  auto doc = convert("09-book-heading-levels");
  std::vector<std::string> want = {"1 Field Notes on Storage", "1 Chapter 1 Foundations",
                                   "2 1.1 Why replicate", "3 1.1.1 A worked example",
                                   "1 Chapter 2 Consistency"};
  EXPECT_EQ(headings(doc.body), want) << doc.body;
  // The title page's author and date are text, and no folio is left.
  for (const char* line : {"\n\nJonas Hartmann\n\n", "\n\n2024\n\n"})
    EXPECT_NE(doc.body.find(line), std::string::npos) << doc.body;
  for (const char* folio : {"\n\n2\n\n", "\n\n3"})
    EXPECT_EQ(doc.body.find(folio), std::string::npos) << doc.body;
}

TEST(TexFixtures, NestedItemizeKeepsOneItemPerLine) {
  auto md = convert("08-nested-list").body;
  EXPECT_EQ(md,
            "- First level one\n"
            "- First level two\n"
            "  - Second level one\n"
            "    - Third level one\n"
            "    - Third level two\n"
            "  - Second level two\n"
            "- First level three");
}

TEST(TexFixtures, LongTableOverAPageBreakIsOneTable) {
  auto md = convert("06-longtable").body;
  std::string want = "| Code | Description | Score | Size |\n|---|---|---|---|\n";
  for (int r = 101; r <= 160; ++r) {
    std::string n = std::to_string(r);
    want += "| R" + n + " | Sample format " + n + " | " + n + ".25 | " + n + ".5 |";
    if (r < 160) want += "\n";
  }
  EXPECT_EQ(md, "Table 1: Observed properties\n\n" + want) << md;
}

TEST(TexFixtures, LongTableOfBlocksAlikeKeepsTheRowsOpeningTheNextPage) {
  // No head is repeated: the rows opening the second page are the ninth
  // block's, like every block's first rows.
  auto md = convert("2770-longtable-blocks-alike-over-a-page-break").body;
  std::string want = "| x | a | b | c |\n|---|---|---|---|\n";
  for (int b = 1; b <= 11; ++b) {
    if (b > 1) want += "| x | a | b | c |\n";
    want += "| f(x) | 1 | 2 | 3 |\n| Case " + std::to_string(b) + " | rises | falls | stays |";
    if (b < 11) want += "\n";
  }
  EXPECT_EQ(md, want) << md;
}

TEST(TexFixtures, ChineseTableFloatedToThePageTopKeepsItsFourColumns) {
  auto doc = convert("07-cjk-table");
  EXPECT_NE(doc.body.find("表 1: 常见文件格式及其保存建议\n\n"
                          "| 格式 | 用途 | 建议 | 年限 |\n"
                          "|---|---|---|---|\n"
                          "| 纯文本 | 记录与说明 | 优先保存 | 长期 |\n"
                          "| 表格文件 | 统计数据 | 转存开放格式 | 十年 |\n"
                          "| 图像文件 | 照片与扫描件 | 保留原图 | 长期 |\n"
                          "| 压缩包 | 批量归档 | 注明内容清单 | 五年 |\n\n"
                          "# 1 格式选择\n\n档案馆在第二轮实验中"),
            std::string::npos)
      << doc.body;
  EXPECT_EQ(doc.body.find("\u3000"), std::string::npos) << doc.body;
  // The page head that repeats the section title is gone.
  EXPECT_EQ(count_of(doc.body, "格式选择"), 1u) << doc.body;
}

TEST(TexFixtures, TableFloatedBesideColumnTextLosesNoTextAndStaysATable) {
  auto md = convert("32-cjk-float-table").body;
  EXPECT_EQ(md.rfind("表 1: 各地点的养分含量\n\n"
                     "| 地点 | 季节 | 氮含量 | 磷含量 |\n"
                     "|---|---|---|---|\n"
                     "| 上游 | 春季 | 较高 | 中等 |\n"
                     "| 中游 | 秋季 | 较低 | 较高 |\n"
                     "| 下游 | 春季 | 中等 | 较低 |\n\n"
                     "# 1 引言\n\n土壤样品",
                     0),
            0u)
      << md;
  // Lines of the two columns on one baseline are not joined into one line.
  EXPECT_EQ(md.find("\u3000"), std::string::npos) << md;
  // Every sentence the source sets is read, as often as it is set (a page
  // break may part a paragraph).
  std::string joined;
  for (size_t a = 0; a < md.size();) {
    size_t b = md.find("\n\n", a);
    joined += md.substr(a, b == std::string::npos ? std::string::npos : b - a);
    a = b == std::string::npos ? md.size() : b + 2;
  }
  const struct {
    const char* sentence;
    size_t times;
  } sentences[] = {
      {"土壤样品在两个季节里从河岸的十二个地点采集。", 9},
      {"每个地点都去了两次，一次在春天，一次在秋天，采样深度保持不变。", 9},
      {"春季样品在十二个地点中的九个地点含氮更多。", 8},
      {"采样前几周的降雨可以解释两个季节之间的大部分差异。", 9},
  };
  for (const auto& s : sentences) EXPECT_EQ(count_of(joined, s.sentence), s.times) << s.sentence;
  EXPECT_NE(
      md.find("# 4 讨论\n\n采样前几周的降雨可以解释两个季节之间的大部分差异。土壤样品在两个季节里从河岸的"
              "十二个地点采集。每个地点都去了两次"),
      std::string::npos)
      << md;
}

TEST(TexFixtures, ContentsLinesKeepTheirPageNumbers) {
  // The contents beside the body on one page, and on a page of their own.
  const struct {
    const char* fixture;
    const char* page;
  } cases[] = {{"33-contents-with-body", "1"}, {"34-contents-page", "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto md = convert(c.fixture).body;
    size_t from = md.find("## Contents\n\n");
    ASSERT_NE(from, std::string::npos) << md;
    size_t to = md.find("Discussion", from);
    ASSERT_NE(to, std::string::npos) << md;
    std::string contents = md.substr(from, md.find('\n', to) - from);
    const std::string n = c.page;
    // Leaders stay as the writer set them; each line ends with its number.
    std::string dots = "( \\.)+ ";
    std::regex expected(
        "## Contents\n\n"
        "\\*\\*1 Introduction " +
        n +
        "\\*\\*\n\n"
        "1\\.1 Sites and seasons" +
        dots + n +
        "\n\n"
        "\\*\\*2 Methods " +
        n +
        "\\*\\*\n\n"
        "2\\.1 Drying and sieving" +
        dots + n +
        "\n\n"
        "\\*\\*3 Results " +
        n +
        "\\*\\*\n\n"
        "\\*\\*4 Discussion " +
        n + "\\*\\*");
    EXPECT_TRUE(std::regex_match(contents, expected)) << contents;
    // No stray leaders or numbers left behind, and no table.
    std::regex stray("(^|\n)(\\*\\*)?([ .]+|\\d+)(\\*\\*)?(\n|$)");
    EXPECT_FALSE(std::regex_search(md, stray)) << md;
    EXPECT_EQ(md.find("|---|"), std::string::npos) << md;
  }
}

// A contents entry in the left column, level with the section it names at
// the right column's top, is no heading: the bookmark leads to the right
// column, where the section's own head stands.
TEST(TexFixtures, ContentsEntryBesideItsSectionIsNoHeading) {
  auto md = convert("1651-heading-contents-entry-beside-its-section").body;
  expect_each_once(md, {"\n1 Introduction\n", "# 1 Introduction\n\nThe guide says",
                        "# 2 Obtaining the class\n\nMost distributions"});
  EXPECT_EQ(count_of(md, "# 1 Introduction"), 1u) << md;
}

TEST(TexFixtures, BodyHeadingsBelowTheContentsStayHeadings) {
  // Whether the body starts on the contents' page or on the next, its
  // headings are headings and the contents lines are not.
  for (const char* fixture : {"33-contents-with-body", "34-contents-page"}) {
    SCOPED_TRACE(fixture);
    auto md = convert(fixture).body;
    std::vector<std::string> expected = {"1 Notes on Field Sampling",
                                         "2 Contents",
                                         "2 1 Introduction",
                                         "3 1.1 Sites and seasons",
                                         "2 2 Methods",
                                         "3 2.1 Drying and sieving",
                                         "2 3 Results",
                                         "2 4 Discussion"};
    EXPECT_EQ(headings(md), expected) << md;
  }
}

TEST(TexFixtures, TypewriterTextIsCodeAndDoesNotBreakItsParagraph) {
  auto md = convert("11-typewriter").body;
  EXPECT_EQ(
      md.rfind("1. With the single command `nocite` you can now include every entry in the database files "
               "in the reference list, without having to explicitly `cite` or `nocite` each entry by its "
               "key.\n2. Giving this command puts the entries in database order.\n\n"
               "Write to `bibliography-maintainers@lists.example.org` "
               "(`https://lists.example.org/bibliography`).\n\nFor example:\n\n",
               0),
      0u)
      << md;
  EXPECT_NE(md.find("```\n@BOOK(almanac-66,\n"), std::string::npos) << md;
  EXPECT_TRUE(md.ends_with("title = 1966 # WGA,\n```")) << md;
}

// Listings in typewriter faces known by their names only (the Unicode cut's
// "CMUTypewriter", the slanted and italic CMSLTT10 and CMITT10, none with
// the fixed-pitch flag) are code blocks with their lines and indentation.
TEST(TexFixtures, ListingsInTypewriterFacesOfOtherNamesAreCode) {
  auto md = convert("94-code-typewriter-face-names").body;
  expect_in_order(
      md, {"The first listing is set in the renamed face:\n\n```\n\\documentclass{ctexart}\n"
           "\\begin{document}\n  Hello, world!\n\\end{document}\n```\n\n",
           "The second listing is slanted:\n\n```\nfor (int i = 0; i < n; ++i)\n  sum += values[i];\n"
           "```\n\n",
           "The third listing is italic:\n\n```\nif [ -f config.ini ]; then\n  echo found\nfi\n```\n\n",
           "The text goes on after them."});
}

// A typewriter face known by no name, its descriptor not flagged
// fixed-pitch, whose widths stop before a code the listing sets and give
// the codes without a glyph a third of an em: every glyph it has is as wide
// as the next but one, and the face is a typewriter's all the same.
TEST(TexFixtures, TypewriterFaceWithAWidthForMissingGlyphsIsCode) {
  auto md = convert("1082-code-vietnamese-typewriter-face").body;
  expect_in_order(md, {"The macro `\\ForEach` absorbs the list as its third argument:\n\n```\n",
                       "\\def\\ForEach{\\@ifnextchar(\\ForEach@Arg\\ForEach@NoArg}\n"
                       "\\def\\ForEach@Arg(#1){\\ForEach@{#1\\relax}}\n",
                       "\\def\\fe@signs{0123456789", "~}\n```\n\nThe text goes on after the listing."});
}

// A typewriter line on its own is a listing only at the text's size: the
// title set large in it is a heading, the note at the foot holding a URL is
// a note. The text of the empty frame below a listing is kept, above its
// caption, as the listing's result.
TEST(TexFixtures, LoneTypewriterLinesAndTheFrameUnderAListing) {
  auto md = convert("95-code-lone-typewriter-lines").body;
  expect_in_order(md,
                  {"# placeholder --\n\n## 1 Use\n\n",
                   "The boxes can hold a text of their own:\n\n```\n\\usepackage[%\n"
                   "  content={no image available}\n  ]{placeholder}\n```\n\n"
                   "no image available example-image-a.pdf\n\nFigure 1: A\n\n",
                   "The text goes on after the figure", "\n\n1 `https://www.example.org/pkg/placeholder`"});
  EXPECT_EQ(md.find("```\nplaceholder"), std::string::npos) << md;
  EXPECT_EQ(md.find("```\n1 https"), std::string::npos) << md;
}

// An address in a typewriter face on a line of its own (a signature's URL,
// a centred URL, the last line of a paragraph broken before a URL or
// commands with the stop after them, a note that is a URL under the notes'
// rule) is inline code in the text; a one-line verbatim command and a
// listing stay code blocks.
TEST(TexFixtures, LoneAddressesAreInlineCodeAndOneLineListingsStayCode) {
  auto md = convert("96-code-lone-address").body;
  expect_in_order(
      md, {"The Working Group `https://github.com/example-org`\n\n",
           "one of them at `https://ctan.org/pkg/lshort`.\n\n",
           "which is named after it and called `\\OnlyDescription`.\n\n",
           "replaces that of `\\AtEveryPstart*`/`\\AtEveryPend*`.\n\n",
           "The project’s own pages are kept at `https://www.example.org/archive/` and the mailing list",
           "type on the command line:\n\n```\npdflatex helloworld\n```\n\n",
           "```\nxelatex helloworld\nbiber helloworld\n```\n\n", "The text goes on after the listings.",
           "\n\n1 `https://www.latex-project.org/help/documentation/`"});
  EXPECT_EQ(count_of(md, "```"), 4u) << md;
}

// A picture of a page scaled to a quarter under a listing: its typewriter
// labels are text, not code, and none joins the listing above.
TEST(TexFixtures, TinyTypewriterLabelsOfAPictureAreNoListing) {
  auto md = convert("97-code-tiny-drawing-labels").body;
  expect_in_order(md, {"```\n\\begin{document}\n\\lipsum\n\\end{document}\n```\n\n", "(page.top north west)",
                       "(page.header east)", "Lorem ipsum", "(page.body south west)", "(page.footer east)",
                       "The text goes on under the picture"});
  EXPECT_EQ(count_of(md, "```"), 2u) << md;
  // The small page's text is one paragraph, its lines not parted where the
  // labels' columns stand apart above and below it.
  EXPECT_NE(
      md.find("\n\nLorem ipsum dolor sit amet, consectetuer adipiscing elit. Ut purus elit, vestibulum ut, "
              "placerat ac, adipiscing vitae, felis. Curabitur dictum gravida mauris. Nam arcu libero, "
              "nonummy eget, consectetuer id, vulputate a, magna. Donec vehicula augue eu neque.\n\n"),
      std::string::npos)
      << md;
}

// Macro names in the margin that reach down beside a numbered listing's
// first lines come before the listing, not inside its lines at their
// numbers; the lines keep their numbers and indentation.
TEST(TexFixtures, MarginNamesBesideListingNumbersComeBeforeTheListing) {
  auto md = convert("98-code-margin-names-at-numbers").body;
  expect_in_order(md, {"`\\linenumincrement` `\\firstsublinenum` `\\sublinenumincrement`\n\n",
                       "```\n1\n2 \\newcommand*{\\firstlinenum}[1]{%\n3   \\ifledRcol%\n", "5   \\else%\n",
                       "The text goes on after the listing"});
  for (const char* glued : {"\\firstsublinenum 2", "\\sublinenumincrement 3", "\\linenumincrement 1"})
    EXPECT_EQ(md.find(glued), std::string::npos) << glued << "\n" << md;
}

TEST(TexFixtures, ChineseParagraphsLedByLatinWordsStayWhole) {
  auto md = convert("12-cjk-latin-words").body;
  EXPECT_EQ(
      md,
      "CTEX 宏集是面向中文排版的通用 LaTeX 排版框架，为中文 LaTeX "
      "文档提供了汉字输出支持、标点压缩、字体字号命令、标题文字汉化、中文版式调整、数字日期转换等支持功能，"
      "可适应论文、报告、书籍等不同类型的中文文档。\n\n"
      "2003 年，档案馆使用 doc 和 DocStrip 重构了整个工程，并增加了许多新的功能，称为 ctex 宏包。2007 "
      "年，出版社在 ctex 宏包的基础上，增加了对 UTF-8 编码的支持，开发出了 ctexutf8 "
      "宏包，引起了同行的广泛关注。\n\n"
      "XeTeX 和 LuaTeX 引擎直接支持 Unicode 编码与 OpenType "
      "字体，课题组在反复核对原始记录时详细记录了用户反馈的主要问题，证明这一方法具有推广价值。");
}

TEST(TexFixtures, OutlineHeadingTakesNoParagraphLineIntoItself) {
  auto doc = convert("14-outline-heading");
  EXPECT_EQ(
      doc.body,
      "# 1 Pagination and folios\n\n"
      "The class provides a selection of pagestyles that you can use and if they do not suit, then there "
      "are means to define your own.\n\n"
      "# 2 Page styles\n\n"
      "These facilities were inspired by the fancyhdr package, although the command set is different.");
  ASSERT_TRUE(doc.title);
  EXPECT_EQ(*doc.title, "1 Pagination and folios");
}

TEST(TexFixtures, OutlineDepthSetsHeadingLevels) {
  EXPECT_EQ(convert("99-heads-outline-levels").body,
            "# 1 Implementation\n\n"
            "The package loads its helpers first and defines the user commands after them.\n\n"
            "## 1.1 Code preparation\n\n"
            "A few internal switches are set before anything else is read.\n\n"
            "## 1.2 Absorbing primes and indices\n\n"
            "Primes, subscripts and superscripts after a command are taken in one pass.\n\n"
            "### 1.2.1 Parsing the arguments\n\n"
            "Each mark is read in turn until none is left.\n\n"
            "# 2 Options\n\n"
            "The package has no options of its own.");
}

// Two short bold heads, the second further down than a line's leading and
// short enough to have fitted after the first: two heads, not one.
TEST(TexFixtures, ShortBoldHeadsOneUnderTheOtherStayApart) {
  EXPECT_EQ(convert("99-heads-bold-heads-apart").body,
            "If the file is a dash, the program reads the document from its standard input and writes the "
            "result to its standard output.\n\n"
            "# Options & Arguments\n\n"
            "# General Options\n\n"
            "```\n--verbose\n```\n\n"
            "Requests informative output as processing proceeds. Can be repeated to increase the amount of "
            "information.\n\n"
            "# Source Options\n\n"
            "```\n--sourcedirectory\n```\n\n"
            "Specifies the directory where the original source is located.");
}

// A book set all in bold: each paragraph's first line, bold and short of
// a full stop, was read as a bold heading. Where the prose is bold, its
// lines are prose; the section's heading, larger, still heads.
TEST(TexFixtures, BoldProseLinesAreNoHeadings) {
  auto md = "\n" + convert("882-heads-bold-prose-is-no-head").body;
  EXPECT_EQ(count_of(md, "\n#"), 1u) << md;
  expect_in_order(md,
                  {"\n# 1 The playwright\n",
                   "\n**In this month the Arab world celebrates the hundredth anniversary of the birth of "
                   "Tawfiq al-Hakim, who held a distinguished place",
                   "\n**He was described as the founder of the modern theatre in his country, the one who "
                   "made the theatre a literary form",
                   "\n**He believed in the power of the people"});
}

TEST(TexFixtures, NumberedHeadsNamingALongCommandAreHeadings) {
  EXPECT_EQ(convert("99-heads-numbered-long-command").body,
            "# 1 The \\vpartition macro\n\n"
            "Use the macro to draw a partition of a set as vertical strands.\n\n"
            "## 1.1 The \\arcpartition macro\n\n"
            "Use the macro to draw the graph of a set partition as arcs.\n\n"
            "## 1.2 The \\tie macro\n\n"
            "Use the macro to tie two points.");
}

TEST(TexFixtures, IndentedParagraphsOfJustifiedColumnsStartAnew) {
  EXPECT_EQ(
      convert("15-ieee-paragraphs").body,
      "# I. INTRODUCTION\n\n"
      "Archival pipelines checkpoint their state so that long computations can resume after a crash, and "
      "the checkpoints themselves must be kept for years.\n\n"
      "Storage systems differ in how they order writes, how they report failures and how much they cost to "
      "run under a steady load over several months.\n\n"
      "Each system was measured with the same workload and the same hardware for two weeks, and the results "
      "were compared with the figures their makers publish.");
}

// TeX Gyre Termes (Sphinx's body font) on tight justified lines: the word
// space shrinks to about 0.19 em and must still part the words; a missed
// space must not raise the bar for the next ones.
TEST(TexFixtures, TightTimesSpacesPartTheWords) {
  auto md = convert("22-termes-tight-spaces").body;
  const std::string sentence =
      "You will have to use your judgement when the input is ambiguous, and a copy of the GNU General Public "
      "License is included with the program";
  EXPECT_EQ(count_of(md, sentence), 3u) << md;
}

// The math extension fonts have no Unicode map: their operators come out by
// their glyph names, and no U+FFFD is left in the text.
TEST(TexFixtures, MathExtensionGlyphsAreTheirCharacters) {
  auto md = convert("23-math-extension").body;
  EXPECT_EQ(md.find("\uFFFD"), std::string::npos) << md;
  for (const char* op : {"\u2211", "\u222B", "\u220F", "\u22C3", "\u222E"})
    EXPECT_NE(md.find(op), std::string::npos) << op << "\n" << md;
  EXPECT_NE(md.find("and in text: \u2211 i \u222B f."), std::string::npos) << md;
}

// A sub- or superscript ends its term: the letter after it, back on the
// baseline, starts a new word, though only TeX's small script space parts
// them. A superscript's return to the baseline keeps its line. Letters
// raised inside a word (the LaTeX logo), a mark before a comma and a raised
// plus inside a citation label stay put.
TEST(TexFixtures, ScriptsEndTheirTerms) {
  auto md = convert("86-formula-script-ends").body;
  expect_each_once(md, {"Acoraceae: P6 A6 G(3) and", "K5 C5 A\u221E G(\u221E) are",
                        "E2 = m20 c4 + p2 c2 holds for xi yj and a2 b2", "area is 3 cm2, set by LATEX in",
                        "Companion [MG+04] says", "the secondnd term"});
}

// A formula typeset beside its typewriter source: each code block holds
// the source alone, and the formula's pieces, scripts and all, read after
// it as text, before the next sentence.
TEST(TexFixtures, FormulaBesideItsSourceStaysOutOfTheCode) {
  auto md = convert("92-formula-scripts-beside-verbatim").body;
  struct Case {
    const char *code, *formula, *next;
  } cases[] = {
      {"${_1^2}a_3^4$", "1 3", "A larger symbol"},
      {"${^1_2}\\left(\\frac{1}{b}\\right)^3_4$", "2 b 4", "An operator with"},
      {"$\\sideset{_1^2}{_3^4}\\sum$", "\u22114", "Scripts of different"},
      {"${^{(k)}_n}A^x_{\\overline x\\vert}$", "x|", "The text after"},
  };
  for (const auto& c : cases) {
    std::string block = std::string("```\n") + c.code + "\n```\n";
    expect_in_order(md, {block.c_str(), c.next});
    size_t at = md.find(block), end = md.find(c.next);
    if (at == std::string::npos || end == std::string::npos || end < at) continue;
    // The formula's pieces stand between its code block and the next
    // sentence, none of them in code.
    std::string between = md.substr(at + block.size(), end - at - block.size());
    EXPECT_NE(between.find(c.formula), std::string::npos) << c.code << "\n" << md;
    EXPECT_EQ(between.find('`'), std::string::npos) << c.code << "\n" << md;
  }
}

// The AMS fonts' negated relations with no composed character read as
// their relation and the combining long solidus overlay, in their
// sentences; the composed ones stay composed; a dashed arrow's dashes and
// head are one arrow. No glyph of the page is left out.
TEST(TexFixtures, NegatedRelationsKeepTheirSymbols) {
  EXPECT_EQ(glyphs_left_out("94-formula-negated-relations"), 0u);
  auto md = convert("94-formula-negated-relations").body;
  expect_in_order(md, {"Slanted: a \u2A7D\u0338 b and c \u2A7E\u0338 d hold here.",
                       "Doubled: e \u2266\u0338 f and g \u2267\u0338 h hold too.",
                       "Ordered: p \u2AAF\u0338 q and r \u2AB0\u0338 s for these.",
                       "Sets: A \u2AC5\u0338 B and C \u2AC6\u0338 D at last.",
                       "Composed ones stay as they were: x \u2270 y, u \u226E v and M \u2288 N.",
                       "A dashed map f: X \u21E2 Y and its way back g: Y \u21E0 X end here.",
                       "U \u21E2 V \u2266\u0338 W", "The text after the display reads on."});
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  EXPECT_EQ(md.find("\uFFFD"), std::string::npos) << md;
}

// Examples whose result stands on its source's own baseline: each code
// block holds the source alone and the result follows it as text, whether
// it stands at a tab stop or a space after a long source. A description
// beside a command, page numbers beside a formula and a source with a short
// result on a line mostly of text keep their places.
TEST(TexFixtures, ResultOnItsSourcesBaselineFollowsTheCode) {
  auto md = convert("94-formula-result-on-code-baseline").body;
  expect_in_order(md,
                  {"```\n$\\boldsymbol\\Gamma$, ..., $\\boldsymbol\\Omega$\n```\n\n\u0393,..., ",
                   "```\n$\\boldsymbol\\alpha$, ..., $\\boldsymbol\\omega$\n```\n\n\u03B1,..., \u03C9\n\n",
                   "`$\\boldsymbol\\vert, \\Vert$` |,\u2225", "```\n$\\mathbb A$\n```\n\nA\n\n",
                   "`\\loadbold` loads the bold fonts", "`$\\dots$` 12, 15"});
}

// A math font that names its Greek capitals "Delta1" to "Omega1", with no
// Unicode map: the capitals read as their letters, in their sentences.
TEST(TexFixtures, NumberedGreekCapitalsReadAsTheirLetters) {
  EXPECT_EQ(glyphs_left_out("94-formula-greek-capitals-numbered"), 0u);
  auto md = convert("94-formula-greek-capitals-numbered").body;
  expect_in_order(md, {"The boundedness property of \u03A60 then yields the bound, and the sets \u039B and "
                       "\u039E are closed.",
                       "The capitals \u0394, \u0398, \u03A0, \u03A3, \u03A8 and \u03A9 stand in the text."});
}

// A math accent over a letter with no composed character is the letter and
// its combining mark, Latin or Greek, scripts after it; a letter that has
// one keeps the composed character.
TEST(TexFixtures, MathAccentsOverLettersAreCombiningMarks) {
  auto md = convert("94-formula-accents-over-letters").body;
  expect_in_order(md, {"Let X\u0302 = {x\u03021,..., x\u0302n} be the set of marked points,",
                       "constant h\u0304 and the estimate q\u0303 stand here,",
                       "The Greek ones \u03B1\u0302 and \u03B2\u0303 are marked as well,",
                       "Composed ones stay: \u00E2, \u00F1 and \u0113 read as before,"});
  for (const char* spacing : {"\u02C6", "\u02DC", "\u00AF"})
    EXPECT_EQ(md.find(spacing), std::string::npos) << md;
}

// A vector accent drawn over a letter is the letter's combining mark, after
// it, Latin or Greek, alone, after another letter or before a subscript:
// from a font with a Unicode map, from one known by its glyph names only,
// whose accent is named "vec", and from one whose map gives the math
// italic alphabet, as a Unicode math font's does.
TEST(TexFixtures, VectorAccentsFollowTheirLetters) {
  struct Case {
    const char *name, *velocity, *law;
  } cases[] = {
      {"96-formula-vector-arrows", "velocity v\u20D7, which", "law F\u20D7 = ma\u20D7 holds"},
      {"96-formula-vector-accent-names", "velocity v\u20D7, which", "law F\u20D7 = ma\u20D7 holds"},
      {"96-formula-vector-math-alphabet", "velocity \U0001D463\u20D7, which",
       "law \U0001D439\u20D7 = \U0001D45A\U0001D44E\u20D7 holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(glyphs_left_out(c.name), 0u);
    auto md = convert(c.name).body;
    expect_in_order(md, {"moves through the field with the", c.velocity, "stays constant", c.law,
                         "for every body of mass", "The text after the vectors reads on"});
  }
  auto md = convert("96-formula-vector-arrows").body;
  EXPECT_EQ(count_of(md, "angular velocity \u03C9\u20D7, which points"), 1u) << md;
  EXPECT_EQ(count_of(md, "at the point x\u20D70 and draws"), 1u) << md;
  // The math alphabet's other accents, combining marks already, follow
  // their letters too; a tie over two letters stays after the first.
  md = convert("96-formula-vector-math-alphabet").body;
  expect_in_order(
      md, {"while the heat \U0001D444\u0307 flows in", "The tied vowels o\u0361o and a\u0361i are one"});
}

// Delimiters and a radical built of the math extension font's pieces: the
// pieces Unicode has (a brace's top, middle, bottom and extension, the
// radical's bottom) are their characters; the brace tips of an over- or underbrace
// and the radical's vertical and top, pieces of a drawing only, are left
// out and counted, never U+FFFD in the text.
TEST(TexFixtures, ExtensiblePiecesAreTheirCharactersOrCounted) {
  const std::string name = "96-formula-brace-radical-pieces";
  // Four tips a brace, the radical's top and its five verticals.
  EXPECT_EQ(glyphs_left_out(name), 14u);
  auto md = convert(name).body;
  expect_in_order(md, {"as the display below shows in full:", "\u23A7 1 if x > 0,", "\u23A8", "\u23A9",
                       "0 if x is undefined.", "drawn of pieces as well:", "\u23B7 g +h",
                       "count its terms, a+b+c 3 and x+y 2, and the text after"});
  EXPECT_EQ(count_of(md, "\u23AA"), 4u) << md;
  EXPECT_EQ(md.find("\uFFFD"), std::string::npos) << md;
}

// An over- or underbrace's label follows the formula it stands over or
// under, in its line: no line of its own that parts the paragraph, and the
// line TeX set further off for the label's sake still goes on. Nested
// braces give their labels inner first; a display stays apart.
TEST(TexFixtures, BraceLabelsFollowTheirFormulas) {
  auto md = convert("99-formula-brace-labels").body;
  expect_in_order(md,
                  {"so that x1 +x2 +\u00B7\u00B7\u00B7+xn n terms tells the reader at once",
                   "such as a\u00B7a\u00B7\u00B7\u00B7a k factors gives its count",
                   "goes on to its end without any break at all.\n\n",
                   "\n\n(a+b+c) 6 \u00B7 (d+e+f) 7 meaning of life = 42\n\nand the paragraph after",
                   "where the count p+q +r +s 4 is set, with more words",
                   "such as u+v 2 before the full stop. Nothing else", "this paragraph, which ends here."});
  EXPECT_EQ(count_of(md, "\n\n"), 4u) << md;
}

// An operator's limits set under and over it in running text (a sum in
// display style, a limit and a sum with \\limits) follow it in its line,
// lower limit first: no lines of their own, and the paragraph goes on over
// the wider gaps TeX leaves for them. A display's sum takes its limits
// alike, and the display stays apart from the text round it.
TEST(TexFixtures, OperatorLimitsInTextStayInTheirParagraph) {
  auto md = convert("99-limits-inline-operators").body;
  expect_in_order(
      md,
      {"Let the weights of the graph be given by wii = - \u2211 j\u2260i wij for every vertex of the graph,",
       "the value of the limit lim x\u21920 f(x) is the same as the value of the function",
       "The total over all the terms is \u2211 k=1 n ak and it is finite for every choice",
       "that the reader makes here.\n\nThe display after it stays apart",
       "round it:\n\nS = \u2211 k=1 n ak\n\nand the last paragraph is plain text again"});
  EXPECT_EQ(count_of(md, "\n\n"), 4u) << md;
}

// A wide accent over two letters is Unicode's double mark after the first
// of them, not the first letter's own accent; one over a letter stays
// composed with it. A bitmap font's tie at a control code is no ligature.
TEST(TexFixtures, WideAccentsOverTwoLettersAreDoubleMarks) {
  auto md = convert("99-formula-wide-accents").body;
  expect_in_order(md, {"one letter, \u00E2, and a wide one over two, a\u1DCDb, then",
                       "tilde over one, x\u0303, and a wide one over two, x\u0360y, before",
                       "The wide accents p\u1DCDq = u\u0360v stand", "one letter, z\u0304, stays on it.",
                       "A tie joins two letters in oo and in ts, and the line goes on."});
  EXPECT_EQ(md.find("ff"), std::string::npos) << md;
}

// The math italic dotless j of a font without a Unicode map reads as the
// letter, not as a private-use character.
TEST(TexFixtures, DotlessJReadsAsTheLetter) {
  auto md = convert("94-formula-dotless-j").body;
  expect_in_order(md, {"The unit vectors \u0131 and \u0237 span the plane, and the vector"});
  EXPECT_EQ(md.find("\uF6BE"), std::string::npos) << md;
}

// Label and formula rows set at the paragraph indent, then a paragraph
// whose first line starts there: the rows are a table, the line stays in
// its paragraph.
TEST(TexFixtures, ParagraphAfterLabelRowsIsNoRow) {
  auto md = convert("94-formula-label-rows-then-paragraph").body;
  expect_in_order(
      md, {"| normal | x = 2\u03C0 \u21D2 x \u2243 6.28 |", "| boldmath | x = 2\u03C0",
           "\n\nGreek is available in upper and lower case: \u03B1, \u03B2,..., and there are special "
           "symbols such as"});
  EXPECT_EQ(count_of(md, "\n| "), 3u) << md;
}

// A symbol table's rows, each symbol before its typewriter name, are lines
// of their own (a lower-case symbol does not run into the row above), no
// listing, the AMS fonts' short and negated relations among them; a
// listing's line opened by a line-break mark stays in the listing.
TEST(TexFixtures, SymbolTableRowsAreLinesNotListings) {
  auto md = convert("92-formula-symbol-table-rows").body;
  expect_each_once(md, {"\n\u219E `1311 \\twoheadleftarrow`\n\n", "\n\u21C6 `131C \\leftrightarrows`\n\n",
                        "\n\u21DA `1357 \\Lleftarrow`\n\n", "\n\u21CC `130A \\rightleftharpoons` (U)\n\n",
                        "\n\u22D3 `1264 \\Cup, \\doublecup`\n\n", "\n\u2223 `2370 \\shortmid`\n\n",
                        "\n\u22E6 `2312 \\lnsim`\n\n", "\n\u03BA `207B \\varkappa`\n\n"});
  EXPECT_EQ(count_of(md,
                     "```\n\\newsymbol\\nleqslant 230A \\newsymbol\\ngeqslant 230B\n\u21AA "
                     "\\newsymbol\\lvertneqq 2300\n\\newsymbol\\gvertneqq 2301\n```"),
            1u)
      << md;
  EXPECT_EQ(count_of(md, "```"), 2u) << md;
}

// A built-up fraction inside a line of text reads as one fraction in its
// place: its numerator does not run into the text before it, nor its
// denominator into the text after, and no line of denominators is left
// under the paragraph.
TEST(TexFixtures, InlineFractionsStayInTheirLine) {
  auto md = convert("88-formula-inline-fractions").body;
  expect_each_once(md, {"c) Bei 1 3/4 Stunden ist der Preis gleich, und 3/8 < 1.\n\n",
                        "f(x) = ax2 - 1/2 x+c and h = b/2 - 1/4 hold for the area of 3 cm2 in the box."});
}

// Symbols TeX draws as two glyphs, one into the other, are the symbols
// themselves: a negated relation (its composed form, or the slash after the
// relation where there is none), a cancelled element, the long, maps-to and
// hooked arrows. Hyphens and dashes of text that only touch stay.
TEST(TexFixtures, DrawnTogetherSymbolsAreTheirCharacters) {
  auto md = convert("87-formula-overlays").body;
  expect_each_once(
      md, {"a \u2260 b, p \u2262 q, s \u226E t, x \u2209 A and f \u221D\u0338 g hold", "\u2211j\u2260i kij",
           "f: X \u27F6 Y, x \u27FC y, a \u21A6 b, P \u27F9 Q, P \u27F8 Q, A \u21AA B,",
           "A \u21A9 B, u \u27F7 v", "X \u27F6 Y.", "pages 3\u20135, a - b, `x->y` and `--help`."});
  for (const char* left : {"\u0338=", "/\u2208", "-\u2192", "\u2192\u2192"})
    EXPECT_EQ(md.find(left), std::string::npos) << left << "\n" << md;
  // Set large, the arrows are half of a line's characters: a formula, no
  // heading that would push the sections down a level.
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 1 Negations", "1 2 Arrows"})) << md;
  EXPECT_EQ(count_of(md, "\n\n\u27F5 \u03B3 \u27F5 M"), 1u) << md;
}

// OT1 fonts have no accented letters: TeX draws a spacing accent over or
// under the letter, and the two are one letter in the text.
TEST(TexFixtures, OverstruckAccentsJoinTheirLetters) {
  auto md = convert("24-ot1-accents").body;
  EXPECT_EQ(
      md,
      "A tese foi apresentada no C\u00E2mpus de Jaboticabal para a obten\u00E7\u00E3o do t\u00EDtulo de "
      "engenheiro agr\u00F4nomo, e Jos\u00E9 leu a fa\u00E7ade na\u00EFve \u00E0 m\u00E8re.\n\n"
      "# 1 ESTIMATIVA DA PRODU\u00C7\u00C3O");
}

// A second accent over a letter that bears one already (a logo's "Thế",
// the acute raised over "ê"; T1's "ê" under an acute) stayed a spacing
// accent beside it ("Thê´", "´ê"): only unaccented letters took marks. The
// letter takes the mark where Unicode has a letter with both.
TEST(TexFixtures, SecondAccentOverAnAccentedLetterJoinsIt) {
  auto md = convert("841-text-second-accent-over-an-accented-letter").body;
  expect_in_order(md, {"Th\u1EBF Th\u00E0nh wrote pdfTEX.", "*Th\u1EBF Th\u00E0nh* and Th\u1EBF Th\u00E0nh.",
                       "Stacked: \u1ED3, \u1EAF; set over: \u1EBF, \u1ED3, \u1EAB; plain: caf\u00E9.",
                       "In OT1: Th\u1EBF Th\u00E0nh; caf\u00E9."});
  for (const char* left : {"\u00B4", "`", "\u02DC"})
    EXPECT_EQ(md.find(left), std::string::npos) << left << "\n" << md;
}

// A circumflex over a dotless j in a face with no Unicode map (Esperanto's
// "pakaĵo"): the glyph list names the j at a private-use place, which the
// accent did not take for a letter, so the two stood apart ("pakaˆȷo").
TEST(TexFixtures, AccentOverADotlessJWithoutAUnicodeMapJoinsIt) {
  auto md = convert("1571-text-accent-over-dotless-j-without-unicode-map").body;
  expect_in_order(md, {"La paka\u0135o estas dokumenta\u0135o de la paka\u0135-kreantoj, kaj "
                       "ver\u015Dajne \u00EEli uzos \u0135urnalon.",
                       "# Uzanta dokumenta\u0135o"});
  for (const char* left : {"\u02C6", "\u0237", "\u0131"})
    EXPECT_EQ(md.find(left), std::string::npos) << left << "\n" << md;
}

// Stress marks over Cyrillic vowels, which TeX sets with \accent in T2A
// before the letter: the accent was left standing before it as a spacing
// one ("Г´убы", "ст´оит"), splitting the word. It is the
// letter's combining mark now, composed where Unicode has the letter
// ("й", "ё").
TEST(TexFixtures, StressMarksOverCyrillicLettersJoinThem) {
  auto md = convert("2980-text-cyrillic-stress-accents").body;
  expect_in_order(
      md, {"Гу\u0301бы со шпорцем", "в э\u0301той связи сто\u0301ит отметить бо\u0301льший размер.",
           "*Ново-вве\u0301дення*", "суддя\u0301, фейєрве\u0301рк.", "Кратка: \u0439, \u0451; caf\u00E9."});
  for (const char* left : {"\u00B4", "\u02D8", "\u00A8"})
    EXPECT_EQ(md.find(left), std::string::npos) << left << "\n" << md;
}

// A reference list: each label starts an entry, and the lines hanging under
// an entry's text continue it, a year at a line's start included.
TEST(TexFixtures, ReferenceEntriesStayWholeAndApart) {
  auto md = convert("25-bibliography").body;
  expect_each_once(
      md, {"\n\n[1] Leslie Lamport: *A Document Preparation System*. Addison-Wesley, 1994.\n\n",
           "\n\n[2] LATEX Project Team: *LATEX 2*ε *for class and package writers*. 2006.\n\n",
           "\n\n[3] Frank Mittelbach and Michel Goossens: *The LATEX Companion*. Second edition, 2004."});
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 1 Introduction", "1 References"})) << md;
}

// Each page-bottom note is a paragraph of its own, its raised number apart
// from its first word, a note of two lines whole.
TEST(TexFixtures, NotesStayApartFromEachOtherAndTheirNumbers) {
  auto md = convert("30-footnote-marks").body;
  EXPECT_NE(
      md.find("\n\n1 Currently not in use.\n\n2 Except when the option is given, which it rarely is, the "
              "default stands and nothing else needs to be said about it here.\n\n3 Private "
              "communication."),
      std::string::npos)
      << md;
  EXPECT_NE(md.find("Some body text with a note here.1 And more text"), std::string::npos) << md;
}

// Notes numbered past 99 keep their three-digit numbers apart from their
// first words, each note a paragraph.
TEST(TexFixtures, ThreeDigitNoteNumbersStayApart) {
  auto md = convert("77-three-digit-note-marks").body;
  EXPECT_NE(md.find("\n\n100 Short form of the first term.\n\n101 Long form of the second term."),
            std::string::npos)
      << md;
}

// A note number drawn at the note's own size as a small raised figure, its
// link in typewriter letters straight after it: the number is apart from
// the link, and each note is a paragraph of its own, no listing.
TEST(TexFixtures, SameSizeRaisedNoteNumbersStayApart) {
  auto md = convert("90-side-typewriter-note-links").body;
  EXPECT_NE(md.find("\n\n1 `https://example.org/fonts/GreekTest`\n\n2 `https://example.org/fonts/step`"),
            std::string::npos)
      << md;
  EXPECT_EQ(md.find("```"), std::string::npos) << md;
  EXPECT_EQ(md.find("1https"), std::string::npos) << md;
  EXPECT_EQ(md.find("2https"), std::string::npos) << md;
}

// Notes past a hundred whose text opens in smaller letters, a line each
// with no full stop: each number apart from its note, each note a
// paragraph of its own.
TEST(TexFixtures, NotesOpeningInSmallerLettersStayApart) {
  auto md = convert("81-note-opening-small").body;
  EXPECT_NE(md.find("\n\n105 short fm: long form\n\n106 other fm: other form\n\n107 last fm: last form\n\n"
                    "108 Written out in full, with no abbreviation."),
            std::string::npos)
      << md;
}

// A dash set off by thin spaces is apart from its words, at a line's end
// too, where it was taken for a word broken over the lines.
TEST(TexFixtures, SpacedDashesStayBetweenTheirWords) {
  auto md = convert("31-spaced-dashes").body;
  EXPECT_NE(md.find("using scalable fonts — the regular Computer Modern"), std::string::npos) << md;
  EXPECT_NE(md.find("Set the margins — both the side margins and the others — before the text."),
            std::string::npos)
      << md;
}

// IEEEtran's third-level heads are run in, in italics with their number, and
// each stands at the level below its subsection, its text a paragraph.
TEST(TexFixtures, IeeeRunInHeadsAreHeadings) {
  auto md = convert("26-ieee-run-in-head").body;
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 I. INTRODUCTION", "2 A. Storage Systems",
                                                    "3 1) Write Ordering", "3 2) Failure Reports"}))
      << md;
  EXPECT_NE(
      md.find("### 1) Write Ordering\n\nEach system was measured with the same workload for two weeks, and "
              "the results were compared.\n\n"),
      std::string::npos)
      << md;
  EXPECT_NE(
      md.find("### 2) Failure Reports\n\nFailures were injected at random and the reports read back from "
              "the logs."),
      std::string::npos)
      << md;
}

// REVTeX's third-level heads: numbered, each alone with white above and
// below, a level below the subsection; no list of one item.
TEST(TexFixtures, RevtexThirdLevelHeadsAreHeadings) {
  auto md = convert("27-revtex-level-three").body;
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 Checkpoints in Archival Pipelines: a Study of Storage",
                                                    "2 I. STORAGE", "2 A. Systems", "3 1. Write ordering",
                                                    "3 2. Failure reports"}))
      << md;
  EXPECT_NE(md.find("### 1. Write ordering\n\nEach system was measured"), std::string::npos) << md;
}

// Section titles over two lines in a whole document: one heading each, the
// second line no heading of its own.
TEST(TexFixtures, TwoLineSectionTitlesAreOneHeading) {
  auto md = convert("28-amsmath-technote").body;
  std::vector<std::string> texts;
  for (const auto& h : headings(md)) texts.push_back(h.substr(2));
  for (const char* title :
       {"3 Why do \\matrix, \\pmatrix, and \\cases stop working when I add the amsmath package?",
        "4 Why do \\over, \\atop, \\above [... withdelims] give a warning when I add the amsmath "
        "package?",
        "6 Why can\u2019t I use abbreviations for \\begin{align} ... \\end{align}?"})
    EXPECT_EQ(std::count(texts.begin(), texts.end(), title), 1) << title << "\n" << md;
  for (const auto& t : texts) {
    EXPECT_NE(t.rfind("working", 0), 0u) << t;
    EXPECT_NE(t.rfind("age?", 0), 0u) << t;
  }
}

// A bold section title with command names in typewriter is a heading, its
// second line a part of it.
TEST(TexFixtures, HeadingWithCodeIsAHeading) {
  auto md = convert("29-code-in-heading").body;
  auto hs = headings(md);
  ASSERT_EQ(hs.size(), 2u) << md;
  EXPECT_EQ(hs[0].substr(0, 10), "1 1 Why do") << md;
  EXPECT_NE(hs[0].find("stop working when I add the package?"), std::string::npos) << md;
  EXPECT_EQ(hs[1], "1 2 The upref package") << md;
  EXPECT_EQ(md.find("**"), std::string::npos) << md;
}

// Two framed boxes of one width: their sides line up, but the text between
// them is body text, not a row of a one-column table.
TEST(TexFixtures, TextBetweenFramedBoxesStaysText) {
  auto md = convert("21-framed-boxes").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  EXPECT_EQ(md.find("---"), std::string::npos) << md;
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 1 Book titles", "2 1.1 Page layout"})) << md;
  expect_each_once(
      md, {"\n\nThe book command puts the book name, number and title on a page by itself.",
           "\n\nBetween the two boxes stands a second paragraph of body text,",
           "\n\nA third paragraph closes the text between the boxes: the vertical position of the title is "
           "fixed "
           "by the style, flush with the bottom of the typeblock.\n\n",
           "```\n\\book{title}\n\\part{title}\n```", "```\n\\printbookname\n\\printbooknum\n```",
           "\n\nAfter the second box the text goes on as usual."});
}

// One numbered note a page at the page's foot: the notes' numbers step with
// the pages like page numbers, but each note is a sentence of its own and
// stays, while the running head and the page numbers go.
// An included PDF graphic is paths and text, no picture object: it is
// rendered as a picture of its own and linked between its paragraphs.
TEST(TexFixtures, DrawnFigureIsKeptAsAPictureWhereItStands) {
  auto path = varo::testing::source_dir() / "libs/strata/testdata/tex/32-drawn-figure.pdf";
  ParseOptions o;
  o.quiet = true;
  o.output_format = 2;
  o.assemble_text = false;
  o.image_mode = 2;
  auto doc = strata_parse(ParseInput::path(path), o);
  ASSERT_EQ(doc.images.size(), 1u);
  EXPECT_EQ(doc.images[0].png.rfind("\x89PNG", 0), 0u);
  // Half the text width, and taller than a text line.
  EXPECT_NEAR(doc.images[0].width, 172, 4);
  EXPECT_GT(doc.images[0].height, 100);
  platform::TempDir dir;
  PdfMarkdownOptions mo;
  mo.images_folder = dir.path() / "pics";
  std::filesystem::create_directories(*mo.images_folder);
  auto md = pdf_markdown_from_pages(std::move(doc.pages), doc.outline, doc.images, mo);
  EXPECT_EQ(md.image_count, 1u);
  auto before = md.body.find("measured spectrum."), link = md.body.find("![](pics/image_p1_0.png)"),
       after = md.body.find("Closing words after the figure.");
  ASSERT_NE(link, std::string::npos) << md.body;
  EXPECT_LT(before, link) << md.body;
  EXPECT_LT(link, after) << md.body;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "pics" / "image_p1_0.png"));
}

// Pages drawn in a picture, each a white ground with the rules of its
// header, footer and margins straight across it from side to side: the
// ground is a drawn page's, no backdrop of text, and the pages stay a
// picture (one rule across a frame's ground only parts its halves).
TEST(TexFixtures, FramedPagesWithRulesAcrossStayDrawnFigures) {
  for (const char* stem :
       {"102-formula-framed-pages-side-by-side", "136-text-framed-pages-beside-a-turned-title"}) {
    ParseOptions o;
    o.quiet = true;
    o.output_format = 2;
    o.assemble_text = false;
    o.image_mode = 2;
    auto doc = strata_parse(ParseInput::path(varo::testing::source_dir() / "libs/strata/testdata/tex" /
                                             (std::string(stem) + ".pdf")),
                            o);
    EXPECT_EQ(doc.images.size(), 1u) << stem;
  }
}

// Rules and frames alone make no picture: tables, framed boxes and text
// of the other fixtures, TeX's and the other writers', stay text.
TEST(TexFixtures, OnlyDrawingsBecomeDrawnFigures) {
  size_t seen = 0;
  for (const char* folder : {"tex", "writers"})
    for (const auto& e :
         std::filesystem::directory_iterator(varo::testing::source_dir() / "libs/strata/testdata" / folder)) {
      // These hold a drawn figure on purpose.
      auto stem = e.path().stem();
      if (e.path().extension() != ".pdf" || stem == "32-drawn-figure" || stem == "35-formula-beside-figure" ||
          stem == "87-table-framed-example-listing" || stem == "102-formula-framed-pages-side-by-side" ||
          stem == "119-text-drawing-beside-its-listing" ||
          stem == "136-text-framed-pages-beside-a-turned-title" ||
          stem == "150-text-turned-label-on-a-line" || stem == "191-figure-canvas-beyond-its-box" ||
          stem == "194-listing-numbers-glued-aligned-columns" ||
          stem == "210-text-listing-beside-its-picture" ||
          stem == "791-text-listing-close-beside-its-drawing" ||
          stem == "230-columns-ruled-captions-level-with-text" ||
          stem == "231-columns-ruled-listing-under-a-running-head" ||
          stem == "235-columns-small-caption-at-a-column-foot" ||
          stem == "290-columns-small-caption-ends-page" || stem == "640-text-picture-credit-at-page-edge" ||
          stem == "1392-text-turned-small-capitals-label" || stem == "940-figure-tree-node-words" ||
          stem == "941-figure-named-boxes-atop-a-page" ||
          stem == "980-figure-tree-framed-boxes-side-by-side" ||
          stem == "1240-figure-tree-boxes-under-their-listing" || stem == "1243-figure-tree-titled-boxes" ||
          stem == "981-figure-chart-boxes-in-lower-case" || stem == "1052-figure-capital-labels" ||
          stem == "1630-figure-labels-all-capitals" || stem == "1110-figure-fan-chart-turned-segments" ||
          stem == "1740-figure-labels-in-a-grid-of-strokes" ||
          stem == "1171-figure-swatch-labels-broken-at-hyphen" ||
          stem == "1362-order-metafont-figure-beside-a-column" ||
          stem == "1430-order-justified-line-over-a-framed-tree" ||
          stem == "1521-order-vertical-writing-under-a-drawing" ||
          // A sidebar's panel, down the whole page, its text over the upper
          // part only: no backdrop of that text, it is drawn as a picture.
          stem == "1053-text-sidebar-on-a-panel" ||
          // A slide theme's title band, a filled box across the frame over
          // a bar of colour, is kept as a picture; its title is read as text.
          stem == "1891-beamer-title-page-author-in-bold" || stem == "3041-slide-block-title-over-figures" ||
          // A letter's head holds its university's logo, drawn.
          stem == "2070-text-letter-sender-beside-recipient" ||
          // A table's cells hold pictures drawn with TikZ.
          stem == "2241-table-picture-row-under-a-spanning-head" ||
          stem == "2242-table-lettered-picture-row-under-a-spanning-head" ||
          // A drawing of two points and their square beside its listing.
          stem == "2221-drawing-labels-beside-its-listing-on-grounds" ||
          // A leaflet's title panel holds its logo, a picture.
          stem == "2620-leaflet-columns-last-lines")
        continue;
      ParseOptions o;
      o.quiet = true;
      o.output_format = 2;
      o.assemble_text = false;
      o.image_mode = 2;
      auto doc = strata_parse(ParseInput::path(e.path()), o);
      EXPECT_TRUE(doc.images.empty()) << e.path().filename() << ": " << doc.images.size();
      ++seen;
    }
  EXPECT_GE(seen, 33u);
}

// Word spaces beside letters outside ASCII: on a line of natural width and
// on a tight one (no space glyph in the stream either way), every word stays
// apart from its neighbours.
TEST(TexFixtures, WordsWithAccentedLettersStayApart) {
  auto md = convert("40-accented-word-spaces").body;
  const std::string sentence =
      "Tamb\u00E9m \u00E9 poss\u00EDvel usar a classe: voc\u00EA est\u00E1 usando a literatura "
      "\u017Ar\u00F3d\u0142owa, j\u00E1 que Bujdos\u00F3 and Schlo\u00DF and \u00C6sop wrote \u00FCber "
      "\u00C4rger in lietuvi\u0173 kalba.";
  EXPECT_EQ(md, sentence + "\n\n" + sentence);
}

// Numbered section heads over a line or two of text line up like a label
// column and a value column, but they are headings: no table, and no
// sentence cut in two at the column where the titles start.
TEST(TexFixtures, NumberedHeadsOverShortTextAreNoTable) {
  struct Case {
    const char* fixture;
    const char* paragraph;
  } cases[] = {
      {"42-contents-number-gap", "Text of the long form."},
      {"42-contents-number-gap", "Text of the first use."},
      {"28-amsmath-technote",
       "These notes are miscellaneous remarks on some technical questions applicable to version 2.0 of "
       "AMS-LATEX."},
  };
  for (const auto& c : cases) {
    auto md = convert(c.fixture).body;
    EXPECT_EQ(count_of("\n" + md + "\n", std::string("\n") + c.paragraph + "\n"), 1u) << c.fixture << "\n"
                                                                                      << md;
    EXPECT_EQ(md.find("\n| "), std::string::npos) << c.fixture << "\n" << md;
  }
}

// A theorem's italic text over several lines is one emphasis, and a word
// TeX broke at a line's end inside it is whole.
TEST(TexFixtures, ItalicTextOverLineBreaksIsOneSpanWithItsWordsWhole) {
  auto md = convert("44-italic-hyphen").body;
  std::string body;
  for (int i = 0; i < 8; ++i) body += std::string(i ? " " : "") + "Example proposition text.";
  EXPECT_EQ(md, "**Proposition 1** *" + body + "*");
}

// A word broken at a line's end inside a ruled table's cell is whole in the
// cell.
TEST(TexFixtures, WordsBrokenInsideATableCellAreWhole) {
  auto md = convert("45-table-cell-hyphen").body;
  EXPECT_NE(md.find("| Egestas | Duis fermentum feugiat augue in blandit, the measurements of scattering and "
                    "absorption. |"),
            std::string::npos)
      << md;
  EXPECT_EQ(md.find("- "), std::string::npos) << md;
}

// Ligature glyphs named by their letters ("f_i") in a font without a
// Unicode map read as all their letters.
TEST(TexFixtures, LigaturesNamedByTheirLettersKeepThemAll) {
  auto md = convert("46-ligature-names").body;
  EXPECT_EQ(md,
            "The first file briefly specifies the offsets, and the final field differs in its significance.");
}

// A contents line whose number all but fills its box: the title after it
// is a word of its own, though closer than a word space.
TEST(TexFixtures, ContentsNumberStaysApartFromItsTitle) {
  auto md = convert("42-contents-number-gap").body;
  for (const char* line : {"15.15.5 Long 3", "15.15.6 Other 3", "15.16.1 First Use 3", "15.16.2 Next Use 3"})
    EXPECT_EQ(count_of(md, std::string("\n") + line + "\n"), 1u) << line << "\n" << md;
}

// Arabic set by XeTeX glyph after glyph from the left: each line reads in
// its own order, right to left, a bold phrase and a Latin word and number
// in their places, its words apart
// though the justified line shrinks their spaces, its comma and full stop
// after their words; an Arabic word inside an English line reads as written
// too. The text keeps the
// shaped letters' presentation forms, so it is compared in their
// compatibility form.
TEST(TexFixtures, RightToLeftLinesReadInTheirOrder) {
  auto md = convert("43-rtl-lines").body;
  const std::string plain = nfkc_form(md);
  EXPECT_EQ(plain,
            "\u0647\u0630\u0647 \u0627\u0644\u062D\u0632\u0645\u0629 "
            "\u062A\u0633\u0627\u0639\u062F \u0627\u0644\u0637\u0627\u0644\u0628 "
            "\u0641\u064A **\u0643\u062A\u0627\u0628\u0629 "
            "\u0627\u0644\u0631\u0633\u0627\u0644\u0629**\u060C "
            "\u0648\u062A\u0648\u0641\u0631 "
            "\u0627\u0644\u0646\u0645\u0627\u0630\u062C "
            "\u0627\u0644\u0645\u0637\u0644\u0648\u0628\u0629 \u0644\u0647\u0627. "
            "\u0646\u0623\u0645\u0644 \u0623\u0646 \u064A\u0648\u0641\u0631 "
            "\u0627\u0633\u062A\u062E\u062F\u0627\u0645\u0647\u0627 "
            "\u0627\u0644\u0648\u0642\u062A "
            "\u0644\u0644\u0628\u062D\u062B.\n\n\u0627\u0633\u062A\u062E\u062F\u0645 "
            "\u0627\u0644\u062D\u0632\u0645\u0629 parsa \u0641\u064A "
            "\u0627\u0644\u0645\u0633\u062A\u0646\u062F\u060C \u062B\u0645 "
            "\u0627\u062E\u062A\u0631 \u0627\u0644\u0646\u0645\u0648\u0630\u062C 12 "
            "\u0645\u0646 \u0627\u0644\u0642\u0627\u0626\u0645\u0629.\n\nAn English "
            "line with one Arabic word, \u0643\u062A\u0627\u0628, in the middle.");
}

// A placeholder in angle brackets and a command name in typewriter type
// keep the spaces before them, the brackets being math symbols and the
// backslash no letter beside Palatino words.
TEST(TexFixtures, PlaceholdersAndCommandNamesStayApartFromTheirWords) {
  auto md = convert("41-angle-bracket-spaces").body;
  EXPECT_EQ(md,
            "The command typesets \u27E8*text*\u27E9 with the current font, and \u27E8*width*\u27E9 sets the "
            "width of the box that holds \u27E8*text*\u27E9 as its only argument.\n\n"
            // The command names are in URW's typewriter face (NimbusMonL).
            "Letterpaper layout: Left `\\isopage`, Right `\\isopage[12]` and `\\semiisopage` for the rest.");
}
// its own.
TEST(TexFixtures, DisplayFractionsStayOnTheirFormulaLine) {
  auto md = convert("33-display-fraction").body;
  for (const char* para :
       {"The energy is", "E = mc2 + a/b (1)",
        "Closing words about the energy. A sum over a product:", "y = (x+1)/2z (2)", "The last words."})
    EXPECT_NE(("\n" + md + "\n").find("\n" + std::string(para) + "\n"), std::string::npos) << para << "\n"
                                                                                           << md;
}

TEST(TexFixtures, FormulaBesideTableAndFigureIsOneLine) {
  auto md = convert("35-formula-beside-figure").body;
  EXPECT_NE(md.find("\n\nE = mc2 + a/b (1)\n\n"), std::string::npos) << md;
}

TEST(TexFixtures, RowsWithoutRulesBetweenThemAreRows) {
  const struct {
    const char* fixture;
    const char* rows;
  } cases[] = {
      {"35-formula-beside-figure", "| Name | Value |\n|---|---|\n| alpha | 12 |\n| beta | 34 |\n"},
      {"36-rows-without-rules",
       "| Site | Spring | Autumn |\n|---|---|---|\n| alpha | 12 | 15 |\n| beta | 34 | 30 |\n"
       "| Gamma ridge | 7 | 9 |\n"},
      // A cell wrapped over lines in lower case stays one cell.
      {"36-rows-without-rules",
       "| Dry | the cores dry at a low heat overnight in the oven |\n| Sieve | Through "},
  };
  for (const auto& c : cases) {
    auto md = convert(c.fixture).body;
    EXPECT_NE(md.find(c.rows), std::string::npos) << c.fixture << "\n" << md;
  }
}

TEST(WriterFixtures, FopFootnotesNumberedOneAPageStay) {
  auto md = convert("fop-footnotes", "writers").body + "\n\n";
  for (const char* note : {"1 See the chapter on page masters for the regions a page has.",
                           "2 The region after holds the page number in this document.",
                           "3 Keeps and breaks are described in the formatting objects recommendation.",
                           "4 Fonts are configured in the processor's own configuration file.",
                           "5 Hyphenation patterns come from a separate package.",
                           "6 Tables may repeat their header on every page they run over.",
                           "7 Images are scaled to the width of their block unless told otherwise.",
                           "8 Leaders fill a line with dots between a title and its page number.",
                           "9 Markers carry a running title from the flow into a static region.",
                           "10 Footnote bodies are set in a smaller size than the text that calls them."})
    EXPECT_EQ(count_of(md, std::string("\n\n") + note + "\n\n"), 1u) << note << "\n" << md;
  EXPECT_EQ(count_of(md, "Notes on page layout"), 0u) << md;
  EXPECT_EQ(count_of(md, "\n\n7\n\n"), 0u) << md;
  EXPECT_EQ(count_of(md, " opens here."), 10u) << md;
}

// groff's PostScript through Ghostscript shows a justified word's kerned
// pieces with a space glyph that the next piece takes back ("sev eral"): each
// paragraph of the source comes out as written.
TEST(WriterFixtures, GroffJustifiedWordsStayWhole) {
  auto md = convert("groff-justified", "writers").body;
  std::ifstream in(varo::testing::source_dir() / "libs/strata/testdata/writers/groff-justified.ms");
  std::vector<std::string> paragraphs;
  for (std::string line; std::getline(in, line);)
    if (line == ".PP")
      paragraphs.emplace_back();
    else if (!paragraphs.empty() && !line.empty())
      paragraphs.back() += (paragraphs.back().empty() ? "" : " ") + line;
  ASSERT_EQ(paragraphs.size(), 2u);
  for (const auto& p : paragraphs) EXPECT_EQ(count_of(md, "\n\n" + p), 1u) << p << "\n" << md;
}

// A LibreOffice table of five columns without rules (pandoc's ODT), its
// cells wrapped over lines of their own spacing: the page was cut down the
// white between its columns before any table was looked for, each column's
// lines read apart as paragraphs and code blocks after the first rows. Every
// piece now stands in its column of one table, the paragraph after it apart.
TEST(WriterFixtures, LibreOfficeTableOfFiveColumnsStaysOneTable) {
  auto md = "\n" + convert("99-lo-table-five-columns", "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;  // one table
  EXPECT_EQ(md.find("```"), std::string::npos) << md;
  // Each row whole, every wrapped line of a cell in its cell, the row's
  // first line and its later ones set in different faces.
  expect_in_order(
      md, {"\n| fault | sample (maker) | before | after | check |\n",
           "\n| a shelf's back board split along the grain | samples/12-back-board (oak, hand planed) | "
           "0.8512 | 1.0000 | Shelves.BackBoardStaysWholeUnderLoad |\n",
           "\n| drawers that stick in damp weather | samples/13-drawer-runners (beech, waxed) | 0.9120 | "
           "0.9980 (the rest: the old runners) | Drawers.RunnersSlideInDampAir |\n",
           "\n| hinges pulled out of soft wood | samples/14-hinge-plugs (pine, glued plugs) | 0.7000 | "
           "1.0000 | Doors.HingeScrewsHoldInPlugs |\n",
           "\n| a table's legs of two lengths | samples/15-leg-jig (ash, cut on the jig) | 0.9400 | 1.0000 | "
           "Tables.LegsCutOnOneJigMatch |\n",
           "\n| glue squeezed into the joint's corner | samples/16-glue-groove (walnut) | 0.9666 | 1.0000 | "
           "Joints.GrooveTakesTheSpareGlue |\n",
           "\n| a finish that stays tacky for days | samples/17-thin-coats (cherry, oil) | 0.5862 | "
           "0.9900 (the rest: the first coat) | Finish.ThinCoatsDryOvernight |\n",
           "|\n\nThe last sample is the oldest, and it is still in use.\n"});
}

// A LibreOffice table of six columns without rules (pandoc's ODT) whose
// cells fill their columns, so that three of them on a line (two times and
// a ratio) stand one space apart and are taken out as one piece: that line
// reached over two column edges and counted as text across the columns, and
// the page was cut down the table's white, its first rows read column by
// column as paragraphs. Each row stands whole in one table, the paragraphs
// over and under it apart.
TEST(WriterFixtures, LibreOfficeCellsSetCloseStayInOneTable) {
  auto md = "\n" + convert("111-table-lo-full-cells-set-close", "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(count_of(md, "**board**"), 0u) << md;
  expect_in_order(
      md,
      {"\n\nThe club timed its planers on boards of oak and ash over one winter,",
       "chosen by figures rather than by habit.\n\n| board | passes | old blade | new blade | old ÷ new "
       "speed | blade |\n|---|",
       "\n| oak | 1 | 0.02 s | 0.15 s | 9.0 | carbide |\n",
       "\n| oak | 500 | 2.62 s (191/s) | 0.55 s (909/s) | 0.21 | high-speed (declined: sorted grain) |\n",
       "\n| ash | 2,000 | 8.34 s (240/s) | 2.44 s (818/s) | 0.29 | high-speed (declined: sorted grain) |\n",
       "\n| Red Oak 1920—2025 | 500 | 0.18 s (2,711/s) | 0.37 s (1,359/s) | 2.0 | carbide |\n",
       "\n| Red Oak 1920—2025 | 2,000 | 0.60 s (3,361/s) | 1.21 s (1,658/s) | 2.0 | carbide |\n",
       "\n\nAn earlier winter gave the red oak 2.4 (500) and 1.8 (2,000),"});
}

// LibreOffice's tables without rules (pandoc's ODT): a cell that wraps over
// many more lines than its neighbours stays in its row, the rows after it in
// the table, and a row whose only cell is its number a row of its own.
TEST(WriterFixtures, LibreOfficeCellsWrappedLongStayInTheirRows) {
  struct Case {
    const char* fixture;
    std::vector<std::string> rows;
    const char* after;  // the paragraph after the table, apart
  };
  const Case cases[] = {
      {"96-lo-table-tall-cells",
       {"| base | nails, screws, glue, tape, wire | what every job in the workshop needs and that knows "
        "nothing "
        "of wood or metal: the small fixings, the measuring tapes and their spare blades, the pencils, the "
        "chalk lines and the squares; on the lowest shelf the boxes of offcuts kept for the next repair |",
        "| wood | saws, planes, chisels | what a joint needs: the saws and their guides, the planes, the "
        "chisels and the mallet, the clamps of every length and the glue pot |",
        "| metal | files, drills | the files, the drills and their bits |"},
       "The last tier is the smallest, and it grows the slowest."},
      {"98-lo-table-numbered-rows",
       {"| 1 | the board is sawn to length along the line marked on it, then planed square | saw, plane |",
        "| 2 |  |  |", "| 3 | the joint is glued and clamped overnight | glue, clamps |"},
       "A step is written down before it is done."},
  };
  for (const auto& c : cases) {
    auto md = convert(c.fixture, "writers").body + "\n";
    size_t at = 0;
    for (const auto& row : c.rows) {
      size_t found = md.find("\n" + row + "\n");
      ASSERT_NE(found, std::string::npos) << c.fixture << ": " << row << "\n" << md;
      EXPECT_GT(found, at) << c.fixture << ": " << row << "\n" << md;
      at = found;
    }
    EXPECT_EQ(count_of(md, std::string("\n\n") + c.after + "\n"), 1u) << c.fixture << "\n" << md;
  }
}

// A LibreOffice table without rules (pandoc's ODT) whose cells end in
// numbers ("Tier 1", "bought second hand, in 1990"): the numbers rising down
// the page made it a contents page, and the table was read as lines of
// text. Its cells wrap over two lines, each row first read as a row a line,
// and a line broken after a hyphen of the text ("a tail-vice-" over
// "screw-guide") lost that hyphen when joined. Every row of the source now
// stands whole in one table, the paragraph after it apart.
TEST(WriterFixtures, LibreOfficeRowsEndingInNumbersStayWholeRows) {
  auto md = "\n" + convert("100-table-lo-release-tiers", "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;  // one table, no contents lines
  std::vector<std::string> rows;
  for (const auto& line : source_lines("100-table-lo-release-tiers"))
    if (line.starts_with("| ") && line.find("lathe ") != std::string::npos) rows.push_back(line);
  ASSERT_EQ(rows.size(), 12u);
  expect_rows_in_order(md, rows);
  EXPECT_EQ(count_of(md, "\n| Lathe | Bed | Motor | Care | Notes |\n"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n\nThe lathes are oiled before they are put away.\n"), 1u) << md;
}

// A LibreOffice table (pandoc's ODT) whose Notes cells wrap over three
// lines and whose rows break over page breaks, the head repeated on each
// page. A third line left between two runs of rows went into the first
// column as a row of its own ("| week |  |  |  |  |"); a cell's lines
// carried onto the next page were read as the repeated head's cell going
// on ("Notes week"), so the tables stayed apart, or joined when the two
// pages' heads happened to read alike and lost the carried words; a table
// over two breaks was compared with the page it starts on. Every row of
// the source stands whole in one table, the head once.
TEST(WriterFixtures, LibreOfficeRowsBrokenOverPagesStayWhole) {
  for (const char* fixture : {"101-table-lo-row-over-page-break", "102-table-lo-rows-over-two-breaks"}) {
    auto md = "\n" + convert(fixture, "writers").body + "\n";
    EXPECT_EQ(count_of(md, "\n|---"), 1u) << fixture << "\n" << md;
    EXPECT_EQ(count_of(md, "\n| Lathe | Bed | Motor | Care | Notes |\n"), 1u) << fixture << "\n" << md;
    std::vector<std::string> rows;
    for (const auto& line : source_lines(fixture))
      if (line.starts_with("| Lathe ") && line.find("oiled") != std::string::npos) rows.push_back(line);
    ASSERT_EQ(rows.size(), 16u) << fixture;
    expect_rows_in_order(md, rows, std::string(fixture) + ": ");
    EXPECT_EQ(count_of(md, "\n\nThe lathes are oiled before they are put away.\n"), 1u) << fixture << "\n"
                                                                                        << md;
  }
}

// A word processor's table whose bold head cell wraps over two lines
// ("Machine" over "Family") and whose body cells wrap too: the table's runs
// are read again as one, and the head's second line was read as a row of
// its own under a head of its first lines alone. The head stays whole.
TEST(WriterFixtures, LibreOfficeHeadCellWrappedStaysInTheHead) {
  auto md = "\n" + convert("103-table-lo-wrapped-head", "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n| Machine Family | Rooms | Powered by | Care Given | Notes |\n|---"), 1u) << md;
  EXPECT_EQ(count_of(md, "| Family |"), 0u) << md;
  expect_in_order(
      md,
      {"\n| Wood lathe | north | belt drive from the line shaft | Tier 1 | bought second hand in 1990 |\n",
       "\n| Band saw | yard, shed | its own motor of 1.5 kW | Tier 1 | the blade changed every spring |\n",
       "\n| Drill press | south | its own motor of 550 W | Tier 2 | the chuck replaced in 2019 |\n",
       "\n\nThe machines are cleaned before the workshop is locked.\n"});
}

// A word processor's table over a page break: the head, a cell of it wrapped
// ("Machine" over "Family"), repeated at the next page's top, the row broken
// there carried under it ("spring of 2019", figures and all), and the notes
// of the first page at its foot between the two parts. One table, the head
// once, the carried words in their row, the notes after the table.
TEST(WriterFixtures, LibreOfficeRowCarriedUnderRepeatedHeadStaysInItsRow) {
  auto md = "\n" + convert("105-table-lo-head-over-page-break", "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n| Machine Family | Rooms | Powered by | Care Given | Notes |\n|---"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n| "), 17u) << md;  // the head and the 16 rows
  EXPECT_EQ(count_of(md, "**Machine"), 0u) << md;
  EXPECT_EQ(count_of(md, "\nspring of 2019\n"), 0u) << md;
  expect_in_order(
      md, {"\n| Wood lathe | north | belt drive1 | Tier 1 | bought second hand, oiled in 1990 |\n",
           "\n| Band saw | yard | its own motor2 | Tier 1 | the blade changed every spring of 2019 |\n",
           "\n| Wood lathe | north | belt drive3 | Tier 1 | bought second hand, oiled in 1990 |\n",
           "\n| Band saw | yard | its own motor4 | Tier 1 | the blade changed every spring of 2019 |\n",
           "\n\n1 The line shaft was taken out in 2020;",
           "\n\nThe machines are cleaned before the workshop is locked.\n"});
}

// A word processor's table over a page break, its first column's lines
// carried under the head repeated at the next page's top, then a row whose
// first two lines each set two cells a space apart ("list of the wood
// (south room,", ""A ebony (tree), the left"): those lines were read into
// the repeated head, so that the row's first words ended the last row of
// the page before. And a cell broken after a comma ("(tree)," over "75–78
// acorn") opened a row of its own at the next line. Every row whole, the
// head once.
TEST(WriterFixtures, LibreOfficeRowWithCellsSetCloseUnderRepeatedHeadStaysARow) {
  auto md = "\n" + convert("1190-table-lo-row-cells-set-close-under-repeated-head", "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n| fault | machine (room) | before | after | care |\n|---"), 1u) << md;
  expect_in_order(
      md,
      {"\n| a lathe whose bed rocked on the floor | the wood lathe (north room) |",
       "\n| a belt that slipped on its pulley when the saw was run at full speed for long cuts through the "
       "oak and the ash of the winter's order, its ends worn (north, yard, south shed) | the band saw (north "
       "room, by the door) | \"the blade stopped\", the motor ran on | the belt tightened, the pulley "
       "cleaned | oiled each week |\n",
       "\n| a two-column list of the wood stored in the shed read across both its columns as one (north, "
       "yard, south-shed) | the store book (south room, window) | \"A ebony (tree), 75–78 acorn (tree), "
       "40, 103 elder, 22, 129\" | the left column, then the right, in alphabetical order | read one column "
       "after the other |\n",
       "\n| a planer whose knives tore the grain of oak and ash boards where they were fed against it "
       "(north) | the planer (north room) |",
       "\n\nThe machines are cleaned before the workshop is locked.\n"});
}

// LibreOffice sets code spans in a typewriter face, a size smaller than the
// prose: a wrapped line holding more of them than of prose took their face
// and size, and the paragraph broke before it and after it ("(`doc_title`,"
// over "`failed_markers_each`, ..."). Each paragraph of the source stays
// one, its code spans in it.
TEST(WriterFixtures, LibreOfficeLineOutweighedByCodeSpansStaysInItsParagraph) {
  const char* fixture = "1191-text-lo-code-spans-outweigh-their-line";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  std::vector<std::string> paragraphs;
  for (const auto& line : source_lines(fixture))
    if (!line.empty() && !line.starts_with("#")) paragraphs.push_back(line);
  ASSERT_EQ(paragraphs.size(), 4u);
  expect_rows_in_order(md, paragraphs);
}

// A LibreOffice table ruled round every cell (a flat ODT), three columns
// under lines of text across the page, its first two short and its last
// wide and wrapped: the page was cut in two columns down the white beside
// the rule before the last column, and the last column's cells read after
// the table as one paragraph under a heading of the head's last cell. The
// rules close each cell and run across that white row by row; each row
// stands whole in one table, the paragraphs over and under it apart.
TEST(WriterFixtures, LibreOfficeRuledTableWithAWideLastColumnStaysWhole) {
  auto md = "\n" + convert("109-table-lo-ruled-last-column-wide", "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(count_of(md, "# What to check"), 0u) << md;
  expect_in_order(
      md,
      {"\n\nEvery tool that leaves the workshop is written down in the book by the door,",
       "what a member should look at before taking it home and again when bringing it back to its "
       "place.\n\n| Tool | Shelf | What to check |\n|---|---|---|\n",
       "\n| Block plane | north | that the blade is sharp and set square to the sole, and that the mouth "
       "is free of shavings left by the last member who used it |\n",
       "\n| Tenon saw | north | that no tooth is bent and the brass back sits tight along the whole "
       "length of the plate |\n",
       "\n| Mortise gauge | drawer | that both pins are sharp, the stock locks firmly, and the thumbscrew "
       "turns without forcing |\n",
       "\n| Sash clamps | rack | that the screws run freely and every clamp of the set of six comes back "
       "together, none left glued to a frame |\n",
       "\n\nA tool that comes back damaged is set on the shelf by the window with a note,"});
}

// A word processor's table whose head LibreOffice repeats at the next
// page's top with no row carried under it: a head cell wrapped ("Machine"
// over "Family"), two labels set close read as one piece over two columns
// ("Requirements Powered by"), the page's Notes column empty but for one
// cell. The head was cut off the rows and read as a bold line, the page's
// first row as a line of text and the rest as a table of their own; it is
// the table's head, left out as repeated, and every row of the source stands
// in the one table, the notes of the first page after it.
TEST(WriterFixtures, LibreOfficeHeadRepeatedWithNothingCarriedStaysTheHead) {
  auto md = "\n" + convert("109-table-lo-head-alone-over-page-break", "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(count_of(md, "**Machine"), 0u) << md;
  EXPECT_EQ(count_of(md, "| Machine Family |"), 1u) << md;
  // The source's rows, their cells trimmed; a note's mark reads as its number.
  std::vector<std::string> rows, unmarked;
  for (const auto& line : source_lines("109-table-lo-head-alone-over-page-break")) {
    if (!line.starts_with("| ") || line.starts_with("| Machine") || line.starts_with("| ---")) continue;
    std::string row = "|";
    for (size_t at = 1; at < line.size();) {
      size_t end = line.find('|', at);
      std::string cell = line.substr(at, end - at);
      cell.erase(0, std::min(cell.find_first_not_of(' '), cell.size()));
      cell.erase(cell.find_last_not_of(' ') + 1);
      row += " " + cell + " |";
      at = end + 1;
    }
    rows.push_back(row);
    if (row.find("[^") == std::string::npos) unmarked.push_back(row);  // else its mark numbered on the page
  }
  ASSERT_EQ(rows.size(), 22u);
  EXPECT_EQ(count_of(md, "\n| "), rows.size() + 1) << md;
  expect_rows_in_order(md, unmarked);
  expect_in_order(md, {"\n| Grinder | south | 400 W | Tier 2 | For notes about its belts see the list |\n",
                       "\n\n1 The line shaft was taken out in 2020;",
                       "\n\nThe machines are cleaned before the workshop is locked.\n"});
}

// A word processor's table over six pages whose rows point to one note
// again and again: each page's note, "Older kernel versions may work." under
// its number, stands alone at the same place at the foot, and on pages that
// follow one another its number steps as the page's own number does. The
// notes were taken for a running foot with the page's number and dropped;
// a folio keeps one distance from the page's place, where the notes' numbers
// fall behind on the page with none. Every note is kept; the folios go.
TEST(WriterFixtures, LibreOfficeNotesNumberedLikeThePagesAreKept) {
  auto md = "\n" + convert("109-text-lo-notes-repeated", "writers").body + "\n";
  EXPECT_EQ(count_of(md, " Older kernel versions may work.\n"), 4u) << md;
  // Each note after the row that points to it (a table joined over its
  // pages sets its notes after it), in their order.
  expect_in_order(md, {"\n\n1 Older kernel versions may work.\n", "\n\n2 Older kernel versions may work.\n",
                       "\n\n3 Older kernel versions may work.\n", "\n\n4 Older kernel versions may work.\n",
                       "\n\nThe sensors are checked on every visit.\n"});
  for (int n = 1; n <= 4; ++n) {
    const std::string mark = "| tipping bucket" + std::to_string(n) + " |";
    EXPECT_EQ(count_of(md, mark), 1u) << mark << "\n" << md;
    EXPECT_LT(md.find(mark), md.find("\n\n" + std::to_string(n) + " Older kernel")) << mark << "\n" << md;
  }
  for (int page = 1; page <= 6; ++page) EXPECT_EQ(count_of(md, "\n" + std::to_string(page) + "\n"), 0u) << md;
}

// A listing whose comments line up in columns, a long line wrapped to a
// word alone ("(POSIX)"), stays a listing: the lone word is its next line,
// not a table's wrapped cell.
TEST(WriterFixtures, LibreOfficeListingWithAlignedCommentsIsNoTable) {
  auto md = convert("97-lo-code-aligned-comments", "writers").body;
  EXPECT_EQ(count_of(md, "| pathToBoxShelf"), 0u) << md;
  EXPECT_EQ(count_of(md, "\npathToBoxShelf('/nail#1');              // Correct:   box:///nail%231 (POSIX)\n"),
            2u)
      << md;
  EXPECT_EQ(count_of(md, "\nconst { pathToBoxShelf } = require('node:shelf');\n"), 1u) << md;
}

// Listings with their line numbers in the margin (listings' small roman
// numbers apart from the code, fancyvrb's, and typewriter numbers that run
// into their lines): each listing is one code block, every line with its
// number in front, a numbered blank line kept, the indentation kept.
TEST(TexFixtures, NumberedListingsAreCodeWithTheirLinesWhole) {
  auto md = convert("47-numbered-listing").body;
  const char* listings[] = {
      "```\n"
      " 1 #include <stdio.h>\n"
      " 2\n"
      " 3 int count_words(FILE *f) {\n"
      " 4     int words = 0, c, in_word = 0;\n"
      " 5     while ((c = fgetc(f)) != EOF) {\n"
      " 6         if (c == ' ' || c == '\\n') in_word = 0;\n"
      " 7         else if (!in_word) { in_word = 1; words++; }\n"
      " 8     }\n"
      " 9     return words;\n"
      "10 }\n"
      "```",
      "```python\n"
      "1 def count_words(path):\n"
      "2     with open(path) as f:\n"
      "3         return sum(len(line.split()) for line in f)\n"
      "```",
  };
  for (const char* listing : listings) EXPECT_EQ(count_of(md, listing), 1u) << listing << "\n" << md;
  // Glued numbers: each line keeps its number, the body its indent.
  std::regex glued("```\n1 int twice\\(int x\\) \\{\n2\n3     return 2 \\* x;\n4 \\}\n```");
  EXPECT_TRUE(std::regex_search(md, glued)) << md;
  EXPECT_EQ(count_of(md, "```"), 6u) << md;
}

// A numbered listing in a typewriter face of the old encoding, whose
// backslashes and braces come from the symbol face so that each line opens
// in that face, most lines ending at one edge: the numbers are the
// listing's, kept in front of their lines, not margin numbers left out.
TEST(TexFixtures, ListingOpeningInSymbolFaceKeepsItsLineNumbers) {
  auto md = convert("1210-text-numbered-listing-backslash-from-symbol-face").body;
  EXPECT_EQ(count_of(md,
                     "```\n456 \\put(0.01,3.05){\\gridindexsize  0}%\n"
                     "457 \\put(0.01,2.05){\\gridindexsize  1}%\n"),
            1u)
      << md;
  EXPECT_EQ(count_of(md,
                     "\n466 \\put(3.03,0.03){\\gridindexsize 10}%\n"
                     "467 \\put(3.03,1.05){\\gridindexsize 11}%\n468 \\fi%\n```"),
            1u)
      << md;
  EXPECT_EQ(count_of(md, "```"), 2u) << md;
}

// A page of a numbered listing alone under the page's head (the doc
// package's macrocode, each number glued to its line in a text face, a
// line set in under the rest numbered apart), the second halves of its
// declarations set in a column by spaces: the head barred the region from
// reading as one listing, the white before the second halves was cut as a
// column gutter, and each half read apart ("51 \DeclareSymbolOf{\eqslantgtr}"
// and, lines later, "{\mathrel}{SYMA}{"30}"). Each line reads whole, and
// the listing goes on over the page's end.
TEST(TexFixtures, ListingPageUnderItsHeadKeepsItsLinesWhole) {
  auto md = convert("1212-order-listing-page-aligned-halves-under-head").body;
  expect_in_order(md, {"\n 51 \\DeclareSymbolOf{\\eqslantgtr} {\\mathrel}{SYMA}{\"30}\n"
                       " 52 \\DeclareSymbolOf{\\curlyeqprec} {\\mathrel}{SYMA}{\"31}\n",
                       "\n 98 \\DeclareSymbolOf{\\nupharpoonright} {\\mathrel}{SYMB}{\"15}\n"
                       " 99   \\global\\let\\restriction\\upharpoonright\n"
                       "100 \\DeclareSymbolOf{\\ndownharpoonright} {\\mathrel}{SYMB}{\"16}\n",
                       "\n104 \\DeclareSymbolOf{\\nleftarrowtail} {\\mathrel}{SYMB}{\"1A}\n"
                       "105 \\DeclareSymbolOf{\\nleftrightarrows} {\\mathrel}{SYMB}{\"1B}\n"});
  EXPECT_EQ(count_of(md, "\n{\\mathrel}{SYMA}"), 0u) << md;
}

// REVTeX's centred title block over an abstract set in from both margins:
// read in the order it is set, the title first and the abstract after the
// affiliations, never the abstract above the title.
TEST(TexFixtures, RevtexFrontMatterReadsTitleAuthorsAffiliationsAbstract) {
  auto md = convert("48-revtex-front-matter").body;
  const char* order[] = {"# Rock Pool Mixing: over Two Tides",
                         "Mara Voss",
                         "Institute of Coastal Studies",
                         "Weather Observatory, the second for Jonas Petrov",
                         "Lena Ortiz",
                         "(Dated: May 4, 2024)",
                         "We measure how the water of shallow rock pools mixes",
                         "**Structure:** The model",
                         "## I. FIRST SECTION: THE MODEL",
                         "Rock pools are left behind"};
  size_t at = 0;
  for (const char* piece : order) {
    size_t found = md.find(piece);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << md;
    EXPECT_GE(found, at) << piece << " stands before what comes above it\n" << md;
    at = found;
  }
  EXPECT_EQ(md.rfind("# Rock Pool Mixing", 0), 0u) << md;
}

// The two columns of a balanced last page open on one row, a heading in
// the left one and text run over in the right one: the heading is a heading
// of its own and the text joins its paragraph, not the heading.
TEST(TexFixtures, ColumnsOpeningOnOneRowStayTwoColumns) {
  auto md = convert("49-revtex-column-tops").body;
  auto hs = headings(md);
  EXPECT_EQ(std::count(hs.begin(), hs.end(), "2 I. INTRODUCTION"), 1) << md;
  EXPECT_EQ(std::count(hs.begin(), hs.end(), "2 II. METHOD"), 1) << md;
  EXPECT_NE(md.find("## I. INTRODUCTION\n\nRock pools are left behind"), std::string::npos) << md;
  EXPECT_EQ(md.find("INTRODUCTION** ation"), std::string::npos) << md;
  EXPECT_EQ(count_of(md, "ation came from a weather mast on the shore, less than two hundred metres"), 1u)
      << md;
}

// A framed figure showing a page set as an example: its short lines are that
// page's own text and stay, each once, in the order set.
TEST(TexFixtures, FramedExamplePageKeepsItsShortLines) {
  auto md = convert("50-framed-example-page").body;
  expect_in_order(
      md, {"## TIDES AND POOLS", "by Ima A. Student", "A Thesis Presented in Partial Fulfillment",
           "Approved by the Committee:", "A. Jones, Chair", "C. Smith, Member", "North Harbour University",
           "Figure 1: Example of a title page", "After the figure the text goes on as usual."});
}

// Line numbers in the margin beside every line of a manuscript are page
// furniture: no number stands in the text, and a word broken at a line's end
// joins its other half, not the next line's number.
TEST(TexFixtures, MarginLineNumbersAreLeftOut) {
  auto md = convert("51-margin-line-numbers").body;
  std::regex number_alone("(^|\n)[0-9]+(\n|$)");
  EXPECT_FALSE(std::regex_search(md, number_alone)) << md;
  auto hs = headings(md);
  EXPECT_EQ(std::count(hs.begin(), hs.end(), "1 1 Field notes"), 1) << md;
  expect_in_order(md,
                  {"# 1 Field notes\n\nSediment cores were taken from the northern basin of the reservoir "
                   "during three consecutive summers. Each core was split lengthwise, photographed,",
                   "record the seasonal advantage of spring floods",
                   "depended on careful microscopic examination.\n\nThe lower sections are homogeneous.",
                   "1. How fast did the basin fill after the dam was closed?\n"
                   "2. Which floods left the thickest layers?\n"
                   "3. Did the diatom community change with the water level?",
                   "the assumptions behind them."});
}

// A numbered draft's page of headings, displayed equations, short
// paragraphs and typewriter labels between them: most lines end short, and
// the labels' lines are code. The numbers are the margin's all the same,
// every one of them: none stands in the text, and the paragraphs are whole.
TEST(TexFixtures, MarginLineNumbersBesideDisplaysAndLabelsAreLeftOut) {
  auto md = convert("1081-text-margin-numbers-beside-displays").body;
  std::regex numbered("(^|\n)(```\n)?[0-9]+( [A-Za-z]| \\*\\*|\n|$)");
  // A fraction's numerator opens its display's line ("1" over the root):
  // no margin number.
  std::string rest = md;
  const std::string display = "\n1 c = \u221A . (3)\n";
  ASSERT_NE(rest.find(display), std::string::npos) << md;
  rest.erase(rest.find(display), display.size() - 1);
  EXPECT_FALSE(std::regex_search(rest, numbered)) << md;
  expect_in_order(
      md,
      {"# Energy\n\nThe rest energy of a body grows with its mass, and the factor between the two "
       "is the square of the speed of light in empty space, a constant.",
       "(1)", "\nFor a moving body the momentum adds a term of its own.\n", "\nequation*\n", "# Momentum",
       "# Fields", "\nalign\n", "# Waves", "\nThe constants were measured long before the waves were made."});
}

// A numbered draft numbers its verbatim lines on the count with the prose,
// one block between two paragraphs and one at the page's foot: those
// numbers are the margin's as well, so the paragraphs are whole and the
// blocks hold their own lines only.
TEST(TexFixtures, MarginLineNumbersBesideVerbatimLinesAreLeftOut) {
  auto md = convert("1140-text-margin-numbers-beside-verbatim").body;
  std::regex numbered("(^|\n) *[0-9]+( |\n|$)");
  EXPECT_FALSE(std::regex_search(md, numbered)) << md;
  expect_in_order(md,
                  {"A configuration file is read from top to bottom, and each line of it either sets a key "
                   "to a value or opens a section of its own.",
                   "names a server and its port looks like this:\n\n```\n[server]\nhost = example.org\n"
                   "port = 8080\n# the log goes beside the binary\nlog = server.log\n```\n\nKeys are matched",
                   "as in the second half of the next file:\n\n```\n[client]\nretries = 3\n[client]\n"
                   "timeout = 30\n```"});
}

// A documented source whose prose is numbered in the margin and whose code
// carries a running count of its own on an edge nearer the code, its three
// figures reaching into the prose numbers' band, a blank code line numbered
// too. The code's numbers are the listing's and stay; the prose's go, and
// each paragraph reads whole.
TEST(TexFixtures, MarginNumbersBesideACodeCountOfItsOwnAreLeftOut) {
  auto md = convert("3050-text-margin-numbers-beside-numbered-code").body;
  // The prose's numbers run to 16, the code's from 98.
  std::regex numbered("(^|\n)[0-9]{1,2}( [A-Za-z]|\n|$)");
  EXPECT_FALSE(std::regex_search(md, numbered)) << md;
  expect_in_order(md,
                  {"The switch that follows is set when numbering is turned on, so that the macros further "
                   "down can ask whether a paragraph will carry numbers at all",
                   "may call it in a document of their own without harm.\n\n```\n 98 \\newif",
                   "\n102\n103 \\let\\endlinenumbers\\nolinenumbers\n```\n\nThe command to turn numbering "
                   "off again restores the paragraph’s ending as it was before,",
                   "which a later run reads in.\n\n```\n104 \\def\\nolinenumbers{%",
                   "```\n\nA last word on the starred forms: each resets the counter to one before it turns "
                   "numbering on, which a document that restarts its count in every chapter may want."});
}

// A review copy's numbers set once down the page's grid, not line by line:
// headings, a display and small references sit off that grid, so numbers
// stand between lines and beside references set nearly as small. They are the
// margin's all the same: none stands in the text, the paragraphs are whole.
TEST(TexFixtures, ReviewGridLineNumbersAreLeftOut) {
  auto md = convert("1380-text-review-grid-line-numbers").body;
  std::regex numbered("(^|\n)(\\*\\*)?[0-9]+( [A-Za-z]| \\*\\*|\n|$)");
  EXPECT_FALSE(std::regex_search(md, numbered)) << md;
  expect_in_order(
      md, {"# 1 Submitting a manuscript\n\nA manuscript sent for review carries a number beside each "
           "of its lines, so that a referee can point at a phrase",
           "and a reader of the text skips them without a thought.\n\nThe referee’s report",
           "short ones often begin again on every page.\n\n## 1.1 Sending the files",
           "in one archive:\n\n```\ntar czf paper.tar.gz paper.tex figures refs.bib\n```\n\nand name",
           "## 1.2 After acceptance", "may move the lines of a whole page.", "[1] A. Author and B. Writer.",
           "[2] C. Editor."});
}

// A proof copy's fixed column of numbers, each flush left and underlined,
// down the margin of a page that is mostly displays: few of its lines reach
// the measure, yet the column runs from the text block's first line to its
// last, so it is the margin's. No number stands in the text, and the
// sentence broken by a display reads on whole.
TEST(TexFixtures, ProofLineGridBesideDisplaysIsLeftOut) {
  auto md = convert("1670-text-manuscript-line-grid-beside-displays").body;
  std::regex numbered("(^|\n|\\| )[0-9]+( [A-Za-z0-9(]|\n| \\||$)");
  EXPECT_FALSE(std::regex_search(md, numbered)) << md;
  expect_in_order(md,
                  {"Let u be a function of bounded variation and f a Lipschitz function. Then for every t "
                   "we have",
                   "-almost everywhere in **R**. It is well known that every one-dimensional",
                   "The right side goes to naught as s comes down to t."});
}

// A link's emphasised word broken at a hyphen over the line's end is whole
// again, inside the one link and in one emphasis, not two spans apart.
TEST(TexFixtures, EmphasisedLinkWordBrokenAtALineEndIsWhole) {
  auto md = convert("1671-text-emphasised-link-word-broken-at-a-line-end").body;
  expect_each_once(md, {"It is used in the preparation of [*Introduktion til LATEX*]"
                        "(http://www.example.org/latex/bog), a Danish user manual,"});
}

// The contents filling the left of two columns, the abstract and a section
// opening the right: more white parts the contents' titles from their page
// numbers than the gutter after the numbers. Each number stays on its
// title's line, and the right column's text reads whole, no number in it.
TEST(TexFixtures, ContentsNumbersBeforeANarrowGutterStayWithTheirTitles) {
  auto md = convert("1672-columns-contents-numbers-before-a-narrow-gutter").body;
  expect_in_order(md,
                  {"**1 Introduction 1**", "**2 Installation 2**", "**17 What this package can not do 3**",
                   "**This package implements the layout requirements for the papers of a society of "
                   "engineers. This covers the transactions on energy conversion, the transactions on "
                   "power delivery, and the transactions on power systems.**",
                   "This document comprises the documentation for the package, which implements the "
                   "layout for the publications of the society. It is assumed that the reader",
                   "Every author should be particularly careful with these.\n"});
}

// A section's head and a paragraph across the page over a table of names
// and what they do in groups, each group's short bold head across the
// white between the two columns, no white around it: the paragraph reads
// whole and every group as rows under its head, not the names of all
// groups and then their descriptions.
TEST(TexFixtures, TableGroupHeadsUnderAHeadedParagraphKeepTheirRows) {
  auto md = convert("1381-table-group-heads-under-a-headed-paragraph").body;
  expect_in_order(
      md,
      {"# For the impatient\n\nA short overview of the commands this package offers.1 Of course, "
       "the label “complete nonsense” depends on what you are doing.",
       "**maybe useful commands**", "| colorstretch | shows grey boxes that show the badness of each line |",
       "| onecharbreak | suppresses breaks after one-letter words |", "**less useful commands**",
       "| boustrophedon | inverts every second line |",
       "| randomuclc | alternates between upper and lower case |", "**complete nonsense**",
       "| chickenize | replaces every word with a chicken |",
       "| randomfonts | changes the font between every letter |",
       "1 If you notice that something is missing, tell the author."});
}

// Command names written as a math backslash before a typewriter name (the
// default encoding's text faces hold no backslash): each name's code span
// holds its backslash, the set difference stays as it is set.
TEST(TexFixtures, BackslashFromTheSymbolFaceOpensItsCommandName) {
  auto md = convert("1141-code-backslash-from-symbol-face").body;
  expect_in_order(md, {"The two main commands are `\\supp` and `\\bsup`, whose style",
                       "the work is done by `\\@supp@inner`, which the user never calls.",
                       "A set difference such as A\\B is no command."});
  EXPECT_EQ(md.find("\\`"), std::string::npos) << md;
}

// The last page of a two-column article, its right column short: white runs
// across both columns beside the left column's second head. The left column
// is read whole before the right one.
TEST(TexFixtures, TwoColumnsWithWhiteAcrossBothAreReadColumnByColumn) {
  auto md = convert("52-two-column-white-across").body;
  expect_in_order(md, {"# 1 Orchards", "root deeply in the stony soil.", "# 2 Pruning",
                       "and the framework of the crown is set in the first five years.",
                       "A tree that has been neglected for a decade", "until the sap rises in the stocks."});
}

// Two REVTeX heads at one height, one opening each column, are two headings,
// each before its own column's text; white across both columns lower down
// does not cut the columns in halves.
TEST(TexFixtures, HeadsSideBySideInTwoColumnsStayApart) {
  auto md = convert("53-revtex-heads-side-by-side").body;
  auto hs = headings(md);
  for (const char* h : {"I. FIRST SECTION", "A. Second level", "B. Sheltered ledges", "II. THIRD SECTION"})
    EXPECT_EQ(std::count_if(hs.begin(), hs.end(), [&](const std::string& x) { return x.substr(2) == h; }), 1)
        << h << "\n"
        << md;
  expect_in_order(
      md,
      {"Lichens on the stones of a sea wall", "## I. FIRST SECTION\n\nThe sea wall of the harbour",
       "with a grid of known size laid over each of them.", "A. Second level", "within half a year.",
       "the wind or the light.", "B. Sheltered ledges\n\nSix ledges", "crust dissolves in the first rain.",
       "II. THIRD SECTION\n\nA wall that faces the sea", "laid over it."});
}

// Sections named "第 N 节" and one subsection with a two-character title:
// all three are headings, the subsection below its section.
TEST(TexFixtures, LoneShortCjkSubsectionIsAHeading) {
  auto md = convert("54-cjk-lone-subsection").body;
  auto hs = headings(md);
  EXPECT_EQ(std::count(hs.begin(), hs.end(), "1 第 1 节\u3000简介"), 1) << md;
  EXPECT_EQ(std::count(hs.begin(), hs.end(), "1 第 2 节\u3000基本用法"), 1) << md;
  EXPECT_NE(md.find("\n## 2.1 安装\n\n安装的方法很简单，只需要运行一个命令。"), std::string::npos) << md;
}

// A table of readings over three pages, each row the same text but for its
// digits: the rows at each page's top and foot come back on every page like
// a running head, but a head stands once in its band and rows stand one
// under another. Every row stays, in order, each entry once.
TEST(TexFixtures, TableRowsAtPageEdgesAreNoRunningHeads) {
  auto md = convert("70-table-rows-at-page-edges").body;
  std::regex row(R"(^\| (\d\d:\d\d) \| (\d\.\d) \| (\d+) \|$)");
  std::vector<int> entries;
  std::istringstream in(md);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row)) entries.push_back(std::stoi(m[3].str()));
  }
  std::vector<int> want(105);
  for (int k = 0; k < 105; ++k) want[k] = k + 1;
  EXPECT_EQ(entries, want) << md;
}

// Turned text: a sideways table on a page of its own, and row groups
// labelled up a table's side. Both are kept, read in their own direction:
// the caption whole, the table's columns and cells as set, not back to
// front.
TEST(TexFixtures, TurnedTextIsKeptInItsReadingOrder) {
  auto md = convert("71-turned-text").body;
  expect_in_order(md, {"Readings of the two stations",
                       "Table 1: Discharge of the lower river measured at three "
                       "gauges in spring",
                       "| Gauge | March | April | May |", "| Upper weir | 41 | 57 | 38 |",
                       "| Old bridge | 44 | 61 | 40 |"});
  EXPECT_EQ(count_of(md, "Week one"), 1u) << md;
  EXPECT_EQ(count_of(md, "Week two"), 1u) << md;
}

// Row groups labelled up the table's side: each label stands in the row it
// is centred on, every row in the one table. The labels were read as one
// row of their own between the groups ("| Week two Week one |"), and a
// label reaching into the next one's end was dropped as a copy of it.
TEST(TexFixtures, TurnedGroupLabelsStandWithTheirRows) {
  auto two = "\n" + convert("71-turned-text").body;
  EXPECT_NE(
      two.find(
          "\n|  | Monday | North | 12 |\n|---|---|---|---|\n| Week one | Tuesday | North | 14 |\n"
          "|  | Wednesday | South | 9 |\n|  | Monday | South | 11 |\n| Week two | Tuesday | North | 15 |\n"
          "|  | Wednesday | South | 8 |\n"),
      std::string::npos)
      << two;
  auto three = "\n" + convert("94-table-turned-group-labels").body;
  EXPECT_NE(three.find("\n|  | Monday | North | clear | 12 |\n|---|---|---|---|---|\n"
                       "| First week | Tuesday | North | rain | 14 |\n"),
            std::string::npos)
      << three;
  for (const char* row :
       {"\n| Second week | Tuesday | North | clear | 15 |\n",
        "\n| Third week | Tuesday | South | clear | 13 |\n|  | Wednesday | North | fog | 7 |\n\n"})
    EXPECT_NE(three.find(row), std::string::npos) << row << three;
  EXPECT_EQ(count_of(three, "\n| "), 9u) << three;  // every row in the table
  expect_in_order(three, {"Readings of the three gauges", "| First week |", "| Second week |",
                          "| Third week |", "The gauges were read at noon"});
}

// A label turned up the page's side beside a ruled table, on a page with a
// running head: the page reads as it does without the label (the table
// found by its rules, with its wrapped and empty cells, the head left out),
// and the label is kept once, after the page's text.
TEST(TexFixtures, TurnedLabelLeavesTheUprightPageInPlace) {
  auto with_label = convert("74-turned-label-beside-table").body;
  auto upright = convert("75-turned-label-beside-table-upright").body;
  const std::string label = "Readings not yet checked";
  EXPECT_EQ(count_of(with_label, label), 1u) << with_label;
  std::string without = with_label;
  if (auto at = without.find(label + "\n\n"); at != std::string::npos) without.erase(at, label.size() + 2);
  EXPECT_EQ(without, upright);
  for (const char* row : {"| Upper weir | read from the footbridge after the flood | 38 |",
                          "| Old bridge |  | 40 |", "| Mill race | gate shut for repairs all week | 35 |"})
    EXPECT_EQ(count_of(with_label, row), 1u) << row << "\n" << with_label;
  EXPECT_EQ(count_of(with_label, "Field notes of the lower river"), 0u) << with_label;
  expect_in_order(with_label, {"stand in the table below", "| Mill race", "After the table", label.c_str(),
                               "The third week"});
}

// Two exam pages side by side on one A3 sheet, their form fields and small
// ruled tables on one baseline grid: each page reads by itself, the left one
// first, its title a heading of its own and each table whole.
TEST(TexFixtures, TwoPagesOnOneSheetReadPageByPage) {
  auto md = convert("77-two-up-exam-sheet").body;
  expect_in_order(md, {"# 期末考试试卷\n", "课程名称：高等数学", "| 题号 | 一 | 二 | 三 | 总分 |",
                       "| 得分 |  |  |  |  |", "一、填空题", "1. 极限", "3. 曲线", "二、选择题",
                       "| 小题 | 1 | 2 | 3 | 4 |", "| 答案 |  |  |  |  |", "1. 下列函数中为奇函数的是",
                       "(A) 可导必连续 (B) 连续必可导 (C) 有界必收敛 (D) 以上都不对"});
}

// A subset font that reaches one glyph by two codes, one of them named in
// the encoding for a glyph the subset lacks: each character is read from
// the code the text uses ("COMAP", not "C/MAP").
TEST(TexFixtures, GlyphReachedByTwoCodesReadsAsItsCharacter) {
  auto md = convert("78-subset-shared-glyph-codes").body;
  EXPECT_EQ(md, "Follow COMAP on the Official page, Version 6.3.1 of the Work of Otto.");
}

// A paragraph set upside down below the page's upright text: it follows
// that text, its lines and their pieces in their order, the first word
// first and a word broken over two of its lines whole.
TEST(TexFixtures, UpsideDownParagraphReadsInItsOrder) {
  auto md = convert("79-upside-down-text").body;
  expect_in_order(md, {"The upright text of the page comes first", "low and clear.", "Then", "Geppetto",
                       "Antonio", "toward", "shook", "friends", "lives."});
  // Its words stand apart: the text runs leftwards, and so do its gaps.
  EXPECT_EQ(count_of(md,
                     "Then Geppetto took the fine piece of wood, thanked Mastro Antonio, and limped away "
                     "toward home. The two little old men shook hands and swore to be good friends for "
                     "the rest of their lives."),
            1u)
      << md;
}

// Heads set larger than their text, in a bold italic face, and run into it
// on the same line: each paragraph is one, its head at its start and apart
// from the paragraph before; a head alone on its line is a heading.
TEST(TexFixtures, RunInHeadsAtALargerSizeStayWithTheirText) {
  auto md = convert("80-run-in-large-head").body;
  for (const char* para : {"Goes well with__* roasted vegetables or sweet potato fries.\n",
                           "Keeps for__* three days in a closed box in the cold room, or a month frozen in "
                           "small portions.\n"}) {
    EXPECT_EQ(count_of(md, std::string("\n\n*__") + para), 1u) << para << "\n" << md;
  }
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 Instructions", "1 Notes"})) << md;
  EXPECT_EQ(count_of(md, "to melt the cheese.\n\n"), 1u) << md;
}

// A table whose columns are taken from its first row: a later row's piece
// under none of them stays in the row, beside the cell before it, and a
// remark alone beyond the last column stays with the row above it.
TEST(TexFixtures, TableRowPieceUnderNoColumnStaysInTheRow) {
  auto md = convert("72-table-cell-between-columns").body;
  expect_each_once(md, {"| it italian", "| kn kannada", "| kmr kurmanji", "| la latin"});
  for (const char* word : {"serbianc", "Slovenian", "spanish"})
    EXPECT_EQ(count_of(md, word), 1u) << word << md;
  EXPECT_EQ(count_of(md, "| Upper weir | 41 | 57 rebuilt in spring |"), 1u) << md;
}

// Sections at the body size, each opening a page under a head that carries
// its number, title and page number: the head goes, the section's own
// title under it stays, before its text.
TEST(TexFixtures, SectionTitleUnderANumberedHeadStays) {
  auto md = convert("73-heading-under-numbered-head").body;
  for (const char* title : {"1 Gathering", "2 Sampling", "3 Counting", "4 Keeping the records"}) {
    EXPECT_EQ(count_of(md, std::string(title) + "\n\nThe samples were taken"), 1u) << title << "\n" << md;
    EXPECT_EQ(count_of(md, title), 1u) << title << "\n" << md;
  }
}

// A recipe book's steps, each number set large and dropped beside the
// step's first two lines: every step a list item with its first line, none
// a heading; and the page foot naming each recipe's author beside the page
// number (one with a web address) is text, not furniture.
TEST(TexFixtures, DroppedStepNumbersAndAuthorFeetKeepTheirText) {
  auto md = convert("55-dropped-step-numbers").body;
  for (const char* step : {"1. Soak the barley overnight in cold water, then drain it and rinse it twice "
                           "under the tap until the "
                           "water runs clear.\n2. Melt the butter",
                           "3. Add the barley, the stock and the bay leaves, bring the pot to a boil and let "
                           "it simmer, half covered, "
                           "for an hour.",
                           "1. Boil the beets in their skins until a knife slides in easily, then peel them "
                           "under running water and "
                           "slice them.",
                           "2. Strain the juice through a cloth overnight, boil it with the sugar and pour "
                           "it into small glasses."})
    EXPECT_NE(md.find(step), std::string::npos) << step << "\n" << md;
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 Recipes", "2 Barley soup", "2 Rye bread",
                                                    "2 Plum cake", "2 Pickled beets", "2 Quince jelly"}))
      << md;
  EXPECT_EQ(count_of(md, "Author: "), 5u) << md;
  for (const char* foot : {"Author: Brad 3", "Author: Brad, after a recipe by Mira Holt @ www",
                           "Author: Ada, from the notes of her grandmother 5", "Author: Ada 7"})
    EXPECT_NE(md.find(foot), std::string::npos) << foot << "\n" << md;
  EXPECT_NE(md.find("Barley soup 3"), std::string::npos) << md;
}

// Steps set ragged right, where TeX broke a line short although the next
// word would have fitted ("... degrees. Pat" over "the roast dry ..."):
// each step is one list item with all its lines, and the paragraph after
// the steps stays a paragraph of its own.
TEST(TexFixtures, RaggedStepsBrokenShortStayWhole) {
  auto md = convert("76-ragged-steps").body;
  expect_in_order(
      md, {"1. Preheat the oven to between 200 and 350 degrees. Pat the roast dry and season with "
           "salt and pepper. Heat oil in a medium cast-iron skillet or Dutch oven over medium heat.\n",
           "\n5. Strain the liquid, pressing on the solids.",
           "\n8. Slice the roast thinly. Place the roast beef and cheese on the bottom-halves of "
           "the buns, and place under the broiler briefly to melt the cheese.",
           "\n9. Transfer the calzones to prepared baking pans and use your fingers to spread a "
           "light coat of olive oil on the exposed dough. Cook in the preheated oven until the "
           "crust is lightly browned.\n\nServe at once, with the jus in small bowls beside the "
           "plates."});
  for (int n = 1; n <= 9; ++n)
    EXPECT_EQ(count_of(md, "\n" + std::to_string(n) + ". "), 1u) << n << "\n" << md;
}

// One note a page, numbered as the pages are: a note's first line opens
// with its number like a running foot's page number, but the note goes on
// below it, and it stays whole.
TEST(TexFixtures, NotesNumberedLikeThePagesKeepTheirFirstLines) {
  auto md = convert("56-note-a-page").body;
  for (const char* note : {"1 The station was abandoned in the winter of the great storm and its lamp was "
                           "taken to the lighthouse on "
                           "the point, where it still turns.",
                           "2 The sections were marked with painted stones set fifty paces apart, a method "
                           "the wardens had used for as "
                           "long as anyone could remember.",
                           "3 The tide tables of the harbour office give those days a year ahead, and the "
                           "boatmen keep them pinned up "
                           "inside the door of the inn by the quay."})
    EXPECT_NE(md.find(note), std::string::npos) << note << "\n" << md;
}

// OT1 accents over a dotless i in Helvetica, upright, slanted and bold:
// the narrow letter's ink lies under part of the accent only, and slanted
// the accent's ink reaches past the letter; each is one accented letter.
TEST(TexFixtures, AccentsOverANarrowLetterJoinIt) {
  auto md = convert("76-sans-accent-dotless-i").body;
  EXPECT_EQ(count_of(md, "O título da tese e a epígrafe ficam no início do volume."), 3u) << md;
  EXPECT_NE(md.find("Epígrafe"), std::string::npos) << md;
  EXPECT_EQ(md.find("\u00B4"), std::string::npos) << md;
  EXPECT_EQ(md.find("\u0131"), std::string::npos) << md;
}

// Persian words written with a zero-width non-joiner ("پایان‌نامه"): the
// joiner, which XeTeX shows as a no-break space taken back at once, stays
// inside its word; no space parts the word's pieces.
TEST(TexFixtures, PersianNonJoinersStayInsideTheirWords) {
  auto md = convert("75-persian-non-joiners").body;
  std::ifstream in(varo::testing::source_dir() / "libs/strata/testdata/tex/75-persian-non-joiners.tex");
  std::string expected;
  for (std::string line; std::getline(in, line);) {
    size_t a = line.find("\\beginR "), b = line.find("\\endR");
    if (a == std::string::npos || b == std::string::npos) continue;
    if (!expected.empty()) expected += ' ';
    expected += line.substr(a + 8, b - a - 8);
  }
  ASSERT_EQ(count_of(expected, "\u200C"), 6u);
  const std::string plain = nfkc_form(md);
  EXPECT_EQ(plain, expected);
}

// Persian set with kashida: XeTeX stretches a joint between two joined
// letters with a row of spaces, each taken back at once by the next. Read
// as spaces, they parted the stretched words into their letters ("ال ل
// ه"). The stretched words read as the plain ones, whole.
TEST(TexFixtures, KashidaSpacesStayInsideTheirWords) {
  auto md = convert("1661-text-kashida-spaces-inside-persian-words").body;
  std::string plain = nfkc_form(md);
  for (size_t at; (at = plain.find("\u200C")) != std::string::npos;) plain.erase(at, 3);
  EXPECT_EQ(count_of(plain, "الله، جلجلاله، اکبر"), 2u) << md;
}

// An exam printed two up, two A4 pages on one A3 sheet whose lines share
// baselines: each half comes out whole, the left one first, and no line
// runs across from one half into the other.
TEST(TexFixtures, TwoUpSheetReadsEachHalfInTurn) {
  auto md = convert("74-two-up-exam-sheet").body;
  const char* in_order[] = {"北方师范学院考试试卷",
                            "| 题号 | 一 | 二 | 三 | 总分 |",
                            "一、填空题（共 4 小题，每小题 5 分，共 20 分）",
                            "1. 设随机变量 X 服从参数为 2 的泊松分布，则 X 的期望等于 ．",
                            "2. 袋中有三个红球和两个白球，任取两球都是红球的概率为 ．",
                            "第 1 页　共 2 页",
                            "二、单选题（共 4 小题，每小题 5 分，共 20 分）",
                            "1. 下列关于大数定律的说法中不正确的是哪一个",
                            "(A) 均值趋于稳定 (B) 方差趋于零 (C) 频率趋于概率 (D) 和趋于正态",
                            "2. 二次型的矩阵一定是下面的哪一种矩阵",
                            "(A) 对称矩阵 (B) 对角矩阵 (C) 正交矩阵 (D) 单位矩阵",
                            "某工厂生产的零件长度服从正态分布",
                            "第 2 页　共 2 页"};
  size_t at = 0;
  for (const char* text : in_order) {
    size_t found = md.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << "\n" << md;
    at = found + std::string(text).size();
  }
  // The left page's lines hold none of the right page's words.
  size_t right = md.find("二、单选题");
  for (const char* left_only : {"得分", "填空题", "泊松分布", "答题须知"})
    EXPECT_LT(md.find(left_only), right) << left_only << "\n" << md;
}

// A list of copyrights at a page's top: each item names a copyright and
// years like a journal's page furniture, but a bulleted line is an item, and
// the list keeps all its items, the first included.
// Lines at a page's foot that name a source (years and pages, a link, an
// ISBN) were left out as the page's furniture, though each is the
// document's text: a body sentence, a note, a list's last entry under a
// line that also gives a link, a reference entry, a title page's web
// address set on the row of its foot's text. The folios still go.
TEST(TexFixtures, SourcesAtThePageFootStayText) {
  auto md = convert("80-page-foot-sources").body;
  for (const char* kept : {"\n\nFor more, see Wilson and Madsen (2010, p. 47-52 and 135).\n\n",
                           "\n\n1 Taken from `http://en.wikibooks.org/wiki/LaTeX/Spacing`.\n\n",
                           "Xiao Y. Publishing in the fast lane. `http://www.creader.com/news/2001.htm`.",
                           "\n\n[2] D. E. Knuth. The TeXbook. 1984. ISBN 0-201-13448-9"})
    EXPECT_NE(md.find(kept), std::string::npos) << kept << "\n" << md;
  for (const char* folio : {"\n\n1\n\n", "\n\n2\n\n", "\n\n3"})
    EXPECT_EQ(md.find(folio), std::string::npos) << md;
  md = convert("2952-foot-link-beside-foot-text").body;
  EXPECT_EQ(count_of(md, "kit.edu"), 1u) << md;
  EXPECT_EQ(count_of(md, "Helmholtz Association"), 1u) << md;
}

// Typewriter lines whose words line up in columns were read as a table: a
// verbatim listing with its comments in a column of their own took the
// sentence after it in as a row ("| A signature is declared | as a ... |"),
// and a column of fields inside a listing cut the listing into pieces
// around a table. A table set in typewriter type with its rules stays one.
TEST(TexFixtures, AlignedListingsAreCodeAndTypewriterTablesStayTables) {
  auto md = convert("81-aligned-listing").body;
  for (const char* want :
       {"```\n\\OnehalfSpacing     % one and a half lines (default)\n\\DoubleSpacing      % double spacing\n"
        "\\SingleSpacing      % single spacing\n```",
        "\n\nA signature is declared as a sequence of two integers:\n\n",
        "```\nDss-Sig-Value ::= SEQUENCE {\n    r      INTEGER,\n    s      INTEGER,\n    other  "
        "OtherStruct\n}\n```",
        "| Option | Default | Meaning |\n|---|---|---|\n| lq | 100mm | width of the question column |\n"
        "| pq | 0pt | shift of the question |"})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
  for (const char* cell : {"| \\OnehalfSpacing", "| A signature", "| r |"})
    EXPECT_EQ(md.find(cell), std::string::npos) << cell << "\n" << md;
}

// A two-column table under a bold head whose second column is centred:
// rows whose formula starts away from the first row's fell out of the
// table, run together into a paragraph or into one cell with the next row.
TEST(TexFixtures, CentredColumnUnderABoldHeadKeepsItsRows) {
  auto md = convert("82-centred-column").body;
  for (const char* row :
       {"| Family | Formula |\n|---|---|\n| Acoraceae | P6 A6 G(3) |\n",
        "\n| Adoxaceae (Adoxa) | [K2 C4 A4\u00D72]\u2228[K3 C5 A5\u00D72]G(2) |\n",
        "\n| Araceae (Calla) | A6 G(3) |\n", "\n| Begoniaceae | P2-6 G(3) \u2228P2\u2228[2+2] A\u221E |\n",
        "\n| Cactaceae | K\u221E C\u221E A\u221E G(3) |"})
    EXPECT_NE(md.find(row), std::string::npos) << row << "\n" << md;
  EXPECT_EQ(count_of(md, "\n| "), 23u) << md;  // the head and 22 rows
}

// A built-up fraction inside a subscript (S with 2 1/2, A with 1/2) hangs
// below its row: its pieces stood as lines of their own and ended the
// table there, and the rows after it, with no bold head above them, fell
// out of the table into paragraphs.
TEST(TexFixtures, FractionInASubscriptStaysInItsCell) {
  auto md = "\n" + convert("92-table-fraction-in-subscript").body;
  for (const char* row : {"\n| Family | Formula |\n|---|---|\n| Campanulaceae (most) |",
                          "\n| Campanulaceae (Lobelia) | \u2191 K(5) C(2,3) A(5) G(3) |\n"
                          "| Cannaceae | K3 C3 S2 1/2 A1/2 G(3) |\n"
                          "| Caprifoliaceae | \u2228 \u2191 K(5) C(5) A5\u22284 G(2) |\n",
                          "\n| Celastraceae | K(4) C4 A4 G(2) |\n| Ceratophyllaceae |",
                          "\n| Crassulaceae | K(5-20) C5-20 A10-40 G5-20 |"})
    EXPECT_NE(md.find(row), std::string::npos) << row << "\n" << md;
  EXPECT_EQ(count_of(md, "\n| "), 14u) << md;  // the head and 13 rows
  EXPECT_EQ(count_of(md, "\n\n"), 0u) << md;   // nothing outside the table
}

// A shaded table carried onto a second page with its head repeated and one
// row under it: a head and one row were no table, the head came as a
// heading and the row as a paragraph.
TEST(TexFixtures, TableRowCarriedOntoAPageStaysInTheTable) {
  auto md = "\n" + convert("94-table-one-row-continued").body;
  EXPECT_NE(md.find("\n| Araliaceae | K5 C5 A5 G(5) |\n| Zygophyllaceae | K5 C5 A5+5 G(5) |"),
            std::string::npos)
      << md;
  EXPECT_EQ(count_of(md, "\n| "), 9u) << md;  // the head and eight rows
  EXPECT_EQ(md.find("\n#"), std::string::npos) << md;
}

// A table of check marks with no head whose first rows leave their first
// columns empty: the rows above the first full row were taken for lines of
// a head and folded into one ("| degree title |  | ✓ | ✓ | ✓ | ✓ ✓ | ✓ ✓ |").
TEST(TexFixtures, MarkRowsAboveTheFirstFullRowStayRows) {
  auto md = "\n" + convert("94-table-marks-above-full-row").body;
  const char* rows =
      "\n| grade |  |  |  | \u2713 | \u2713 | \u2713 |\n|---|---|---|---|---|---|---|\n"
      "| kind |  |  |  | \u2713 | \u2713 | \u2713 |\n"
      "| degree |  |  |  |  | \u2713 | \u2713 |\n"
      "| title |  | \u2713 | \u2713 | \u2713 | \u2713 | \u2713 |\n"
      "| school | \u2713 | \u2713 | \u2713 | \u2713 | \u2713 | \u2713 |\n";
  EXPECT_NE(md.find(rows), std::string::npos) << md;
  EXPECT_EQ(count_of(md, "\n| "), 8u) << md;  // eight rows, one table
}

// A table of figures whose upper rows are shorter than the rest, their
// last columns empty, under a head whose second line numbers the columns:
// those rows were taken into the head, each head cell holding a column read
// downward ("Size 80 90 100"). They are body rows under their columns; the
// head keeps its own lines.
TEST(TexFixtures, ShortRowsOfFiguresAboveTheBodyAreRows) {
  auto md = "\n" + convert("103-table-figure-rows-shorter").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  expect_in_order(md, {"\n| Size | 12", "| 32 |\n|---", "\n| 80 | 45 | 60 | 75 |  |  |  |\n",
                       "\n| 90 | 40 | 54 | 67 | 81 |  |  |\n", "\n| 100 | 36 | 48 | 61 | 73 | 85 |  |\n",
                       "\n| 110 | 33 | 44 | 55 | 66 | 77 | 88 |\n",
                       "\n| 150 | 24 | 32 | 40 | 48 | 57 | 65 |\n", "\n\nThe table gives the number"});
  for (const char* folded : {"Size 80", "12 45", "24 81"})
    EXPECT_EQ(md.find(folded), std::string::npos) << folded;
}

// Heads of two and three lines over a table's columns: a label centred over
// a group of columns, labels over the group's parts under it, labels raised
// between two head lines (a cell over two rows), one label alone on the
// head's top line. The head was cut from the table and read as lines of text
// before it ("Proposal Thesis", "Master Doctor Plain Joint"); a label over a
// group stands over each of its columns, top line first, and a caption over
// the table stays a paragraph of its own.
TEST(TexFixtures, GroupLabelsHeadEachColumnOfTheirGroup) {
  struct Case {
    const char* fixture;
    const char* head;
    const char* first_row;
    const char* before;  // the paragraph right before the table
    size_t rows;         // the head's and the body's
  };
  for (const Case& c :
       {Case{"99-thead-group-labels",
             "|  | Proposal Plain | Proposal Joint | Thesis Master Study | Thesis Master Trade | Thesis "
             "Doctor "
             "Study | Thesis Doctor Trade |",
             "| grade |  |  | \u2713 | \u2713 | \u2713 | \u2713 |", "in the head over the columns.", 9},
        Case{"100-table-group-label-alone", "| Family | Serif Upright | Serif Italic | Sans | Mono |",
             "| latin | Roman Book | Roman Italic | Grotesk | Courier |", "Table 1: Faces by family", 5}}) {
    auto md = "\n" + convert(c.fixture).body;
    std::string table = std::string(c.before) + "\n\n" + c.head + "\n|---";
    EXPECT_NE(md.find(table), std::string::npos) << c.fixture << "\n" << md;
    EXPECT_EQ(count_of(md, std::string("\n") + c.first_row + "\n"), 1u) << c.fixture << "\n" << md;
    EXPECT_EQ(count_of(md, "\n|---"), 1u) << c.fixture << "\n" << md;  // one table
    EXPECT_EQ(count_of(md, "\n| "), c.rows) << c.fixture << "\n" << md;
  }
}

// Row labels that are long key names in typewriter type, wider than a
// third of the table: the rows holding them were no table rows to the
// page's cut, which set them, and the rows after them, apart from the
// table ("| supervisor-enterprise-title | \u2713 | \u2713 | \u2713 |", "`class` \u2713").
TEST(TexFixtures, LongRowLabelsKeepTheTableWhole) {
  auto md = "\n" + convert("94-table-long-row-labels").body;
  const char* rows =
      "\n| supervisor-title |  |  |  | \u2713 | \u2713 | \u2713 |\n"
      "| supervisor-enterprise-title |  |  | \u2713 |  | \u2713 | \u2713 |\n"
      "| supervisor-enterprise-title* |  |  | \u2713 |  | \u2713 |  |\n"
      "| class | \u2713 |  |  |  |  |  |\n"
      "| class-id |  | \u2713 | \u2713 |  |  |  |\n"
      "| student-id | \u2713 | \u2713 | \u2713 | \u2713 | \u2713 | \u2713 |\n"
      "| secret-level |  |  |  | \u2713 | \u2713 | \u2713 |";
  EXPECT_NE(md.find(rows), std::string::npos) << md;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;  // one table
  EXPECT_EQ(count_of(md, "\n| "), 19u) << md;   // all its rows
}

// A row label too long for its cell goes on alone on the line under its
// row. Wider than the other labels (the first fixture), that line was cut
// off as a line across the table, and the rows under it read as a table
// of their own. Under the table's last row (the second, its marks set
// taller than the text), it was cut off with the note under the table and
// read as a paragraph after it.
TEST(TexFixtures, RowLabelGoingOnAloneStaysInTheTable) {
  auto md = "\n" + convert("2950-table-row-label-wrapped-alone").body;
  EXPECT_EQ(count_of(md,
                     "\n| marginpar | \u2717 | \u2717 | \u2713 |\n"
                     "| Affidavit (Selbstständigkeitserklärung) | \u2713 | \u2713 | \u2717 |\n"
                     "| abstract | \u2717 | \u2713 | \u2713 |\n"),
            1u)
      << md;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;  // one table
  EXPECT_EQ(count_of(md, "\n| "), 12u) << md;   // all its rows

  md = "\n" + convert("2951-table-last-row-label-wrapped").body;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  const auto at = md.find("locations?");
  ASSERT_NE(at, std::string::npos) << md;
  EXPECT_EQ(md.compare(md.rfind('\n', at) + 1, 2, "| "), 0) << md;  // in a row
  EXPECT_NE(md.find("|\n\n\u2020 Requires some setting up.\n\n"), std::string::npos) << md;
}

// A table of symbols and their command names set at the text's own line
// spacing, one row filling two of its three pairs: that row was taken for
// a wrapped line of the row above ("| ♢ ∠ | \\lozenge \\angle | ...").
TEST(TexFixtures, ShortRowOfASymbolTableIsARow) {
  auto md = "\n" + convert("96-table-symbol-row-short").body;
  expect_in_order(md,
                  {"\n| \u2662 | \\lozenge | \u2666 | \\blacklozenge | \u22c6 | \\bigstar |\n",
                   "\n| \u2220 | \\angle | \u2221 | \\measuredangle |  |  |\n",
                   "\n| \u29f8 | \\diagup | \u29f9 | \\diagdown | \u2035 | \\backprime |\n",
                   "\n| \u00f0 | \\eth | \u2222 | \\sphericalangle | \u2127 | \\mho |\n\nThe text after"});
  EXPECT_EQ(count_of(md, "\n| "), 9u) << md;  // nine rows, one table
}

// The same table at a page's foot under its caption, the page's text wider
// than the table: the last row, ending on a short name, is narrower than a
// row across the page must be, and was cut off below the table as a line.
TEST(TexFixtures, LastNarrowRowOfASymbolTableAtThePageFootStays) {
  auto md = "\n" + convert("99-table-symbol-last-row").body;
  expect_in_order(md, {"Table 4: AMS symbols of other kinds\n\n| \u25b3 | \\vartriangle |",
                       "\n| \u2204 | \\nexists | \u2132 | \\Finv | \u2205 | \\varnothing |\n",
                       "| \u00f0 | \\eth | \u2222 | \\sphericalangle | \u2127 | \\mho |"});
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;  // one table
  EXPECT_EQ(count_of(md, "\n| "), 9u) << md;    // every row in it
}

// A glossary set as a three-column long table, its letter groups parted by
// empty rows: the groups were cut apart at that white and the equation
// numbers of each group of one or two rows read as a column of their own
// after it ("3.4 c Speed of light 11.1"); the last entry, alone at the
// page's foot and naming a later chapter, was dropped as a running foot.
TEST(TexFixtures, GlossaryNumbersStayInTheirRows) {
  auto md = "\n" + convert("96-table-glossary-groups").body;
  expect_in_order(
      md, {"\n| A(t, s) | Area under the curve | 3.1\u20133.3 |\n|---|---|---|\n",
           "\n| Ar(u, v) | Reduced area of the strip | 3.4 |\n| c | Speed of light | 11.1 |\n",
           "\n| err(t) | Measurement error | 2.1, 6 |\n| errc(t) | Corrected measurement error | 2.2 |\n",
           "\n| F(\u03d5, m) | Flux through the second surface | 10.1 |\n",
           "\n| \u0398(y) | Phase of the outer ring | 1.1, 1.2, 1.5, 4 |\n",
           "\n| Hm(y) | Heat flow across the wall | 5.1 |\n", "| Loss in the long line | 6.1 |\n",
           "\n# Chapter 1 Loss in the long line\n"});
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;  // one table
  EXPECT_EQ(count_of(md, "\n| "), 14u) << md;   // a row an entry, each list whole in its cell
}

// A caption's number at the page's middle, in a larger face than its words
// so that its box starts higher, at the page's top: it was dropped as a
// page number alone on its row ("Table Fields").
TEST(TexFixtures, CaptionNumberAtThePageMiddleStays) {
  auto md = convert("94-table-caption-number-at-centre").body;
  EXPECT_EQ(md.rfind("Table **4** Fields\n\n| title | the thesis title |", 0), 0u) << md;
}

// A font whose box reaches far above its letters (Latin Modern's) holds the
// rules between a ruled table's tight rows inside its text's boxes: the
// rules under part of a row struck every word of the rows below them.
TEST(TexFixtures, RulesBetweenTightRowsStrikeNothing) {
  auto md = convert("92-table-rules-inside-font-box").body;
  EXPECT_EQ(md.find("~~"), std::string::npos) << md;
  for (const char* word : {"Meadow", "Fescue", "Brome", "dry", "Carex", "Juncus", "frozen"})
    EXPECT_NE(md.find(word), std::string::npos) << word << "\n" << md;
}

// A ruled table whose cells go on over several rows, partial rules under
// the rest of the row: the cells they span are no empty cells, and the
// table stays a table, a row a line.
TEST(TexFixtures, CellsOverSeveralRowsKeepTheRuledTable) {
  auto md = convert("92-table-rules-inside-font-box").body;
  const char* table =
      "lists them:\n\n| Meadow | Grasses | Fescue | early |\n|---|---|---|---|\n|  |  | Brome | late |\n"
      "|  |  |  | dry |\n| Marsh | Sedges | Carex | wet |\n|  | Rushes | Juncus | flooded |\n|  |  |  | "
      "frozen |\n\n"
      "The second survey";
  EXPECT_NE(md.find(table), std::string::npos) << md;
}

TEST(WriterFixtures, SphinxCopyrightListKeepsItsFirstItems) {
  auto md = convert("sphinx-copyright-list", "writers").body;
  std::ifstream in(varo::testing::source_dir() /
                   "libs/strata/testdata/writers/sphinx-copyright-list/license.rst");
  std::string list;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("* ", 0) == 0) list += "- " + line.substr(2) + "\n";
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(count_of(md, "\n\n" + list + "\n"), 1u) << list << md;
}

// Sphinx opens a chapter with its label's word and number on two lines and a
// rule above the title: one heading at the title's level.
TEST(WriterFixtures, SphinxChapterOpeningIsOneHeading) {
  auto md = convert("sphinx-copyright-list", "writers").body;
  auto hs = headings(md);
  EXPECT_EQ(std::count(hs.begin(), hs.end(), "1 CHAPTER ONE HISTORY AND LICENSE"), 1) << md;
  for (const auto& h : hs) {
    EXPECT_NE(h.substr(2), "CHAPTER") << md;
    EXPECT_NE(h.substr(2), "ONE") << md;
  }
  EXPECT_NE(md.find("# CHAPTER ONE HISTORY AND LICENSE\n\nThe program was first written"), std::string::npos)
      << md;
}

// An exam sheet's head: the ruled form box at the page's top keeps its first
// row, which names the school year, as a row of its table, and its last;
// the binding
// line's turned letters, spaced far apart up the page's edge, are one line
// after the page's text.
TEST(TexFixtures, ExamFormBoxAndBindingLineKeepTheirText) {
  auto md = convert("82-exam-binding-line").body;
  EXPECT_EQ(count_of(md, "2017–2018 学年度第 2 学期 | 课程类别：必修 |\n"), 1u) << md;
  EXPECT_EQ(count_of(md, " 座位号： | 外招 |\n"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n\n装订线"), 1u) << md;
  expect_in_order(md, {"2017–2018", "一、填空题", "3. 若矩阵可逆", "装订线"});
}

// A page set upside down whole, in two columns: read turned round, each
// column whole and in its order, the words of its lines apart.
TEST(TexFixtures, UpsideDownPageReadsColumnByColumn) {
  auto md = convert("83-upside-down-page").body;
  expect_in_order(md, {"First column of the turned page.", "weather of the day.", "The first week brought",
                       "a hand\u2019s breadth.", "Second column of the turned page.", "its summer mark.",
                       "The last reading of the month", "the state of the weir."});
  EXPECT_EQ(count_of(md,
                     "The gauges were read every morning before the boats went out, and the readings were "
                     "written into the log book"),
            1u)
      << md;
}

// A landscape page that its own rotation turns back for the reader reads as
// upright text, its words apart and its table whole.
TEST(TexFixtures, LandscapePageReadsUpright) {
  auto md = convert("84-landscape-page").body;
  EXPECT_EQ(count_of(md, "Readings of the lower river at three gauges, in the spring of the year"), 1u) << md;
  EXPECT_EQ(count_of(md,
                     "| Gauge | March | April | May |\n|---|---|---|---|\n| Upper weir | 41 | 57 | 38 |\n"
                     "| Old bridge | 44 | 61 | 40 |\n| Mill race | 39 | 52 | 35 |"),
            1u)
      << md;
}

// An en or em dash ending a line or a page is kept, with the next line's
// word right after it; only a hyphen there joins a broken word's halves.
TEST(TexFixtures, DashesAtLineEndsStayWithNoSpaceAdded) {
  auto md = convert("85-line-end-dashes").body;
  EXPECT_EQ(md,
            "The wait lasted a few minutes–nothing happened at all, and the second wait came—longer "
            "than the first one. The word intermediate is whole again, and pages 10–20 hold the rest of "
            "it.\n\nThe second paragraph goes on over the page, and the turn came\u2014just there, in the "
            "middle of "
            "a sentence that ends on the next page.");
}

// A line that opens with a dash: an attribution set off to the right and a
// dash-led item after a line ending short or ending a clause stand apart; a
// spaced dash carried over a full line's break stays in its sentence.
TEST(TexFixtures, DashLedLinesStandApartUnlessCarriedOverABreak) {
  auto md = convert("86-text-dash-led-lines").body;
  const char* paragraphs[] = {
      "The only medicine for suffering, crime, and all other woes of mankind, is wisdom. But it is quite "
      "another thing to open the box.",
      "\u2014 Thomas Huxley",
      "I would like a simple life yet all night I am laying poems away in a long box.",
      "\u2014 Anne Sexton",
      "The tools come in three kinds:",
      "\u2014 the first kind;",
      "\u2014 the second kind, which is set with a longer description than fits in one line of the page;",
      "\u2014 the third kind.",
      "The same kinds, one a line:",
      "\u2014 the first kind, set with a longer description than fits in one line;",
      "\u2014 the second kind;",
      "\u2014 the third kind.",
      "Options greater than 17pt are of little use unless you use scalable fonts or the bitmap ones that "
      "the printer has \u2014 the regular Computer Modern bitmap fonts only go up to 25pt.",
  };
  std::string want;
  for (const char* p : paragraphs) want += (want.empty() ? "" : "\n\n") + std::string(p);
  EXPECT_EQ(md, want);
}

// Curly quotes are kept as the PDF sets them, and a word space beside one
// is found on a tight line as beside a letter.
TEST(TexFixtures, CurlyQuotesStayWithTheirWordSpaces) {
  auto md = convert("87-text-curly-quotes").body;
  const std::string sentence =
      "Figures and tables are usually allowed to \u201Cfloat\u201D, which means that their placement is "
      "determined by the program; the \u2018d\u2019 column aligns on the point, and the users\u2019 "
      "feedback isn\u2019t lost.";
  EXPECT_EQ(md, sentence + "\n\n" + sentence);
}

// A sentence at a page's foot that names the document's copyright in
// passing, over two lines, is the document's text, both its lines.
TEST(TexFixtures, CopyrightSentenceAtThePageFootIsKept) {
  auto md = convert("88-text-copyright-sentence").body;
  EXPECT_TRUE(
      md.ends_with("please visit the information page of the project.\n\nThis guide is from the Charis "
                   "project version 6.101 and is copyright 1997\u20132022 SIL International."))
      << md;
}

// A reference list set ragged right with no hanging indent and no space
// between entries: an entry a paragraph, each whole.
TEST(TexFixtures, RaggedReferenceEntriesStayWholeAndApart) {
  auto md = convert("89-text-ragged-references").body;
  auto at = md.find("# References\n\n");
  ASSERT_NE(at, std::string::npos) << md;
  EXPECT_EQ(
      md.substr(at + 14),
      "Bailey, D. and Woo, A. (1995). The NAS parallel benchmarks 2.0. Technical report, The Pennsylvania "
      "State University CiteSeer Archives, Moffett Field, California.\n\n"
      "Kocher, C., Jaffe, J., and Jun, B. (1999). Differential power analysis. In *Lecture Notes in Computer "
      "Science*, volume 1666, pages 388–397.\n\n"
      "Lamport, L. (1994). *A Document Preparation System*. Addison-Wesley.\n\n"
      "Xiao, Y. (2001). Fast lanes.\n\n"
      "Young, M. (2003). *The Technical Writer’s Handbook*. University Science Books, Mill Valley, "
      "California.");
}

// The same list where an author's works of one year carry a letter after
// the year ("1999a", "2003b"): every entry still stands apart.
TEST(TexFixtures, RaggedReferenceEntriesWithLetteredYearsStayApart) {
  auto md = convert("92-text-ragged-reference-years").body;
  auto at = md.find("# References\n\n");
  ASSERT_NE(at, std::string::npos) << md;
  EXPECT_EQ(md.substr(at + 14),
            "Kocher, C., Jaffe, J., and Jun, B. (1999a). Differential power analysis. In *Lecture Notes in "
            "Computer Science*, volume 1666, pages 388–397.\n\n"
            "Kocher, C., Jaffe, J., and Jun, B. (1999b). Timing attacks on implementations of public key "
            "systems. Technical report, Cryptography Research, San Francisco.\n\n"
            "Moss, E. (2003b). *Field Notes on Storage*. University Press, Cambridge.\n\n"
            "Nash, T. (2003). Slow lanes.");
}

// An author-year reference list has no labels: a line at the margin opens an
// entry and the lines hung under it continue it, so each entry is one
// paragraph of its own. Paragraphs indented on their first line, read the
// other way round, stay as they were.
TEST(TexFixtures, HangingIndentEntriesStayWholeAndApart) {
  auto md = convert("85-author-year-references").body;
  std::vector<std::string> paragraphs;
  for (size_t a = 0; a < md.size();) {
    size_t b = md.find("\n\n", a);
    paragraphs.push_back(md.substr(a, b == std::string::npos ? std::string::npos : b - a));
    a = b == std::string::npos ? md.size() : b + 2;
  }
  struct Entry {
    const char *opens, *ends;
  };
  for (const Entry& e : std::initializer_list<Entry>{
           {"Bailey, D. and Woo, A. (1995). The NAS parallel benchmarks 2.0. Technical report, The "
            "Pennsylvania State University CiteSeer Archives",
            "Moffett Field, California."},
           {"Kocher, C., Jaffe, J., and Jun, B. (1999). Differential power analysis. In *Lecture Notes in "
            "Computer Science*, volume 1666, pages 388\u2013397.",
            "397."},
           {"Lamport, L. (1994). *A Document Preparation System*. Addison-", "Wesley."},
           {"Xiao, Y. (2001). Fast lanes.", "Fast lanes."},
           {"Young, M. (2003). *The Technical Writer\u2019s Handbook*. University Science Books",
            "Mill Valley, California."},
           {"The first paragraph of the method runs over two lines of the page and ends here.", "ends here."},
           {"The second paragraph is set the same way, with its first line indented and its second line at "
            "the margin.",
            "at the margin."},
       }) {
    size_t n = std::count_if(paragraphs.begin(), paragraphs.end(), [&](const std::string& p) {
      return p.starts_with(e.opens) && p.ends_with(e.ends);
    });
    EXPECT_EQ(n, 1u) << e.opens << "\n" << md;
  }
  // Entries set by hand with \hangindent at a page's foot, the last of one
  // line: the hung line stays with its entry, the next entry apart.
  auto foot = convert("80-page-foot-sources").body;
  EXPECT_NE(
      foot.find("\n\nKocher C, Jaffe J. Differential power analysis. Lecture Notes in Computer Science, "
                "1999, `http://www.example.org/`.\n\nXiao Y. Publishing in the fast lane."),
      std::string::npos)
      << foot;
}

// A two-column table between two paragraphs on a small page, set closer to
// them than a banner's white: the paragraphs' lines run across the white
// between the table's columns, and the table still reads row by row.
TEST(TexFixtures, TableBetweenParagraphsKeepsItsRows) {
  auto md = convert("86-table-rules-above-below").body;
  expect_in_order(md, {"The plant families below are those collected on the northern meadows in the second "
                       "summer, each with the formula of its flower as the field notes give it.\n\n",
                       "| Family | Formula |\n|---|---|\n| Acoraceae | P6 A6 G3 |\n",
                       "\n| Anacardiaceae | K5 C5 A10 G1 |\n| Apocynaceae | K5 C5 A5 G2 |\n"
                       "| Araliaceae | K5 C5 A5 G5 |\n",
                       "\n\nThe list goes on with the families of the wet ground by the river, whose flowers "
                       "open a month later than those of the dry slopes."});
  EXPECT_EQ(count_of(md, "\n| "), 10u) << md;  // the head and nine rows
}

// A framed example's source lines, short and no sentences, set one under
// another above the drawing they make and its caption on one shaded
// background: a column of text, kept in the body, not a drawing's labels.
TEST(TexFixtures, FramedExampleSourceAboveItsCaptionStays) {
  auto md = convert("87-table-framed-example-listing").body;
  expect_in_order(md, {"The example below sets one drawing with its caption.", "\\begin{figure}",
                       "\\centering", "\\setkeys{content=box}", "\\drawbox{first}", "\\caption{A}",
                       "\\setkeys{name=true}", "\\drawbox{second}", "\\end{figure}", "Figure 1: A",
                       "The options set in one box hold for the boxes after it."});
}

// A family tree's boxes of names, dates and places are text: each box
// reads as a line of its own where the drawing stands, before its caption.
// A plot's numeric ticks, under the next caption, stay out, and so do the
// same three names marked on each of two page pictures.
TEST(TexFixtures, DrawingOfNamedBoxesKeepsItsWords) {
  auto md = convert("940-figure-tree-node-words").body;
  expect_in_order(md, {"each person in a box of their own.", "\n\nJohann Weber 1712 Basel miller\n\n",
                       "\n\nAnna Keller 1718 Zurich weaver\n\n", "\n\nLukas Weber 1745 Basel baker\n\n",
                       "Figure 1: The miller", "against the hour.\n\nFigure 2: The gauge by the hour",
                       "their parts marked.\n\nFigure 3: Two pages", "Closing words after the figures."});
  for (const char* mark : {"sheet", "block", "margin"}) EXPECT_EQ(md.find(mark), std::string::npos) << mark;
  EXPECT_FALSE(std::regex_search(md, std::regex("(^|\n)[0-9 ]+(\n|$)"))) << md;
}

// The same boxes atop a page after a paragraph left open at the page
// before's foot, the first box opening in lower case: the box is the
// drawing's text, not the paragraph's rest.
TEST(TexFixtures, DrawingOfNamedBoxesAtopAPageIsNoParagraphsRest) {
  auto md = convert("941-figure-named-boxes-atop-a-page").body;
  expect_in_order(md,
                  {"with the trades and the towns\n\nmiller Johann Weber 1712\n\n", "weaver Anna Keller",
                   "baker Lukas Weber 1745", "Figure 1: The miller", "After the drawing the text goes on."});
}

// A title page drawn small in a frame: the supervisor and the date under
// its lines of prose are the page's text, read before the caption.
TEST(TexFixtures, DrawnTitlePageKeepsTheWordsAtItsFoot) {
  auto md = convert("1010-figure-drawn-title-page-foot").body;
  expect_in_order(md, {"with the supervisor and the date at its foot.", "John Smith",
                       "at Stellenbosch University*\n\nSupervisor: Mr. R.T. Johns\n\nDecember 2007\n\n",
                       "Figure 1: Title page of an assignment", "names the degree in full."});
}

// Heads centred one under the other, each a sentence of its own, read as
// lines of their own; a centred title broken by hand mid-phrase stays one.
TEST(TexFixtures, CentredSentencesEachReadAsALine) {
  auto md = convert("1011-centred-heads-each-a-sentence").body;
  expect_in_order(
      md, {"ETYMOLOGY OR THE PART OF THE SPEECH.\n\n", "\n\nI. THE VERB, *al-fi’lu*.\n\n",
           "\n\nA. General View.\n\n", "\n\nB. Derived Forms.\n\n",
           "\n\nA Font for Classical Studies and Medieval Manuscripts\n\n", "the text goes on as usual."});
}

// An author's name raised after the word they changed, touching it, is a
// word of its own; raised letters of an ordinal or a title stay with theirs.
TEST(TexFixtures, RaisedAuthorTagsStandApartFromTheirWords) {
  auto md = convert("1012-text-raised-author-tags").body;
  expect_in_order(md, {"taht Green makes a single Green faulty", "amino acid lysine Green by themselves.",
                       "like you and me! Mister Orange I should", "on the 19th of May, said Mme Curie."});
}

// The same names raised after words added in italics: a word in TeX's
// text italics (CMTI10) is a word, the name after it one of its own, where
// a formula's letter in math italics takes its script.
TEST(TexFixtures, RaisedAuthorTagAfterAnItalicWordStandsApart) {
  auto md = convert("1770-text-raised-author-tag-after-an-italic-word").body;
  expect_in_order(md, {"a gene *that* Green makes", "amino acid *lysine* Green by themselves",
                       "they are *continually* Green supplied"});
}

// The first italic paragraph on its page, its word spaces squeezed to a
// ninth of an em: its first words part too, before the line's letters
// have shown that the face's letters touch.
TEST(TexFixtures, TightItalicLineFirstOnItsPagePartsItsFirstWords) {
  auto md = convert("1013-text-tight-italic-first-on-page").body;
  expect_each_once(
      md, {"*Nam dui ligula, fringilla a, euismod sodales, sollicitudin vel, wisi. Morbi auctor lorem "
           "non justo. Nam lacus libero, pretium at,",
           "erat ligula aliquet magna, vitae ornare odio metus a mi.*", "After it the text goes on"});
}

// Lines shrunk to a tenth of an em between their words, in a face that
// kerns "qu" apart: the kern kept the first word spaces under the bar of a
// face whose letters touch, and each space missed after it kept the next
// ones under it too ("quamintellus. Nullamcursuspulvinarlectus"). Every
// word space of a line is one width; the line's words part at all of them.
// Not at gaps as wide after capitals (a math capital's correction is so
// wide), nor in a line that parts its words at wider gaps (tracking).
TEST(TexFixtures, TightLineInAFaceKerningLettersApartPartsItsWords) {
  auto md = convert("1060-text-tight-line-kerned-apart-letters").body;
  for (const char* words :
       {"**Donec bibendum quam in tellus. Nullam cursus pulvinar lectus. Donec et mi. Nam vulputate metus eu "
        "enim.",
        "Quisque ullamcorper placerat ipsum. Cras nibh. Morbi vel justo vitae lacus tincidunt ultrices.",
        "Lorem ipsum dolor sit amet, consectetuer adipiscing elit. In hac habitasse platea dictumst.",
        "felis odio placerat quam, ac pulvinar elit purus eget enim.", "of the whole town it was ENACTED.",
        "The table, the rifle and the cable stand"})
    EXPECT_NE(md.find(words), std::string::npos) << words << "\n" << md;
}

// A ruled table inside the right column of two, its second column of short
// cells starting lines at an x of its own: three columns of line starts,
// the last filling little of its span, read as a table across the page,
// and each row of the left column's prose ran into the right column's
// ("adipiscing **Do not include any page numbers.** They will be added
// elit."). The right column's prose runs across that x above the table,
// justified to its edge: the columns read one after the other.
TEST(TexFixtures, TableInsideTheRightColumnLeavesTheColumnsWhole) {
  auto md = convert("1061-text-table-inside-right-column").body;
  expect_in_order(md,
                  {"# UNITS\n\nLorem ipsum dolor sit amet, consectetuer adipiscing elit. Ut purus elit,",
                   "vestibulum turpis. Pellentesque cursus luctus mauris.\n\nNulla malesuada porttitor diam.",
                   "Vestibulum pellentesque felis eu massa.\n\n# PAGE NUMBERS\n\n"
                   "**Do not include any page numbers.** They will be added when the final proceedings are "
                   "produced.\n\n# TEMPLATES\n\nTemplate documents for the recommended word processing",
                   "So make sure that this done when generating them.\n\nTable 1: Summary of styles"});
}

// Two columns over a head and a paragraph across the page, set closer than
// a banner's white, a block of formulas at one indent in the left column:
// the lines across hid the gutter from the page's profile, and the
// columns' lines were read across both as rows ("… each In these
// expressions …"). With a head across over the columns as well, and the
// paragraph under them ending in a formula whose subscript stands right of
// the gutter, the right column was read after the paragraph. Each column
// reads whole, the left first, then the head and the paragraph under them.
TEST(TexFixtures, ColumnsOverLinesAcrossSetCloseReadColumnByColumn) {
  const std::pair<const char*, const char*> fixtures[] = {
      {"950-text-columns-over-close-appendix", nullptr},
      {"951-text-columns-between-close-heads", "The second part of the model\n"},
  };
  for (const auto& [fixture, head] : fixtures) {
    SCOPED_TRACE(fixture);
    auto md = "\n" + convert(fixture).body;
    std::vector<const char*> order;
    if (head) order.push_back(head);
    for (
        const char* piece :
        {"\nThe spinors are written in terms of two components, each state weighted by its helicity, and the "
         "whole of the calculation is carried out with them from the first step to the last one:",
         "\nand for the antiparticle the sign changes, as it does for every state of the other helicity:",
         "fitted by the method of least squares to the points that were measured on it.\n",
         "\nIn these expressions the centre of the star is given by the first two coordinates, and the angle "
         "is measured from the axis of the image.",
         "with the differences between them as the errors of the measures.\n", "\nAppendix\n",
         "\nConsider once again the task that computes the profile of the curve, with the distances taken in "
         "the other direction and the angle measured from the other axis of the image"})
      order.push_back(piece);
    expect_in_order(md, order);
  }
}

// The Markdown's paragraphs, in order.
std::vector<std::string> paragraphs_of(const std::string& md) {
  std::vector<std::string> out;
  for (size_t at = 0; at < md.size();) {
    size_t end = md.find("\n\n", at);
    if (end == std::string::npos) end = md.size();
    if (end > at) out.push_back(md.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// A family tree of framed boxes set close side by side, a chart of such
// boxes labelled in lower case, a tree under its listing and one of boxes
// under title bars: each box reads whole as a paragraph of its own, one
// box after another along each row, the rows top to bottom; no table runs
// across them and no name heads the page.
TEST(TexFixtures, FramedBoxesSideBySideReadOneBoxAtATime) {
  const struct {
    const char* fixture;
    std::vector<std::vector<const char*>> boxes;  // each box's pieces, in order
  } cases[] = {
      {"980-figure-tree-framed-boxes-side-by-side",
       {{"The family of the miller"},
        {"Johann Weber", "1712 Basel", "1770 Bern", "miller"},
        {"Anna Keller", "1718 Zurich", "1781 Bern", "weaver"},
        {"Lukas Weber", "1745 Basel", "1802 Thun", "baker"},
        {"Marta Weber", "1748 Bern", "1799 Biel", "spinner"},
        {"Peter Weber", "1751 Bern", "1820 Olten", "carter"},
        {"Figure 1: The miller"},
        {"After the drawing the text goes on"}}},
      {"981-figure-chart-boxes-in-lower-case",
       {{"The kin of the first child"},
        {"great", "grandfather"},
        {"great", "grandmother"},
        {"great", "grandfather 2"},
        {"grandfather"},
        {"grandmother"},
        {"granduncle"},
        {"first child"},
        {"second child"},
        {"The chart ends here"}}},
      // The first row close under the listing that draws the tree, in one
      // framed example.
      {"1240-figure-tree-boxes-under-their-listing",
       {{"At each level the boxes"},
        {"```", "\\begin{tikzpicture}", "{input{example.family.graph}}", "\\end{tikzpicture}", "```"},
        {"Grandpa Smith * 1949"},
        {"Grandma Smith * 1952"},
        {"Grandpa Doe * 1955"},
        {"Grandma Doe * 1956"},
        {"John Smith * 1980"},
        {"Jane Doe * 1982"},
        {"Arthur Smith * 2008"},
        {"Berta Smith * 2010"},
        {"After the example the text goes on"}}},
      // Boxes with a title bar over their lines beside boxes without one.
      {"1243-figure-tree-titled-boxes",
       {{"The tree of the smiths"},
        {"**2**", "Charles Smith", "1722 London", "1764 London"},
        {"**3**", "Jane Bowden", "1724 Leeds", "1802 York"},
        {"Abraham Bowden", "1740 London", "1740 London"},
        {"**1**", "Elizabeth Smith", "1744 London", "1812 Boston"},
        {"Michael Smith", "1758 Dover", "1790 Bath"},
        {"After the tree the text goes on"}}},
  };
  for (const auto& c : cases) {
    const auto md = convert(c.fixture).body;
    EXPECT_EQ(md.find('|'), std::string::npos) << c.fixture << "\n" << md;
    EXPECT_EQ(md.find('#'), std::string::npos) << c.fixture << "\n" << md;
    const auto paragraphs = paragraphs_of(md);
    ASSERT_EQ(paragraphs.size(), c.boxes.size()) << c.fixture << "\n" << md;
    for (size_t k = 0; k < paragraphs.size(); ++k) {
      size_t at = 0;
      for (const char* piece : c.boxes[k]) {
        const size_t found = paragraphs[k].find(piece, at);
        ASSERT_NE(found, std::string::npos) << c.fixture << ": " << piece << " in\n" << paragraphs[k];
        at = found + std::strlen(piece);
      }
    }
  }
}

// Two flow frames side by side under a title frame, each outlined and the
// text block too: the outlines make no table, and the frames read one after
// the other, each sentence whole.
TEST(TexFixtures, FlowFramesSideBySideReadAsColumns) {
  const auto md = convert("2660-order-flow-frames-side-by-side").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(md,
                  {"# Keeping bees in the valley",
                   "Bees were kept on the farms of the valley long before the first road came over the pass",
                   "The wax was sold at the market in the town, where candle makers bought it by the pound",
                   "and wonder how anyone could have made so fine a thing from straw",
                   "Today a few young people have taken up the craft again, and in the summer the hum of the "
                   "bees can be heard once more",
                   "The keepers meet in the inn each autumn to talk of the year, of the swarms they lost and "
                   "those they caught, and of the weather that ruled it all."});
}

// Flowchart symbols drawn with strokes, each named inside, beside the
// paragraph describing it: the name reads as a paragraph of its own before
// that paragraph, which reads whole, its broken word joined.
TEST(TexFixtures, SymbolNamesBesideTheirTextReadBeforeIt) {
  const auto md = convert("1241-figure-symbol-labels-beside-their-text").body;
  const std::vector<std::string> expected = {
      "The package draws the following symbols, each one named inside:",
      "PROCESS",
      "**Process** \u2013 Any processing function; or defined operations causing change in value, form or "
      "location of information.",
      "STORAGE",
      "**Storage** \u2013 Input or output using any kind of online storage.",
      "TERMINAL",
      "**Terminal** \u2013 A terminal point in a flowchart: start, stop, halt, delay or interrupt. It may "
      "show "
      "exit from a closed subroutine.",
      "The symbols can be joined by arrows drawn between their anchors."};
  EXPECT_EQ(paragraphs_of(md), expected) << md;
}

// A fan chart's segments, each person's lines set across its spoke: at a
// slant each segment reads whole as one paragraph, its short name over a
// longer line kept; the two end segments, turned a quarter beside the
// slanted ones, read line by line in order, no line run into another's.
TEST(TexFixtures, FanChartSegmentsReadWhole) {
  const struct {
    std::vector<const char*> lines;
    bool slanted;
  } segments[] = {
      {{"Caspar Diettl", "ca. 1550", "ca. 1611 in Eger", "Weißgerber"}, false},
      {{"Lorenz Hoyer", "ca. 1560", "ca. 1640 in Eger", "Bauer in Eger"}, true},
      {{"Rosina Grassoldt", "November 29, 1651", "August 2, 1672", "Tuchmacherin"}, true},
      {{"Niklas Michel", "ca. 1530", "ca. 1601 in Eger", "Tuchmacher in Eger"}, true},
      {{"Agathe Keßler", "ca. 1550", "ca. 1630 in Eger", "Bürgerstochter"}, true},
      {{"Georg Neumann", "ca. 1530", "ca. 1610 in Eger", "Ratsherr in Eger"}, true},
      {{"Ursula Trapp", "June 27, 1567", "June 16, 1585", "Gerberin"}, true},
      {{"Katharina Hammer", "ca. 1545", "ca. 1620 in Eger", "Müllerin"}, false},
  };
  const auto md = convert("1110-figure-fan-chart-turned-segments").body;
  // The names are set in italics.
  auto paragraphs = paragraphs_of(md);
  for (auto& p : paragraphs) std::erase(p, '*');
  for (const auto& s : segments) {
    const auto first = std::find_if(paragraphs.begin(), paragraphs.end(),
                                    [&](const std::string& p) { return p.starts_with(s.lines[0]); });
    ASSERT_NE(first, paragraphs.end()) << s.lines[0] << " in\n" << md;
    if (s.slanted) {
      size_t at = 0;
      for (const char* line : s.lines) {
        const size_t found = first->find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << *first;
        at = found + std::strlen(line);
      }
      continue;
    }
    ASSERT_LE(s.lines.size(), size_t(paragraphs.end() - first)) << md;
    for (size_t k = 0; k < s.lines.size(); ++k) EXPECT_EQ(first[long(k)], s.lines[k]) << md;
  }
}

// A paragraph framed and turned a quarter up a drawing's side, beside the
// drawing's upright labels, was left out with the drawing as a label. It
// reads whole, a paragraph of its own after the drawing's words beside it;
// the ticks turned along the drawing's foot stay out of it and of the text.
TEST(TexFixtures, ParagraphTurnedAQuarterInADrawingIsKept) {
  const auto md = convert("2750-drawing-turned-paragraph").body;
  const auto paragraphs = paragraphs_of(md);
  const std::string turned =
      "The crates of winter apples stand here along the cold wall and are turned by hand every week.";
  const auto at = std::find(paragraphs.begin(), paragraphs.end(), turned);
  ASSERT_NE(at, paragraphs.end()) << md;
  EXPECT_EQ(count_of(md, "winter apples"), 1u) << md;
  EXPECT_EQ(md.find("row "), std::string::npos) << md;
  expect_in_order(md, {"The store keeps its crates in the frames drawn below.", "Figs Dates", turned.c_str(),
                       "The frames are swept clean before the new crop comes in."});
}

// A tree's boxes in rows, three of them turned a quarter between upright
// ones, two of those one over the other: every turned box's lines were run
// into one line at their common middle, interleaved ("RosaKunzUrsKunz"),
// and the row beside them read as a table. Each turned box now reads whole
// and in its order, after the page, the upright boxes one at a time.
TEST(TexFixtures, TurnedBoxesAmongUprightOnesReadEachWhole) {
  const std::vector<std::vector<const char*>> turned = {
      {"Hans Gerber", "ca. 1650", "May 2,", "1720 in", "Aarau (Aargau)"},
      {"Urs Kunz", "ca. 1660", "June 9,", "1731 in", "Olten (Solothurn)"},
      {"Rosa Kunz", "ca. 1690", "March 3,", "1748", "Olten (Solothurn)"},
  };
  auto md = convert("1170-figure-tree-boxes-turned-a-quarter").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  for (const char* box :
       {"Eva Lutz** * 1674 Baden † 1749 Baden *weaver", "Anna Keller** * 1678 Zug † 1751 Baden *spinner"})
    EXPECT_NE(md.find(box), std::string::npos) << box << " in\n" << md;
  // The names are bold, the stars escaped.
  std::erase(md, '*');
  std::erase(md, '\\');
  size_t at = 0;
  for (const auto& box : turned)
    for (const char* line : box) {
      const size_t found = md.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << md;
      at = found + std::strlen(line);
    }
}

// A grid of swatches named under them, three names broken at a hyphen
// over two lines: one in a middle column, its rest read as a line after
// the row ("paintMus-" over "tardYellow"); one in the first column of the
// row the grid's rows set apart end on, its rest run on after the row's
// last name; one at the last row's end, read whole before as well.
TEST(TexFixtures, SwatchNamesBrokenAtAHyphenReadWholeInTheirRows) {
  const auto md = convert("1171-figure-swatch-labels-broken-at-hyphen").body;
  const std::vector<std::string> want = {
      "The paints of the workshop are named below, a swatch each.",
      "paintRed paintBlue paintGreen paintGrey",
      "paintOrange paintTeal paintMustardYellow paintOlive",
      "paintCyan paintPink paintBrown paintLime",
      "paintPlum paintSand paintMauve paintSlate",
      "paintRobinsEggBlue paintWhite paintSage paintRust",
      "paintCoral paintMint paintLilac paintBubblegumPink",
      "After the grid the text goes on with the paints of the shed.",
  };
  EXPECT_EQ(paragraphs_of(md), want) << md;
}

// Options set in under a paragraph, each opened by a dash, its further
// lines hung deeper under its text: the first option a short line alone,
// the second's hung line ending short too. That line was read as a
// paragraph of its own; each option now reads whole.
TEST(TexFixtures, DashItemsSetInUnderAParagraphReadWhole) {
  const auto md = convert("1111-lists-dash-items-after-a-paragraph").body;
  const std::vector<std::string> want = {
      "The macro draws the ornament whose number is asked for, which must lie between one and one hundred "
      "and "
      "ninety six. It may also be used alone, as a picture of its own set at the current point. The possible "
      "options are:",
      "\u2014 scale = factor. The factor is a number (one by default).",
      "\u2014 opacity = number. The opacity is a number between zero and one that allows some transparency "
      "when it is below one.",
      "\u2014 width = length sets the width. If the height is not given, the ratio of the picture is kept as "
      "it was drawn.",
      "\u2014 height = length sets the height. If the width is not given, the ratio of the picture is kept "
      "as "
      "it was drawn.",
      "\u2014 color = colour sets the colour of the ornament. By default the colour is the one the default "
      "colour macro names, which the user may set anew; it holds black when the package is loaded."};
  EXPECT_EQ(paragraphs_of(md), want) << md;
}

// A CV's dates set flush right in a narrow column, each on the first line
// of an entry of two lines: each date reads with its entry, after the head.
TEST(TexFixtures, CvDatesReadWithTheirEntries) {
  auto md = convert("87-table-cv-dates").body;
  expect_in_order(
      md, {"Work", "1844\u20131846 Teacher, Lowood School, Lowood.", "Teaching all grades of the school.",
           "1846\u20131847 Governess, Thornfield Hall, near Millcote.", "Governess of a ward, ten years old.",
           "1847 Village teacher, girls\u2019 school, Morton.", "Teaching all village girls, all grades.",
           "1849\u20131867 Home schooling, Ferndean.", "Teaching my children, a son and a daughter."});
}

// Authors set side by side, three to a row, over the paper's columns: each
// author's lines read together, one author after another, and no table.
TEST(TexFixtures, AuthorsSideBySideReadOneAuthorAtATime) {
  auto md = convert("92-side-author-blocks").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  const std::vector<std::vector<const char*>> authors = {
      {"Mara Quist", "Harbour Survey Office", "Bergen, Norway", "mara\\@survey.example",
       "Institute for Marine Records and Charts"},
      {"Tomas Ek", "Coastal Institute", "Oslo, Norway", "tomas\\@coast.example"},
      {"Ilse Brand", "Weather Desk", "Troms\u00f8, Norway"},
      {"Anna Dahl", "Polar Station", "Longyearbyen, Svalbard"},
      {"Per Holm", "Fjord Laboratory", "\u00c5lesund, Norway"},
      {"Karin Lund", "Tide Gauge Service", "Stavanger, Norway", "karin\\@gauge.example"},
  };
  size_t end = 0;
  for (const auto& lines : authors) {
    // Each author's lines after the one before, and before the next author.
    size_t at = md.find(lines.front());
    ASSERT_NE(at, std::string::npos) << lines.front() << "\n" << md;
    EXPECT_GE(at, end) << lines.front() << "\n" << md;
    for (const char* line : lines) {
      size_t found = md.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << md;
      EXPECT_EQ(count_of(md, line), 1u) << line << "\n" << md;
      at = found;
    }
    end = at;
  }
  expect_in_order(md, {"Karin Lund", "## Abstract", "## 1 Introduction"});
}

// Two columns with a rule between them, short lines in both and white across
// both at one height: the left column reads whole before the right one, a
// list run over from one into the other in its order.
TEST(TexFixtures, ColumnsApartByARuleReadColumnByColumn) {
  auto md = convert("92-side-column-rule").body;
  expect_in_order(md, {"Contents of the lesson", "Weighing a load", "C Writing it down", "Handouts",
                       "Course plan", "Sign-up sheet", "Timetable", "Extra exercises", "Reminders",
                       "Buy the reference book", "Reading", "Read pages 10 to 14 and 20 to 22", "Exercises",
                       "Do exercises 3 to 7 on page 15", "Text of the section."});
}

// A filler paragraph over several pages, set so that its lines come back at
// the same places at each column's top: the lines read on into the column
// at the paragraph's leading, so they stay, while the head and foot, set
// apart by white, go.
TEST(TexFixtures, ParagraphLinesRepeatingAtTheColumnTopStay) {
  auto md = convert("88-repeat-filler-paragraph").body;
  // Twenty-six sets of ten fillers, each filler two sentences of "welcomes".
  EXPECT_EQ(count_of(md, "FR-24 welcomes you to Lyon and its old town."), 260u) << md;
  EXPECT_EQ(count_of(md, "welcomes"), 520u) << md;
  EXPECT_EQ(md.find("Proc. of the Workshop"), std::string::npos) << md;
  EXPECT_FALSE(std::regex_search(md, std::regex("(^|\n)FR-[0-9]+(\n|$)"))) << md;
  EXPECT_TRUE(md.ends_with("The last paragraph of the paper ends here, after the filler text.")) << md;
}

// Tiny labels turned a quarter to read up the page: their words part by the
// gaps TeX leaves along the turn.
TEST(TexFixtures, TurnedLabelsKeepTheirWordSpaces) {
  auto md = convert("89-repeat-turned-labels").body;
  expect_each_once(md, {"(page.left north east)", "(page.right south west)", "(page.marginpar center)"});
  expect_in_order(
      md, {"A paragraph of upright text comes first", "The paragraph after the labels closes the page."});
}

// A notice of several lines under the folio on every page is page furniture
// as a whole, not its edge line alone; the paragraphs it stands between read
// on across the page breaks. The paragraphs to find are the source's own.
TEST(TexFixtures, FootNoticeUnderTheFolioGoesWholeOnEveryPage) {
  auto md = convert("91-alone-foot-notice").body;
  std::ifstream in(varo::testing::source_dir() / "libs/strata/testdata/tex/91-alone-foot-notice.tex");
  std::stringstream tex;
  tex << in.rdbuf();
  std::string src = tex.str();
  const std::string open = "\\begin{document}\n";
  size_t at = src.find(open), end = src.find("\n\\end{document}");
  ASSERT_NE(at, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  auto paragraphs = [](const std::string& text) {
    std::vector<std::string> out;
    for (size_t from = 0; from <= text.size();) {
      size_t gap = std::min(text.find("\n\n", from), text.size());
      out.push_back(text.substr(from, gap - from));
      from = gap + 2;
    }
    return out;
  };
  auto want = paragraphs(src.substr(at + open.size(), end - at - open.size()));
  ASSERT_EQ(want.size(), 14u);
  auto got = paragraphs(md);
  EXPECT_EQ(got, want) << md;
  EXPECT_EQ(md.find("Harbour Board"), std::string::npos) << md;
  EXPECT_EQ(md.find("purposes"), std::string::npos) << md;
}

// A hyphen written after a figure at a line's end ("7-" then "JUN-1991"):
// the hyphen stays and the next line runs on without a space.
TEST(TexFixtures, HyphenAfterAFigureAtTheLineEndRunsOn) {
  auto md = convert("91-text-digit-hyphen-line-end").body;
  expect_in_order(md, {"dated 7-JUN-1991. Suggested by a reader.", "from 1990-1995 and on."});
  for (const char* broken : {"7- JUN", "1990- 1995", "7JUN", "19901995"})
    EXPECT_EQ(md.find(broken), std::string::npos) << broken << "\n" << md;
}

// A row of arrows drawn over a line's words is no second copy of them:
// the words and the arrows both stay, whichever is drawn first.
TEST(TexFixtures, MarksDrawnOverWordsKeepTheWords) {
  auto md = convert("92-text-marks-over-words").body;
  expect_in_order(md, {"the source renders as", "\u2192\u2192\u2192", "shown here.",
                       "The second form comes out", "\u2190\u2190\u2190", "the same way."});
}

// A minus sign at a line's end before a lower-case letter is no hyphen:
// the sign stays and the formula runs on; a hyphen that breaks a word
// still goes.
TEST(TexFixtures, MinusAtTheLineEndStaysInItsFormula) {
  auto md = convert("92-text-line-end-minus").body;
  expect_in_order(md, {"The difference is a = b\u2212c for every pair.", "x+y = z\u2212w holds as well.",
                       "the sum is u+v - t again.", "breaks with a hyphen: hyphenation joins."});
  for (const char* joined : {"= bc", "= zw", "vt again", "hyph enation"})
    EXPECT_EQ(md.find(joined), std::string::npos) << joined << "\n" << md;
}

// Lines that open with a word in a typewriter face scaled down to the text's
// height are the text's size: the paragraph stays whole around them.
TEST(TexFixtures, LinesOpeningWithScaledCodeStayInTheirParagraph) {
  auto md = convert("92-text-scaled-code-line-start").body;
  EXPECT_EQ(
      md,
      "The math package changed substantially as of version 1.5, changing a number of glyphs. The new "
      "options are `upint` (upright integrals) and `smallerops` (smaller large operators.) Some previously "
      "available options may no longer have any effect. The changes are described in detail in the section "
      "`mathoptions` further on, and summarised in the first appendix. It is `unpacked` by running the file "
      "through LATEX or plain TEX once.\n\n"
      "A second paragraph, indented, follows it.");
}

// A bullet kerned to its item's first word, with no word space: each item
// is a list item of its own, and a bullet inside a formula stays there.
TEST(TexFixtures, BulletKernedToItsWordOpensAnItem) {
  auto md = convert("92-text-bullet-kerned-to-its-word").body;
  EXPECT_EQ(md,
            "By default, the script letters are slanted and will produce this form.\n\n"
            "- `uprightscript` changes the output to the upright form.\n"
            "- option `frenchmath` sets capitals upright as well.\n\n"
            "In both cases the product a\u2022b keeps its operator.");
}

// A code word ending in a mark before a word of the text, on a tight line:
// the two stay apart; marks inside a code word stay in it.
TEST(TexFixtures, CodeWordEndingInAMarkStaysApartFromTheText) {
  auto md = convert("92-text-code-word-then-text").body;
  EXPECT_EQ(md, "The form `$x$` renders as an accent, and `{AB}` gives two letters; `a$b` stays whole.");
}

// Check boxes drawn larger than the text of their row reach into the rows
// above and below it: they stand in their own row, and the text on their
// baseline reads with them in its place, not after them.
TEST(TexFixtures, TallCheckBoxesStayInTheirRow) {
  auto md = convert("92-lines-tall-marks").body;
  expect_in_order(md, {"Sheet `1` of `1`", "Year `2021`\u2013`2022` Course code MA034 Credits `5`",
                       "Kind: required\u25a1 elective\u25a1 Form: open book\u25a1 closed book\u25a1",
                       "Class of the preparatory year", "The questions follow on the next lines"});
}

// Labels turned to read down the page come whole, their words apart, as
// those turned to read up do: at the text's size and at two points.
TEST(TexFixtures, LabelsReadingDownKeepTheirWords) {
  auto md = convert("92-lines-turned-down-labels").body;
  expect_each_once(md, {"Seen from the weir", "(page.left north east)", "(page.right south west)",
                        "(page.marginpar center)"});
  expect_in_order(md, {"The gauges along the lower river were read each morning in spring,",
                       "The paragraph after the labels closes the page."});
}

// A logo in a face that declares a short ascent and no descent, set off by
// white wider than a word space: its boxes sit inside the line's band, well
// below its top, and it reads where it stands, not as a line (or a heading)
// of its own before its line.
TEST(TexFixtures, ShortBoxedLogoReadsInItsLine) {
  auto md = convert("92-tri1-short-box-word").body;
  expect_in_order(md, {"The manual of ORBIS covers the classes", "Before you use ORBIS for a thesis",
                       "the authors of ORBIS answer for no formatting review"});
  EXPECT_EQ(count_of(md, "ORBIS"), 3u) << md;
  EXPECT_EQ(md.find("# ORBIS"), std::string::npos) << md;
}

// Check marks of a dingbat face known by their glyph names alone ("a19")
// stay in their cells, each row of the table a row of its own.
TEST(TexFixtures, DingbatCheckMarksStayInTheirCells) {
  auto md = convert("92-tri1-dingbat-checks").body;
  expect_in_order(md, {"| Option | Bachelor | Master | Doctor |", "| title | \u2713 | \u2713 | \u2713 |",
                       "| supervisor |  | \u2713 | \u2713 |", "| secret-level |  |  | \u2713 |",
                       "A row without a mark is an option"});
}

// List items keep the numbers the document gives them where those do not
// count on by one (a key's couplets "2." and "2.", steps numbered 1, 2, 5,
// 6): a Markdown list counts on from its first number, so such an item
// opens a list of its own. A list that counts 1, 2, 3 stays one list.
TEST(TexFixtures, ListItemsKeepTheirOwnNumbers) {
  auto md = convert("92-tri2-list-own-numbers").body;
  struct Item {
    const char* number;
    const char* text;
  };
  std::vector<std::string> lines;
  for (std::istringstream in(md); !in.eof();) lines.emplace_back(), std::getline(in, lines.back());
  for (const Item& item : std::initializer_list<Item>{{"1", "Leaves simple"},
                                                      {"2", "Leaves set opposite"},
                                                      {"2", "Leaves set alternate"},
                                                      {"1", "Leaves compound"},
                                                      {"3", "Leaflets in pairs"},
                                                      {"3", "Leaflets spread"},
                                                      {"1", "Dig a pit"},
                                                      {"2", "Loosen the soil"},
                                                      {"5", "Water the tree"},
                                                      {"6", "Mulch the ground"}}) {
    std::regex line("^ *" + std::string(item.number) + "[.)] " + item.text + ".*");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return std::regex_match(l, line); }),
              1)
        << item.number << " " << item.text << "\n"
        << md;
  }
  EXPECT_NE(md.find("1. A spade with a sharp edge.\n2. A wheelbarrow for the soil.\n3. A watering can."),
            std::string::npos)
      << md;
}

// An index in two columns whose short entries fill less than half of their
// column, as a table's cells do: each entry ends in its page references, so
// the columns are read one after the other and, the index being sorted,
// the entries come out in alphabetical order.
TEST(TexFixtures, IndexColumnsAreReadOneAfterTheOther) {
  auto md = convert("92-tri2-index-columns").body;
  std::ifstream in(varo::testing::source_dir() / "libs/strata/testdata/tex/92-tri2-index-columns.tex");
  std::vector<std::string> terms;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("\\item ", 0) == 0 && line.find("\\textbf") == std::string::npos)
      terms.push_back(line.substr(6, line.find_first_of(" ,", 6) - 6));
  ASSERT_GT(terms.size(), 50u);
  size_t at = 0;
  for (const auto& term : terms) {
    size_t found = std::string::npos;
    for (const char* after : {",", " ("}) {
      size_t p = md.find(term + after);
      while (p != std::string::npos && p > 0 && std::isalpha(static_cast<unsigned char>(md[p - 1])))
        p = md.find(term + after, p + 1);
      found = std::min(found, p);
    }
    ASSERT_NE(found, std::string::npos) << term << "\n" << md;
    EXPECT_GT(found, at) << term << " out of order\n" << md;
    at = found;
  }
}

// An index over two pages whose columns run full, side by side: each entry
// and subentry is a paragraph of its own, whole with its page references
// (a wrapped one joined back), in the order set, down the first column,
// then the second, then onto the next page. Short lines each ending in
// their references ran into one another, and every entry of the second
// page ran on into the last entry of the first.
TEST(TexFixtures, IndexEntriesStayOneAParagraph) {
  auto md = convert("94-lines-index-full-columns").body;
  std::ifstream in(varo::testing::source_dir() / "libs/strata/testdata/tex/94-lines-index-full-columns.tex");
  std::vector<std::string> entries;
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line[at] != '\\') continue;
    for (const char* cmd : {"\\item ", "\\subitem "})
      if (line.compare(at, std::strlen(cmd), cmd) == 0) {
        std::string e = line.substr(at + std::strlen(cmd));
        e = std::regex_replace(e, std::regex("--"), "\u2013");
        e = std::regex_replace(e, std::regex("\\\\emph\\{see\\}"), "*see*");
        entries.push_back(e);
      }
  }
  ASSERT_GT(entries.size(), 100u);
  std::vector<std::string> paragraphs;
  std::istringstream lines(md);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line != "-----" && line[0] != '#') paragraphs.push_back(line);
  EXPECT_EQ(paragraphs, entries) << md;
}

// A doc-package index whose entries end on whole references, after a
// leader or after a command's name that left the leader no room: each is a
// paragraph of its own, the term after it (atop the next column, or on the
// next line at the column's edge) opening the next.
TEST(TexFixtures, IndexEntryEndsOnItsWholeReferences) {
  auto md = convert("921-index-subentries-at-one-indent").body;
  std::vector<std::string> paragraphs;
  std::istringstream lines(md);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') paragraphs.push_back(line);
  auto paragraph = [&](const std::string& start) -> std::string {
    for (const auto& p : paragraphs)
      if (p.rfind(start, 0) == 0) return p;
    return "";
  };
  const struct {
    const char* start;
    const char* end;
  } cases[] = {
      {"`article` . ", " 20, 39, 56"},
      {"`showkeys` . ", " 15"},
      {"document environment . ", " 5"},
      {"`\\false@sw` 350,", " 514, 1028, 1148"},
      {"file", "file"},
      {"`\\footnotemark` . ", " 751, 752, 1307"},
  };
  for (const auto& c : cases) {
    const std::string p = paragraph(c.start);
    EXPECT_TRUE(p.size() >= std::strlen(c.end) && p.ends_with(c.end)) << c.start << ": " << p << "\n" << md;
  }
}

// A term with no references of its own over subentries set deeper under
// it heads them, a paragraph of its own; each subentry is one too.
TEST(TexFixtures, IndexTermOverItsSubentriesStandsAlone) {
  auto md = convert("922-index-term-over-its-subentries").body;
  std::vector<std::string> paragraphs;
  std::istringstream lines(md);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') paragraphs.push_back(line);
  for (const char* term : {"document class", "document class option", "file"}) {
    const auto at = std::find(paragraphs.begin(), paragraphs.end(), term);
    ASSERT_NE(at, paragraphs.end()) << term << "\n" << md;
    ASSERT_NE(at + 1, paragraphs.end()) << term << "\n" << md;
    EXPECT_EQ((at + 1)->rfind("`", 0), 0u) << term << " then " << *(at + 1) << "\n" << md;
  }
}

// The left one of those columns, its lines ending at its gutter, under a
// paragraph across both columns that opens at the same left edge: that
// paragraph's lines were taken for the column's measure, each of the
// column's lines for one broken by hand ("Broken tools go to the bench\").
// The column's paragraph reads as one.
TEST(TexFixtures, ColumnUnderTextAcrossBothKeepsItsOwnMeasure) {
  auto md = convert("1001-columns-closed-by-text-at-line-pitch").body;
  expect_each_once(md, {"\n\nBroken tools go to the bench by the window, where they wait for the smith, who "
                        "mends what he can. What he cannot mend he takes away, and the keeper strikes it "
                        "from the book.\n\n"});
}

// An index's term with no references of its own at the first column's
// foot, its subentries atop the next column: the term ran on into the
// first of them ("hammer claw, 6"). The term stands alone over them, each
// subentry an entry of its own.
TEST(TexFixtures, IndexTermAtAColumnsFootStandsApartFromItsSubentries) {
  auto md = convert("1002-index-term-at-column-foot").body;
  std::vector<std::string> paragraphs;
  std::istringstream lines(md);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') paragraphs.push_back(line);
  const auto at = std::find(paragraphs.begin(), paragraphs.end(), "hammer");
  ASSERT_NE(at, paragraphs.end()) << md;
  ASSERT_GE(paragraphs.end() - at, 4) << md;
  EXPECT_EQ(*(at + 1), "claw, 6") << md;
  EXPECT_EQ(*(at + 2), "sledge, 21, 35") << md;
  EXPECT_EQ(*(at - 1), "gouge, 15") << md;
}

// A package manual's index in the doc package's three columns: typewriter
// names, dot leaders on TeX's grid, their references. The leaders lined up
// down a column were cut off from their names as a column of their own, the
// names read as one listing; a name that leaves its leader's first dot on
// its line ("\BR@windmillsail .") or fills its line alone stood apart as a
// one-line code block, its references after it a paragraph of their own;
// the change history above it, its lines ending in page numbers, made the
// page a contents page and the index's group letters plain text.
TEST(TexFixtures, IndexOfTypewriterNamesKeepsEachEntryOnItsLine) {
  auto md = convert("99-index-typewriter-leaders").body;
  EXPECT_EQ(md.find("```"), std::string::npos) << md;
  std::ifstream in(varo::testing::source_dir() / "libs/strata/testdata/tex/99-index-typewriter-leaders.tex");
  std::regex entry(R"(^\\item \\verb!(\\[^!]+)! \\pfill (.+)$)");
  std::vector<std::string> names, refs;
  bool index = false;
  for (std::string line; std::getline(in, line);) {
    index = index || line == "\\begin{theindex}";
    std::smatch m;
    if (index && std::regex_match(line, m, entry)) {
      names.push_back(m[1].str());
      refs.push_back(m[2].str());
    }
  }
  ASSERT_GT(names.size(), 30u);
  // Each entry a paragraph of its own: the name as code, the leader, the
  // references; in the index's order.
  std::vector<std::string> got_names, got_refs;
  std::regex paragraph(R"(^`(\\[^`]+)`( \.)* (.+)$)");
  size_t at = md.find("# Index");
  ASSERT_NE(at, std::string::npos) << md;
  std::istringstream lines(md.substr(at));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, paragraph)) {
      got_names.push_back(m[1].str());
      got_refs.push_back(m[3].str());
    }
  }
  EXPECT_EQ(got_names, names) << md;
  EXPECT_EQ(got_refs, refs) << md;
  std::vector<std::string> want = {"1 Change History", "1 Index", "2 B", "2 D", "2 M"};
  EXPECT_EQ(headings(md), want) << md;
}

// A package's code and its index as the doc package and makeindex set it:
// three columns of one width over two pages, each entry a command's name, a
// dot leader and the code lines that use it. The columns' rows line up
// across them, so that rows of short pieces were taken for a table's and
// read across the page, entries of two columns on one line; the leader
// entries, unlike an index's "term, 12" entries, did not make the page an
// index page, so that entries ran together and those of a column were set
// as a table. Each entry is a paragraph of its own, in the index's order,
// its references after it (a name too long for its column over them).
TEST(TexFixtures, DocIndexColumnsReadDownEachColumn) {
  auto md = convert("100-index-doc-three-columns").body;
  // The entries makeindex made: every name in the code, the code lines it
  // stands on, sorted as makeindex sorts them (letters before case).
  std::ifstream in(varo::testing::source_dir() / "libs/strata/testdata/tex/100-index-doc-three-columns.tex");
  std::map<std::string, std::vector<int>> refs;
  bool code = false;
  int number = 0;
  std::regex name(R"(\\BR@[A-Za-z]+)");
  for (std::string line; std::getline(in, line);) {
    if (line == "%    \\end{macrocode}") break;
    if (code) {
      ++number;
      for (std::sregex_iterator m(line.begin(), line.end(), name), e; m != e; ++m) {
        auto& r = refs[m->str()];
        if (r.empty() || r.back() != number) r.push_back(number);
      }
    }
    code = code || line == "\\begin{macrocode}";
  }
  ASSERT_GT(refs.size(), 80u);
  std::vector<std::string> want;
  for (const auto& [n, r] : refs) want.push_back(n);
  std::stable_sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return std::tolower(x) < std::tolower(y); });
  });
  size_t at = md.find("# Index");
  ASSERT_NE(at, std::string::npos) << md;
  std::string index = md.substr(at);
  std::vector<std::string> got;
  std::sregex_iterator m(index.begin(), index.end(), name), e;
  for (; m != e; ++m) {
    got.push_back(m->str());
    // The figures from this name to the next are its references.
    auto next = std::next(m);
    size_t from = static_cast<size_t>(m->position() + m->length());
    size_t to = next == e ? index.size() : static_cast<size_t>(next->position());
    std::string tail = index.substr(from, to - from);
    std::vector<int> numbers;
    std::regex figures(R"(\d+)");
    for (std::sregex_iterator f(tail.begin(), tail.end(), figures), fe; f != fe; ++f)
      numbers.push_back(std::stoi(f->str()));
    auto found = refs.find(m->str());
    ASSERT_NE(found, refs.end()) << m->str();
    EXPECT_EQ(numbers, found->second) << m->str() << "\n" << index;
  }
  EXPECT_EQ(got, want) << index;
  // One entry a paragraph: no line holds two names, none is a table's row.
  std::istringstream lines(index);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(std::distance(std::sregex_iterator(line.begin(), line.end(), name), std::sregex_iterator()), 1)
        << line;
    EXPECT_FALSE(line.starts_with("|")) << line;
  }
  // The note on the numbers over the columns stays one paragraph.
  EXPECT_NE(
      index.find("Numbers written in italic refer to the page where the corresponding entry is described; "
                 "numbers underlined refer to the code line of the definition;"),
      std::string::npos)
      << index;
}

// A doc-package index in faces whose descriptors box their glyphs short
// (the text face to its x-height, the typewriter face by its bounding box):
// a name, its leader and its references share a baseline though their boxes
// stand at three heights, and each entry stays one line, its references
// after its leader, in both columns.
TEST(TexFixtures, ShortFaceIndexLeadersStayOnTheirEntries) {
  auto md = convert("103-index-short-face-leaders").body;
  // The code lines each name stands on, and the described ones' page.
  std::ifstream in(varo::testing::source_dir() / "libs/strata/testdata/tex/103-index-short-face-leaders.tex");
  std::map<std::string, std::vector<std::string>> refs;
  std::map<std::string, int> last;
  std::regex name(R"(\\[A-Za-z@]+)"), described(R"(\\DescribeMacro\{(\\[A-Za-z@]+)\})");
  bool code = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    if (line == "%    \\end{macrocode}") break;
    for (std::sregex_iterator m(line.begin(), line.end(), described), e; m != e; ++m)
      refs[(*m)[1].str()].push_back("1");
    if (code) {
      ++number;
      for (std::sregex_iterator m(line.begin(), line.end(), name), e; m != e; ++m) {
        if (m->str() == "\\def") continue;
        if (last[m->str()] != number) refs[m->str()].push_back(std::to_string(number));
        last[m->str()] = number;
      }
    }
    code = code || line == "\\begin{macrocode}";
  }
  ASSERT_GT(refs.size(), 30u);
  size_t at = md.find("# Index");
  ASSERT_NE(at, std::string::npos) << md;
  std::string index = md.substr(at);
  std::map<std::string, std::string> entries;
  std::istringstream lines(index);
  std::regex entry(R"(^`(\\[A-Za-z@]+)` (\. )*\.? ?([0-9, ]+)$)");
  for (std::string line; std::getline(lines, line);) {
    std::erase(line, '*');
    // No leader or reference stands on a line of its own.
    EXPECT_FALSE(!line.empty() && line.find_first_not_of(". 0123456789,") == std::string::npos) << line;
    std::smatch m;
    if (std::regex_match(line, m, entry)) entries[m[1].str()] = m[3].str();
  }
  for (const auto& [n, r] : refs) {
    std::string want;
    for (const auto& f : r) want += (want.empty() ? "" : ", ") + f;
    auto found = entries.find(n);
    ASSERT_NE(found, entries.end()) << n << "\n" << index;
    EXPECT_EQ(found->second, want) << n << "\n" << index;
  }
}

// A package's numbered code carried over onto the next pages under their
// running heads, every line there indented: the numbers stand well apart
// from all of the code beside them, and each stays in front of its line
// inside a code block, never a row of figures apart from the code.
TEST(TexFixtures, ListingNumbersStayWithIndentedCodeOverAPage) {
  auto md = convert("105-text-listing-numbers-indented").body;
  std::ifstream in(varo::testing::source_dir() /
                   "libs/strata/testdata/tex/105-text-listing-numbers-indented.tex");
  std::vector<std::string> code;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "%    \\end{macrocode}") inside = false;
    if (inside) code.push_back(line);
    if (line == "\\begin{macrocode}") inside = true;
  }
  ASSERT_EQ(code.size(), 15u);
  // The code lines of the Markdown, by their numbers.
  std::map<int, std::string> lines;
  std::istringstream md_lines(md);
  bool fenced = false;
  for (std::string line; std::getline(md_lines, line);) {
    if (line.starts_with("```")) {
      fenced = !fenced;
      continue;
    }
    // No figures stand in a line of their own outside the code.
    EXPECT_FALSE(!fenced && !line.empty() && line.find_first_not_of("0123456789 ") == std::string::npos)
        << line << "\n"
        << md;
    size_t d = line.find_first_not_of(' ');
    size_t e = d == std::string::npos ? d : line.find_first_not_of("0123456789", d);
    if (fenced && e != std::string::npos && e > d && line[e] == ' ')
      lines[std::stoi(line.substr(d, e - d))] = line.substr(line.find_first_not_of(' ', e));
  }
  for (size_t k = 0; k < code.size(); ++k) {
    const int n = 65 + int(k);
    auto found = lines.find(n);
    ASSERT_NE(found, lines.end()) << n << "\n" << md;
    EXPECT_EQ(found->second, code[k].substr(code[k].find_first_not_of(' '))) << n << "\n" << md;
  }
}

// Command names and addresses in a typewriter face scaled a tenth larger
// than the text: a paragraph's last line holding only a name and its full
// stop, and a reference entry's address wrapped onto a line of its own under
// the entry's text after its key, a bracket closing it, end their
// paragraphs; none is a code block.
TEST(TexFixtures, ScaledTypewriterTailsEndTheirParagraphs) {
  // Every paragraph ends its line, the last one too.
  auto md = convert("105-text-typewriter-tail-scaled").body + "\n";
  EXPECT_EQ(count_of(md, "```"), 0u) << md;
  struct Case {
    const char* text;
    size_t times;
  } cases[] = {
      {"(see the commands `\\setlrmarginsandblock` and `\\setulmarginsandblock`.)\n", 1},
      {"by the command `\\settrims`.\n", 1},
      {"2001. (Available from CTAN via `/macros/latex/contrib/cite/`)\n", 1},
      {"2007. (Available from CTAN via `/macros/latex/contrib/framed/`)\n", 1},
      {"(Available from CTAN via `/macros/latex/contrib/titlesec/`)\n", 2},
      {"1995. (Available from CTAN via `/macros/latex/required/tools/`)\n", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(count_of(md, c.text), c.times) << c.text << "\n" << md;
}

// Faces whose descriptors box their glyphs short, each on a line of its
// own: figures of a face that gives its x-height for its ascent rise 0.21 em
// above it and are boxed a text face's height; small capitals' figures and
// capitals rise above their face's ascent too (CMCSC's by 0.16 em), but its
// small capitals stand at it and the descriptor is right; figures 0.11 em
// above the ascent of a face with no letters on the page say nothing, and
// so does a face whose ascent is under a third of an em.
TEST(TexFixtures, ShortFacesBoxedTallButNotSmallCapitals) {
  auto path = varo::testing::source_dir() / "libs/strata/testdata/tex/105-text-short-face-small-capitals.pdf";
  ParseOptions o;
  o.quiet = true;
  o.output_format = 2;
  o.assemble_text = false;
  auto doc = strata_parse(ParseInput::path(path), o);
  ASSERT_EQ(doc.pages.size(), 1u);
  struct Case {
    const char* text;
    bool tall;
  } cases[] = {
      {"2019 2020 2021 2022", true},
      {"The Third Edition of 2021", false},
      {"1984 1985 1986 1987", false},
      // Its letters rise above an ascent a quarter of an em high, but no
      // text face's x-height is so low: a face of picture pieces.
      {"pieces of lines and circles", false},
  };
  for (const auto& c : cases) {
    auto it = std::find_if(doc.pages[0].items.begin(), doc.pages[0].items.end(),
                           [&](const TextItem& t) { return t.text == c.text; });
    ASSERT_NE(it, doc.pages[0].items.end()) << c.text;
    ASSERT_TRUE(it->font_size && *it->font_size > 0) << c.text;
    const float em = *it->font_size;
    if (c.tall)
      EXPECT_GE(it->height, 0.85f * em) << c.text;
    else
      EXPECT_LE(it->height, 0.65f * em) << c.text;
  }
}

// A package's code with its lines numbered in small figures of a face whose
// descriptor boxes them short (an ascent at the x-height, no descent), set
// a point or two before the typewriter code: each listing is one code
// block, every line its number, a space and the code with its indentation,
// a lone closing brace too (not "4`}`" out of the block, not "4}").
TEST(TexFixtures, ShortFaceListingNumbersStayBeforeTheirCode) {
  auto md = convert("105-text-short-face-listing-numbers").body;
  std::ifstream in(varo::testing::source_dir() /
                   "libs/strata/testdata/tex/105-text-short-face-listing-numbers.tex");
  std::vector<std::vector<std::string>> blocks;
  bool code = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "%    \\end{macrocode}") code = false;
    if (code) blocks.back().push_back(line);
    if (line == "\\begin{macrocode}") {
      code = true;
      blocks.emplace_back();
    }
  }
  ASSERT_EQ(blocks.size(), 2u);
  int number = 0;
  for (const auto& block : blocks) {
    const size_t width = std::to_string(number + int(block.size())).size();
    std::string want = "```\n";
    for (const auto& line : block) {
      std::string n = std::to_string(++number);
      want += std::string(width - n.size(), ' ') + n + " " + line + "\n";
    }
    want += "```";
    EXPECT_EQ(count_of(md, want), 1u) << want << "\n" << md;
  }
  EXPECT_EQ(count_of(md, "```"), 4u) << md;
}

// A doc-package index set by hand in a fixture's source: its group heads as
// "## A", each entry as its name (a `\verb` name unwrapped) and the figures
// of its references, in the source's order.
std::vector<std::string> doc_index_of_source(const std::string& name) {
  std::ifstream in(varo::testing::source_dir() / "libs/strata/testdata/tex" / (name + ".tex"));
  std::regex head(R"(^\{\\bfseries\\hfil (.+)\\hfil\}\\nopagebreak$)");
  std::regex entry(R"(^\\item (.+?) ?\\pfill (.+)$)");
  std::regex verb(R"(\\verb\*?(.)(.+?)\1)");
  std::regex figures(R"(\d+)");
  std::vector<std::string> out;
  bool index = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "\\end{theindex}") break;
    index = index || line == "\\begin{theindex}";
    std::smatch m;
    if (index && std::regex_match(line, m, head)) out.push_back("## " + m[1].str());
    if (index && std::regex_match(line, m, entry)) {
      std::string e = std::regex_replace(m[1].str(), verb, "$2");
      std::string refs = m[2].str();
      for (std::sregex_iterator f(refs.begin(), refs.end(), figures), fe; f != fe; ++f) e += " " + f->str();
      out.push_back(e);
    }
  }
  return out;
}

// The same read from the Markdown after its "# Index": each paragraph an
// entry, its name the text before the leader and references at its end.
std::vector<std::string> doc_index_of_markdown(const std::string& md) {
  std::vector<std::string> out;
  size_t at = md.find("# Index\n");
  if (at == std::string::npos) return out;
  std::istringstream lines(md.substr(at));
  std::regex figures(R"(\d+)");
  std::string line;
  std::getline(lines, line);
  // The note on the numbers under the heading.
  while (std::getline(lines, line) && (line.empty() || line.starts_with("Numbers written")))
    ;
  do {
    if (line.empty()) continue;
    if (line.starts_with("## ")) {
      out.push_back(line);
      continue;
    }
    std::string t;
    for (char c : line)
      if (c != '`') t += c;
    // The references at the end (figures, commas, italics' stars), then
    // the leader's dots and spaces before them.
    size_t r = t.size();
    while (r > 0 && (std::isdigit(static_cast<unsigned char>(t[r - 1])) || t[r - 1] == ',' ||
                     t[r - 1] == '*' || t[r - 1] == ' '))
      --r;
    size_t n = r;
    while (n > 0 && (t[n - 1] == '.' || t[n - 1] == ' ')) --n;
    std::string e = t.substr(0, n), refs = t.substr(r);
    for (std::sregex_iterator f(refs.begin(), refs.end(), figures), fe; f != fe; ++f) e += " " + f->str();
    out.push_back(e);
  } while (std::getline(lines, line));
  return out;
}

// A doc-package index of two columns whose first groups, a head and one
// entry in each, end at one height: the white under them ran across the
// page and the two rows over it were cut off as a band read across ("##
// Symbols", its entry, "## K", its entry, then "## A"), and so was every
// later band between whites that met across the columns. Each column is
// read down whole.
TEST(TexFixtures, DocIndexTopRowsStayInTheirColumns) {
  auto want = doc_index_of_source("105-index-doc-top-row");
  ASSERT_GT(want.size(), 40u);
  auto md = convert("105-index-doc-top-row").body;
  EXPECT_EQ(doc_index_of_markdown(md), want) << md;
}

// A doc-package index whose columns and pages break inside entries: a
// name and its first references at a column's foot ("\RV@lodge . . . 44,"),
// or a name alone, and the rest of its references atop the next column or
// the next page. The halves stood as two paragraphs, and the references
// atop two pages, alike with their figures aside, were dropped as a
// running head. Each entry is one paragraph, all its references after its
// name; so is an entry wrapped within its column over three lines and more.
TEST(TexFixtures, DocIndexEntriesBrokenOverColumnsAreWhole) {
  auto want = doc_index_of_source("106-index-doc-entry-over-column-break");
  ASSERT_GT(want.size(), 80u);
  auto md = convert("106-index-doc-entry-over-column-break").body;
  EXPECT_EQ(doc_index_of_markdown(md), want) << md;
}

// A memoir index set by hand in a fixture's source, each entry as the
// Markdown should read it: "`\name`, 17, 19" (an `\idxcs` name in a code
// span) or "sidebar, 246–248", in the source's order.
std::vector<std::string> memoir_index_of_source(const std::string& name) {
  std::ifstream in(varo::testing::source_dir() / "libs/strata/testdata/tex" / (name + ".tex"));
  std::regex entry(R"(^\\item (?:\\idxcs\{(\w+)\}|(\w+)), (.+)$)");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, entry)) continue;
    std::string refs = std::regex_replace(m[3].str(), std::regex("--"), "\u2013");
    out.push_back((m[1].matched ? "`\\" + m[1].str() + "`" : m[2].str()) + ", " + refs);
  }
  return out;
}

// The Markdown's paragraphs after its "# Index".
std::vector<std::string> paragraphs_after_index_head(const std::string& md) {
  std::vector<std::string> out;
  size_t at = md.find("# Index\n");
  if (at == std::string::npos) return out;
  std::istringstream lines(md.substr(at));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

// A memoir index whose commands' names, with the comma after them, fill
// their column's line and leave their references to the next: the name
// alone on its line was read as a listing's line and its references as a
// paragraph apart ("\setmarginfloatcaptionadj," then "175"), and at the
// first column's foot the name stayed apart from the references atop the
// second. Each entry is one paragraph, "`\name`, 175", in the source's
// order, the ones broken over the column's foot and the page's end too.
TEST(TexFixtures, MemoirIndexNamesFillingTheirLineKeepTheirReferences) {
  const std::string name = "109-index-term-filling-its-line";
  auto want = memoir_index_of_source(name);
  ASSERT_GT(want.size(), 40u);
  auto md = convert(name).body;
  EXPECT_EQ(paragraphs_after_index_head(md), want) << md;
}

// The short last page of a memoir index opens with the lines an entry's
// references wrap onto, hung under its term on the page before, and has
// entries in its first column only: the hung lines read as a column of
// their own, after the entries beside which they stand, and the entry
// came apart ("\stockheight, 8, 12, 13, 17, 18," … "\subsecheadnumberstyle,
// 96,", "20, 22, 26, …", "97"). Every entry is whole, in order.
TEST(TexFixtures, MemoirIndexShortLastPageKeepsTheRestAtItsTop) {
  const std::string name = "110-index-short-last-page-opens-with-references";
  auto want = memoir_index_of_source(name);
  ASSERT_GT(want.size(), 40u);
  auto md = convert(name).body;
  EXPECT_EQ(paragraphs_after_index_head(md), want) << md;
}

// A list of short lines, a letter twice on each (a font's command list):
// every line as short as the others, none read as ending short, and the
// whole list ran into one paragraph. Each line stays a line; the prose
// paragraph after it stays whole.
TEST(TexFixtures, ShortGlyphLinesStayLines) {
  auto md = convert("99-index-glyph-pair-lines").body;
  expect_in_order(
      md, {"# 1 Letters\n\n\u00E6 \u00E6\n\n\u0153 \u0153\n\n\u00F8 \u00F8\n\n\u00DF \u00DF\n\n",
           "\n\u00D8 \u00D8\n\n\u0131 \u0131\n\n# 2 Greek\n\n\u03B1 \u03B1\n\n\u03B2 \u03B2\n\n",
           "\n\u03B4 \u03B4\n\n# 3 Notes\n\nEach pair shows the letter twice: first as the command sets "
           "it, then as the font\u2019s own table holds it, so that a reader can check that the two agree "
           "on every line of the list above."});
}

// A box on a squared background, three rows of grid lines through its text
// (`xsim`'s exercise boxes): the rows are the grid's, not a strike-through.
TEST(TexFixtures, GridBehindTextStrikesNothing) {
  auto md = convert("92-tri2-grid-background").body;
  expect_in_order(md, {"**Exercise 1** Compute the derivative of the function below:",
                       "f(x) = sin((sin x)2 )", "The solution of this exercise is on page 4."});
  EXPECT_EQ(md.find("~~"), std::string::npos) << md;
}

// A two-page specimen printed twice: the title atop the first sheet and
// the chart's title atop the second stand on two pages of four at one
// place, as running heads do, but the pages they stand on are copies, so
// they are the sheets' own text, once a copy.
TEST(TexFixtures, LinesOfSheetsPrintedTwiceStay) {
  auto md = convert("92-tri2-sheets-printed-twice").body;
  for (const char* line : {"# Harbour Sans\n", "Glyph chart\n", "© Harbour Type Foundry, 2024",
                           "Harbour Sans is a typeface drawn"})
    EXPECT_EQ(count_of(md, line), 2u) << line << "\n" << md;
}

// A CV class's sample sets one CV twice, in two designs, on two pages of
// four: both open with the same entries at the same height, where running
// heads stand, and they were dropped from both as heads. They run on into
// the same entries under them, so they are the pages' own text, once a page.
TEST(TexFixtures, EntriesAPageSetsAgainInAnotherLayoutStay) {
  auto md = convert("1050-text-page-set-again-in-another-layout").body;
  for (const char* line : {"Evening class: Chinese", "Some School, City. September 2015 – June 2016",
                           "Achieved A2 language skill in Chinese (Mandarin)."})
    EXPECT_EQ(count_of(md, line), 2u) << line << "\n" << md;
}

// A reviewer's remarks laid on the page as free text annotations, each
// with its appearance: a viewer shows them over the page, and they were
// lost, as the engine read the page's contents alone. Each reads where it
// stands; one flagged hidden, which no viewer shows, stays out.
TEST(TexFixtures, FreeTextAnnotationsReadAsThePageShowsThem) {
  auto md = convert("1051-text-free-text-annotation").body;
  expect_in_order(md, {"read to a tenth of a milligram.", "Which balance?",
                       "Please give the drying temperature and time."});
  EXPECT_EQ(md.find("This remark is hidden"), std::string::npos) << md;
}

// The same remarks as an annotating tool often writes them: text, font and
// box given, the drawing left to the viewer. Viewers draw them, and they
// were lost, as only a drawn appearance was read.
TEST(TexFixtures, FreeTextAnnotationsWithoutAnAppearanceRead) {
  auto md = convert("1700-text-free-text-annotation-without-appearance").body;
  expect_in_order(md, {"read to a tenth of a milligram.", "the second stage of the work.", "Which balance?",
                       "Please give the drying temperature and time.", "stored dry until the second stage."});
  EXPECT_EQ(md.find("This remark is hidden"), std::string::npos) << md;
}

// A title centred over lines whose first is too wide to count as centred
// alone, the shorter ones under it on the same middle: one heading.
TEST(TexFixtures, CentredTitleOverAShortLineIsOneHeading) {
  auto md = convert("1701-heading-centred-title-over-a-short-line").body;
  EXPECT_EQ(md.rfind("# A Simple Account of the Second Stage of Drying for Soil Samples\n", 0), 0u) << md;
  expect_in_order(
      md, {"A. N. Author", "Some Department, Somewhere", "# 1 Introduction", "a tenth of a milligram."});
}

// A listing whose rows line a second cell up past a run of spaces, some
// rows holding that cell alone: its rows are whole lines of code, not two
// columns' lines standing level, and keep their second cells.
TEST(TexFixtures, ListingRowsAlignedAtAnAmpersandStayWhole) {
  auto md = convert("1702-code-listing-lines-aligned-at-an-ampersand").body;
  expect_in_order(md, {"  \\zxN{}                       & \\zxZ{} \\\\\n",
                       "  \\zxN{}                       & \\zxZ{} \\\\[-3pt]\n",
                       "  \\zxN{}                       & \\zxZ{} \\\\[-5pt]\n",
                       "Here is another example of the same style."});
}

// A macro's options, one a line under a head ruled off from them, in
// faces whose line boxes fill the spacing: the white under the head was
// taken for the white between rows, and every option for the first row's
// wrapped lines, all six in one row. Each option is a row of its own.
TEST(TexFixtures, OptionRowsAtTheSpacingUnderARuledHeadStayRows) {
  auto md = convert("1750-table-rows-at-the-line-spacing-under-a-ruled-head").body;
  expect_in_order(
      md, {"| options | default | definition |\n", "| xmin | 0 | minimum value of the abscissae in cm |\n",
           "| xmax | 10 | maximum value of the abscissae in cm |\n",
           "| ystep | 1 | difference between two graduations in y |\n",
           "The frame does not have to be normalised"});
}

// TeX's text italics, named as such only in TeX's short names (CMTI10,
// cm-super's SFTI1000 and its bold SFBI1000), were read upright; their math
// italics carry the same descriptor and slant, and a formula's letters
// (CMMI10, Latin Modern's LMMathItalic10-Regular) are no emphasis.
TEST(TexFixtures, TextItalicsAreEmphasisAndMathItalicsAreNot) {
  for (const char* fixture : {"1730-text-italic-faces-by-short-name", "1731-text-italic-faces-cm-super",
                              "1732-text-italic-latin-modern-math-letters"}) {
    SCOPED_TRACE(fixture);
    auto md = convert(fixture).body;
    expect_in_order(md,
                    {"weighed twice, *once before drying* and once after",
                     "since *the second stage of the work asks for a finer reading than the first* and",
                     "The loss is m = w1 - w2, where w1 is the weight before drying and w2 the weight after;",
                     " it is *small*, as a rule, and *__never more__* than x/4."});
  }
}

// A schema drawn as a tree of boxes: entities named in mixed case, each
// on a line to the box of its simple type, named in capitals. The drawing
// names things, so its labels are text, but the types' names held no lower
// case letter and were left out as a formula's marks are ("OH", "CH3").
TEST(TexFixtures, DrawnLabelsInCapitalsStayWithTheDrawing) {
  auto md = convert("1052-figure-capital-labels").body;
  expect_in_order(md, {"one simple type.", "\n\nIntArray\n\nINTEGER\n\n", "\n\nRealArray\n\nREAL\n\n",
                       "\n\nCharArray\n\nSTRING\n\n", "\n\nBitArray\n\nBINARY\n\n",
                       "Figure 1: Arrays and their simple types"});
}

// An inheritance chart whose boxes all name fields in capitals: a drawing
// kept its labels as text only when some held a lower-case name, so these,
// walked back from the caption, were left out as marks, the lower half of
// both columns lost; and the labels kept, set small in capitals, read as
// headings. Each label stays, before the caption, and heads nothing.
TEST(TexFixtures, DrawingOfCapitalsOnlyKeepsItsLabels) {
  auto md = convert("1630-figure-labels-all-capitals").body;
  const size_t caption = md.find("Figure 1: Fields passed from one entry type to another");
  const size_t opening = md.find("an entry of the other.");
  ASSERT_LT(opening, caption) << md;
  // The chart's labels as words, Markdown's marks aside.
  std::map<std::string, size_t> words;
  std::string word;
  for (char c : md.substr(opening, caption - opening) + " ") {
    if (c >= 'A' && c <= 'Z') {
      word += c;
    } else if (!word.empty()) {
      ++words[word];
      word.clear();
    }
  }
  const std::map<std::string, size_t> labels = {{"AUTHOR", 1},       {"BOOKAUTHOR", 1},   {"BOOKINEDITOR", 1},
                                                {"CROSSREF", 1},     {"JOURNALTITLE", 2}, {"SUBTITLE", 1},
                                                {"MAINSUBTITLE", 1}, {"MAINTITLE", 1},    {"NUMBER", 2},
                                                {"PAGES", 2},        {"TITLE", 2},        {"YEAR", 2}};
  EXPECT_EQ(words, labels) << md;
  EXPECT_EQ(count_of(md, "#"), 0u) << md;
  EXPECT_NE(md.find("A field the other type lacks is not passed on.", caption), std::string::npos) << md;
}

// A title page shown as a figure, its lines in capitals set small in a
// frame: a line of several words so set is no chart's label, and taken out
// of the headings it is walked as one from the caption and left out ("THE
// NEW"). Every line of the page stays.
TEST(TexFixtures, TitlePageDrawnSmallKeepsItsLines) {
  auto md = convert("1633-figure-title-page-drawn-small").body;
  expect_in_order(
      md, {"like the one below.", "THE NEW", "FAMILY RECEIPT BOOK", "CONTAINING A LARGE COLLECTION OF",
           "OF BRANCHES, NAMELY:", "BREWING,", "BY G. MILLSWOOD.", "PRICE ONE SHILLING", "QUEEN STREET.",
           "Figure 1: Example of a Victorian title page", "names its price near its foot."});
}

// A chapter title over two lines in the EC fonts, a word in bold small
// capitals ending its first line: that face's short name (SFXC) says
// nothing of its weight, so the line read as not all bold, and the title's
// second line, all bold, as a heading of its own. Each title is one heading,
// wherever the small capitals fall.
TEST(TexFixtures, BoldTitleWithSmallCapitalsIsOneHeading) {
  auto md = "\n" + convert("1631-heading-small-capitals-in-a-bold-title").body + "\n";
  expect_in_order(md, {"\n# Chapter 1 Sample Chapter with html Abbreviation\n\nFirst use:",
                       "\n# Chapter 2 Another Sample Chapter with html Abbreviation\n\nThe second title"});
  EXPECT_EQ(count_of(md, "\n#"), 2u) << md;
}

// A bold phrase begun late in a full line, the line under it all bold: a
// line of prose went on only into one as bold as itself, so the paragraph
// was parted at the line's end, after the phrase's first word ("**a**")
// or inside a word broken at its hyphen ("espe-", "cially"). The phrase
// runs on in its paragraph, the word whole.
TEST(TexFixtures, BoldPhraseRunsOnOverALineEnd) {
  auto md = convert("1632-paragraph-bold-phrase-over-a-line-end").body;
  for (const char* piece :
       {"set in bold: **a bold phrase that has to be broken at a hyphen",
        "somewhere unconventionally** and then",
        "is no header: **this section is about the layout, especially about the placement of floats.**"})
    EXPECT_NE(md.find(piece), std::string::npos) << piece << "\n" << md;
}

// A CV's sidebar on a panel filled in a colour of its own down the page's
// left side, its centred lines on the rows of the entries beside it: no
// white down the page parted the two but the panel's edge, and they were
// read across as one, a table of the sidebar's lines beside the entries'
// and sentences of both run together. The panel's lines read first, as a
// column of their own, the entries whole after them.
TEST(TexFixtures, SidebarOnAPanelReadsAsAColumnOfItsOwn) {
  auto md = convert("1053-text-sidebar-on-a-panel").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(
      md, {"John Doe", "Lorem ipsum dolor sit amet, consectetur adipiscing elit. Phasellus",
           "Duis dictum metus sapien, eu blandit quam malesuada et.", "+1 781 555 1212", "# Education",
           "possibilities for application in the area of biochemistry", "over two years of practical work.",
           "# Experience",
           "Integer tincidunt dapibus consectetur. Nullam tristique aliquam luctus. Sed ut ante"});
}

// A wide sign in another face between figures, its ink inside an advance
// that touches theirs, is part of their word, beside check boxes taller than
// the row as well.
TEST(TexFixtures, WideSignBetweenFiguresStaysInTheirWord) {
  auto md = convert("93-left-touching-wide-tilde").body;
  expect_in_order(md,
                  {"Term 2021\uff5e2022 second half", "Credits 5", "Open", "The sheet is answered in ink"});
}

// A list item broken into lines by hand, each a command, a quad and the
// symbol it makes, some with a comparison in brackets set the same way:
// the quads part the pieces like a table's columns, but a bracket opened
// in one piece and closed in the next ties them into one line of text.
TEST(TexFixtures, HandBrokenItemLinesAreNoTable) {
  auto md = convert("94-side-hand-broken-item").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  const std::vector<std::string> lines = {"`\\starL` \u22c6 (cf. `\\star` \u22c6)",
                                          "`\\starLL` \u22c6",
                                          "`\\diamondT` \u22c4 (cf. `\\diamond` \u22c4)",
                                          "`\\ominusT` \u2296 (cf. `\\ominus` \u2296)",
                                          "`\\oplusT` \u2295",
                                          "`\\oplusTT` \u2295",
                                          "`\\daggerT` \u2020 (cf. `\\dagger` \u2020)"};
  expect_in_order(md, {"- New symbols: (L denotes larger, T denotes thinner)", lines.front().c_str(),
                       lines.back().c_str(), "- New macros `\\setOPdimens`"});
  // Each line broken by hand stands alone, in its order: the command that
  // opens the next line would have fitted on it.
  size_t at = 0;
  for (const auto& line : lines) {
    size_t found = md.find("\n" + line + "\n", at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << md;
    at = found + 1;
  }
}

// A sheet's head of two lines beside two lines on one baseline each, the
// left block larger and flush left, the right one flush right: each block
// reads whole, the left one first.
TEST(TexFixtures, BlocksSideBySideInTwoSizesReadWhole) {
  auto md = convert("94-side-blocks-two-sizes").body;
  expect_in_order(
      md, {"Applied statistics for nurses", "(3 hours)", "Spring 2004", "Tuesday 9 March",
           "The first meeting goes over", "**Handouts**: the outline", "**Reading**: the first chapter"});
}

// A listing of a table's source whose spaces set its "&" in columns, right
// above the ruled table it makes: its lines from where the columns begin
// to its end are still the listing's, one code block, and the table after
// it stays a table.
TEST(TexFixtures, AlignedListingLinesStayInTheListing) {
  auto md = convert("94-side-aligned-listing").body;
  expect_in_order(md, {"Consider this example across two pages:\n\n```\n\\SetCarryMark{\\ (cont.)}\n",
                       "  \\hline\\endfoot\n  \\GroupLine \\Group[A] & \\Group[B] &  1 \\\\\n",
                       "  % ...\n  \\GroupLine \\Group    & \\Group[C] & 10 \\\\\n",
                       "  \\GroupLine \\Group    & \\Group    & 20 \\\\\n\\end{grouptable}\n```",
                       "| A | B | 1 |", "|  | C | 7 |"});
  // The two one-line listings above it and this one.
  EXPECT_EQ(count_of(md, "```"), 6u) << md;
}

// A centred ruled table whose middle column counts its rows, the other
// cells empty where they repeat: the lone numbers at the page's middle are
// no folios, with text above and below them, and every count stays, in
// its row's order.
TEST(TexFixtures, CountsAloneOnTheirRowsAtThePageMiddleStay) {
  auto md = convert("94-side-centred-number-column").body;
  EXPECT_TRUE(std::regex_search(
      md, std::regex("Meadow[^A-Za-z0-9]+1[^A-Za-z0-9]+Fescue[^A-Za-z0-9]+2[^A-Za-z0-9]+3[^A-Za-z0-9]+4"
                     "[^A-Za-z0-9]+Marsh[^A-Za-z0-9]+5[^A-Za-z0-9]+Sedge")))
      << md;
  expect_in_order(md, {"only the count goes on.", "Meadow", "Sedge", "Every count is kept"});
}

// A compound's own hyphen at a line's end before a capital stays, the next
// line run on with no space, over a page break too; a word in capitals and
// a word broken before a lower-case letter still join.
TEST(TexFixtures, CompoundHyphenBeforeACapitalStaysWithNoSpace) {
  auto md = convert("94-text-hyphen-before-capital").body;
  expect_in_order(md, {"The TeXbook. Addison-Wesley, Reading, 1984.", "Front-Cover Texts or Back-Cover Texts",
                       "The names of the AUTHORS come first.", "breaks with a hyphen: hyphenation joins.",
                       "came out from Harcourt-Brace in 1990."});
  for (const char* broken : {"Addison- Wesley", "Back- Cover", "AddisonWesley", "BackCover", "Harcourt-\n"})
    EXPECT_EQ(md.find(broken), std::string::npos) << broken << "\n" << md;
}

// A hyphen after a term of one letter at a line's end is written, never a
// word's hyphenation: it stays, the next line run on with no space.
TEST(TexFixtures, HyphenAfterOneLetterAtTheLineEndStays) {
  auto md = convert("94-text-one-letter-hyphen").body;
  expect_in_order(md, {"The edge from node b-c is the longest one.", "Send an e-mail to the office.",
                       "The X-ray shows nothing.", "breaks with a hyphen: hyphenation joins."});
}

// A section title with the AMS logo, set in the bold math symbol font, is
// one bold heading, and one broken at a hyphenation has its word whole.
TEST(TexFixtures, HeadingWithABoldMathLogoIsOneHeading) {
  auto md = convert("94-text-bold-logo-heading").body;
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 1 Very big delimiters",
                                                    "1 2 A new AMS-LATEX-like matrice-like environnement",
                                                    "1 3 A few things missing from AMS-LATEX"}))
      << md;
  expect_in_order(md, {"Here are some examples.", "why not making matrices with them as delimiters?",
                       "Roots got bigger as well."});
}

// Words turned to a slant keep their spaces, though their glyphs' upright
// boxes overlap along the page's axes.
TEST(TexFixtures, SlantedWordsKeepTheirSpaces) {
  auto md = convert("94-text-slanted-word-spaces").body;
  expect_in_order(md, {"Save the whale", "Save the seal", "Keep the owl", "Feed the cat", "Walk the dog"});
}

// Text set at an angle other than a quarter turn, standing clear of other
// text, reads where it stands, each line a paragraph of its own with its
// words whole and in their order: sentences at a steady slant (their
// upright boxes overlap along the page's axes whatever the word space) and
// a seal's lettering round a circle, each glyph at its own angle, one arc
// letter-spaced. A lone letter at a slant stays out.
TEST(TexFixtures, TextAtASlantOrRoundACurveReadsWhole) {
  struct Case {
    const char* fixture;
    std::vector<std::string> paragraphs;  // whole paragraphs, in this order
  };
  const Case cases[] = {
      {"109-text-slanted-sentences",
       {"The first upright paragraph comes before the slanted lines.",
        "Green rivers flow under quiet bridges", "The second upright paragraph sits between them.",
        "Seven small boats drift past the harbour", "Winter fills the fields early",
        "The last upright paragraph closes the page."}},
      {"109-text-round-a-circle",
       {"The paragraph above the seal is set upright.", "CHONGQING UNIVERSITY", "HILLS AND RIVERS",
        "The paragraph below the seal is set upright too."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string md = convert(c.fixture).body;
    const std::string framed = "\n\n" + md + "\n\n";
    size_t last = 0;
    for (const auto& p : c.paragraphs) {
      const size_t at = framed.find("\n\n" + p + "\n\n");
      ASSERT_NE(at, std::string::npos) << p << "\n" << md;
      EXPECT_EQ(count_of(md, p), 1u) << p << "\n" << md;
      EXPECT_GE(at, last) << p << "\n" << md;
      last = at;
    }
  }
  // The lone slanted letter is no paragraph.
  const std::string md = convert("109-text-slanted-sentences").body;
  EXPECT_EQ(("\n" + md + "\n").find("\nQ\n"), std::string::npos) << md;
}

// One text tiled at one slant over the page is a watermark and stays out;
// one sentence turned round a point at three angles (a wheel's spokes) is
// text, each spoke a paragraph of its own, whole.
TEST(TexFixtures, TiledWatermarkStaysOutAWheelsSpokesStay) {
  const std::string md = convert("109-text-tiled-watermark").body;
  expect_in_order(md, {"The first upright paragraph is set over the watermark.",
                       "The last upright paragraph is set over the watermark too."});
  size_t spokes = 0;
  std::istringstream lines(md);
  for (std::string line; std::getline(lines, line);) spokes += line == "Feed the cat";
  EXPECT_EQ(spokes, 3u) << md;
  EXPECT_EQ(count_of(md, "Feed the cat"), 3u) << md;
  EXPECT_EQ(md.find("DRAFT"), std::string::npos) << md;
}

// A large pale numeral behind each page's text block (a breakable box's
// watermark): the paragraph set across the numerals and over two page
// breaks reads as one, its words broken at a numeral or a page's end whole
// again, and each numeral is kept, a line of its own after the text, no
// head.
TEST(TexFixtures, NumeralBehindTheTextLeavesItsParagraphWhole) {
  const std::string md = convert("1030-text-watermark-behind-paragraph").body;
  const size_t first = md.find("Lorem ipsum dolor sit amet"),
               last = md.find("This long paragraph ends here.");
  ASSERT_NE(first, std::string::npos) << md;
  ASSERT_NE(last, std::string::npos) << md;
  EXPECT_EQ(md.substr(first, last - first).find('\n'), std::string::npos) << md;
  EXPECT_EQ(headings(md), std::vector<std::string>{"1 1 Watermarked pages"}) << md;
  for (const char* numeral : {"\nI\n", "\nII\n", "\nIII\n"})
    EXPECT_EQ(count_of("\n" + md + "\n", numeral), 1u) << numeral << "\n" << md;
}

// Examples beside their listings: a sample line with words at a slant in
// it, and a wheel of one sentence at every thirty degrees whose copies at
// quarter turns stand among its slanted ones and reach into the listing.
// Each listing stays one code block, whole; the slanted words and every
// spoke are paragraphs of their own, none of them run into a code line.
TEST(TexFixtures, SlantedTextBesideAListingLeavesItWhole) {
  const std::string md = convert("111-text-slant-beside-a-listing").body;
  const std::string framed = "\n\n" + md + "\n\n";
  for (const char* block :
       {"```\n\\newcommand{\\sample}{%\n  Begin\n  \\rotatebox{-50}{Feed the cats}\n  "
        "Finish}\n\\sample\n```",
        "```\n\\newcount\\spoke\n\\def\\wheel#1{%\n  \\spoke=-180\n  \\loop\\ifnum\\spoke<180\n"
        "  \\rlap{\\rotatebox{\\the\\spoke}%\n    {\\rule{0.8cm}{0pt}#1}}%\n  \\advance\\spoke by "
        "30\n  \\repeat}\n\\wheel{Walk the dog}\n```"})
    EXPECT_NE(md.find(block), std::string::npos) << block << "\n" << md;
  expect_in_order(md, {"The paragraph above the examples is set upright across the page.",
                       "The paragraph between the examples is set upright too.",
                       "The paragraph below the examples closes the page."});
  EXPECT_NE(framed.find("\n\nFeed the cats\n\n"), std::string::npos) << md;
  size_t spokes = 0;
  std::istringstream lines(md);
  for (std::string line; std::getline(lines, line);) {
    spokes += line == "Walk the dog";
    // No line of prose or of a spoke holds a piece of code.
    if (line.rfind("```", 0) != 0) {
      EXPECT_EQ(line.find(" `"), std::string::npos) << line << "\n" << md;
    }
  }
  EXPECT_EQ(spokes, 12u) << md;
}

// A paragraph turned by some angle inside a framed drawing found as a
// figure, three of its lines alike, and a one-word label at a slant: the
// paragraph is read, every line of it, its lines in their order as one
// paragraph; the label is not.
TEST(TexFixtures, ParagraphTurnedInAFigureIsReadItsLabelIsNot) {
  const std::string md = convert("111-text-slant-in-a-figure").body;
  expect_in_order(
      md, {"The paragraph above the figure is set upright.", "Figure 1: A paragraph turned inside a drawing",
           "The paragraph below the figure is set upright too."});
  const std::string framed = "\n\n" + md + "\n\n";
  EXPECT_NE(framed.find("\n\nSave the whales Save the whale Save the whale Save the whale\n\n"),
            std::string::npos)
      << md;
  EXPECT_EQ(count_of(md, "Save the whales"), 1u) << md;
  EXPECT_EQ(count_of(md, "Save the whale"), 4u) << md;
  EXPECT_EQ(md.find("Tide"), std::string::npos) << md;
}

// Words turned a quarter up or down inside upright lines, and one turned
// down between two paragraphs: the first glyph of a turned word touches the
// upright line around it, yet stays with its own words, and the paragraph
// after the turned words keeps its own first letter.
TEST(TexFixtures, QuarterTurnedWordsKeepTheirFirstLetter) {
  auto md = convert("95-text-quarter-turned-words").body;
  for (const char* whole : {"Save the seal", "Feed the cat", "Walk the dog", "Keep the owl"})
    EXPECT_NE(md.find(whole), std::string::npos) << whole << "\n" << md;
  expect_in_order(md, {"Some words first.", "Mind the gap", "Some words last."});
  for (const char* broken : {"here Save", "here Feed", "here Walk", "and K", "\neep", "gapSome", "gap Some"})
    EXPECT_EQ(md.find(broken), std::string::npos) << broken << "\n" << md;
}

// Documentation set mostly in small listings, its prose and a list at the
// usual size: the listings' size is the body's, yet the prose is no
// heading, and the list's items each read whole under the one section.
TEST(TexFixtures, ProseAboveTheListingsSizeIsNoHeading) {
  auto md = convert("95-text-prose-above-listing-size").body;
  EXPECT_EQ(headings(md), std::vector<std::string>{"1 1 Reading the input"}) << md;
  expect_in_order(md, {"In the first step the package reads",
                       "- At the start of the document it examines all font encodings that are being used "
                       "within the current document.",
                       "- For each such font encoding it loads all known mappings that generate characters "
                       "from this font encoding."});
}

// A line's end at a hyphen the document writes elsewhere: its compound
// keeps the hyphen, over a page break too; its word with a capital inside
// is whole again.
TEST(TexFixtures, WordsBrokenAtALineEndTakeTheDocumentsSpelling) {
  auto md = convert("94-text-document-spelling").body;
  expect_in_order(md, {"It stays self-contained when it is loaded twice.",
                       "the LaTeX manual and the PostScript printer agree.",
                       "breaks with a hyphen: hyphenation joins, and Addison-Wesley keeps its own.",
                       "The second part is self-contained too."});
  for (const char* broken : {"selfcontained", "La-TeX", "Post-Script"})
    EXPECT_EQ(md.find(broken), std::string::npos) << broken << "\n" << md;
}

// A framed listing beside a framed box holding what it typesets, their lines
// on baselines of their own, with little white between the row and the text
// around it: each box reads whole, the listing first, and no paragraph runs
// on from one box into the other or out of the row into the text under it,
// however few lines the result holds.
TEST(TexFixtures, FramedListingBesideItsResultReadsWhole) {
  auto md = convert("94-regions-code-beside-result").body;
  expect_in_order(
      md, {"```\n\\begin{tabular}{p{9em}}\n  \\hline\n  Some centred long text. \\\\\n  "
           "\\hline\n\\end{tabular}\n```",
           "\n\nSome centred long text.\n\n",
           "\n\nThe package also gives two more column types, which set a cell at the top, the middle or the "
           "foot "
           "of its row, in a column as wide as it asks.\n\n",
           "```\n\\newcommand\\txt{a b c d}\n\\begin{tabular}{cp{2em}}\n  \\hline\n  pos & \\txt \\\\\n  "
           "\\hline\n\\end{tabular}\n```",
           "pos first second", "\n\nthird fourth\n\n",
           "\n\nand the source need not be code: a box of plain words reads whole as well.\n\n",
           "\n\nset the letters of the first row one after another, then the letters of the second row below "
           "them and a rule under both rows\n\n",
           "\n\na b c d e f g h i j k l\n\n", "## 1.1 Widths"});
}

// A glyph table's rows set two lines of white apart with no rules between
// them, each a band across the page: the table reads as one, after the
// paragraph above it and before the one below it, each row's cells in its
// row and a name wrapped onto a second line whole in its cell.
TEST(TexFixtures, GlyphTableWithRowsSetApartReadsAsOneTable) {
  auto md = convert("94-regions-sparse-glyph-table").body;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  expect_in_order(
      md, {"\n\nThe table lists each closing symbol with its code, the faces that have it, the macro that "
           "sets it "
           "and its name.\n\n| code | A | B | C | D | E | Macro | Description |\n",
           "| u+00029 | ) | ) | ) | ) | ) | \\rparen | right parenthesis |\n",
           "| u+0005d | ] | ] | ] | ] | ] | \\rbrack | right square bracket |\n",
           "| u+02309 | ⌉ | ⌉ | ⌉ |  | ⌉ | \\rceil | right ceiling |\n",
           "| u+027ed | ⟩ |  |  |  | ⟩ | \\Rbrbrak | mathematical right white tortoise shell bracket |\n",
           "| u+027ef | ) | ) | ) | ) | ) | \\rgroup | mathematical right flattened parenthesis |\n",
           "| u+02986 |  | ) |  |  | ) | \\rParen | right white parenthesis |\n\nThe next section lists the "
           "fences."});
}

// A glyph table's last rows, after its last piece that reads as a table of
// its own, in fewer faces than the rows above and one with its name on
// three lines: rows of the table, the name whole in its cell, no line of
// them after the table.
TEST(TexFixtures, GlyphTableLastRowsStayInTheTable) {
  auto md = convert("99-formula-glyph-table-last-rows").body;
  expect_in_order(
      md, {"| u+02322 | \u2322 | \u2322 | \u2322 | \u2322 | \u2322 | \u2322 | \u2322 | \\frown(p) | down "
           "curve |\n",
           "| u+02323 |", "| \\smile(p) | up curve |\n| u+0233f |",
           "| \\APLnotslash | solidus, bar through (apl functional symbol slash bar) |\n",
           "| u+025b5 |  | \u25B3 | \u25B3 | \u25B3 |  |  |  | \\vartriangle(a) | up triangle, open |"});
  EXPECT_EQ(count_of(md, "u+025b5"), 1u) << md;
  EXPECT_EQ(count_of(md, "symbol slash"), 1u) << md;
  for (const auto& h : headings(md)) EXPECT_EQ(h.find("u+"), std::string::npos) << h;
}

// The sentence above a glyph table, at a size above the table's names
// that set the text's size, is a paragraph, no heading; the table's rows
// with a glyph in one face only are rows, each with its own cells, not a
// head made of two of them.
TEST(TexFixtures, GlyphTableLeadInAndSparseRows) {
  auto md = convert("99-formula-glyph-table-last-rows").body;
  expect_in_order(md,
                  {"# 1 Relations\n\nThe table lists each relation with its code, the faces that have it, "
                   "the macro that sets it and its name.\n\n| usv |"});
  for (const auto& h : headings(md)) EXPECT_EQ(h.find("table lists"), std::string::npos) << h;
  expect_in_order(md, {"| u+022fd |  | \u220B |  |  |  |  |  | \\varniobar | contains with overbar |\n",
                       "| u+022ff |  | \u228F |  |  |  |  |  | \\bagmember | z notation bag membership |\n"});
  EXPECT_EQ(count_of(md, "u+022fd u+022ff"), 0u) << md;
}

// Front matter numbered in Roman numerals: each folio at the page's foot,
// and the one a page holds alone, is furniture, as the body's Arabic ones.
TEST(TexFixtures, RomanFoliosAreNoText) {
  auto md = convert("94-check-roman-folios").body;
  expect_in_order(md,
                  {"# Preface", "each day.", "# Contents", "2 The weather book 2", "# 1 Logging the boats"});
  std::istringstream lines(md);
  for (std::string line; std::getline(lines, line);)
    for (const char* folio : {"i", "ii", "iii", "ii iii"}) EXPECT_NE(line, folio) << md;
}

// A paragraph run on over a page break takes in the new page's first only;
// the page's later paragraphs stand apart though it ends with no stop and
// they open in lower case. One over two breaks runs on twice.
TEST(TexFixtures, OnlyAPagesFirstParagraphRunsOnFromThePageBefore) {
  auto md = convert("95-lines-paragraphs-after-a-page-break").body;
  std::vector<std::string> paragraphs;
  std::istringstream lines(md);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) paragraphs.push_back(line);
  EXPECT_EQ(
      paragraphs,
      (std::vector<std::string>{
          "The first paragraph begins on this page and goes on over the break, its words running on into the "
          "next page, where it ends with no stop, as the release notes of version 2",
          "see the manual for the rest of the changes in that release",
          "and a third one, too, opens in lower case.",
          "The fourth paragraph starts here and runs over two breaks, its middle alone on a page of its own "
          "with no more words than fit on this line, and ends on the page after."}))
      << md;
}

// A short label alone under a listing ends its page ("source"), the next
// page opening in lower case: the label ran on into the next page's first
// line as a paragraph broken by the page's foot would, past the note at
// that foot or with none. A line so short ends its paragraph.
TEST(TexFixtures, ShortLabelEndingAPageRunsOnIntoNoNextPage) {
  auto md = "\n" + convert("901-text-label-ends-a-page").body + "\n";
  expect_in_order(md,
                  {"\n*source*\n\n1 Not really, but its essence is shown.\n\nright column text follows here",
                   "\n*source*\n\nleft column text goes on in the first column again"});
}

// Greek letters, relations and dingbats of the standard symbol faces, drawn
// with no font program and no Unicode map, read as the signs the faces
// show, each word around them spaced apart.
TEST(TexFixtures, StandardSymbolFacesReadThroughTheirOwnEncoding) {
  auto md = convert("96-font-standard-symbol-faces").body;
  expect_in_order(md,
                  {"The spread \u03C3 of the sample and its mean \u03BC are read from the plot, where \u03B1 "
                   "and \u03B2 are the two slopes and \u03A9 the whole range.",
                   "bound \u2203y with x \u2264 y, and x \u2208 A while y \u2209 A.",
                   "The tasks done are marked \u2713 and the open ones \u2717; the first step is \u2460, the "
                   "next \u2461, and the way on is shown by \u2192."});
}

// A two-sided book whose even pages carry its name as their head, fewer
// than half of all its pages once the chapters open with none, and whose
// front matter is numbered in capital Roman numerals: neither the head nor
// a folio is text, on the pages of text or on the blank ones.
TEST(TexFixtures, EvenPagesHeadAndCapitalRomanFoliosAreNoText) {
  auto md = convert("96-triage-verso-heads").body;
  EXPECT_EQ(count_of(md, "Notes of the Harbour Society"), 0u) << md;
  std::istringstream lines(md);
  for (std::string line; std::getline(lines, line);)
    for (const char* folio : {"I", "II", "III", "IV", "# II", "# IV"}) EXPECT_NE(line, folio) << md;
  expect_in_order(md, {"# Preface", "weather of each day.", "# Contents", "3 The lamps 9",
                       "# Chapter 1 Logging the boats", "the hour.\n\nA boat that leaves before dawn",
                       "# Chapter 3 The lamps", "when the weather allows it."});
}

// An index in two columns whose terms stand over the lines of references
// they hang: each column read down, a term and its references together,
// the first column before the second.
TEST(TexFixtures, IndexTermsOverTheirReferencesReadDownEachColumn) {
  auto md = convert("96-triage-index-terms-over-references").body;
  expect_in_order(md, {"# Index", "anchor", "element, 38, 196", "angle", "schema pattern, 29, 35, 51",
                       "column", "comment", "attribute, 83, 144, 172", "graphic", "command, 105"});
  EXPECT_EQ(md.find("anchor module"), std::string::npos) << md;
  EXPECT_EQ(md.find("196 comment"), std::string::npos) << md;
}

// The words that name a contents page, in the text: a sentence's last word
// "contents:" on a line of its own stays in its sentence, and index terms
// "contents", "index" and "TOC" over their references are entries, as the
// term opening the index's next page is; only the index's title heads.
TEST(TexFixtures, ContentsWordsInTheTextAreNoHeadings) {
  auto md = convert("97-triage-contents-words-in-text").body;
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 1 Splitting the index", "1 Index"})) << md;
  expect_in_order(md, {"a raw index file with the following contents:\n\n```",
                       "\n\nconstructor\n\nmodule, 201\n\ncontact\n\nelement, 112, 246\n\n",
                       "\n\ncontents\n\nattribute, 83, 144, 172\n\n", "\n\nindex\n\nelement, 220\n\n",
                       "\n\nTOC\n\nelement, 226\n\n"});
}

// A conference paper's head block at the page's top, its last line the
// dates and the place: the line stays with the block, not left out as a
// page head.
TEST(TexFixtures, DatedLineClosingTheHeadBlockStays) {
  auto md = convert("97-triage-dated-line-in-a-head-block").body;
  expect_in_order(md, {"Proceedings of the Harbour Keepers’ Congress 2020",
                       "Coastal Lights Society November 14-19, 2020, Portland, OR, USA",
                       "# Keeping the Lamps of a Small Harbour"});
}

// A bitmap face knows its glyphs only by their codes: the letters read
// as they stand, but the guillemets at codes 19 and 20 and the breve A at
// 128 are control characters. They are left out of the text, the words
// around them kept and spaced as they are, one standing alone with the
// space beside it, one inside a word leaving its letters apart.
TEST(TexFixtures, BitmapFontCodesOfControlCharactersAreLeftOut) {
  auto md = convert("96-wide-bitmap-guillemets").body;
  for (unsigned char c : md) EXPECT_TRUE(c >= 0x20 || c == '\n') << int(c) << "\n" << md;
  EXPECT_EQ(md.find("\xc2\x80"), std::string::npos) << md;
  expect_in_order(md,
                  {"Ouvrage Ainsi de suite sur les suites", "puis Initiation. Rom", ": ngel,", "mot clef."});
}

// Bitmap fonts drawn in device pixels and set at a hundredth of a point,
// as Ghostscript writes them: their glyphs are text of the size they show,
// the heading, its paragraphs and their words all kept.
TEST(TexFixtures, Type3FontsInPixelUnitsKeepTheirText) {
  auto md = convert("96-wide-type3-pixel-units").body;
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 An Example for Gaussian Elimination"})) << md;
  expect_in_order(
      md, {"Consider the real matrix, which depends on a real valued parameter. We want to",
           "with two equations and three unknowns.\n\nTherefore we use the algorithm of Gauss, one row",
           "until the matrix has its steps."});
  EXPECT_EQ(glyphs_left_out("96-wide-type3-pixel-units"), 0u);
}

// A bitmap text face names its glyphs by their codes ("a12"): the f-ligatures
// at 11 to 15 read as their letters, known by their advances against the
// face's own f, i and l; the math italic's Greek at the same codes, whose
// advances are not those of the letters, is no ligature. Found, they show
// the face to be OT1: its Greek capitals, its curly quotes at the ASCII
// quote and backslash, its dashes at the braces, its foreign letters at 25
// to 31, its accents joined to the letters they are set over.
TEST(TexFixtures, BitmapFontLigaturesReadAsTheirLetters) {
  auto md = convert("99-font-bitmap-ligatures").body;
  expect_in_order(
      md,
      {"The officers of the coastal office fly the flags of a fifth fleet, and their staff affix a "
       "chart of efficient effects to each stiff cliff.",
       "since difficult cases come back to the office.",
       "The angles , , , and of the chart are drawn at the office.",
       "\u201CGo forth,\u201D the clerk wrote on pages 10\u201312 \u2014 a note for \u00D8rsted, "
       "\u00F8ster, \u00C6lfric and the Stra\u00DFe, \u2018as ever\u2019. At the Br\u00FCcke caf\u00E9, a "
       "na\u00EFve \u00EEle, \u0161ifra, \u00F1, \u0101, \u0103, \u00E5, \u00E7, \u0151 and \u017C; the sums "
       "\u03A3 and \u03A0 over \u0393, "
       "\u0394, \u0398, \u039B, \u039E, \u03A5, \u03A6, \u03A8 and \u03A9."});
}

// A Cork-encoded bitmap face named by pdfTeX: its ligatures at 27 to 31
// read as their letters, not as the "ft" and "Th" some writers put at
// those control codes, and they show the encoding of its letters past
// ASCII (the sharp s at 255, not the y with dieresis; the Polish L at 138)
// and of its quotes, guillemets, dashes and accents at the control codes.
TEST(TexFixtures, BitmapCorkFaceLigaturesAndLettersReadByItsEncoding) {
  auto md = convert("99-font-bitmap-cork-ligatures").body;
  expect_in_order(
      md, {"Different effects reflect the conflicts of the office: a fine, baffling and efficient "
           "shuffle of five offers on the table.",
           "Die Stra\u00DFe flie\u00DFt nach \u0141\u00F3d\u017A, und der \u00C4pfel liegt dort. "
           "\u201CAinsi,\u201D dit-il, \u00ABpages 10\u201312\u00BB \u2014 \u2018bien\u2019. Ta\u01E7, "
           "T\u014Dky\u014D."});
}

// The same face as an early pdfTeX wrote it, its encoding naming every
// code from 0 to 255 by the code, not only those the text sets: the names
// are the codes all the same, so the ligatures read as their letters (not
// "eftected", "difterent"), the quotes as quotes and the Cork letters as
// themselves.
TEST(TexFixtures, BitmapCorkFaceNamingEveryCodeReadsByItsEncoding) {
  auto md = convert("2010-font-bitmap-cork-every-code-named").body;
  expect_in_order(md,
                  {"Since switching to a different script requires a lot of settings to be effected at the "
                   "same time, the first offers of the office fit the flow of the text, and the staff affix "
                   "them in a difficult shuffle.",
                   "Let\u2019s assume the word \u201Cplace\u201D is written as \u0161\u010Dek or "
                   "\u017Eu\u0148."});
}

// dvips's code names ("CR" for c, "AE" for 14) with the Unicode map
// Ghostscript made of them (c a carriage return, "]" the centre line sign,
// "@" a backspace, 14 an AE): the map is set aside and every code read as
// the face's own, the ligatures as their letters; the math italic's delta
// at 14 is no AE either.
TEST(TexFixtures, DvipsCodeNamedGlyphsReadAsTheirCodes) {
  auto md = convert("99-font-dvips-code-names").body;
  expect_in_order(
      md, {"The officers of the coastal office fly the flags of a fifth fleet, and their staff affix a "
           "chart of efficient effects to each stiff cliff.",
           "Each claim [cited in the record] is checked at the address clerk\\@harbour, since difficult "
           "cases come back to the office.",
           "The angles , , , and of the chart are drawn at the office."});
  for (const char* wrong : {"\u00C6", "\u2104", " oastal"})
    EXPECT_EQ(md.find(wrong), std::string::npos) << wrong << md;
}

// A Cork-encoded face named by dvips's code names: its ligatures at 27 to
// 31 show the encoding, and the letters past ASCII read by it (the sharp s
// at 255, not the y with dieresis; the Polish letters at 128 to 191).
TEST(TexFixtures, DvipsCodeNamedCorkFaceReadsItsLetters) {
  auto md = convert("99-font-dvips-cork").body;
  expect_in_order(md, {"Die Stra\u00DFe \u00F6ffnet fr\u00FCh, die Br\u00FCcke ist f\u00FCr \u00C4pfel und "
                       "\u00D6l offen, und der Flu\u00DF flie\u00DFt nach \u0141\u00F3d\u017A und "
                       "Gda\u0144sk."});
}

// Cork-encoded bitmap faces named by dvips's code names that set no
// f-ligature (a bold line, a small roman one): each accented letter as wide
// as its bare letter shows the encoding, and their umlauts read. A symbol
// font's times sign at the code of O with dieresis, with no O in that font
// to weigh it by, is no letter.
TEST(TexFixtures, DvipsBitmapFacesWithoutLigaturesReadTheirAccents) {
  auto md = convert("970-font-bitmap-accents-without-ligatures").body;
  expect_in_order(md, {"Die offene Stra\u00DFe flie\u00DFt ins Tal, die Br\u00FCcke ist f\u00FCr alle da.",
                       "R\u00FCckw\u00E4rtskompatibilit\u00E4t der \u00C4pfel und \u00D6le",
                       "Dieses Dokument geh\u00F6rt zu einem Paket f\u00FCr alle."});
  EXPECT_EQ(md.find("Zwei \u00D6"), std::string::npos) << md;
}

// Czech bitmap faces in IL2 named by dvips's code names, with no ligature
// to show their encoding: their accented letters' widths fit IL2, not
// Latin-1, so the c caron reads as itself (not as an e grave, nor lost),
// and so do the s and z carons of a face that sets no letter past them, and
// the quotes at 254 and 255.
TEST(TexFixtures, DvipsCzechBitmapFacesReadAsIl2) {
  auto md = convert("1130-font-dvips-czech-bitmap-faces").body;
  expect_in_order(md, {"\u201EP\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148 "
                       "\u00FAp\u011Bl \u010F\u00E1belsk\u00E9 \u00F3dy,\u201C \u0159ekl Ga\u0148a a "
                       "je\u0161t\u011B \u010Detl d\u00E1l.",
                       "Na\u0161e \u017Eena nese ka\u0161i."});
}

// A journal's two columns, the right one mostly a listing whose changed
// lines carry an arrow short of the column's edge: the arrows and the
// code's short lines made the page look like a sparse table, read across
// both columns row by row. The left column reads whole, prose and code,
// then the right one, and no row is a table's.
TEST(TexFixtures, ProseColumnBesideAListingReadsColumnByColumn) {
  auto md = convert("971-order-listing-marks-beside-two-columns").body;
  expect_in_order(md,
                  {"  before.all \u2019output.state :=\n}\n",
                   "\nThis function also generates a warning if the language is omitted. In addition, the "
                   "language is changed to a fall-back language which is the main language of the "
                   "document.\n",
                   "Therefore, the function is used:\n", "FUNCTION {format.language}\n",
                   "\nSome functions are defined that allow to switch the fonts easily. They are similar "
                   "to the existing emphasize function:\n",
                   "FUNCTION {emphasize}", "FUNCTION {namefont}\n", "FUNCTION {titlefont}\n",
                   "FUNCTION {journalfont}\n"});
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
}

// A boxed table at the top of the right column, level with the left
// column's first paragraph, which runs on past the table's foot: taken
// for an output beside its source, the pair was cut off under the box and
// the table's cells read into the paragraph's sentence. The paragraph
// reads whole, the table and its caption after the left column.
TEST(TexFixtures, ParagraphBesideABoxedTableReadsWhole) {
  auto md = convert("972-order-paragraph-beside-a-boxed-table").body;
  expect_in_order(
      md, {"\nThis is the template file for the proceedings of the conference on digital audio effects. "
           "This template has been generated from older templates and aims at producing conference "
           "proceedings in electronic form. The format is essentially the one used for other "
           "conferences on signal processing and its applications in music.\n",
           "Figures must be vectorial, with no screen copy and no bitmap.\n", "angle (rad)", "three halves",
           "Table 1: Basic trigonometric values.", "# 2 Equations"});
}

// Two columns of contents with a gutter narrower than the white before a
// left entry's page number: each column reads down whole, every number
// on its entry's line, with leaders drawn and with only their white.
TEST(TexFixtures, ContentsColumnsCloseTogetherReadColumnByColumn) {
  auto md = convert("98-columns-close-contents").body;
  expect_in_order(
      md, {"\n**1 Creating a format 3**\n", "\n1.1 Using the first distribution . . . 3\n",
           "\n1.2 Using other distributions . . . . 3\n", "\n**2 Using a format 3**\n",
           "\n2.2 Using other distributions . . . . 3\n", "\n**4 Implementation 3**\n", "\n**5 History 3**\n",
           "\nVersion three point four . . . . . . . 3\n", "\nVersion one point two . . . . . . . . 3\n",
           "\n**6 Index 3**\n", "\n**Short contents**\n", "\n**1 Setting up 3**\n",
           "\n1.3 On any other system 5\n", "\n**2 Running it 6**\n", "\n2.2 From an editor 7\n",
           "\n**3 Changes 8**\n", "\nRelease twelve 8\n", "\nRelease eight 9\n", "\n**4 Index 10**\n"});
}

// Two columns of contents, entries spaced wide apart: white over a left
// entry level with white over a right one made a band across the page,
// cut first, and the columns were read by bands ("1.2 Changes", then the
// right column's first entries, then the left's "2 License"). Each column
// reads down whole, the left one first.
TEST(TexFixtures, ContentsColumnsWithWhiteLevelAcrossReadColumnByColumn) {
  auto md = convert("2881-contents-two-columns-white-level-across").body;
  expect_in_order(
      md,
      {"\n1.2 Changes . . . . . . . . . . . . 1\n", "\n**2 License and requirements 1**\n",
       "\n**3 How it works 1**\n", "\n3.3 Items spanning columns . . . 1\n", "\n**4 Available options 1**\n",
       "\n**5 Available instances 1**\n", "\n**6 Custom labels 1**\n", "\n**8 Styling the lists 1**\n",
       "\n8.1.2 Predefined instances . 1\n", "\n**9 References 1**\n", "\n**10 Index 1**\n", "# 1 Preface"});
}

// Justified lines stretched wide by long strings, their white not lined
// up from row to row, read as the sentence they are, not as a table.
TEST(TexFixtures, StretchedProseLinesAreNoTable) {
  auto md = convert("98-columns-stretched-prose").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(
      md, {"**GeneralizedTime:** VALUE must be in one of this format: \u201DYYYYMMDDhh",
           "sZ\u201D, \u201DYYYYMMDDhhmmss.sZ\u201D, \u201DYYYYMMDDhhmmss.s+hh\u2019mm\u2019\u201D, "
           "\u201DYYYYMMDDhhmmss.s-hh\u2019mm\u2019\u201D, \u201DYYYYMMDDhhmm+hh\u2019mm\u2019\u201D, or "
           "\u201DYYYYMMDDhhmm-hh\u2019mm\u2019\u201D where ss.s indicates the seconds"});
}

// Eighteen year calendars on two pages laid out alike, a box a month. Each
// weekday's dates stand in cells two figures wide, a kern narrower than a
// word space between them: every date is a number of its own. The rows of
// months reaching into the bands at the page's top and foot come back on
// the other page, other figures in most, and stand side by side: the
// calendars' own text, no running head, so every month keeps its name and
// its seven weekday rows.
TEST(TexFixtures, CalendarGridsKeepEveryMonthAndEveryDate) {
  auto md = convert("99-grid-calendar-months").body;
  EXPECT_FALSE(std::regex_search(md, std::regex("[0-9]{5}"))) << md;
  for (int year = 2023; year <= 2040; ++year)
    EXPECT_EQ(count_of(md, std::to_string(year)), 1u) << year << "\n" << md;
  for (const char* month : {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August",
                            "September", "Oktober", "November", "Dezember"})
    EXPECT_EQ(count_of(md, month), 18u) << month << "\n" << md;
  for (const char* day : {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"})
    EXPECT_EQ(count_of(md, day), 216u) << day << "\n" << md;
  // A month's Tuesdays and Saturdays, each date apart.
  for (const char* row : {"3 10 17 24 31", "7 14 21 28"})
    EXPECT_GE(count_of(md, row), 1u) << row << "\n" << md;
}

// A display line at poster size: the ink between two letters of one word
// spans more than fifteen points, and the words still part only at their
// spaces.
TEST(TexFixtures, DisplayLineLettersStayInTheirWords) {
  auto md = convert("99-near-display-line-letter-gaps").body;
  expect_in_order(md, {"# B8 1Iil\n\n", "Recognizable footprints: character boundaries clearly defined,"});
  for (const char* apart : {"B 8", "1I il", "1 I"})
    EXPECT_EQ(md.find(apart), std::string::npos) << apart << "\n" << md;
}

// Numbered heads in the bold face URW names "Medi", each number in a box of
// its own, one under the other above a head without a number: heads, not a
// two-column table that cuts the text under them at the number's column.
TEST(TexFixtures, NumberedHeadsInAMediumFaceAreNoTable) {
  auto md = convert("99-near-numbered-heads-medium-face").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(md,
                  {"# 3 Ein neuer Abschnitt\n\n", "## 3.1 Gefolgt von einem Unterabschnitt\n\n",
                   "## Und noch einer Ebene\n\n",
                   "\n\nDies ist Blindtext. Er erfüllt einzig den Zweck, die Seite zu füllen. Ansonsten hat",
                   "\n\nDer zweite Absatz geht weiter."});
}

// A face whose Type 1 program gives every glyph a full em, while the PDF's
// widths set the glyphs along the line by the metrics: its word spaces are
// measured from the advance the page sets, so the words stay apart, and its
// column stays beside the other.
TEST(TexFixtures, TypeOneProgramWidthsWiderThanThePageSetsKeepTheWordSpaces) {
  auto md = convert("99-grid-type1-full-em-widths").body;
  expect_in_order(
      md, {"A quick brown fox jumps over the lazy dog. Ihr naht euch wieder, schwankende Gestalten, die "
           "früh sich einst dem trüben Blick gezeigt. Versuch ich wohl, euch diesmal festzuhalten?",
           "Mein Busen fühlt sich jugendlich erschüttert vom Zauberhauch"});
}

// A table turned a quarter on its page (lscape), each shell's count a
// superscript with the next shell right after it: the shell after a count
// is a word of its own, up the turned page as across an upright one.
TEST(TexFixtures, ScriptsInATurnedTableEndTheirTerms) {
  auto md = convert("99-grid-turned-table-scripts").body;
  expect_each_once(md, {"| 1s2 2s1 |", "| 1s2 2s2 2p6 3s1 |", "| 1s2 2s2 2p6 3s2 3p6 4s1 |",
                        "1s2 2s2 2p6 3s2 3p6 3d10 4s2 4p6 4d10 7s2"});
}

// Signs set as words on a tight line: the gap beside an ampersand, a per
// cent sign, an at sign or a lone star parts them from the words next to
// them, as the same gap between letters would; a sign inside a word stays.
TEST(TexFixtures, SignsBetweenWordsKeepTheirWordSpaces) {
  auto md = convert("100-triage-word-signs-tight").body;
  for (const char* words : {"its options & arguments, and R&D stays one word.", "About 50% of the runs",
                            "write #1 first, then @ home and", "signs, * stars last."})
    EXPECT_NE(md.find(words), std::string::npos) << words << "\n" << md;
}

// The numero sign between words on a tight line, the engine's spaces not
// drawn: the gap beside it was no word space, and it ran into the dash
// before it and the number after it ("1992 —№6", "в номере №7"). It
// parts at the gap a letter would.
TEST(TexFixtures, NumeroSignKeepsItsWordSpaces) {
  const auto md = convert("2780-numero-sign-between-words").body;
  expect_each_once(md,
                   {"выводит символ №. Если", "1992 — № 6, а вторая часть", "в номере № 7 того же года."});
}

// Contents titles wrapped onto a second line hung under the first: each
// entry is one paragraph up to its page number, a bold one broken at a
// hyphen joined over it, and the entries on either side stay their own.
TEST(TexFixtures, WrappedContentsTitlesStayOneEntry) {
  auto md = convert("100-triage-toc-wrapped-titles").body;
  expect_in_order(md,
                  {"\n\n1.1 Using the first distribution . . .",
                   "\n\n1.1.1 With the preloaded engine and its default output format . . .",
                   "\n\n1.1.2 With the other engine . . .",
                   "\n\n**2 How does it work? (and why it is different from the older one, which came first) "
                   "2**\n\n",
                   "**3 Implementation 2**"});
}

// A long symbol table set smaller than the text, its head row at the
// text's size over mostly empty glyph columns, so that the head row stands
// in pieces over the columns and one row's glyph at the text's size stands
// alone: the section's heading is the page's only heading, and the head
// row's words stay on the page in their order.
TEST(TexFixtures, AHeadRowAtTheTextSizeIsNoHeading) {
  auto md = convert("100-formula-head-row-pieces").body;
  EXPECT_EQ(headings(md), std::vector<std::string>{"1 1 Opening symbols"}) << md;
  expect_in_order(md, {"usv", "Macro", "Description", "right wiggly fence", "left white curly bracket"});
}

// A note's raised number after a word in italics stands past the word's
// italic correction: it is a mark of its own. After an upright word it
// touches the word, and after a formula's lone letter it is a power; both
// stay as they are.
TEST(TexFixtures, NoteMarksAfterItalicWordsStandApart) {
  auto md = convert("101-formula-note-mark-after-italics").body;
  expect_each_once(md, {"class is *bera* 1 .", "the engine2 is plain",
                        "Words in *italic* 3 and *roman face* 4 go on", "with E2 = m2 c4"});
}

// Where a symbol table's small rows make the text's size rank as a
// heading's: under a section's heading a whole sentence on one line at the
// text's size is the section's text, and so is a paragraph whose first
// sentence runs on over three lines to its stop; their code words stay.
TEST(TexFixtures, SentencesAtTheTextSizeUnderAHeadingAreNoHeadings) {
  auto md = convert("103-heads-note-under-section").body;
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 1 Big operators", "1 2 Page layout"})) << md;
  expect_each_once(
      md,
      {
          "\nNote that the glyphs are only placed well if set with a font that has them.\n",
          "\nWe will review how the page is laid out when we call `\\SymbolPage`.\n",
          "\nBefore calling `\\SymbolPage` to typeset a particular table, be sure that the content for the "
          "given table has been set already with `\\SetFaces`, `\\SetCodes` and `\\SetNames`.\n",
      });
}

// Rows of a logo set over and over in bold capitals, large and small, are
// text: the bold heading after them is the page's only heading, and every
// logo stays on the page.
TEST(TexFixtures, RowsOfOneWordOverAndOverAreNoHeadings) {
  auto md = convert("104-heads-logo-rows").body;
  EXPECT_EQ(headings(md), std::vector<std::string>{"2 Come to the next meeting"}) << md;
  EXPECT_EQ(count_of(md, "GUIT"), 20u) << md;
  expect_in_order(md, {"Finally a row of logos", "one under the other.\n\n**GUIT", "Come to the next meeting",
                       "The meeting is held"});
}

// Two pages shown side by side in one picture, each inside a border drawn
// as a filled rectangle with a white one just inside it, their small lines
// on shared baselines and the right page short: each page reads whole, the
// left first, then the text under the picture.
//
// The left page's justified lines, wide apart in their narrow box, are
// prose: one gap of a line met a gap two lines down by chance, and three
// of its lines were read as a small table.
TEST(TexFixtures, FramedPagesSideBySideReadPageByPage) {
  auto md = convert("102-formula-framed-pages-side-by-side").body;
  expect_in_order(md, {"Curabitur dictum gravida mauris.", "Cras viverra metus rhoncus sem.",
                       "vitae ornare odio metus a mi. Morbi ac orci et nisl hendrerit mollis. Suspendisse ut "
                       "massa. Cras nec ante. Pellentesque a nulla. Cum sociis natoque penatibus",
                       "luctus mauris.", "Quisque ullamcorper placerat ipsum. Cras nibh. Morbi vel justo",
                       "Proin tempus nibh sit amet nisl.", "The text under the picture"});
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
}

// A description list whose labels stand a quad before their text, the
// text's further lines hung under the label by the list's indent: each item
// is one paragraph, the two-line items too. A full last line that ends its
// sentence still ends its paragraph before an indented one, and so does a
// key's name whose default stands flush right at the line's end.
TEST(TexFixtures, DescriptionLinesHungUnderAFullLineStayInTheirItem) {
  auto md = convert("100-near-description-hanging-lines").body;
  expect_in_order(
      md,
      {"\n\n`a4paper, letterpaper` set the paper size, by default the American letter sheet `letterpaper` of",
       "about paper sizes.\n\n",
       "\n\n`twoside, oneside` set the pages printed on one side or on both sides of each sheet, where the",
       "and report takes `oneside` by default.\n\n",
       "\n\n`openright, openany` say whether a new chapter opens on the next odd page, on the right, or",
       "\n\n`landscape` turns the page on its side.\n\n",
       "\n\n`draft, final` marks overfull lines with a black box at the margin and leaves out the pictures,",
       "going on as the same paragraph would on the next line of a page.\n\nThe paragraph after it is set",
       "(no default, initially `left`)\n\nControls where each label of the list stands"});
}

// A name written with a hyphen before a figure and broken at that hyphen
// over the line's end ("DCMC-" then "1"): TeX hyphenates no figures, so
// the hyphen stays and the figure runs on without a space.
TEST(TexFixtures, HyphenBeforeAFigureAtTheLineEndRunsOn) {
  auto md = convert("101-near-hyphen-before-figure").body;
  expect_in_order(md, {"configuration management, DCMC-1, and the character sets",
                       "older Western European set, ISO-8859-1, is read as such."});
  for (const char* broken : {"DCMC- 1", "ISO- 8859", "DCMC1", "ISO8859"})
    EXPECT_EQ(md.find(broken), std::string::npos) << broken << "\n" << md;
}

// A line run full to the margin, its sentence open, before a line that
// opens on a formula's letter in the math face and goes on in the text's:
// one paragraph up to the display, whichever face each line is mostly set
// in; the display and the text after it stay apart.
TEST(TexFixtures, LineOpeningOnAFormulaLetterGoesOnFromAFullLine) {
  auto md = convert("100-triage-formula-opens-wrapped-line").body;
  expect_in_order(md, {"Define multiplication for the elements of X̂ by\n\n", "xi xj = xj xi.\n\n",
                       "The text after the displays is a paragraph of its own."});
  EXPECT_NE(md.find(". Then Hc is given by the relation\n\n"), std::string::npos) << md;
}

// Section numbers down a contents page's left edge, the white after them
// uncrossed (the subsections set further in): each number stays at the
// head of its entry, after the contents' title, none read before it.
TEST(TexFixtures, ContentsSectionNumbersStayWithTheirEntries) {
  auto md = convert("100-triage-toc-section-numbers").body;
  expect_in_order(md, {"# Contents\n\n**1 Creating a format 2**\n\n", "\n\n1.1.2 With the other engine",
                       "\n\n**2 How does it work? (and why it is different from the older one) 2**\n\n",
                       "**3 Implementation 2**"});
  EXPECT_EQ(md.find("**1**"), std::string::npos) << md;
}

// A manual whose smaller listings outweigh its prose, so that the text's
// size is the listings': the one-line sentences at the text's real size
// before each listing are paragraphs, the sections' headings stay.
TEST(TexFixtures, SentencesOverListingsAreNoHeadings) {
  auto md = convert("100-triage-sentences-over-listings").body;
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 1 Settings", "1 2 Pages"})) << md;
  expect_in_order(md, {"\n\nTo start, load the class and set the year, the language and the folder:\n\n```",
                       "\n\nEach month takes its days and its marks from the keys set for it.\n\n```",
                       "\n\nThe month pages in the document are typeset with this much:\n\n```"});
}

// A sideways ruled table on an upright page, one of its cells turned once
// more (upside down on the page): that cell is the table's own, not upright
// text the turned lines stand among, so the rows read as a table, the
// nested cell kept once. They were read as one paragraph.
TEST(TexFixtures, SidewaysTableWithATurnedCellReadsInRows) {
  auto md = convert("103-rotex-sideways-table-nested-turn").body;
  expect_each_once(md, {"| Reach | Total | Seen | Expected | Verdict |",
                        "| Upper weir | 41 | 31 | 10.3 | reject |", "| Old bridge | 23 | 16 | 4.3 | accept |",
                        "| Mill race | 18 | 15 | 2.8 | reject |", "| Long meadow | 13 | 9 | 1.2 | accept |"});
  EXPECT_EQ(count_of(md, "LOWER"), 1u) << md;
  expect_in_order(md, {"The survey of the lower river", "The reaches were walked"});
}

// A small listing of a table's source whose spaces set its "&" in columns,
// its longest lines running past the page's edge: a long line looked like a
// banner to cut off at, and the white between the columns below it like
// gutters, so the listing was read column by column ("521", "522", "523",
// then "&---", ...). Each line reads whole, in the listing's order, in one
// code block.
TEST(TexFixtures, ListingSetInColumnsReadsLineByLine) {
  auto md = convert("105-rotex-aligned-listing").body;
  expect_in_order(
      md, {"so that it can be set again with other figures.", "\\begin{tabular}{|llllllllp{1in}lp{1in}|}",
           "Gauge     &Reach    &Width/     &Depth   &Bed       &Flow      &Silt    &Weed     &Fish    "
           "&Notes    &Dates \\\\",
           "{\\bf Upper River}&\\\\",
           "&---        &0.7m       &0.21m   &Gravel    &F1       &$\\times$31  &  $\\times$6      &&       "
           "$\\times$4 pike&  1950$\\pm$ 10 AD\\\\",
           "&---        &1.20m      &0.14    &Gravel    &F2--3    &$\\times$17  &  $\\times$19     & "
           "Stickleback &---&---\\\\",
           "&---        &1.45m      &0.30m   &Gravel    &F4--5    &$\\times$52  &  $\\times$44*    & ---&    "
           " ---&1961",
           "&0.91m      &0.66m      &0.27m   &Sand      &---      &$\\times$12  &  $\\times$7      & ---& "
           "Eel trap&---\\\\",
           "{\\bf Lower River}&\\\\",
           "&---        &0.58m      &0.15m   &Silt      &F6--12   &---           & ---       & ---       "
           "&---        &---\\\\",
           "&---        &0.64m      &0.22m   &Mud       &F13      &$\\times$15    & ---       & "
           "Minnow-shoal&---      &---\\\\",
           "&2.71m      &0.81m      &0.24m   &Clay      &F14      &$\\times$5     & ---       & ---       "
           "&---        &---\\\\",
           "\\end{sidewaystable}\n```", "The listing ends here,"});
  // From its head row to its end the listing is one block, no table.
  auto head = md.find("Gauge     &Reach"), tail = md.find("\\end{sidewaystable}");
  ASSERT_LT(head, tail) << md;
  EXPECT_EQ(md.substr(head, tail - head).find("```"), std::string::npos) << md;
  EXPECT_EQ(md.find("| "), std::string::npos) << md;
}

// The same listing's rows open with their keys in the listing's own face,
// going back and leaping ahead ("414" then "521") as no line numbers do:
// they were set apart in front as the listing's line numbers, every other
// line pushed in by their width. They stay the lines' own text.
TEST(TexFixtures, KeysOpeningAListingsRowsAreNoLineNumbers) {
  auto md = "\n" + convert("105-rotex-aligned-listing").body;
  for (const char* line :
       {"\nGauge     &Reach    &Width/", "\n\\hline\n&&&&&&&&&&\\\\\n", "\n\\multicolumn{10}{|l}{\\bf Upper",
        "\n411 ", "\n414 ", "\n521 ", "\n523 ", "\n\\end{sidewaystable}\n```"})
    EXPECT_EQ(count_of(md, line), 1u) << line << "\n" << md;
}

// A sideways ruled table whose row labels stand in a centred column with no
// head on the head's last line (their head stands on a line above, beside
// heads spanning the columns after it): each label was run into its row's
// first number ("| UPPER WEIR 41 | 31 |"), and the head lines above the
// last, with nowhere to stand, were read as paragraphs. The labels are a
// column of their own, and the head's lines, its last one too, are the
// table's head, the body right under it.
TEST(TexFixtures, SidewaysTableLabelColumnWithoutItsOwnHeadCell) {
  auto md = "\n" + convert("105-rotex-sideways-table-stub").body + "\n";
  expect_each_once(
      md,
      {"\n| UPPER WEIR | 41 | 31 | 10.3 | 27.0 | REJECT |\n",
       "\n| OLD BRIDGE 1 | 23 | 16 | 4.3 | 16.7 | ACCEPT |\n",
       "\n| OLD BRIDGE 2 | 18 | 15 | 2.8 | 13.7 | REJECT |\n", "\n| MILL | 13 | 9 | 1.2 | 10.4 | ACCEPT |\n",
       "\n| FORD | 10 | 7 | 0.6 | 8.8 | ACCEPT |\n", "\n| LONG MEADOW | 10 | 8 | 0.4 | 8.6 | ACCEPT |\n",
       "\n|---|---|---|---|---|---|\n| UPPER WEIR |"});
  // Every head word once, on the head's line, over the body.
  size_t sep = md.find("\n|---|");
  ASSERT_NE(sep, std::string::npos) << md;
  size_t start = md.rfind('\n', sep - 1);
  ASSERT_NE(start, std::string::npos) << md;
  std::string head = md.substr(start + 1, sep - start - 1);
  EXPECT_EQ(head.rfind("| REACH | ALL | SEEN | ", 0), 0u) << head;
  for (const char* word : {"REACH", "SITES COUNTED", "IN THE FLOOD ZONE", "PREDICTED", "VERDICT ON", "CLAIM",
                           "LOW", "HIGH", "RESULT"}) {
    EXPECT_EQ(count_of(md, word), 1u) << word << "\n" << md;
    EXPECT_NE(head.find(word), std::string::npos) << word << "\n" << md;
  }
  expect_in_order(md, {"The survey of the lower river", "The reaches were walked"});
}

// A glyph table's first row set close under the head's rule, two of its
// faces left empty: a row of its own under the head, not the head's
// labels going on ("usv u+021e1", "S ⇑").
TEST(TexFixtures, GlyphTableFirstRowUnderItsHeadIsARow) {
  auto md = convert("105-table-glyph-row-under-head").body;
  expect_in_order(md,
                  {"| usv | M | S | E | K | T | L | G | Macro | Description |\n|---|",
                   "| u+021e1 |  | \u21D1 | \u21D1 | \u21D1 |  | \u21D1 | \u21D1 | \\updasharrow | upwards "
                   "dashed arrow |\n",
                   "| u+021e2 |  | \u21D2 | \u21D2 | \u21D2 |  | \u21D2 | \u21D2 | \\rightdasharrow |",
                   "| u+1d7d9 | 1 | 1 | 1 |  | 1 | 1 | 1 | \\Bbbone | mathematical double-struck digit 1 |"});
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
}

// A glyph table's rows at a page break end in figures that step with the
// pages ("digit 2" at the first page's foot, "digit 3" at the next one's
// top): rows of the table, not a running foot and head.
TEST(TexFixtures, GlyphTableRowsAtAPageBreakStay) {
  auto md = convert("105-table-glyph-rows-page-break").body;
  expect_in_order(md, {"| u+1d7cf | 1 | 1 | 1 | 1 | 1 | \\mbfone | mathematical bold digit 1 |",
                       "| u+1d7d0 | 2 | 2 | 2 | 2 | 2 | \\mbftwo | mathematical bold digit 2 |",
                       "| u+1d7d1 | 3 | 3 | 3 | 3 | 3 | \\mbfthree | mathematical bold digit 3 |",
                       "| u+1d7d2 | 4 | 4 | 4 | 4 | 4 | \\mbffour | mathematical bold digit 4 |"});
  EXPECT_EQ(count_of(md, "bold digit"), 10u) << md;
}

// Glyph tables whose macro and name are set closer than an em: the two
// read as one wide piece of each row, and the names wrapped onto a second
// line start inside it. Each table is found whole, head and rows, none
// read down its columns or as headings.
TEST(TexFixtures, GlyphTablesWithNamesSetCloseReadWhole) {
  auto md = convert("105-table-glyph-names-set-close").body;
  EXPECT_EQ(count_of(md, "\n|---"), 3u) << md;
  expect_in_order(
      md, {"| u+1d407 | H | H | H | H | H | H | H | \\mbfH |", "# Sans serif, Latin, uppercase\n\n| usv |",
           "| u+1d5a0 | A | A | A | A | A | A | A | \\msansA mathematical sans-serif capital a |",
           "| u+1d5a4 | E | E | E | E | E | E | E | \\msansE mathematical sans-serif capital e |",
           "# Bold italic sans serif, Latin, uppercase\n\n| usv |",
           "| u+1d63c | A | A | A | A | A | A | A | \\mbfitsansA | mathematical sans-serif bold italic "
           "capital a |",
           "| u+1d640 | E | E | E | E | E | E | E | \\mbfitsansE | mathematical sans-serif bold italic "
           "capital e |"});
  EXPECT_EQ(headings(md).size(), 2u) << md;
}

// A glyph table over three pages, its head set again at each page's top
// over the rows there, some pages' rows with columns left empty. The head
// comes back on every page as a running head would, but stands over the
// columns it heads: the three parts read as one table under one head, each
// page's rows with their empty cells in place.
TEST(TexFixtures, GlyphTableHeadRepeatedAtEachPageTopIsItsHead) {
  auto md = convert("108-table-glyph-head-repeated").body;
  const std::string head = "| usv | M | S | E | K | T | Macro | Description |\n|---|";
  EXPECT_EQ(count_of(md, head), 1u) << md;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  expect_in_order(md, {head.c_str(), "| u+1d413 | T | T | T | T | T | \\mbfT | mathematical bold capital t |",
                       "| u+02a53 | ∧ |  |  |  |  | \\Wedge | double logical and |",
                       "| u+02a72 | ▷ |  |  |  |  | \\pluseqq | plus sign above equals sign |",
                       "| u+1d7ce | 0 | 0 |  | 0 |  | \\msans0 | mathematical sans-serif digit 0 |",
                       "| u+1d7d7 | 9 | 9 |  | 9 |  | \\msans9 | mathematical sans-serif digit 9 |"});
  EXPECT_EQ(count_of(md, "sans-serif digit"), 10u) << md;
}

// The same table, its last face's label and the macros' label less than an
// em apart, closer than the white between the other cells. On the second
// page the first rows leave that face's column empty: the two labels read
// as one cell, the column fell in it, and the first row with a glyph there
// started a table of its own, its empty columns closed up. The head keeps
// its ten cells, and both pages' rows stand under it with their glyphs in
// their own faces' columns.
TEST(TexFixtures, GlyphTableHeadLabelsSetCloseKeepTheirColumns) {
  auto md = convert("109-table-glyph-head-close-labels").body;
  const std::string head = "| usv | M | S | E | K | T | L | G | Macro | Description |\n|---|";
  EXPECT_EQ(count_of(md, head), 1u) << md;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(md.find("G Macro"), std::string::npos) << md;
  expect_in_order(
      md, {head.c_str(), "| u+1d413 | T | T | T | T | T | T | T | \\mbfT | mathematical bold capital t |",
           "| u+029c7 |  | ⊚ |  |  |  |  |  | \\boxcircle | squared small circle |",
           "| u+029eb |  | ♦ | ♦ | ♦ |  |  |  | \\mdlgblklozenge | black lozenge |",
           "| u+029f5 |  | \\ | \\ | \\ |  | \\ | \\ | \\setminus | reverse solidus operator |",
           "| u+029f6 |  | ⊘ |  |  | ⊘ |  |  | \\dsol | solidus with overbar |",
           "| u+029ff |  | ⊟ |  |  |  |  |  | \\tminus | miny |"});
}

// A glyph table of calligraphic capitals in seven faces' columns, its rows
// far apart, each name wrapped so that its letter stands alone on a second
// line. The widest capitals touch across the columns' white and read as
// one piece over the faces' columns: that row was no row of the table, the
// page was cut there and under every row after it, and each such row with
// its wrapped letter read as two paragraphs. Every row stands in the one
// table, its letter in its name, the touching glyphs in their columns.
TEST(TexFixtures, GlyphTableRowsOfTouchingCapitalsStayInTheTable) {
  auto md = convert("110-table-glyph-touching-capitals").body;
  EXPECT_EQ(count_of(md, "| usv | M | S | E | K | T | L | G | Macro | Description |\n|---|"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n| u+1d4"), 16u) << md;
  expect_in_order(
      md, {"| u+1d49c | A | A | A | A | A | A | A | \\mscrA | mathematical calligraphic capital a |",
           "| u+1d4a7 | L | L | L | L | L | L | L | \\mscrL | mathematical calligraphic capital l |",
           "| u+1d4a8 | M | M | M | M | M | M | M | \\mscrM | mathematical calligraphic capital m |",
           "| u+1d4a9 | N | N | N | N | N | N | N | \\mscrN | mathematical calligraphic capital n |",
           "| u+1d4ab | P | P | P | P | P | P | P | \\mscrP | mathematical calligraphic capital p |"});
}

// The same capitals, the widest first, right under the head and touching
// the code before them as well: the row, close under the head where the
// rows stand far apart and with no cell of the code's own, was no row of
// the run, and the head, three rows under it, read as a table over one
// mangled row, "Description" a heading, the other rows paragraphs.
TEST(TexFixtures, GlyphTableTouchingRowUnderTheHeadStaysInTheTable) {
  auto md = convert("112-table-glyph-touching-row-under-head").body;
  const std::string head = "| usv | M | S | E | K | T | L | G | Macro | Description |\n|---|";
  EXPECT_EQ(count_of(md, head), 1u) << md;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  expect_in_order(md,
                  {"# Calligraphic, uppercase", head.c_str(),
                   "| u+1d4b2 | W | W | W | W | W | W | W | \\mscrW | mathematical calligraphic capital w |",
                   "| u+1d4b3 | X | X | X | X | X | X | X | \\mscrX | mathematical calligraphic capital x |",
                   "| u+1d4b5 | Z | Z | Z | Z | Z | Z | Z | \\mscrZ | mathematical calligraphic capital z |",
                   "# Script, uppercase", "The script capitals follow in the next table."});
}

// A glyph table whose rows fill one face's column alone, the head set close
// over the first row: most of the head's labels stand over empty columns,
// so the head counted as no row of the table and the run of rows set apart
// was lost with it; the head and the first row were cut off as a band and
// read down their columns ("usv", "M S E K", the code in a block). The head
// heads the one table, its first row and the rest under it.
TEST(TexFixtures, GlyphTableHeadOverSparseRowsHeadsThem) {
  auto md = convert("111-table-glyph-head-over-sparse-rows").body;
  const std::string head = "| usv | M | S | E | K | T | L | G | Macro | Description |\n|---|";
  EXPECT_EQ(count_of(md, head), 1u) << md;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(md.find("```"), std::string::npos) << md;
  expect_in_order(
      md,
      {head.c_str(), "| u+02983 |  | { |  |  |  |  |  | \\lBrace | left white curly bracket |",
       "| u+02985 |  | ( |  |  |  |  |  | \\lParen | left white parenthesis |",
       "| u+0298f |  | ⌊ |  |  |  |  |  | \\lbracklltick | left square bracket with tick in bottom corner |",
       "| u+029d8 |  | ≀ |  |  |  |  |  | \\lvzigzag | left wiggly fence |"});
}

// The code block a doc-package listing should read as: each line of the
// fixture's macrocode, its number right-aligned before it, its indent and
// the runs of spaces inside it kept as they stand.
std::string numbered_listing_block(const std::string& name) {
  std::ifstream in(varo::testing::source_dir() / ("libs/strata/testdata/tex/" + name + ".tex"));
  std::vector<std::string> lines;
  bool code = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "%    \\end{macrocode}") code = false;
    if (code) lines.push_back(line);
    if (line == "\\begin{macrocode}") code = true;
  }
  if (lines.size() < 10) return {};
  size_t indent = std::string::npos;
  for (const auto& line : lines) indent = std::min(indent, line.find_first_not_of(' '));
  std::string want = "```\n";
  for (size_t k = 0; k < lines.size(); ++k) {
    std::string text = lines[k].substr(indent);
    std::string n = std::to_string(k + 1);
    want += std::string(std::to_string(lines.size()).size() - n.size(), ' ') + n + " " + text + "\n";
  }
  return want + "```";
}

// A numbered listing whose values stand in a column after runs of spaces,
// its numbers in a short text face beside the typewriter code: the numbers,
// in no typewriter face, kept the region from reading as one listing, and it
// was cut down the white before the values (the keys' lines, then the
// values' column) or read as a table. Each line is read whole, its number
// before it, in one block.
TEST(TexFixtures, NumberedListingWithAlignedValuesReadsWhole) {
  auto md = convert("107-text-numbered-aligned-listing").body;
  std::string want = numbered_listing_block("107-text-numbered-aligned-listing");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(count_of(md, want), 1u) << want << "\n" << md;
  EXPECT_EQ(count_of(md, "```"), 2u) << md;
  EXPECT_EQ(md.find("| "), std::string::npos) << md;
}

// The same listing right under a paragraph, its first line flush with its
// number touching it and its second a lone brace: the brace's line, too
// light to count in the page's profile, was taken for white, and the page
// cut there left the first two lines with the paragraph, a block of their
// own; the number glued to the first line, in a narrower face, and the runs
// of spaces in the others miscounted the keys' indent.
TEST(TexFixtures, NumberedListingUnderParagraphReadsWhole) {
  auto md = convert("108-text-numbered-listing-under-paragraph").body;
  std::string want = numbered_listing_block("108-text-numbered-listing-under-paragraph");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(count_of(md, "in one place.\n\n" + want + "\n\nEach key may"), 1u) << want << "\n" << md;
  EXPECT_EQ(count_of(md, "```"), 2u) << md;
}

// Verse set with the verse package, between justified paragraphs and two
// quotations (one justified, one ragged right): each verse line ends in a
// hard line break but a stanza's last, which ends its paragraph, an
// indented line, a line shared by two speakers and a long line carried
// over too; no paragraph of prose is broken, nor the wrapped sentence under
// a notice's lines.
TEST(TexFixtures, VerseLinesStayLinesProseRunsOn) {
  auto md = convert("109-text-verse-stanza").body + "\n";
  struct Case {
    const char* text;
  } cases[] = {
      {"\n\nShall I compare thee to a summer’s day?\\\nThou art more lovely and more temperate:\\\n"},
      {"\\\nSometime too hot the eye of heaven shines,\\\nAnd often"},
      {"\\\nBy chance or nature’s changing course untrimm’d.\n\nBut thy eternal summer shall not fade\\\n"},
      {"\\\nWhen in eternal lines to time thou growest.\n\n"},
      {"How have ye done\\\nSince last we saw in France?\\\nNorfolk. I thank your grace,\\\n"},
      // A line too long for the measure runs on into the line it was
      // carried over onto, hung under it.
      {"\\\nOf what I saw there.\\\nBuckingham. Then you lost the view of earthly glory, and the sight of "
       "two kings met in the vale\\\nBetween the towns.\n\n"},
      {"brought up to date. Each of its lines keeps to ten syllables, and the printer set every one of "
       "them on a line of its own, whatever room was left on the right of the page; the paragraphs around "
       "it run on from line to line.\n\n"},
      {"\n\nThe printer of the first edition set the sonnets one to a page where he could, and where a "
       "sonnet would not fit he carried its couplet over to the next page, so that a reader turning the "
       "leaf found the last two lines of the poem alone at the head of a page, above the opening of the "
       "next one.\n\n"},
      {"\n\nModern editions set them two to a page or more, with the number of each sonnet above it in "
       "small type, and they bring the spelling up to date while keeping the punctuation of the first "
       "printing, which tells a reader where the voice should pause in each line of the poem.\n\n"},
      // Lines broken by hand, then a sentence wrapped where its next word,
      // a capitalised one, would not fit.
      {"\n\nPrinted and bound in the North of England\\\nAll rights reserved\\\nSet in Computer Modern "
       "Roman\\\nThe paper of this book was made at the mill by the river above Kendal in Westmorland\n\n"},
      {"\n\nAfter the verse the prose goes on again, a justified paragraph whose lines fill the measure "
       "from the left margin to the right one, but for its last line, which stops wherever the "
       "paragraph’s last sentence ends.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(count_of(md, c.text), 1u) << c.text << "\n" << md;
  // Nineteen verse lines, a break after each but the three closing a
  // stanza, and the notice's three.
  EXPECT_EQ(count_of(md, "\\\n"), 19u) << md;
}

// A listing broken over a page inside a loop, the second page's lines all
// in the loop's body: they keep the four spaces they stand in from the
// listing's edge on the first page, and the lines under an "if" eight.
TEST(TexFixtures, ListingCarriedOverKeepsItsIndentation) {
  auto md = convert("109-text-listing-carried-indent").body + "\n";
  struct Case {
    const char* text;
  } cases[] = {
      {"\nfor line in open(path):\n    lines += 1\n"},
      {"\n    parts = line.split()\n    words += len(parts)\n    if not parts:\n        continue\n"},
      {"\n    if words > limit:\n        break\n```\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(count_of(md, c.text), 1u) << c.text << "\n" << md;
  EXPECT_EQ(count_of(md, "\nparts = line.split()"), 0u) << md;
}

// Notes whose words come back page after page at the same place at the
// foot ("Older kernel versions may work." alone at two pages' feet, twice on
// a third, under another note on a fourth; a note without its number at
// four), each under the notes' rule, were taken for a running foot and
// dropped. Every note is kept, in
// its page's order; the running foot under them, its words the same on
// every page beside the page's number, still goes.
TEST(TexFixtures, NotesThatRepeatAtTheFootAreNoRunningFoot) {
  auto md = "\n" + convert("109-text-footnotes-repeated").body + "\n";
  const std::string older = " Older kernel versions may work.\n";
  const std::string readings = "\nReadings from before the upgrade are kept as they were.\n";
  EXPECT_EQ(count_of(md, older), 5u) << md;
  EXPECT_EQ(count_of(md, readings), 4u) << md;
  for (int n = 1; n <= 5; ++n)
    EXPECT_EQ(count_of(md, "\n" + std::to_string(n) + older), 1u) << n << "\n" << md;
  expect_in_order(md, {"\n# 3 Naming the station\n", "\n3 Older kernel", "\n4 Older kernel",
                       "\n# 4 Starting the station\n", "\n# 5 Checking the readings\n",
                       "\nReadings from before the upgrade are kept as they were.\n\n5 Older kernel",
                       "\n# 6 Sending the readings\n"});
  EXPECT_EQ(count_of(md, "Installation guide"), 0u) << md;
  EXPECT_EQ(count_of(md, "field stations"), 0u) << md;
  for (int page = 1; page <= 7; ++page) EXPECT_EQ(count_of(md, "\n" + std::to_string(page) + "\n"), 0u) << md;
}

// A verbatim text beside the source that made it, two typewriter blocks
// each with its own line numbers, the shorter one on the left: where their
// rows met they looked like a sparse table and were read across, each line
// run into the line beside it and the numbers set apart ("1 1"). Each block
// is read whole, left before right, the paragraph after; the second
// example, its result unnumbered, reads so as well.
TEST(TexFixtures, VerbatimBesideItsSourceReadsBlockByBlock) {
  auto md = convert("111-text-verbatim-beside-code").body;
  const char* blocks[] = {
      "```\n1 First verbatim line.\n2 Second verbatim line.\n```",
      "```\n1 \\fvset{formatcom=\\color{red}}\n2 \\begin{Verbatim}[formatcom*=\\itshape]\n"
      "3 First verbatim line.\n4 Second verbatim line.\n5 \\end{Verbatim}\n```",
      "```\nKept line one.\nKept line two.\n```",
      "```\n1 \\begin{Verbatim}[gobble=2]\n2   Kept line one.\n3   Kept line two.\n4 \\end{Verbatim}\n```",
  };
  for (const char* block : blocks) EXPECT_EQ(count_of(md, block), 1u) << block << "\n" << md;
  const char* order[] = {"on the right.",
                         "1 First verbatim line.",
                         "1 \\fvset",
                         "A paragraph follows",
                         "# 2 Gobbling",
                         "Kept line one.",
                         "1 \\begin{Verbatim}[gobble=2]",
                         "The last paragraph"};
  size_t at = 0;
  for (const char* piece : order) {
    size_t next = md.find(piece, at);
    ASSERT_NE(next, std::string::npos) << piece << "\n" << md;
    at = next + 1;
  }
  EXPECT_EQ(count_of(md, "```"), 8u) << md;
}

// A table set in a listing, its columns aligned by spaces, one of its
// columns a line longer here and there (a page of the project's own bench
// notes as LibreOffice writes them from pandoc's ODT, cut out with qpdf):
// its name column and its figures were taken for two listings side by side
// and read apart, the rows scattered over a table and a column of figures.
// Each row stays one line of the listing.
TEST(WriterFixtures, LibreOfficeListingOfAlignedColumnsKeepsItsRows) {
  auto md = convert("113-text-lo-aligned-listing-columns", "writers").body;
  // Each row as its spaces line it up with the others.
  for (const char* row : {"\ngitlab-blog                                       895      904   1.000\n",
                          "\nclean-links                                     14607    14625   1.000\n",
                          "\nreordering-paragraphs                             258      258   1.000\n",
                          "\n0.999     0.999     0.951\n"})
    EXPECT_EQ(count_of(md, row), 1u) << row << "\n" << md;
}

// A one-word running head repeats the first section's heading ("Lantern");
// the last line of a page, set apart under a short heading, names that word
// among four others, its letters four times the word's: it was dropped as a
// head repeating the heading. The heads themselves still go.
TEST(TexFixtures, LineNamingAOneWordRunningHeadStays) {
  auto md = "\n" + convert("112-text-running-word-in-a-line").body + "\n";
  expect_in_order(md, {"\n# Lantern\n", "\n# Parts\n", "\n## Assembly\n\nAssembly guide notes for Lantern\n",
                       "\n# Care\n"});
  EXPECT_EQ(count_of(md, "Lantern"), 2u) << md;  // the heading and the line, no head
}

// A listing breaks its long lines and carries each on behind a small arrow
// set in a fixed tiny size; beside code set larger (or in a face boxed
// tall) the arrow's box tops out too far below the line's for one row, and
// each arrow was read as a line of its own after its code line, parting
// the listing round it. Each arrow opens its carried part, in one listing.
TEST(TexFixtures, ListingBreakArrowsOpenTheirCarriedLines) {
  auto md = convert("126-text-listing-break-arrows").body;
  const char* blocks[] = {
      "```\n1 \\usepackage[abspath]{currfile}\n2 \\usepackage[python-executable={PYTHONPATH=pythonim \u230b\n"
      "   \u21aa mediate-tex-0.1.2.zip/pythonimmediate-tex-0.1. \u230b\n"
      "   \u21aa 2/python3},args={--mode=unnamed-pipe}]{pythoni \u230b\n   \u21aa mmediate}\n```",
      "```\nx, y = s.split(\",\") # a plain string, split normally\n"
      " \u21aa (but mind a comma inside braces)\nprint(x)\n```",
  };
  for (const char* block : blocks) EXPECT_EQ(count_of(md, block), 1u) << block << "\n" << md;
  EXPECT_EQ(count_of(md, "\u21aa"), 4u) << md;
  EXPECT_EQ(count_of(md, "```"), 4u) << md;
}

// A change history in two columns as the doc package sets it: the dot
// leaders of its entries stand on TeX's one grid, so their starts pile up
// as a column of line starts inside the left column, and what stands right
// of them is page references, a lone dot of a leader before some
// (". 18"), and one word broken at its line's end ("com-"). The left
// column was cut there: every reference read apart from its entry, in a
// pile after the column, and the entries run together. Each entry keeps
// its leader and its reference, the broken word joined again.
TEST(TexFixtures, ChangeHistoryEntriesKeepTheirReferences) {
  auto md = "\n" + convert("127-text-change-history-leaders").body + "\n";
  const char* entries[] = {
      "\nGeneral: new option `idxcommands` 18\n",
      "\nnew option `split` . . . . . . . . . . 18\n",
      "\n`\\@@pintindex`: with option split general index has no suffix . . . 22\n",
      "\n`\\newindex`: optional definition of index-shortcut-command . . . . 23\n",
      "\nGeneral: fix of documentation bug 8\n",
      "\nGeneral: new option `protected` . 18\n",
      "\n`\\newprotectedindex`: new command . . . . . . . . . . . . . . . . . . 24\n",
  };
  for (const char* entry : entries) EXPECT_EQ(count_of(md, entry), 1u) << entry << "\n" << md;
  expect_in_order(md, {"\nv0.9\n", "`\\newprotectedindex`: new command", "\nv1.0\n", "\nv1.1\n",
                       "`\\AtNextWriteToIndex`: New . . . . 21"});
  EXPECT_EQ(md.find("com-"), std::string::npos) << md;
}

// A justified paragraph with long typewriter names, its word spaces
// stretched wide, lines up its gaps by chance from line to line: it was
// read as a table of seven columns ("| If the | the | sectiondecorations=false
// macro ... |"). A line that breaks a word at its end ("out-") and the next
// that opens with the rest ("put.") are a paragraph's lines.
TEST(TexFixtures, JustifiedLinesWithAWordBrokenOverThemAreNoTable) {
  auto md = convert("128-text-justified-wide-spaces").body;
  EXPECT_EQ(count_of(md, "|"), 0u) << md;
  EXPECT_EQ(count_of(md,
                     "\nIf the `sectiondecorations=false` class option was specified, the macro "
                     "`\\fancySectionDecoration{...}` produces no output. Similarly, "
                     "`\\fancyParagraphDecoration{...}` does nothing if `paragraphdecoration=false` was "
                     "specified.\n"),
            1u)
      << md;
}

// A wavy underline drawn as ulem's \uwave draws it, leaders of the LaTeX
// symbol font's glyph 58 (a colon to a reader) under the words: the pieces
// were chained into the line they meet, and a line's words under a wave,
// run into one piece with the wave of the words drawn after them, were
// dropped as a copy of those ("A line of plain text comes first.
// :::::::::::::::::::: version six ..."). The wave is a drawing; every word
// stays, no colon among them.
TEST(TexFixtures, WordsUnderAWavyUnderlineStay) {
  auto md = "\n" + convert("128-text-wavy-underline").body + "\n";
  for (const char* para :
       {"\nA line of plain text comes first. Seems to be fixed since version six as of the last release. "
        "Then "
        "more plain text follows it and runs on past the end of the line.\n",
        "\nThe links to pages numbered in symbols were broken with the old version of the package. They work "
        "again as of the second release. Nothing else changed.\n"})
    EXPECT_EQ(count_of(md, para), 1u) << para << "\n" << md;
  EXPECT_EQ(md.find(':'), std::string::npos) << md;
}

// A glyph table's page opening under its head, the names wrapped over three
// lines, most faces' columns empty. The first row's third line stood two
// lines under the row's own: it ended the table there, and the page's other
// rows read as a table of their own, its empty columns closed up. Every row
// stands under the head, each name whole.
TEST(TexFixtures, GlyphNameOverThreeLinesStaysInItsRow) {
  auto md = convert("117-table-glyph-name-three-lines").body;
  EXPECT_EQ(count_of(md, "| usv | M | S | E | K | T | L | G | Macro | Description |\n|---|"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  expect_in_order(md,
                  {"| u+029a9 |  | □ |  |  |  |  |  | \\measanglelutonw | measured angle with open arm "
                   "ending in arrow pointing up and left |",
                   "| u+029aa |  | † |  |  |  |  |  | \\measanglerdtose | measured angle with open arm "
                   "ending in arrow pointing down and right |",
                   "| u+029b4 |  | ⊤ |  |  |  |  |  | \\emptysetoarrl | empty set with left arrow above |"});
}

// A glyph table whose head stands close over its first row while the rows
// stand apart more than twice their lines' height (low glyph boxes): the
// head and the first row read as a table of two rows, and every row after
// them as a paragraph. They are the table's rows, each in its columns.
TEST(TexFixtures, GlyphRowsFarApartUnderACloseHeadStayInTheTable) {
  auto md = convert("118-table-glyph-rows-apart-under-head").body;
  EXPECT_EQ(count_of(md, "| usv | M | S | E | K | T | L | G | Macro | Description |\n|---|"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(md.find("`u+1d5"), std::string::npos) << md;
  expect_in_order(md,
                  {"| u+1d538 | A | A | A | A | A | A | A | \\BbbA | mathematical double-struck capital a |",
                   "| u+1d539 | B | B | B | B | B | B | B | \\BbbB | mathematical double-struck capital b |",
                   "| u+1d53d | F | F | F | F | F | F | F | \\BbbF | mathematical double-struck capital f |",
                   "# Blackboard, lowercase"});
}

// Runs whose ends reach into the next run on their line, their texts other:
// a wide accent drawn before its letters closes the run of the formula
// before it, and a long arrow drawn back over another closes the words
// before them. Each was dropped as a copy of the run it reached into ("A,"
// and "we get" lost), and a row of formulas left all in capitals read as a
// heading.
TEST(TexFixtures, RunsReachingIntoTheNextKeepTheirLetters) {
  auto md = "\n" + convert("123-text-runs-reaching-into-the-next").body + "\n";
  expect_in_order(
      md, {"\n\u00C2, \u02C6 AB, \u02C6ABC, ABCD, ABCDE\n", "\n\u00C3,\u02DC AB, \u02DCABC, ABCD, ABCDE\n",
           "\nwe get \u27F6 \u27F5 and with two orders"});
  EXPECT_EQ(count_of(md, "\n#"), 0u) << md;
}

// A message chart drawn beside the listing that draws it, its caption
// centred under both: no white runs down between the two past the caption,
// and the chart's few labels make the region look like a sparse table, so
// each label was read into a line of the listing ("Walker Pump one Pump two
// `\declinst{w}{Walker}{}`"). The chart's labels come first, then the
// listing whole, then the caption.
TEST(TexFixtures, DrawingBesideItsListingReadsApart) {
  auto md = convert("119-text-drawing-beside-its-listing").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  EXPECT_EQ(count_of(md, "```"), 2u) << md;
  expect_in_order(md,
                  {"single clause in the preamble.", "Walker Pump one Pump two\n",
                   "```\n\\begin{msc}{Example}\n\\declinst{w}{Walker}{}\n\\declinst{p1}{Pump one}{valve}\n",
                   "\\mess{release}{p1}{w}\n\\nextlevel\n\\end{msc}\n```", "Figure 1: The generated chart",
                   "The chart is drawn inside a frame"});
}

// A specimen's two sheets printed twice. Under the glyph chart and its
// caption, at display size, the face's name stands beside its weights,
// closer under the caption than the chart's own lines ask of a cut: the
// two blocks were read across ("Harbourside Regular / Italic Grotesque").
// Read apart, the name in the sheet's foot is its title's words again at
// another size on every sheet, and the title, set twice, counted four
// times as a running title: it is a heading on each of its pages.
TEST(TexFixtures, SpecimenNameBesideItsWeightsReadsBlockByBlock) {
  auto md = "\n" + convert("119-text-specimen-foot-blocks").body;
  EXPECT_EQ(count_of(md, "\n# Harbourside Grotesque\n"), 2u) << md;
  EXPECT_EQ(count_of(md, "Harbourside Regular"), 0u) << md;
  EXPECT_EQ(count_of(md, "2019 Available"), 0u) << md;
  // The foot's lines, whatever their heading marks, in reading order.
  std::string plain;
  for (size_t a = 0; a < md.size();) {
    size_t b = md.find('\n', a);
    if (b == std::string::npos) b = md.size();
    std::string line = md.substr(a, b - a);
    line.erase(0, line.find_first_not_of('#'));
    if (!line.empty() && line[0] == ' ') line.erase(0, 1);
    for (size_t k; (k = line.find("**")) != std::string::npos;) line.erase(k, 2);
    if (!line.empty()) plain += line + "\n";
    a = b + 1;
  }
  const std::string foot =
      "95 glyphs per weight\nHarbourside Grotesque\n\u00a9 Harbour Type Foundry, 2019\n"
      "Regular / Italic\nBold / Bold Italic\nAvailable weights\n";
  EXPECT_EQ(count_of(plain, foot), 2u) << plain;
}

// An example's output, one numbered line in typewriter or in a sans serif
// face, beside the numbered source that made it, a sentence over both: the
// sentence crosses the white between them, so no cut parted them and each
// output line ran into a source line ("Sample line. Sample line.", the
// numbers "1 2" apart). The sentence is cut off first, and the one line
// beside the listing is a block of its own, its number before it though the
// number, set small in roman, stands low in the sans serif line's band.
TEST(TexFixtures, NumberedOutputBesideItsSourceReadsBlockByBlock) {
  auto md = convert("120-text-output-beside-numbered-source").body;
  EXPECT_EQ(count_of(md, "```\n1 Sample line.\n```"), 2u) << md;
  expect_in_order(md, {"a smaller size is available\n\n```\n1 Sample line.\n```\n\n"
                       "```\n1 \\begin{Verbatim}[fontsize=\\small]\n2   Sample line.\n3 \\end{Verbatim}\n```",
                       "1.1 Shapes",
                       "a slanted shape is available\n\n```\n1 Sample line.\n```\n\n"
                       "```\n1 \\begin{Verbatim}[fontfamily=tt,\n2                  fontshape=sl]\n"
                       "3   Sample line.\n4 \\end{Verbatim}\n```",
                       "1.2 Families",
                       "a sans serif family is available\n\n1 Sample line.\n\n"
                       "```\n1 \\begin{Verbatim}[fontfamily=cmss]\n2   Sample line.\n3 \\end{Verbatim}\n```",
                       "1.3 Frames"});
}

// A table of examples, each row a source in typewriter type and the boxed
// message it sets, the box lower than its source and its lines seldom
// level with the source's, under a sentence across both that names a
// package in typewriter type: the sentence crossed the white between them
// and kept every cut out, so each line of the box ran into a line of code
// ("`the lathe before you reach for a chip` Keep the guard down over the").
// The sentence is cut off first, and each source reads before its box.
TEST(TexFixtures, BoxedOutputBesideItsSourceReadsAfterIt) {
  auto md = convert("1230-order-boxed-output-beside-its-source").body;
  EXPECT_EQ(md.find("` Keep the guard"), std::string::npos) << md;
  EXPECT_EQ(md.find("` A sharp gouge"), std::string::npos) << md;
  expect_in_order(
      md, {"a warning, a hint or a question.",
           "Keep the guard down over the chuck\nwhile the spindle turns, and stop\n"
           "the lathe before you reach for a chip\n",
           "\n\nKeep the guard down over the chuck while the spindle turns, and stop the lathe "
           "before you reach for a chip (however slow the work turns by then) or move the tool rest.\n",
           "A sharp gouge leaves a face that needs\nno sanding, so hone the edge after\n",
           "\n\nA sharp gouge leaves a face that needs no sanding, so hone the edge after each bowl "
           "(and strop it on leather now and then) before the next blank goes on.\n",
           "Which wood turns best while it is\ngreen, and which one splits as it\n",
           "\n\nWhich wood turns best while it is green, and which one splits as it dries on a shelf "
           "in the shed (cold and damp for weeks) over the winter months?\n",
           "2 Colours"});
}

// A documented source's page: the names each part defines set in the
// margin beside its note, the part's code numbered under the note, the
// section's heads over the first (no outline to find them by), the names'
// right ends a point or two apart. The rows fused across the margin passed
// for a table of names and values: the heads in its first row, each
// note's code run into its cell ("6 \newif\if\@lathe 7 \\@lathetrue").
// A listing numbered on down the values' side is no table's column; each
// name reads at the head of its note, the code a block under it.
TEST(TexFixtures, MarginNamesBesideNumberedCodeMakeNoTable) {
  auto md = convert("1231-text-margin-names-beside-numbered-code").body;
  // The table over the section stays one.
  EXPECT_EQ(count_of(md, "\n|---|---|---|---|\n"), 1u) << md;
  EXPECT_EQ(md.find("\n|---|---|\n"), std::string::npos) << md;
  expect_in_order(
      md, {"# 1 Preliminary code\n", "## 1.1 Switches, etc.\n",
           "`\\if@lathe` There are three kinds of work we can turn:",
           "```\n6 \\newif\\if@lathe\n7 \\@lathetrue\n8 \\newif\\if@bigchuck\n9 \\@bigchuckfalse\n```",
           "`\\if@rotateblanks` Now we must decide", "```\n10 \\newif\\if@rotateblanks\n",
           "`\\@blankposition` Now let us decide", "```\n14 \\newcount\\@blankposition\n",
           "`\\if@wait` The switches", "```\n16 \\newif\\if@wait\n17 \\@waitfalse\n"});
}

// A listing set line by line in typewriter type whose braces come from the
// math symbols (TeX's older typewriter encoding has none), its brackets
// from the roman face: under a tenth of each such line in another face
// left it no code line, and the listing broke into blocks and lines of
// inline code ("`\\mount`{`faceplate`}{`screws=4`}"). Braces and brackets
// in another face leave a typewriter line code.
TEST(TexFixtures, ListingLinesWithBracesFromTheSymbolFaceStayCode) {
  auto md = convert("1232-code-braces-from-the-symbol-face").body;
  expect_in_order(
      md, {"```\n\\begin{bowl}[speed=slow]\n\\mount{faceplate}{screws=4}\n\\rough{outside}\n"
           "\\hollow[depth=60mm]{inside}\n\\end{bowl}\n```",
           "The same steps for a spindle leave out the hollowing:",
           "```\n\\begin{spindle}[speed=fast]\n\\mount{centres}\n\\rough{outside}\n\\end{spindle}\n```",
           "Both are read from the top down."});
  // A word in roman before the code ("or:") leaves its line the sentence's.
  expect_in_order(md, {"as a shortcut for `\\turn[\\do]`{`bowl,spindle`} or: `\\turn[\\listadd\\mylist]`"
                       "{`bowl,spindle,platter`} for example to keep the steps"});
}

// A command's synopsis set by mdoc: its name and flags in bold Courier,
// each option inside brackets in roman. Brackets alone in another face
// leave the lines the synopsis's text, each as the others: none a code
// block ("lathe [-46AaCfGgKkMNnqsTtVvXxYy] [-B bind_spindle] ...").
TEST(WriterFixtures, GroffSynopsisOptionsInBracketsAreNoListing) {
  auto md = convert("1233-text-groff-synopsis-options-in-brackets", "writers").body;
  EXPECT_EQ(md.find("```"), std::string::npos) << md;
  expect_in_order(md, {"# SYNOPSIS\n\n`lathe` [`-46AaCfGgKkMNnqsTtVvXxYy`] [`-B` `bind_spindle`]",
                       "[`-L` `address`] [`-l` `login_name`]", "# DESCRIPTION"});
}

// An example's source, its comments set in a column of their own, beside
// its output in a shaded box, under a paragraph whose last line ends a
// hair under the box's top and over the next heading. The output's lines,
// flush in the box, were taken for a framed text rather than a drawing's
// labels, so nothing parted the pair, and the source, its comments and the
// output were read across as one table. The source is one code block with
// its comments, then the list it makes.
TEST(TexFixtures, OutputShadedBesideItsSourceReadsApart) {
  auto md = convert("790-text-output-shaded-beside-its-source").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(md, {"if you look at this example:\n\n```\n\\begin{enumerate}\n"
                       "  \\item \\arc{1}      % 1\n  \\item \\arc{1;2}    % 2\n",
                       "  \\item \\arc{;;;}    % 8\n\\end{enumerate}\n```\n\n1. 1 deg\n2. 1 deg 2 min\n",
                       "7. 1 deg\n8. nothing", "# 2 Logical markup"});
}

// A picture's source beside the map it draws, the source's longest line
// ending five points short of the label at the map's corner, less than a
// line's height: the white was too narrow for the cut between a drawing
// and its listing, and each row of the map was read into two lines of the
// source. The source is one code block, then the map, then the caption.
TEST(TexFixtures, ListingCloseBesideItsDrawingReadsApart) {
  auto md = convert("791-text-listing-close-beside-its-drawing").body;
  EXPECT_EQ(count_of(md, "```"), 2u) << md;
  for (const char* line : {"\\put(0.5,1.0){\\oval(0.8,1.8)[rb]}%", "\\put(3.5,1.9){\\line(1,0){0.7}}%"})
    EXPECT_EQ(count_of(md, std::string("\n") + line + "\n"), 1u) << line << "\n" << md;
  expect_in_order(
      md, {"lower left and right edges.", "```\n\\drawmap{s}{abcd}{}{0111010001110111}{%\n",
           "\\put(3.5,0.1){\\line(1,0){0.7}}%\n}%\n```", "00 01 11 10", "Figure 1: How to mark the edges."});
}

// Examples whose listing and sample are both hung from their tops, the
// sample's lines on the listing's first baselines: the first code line and
// the sample's words were read as one line (run into the paragraph before
// it, or a table's rows with the next code line), the rest of the listing
// a code block after them. Each listing is one code block, its sample after
// it. Words beside the first of two code lines lead to the second and stay
// there; the commands beside their descriptions, a description on every
// row, stay a table.
TEST(TexFixtures, SampleOnAListingsFirstLinesReadsAfterIt) {
  auto md = convert("1020-text-sample-on-first-listing-line").body;
  expect_in_order(md, {"gives a bluish mark:\n\n```\n\\markoffset{2pt}\n\\markcolor{blue!40!white}\n"
                       "\\marktext{This is a marked text}\n```\n\nThis is a marked text\n\n",
                       "by its three parts:\n\n```\n\\markoffset{1pt}\n\\markrgb{1.0, 0.5, 0.5}\n"
                       "\\marktext{This is a red text}\\\\\n\\marktext{and a plain one}\n```\n\n"
                       "This is a red text and a plain one\n\n",
                       "of their own:\n\n```\n\\markoffset{1pt}\n\\marktext{%\n",
                       "  \\end{tabular}}\n```\n\nfirst second third fourth\n\n",
                       "`\\marktext[\\red]{text}` is the same as:\n\n```\n\\edef\\red{\\marktext{text}}\n```",
                       "# 2 Commands", "| \\markoffset | sets how far the mark lies |",
                       "| \\markrgb | sets the colour by its three parts |"});
}

// Rows set about their middles, one cell of a row two lines (a sequence of
// codes) and the row's other cells level with the white between them: the
// lines alone were no row's, so the table broke off at the first, the rest
// read as lines of text or joined to the row above. Each is its row's cell,
// in a table's first rows and its last, under a head and under none.
TEST(TexFixtures, TwoLineCellCentredInItsRowStaysInTheRow) {
  auto md = convert("1021-table-two-line-cell-centred-in-its-row").body;
  EXPECT_EQ(count_of(md, "| Name | Alias | Description | Codes | Version |"), 1u) << md;
  EXPECT_EQ(count_of(md, "| face-with-medical-mask | mask | Face with medical mask | 1F637 | E0.6 |"), 1u)
      << md;
  for (const char* row : {"| face-in-clouds |  | Face in clouds | 1F636 200D 1F32B FE0F | E13.1 |",
                          "| unamused-face | unamused | Unamused face | 1F612 | E0.6 |",
                          "| face-exhaling |  | Face exhaling | 1F62E 200D 1F4A8 | E13.1 |",
                          "| lying-face |  | Lying face | 1F925 | E3.0 |",
                          "| face-with-spiral-eyes |  | Face with spiral eyes | 1F635 200D 1F4AB | E13.1 |",
                          "| exploding-head |  | Exploding head | 1F92F | E5.0 |"})
    EXPECT_EQ(count_of(md, row), 1u) << row << "\n" << md;
}

// A source framed and shaded in a sans serif face beside the nested list
// it makes, set as the text is, the list's first line above the frame. No
// line is typewriter, so the pair was taken for no listing and its output,
// and each line of the one ran into a line of the other. The source is
// read whole before the list.
TEST(TexFixtures, FramedSourceBesideItsOutputReadsApart) {
  auto md = convert("792-text-framed-source-beside-its-output").body;
  expect_in_order(
      md, {"here is an example:", "\\begin{enumerate} \\item First \\iitem Second",
           "\\iitem Second four \\end{enumerate}", "1. First", "(a) Second", "# 2 What does not work"});
  for (const char* output : {"1. First", "(a) Second", "(d) Second four", "A. Fourth"})
    EXPECT_LT(md.find("\\end{enumerate}"), md.find(output)) << output << "\n" << md;
}

// Six pages, one note on each saying the same words, the notes numbered 1
// to 6 as the pages are. Each note stays on its page; the bare page numbers
// under them go.
TEST(TexFixtures, NotesNumberedLikeThePagesStay) {
  auto md = "\n" + convert("122-text-notes-numbered-like-pages").body + "\n";
  for (int n = 1; n <= 6; ++n) {
    const std::string note = "\n" + std::to_string(n) + " Older kernel versions may work.\n";
    EXPECT_EQ(count_of(md, note), 1u) << n << "\n" << md;
    EXPECT_EQ(count_of(md, "\n" + std::to_string(n) + "\n"), 0u) << n << "\n" << md;
  }
  expect_in_order(md, {"\n# 1 Before you start\n", "\n1 Older kernel", "\n# 2 Copying the tools\n",
                       "\n2 Older kernel", "\n# 6 Sending the readings\n", "\n6 Older kernel"});
}

// A one-word running head repeating the first section's heading, its page's
// number beside it, and two pages ending on a line of their own that names
// the word among two or three others. The lines stay, each under its bold
// heading; the heads go, and so do those of the last section's pages.
TEST(TexFixtures, ShortLinesNamingARunningHeadsWordStay) {
  auto md = "\n" + convert("121-text-running-word-short-lines").body + "\n";
  expect_in_order(md, {"\n# Lantern\n", "\n# Parts\n", "\n## Assembly\n\nSpare wicks for Lantern\n",
                       "\n## Storage\n\nKeep the Lantern dry\n", "\n# Care of the glass\n"});
  EXPECT_EQ(count_of(md, "Lantern"), 3u) << md;            // the heading and the two lines, no head
  EXPECT_EQ(count_of(md, "Care of the glass"), 1u) << md;  // the heading alone
  for (int page = 1; page <= 5; ++page) EXPECT_EQ(count_of(md, "\n" + std::to_string(page) + "\n"), 0u) << md;
}

// A poetry book's pages: a poem alone on its page, flush left at the text's
// edge, and one set with the verse package, each the page's widest text
// with no prose to measure it against. Each line stays a line, a stanza's
// lines joined by hard breaks; the preface (justified, its paragraphs' last
// lines short) and the notes (ragged right) run on as paragraphs.
TEST(TexFixtures, VerseAloneOnAPageStaysInLines) {
  auto md = "\n" + convert("121-text-verse-alone-on-a-page").body + "\n";
  expect_in_order(
      md, {"\n# Harbour Song\n\nThe boats go out before the light,\\\nThe gulls come down to rest,\\\n"
           "And every lamp along the wall\\\nIs burning at its best.\n\n"
           "The nets are wet, the ropes are cold,\\\n",
           "\nBy noon the bay is bright and bare,\\\nThe wall is warm with sun,\\\n"
           "And no one on the quay can say\\\nWhere all the boats have gone.\n",
           "\n# Winter Field\n\nSnow on the hedges, snow on the lane,\\\n",
           "\nOnly the crows in a scattering crowd.\n\nUnder the drift the furrows lie,\\\n",
           "\nDown by the gate on the quarry road.\n"});
  EXPECT_NE(
      md.find("\nThese poems were written over many winters on the coast, most of them in the hour before "
              "the boats went out,"),
      std::string::npos)
      << md;
  EXPECT_NE(md.find(" no attempt to group them by theme or form.\n\nA few of them were read aloud"),
            std::string::npos)
      << md;
  EXPECT_NE(
      md.find(
          "\nThe first poem was sung to an old tune that the fishermen of the bay still know, though few"),
      std::string::npos)
      << md;
  EXPECT_NE(md.find(" the only news came by boat. Both were set down as they are given here.\n"),
            std::string::npos)
      << md;
  EXPECT_EQ(count_of(md, "\\\n"), 15u) << md;  // the poems' lines but each stanza's last
}

// Examples set beside their listings, the sample's line on the baseline of
// the listing's last line, one sample holding words turned by rotating's
// turn and one upright alone: each listing reads whole as one code block,
// its last line too, and the sample's words are a paragraph of their own,
// no code run into them.
TEST(TexFixtures, ListingsLastLineBesideItsSampleStaysInTheListing) {
  const std::string md = convert("114-text-turn-sample-beside-listing").body;
  const std::string framed = "\n\n" + md + "\n\n";
  for (const char* block :
       {"```\nBegin here \\begin{turn}{50}%\n  Feed the cats\n \\end{turn} close here.\n```",
        "```\n\\newcommand{\\walk}{%\n  Open the gate}\n\\walk{} and walk on.\n```"})
    EXPECT_NE(md.find(block), std::string::npos) << block << "\n" << md;
  for (const char* sample : {"\n\nBegin here close here.\n\n", "\n\nOpen the gate and walk on.\n\n"})
    EXPECT_NE(framed.find(sample), std::string::npos) << sample << "\n" << md;
  expect_in_order(
      md, {"The paragraph above the examples", "Begin here close here.", "The paragraph between the examples",
           "Open the gate and walk on.", "The paragraph below the examples"});
}

// A figure of paragraphs side by side in a ruled table's rows, each turned
// whole by its own angle (upside down among them, one with a word broken
// by a hyphen): each paragraph reads whole, its lines in their own order
// along its turn, the broken word closed up, the paragraphs one after
// another row by row, none of their lines among another's.
TEST(TexFixtures, TurnedParagraphsReadWholeOneAfterAnother) {
  const std::string md = convert("115-text-turned-paragraphs").body;
  const std::string framed = "\n\n" + md + "\n\n";
  const char* paragraphs[] = {"Rivers run down to the cold sea under grey hills every winter.",
                              "Lanterns glow red along the harbour when boats come home at night.",
                              "Bees hum softly in the clover behind the old stone wall.",
                              "Wolves sing late across the valley beneath a pale autumn moon.",
                              "Children laugh loud beside the river until the sun goes down.",
                              "Snow falls thick upon the mountain and hides every narrow path."};
  for (const char* p : paragraphs)
    EXPECT_NE(framed.find("\n\n" + std::string(p) + "\n\n"), std::string::npos) << p << "\n" << md;
  expect_in_order(md, {"The paragraph above the figure", paragraphs[0], paragraphs[1], paragraphs[2],
                       paragraphs[3], paragraphs[4], paragraphs[5]});
  expect_each_once(md, {"The paragraph below the figure is set upright too."});
}

// LibreOffice's tables without rules, as Word's layout sets them (pandoc's
// DOCX) and as its own does (pandoc's ODT), read whole: every line of a
// wrapped cell in its row, the paragraphs over and under the table apart.
// The DOCX sets its rows apart by a cell's margins where the lines of a cell
// stand at their spacing, and every cell of its first row wraps, so each of
// those lines was a row of its own and the page was cut down the table's
// white; its head, set at the cells' foot, has a cell's first line alone
// over the others ("sample" over "(maker)"). The ODT's table of three columns, a long last column under a
// short first, was cut down its white like a page's columns, the second and third columns read as one cell of
// words run together.
TEST(WriterFixtures, LibreOfficeUnruledTablesOfFewColumnsStayWhole) {
  struct Case {
    const char* fixture;
    const char* before;  // the paragraph's end over the table
    std::vector<std::string> rows;
    const char* after;  // the paragraph under it
  };
  const Case cases[] = {
      {"114-table-lo-docx-wrapped-cells",
       "and the check that keeps it.\n\n| fault | sample (maker) | before → after | check "
       "|\n|---|---|---|---|\n",
       {"| a shelf's back board split along the grain under the weight of the tins | samples/12-back-board "
        "(oak, hand planed) | \"split\" → \"whole, glued and clamped overnight\" | "
        "Shelves.BackBoardStaysWholeUnderLoad |",
        "| drawers that stick in damp weather | samples/13-drawer-runners (beech, waxed) | \"stuck\" → "
        "\"sliding\" | Drawers.RunnersSlideInDampAir |",
        "| hinges pulled out of soft wood by a door left open in the wind | samples/14-hinge-plugs (pine, "
        "glued plugs) | \"loose\" → \"tight, the screws in hardwood plugs\" | Doors.HingeScrewsHoldInPlugs "
        "|",
        "| a table's legs of two lengths | samples/15-leg-jig (ash, cut on the jig) | \"rocks\" → \"stands\" "
        "| Tables.LegsCutOnOneJigMatch |"},
       "\n\nThe last sample is the oldest, and it is still in use.\n"},
      {"115-table-lo-unruled-three-columns",
       "bringing it back to its place.\n\n| tool | kept in | what to check |\n|---|---|---|\n",
       {"| planes | north shelf, top drawer, the blade box, the bench by the window | that the blade is "
        "sharp "
        "and set square to the sole, and that the mouth is free of shavings left by the last member who used "
        "it |",
        "| saws | north shelf, the saw rack, the tool wall | that no tooth is bent and the brass back sits "
        "tight along the whole length of the plate |",
        "| gauges | drawer, the marking box | that both pins are sharp, the stock locks firmly, and the "
        "thumbscrew turns without forcing |",
        "| clamps | rack, yard shed, the glue bench, the floor by the door | that the screws run freely and "
        "every clamp of the set of six comes back together, none left glued to a frame |"},
       "\n\nA tool that comes back damaged is set on the shelf by the window with a note,"},
  };
  for (const auto& c : cases) {
    auto md = "\n" + convert(c.fixture, "writers").body + "\n";
    EXPECT_EQ(count_of(md, "\n|---"), 1u) << c.fixture << "\n" << md;
    EXPECT_EQ(count_of(md, "\n| "), c.rows.size() + 1) << c.fixture << "\n" << md;  // the head and the rows
    expect_rows_in_order(md, c.rows, std::string(c.fixture) + ": ");
    expect_in_order(md, {c.before, c.rows.front().c_str(), c.rows.back().c_str(), c.after});
  }
}

// A word processor's bold head whose two labels, each flush left in its
// column, stand one space apart and come out as one piece ("Requirements
// Powered by"): it was read as the first column's head, the next column's
// head left empty. Each label heads its own column.
TEST(WriterFixtures, LibreOfficeHeadLabelsSetCloseHeadTheirOwnColumns) {
  auto md = "\n" + convert("116-table-lo-head-labels-set-close", "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  expect_in_order(
      md,
      {"\n| Machine Family | Requirements | Powered by | Care Given | Notes |\n|---|---|---|---|---|\n",
       "\n| Wood lathe | a dry floor | a belt from the line shaft | Tier 1 | bought second hand in 1990 |\n",
       "\n| Band saw | a spare blade | its own motor of 1 kW | Tier 1 | the blade changed every spring |\n",
       "\n\nThe machines are cleaned before the room is locked.\n"});
  // The same head over a page break, repeated on each page.
  auto repeated = convert("109-table-lo-head-alone-over-page-break", "writers").body;
  EXPECT_EQ(count_of(repeated, "| Machine Family | Requirements | Powered by | Care Given | Notes |"), 1u)
      << repeated;
}

// Command names in a typewriter face set a little larger than the prose
// around them: a line that holds more of them than of words took their
// size, and the paragraph broke after its first line ("... was
// specified," then "the macro ..."). Lines whose prose is at one size are
// one paragraph's.
TEST(TexFixtures, ScaledTypewriterNamesKeepTheirParagraphWhole) {
  auto md = convert("131-text-scaled-typewriter-paragraph").body;
  EXPECT_EQ(count_of(md, "|"), 0u) << md;
  EXPECT_EQ(count_of(md,
                     "\nIf the `sectiondecorations=false` class option was specified, the macro "
                     "`\\fancySectionDecoration{...}` produces no output. Similarly, "
                     "`\\fancyParagraphDecoration{...}` does nothing if the option "
                     "`paragraphdecoration=false` was given.\n"),
            1u)
      << md;
  // The paragraphs before and after, at the text's one size, stay apart.
  expect_in_order(md, {"place one by hand.\n\nIf the", "was given.\n\nThe default symbols"});
}

// A list of illustrations naming each artist after the leaders: the dots
// of all its lines stand on one grid, and the page was cut down the white
// between two of them, the titles read apart from their artists and page
// numbers (". . . H. F. Farny 5" after "3 Lacquer Go Board . . ."). Each
// entry stays one line.
TEST(TexFixtures, LeadersBeforeArtistsAreNoColumnGap) {
  auto md = convert("132-text-leaders-before-authors").body;
  auto line_of = [&](std::string_view s) {
    size_t at = md.find(s);
    if (at == std::string::npos) return std::string();
    size_t a = md.rfind('\n', at), b = md.find('\n', at);
    a = a == std::string::npos ? 0 : a + 1;
    return md.substr(a, b == std::string::npos ? std::string::npos : b - a);
  };
  const std::pair<const char*, const char*> entries[] = {
      {"1 The Crazy Engineer .", "H. F. Farny* 5"},
      {"2 Quail .", "Alexander Pope* 9"},
      {"3 Lacquer Go Board .", "Katsushika Hokusai* 27"},
      {"1 *Go uses the most elemental materials* .", "Iwamoto Kaoru* 4"},
      {"2 *Now this is not the end* .", "Winston Churchill* 31"},
  };
  for (const auto& [title, tail] : entries) {
    auto line = line_of(title);
    EXPECT_TRUE(line.starts_with(title) && line.ends_with(tail)) << title << "\n" << md;
  }
  expect_in_order(md, {"List of Illustrations", "The Crazy Engineer", "Quail", "Lacquer Go Board",
                       "List of Quotations", "elemental materials", "not the end", "Notes"});
}

// Two listings side by side, one at each column's foot, each with a blank
// line at one height: under the white of the two, a command and its
// comment beside the other listing's line read as a typewriter table's
// rows, the white was cut across the page as the table's top, and the two
// feet were read across line by line ("%\\singlelines % SINGLE SPACING
// \\begin{figure}"). Each foot reads down in its own block.
TEST(TexFixtures, ListingsPartedByBlankLinesReadDown) {
  auto md = convert("129-text-listings-parted-by-blank-lines").body;
  EXPECT_EQ(md.find("SPACING  "), std::string::npos) << md;
  EXPECT_EQ(md.find("{authors}  "), std::string::npos) << md;
  expect_in_order(
      md, {"```\n% LAYOUT OPTIONS AND ENTRIES\n%\\tightlines   % NO SPACING\n%\\singlelines  % SINGLE "
           "SPACING\n%\\doublelines  % DOUBLE SPACING\n\\lefthead{authors}\n\\righthead{short title}\n```",
           "```\n% FLOATS\n%\n\\begin{figure}\n\\includegraphics{plot}\n\\caption{Caption.}\n"
           "\\end{figure}\n```"});
}

// DOCX tables through LibreOffice whose rows break over page breaks, the
// head repeated on each page in the body's face: the lines of the broken
// row's cells carried over ("window, the shooting boards, …", "waxed") were
// read as a row of their own, its first cells empty, under the head or
// under its second line read as a row ("Family | Rooms | …"). Every row of
// the source stands whole in one table.
TEST(WriterFixtures, LibreOfficeDocxRowBrokenUnderAPlainHeadStaysInItsRow) {
  struct Case {
    const char* fixture;
    const char* head;  // the head as read, or empty where only its place is asked
    size_t rows;
    const char* before;  // the end of the paragraph over the table
    const char* after;   // the paragraph under it
  };
  const Case cases[] = {
      {"139-table-lo-docx-row-over-page-break", "| room | tools | what belongs here |", 7,
       "before a first day at the bench.\n\n| room |", "\n\nA room that is left untidy is closed for a day,"},
      {"139-table-lo-docx-wrapped-head-over-page-break",
       "| Machine Family | Rooms | Powered by | Support Type | Notes |", 12,
       "as one bought new.\n\n| Machine Family |",
       "\n\nThe machines are cleaned before the workshop is locked.\n"},
  };
  for (const auto& c : cases) {
    auto md = "\n" + convert(c.fixture, "writers").body + "\n";
    EXPECT_EQ(count_of(md, "\n|---"), 1u) << c.fixture << "\n" << md;
    EXPECT_EQ(count_of(md, "\n|  |"), 0u) << c.fixture << "\n" << md;
    if (*c.head) {
      EXPECT_EQ(count_of(md, std::string("\n") + c.head + "\n"), 1u) << c.fixture << "\n" << md;
      EXPECT_EQ(count_of(md, "\n| "), c.rows + 1) << c.fixture << "\n" << md;  // the head and the rows
    }
    std::vector<std::string> rows;
    for (const auto& line : source_lines(c.fixture))
      if (line.starts_with("| ") && line.find("---") == std::string::npos && !line.starts_with("| room ") &&
          !line.starts_with("| Machine "))
        rows.push_back(line);
    ASSERT_EQ(rows.size(), c.rows) << c.fixture;
    expect_rows_in_order(md, rows, std::string(c.fixture) + ": ");
    expect_in_order(md, {c.before, rows.back().c_str(), c.after});
  }
}

// A contents in two columns set close, no leaders, the left column one
// entry longer: the white between a left title and its page number is
// wider than the gutter, and wider still is the white before the right
// column's numbers. The rows across both columns were cut off the left
// column's last entry as a table, read after the right column, and cut
// again down the right column's white, parting the left column's numbers
// from their titles ("2 3 4", "Motivation Introduction Usage"). Each entry
// reads whole, the left column before the right.
TEST(TexFixtures, TwoColumnContentsOfUnevenLengthReadColumnByColumn) {
  auto md = "\n" + convert("140-table-contents-two-columns-uneven").body + "\n";
  EXPECT_EQ(count_of(md, "|"), 0u) << md;
  const std::vector<std::string> entries{"1 License and Requirements 1",
                                         "2 Motivation 1",
                                         "3 Introduction 2",
                                         "4 Usage 2",
                                         "5 Figures in the Margin 3",
                                         "6 Options 4",
                                         "7 Implementation 6",
                                         "References 12",
                                         "Index 13"};
  for (const auto& e : entries) EXPECT_EQ(count_of(md, "\n" + e + "\n"), 1u) << e << "\n" << md;
  expect_rows_in_order(md, entries);
  expect_in_order(
      md, {"\nIndex 13\n", "\n# 1 License and Requirements\n", "An afternoon in the spring of that year."});
}

// Pages with no running head: two open on a one-line paragraph naming an
// earlier section's heading among words of their own, nothing above either.
// Each stands where the other pages' text begins, not above it as a head
// does, and stays; the folios at the feet go.
TEST(TexFixtures, LinesAtopAPageNamingAHeadingStay) {
  auto md = "\n" + convert("137-text-heading-words-atop-a-page").body + "\n";
  expect_in_order(md, {"\n# Lantern care\n", "\n# Spare wicks\n",
                       "\n\nLantern care takes a minute each evening.\n\n# Oil for the lamps\n",
                       "\n\nKeep the spare wicks dry in the tin.\n\n# Glass and chimney\n"});
  EXPECT_EQ(count_of(md, "Lantern care"), 2u) << md;
  EXPECT_EQ(count_of(md, "spare wicks"), 1u) << md;
  for (int page = 1; page <= 5; ++page) EXPECT_EQ(count_of(md, "\n" + std::to_string(page) + "\n"), 0u) << md;
}

// A poetry book's pages, each poem alone on its page: one of six lines
// flush left, one of eight centred on the page. Too few lines, or not flush
// left, to read as verse by their count alone; their sentences carried on
// to lines opening with a capital show them. Each line stays a line, a
// stanza's lines joined by hard breaks. Rules set a sentence a line, each
// ending on its stop, run on as prose; a committee's names centred a line
// each, capitals inside their lines, are no verse either.
TEST(TexFixtures, ShortAndCentredVerseAloneOnAPageStaysInLines) {
  auto md = "\n" + convert("138-text-short-and-centred-verse").body + "\n";
  expect_in_order(
      md, {"\n# Low Tide\n\nThe water leaves the harbour wall,\\\nThe weed lies green and wet,\\\n"
           "And all the little boats lean down\n\nTo wait the turn, and yet\\\n"
           "The children on the shingle run\\\nAs if the sea would never come.\n",
           "\n# Lamplighter\n\nHe comes along the quay at dusk,\\\nA ladder on his arm,\\\n"
           "And one by one the lamps are lit\\\nAbove the sleeping farm.\n\n"
           "He never stops to watch them burn,\\\nHe never looks behind,\\\n"
           "But every window on the hill\\\nIs glad of him, and kind.\n",
           "\n# House Rules\n\nKeep the lamps trimmed. Close the gate behind you. Hang the keys by the "
           "door. Leave the boots in the porch. Bank the fire at night.\n",
           "\n# Approval\n\nApproved by the Examining Committee:"});
  EXPECT_EQ(count_of(md, "\\\n"), 10u) << md;  // the poems' lines but each stanza's last
}

// A paragraph whose second line opens with a long command name in a
// scaled typewriter face and goes on in about as many letters of prose,
// which extraction reads with the name as one run. The line's prose is at
// the text's size, and it goes on from the full line above it, whose
// sentence is open: the paragraph stays whole, its neighbours apart.
TEST(TexFixtures, CommandOpeningALineOfProseKeepsItsParagraphWhole) {
  auto md = "\n" + convert("137-text-command-opening-a-line-of-prose").body + "\n";
  expect_in_order(
      md, {"\n# 1 Decorations\n",
           "\n\nEach section and paragraph may open with a small decoration set in the left margin, "
           "and the macros below place one by hand.\n\n",
           "\n\nThe default symbols and their shifts are kept in `\\fancySymbol` and "
           "`\\fancyParagraphDecorationSymbol` macros. Both may be set afresh to draw the decorations in "
           "any manner of your own.\n\n",
           "\n\nA last paragraph says nothing more than that it is the last one here.\n"});
}

TEST(TexFixtures, ListingColumnsReadDownPastABlankLineEach) {
  auto md = convert("135-text-listing-columns-past-a-blank-line").body;
  // Neither read across the other, as lines or as a table's rows.
  EXPECT_EQ(md.find("{report} % THE WRITERS"), std::string::npos) << md;
  EXPECT_EQ(md.find("|---"), std::string::npos) << md;
  // The left listing down to its foot, then the right one from its top.
  expect_in_order(
      md,
      {" %\\bfive               % B5 SHEET SIZE\n %\\nocropmark          % NO CORNER MARKS\n```",
       "```\n % FORMAT CHOICES AND ENTRIES\n", "\\rectohead{brief title}\n```", "```\n\\handedin{time1}\n",
       "\\subsubsection{..}\n```", "% FLOAT PATTERNS\n", "\\end{figure}\n```"});
}

// A curriculum vitae's lists: each label ("[1]") set flush right in the
// section heads' column, its entry a wide white further on, a small head
// over each list in the entries' column. Where the labels weighed enough
// beside short entries, the white after them was cut down as a column's,
// and the labels read as a row of their own before the list's head
// ("[1] [2] [3]", then "Conference Talks", the entries without them).
// Each label opens its entry's line, under its head.
TEST(TexFixtures, ListLabelsInTheHeadsColumnStayWithTheirEntries) {
  auto md = convert("141-text-cv-labels-beside-entries").body;
  EXPECT_EQ(count_of(md, "]\n"), 0u) << md;
  EXPECT_EQ(count_of(md, "] ["), 0u) << md;
  EXPECT_EQ(count_of(md, "|"), 0u) << md;
  const char* const entries[] = {"[1] First essay",    "[3] Third essay",  "[2] Second conference essay",
                                 "[1] First talk",     "[2] Second talk",  "[3] Third talk",
                                 "[1] Calculus notes", "[2] Algebra notes"};
  for (const char* e : entries) EXPECT_EQ(count_of(md, e), 1u) << e << "\n" << md;
  expect_in_order(md, {"Research Activities", "\nEssays\n", "[1] First essay", "Conference Essays",
                       "[3] Third conference essay", "Conference Talks", "[1] First talk", "[3] Third talk",
                       "Teaching Activities", "Course Notes", "[1] Calculus notes", "[2] Algebra notes"});
}

// A command's options listed under it, each name in typewriter type
// before what it does: the star and the dash alone in their cells were
// taken for bullets, the names lost ("- the background filled"). Each
// row keeps its name, a row of the options' table; the items of the list
// around them stay list items.
TEST(TexFixtures, TypewriterStarAndDashOptionsAreNoBullets) {
  auto md = convert("142-text-typewriter-star-option").body;
  EXPECT_EQ(count_of(md, "- the "), 0u) << md;
  const char* const rows[] = {"\n| * | the background filled |\n", "\n| - | the frame drawn dashed |\n",
                              "\n| [options] | drawing options |\n"};
  for (const char* r : rows) EXPECT_EQ(count_of(md, r), 1u) << r << "\n" << md;
  expect_in_order(md, {"- `\\showframe`", "Draws the frame of a picture.", "| * | the background filled |",
                       "| - | the frame drawn dashed |", "| [options] | drawing options |", "\\hideframe",
                       "Hides the frame drawn last."});
}

TEST(TexFixtures, FramedPagesBesideATurnedTitleReadPageByPage) {
  auto md = convert("136-text-framed-pages-beside-a-turned-title").body;
  // Neither page's lines run on into the other's, and none is lost.
  EXPECT_EQ(md.find("con- Quisque"), std::string::npos) << md;
  EXPECT_EQ(md.find("|---"), std::string::npos) << md;
  expect_in_order(
      md, {"Lorem ipsum dolor sit amet, consectetuer adipiscing elit. Ut purus elit,",
           "Curabitur dictum gravida mauris. Nam arcu libero,",
           "Duis nibh mi, congue eu, accumsan eleifend, sagittis quis, diam.",
           "nis dis parturient montes, nascetur ridiculus mus.", "Quisque ullamcorper placerat ipsum.",
           "Ut imperdiet, enim sed gravida sollicitudin, felis odio placerat quam, ac pulvinar elit purus "
           "eget enim. Nunc vitae tortor. Proin tempus nibh sit amet nisl."});
}

// A small page drawn in a picture: node labels in typewriter type just over
// its header's rule, one beside each end, the text's first lines just under
// it. Labels over a rule and text under it read as a fraction, the lines
// under it joined without a space where one broke ("gravidaUt"); each line
// keeps its words, the labels theirs.
TEST(TexFixtures, LabelsOverAFrameRuleAreNoFraction) {
  auto md = convert("154-text-frame-rule-over-labelled-text").body;
  EXPECT_EQ(md.find(")/("), std::string::npos) << md;
  expect_in_order(md,
                  {"(page.header southwest)                                          (page.header south)     "
                   "                                    (page.header southeast)",
                   "Lorem ipsum dolor sit amet, consectetuer adipiscing elit. Ut purus elit, vestibulum ut,",
                   "Curabitur dictum gravida mauris. Nam arcu libero,",
                   "Integer sapien est, iaculis in, pretium quis, viverra ac, nunc."});
  for (const char* label : {"(page.top southwest)", "(page.top southeast)"})
    EXPECT_EQ(count_of(md, label), 1u) << label << "\n" << md;
}

// Two listings in two columns set close, one line of the left listing
// reaching just past its column into the right listing's edge on a row
// where the right one has a blank line: no white runs down between them,
// and each row read across both ("\begin{figure} \balance"). Each listing
// reads down its own column, the left one first.
TEST(TexFixtures, ListingLineReachingTheNextColumnLeavesBothWhole) {
  auto md = convert("155-text-listing-line-reaching-the-next-column").body;
  for (const char* across : {"\\begin{figure} \\balance", "{fig}} %", "\\begin{plate*} \\bibliographystyle"})
    EXPECT_EQ(md.find(across), std::string::npos) << across << "\n" << md;
  expect_in_order(
      md, {"```\n\\begin{figure}\n\\figbox*{}{}{\\includegraphics{figs.eps}}\n  \\caption{Caption text.",
           "\\begin{plate*}\n \\platewidth{35pc}\n", " .....\n \\end{tabular}\n\\end{table}\n```",
           "```\n\\balance\n%\n% LIST OF REFERENCES\n", "\\bibliographystyle{agu}\n\\bibliography{refs}\n",
           "% reference text\n%\\end{thebibliography}\n```"});
}

// A glyph table whose first face draws its radical boxed above the row's
// words, the macro's raised mark beside it: the row's lines are grouped
// from the top of their highest piece, so the radical and the macro were
// read as a row of their own over the code, the other faces and the name
// ("|  | √ |  | … | \sqrt(p) |  |" over "| u+0221a |  | √ | … | radical |").
// The row reads whole, and the rows after it stay in the table.
TEST(TexFixtures, GlyphRowWithARaisedRadicalReadsAsOneRow) {
  auto md = convert("133-table-glyph-raised-radical").body;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(count_of(md, "\\sqrt"), 1u) << md;
  EXPECT_EQ(count_of(md, "\u221A"), 7u) << md;
  expect_in_order(
      md, {"| usv | M | S | E | K | T | L | G | Macro | Description |",
           "| u+0007b | { | { | { | { | { | { | { | \\lbrace(p) | left curly bracket |",
           "| u+0221a | \u221A | \u221A | \u221A | \u221A | \u221A | \u221A | \u221A | \\sqrt(p) | radical |",
           "| u+02308 | \u2308 | \u2308 | \u2308 | \u2308 | \u2308 | \u2308 | \u2308 | \\lceil(p) | left "
           "ceiling |",
           "| u+0231c |", "The closing symbols follow"});
}

// A page drawn in a manual, a paragraph in its frame and the west
// anchor's label turned up across the first letters of the paragraph's
// middle line, which it shares. Inside a drawing found as a figure the
// label is left out, and the upright words on its line went with it
// ("sectetuer id, vulputate a, magna. Donec vehicula augue eu neque."
// lost); in a frame of rules alone the label is kept, and the line went
// off as a paragraph of its own with it ("`(p.west)` sectetuer id, …").
// The words stay on their line either way, the paragraph reads on
// through them, and a label kept follows the paragraph.
TEST(TexFixtures, UprightWordsBesideATurnedLabelStayInTheirParagraph) {
  struct Case {
    const char* stem;
    size_t labels;
  };
  for (const Case& c :
       {Case{"150-text-turned-label-on-a-line", 0}, Case{"151-text-turned-label-kept-on-a-line", 1}}) {
    auto md = convert(c.stem).body;
    EXPECT_EQ(count_of(md,
                       "nonummy eget, consectetuer id, vulputate a, magna. Donec vehicula augue eu neque. "
                       "Pellentesque habitant"),
              1u)
        << c.stem << "\n"
        << md;
    EXPECT_EQ(count_of(md, "(p.west)"), c.labels) << c.stem << "\n" << md;
    expect_in_order(md, {"# 1 Anchors of a text box", "(page.north)", "Lorem ipsum dolor sit amet",
                         "fringilla ultrices.", "(page.south)", "The label stands at the anchor"});
    if (c.labels) expect_in_order(md, {"fringilla ultrices.", "\n`(p.west)`\n", "(page.south)"});
  }
}

// A DOCX table through LibreOffice whose narrow cells wrap onto lines of
// figures alone under their column (">= 3.25"), one row's note
// marks raised over a comma in the last column: a wrapped line of figures
// with no word ended the table, its rows after it run into one paragraph
// (">= 3.25 Bowl lathe outboard >= Swing Grade 1 2,3") and the rest a
// table of its own. Every row of the source stands whole in one table, the
// notes after it.
TEST(WriterFixtures, LibreOfficeDocxCellsWrappedOntoFiguresStayInTheirRows) {
  const std::string fixture = "152-table-lo-docx-figures-wrapped-in-cells";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n\\>="), 0u) << md;
  const std::vector<std::string> rows{
      "| Bench lathe | small | bore >= 12.51, throw >= 2.75 | Grade 1 | e.g. pens, knobs, small handles |",
      "| Bench lathe | large | bore >= 16.5, throw >= 3.25 | Trial |  |",
      "| Bowl lathe | outboard (left) | >= Swing 40/Bed 2016 | Grade 1 | 2,3 |",
      "| Bowl lathe | inboard (right) | >= Swing 40/Bed 2016 | Grade 1 (turning) / Trial (boring)4 |  |",
      "| Pole lathe | green wood | Swing 8.1/Bed 2012 | Trial |  |"};
  expect_rows_in_order(md, rows, fixture + ": ");
  // The source's rows, no more: none of their wrapped lines a row.
  size_t source_rows = 0;
  for (const auto& line : source_lines(fixture))
    source_rows +=
        line.starts_with("| ") && line.find("---") == std::string::npos && !line.starts_with("| Machine ");
  ASSERT_EQ(source_rows, rows.size());
  EXPECT_EQ(
      count_of(md, "\n| Bench lathe ") + count_of(md, "\n| Bowl lathe ") + count_of(md, "\n| Pole lathe "),
      rows.size())
      << md;
  EXPECT_EQ(count_of(md, "\n|  |"), 0u) << md;
  expect_in_order(md, {"| Pole lathe |", "\n\n1 Smaller bores may take the piece.",
                       "\n\n4 Turning on the inboard side is taught first."});
}

// Names set small in the margin beside a paragraph's lines, as the doc
// package sets the macros it describes: a name glued to the prose after
// it gave that line the name's box and size, and the line was read as a
// listing ("\harbour of the tree, ..." in a code block); a line under a
// name longer than five ems opened a paragraph of its own, and a last
// line of a command alone under it a listing. Each paragraph reads whole,
// each name before its line's words.
TEST(TexFixtures, NamesInTheMarginKeepTheirParagraphWhole) {
  auto md = convert("143-text-stacked-margin-names").body;
  EXPECT_EQ(count_of(md, "```"), 0u) << md;
  EXPECT_EQ(count_of(md,
                     "\n`\\lanterns` All packages of the bundle are also available in one archive that "
                     "keeps the layout `\\harbour` of the tree, with the documentation compiled and the "
                     "sources unpacked. It is `\\seagulls` probably best to download and use this, because "
                     "the packages in there are quite `\\driftwood` probably both recent and compatible "
                     "among themselves, and the archive is easier to install than the files one by one.\n"),
            1u)
      << md;
  expect_in_order(md, {"# 1 Bundles", "one by one.\n\nThe archive is updated", "# 2 Notes"});
  // Under a name longer still, the paragraph's last line holds only a
  // command and its stop: the paragraph's, no listing.
  EXPECT_EQ(count_of(md,
                     "\n`\\driftwoodlogs` The separator between two notes of a series is set by the "
                     "command named in the margin, and a common separator is the double pipe, which you "
                     "can set in the preamble of the document by using `\\harbourlights`.\n"),
            1u)
      << md;
  // Names pushed down the margin by those over them, each lower beside
  // its line than the one before, the last two by more than half their
  // height: still each before its line.
  expect_in_order(md, {"# 3 Archive", "\n`bundle` All packages of the bundle named in the margin",
                       " archive `lighthouse` that keeps", " sources `harbour` unpacked.",
                       " packages in `seagulls` there are quite probably", " in its own place."});
  EXPECT_EQ(count_of(md, "\n`seagulls`"), 0u) << md;
  EXPECT_EQ(count_of(md, "\n`harbour`"), 0u) << md;
}

// A name in the margin beside a paragraph's second line, that line
// opening with the rest of a word broken at the paragraph's first,
// indented line beside no name: the word stayed broken round the name
// ("num- `\settabsize` ber"). The word is whole and the sentence too, the
// name, set a size down inside the paragraph, read after it; a name beside
// an indented first line still opens it.
TEST(TexFixtures, MarginNameBesideABrokenWordUnderAnIndentedLine) {
  auto md = convert("960-text-margin-name-beside-broken-word").body;
  EXPECT_EQ(count_of(md, "(equivalent number of spaces) of a tab,"), 1u) << md;
  EXPECT_EQ(count_of(md, "num-"), 0u) << md;
  EXPECT_EQ(count_of(md, "\n`\\settabwidth` If the width of a tab is not given,"), 1u) << md;
  expect_in_order(md, {"# 1 Tabs", "what was typed.\n\n`\\settabwidth`", "listing starts.\n\nSince there is",
                       "from two to ninety.\n\n`\\settabsize`"});
}

// Names stacked down the margin beside one paragraph, each flush right
// against the text: a line beside a short name under a long one starts
// further right than the line above, and the paragraph broke there
// ("`\buoy` additional macro ...", "`\gull` sion is applied", the word
// broken over the break). It reads whole, each name before its line's
// words.
TEST(TexFixtures, ShorterNameUnderALongerOneKeepsTheParagraphWhole) {
  auto md = convert("962-text-stacked-names-shorter-below").body;
  EXPECT_EQ(
      count_of(md,
               "\n`\\harbourlightsformat` Here we define the layout parameters for the list of lights "
               "along the coast, with an `\\buoy` additional macro which is essentially the same as the "
               "one for the harbour. Only the `\\lanternsandlamps` spacing is set to nothing in case the "
               "format involves some math. The modified `\\gull` version is applied to all components of "
               "the list but the last,"),
      1u)
      << md;
  EXPECT_EQ(count_of(md, "\n`\\buoy`") + count_of(md, "\n`\\gull`"), 0u) << md;
}

// Names in the margin beside indented first lines, in a text face that
// declares no ascent or descent (its lines boxed by its bounding box, far
// taller than the names): the margin's white and the indent put the text
// too far from the name, and the name, low in its line's box, went with
// the second line ("… a fall-back `\setfallbacklanguage` language"). Each
// opens its paragraph.
TEST(TexFixtures, MarginNameBesideAnIndentedLineInTallBoxesOpensIt) {
  auto md = convert("963-text-margin-name-beside-indented-line-tall-boxes").body;
  for (const char* piece :
       {"\n`\\setfallbacklanguage` If the field for the language is missing, the entry is "
        "set in a fall-back language, which is the main language",
        "\n`\\biblanguage` If you want to use commands that depend on the language in a "
        "bibliography made with fixed languages,"})
    EXPECT_EQ(count_of(md, piece), 1u) << piece << "\n" << md;
}

// Command and option names in typewriter type broken at a hyphen set in
// the text's face, their rest opening the next line in typewriter type:
// the hyphen stood between two code spans ("`\renew`- `command`"). Each
// name is one span, whole; one written whole further on as well.
TEST(TexFixtures, TypewriterNamesBrokenAtATextHyphenAreWhole) {
  auto md = convert("961-text-typewriter-word-roman-hyphen").body;
  for (const char* piece :
       {"by using `\\renewcommand` to redefine it", "by using `\\DeclareUnicodeCharacter` may be floated",
        "for figures, `figuresonly` leave the other kind",
        "before the first `\\DeclareUnicodeCharacter` of the preamble."})
    EXPECT_EQ(count_of(md, piece), 1u) << piece << "\n" << md;
  EXPECT_EQ(count_of(md, "`-"), 0u) << md;
}

// A man page's tagged lists of options (groff's own PDF writer), each with
// a paragraph after it set at the tags' indent: its justified lines run from
// the tags' edge over the descriptions' and were cut there as rows whose tag
// and description had run together ("| Using a | plus instead of …"). The
// lists' items set close and set apart, their descriptions wrapped or not,
// the paragraph after a white or none, of one line and a word or of many.
// Each option is a paragraph of its own from its tag, as tagged text is, no
// table's row; each list ends on its last one, the paragraph right under it
// as text.
TEST(WriterFixtures, GroffParagraphUnderTaggedListIsNoRows) {
  auto md = "\n" + convert("147-table-groff-paragraph-under-tagged-list", "writers").body + "\n";
  const std::pair<const char*, const char*> lists[] = {
      {"**-x** Mark the tools for lending to the workshops next door.",
       "Using a plus instead of a minus takes the mark off instead, with the exceptions that the fixed mark "
       "may "
       "not be taken off a tool lent out"},
      {"**-l** Lists every tool counted, one a line, with the shelf it stands on and the drawer it is kept "
       "in "
       "when it is back.",
       "The return value is zero unless an invalid option is given or the shelf named is beyond the last "
       "shelf "
       "there.\n"},
      {"**-w** Waits for the tool to come back.",
       "A tool lent out stays on the list of loans until it is brought back to its shelf or written off as "
       "lost "
       "by the keeper of the workshop."},
      {"**-s** Stops at every shelf to dust it on the way.",
       "The sweepings are put in the bin by the door, which is emptied once a week into the heap behind the "
       "shed."},
  };
  for (const auto& [row, text] : lists)
    EXPECT_EQ(count_of(md, std::string("\n") + row + "\n\n" + text), 1u) << row << "\n" << md;
  EXPECT_EQ(md.find("\n|"), std::string::npos) << md;
  size_t options = 0;
  for (size_t at = md.find("\n\n**-"); at != std::string::npos; at = md.find("\n\n**-", at + 1)) ++options;
  EXPECT_EQ(options, 11u) << md;
  EXPECT_EQ(count_of(md, " as with the local command, unless the global option is given."), 1u) << md;
}

// A man page's example of three lines naming a link, broken over a page:
// its last line stands alone at the next page's top, under the running
// head and apart from the text below it, and was dropped there as a head
// that names a source. It is the example's, the heads still left out.
TEST(WriterFixtures, GroffExampleLineAtAPageTopIsKept) {
  auto md = convert("148-text-groff-link-line-under-running-head", "writers").body;
  for (const char* rate : {"100K", "1000", "10M"})
    EXPECT_EQ(count_of(md, std::string("fetch --limit-rate ") + rate + " https"), 1u) << rate << "\n" << md;
  for (const char* head : {"FETCH(1)", "fetch Manual", "fetch 2.1", "2026 December 1"})
    EXPECT_EQ(count_of(md, head), 0u) << head << "\n" << md;
  expect_in_order(md, {"Examples:", "10M https", "See also"});
}

// The same table running on over a page break, the first page's notes at
// its foot between the two parts, a note's second sentence opening its
// next line ("However, boring there ..."): that line ended the notes, so
// the next page's rows under the repeated head stood as a table of their
// own after them. One table, its head once, the notes after it. The last
// row's wrapped cell ("Trial (green" over "wood)") ends in its cell, not
// cut off the table's foot as a line of text.
TEST(WriterFixtures, LibreOfficeDocxTableRunsOnPastItsPagesNotes) {
  const std::string fixture = "153-table-lo-docx-notes-between-pages";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n| Machine Family | Spindle | Sizes | Teaching Grade | Notes |\n"), 1u) << md;
  std::vector<std::string> rows;
  for (const auto& line : source_lines(fixture))
    if (line.starts_with("| ") && line.find("---") == std::string::npos && !line.starts_with("| Machine "))
      rows.push_back(line);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(count_of(md, "\n| "), rows.size() + 1) << md;  // the head and the rows
  expect_rows_in_order(md,
                       {"| Pole lathe | green wood | Swing 8.1/Bed 2012 | Trial |  |",
                        "| Spindle lathe | long bed | >= Swing 9 | Grade 2 | e.g. chair legs, spindles |",
                        "| Treadle | short bed | >= Swing 6 | Trial (green wood) |  |"},
                       fixture + ": ");
  expect_in_order(md,
                  {"| Treadle |", "\n\n1 Smaller bores may take the piece.",
                   "\n\n4 Turning on the inboard side should work", "However, boring there is only taught",
                   "\n\nThe lathes are cleaned and their belts slackened"});
}

// Small tables of options under the commands of a list, each a key in a
// typewriter face beside what it does: a two-row table whose first key is a
// lone star or dash was read as a list item ("- background filled"), its
// second row run on into it. Each reads as the table it is, as the table
// of four rows under it does.
TEST(TexFixtures, TwoRowOptionTablesUnderAListKeepTheirKeys) {
  auto md = convert("144-text-star-option-rows").body;
  EXPECT_EQ(md.find("- background"), std::string::npos) << md;
  EXPECT_EQ(md.find("- no label"), std::string::npos) << md;
  expect_in_order(md, {"- `\\showbb`", "Draws the bounding box of a net.",
                       "| * | background filled |\n|---|---|\n| [options] | PSTricks options |\n",
                       "- `\\shownet`", "- `\\sink`", "Draws a sink at the point given.",
                       "| - | no label drawn |\n|---|---|\n| [options] | PSTricks options |\n", "- `\\store`",
                       "| \" | label in text mode |", "| ! | thick line |", "- `\\sourcesize=`dimen"});
}

// A subscript set under a superscript is drawn back under it, a run of its
// own: it was set apart as a paragraph after its line ("a10", then "1"), or
// where the text after the formula chained on from it, that run took the
// script's size and parted the paragraph before its line. Each paragraph
// reads whole, its scripts in it, the upper before the lower as they are
// set, though the upper one stands right of the lower past its base's
// slant ("Tab c", not "T c ab").
TEST(TexFixtures, StackedScriptsStayInTheirLines) {
  auto md = convert("145-text-stacked-scripts").body;
  std::vector<std::string> paragraphs;
  for (size_t at = 0; at < md.size();) {
    size_t end = md.find("\n\n", at);
    if (end == std::string::npos) end = md.size();
    paragraphs.push_back(md.substr(at, end - at));
    at = end + 2;
  }
  struct Case {
    const char* opening;
    const char* script;
    const char* ending;
  } cases[] = {
      {"The first paragraph", "x2 i", "longer to wrap."},
      {"The second paragraph", "a10 1", "longer to wrap."},
      {"The third paragraph", "Tab c", "longer to wrap."},
      {"The fourth paragraph", "ei\u03c0 k", "longer to wrap."},
      {"The fifth paragraph", "math*code (a)", "."},
  };
  for (const auto& c : cases) {
    auto p = std::find_if(paragraphs.begin(), paragraphs.end(),
                          [&](const std::string& s) { return s.starts_with(c.opening); });
    ASSERT_NE(p, paragraphs.end()) << c.opening << "\n" << md;
    EXPECT_NE(p->find(c.script), std::string::npos) << c.opening << "\n" << md;
    EXPECT_TRUE(p->ends_with(c.ending)) << c.opening << "\n" << md;
  }
  EXPECT_EQ(paragraphs.size(), 6u) << md;
  expect_in_order(md, {"The fifth paragraph", "The last paragraph comes after it"});
}

// A paragraph over a page break whose line at the page's edge names a link
// or a copyright in passing, and whose lines carry code spans: the writer's
// line boxes, taller than their pitch, reach into one another, so the edge
// line's neighbour was not seen as set against it, the line stood apart
// and was dropped as the page's head or foot. The line stays in its
// paragraph, at the page's top (DOCX) or above the folio (ODT).
TEST(WriterFixtures, LibreOfficeEdgeLineNamingASourceStaysInItsParagraph) {
  struct Case {
    const char* fixture;
    const char* edge_line;
  };
  const Case cases[] = {
      {"158-text-lo-docx-link-line-at-page-top",
       "evening from (`notes pull https://example.org/workshop/notes`: the pages in"},
      {"159-text-lo-copyright-line-at-page-foot",
       "`pages/` and `backup/`, each drawing under the licence its copyright line or `drawing.txt` "
       "declares;"},
  };
  for (const auto& c : cases) {
    auto md = "\n" + convert(c.fixture, "writers").body + "\n";
    const std::string open = "\n\nThe members keep a shared notebook",
                      close = "stood against the wall to dry.";
    expect_in_order(md, {open.c_str(), c.edge_line, close.c_str()});
    size_t from = md.find(open) + open.size(), to = md.find(close);
    ASSERT_LT(from, to) << c.fixture;
    EXPECT_EQ(md.substr(from, to - from).find("\n"), std::string::npos) << c.fixture << "\n" << md;
    EXPECT_EQ(count_of(md, "\n\nThe workshop is set out in rooms"), 7u) << c.fixture << "\n" << md;
  }
}

// Names stacked down the margin, pushed lower beside a list's items: a
// name level with an item opened its line before the dash, and the item
// read as prose ("`lighthouse` - package lanterns, ..."), the next item
// with it. Every item stays an item and the name is kept, its own
// paragraph before the item.
TEST(TexFixtures, MarginNameBesideAListItemKeepsTheItem) {
  auto md = convert("156-text-margin-name-before-list-item").body;
  expect_in_order(
      md,
      {"available:", "`lighthouse`\n\n- package lanterns, 2014/01/19, version 1.2, for counting the pages\n",
       "- package driftwood, 2011/08/22, version 1.0, which can be used as a kind of add-on\n",
       "- package moorings, 2009/05/24, version 2.1, for the last page\n", "The list ends here."});
  EXPECT_EQ(count_of(md, "\\- package"), 0u) << md;
  EXPECT_EQ(count_of(md, "  - package"), 0u) << md;
}

// A numbered list printed by Chromium, broken over a page: "3 …" ends the
// first page and "4 …" opens the next, their numbers stepping with the
// pages like folios, and both were dropped as running heads. The lines next
// to them carry the numbers before and after: every item is kept, in order.
TEST(WriterFixtures, ChromiumNumberedListOverAPageBreakIsKept) {
  auto md = convert("160-text-chromium-numbered-list-over-page-break", "writers").body;
  const char* items[] = {"1 Jeep hack",  "2 Snake fossil",   "3 Students go abroad", "4 Laws my big",
                         "5 Nest sales", "6 Strikes",        "7 Wrestler",           "8 The airlift",
                         "9 Australian", "10 Rivers run low"};
  for (const char* item : items) EXPECT_EQ(count_of(md, item), 1u) << item << "\n" << md;
  expect_in_order(md, {"Most read", "3 Students go abroad", "4 Laws my big", "10 Rivers", "Most watched"});
}

// A list item broken by hand before its last line, that line a command in
// typewriter type and its stop in the text's face: read as a listing under
// the item, where the same line ends a paragraph. It ends the item, and
// the next item stays one.
TEST(TexFixtures, ListItemsLastLineOfACommandStaysInTheItem) {
  auto md = convert("157-text-list-item-last-command").body;
  expect_in_order(
      md, {"these macros:",
           "- Give the degree you are aiming for with the macro named in the margin, which should be "
           "one of those named in the rules of the school or "
           "`\\harbourlights{Master of Lanterns\\\\\\\\in\\\\\\\\Tides}`.\n",
           "- Give the name of the department as it stands in the catalogue.\n", "The list ends here."});
  EXPECT_EQ(count_of(md, "```"), 0u) << md;
}

// Poems alone on their pages where no line stands at the margin: eight
// lines centred under a centred title, whose longest line gave both edges
// of the measure, and three lines under a title, flush left or centred,
// too few to count as verse. Each ran into a paragraph a stanza. Each line
// stays a line; a centred notice in prose and a title page's lines are no
// verse.
TEST(TexFixtures, CentredAndThreeLineVerseStaysInLines) {
  auto md = "\n" + convert("166-text-centred-and-three-line-verse").body + "\n";
  expect_in_order(md,
                  {"\n# The Ferryman\n\nAcross the river twice a day,\\\nHe rows the market folk,\\\n"
                   "And never asks them where they go\\\nNor listens when they joke.\n\n"
                   "Along the bank the willows lean,\\\nThe herons stand and wait,\\\n"
                   "And still he rows them back at dusk\\\nHowever long or late.\n",
                   "\n# First Frost\n\nWhite on the garden gate,\\\nThe cabbages stand stiff and grey,\\\n"
                   "A robin on the spade.\n",
                   "\n# Snow\n\nOver the hedges and roofs,\\\nSoftly the evening comes down,\\\n"
                   "Nobody out on the road.\n",
                   "\n# Notice\n\nThe reading room will be closed", "The Harbour Survey"});
  EXPECT_EQ(count_of(md, "\\\n"), 10u) << md;  // the poems' lines but each stanza's last
}

// A name described in the margin on a line of its own, the description a
// line lower opening its paragraph: the name stood as a listing of one
// line. Under two names stacked so, the second beside the first line, the
// paragraph broke after that line. Each name opens its paragraph, which
// reads whole.
TEST(TexFixtures, MarginNameAloneOverItsParagraphOpensIt) {
  auto md = "\n" + convert("167-text-margin-name-alone-over-its-paragraph").body + "\n";
  EXPECT_EQ(count_of(md, "```"), 0u) << md;
  expect_in_order(md,
                  {"\n\nThe scope of lists is always global,", "environments and loops.\n\n",
                   "\n\n`\\listelement` To take the element of a list at a place, write the name of the "
                   "list and the place in braces. Lists count from one, so that the first element is "
                   "numbered one and the second two.\n\n",
                   "\n\nAn error is given if the list is not defined, or the place is empty.\n\n",
                   "\n\n`\\pageofmark` `\\lineofmark` However, there are places in which you will want the "
                   "number of a mark without any warning about labels that are not defined, such as inside "
                   "the argument of a command that counts.\n"});
}

// A list of commands, the last item's name long enough that its bullet
// and stop in the text's face fell under a tenth of the line: the item
// read as a listing's line ("• \name*." in a code block). It stays an item.
TEST(TexFixtures, ListItemOfALongCommandAndItsStopStaysAnItem) {
  auto md = "\n" + convert("168-text-list-item-command-and-stop").body + "\n";
  expect_in_order(md, {"\n- `\\harbourchapter*`,\n", "\n- `\\harboursection*`,\n",
                       "\n- `\\harboursubsubsection*`.\n\nThese are equivalent to the usual commands.",
                       "```\n\\pstart\n\\harboursection*{Landing}\n\\pend\n```"});
  EXPECT_EQ(count_of(md, "```"), 2u) << md;
  EXPECT_EQ(count_of(md, "\u2022"), 0u) << md;
}

// A numbered display centred in the measure, as the short displays above
// it are, snaps to their centre rather than the margin: its indent was not
// weighed and the display ran on at the end of the paragraph leading into
// it, and, its number nearer than three quads, the text after it ran on
// from it. It stands as a block of its own between the paragraph and the
// text after it.
TEST(TexFixtures, CentredNumberedDisplayStandsApart) {
  auto md = "\n" + convert("171-text-numbered-display-centred").body + "\n";
  const std::string display = "the number of spanning trees of *G* at each of its vertices (1)";
  const size_t at = md.find(display);
  ASSERT_NE(at, std::string::npos) << md;
  const size_t start = md.rfind("\n", at) + 1;
  EXPECT_TRUE(md.substr(start, at - start).starts_with("det")) << md;
  EXPECT_EQ(md.substr(start - 2, 2), "\n\n") << md;
  EXPECT_EQ(md.substr(at + display.size(), 2), "\n\n") << md;
  expect_in_order(md, {"\n\nLet **A**", "It is well known that\n\n", "\n\nwhere **K**",
                       "the vertex taken.\n\nThe last paragraph"});
}

// Two displays numbered at the right margin, their integrals' limits above
// and below them: the white between the formulas and their numbers runs
// down the whole band, and the numbers were cut off as a column of their
// own, read after both formulas. Each number ends its formula's line, and
// each integral stands in it with its limits.
TEST(TexFixtures, EquationNumbersStayWithTheirDisplays) {
  auto md = "\n" + convert("172-text-numbered-displays-with-limits").body + "\n";
  for (const char* line : {"\nB(x, y) = 2 \u222B 0 1 tx-1(1 - t2)y-1 dt (1)\n",
                           "\nB(x, y) = 2 \u222B 0 \u03c0/2 sin2x-1 \u03d5 cos2y-1 \u03d5 d\u03d5 (2)\n"})
    EXPECT_NE(md.find(line), std::string::npos) << line << "\n" << md;
  expect_in_order(md, {"(1)", "Alternatively:", "(2)", "The text after the formulas"});
  EXPECT_EQ(count_of(md, "\n(1)\n"), 0u) << md;
  EXPECT_EQ(count_of(md, "\n(2)\n"), 0u) << md;
}

// Each paragraph opens after a blank line with `open` and runs to `close`
// on one line, a blank line after it.
struct WholeParagraph {
  const char* open;
  const char* close;
};

template <size_t N>
void expect_whole_paragraphs(const std::string& md, const WholeParagraph (&paragraphs)[N]) {
  for (const auto& p : paragraphs) {
    size_t from = md.find(std::string("\n\n") + p.open);
    ASSERT_NE(from, std::string::npos) << p.open << "\n" << md;
    size_t to = md.find(p.close, from);
    ASSERT_NE(to, std::string::npos) << p.close << "\n" << md;
    to += std::string_view(p.close).size();
    EXPECT_EQ(md.substr(from + 2, to - from - 2).find('\n'), std::string::npos) << p.open << "\n" << md;
    EXPECT_EQ(md.substr(to, 2), "\n\n") << p.open << "\n" << md;
  }
}

// LibreOffice sets a note's number in the margin, its text and further
// lines an em or two in, the lines ragged and not raised: the next note's
// number came back under a full stop and ran into the note above, a
// note's first line ending short broke it in two, and a one-line note
// took in the note under it. Each note is a paragraph of its own, whole.
TEST(WriterFixtures, LibreOfficeNotesWithHangingNumbersStayApart) {
  auto md = "\n" + convert("176-text-lo-notes-hung-numbers", "writers").body + "\n\n";
  const WholeParagraph notes[] = {
      {"1 The lowest courses", "and not by the calendar."},
      {"2 The slates were kept.", "2 The slates were kept."},
      {"3 The pegs were painted", "on the old bridge as well."},
      {"4 The keeper renewed", "not the piles it went into."},
      {"5 The cores were labelled", "would not spoil them."},
      {"6 The clay lies", "under the east pier only."},
      {"7 The lighthouse was measured", "from the boats in any weather."},
      {"8 The keeper's book", "in three different hands."},
      {"9 The keeper was told.", "9 The keeper was told."},
      {"10 The boat houses", "the boats of the first station."},
      {"11 The rails were measured", "on foot from the shingle."},
      {"12 The board acknowledged", "the report in the spring."},
  };
  expect_whole_paragraphs(md, notes);
}

// A paragraph's last line holding words in a typewriter face, whose
// glyphs reach a hair below the line's box, over LibreOffice's space
// between paragraphs: read as a formula's label reaching down to the next
// line, the space did not count and the paragraphs ran together. Each
// paragraph stands apart.
TEST(WriterFixtures, LibreOfficeParagraphEndingInCodeStopsAtItsSpace) {
  auto md = "\n" + convert("177-text-lo-docx-code-before-paragraph-gap", "writers").body + "\n\n";
  const WholeParagraph paragraphs[] = {
      {"The tool board hangs", "on the hut's terminal)."},
      {"The grinding wheel is dressed", "as well."},
      {"The lathe is oiled", "(with `oil --top-up`)."},
      {"Chisels are sharpened", "(`stones.txt` lists them)."},
      {"The saws are hung", "(`saws/`)."},
      {"The glue pot is emptied", "and cracks the pot."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// A package's name as a logo in small capitals spaced a tenth of an em
// letter from letter, the sentence after it in tight letters and narrow
// word spaces: the logo's gaps raised the bar for the next words, read run
// together ("definestheobject"). A head spaced out whole keeps its words.
TEST(TexFixtures, SpacedOutLogoKeepsTheWordSpacesAfterIt) {
  auto md = convert("187-text-spaced-logo-before-words").body;
  expect_in_order(md, {"Styling your sheets", "ExSheets defines the object headings and one template",
                       "ExSheets also provides the options pre-hook"});
}

// The same spaced-out logo in the text's own face, then "is a new": the
// word of one letter after the tight "is" has no letter gaps to say the
// spread is over, so the logo's gaps raised the bar again and the words
// after it ran together ("anewimplementation", "anewwayofsetting").
TEST(TexFixtures, OneLetterWordAfterASpacedOutLogoKeepsItsSpaces) {
  auto md = convert("1160-text-spaced-logo-then-one-letter-word").body;
  expect_in_order(md, {"enotez is a new implementation of endnotes for the endnotes package",
                       "enotez is a new way of setting notes at the end of a chapter"});
}

// Authors' names spaced out letter by letter in a bibliography, each then a
// comma and the entry's tight words in narrow word spaces: the names' gaps
// raised the bar past the comma, and the words up to the title's next
// comma ran together ("Boppert,W.,1998,ZweiGrabsteinfragmente").
TEST(TexFixtures, WordsAfterASpacedOutNameAndItsCommaKeepTheirSpaces) {
  auto md = convert("2730-text-spaced-author-names-in-a-bibliography").body;
  expect_in_order(
      md, {"Boppert, W., 1998, Zwei Grabsteinfragmente, in:", "Braun, I., 2018, Der archäologische Fund",
           "Caselitz, P., 1980, Schwangerschaft", "Mehling, A., 1998, Archaika als Grabbeigaben"});
}

// Words highlighted by TikZ nodes that set each word once unseen, at no
// opacity, to measure it, then draw it again where it shows: the unseen
// copies ran into their lines and the words they overlapped were dropped as
// drawn twice ("highlighted highlighted sentence", "be, be, or not to be:
// be: is question."). Each line reads once, whole. A word set unseen with
// no visible copy over it (a logo's text under its picture) stays.
TEST(TexFixtures, WordsSetUnseenToMeasureTheirHighlightsAreNoText) {
  auto md = "\n\n" + convert("1161-text-highlighted-words-measured-unseen").body + "\n\n";
  const char* first =
      "Consider the following example, where one of the words is highlighted in a sentence "
      "of the paragraph.";
  const char* second = "To be, or not to be: that is the question.";
  const char* logo = "Accepted in Quantum on the ninth of May.";
  const WholeParagraph paragraphs[] = {{first, first}, {second, second}, {logo, logo}};
  expect_whole_paragraphs(md, paragraphs);
}

// Notes set small in the margin beside the lines where a feature changed:
// a boxed "v3.00" beside a line ending "Tra-", an italic "Introduced in" /
// "version 0.18" beside two lines of the next paragraph. They were read in
// their rows, the word broken over the lines read "Trav3.00" and the
// paragraph parted; the second note's lines ran into the prose. Each
// paragraph is whole now, its broken word joined, each note after it.
TEST(TexFixtures, MarginVersionNotesStandApartFromTheirParagraphs) {
  auto md = convert("186-text-margin-version-marks").body;
  expect_in_order(
      md, {"Interleaf pages are pages that are inserted between parts of a document. Traditionally, "
           "these pages are completely blank, but the current page style is used for them by default.\n",
           "\nv3.00\n",
           "\nWith this option, you can define the page style of the interleaf pages created by the "
           "commands that advance to the desired page. You can use any previously defined page style. "
           "This case corresponds to the default of earlier versions and creates an interleaf page "
           "without changing the page style.\n",
           "\n*Introduced in version 0.18*\n", "The section ends here."});
}

// A version mark at the text's size in the margin, level with the line that
// goes on with the word the line above broke at its hyphen: read into that
// line, it opened the word's rest, and the word read "addiv1.45 tional".
// The word is whole again and the mark read apart after its item.
TEST(TexFixtures, VersionMarkBesideBrokenWordRestReadApart) {
  auto md = convert("3070-text-version-mark-beside-a-broken-word-rest").body;
  EXPECT_EQ(md.find("addiv"), std::string::npos) << md;
  expect_in_order(md, {"- The variant option sets the spelling: usmax (as in american but with additional "
                       "hyphenation patterns), british or australian, the default being american.\n",
                       "\nv1.45\n", "- The ordinal option sets the day before the month.\n",
                       "The options may be given in any order"});
}

// A drawing shown through its bounding box, its white canvas filled far
// above it over the figure before: the canvas was taken at its full size,
// the figure region it made covered the caption and the code line under
// it, and the line, short, went as a drawing's label. What the box clips
// away is not drawn; the line is kept.
TEST(TexFixtures, CanvasClippedByItsBoxLeavesTheLineAboveAsText) {
  auto md = convert("191-figure-canvas-beyond-its-box").body;
  expect_in_order(md, {"from one string of letters.", "Figure 1: A ring with two groups\n",
                       "SMILES: `CN1CC[C@]23c4c5ccc(c4O[C@H]2[C@H](C=C[C@H]3[C@H]1C5)O)O`\n",
                       "Figure 2: A ring drawn through its box", "read left to right."});
}

// A drawing shown through a window onto part of it, its keys' labels below
// the window cut away by the clip: they were read over the paragraph under
// the picture, a heading in it ("# SHIFT OPTN VARS MENU") and bold words in
// its last line. The paragraph reads whole and the labels not at all.
TEST(TexFixtures, TextClippedAwayIsNoTextOfThePage) {
  auto md = convert("1131-text-clipped-away-labels-over-a-paragraph").body;
  expect_in_order(md,
                  {"Main menu\n",
                   "\nBesides the icons and shortcuts that the calculators have, two special values are "
                   "available: black, which draws a figure of the same size but all black, and blank, which "
                   "draws no figure at all. Both of them take the same arguments as the other icons, so "
                   "that a table of keys can leave a place empty or mark it without a change to its "
                   "layout, and the rows of such a table stay the same height whichever of them is used."});
  for (const char* hidden : {"SHIFT", "OPTN", "VARS", "MENU", "ALPHA", "EXIT", "REPLAY", "QUIT"})
    EXPECT_EQ(md.find(hidden), std::string::npos) << hidden << md;
}

// Titles slanted by a shear of the drawing matrix, their word spaces kerns
// of a fifth of an em: each glyph's cell was boxed sheared, reaching past
// its advance on both sides, so neighbours overlapped and the spaces
// measured under the bar ("TheGraphicsCompanionofPictures"). The cell
// stands upright on its baseline and the words stay apart.
TEST(TexFixtures, ShearedTitleKeepsItsWordSpaces) {
  auto md = convert("192-sheared-title-word-spaces").body;
  expect_in_order(md, {"1. Michel Goose et al. The Graphics Companion of Pictures. Reading: Wesley, 2007.\n",
                       "2. Nikolai Kollo. vom Konzept zum praktischen Einsatz. Vaterstetten: IWT, 1989.\n",
                       "3. Laura Jackson. Plotting functions in slanted letters. Heidelberg, 2002."});
}

// Guillemets of a subset reached by two codes: the text's own (19, 20) and
// the subset's encoding's (171, 187), which the document's encoding names
// for glyphs the subset lacks. The code equal to the guillemet's character
// was taken for the one drawn, and it reads as the letter the document
// names there ("\u017Cmu\u0144"); the code that reads as the guillemet is.
TEST(TexFixtures, GlyphOfTwoCodesReadsByTheCodeThatNamesIt) {
  auto md = convert("193-subset-guillemet-two-codes").body;
  EXPECT_EQ(md,
            "The package also sets \u00BBmu\u00AB, \u00BBOhm\u00AB and \u00BBdegrees\u00AB for its units.");
}

// A man page's examples set without filling (groff's .nf), in the text's
// own face: each line stops short of the measure with room for the next
// one's first word, and the lines ran together into one paragraph
// ("shelf mark -r hammer saw shelf count -l ..."). Each stays a line, after
// a hard break; the paragraphs around them still wrap, and the example in
// the typewriter face stays a code block.
TEST(WriterFixtures, GroffUnfilledExampleLinesStayLines) {
  auto md = "\n" + convert("181-text-groff-example-lines-unfilled", "writers").body + "\n";
  for (const char* lines : {"\nshelf mark -r hammer saw\\\nshelf count -l\\\nshelf lend -w chisel\n",
                            "\nhammer fixed\\\nsaw fixed\\\nchisel lent to the yard\n",
                            "\n```\nshelf mark -r hammer saw\nshelf count -l\n```\n"})
    EXPECT_EQ(count_of(md, lines), 1u) << lines << "\n" << md;
  for (const char* paragraph :
       {"\nThe keeper marks the tools of the first shelf, then lends one of them out to the neighbour across "
        "the yard, who has asked for it twice this week already and brings it back clean, with these "
        "commands:\n",
        "\nA tool that comes back is counted again with the count command, and its lent mark is dropped once "
        "it stands on its shelf again, the neighbour\u2019s name kept in the book beside the date.\n"})
    EXPECT_EQ(count_of(md, paragraph), 1u) << paragraph << "\n" << md;
}

// A tagged paragraph's description, and a paragraph set in under it,
// justified: a line that fills the measure and happens to end a sentence
// parted the paragraph there, the next line at the same indent read as a
// new one. Each runs on; the paragraphs that white parts stay apart.
TEST(WriterFixtures, GroffFullLineEndingASentenceUnderATagRunsOn) {
  auto md = "\n" + convert("182-text-groff-full-line-ending-sentence-under-tag", "writers").body + "\n";
  for (const char* paragraph :
       {"\n**-t** Give each tool the trace mark, so that traced tools carry their lending history from the "
        "shelves. When a traced tool is lent, the neighbour\u2019s name is added to the history.\n",
        "\nThe history of a tool is kept in the drawer under its shelf, one card a tool, filed by name in "
        "rows "
        "of ten, the newest card of each tool in front where the keeper finds it at once when a neighbour "
        "asks. "
        "Cards of lost tools are kept at the back.\n",
        "\n**-u** Take the marks off again.\n"})
    EXPECT_EQ(count_of(md, paragraph), 1u) << paragraph << "\n" << md;
}

// A glyph table whose rows stand far apart, the limits of each row's
// glyphs set on lines of their own over and under it, the descriptions
// wrapping at a narrow measure: a description's second line, level with
// the lower limits or just under the glyphs' line, was read as part of
// the limits' row or as a row of its own. It goes on in its cell, and the
// limits end their glyphs' cells.
TEST(TexFixtures, GlyphDescriptionWrappedBesideLimitsStaysInItsCell) {
  auto md = convert("161-table-glyph-limits-wrapped-name").body;
  expect_in_order(
      md, {"| usv | M | S | E | K | T | L | G | Macro | Description |\n|---|",
           "| u+0222b | ∫ 0 1 | ∫ 0 1 | ∫ 0 1 | ∫ 0 1 | ∫ 0 1 | ∫ 0 1 | ∫ 0 1 | \\int | integral operator |",
           "| u+0222e | ∮ 0 1 | ∮ 0 1 | ∮ 0 1 | ∮ 0 1 | ∮ 0 1 | ∮ 0 1 | ∮ 0 1 | \\oint | contour integral "
           "operator, set with a long name |",
           "| u+0222f | ∯ 0 1 | ∯ 0 1 | ∯ 0 1 | ∯ 0 1 | ∯ 0 1 | ∯ 0 1 | ∯ 0 1 | \\oiint | double contour "
           "integral operator |",
           "| u+02230 | ∰ 0 1 | ∰ 0 1 | ∰ 0 1 | ∰ 0 1 | ∰ 0 1 | ∰ 0 1 | ∰ 0 1 | \\oiiint | triple contour "
           "integral operator |"});
  for (const char* rest : {"| with a long name |", "| tor |", "opera-"})
    EXPECT_EQ(count_of(md, rest), 0u) << rest << "\n" << md;
}

// A DOCX table through LibreOffice whose cells are narrower than some of
// their words: the word processor breaks such a word where the cell ends,
// with no hyphen ("1,441,9" over "66", "firewoo" over "d"), and sets the
// head's cells at their foot, their first lines over the head's row. The
// figures read "1,441,9 66" and the head's first lines were a paragraph
// before the table, or a head row of their own over the head's row. Each
// figure and each head cell is whole.
TEST(WriterFixtures, LibreOfficeDocxWordsBrokenAtTheirCellsEdgeStayWhole) {
  const std::string fixture = "162-table-lo-docx-wrapped-counts-and-head";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  expect_in_order(md, {"gave back.\n\n| kiln | time | pots | new glazes | firewood (litres) | peak heating | "
                       "breakages |\n|---",
                       "| north | 10 h | 14,858 | 69 | 3,600 | 1,251 C | none |",
                       "| south | 10 h | 1,441,966 | 1,110 | 420 | 1,262 C | none |",
                       "| west | 10 h | 1,117,649 | 8,823 | 658 | 1,281 C | none |",
                       "| pit | 10 h | 15,965 | 272 | 275 | 1,257 C | none |\n\nThe kilns are swept"});
}

// A framed listing, its numbers set close to the code, whose commented
// lines line up their values in columns: a column cut was taken through
// the values, lines of the listing running on across it, and the values
// read after the paragraph under the listing. Each value stays with its
// line, before the paragraph.
TEST(TexFixtures, ListingWithValuesInColumnsKeepsThemOnTheirLines) {
  auto md = convert("194-listing-numbers-glued-aligned-columns").body;
  expect_in_order(md, {"grading decisions for the exam:", "% preamble:", "= 1 ,", "{1,5} = .9167 ,",
                       "= .8333 ,", "{3,5} = .5833 ,", "\\small\\setlength\\tabcolsep{2pt}",
                       "These are the available commands and options."});
}

// A dot accent set alone on a line of its own, flush with the word that
// opens the line under it: it was taken for that word's first letter's mark
// ("ẇhere"). The word stays itself; a dot set over a letter stays its mark.
TEST(TexFixtures, LoneDotAccentOverALineMarksNoLetter) {
  auto md = convert("195-text-lone-dot-over-a-line").body;
  EXPECT_NE(md.find("where the variable is now bound"), std::string::npos) << md;
  EXPECT_EQ(md.find("\u1E87"), std::string::npos) << md;
  EXPECT_NE(md.find("\u017Cero and \u017Bebra"), std::string::npos) << md;
}

// Two columns with a rule drawn between them, the gutter narrower than the
// type is high, a framed listing opening the left column and the right one
// short: no white or pile of line starts showed the gutter, and the two
// columns' lines were read across, one from each in turn. The rule parts
// them: the left column reads whole, then the right one.
TEST(TexFixtures, ColumnRuleBetweenCloseColumnsPartsThem) {
  auto md = convert("205-columns-rule-narrow-gutter").body;
  expect_in_order(md,
                  {"# Keeping bees", "\\hive[frames=10,%", "\\smoke",
                   "The first hive stands at the end of the orchard, facing south so that the morning sun "
                   "warms the entrance early",
                   "all through the winter evenings. A neighbour who keeps sheep on the far side of the lane "
                   "takes a jar at each harvest and brings back a fleece in the spring, which is washed, "
                   "carded and spun on the long evenings by the stove. The second hive was a swarm caught "
                   "in the plum tree in early June, shaken into a box at dusk and carried down to its stand "
                   "the next morning."});
}

// Contents in two columns, the right one ending early over the first
// section's text: the white under its end ran across the page, and the
// left column's last entries, under it, were read after the right column
// and the text. Each column reads whole, entry after entry.
TEST(TexFixtures, ContentsLeftColumnGoingOnUnderTheRightOnesEndStaysInPlace) {
  auto md = convert("206-columns-contents-short-right-column").body;
  expect_in_order(md, {"**1 Hives and their frames 1**", "3.4 Smoke", "**4 Taking the honey off 12**",
                       "4.2 Lifting the frames . . . . . . 14", "**5 Wax, candles and polish 15**",
                       "5.1 Choosing a place for the hive 16", "5.2 Lifting the frames . . . . . . 17",
                       "**6 Keeping the records 19**", "6.2 Lifting the frames . . . . . . 21",
                       "**1 Hives and their frames**\n\nThe first hive stands at the end of the orchard"});
}

// Contents in two columns close together, the left one's page numbers of
// one and two digits flush right just before the gutter: the white before
// the numbers, wider than the gutter, was cut, the two-digit numbers
// straddling it, and the numbers were read apart from their entries, with
// the right column. Each entry keeps its number, the left column first.
TEST(TexFixtures, ContentsNumbersAtTheGutterStayWithTheirEntries) {
  auto md = convert("207-columns-contents-numbers-at-the-gutter").body;
  expect_in_order(md, {"**1 Hives and their frames 1**", "1.1 Choosing a place for the hive 2",
                       "1.3 Cleaning the floor . . . . . . 4", "**2 Feeding in the cold months 5**",
                       "3.3 Cleaning the floor . . . . . . 10", "**4 Taking the honey off 12**",
                       "4.2 Lifting the frames . . . . . . 14", "**5 Wax, candles and polish 15**",
                       "6.2 Lifting the frames . . . . . . 21",
                       "**1 Hives and their frames**\n\nThe first hive stands at the end of the orchard"});
}

// Contents in two columns, the right one's first entry run over two lines
// so that its rows fall between the left column's, alone on the page or
// under a title and an abstract: the thin white across both columns under
// the first rows was cut as over a table's rows, the first left entry's
// page number read into the right column's entry ("the pier **2** and the
// landing stage") and the right column's first entries before the left
// column's. Each entry keeps its number, the left column first.
TEST(TexFixtures, ContentsColumnsWithStaggeredRowsKeepTheirNumbers) {
  const struct {
    const char* fixture;
    const char* head;
  } cases[] = {{"1071-contents-two-columns-staggered-rows", "# Contents\n\n"},
               {"1072-contents-two-columns-staggered-under-abstract",
                "the customs of the town, etc.\n\n# Table of Contents\n\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto md = convert(c.fixture).body;
    expect_in_order(md, {c.head, "**1 About the harbour 2**\n\n1.1 Why the harbour? 2", "3.3 On foot 2",
                         "**4 Ferry options 2**\n\n4.1 Space following the pier and the landing stage 2\n\n"
                         "4.2 Style 2",
                         "**6 Local customs and internationalization 2**", "# 1 About the harbour"});
  }
}

// Two columns parted by a drawn rule, the left one a float column of
// pictures and their captions, the right one text: where a caption's
// baseline met a line of the text, the two were read as one row, the text's
// line taken out of its paragraph and set after the caption. Each caption
// stands alone and the paragraph reads whole.
TEST(TexFixtures, CaptionsBesideRuledColumnKeepTheTextWhole) {
  auto md = "\n" + convert("230-columns-ruled-captions-level-with-text").body + "\n";
  for (const char* caption :
       {"\n(a) The river bank at dawn, seen from the old mill.\n",
        "\n(c) The bank at dusk, the boats drawn up.\n", "\n(d) The bank by night, under the lamps.\n"})
    EXPECT_EQ(count_of(md, caption), 1u) << caption << "\n" << md;
  EXPECT_EQ(count_of(md,
                     "\nThe ferry has crossed the river at this bend for three hundred years, and the "
                     "boatmen still keep the old timetable pinned to the post by the landing stage. "
                     "In winter the crossings are fewer, and the last boat leaves before the lamps are "
                     "lit along the quay, so that travellers who miss it walk round by the bridge, a "
                     "long hour upstream. The mill stood empty for a long time before the village "
                     "bought it back"),
            1u)
      << md;
  expect_in_order(md, {"(d) The bank by night", "The ferry has crossed", "The fares have not changed",
                       "the boatmen meet in the mill to tell the year\u2019s stories.\n"});
}

// The same two ruled columns, a listing in the left one and only the
// captions of a float column in the right one, a running head over both:
// the head hid the gap from the profile and the captions were too few to
// count as a column, so the page was read row by row and the captions set
// inside the listing. The rule parts the columns; the listing is whole.
TEST(TexFixtures, ListingBesideRuledCaptionColumnStaysWhole) {
  auto md = convert("231-columns-ruled-listing-under-a-running-head").body;
  EXPECT_EQ(count_of(md, "```"), 2u) << md;
  expect_in_order(md,
                  {"```\n% crossings on market days\n\\crossing{06:00}{north}{first boat}\n",
                   "\\crossing{06:30}{north}{}\n\\crossing{06:45}{south}{}\n",
                   "\\crossing{09:30}{north}{}\n\\crossing{09:45}{south}{}\n",
                   "\\crossing{12:00}{north}{noon}\n\\crossing{13:00}{south}{}\n",
                   "\\crossing{17:00}{south}{last boat}\n```",
                   "The boatmen read it each morning before the first crossing.",
                   "(a) The river bank at dawn, seen from the old mill.", "(b) The bank at noon.",
                   "(c) The bank at dusk, the boats drawn up.", "(d) The bank by night, under the lamps."});
}

// A name set in the margin beside a line that opens with the rest of a word
// broken at the line above ("cal-", then "culated"): the name stood between
// the halves, which stayed two words. The word is whole after the name; a
// hyphen the text writes (after one letter, in a compound the document
// writes so elsewhere) stays.
TEST(TexFixtures, MarginNameBesideBrokenWordKeepsTheWordWhole) {
  auto md = convert("196-text-margin-name-in-broken-word").body;
  expect_in_order(md,
                  {"`\\setmark` In some cases", "that are automatically `\\movemark` calculated: if you are",
                   "for example.\n", "open a new `\\mailcc` e-mail to it;", "which is optional.\n",
                   "is self-contained: it loads", "on the server as one `\\partfile` self-contained archive,",
                   "one by one."});
  EXPECT_EQ(count_of(md, "cal-"), 0u) << md;
}

// The same where the line above opens with a bold label and the lines under
// it hang a few ems right of where the label starts, so they start where no
// text of the line above does: the macro's name in the margin was read into
// the broken word's middle ("en- `\spmatskip` vironment").
TEST(TexFixtures, MarginNameBesideLabelHungBrokenWordKeepsTheWordWhole) {
  auto md = convert("2760-text-doc-margin-name-beside-hung-label-broken-word").body;
  expect_in_order(md, {"`matskip` **Use:** Specifies the glue",
                       "the inner array `\\spmatskip` environment in the matrix macros,",
                       "delimiters of its own.\n", "**Format:** Should either be empty"});
  EXPECT_EQ(count_of(md, "en-"), 0u) << md;
}

// The same under a smaller name of two words in the margin, an option and
// its kind ("sides (Opt.)"): no one-word name, it did not tell where the
// text of its line starts, and the macro's name under it was read into the
// broken word's middle ("Kapitel- `\sidesnum` seiten").
TEST(TexFixtures, MarginNameUnderOptionAndKindKeepsTheBrokenWordWhole) {
  auto md = convert("2761-text-margin-option-and-kind-over-name-beside-broken-word").body;
  expect_in_order(md, {"`sides` (Opt.) Mit dieser Option",
                       "auch für die `\\sidesnum` Kapitelseiten separat für die", "ohne Farben hilft."});
  EXPECT_EQ(count_of(md, "Kapitel-"), 0u) << md;
}

// The same where the broken word opens with an elided article
// ("l’environ-", then "nement"): the article is the word's, taken before
// the name with it.
TEST(TexFixtures, MarginNameBesideElidedBrokenWordKeepsTheWordWhole) {
  auto md = convert("2762-text-doc-margin-name-beside-elided-broken-word").body;
  expect_in_order(md, {"`\\versmark` L’environnement est une liste simple,",
                       "analogue à `\\iftightmark` l’environnement standard des vers.", "sont honorées."});
  EXPECT_EQ(count_of(md, "environ-"), 0u) << md;
}

// A box's lines set beside a column of stacked letters, read as a table, a
// row a line: a word broken at a line's end had its rest open the row
// under it ("appli-" over "cations"). The word is whole in its row; the
// hyphen after a one-letter word stays ("x-axis").
TEST(TexFixtures, WordBrokenOverTableRowsIsWholeInItsRow) {
  auto md = convert("197-table-word-broken-over-rows").body;
  expect_in_order(md, {"| M | Arguments behave like the others in the text, but applications |",
                       "| M | of the operators that bind are sent to terms of another |",
                       "| T | sort, and their values are drawn along the plot’s x-axis, |",
                       "| S | from the left to the right. |"});
}

// Rules drawn across the second column beside a paragraph of the first,
// each between two of its lines in height: they cut the paragraph, one of
// them at a word broken over the line's end ("con-" then "tains"). The
// paragraph is whole; the rules stay with the note they frame.
TEST(TexFixtures, RulesBesideAParagraphDoNotCutIt) {
  auto md = convert("198-text-rule-beside-a-paragraph").body;
  EXPECT_NE(md.find("Regardless of the rights management choice, the author will receive a copy of the "
                    "completed rights form once it has been submitted. This form contains commands that "
                    "must be copied"),
            std::string::npos)
      << md;
  expect_in_order(md, {"areas of the final document.\n\nRights information", "---\n\n*Note.* The rights form",
                       "sent by mail.\n\n---"});
}

// An ODT table through LibreOffice whose head's labels wrap over two bold
// lines ("new" over "glazes"), the body's rows set at the same spacing as
// those lines and two labels set close enough to read as one piece: the
// head's second line was read as a row of its own, its cells left empty
// under "kiln", "time" and "pots". Each label is whole in the one head.
TEST(WriterFixtures, LibreOfficeHeadWrappedOverCloseRowsIsOneHead) {
  auto md = "\n" + convert("220-table-lo-head-wrapped-over-close-rows", "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  expect_in_order(md, {"all sound:\n\n| kiln | time | pots | new glazes | coverage (shelves) | peak warmth | "
                       "breakages |\n|---|---|---|---|---|---|---|\n| north | 30 h | 115,854 | 995 |",
                       "| shed | 15 h | 1,536,726 | 3,829 | 1,166 | 851 C | none |\n\nAbout 3.5 tonnes"});
  EXPECT_EQ(count_of(md, "|  |  |  |"), 0u) << md;
}

// A DOCX table through LibreOffice whose head wraps in one cell only:
// Word sets the head's cells at their foot, so that cell's first line
// ("fixture") stands alone over the head's row, flush over "(writer)" and
// touching it. The page was cut under that line, which came out as a
// paragraph before the table and its cell as "(writer)". The head is whole.
TEST(WriterFixtures, LibreOfficeDocxHeadLabelOverTheHeadRowStaysInIt) {
  auto md = "\n" + convert("221-table-lo-docx-head-label-over-first-row", "writers").body + "\n";
  expect_in_order(md,
                  {"showed in:\n\n| fault | fixture (writer) | before | after | test |\n|---|",
                   "| a shelf's load read as two loads | north/30-shelf-kiln (wood, two days) | 0 cracked | "
                   "none cracked | one load |",
                   "| the kiln's door left open over the night | north/31-shelf-kiln (wood) | 7 cracked | "
                   "none cracked | the door shut |"});
  EXPECT_EQ(count_of(md, "\nfixture\n"), 0u) << md;
  // A row's last line carried over a page break, under the head repeated
  // there and flush over a later cell of the next row, is that row's.
  auto carried = "\n" + convert("109-text-lo-notes-repeated", "writers").body + "\n";
  EXPECT_EQ(count_of(carried, "| turned to north each spring |"), 12u) << carried;
  EXPECT_EQ(count_of(carried, "\neach spring\n"), 0u) << carried;
}

// Tables through LibreOffice, from pandoc's ODT and its DOCX, whose names
// made of parts ("Shelves.BackBoardStaysWholeUnderLoad", "waxed_runners")
// are wider than their cells: LibreOffice breaks such a name where the
// cell ends, with no hyphen and no space drawn there, and each piece was
// read as a word of its own ("Shelves.BackB oardStaysWhol eUnderLoad").
// Every name is whole; a line that wraps at a space keeps it, a name that
// fits before it too ("Shelves.Back and").
TEST(WriterFixtures, LibreOfficeNamesBrokenAtTheirCellsEdgeAreWhole) {
  for (const char* fixture :
       {"222-table-lo-names-broken-in-cells", "223-table-lo-docx-names-broken-in-cells"}) {
    auto md = "\n" + convert(fixture, "writers").body + "\n";
    EXPECT_EQ(count_of(md, "\n|---"), 1u) << fixture << "\n" << md;
    std::vector<std::string> rows;
    for (auto line : source_lines(fixture))
      if (line.starts_with("| ") && !line.starts_with("| piece ")) {
        std::erase(line, '`');
        rows.push_back(line);
      }
    ASSERT_EQ(rows.size(), 4u) << fixture;
    expect_rows_in_order(md, rows, std::string(fixture) + ": ");
  }
}

// A man page set ragged right (git's), its synopsis and examples set
// without filling in the text's face: blocks of two lines, and a usage
// line wrapped by hand, hung deeper over the next usage at the margin,
// ran into one paragraph ("shelf mark hammer saw shelf lend chisel");
// justified text gave the only measure, and three lines were the fewest.
// Each stays a line; the paragraphs round them still wrap.
TEST(WriterFixtures, GroffUnfilledLinesInRaggedTextStayLines) {
  auto md = "\n" + convert("225-text-groff-unfilled-lines-ragged", "writers").body + "\n";
  for (const char* lines : {"\nshelf mark hammer saw\\\nshelf lend chisel\n",
                            "\nhammer fixed\\\nsaw fixed\\\nchisel lent to the yard\n",
                            "\n[--onto \\<shelf> | --keep] [\\<tool>...]\\\n*shelf lend* "})
    EXPECT_EQ(count_of(md, lines), 1u) << lines << "\n" << md;
  for (const char* paragraph :
       {"\nThe keeper marks the tools of the first shelf, then lends one of them out to the neighbour across "
        "the yard, who has asked for it twice this week already and brings it back clean, with these two "
        "commands:\n",
        "\nA tool that comes back is counted again with the count command, and its lent mark is dropped once "
        "it stands on its shelf again, the neighbour\u2019s name kept in the book beside the date on which "
        "the tool came home.\n",
        "\nThat is all there is to keeping the shelf in order through the seasons, whether the tools are "
        "lent out or not, and whether the neighbour asks for them again or the keeper lends them to somebody "
        "else across the yard.\n"})
    EXPECT_EQ(count_of(md, paragraph), 1u) << paragraph << "\n" << md;
}

// A saved web page printed by Chromium: items of a list set a line each
// with hard breaks, a sidebar's links read into some of its lines. Those
// lines gave a measure past the list's own, so that an item wrapped at its
// edge seemed broken short ("... and stays" over "warm"). Lines that run on
// over a gutter give no measure: the wrapped item is whole, and each item
// after it stays a line. A caption in a narrow box under the list, at the
// text's edge, wraps as it fills its box and stays one paragraph.
TEST(WriterFixtures, ChromiumLineItemWrappedBesideASidebarStaysWhole) {
  auto md = "\n" + convert("226-text-chromium-line-items-beside-sidebar", "writers").body + "\n";
  expect_in_order(md,
                  {"\n\\+ The glue pot has regained its lid after the long winter and stays warm\\\n"
                   "\\+ Added a spare bench for visitors\\\n",
                   "\\+ Added a board for the notes\\\n\\+ Tools can now have a mark of their own\\\n"
                   "\\+ Added a stool by the window\n",
                   "\nThe keeper at the board by the door of the workshop on a morning in the spring of the "
                   "year\n"});
  EXPECT_EQ(count_of(md, "stays\\\n"), 0u) << md;
}

// Poems of two or three lines alone on their pages with no title over
// them, flush left or centred: too few lines to count as verse, each ran
// into a paragraph. Each line stays a line; two lines of prose alone on a
// page, and a report's title over its author's line, stay as they were.
TEST(TexFixtures, ShortUntitledVerseStaysInLines) {
  auto md = "\n" + convert("227-text-short-verse-untitled").body + "\n";
  expect_in_order(md,
                  {"\nOver the wall the pears hang low,\\\nAnd nobody picks them as they go.\n",
                   "\nThe lamps are lit along the quay,\\\nThe boats come in from the grey sea,\\\n"
                   "And the nets are hung to dry.\n",
                   "\nThe reading room will be closed on the first Monday of each month while the shelves "
                   "are cleaned.\n",
                   "\nThe Harbour Survey Prepared by the Harbour Board\n"});
  EXPECT_EQ(count_of(md, "\\\n"), 3u) << md;
}

// A name described in the margin beside a paragraph whose sentence opens
// with the same name in typewriter type, and names stacked down the margin
// with the first pushed up over the paragraph's first line: the names ran
// together into one code span ("\xpageref \xlineref"), and the paragraph
// broke after its first line. Each name is a span of its own, the
// paragraph whole; the last name, pushed down beside the paragraph's
// second line, is read after it, not inside its sentence.
TEST(TexFixtures, MarginNamesBesideCodeStaySpansOfTheirOwn) {
  auto md = convert("212-text-margin-names-beside-code").body;
  EXPECT_EQ(count_of(md,
                     "\n`\\multfootsep` `\\multfootsep` is used as the separator between the markers of "
                     "two notes set one after another in the text. Its default definition"),
            1u)
      << md;
  EXPECT_EQ(count_of(md, "\n`\\xpageref` `\\xlineref` However, there are situations"), 1u) << md;
  expect_in_order(
      md, {"want the package to return a number without", "the number is missing.\n\n`\\xsublineref`"});
  for (const char* run : {"`\\multfootsep \\", "`\\xpageref \\"}) EXPECT_EQ(count_of(md, run), 0u) << run;
}

// Names stacked down the margin beside the sentence that declares them
// and the numbered listing of their declarations, on steps of their own:
// each name fell on a listing's line and was read as that line's code
// ("\\l_harbour_comment_bool \\bool_new:N ..."), the numbers parted from
// their lines. The first name opens the sentence, the rest stand before
// the listing, and each of its lines keeps its number and code alone.
TEST(TexFixtures, MarginNamesBesideNumberedCodeStandBeforeTheListing) {
  auto md = convert("211-text-margin-names-beside-numbered-code").body;
  expect_in_order(md, {"\n`\\l_harbour_minted_bool` Declares the variables.\n\n",
                       "\n`\\l_harbour_comment_bool` `\\l_harbour_language_tl` `\\l_harbour_style_tl` "
                       "`\\l_harbour_fontsize_tl` `\\l_harbour_name_tl`\n\n```\n",
                       "1 \\bool_new:N \\l_harbour_minted_bool\n2 \\bool_new:N \\l_harbour_comment_bool\n3\n"
                       "4 \\tl_new:N",
                       "7 \\tl_new:N   \\l_harbour_name_tl\n```", "# 2 Options"});
  EXPECT_EQ(count_of(md, "```"), 4u) << md;
}

// A table of signs drawn beside the source that draws it, twice: read
// across with the line of prose over it, the second pair gave a label row
// and a piece of code line by line, the source cut into three listings.
// Each picture's words come before its source, and each source is one
// listing, whole.
TEST(TexFixtures, ListingBesideItsPictureStaysWhole) {
  auto md = convert("210-text-listing-beside-its-picture").body;
  const std::string source =
      "```\n\\begin{tikzpicture}\n  \\tkzTabInit[espcl=1.5]%\n    {$x$ / 1,$g(x)$ / 1}%\n"
      "    {$0$,$1$,$2$}%\n\\tkzTabLine{d,+,0,-,d}\n\\end{tikzpicture}\n```";
  EXPECT_EQ(count_of(md, source), 2u) << md;
  const std::string after = source + "\n\nThe function may also change its sign";
  expect_in_order(md,
                  {"| g(x) | + 0 - |\n\n```\n\\begin{tikzpicture}", after.c_str(),
                   "| g(x) | - 0 + |\n\n```\n\\begin{tikzpicture}", "```\n\nThe same table can be drawn"});
  EXPECT_EQ(count_of(md, "```"), 4u) << md;
}

// A verbatim listing whose first lines line up their values in columns,
// the lines after them set otherwise: those first lines read as a table
// over the rest of the listing. The listing stays one, its lines in order.
TEST(TexFixtures, ListingWithAlignedFirstLinesIsNoTable) {
  auto md = convert("213-text-listing-aligned-values-first").body;
  EXPECT_EQ(count_of(md, "|---"), 0u) << md;
  EXPECT_EQ(count_of(md, "```"), 2u) << md;
  expect_in_order(
      md, {"follow them:\n\n```\n\\tikzset{node style/.style  = {inner sep     = \\harbourSep,\n",
           "outer sep     = \\harbourSep,\n", "fill          = \\harbourBack}}\n\\tikzset{tan style/.style",
           "color         = \\harbourBack}}\n\\tikzset{arrow style/.style", "draw    = \\harbourInk}}\n```",
           "The colours of the backgrounds"});
}

// A table without rules whose last column holds commands in typewriter
// type at one left edge, words before them on every row: the column was
// taken for a listing set beside a picture, the commands read as a block
// after rows run two into one. Each command stays in its row.
TEST(TexFixtures, TableOfWordsAndCommandsIsNoListingBesideAPicture) {
  auto md = convert("214-table-command-column-beside-words").body;
  expect_in_order(md, {"| Sign | Letter | Command |\n|---|---|---|\n| ka | k | \\Oka |\n| ku | K | \\Oku |",
                       "| ji | J | \\Oji |\n\nThe letters can also be typed"});
  EXPECT_EQ(count_of(md, "```"), 0u) << md;
}

// Displays whose big operators the math extension font boxes high over the
// formula's row, their limits beside them (an integral), over and under
// them (a sum, an integral with \limits): the operator was a line of its
// own over the formula, its limits lines of their own, or the formula ran
// on into the text after it once its limits joined it. Each operator
// stands in its formula's line with its limits, lower limit first, and
// each display is a paragraph of its own.
TEST(TexFixtures, DisplayOperatorsStandInTheirFormulasLine) {
  auto md = "\n" + convert("216-text-display-operators-in-their-line").body + "\n";
  expect_in_order(md, {"defined as\n\n\u0393(z) = \u222B \u221E 0 e-t tz-1 dt\n\nfor every positive value",
                       "of a series is\n\nSn = \u2211 k=1 n ak bk\n\nwhere the terms",
                       "The last formula is\n\nF(x) = 2 \u222B 0 1 f(t) dt+1\n\nand the paragraph ends"});
  for (const char* alone : {"\n\u222B", "\n\u2211", "\n0\n", "\nn\n", "\nk=1\n"})
    EXPECT_EQ(count_of(md, alone), 0u) << alone << "\n" << md;
}

// Paragraphs listing commands in typewriter type at the text's own size:
// lines open with a command under a line that fills the measure, its
// sentence open, and a line opening with commands stands over one opening
// with a noun in capitals (German). Each such line was taken for a new
// paragraph, the sizes of the two lines being alike and their faces not;
// each paragraph stays whole.
TEST(TexFixtures, LinesOpeningWithCommandsAtTextSizeGoOnTheParagraph) {
  auto md = convert("200-text-commands-opening-lines").body;
  EXPECT_EQ(count_of(md, "\n\n"), 2u) << md;
  expect_in_order(
      md, {"These are usually commands like `\\rmfamily`, `\\sffamily`, `\\ttfamily`, `\\upshape`, "
           "`\\itshape`, `\\slshape`,",
           "as well as the font size commands `\\Huge`, `\\huge`, `\\LARGE`, `\\Large`, `\\large`, "
           "`\\normalsize`, `\\small`, `\\footnotesize`, `\\scriptsize`, and `\\tiny`. Colour "
           "switching commands are also acceptable.\n\n",
           "`\\scriptsize` und `\\tiny` sein. Die Erklärung zu diesen Befehlen entnehmen Sie bitte der "
           "Anleitung.",
           "andere Anweisungen aber nicht.\n\nThe next paragraph starts here."});
}

// Class names set small in the margin, a note of two lines, the second
// beside a line whose run opens with an option in typewriter type and goes
// on in prose. That line was no prose for the note to stand beside, and the
// name was read into it ("scrreprt `headings=twolinechapter` is also set").
// The note reads whole after its paragraph.
TEST(TexFixtures, MarginNamesBesideALineOpeningInTypewriterReadApart) {
  auto md = convert("201-text-margin-names-beside-typewriter-lines").body;
  expect_in_order(md, {"If you use a book or a report, `headings=twolinechapter` is also set and the spacing "
                       "between the chapter headings is adjusted to that of the standard classes.\n",
                       "\nscrbook, scrreprt\n", "\nYou can set the method"});
}

// Version marks beside a paragraph whose last line fills the measure, the
// next paragraph opening indented under it, and beside a list item's first
// line, its lines hung under the label. Each mark waited for the end of the
// text; it reads after its own paragraph and item.
TEST(TexFixtures, MarginNoteBesideFullLastLineOrHungItemFollowsItsOwn) {
  auto md = convert("202-text-margin-note-beside-full-last-line").body;
  expect_in_order(md, {"while using this very setting.\n", "\nv3.00\n", "\nThe option can also be passed",
                       "for two-sided printing, on the outer side.\n", "\nv3.12\n",
                       "\n**plain** is the page style", "There are several ways to change this."});
}

// Two ruled columns, the left one a float column of pictures whose last
// caption, set smaller and with no full stop, ends the column, the right
// one opening on a paragraph carried over from an earlier page: the caption
// was read as a paragraph broken by the column's foot and ran on into the
// text. The caption stands alone; a paragraph of the text broken by the
// left column's foot still reads on atop the right one.
TEST(TexFixtures, SmallCaptionAtAColumnFootEndsThere) {
  auto md = "\n" + convert("235-columns-small-caption-at-a-column-foot").body + "\n";
  EXPECT_EQ(count_of(md, "\n(d) The bank by night, under the lamps\n"), 1u) << md;
  EXPECT_EQ(count_of(md, "\nof the old crossing, where the boatmen still keep the timetable"), 1u) << md;
  EXPECT_EQ(count_of(md, "the oldest boatman cuts from brass each year anew"), 9u) << md;
}

// A glyph table of big operators, each face's glyph at a size and a height
// of its own, its limits over and under it or beside it: each printed row
// reads as several lines (a few of its glyphs, its code and name, its
// limits). The region was cut between rows and the lines read as rows of
// their own, codes and limits lost in a block of text. Each printed row is
// one row of the table, every face's glyph in its column with its limits.
TEST(TexFixtures, GlyphRowsBrokenIntoLinesByTheirFacesReadWhole) {
  auto md = convert("245-table-glyph-limits-own-lines").body;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  expect_in_order(md,
                  {"| code | A | B | C | D | E | Macro | Description |\n|---",
                   "| u+02211 | ∑ 0 1 | ∑ 0 1 | ∑ 0 1 | ∑ 0 1 | ∑ 0 1 | \\sum | summation |",
                   "| u+0220f | ∏ 0 1 | ∏ 0 1 | ∏ 0 1 | ∏ 0 1 | ∏ 0 1 | \\prod | product |",
                   "| u+0222b | ∫ 1 0 | ∫ 1 0 | ∫ 1 0 | ∫ 1 0 | ∫ 1 0 | \\int | integral |",
                   "| u+0222e | ∮ 1 0 | ∮ 1 0 | ∮ 1 0 | ∮ 1 0 | ∮ 1 0 | \\oint | contour integral operator |",
                   "| u+022c3 | ⋃ 0 1 | ⋃ 0 1 | ⋃ 0 1 | ⋃ 0 1 | ⋃ 0 1 | \\bigcup | union |",
                   "| u+022c0 | ⋀ 0 1 | ⋀ 0 1 | ⋀ 0 1 | ⋀ 0 1 | ⋀ 0 1 | \\bigwedge | logical and |",
                   "\n\nThe table ends here."});
}

// Comments set at the text's size in framed notes in the right margin,
// a little clear of the body's edge, their lines level with the body's:
// a note's words were glued onto the body's line beside them ("landing .
// [OA 1]", a heading read "Field notes early."). Each note is read apart,
// after the paragraph it stands beside. The column runs on below the
// text's foot: cut down the white before it, the lines level with the
// body went with the body's rows and the rest apart, so notes read in
// pieces far from each other ("early." a paragraph later, "speak-" after
// "ing of") and the column's foot as a table of one column.
TEST(TexFixtures, FramedMarginNotesAtTextSizeReadApartFromTheBody) {
  auto md = "\n" + convert("232-framed-margin-notes-beside-body").body + "\n";
  expect_in_order(md, {"Farmers waited at the landing .\n\n**[OA 1]**\n\nYes, early.\n\n# Field notes\n",
                       "\nThe river rose early that spring", "waited, you and I.\n",
                       "\n**[OA 2]**\n\nspeaking of rain...\n\n# The crossing\n",
                       "so that the next flood would find the village ready.\n",
                       "\n**[OA 3]**\n\nCheck the tide tables for that week as well, and the almanac.\n",
                       "\n**[OA 4]**\n\nEspecially the miller. Millers are the best.\n", "\n**[OA 5]**\n",
                       "\njust nice\n", "\n**[OA 6]**\n\nYes, sick.\n"});
  for (const char* glued : {"landing . **[OA 1]**", "Field notes early", "you and I. **[OA 2]**", "| "})
    EXPECT_EQ(md.find(glued), std::string::npos) << glued << "\n" << md;
}

// Framed notes in the margin, each tied to its word by a leader: a rule
// from under the word to the text's edge, turning there down the margin
// into the note's frame. Once the note was read apart from the body's line,
// the rule no longer underlay a line and read as a rule of its own ("---"),
// cutting the paragraph it runs under in two.
TEST(TexFixtures, LeadersToMarginNotesCutNoParagraph) {
  struct Case {
    const char* fixture;
    const char* paragraph;
  } cases[] = {
      {"232-framed-margin-notes-beside-body",
       "\nThe next morning the water had fallen a hand\u2019s width. Children came down to watch the "
       "ferryman test the rope, and the first cart crossed before the bells rang for the service. The "
       "miller"},
      {"240-framed-margin-notes-named-author",
       "\nThe well stands at the end of the path under the old walnut tree, and its water is cold even in "
       "the middle of summer."},
  };
  for (const auto& c : cases) {
    auto md = "\n" + convert(c.fixture).body + "\n";
    EXPECT_EQ(count_of(md, "\n---\n"), 0u) << c.fixture << "\n" << md;
    EXPECT_EQ(count_of(md, c.paragraph), 1u) << c.fixture << "\n" << md;
  }
}

// A note's label in bold letters ("[Green 2]", the author named by a word)
// on a line of its own in the margin, its comment under it: read as a
// heading over the comment. The label stays bold, heading nothing.
TEST(TexFixtures, MarginNoteLabelsAreNoHeadings) {
  auto md = "\n" + convert("240-framed-margin-notes-named-author").body + "\n";
  EXPECT_EQ(count_of(md, "# [Green"), 0u) << md;
  expect_in_order(
      md, {"\n# The well\n", "as his father did before him.\n", "\n**[Green 2]**\n", "\nYes, every day.\n"});
}

// Names in typewriter type set flush right in the margin, each beside a
// description of a line or two opening at the text's edge: the names and
// the descriptions lined up in two columns and were read as a table. Each
// name stays with its description, in prose.
TEST(TexFixtures, MarginNamesBesideShortDescriptionsAreNoTable) {
  auto md = "\n" + convert("241-text-margin-names-beside-short-entries").body + "\n";
  EXPECT_EQ(count_of(md, "|---"), 0u) << md;
  expect_in_order(md,
                  {"\n`\\listclear` To clear a list, write `\\listclear{name}`.\n",
                   "\n`\\listsize` To get the size of a list, write `\\listsize{name}`.\n",
                   "\n`\\listjoin` Writing `\\listjoin{name}{joiner}` gives every item of the list in turn "
                   "with the joiner set between each two of them.\n"});
}

// A table through pandoc's DOCX and LibreOffice whose names are broken
// where their cell ends with less than a space left before its edge, the
// rest a longer part of small letters ("AreTheirCh" over "aracters"), one
// closed by a comma, or a part of its own ("Their" over "Characters"). Each
// rest was read as a word of its own; every name is whole.
TEST(WriterFixtures, LibreOfficeNamesBrokenCloseToTheirCellsEdgeAreWhole) {
  const char* fixture = "250-table-lo-docx-names-broken-near-cell-edge";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  auto rows = source_body_rows(fixture, "| piece ");
  ASSERT_EQ(rows.size(), 10u);
  expect_rows_in_order(md, rows, std::string(fixture) + ": ");
}

// A table of two columns through pandoc's DOCX and LibreOffice, a name
// beside what it holds, whose first row's value wraps over six lines: the
// rows were measured from the row's first line, so its fourth line was
// taken for text after the table and the table cut in two there.
TEST(WriterFixtures, LibreOfficeDocxTwoColumnRowsWrappedLongStayWhole) {
  const char* fixture = "252-table-lo-docx-two-columns-long-rows";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  auto rows = source_body_rows(fixture, "| room ");
  ASSERT_EQ(rows.size(), 6u);
  expect_rows_in_order(md, rows, std::string(fixture) + ": ");
  EXPECT_NE(md.find("|\n\nA room that is left untidy is closed for a day.\n"), std::string::npos) << md;
}

// Page styles described in a list set flush with the text, each item's
// further lines hung under its first, in a face boxed taller than its
// leading, and class names in the margin beside an item. The overlapping
// boxes hid the list: each item's first line went on the item above and
// its hung lines made a paragraph of their own, and the paragraph after
// the list went on its last item. Each item and that paragraph read whole
// and apart.
TEST(TexFixtures, ItemsHungUnderTheirFirstLinesReadOneEach) {
  auto md = "\n" + convert("265-text-styles-list-hung-under-names").body + "\n";
  expect_in_order(
      md, {"\n`empty` is the page style with completely empty headers and footers, identical to the "
           "standard classes.\n\n",
           "\n`headings` is the page style for automatic running heads on subsequent pages. The sender’s "
           "name and the subject are used to set the marks. Where exactly these marks and page numbers "
           "are placed depends on the option described above.\n\n",
           "\nscrbook, scrreprt\n",
           "\n`myheadings` is the page style for manual running heads on subsequent pages. Unlike "
           "`headings`, you must set the marks yourself with the commands that are meant for them.\n\n",
           "\n`plain` is the default page style, which does not use any headers on subsequent pages and "
           "only outputs a single page number. Where this is placed depends on the option explained "
           "above.\n\n",
           "\nThe appearance of the page styles is also influenced"});
}

// A paragraph naming options in typewriter type, its last line only the
// last option and the stop after it in the text's face, the line above as
// much typewriter as prose and ending in "and". That last line was read as
// a listing; it ends the paragraph as inline code.
TEST(TexFixtures, LastOptionAloneOnTheLastLineEndsTheParagraph) {
  auto md = convert("266-text-option-list-last-line-in-typewriter").body;
  expect_in_order(md, {"You can change its function and meaning by `headings=optiontohead`, "
                       "`headings=optiontotoc` and `headings=optiontoheadandtoc`.\n\n",
                       "See the table for a summary"});
  EXPECT_EQ(count_of(md, "```"), 0u) << md;
}

// A list whose items hang their further lines under the first, one item
// holding a second paragraph set at the hung lines' edge under a line that
// ends its sentence short. That paragraph ran on in the item's first; it
// reads apart, inside its item's place, and the items around it stay whole.
TEST(TexFixtures, SecondParagraphOfAHungItemReadsApart) {
  auto md = "\n" + convert("267-text-hung-item-second-paragraph").body + "\n";
  expect_in_order(md, {"\n`env/before` This hook is executed", "Its scope is the enclosing one.\n\n",
                       "\n`env/after` This hook is executed",
                       "Its scope is therefore not restricted by the environment.\n\n",
                       "\nThe hook is implemented as a reversed hook so if two packages add code to both "
                       "hooks they can add surrounding environments and the order of closing them happens "
                       "in the right sequence.\n\n",
                       "\n`env/end` This hook is executed as part of the command that ends an environment, "
                       "directly at the start of the environment end code, inside its group.\n\n",
                       "\nGeneric environment hooks are never one-time hooks"});
}

// Addresses too long for their lines: each runs past the measure, where
// its link's box ends, and its rest is carried onto the next line, hung
// under a list item's or a description's text or at a paragraph's edge.
// The glyphs past the box were left out of the link ("…/latex" linked,
// "/" not), and the carried rest read as a listing of its own. Each
// address reads as one link, its entry whole, the next label an entry of
// its own.
TEST(TexFixtures, AddressesRunningPastTheMeasureReadAsOneLink) {
  auto md = convert("260-links-url-past-the-measure").body;
  EXPECT_EQ(md.find("```"), std::string::npos) << md;
  auto link = [](const std::string& uri) { return "[`" + uri + "`](" + uri + ")"; };
  const std::string stable = link("http://mirrors.example.org/install/macros/latex/contrib/muse.tds.zip"),
                    nightly = link("https://forge.example.org/keeper/muse/repository/archive.zip?ref=main"),
                    sources =
                        link("https://forge.example.org/keeper/muse/repository/tree/main/sources/latex");
  const std::string in_order[] = {
      "- **Stable version** " + stable + "\n", "- **Development version** " + nightly + "\n",
      "\n**Stable snapshot** " + stable + "\n\n", "**Development snapshot** " + nightly + "\n\n",
      "The sources are kept at " + sources + " as well.\n"};
  size_t at = 0;
  for (const auto& piece : in_order) {
    auto found = md.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n--- in ---\n" << md;
    at = found + piece.size();
  }
}

// A sheet of cards, two pages, each card's title line ("English English")
// over its words, the first at the page's top edge. The title at the top
// of both pages was taken for a running head and dropped, and the last
// card of the first page ran on into the second's first words ("line
// window and rain"). Each card keeps its title.
TEST(TexFixtures, TitlesRepeatedDownThePageAreNoRunningHead) {
  auto md = convert("261-cards-heads-repeated-down-the-page").body;
  EXPECT_EQ(count_of(md, "English English"), 8u) << md;
  expect_in_order(md, {"English\n\nto go bright\n", "English\n\nwith flashcard\n", "English\n\njuice water\n",
                       "English\n\nline window\n", "English\n\nand rain\n", "English\n\nor snow\n",
                       "English\n\nsun cloud\n", "English\n\nwind storm"});
}

// A numbered listing's blank lines keep their numbers; the white by one
// parted the page's text there, under a line in a larger face or under the
// blank line itself, and a blank line that ended a listing (the page's last
// line too) or opened the text after such a white was read as a paragraph
// of its own ("5", "13"), the listing in pieces around it. Each listing is
// one block with its blank lines.
TEST(TexFixtures, NumberedBlankLinesStayInTheirListing) {
  auto md = convert("255-text-numbered-blank-lines-in-listings").body;
  expect_in_order(md,
                  {"```\n 2 \\NeedsTeXFormat{LaTeX2e}[2014/05/01]\n 3 \\ProvidesPackage{gauge}%\n",
                   " 4   [2021/09/03 v1.2n Measures the rest of a page’s text (AB; CD)]%\n 5\n 6 %% gauge",
                   " 9 %% (if it is/they are not already the most recent version).\n10\n```\n\nA short",
                   "```\n11 %% Allows for things like\n12 %% Page \\thepage{} of \\pageref{Last}\n13\n```"});
  EXPECT_EQ(count_of(md, "```"), 4u) << md;
}

// Words broken at a line's end with a name set in the margin beside the
// rest: under a paragraph's first line indented beside its own name
// ("applica-", a name, "ble"), and beside a description's last line whose
// name the doc package sets smaller than the text ("popu-", a name,
// "lating"). The halves stayed two words, the second time in two
// paragraphs. Each word is whole after the name beside its rest.
TEST(TexFixtures, BrokenWordWithNameBesideItsRestIsWhole) {
  auto md = convert("256-text-margin-names-beside-broken-words").body;
  expect_in_order(md, {"The choice is only `11pt` applicable when the `draft` option is used",
                       "starts `\\cb@endstack` populating it.\n\nThe next paragraph starts here"});
  EXPECT_EQ(count_of(md, "applica-"), 0u) << md;
  EXPECT_EQ(count_of(md, "popu-"), 0u) << md;
}

// Option names in the margin right of the text at the text's own size,
// one beside a line ending in a word broken at its hyphen ("po-", the
// name, then "sition"): only a name set smaller was taken for the
// margin's, and the word stayed in two halves round it.
TEST(TexFixtures, BrokenWordWithNameAtTextSizeRightOfItIsWhole) {
  auto md = convert("1931-text-margin-name-at-text-size-beside-broken-word").body;
  expect_in_order(md, {"so that no slide needs to load it again.", "`logohook`",
                       "put on every slide. The `logocmd` position of the logo is given",
                       "origin of the paper.\n\nThe next paragraph starts here"});
  EXPECT_EQ(count_of(md, "po-"), 0u) << md;
}

// The same beside a name in the left margin where the broken word is a
// link's text ("[docu-](…)", the name, "[mentation](…)"), in a paragraph
// and in a list's item: a link's half was never cut off to stand after the
// name, and the halves stayed two links round it. The word is one link
// after the name.
TEST(TexFixtures, BrokenLinkWordWithNameBesideItsRestIsWhole) {
  auto md = convert("1932-text-margin-name-beside-broken-link").body;
  expect_in_order(
      md, {"It comes with a `memoir` [documentation](http://example.org/memoir) of nearly six",
           "one\u2019s own.\n\n1. Use a font of your system",
           "see its `fontspec` [documentation](http://example.org/fontspec).\n2. Use one of the fonts",
           "The next paragraph starts here"});
  EXPECT_EQ(count_of(md, "docu-"), 0u) << md;
}

// Slides with their count in a panel at the right, level with the first
// line under each title: read across, the count stood in that line, once
// between the halves of a word broken at the line's end ("presenta-",
// "1/4", "tion"), once as a table's cell beside two paragraphs. The count
// is the page's furniture, as a folio is; the lines read as text.
TEST(TexFixtures, SlideCountBesideALineIsLeftOut) {
  auto md = convert("257-slides-page-count-beside-a-line").body;
  expect_in_order(md, {"with the presentation as it is meant.\n",
                       "\n... produces DVI for printouts and PDF for a "
                       "presentation on the screen at one go, as in one.\n\n... DVI with extra margins",
                       "are set in the configuration file.\n", "# Buttons"});
  for (const char* count : {"1/4", "2/4", "3/4", "4/4"}) EXPECT_EQ(count_of(md, count), 0u) << md;
  EXPECT_EQ(count_of(md, "| "), 0u) << md;
}

// Tables of two columns through LibreOffice, a short name beside a value
// wrapped over two or three lines: the page was cut into two text columns
// down the white after the names, so the names were read apart from their
// values, the text under the table between them.
TEST(WriterFixtures, LibreOfficeNamesBesideWrappedValuesStayRows) {
  for (const char* fixture :
       {"251-table-lo-docx-names-beside-wrapped-values", "253-table-lo-names-beside-wrapped-values"}) {
    SCOPED_TRACE(fixture);
    auto md = "\n" + convert(fixture, "writers").body + "\n";
    EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
    auto rows = source_body_rows(fixture, "| shelf ");
    ASSERT_EQ(rows.size(), 4u);
    rows.insert(rows.begin(), "What each shelf of the kitchen holds, and who fills it.");
    rows.push_back("A shelf left empty is filled before the evening meal.");
    expect_rows_in_order(md, rows, std::string(fixture) + ": ");
  }
}

// Listings numbered in the margin, most of their lines indented under
// their braces and the numbers well apart from them: the page was cut down
// the white before the indented lines, the numbers read as a column of
// figures, the code after them without its numbers. Once the few lines at
// the margin are glued to their numbers, one running on past the indented
// lines' start (fancyvrb, numbers set small and close); once the listing
// ends in a numbered blank line (the doc package). And a closing brace at
// the margin touching its number ("225}") was read as a paragraph of its
// own after the listing. Each listing reads as code, every number at its
// line's start.
TEST(TexFixtures, IndentedNumberedListingsKeepTheirNumbers) {
  struct Case {
    const char* fixture;
    std::initializer_list<const char*> in_order;
  };
  const Case cases[] = {
      {"282-text-numbered-listing-indented-under-a-long-line",
       {"```\n 72       },%\n 73       interior~engine=empty%\n",
        " 81   }%\n 82 }%\n 83 \\tcbset{%\n 84   skin=enhanced,\n 85   cv/.style={\n",
        "115     },\n116   }\n117 }%\n```"}},
      {"283-text-numbered-listing-indented-ending-blank",
       {"1908\n", "1909 \\ifmarks@draft\n1910   \\setlength{\\mark@width}{2pt}\n",
        "1916     Use package option final to get the original values.\\MessageBreak%\n1917    }\n1918 \\fi\n"
        "1919\n```\n\nWhen the marks are hidden"}},
      {"285-text-numbered-listing-closing-brace-at-the-margin",
       {"```\n218   \\newlist{enumerate*}{enumerate*}{1}\n219   \\setlist[enumerate*]{\n220     label=",
        "224   }%\n225 }\n```\n\nAnd now, check"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto md = convert(c.fixture).body;
    expect_in_order(md, c.in_order);
    EXPECT_EQ(count_of(md, "```"), 2u) << md;
  }
}

// Options' names set in the margin beside a paragraph's lines, one a line,
// after a paragraph ending short: the paragraph with the names ran on from
// the one before, and the typewriter word ending a line ran into the name
// beside the next ("`final 12pt`"). The names' paragraph is one of its
// own, each name a span apart from the code before it.
TEST(TexFixtures, MarginNamesOpenTheirParagraphApartFromCodeBefore) {
  auto md = convert("284-text-margin-names-after-a-paragraph").body;
  expect_in_order(md, {"a citation in your text.\n\n`10pt` These options adjust",
                       "When `review` or `final` `12pt` is used, this option is ignored",
                       "`12pt` is used.\n\n`twoside` The `twoside` option"});
}

// A table through pandoc's DOCX and LibreOffice listing two names in a
// cell, the first closed by a comma and filling the cell's line, the next
// name on the line under it. The comma's line was taken for a name broken
// at the cell's edge and the two names read as one ("Scales.Weights,Scales.Pan");
// each keeps its space.
TEST(WriterFixtures, LibreOfficeNamesEndingInACommaKeepTheirSpace) {
  const char* fixture = "278-table-lo-docx-names-ending-in-commas";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  auto rows = source_body_rows(fixture, "| tool ");
  ASSERT_EQ(rows.size(), 7u);
  expect_rows_in_order(md, rows, std::string(fixture) + ": ");
}

// A table of five columns through pandoc's DOCX and LibreOffice, the last
// holding names broken over three lines or four of their narrow cell. The
// first row's last two lines were read apart from the table (rows set
// closer than a line's white, its pieces were taken for the text after
// it), as were a later row's under a line going on in two cells ("tines"
// beside "KeptOffice"); and a name broken before a wide letter
// ("AfterItalic" over "WedgesSta"), its line ending short of the column's
// widest, kept its pieces apart. Each row is whole, in one table.
TEST(WriterFixtures, LibreOfficeNamesBrokenInNarrowCellsStayInTheirRows) {
  const char* fixture = "280-table-lo-docx-names-broken-before-wide-letters";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  auto rows = source_body_rows(fixture, "| tool ");
  ASSERT_EQ(rows.size(), 6u);
  for (auto& row : rows) std::erase(row, '`');
  rows.push_back("The checks are run again whenever a tool comes back from the smith.");
  expect_rows_in_order(md, rows, std::string(fixture) + ": ");
}

// A table of five columns through pandoc's DOCX and LibreOffice whose first
// cells, a sentence each, wrap over more lines than the others: the page
// was cut down the white between the columns under the rows' short cells
// and each piece read alone, and a first cell's lines alone on theirs were
// read apart from their row. The table is one, each row whole, the text
// under it apart.
TEST(WriterFixtures, LibreOfficeFiveColumnsFirstCellsLongestStayOneTable) {
  const char* fixture = "281-table-lo-docx-five-columns-first-cell-longest";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  auto rows = source_body_rows(fixture, "| fault ");
  ASSERT_EQ(rows.size(), 4u);
  for (auto& row : rows) std::erase(row, '`');
  rows.push_back("The checks are run again whenever a tool comes back from the smith.");
  expect_rows_in_order(md, rows, std::string(fixture) + ": ");
}

// Options named in the margin between two sections, each beside its
// description's first line: the names and the prose beside them were read
// as rows of one line, set at the names' smaller size and in their face,
// so a description's last line, opening with a number ("3.4."), stood as a
// paragraph of its own. It ends its description.
TEST(TexFixtures, DescriptionBesideAMarginNameEndsOnALineOpeningWithANumber) {
  auto md = "\n" + convert("270-text-margin-names-description-last-line-a-number").body + "\n";
  EXPECT_EQ(count_of(md, "|---"), 0u) << md;
  expect_in_order(md,
                  {"\n`full` Loads every symbol the package has had since its first versions. See the notes "
                   "at the end for the names of the symbols.\n\n",
                   "\n`minimal` Loads only the symbols that came into the package with its versions 2.1 "
                   "and 3.4.\n\n",
                   "\n`narrow` Sets the symbols a little closer.\n"});
}

// Names set in the margin beside the first line of a paragraph, after a
// paragraph that ends its sentence, the text beside the name indented as a
// first line (or at the text's edge, where paragraphs are not indented):
// the name and its paragraph ran on into the paragraph above. Each stands
// before its own paragraph.
TEST(TexFixtures, MarginNamesOpenTheirOwnParagraphs) {
  auto md = "\n" + convert("271-text-margin-names-beside-indented-paragraphs").body + "\n";
  expect_in_order(
      md,
      {"\nEvery list is kept globally. This gives the most consistent behaviour in places that are usually "
       "local, such as groups, environments and loops.\n\n",
       "\n`\\newlist` To make a list, write `\\newlist{name}` to make a list with the name given.\n\n",
       "\nThe package checks that the name is not taken by another list, and stops with an error if a list "
       "of that name has been made already.\n\n",
       "\n`\\listitem` To run the item at a place in the list, write `\\listitem{name}{i}`. Lists count "
       "from one, so the first item has the number one.\n\n",
       "\n`\\listsize` To get the size of a list, write `\\listsize{name}`.\n"});
  md = "\n" + convert("241-text-margin-names-beside-short-entries").body + "\n";
  expect_in_order(
      md,
      {"\nThe lists kept by the package are global, so that a list made inside a group is still there once "
       "the group ends, and every command below works on a list by its name.\n\n",
       "\n`\\listcontains` Writing `\\listcontains{name}{item}{yes}{no}` checks whether the list holds "
       "the item, and runs the yes branch if it does and the no branch if not.\n\n",
       "\n`\\listadd` To add an item to a list, write `\\listadd{name}[place]{item}`, where the place is "
       "optional. By default the item goes at the end of the list.\n\n",
       "\n`\\listeadd` To expand the item fully before adding it, write `\\listeadd{name}{item}`. This "
       "behaves as `\\edef` does.\n\n"});
}

// Two names stacked in the margin beside one description, the second so
// long that it runs into the text of the line beside it and sets that
// line at the names' smaller size: the description's sentence, open at the
// line above's end ("To remove the last"), broke there into a paragraph of
// its own. It goes on, the name in its place.
TEST(TexFixtures, SentenceGoesOnBesideAStackedMarginName) {
  auto md = "\n" + convert("241-text-margin-names-beside-short-entries").body + "\n";
  expect_in_order(
      md, {"\n`\\listremove` To remove an item, write `\\listremove{name}{place}`. To remove the last "
           "`\\listremovelast` item, write `\\listremovelast{name}`. This drops the list’s tail.\n\n",
           "\n`\\listclear` To clear a list, write `\\listclear{name}`.\n"});
}

// Framed notes at the text's size stacked down the margin past the text's
// foot, the page's number level with one of them: the notes' lines read in
// pieces, some glued to the page's number, and the boxes, each closed by
// its rules and stacked a little apart, as the rows of a table of one
// column. The page's number read after the note beside it would run on
// into the note's text.
TEST(TexFixtures, FramedMarginNotesPastTheTextFootReadAsNotes) {
  auto md = "\n" + convert("274-framed-margin-notes-past-the-text-foot").body + "\n";
  expect_in_order(
      md, {"\n# The harbour\n",
           "where the old tower stands.\n\n**[AO 1]**\n\nIt turned at noon, not in the afternoon, by the "
           "log.\n\n# The night\n",
           "would not speak of the night at all.\n\n**[AO 2]**\n\nThe boys were sent home, the log "
           "says.\n\n# The morning after\n",
           "when the wind turned.\n\n1\n\n**[AO 3]**\n\nWhich of the boats lost its mast first is not in "
           "the log, nor who brought them in over the reef in the dark that night.\n"});
  EXPECT_EQ(count_of(md, "| "), 0u) << md;
  EXPECT_EQ(count_of(md, "# [AO"), 0u) << md;
}

// Names set small in the margin beside a list's items, one beside the
// first line of an item's further paragraph, set at the item's indent with
// no label: that paragraph was taken to stop at its full first line, and
// the name waited for the list's end, after the items that follow. It is
// read after the paragraph it stands beside, before the next item.
TEST(TexFixtures, MarginNoteBesideAnItemsFurtherParagraphStaysWithIt) {
  auto md = "\n" + convert("275-text-margin-note-beside-an-item-paragraph").body + "\n";
  expect_in_order(md,
                  {"\n`headings` is, for the class,", "\nletterclass\n", "\nSince the package uses the layer",
                   "found in the chapter on page styles.\n\nletterpackage\n\n`letter` Since the other",
                   "the role played by the other one.\n\nletterpackage\n\n`plain` is the default"});
  EXPECT_EQ(count_of(md, "letterpackage"), 2u) << md;
}

// Two ruled columns, the left one's text broken off at the page's foot in
// the middle of a sentence, the right one a float column of pictures whose
// captions are set smaller, the last with no full stop; the next page opens
// on the sentence's rest in lower case. The caption's open end was taken
// for the broken paragraph's and ran on into the next page's text. The
// caption stands alone, and the broken sentence reads whole, the captions
// after it.
TEST(TexFixtures, SmallCaptionEndingAPageTakesNoTextFromTheNext) {
  auto md = "\n" + convert("290-columns-small-caption-ends-page").body + "\n";
  EXPECT_EQ(count_of(md, "\n(d) The bank by night, under the lamps\n"), 1u) << md;
  EXPECT_EQ(count_of(md, "when the weather is bad and the crossing slow. In winter"), 1u) << md;
  expect_in_order(md, {"\n# The crossing\n", "a long hour upstream.\n", "\n(a) The river bank at dawn",
                       "\n(d) The bank by night", "The mill stood empty", "\n# The mill\n"});
}

// A glyph table of big operators in seven faces whose triple integrals are
// wider than every other row's glyphs: a face's glyph stands close to the
// next face's, the two read as one piece, and their column starts inside
// it. The piece was broken at that start too, found no word break for it
// and stayed whole: two glyphs in one cell, the next cell left with limits
// alone. Each face's glyph reads in its own cell.
TEST(TexFixtures, WideGlyphsSetCloseReadInTheirOwnCells) {
  auto md = "\n" + convert("291-table-glyph-wide-glyphs-set-close").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  expect_in_order(
      md, {"\n| usv | M | S | E | K | T | L | G | Macro | Description |\n|---",
           "\n| u+0222c | \u222C 0 1 | \u222C 0 1 | \u222C 1 0 | \u222C 0 1 | \u222C 0 1 | \u222C 1 0 | "
           "\u222C 0 1 | \\iint | double integral operator |\n",
           "\n| u+0222d | \u222D 0 1 | \u222D 0 1 | \u222D 1 0 | \u222D 0 1 | \u222D 0 1 | \u222D 1 0 | "
           "\u222D 0 1 | \\iiint | triple integral operator |\n",
           "\n| u+02230 | \u2230 0 1 | \u2230 0 1 | \u2230 1 0 | \u2230 0 1 | \u2230 0 1 | \u2230 1 0 | "
           "\u2230 0 1 | \\oiiint | triple contour integral operator |\n",
           "\nThe table ends here."});
}

// A package's numbered code in a typewriter face whose name does not say
// so, as a commercial one embedded under its own name may be, with the
// fixed-pitch flag unset as pdfTeX leaves it: the lines were read as
// prose, run together into paragraphs ("1 \newcommand... 2 \newcommand").
// Its glyphs, all of one advance, say typewriter: each stays a code line.
TEST(TexFixtures, FaceOfOneAdvanceIsTypewriter) {
  auto md = convert("294-code-uniform-advance-face").body;
  expect_in_order(md, {"engine.\n\n```\n1 \\newcommand*\\DeclareSet[3][]{}\n2 \\newcommand*\\UseSet[2][]{}\n",
                       "5 \\newcommand*\\LoadSetFile[1]{}\n```\n\nThe category codes",
                       "below.\n\n```\n6 \\MT@fix@catcode{39}{12}% \u2019\n7 \\MT@fix@catcode{42}{12}% *\n",
                       "9 \\MT@fix@catcode{44}{12}% ,\n```\n\nThat is all."});
  EXPECT_EQ(count_of(md, "```"), 4u) << md;
}

// Glyphs named by code points past U+FFFF ("u1D448", "u10144") in a face
// whose encoding is trusted (a standard base and its differences): the
// engine keeps only the name's low sixteen bits, which read as a Hangul
// syllable (U+D448 for the italic U) or a Latin letter (U+0144, "\u0144",
// for an acrophonic fifty). The name's own code point stands.
TEST(TexFixtures, GlyphNamedPastTheBasicPlaneKeepsItsCodePoint) {
  auto md = convert("295-font-wide-code-point-names").body;
  expect_in_order(md, {"The pullback of *\U0001D44B* over *\U0001D448* is drawn below.",
                       "The numeral *\U00010144* stands for fifty."});
  for (const char* wrong : {"\uD44B", "\uD448", "\u0144"}) EXPECT_EQ(count_of(md, wrong), 0u) << md;
}

// Sentences between a package's numbered listings whose comments stand in
// a column, set with no space around them: the listings were read as a
// table's rows and each sentence went on in a row's first cell
// ("2 \DeclareAlias{fp9j}{pplj} The newpx package, ..."). Under rows of
// code a line of prose ends them: the sentences stand between the
// listings, each with its words.
TEST(TexFixtures, SentenceBetweenListingsStaysOutOfTheirRows) {
  auto md = convert("296-code-sentences-between-listings").body;
  expect_in_order(md,
                  {"\n\nThe `newpx` package, a replacement for `pxfonts`.\n\n",
                   "\n\nThe `domitian` package.\n\n```\n7 \\DeclareAlias{Domitian-TLF} {pplx}% domitian\n",
                   "\n\nThe OpenType versions:\n\n", "\n\nThat is all."});
  EXPECT_EQ(count_of(md, "} The"), 0u) << md;
}

// Blocks of three columns one under another, each headed by a line no
// wider than its first column, the lower block's first rule begun a line
// under its columns' tops. The head over the lower block was read as the
// upper block's first column's last line and the block's third column ran
// on after it; read alone, the upper block's columns were taken for a
// table's, row by row; and the lower block's first row, over its rule, was
// cut off as a head, its two lines glued into one ("iac-" joined to the
// first column's second line: "iacconsectetuer"). Each column reads down,
// each head stands alone.
TEST(TexFixtures, StackedColumnBlocksReadDownUnderTheirHeads) {
  auto md = convert("286-columns-blocks-stacked-under-heads").body;
  auto head = md.find("\n\nShrink and color first rule only\n\n");
  ASSERT_NE(head, std::string::npos) << md;
  auto upper = md.substr(0, head);
  EXPECT_EQ(count_of(upper, "| "), 0u) << md;
  expect_in_order(
      md, {"Alternating Patterns\n\nLorem ipsum dolor sit amet, consectetuer adipiscing elit. Ut purus elit",
           "Donec felis erat, congue non, volutpat at, tincidunt tristique",
           "felis eu massa.\n\nShrink and color first rule only\n\n"
           "Lorem ipsum dolor sit amet, consectetuer adipiscing elit. Ut purus elit"});
  EXPECT_EQ(count_of(md, "iacconsectetuer"), 0u) << md;
  EXPECT_EQ(count_of(md, "amet, placerat."), 0u) << md;
}

// A page set turned, its large head's letters placed one by one a hair
// apart (a third of a point at forty): each hair read as a word space,
// the head came out "Comm itt ee Tim es". The letters make two words; the
// text under the head keeps its own spaces.
TEST(TexFixtures, TurnedHeadLettersAHairApartMakeWords) {
  auto md = convert("287-turned-head-letters-a-hair-apart").body;
  expect_in_order(md, {"# Committee Times\n",
                       "This February a nuclear engineer by training arrived in the capital to begin"});
}

// Blocks on a slide in Chinese, each title in a colour of its own over the
// block's text and in the text's own size: the titles ran into the text
// ("例证明当", "定理每个"), and the example's last sentence into the next
// block's title ("成立。证明."). Lines of a few characters in another
// colour than the line next to them stand alone.
TEST(TexFixtures, CjkBlockTitlesStandApartFromTheirText) {
  auto md = "\n" + convert("288-slides-cjk-block-titles-in-colour").body + "\n";
  expect_in_order(md, {"\n例\n\n证明当", "成立。\n\n证明.\n\n令", "\n定理\n\n每个大于一的自然数"});
}

// A man page (groff's own PDF writer): an item's text ends its page with a
// name in small bold broken over the line ("HISTTIMEFOR-", then "MAT is
// set …"), the text going on at the next page's top. The smaller line under
// the item's text is no float to read past: the next page's text goes on
// from it, not from the name's first half ("HISTTIMEFORassociated"). The
// line the name's end opens is its text's size, so the name is joined
// again and the sentence goes on.
TEST(WriterFixtures, SmallNameBrokenAtAPageEndKeepsItsText) {
  auto md = convert("298-text-groff-small-name-broken-at-a-page-end", "writers").body;
  EXPECT_EQ(md.find("HISTTIMEFORassociated"), std::string::npos) << md;
  EXPECT_EQ(md.find("HISTTIMEFOR**associated"), std::string::npos) << md;
  expect_in_order(md, {"the shell variable **HISTTIMEFORMAT** is set and not null",
                       "to show the time stamp and the associated with each entry listed."});
}

// A saved web page printed by Chromium: a database shell's query results in
// a listing between short paragraphs, a bar between the columns of each row
// under a rule of dashes. The sentence between the listings ran into the
// first listing's lines, and the second listing's rows were read as a table
// apart from its head; the runs of spaces lining up its columns read as
// one. Each listing stays whole as code, its columns lined up as typed, the
// sentences between them prose.
TEST(WriterFixtures, QueryResultListingsBetweenParagraphsStayCode) {
  auto md = "\n" + convert("300-text-chromium-query-output-between-paragraphs", "writers").body + "\n";
  expect_in_order(
      md,
      {"\n```\n  name   | tools |   since\n---------+-------+------------\n Alder   |     3 | 2024-03-04\n",
       "\n Birch   |    12 | 2024-02-18\n", "\n Rowan   |     7 | 2024-01-29\n```\n",
       "\n\nRows with more than ten tools are marked in the book.\n\n",
       "\n```\n  shelf  \u2502 free \u2502 lent\n", "\n north   \u2502    9 \u2502   14\n",
       "\n yard    \u2502    4 \u2502    8\n```\n", "\n\nThe shelves are never bare on a Friday.\n"});
  EXPECT_EQ(count_of(md, "|---"), 0u) << md;
}

// Keys described one by one, each named in the margin, then its code
// numbered small at the text's edge and indented under a wide white: a
// listing of two lines was cut down that white, its numbers read apart
// ("152", "153") over the code. Every listing keeps its numbers, the
// longer ones too.
TEST(TexFixtures, TwoLineNumberedListingsKeepTheirNumbers) {
  auto md = "\n" + convert("301-text-two-line-numbered-listings-under-margin-names").body + "\n";
  expect_in_order(md, {"\n`lang` The language.\n", "\n```\n137 lang .tl_set:N",
                       "\n138 lang .initial:n = c,\n```\n", "\n141 codestyle .tl_set:N",
                       "\n142 codestyle .initial:n = default,\n```\n", "\n149 codestretch .code:n",
                       "\n151 codestretch .initial:n = 1.0,\n```\n", "\n`linenumsep` Number gap.\n",
                       "\n```\n152 linenumsep .fp_set:N", "\n153 linenumsep .initial:n = 1.80,\n```\n"});
}

// A command described under its names and dates, set in a margin column
// of their own, then an example listing numbered small in that margin: cut
// down the white left of the code, the numbers went with the margin's
// names and were read apart ("1", "2", ... over the code). The listing
// keeps its numbers; the margin's names stay out of it.
TEST(TexFixtures, ListingNumbersUnderAMarginColumnStayWithTheirCode) {
  auto md = "\n" + convert("303-text-listing-numbers-under-a-margin-column").body + "\n";
  expect_in_order(md, {"New: 2021-12-25\n", "\n 1 \\centering\n 2 \\begin{codebox}{A title}\n",
                       "\n 4   #include <stdlib.h>\n 5\n 6   int main(void)\n", "\n11 \\end{codebox}\n```\n",
                       "\nThe box is set where the environment stands, as wide as the text.\n"});
  EXPECT_EQ(count_of(md, "\n1\n"), 0u) << md;
}

// Listings whose lines hold Chinese words between braces or brackets (a
// box's title, a placeholder's name in angle brackets), set in the text's
// face since the typewriter has no such letters: each such line was read
// out of its listing as a line of prose with code in it. They stay lines
// of their listings; the prose around keeps its own lines.
TEST(TexFixtures, CjkWordsInsideListingBracketsStayInTheListing) {
  auto md = "\n" + convert("302-text-cjk-words-in-listing-brackets").body + "\n";
  expect_in_order(md, {"\n使用环境内容排版代码盒子，可以为代码盒子设置标题。\n",
                       "\n```\n\\begin{codebox}[\u27E8 外观选项 \u27E9]{\u27E8 盒子标题 "
                       "\u27E9}\n.....\n\\end{codebox}\n```\n",
                       "\n下面的例子为代码盒子设置了标题。\n",
                       "\n\\centering\n\\begin{codebox}{代码标题}\n  #include <stdio.h>\n",
                       "\n代码盒子的外观也可以通过命令进行设置。\n"});
}

// Contents in two columns a narrow gutter apart, a note across the foot:
// where the left column's entries and the right column's wrapped ones stood
// level, three rows read as a table's band, cut off and read before the
// rest, the right column's first entries in among the left one's. Each
// column reads whole, the left one first, every entry with its number.
TEST(TexFixtures, ContentsRowsLevelAcrossANarrowGutterAreNoTable) {
  auto md = convert("330-columns-contents-numbers-by-the-gutter").body;
  expect_in_order(md, {"**1 Introduction 2**", "1.1 New in this version (2.5) 2", "**2 Installation 3**",
                       "6.3 Chemistry macros 6", "8.2 Chapter data 9", "**9 Implementation 12**",
                       "9.2 Required packages 13", "9.3 Document-wide macros and options 14",
                       "9.5.7 Internal commands of the vita 19"});
}

// A paragraph with an index's marks in its text: a caron hung under the
// line from a word's end, a raised dot before a word. A line opened by a
// caron from the line above was cut in two at the dot ("The asynchronous"
// read after ".output routine … a bit"), and a caron alone between two
// lines broke the paragraph there, a word broken over them with it
// ("docu-", "ment"). The paragraph reads whole, in order.
TEST(TexFixtures, IndexMarksUnderTheLineKeepTheParagraph) {
  auto md = convert("331-text-index-marks-under-the-line").body;
  EXPECT_EQ(md.find("\n\n"), std::string::npos) << md;
  expect_in_order(md,
                  {"competing with Ulysses", "but because one of the things we need to check for",
                   "The asynchronous .output routine can cause things to go a bit",
                   ".out of whack, so lengthy paragraphs in this example", "document increase the chances"});
}

// A glyph table of the supplemental block's n-ary operators, each face's
// glyph at a top of its own with its limits over and under it, most faces
// lacking most glyphs. Its integrals from U+2A0D on were no big operators,
// so their rows were no glyph rows: the table was cut between rows and
// read in pieces, codes in a listing and limits as lines of their own.
// The quadruple integrals, drawn wider than their columns, read as one
// piece with limits inside it, and their row broke the table. A face's
// column with glyphs in a few rows only (the head's "M") had its glyphs
// put in the code's column. The table is one, each glyph in its face's
// column.
TEST(TexFixtures, SupplementalIntegralsInSparseFacesReadAsOneTable) {
  auto md = "\n" + convert("340-table-glyph-integrals-sparse-faces").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  expect_in_order(
      md,
      {"\n| usv | M | S | E | K | T | L | G | Macro | Description |\n|---",
       "\n| u+02a08 |  | \u2A08 0 1 |  |  |  |  |  | \\disjquant | two logical or operator |\n",
       "\n| u+02a0c | \u2A0C 0 1 | \u2A0C 0 1 | ",
       " | \u2A0C 0 1 | \u2A0C 0 1 | \\iiiint | quadruple integral operator |\n",
       "\n| u+02a0d |  | \u2A0D 0 1 |  | \u2A0D 0 1 |  |  |  | \\intbar | finite part integral |\n",
       "\n| u+02a10 |  | \u2A10 0 1 |  |  |  |  |  | \\cirfnint | circulation function |\n",
       "\n| u+02a11 | \u2A11 0 1 | \u2A11 0 1 | \u2A11 0 1 | \u2A11 0 1 | \u2A11 0 1 |  | \u2A11 0 1 | "
       "\\awint | anticlockwise integration |\n",
       "\n| u+02a16 |  | \u2A16 0 1 |  | \u2A16 0 1 |  |  |  | \\sqint | quaternion integral operator |\n",
       "The table ends here."});
  // The wide glyphs touch, yet each face's stands in its own cell.
  auto row = md.substr(md.find("\n| u+02a0c |"));
  row = row.substr(0, row.find('\n', 1));
  EXPECT_EQ(count_of(row, "\u2A0C"), 7u) << row;
  EXPECT_EQ(count_of(row, " | "), 9u) << row;
}

// A glyph table whose rows each read as three lines, the limits over the
// glyphs, the glyphs with the code and the name, the limits under them,
// most rows with one face's glyph only. Rows of one line between limits
// made no table of rows read whole: the first row's upper limit, nearer
// the head than its own line, was read into the head ("S 1"), and the rows
// after the first fell apart into lines. An outer join and a big solidus
// take limits as the integrals do. Each row is the table's, its limits in
// their glyph's cell, the head its labels alone.
TEST(TexFixtures, GlyphRowsBetweenTheirLimitsReadWholeUnderAHead) {
  auto md = "\n" + convert("341-table-glyph-limits-over-and-under").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  expect_in_order(md, {"\n| usv | M | S | E | Macro | Description |\n|---",
                       "\n| u+02a18 |  | \u2A18 0 1 |  | \\intx | integral with times sign |\n",
                       "\n| u+02a19 |  | \u2A19 0 1 |  | \\intcap | integral with intersection |\n",
                       "\n| u+027d5 |  | \u27D5 0 1 |  | \\leftouterjoin | left outer join |\n",
                       "\n| u+029f8 |  | \u29F8 0 1 |  | \\xsol | big solidus |\n",
                       "\n| u+02a1d | \u2A1D 0 1 | \u2A1D 0 1 | \u2A1D 0 1 | \\Join | join |\n",
                       "\n| u+02a20 |  | \u2A20 0 1 |  | \\zpipe | z notation schema piping |\n",
                       "The table ends here."});
}

// A man page's name set a point smaller (groff's .SM, here in bold) opens a
// line of its text: the line measured as the name's size, smaller than the
// lines round it, and its paragraph broke after it ("entry listed, when",
// then "it is set and not null"). The line is the size most of its text
// has, typewriter words in it or not; a paragraph the name opens stays
// one, as does one it opens halfway.
TEST(WriterFixtures, SmallNameOpeningALineKeepsItsParagraph) {
  auto md = "\n" + convert("350-text-groff-small-name-opens-a-line", "writers").body + "\n";
  const char* paragraphs[] = {
      "\nThe shell keeps a list of the commands it has run, and reads it back when it starts again, so "
      "that a line typed in one session can be found in the next one. **HISTFILE** names the file the list "
      "is kept in between sessions, and when it is unset the list is not kept at all, whatever the other "
      "variables say about its length.\n",
      "\n**HISTTIMEFORMAT** is a format string for the clock, used to show the time stamp of each entry "
      "listed, when it is set and not null. No blank is set between the time stamp and the line.\n",
      "\n**HISTSIZE** says how many lines the list keeps, and **HISTFILESIZE** says how many lines the "
      "file keeps when the shell writes the list out at its end, the oldest lines going first.\n",
      "\n**HISTIGNORE** lists the patterns of the lines the list leaves out, such as `ls` or `cd`, each "
      "pattern matched against the whole line and the patterns parted by colons.\n",
  };
  for (const char* paragraph : paragraphs) EXPECT_EQ(count_of(md, paragraph), 1u) << paragraph << "\n" << md;
}

// A man page's numbered items (groff's .IP) whose text opens with a name in
// bold, smaller or not, then goes on in roman: the run's first letter's
// face made every line bold, and a numbered bold line is a heading ("## 2.
// HISTCMD and HISTSIZE are updated ..."). The run's spans tell its faces;
// the items stay items and the man page's sections the only headings.
TEST(WriterFixtures, NumberedItemOpeningWithABoldNameIsNoHeading) {
  auto md = "\n" + convert("351-text-groff-numbered-item-opens-with-a-name", "writers").body + "\n";
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 NAME", "1 VARIABLES", "1 OPTIONS"})) << md;
  expect_in_order(md,
                  {"\n1. The list is written out after each command.\n",
                   "\n2. **HISTCMD** and **HISTSIZE** are updated as described in their own entries below.\n",
                   "\n3. **histappend** is set, so that the list is added to the file.\n"});
}

// A narrow justified Arabic column (XeTeX): a line's wide word spaces keep
// its words in runs apart, which read from the line's right end, not its
// left ("ﺟﺪًّﺍ، ﺃﻣﺲ ﻛﺎﻥ" for "ﺃﻣﺲ ﻛﺎﻥ ... ﺟﺪًّﺍ،"), and a shadda or a tanwin
// set over its letter, above the glyph after it, ends no line there: its
// word stayed whole ("ﻣﻔﻴﺪ ًﺍ" otherwise). The paragraph reads as written.
TEST(TexFixtures, JustifiedRightToLeftLinesReadFromTheRightWithTheirMarks) {
  auto md = convert("360-rtl-justified-marks").body;
  std::ifstream in(varo::testing::source_dir() / "libs/strata/testdata/tex/360-rtl-justified-marks.tex");
  std::string source;
  for (std::string line; std::getline(in, line);) {
    size_t a = line.find("\\beginR "), b = line.find("\\endR");
    if (a != std::string::npos && b != std::string::npos) source = line.substr(a + 8, b - a - 8);
  }
  ASSERT_EQ(count_of(source, "\u0651"), 5u);
  const std::string plain = nfkc_form(md), expected = nfkc_form(source);
  EXPECT_EQ(plain, expected);
}

// A four-page report whose two sections of one title ("2 Final Progress
// Report", "3 Final Progress Report") each open a page at its top: set
// larger than the text on two pages only, they are headings, not a running
// head the two pages share, and both stay with the text under them.
TEST(TexFixtures, SameTitledSectionsAtTwoPageTopsStayHeadings) {
  auto md = convert("361-heads-same-title-two-page-tops").body;
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 1 General Information", "1 2 Final Progress Report",
                                                    "1 3 Final Progress Report", "1 4 Signatures"}))
      << md;
  expect_in_order(
      md, {"# 2 Final Progress Report\n\nThe first year", "# 3 Final Progress Report\n\nThe second year"});
}

// Two authors side by side under an article's title (LaTeX's \\and), each
// with an address under the name: the rows read across ran the two
// together ("Alice Martin Robert Lindqvist", then both addresses in one
// paragraph). Each author's lines read down, one author after the other.
TEST(TexFixtures, AuthorsSideBySideReadOneAfterTheOther) {
  auto md = convert("362-title-authors-side-by-side").body;
  expect_in_order(
      md, {"# Notes on Reading Order\n", "\nAlice Martin Institute of Applied Study North University\n",
           "\nRobert Lindqvist Office for Printed Records City of Southport\n", "\nMarch 2024\n",
           "\nThe two authors wrote this note together."});
}

// Version marks set small in the margin beside items of a list: each mark
// read where it stands made a paragraph between two items, and the list
// came out as four. The list stays one, the marks after it.
TEST(TexFixtures, MarginNotesBesideAListKeepItOneList) {
  auto md = convert("310-text-margin-notes-beside-list").body;
  expect_in_order(md, {"languages:\n\n- Croatian (croatian),\n- Czech (czech),\n- Danish (danish),\n"
                       "- English (american, british, canadian, and english),\n- Finnish (finnish),\n"
                       "- French (acadian, canadien, and french),\n- German (austrian and german).\n",
                       "\nv3.13\n\nv3.13\n\nv3.14\n", "\nYou can also configure it for more languages."});
}

// Two names called at one line stack down the margin, the second beside
// the next line, which opens with the rest of a word broken at the line
// above ("be-", then "ginning"); that line's text opens with a command in
// typewriter type of its own beside the first name. The name stood
// between the halves ("be- `\direct` ginning"). The word is whole, the
// name before it.
TEST(TexFixtures, StackedMarginNameBesideABrokenWordsRest) {
  auto md = convert("311-text-margin-names-stacked-beside-broken-word").body;
  expect_in_order(md,
                  {"`\\act` `\\direct {stage directions}`. Use the command `\\setstage` at the `\\direct` "
                   "beginning of scenes and acts, where the stage is set for what follows.\n",
                   "\nThe next paragraph stands apart from the names."});
  EXPECT_EQ(count_of(md, "be-"), 0u) << md;
}

// The same beside a list item: the second of two names stacked down the
// margin stands beside the item's line that opens with the rest of a word
// broken at the line above, and stood between the halves ("be- `\direct`
// ginning"), as a musicology class's manual read for its examiners. The
// word is whole, the name before it, the item one.
TEST(TexFixtures, StackedMarginNameBesideAListItemsBrokenWordsRest) {
  auto md = convert("1660-text-margin-name-in-a-list-items-broken-word").body;
  expect_in_order(md, {"\n- `\\direct {stage directions}`. Use the command `\\setstage` at the `\\direct` "
                       "beginning of scenes and acts, where the stage is set for what follows, and give the "
                       "directions in the argument of the command, so that they are set apart.\n",
                       "- The second item stands apart from the names.\n"});
  EXPECT_EQ(count_of(md, "be-"), 0u) << md;
}

// The doc package's names stand only half an em left of the text: the
// second of two stacked names was read as one piece with the first words
// of its line, and stood between the halves of a word broken at the line
// above ("uncondi- `\traceoff` tionally"). The word is whole, the name
// before it.
TEST(TexFixtures, DocMarginNameCloseBesideABrokenWordsRest) {
  auto md = convert("1580-text-doc-margin-name-close-beside-broken-word").body;
  expect_in_order(md,
                  {"the edge is set.\n",
                   "\n`\\traceon` The package defines the two macros `\\traceon` and `\\traceoff` to "
                   "`\\traceoff` unconditionally turn tracing on or off, respectively. `\\traceon` is like "
                   "`\\tracingall` but additionally adds more tracing if the program is used.\n",
                   "\nThe next paragraph stands apart from the names."});
  EXPECT_EQ(count_of(md, "uncondi-"), 0u) << md;
}

// A name in the margin beside a paragraph's first line set flush at the
// text's edge, the line full and ending in a colon: the line under it,
// at the same edge, opened a paragraph of its own, as if the colon ended
// the paragraph. Only a sentence's end may do so there.
TEST(TexFixtures, MarginNameBesideAFullLineEndingInAColonKeepsItsParagraph) {
  auto md = convert("1582-text-margin-name-beside-a-full-line-ending-in-a-colon").body;
  expect_in_order(md,
                  {"the edge is set.\n",
                   "\n`\\diagramset` The options are given in the same way as they are given to the first "
                   "command: `\\diagramset{list of options}`. As well as there, options may be collected in "
                   "styles of their own.\n",
                   "\nThe next paragraph stands apart from the name."});
}

// A doc package name stacked beside a line that opens with the rest of a
// word broken at the line above, the word opening with a bracket
// ("(des-"): the name stood between the halves, as no plain word was found
// to take off before it. The bracket goes with its word, after the name.
TEST(TexFixtures, DocMarginNameBesideABracketedBrokenWordsRest) {
  auto md = convert("1581-text-doc-margin-name-beside-bracketed-broken-word").body;
  expect_in_order(md, {"\n`\\PrintEnvName` The names in the margin are then all typeset and printed by two "
                       "macros `\\PrintMacroName` (describing how the names look) that the class may change "
                       "at will."});
  EXPECT_EQ(count_of(md, "des-"), 0u) << md;
}

// Notes set small in the left margin, their first lines on the baselines
// of the text beside them: read in the rows, a note of two lines opened a
// list item's line ("Introduced in • Finnish") and a syntax of three lines
// broke its paragraph into four pieces. Each note reads after its list or
// paragraph, and the list and the paragraph are whole.
TEST(TexFixtures, MarginNotesOnTheTextsBaselinesReadApart) {
  auto md = convert("312-text-margin-notes-glued-to-line-starts").body;
  expect_in_order(
      md, {"- Danish (danish),\n- Finnish (finnish),\n- French (acadian, canadien, and french),\n",
           "- German (austrian and german).\n", "\n*Introduced in version 3.14*\n",
           "\nYou can also configure it for more languages.\n",
           "\nWith the environment of the collection we have come to the central part of the "
           "documentation, and can now define the discs one after the other, each with its title and "
           "its label.\n",
           "`\\begin {Dvd}{title}`", "\\end {Dvd}", "\nThe next paragraph stands apart from the notes."});
}

// An ODT table through LibreOffice of four columns whose cells all wrap in
// the same rows, the rows set as close as the lines inside them, and the
// first row's cells set close to each other ("wanders" and "the rip saw"
// under two heads a word's white apart). The first row's first line was
// read into the head ("fault the blade wanders the rip saw from"), and a
// line filling every column again was read as a row of its own, each row
// broken in three. The head is the four labels, every row whole.
TEST(WriterFixtures, LibreOfficeCellsWrappingTogetherStayInTheirRows) {
  const char* fixture = "320-table-lo-cells-wrapped-together";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n| fault | tool | before | after |\n"), 1u) << md;
  auto rows = source_body_rows(fixture, "| fault ");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(count_of(md, "\n| "), rows.size() + 1) << md;  // the head and the rows
  rows.push_back("A tool that has been mended twice for the same fault is put away and a new one bought.");
  expect_rows_in_order(md, rows, std::string(fixture) + ": ");
}

// An ODT through LibreOffice: a table, a paragraph, a numbered item and
// two short paragraphs. The lines' boxes touch, so a line's gap is none,
// and the breaks are of two sizes (a list's smaller than a paragraph's),
// neither a jump from the other: no break was measured on the page and the
// two last paragraphs ran into one. Each stands apart, the item whole.
TEST(WriterFixtures, LibreOfficeShortParagraphsUnderAListStayApart) {
  auto md = "\n" + convert("321-text-lo-short-paragraphs-under-a-list", "writers").body + "\n";
  expect_in_order(md, {"\nAbout three tonnes of wood in all. Breakages:\n\n1. `south`, cracked:",
                       "Fixed in the log by a column for the hour.\n\nSlow firings, not faults:",
                       "the wood was damp.\n\nThe shards of the cracked bowls are kept by the door"});
}

// A comment of two lines at the text's size in a narrow column right of
// the prose, beside the page's first line, a paragraph's last: read in the
// row, the comment's first line ran on from the paragraph ("That is also
// clear. [3] Yes,"). The paragraph ends at its own words, the comment whole
// after it.
TEST(TexFixtures, MarginCommentBesideTheFirstLineReadsApart) {
  auto md = convert("313-text-margin-comment-beside-a-short-last-line").body;
  expect_in_order(md, {"opposite ends. You do not get sick, I do. That is also clear.\n\n[3] Yes, sick.\n",
                       "# 1 Changes by the first author",
                       "they slip into a coma and die. That is also clear.\n\n[4] Yes, and so are we.\n",
                       "# 2 Changes by the second author"});
}

// Two comments stacked in that column, the second pushed down beside the
// next paragraph: the column is read after the first paragraph, and the
// next paragraph's first line, standing above the last comment and clear
// of it sideways, ran on from it ("[5] No. Now that we know"). Each
// comment stands apart and the paragraph reads whole. The second comment,
// read with the column before that paragraph, stands beside its last
// lines, under its first: it is read after it.
TEST(TexFixtures, MarginCommentsStackedBesideTwoParagraphsStandApart) {
  auto md = "\n" + convert("821-text-margin-comments-stacked-beside-two-paragraphs").body + "\n";
  expect_in_order(
      md, {"they slip into a coma and die. That is also clear.\n", "\n[4] Yes, and so are we.\n",
           "\nNow that we know who you are, I know who I am. It all makes sense. In a comic, you know "
           "how you can tell who the villain is going to be: he is the exact opposite of the hero, "
           "and most times they are friends.\n",
           "\n[5] No.\n"});
}

// A warning's label framed in the left margin at the text's size, beside a
// line inside a paragraph: read in the line, it stood between the words of
// a sentence or between the parts of a broken word, and where the line went
// on with a typewriter name in a smaller face it parted the paragraph in
// two. The paragraph reads whole, the label after it.
TEST(TexFixtures, FramedMarginLabelBesideALineIsNoWordOfIt) {
  auto md = "\n" + convert("900-text-framed-margin-label-beside-a-line").body + "\n";
  expect_in_order(md,
                  {"\nSeveral lengths of the classes", "with the class option `fontsize=<size>` at the start",
                   "are given in the section on paper.\n\nWarning!\n\nAn update and the installation",
                   "do not differ from one another in any way.",
                   "by the distribution itself.\n\nWarning!\n\nThe foot of the title page"});
}

// A version's mark framed in the left margin at the text's size beside a
// paragraph's first line, set in by its indent, after a paragraph ending
// with a sentence: the mark's place hid the indent, and the paragraph ran
// on from the one before ("… of the document. v2.02 Where more …"). Each
// paragraph reads whole and apart, its mark before it.
TEST(TexFixtures, VersionMarkBesideAParagraphsIndentOpensIt) {
  auto md = "\n" + convert("903-text-version-mark-beside-a-paragraph-opening").body + "\n";
  expect_in_order(
      md, {"\nThe settings made with the optional argument", "on every such environment of the document.\n",
           "\nv2.02 Where more than one abstract is wanted, and the settings for one or many of them or "
           "for filling the page are to be kept,",
           "are parted by a command.\n",
           "\nv2.05 With this key the head of the abstract can be changed: it takes a name of its own, or "
           "none at all, and the head’s place is kept.\n"});
}

// Words struck out by a dotted underline of full stops, drawn before each
// word and under the white after it: a word's run went on with the dots
// under the next word and covered it, and was dropped as the same text
// drawn twice ("After" lost to "the", "it" to "took"). Every word stays,
// in its order; the dots aside.
TEST(TexFixtures, WordsOverADottedUnderlineAreAllKept) {
  // The dots read as white, each run of white as one space.
  std::string words;
  for (char c : convert("902-text-dotted-underline-under-words").body) {
    const bool white = c == '.' || std::isspace(static_cast<unsigned char>(c));
    if (!white)
      words += c;
    else if (!words.empty() && words.back() != ' ')
      words += ' ';
  }
  expect_in_order(
      words, {"a taste for murder After the avalanche, it took us a week", "the other two, but it was not",
              "most times they are friends, like you and me", "you know why, David?",
              "ever got off the island, so a gene", "makes a single faulty enzyme"});
}

// A note of the same words at the foot of two pages, one a page and with no
// full stop: its number steps from page to page like a folio's, but it is
// raised and small, as no folio is. Both notes are kept, each after its page.
TEST(TexFixtures, SameNoteOnTwoPagesIsNoRunningFoot) {
  auto md = convert("370-text-same-note-on-two-pages").body;
  expect_in_order(md, {"# 2 Final progress report", "1 To do: the figures from the survey",
                       "# 3 Summary of the results", "2 To do: the figures from the survey"});
}

// A web page's news items printed by Chromium, each a heading, a picture
// that failed to load (its alt text repeats the heading) and a paragraph:
// the alt text of the item at the first page's foot and of the one atop the
// second page stood in the edge bands and named a heading, so they were
// dropped as running heads. Every heading's words come twice, heading and
// alt text, in the order of the items.
TEST(WriterFixtures, ChromiumAltTextRepeatingItsHeadingAtThePageEdgesIsKept) {
  auto md = convert("371-text-chromium-alt-text-repeating-its-heading", "writers").body;
  const char* titles[] = {"Lanterns mended at the market", "The ferry keeps its winter hours",
                          "A new bench for the reading room", "Bread prices hold for another month",
                          "The orchard opens its gates in May"};
  size_t at = 0;
  for (const char* t : titles) {
    EXPECT_EQ(count_of(md, t), 2u) << t << "\n" << md;
    const size_t heading = md.find(std::string("### ") + t);
    ASSERT_NE(heading, std::string::npos) << t << "\n" << md;
    EXPECT_GE(heading, at) << t << "\n" << md;
    at = heading;
  }
}

// A package's documentation of mostly small print (listings at 7 pt) under
// running heads at the text's 10 pt that carry the section's number before
// its title and the folio after it ("2 IMPLEMENTATION 3"). The listings set
// the body size, so the heads read larger than the text and stayed, as
// headings. They are dropped; every row of the listings stays.
TEST(TexFixtures, NumberedRunningHeadsOverSmallListingsAreDropped) {
  auto md = convert("372-text-running-heads-numbered-over-small-listings").body;
  for (const char* head : {"USAGE", "IMPLEMENTATION"})
    EXPECT_EQ(count_of(md, head), 0u) << head << "\n" << md;
  EXPECT_EQ(count_of(md, "\\defineshade{"), 180u) << md;
  expect_in_order(md,
                  {"# 1 Usage\n", "% row 1 of the rowan table", "% row 62 of the willow table",
                   "# 2 Implementation\n", "% row 63 of the rowan table", "% row 180 of the alder table"});
}

// Ligature glyphs named by their letters ("f_i") in a face whose Unicode
// map covers every other glyph but leaves them out: the engine reads each by
// its name as its first letter only ("The frst fle briefy"); each reads as
// all its letters, the ligature the map does name ("ffi") as before.
TEST(TexFixtures, LigaturesNamedByTheirLettersOutsideTheUnicodeMapKeepThemAll) {
  auto md = convert("430-font-ligature-names-outside-unicode-map").body;
  EXPECT_EQ(
      md,
      "The first file briefly specifies the offsets, and the final field differs in its significance.\n\n"
      "A fine filter flags the office\u2019s fields.");
}

// A Cork bitmap face named by dvipdfmx's code names ("xFE" for 254), its
// text setting no ligature that shows the encoding: its letters past ASCII
// read as they do under pdfTeX's names, as Latin-1, not left out
// ("rr und s hen das l").
TEST(TexFixtures, HexCodeNamedBitmapFaceReadsItsLettersPastAscii) {
  auto md = convert("431-font-bitmap-hex-code-names").body;
  EXPECT_EQ(md,
            "\u00DE\u00F3rr und \u00FE\u00FA s\u00E4hen das \u00D6l, die Br\u00FCcke und den See, "
            "\u00E9tang et ch\u00E2teau, und \u00D0\u00F3rr \u00F0ar.");
}

// A plain-text manual set line by line, a blank line between its lines:
// the page's last line, an address indented as the others are on the
// page's own step from the line that introduces it, was dropped as a
// page's foot naming a link. It is the text's.
TEST(TexFixtures, LinkOnThePagesStepAtItsFootIsText) {
  auto md = convert("433-text-link-on-the-page-step-at-its-foot").body;
  expect_in_order(md, {"\n    CTAN:/macros/latex/contrib/moreverb\n",
                       "\n    http://mirror.ctan.org/macros/latex/contrib/nicetext/\n",
                       "is available at\n    http://mirror.ctan.org/install/macros/latex/contrib/\n"});
}

// A documented package's code, each line's small number touching its
// code, two lines indented so that their numbers stand apart, then a
// sentence of the text: once the glued lines read at the code's size, the
// sentence's lines lined up with the numbers and the code, and the lines
// from the first apart number down to the sentence read as a table of
// numbers and code, the sentence cut in two columns. The lines whose
// numbers are read with their code count as numbered lines too: the
// listing is code, the sentence a paragraph.
TEST(TexFixtures, NumberedListingGluedToItsNumbersOverProseIsNoTable) {
  auto md = "\n" + convert("390-text-numbered-listing-glued-numbers-over-prose").body + "\n";
  EXPECT_EQ(md.find("\n|"), std::string::npos) << md;
  EXPECT_EQ(count_of(md, "```"), 4u) << md;
  expect_in_order(
      md, {"\n```\n140 \\let\\@ltxdoc@PrintIndex\\PrintIndex\n",
           "\n146 \\part{\\currentfile}%\n147   {\\let\\ttfamily\\relax\n",
           "\n149 \\DocInput{\\currentfile}%\n", "\n157 \\gdef\\codeline@wrindex#1{\\if@filesw\n```\n",
           "\n\nSet `\\protect` to a suitable value in the index entries",
           " writing the index).\n\n```\n158       \\begingroup\n", "\n164 \\let\\filesep\\@empty\n```\n"});
}

// Listings set as the doc package sets them holding most of a page's
// letters, each line's seven-point number glued to its nine-point code in
// one run: the run took its number's size, so the text's size came out as
// seven points and the sentences between the listings, at ten, read as
// headings. The lines read at their code's size: the sentences are text,
// the section titles the only headings.
TEST(TexFixtures, NumberedListingsGluedToTheirNumbersKeepTheTextSize) {
  auto md = "\n" + convert("391-text-numbered-listings-carry-the-text-size").body + "\n";
  EXPECT_EQ(count_of(md, "\n#"), 2u) << md;
  struct Case {
    const char* text;
  } cases[] = {
      {"\n# 1 The dull reds\n\nThe dull and weak reds are defined first, from the darkest to the "
       "palest.\n\n```\n"},
      {"\n```\n\nThe oranges follow in the same order, the hard ones first.\n\n```\n"},
      {"\n# 2 The yellows\n\nThe yellows close the warm half of the wheel.\n\n```\n"},
      {"\n1 \\definecolor{RedObscureDull}{rgb}{0.4,0,0} %102, 0, 0 %660000\n"},
      {"\n18 \\definecolor{YellowDarkDull}{rgb}{0.6,0.6,0.2}%153, 153, 51 %999933\n```\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(count_of(md, c.text), 1u) << c.text << "\n" << md;
}

// Numbered listings in the doc package's style hold most of the page's
// lines, their code at nine points and the text at ten: the breaks were
// measured on the listings' lines only, so a paragraph ran on into the
// macro's description set a little below it, its name in the margin. The
// breaks are measured on the text's own lines. The description's second
// line, at the text's edge right of where the name starts, was read as a
// paragraph's indent and broke it after its first line; it goes on.
TEST(TexFixtures, TextBreaksBesideSmallerNumberedListingsAreKept) {
  auto md = "\n" + convert("392-text-prose-breaks-beside-small-numbered-listings").body + "\n";
  for (const char* c :
       {"\nCode snippets are put into the format, calculate, focus and blur events of each field, as "
        "the listing above shows.\n\n`\\normalGrayColors` There are two colours",
        "\nWe define a series of commands as a convenience to the user. The arguments of each are "
        "the script\u2019s arguments in parentheses.\n\n`\\NumKey` This command processes",
        "`\\normalGrayColors` There are two colours in play, the normal colour of the text and the grey "
        "of the hint; this command sets both at once for every field after it.\n"})
    EXPECT_EQ(count_of(md, c), 1u) << c << "\n" << md;
}

// The framed listing whose commented lines set their values in columns,
// each number glued to its line's first piece ("3 %") and the values
// further pieces: such lines were not counted as the listing's numbered
// lines, and its middle was read as a table of numbers, values and the
// rest. The listing is one code block, every line with its number.
TEST(TexFixtures, NumberedListingWithValuesInColumnsIsNoTable) {
  auto md = "\n" + convert("194-listing-numbers-glued-aligned-columns").body + "\n";
  EXPECT_EQ(md.find("\n|"), std::string::npos) << md;
  EXPECT_EQ(count_of(md, "```"), 2u) << md;
  expect_in_order(md, {"\n```\n 1 % preamble:\n 2 % \\DeclareRelGrades{\n 3 % ", "\n 9 % ",
                       "\n10 % }\n11 \\small\\setlength\\tabcolsep{2pt}\n```\n"});
}

// A table through pandoc's DOCX and LibreOffice whose row breaks over a
// page with only its first cell's last line carried under the repeated
// head ("narrow irons" over "along its centre line"), the other cells
// ended on the page before: the line was read as a row of its own, its
// other cells empty. It ends the row's first cell.
TEST(WriterFixtures, LibreOfficeDocxFirstCellCarriedAloneEndsItsRow) {
  const char* fixture = "322-table-lo-docx-first-cell-carried-alone";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(md.find("\n| along its centre line |"), std::string::npos) << md;
  std::vector<std::string> rows;
  for (const auto& row : source_body_rows(fixture, "| fault "))
    if (row.starts_with("| the stone ") || row.starts_with("| the clamp ")) rows.push_back(row);
  ASSERT_EQ(rows.size(), 2u);
  expect_rows_in_order(md, rows, std::string(fixture) + ": ");
}

// A table through pandoc's DOCX and LibreOffice whose row breaks over a
// page with lines carried in three cells, under a head of two lines, and a
// row below opening a line with a minus sign in a fallback face, its box a
// point taller than the text's: that line's step from the one above was
// the table's least, the lines' own spacing was taken from it, and the
// next line's step, a point over it, read as a row's white. The carried
// lines read as three rows and the last row as two.
TEST(WriterFixtures, LibreOfficeDocxCarriedCellsOverASignedFigureStayInTheirRows) {
  const char* fixture = "380-table-lo-docx-carried-cells-over-signed-figures";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  auto rows = source_body_rows(fixture, "| kiln ");
  ASSERT_EQ(rows.size(), 6u);
  // The minus sign reads as the hyphen-minus.
  for (auto& row : rows)
    for (size_t at; (at = row.find("\u2212")) != std::string::npos;) row.replace(at, 3, "-");
  expect_rows_in_order(md, rows, std::string(fixture) + ": ");
}

// A table through pandoc's ODT and LibreOffice whose row breaks over a
// page with only its label's last line carried under the repeated head
// ("without a knock"): the head, read from the page's first row, took
// that line in, and the wrapped lines under it were read again with it,
// so the rows' lines no longer matched the rows and stayed a row each
// ("the tail vice" over "wobbles when a"), the last row's last line
// ("stood") after the table.
TEST(WriterFixtures, LibreOfficeLabelCarriedUnderTheHeadLeavesTheRowsBelowWhole) {
  const char* fixture = "381-table-lo-label-carried-over-page-break";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  auto rows = source_body_rows(fixture, "| fault ");
  ASSERT_EQ(rows.size(), 7u);
  expect_rows_in_order(md, rows, std::string(fixture) + ": ");
  EXPECT_NE(md.find(rows.back() + "\n\nA bench that is found"), std::string::npos) << md;
}

// A table through pandoc's ODT and LibreOffice whose row breaks over a
// page after a label line that fills its cell ("without a knock" and a
// bracket), its end carried under the next page's head: that line, the page's
// last, ends 5.7 points short of the next column, inside the six points
// taken for a line reaching into it, and was read as a paragraph after
// the table, the label cut in two. It ends the label in its row.
TEST(WriterFixtures, LibreOfficeLabelLineFillingItsCellAtThePageFootStaysInItsRow) {
  const char* fixture = "383-table-lo-row-end-at-page-foot";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  auto rows = source_body_rows(fixture, "| fault ");
  ASSERT_EQ(rows.size(), 7u);
  expect_rows_in_order(md, rows, std::string(fixture) + ": ");
  EXPECT_NE(md.find(rows.back() + "\n\nA bench that is found"), std::string::npos) << md;
}

// Short paragraphs in Chinese at the body size between long listings set
// smaller in typewriter type, the listings most of the text: the body was
// taken for the listings' size and every paragraph read as a heading. The
// section's title is the one heading; the paragraphs stay paragraphs.
TEST(TexFixtures, ProseBetweenLongSmallListingsIsNoHeading) {
  auto md = "\n" + convert("401-text-cjk-prose-between-long-small-listings").body + "\n";
  EXPECT_EQ(headings(md), std::vector<std::string>{"1 1 \u9009\u9879\u5904\u7406"}) << md;
  expect_in_order(
      md, {"\n\n\u5b9a\u4e49\u5b8f\u5305\u7684\u952e\u503c\u7c7b", "\n```\n\\keys_define:nn { gauge }\n",
           "\n\n\u6bcf\u4e2a\u9009\u9879\u90fd\u53ef\u4ee5", "\n\n\u7ed8\u5236\u547d\u4ee4",
           "\n\n\u6839\u636e\u5bbd\u5ea6\u9009\u9879"});
}

// A margin's column of names and dates set small and flush right beside a
// listing, its last date too long for the column and carried over under
// its label ("Updated:", then "2021-12-25" a line down): the label and its
// date read as two paragraphs. The date goes on from its label; the entry
// above stays apart.
TEST(TexFixtures, DateCarriedUnderItsLabelInAMarginGoesOn) {
  auto md = "\n" + convert("303-text-listing-numbers-under-a-margin-column").body + "\n";
  expect_in_order(md,
                  {"\n\nNew: 2021-12-25\n\n", "\n\nUpdated: 2021-12-25\n\n", "\n# 1 The box environment\n"});
}

// A Chinese paragraph broken in the middle of its sentence right before a
// placeholder's angle bracket set in the math faces ("… 中用这" over
// "⟨comments⟩=…"): the line after it opens with neither a Chinese letter
// nor a lower-case one, in another face, and the sentence was broken into
// two paragraphs. It goes on; the next paragraph stays apart.
TEST(TexFixtures, ChineseLineGoesOnIntoABracket) {
  auto md = "\n" + convert("402-text-cjk-line-broken-before-a-bracket").body + "\n";
  size_t a = md.find("\u4E2D\u7528\u8FD9"), b = md.find("\u27E8`comments`\u27E9");
  ASSERT_NE(a, std::string::npos) << md;
  ASSERT_NE(b, std::string::npos) << md;
  ASSERT_LT(a, b) << md;
  EXPECT_EQ(md.substr(a, b - a).find('\n'), std::string::npos) << md;
  EXPECT_EQ(count_of(md, "\u5185\u5BB9\u3002\n\n\u4EE3\u7801\u76D2\u5B50"), 1u) << md;
}

// A change log in two columns set close (a gutter of seven points, under
// the white the profile takes for one), the left column's lines half a
// line under the right one's: no cut was found, and the lines read by
// their heights, each note's lines between the other column's ("a
// compilation error was corrected General: smaller corrections"). Each
// note reads whole under its label, the left column first.
TEST(TexFixtures, StaggeredColumnsOverANarrowGutterReadApart) {
  auto md = "\n" + convert("440-columns-narrow-gutter-staggered").body + "\n";
  expect_in_order(md, {"\nv1.1\n\nGeneral: the options were extended and documented.\n",
                       "\nv1.1.1\n\nGeneral: smaller corrections of the listings in the appendix, together "
                       "with their captions.\n",
                       "\nv1.1.2\n\nTemplates: the title page takes the logo of the faculty.\n",
                       "\nv1.2\n\nGeneral: templates in English were provided by a contributor.\n",
                       "\nv1.2.2\n\nGeneral: a compilation error was corrected by a change in the kernel "
                       "of the class.\n",
                       "\nv1.2.3\n\nBibliography: the style now sorts the entries by their authors.\n"});
}

// Blocks of two balanced columns one under another, each under a short
// head of its own, a rule down each gutter: the white across both columns
// over and under the heads was too thin for a banner and the heads too
// heavy to be passed over, so the page was cut at the gutter first and
// every block's right column read after all the left ones. Each block
// reads under its head, its left column then its right one.
TEST(TexFixtures, BlocksOfColumnsUnderHeadsReadBlockByBlock) {
  auto md = convert("421-columns-blocks-under-heads").body;
  expect_in_order(
      md, {"\nA plain rule (the default one)\n", "\nLorem ipsum dolor sit amet",
           "nonummy eget, consectetuer id, vulputate a, magna.",
           "\nA solid rule (with a colour of its own)\n", "\nNam dui ligula",
           "tortor sed accumsan bibendum, erat ligula aliquet magna", "\nA double rule (and a colour test)\n",
           "\nNulla malesuada porttitor diam.", "Donec nonummy pellentesque ante.",
           "\nA triple rule (and a colour model test)\n", "\nQuisque ullamcorper placerat ipsum."});
}

// The same blocks of a few justified lines a side, a gutter narrower than
// a line's height: each block cut off under its head was too short for
// that gutter to show, and its rows were read across ("consectetuer adip-
// *Lorem ipsum ..."). Each block's two paragraphs read whole under its
// head, the upright one first.
TEST(TexFixtures, ShortBlocksOfColumnsUnderHeadsReadBlockByBlock) {
  const auto md = convert("2830-order-heads-over-short-column-blocks").body;
  const char* sample =
      "Lorem ipsum dolor sit amet, consectetuer adipiscing elit. Ut purus elit, vestibulum ut, placerat ac, "
      "adipiscing vitae, felis. Curabitur dictum gravida mauris. Nam arcu libero, nonummy eget, consectetuer "
      "id, vulputate a, magna. Donec vehicula augue eu neque.";
  const char* heads[] = {"Roman", "Roman Bold", "Roman Slanted", "Sans", "Sans Bold", "Sans Slanted"};
  size_t at = 0;
  for (const char* head : heads) {
    SCOPED_TRACE(head);
    const std::string line = std::string("# ") + head + "\n";
    const size_t start = md.find(line, at);
    ASSERT_NE(start, std::string::npos) << md;
    at = start + line.size();
    const std::string block = md.substr(at, md.find("\n# ", at) - at);
    EXPECT_EQ(count_of(block, sample), 2u) << block;
  }
}

// A title page's note at its foot, marked by a star and naming a link,
// set smaller than the text and apart from it: it was dropped as the
// page's foot. Its words are kept, after the text.
TEST(TexFixtures, StarredNoteWithALinkAtTheFootIsKept) {
  auto md = convert("520-foot-thanks-note-with-link").body;
  expect_in_order(md, {"# Keeping the tools of a workshop\n", "\nThe shelves of the workshop",
                       "\n\u2217For reports and suggestions go to http"});
}

// The same note opening with a hyphened word ("∗e-mail: ...; web:
// http://..."): its first word was not read as a word, and the note went
// as the page's foot.
TEST(TexFixtures, StarredNoteOpeningWithAHyphenedWordIsKept) {
  auto md = convert("2210-text-title-thanks-note-opening-with-e-mail").body;
  expect_in_order(md, {"# Grove: a package for drawing family trees\n", "\nA tree is set in a picture",
                       "\n\u2217e-mail: mira.kovac", "web: http"});
}

// Paragraphs opened by a dropped initial two and three lines tall, the
// first line starting right after it: read by its middle the initial went
// with the second line, the first word parted from its first letter ("s
// the keepers ..." / "A written in ..."). Each paragraph reads whole from
// its first word.
TEST(TexFixtures, DroppedInitialOpensItsParagraphsFirstLine) {
  auto md = "\n" + convert("521-text-dropped-initial-opens-its-line").body;
  expect_each_once(md,
                   {"\nAs the keepers of the workshop know, every tool that leaves the shelves is written in",
                    "\nWhen a tool comes back, the keeper looks it over, cleans it and puts it back on its"});
}

// Contents in two columns a narrow gutter apart between an abstract and
// the first section, the right column spread to end with the left one so
// that most of its entries stand level with the left one's: the rows were
// cut off as a table's run (too long a run for the few rows beside it to
// outweigh), the rows over it, whose titles run up to their numbers with
// no leaders, read as a table of their own. Each column reads whole, the
// left one first, every entry with its number and page.
TEST(TexFixtures, ContentsColumnsMostlyLevelAcrossTheGutterAreNoTable) {
  auto md = convert("460-columns-contents-rows-level-across").body;
  EXPECT_EQ(count_of(md, "|---"), 0u) << md;
  expect_in_order(md,
                  {"\u7B2C 1 \u8282\u7B80\u4ECB 1", "\u7B2C 2 \u8282\u7528\u6237\u63A5\u53E3 2",
                   "2.1 codebox \u548C codebox* \u73AF\u5883 2", "2.4 cvfile \u548C cvfile* \u547D\u4EE4 4",
                   "3.7 \u5E95\u7EBF\u6CE8\u91CA\u683C\u5F0F 5", "3.8 \u4EE3\u7801\u884C\u8DDD 5",
                   "3.10 \u5F15\u7528\u6807\u7B7E 5", "\u7B2C 4 \u8282\u8BA1\u6570\u5668 6",
                   "5.3 listings \u5F15\u64CE 8", "\u4EE3\u7801\u7D22\u5F15 16",
                   "\u5B83\u53EF\u4EE5\u6839\u636E\u7528\u6237\u8BBE\u7F6E"});
}

// Options each under its head, the key's name and the dates it was made and
// changed set small in the left margin beside the key's line and its
// description: where the margin's three lines stood level with the text's
// rows they were fused with them into a table ("| label New: 2022-1-4 |
// label = {…} label 用于…"). The margin's lines stand apart, the text's
// lines whole.
TEST(TexFixtures, MarginNotesBesideOptionEntriesAreNoTable) {
  auto md = "\n" + convert("461-text-margin-notes-beside-option-entries").body + "\n";
  EXPECT_EQ(count_of(md, "|---"), 0u) << md;
  expect_in_order(md, {"\n```\nlabel\n```\n", "\nNew: 2022-1-4\n", "\nUpdated: 2022-1-4\n",
                       "\n# 3.10 \u5F15\u7528\u6807\u7B7E\n",
                       "\n`label = {`\u5F15\u7528\u6807\u7B7E\u540D\u79F0`}` \u521D\u59CB\u503C = \u7A7A\n",
                       "\n`label` \u7528\u4E8E\u8BBE\u7F6E",
                       "\u8BE5\u9009\u9879\u4EC5\u5BF9 `codeview/codeview*` \u73AF\u5883\u6216"});
}

// A numbered listing with a blank line in it, its number alone on its row
// ("5", small in the margin beside no code): the white around it was cut
// as a gap between two blocks, the listing read as two with the number as
// a paragraph between them. One listing stays one block, its blank line
// numbered in it; the paragraph over it stays whole.
TEST(TexFixtures, ListingGoesOnPastItsNumberedBlankLine) {
  auto md = "\n" + convert("303-text-listing-numbers-under-a-margin-column").body + "\n";
  expect_in_order(md, {"the comments key. The look of every box",
                       "\n 4   #include <stdlib.h>\n 5\n 6   int main(void)\n"});
  EXPECT_EQ(count_of(md, "\n5\n"), 0u) << md;
}
// A man page's tagged paragraphs set close (groff's .PD 0), each tag in
// bold in the margin and its text beside it, the text's further lines hung
// at the tags' indent: a tag back in the margin after a finished sentence
// ran on into the paragraph above (the indent going out, no white), and a
// hung line under a full tagged one opened a paragraph of its own, the
// tag's wide room read as a key set apart from its value. Each item is a
// paragraph of its own, from its tag to its last sentence.
TEST(WriterFixtures, GroffTagsSetCloseOpenTheirOwnParagraphs) {
  auto md = "\n" + convert("410-text-groff-tags-set-close-run-into-text", "writers").body + "\n";
  const WholeParagraph paragraphs[] = {
      {"**\\$** Expands to the number of the shelf", "in the order the shelves were put up."},
      {"**!** Expands to the number of the tool", "by the lending book (see **LOANS** below)."},
      {"**\\_** At startup, set to the name", "then to the last tool put back."},
      {"**-f** Fix the tools", "note the fixing in the book."},
      {"**--** A double dash ends the options", "A single dash is the same as a double one."},
      {"**--help** Shows a short note", "the keeper can find an option quickly."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// A man page's tags too long for their room, each in bold alone on its
// line (an argument's name after it in italic), the text hung under it
// right below: each tag was read as a heading ("## --keep-going") or a
// paragraph of its own over its text, and the text's full first line
// ending a sentence then parted it from the rest. Each tag opens one
// paragraph with all its text; the subsection's head, standing out of the
// text's edge, stays the one heading under the sections.
TEST(WriterFixtures, GroffTagAloneOverItsTextOpensItsParagraph) {
  auto md = "\n" + convert("411-text-groff-tag-alone-over-its-text", "writers").body + "\n";
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 NAME", "1 OPTIONS", "2 Names of shelves"})) << md;
  const WholeParagraph paragraphs[] = {
      {"**--dust-every-shelf** Dusts every shelf", "from the door to the back wall."},
      {"**--lend-book** *file* Reads the lending book", "writes the loans back to it."},
      {"**--keep-going** Goes on counting", "a neighbour who finds a tool sees it at once."},
      {"**--rename-shelf** Paints a new name", "in the book of the keepers with the date."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// The same in a BSD man page (groff's mdoc): the tags and their arguments
// in typewriter type, the sections' heads in bold at the text's size. A
// tag alone on its line read as a listing of one line over its text, a
// tag beside its text parted from the text's hung lines, and once tags
// alone on their lines opened their text the sections' heads ran into
// theirs too (a running head starting at their edge). Each tag opens its
// paragraph, the heads stay headings.
TEST(WriterFixtures, GroffTypewriterTagOverItsTextOpensItsParagraph) {
  auto md = "\n" + convert("412-text-groff-typewriter-tag-over-its-text", "writers").body + "\n";
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 NAME", "1 DESCRIPTION"})) << md;
  EXPECT_EQ(count_of(md, "```"), 0u) << md;
  const WholeParagraph paragraphs[] = {
      {"`-a` Dusts every shelf", "to the back wall of the workshop."},
      {"`-B` `bind_shelf` Binds the count", "in workshops with more than one shelf."},
      {"`-C` Counts the tools in the drawers", "beside the count of the shelves."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// Tags alone on their lines set in a block of their own (groff's .RS), so
// that no line of text starts at their edge, as on a page of a man page's
// variables with long names: each tag was read as a heading again. A tag
// that reads as a variable's or an option's name opens its text there too.
TEST(WriterFixtures, GroffNameTagsAloneOnTheirEdgeOpenTheirText) {
  auto md = "\n" + convert("413-text-groff-name-tags-alone-on-their-edge", "writers").body + "\n";
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 NAME", "1 ENVIRONMENT"})) << md;
  const WholeParagraph paragraphs[] = {
      {"**SHELF_HOME** The room the shelves stand in", "kept beside the door."},
      {"**SHELF_BOOK_PATH** The drawers searched", "until a book is found in one."},
      {"**--quiet-count** Counts the tools", "in the book when it is done."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// A man page's examples, each a command after a shell's prompt set in bold
// on a line of its own: each was read as a heading ("## $ shelf --missing
// ..."), or ran into the subsection's head right above it. The commands
// stay lines of the text, the subsections' heads the only headings under
// the sections.
TEST(WriterFixtures, GroffBoldPromptExampleIsNoHeading) {
  auto md = "\n" + convert("414-text-groff-bold-prompt-example-no-heading", "writers").body + "\n";
  EXPECT_EQ(headings(md),
            (std::vector<std::string>{"1 NAME", "1 EXAMPLES", "2 Tools left out", "2 Tools lent twice"}))
      << md;
  expect_in_order(md, {"\n**\\$ shelf --missing --sort=name**\n", "\n**\\$ shelf --lent --twice**\n"});
}

// A man page's tags stacked over one text (groff's .TQ), a tag with marks
// in the text's face between its names ("-l, --lend [name...]"), and a
// placeholder in italic ending in "?" over its text: the tags above the
// last stood apart as paragraphs of their own, and the others apart from
// their text; a subsection's head took in the tag under it ("## Shelf
// states not-dusted"). Each text is one paragraph with all its tags
// before it.
TEST(WriterFixtures, GroffStackedTagsOpenTheirOneText) {
  auto md = "\n" + convert("470-text-groff-stacked-tags-over-one-text", "writers").body + "\n";
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 NAME", "1 OPTIONS", "2 Shelf states", "1 FORMAT"}))
      << md;
  const WholeParagraph paragraphs[] = {
      {"**--count-from** *shelf* **--count-to** *shelf* Counts the tools", "beside the date of the count."},
      {"**--dust-every-shelf** Dusts every shelf", "from the door to the back wall."},
      {"**-l**, **--lend** [*name*...] Lends each named tool", "the day it is due back."},
      {"**--hang-on=**_hook_ **--hang-off=**_hook_ **--hang-under=**_hook_ Hangs the tools",
       "more tools than it was made for."},
      {"**--keep-going** Goes on counting", "on the list of lost ones."},
      {"**not-dusted** The shelf has not been dusted", "last counted on it."},
      {"*%T* the name of the tool", "when the handle shows one"},
      {"*%S?* shows \"Y\"", "for a tool that is broken"},
      {"*%D* the day the tool", "hung beside its shelf"},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// A BSD man page's option in several forms, each in typewriter type on a
// line of its own at the tags' edge, stacked over one text, under tags set
// beside their text: the forms were read as rows of a table of labels and
// values, the option's name cut off as the label of each and the text run
// into the last one's cell. The forms and the text are one paragraph, no
// table's row.
TEST(WriterFixtures, GroffFormsOfOneOptionStackedAreNoTableRows) {
  auto md = "\n" + convert("471-text-groff-forms-of-one-option-stacked", "writers").body + "\n";
  EXPECT_EQ(md.find("| -L"), std::string::npos) << md;
  const WholeParagraph paragraphs[] = {
      {"`-L` [`near_shelf`:]`hook`:`wall`:`far_hook` `-L` [`near_shelf`:]`hook`:`drawer` `-L` "
       "`box`:`wall`:`far_hook` `-L` `box`:`drawer` Lends the tools",
       "with the name of the neighbour."},
      {"`-l` `keeper_name` Names the keeper", "on the shelves of the workshop."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// A man page set ragged (groff's .ad l, as DocBook's man pages are), its
// text set in under plain tags: a line broken after a closing quote, a
// semicolon or a closing bracket, the sentence going on in lower case on
// the next line, was read as a paragraph of one line ending there. Each
// text is one paragraph.
TEST(WriterFixtures, GroffRaggedLineEndingInAQuoteGoesOn) {
  auto md = "\n" + convert("472-text-groff-ragged-line-ending-in-a-quote", "writers").body + "\n";
  const WholeParagraph paragraphs[] = {
      {"Names the drawer", "\"LABEL DRAWER\" section of the keeper’s book)."},
      {"Counts tools in the order given",
       "in the book of keepers; the order is kept there for a year and a day."},
      {"Dusts every shelf", "(its first day) and then from the door to the back wall of the workshop."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// Tables through pandoc and LibreOffice whose rows' lines were read apart
// from their rows:
// - a head wrapping a cell to a second line ("bench (the room" over "it
//   stands in)") and a row broken over a page with its label's last line
//   carried alone under the repeated head, that line holding a figure
//   ("will not open ("2 knocks")"): not taken for a head line, it cut the
//   head off the table, the head's lines read as bold paragraphs and the
//   carried line as one of its own (a word processor's repeated head read
//   as a heading on page after page);
// - the last row's first and last cells wrapping on past its short middle
//   one ("brass-bound, long-" beside "and the fence to"): the page's region
//   was cut under the row's first line, those lines read as a table of
//   their own.
// Each source row reads whole in one table.
TEST(WriterFixtures, LibreOfficeRowLinesReadApartStayInTheirRows) {
  struct Case {
    const char* fixture;
    const char* head;
    size_t rows;
  };
  for (const Case& c : {Case{"480-table-lo-label-with-figures-carried-over-page-break", "| fault ", 7},
                        Case{"481-table-lo-docx-last-row-cells-wrapped-past-a-short-one", "| tool ", 3}}) {
    auto md = "\n" + convert(c.fixture, "writers").body + "\n";
    EXPECT_EQ(count_of(md, "\n|---"), 1u) << c.fixture << "\n" << md;
    EXPECT_EQ(md.find("**"), std::string::npos) << c.fixture << "\n" << md;
    auto rows = source_body_rows(c.fixture, c.head);
    ASSERT_EQ(rows.size(), c.rows) << c.fixture;
    expect_rows_in_order(md, rows, std::string(c.fixture) + ": ");
  }
}

// A drop cap opens the run of its line, and that line is set tight: word
// spaces of an eighth of an em between letters that touch advance to
// advance. Weighed by the cap's size, the text's letters passed for a
// note's small mark, and the words beside the cap ran together
// ("introducesthechapterand...").
TEST(TexFixtures, DropCapLineKeepsItsTightWordSpaces) {
  auto md = convert("500-lettrine-tight-spaces").body;
  EXPECT_NE(md.find("paragraph introduces the chapter and lorem ipsum dolor sit amet"), std::string::npos)
      << md;
}

// Right-to-left lines set in the order they are read, as LuaTeX sets a
// TRT paragraph: each glyph drawn left of the one before, figures glued to
// the letters beside them, marks over their letters. Every step back was
// read as a line break, each glyph a run of its own, and the line's letters
// came out shuffled ("ܟܡܪ ܝܟ" for the head). Each line reads as written.
TEST(TexFixtures, RightToLeftGlyphsSetAsReadKeepTheirOrder) {
  auto md = convert("501-rtl-glyphs-set-as-read").body;
  EXPECT_EQ(md,
            "ܡܿܟܪܟܝ\n\n"
            "1ܘܟܕ 2ܡܿܟܪܟܝ3ܢܢ "
            "ܐܪܟ4ܐܢܐ ܗ̄ 5ܡܘܪܐ"
            "6 ܗܿܝ ܩ7ܕܡܝܬܐ");
}

// A picture of a page scaled down beside the text, its lettering under
// 3 pt: each month's name over its photograph is bold, and each pair was
// read as a heading ("### January February") between the text's own
// sections. The sections' heads stay the only headings; the names stay
// the picture's text.
TEST(TexFixtures, MiniaturePageLetteringHeadsNothing) {
  auto md = convert("502-heading-miniature-page-lettering").body;
  EXPECT_EQ(headings(md),
            (std::vector<std::string>{"1 1 Example: photo thumbnails page", "2 1.1 Document setup"}))
      << md;
  expect_in_order(md, {"January February", "March April", "May June"});
}

// Labels of words in bold set in the margin beside numbered listings:
// over two lines beside a listing, its first line beside the listing's
// guard, each line of the label was read with the listing's line beside
// it ("**Pass on the** 133 ...", "**unknown options** 134
// `\DeclareOption...`"), the listing's first line of code outside its
// block; over three lines, each beside one of a listing's three lines,
// each label and its listing were read as a table, the label's lines in
// its first column. Each label stands before its listing, one label, and
// each listing is one block.
TEST(TexFixtures, MarginLabelBesideNumberedCodeStandsBeforeTheListing) {
  struct Case {
    const char* fixture;
    std::vector<std::string> in_order;
    size_t fences;
  } cases[] = {
      {"503-text-margin-label-beside-numbered-code",
       {"\n**Pass on the unknown options**\n\n```\n134 \\DeclareOption*", "136   }\n```\n"},
       2},
      {"504-text-margin-labels-beside-whole-listings",
       {"\n**Definitions for the language \u201Cenglish\u201D**\n\n```\n100 ", "102   {Title}{Page}\n```\n",
        "\n**Definitions for the language \u201Cfrench\u201D**\n\n```\n103 ",
        "105   {Intitul\u00E9}{Page}\n```"},
       4},
  };
  for (const auto& c : cases) {
    auto md = "\n" + convert(c.fixture).body + "\n";
    size_t at = 0;
    for (const auto& piece : c.in_order) {
      const size_t found = md.find(piece, at);
      EXPECT_NE(found, std::string::npos) << c.fixture << ": " << piece << "\n" << md;
      if (found != std::string::npos) at = found + piece.size();
    }
    EXPECT_EQ(count_of(md, "```"), c.fences) << c.fixture << "\n" << md;
    EXPECT_EQ(count_of(md, "| Definitions"), 0u) << c.fixture << "\n" << md;
  }
}

// Glyphs the text face lacks ("⟨", "⟩", "−"), which LibreOffice draws from a
// fallback face after the rest of their line: each read in its place, so
// that every line of the source reads whole (a minus as "-"), not "takes
// input and output ,⟨ ⟩ ⟨ ⟩ then" with the brackets after the line's last
// word, and a table's row whole, not cut where such glyphs were set apart.
TEST(WriterFixtures, LibreOfficeFallbackGlyphsReadInTheirPlaces) {
  for (const char* fixture :
       {"484-text-lo-docx-fallback-glyphs-in-their-place", "485-text-lo-fallback-glyphs-in-their-place"}) {
    auto md = "\n" + convert(fixture, "writers").body + "\n";
    std::vector<std::string> lines;
    for (auto line : source_lines(fixture)) {
      if (line.empty()) continue;
      for (size_t at; (at = line.find("\u2212")) != std::string::npos;) line.replace(at, 3, "-");
      lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 3u) << fixture;
    expect_rows_in_order(md, lines, std::string(fixture) + ": ");
  }
  // In a narrow cell, one opens a line ("⟨y⟩\") read"): the row's lines
  // stay one row, its text in order.
  const char* cell = "486-table-lo-docx-fallback-glyph-opening-a-cell-line";
  auto md = "\n" + convert(cell, "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n| "), 3u) << md;
  expect_in_order(md, {"| a placeholder set apart |", "(\"⟨pagecou", "nt⟩p⟨x⟩,", "⟨y⟩\") read as one word |",
                       "| a minus at a line's end |", "\"a -\" then \"b\" joined |", "\"a - b\" whole |"});
}

// Four narrow columns of justified text, their word spaces stretched wide,
// parted by rules drawn as rows of filled dots: each dot too short for a
// rule, the columns were read across as one table of eleven columns, the
// stretched spaces of a column taken for a gutter within it and two lines
// whose spaces lined up for a table's rows. Each column reads down, whole
// sentences running on from one column into the next, and no table.
TEST(TexFixtures, NarrowColumnsPartedByDottedRulesReadDown) {
  auto md = "\n" + convert("490-columns-narrow-dotted-rules").body + "\n";
  EXPECT_EQ(count_of(md, "\n|"), 0u) << md;
  expect_in_order(md, {"Solid circles between the columns",
                       "Nam dui ligula, fringilla a, euismod sodales, sollicitudin vel, wisi.",
                       "Cras nec ante. Pellentesque a nulla. Cum sociis natoque penatibus",
                       "Sed lacinia nulla vitae enim. Pellentesque tincidunt purus vel magna.",
                       "Nam vulputate metus eu enim. Vestibulum pellentesque felis eu massa."});
}

// Version marks boxed in the left margin at the text's size, level with
// the first lines of the paragraph beside them: each mark and its line were
// read as a row of a table of two columns, the paragraph's other lines run
// into its last row, and a paragraph went on out of the table after it.
// Each paragraph reads whole, no mark inside it, its marks after it.
TEST(TexFixtures, VersionMarksInTheMarginAreNoTableColumn) {
  auto md = "\n" + convert("491-text-version-notes-in-left-margin").body + "\n";
  EXPECT_EQ(count_of(md, "\n|"), 0u) << md;
  const std::pair<const char*, const char*> paragraphs[] = {
      {"\nThe bundle is handed out", "installed before going on."},
      {"\nA second paragraph tells", "in the house style of the workshop."},
  };
  for (const auto& [open, close] : paragraphs) {
    const size_t from = md.find(open), to = md.find(close);
    ASSERT_NE(from, std::string::npos) << open << "\n" << md;
    ASSERT_NE(to, std::string::npos) << close << "\n" << md;
    ASSERT_LT(from, to) << md;
    const std::string whole = md.substr(from + 1, to - from - 1);
    EXPECT_EQ(whole.find('\n'), std::string::npos) << open << "\n" << md;
    EXPECT_EQ(whole.find("v2."), std::string::npos) << open << "\n" << md;
  }
  expect_in_order(md, {"installed before going on.", "v2.01 v2.02 v2.04 v2.06", "A second paragraph tells",
                       "in the house style of the workshop.", "v2.03 v2.05 v2.07"});
}

// A type specimen's rows right under its head, each one sample set in
// every weight ("normal", "abcde" three times) as the rows under them set
// theirs: they were read into the head, the head's cells gathering their
// samples ("Light abcde abcde") and a repeated sample left out. The head
// names the weights alone; each sample row is a row of the table.
TEST(TexFixtures, SpecimenRowsUnderTheHeadStayRows) {
  auto md = "\n" + convert("492-table-specimen-samples-under-head").body + "\n";
  for (const char* block : {"Normal", "Angular"})
    expect_rows_in_order(md,
                         {"|  |  | Light | Regular | Bold |", "|  | normal | abcde | abcde | abcde |",
                          "|  | italic | abcde | abcde | abcde |",
                          std::string("| ") + block + " | capitals | ABCDE | ABCDE | ABCDE |"},
                         std::string(block) + ": ");
  EXPECT_EQ(count_of(md, "abcde"), 12u) << md;
}

// Listings numbered on every line in tiny figures, blank lines too, their
// code in a typewriter face whose bold keywords are boxed taller than its
// regular runs and whose backslashes and braces are drawn from a symbol
// face. The numbers, most of the page's runs, set the page's line height
// and the taller lines lost theirs; the symbol face's share left lines of
// commands short of a listing's typewriter ("\`def`\`shelfgetchar`{…" as
// prose); short lines of such commands were cut from their numbers into a
// table; lines of braces alone, lines indented far in and numbers of five
// figures stood apart from their code. Each listing reads as one block,
// each line after its number, as the source has it.
TEST(TexFixtures, ListingWithSymbolBackslashesKeepsItsNumberedLines) {
  const std::string name = "510-code-listing-numbers-beside-symbol-backslashes";
  auto md = convert(name).body;
  std::ifstream src(varo::testing::source_dir() / "libs/strata/testdata/tex" / (name + ".tex"));
  struct Listing {
    long first = 1;
    std::vector<std::string> lines;
  };
  std::vector<Listing> listings;
  bool in = false;
  for (std::string line; std::getline(src, line);) {
    if (line == "\\end{lstlisting}") in = false;
    if (in) listings.back().lines.push_back(line);
    if (line.starts_with("\\begin{lstlisting}")) {
      in = true;
      listings.emplace_back();
      if (auto at = line.find("firstnumber="); at != std::string::npos)
        listings.back().first = std::stol(line.substr(at + 12));
    }
  }
  ASSERT_EQ(listings.size(), 2u);
  for (const auto& l : listings) {
    const size_t width = std::to_string(l.first + long(l.lines.size()) - 1).size();
    std::string want = "```\n";
    for (size_t k = 0; k < l.lines.size(); ++k) {
      std::string n = std::to_string(l.first + long(k));
      want += std::string(width - n.size(), ' ') + n + (l.lines[k].empty() ? "" : " " + l.lines[k]) + "\n";
    }
    want += "```";
    EXPECT_EQ(count_of(md, want), 1u) << want << "\n" << md;
  }
  EXPECT_EQ(count_of(md, "```"), 4u) << md;
  EXPECT_EQ(md.find("| "), std::string::npos) << md;
}

// A doc-package listing some of whose lines open with a guard for the
// release file, the guard's name in italics between angle brackets and
// the code after it in typewriter: the guard's letters kept each such line
// short of a listing's typewriter, and the lines read as prose between
// the listing's blocks, two of them run into one paragraph. The guarded
// lines stay in their listings, each after its number.
TEST(TexFixtures, GuardedLinesStayInTheirNumberedListing) {
  auto md = "\n" + convert("511-code-guarded-lines-in-a-numbered-listing").body + "\n";
  expect_in_order(
      md, {"\n```\n1 ⟨latexrelease⟩\\IncludeInRelease{2020/10/01}%\n"
           "2 ⟨latexrelease⟩ {\\shelfout}{Hook management (shelves)}%\n3 \\ExplSyntaxOn\n",
           "\n5 ⟨latexrelease⟩\\EndIncludeInRelease\n6 \\ExplSyntaxOff\n```\n",
           "\n```\n 7 ⟨latexrelease⟩\\IncludeInRelease{0000/00/00}%\n",
           "\n 9 ⟨latexrelease⟩\\let\\shelfout\\relax\n10 ⟨latexrelease⟩\\EndIncludeInRelease\n```\n"});
  EXPECT_EQ(count_of(md, "```"), 4u) << md;
}

// A numbered listing in a typewriter face whose braces come from the
// math symbols, its lines too long for the measure broken and the rest
// carried to an indented line with no number: braces and a comment's mark
// alone, or the end of a name before them. Too little of such a line is
// typewriter to read as code alone, and each carried line stood outside
// the listing as prose, parting it in three. The listing is one block, each
// carried line indented under the line it finishes.
TEST(TexFixtures, CarriedLinesOfANumberedListingStayInIt) {
  auto md = "\n" + convert("570-code-wrapped-lines-in-a-numbered-listing").body + "\n";
  expect_in_order(md, {"\n```\n311 \\fi%\n",
                       "\n314 %\\put(-1.0,4.1){\\framebox(0.5,0){\\gaugecontentsize\\gaugegetchar\\gaugeup\n"
                       "        }}%\n"
                       "315 \\put(-0.5,4.1){\\makebox(0.0,0.0)[r]{\\gaugecontentsize\\gaugegetchar\\\n"
                       "        gaugegetchar}}%\n"
                       "316 \\ifgauge@opti%\n",
                       "\n317 \\put(0.01,3.05){\\gaugeindexsize 0}%\n```\n"});
  EXPECT_EQ(count_of(md, "```"), 2u) << md;
}

// An abstract's line ending in a capitalised compound broken at its
// hyphen, the name in italics, over a line that holds a name in the sans
// face as well ("Zapf-" over "Dingbat as it can be found in Wordperfect
// 6.0"): the lines' faces differ and the second opens with a capital, which
// broke the paragraph at the hyphen. It runs on, the compound whole.
TEST(TexFixtures, CompoundBrokenBeforeAFaceOfItsOwnKeepsItsParagraph) {
  auto md = convert("571-text-compound-broken-before-its-own-face").body;
  EXPECT_EQ(count_of(md, "made close to *Zapf-Dingbat* as it can be found in Wordperfect 6.0, however,"), 1u)
      << md;
  EXPECT_EQ(count_of(md, "\n\nDingbat"), 0u) << md;
}

// A macro's name in the margin beside its description between two
// listings, the description's first line ending on an abbreviation's stop
// inside a bracket it leaves open ("(nd and nc are new Didot resp."), the
// next line opening with a capital at the text's edge: the stop ended no
// sentence, yet the paragraph broke there, its second line standing alone
// (at a size above the listings', a heading's). The description is one
// paragraph between the listings.
TEST(TexFixtures, StopInsideAnOpenBracketBesideAMarginNameEndsNoParagraph) {
  auto md = convert("572-text-margin-name-stop-inside-open-bracket").body;
  expect_in_order(md,
                  {"3 microtype.if_skip = if_skip\n```\n\n",
                   "`\\MT@ifdimen` Test whether argument is dimension (or number). (`nd` and `nc` are new "
                   "Didot resp. Cicero, added in pdfTEX 1.30; `px` is a pixel.)\n\n```\n 4 "});
  EXPECT_EQ(md.find("\n# "), std::string::npos) << md;
}

// Macros' names stacked down the margin beside a description, the last
// beside the line of code the description shows under it, unnumbered: the
// name was read as the code's first word. It comes before the code, as a
// name beside a numbered listing's line does.
TEST(TexFixtures, MarginNameBesideAnUnnumberedListingLineComesBeforeIt) {
  auto md = convert("573-code-margin-name-beside-unnumbered-listing").body;
  expect_in_order(md, {"the default is:\n\n`\\footfootmarkA`\n\n"
                       "```\n\\renewcommand*{\\thefootnoteA}{\\arabic{footnoteA}}\n```\n\nThe appearance"});
  EXPECT_EQ(md.find("footfootmarkA \\renewcommand"), std::string::npos) << md;
}

// A negation slash (U+0338) over a relation the text face lacks, which
// LibreOffice draws from a fallback face after the rest of the line, the
// slash at the right edge of its relation: each slash follows its relation
// ("a ⩽̸ b", "(\"⩽̸\", ", "⪯̸/"), not "go on ̸ ̸ ̸ as written" at the line's
// end, "\"⩽\" ̸ ," after the closing quote nor "⪯/̸", taken for a slash
// drawn before the sign after it.
TEST(WriterFixtures, LibreOfficeLateNegationSlashesFollowTheirRelations) {
  for (const char* fixture :
       {"540-text-lo-docx-late-negation-slashes", "541-text-lo-late-negation-slashes"}) {
    auto md = "\n" + convert(fixture, "writers").body + "\n";
    std::vector<std::string> lines;
    for (const auto& line : source_lines(fixture))
      if (!line.empty()) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << fixture;
    expect_rows_in_order(md, lines, std::string(fixture) + ": ");
  }
}

// A DOCX table whose middle cell wraps far longer than the last one beside
// it, under a head LibreOffice repeats over a page break: the middle cell's
// lines under the last line of the cell beside it ("number tables:",
// "listings (14)") were read as paragraphs after a table cut three lines
// into the row. Every row reads whole, in order, the long cells too.
TEST(WriterFixtures, LibreOfficeDocxMiddleCellWrappedLongestStaysInItsRow) {
  const char* fixture = "542-table-lo-docx-middle-cell-wrapped-longest";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  auto rows = source_body_rows(fixture, "| document ");
  ASSERT_EQ(rows.size(), 5u);
  expect_rows_in_order(md, rows);
}

// A paragraph set round a square hole: the lines beside it break in two
// pieces with wide white between, and words break at the hole's left edge
// to go on right of it ("ex-", then "traordinarily"). The white was cut as
// a gutter, or the pieces read as a table's cells, each joining a word's
// half with a word of the line under it ("typephenates"). The lines are
// read across the hole, one paragraph.
TEST(TexFixtures, ParagraphRoundAHoleReadsAcrossIt) {
  auto md = "\n" + convert("531-shape-paragraph-round-a-hole").body + "\n";
  expect_in_order(
      md,
      {"the white between them is wide. Un", "questionably, characteristically,", "controvertibly, the type",
       "setter hyphenates ex", "traordinarily long words, administratively, envi", "ronmentally, internation",
       "ally, wherever the line must end, and a word bro", "ken at the edge of the hole continues"});
  EXPECT_EQ(count_of(md, "\n|"), 0u) << md;
}

// Five columns of justified text in a small size, their gutters (7pt) no
// wider than the word spaces stretched on their lines: no white as wide as
// a gutter is asked to be ran down the page, so the columns' lines were
// read across as one, much of the page as a table of pieces of words. Each
// column reads whole, one after the other.
TEST(TexFixtures, NarrowGuttersStillPartJustifiedColumns) {
  auto md = "\n" + convert("590-columns-narrow-gutters-justified").body + "\n";
  EXPECT_EQ(count_of(md, "\n|"), 0u) << md;
  expect_in_order(
      md, {"# Terms of use", "Ut purus elit, vestibulum ut, placerat ac, adipiscing vitae, felis.",
           "Quisque ullamcorper placerat ipsum.", "Mauris tempor ligula sed lacus.", "Suspendisse vel felis.",
           "Mauris nibh leo, facilisis non, adipiscing quis, ultrices a, dui."});
}

// An index in two columns whose references to a page and the next read
// "19f": such lines were not taken for index lines, too few of the left
// column's ended in references, and the columns were read across, each
// letter group beside the right column's. Each column reads whole.
TEST(TexFixtures, IndexReferencesToFollowingPagesKeepItsColumns) {
  auto md = "\n" + convert("591-index-references-to-following-pages").body + "\n";
  expect_in_order(
      md, {"\n**A**\n\n`A`, 22\n\n**C**\n\n`CX`, 19f\n\n`CY`, 19f\n\n`CZ`, 19f\n",
           "\n`RotZ`, 15, 19f\n\n`fontname`, 22\n", "\n`pstSphereDie`, 17\n\n**N**\n\n`normale`, 22\n",
           "\n**R**\n\n`RotX`, 19f\n\n`RotY`, 19f\n\n`RotZ`, 15, 19f\n\n**T**\n"});
}

// A Persian line with formulas in it, each in its italic, set as seen: a
// style span the reading order parts kept the whole line as seen, its words
// spelt backwards. The line reads in its order, each word whole, the words
// compared in their letters' compatibility form.
TEST(TexFixtures, RightToLeftLineWithFormulasReadInItsOrder) {
  auto md = convert("592-rtl-line-with-inline-formulas").body;
  const std::string plain = nfkc_form(md);
  expect_in_order(plain,
                  {"حداقلی این است که اگر تور", "به m همگرا باشد آنگاه باید داشته باشیم",
                   "برای مطالعه بیشتر، می‌توان به کتاب مراجعه کرد."});
  // In the style of most of its letters, not the italic of the formula seen
  // first from the left.
  EXPECT_FALSE(plain.starts_with("*")) << plain;
}

// A section's number in Persian lines, a space glyph with no room before
// its full stop: the stop was taken for a dot leader's, the line parted
// there and its halves read apart. The number reads whole, in each place
// as the heading gives it, each line in its order.
TEST(TexFixtures, RightToLeftSectionNumberStopsKeepTheirLines) {
  auto md = convert("880-rtl-section-number-stops").body;
  const std::string plain = nfkc_form(md);
  expect_in_order(plain, {"\n# \u06F1\u06F0.\u06F1 ادامه\n",
                          "\nمراجع را انتخاب کنید که بر حسب نام خانوادگی نویسنده است. در ادامه و در "
                          "(\u06F1\u06F0.\u06F1)",
                          "نمونه\u200Cهای بخش (\u06F1\u06F0.\u06F1) را در این زمینه ببینید.",
                          "(\u06F1\u06F0.\u06F1) را برای نمونه\u200Cهای بیشتر ببینید."});
}

// A vowelled Arabic paragraph set right to left by LuaTeX, its words in
// touching pieces: the pieces were joined as seen from the left, the words
// garbled and out of order. The words read whole, in order.
TEST(TexFixtures, RightToLeftVowelledWordsInTouchingPiecesReadInOrder) {
  auto md = convert("881-rtl-vowelled-words-in-touching-pieces").body;
  const std::string plain = nfkc_form(md);
  expect_in_order(plain, {"صَدِيقٌ", "جُحَا يَطلُ", "مِنهُ حِمَارَهُ", "سَوفَ", "فِي المَسَآءِ", "جُحَا:", "يَا صَدِيقِي. فَقَالَ",
                          "غَرِيبٌ", "صَدِّقُ الحِمَارَ وَتُكَذِّبُنِي؟"});
}

// An Arabic paragraph set right to left by LuaTeX in a page's right column,
// many of its letters narrower than half an em, in a face whose subset
// leaves its first glyph numbers out: words were lost, came apart or ran
// together. The paragraph reads whole, each word spaced.
TEST(TexFixtures, RightToLeftNarrowLettersSetAsReadKeepEveryWord) {
  auto md = convert("1290-rtl-narrow-letters-set-as-read-in-a-column").body;
  EXPECT_NE(
      nfkc_form(md).find(nfkc_form("\n\nهذا هو ملخص المقال. نكتب بالعربية. يتم وصف المشكلة والطرق والنتائج. "
                                   "يتم تضمين المراجع أيضاً.")),
      std::string::npos)
      << md;
}

// Vowelled Arabic set right to left by LuaTeX in a fixed-width face whose
// subset leaves its first glyph numbers out: taken for a face of varied
// widths, its words lost their first letters. Each word keeps its letters.
TEST(TexFixtures, RightToLeftFixedWidthFaceSetAsReadKeepsItsLetters) {
  auto md = convert("1293-rtl-fixed-width-face-set-as-read").body;
  expect_in_order(md, {"بِسـْمِ ٱللــَهِ", "ٱلـْحـَمـْدُ لِلــَهِ", "مـَـٰلِكِ يـَوْمِ", "صِرَٰطَ ٱلــَذِينَ", "عـَلـَيـْهِمْ غـَيـْرِ"});
}

// A licence's numbered clauses under a centred head, the warranty ones all
// in bold: the first bold clause's first lines were read as a numbered
// heading, its sentence cut off, the rest a paragraph. The head stays the
// only heading; each bold clause is one item of the list, whole.
TEST(TexFixtures, BoldNumberedClauseIsAnItemNotAHeading) {
  auto md = convert("1291-list-bold-numbered-clause-after-a-head").body;
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 NO WARRANTY"})) << md;
  EXPECT_NE(
      md.find(
          "\n11. **Because the Program is licensed free of charge, there is no warranty for the Program, to "
          "the extent permitted by applicable law. except when otherwise stated"),
      std::string::npos)
      << md;
  EXPECT_NE(md.find("repair or correction.**\n12. **In no event"), std::string::npos) << md;
  // Its first three lines at a page's foot, the rest over the page: an
  // item there too.
  auto foot = convert("1292-list-bold-numbered-clause-at-a-page-foot").body;
  EXPECT_EQ(headings(foot), (std::vector<std::string>{"1 NO WARRANTY"})) << foot;
  EXPECT_NE(foot.find("\n11. **Because the Program is licensed free of charge"), std::string::npos) << foot;
}

// Fully vowelled Arabic set right to left by XeTeX, a vowel between every
// two letters and each drawn just before its letter. Two words came out
// backwards ("ِّبَر ِهَّلِل" for "لِلَّهِ رَبِّ"), a kasra set under its letter
// parted the word's first letter from the rest ("ِبسمِ"), and words ran
// together ("إِيّاكَنَعبُدُ"). The words read whole, spaced, in order.
TEST(TexFixtures, FullyVowelledRightToLeftWordsReadInOrder) {
  const std::string plain = nfkc_form(convert("990-rtl-fully-vowelled-words").body);
  expect_in_order(plain, {"بِسمِ اللَّهِ الرَّحمٰنِ الرَّحيمِ", "الحَمدُ لِلَّهِ رَبِّ العالَمينَ", "مالِكِ يَومِ الدّينِ",
                          "إِيّاكَ نَعبُدُ وَإِيّاكَ نَستَعينُ", "اهدِنَا الصِّراطَ المُستَقيمَ"});
}

// Three surahs justified right to left in one column, fully vowelled: each
// line came in runs parted at its word spaces, their ends lined up down the
// page, and the page was read as two columns, the first surah's opening
// after its own second line. The surahs read in order, each line whole.
TEST(TexFixtures, FullyVowelledJustifiedLinesStayOneColumn) {
  const std::string plain = nfkc_form(convert("991-rtl-vowelled-surahs-one-column").body);
  expect_in_order(plain, {"بِسمِ اللَّهِ الرَّحمٰنِ الرَّحيمِ ﴿١﴾ الحَمدُ لِلَّهِ رَبِّ العالَمينَ", "إِيّاكَ نَعبُدُ وَإِيّاكَ نَستَعينُ",
                          "وَلَا الضّالّينَ ﴿٧﴾", "أَعطَيناكَ", "فَصَلِّ لِرَبِّكَ وَانحَر", "هَل أَتىٰ عَلَى",
                          "مِن نُطفَةٍ أَمشاجٍ نَبتَليهِ فَجَعَلناهُ سَميعًا بَصيرًا", "يَومًا عَبوسًا قَمطَريرًا"});
}

// A kasra under an alef with its hamza below, drawn before the alef near
// its right end, the alef narrower than the room a mark's letter was asked
// to reach past it: the kasra stood on its own, the word came apart after
// it and read it first ("ِإنّا" for "إِنّا", "الإِ نسانِ", "ِإ ﴾٣﴿نّا").
TEST(TexFixtures, VowelUnderANarrowLetterStaysOnIt) {
  const std::string plain = nfkc_form(convert("991-rtl-vowelled-surahs-one-column").body);
  for (const char* want : {"الرَّحيمِ إِنّا أَعطَيناكَ", "﴿٢﴾ إِنَّ شانِئَكَ", "عَلَى الإِنسانِ حينٌ", "كَفورًا ﴿٣﴾ إِنّا أَعتَدنا",
                           "إِنّا هَدَيناهُ السَّبيلَ إِمّا شاكِرًا وَإِمّا كَفورًا"})
    EXPECT_NE(plain.find(want), std::string::npos) << want << "\n" << plain;
}

// Persian paragraphs set right to left, each opening set in at the right
// and ending short of the left edge: measured from the left, each short
// last line opened a paragraph of its own and the next paragraph went on
// from it. The paragraphs read as the source sets them.
TEST(TexFixtures, RightToLeftParagraphsOpenSetInAtTheRight) {
  const std::string md = convert("992-rtl-paragraphs-indented-at-the-right").body;
  std::ifstream in(varo::testing::source_dir() /
                   "libs/strata/testdata/tex/992-rtl-paragraphs-indented-at-the-right.tex");
  std::string source, paragraph;
  bool body = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "\\begin{document}" || line == "\\end{document}") {
      body = line == "\\begin{document}";
      continue;
    }
    if (!body) continue;
    if (line.empty()) {
      source += paragraph + "\n\n";
      paragraph.clear();
    } else {
      paragraph += line;
    }
  }
  source += paragraph;
  ASSERT_EQ(count_of(source, "\n\n"), 2u);
  EXPECT_EQ(nfkc_form(md), source);
}

// A listing's lines numbered well apart from the code, its last two at the
// listing's own edge under lines set in, a paragraph right under it at the
// code's spacing: the two lines and the paragraph were read as a table of
// two columns, the paragraph's lines cut where the code starts ("| We come
// to | the tricky problem ..."). The lines stay in the listing, the
// paragraph whole after it.
TEST(TexFixtures, ListingsLastNumberedLinesOverAParagraphAreNoTable) {
  auto md = "\n" + convert("560-text-listing-tail-over-paragraph").body + "\n";
  EXPECT_EQ(md.find("|---"), std::string::npos) << md;
  expect_in_order(
      md, {"\n751     {wood}{\\shelfdefault}{\\toolshape}\n752 \\fi\n753 \\let\\tool@kept\\@tempa\n```\n",
           "\nWe come to the tricky problem of making sure that every tool goes back to the shelf it was"});
}

// A critical edition's line number set small in the margin before the
// fifth line, which opens with the rest of a word broken at the fourth's
// end: the number stood between the word's halves ("con-5 sectetur"). The
// word is whole, the number before it as before a line's first word.
TEST(TexFixtures, MarginLineNumberBesideABrokenWordsRestStandsBeforeTheWord) {
  auto md = convert("562-text-margin-number-in-broken-word").body;
  expect_each_once(md, {"Morbi commodo, ligula vel 5 consectetur accumsan, massa metus egestas velit"});
}

// A critical edition's page of twenty-two lines numbered every fifth line:
// four numbers, fewer than the six a page of numbered lines needs, so they
// stood in the text and broke the paragraph at each ("gravida 10 mauris",
// "15 Nulla et lectus"). Numbers each a multiple of five, five lines apart,
// are the margin's four as well: the paragraph reads whole, no number in it.
TEST(TexFixtures, FourFifthLineNumbersOnAPageAreTheMargins) {
  auto md = convert("862-text-fifth-line-numbers-few").body;
  expect_each_once(
      md, {"Morbi commodo, ligula vel consectetur accumsan,", "Curabitur dictum gravida mauris.",
           "Cras viverra metus rhoncus sem. Nulla et lectus vestibulum", "pulvinar at, mollis ac, nulla."});
  EXPECT_EQ(md.substr(0, md.find_last_not_of('\n') + 1).find("\n\n"), std::string::npos) << md;
}

// Facing pages of a parallel edition, each side's lines numbered every
// fifth line, the right-hand side's numbers flagged "5R", "10R" beside its
// lines' ends: the flagged numbers stood in the text ("who comes 5R on
// Thursdays") or as paragraphs of their own after it. They are the
// margin's as the left-hand side's are.
TEST(TexFixtures, FlaggedLineNumbersOfAParallelTextAreTheMargins) {
  auto md = convert("1000-text-right-side-line-numbers-flagged").body;
  EXPECT_FALSE(std::regex_search(md, std::regex("\\b[0-9]+R\\b"))) << md;
  expect_in_order(md, {"Morbi commodo, ligula vel consectetur accumsan,", "pulvinar at, mollis ac, nulla.",
                       "The keeper of the tools opens the shed",
                       "the smith, who comes on Thursdays and mends", "in the drawers of the old chest."});
}

// Two columns of unequal length with text across both over and under
// them, each set on at the line pitch with no white between, the next
// section's head under it all: the left column ran on into the text over
// it, and the text under them read before the right column. Each column
// reads whole, then the text under them.
TEST(TexFixtures, ColumnsBetweenTextAtTheLinePitchReadEachWhole) {
  auto md = convert("1001-columns-closed-by-text-at-line-pitch").body;
  expect_in_order(md, {"with the name of the one who took it.", "Broken tools go to the bench",
                       "strikes it from the book.", "The smith comes on Thursdays.",
                       "beside the tool\u2019s name.\n\nNew tools are bought only", "# 2 The garden"});
}

// A paragraph broken at a page's foot inside a capitalised word
// ("Suspen-"), the next page opening with a table floated to its top under
// its caption ("Tabela 1 – ..."): the caption was run on into the word as
// a compound's second half ("Suspen-Tabela 1 – Pequeno ..."). The caption
// opens a paragraph of its own.
TEST(TexFixtures, CaptionOpeningThePageIsNoHalfOfTheWordBrokenBeforeIt) {
  auto md = convert("561-float-caption-after-page-hyphen").body;
  EXPECT_EQ(md.find("Suspen-Tabela"), std::string::npos) << md;
  expect_each_once(md, {"\n\nTabela 1 \u2013 Pequeno vocabul\u00E1rio de design de livros\n\n"});
}

// Two columns, the title and the first heads atop the left one only, the
// right one opening with the text run over from it, the white under the
// last head level with the white between two paragraphs in the right one:
// the white was taken for a banner's, the right column's first paragraphs
// read before the text under the heads. The left column reads whole first.
TEST(TexFixtures, WhiteUnderAHeadAtopTheLeftColumnIsNoBanner) {
  auto md = convert("564-columns-heads-atop-left-column").body;
  expect_in_order(
      md, {"### 1.1 Lending the Tools\n\nEvery tool that leaves the shelves", "the state it came back in.",
           "Broken tools go to the bench by the window", "The keeper also keeps a list of the tools"});
}

// Notes in a box, marked by small raised letters: TeX sets each mark in
// a box that ends where its note's text begins. Each note opens with its
// letter apart from its first word, as a numbered note's does.
TEST(TexFixtures, LetterMarksOfNotesInABoxStandApart) {
  auto md = "\n" + convert("610-text-minipage-letter-notes").body + "\n";
  expect_in_order(
      md, {"\n*a* Like this one, which opens with its mark.\n", "\n*b* This note says more about the box.\n",
           "\n*c* Well, almost.\n", "\nAfter the box the text goes on as usual.\n"});
  EXPECT_EQ(md.find("aLike"), std::string::npos) << md;
}

// A list set in two columns, its items of one line on the left and of two
// on the right, so that the columns' lines stand at other heights: the
// region was taken for a sparse table and read across, each left item run
// into the right line beside it. Some items end in a letter with a raised
// and a lowered script stacked on it, the lowered one boxed inside the
// raised one's width: it read as a line of one letter after its item.
// Each column reads down, each item whole.
TEST(TexFixtures, ListInTwoColumnsReadsDownEachColumn) {
  auto md = "\n" + convert("600-list-two-columns-staggered-items").body + "\n";
  EXPECT_EQ(count_of(md, "\n|"), 0u) << md;
  expect_in_order(md, {"\n- `\\Bc` ⇒ B− c\n", "\n- `\\Bs` ⇒ B0 s\n", "\n- `\\Kl` ⇒ K0 L\n",
                       "\n- `\\Ks` ⇒ K0 S\n", "\n- `\\T` ⇒ t\n", "wild plum", "`\\Wp` ⇒ w", "red onion",
                       "yellow squash", "`\\Ys` ⇒ y", "cherry tomato", "`\\Ct` ⇒ c"});
}

// A Cyrillic paragraph in a condensed face whose word spaces are squeezed
// to a ninth of an em, as a tight line of such a face sets them, its
// letters set advance to advance: under the eighth of an em that parted the
// words of such a run, the line ran together into one word. Each paragraph
// keeps its words.
TEST(TexFixtures, CyrillicWordSpacesSqueezedToANinthOfAnEmPartWords) {
  auto md = convert("601-text-cyrillic-tight-word-spaces").body;
  expect_each_once(md, {"Первый абзац набран как обычно, его слова разделены обычным пробелом шрифта,",
                        "Второй абзац набран с пробелами, сжатыми до девятой доли кегля, как их сжимает "
                        "плотная строка узкого шрифта.",
                        "Последний абзац снова набран обычным пробелом шрифта."});
}

// A Latin face whose letters touch, its word spaces squeezed to 0.11 em
// (Alegreya's small capitals in a tight justified line): the words ran
// together, after a comma too. A formula's italic letters, each set its
// correction apart (0.108 em after an "f"), stay one word.
TEST(TexFixtures, LatinWordSpacesSqueezedToANinthOfAnEmPartWords) {
  auto md = convert("860-text-latin-tight-word-spaces").body;
  expect_each_once(md,
                   {"The first paragraph is set with the face\u2019s own word space,",
                    "The second paragraph has its word spaces squeezed to a ninth of an em, as a tight "
                    "line of small capitals squeezes them, yet each word stands apart, after a comma too.",
                    "dvipsfoo and ofoo stay whole."});
}

// Two paragraphs of two lines side by side between rules (paracol's
// columns before a synchronized switch), a word broken on each side: too
// few pieces for columns to be looked for, they read across, each line
// into the other's ("a synchro- This right-column ... synnized"). Each reads
// whole now; a label beside a two-line entry still opens the entry. So do
// two such paragraphs over a heading, twelve-point lines beside a gutter
// of ten points, narrower than they are high, two alone on a page whose
// first lines are set in by the same indent, no word broken, and an
// example's two-line source beside the paragraph it sets (its rows read
// across, code into text); two rows of a table of commands beside what
// they set still read row by row.
TEST(TexFixtures, ShortParagraphsSideBySideReadApart) {
  const struct {
    const char* fixture;
    std::vector<const char*> pieces;
  } cases[] = {
      {"861-order-short-paragraphs-side-by-side",
       {"This left-column paragraph precedes a synchronized column-switching.\n\n",
        "This right-column paragraph precedes a synchronized column-switching.\n\n",
        "[Mas04] Werner Massa. Crystal structure determination. Second edition."}},
      {"2661-order-parallel-columns-two-lines-a-side",
       {"The ferry leaves the harbour regularly at seven.\n\n",
        "La barca sale del puerto todas las mañanas temprano.\n\n", "# 1 The island / La isla\n\n",
        "The island lies an hour to the west of the harbour"}},
      {"2781-two-line-source-beside-its-result",
       {"\n\n```\n{\\itshape This is not true either.\nBut remember I am a liar.}\\par\n```\n\n",
        "\n\n*This is not true either. But remember I am a liar.*\n\n",
        "\n\n`\\textit{some italic words}` *some italic words* `\\textbf{some bold words}` **some bold "
        "words**\n\n"}},
      // The right one's last line on the second page a single word.
      {"2831-order-parallel-paragraphs-two-lines-indented",
       {"*The left column says why the page holds so little text this time.*\n\n",
        "The right column shows how a page without anything else on it looks.\n\n",
        "*The left column tells us what comes next with the columns.*\n\n",
        "Shortly we will close the columns of environments."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    expect_in_order(convert(c.fixture).body, c.pieces);
  }
}

// Two minipages of entries side by side (a CV's degrees beside its posts,
// each a head over a line or two), centred on each other so that their
// lines stand at heights of their own: their short lines made the page a
// sparse table, read across, an entry of one side inside a row of the
// other's. Each column reads whole, the left one first, each entry's head
// in bold (cm-super's bold small capitals, SFXC1000).
TEST(TexFixtures, EntriesInTwoMinipagesSideBySideReadColumnByColumn) {
  auto md = "\n" + convert("1211-order-entries-in-two-minipages-side-by-side").body + "\n";
  expect_in_order(md, {"\n# Degrees\n", "\n## September 2007\n",
                       "\nCertificate of computing and networks, second level (Bordeaux)\n",
                       "\nDegree in pure mathematics (University of Bordeaux)\n", "\n# Languages\n",
                       "Spanish", "\n# Work history\n", "\n**2003 - 2006**\n",
                       "\nSupply teacher, then on contract, of mathematics, *State schools of the region*\n",
                       "\nPrivate tutor of mathematics\n", "\n# Interests\n",
                       "\nBooks on sequences of numbers, an introduction to typesetting\n",
                       "\nScience fiction, fantasy, comedy\n"});
  EXPECT_EQ(count_of(md, "|"), 0u) << md;
}

// Two columns of entries, as a CV sets them: over a fan of rays drawn in
// light grey a quarter opaque (taken for a drawing over the white between
// them), or from one top with their heads and a line further down level
// (one line in eight level was all the columns allowed), read as one
// sparse table across both. Each reads down, its heads heads.
TEST(TexFixtures, EntriesSideBySideReadColumnByColumnOverFaintRaysOrWithALineLevel) {
  for (const char* name : {"1360-order-entries-side-by-side-over-faint-rays",
                           "1361-order-entries-side-by-side-a-line-or-two-level"}) {
    SCOPED_TRACE(name);
    auto md = "\n" + convert(name).body + "\n";
    expect_in_order(
        md,
        {"\n# Degrees\n", "\nCertificate of computing and networks, second level (Bordeaux)\n",
         "\nDegree in pure mathematics (University of Bordeaux)\n", "\n# Languages\n", "\n# Work history\n",
         "\nSupply teacher, then on contract, of mathematics, *State schools of the region*\n",
         "\n# Interests\n", "\nScience fiction, fantasy, comedy\n"});
    EXPECT_EQ(count_of(md, "|"), 0u) << md;
  }
}

// A drawing made by METAFONT (mfpic's) is one glyph of a Type 3 font with
// no Unicode, left out of the text: unseen, the drawing's inside let white
// run across the page between its labels, and the labels at its top read
// among the left column's paragraphs, before its head. They read with the
// figure, after the column.
TEST(TexFixtures, MetafontDrawingKeepsItsLabelsOutOfTheColumnBesideIt) {
  auto md = "\n" + convert("1362-order-metafont-figure-beside-a-column").body + "\n";
  expect_in_order(md, {"\nAll this is possible by using an interface", "\n# 1 The interface\n",
                       "\nThe first was the begin command", "increasing on", "Figure 1: Rising curve",
                       "\nThese commands show how"});
}

// A contents column beside the text of a two-column page, its page
// numbers flush right a column gap before the right column's lines: the
// white before the numbers, wider than that gap, parted them from their
// entries, the numbers' column made the page a sparse table, and each
// entry read into the right column's line beside it. Each entry keeps its
// number on a line of its own, and the right column's paragraphs read
// whole.
TEST(TexFixtures, ContentsColumnBesideTheTextKeepsItsNumbers) {
  auto md = "\n" + convert("602-contents-column-beside-text").body + "\n";
  expect_in_order(md, {"\nI. Introduction 1\n", "\nII. The roof 1\n", "\nA. Felt 1\n", "\nB. Shingles 1\n",
                       "\nIII. The floor 1\n", "\nA. Bearers 1\n", "\nIV. The door 1\n", "\nA. Hinges 1\n",
                       "\nB. Locks 1\n"});
  expect_each_once(
      md, {"\nA roof of felt lasts about ten years, a roof of boards with shingles much longer. Look "
           "at it after every storm and mend a torn strip at once.\n",
           "\nLay the felt from the eaves up, each strip over the one below it.\n"});
}

// A BSD man page's options whose tags fit beside their text ("-4  Forces
// shelf to count ..."), among options whose tags stand over it: the ones
// beside were read as rows of a table, their faces lost, while the others
// stayed paragraphs. A line of names in typewriter type justified to the
// measure, its spaces stretched wide, read as a listing once out of the
// table. Each option is a paragraph from its tag to its last sentence; the
// dashed list under them stays a list.
TEST(WriterFixtures, GroffOptionsBesideTheirTextAreNoTable) {
  auto md = "\n" + convert("550-table-groff-options-beside-their-text", "writers").body + "\n";
  EXPECT_EQ(md.find("| "), std::string::npos) << md;
  EXPECT_EQ(count_of(md, "```"), 0u) << md;
  const WholeParagraph paragraphs[] = {
      {"`-4` Forces `shelf`", "by fours only."},
      {"`-6` Forces `shelf`", "by sixes only."},
      {"`-A` Enables the lending", "in the lending book."},
      {"Lending should be enabled", "through the lending book."},
      {"`-D` Does not start the keeper", "option off."},
      {"`-f` `book` Names another lending book.",
       "`˜/.shelf.book`, `$XDG_CONFIG_HOME/shelf/shelf.book` or `˜/.config/shelf/shelf.book`."},
  };
  expect_whole_paragraphs(md, paragraphs);
  expect_in_order(md, {"\n- in the book at the door;\n- in the keeper’s own book;\n- in a note pinned"});
}

// A man page's tags that are a lone mark in bold ("*", "-"), the text at
// the tags' indent beside them: read as a list's bullets, the mark was
// lost and its text became a list item. Each tag opens its paragraph; the
// bullets in the text's face under them stay a list.
TEST(WriterFixtures, GroffLoneMarkTagsAreNoBullets) {
  auto md = "\n" + convert("551-text-groff-lone-mark-tags", "writers").body + "\n";
  const WholeParagraph paragraphs[] = {
      {"**\\*** Expands to the names of the shelves", "a word of its own."},
      {"**@** Expands to the names", "put up."},
      {"**-** Expands to the marks", "since then."},
      {"**?** The mark before it", "left out."},
      {"**\\*** The mark before it", "any number of times."},
  };
  expect_whole_paragraphs(md, paragraphs);
  expect_in_order(md, {"\n- the tools on their shelves;\n- the lending book at the door.\n"});
}

// A man page's tags written out in the text's face (a page made from
// other markup: "--dust-every-shelf <shelf name>", "-l, --lend
// <tool[:neighbour]>"), each alone on its line over its text hung a few
// ems in: the tag stood as a paragraph of its own, its text parted from
// it. Each tag opens its text's paragraph; the note under an option's text
// stays a paragraph of its own.
TEST(WriterFixtures, GroffPlainOptionTagOpensItsText) {
  auto md = "\n" + convert("552-text-groff-plain-option-tag-over-its-text", "writers").body + "\n";
  const WholeParagraph paragraphs[] = {
      {"--dust-every-shelf \\<shelf name> (SHELVES) Dusts every shelf", "to the back wall."},
      {"-l, --lend \\<tool[:neighbour]> (LOANS) Lends the tool", "in the lending book."},
      {"--keep-going (COUNT) Goes on counting", "the list of lost ones."},
      {"If --keep-going is given", "the last one counts."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// A man page set ragged (groff's .ad l), a tag in bold beside its text: the
// text's first line, short of the measure by less than the next line's
// first word, was read as a line that ended short, and the lines hung
// under it as a paragraph of their own, the sentence broken between them.
// Each tag's text is one paragraph.
TEST(WriterFixtures, GroffRaggedTaggedLineGoesOnUnderIt) {
  auto md = "\n" + convert("553-text-groff-ragged-tagged-line-goes-on", "writers").body + "\n";
  const WholeParagraph paragraphs[] = {
      {"**a** Lift the keeper’s", "set to count by shelves."},
      {"**--every-shelf-in-turn** Count the tools", "every shelf in turn."},
      {"**c** Show the true name", "thus not shown."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// A man page's exit codes, each number in the text's face beside its
// text and set close under the one above: a code's text wrapped onto the
// lines hung at the text's edge opened a paragraph there, mid-sentence,
// and a code after a finished sentence ran on into the paragraph above.
// Each code opens its paragraph, all its text in it.
TEST(WriterFixtures, GroffNumberedCodesBesideTheirTextStayWhole) {
  auto md = "\n" + convert("554-text-groff-numbered-codes-beside-their-text", "writers").body + "\n";
  const WholeParagraph paragraphs[] = {
      {"7 Failed to open", "the workshop’s door."},
      {"8 Weird reply", "the keeper could not read."},
      {"9 Shelf access denied.", "that is not in the workshop."},
      {"12 During a count", "the time ran out."},
      {"13 Weird answer", "the note sent back."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// A man page's list of an option's values, each a name in lower case in
// the text's face alone on its line over its text hung under it (groff's
// .TP with a plain tag): each name stood as a paragraph of its own, parted
// from its text. Each name opens its text's paragraph; the note after the
// list stays apart.
TEST(WriterFixtures, GroffPlainNameTagsOpenTheirText) {
  auto md = "\n" + convert("555-text-groff-plain-name-tags-over-their-text", "writers").body + "\n";
  const WholeParagraph paragraphs[] = {
      {"every-shelf the keeper dusts each shelf", "the most thorough one."},
      {"dusty-only the keeper dusts only", "look dusty"},
      {"pause-after=days dusting is put off", "number of days"},
      {"The method is written", "book of the keepers."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// A man page's marks of a pattern described one by one, each tag a mark
// in bold ("+", "{n}", "{n,}") beside a sentence: read as a table's rows,
// their faces lost. Each mark opens its paragraph.
TEST(WriterFixtures, GroffMarksBesideTheirTextAreNoTable) {
  auto md = "\n" + convert("556-table-groff-marks-beside-their-text", "writers").body + "\n";
  EXPECT_EQ(md.find("| "), std::string::npos) << md;
  const WholeParagraph paragraphs[] = {
      {"**+** The mark before it", "once or more times."},
      {"{*n*} The mark before it", "exactly *n* times."},
      {"{*n*,} The mark before it", "a keeper’s own habit."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// A slide shown as a figure, a dark panel holding its title and a bulleted
// list over the caption: the list's last item, a short sentence of three
// words, was taken for a label of the drawing, its marker read as its
// first word, and left out. It stays in the list after the longer item.
TEST(TexFixtures, ShortBulletOfASlideFigureStays) {
  auto md = convert("580-figure-slide-short-bullet-kept").body;
  expect_in_order(md, {"- Catching one takes a great deal of patience and skill.\n- Turn it around.\n",
                       "Figure 1: The slide in the dark theme"});
}

// A book's copyright page after its title page, opening with the title in
// capitals and the copyright ("THE LENDING SHELF. Copyright © 2008 by
// ..."), a blank line under it: the line names a copyright and the title's
// heading and stands apart at the page's top, and was dropped as a head,
// though it is a sentence ending after the title's capitals, set once. It
// opens the page's text.
TEST(TexFixtures, CopyrightSentenceAtopItsPageStays) {
  auto md = convert("581-text-copyright-line-atop-its-page").body;
  expect_in_order(
      md, {"THE LENDING SHELF. Copyright © 2008 by A. B. Keeper and C. D. Lender\n\nNo rights reserved.",
           "Set in the workshop"});
}

// Three narrow columns of justified text, a few words a line and the white
// between words stretched wide: the second and third columns, taken
// together, filled little of their width, so the three were fused into a
// table, row by row across the columns. Each column reads down, on into
// the next.
TEST(TexFixtures, NarrowJustifiedColumnsReadDown) {
  auto md = convert("582-columns-narrow-justified-three").body;
  EXPECT_EQ(md.find("| "), std::string::npos) << md;
  expect_in_order(
      md, {"The keepers of the workshop write every tool that leaves the shelves into the lending book, "
           "with the name of the borrower and the day it went, so that nothing is",
           "the keeper looks it over, cleans it and puts it back on its shelf",
           "came back in, good or worn or broken. Broken tools are set aside",
           "melted down and forged again into something useful, nails or hooks",
           "many winters before the oldest of them was born."});
}

// The same columns' lines whose words are stretched furthest ("lost
// between the", "tool comes back") snap to the centre of their column and
// were read as centred lines, each a paragraph of its own. Set flush with
// the lines around them, both edges, they are the paragraph's lines.
TEST(TexFixtures, StretchedLinesOfAJustifiedColumnStayInTheirParagraph) {
  auto md = convert("582-columns-narrow-justified-three").body;
  expect_each_once(
      md, {"the day it went, so that nothing is lost between the seasons. When a tool comes back the "
           "keeper looks it over"});
  EXPECT_EQ(count_of(md, "\n\n"), 0u) << md;
}

// A listing in a drawn frame, a box of a few points drawn against the
// frame's side halfway down (a node's marker): the box's rules parted the
// frame into rows and a column, so the listing was read as a table of one
// column, its lines run together in each cell. The box parts nothing; the
// listing stays a listing, a line each.
TEST(TexFixtures, SmallBoxAtAFramesSideMakesNoTable) {
  // The box against the frame's left side, and against its right.
  for (const char* stem : {"620-text-framed-listing-small-box-at-its-side",
                           "624-text-framed-listing-small-box-at-its-right-side"}) {
    auto md = convert(stem).body;
    EXPECT_EQ(md.find("| "), std::string::npos) << stem << "\n" << md;
    expect_in_order(
        md, {"The keeper draws each shelf", "```\n 1 \\shelf[oak,width=2m]\n 2    (front wall.left end)\n",
             " 7    (back wall.left end)\n 8    to\n 9    (back wall.right end)\n",
             "14    (side wall.right end)\n15 ;\n```", "Each shelf is drawn from its left end"});
  }
}

// A draft's keys set small over the places they mark, marks close enough
// that each key runs over the next: a key set over the middle of a longer
// one, in other letters, was taken for that one drawn again and the longer
// key dropped, and two keys then ran together. Every key stays, each a
// word of its own.
TEST(TexFixtures, KeysSetOverEachOtherAllStay) {
  auto md = convert("621-text-key-labels-set-over-each-other").body;
  expect_in_order(md, {"the keeper counts them",
                       "shelf.oak shelf.oak.count shelf.pine shelf.pine.count shelf.birch shelf.birch.count",
                       "Lent this week: 4 + 10 + 6 = 20 tools."});
}

// Three columns filled to the foot of the page and two footnotes under
// them, closer than a banner's white, the first note ending in a short
// line between lines that run across the gutters: only a last line at the
// very foot went with the notes, so they were never cut off, and the
// gutter parted them with the first column, into the middle of its
// sentence. The notes come after all three columns.
TEST(TexFixtures, FootnotesUnderThreeColumnsFollowTheColumns) {
  auto md = convert("622-columns-footnotes-under-three-columns").body;
  expect_in_order(md, {"the tree is set straight against a stake driven in first, then the soil is trodden",
                       "In the first year the grass", "the weak shoots cut back.",
                       "By the third summer the first blossom opens", "1 The stake goes in before the tree",
                       "after the trees and the roots.", "2 A mulch of straw keeps the soil damp."});
}

// Macros' names in the margin beside a paragraph's first two lines, the
// first line ending in a word broken over to the second, the names in a
// bitmap typewriter face that nothing names typewriter: the second name
// was read as no name and stood between the halves of the word ("stan-",
// the name, "dard"). The word is whole after the name, as where the face
// is known.
TEST(TexFixtures, BitmapNameBesideTheRestOfABrokenWordLeavesItWhole) {
  auto md = convert("623-text-bitmap-margin-names-beside-broken-word").body;
  expect_in_order(md, {"as the \\txt standard macro", "The next paragraph starts here"});
  EXPECT_EQ(count_of(md, "stan-"), 0u) << md;
}

// A negation slash over a relation no face on the writer's system draws
// ("⫅̸" without a math face), quoted: LibreOffice leaves the relation out
// and draws the slash from the line's own face after the rest of the line,
// at the right edge of the opening quote, no glyph set back beside it. The
// slashes were read after the piece they fall in ("(\"\"̸ , \"\")", one
// after the paragraph's stop). Each follows its opening quote, the relation
// lost as it is on the page.
TEST(WriterFixtures, LibreOfficeSlashesOverARelationNoFaceDrawsStayInPlace) {
  for (const char* fixture : {"670-text-lo-no-math-face-quoted-negated-subsets",
                              "671-text-lo-docx-no-math-face-quoted-negated-subsets"}) {
    auto md = "\n" + convert(fixture, "writers").body + "\n";
    std::vector<std::string> lines;
    for (auto line : source_lines(fixture)) {
      if (line.empty()) continue;
      for (const char* lost : {"\u2AC5", "\u2AC6"})
        for (size_t at; (at = line.find(lost)) != std::string::npos;) line.erase(at, 3);
      lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u) << fixture;
    expect_rows_in_order(md, lines, std::string(fixture) + ": ");
    EXPECT_EQ(count_of(md, "\u0338"), 2u) << fixture << "\n" << md;
  }
}

// A DOCX table whose last row's later cells wrap past its label and the
// cell beside it ("leg joints (14)," over "battens (2)" beside "the dogs in
// a" over three lines more), a paragraph under it: the table's run of rows
// ended at the row's first line, where the label ended, and the lines under
// it were read as text after the table, the last two cells' lines
// interleaved ("battens (2) split top"). The row reads whole.
TEST(WriterFixtures, LibreOfficeDocxLaterCellsWrappedPastTheLabelStayInTheirRow) {
  const char* fixture = "672-table-lo-docx-later-cells-wrapped-past-the-label";
  auto md = "\n" + convert(fixture, "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  auto rows = source_body_rows(fixture, "| bench ");
  ASSERT_EQ(rows.size(), 3u);
  expect_rows_in_order(md, rows);
  EXPECT_NE(md.find(rows.back() + "\n\nOver the benches read that week,"), std::string::npos) << md;
}

// A table through pandoc's ODT and LibreOffice whose first row breaks over
// a page, the rest of it carried under the bold head repeated there: its
// label's lines beside other cells' ("swallow the" beside "one table
// cell"), its last line alone ("them"), the second cell carried none. The
// lines were read into the head ("fault swallow the text between them",
// "test and heading as dBoxesStaysTex t"), and the two pages' tables, their
// heads no longer alike, stayed apart. The head reads once, and the carried
// lines are a row of their own, each cell in its column.
TEST(WriterFixtures, LibreOfficeRowCarriedUnderABoldHeadIsNoPartOfIt) {
  auto md = "\n" + convert("673-table-lo-row-carried-under-a-bold-head", "writers").body + "\n";
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n| fault |"), 1u) << md;
  expect_in_order(md, {"\n| fault | fixture (writer) | before | after | test |\n",
                       "\n| swallow the text between them |  | one table cell | and heading as such | "
                       "dBoxesStaysText |\n",
                       "\n| page-bottom notes dropped in the whole document |"});
}

// Blocks of three justified columns one under another, each under a short
// head in its first column with a blank line's white over and under it,
// too thin for a banner. The region was cut at the last gutter first, two
// columns on one side, and the first block's third column read after the
// second block; the second block's rows, three cells each under a third
// of the page wide, were taken for a table cut off over its columns'
// last line; and lines of a column whose words are spread round a wide
// stop were read as a table of two columns. Each block reads down under
// its head, column by column.
TEST(TexFixtures, BlocksOfThreeColumnsUnderHeadsReadBlockByBlock) {
  auto md = convert("680-columns-blocks-of-three-under-heads").body;
  EXPECT_EQ(count_of(md, "| "), 0u) << md;
  expect_in_order(md, {"Nulla malesuada porttitor diam. Donec felis erat, congue non, volutpat at, tincidunt",
                       "felis eu massa.\n\nShrink and color first rule only\n\nLorem ipsum dolor sit amet",
                       "cursus luctus mauris.\n\nShrink and color second and third rules only\n\n"});
  // The same text in each block that holds it, whole.
  EXPECT_EQ(count_of(md, "auctor semper nulla. Donec varius orci eget risus. Duis nibh mi"), 3u) << md;
  EXPECT_EQ(count_of(md, "auctor lorem non justo. Nam lacus libero, pretium at, lobortis vitae"), 2u) << md;
}

// Blocks of four narrow justified columns, the second under a head: cut at
// its last gutter, three columns on one side, the first block's last column
// read after the second block. A line whose words are spread wide snaps to
// its column's middle, and a sentence ending there ("metus rhoncus sem.")
// broke the paragraph before the next line's capital.
TEST(TexFixtures, BlocksOfFourColumnsUnderHeadsReadBlockByBlock) {
  auto md = convert("681-columns-blocks-of-four-under-heads").body;
  const auto head = md.find("luctus mauris.\n\nGrowing and fading circles\n\nLorem ipsum");
  ASSERT_NE(head, std::string::npos) << md;
  for (const auto& half : {md.substr(0, head), md.substr(head)})
    EXPECT_EQ(count_of(half, "tortor sed accumsan bibendum, erat ligula aliquet magna"), 1u) << md;
  EXPECT_EQ(count_of(md, "metus rhoncus sem. Nulla et lectus vestibulum urna"), 2u) << md;
}

// A paragraph set in the shape of a nut, a hole in its middle: the lines
// across the hole, their spaces stretched wide, were cut off as a table's
// rows and the hole's white cut as a gutter, the left halves read down
// before the right ones, or read as a table's cells. The paragraph's whole
// lines run on right over and under them: each line reads across the hole.
TEST(TexFixtures, ShapedParagraphReadsAcrossItsHole) {
  auto md = convert("683-text-shaped-paragraph-with-hole").body;
  EXPECT_EQ(count_of(md, "| "), 0u) << md;
  expect_in_order(
      md, {"When a tool comes back the keeper looks it over, cleans it and puts it back on its shelf, "
           "and writes in the book that it came back in, good or worn or broken.",
           "aside for the smith, who takes them at the end of each month, and they",
           "hooks or the rings that hold the handles on the doors."});
}

// The same shape, its lines across the hole ending in words TeX broke at a
// hyphen there ("ap-", the hole, "propriate"): the halves stood apart, the
// hyphen kept, as no word's end over a line's end does. Each is one word.
TEST(TexFixtures, ShapedParagraphJoinsWordsBrokenAtItsHole) {
  auto md = convert("2470-text-shaped-paragraph-broken-at-hole").body;
  for (const char* word : {"requires appropriate conditions", "considerable patience and",
                           "extraordinarily dependable documentation", "they encounter, irregularities",
                           "discolourations and deformations"})
    EXPECT_EQ(count_of(md, word), 1u) << word << "\n" << md;
  EXPECT_EQ(count_of(md, "- "), 0u) << md;
}

// A doc-package index in two columns with the page's folio of the count
// ("1 / 1") just under the last line of the right column: the folio was no
// reference, so the right column's references were cut off from their
// names as a column of their own and read after it ("\TN@ternalign . . .",
// then "342", "368" at the page's end). Each entry keeps its references;
// the folio and the stamp up the margin follow the index.
TEST(TexFixtures, DocIndexKeepsReferencesOverAFolioOfTheCount) {
  auto want = doc_index_of_source("630-index-doc-margin-stamp");
  ASSERT_GT(want.size(), 40u);
  auto md = convert("630-index-doc-margin-stamp").body;
  auto got = doc_index_of_markdown(md);
  ASSERT_GE(got.size(), want.size()) << md;
  got.resize(want.size());
  EXPECT_EQ(got, want) << md;
  expect_in_order(md, {"`\\TN@turnstonealign` . . . . . . . . . . 355", "1 / 1", "shorebirds [rev.2.4"});
}

// Titles in capitals spaced out letter by letter a fifth of an em apart
// (classicthesis' chapter heads): each letter gap took a space, and the
// words read as letters ("A B S T R AC T", "L I S T O F F I G U R E S").
// The letters close up into their words; the word spaces stay.
TEST(TexFixtures, LetterSpacedCapitalsReadAsWords) {
  auto md = convert("631-text-letterspaced-capitals").body;
  expect_in_order(md, {"A CLASSIC THESIS STYLE\n", "ABSTRACT\n",
                       "Short summary of the contents in English, set", "LIST OF FIGURES"});
}

// Words in lower case opening with a capital, spaced out letter by letter
// (a head tracked a sixth of an em): the mixed case read as a specimen's
// letters, each apart ("P r o o f o f T h e o r e m"). Each capital opens
// its word after a word space, none after a letter gap: the letters close
// up into their words.
TEST(TexFixtures, LetterSpacedWordsInMixedCaseReadAsWords) {
  auto md = "\n" + convert("3140-text-letterspaced-mixed-case-words").body + "\n";
  for (const char* line :
       {"\nProof of Theorem\n", "\nNotes and Remarks\n", "\nsee the appendix for details\n"})
    EXPECT_NE(md.find(line), std::string::npos) << line << "\n" << md;
  EXPECT_NE(md.find("keeps the face’s own spacing."), std::string::npos) << md;
}

// A font's chart of its glyphs, ruled, a label for each pair of rows set
// beside the table between them: a rule between two rows, short, both rows
// centred on it and the label at its height, read as a fraction's bar, and
// the rows were joined as "(a 97 b 98 … f 102)/(h 104 … m 109)". The cells'
// rules meet the bar; the rows read in turn.
TEST(TexFixtures, RuleOfAGlyphChartIsNoFractionBar) {
  auto md = convert("632-table-glyph-chart-rules").body;
  EXPECT_EQ(md.find(")/("), std::string::npos) << md;
  expect_in_order(md, {"a 97 b 98 c 99 d 100 e 101 f 102", "h 104 i 105 j 106 k 107 l 108 m 109"});
}

// An address in typewriter type broken between any two letters (`\url`
// with no link to follow): the lines it runs on to, wholly or mostly
// typewriter, were read as listings, cutting the sentence in three. They
// go on in the paragraph, and a line that opens with two words before a
// long address is the paragraph's too. A rest of an address that ends
// short, room left for the next line's first word, ends its paragraph (or
// its box); a listing after a line ending in typewriter type stays one.
TEST(TexFixtures, BrokenAddressesGoOnInTheirParagraph) {
  auto md = convert("690-code-url-broken-lines").body;
  expect_in_order(
      md, {"kept at `https://archive.example.org/workshop/lending/notes/2024/spring/"
           "the-newest-tools-and-who-borrowed-them-first/index.html` as they were first written.\n\n",
           "Or see `https://archive.example.org/workshop/lending/returns/2024/broken-and-mended-tools.html`"
           "\n\nthen the smith",
           "listed at `https://archive.example.org/workshop/shelves/2024/`\n\n`mend-tools` writes",
           "the lending book is at `https://archive.example.org/workshop/lending/book/2024/`\n\n"
           "and the returns book is at `https://archive.example.org/workshop/returns/book/2024/`\n\n",
           "called `count-returns`\n\n```\ncount-returns --year 2024\n```\n\nand its total"});
}

// Hook names stacked down the margin beside the paragraph that describes
// them, each of the first two on a line of the text that runs out to the
// measure mid-sentence: the two lines were read as a table's rows, name
// and value, the sentence cut into cells. The text reads whole; a table of
// options with short values in lower case stays a table.
TEST(TexFixtures, NamesStackedBesideProseAreNoTable) {
  auto md = convert("691-table-margin-names-beside-prose").body;
  expect_in_order(md,
                  {"`lend/before` The keepers offer a number of hooks into which packages or the user can "
                   "add code to `lend/after` support different uses of the lending book. These are:",
                   "The script takes these options:\n\n| –lend | write a tool into the book and |"});
  EXPECT_EQ(count_of(md, "\n|---|---|\n"), 1u) << md;
}

// A photograph at a page's top, and another at a page's foot, each with
// its credit set small right against it: the credits name a copyright and
// a licence and stand at the page's edge, and were dropped as a head and a
// foot. They stay with their pictures; a copyright line at a foot well
// apart from the picture over it is still the page's foot.
TEST(TexFixtures, PictureCreditsAtThePageEdgeStay) {
  auto md = convert("640-text-picture-credit-at-page-edge").body;
  expect_in_order(md, {"Copyright by Ada Painter, Free Documentation License, Low Resolution\n\n",
                       "# What the carving shows", "The second stone stands by the gate.",
                       "Copyright Ben Mason, Free Documentation License, Low Resolution",
                       "The third stone lies in the field"});
  EXPECT_EQ(md.find("Village Society"), std::string::npos) << md;
}

// A title page: a long abstract run across the page, and right under it,
// a line's white between (less than a banner's), the contents in two
// columns. No white parted the abstract from the columns and no column
// was found under the abstract's lines, so the contents were read row by
// row across both columns. The columns read one after the other.
TEST(TexFixtures, ContentsColumnsUnderAnAbstractReadDown) {
  auto md = convert("641-contents-two-columns-under-abstract").body;
  expect_in_order(
      md, {"in the pages that follow, together with the code of the package and of the scripts.\n\n",
           "# Contents\n\n**1 Changes 1**\n\n**2 Installation 2**\n\n", "3.2 Carrying them out . . . . . 2",
           "**4 Using the package 2**\n\n4.1 Reading the notes", "4.3 Loading further files . . . . 2",
           "**5 Implementation 3**", "5.2.3 post-merge.py . . . . 3\n\n**6 Code 3**"});
}

// A BSD man page's commands (groff's mdoc), each tag a command's syntax
// too long for its line and wrapped onto the text's indent, or set over the
// command's other name in a display hung deeper: the wrapped part opening
// with a bracket, or set in typewriter type, stood apart or as a listing;
// the text right under the wrapped part, or under a display mostly in
// bold, or under one snapped to a centre, opened a paragraph of its own.
// Each command's syntax, other name and text are one paragraph.
TEST(WriterFixtures, GroffWrappedCommandTagsKeepTheirText) {
  auto md = "\n" + convert("660-text-groff-wrapped-command-tags-keep-their-text", "writers").body + "\n";
  EXPECT_EQ(md.find("```"), std::string::npos) << md;
  const WholeParagraph paragraphs[] = {
      {"`refill-shelf` [`-k`]", "`remain-on-loan` option)."},
      {"`pick-keeper` [`-NrZ`]", "all the keepers of the workshop."},
      {"`show-notes` [`-JT`]", "`note-limit` option."},
      {"`drop-key` [`-anq`]", "all tools are dropped."},
      {"`%shelf-changed` `name", "has changed to `value`."},
  };
  expect_whole_paragraphs(md, paragraphs);
  expect_in_order(md, {"[`shell-command`] (alias: `refills`) Fill a shelf", "[`template`] Put a shelf",
                       "[`-t` `target-keeper`] (alias: `shownotes`) Show", "`key` (alias: `drop`) Drop",
                       ": `value` The value"});
}

// A man page's tagged list of plain words (groff's .TP with a tag in the
// text's face), each word beside its sentence and the items set apart by
// a skip: read as a table's rows; the text's next line under a full first
// line ending in a comma or a word stood apart, and so did the one under a
// first line ending a sentence where the items of a line each set the
// page's commonest spacing. Each word opens its paragraph, all its text in
// it.
TEST(WriterFixtures, GroffPlainWordTagsBesideTheirTextAreParagraphs) {
  auto md = "\n" + convert("661-table-groff-plain-word-tags-beside-their-text", "writers").body + "\n";
  EXPECT_EQ(md.find("| "), std::string::npos) << md;
  const WholeParagraph paragraphs[] = {
      {"count Count the tools", "on the shelves."},
      {"sweep Sweep the floor", "the day is over."},
      {"dust Dust the shelves", "the window sill too."},
      {"lend If the tool", "back on its shelf."},
      {"policy Lends the tool", "of the keeper’s habit."},
      {"%C*k* The day the tool", "the book’s own dates."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// A man page's list of values named by two plain words each (groff's .TP,
// "hand tools"), each name too wide for its room and alone on its line over
// its text, which goes on in lower case: each name stood as a paragraph
// of its own, parted from its text. Each name opens its text's paragraph;
// the note after the list stays apart.
TEST(WriterFixtures, GroffPlainTwoWordNamesOpenTheirText) {
  auto md = "\n" + convert("662-text-groff-plain-two-word-names-over-their-text", "writers").body + "\n";
  const WholeParagraph paragraphs[] = {
      {"hand tools can be lent", "at the door."},
      {"power tools should not be lent", "for a day at most."},
      {"borrowed tools are given back", "lent out again."},
      {"The keeper counts the tools", "once a week."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// A man page's reference to a section, its name in bold broken over a
// full line's end and its last word alone on the paragraph's last line
// ("(see LENDING" over "BOOK)."): the last line, in bold, stood as a
// paragraph of its own. The name runs on in its paragraph.
TEST(WriterFixtures, GroffBoldNameBrokenOverALineRunsOn) {
  auto md = "\n" + convert("663-text-groff-bold-name-broken-over-a-line", "writers").body + "\n";
  const WholeParagraph paragraphs[] = {
      {"A tool that is not back", "(see **LENDING BOOK**)."},
      {"The keeper counts the tools", "once a week."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// A BSD man page's tagged list of hooks, one item's line justified to the
// measure, its word spaces stretched wide, a long name pushed onto the
// next line: that line's words made a dozen columns, and the items round
// it, a tag and a text each, were read into them as a table's head and
// rows. Each tag opens its paragraph, all its text in it.
TEST(WriterFixtures, GroffJustifiedLineInATagListIsNoTable) {
  auto md = "\n" + convert("740-table-groff-justified-row-in-a-tag-list", "writers").body + "\n";
  EXPECT_EQ(md.find("| "), std::string::npos) << md;
  const WholeParagraph paragraphs[] = {
      {"tool-lent Run when", "is lent."},
      {"shelf-created Run when", "is created."},
      {"shelf-renamed Run when", "is renamed."},
      {"shelf-resized Run when a shelf is resized. This may be after the", "hook is run."},
      {"shelf-emptied Run when", "leaves a shelf."},
      {"Hooks are kept", "keeper’s book."},
  };
  expect_whole_paragraphs(md, paragraphs);
}

// A web page's slides, absolutely placed one over the other, printed all
// at once: only the last slide's headline was read, the others dropped as
// copies drawn under it. Every headline reads whole, in order, between
// the paragraphs round them.
TEST(WriterFixtures, ChromiumSlidesStackedInOnePlaceKeepEachHeadline) {
  auto md = convert("741-text-chromium-slides-stacked-in-one-place", "writers").body;
  expect_in_order(md, {"as the front page shows it.\n", "Keepers count the tools on every shelf",
                       "New benches arrive from the northern mill",
                       "The old lathe is sold to a village school", "\nThe keeper writes each story"});
}

// A web page's banner set over a paragraph of links, each link's box over
// some of the banner's letters: the link's text there was read from the
// middle of one word to the middle of another ("r[eme](…)mbers",
// "whereabou[ts; by](…)"). No link opens inside a word, and the banner's
// words read whole. A box that opens between words and ends inside a glyph
// (the "n" of "reading") ends inside no word either ("[readin](…)g").
TEST(WriterFixtures, ChromiumBannerOverLinksKeepsItsWordsWhole) {
  auto md = convert("742-text-chromium-banner-over-links", "writers").body;
  auto letter = [&](size_t at) { return at < md.size() && std::isalpha(static_cast<unsigned char>(md[at])); };
  std::string plain;
  for (size_t i = 0; i < md.size(); ++i) {
    if (md[i] == '[') {
      EXPECT_FALSE(i > 0 && letter(i - 1) && letter(i + 1)) << md.substr(i - 1, 20);
      continue;
    }
    if (md.compare(i, 2, "](") == 0) {
      const size_t close = md.find(')', i);
      ASSERT_NE(close, std::string::npos) << md;
      EXPECT_FALSE(i > 0 && letter(i - 1) && letter(close + 1)) << md.substr(i > 8 ? i - 8 : 0, 60);
      i = close;
      continue;
    }
    plain += md[i];
  }
  expect_in_order(plain, {"This workshop remembers every borrowed instrument and its whereabouts; by",
                          "reading further you accept", "remembers your name and your instruments."});
}

// A column of bold prose read as a head and the lines wrapping it: a line
// with a sentence's end inside it opens a paragraph, and the line under it
// is no more of the head two lines up, which would have read it before
// that paragraph's first line ("shapes and each is a machine", "sizes.
// They serve us well" after it). The lines keep their order.
TEST(TexFixtures, BoldColumnKeepsItsLinesInOrder) {
  auto md = convert("811-text-bold-column-read-in-its-order").body;
  expect_in_order(md, {"Robots take many shapes and", "sizes. They serve us well, and each is a machine",
                       "it may convey a sense that it has intent of its own."});
}

// A logo whose letters are drawn mirrored (the "X" and reversed "E" of
// XeTeX), through a matrix whose angle reads half a turn: the words after
// it were read back leftwards, each word space a negative gap, and ran
// together, the rest of the line taken before the logo's own start. Both
// paragraphs read as set, the logo and its line in order; a phrase put
// through the mirror whole still reads along it, its words apart.
TEST(TexFixtures, MirroredLettersOfALogoReadWithTheirLine) {
  auto md = convert("650-text-mirrored-logo-letter").body;
  EXPECT_EQ(md,
            "With pdfTEX the output mode may be changed inside the document; for XETEX, this option is not "
            "applicable at all.\n\nLetterspacing needs pdfTEX or LuaTEX; with XETEX and its friends the "
            "command has no effect whatsoever on the letters it is given.\n\nA whole phrase seen in the "
            "mirror");
}

// Notes in the left margin in italics at the text's size, each line flush
// right an em short of the text, under a running head that reaches into
// the margin: each note line was read into the text line beside it, the
// note's words between the sentence's. Each note reads whole after its
// paragraph, its last line too where it stands beside a line that ends a
// sentence, and each paragraph reads whole.
TEST(TexFixtures, ItalicMarginNotesSetFlushRightReadAfterTheirParagraphs) {
  auto md = "\n" + convert("651-text-margin-notes-italic-flush-right").body + "\n";
  expect_in_order(
      md, {"\nThus, while tempting, tinkering with this parameter by making it larger is usually not a good "
           "idea, unless you are prepared to place most if not all of your floats by hand, overwriting the "
           "placement of the individual floats one by one. Use the right syntax for every one of them! Or "
           "shift the position of each float in the source document.\n",
           "\n*Tinkering with the parameter settings will usually produce unwanted effects*\n",
           "\nThis approach will not resolve all the problematic scenarios where we find that the program "
           "has chosen fairly empty float pages over a tighter placement. It will, however, help to "
           "improve typical cases that do not involve too many floats.",
           "\n*A typical case where we do not want a float page*\n"});
}

// Notes in the left margin at the text's size in an upright face, roman
// with a sans word, set flush right on three lines one under another: each
// was read into the text line beside it, one between the words of a
// sentence, the other two as a table's first column. The paragraph reads
// whole, the notes after it.
TEST(TexFixtures, UprightMarginNotesSetFlushRightReadAfterTheirParagraph) {
  auto md = "\n" + convert("2360-text-margin-notes-upright-flush-right").body + "\n";
  expect_in_order(
      md, {"\nOf course we choose this class for the document. Additionally we want to look at the draft "
           "mode and test the forwarding of the paper size to the base class, which knows how to set up "
           "the page for it. Since the example is in English, we also choose the English language for all "
           "the names the class prints on its title page and in its headings.\n",
           "option draft", "option a4paper", "option english",
           "\nThe document then begins as every other one does."});
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
}

// Notes set small in the margin, a book's title over the page it cites:
// the title was read as the note, but the page's figures, on the baseline
// of a line of the text, stayed in that line ("puts it back 23 on its
// shelf"). Figures stacked under a note's line within its width are the
// note's.
TEST(TexFixtures, MarginNotesKeepThePageUnderTheirTitle) {
  auto md = convert("2471-text-margin-note-page-under-title").body;
  expect_in_order(md, {"puts it back on its shelf, and writes in the book", "Ledger: 23",
                       "so that anyone may look back and see", "Smithy: 147"});
  EXPECT_EQ(count_of(md, "23"), 1u) << md;
  EXPECT_EQ(count_of(md, "147"), 1u) << md;
}

// A quotation set in on both sides, its paragraphs unindented and
// justified: a line running to the quotation's right edge that ends a
// sentence there was read as a paragraph of one line, and the quotation's
// paragraph broke after it. Such a line under lines of its paragraph goes
// on in it; the two paragraphs stay two.
TEST(TexFixtures, QuotationLinesEndingSentencesAtTheEdgeKeepTheirParagraph) {
  auto md = "\n" + convert("2361-text-quote-full-lines-ending-sentences").body + "\n";
  expect_in_order(
      md, {"\nLorem ipsum dolor sit amet,", "Cras viverra metus rhoncus sem. Nulla et lectus vestibulum",
           "orci dignissim rutrum.\n\nNam dui ligula,", "Morbi auctor lorem",
           "Suspendisse ut massa. Cras nec ante.", "Pellentesque cursus luctus mauris.\n",
           "\nNulla malesuada porttitor diam."});
}

// Items of a ragged list, each a run of command names and their forms,
// wrapped after a comma onto a line that opens with the next name in
// typewriter type, or broken by hand so, a group of names a short line:
// each such line stood after the item as a paragraph of its own, parting
// the list. Each item keeps its lines, and the list ends before the
// sentence under it.
TEST(TexFixtures, ListItemsWrappedBeforeCommandNamesKeepTheirLines) {
  auto md = "\n" + convert("652-list-items-wrapped-before-commands").body + "\n";
  expect_in_order(
      md, {"\n- `\\MLsigmaform` (S-form), `\\MLsigmaintro` (S-intro), `\\MLsigmaelim` (S-elim), "
           "`\\MLsigmacomp` (S-comp), `\\MLsigmauniq` (S-uniq): dependent pair types;\n",
           "\n- `\\MLnatform` (N-form), `\\MLnatintrozero` (N-intro1), `\\MLnatintrosucc` (N-intro2), "
           "`\\MLnatelim` (N-elim), `\\MLnatuniq` (N-uniq): the natural number type;\n",
           "\n- `\\MLunitform` (U-form), `\\MLunitintro` (U-intro), `\\MLunitelim` (U-elim), "
           "`\\MLunitcomp` (U-comp), `\\MLunituniq` (U-uniq): the unit type.\n",
           "\n\nEach name stands for the rule it prints.\n"});
}

// A margin note that opens beside a paragraph's last line and goes on
// beside the next paragraph's first: its first line was read after the one
// paragraph and its second after the next, the note cut in two. It reads
// whole after the paragraph it opens beside, the next paragraph after it.
TEST(TexFixtures, MarginNoteOverTwoParagraphsReadsWhole) {
  auto md = "\n" + convert("653-text-margin-note-over-two-paragraphs").body + "\n";
  expect_in_order(md,
                  {"where the titles are in mixed case.\n", "\n*Specifying the sectional titling styles*\n",
                   "\nThe definition of the chapter style is remarkably simple,",
                   "Nothing else needs to be said of them here.\n"});
}

// A reading primer's line of Hebrew syllables from LibreOffice, each
// letter's dagesh and vowel drawn before the letter at its left, the two
// marks one over the other: the second mark stepped back onto the glyph
// ending where it stands, the next letter read, and took letters with it
// ("\u05DC\u05D6\u05BC\u05B8\u05D4" read after the two syllables that
// follow it, "\u05DC\u05E6\u05BC\u05B8\u05D4" without its last letter).
// The syllables read as written, the paragraph whole over its two lines
// (its second line, short of the left edge, goes on from the first).
TEST(TexFixtures, RightToLeftMarksDrawnBeforeTheirLetterStay) {
  auto md = convert("762-text-lo-rtl-marks-drawn-before-letter", "writers").body;
  expect_in_order(md, {"\u05DC\u05D5\u05BC\u05B8\u05D4 \u05DC\u05D6\u05BC\u05B8\u05D4 "
                       "\u05DC\u05D7\u05BC\u05B8\u05D4 \u05DC\u05D8\u05BC\u05B8\u05D4",
                       "\u05DC\u05E4\u05BC\u05B8\u05D4 \u05DC\u05E6\u05BC\u05B8\u05D4 "
                       "\u05DC\u05E7\u05BC\u05B8\u05D4",
                       "\u05DC\u05EA\u05BC\u05B8\u05D4"});
}

// Version marks in the right margin, a word over a date, set an em past a
// justified paragraph's edge beside two of its lines: each line of a mark
// was read in the line of prose it stands level with ("sets up the New
// feature whole of"). Each mark reads whole after its paragraph, the
// paragraph's sentence unbroken.
TEST(TexFixtures, VersionMarksBesideJustifiedProseReadApart) {
  auto md = "\n" + convert("700-text-version-marks-beside-justified-prose").body + "\n";
  expect_each_once(md, {"\nNew feature 1995/12/01\n", "\nNew feature 1998/12/01\n",
                        "\nNew feature 1996/06/01\n", " the least release that will do for it; see below ",
                        " the release cannot be checked at all by the commands ",
                        " is loaded sets up the whole of the document\u2019s layout "});
  expect_in_order(md, {"dates they take.\n", "\nNew feature 1995/12/01\n", "\nThe keeper of a package",
                       "found too old.\n", "\nNew feature 1998/12/01\n", "\nThese commands",
                       "change some of it.\n", "\nNew feature 1996/06/01\n"});
}

// A long table's caption set again atop each page it runs on to, at one
// place under the page's running head: it repeated as a head does and went
// with the head. The caption stays on every page; the head still goes.
TEST(TexFixtures, TableCaptionRepeatedAtopItsPagesIsNoHead) {
  auto md = convert("701-table-caption-repeated-atop-its-pages").body;
  EXPECT_EQ(count_of(md, "Table 1: Tools lent out and where they go back\n"), 1u) << md;
  EXPECT_EQ(count_of(md, "Table 1: Tools lent out and where they go back, cont.\n"), 2u) << md;
  EXPECT_EQ(count_of(md, "lending book"), 0u) << md;
}

// Fractions in two rows of a table set close: the lower row's numerator
// stood within the upper bar's reach and went into its denominator
// ("3/45"), the lower bar's denominator left alone on a line of its own.
// Each part goes with the bar it stands nearer.
TEST(TexFixtures, FractionsInCloseRowsKeepTheirOwnParts) {
  auto md = "\n" + convert("702-formula-fractions-stacked-in-close-rows").body + "\n";
  expect_each_once(md, {"P(a1) = 1/3", "P(a2) = 1/2", "P(a1) = 3/4 ", "P(a1) = 5/4 ", "P(a2) = 0"});
  EXPECT_EQ(count_of(md, "P(a2) = 1/4"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n4\n"), 0u) << md;
}

// A raised initial, set on the first line's baseline and rising two lines
// above it: read at the capital's size, the first line was a heading and
// the paragraph went on apart. The paragraph reads whole, no heading.
TEST(TexFixtures, RaisedInitialOpensItsParagraph) {
  auto md = "\n" + convert("703-text-raised-initial-opens-its-paragraph").body;
  expect_each_once(
      md, {"\nEvery keeper of the workshop writes in the lending book the name of the one who took"});
  EXPECT_EQ(count_of(md, "\n#"), 0u) << md;
}

// A chemical formula's subscript runs into the next element with no space
// at all, where TeX's math leaves its script space: the formula is one word
// ("H2O", "H2SO4"), and a formula in math keeps its parts apart.
TEST(TexFixtures, ScriptsRunIntoTheElementAfterThem) {
  auto md = convert("710-text-chemical-formulas").body;
  expect_each_once(md, {"Water is H2O and the acid is H2SO4; gypsum is CaSO4", "2 H2O. Lowered by hand,",
                        "hand, H2O reads the same, while in a formula H2 O keeps its script space."});
}

// Command names in typewriter type followed by the text's next word at a
// word space a tight line shrank to a tenth of an em or less: the code word
// and the word after it ran together ("`\pstODEsolve`from"). A code
// word's plural ending set against it stays one word.
TEST(TexFixtures, CodeWordKeepsItsShrunkWordSpace) {
  auto md = convert("720-text-code-word-tight-space").body;
  for (const char* want :
       {"The command `\\multiframebreak` can be called", "The macro `\\pstODEsolve` from the package",
        "Options for `\\animategraphics` only are listed", "Several `\\item`s may follow"})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
}

// Two columns of prose in a framed box under the few lines of code that
// make them, white in the frame above and below: the frame, filled little
// by text as a whole, stood as a picture that no cut may pass through, and
// the columns were read across, a line of each in turn. Each column reads
// whole, the left before the right, and the text after the frame after both.
TEST(TexFixtures, TwoColumnsInAFrameReadOneAfterTheOther) {
  auto md = "\n" + convert("721-columns-two-in-a-frame").body + "\n";
  expect_in_order(
      md,
      {"\\sampletext",
       "\nHere is a sample text for trying out how text is set. Whoever reads this text is to blame himself.",
       "how its letters stand beside each other, and how wide or narrow it runs. A sample text should hold "
       "many different letters",
       "since they give a wrong impression of the face.\n",
       "\nAfter the frame the text goes on in one column,"});
}

// A listing set in TeX's bitmap typewriter face, which dvips and pdfTeX
// embed as Type 3 fonts without a name: its values stand in columns, so
// the white before them was read as a gutter or a table's, and the lines
// came apart, their values after them or in cells. The face's glyphs share
// one advance, so the lines read as code, each whole and in order.
TEST(TexFixtures, BitmapTypewriterListingWithValueColumnsReadsAsCode) {
  auto md = "\n" + convert("730-code-bitmap-typewriter-columns").body + "\n";
  expect_in_order(md, {"\nAll of these colours may be set again with one command each:\n",
                       "\n```\n\\definecolor{boxTextService}     {named} {white}\n"
                       "\\definecolor{boxBorderService} {named} {red}\n",
                       "\n\\definecolor{boxTextTechnical} {rgb}   {1,0,1}\n"
                       "\\definecolor{boxBorderTechnical} {rgb}   {0,1,0}\n",
                       "\n\\definecolor{boxFillSolution}    {rgb}   {0.5,1,1}\n```\n",
                       "\n```\n\\definecolor{boxConnectors} {rgb} {1,0.5,1}\n\\begin{fast}{FS1}\n",
                       "\nThe diagram under it takes these colours at once.\n"});
  EXPECT_EQ(md.find("| "), std::string::npos) << md;
}

// A narrow column set justified beside a wide one, its few words a line
// spread so wide that the spaces of like lines stand one under another:
// the white was taken for a gutter and the lines' ends read after their
// starts ("Other paragraph. outside Other"), though the column's longer
// lines run through it. Every sentence reads in order, the narrow column's
// paragraph and then each of the wide one's, whole.
TEST(TexFixtures, NarrowJustifiedColumnIsNoTwoColumns) {
  auto md = convert("731-columns-narrow-justified-wide-spaces").body;
  const std::string outside =
      "Outside paragraph. Outside paragraph. Outside paragraph. Outside paragraph. "
      "Other outside paragraph. Other outside paragraph. Other outside paragraph.";
  std::string all;
  for (int k = 0; k < 4; ++k) all += (k ? " " : "") + outside;
  std::string inside;
  for (int k = 0; k < 8; ++k) inside += (k ? " " : "") + std::string("Inside paragraph.");
  for (int k = 0; k < 4; ++k) all += "\n\n" + inside;
  EXPECT_EQ(md, all);
}

// A bridge below a letter in a slanted face, a combining mark with no
// advance drawn after its letter, has its origin a hair past the letter's
// end, on the next letter's advance, though its ink is under the letter:
// it was read as the next letter's mark ("de\u032A"). It follows its letter.
TEST(TexFixtures, MarkInkedUnderItsLetterInItalicsFollowsIt) {
  auto md = convert("732-text-italic-mark-under-letter").body;
  EXPECT_NE(md.find("*soe d\u032Ae sa* means *let it sleep*, and *au d\u032Aui t\u032A\u027Ei* means"),
            std::string::npos)
      << md;
}

// A table through pandoc's ODT and LibreOffice whose typewriter cells (a
// fixture's path, a test's name broken over lines) step down at their
// face's smaller spacing beside cells in the text's face: their second
// lines stand a little above the others' and were read with them as one
// line filling every column. That line was taken for a new row (the
// second row cut after "a seat's carved", "chairs/77-" and "Chairs.ThreeDi"),
// and under a long first cell the rows' run ended where that cell went on
// alone, its lines read as a paragraph between two tables. Each row reads
// whole, in one table, the sentence under it after it.
TEST(WriterFixtures, LibreOfficeTypewriterCellsOnTheirOwnSpacingStayInTheirRows) {
  for (const char* fixture : {"750-table-lo-typewriter-cells-on-their-own-pitch",
                              "751-table-lo-typewriter-cells-beside-a-long-first-cell"}) {
    auto md = "\n" + convert(fixture, "writers").body + "\n";
    EXPECT_EQ(count_of(md, "\n|---"), 1u) << fixture << "\n" << md;
    auto rows = source_body_rows(fixture, "| defect ");
    ASSERT_EQ(rows.size(), 2u) << fixture;
    for (auto& row : rows) std::erase(row, '`');
    rows.insert(rows.begin(), "| defect | part (workshop) | before | after | check |");
    expect_rows_in_order(md, rows, std::string(fixture) + ": ");
    EXPECT_NE(md.find(rows.back() + "\n\nThe chairs go back to the dining room"), std::string::npos)
        << fixture << "\n"
        << md;
  }
}

// A paragraph through pandoc's DOCX or ODT and LibreOffice naming things in
// typewriter type, one of its lines names only, parted by commas in the
// text's face ("`tenon-cutter`, `mitre-sled`, ..."): the line was read as a
// code block of its own, the paragraph cut round it. It stays in its
// paragraph, each name in its code span.
TEST(WriterFixtures, LibreOfficeTypewriterNamesFillingALineStayInTheirParagraph) {
  for (const char* fixture :
       {"752-text-lo-docx-names-line-inside-a-paragraph", "753-text-lo-names-line-inside-a-paragraph"}) {
    auto md = "\n" + convert(fixture, "writers").body + "\n";
    EXPECT_EQ(count_of(md, "```"), 0u) << fixture << "\n" << md;
    std::vector<std::string> lines;
    for (const auto& line : source_lines(fixture))
      if (!line.empty()) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << fixture;
    expect_rows_in_order(md, lines, std::string(fixture) + ": ");
  }
}

// Version marks stacked in the left margin beside a key and its text, at
// the text's size, with a warning's label further out beside a paragraph
// above: the label's row, starting left of the text, kept the marks from
// being read as notes, and the key, its text and the marks made a table.
// The key and its text read as they stand, the marks after them. Two such
// labels at one x, beside two paragraphs, were taken for the text's edge,
// and the marks stood left of it no more.
TEST(TexFixtures, VersionMarksBesideAMarginLabelAreNoTableColumn) {
  for (const char* fixture :
       {"770-text-version-marks-beside-a-margin-label", "820-text-version-marks-beside-two-margin-labels"}) {
    SCOPED_TRACE(fixture);
    auto md = "\n" + convert(fixture).body + "\n";
    EXPECT_EQ(count_of(md, "\n|"), 0u) << fixture << "\n" << md;
    expect_in_order(
        md, {"\n`headstyle=<setting>` Default: `true,nocolor,textwidth`\n",
             "\nWith this option both the shape of the logo and of the bar and the face used in them can be "
             "changed for the head styles. The following values can be used to change the face in the bar "
             "and the size of the logo beside it.",
             "v2.03 v2.04 v2.05"});
  }
}

// Lines of a narrow column stretched by a long name that cannot break,
// their words set far apart, under a paragraph's short last line: they
// were cut off as a table's band, then parted down the white that met
// across them, and their words read out of order ("The color of separating
// the"). The paragraph reads whole, its words in order.
TEST(TexFixtures, StretchedJustifiedLinesAreNoTableBand) {
  auto md = convert("771-text-justified-lines-stretched-in-narrow-columns").body;
  EXPECT_EQ(count_of(md, "|"), 0u) << md;
  expect_in_order(md, {"In this article a value of .4pt was used. It is thin.\n",
                       "\nThe color of the rules separating the columns can be specified through"});
}

// A running head set small over a page's text, on one page of a short
// document only: no repeat tells it apart, and the paragraph carried over
// from the page before opens the page under it in lower case. The head was
// read into the paragraph's middle ("while the paragraph test chapter 2
// itself reads on", a head opening in lower case) or into its rest ("2 test
// chapter itself reads on", the rest apart from its first half, with the
// first page's folio left at its foot). The paragraph reads whole over the
// page break, the folio and the head each a line of its own after it.
TEST(TexFixtures, SmallRunningHeadOverACarriedParagraphStaysApart) {
  const struct {
    const char* fixture;
    std::vector<const char*> after;
  } cases[] = {
      {"830-text-small-running-head-over-a-carried-paragraph", {"\ntest chapter 2\n"}},
      {"831-text-small-running-head-after-a-folio-at-the-foot", {"\n1\n", "\n2 test chapter\n"}},
  };
  for (const auto& c : cases) {
    auto md = convert(c.fixture).body;
    std::vector<const char*> want = {
        "\n\nThe reader of a book expects",
        " while the paragraph itself reads on as one piece of prose to its very end here.\n"};
    want.insert(want.end(), c.after.begin(), c.after.end());
    want.push_back("\nA second paragraph follows the first one");
    SCOPED_TRACE(c.fixture);
    expect_in_order(md, want);
  }
}

// A list's items each end in a letter with a script over a wider one under
// it ("K" with "0" over "e3"), after an arrow in the item: the lower script,
// a run of its own under the line's foot, was read as a line of its own, a
// paragraph after its item that parted the list. Each item reads whole, the
// list one list.
TEST(TexFixtures, StackedScriptsEndingAListItemStayInTheItem) {
  auto md = convert("832-text-stacked-scripts-ending-a-list-item").body;
  expect_in_order(md, {"\n- `\\PKzeiii` ⇒ K0 e3\n", "- `\\PKzgmiii` ⇒ K0 µ3\n", "- `\\PKia` ⇒ K1(1400)\n",
                       "\n\nA sentence after the list closes the page."});
}

// Footnotes set in two columns under text of one (the dblfnote package),
// the text running down to them and the page number centred under their
// gutter: the text's lines crossed the gutter, so no cut ran down the
// notes, and each note's line ran into the other column's ("1 It stands
// for the bird's habit, not its diet. 3 The curlew's bill"). Each note
// reads whole, in turn, after the text, whose last paragraph runs on over
// the page's foot into the next page.
TEST(TexFixtures, NotesInTwoColumnsAtTheFootReadByColumns) {
  auto md = convert("781-notes-two-columns-at-foot").body;
  expect_in_order(md,
                  {"\nWhen the tide turns they leave the spit a few at a time, the smaller birds first, and "
                   "spread out again over the mud as it is uncovered.\n",
                   "\n1 It stands for the bird\u2019s habit, not its diet.\n",
                   "\n2 But the flocks will hardly be seen except in the winter months, when birds from the "
                   "north join those that breed here.\n",
                   "\n3 The curlew\u2019s bill is longer in the female than in the male, which lets the two "
                   "feed apart on the same shore without taking each other\u2019s prey."});
}

// Two columns of sections, a head atop each column on one row and the
// columns' lines level again lower down: the rows with pieces on both sides
// of the gutter were too few to part them piece by piece, so each went whole
// to the left column. The two heads read as one ("1 First section 3 Third
// section") and the right column's text came before its own head. Each head
// and text reads in its column, the left column first.
TEST(TexFixtures, ColumnHeadsLevelAcrossTheGutterStayInTheirColumns) {
  auto md = "\n" + convert("840-columns-heads-level-across-the-gutter").body;
  expect_in_order(
      md, {"\n# 1 First section\n", "\nLorem ipsum dolor sit amet", "dignissim rutrum.\n",
           "\n# 2 Second section\n", "\nNam dui ligula", "cursus luctus mauris.\n", "\n# 3 Third section\n",
           "\nNulla malesuada porttitor diam.", "felis eu massa.\n", "\n# 4 Fourth section\n",
           "\nQuisque ullamcorper placerat ipsum.", "risus porta vehicula."});
}

// A list's item whose sentence ends on a short line opening with code at
// the item's hang (">{<decs2><decs1>}." under "... is treated the same
// as"): the line was taken for the next entry of a list of commands and
// left the item as a paragraph of its own. It ends the item's sentence;
// a command displayed under such a line stays apart.
TEST(TexFixtures, CodeAtAnItemsHangEndsItsSentence) {
  auto md = "\n" + convert("842-text-item-code-at-hang-ends-sentence").body + "\n";
  expect_in_order(
      md, {"\n- A preamble such as `{cc*{2}}`", "helpful to the casual user.\n",
           "\n- Repeated `<` or `>` constructions generated an error in earlier versions, but are now "
           "allowed in this package. `>{`⟨*decs1*⟩`}>{`⟨*decs2*⟩`}` is treated the "
           "same as `>{`⟨*decs2*⟩⟨*decs1*⟩`}`.\n",
           // So does one under an item's first line.
           "\n- The page style command of this package has, since the last version, a further "
           "`[`⟨*base-style*⟩`]`.\n",
           "\n- The `\\extracolsep` command does not work",
           // Commands displayed under such a line stay apart: at the hang a
           // display's skip down, or set in.
           "in the way shown in the next section, typed\n", "\n```\n\\usepackage{array}\n```\n",
           "pages) by typing\n", "\n`\\leftheadtext{`"});
}

// A chapter's own contents in three columns over its first sections: the
// page's lines ending in page numbers make it an index, and its text was
// read as an index's entries, a line of seven words ending one ("…
// vestibulum turpis. Pellentesque" apart from "cursus luctus mauris.").
// A region of such a page with no entry in it reads as text; the contents
// stay as they were.
TEST(TexFixtures, TextUnderAChaptersContentsReadsAsText) {
  auto md = "\n" + convert("843-text-chapter-contents-over-its-text").body + "\n";
  expect_in_order(md, {"\n**1.1 First section . . . . . . . . . 1**\n", "\n## 1.1 First section\n",
                       "Nulla ullamcorper vestibulum turpis. Pellentesque cursus luctus mauris.\n",
                       "\n## 1.2 Second section\n"});
}

// Notes in the margin in a smaller face, each one's first line set on the
// baseline of a line of the text (\marginpar) a little under an em after
// its end: the note's first words ran on as the line's last ("the higher
// pastures The lower before the water comes"), the rest of the note after
// the text. The line and the note each read whole.
TEST(TexFixtures, MarginNoteLevelWithALineIsNoWordOfIt) {
  auto md = convert("850-text-margin-notes-level-with-lines").body;
  for (const char* want :
       {"move their herds to the higher pastures before the water comes.",
        "since the mill was built. However rare they may seem,",
        "carried away its wheel. The miller rebuilt it", "It has five arches. Each arch is wide enough",
        "reads them every morning. However rare the great",
        "The lower fields lie below the mill, on both banks", "The record starts with the great flood",
        "The wheel was found three miles down the river", "The masons came from the city over the hills",
        "Twice a day on market days"})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
}

// Lines that open with a title the outline gives and run on in words: a
// head run in to its paragraph, and a paragraph's line that begins with a
// macro's name bookmarked where it is defined. Each whole line was made a
// heading ("## Run-in The text of a paragraph ...", "## \readnext and the
// test about ..."), the second cutting its paragraph in three. The lines
// read as text; the headings whose lines hold only their titles stay.
TEST(TexFixtures, OutlineTitleOpeningALineOfTextIsNoHeading) {
  auto md = convert("851-heads-outline-titles-opening-lines").body;
  EXPECT_EQ(count_of(md, "\n#"), 1u) << md;
  expect_in_order(md, {"# Evaluation\n", "Run-in", "The text of a paragraph with a run-in head goes on",
                       "by the macro of the loop, `\\readnext` and the test about a second parameter in "
                       "braces is repeated by the next step of the loop.",
                       "\n## Operands\n"});
}

// Comments boxed in the margin and crowded down it, most a sliver of white
// apart and two touching, the one's foot the next one's top: the boxes'
// rules made a table of one column, a note's lines parted over its rows and
// empty cells among them ("| count- |", "| ing the |"). Each note reads
// whole after the text, in order, and no table is made.
TEST(TexFixtures, MarginCommentBoxesTouchingAreNoTable) {
  auto md = convert("852-text-margin-comment-boxes-touching").body;
  EXPECT_EQ(count_of(md, "|"), 0u) << md;
  expect_in_order(md, {"The keeper\u2019s wife fed them all", "Why?", "counting the great floods only",
                       "Hall.", "again the great floods", "Also there.", "From the city.", "Only one."});
}

// A note at the page's foot numbered in parentheses, raised, that gives a
// link in fewer than ten words: the link made it a source line, and the
// note was left out as the page's foot, since only a bare or bracketed
// number told a note then. It reads after the text.
TEST(TexFixtures, NoteNumberedInParenthesesWithALinkStays) {
  auto md = convert("870-text-note-mark-in-parentheses").body;
  expect_in_order(md, {"published on the centre\u2019s site.(1) Each guide", "does not set them.",
                       "(1) Site: https", "guides.example.org/latest/."});
}

// Folios set between hyphens at the foot ("-ii-", "-2-"): no bare number or
// roman numeral, they stayed as paragraphs of their own (or ran into the
// next page's first words, "-i-Copyright ..."). They go as the page's
// furniture, as bare folios do.
TEST(TexFixtures, FoliosBetweenDashesAreFurniture) {
  auto md = convert("872-text-folios-between-dashes").body;
  for (const char* folio : {"-i-", "-ii-", "-iii-", "-1-", "-2-", "-3-"})
    EXPECT_EQ(md.find(folio), std::string::npos) << folio << "\n" << md;
  expect_in_order(md, {"# The book of the river", "# Preface", "# Acknowledgments", "# 1 The river",
                       "# 2 The mill", "# 3 The bridge"});
  EXPECT_EQ(count_of(md, "The river rises early"), 11u) << md;
}

// Contents whose numbered entries read as a list, then an appendix and the
// references with no number, each on a line of its own: both ran on into
// the last numbered item ("4. The keeper's records 2 Appendix A. ... 2
// References 2"), as a line wrapped in it would. An entry ends at its page
// number, in a list as in a paragraph.
TEST(TexFixtures, ContentsEntriesAfterTheNumberedOnesStandApart) {
  auto md = convert("871-list-contents-unnumbered-entries").body;
  expect_in_order(
      md, {"3. The bridge of five arches 2\n", "4. The keeper\u2019s records 2\n",
           "\nAppendix A. Tables of the great floods 2\n", "\nReferences 2\n", "The river rises early"});
}

// A page of an appendix's heading and a small table under it, set in a
// small size, the white between its columns running up under the title: the
// page was cut down that white, the heading's letter reading as a heading
// of its own over the names and its title over the descriptions, and the
// table was lost. The heading reads whole and the table keeps its rows.
TEST(TexFixtures, TableUnderItsSectionHeadingIsNoTwoColumns) {
  auto md = convert("873-table-under-its-section-heading").body;
  expect_in_order(md, {"# A Direction constants\n", "| Name | Description |",
                       "| to_center | Tells shiftoff and shiftoffwlm to centre an object at the origin. |",
                       "| to_bot | Analogue to the corresponding label suffix. |"});
  EXPECT_EQ(count_of(md, "\n#"), 1u) << md;
}

// Ticks drawn through literals that open with a stray word where an
// operator belongs ("literal q ... Q"), a hundred of them and more: the
// reader gave up the page at its hundredth unknown operator, and the ticks'
// words after it and the paragraph under them were lost. The page reads
// whole, the stray word skipped as an unknown operator in a BX section is.
TEST(TexFixtures, StrayWordAmongDrawingOperatorsLosesNoText) {
  auto md = convert("931-text-stray-word-among-drawing-operators").body;
  EXPECT_EQ(count_of(md, "tide"), 131u) << md;
  expect_in_order(md,
                  {"The keeper marks every tide on the chart below",
                   "The last paragraph of the page comes after all the ticks, and the keeper signs the chart "
                   "under it."});
}

// A table of keys under a head of typewriter labels set a word space apart,
// each centred over its column of marks, a rule under the head. The head
// read as one piece over seven columns, cut off above the rows as a line
// of text (a code span, or a code block in a typewriter face); each label
// now heads its column.
TEST(TexFixtures, TypewriterHeadSetCloseOverItsColumnsHeadsThem) {
  auto md = convert("910-table-typewriter-head-set-close").body;
  const std::string head =
      "| key | package | \\setupkv | keyenv | \\Keep | \\Keep* | \\typekept | \\meaningkv |\n|---|";
  EXPECT_EQ(count_of(md, head), 1u) << md;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(count_of(md, "`"), 0u) << md;
  expect_in_order(md, {"one row a key:", head.c_str(), "| store-env | \u2713 | \u2713 | \u2713 | \u00d7 |",
                       "| verb-font | \u2713 | \u2713 | \u00d7 |", "The user interface consists"});
}

// A CV's two columns side by side, short lines flush left under heads and
// dates centred in each column. The centred lines start a peak of their
// own, inside the left column's lines, and the page was read as a table's
// columns, row by row across both ("September 2007 Writing"). Each column
// now reads whole, the left one first.
TEST(TexFixtures, ColumnsWithCentredHeadsReadOneAfterTheOther) {
  auto md = convert("911-columns-centred-heads-in-two-columns").body;
  EXPECT_EQ(md.find("September 2007 Writing"), std::string::npos) << md;
  expect_in_order(md, {"September 2007",
                       "Certificate in computing and networks, second level, for teachers (training college)",
                       "July 2006", "June 1997", "Degree in pure mathematics (university of the south)",
                       "Languages", "Read and spoken at school level", "Spanish", "Work", "2003 to 2006",
                       "Supply teacher of mathematics in three schools", "Writing",
                       "A short book on numerical sequences for pupils", "Reading",
                       "Essays on philosophy and on the myths of old peoples", "Computing", "Films",
                       "Science fiction, fantasy and comedy"});
}

// Layers alike, each page's own "step 1" as a slide package writes them,
// all shown by the default configuration: the engine matched the
// configuration's list by the layers' contents, turned on only the first
// page's, and the text of every later slide's steps was lost.
TEST(TexFixtures, LayersAlikeOnEveryPageAreAllShown) {
  auto md = convert("1040-layers-alike-each-page-its-own").body;
  expect_in_order(md, {"First slide heading.", "Shown on the first slide.", "Second slide heading.",
                       "Shown on the second slide too."});
}

// Polytonic Greek in a face whose Unicode map leaves out each letter with
// a breathing or an accent, the glyphs named for the letter and its marks
// ("alphalenis", "upsilonperispomene"): those letters were lost, and every
// such word read in pieces ("λλ το το"). Each reads as its letter with the marks.
TEST(TexFixtures, GreekLettersNamedWithTheirMarksAreKept) {
  auto md = convert("1070-greek-letters-named-with-their-marks").body;
  for (const char* want :
       {"says it plainly.\n\nἀλλὰ τοῦτο ἀληθές ἐστιν, ὦ ἄνδρες, οὐδὲ ῥαδίως λέγεται.", "ὁ δὲ λόγος ἦν"})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
}

// Two captions of two lines side by side under their framed figures, no
// word broken between a caption's lines and no justified text on the page:
// too few lines for columns, the region read by rows, each caption's
// second line after both first ones ("the first Figure 2: Title page of
// the second"). Each caption reads whole, the left one first.
TEST(TexFixtures, CaptionsSideBySideReadEachWhole) {
  auto md = convert("1100-captions-side-by-side-under-boxes").body;
  expect_in_order(md, {"\n\nFigure 1: Title page of the first book, as printed in the spring\n\n",
                       "\n\nFigure 2: Title page of the second book, with its publisher\u2019s mark\n\n",
                       "Both books were printed"});
}

// Two parallel columns of two lines each right over a footnote set across
// the page, too little white over the note for a cut and the note's lines
// across the columns' gutter: read by rows, each line of the left column
// ran into the right one's ("in the The pears come ... last week"). Each
// column reads whole, then the note.
TEST(TexFixtures, ColumnsOverAFootnoteAcrossReadEachWhole) {
  auto md = convert("1101-columns-over-a-footnote").body;
  expect_in_order(md, {"\n\nThe apples are picked in the last week of September.",
                       "\n\nThe pears come in a fortnight earlier and keep less well.\n\n",
                       "The frost is remembered in the village"});
}

// A bold paragraph head across two parallel columns, set on at the line
// pitch over their first lines: it crossed their gutter and no white parted
// it from them, so the two paragraphs under it read by rows ("under the
// The right paragraph under the head goes on"). The head reads first, then
// each paragraph whole.
TEST(TexFixtures, HeadOverTwoShortParagraphsReadsEachWhole) {
  auto md = convert("1102-head-over-two-short-paragraphs").body;
  expect_in_order(md, {"A Head Given to Both Columns at Once\n\n",
                       "\n\nThe left paragraph under the head goes on for two short lines here.\n\n",
                       "\n\nThe right paragraph under the head goes on for two lines as well."});
}

// Hebrew and Arabic words with their marks inside lines of Latin text,
// through pandoc's ODT and LibreOffice, which shows them as seen: each
// letter's marks drawn before it with no advance, at the face's offset
// (a vav's dagesh and vowel inside the letter before), the words' spaces
// drawn before their letters, a mark's glyph whose text another carries
// left out of the font's Unicode map. The gap from a mark to its letter
// parted the word ("\u05DC\u05D5 \u05BC\u05B8\u05D4", "...\u0645\u064E\u0670 \u0646\u0650"), a
// space drawn ahead opened the quotation, the last mark of a word read
// before it ("\u0651\u0627\u0644\u062F\u0627\u0644"), and the unmapped glyph read as the
// standard encoding's character at its code (a quotation mark). Each word
// reads whole, in its order.
TEST(WriterFixtures, LibreOfficeRightToLeftMarksInsideLatinLinesStayOnTheirWords) {
  auto md = convert("800-text-lo-rtl-marks-inside-latin-lines", "writers").body;
  for (const char* want :
       {"A reading primer's \"\u05DC\u05D5\u05BC\u05B8\u05D4 \u05DC\u05D6\u05BC\u05B8\u05D4 "
        "\u05DC\u05D7\u05BC\u05B8\u05D4\" read well; so did \"\u05DC\u05E6\u05BC\u05B8\u05D4\", with",
        "a space each (\"\u0671\u0644\u0631\u0651\u064E\u062D\u06E1\u0645\u064E\u0670\u0646\u0650\").",
        "\u0671\u0644\u06E1\u0639\u064E\u0670\u0644\u064E\u0645\u0650\u064A\u0646\u064E",
        "closes \"\u0627\u0644\u062F\u0627\u0644\u0651\" at its end.",
        " \u05DE\u05B4\u05D3\u05B0\u05D1\u05BC\u05B8\u05E8\n"})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
}

// LibreOffice shows a right-to-left stretch inside a Latin line as seen and
// draws it in pieces: the quotation marks and the comma between two quoted
// Hebrew or Arabic words are runs of their own, and so are the parts of a
// line that opens in Arabic. Each piece was reversed on its own and the
// pieces read from the left, so the second word came first
// ("\"\u05E2\u05D5\u05DC\u05DD\" ,\"\u05E9\u05DC\u05D5\u05DD\""), and touching pieces were glued
// before the line was read, in the order they are seen. The stretch reads
// whole, in its order.
TEST(WriterFixtures, LibreOfficeRightToLeftStretchDrawnInPiecesReadsWhole) {
  auto md = convert("890-text-lo-rtl-stretch-drawn-in-pieces", "writers").body;
  for (const char* want :
       {"one after the other, \"\u05E9\u05DC\u05D5\u05DD\", \"\u05E2\u05D5\u05DC\u05DD\"; then the Latin",
        "the same way, \"\u0645\u0631\u062D\u0628\u0627\", \"\u0639\u0627\u0644\u0645\"; the line reads",
        "\u0630\u0644\u0643 \u2026\" for \"",
        "\u0627\u0644\u0639\u0631\u0628\"); a line that opens in Arabic"})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
}

// LibreOffice draws Arabic's lam-alef as one glyph whose text is both
// letters in the order they are read; the run, set as seen, was turned
// letter by letter, the pair with it ("\u0628\u062B\u0627\u0644\u062B\u0629" for
// "\u0628\u062B\u0644\u0627\u062B\u0629").
TEST(WriterFixtures, LibreOfficeLamAlefLigatureKeepsItsLettersInOrder) {
  auto md = convert("890-text-lo-rtl-stretch-drawn-in-pieces", "writers").body;
  const char* want =
      "begins in Arabic, (\"\u0628\u062B\u0644\u0627\u062B\u0629 \u0648\u0645\u062B\u0627\u0644 "
      "\u0630\u0644\u0643\" for \"\u0648\u0645\u062B\u0627\u0644 \u0630\u0644\u0643 "
      "\u0627\u0644\u0639\u0631\u0628\"), and ends";
  EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
}

// xepersian numbers a list's items in Persian figures ("\u06F1.",
// "\u06F2."): no mark of an item, they ran on as one paragraph with the
// line above, and read as items their text came out as plain text, its
// italics' stars escaped, since Markdown counts only ASCII figures. Each
// item opens a paragraph of its own, in its styles.
TEST(TexFixtures, PersianNumberedItemsStandApart) {
  auto md = convert("1093-rtl-persian-numbered-items").body;
  expect_in_order(md, {"\u0628\u0627\u0634\u062F:\n\n\u06F1. \u0645\u0648\u0631\u062F "
                       "\u06CC\u06A9\u0645\n\n\u06F2. \u0645\u0648\u0631\u062F \u062F\u0648\u0645",
                       "\u0628\u0639\u062F\u06CC\n\n\u06F3. \u0645\u0648\u0631\u062F "
                       "\u0633\u0648\u0645 \u0628\u0627 \u0648\u0627\u0698\u0647 *\u06A9\u062C*"});
}

// Persian lines whose words part at a ninth of an em, under the bar a face
// of touching letters parts its words at. In the first the gaps are not
// all of one width (a kern after a letter as wide), so that the run's end
// gave none of them back: its words ran together, and so did a word and
// the one after its comma. In the second a Latin letter beside an Arabic
// one was weighed as two letters of such a face, and each Latin name ran
// into the Persian word after it. Each word stands apart.
TEST(TexFixtures, PersianTightLinesKeepTheirWordSpaces) {
  const struct {
    const char* fixture;
    const char* want;
  } cases[] = {
      {"2570-rtl-persian-tight-line-word-spaces",
       "\u062C\u0639\u0628\u0647\u200C\u0647\u0627 \u0631\u0627 \u062F\u0631\u0648\u0646 \u0647\u0645 "
       "\u0642\u0631\u0627\u0631 \u062F\u0647\u06CC\u062F\u060C \u0627\u06CC\u0646 "
       "\u0648\u06CC\u0698\u06AF\u06CC \u0627\u0646\u0639\u0637\u0627\u0641"},
      {"2571-rtl-latin-name-in-tight-persian-line",
       "\u0628\u0633\u062A\u0647 ntheorem \u06CC\u06A9 \u0641\u0627\u06CC\u0644 \u0627\u0633\u062A \u0648 "
       "\u0628\u0633\u062A\u0647 amsmath \u0647\u0645 \u06CC\u06A9 \u0641\u0627\u06CC\u0644 "
       "\u0627\u0633\u062A \u06A9\u0647 \u0628\u0627 \u0647\u0645 "
       "\u0645\u06CC\u200C\u0622\u06CC\u0646\u062F."},
  };
  for (const auto& c : cases) {
    const auto md = convert(c.fixture).body;
    EXPECT_NE(md.find(c.want), std::string::npos) << c.fixture << "\n" << c.want << "\n" << md;
  }
}

// LuaTeX draws an Arabic word inside an English sentence from its right
// end leftwards, and the full stop after it at that right end, touching
// the word, far right of the letter drawn last: the engine's space for
// that jump came out before the stop ("\u0643\u0632 ."). Each stop
// follows its word.
TEST(TexFixtures, ArabicWordDrawnLeftwardsKeepsItsStop) {
  auto md = convert("1092-rtl-arabic-word-before-a-stop").body;
  for (const char* want :
       {"number for 1874 is \u063A\u0636\u0639\u062F. The", "for the current page (27) is \u0643\u0632."})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
}

// A Hebrew stretch inside an English list item and paragraphs, through
// pandoc's DOCX and LibreOffice, the line broken after "(he/him/" so that
// the next line opens with it. That line, wholly Hebrew, was read as a
// right-to-left paragraph's, its closing bracket first
// ("(\u05D4\u05D5\u05D0/\u05D0\u05EA\u05D4"), and set in the Hebrew face it
// went on no line above: it stood as a paragraph of its own. The
// paragraph's direction is its first letter's: each reads on whole. (The
// break after the slash reads as a space, as any line's break does.)
TEST(WriterFixtures, LibreOfficeRightToLeftStretchOpeningALineGoesOnLeftToRight) {
  auto md = convert("1090-text-lo-docx-rtl-stretch-opens-a-line", "writers").body;
  for (const char* want :
       {"<[refack\\@gmail.com](mailto:refack@gmail.com)> (he/him/ \u05D4\u05D5\u05D0/\u05D0\u05EA\u05D4)\n- "
        "[rexagod]",
        "that Refael Ackermann goes by, (he/him/ \u05D4\u05D5\u05D0/\u05D0\u05EA\u05D4).\n",
        "goes by, (he/him/ \u05D4\u05D5\u05D0/\u05D0\u05EA\u05D4), the Hebrew ones last."})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
}

// A list item with Hebrew words among its Latin ones, through pandoc's ODT
// and LibreOffice: the Hebrew face boxes the item's line taller than the
// others, its top higher, and the bullet set small before it fell on a
// row of its own, so that the item lost its mark and read as a paragraph
// between the items. It is the line's mark.
TEST(WriterFixtures, LibreOfficeBulletBesideALineBoxedTallerOpensItsItem) {
  auto md = convert("1091-text-lo-rtl-item-bullet-beside-a-taller-line", "writers").body;
  expect_in_order(md, {"- [puzpuzpuz](https://github.com/puzpuzpuz) - **Andrey Pechkurov**",
                       "(he/him)\n- [refack](https://github.com/refack) - **Refael Ackermann "
                       "(\u05E8\u05E4\u05D0\u05DC \u05E4\u05DC\u05D7\u05D9)**",
                       "\n- [rexagod](https://github.com/rexagod) - **Pranshu Srivastava**"});
}

// A man page's keys and placeholders in italics end in a sign set against
// their word ("After=", "<start>"), the roman word after it a word space
// away that the stream gives as a gap, not a space: the sign parted no word,
// as a formula's operator does not, and the two ran together ("After=or",
// "<start>and"). The gap after such a sign is the word space, a full one:
// a value set an italic correction after its key stays on it.
TEST(WriterFixtures, GroffKeySignBeforeAWordKeepsItsSpace) {
  auto md = convert("743-text-groff-key-sign-before-a-word", "writers").body;
  for (const char* want : {"with the *After=* or *Before=* keys.", "with *Wants=* and no order",
                           "given with *After=* or *Before=*, both",
                           "where *\\<start>* and *\\<end>* can be given", "If *\\<start>* is a pattern",
                           // A value set a correction's width after its key is no word of its own.
                           "**--tool-file=**_file_ Read the tools"})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
}

// A ragged line under a tag that ends on an abbreviation's stops ("e.g.",
// "i.e."), the next one going on in lower case at the same indent: the
// stops ended no sentence, and the paragraph read on, not broken in two.
// A letter alone before its stop is a name ending a sentence ("… at e."),
// the next line an item of its own.
TEST(WriterFixtures, GroffLineEndingOnAnAbbreviationGoesOn) {
  auto md = convert("810-text-groff-abbreviation-ends-a-line", "writers").body;
  for (const char* want : {"with the old catalogue, e.g. conflict with short",
                           "as the name of another one, i.e. names that differ",
                           "if it was taken down at e.\n\nb. The keeper hangs the rest"})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
}

// A character chart's Arabic letters one to a ruled cell, close enough to
// be read as one right-to-left run: its text is held in the order it is
// read, first letter at the right, and was cut as if read left to right,
// each letter put in another's cell. Every letter stays over its code.
TEST(TexFixtures, RightToLeftRunCutAtRuledCellsKeepsEachLetterInItsCell) {
  auto md = convert("1041-table-rtl-letters-in-ruled-cells").body;
  for (const char* row : {"| 0 | \uFE95 062A | \uFE99 062B | \uFE9D 062C | \uFEA1 062D | \uFEA5 062E |",
                          "| 1 | \uFEA9 062F | \uFEAB 0630 | \uFEAD 0631 | \uFEAF 0632 | \uFEB1 0633 |"})
    EXPECT_NE(md.find(row), std::string::npos) << row << "\n" << md;
}

// A paper's number and year over its title ("Paper 999-2021, draft of
// April 2, 2021"), a line alone at the page's top, was read as a journal's
// year and pages there and left out as the page's head.
TEST(TexFixtures, PaperNumberOverTheTitleStays) {
  auto md = convert("1180-text-paper-number-over-the-title").body;
  expect_in_order(md, {"Paper 999-2021, draft of April 2, 2021", "Musings on The Analytical Engine",
                       "Ada Lovelace", "ABSTRACT"});
}

// A centred title block over a head and a short line set from the left
// margin, the white beside the block running down beside them: the block
// stands across the page's middle, no column's place, and the head under
// it read first.
TEST(TexFixtures, CentredTitleOverShortLinesReadsFirst) {
  auto md = convert("1181-order-centred-title-over-short-lines").body;
  expect_in_order(md, {"Report 12 of the Engine Society", "Musings on The Analytical Engine",
                       "Charles Babbage", "ABSTRACT", "Mill and store.", "INTRODUCTION", "CARDS, LEVERS"});
}

// A numbered point's bold lead that nearly fills its line, the point's
// roman text going on after it on the same line and below: glued into one
// piece with the lead, the line passed for a bold numbered head, and the
// sentence broke there. It is an item like the points around it.
TEST(TexFixtures, BoldNumberedLeadRunIntoItsTextIsNoHead) {
  auto md = convert("1182-text-bold-number-run-into-its-text").body;
  EXPECT_EQ(md.find("# 11."), std::string::npos) << md;
  expect_in_order(md, {"10. Name repetitions are good.",
                       "11. Use \u201Cedn.\u201D as an abbreviation for \u201Cedition\u201D, thus \u201C2nd "
                       "edn.\u201D. This avoids ambiguity and confusion",
                       "12. Four digit year plus period only."});
}

// Entries counted by letters and roman numerals (a nested enumerate's
// "(a)", "i.", "A.", a count of its own in "a)"), their text short and no
// sentence ended, ran on into one paragraph where two stood at one hang:
// "A. First item in a list B. Second item in a list ii. Second item". An
// entry whose count goes on from one above at its hang opens its own.
TEST(TexFixtures, EntriesCountedByLettersEachOpenTheirOwn) {
  auto md = convert("1150-list-letter-enumerators-short-items").body;
  expect_in_order(md, {"\n\ni. First item in a list\n\n", "\n\nA. First item in a list\n\n",
                       "\n\nB. Second item in a list\n\n", "\n\nii. Second item in a list\n\n",
                       "\n\n(b) Second item in a list\n\n", "of no account:\n\na) the map is continuous\n\n",
                       "\n\nb) its image is bounded\n\n", "\n\nc) it keeps the order"});
}

// A chapter's contents set by minitoc with no page numbers, an entry a
// line: nothing ended an entry, and all six ran on into one paragraph ("A
// Counting by hand A.1 Tallies A.2 Knots in a cord B Weighing a load ...").
// An entry numbered next in the count under the one before opens its own;
// so does a row of a table numbered in a column of its own, though the row
// above, the widest, left no room for the number.
TEST(TexFixtures, ContentsEntriesWithoutPageNumbersStayApart) {
  auto md = convert("1151-contents-entries-without-page-numbers").body;
  expect_in_order(md, {"\n\nA Counting by hand\n\n", "\n\nA.1 Tallies\n\n", "\n\nA.2 Knots in a cord\n\n",
                       "\n\nB Weighing a load\n\n", "\n\nB.1 The balance\n\n", "\n\nC Writing it down\n\n",
                       // The sections themselves after it, as headings.
                       "## A Counting by hand\n", "\n\n1 Marks in a row with no ruling or heading\n\n",
                       "\n\n2 Marks grouped by five under a heading and ruled\n\n",
                       "\n\n3 Words, capitalised, with no ruling"});
}

// A package manual's options, each key set in the margin beside its line:
// a line of values with the default flush right, then a key beside the
// first line of the paragraph that describes it. The two lines were read
// as a table's rows, the paragraph's first lines in a cell and the rest
// of it after the table. The paragraph reads whole, its key before it.
TEST(TexFixtures, OptionKeyBesideItsDescriptionIsNoTableRow) {
  auto md = convert("1271-table-option-key-beside-its-description").body;
  EXPECT_EQ(md.find("| expansion"), std::string::npos) << md;
  expect_in_order(md, {"`protrusion true`", "* `true`\n\n",
                       "`expansion` These are the main options to control the level of refinement which the "
                       "fonts in your document should gain. By default, the package is moderately greedy: "
                       "protrusion will always be enabled,",
                       "expand a font at all.\n\nProtrusion and expansion"});
}

// ArmTeX's faces set the stops Armenian shares with ASCII at ASCII's places
// under names of their own ("armcomma", "armdot", "armendash",
// "armparenleft"), names its Unicode map leaves out: every comma, stop in
// a number, hyphen and bracket was dropped ("3 0 ը հին տարբերակների նման
// գրված է այն պայմանով որ").
TEST(TexFixtures, ArmenianStopsLeftOutOfTheUnicodeMapAreKept) {
  auto md = convert("1220-text-armenian-stops-left-out-of-the-map").body;
  expect_in_order(md, {"\u0531\u0575\u057D \u057F\u0561\u0580\u0562\u0565\u0580\u0561\u056F 3.0-\u0568 (",
                       "\u0576\u0574\u0561\u0576) ", "\u057A\u0561\u0575\u0574\u0561\u0576\u0578\u057E, ",
                       "2.1-\u056B, 2.2-\u056B", "(\u0561\u0575\u0576 \u0567 1999, 2004"});
}

// A paragraph ended by the Armenian full stop ("\u0589") and the next one
// indented under it: the stop closed no sentence, and the two ran on as one.
TEST(TexFixtures, ArmenianFullStopEndsItsParagraph) {
  auto md = convert("1220-text-armenian-stops-left-out-of-the-map").body;
  EXPECT_NE(md.find("\u0562\u0578\u056C\u0578\u0580\u056B\u0576\u0589\n\n\u054F\u0561\u0580\u0562\u0565\u0580"
                    "\u0561\u056F"),
            std::string::npos)
      << md;
}

// Armenian words broken over a line's end under the Armenian break mark
// (U+058A), which no word holds: each came out in two halves, the mark
// between them ("\u0585\u0563\u058A \u057F\u0561\u0563\u0578\u0580\u056E\u0565\u056C\u0578\u0582").
TEST(TexFixtures, ArmenianWordsBrokenAtLineEndsAreWhole) {
  auto md = convert("1221-text-armenian-words-broken-at-line-ends").body;
  EXPECT_EQ(md.find("\u058A"), std::string::npos) << md;
  expect_in_order(
      md, {"\u0585\u0563\u057F\u0561\u0563\u0578\u0580\u056E\u0565\u056C\u0578\u0582 ",
           " \u0578\u0582\u0576\u0565\u0576\u0561\u056C ", " \u0586\u0561\u0575\u056C\u0565\u0580\u0568 "});
}

// Glyphs named after an ASCII stop behind a prefix, at that stop's code
// and out of the Unicode map, in faces that name no third stop so: no
// stop. MnSymbol's "wedgedot" at the full stop's code is a wedge with a dot
// ("a. b"); the text companion's "openbracketleft" and "openbracketright"
// at the square brackets' are white brackets ("[x]").
TEST(TexFixtures, SymbolsNamedAfterAStopAreNoStops) {
  auto md = convert("1222-text-symbol-named-for-a-dot-is-no-stop").body;
  EXPECT_NE(md.find("The meet with a dot, a b, and the join"), std::string::npos) << md;
  md = convert("1224-text-open-brackets-are-no-brackets").body;
  EXPECT_EQ(md.find('['), std::string::npos) << md;
  EXPECT_NE(md.find("The semantic brackets x enclose a term."), std::string::npos) << md;
}

// Commands named in the margin beside their descriptions, under numbered
// sections, no line running across into the margin: the names and the text
// shared their rows, and the page read as a table of two columns, the
// sections' heads and the list above them in its cells ("|  | 1 Turning
// Macros 1.1 Spindle Commands |"). Each name stays with its text, the
// heads headings.
TEST(TexFixtures, NamesInTheMarginBesideSectionsAreNoTable) {
  auto md = convert("1223-table-names-in-the-margin-beside-sections").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(md, {"- Cross slide `\\slide`\n", "\n# 1 Turning Macros\n", "\n## 1.1 Spindle Commands\n",
                       "`\\speed` Spindle speed `\\speed`: rpm", "`\\taper` Taper angle `\\taper`: degrees",
                       "\n# 2 Milling Macros\n", "`\\cutter` Cutter diameter `\\cutter`: mm"});
}

// A title block centred over contents in two columns, its abstract set
// across the page with less white under it than most of a line's height but
// more than between its own lines: no cut was found under the abstract, the
// page was parted at the white beside the left column's page numbers, and
// the date of the title's line went with the right column, the left
// column's numbers after their entries' rows. The title block is read whole
// first, then each column, every entry with its number.
TEST(TexFixtures, TitleBlockOverContentsColumnsIsCutOffFirst) {
  auto md = convert("1251-order-title-block-over-two-columns-of-contents").body;
  expect_in_order(
      md,
      {"v0.13a 2022-12-11", "to build the list of the characters.", "Table of Contents", "I Introduction 1",
       "1.1 Why this name? 2", "1.2 Other classes and packages 2", "3.2 Manual installation 2", "II Usage 2",
       "4.1 Space following character commands and stage directions 2", "5.5 Splitting verses 2"});
}

// LibreOffice draws the slash between two Hebrew words ("\u05D4\u05D5\u05D0/\u05D0\u05EA\u05D4",
// through pandoc's ODT) from a face of its own before their letters, where
// it stands; the letters, drawn after it, leave white for it. Read before
// them, the slash came out at the paragraph's end and the white between the
// words as a space ("(he/him/ \u05D4\u05D5\u05D0 \u05D0\u05EA\u05D4), a slash
// between each two./"). It stands between the words. (The break after
// "him/" reads as a space, as any line's break does.)
TEST(WriterFixtures, LibreOfficeSlashBetweenHebrewWordsStandsBetweenThem) {
  auto md = convert("1252-text-lo-slash-between-rtl-words", "writers").body;
  for (const char* want :
       {"in Hebrew, are (he/him/ \u05D4\u05D5\u05D0/\u05D0\u05EA\u05D4), a slash between each two.\n",
        "<[refack\\@gmail.com](mailto:refack@gmail.com)> (he/him/ \u05D4\u05D5\u05D0/\u05D0\u05EA\u05D4)\n- "
        "[rexagod]"})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
  EXPECT_EQ(md.find(")/"), std::string::npos) << md;
}

// Times condensed and expanded by the font map, the font program's matrix
// scaled across: the program's own advances are the unscaled ones, and the
// character cells drawn from them overlapped a condensed line's word spaces
// ("myfirst reading", "Loremipsum dolor") and fell short of an expanded
// word's letters ("Tim es Roman Wide", "com m odo"). The cells span the
// advances the PDF places the glyphs by.
TEST(TexFixtures, CondensedAndExpandedFacesKeepTheirWordSpaces) {
  auto md = "\n\n" + convert("1200-text-condensed-and-expanded-faces").body + "\n\n";
  const WholeParagraph paragraphs[] = {{"Times Roman Condensed. Naive Aesop\u2019s works in French were my "
                                        "first reading. Lorem ipsum dolor sit "
                                        "amet, consectetuer adipiscing elit. Ut purus elit, vestibulum ut, "
                                        "placerat ac, adipiscing vitae, felis.",
                                        "Donec vehicula augue eu neque."},
                                       {"Times Roman Wide. Naive Aesop\u2019s works in French were my first "
                                        "reading. Aliquam arcu neque, ornare "
                                        "in, ullamcorper quis, commodo eu, libero.",
                                        "Morbi ultrices rutrum lorem."}};
  expect_whole_paragraphs(md, paragraphs);
}

// Paragraphs set wholly in bold and in bold italic between paragraphs of
// the text's face, justified in Times, a line under eighty characters: the
// first line of each was taken for a bold heading ("# The face in bold and
// a sample of its figures, ..."), the rest of the paragraph left apart
// after it. Each paragraph reads whole, and no heading comes out.
TEST(TexFixtures, ParagraphWhollyInBoldHasNoHeadingLine) {
  auto md = "\n\n" + convert("1201-text-paragraph-wholly-in-bold").body + "\n\n";
  EXPECT_EQ(md.find("\n#"), std::string::npos) << md;
  const WholeParagraph paragraphs[] = {
      {"**The face in bold and a sample of its figures, 0123456789, with some words after them",
       "adipiscing vitae, felis.**"},
      {"*__The face in bold italic and a sample of its figures, 0123456789, with some words after them",
       "vulputate a, magna.__*"}};
  expect_whole_paragraphs(md, paragraphs);
}

// Paragraphs in Times's small capitals, the one face scaled for the small
// ones: a line took the size most of its runs opened with, the capitals'
// or the small ones', and each paragraph broke where that changed
// ("... EUISMOD" / "SODALES, SOLLICITUDIN VEL, ..."). Each reads whole.
TEST(TexFixtures, SmallCapitalsOfAScaledFaceKeepTheirParagraphsWhole) {
  auto md = "\n\n" + convert("1202-text-small-capitals-of-a-scaled-face").body + "\n\n";
  const WholeParagraph paragraphs[] = {
      {"TIMES ROMAN SMALL CAPITALS. NAM DUI LIGULA, FRINGILLA A, EUISMOD SODALES, SOLLICITUDIN VEL, WISI.",
       "NASCETUR RIDICULUS MUS."},
      {"**TIMES BOLD SMALL CAPITALS. NULLA MALESUADA PORTTITOR DIAM. DONEC FELIS ERAT,",
       "MAECENAS LACINIA.**"}};
  expect_whole_paragraphs(md, paragraphs);
}

// Long paragraph heads in bold run in to their text, each named in the
// outline: a head's run filled most of its line, the text after it too
// short to count as running on, and the line was taken for the outline's
// heading with the text's first words in it ("## Editor or Translator in
// Addition to an Author Treat author same as"). Each head opens its
// paragraph in bold, as a short one did already.
TEST(TexFixtures, LongRunInHeadsNamedInTheOutlineStayWithTheirText) {
  auto md = "\n\n" + convert("1203-text-long-paragraph-heads-run-in-bookmarked").body + "\n\n";
  EXPECT_NE(md.find("\n# 1 Subsidiary authors\n"), std::string::npos) << md;
  const WholeParagraph paragraphs[] = {
      {"**Editor or Translator in Addition to an Author** Treat author same as above; add editor,",
       "the word that names their part."},
      {"**Editor or Translator in place of an author** Enter the editors\u2019 names in the editor field.",
       "under the editor\u2019s name."},
      {"**Anonymous works** Enter them with no author at all,", "as the rules ask."}};
  expect_whole_paragraphs(md, paragraphs);
}

// Fields of a manual, each name hung in the margin before its kind, the
// outline naming the field alone, its description a skip below: the
// column's right edge was measured from the lines that start where the
// name does, the heads alone, so that the description's first word seemed
// not to fit after the head and its first line was read as the head's
// wrap ("## namea list (name) In special cases, where a report has ...").
TEST(TexFixtures, DescriptionUnderAFieldNameHungInTheMarginIsNoMoreOfItsHead) {
  auto md = "\n\n" + convert("1204-text-field-names-hung-in-the-margin").body + "\n\n";
  expect_in_order(md, {"\n## namea list (name)\n", "\n\nIn special cases, where a report",
                       "\n## namec list (name)\n", "\n\nIn letters or other communications",
                       "\n## usera field (literal)\n", "\n\nA custom field with two unrelated uses"});
  const WholeParagraph paragraphs[] = {
      {"In special cases, where a report", "for such a secondary author."},
      {"In letters or other communications", "in the standard author field."},
      {"A custom field with two unrelated uses", "an archive\u2019s holding."}};
  expect_whole_paragraphs(md, paragraphs);
}

// A table without rules whose rows are grouped by a label in the first
// column, each group's first row the only one to fill it, the rows at the
// text's own line spacing. The groups of wide date ranges were cut off
// from the first ones, and a line under a group's first row was read as
// its cells' wrapped lines ("plain form short form" in one cell), though
// its words would have fitted there, or the cell above stood whole on a
// row of an earlier group.
TEST(TexFixtures, RowsGroupedByALabelStayRowsOfOneTable) {
  auto md = convert("1260-table-rows-grouped-by-a-label").body;
  expect_rows_in_order(
      md,
      {"| dawn | the plain form of it | \u201CMay 2010\u201D |", "|  | its short form | \u201CMay 10\u201D |",
       "|  | its iso form | \u201C2010-05\u201D |", "|  | back to plain | \u201CMay 2010\u201D |",
       "| dusk | the plain form of it | \u201CJune 1972\u201D |",
       "|  | its short form | \u201CJune 72\u201D |",
       "| first span | the plain form of it | \u201CMay to June 1972 inclusive\u201D |",
       "|  | its short form | \u201CMay to June 72 inclusive\u201D |",
       "|  | its iso form | \u201C1972-05 to 06 inclusive\u201D |",
       "| second span | the plain form of it | \u201CMay 1972 to June 2001 at most\u201D |",
       "|  | its short form | \u201CMay 72 to June 01 at most\u201D |",
       "|  | back to plain | \u201CMay 1972 to June 2001 at most\u201D |"});
  EXPECT_EQ(count_of(md, "|---|---|---|\n"), 1u) << md;
}

// A chart's labels turned a quarter up its points, each of several words
// shown one at a time: read as a row of the chart, the words of a label
// stood one over another at its place and came out of order ("Sprint Meet
// Spring"). Each label reads whole, its words in their order.
TEST(TexFixtures, TurnedLabelSetAWordAtATimeKeepsItsWordsInOrder) {
  auto md = convert("1300-order-turned-labels-across-a-chart").body;
  expect_in_order(md, {"City Club Meet", "Spring Sprint Meet", "Ralph Hicken", "Summer Finale Meet"});
}

// A face whose glyphs are named by their codes after a prefix ("MT76" for
// L at 76), no Unicode map beside them: names no glyph list holds, so every
// glyph was left out and the text lost. Each code reads as the base
// encoding has it.
TEST(TexFixtures, GlyphsNamedByPrefixedCodesReadAsTheBaseEncoding) {
  EXPECT_EQ(
      convert("1301-font-glyphs-named-by-prefixed-codes").body,
      "LaTeX Files go through latex to a DVI File, then dvips makes a PostScript File, and ps2pdf makes "
      "the PDF File: 3 steps, 1 source.");
  EXPECT_EQ(glyphs_left_out("1301-font-glyphs-named-by-prefixed-codes"), 0u);
}

// A table without rules, its figures set flush right under a bold head
// whose labels, several words each, are set flush right too and run wider
// than the figures: the head was cut off above the table as a line of
// bold text. It is the table's head.
TEST(TexFixtures, BoldHeadFlushRightOverFiguresHeadsTheirTable) {
  EXPECT_EQ(
      convert("1302-table-bold-head-over-right-aligned-figures").body,
      "| Incubation Temperature | Incubation Time | Time to Growth |\n|---|---|---|\n| 40 | 120 | 40 |\n"
      "| 40 | 90 | 60 |\n| 35 | 180 | 20 |\n| 55 | 190 | 40 |");
}

// Particle names in two columns of bullets, each with its symbol: a
// subscript under a charge's sign chained on to its base ("B +" over "c")
// was a run of its own under the item's line, read as a paragraph of one
// letter between two items that parted the list. It reads in its item.
TEST(TexFixtures, SubscriptUnderAChargeSignStaysInItsItem) {
  auto md = convert("1340-text-stacked-scripts-over-signs-and-bars").body;
  expect_in_order(
      md, {"\n- `\\PBc` ⇒ *B* + *c*\n", "\n- `\\APBc` ⇒ *B*- *c*\n", "\n- `\\PXicplus` ⇒ *Ξ* + *c*\n"});
  for (const char* alone : {"\n\nc\n\n", "\n\nd\n\n", "\n\ns\n\n"})
    EXPECT_EQ(md.find(alone), std::string::npos) << md;
}

// A table's narrow columns under a head of two lines, "Space" over
// "Before" and "Space" over "After", each line's pair set closer than an
// em and read as one piece over both columns: the head fell out of the
// table as lines of text ("# Before After").
TEST(TexFixtures, HeadLabelsOverNarrowColumnsStandOneToAColumn) {
  auto md = convert("1330-table-head-labels-over-two-narrow-columns").body;
  expect_rows_in_order(md, {"| Style | Font | Space Before | Space After |", "|---|---|---|---|",
                            "| PAPER | 14 pt | 0 pt | 3 pt |", "| Subsection | 12 pt | 6 pt | 3 pt |",
                            "| Equations | 10 pt base font | 6 pt | 6 pt |"});
  EXPECT_EQ(count_of(md, "Before"), 1u) << md;
  EXPECT_EQ(count_of(md, "\n|---|"), 1u) << md;
}

// A table's first rows leave a column empty, so that the first row to fill
// every column comes four lines down: the lines over it were read as a head
// of three lines, each column's cells run into one ("Vapor pressure
// Standard state Standard pressure"). They are the body's first rows.
TEST(TexFixtures, FirstRowsWithACellLeftEmptyAreNoHead) {
  auto md = convert("1331-table-first-rows-with-cells-left-empty").body;
  expect_rows_in_order(md, {"| Vapor pressure | \\Pvap | P v |  | \\sat |", "|---|---|---|---|---|",
                            "| Standard state | \\std | \u25E6 |  | \\std |",
                            "| Standard pressure | \\Pstd | P\u25E6 |  | \\std |",
                            "| Standard fugacity | \\fstd | f\u25E6 | f(T, P) | \\std |",
                            "| Change on boiling | \\Deltavap | \u2206M | MV - ML | \\vaporization |"});
  EXPECT_EQ(count_of(md, "\n|---|"), 1u) << md;
}

// A table's paragraph column beside short labels, justified, each cell
// wrapped over two lines at most, the head's row over a rule. Half the
// column's lines fill its measure, so it was taken for running text and
// read after the labels, each label away from its cell; read as a table,
// the head's row stood in the first row's cells ("Option [chaptersbib]
// only"), the white of the rule between them taken for a wrapped label's.
TEST(TexFixtures, JustifiedCellsBesideLabelsReadRowByRow) {
  auto md = convert("1310-table-justified-cells-beside-labels").body + "\n";
  expect_rows_in_order(
      md,
      {"| Option | Outcomes |",
       "| [chaptersbib] only | Dissertation with individual chapters bibliography. Works with BibLATEX only. "
       "|",
       "| [subfileref] only | For individual chapter processing with bibliography. Works with both BibLATEX "
       "and BibTeX. |",
       "| [] none \u2014 default | Dissertation with a combined bibliography as an unnumbered chapter. |",
       "| [chaptersbib,subfileref] both | Don\u2019t use. Possible redundant bibliographies. Requires "
       "BibLATEX. |"});
  EXPECT_EQ(count_of(md, "|---|---|\n"), 1u) << md;
}

// A contents page whose last entry, a section's number, its title and its
// page's number on one line, ends the page, and a paragraph opening the
// next page with a package's name in lower case: the paragraph was read
// as the entry's rest, run on after its page number.
TEST(TexFixtures, ContentsEntryEndingItsPageRunsOnIntoNoText) {
  auto md = convert("1311-text-contents-entry-ends-its-page").body;
  EXPECT_NE(
      md.find("\n**3 List of all optional arguments for the tide pools 5**\n\n`tidepool` loads by default"),
      std::string::npos)
      << md;
}

// Hangul set in columns with a vertical font inside a framed box, a
// caption under it: the columns were run into one line read from the
// left, words broken where the glyphs' ink parted ("부르 셨"), and the
// last column of one character was left out as a label. Read after the
// page's text, the columns no longer left its folio, set high over a deep
// bottom margin, as the page's last line: it stayed in the text.
TEST(TexFixtures, VerticalHangulColumnsOverACaptionReadFromTheRight) {
  auto md = "\n" + convert("1280-text-vertical-hangul-columns-over-caption").body + "\n";
  expect_in_order(
      md, {"\n바람 부는 언덕\n", "\n김 선 비\n", "\n저녁 바람이 언덕을 넘어 마을로\n",
           "\n내려오면 아이들은 집으로 돌아가고\n", "\n나는 그 물소리를 들으며 오래 앉아\n", "\n있었다\n",
           "\n산 너머 하늘이 붉게 물들 때\n", "\n어머니는 등불을 켜고 우리를 부르셨\n", "\n다\n"});
  EXPECT_NE(md.find("Figure 1: 세로쓰기 보기."), std::string::npos) << md;
  EXPECT_NE(md.find("다음 쪽의 글은 가로로만 쓴다."), std::string::npos) << md;
  EXPECT_EQ(md.find("\n1\n"), std::string::npos) << md;
}

// A table's caption at the top of a page, white under it before the
// table, names the "\setcopyright" command: the name held the word of a
// copyright line, and the caption was left out as the page's head.
TEST(TexFixtures, CaptionNamingACopyrightCommandAtAPageTopIsKept) {
  const auto md = convert("1281-table-caption-naming-a-command-at-page-top").body;
  expect_in_order(md,
                  {"the paragraphs after it say when each is used.",
                   "Table 1: Parameters for the `\\setcopyright` command", "| Parameter | Meaning |",
                   "| retained | The authors keep every right. |", "The command must stand in the preamble"});
}

// Names in capitals set in typewriter type, broken at a hyphen of the
// typewriter face over the line end: each read as two words in its span
// ("`SOURCE_DA- TE_EPOCH`").
TEST(TexFixtures, TypewriterCapitalsBrokenAtAHyphenReadAsOneName) {
  const auto md = convert("1282-text-typewriter-capitals-broken-at-hyphen").body;
  expect_in_order(
      md, {"reads the variable `SOURCE_DA-TE_EPOCH` and uses",
           "the variable `SOURCE_DATE_EPOCH_TEX_PRI-MITIVES` is set", "from `TEXLIVE_INSTALL_TE-XDIR` when"});
}

// Nine framed boxes in rows of three, each with a caption of one word and its
// number ("(1) Reeds"), the figure's caption under them, and a row whose
// numbers stand under the figure's ("(2.1) Mud"): the rows of captions
// were set aside as the drawing's labels, out of the text.
TEST(TexFixtures, SubfigureCaptionsOfOneWordStayInTheText) {
  const auto md = convert("1283-figure-subfigure-captions-one-word").body;
  expect_in_order(md, {"numbered in the order they were taken.", "\n(1) Reeds (2) Reeds (3) Reeds\n",
                       "\n(4) Lilies (5) Lilies (6) Lilies\n", "\n(7) Stones (8) Stones (9) Stones\n",
                       "Figure 1: The frog seen from nine places", "The survey goes on",
                       "\n(2.1) Mud (2.2) Mud (2.3) Mud\n", "Figure 2: The frog seen from the deep end"});
}

// Framed drawings in rows, each subfigure's caption under it; the last
// one's caption is empty, its mark alone. That row of captions, too few
// words to tell it from a drawing's marks, was dropped with the labels.
TEST(TexFixtures, SubfigureCaptionsBesideAnEmptyOneStayInTheText) {
  const auto md = convert("1410-figure-subfigure-caption-left-empty").body;
  expect_in_order(md, {"the boxes stand in rows below.", "\n(a) The reed bed. (b) The lily pads.\n",
                       "\n(c) The stones. (d)\n", "Figure 1: The four banks of the pond."});
}

// A committee's table without rules: a group's label by its first member,
// each later member a row of the text's spacing with the label's cell
// empty. A member's line under another's, filling just the cells that row
// filled, was read as both cells wrapped ("Sophie Germain Joseph Fourier"
// in one cell) where the first name would not have fitted after the
// other.
TEST(TexFixtures, GroupMembersUnderAnEmptyLabelAreRowsEach) {
  auto md = convert("1320-table-group-members-a-row-each").body;
  expect_rows_in_order(md, {"|  | Sophie Germain | Associate Professor at Paris 13 |",
                            "|  | Joseph Fourier | Junior Researcher at INRIA |",
                            "|  | Paul Verlaine | Junior Researcher at CNRS |",
                            "|  | Michel E. de Montaigne | Professor at ULCO |"});
  EXPECT_EQ(count_of(md, "|---|---|---|\n"), 1u) << md;
}

// Greek letters beside their commands' names in typewriter type, a row
// with a glyph's cells empty: its letters alone under the letters above
// were read as the row above's cells wrapped ("\\varsigma \\vartheta",
// "ς ϑ").
TEST(TexFixtures, GreekLettersUnderLettersAreRowsOfTheirOwn) {
  auto md = convert("1321-table-greek-letters-beside-their-names").body;
  expect_rows_in_order(
      md, {"| \\varsigma | ς | \\varepsilon | ε | \\Gamma | Γ |", "| \\vartheta | ϑ | \\varrho | ϱ |  |  |",
           "| \\varphi | φ | \\varpi | ϖ | \\Delta | ∆ |", "| \\kappa | κ | \\lambda | λ |  |  |"});
}

// An index whose head names the page's first entry at the left and its
// last at the right, set apart over the columns: no entry of the page,
// though its words vary from page to page. A page's last entry, its term
// a command, and the next page's first stand apart too.
TEST(TexFixtures, IndexHeadNamingItsPagesEntriesIsDropped) {
  auto md = "\n" + convert("1322-text-index-head-naming-first-and-last-entries").body + "\n";
  EXPECT_EQ(count_of(md, "\nmabar (option)"), 1u) << md;
  EXPECT_EQ(md.find("mabar (option) `\\markboth`"), std::string::npos) << md;
  EXPECT_EQ(md.find("markers `"), std::string::npos) << md;
  EXPECT_EQ(count_of(md, "markers"), 1u) << md;
  expect_in_order(md, {"\n`\\markboth`, 109, 110\n\n", "\nmarkers, 110, 119\n"});
}

// An item's name broken by hand from the command under it ("kaon" over
// "\PK => K"), among items of one line each: the second line, at the
// item's hang a line's step under the first, stood out of the list as a
// paragraph of its own, cutting the list at every such item. It is the
// item's; the paragraph after the list, an item's second paragraph a skip
// down, a display after a colon, and a paragraph indented to the hang
// after a close list are not.
TEST(TexFixtures, ItemBrokenByHandUnderItsNameKeepsItsSecondLine) {
  auto md = "\n" + convert("1450-list-item-broken-by-hand-under-its-name").body + "\n";
  expect_in_order(md, {"\n- `\\PBpm` ⇒ B±\n", "\n- kaon `\\PK` ⇒ K\n", "\n- charged kaon `\\PKpm` ⇒ K±\n",
                       "\n- neutral kaon the name set apart in plain words\n", "\n- `\\PKeiii` ⇒ Ke3\n",
                       "\n\nSome text after the list"});
  EXPECT_EQ(md.find("here. The item"), std::string::npos) << md;
  EXPECT_EQ(md.find("Ke3 Some"), std::string::npos) << md;
  // So is a sentence of its own on the item's last line, the next item
  // right under it.
  expect_in_order(md, {"\n- A key sets the text of the watermark. Default draft.\n- A last item.\n"});
  // A display the item leads to with a colon stands apart from it.
  EXPECT_EQ(md.find("syntax: `"), std::string::npos) << md;
  EXPECT_NE(md.find("with this syntax:\n"), std::string::npos) << md;
  // A paragraph indented as far as the items' text hangs, after a close
  // list: after a sentence's end, or going on at the margin, it is the
  // page's, not the item's.
  expect_in_order(md, {"\n- A closing item that ends its sentence.\n\nThe paragraph after the close list",
                       "\n- An item naming a title\n\nand the paragraph after it"});
}

// A title struck four times a quarter point apart for a bold look, its
// first letter thrice on its own, then the whole title, then the title
// from its second letter on thrice: the first letter's strikes joined the
// whole strike's run, which the later strikes covered, and the title
// lost its first letter ("aster Thesis").
TEST(TexFixtures, TitleStruckFromItsSecondLetterKeepsItsFirst) {
  auto md = "\n" + convert("1370-text-title-struck-four-times-from-its-second-letter").body + "\n";
  EXPECT_EQ(count_of(md, "Master Thesis\n"), 1u) << md;
  EXPECT_EQ(count_of(md, "aster Thesis"), 1u) << md;
  EXPECT_EQ(count_of(md,
                     "\nThe work was written at the department of physics and defended in the spring of the "
                     "year after.\n"),
            1u)
      << md;
}

// A CV's sidebar of short centred lines on a shaded panel beside its
// main column of entries, at one size, a third of its lines level with
// lines of the main column by chance: too many for columns of entries,
// and the page read as a sparse table across both, the sidebar's lines
// among the entries ("Profile" beside a school). The sidebar reads whole,
// then the main column.
TEST(TexFixtures, SidebarOnAShadedPanelReadsBeforeTheMainColumn) {
  auto md = "\n" + convert("1371-order-cv-sidebar-on-a-shaded-panel").body + "\n";
  expect_in_order(
      md, {"\nJane Doe\n", "Profile\n", "\nCurious and careful, fond of plain data and of clear reports.\n",
           "Contact\n", "Some Street 78", "+1 781 555 1212", "Interests\n", "photography\n",
           "\n# Education\n", "Evening class in Chinese\n",
           "\nSome School, City, 2015 to 2016. Reached the second level of the language.\n",
           "\n# Experience\n", "Student job\n", "trained two colleagues to use it.\n"});
  EXPECT_EQ(count_of(md, "|"), 0u) << md;
}

// A justified paragraph beside keys in the left margin, the white after
// a sentence's end lined up on every other line: read as a table of three
// columns, the keys, the lines, and the sentences opened after that white
// ("These go inside"), each line under a row folded into the cell before,
// so that a sentence read into the next row's ("These are all opadding").
// The paragraph reads whole, its keys in it; the next one stays apart.
TEST(TexFixtures, SentenceEndsLinedUpBesideMarginKeysAreNoTable) {
  auto md = "\n" + convert("1372-table-sentence-ends-lined-up-beside-margin-keys").body + "\n";
  EXPECT_EQ(count_of(md, "|"), 0u) << md;
  expect_in_order(
      md, {"`references` The final section of the letter is meant to list all of your references. "
           "These go inside the references environment.",
           "`addref` with the reference macro, one call of it for each one of them. The following keys "
           "are available:",
           "These are all optional arguments and will be typeset consistently between the two "
           "references per row. When adding two references,",
           "\n\nThe next paragraph stands apart"});
}

// A review draft numbers every line the page could hold, down the left
// margin beside the left column and on down the right margin beside the
// right one, beside headings, list items, a code line and the white under
// each column's end alike: no number stands in the text, and every
// paragraph is whole.
TEST(TexFixtures, DraftNumbersOnEveryLineOfThePageAreLeftOut) {
  auto md = "\n" + convert("1400-text-draft-numbers-on-every-line-of-the-page").body + "\n\n";
  std::regex numbered("(^|\n)[^\n]*\\b[0-9]+\\b");
  EXPECT_FALSE(std::regex_search(md, numbered)) << md;
  const WholeParagraph paragraphs[] = {
      {"Authors of any work", "between the parties named on the form."},
      {"Regardless of the rights", "copied into the source document:"},
      {"Rights information is unique", "with each of the works."},
      {"Tables cannot be split", "the contents of the table and its caption."},
      {"You may want to display", "the sections that follow this one."},
  };
  expect_whole_paragraphs(md, paragraphs);
  expect_in_order(md, {"\n# Rights information\n", "\n- the reference format on the first page;\n",
                       "\n# Sectioning commands\n", "\n```\n\\section{Tables}\n```\n", "\n# Tables\n",
                       "\n# Equations\n"});
}

// A figure over both columns, its caption one line across them, in a face
// whose boxes are taller than the lines' pitch: the white under the
// caption is less than a line and a half of the boxes' height, and the
// caption was cut in two at the columns' gutter ("**Figure 1**" over the
// left column, its words over the right one). It reads whole, before
// both columns.
TEST(TexFixtures, CaptionAcrossColumnsInATallFaceReadsWhole) {
  auto md = convert("1401-columns-caption-across-tall-face").body;
  expect_in_order(
      md, {"\n**Figure 1 A figure with two drawings: the interior region on the left and the exterior "
           "region on the right of the page**\n\nThe version of a paper may be selected",
           "whose fonts are set up in a way of their own.", "Aliquam non quam."});
  EXPECT_EQ(count_of(md, "two drawings"), 1u) << md;
}

// A table ruled across and between its cells but not at its sides, under
// prose: its first column of commands filled a column of line starts of
// its own, the prose lines running across it counted as that column's
// full lines, so the page was parted there. The commands came out as code
// after the prose, apart from the rest of their rows.
TEST(TexFixtures, RuledTableWithoutOuterRulesKeepsItsRows) {
  auto md = "\n" + convert("1420-table-ruled-inside-no-outer-rules-under-prose").body + "\n";
  EXPECT_EQ(count_of(md, "```"), 0u) << md;
  expect_in_order(md,
                  {"\n**Trees.** The commands of this section", "\n| \\tree | T | The tree of strategies |\n",
                   "\n| \\outcome[s]{e} | oe,s | Its outcome at a stage |\n",
                   "\n**Computations.** To leave these commands out",
                   "\n| \\murec{x}{f(x)>1} | µx (f(x) > 1) | The least such number |\n"});
}

// A word made bold by striking each letter three times a tenth of a point
// apart, in another face than its line begins with: every copy stayed
// ("WWWaaarrrnnniiinnnggg"), a copy being asked to be in the line's first
// face rather than its letter's. Each letter stands once; a symbol struck
// twice on purpose a seventh of its width apart ("⊥⊥" for
// independence) stays two.
TEST(TexFixtures, LetterStruckAgainInAnotherFaceStandsOnce) {
  auto md = convert("1390-text-struck-word-in-another-face").body;
  expect_in_order(md, {"read the Warning notes on its side panel", "The Caution label marks the parts",
                       "independent, X \u22a5\u22a5 Y, when"});
  for (const char* copies : {"WW", "aaa", "nn", "CC", "uu"}) EXPECT_EQ(count_of(md, copies), 0u) << md;
}

// A badge's numeral set in the heading's colour, covered by the filled
// badge and set again in white at the very same place: the copy was kept,
// since only one a little over was taken for a re-strike ("II The keys",
// "11 Drawing a key"). Each numeral stands once.
TEST(TexFixtures, NumeralSetAgainAtTheSamePlaceStandsOnce) {
  auto md = convert("2690-text-numeral-drawn-again-over-its-badge").body;
  expect_in_order(md, {"# I The keys\n", "# 1 Drawing a key\n", "# 2 Framing a key\n"});
  for (const char* copies : {"II ", "11 ", "22 "}) EXPECT_EQ(count_of(md, copies), 0u) << md;
}

// A manual's last section at the foot of its page: a sentence ending in a
// colon, then the address it names centred on a line of its own over the
// page number. Set apart at the page's edge, the address was taken for a
// foot and left out. It follows the sentence.
TEST(TexFixtures, LinkNamedAfterAColonAtThePageFootStays) {
  auto md = convert("2692-text-link-after-a-colon-at-the-page-foot").body;
  expect_in_order(
      md, {"# 2 The homepage\n", "\nThe official homepage of the class is located at Source Forge (tm):\n",
           "\n`http://prosper.sourceforge.net/`"});
}

// A picture's credit turned up its side in small capitals, each word a
// run of its own along the turn: a word space was asked against the
// runs' thickness across the turn, which small capitals (no ascender, no
// descender) keep far under their size, and the words ran together
// ("Imagecreatedbythe author.").
TEST(TexFixtures, TurnedSmallCapitalsKeepTheirWordSpaces) {
  auto md = convert("1392-text-turned-small-capitals-label").body;
  expect_in_order(md, {"stands up its side.\n\nImage created by the author.\n\nThe text goes on"});
}

// An exam's binding line, three characters turned a quarter far apart down
// every page's right edge, read after the page's text: the next page's
// first paragraph, a part's title in the text's size, ran on into it as
// into a paragraph broken by the page's foot ("装订线二、单选题"). Each page's
// binding line stands alone.
TEST(TexFixtures, BindingLineDownTheEdgeTakesNoParagraphOfTheNextPage) {
  auto md = convert("1393-text-binding-line-down-the-edge").body;
  expect_in_order(md, {"零点的个数．\n\n\u88c5\u8ba2\u7ebf\n\n\u4e8c\u3001\u5355\u9009\u9898",
                       "写出答案．\n\n\u88c5\u8ba2\u7ebf"});
  EXPECT_EQ(count_of(md, "\u7ebf\u4e8c"), 0u) << md;
}

// A list whose items each end in a value pushed to the right margin: the
// values, a figure alone at one edge on each item's row, were read as a
// column of their own after the list and the text under it.
TEST(TexFixtures, ValuesFlushRightEndTheirItems) {
  const auto md = convert("1411-list-values-flush-right-at-line-ends").body;
  expect_in_order(md, {"\n- Gauge at the mill: level 2.0\n", "\n- Gauge at the bridge: level 2.5\n",
                       "\n- Gauge at the ford: level 1.5\n", "\n- Gauge at the weir: level 0\n",
                       "\n- Gauge at the lock: level 0\n", "The two last stood dry."});
  EXPECT_EQ(md.find("2.0 2.5"), std::string::npos) << md;
}

// A bibliography database's entry in a verbatim listing, its values
// aligned after its fields' names: with no name long enough to run across
// the white before the values, the names and the values were read as a
// table's two columns under the entry's first line.
TEST(TexFixtures, ListingValuesAlignedAfterTheirNamesStayCode) {
  const auto md = convert("1412-code-entry-values-aligned-after-names").body;
  expect_in_order(md, {"```\n@BOOK{Pond81,\n", "  organization = {The River Board of the\n",
                       "  pagetotal    = {224},\n}\n```", "The same entry with fewer fields:",
                       "```\n@article{PondKey,\n  author      = {A. Walker and B. Fisher},\n"
                       "  title       = {Frogs of the Pond},\n",
                       "  year        = {1990},\n}\n```"});
  EXPECT_EQ(md.find("| author |"), std::string::npos) << md;
}

// The same with each "=" set right after its field's name ("author =",
// then the values lined up): the names with their signs and the values
// were read as a table's two columns under the entry's first line.
TEST(TexFixtures, ListingValuesAlignedAfterTheirSignsStayCode) {
  const auto md = convert("1930-code-entry-values-aligned-after-equals").body;
  expect_in_order(md, {"```\n@Book{Kopka:latex:4e,\n  author =    {Kopka, Helmut and Daly, Patrick W.},\n",
                       "  publisher = {Addison-Wesley},\n", "  language =  {english}}\n```",
                       "Kopka, H. and P. W. Daly. 2003, *Guide to LaTeX*"});
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
}

// The same kind of entry cut by the page's end: its first page holds the
// entry's first line and four fields, read as a table of names and values
// with no closing brace under them to tell a listing. Both pages' lines
// are one listing.
TEST(TexFixtures, ListingValuesAfterTheirNamesStayCodeOverAPageBreak) {
  const auto md = convert("1413-code-entry-cut-by-page-end").body;
  expect_in_order(md, {"```\n@INBOOK{Pond81,\n  title        = {The Pond and its Banks},\n",
                       "  crossref     = {Board80},\n"
                       "  titleaddon   = {Drawn from the board\u2019s own records,\n"
                       "                  with a map of the banks},\n  year         = {1981},\n  location    "
                       " = {York},\n}\n```",
                       "The entry\u2019s map is kept with the board."});
  EXPECT_EQ(md.find("| title |"), std::string::npos) << md;
}

// A justified line's stretched word space over a drawing whose boxes'
// edges line up as columns would: the white cut the paragraph and its head
// down the middle, each half read with the drawing's boxes on its side, the
// whole read as a table of two columns. The paragraph stays whole under
// its head, the listing and the drawing's rows after it.
TEST(TexFixtures, JustifiedLineOverAFramedDrawingIsNoColumnGap) {
  auto md = "\n" + convert("1430-order-justified-line-over-a-framed-tree").body + "\n";
  const WholeParagraph paragraph[] = {
      {"For the second part of a walk, through it, the family data is now kept in a file",
       "the drawing is then made simply by the following:"}};
  expect_whole_paragraphs(md, paragraph);
  expect_in_order(md, {"\n# Keeping the data apart from the drawing\n", "\nFor the second part",
                       "\n```\n\\begin{tikzpicture}\n", "\na1 a2\n", "\nb1 a3 a4 c1 d1 a5\n",
                       "\ne2 e3 f2 f3 f4 g2 g3 h2 i2 i3 i4\n", "\nIn our example"});
  EXPECT_EQ(md.find("|---|"), std::string::npos) << md;
}

// A tree drawn at a tenth of its size sets its boxes' lines, under a
// point high, closer together than the fixed tolerances for a line reach:
// a box's lines ran into one ("Katharina LütkenAugust 19, 1674",
// "Jürgen Goossca. 1715", a date broken after its day as "23,1855").
// Each line stays a line of its own.
TEST(TexFixtures, TreeSetAtATenthKeepsItsBoxesLinesApart) {
  auto md = convert("1431-figure-tree-set-at-a-tenth").body;
  for (const char* glued : {"LütkenAugust", "Goossca.", "BentzeFebruary", "Gooss ca. 1655", "23,1855"})
    EXPECT_EQ(md.find(glued), std::string::npos) << glued << "\n" << md;
  expect_rows_in_order(md, {"| Hinrich Gooss | Katharina Lütken | Andreas Bentze |",
                            "| ca. 1655 | August 19, 1674 | February, 1687 |"});
  expect_in_order(md, {"The tree below is set at a tenth of its size", "Jürgen Gooss", "ca. 1715",
                       "Dorothea Benze February 23, 1855", "The text goes on under the tree"});
}

// A banner's lines set wider than tall: each letter advances by its
// stretched width, so measured by the face's size every letter stood a
// word space from the next ("MEMBER S WEL C OME"), and a letter whose
// stretched box came to an em wide was taken for a full-em program's glyph
// and cut back to its code's width ("ADEL AIDE").
TEST(TexFixtures, TextStretchedAcrossKeepsItsWords) {
  auto md = "\n" + convert("1540-text-stretched-across-keeps-its-words").body + "\n";
  expect_in_order(md, {"EIGHTEEN TO TWENTY SEPTEMBER", "ADELAIDE SOUTH AUSTRALIA", "MEMBERS WELCOME",
                       "A plain paragraph under the banner keeps its words"});
}

// A half title alone on its page at the top margin, its last word ending
// in the words of the next page's heading ("Das ist ein Schmutztitel im
// Stil Markus" over "Titel im Stil Markus"): the heading's words were
// found inside the line, so it was taken for a head naming the heading and
// dropped. A heading is named by words of its own only.
TEST(TexFixtures, HalfTitleWhoseWordEndsInAHeadingStays) {
  auto md = "\n" + convert("1570-text-half-title-word-ending-in-a-heading").body + "\n";
  expect_in_order(md, {"\nDas ist ein Schmutztitel im Stil Markus\n", "\n# Titel im Stil Markus\n",
                       "\nUntertitel\n", "\nOberer Bereich der Rückseite"});
}

// A macro's description in a box drawn on its left and foot, its name in a
// framed tab on top: the tab's right side, the grid's only inner upright,
// was taken for a column boundary down the whole box, so the option table
// and the paragraph under it were read as two columns of one cell each,
// their lines run together across the cut. A boundary that parts no two
// filled cells of a row where it is drawn makes no table.
TEST(TexFixtures, BoxWithATabIsNoTwoColumnTable) {
  auto md = "\n" + convert("1572-table-box-with-a-tab-over-its-description").body + "\n";
  expect_in_order(
      md,
      {"\nSome text before the box", "\\gridInit[local options]", "\n| options | default | definition |\n",
       "\nThe role of `gridInit` is to define an orthogonal coordinate system and a rectangular "
       "part of the plane in which you will place your drawings using Cartesian coordinates. The "
       "coordinate system does not have to be normalized. This macro allows you to define your "
       "working environment as with a calculator.\n",
       "\nSome text after the box"});
  EXPECT_EQ(md.find("| \\gridInit"), std::string::npos) << md;
}

// A numbered section heading in the body size opens a page right under its
// head ("References 5") and names the package the title page sets large:
// its section number at its edge read as a folio, so it was taken for a
// head repeating the title and dropped. The folios keep one distance from
// their pages' places; the heading's number keeps none of theirs.
TEST(TexFixtures, NumberedHeadingUnderTheHeadNamingTheTitleStays) {
  auto md = "\n" + convert("1490-heading-numbered-under-running-head-names-title").body + "\n";
  expect_each_once(md,
                   {"\n# 1 List of all keys for pst-orbits\n", "**1 List of all keys for pst-orbits 5**"});
  expect_in_order(md, {"\n# Contents\n", "\n# 1 List of all keys for pst-orbits\n",
                       "\n| Key | Type | Default |\n", "\n# References\n"});
  for (const char* head : {"\nContents 2", "\nContents 3", "\nContents 4", "\nReferences 5"})
    EXPECT_EQ(md.find(head), std::string::npos) << head << "\n" << md;
}

// A chapter's own contents of two entries under its head: the white after
// the section numbers runs down both rows, and the numbers were read as a
// column of their own before the titles ("1.1", "1.2", then "Seed beds . .
// . 1"). Every row ending in its page, each number stays with its title.
TEST(TexFixtures, TwoEntryChapterContentsKeepNumbersWithTitles) {
  auto md = "\n" + convert("1491-contents-chapter-two-entries-numbered").body + "\n";
  expect_in_order(md, {"\n# Contents\n", "\n**1.1 Seed beds . . .", "\n**1.2 Planting out . . .",
                       "\n## 1.1 Seed beds\n", "\n## 1.2 Planting out\n"});
  EXPECT_EQ(md.find("\n**1.1**\n"), std::string::npos) << md;
}

// A change log in two columns with a gutter narrower than a line's height,
// each entry's first line outdented before the lines it hangs over: in a
// band with few entries the right column was taken to start at the hung
// lines, and "v1.4" and its first line ran into the left column's entry
// ("instead of v1.4 toggles. General: Added option to control bav1.2b").
// The column starts at its outdented entries.
TEST(TexFixtures, ChangeLogColumnStartsAtItsOutdentedEntries) {
  auto md = "\n" + convert("1492-columns-change-log-entries-outdented").body + "\n";
  expect_in_order(md,
                  {"\nv1.2\n", "\nGeneral: Use l3prg booleans instead of toggles.\n", "\nv1.2b\n",
                   "\nGeneral: Use inconsolata. Don’t use ascii.\n", "\nv1.4\n",
                   "\nGeneral: Added option to control babel. Allow optional default value arguments in"});
  for (const char* run_in : {"of v1.4", "bav1.2b"})
    EXPECT_EQ(md.find(run_in), std::string::npos) << run_in << "\n" << md;
}

// A face's expert glyphs in a table, its Unicode map naming private-use
// codes for most of them (so the face's map is not trusted) and each
// ligature by its letters, the engine giving a character a letter: the
// second "f" of "f_f_j" opened the name's letters again ("30: fffjj").
// A letter the engine spells as part of the ligature before it is that
// ligature's.
TEST(TexFixtures, LigatureOpeningWithADoubledLetterKeepsItsLetters) {
  auto md = convert("1493-text-ligature-doubled-letter-private-map").body;
  expect_each_once(md, {"29: fj ", "30: ffj ", "33: st ", "35: Th "});
  EXPECT_EQ(md.find("fffjj"), std::string::npos) << md;
}

// A Chinese face whose every glyph is an ideograph has one advance for
// all, as a typewriter face does: its heading and paragraphs read as one
// code block. They are prose; Chinese comments beside typewriter code in
// the same face stay in the listing with their code.
TEST(TexFixtures, IdeographsOfOneAdvanceAreNoTypewriterText) {
  auto md = convert("1520-code-ideograph-face-of-one-advance").body;
  expect_in_order(md, {"研究内容\n\n", "\n本文介绍模板的使用方法，如有不清楚之处可以参考示例。\n\n",
                       "\n课题主要进度安排\n\n", "```\nx = 1        # 注释\nprint(x)     # 输出结果\n```"});
  EXPECT_EQ(count_of(md, "```"), 2u) << md;
  EXPECT_EQ(md.find('`' + std::string("本文")), std::string::npos) << md;
}

// Labels written down the page in a drawing's boxes stand in the same
// rows, read turned, as the columns of the paragraph written under the
// drawing: a column of the paragraph ran into a label's line. The labels
// read first, the paragraph after them whole.
TEST(TexFixtures, VerticalWritingUnderADrawingReadsApartFromItsLabels) {
  auto md = convert("1521-order-vertical-writing-under-a-drawing").body;
  expect_in_order(md, {"\n弦實\n", "\n中黃實　句三\n", "\n朱實\n", "\n朱實六黃實一\n",
                       "\n句股各自乘，併之為弦實，開方除之即弦。案：弦圖又可以句股相乘為朱實二，倍之為朱實"
                       "四，以句股之差自相乘為中黃實，加差實亦成弦實。"});
  EXPECT_EQ(md.find("|---|"), std::string::npos) << md;
}

// A reference's range of pages broken after its dash puts the range's end
// at the line's start, figures and a stop ("pp. 164–" over "175. ACM
// Press"), where it read as an item of a list inside the reference. It is
// the reference's text; the list's items stay one to a reference.
TEST(TexFixtures, PageRangeBrokenInAnItemStaysItsText) {
  auto md = convert("1510-list-page-range-broken-in-an-item").body;
  EXPECT_NE(md.find("Molecular Biology*, pp. 164–175. ACM Press, April 2001.\n2. R. Lilien"),
            std::string::npos)
      << md;
  expect_in_order(md, {"\n1. C. Langmead", "\n2. R. Lilien", "\n3. L. Wang", "pp. 2–9. *Journal"});
}

// Paragraphs parted by white alone (no indent), a table with a rule
// between each row and one of rows set apart by hand under them in the
// same column: the rows' white, counted with the prose's, hid the jump
// from the lines' leading to the paragraphs' white, and every paragraph
// ran on into the next, a run-in head and the text after the table too.
TEST(TexFixtures, ParagraphsPartedByWhiteOverRuledRowsStayApart) {
  auto md = "\n" + convert("1511-paragraphs-parted-by-white-over-ruled-rows").body + "\n\n";
  const WholeParagraph paragraphs[] = {{"A few general conventions", "the second letter is used instead."},
                                       {"Objects that have a natural", "gives the lightface version."},
                                       {"Unless indicated otherwise", "the command on the line above."},
                                       {"1.1. **Trees.** Note the commands", "for a standard notation."},
                                       {"1.2. **Computations.** To disable", "for functionals."}};
  expect_whole_paragraphs(md, paragraphs);
}

// A dropped initial set an indent off the lines beside it (lettrine's
// findent) was read as a word of its own before the rest of its word
// ("L ong ago"), and where it dropped past the first line's middle, in the
// second line. It opens its word, whole, in the paragraph's first line.
TEST(TexFixtures, DroppedInitialSetAnIndentOffOpensItsWord) {
  auto md = "\n\n" + convert("1512-text-dropped-initial-set-an-indent-off").body + "\n\n";
  const WholeParagraph paragraphs[] = {
      {"Long ago the keepers of the workshop", "who needed it came to the door."},
      {"When a tool comes back, the keeper", "before it is lent again."}};
  expect_whole_paragraphs(md, paragraphs);
}

// A footnote at a page's foot that names the title set as a heading on
// the first page, its raised number read as the page's folio: the line
// was taken for a running foot repeating the heading and dropped. The
// note is kept after the text that calls it.
TEST(TexFixtures, FootnoteNamingTheTitleIsNoRunningFoot) {
  auto md = convert("1500-text-footnote-naming-the-title").body;
  expect_in_order(md, {"# The Harbour Review", "once a year.", "\n\n1 Not as The Harbour Review names it."});
}

// Lines of a paragraph holding long addresses in typewriter type, more of
// them than of words, took the typewriter's face for their own: the face
// changed from the line above, and a line opening with a capital after it
// ("ISO," under "... what the", "MathSciNet;" under "... used by") opened
// a paragraph. The paragraph stays whole, the next one apart, and so do
// two paragraphs of a line each, the first ending short in typewriter
// type: only a full line's sentence goes on.
TEST(TexFixtures, AddressesOutweighingTheirLinesWordsKeepTheParagraphWhole) {
  auto md = "\n\n" + convert("1501-text-address-outweighs-the-words-of-its-line").body + "\n\n";
  const WholeParagraph paragraph[] = {
      {"The names of the journals are not shortened", "copy the forms from there if you can."},
      {"The next paragraph opens indented,", "as every paragraph of this page does."},
      {"The default form is: `", "{\\series{A}}`"},
      {"To change it, use something like", "something like"}};
  expect_whole_paragraphs(md, paragraph);
  expect_in_order(md,
                  {"follow what the ISO,1 which you find at `http://www.example.org/mathweb/mi-annser.html`",
                   "It is what is used by MathSciNet;"});
}

// German quotes in TeX's old text faces: babel sets the low opening quote
// as the closing one lowered to the baseline. Boxed below its line's top,
// each such quote made a line of its own or opened the next one, parting
// the paragraph ("” Schiffer sagen ..."), and a row of them under a
// line read as a table. Each reads as the low quote before its word.
TEST(TexFixtures, LoweredClosingQuotesOpenTheirWords) {
  auto md = "\n\n" + convert("1502-text-low-quotes-lowered-in-old-faces").body + "\n\n";
  const WholeParagraph paragraphs[] = {
      {"Die Bauern am Fluss nennen den Damm seit jeher nur den \u201EWall\u201C, und die Schiffer",
       "denn dort beginnt der Damm."},
      {"Der Deichgraf schreibt in jedes Protokoll die Zeile \u201Eohne Befund\u201C, auch wenn",
       "am Fuss des Walls steht."}};
  expect_whole_paragraphs(md, paragraphs);
  for (const char* quoted : {"\u201Edas Tor\u201C", "\u201Edie Falle\u201C", "\u201EDeichverband Nord\u201C",
                             "\u201E`DV-N`\u201C", "\u201EAlten Krug\u201C"})
    EXPECT_NE(md.find(quoted), std::string::npos) << quoted << "\n" << md;
  EXPECT_EQ(md.find("\u201D"), std::string::npos) << md;
}

// An argument's name in angle brackets from the math faces opening a line
// in the middle of a sentence: the line's face is the brackets', not the
// text's, and the paragraph broke before it ("given by the user" over
// "<style> and its text ..."). The sentence goes on after a full line.
TEST(TexFixtures, ArgumentNameOpeningALineGoesOnWithTheSentence) {
  auto md = "\n\n" + convert("1503-text-argument-name-opens-a-line").body + "\n\n";
  const WholeParagraph paragraphs[] = {
      {"The command takes two arguments,", "then the second one is read."},
      {"The pages of a book are set in a style of their own,", "as the second argument."}};
  expect_whole_paragraphs(md, paragraphs);
  EXPECT_NE(md.find("given by the user ⟨*style*⟩ and its text"), std::string::npos) << md;
}

TEST(TexFixtures, MathLettersNamedPastThePlaneReadUnderAnyTag) {
  auto md = convert("1460-text-math-letters-named-past-the-plane-under-a-tt-tag").body;
  // Read from the name's low 16 bits, each letter is a Hangul syllable.
  for (const char* cut : {"푓", "푞", "휋"}) EXPECT_EQ(md.find(cut), std::string::npos) << md;
  expect_in_order(
      md, {"A function 𝑓 of a charge 𝑞 turns by 𝜋", "lim𝑛→∞ 𝑓𝑖 = 𝑞", "the text around the formula stays"});
}

TEST(TexFixtures, IngredientsSetInBoldLinesAreNoHeadings) {
  auto md = convert("1461-list-ingredients-set-in-bold-lines").body;
  EXPECT_EQ(headings(md), (std::vector<std::string>{"1 Tomato Sauce", "2 Ingredients"})) << md;
  expect_rows_in_order(
      md, {"**3 tablespoons olive oil or butter**\\", "**2 ounces pancetta, finely chopped**\\",
           "**1 medium onion, finely chopped**\\", "**3 cloves garlic**\\", "**Salt and pepper to taste**",
           "1. Cook the pancetta and the vegetables for ten minutes, stirring often."});
  // A bold paragraph set ragged in a column narrower than the measure stays whole.
  EXPECT_NE(
      md.find(
          "\n**This sauce keeps for a week in a cold place, and it freezes well, so that a double batch is "
          "worth the trouble on a quiet afternoon at home.**"),
      std::string::npos)
      << md;
}

// Two examples, a verbatim source beside what it typesets, each centred
// on the other, set solid between two paragraphs: no white across parts
// them from the paragraphs and the gutter, a word space, is white in no
// line around, so each row was read with the other side's line run into
// it ("Theorem 1. Given two line seg- `lengths are $a$ ...` ments whose").
// The sources read whole as one listing, the results after them, the
// paragraph that follows last.
TEST(TexFixtures, ListingBesideItsResultBetweenParagraphsReadsApart) {
  auto md = convert("1480-order-listing-beside-its-result-centred").body;
  expect_in_order(
      md, {"\nHere are some examples:\n", "\n```\n\\begin{itemize}\n  \\item Foo X.\n  \\begin{itemize}\n",
           "\n\\end{itemize}\n\\begin{theorem}\nGiven two line segments whose\n"
           "lengths are $a$ and $b$ respectively,\n",
           "\nyou will arrive to a contradiction.\n\\end{proof}\n```\n", "\n- Foo X.\n", "- Bar C.\n",
           "\n**Theorem 1.** *Given two line segments whose lengths are* a *and* b *respectively, "
           "there is a real number* r *such that* b = ra.\n",
           "\n*Proof.* To prove it by contradiction try and assume that the statement is false, "
           "proceed from there and at some point you will arrive to a contradiction.\n",
           "\nThe names of these commands are, of course, named after the commands that change "
           "the category of the at sign, and they end the section."});
}

// Subsections set one under another with no text between, each number a
// quad before its title: the white after the numbers ran down the page as
// a column's, all the numbers read before all the titles. Each heading
// keeps its number.
TEST(TexFixtures, SubsectionsOneUnderAnotherKeepTheirNumbers) {
  auto md = convert("1481-order-subsections-one-under-another").body;
  size_t at = 0;
  for (int k = 1; k <= 10; ++k) {
    const std::string title = "1.1." + std::to_string(k) + " Dummy subsection \u2013 " + std::to_string(k);
    const size_t found = md.find(title, at);
    ASSERT_NE(found, std::string::npos) << title << "\n" << md;
    at = found + title.size();
  }
}

// The same headings end in a figure after a dash ("Dummy subsection – 3"),
// rising down the page as a contents page's numbers do: the page was read
// as contents, the headings as its entries and the table under the last
// one run into it ("... – 10 totcount page values Page page ..."). A
// figure in the title's own piece after a dash is no page number; the
// headings stay headings and the table a table.
TEST(TexFixtures, HeadingsEndingInADashedFigureAreNoContents) {
  auto md = "\n" + convert("1481-order-subsections-one-under-another").body + "\n";
  const auto heads = headings(md);
  for (const char* title : {"1.1.1 Dummy subsection \u2013 1", "1.1.10 Dummy subsection \u2013 10"})
    EXPECT_TRUE(
        std::any_of(heads.begin(), heads.end(), [&](const std::string& h) { return h.ends_with(title); }))
        << title << "\n"
        << md;
  expect_rows_in_order(md,
                       {"totcount page values",
                        "| Page | page | associatedpages | anotherpagescounter | yetanotherpagescounter |",
                        "| 1 | 20 | 4 | 4 | 28 |"});
  expect_in_order(md, {"Dummy subsection \u2013 10\n", "| 1.1 | 3 | 1.1.10 | 30 |", "The counters above"});
}

// A parallel text's left side numbered in the margin over critical notes
// that open with their lines' numbers set out a little past the text's
// edge, into the margin numbers' band: the numbers were taken for a
// column shared with the notes and stayed, read into the lines. The
// paragraphs read whole; the notes keep their own numbers.
TEST(TexFixtures, LineNumbersOverCriticalNotesAreLeftOut) {
  auto md = "\n" + convert("1482-text-line-numbers-over-critical-notes").body + "\n";
  EXPECT_EQ(
      count_of(md,
               "\nI use git to manage some packages. I would like to add a pre-commit hook, to check if I "
               "have forgotten anything. For now, I have a minimal pre-commit, which tests only the blank "
               "spaces at ends of lines, but not the forgotten words.\n"),
      2u)
      << md;
  expect_in_order(md, {"3 hook] crochet", "11 forgotten] oubli\u00e9"});
}

// A documented macro's note whose first lines are stretched wide (a long
// call that cannot break pushed onto the next line), its name hung in the
// margin before it: the stretched white read as a table of a dozen columns,
// the two lines' words shuffled in pairs into its cells ("list ement",
// "of is"). A word broken at a line's end and taken up flush left on the
// next shows a paragraph's lines, the name before the first line aside.
TEST(TexFixtures, StretchedLinesBesideAMarginNameStayAParagraph) {
  auto md = "\n" + convert("1470-text-stretched-lines-beside-a-margin-name").body + "\n";
  const WholeParagraph paragraph[] = {
      {"`\\brm@recordrange` A list of references is kept using the list structure. Each element is one",
       "or nil if there are no more ranges."}};
  expect_whole_paragraphs(md, paragraph);
  EXPECT_EQ(md.find("|---|"), std::string::npos) << md;
}

// A paragraph's last line opening with a command's name in typewriter
// type, carried over from the full line above in mid-sentence ("… depend
// on the value of" over "\outputpenalty in such areas."), was taken for
// the next entry of a list of commands and broke the paragraph before it.
// It stays the paragraph's; a list of commands after it keeps its entries,
// each opening its own line.
TEST(TexFixtures, NameCarriedToAParagraphsLastLineStaysInIt) {
  const struct {
    const char* fixture;
    WholeParagraph paragraph;
  } cases[] = {
      {"1471-text-name-carried-to-a-paragraphs-last-line",
       {"The natural output routine is a single procedure.",
        "we cannot depend on the value of `\\outputpenalty` in such areas."}},
      {"1470-text-stretched-lines-beside-a-margin-name",
       {"`\\brm@recordpassage` A single passage can be added",
        "It is done with the command `\\brm@recordpassage{`⟨*book*⟩`}{`⟨*chapter*⟩`}{`"
        "⟨*verse*⟩`}{`⟨*tail*⟩`}`."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const WholeParagraph paragraph[] = {c.paragraph};
    expect_whole_paragraphs("\n\n" + convert(c.fixture).body + "\n\n", paragraph);
  }
  auto md = convert("1471-text-name-carried-to-a-paragraphs-last-line").body;
  expect_in_order(md, {"\n`\\outputhook` Runs before", "\n\n`\\shipouthook` Runs after",
                       "\n\n`\\dispatchhook` Runs when"});
}

// An article's title, author and abstract's head at the top of its first
// column, a table floated to the top of the second level with them, a
// white between two of its rows level with the white under the head: the
// page was cut there across both columns, and the block and the table's
// first rows above the cut were fused into one table ("The Quarto Package
// Sheet", "Abstract Crown"). A block set apart from a table of its own
// columns by far more white than parts them, over the gutter of the
// page's columns of text, is no column of it.
TEST(TexFixtures, TitleBesideATableOverTheGutterIsNoColumnOfIt) {
  auto md = convert("1472-table-beside-a-title-over-the-gutter").body;
  expect_in_order(
      md, {"\n# The Quarto Package\n", "\nAda Example\n", "\n# Abstract\n",
           "| Sheet | Broadside (in) | Quarto (mm) | Ratio |", "| Crown | 15 x 20 | 254 x 191 | 1.330 |",
           "\nThe Quarto package is a modification", "| Royal | 20 x 25 | 318 x 254 | 1.252 |"});
  for (const char* word : {"Quarto Package", "Ada Example", "Abstract"})
    for (size_t at = md.find(word); at != std::string::npos; at = md.find(word, at + 1))
      EXPECT_NE(md[md.rfind('\n', at) + 1], '|') << word << "\n" << md;
}

// A family chart's box sets the marriage over a rule and the spouse's names
// under it, on two lines whose boxes overlap (the face's descriptor gives
// its whole bounding box as its ascent), the next box's line level with the
// rule: read as a fraction, "(Niedersachsen)/KatharinaLütken". A display's
// fraction beside it still joins.
TEST(TexFixtures, NamesUnderABoxRuleMakeNoFraction) {
  auto md = "\n" + convert("1545-text-names-under-a-box-rule-no-fraction").body + "\n";
  for (const char* joined : {"/Katharina", "KatharinaLütken", "KatharinaMagdalena", "MagdalenaKatharina"})
    EXPECT_EQ(md.find(joined), std::string::npos) << joined << "\n" << md;
  expect_in_order(md, {"1705 in Völkenrode (Niedersachsen)", "Lütken", "August 19, 1674", "Magdalena",
                       "Eggenlings", "(a+b)/c"});
}

TEST(TexFixtures, TitleLineInTwoPiecesOverColumnsKeepsTheTitleWhole) {
  auto md = convert("1590-text-title-line-in-two-pieces-over-columns").body;
  // The title's lines before the contents, each entry with its own page
  // number, the left column before the right one.
  expect_in_order(md, {"v2.1 2026/12/31", "Keep Accounts and Other Records", "Contents",
                       "1 Getting started 2", "3.4 Further properties 2", "6 The first appearance 2",
                       "7 Printing the ledger 2", "7.1 The main command 3", "12 Style files 3"});
  // No page number is left on a line of its own.
  EXPECT_EQ(md.find("\n2\n"), std::string::npos) << md;
}

TEST(TexFixtures, NoteAcrossARuledTableStaysOneCell) {
  auto md = convert("1591-table-note-across-a-ruled-table").body;
  // Each note whole in its row's first cell, its words in their order
  // and the word broken at a line's end joined again.
  expect_in_order(
      md, {"| At this top level come the parts of the syntax whose reading is done before any operator",
           "their decimal mark and their exponent. |  |", "| Precedence | Operators at this level |",
           "| 10 | comparisons, which can be chained |",
           "| Binary operators have a left and a right precedence, which for most of them coincide. "
           "The right precedence is given within parentheses where it differs from the left one. |  |"});
}

// A ruled table's title boxed across its top, over its head of labels or
// over its rows at once, and a group's title boxed across the table
// between its rows: read as a label over the columns it stood over, a
// title's words went to them ("Opening and closing Arguments") or were
// parted between them ("|  | Kinds of commands |", "|  | Commands | kept
// for old files |"). Each title stays whole in its row's first cell, the
// head's labels each their own.
TEST(TexFixtures, TitleAcrossARuledTableStaysOneCell) {
  auto md = convert("1662-table-title-row-across-a-ruled-table").body;
  expect_in_order(md,
                  {"come first.\n", "\n| Opening and closing |  |  |\n|---|---|---|\n",
                   "| Command | Arguments | Description |\n", "| \\end{grid} | none | Close the table |\n",
                   "| Commands kept for old files |  |  |\n",
                   "| \\begin{oldgrid} | none | Open a table as the first version did |\n", "are these.\n",
                   "\n| Kinds of commands |  |\n|---|---|\n",
                   "| Opening | The commands that open and close the table |\n",
                   "| Settings | The commands that set the widths of the rules |\n",
                   "\nThe next paragraph stands apart from the tables."});
}

// A newspaper page of three narrow columns, its lead paragraph in bold and
// justified, long German words leaving few to a line and the word spaces
// stretched wide. Its columns were read as one table (few words a line and
// lines parted at their wide spaces pass for a table's cells), the lead's
// lines alone as another, and the lead broken at each line opening with a
// capital after a full line. Each column reads as running text; the lead
// is one paragraph.
TEST(TexFixtures, NarrowJustifiedColumnsWithABoldLeadAreNoTable) {
  auto md = "\n" + convert("1600-three-columns-bold-lead-justified-narrow").body + "\n";
  EXPECT_EQ(md.find("|---|"), std::string::npos) << md;
  // The spaced-out place name keeps a line of its own.
  const size_t from = md.find("\n**(kem). Verbraucher greifen bei"), to = md.find("Liter verdoppeln.**\n");
  ASSERT_NE(from, std::string::npos) << md;
  ASSERT_NE(to, std::string::npos) << md;
  EXPECT_EQ(md.substr(from + 1, to - from - 1).find('\n'), std::string::npos) << md;
  expect_in_order(md, {"\n**(kem). Verbraucher", "Davon profitiert die Molkereigenossenschaft",
                       "Erzeugnissen. Die Genossenschaft setzt", "\n\nDabei kann die Molkerei",
                       "\n\nDie Landwirte profitieren", "\n\nDie Käserei Lohne"});
}

// A CV's two columns of entries, short lines that fill little of their
// columns, their lines at heights of their own, on a ground drawn from
// edge to edge: a band across the head, ruled off, and a shaded margin
// down nearly the whole page. The ground was taken for a figure standing
// over all the text, which no cut may cross, and the rule across the top
// for a table's; the columns' lines were read row across row. Each column
// reads down by itself.
TEST(TexFixtures, EntriesInColumnsOnADrawnGroundReadDown) {
  auto md = convert("1601-columns-entries-on-a-drawn-ground").body;
  expect_in_order(md, {"Degrees", "September 2009", "Master of Physics, Lyon University", "June 2005",
                       "German", "School level", "Experience", "2012 – 2020",
                       "Physics teacher at the Lycée du Parc", "Travel", "Mountains of Savoy"});
  for (const char* left : {"Degrees", "September 2009", "Master of Physics", "June 2005"}) {
    const size_t at = md.find(left);
    ASSERT_NE(at, std::string::npos) << left << "\n" << md;
    const size_t from = md.rfind('\n', at) + 1, to = md.find('\n', at);
    const std::string line = md.substr(from, to - from);
    for (const char* right : {"Experience", "2012", "Physics teacher", "2009 – 2012"})
      EXPECT_EQ(line.find(right), std::string::npos) << line << "\n" << md;
  }
}

// A draft's stamp at the foot of each column, read as one line where the
// row of feet was cut off under both columns and as a line in each column
// where the columns were cut apart first: the pages of the second reading
// kept it, glued to a paragraph that goes on over the page.
TEST(TexFixtures, DraftStampUnderEachColumnIsAFootOnEveryPage) {
  auto md = convert("1550-text-draft-feet-under-both-columns").body;
  EXPECT_EQ(md.find("preliminary draft"), std::string::npos) << md;
  // The page's last line reads on into the next page's first.
  expect_each_once(md, {"Donec interdum. Praesent scelerisque."});
  expect_in_order(md, {"\n# 2 Perspective\n", "\n# 3 The macros\n", "set_point(vertex140)(2,0,0);",
                       "\n# 4 Projections\n"});
}

// An index whose references follow each name after a space: its columns
// fill little of their width, as a table's cells do, and were read across,
// row by row, the two columns' entries in turn.
TEST(TexFixtures, IndexWithReferencesAfterASpaceReadsByColumns) {
  auto md = convert("1551-index-references-a-space-after-the-name").body;
  expect_in_order(md, {"\n`\\given` 4\n", "\nisomath (package) 7\n", "\n`\\mleftright` 8\n",
                       "\n`notation` (option) 1, 2, 8\n", "\nP\n", "\n`\\pd` 3, 4\n", "\n`\\Re` 7\n",
                       "\nskdoc (package) 9\n", "\n`\\vectorsym` 7"});
}

// The doc package's index in three columns whose middle one holds long
// lists of code lines, wrapped onto lines of references alone, under names
// too long for their leader's line, and a name that overruns into the next
// column: that column read as two, its names and then, apart from them,
// their leaders and references. Each entry reads whole, its references
// after its name, in the column's order.
TEST(TexFixtures, IndexColumnOfWrappedReferencesKeepsEachEntryWhole) {
  auto md = "\n" + convert("2011-index-doc-column-of-wrapped-references").body + "\n";
  EXPECT_EQ(md.find("\n. .\n"), std::string::npos) << md;
  expect_in_order(md, {"\n`\\@xifempty` . . . . 45, 47\n", "\n`\\AE` . . . . . . . . . . . 1823\n",
                       "\n`\\after@deleting@token` . . . . 41, 1943, 1953, 2021, 2059, 2075, 2118\n",
                       "\n`\\alpha@label@suffix` . . . . . . . 2192, 2268, 2294, 2301, 2305, 2957\n",
                       "\n`amsrefs` package . . . . 1, 3\u20136, 8, 10, 18, 27, 49, 66, 94, 108, 112, 122\n",
                       "\n`\\amsrefs@label@prefix` . . . . . . . 562, 2172, 2173, 2179\n",
                       "\n`\\amsrefs@option@alphabetic` . . . . . 1081, 2801\n",
                       "\n`\\amsrefs@option@numeric` . . . . . . . . . . 1076\n",
                       "\n`\\amsrefs@option@shortalphabetic` . . . . . 1089, 2806\n"});
}

// A sentence set round a circle, raised off its path towards the centre:
// its letters overlap along their baseline, and the white of a word space
// between them fell short of a fifth of an em, so that words ran together
// ("Nowjust text iswritten ina circle.").
TEST(TexFixtures, TextRoundTheInsideOfACircleKeepsItsWordSpaces) {
  auto md = convert("1552-text-round-the-inside-of-a-circle").body;
  expect_each_once(md, {"Now just text is written in a circle."});
}

// A book's brief contents in Chinese, set larger than its text: the titles
// of two ideographs to nine held too few letters to read as contents
// lines, so each line was taken for a heading by its size; and the two
// page numbers that long titles pushed out past the others were cut off
// as a column, the chapters' numbers, backslashes and titles read as
// columns after it. Each entry reads as a line of its own, in order.
TEST(TexFixtures, BriefContentsOfChineseTitlesStayLinesInOrder) {
  auto md = "\n" + convert("1610-text-brief-contents-of-chinese-titles").body + "\n";
  const char* entries[] = {"1 \\ 使用本书 1",
                           "3 \\ 例子 22",
                           "6 \\ 组页命令 136",
                           "7 \\ 水平和竖直模式命令 156",
                           "8 \\ 数学公式命令 196",
                           "13 \\ 命令速查表 338",
                           "14 \\ GNU 自由文档许可证 370",
                           "15 \\ 索引 383"};
  std::vector<std::string> lines;
  for (const char* e : entries) lines.push_back("\n\n" + std::string(e) + "\n\n");
  std::vector<const char*> order;
  for (const auto& l : lines) order.push_back(l.c_str());
  expect_in_order(md, order);
  EXPECT_EQ(md.find("\n#"), std::string::npos) << md;
}

// A face drawn in 2048 units an em, embedded by LuaTeX under the usual
// thousandth and set at a font size that much smaller (4.86 for 10
// points): its lines stood three sizes apart, so each broke from the
// next, and a bold paragraph's first line read as a heading. The size is
// the drawn one; each paragraph is whole under its head.
TEST(TexFixtures, LuaTexFaceDrawnPastItsSizeKeepsItsParagraphs) {
  auto md = "\n" + convert("1611-text-luatex-face-drawn-past-its-size").body + "\n";
  expect_in_order(md, {"\n# Regular\n", "\n# Bold\n", "\n# Italic\n"});
  const WholeParagraph paragraphs[] = {
      {"Lorem ipsum dolor sit amet", "Duis eget orci sit amet orci dignissim rutrum."},
      {"**Nam dui ligula, fringilla a,", "Pellentesque cursus luctus mauris.**"}};
  expect_whole_paragraphs(md, paragraphs);
  EXPECT_EQ(count_of(md, "\n#"), 3u) << md;
}

// A command's name set small in the margin, a little below the top of its
// paragraph's first line, on a page whose lines are mostly listings as
// small: measured against the listings' lines the prose line's band was
// too tall for a line of text, so the name was read as a listing of its
// own, parting the paragraph and the word broken at its first line's end
// ("renew-" over "ing"). It opens its paragraph, the word whole, and no
// short line above it ("… follow:") runs on into that paragraph.
TEST(TexFixtures, MarginNameBesideProseAmongListingsOpensItsParagraph) {
  auto md = "\n" + convert("1612-text-margin-names-beside-prose-among-listings").body + "\n";
  EXPECT_NE(md.find("\n\nThe commands that set the portions and the temperatures follow:\n\n"),
            std::string::npos)
      << md;
  const WholeParagraph paragraphs[] = {
      {"`\\portion` This macro is for inserting the portions correctly. By renewing this command",
       "your own design for the portions."},
      {"`\\bakingtemperature` This macro is used for inserting different baking temperatures.",
       "by renewing this command."}};
  expect_whole_paragraphs(md, paragraphs);
  EXPECT_EQ(md.find("\n\\portion\n"), std::string::npos) << md;
}

// A name in the right margin beside a line ending in a word broken at a
// hyphen stood between the word's halves ("doc- `\erratumReplace` ument").
// It goes before the word, joined again; a name beside a line ending in a
// whole word stays where it stands.
TEST(TexFixtures, MarginNameRightOfABrokenWordLeavesTheWordWhole) {
  auto md = convert("1690-text-margin-name-right-of-a-broken-word").body;
  expect_in_order(
      md, {"here `\\erratumDelete` the second argument holds",
           "`\\erratumReplace` replaces the old text with the new one in the result `\\erratumReplace` "
           "document, and the two stand side by side",
           "explained in `\\erratumTypeset` footnote-like structures below."});
  EXPECT_EQ(md.find("doc-"), std::string::npos) << md;
}

// A list item's line opening with the rest of a word broken at the line
// above, a command named in the margin beside it: the name stood between
// the word's halves ("argu- `\insertprocpaper` ment"), as beside a
// paragraph's line before the word was joined again there.
TEST(TexFixtures, MarginNameBesideAListItemsBrokenWordLeavesTheWordWhole) {
  auto md = convert("1691-list-margin-name-beside-a-broken-word").body;
  expect_in_order(
      md, {"- PDF insertion: the command `\\procpaper` with one `\\insertprocpaper` argument and eight",
           "- The limits of two pages",
           "- The class options can pass their own options to the `\\hyperref` packages they load,"});
  for (const char* broken : {"argu-", "pack-"})
    EXPECT_EQ(md.find(broken), std::string::npos) << broken << "\n" << md;
}

// A part's title set large between a sign at each margin read as a table's
// head row of three cells, the title a bold line and no heading.
TEST(TexFixtures, TitleBetweenTwoSignsIsAHeading) {
  auto md = "\n" + convert("1692-heading-between-two-signs").body;
  expect_in_order(
      md, {"\n# ☻ All User Commands ☻\n", "\n## 1 General Helper Macros\n", "\n## 2 Expansion control\n",
           "\n# ☺ The Code ☺\n", "\n## 3 Package identification\n"});
}

// The chart's names, bold and well under the text's size inside boxes drawn
// as strokes, read as headings of the page.
TEST(TexFixtures, BoldNamesInAChartsBoxesHeadNothing) {
  auto md = "\n" + convert("1545-text-names-under-a-box-rule-no-fraction").body;
  EXPECT_EQ(md.find("\n#"), std::string::npos) << md;
  expect_in_order(md, {"Gooss", "ca. 1655", "Lütken", "Andreas", "Bentze", "Eggenlings"});
}

// A poem's source in typewriter type beside the poem it prints, a rule
// down the white between: the poem's hung lines fill little of their side
// and the words of its narrow justified lines stand apart, so the two sides
// read as a sparse table, row into row ("The wind was a torrent" between
// "{Alfred Noyes}" and "The wind was a torrent of"). The source reads whole,
// the poem after it.
TEST(TexFixtures, VerseBesideItsSourceAcrossARuleReadsAfterIt) {
  auto md = convert("1620-text-verse-beside-its-source-across-a-rule").body;
  expect_each_once(md, {"```\n\\begin{poem}{The Highwayman}\n{Alfred Noyes}\nThe wind was a torrent of\n"
                        "darkness among the gusty trees,\\\\\n"});
  expect_in_order(md, {"\nmoonlight over the purple moor%\n\\ldots\n\\end{poem}\n```\n",
                       "\n# The Highwayman\n", "The wind was a torrent of darkness among the gusty trees,",
                       "The road was a ribbon of moonlight over the purple moor", "These commands are used"});
}

// The same poem's lines each open at the box's left edge, their overflow
// hung under them, the box justified: "galleon tossed upon" is stretched
// to the box's edge, its words standing further apart than an em, and was
// taken for a table's row; the run of hung lines broke there and the
// second and third lines of the poem read as one paragraph. Each line of
// the poem is a paragraph of its own.
TEST(TexFixtures, StretchedHungVerseLineKeepsThePoemsLinesApart) {
  auto md = "\n" + convert("1620-text-verse-beside-its-source-across-a-rule").body + "\n";
  for (const char* line : {"\n\nThe wind was a torrent of darkness among the gusty trees,\n\n",
                           "\n\nThe moon was a ghostly galleon tossed upon cloudy seas,\n\n",
                           "\n\nThe road was a ribbon of moonlight over the purple moor ...\n\n"})
    EXPECT_EQ(count_of(md, line), 1u) << line << md;
}

// Two paragraphs of a narrow justified measure whose broken lines stretch
// their spaces so wide that the words line up from the one paragraph into
// the next: the lines, one of them broken at a hyphen ("слов-" over "ник,"),
// the next paragraph's first set in, were read as a table of six columns.
// Each paragraph reads whole, in order. (The face names its і "i".)
TEST(TexFixtures, JustifiedParagraphsSpreadWideAreNoTable) {
  auto md = convert("1641-table-justified-paragraphs-spread-wide").body;
  EXPECT_EQ(md.find("|"), std::string::npos) << md;
  expect_in_order(md,
                  {"\n\n§ 30. Слова з одного рядка в другий переносяться по складах, напр.: *зошит, "
                   "словник, гайка, пальцi, колодязь*, або *коло-дязь*. При цьому:\n\n",
                   "\n\n1. З двох однакових приголосних мiж голосними один залишається, а другий "
                   "переноситься, напр.: *годин-ник, ран-нiй;* але в словах типу *жи-ття, зiлля, суддя* "
                   "можливий двоякий перенос: *жи-ття* i *жит-тя, зi-лля* i *зiл-ля, су-ддя* i *суд-дя*."});
}

// Two subfigures' captions side by side, each lettered ("a:" beside "b:")
// and broken over two lines at a hyphen, the second line hung under its
// text: four pieces, too few for columns, were read by rows, each caption's
// rest after both first lines ("tempoüberschriften"), and over boxes of
// tiny text a short rest ("note" after "eine Fuß-") stood as a heading.
// Each caption reads whole, the left first.
TEST(TexFixtures, LetteredSubcaptionsSideBySideReadEachWhole) {
  auto md = convert("1642-order-subcaptions-side-by-side-hung").body;
  expect_in_order(md, {"a: Unschöner Seitenumbruch durch Abschnittsüberschriften b: Verbesserter "
                       "Seitenumbruch durch temporäre Veränderung des Satzspiegels\n\nFigure 1:",
                       "a: Unschöner Seitenumbruch durch eine Fußnote b: Verbesserter Seitenumbruch "
                       "durch temporäre Veränderung des Satzspiegels\n\nFigure 2:"});
  for (const char* head : {"# note", "# überschriften", "# räre"})
    EXPECT_EQ(md.find(head), std::string::npos) << head << "\n" << md;
}

// Latin words set after Arabic ones in a line: the run read leftwards
// through the Arabic went on so through the Latin words after it, each word
// space a negative gap ("arealsofound; seeWrightformore"). The words keep
// their spaces.
TEST(TexFixtures, LatinWordsAfterAnArabicWordKeepTheirSpaces) {
  auto md = convert("1643-rtl-latin-words-after-an-arabic-word").body;
  expect_each_once(md, {"are also found; see Wright for more.", "means a book, and the plural"});
  EXPECT_EQ(md.find("arealso"), std::string::npos) << md;
}

// A page of prose, its references and a change history whose entries end
// in leaders and rising pages, with no contents title and no index under
// them, was taken for a page of contents and its heads were no headings.
// Both keep their headings, the entries under the second.
TEST(TexFixtures, HeadsOverAChangeHistoryUnderProseStayHeadings) {
  auto md = convert("1644-heads-change-history-under-prose").body;
  for (const char* head : {"\n# References\n", "\n# Change History\n"})
    EXPECT_EQ(count_of(md, head), 1u) << head << "\n" << md;
  expect_in_order(md, {"# Change History\n\nprot1 General: Started writing first prototype.",
                       "General: Renamed the family of commands."});
}

// Names set in the margin beside a justified paragraph whose first line
// stretched its spaces so wide that its last word stood apart, over the
// next line's last word: that word made a third column, the line under cut
// there between two words, and the head and the paragraph's lines were a
// table of three columns ("take" and "two" in two cells). The head stays a
// heading and the paragraph reads whole beside its names.
TEST(TexFixtures, LastWordOfAStretchedLineBesideMarginNamesIsNoColumn) {
  auto md = convert("1720-table-margin-names-beside-justified-lines").body;
  EXPECT_EQ(md.find("|"), std::string::npos) << md;
  expect_in_order(md, {"# 0.1 Reference Ranges\n", "is defined by `\\crefrangeformat` and",
                       "the commands take two arguments: the cross-reference type, and the formatting code.",
                       "The same comments apply"});
}

// A switch drawn with its contacts stacked, each a box of strokes with its
// line's name inside: the boxes make a grid too empty for a table, and the
// names, walked back from the caption, were left out as a drawing's marks.
// What a grid's cells hold goes back to the text where the grid stood.
TEST(TexFixtures, LabelsInARejectedGridOfStrokesStayInTheText) {
  auto md = convert("1740-figure-labels-in-a-grid-of-strokes").body;
  expect_in_order(md, {"joining the blades.", "\n\nL1\n\nL2\n\nL3\n\n", "Figure 1: A switch of three poles.",
                       "The contacts close together"});
}

// A macro's name framed in a tab on top of a box drawn on its left and
// foot only: the tab's right side, the only upright inside, parts the tab
// from white, and the description under it ran across that line. It was a
// table of two columns, its sentence cut at the tab's side; it is text.
TEST(TexFixtures, FramedTabOverADescriptionReadsAsText) {
  auto md = convert("1741-text-framed-tab-over-a-macros-description").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(
      md, {"\\tkzLabelAxesXY[", "This macro combines the two macros:",
           "It is necessary to use common options as in the example below.", "Both take the options"});
}

// A command's name the doc package sets small in the margin, stacked down
// beside the section that describes it, standing on the row of a
// subsection's head: it was read as the head's first word ("\titlefont
// 1.1 Authors"). The head reads alone, the name before it.
TEST(TexFixtures, MarginNameBesideAHeadIsNoPartOfIt) {
  auto md = convert("1710-heading-doc-margin-name-beside-a-head").body;
  expect_in_order(md, {"\\seriesfont", "\\titlefont", "\n# 1.1 Authors\n", "Several authors"});
  EXPECT_EQ(md.find("titlefont 1.1"), std::string::npos) << md;
}

// A small table of commands inside a manual's paragraph, each command and
// what it prints two columns apart, the doc package's names stacked in the
// margin beside the section's head: the names, the text, the commands and
// what they print stood at four edges, taken for four columns, and the cut
// before the last one read what the commands print after all the prose
// under the table, with the words of the text's lines that reach past it
// ("then"). The table reads row by row where it stands.
TEST(TexFixtures, TableOfCommandsInsideProseReadsWhereItStands) {
  auto md = convert("1712-order-table-of-commands-inside-prose").body;
  expect_in_order(md, {"such as \u201cdella Robbia\u201d, then `\\citet{dRob98}` produces",
                       "| when | \\citet{dRob98} | \u21d2 della Robbia (1998) |",
                       "|  | \\Citeauthor{dRob98} | \u21d2 Della Robbia |",
                       "These commands also exist in starred versions"});
}

// A version mark lowered in the left margin, its baseline between the
// first two lines of a paragraph, on a page where no note stands level
// with a line: read where it stands, it parted the sentence ("and is",
// "New [v0.7]", "always added"). The paragraph reads whole, the mark after
// it, before the listing.
TEST(TexFixtures, MarginMarkBetweenTwoLinesLeavesTheSentenceWhole) {
  auto md = convert("1760-text-margin-note-between-two-lines").body;
  expect_in_order(md, {"the applied option settings and is always added to the log window:\n\nNew [v0.7]\n",
                       "| Document formatting:"});
}

// A line annotation with its caption shown inline, the file giving the
// caption's text and no appearance: the reader's own drawing of the line
// leaves the caption out, and its words were lost. The caption reads where
// the line stands, under the text; a line whose caption is not shown keeps
// its text to itself.
TEST(TexFixtures, LineAnnotationCaptionWithoutAppearanceIsRead) {
  auto md = convert("1761-text-line-annotation-caption-without-appearance").body;
  expect_in_order(md, {"each read to a tenth of a milligram.", "stored dry until the second stage.",
                       "The span dried at 60°C in the first hour."});
  EXPECT_EQ(md.find("This remark shows"), std::string::npos) << md;
}

// Subcaptions whose marks' letters are set in italics ("(*a*) Image A"):
// the row's text held the emphasis marks, its marks were not read as
// marks, and the row was left out as the drawing's labels.
TEST(TexFixtures, SubcaptionsWithItalicMarksStayTheFiguresText) {
  auto md = convert("1772-figure-subcaptions-with-italic-marks").body;
  expect_in_order(md, {"(*a*) Image A (*b*) Image B", "Figure 1: The sample before and after drying."});
}

// The caption set before a free text annotation of the same page, neither
// drawn in the file: setting the caption added to the document and let go
// of the reader's drawing of the remark, whose words were lost.
TEST(TexFixtures, LineCaptionBeforeAFreeTextKeepsTheRemark) {
  auto md = convert("1771-text-line-caption-before-a-free-text-annotation").body;
  for (const char* text :
       {"The span dried in the first hour.", "Please give the drying temperature and time."})
    EXPECT_NE(md.find(text), std::string::npos) << text << "\n" << md;
}

// An index whose entries give their pages a space after the term, no
// comma before them ("bicycle 2"): with no comma the page was no index's,
// and its two columns, sharing their rows, were fused into a table, an
// entry of the left column beside one of the right in each row. Each
// column reads down, the left first, no table; and the entries each side
// of a page break, the next page's read as a paragraph going on ("beret 1
// berry 2 bicycle 2 …"), stay entries of their own.
TEST(TexFixtures, IndexWithPagesAfterASpaceReadsColumnByColumn) {
  auto md = convert("1762-index-pages-a-space-after-the-term").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(md, {"bicycle 2", "bucket 9", "cavern 3", "cedar 1", "cymbal 3", "dagger"});
  expect_in_order(md, {"\nberet 1\n\nberry 2\n\nbicycle 2\n"});
}

// A table set by cals beside the listing that makes it, the listing in a
// column of its own at a pitch of its own: its lines were fused into the
// table's tall rows, its first lines read as the table's head and the rest
// scattered through the cells. The listing reads whole, in its order, and
// the table's cells hold none of it.
TEST(TexFixtures, ListingBesideItsTableIsNoColumnOfIt) {
  auto md = convert("1780-table-cals-beside-its-listing").body;
  expect_in_order(md, {"| north, | east, | west, |\n|---|---|---|\n| first | first | first |",
                       "| third | third | third |", "```\n\\makeatletter\n\\newcommand\\tallrow{\\brow\n",
                       " \\alignR \\cell{west,\\\\first} \\erow\n\\tallrow\n",
                       " \\alignR \\cell{\\vfill west,\\\\third} \\erow\n\\end{calstable}\n```"});
  std::istringstream in(md);
  for (std::string row; std::getline(in, row);) {
    if (row.starts_with("|")) {
      EXPECT_EQ(row.find('\\'), std::string::npos) << row;
    }
  }
}

// Names set in the left margin in typewriter type a size down from the
// text (one letter each, or a field's name), one beside a line inside a
// paragraph: read in the line, each stood inside the sentence ("axes `y`
// centred", "laid `Datum` out"). The sentences read whole, the names after
// their paragraph; a name beside a paragraph's first line still opens it.
TEST(TexFixtures, MarginNamesASizeDownLeaveTheSentencesWhole) {
  auto md = convert("1790-text-margin-names-a-size-down-inside-a-paragraph").body;
  expect_in_order(
      md, {"`x` Whole-cube clockwise rotations of ninety degrees about the orthogonal axes centred on the "
           "right, up and front faces are written as x, y and z respectively, with their hieroglyphs",
           "\n\n`y`\n\n`z`\n\n",
           "`KW` The calendar week must be given so that the table of applications can be laid out for "
           "the employment office",
           "\n\n`Datum`"});
}

// Running heads carrying a program's logo, its E lowered under the line,
// the text's first line as close under them as plain TeX sets it: the
// logo's box reached lower than the head's letters, and the head stood
// less than the text's size clear of the text, so that no head was known
// for one and each page's was read as its first line. The heads are left
// out; the text each side of a page break reads on.
TEST(TexFixtures, RunningHeadWithALoweredLogoLetterIsLeftOut) {
  auto md = convert("1830-text-running-head-with-a-lowered-logo-letter").body;
  for (const char* head : {"BibTEX", "INTRODUCTION", "SCANNING AN INPUT LINE", "CLEANING UP"})
    EXPECT_EQ(md.find(head), std::string::npos) << head << "\n" << md;
  expect_in_order(md, {"1. Lorem ipsum dolor sit amet", "fermentum faucibus, egestas vel, odio.\n",
                       "7. Sed commodo posuere pede.", "13. Aliquam lectus."});
}

// A woven program's section opening a page under its running head: the
// head's four pieces stood for columns and the white after the section's
// number and after its title parted the paragraph's first line into cells,
// a table of two rows with the paragraph's second line folded into a
// cell. The head reads as a line, the paragraph whole under it.
TEST(TexFixtures, ProgramHeadOverASectionsFirstLineIsNoTable) {
  auto md = convert("1831-table-program-head-over-a-sections-first-line").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(md,
                  {"4 THE MAIN PROGRAM Sorter §10\n",
                   "10. The main program. This program first reads the list file that the formatter writes, "
                   "determining which data files to read and constructing a list of keys",
                   "11. The first of these steps"});
}

// A song's verses with chords over syllables inside words: each chord is
// drawn between two letters of its word, which then came in two runs set
// touching, and the runs' whole-number widths left a hair between them,
// read as a space ("Moun tains"). The words stay whole; the chords keep
// their line over the verse's.
TEST(TexFixtures, ChordsOverSyllablesLeaveTheirWordsWhole) {
  auto md = convert("1832-text-chords-over-syllables-inside-words").body;
  expect_in_order(
      md, {"C F G7 C\n", "1. O Zion, O Zion, that bringest good tidings,\n", "\nF G7 C\n",
           "Get thee up into the High Mountains\n", "\nG Dm\n", "He creates Jerusalem for rejoicing,\n",
           "Em F\n", "And her people for gladness everlasting."});
}

// A change history in two short columns, a change of the left column
// ending at the top of the right one ("(HH) . . . 1"), the next change's
// first line under it justified wide ("Bugfix:   Detect isolated minus"):
// the two lines, the leader and the spread words pieces of their own, were
// taken for a table of two rows, the change's line cut off from the rest
// of it. Each change reads as a line of its own, its leaders to its page.
TEST(TexFixtures, ChangeNoteLeadersOverASpreadLineAreNoTable) {
  auto md = convert("1820-table-change-note-leaders-over-a-spread-line").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(md,
                  {"General: Add a documentation", "\n\n(HH) . . .",
                   "\n\nBugfix: Detect isolated minus sign in argument with spaces (HH) . . .",
                   "Bugfix: In some cases, arguments without space have been parsed incorrectly (HH) . . ."});
}

// A short change history balanced over two columns ten points apart, the
// last change of the left column going on at the top of the right one,
// the narrow columns' lines justified wide: the versions, leaders and page
// numbers, pieces of their own, made the two columns a table's, and the
// spread words of a line ("Changed   \millerminus   from") a column of
// their own; the left column's changes came apart, their words out of
// order. Each column reads down, each change whole, the left column first.
TEST(TexFixtures, ShortChangeHistoryInTwoColumnsReadsColumnByColumn) {
  auto md = convert("1821-order-short-change-history-in-two-columns").body;
  expect_in_order(
      md,
      {"General: Added support to arguments with space and numbers with more than one digit (HH, BP) . . .",
       "Changed `\\millerminus` from `\\bar` to `\\overline` due to numbers with more than one digit (HH, "
       "BP) . . .",
       "\n\n1.1\n\nGeneral: Add a documentation (HH) . . .", "Bugfix: Detect isolated minus sign in argument",
       "Bugfix: In some cases, arguments without space have been parsed incorrectly (HH) . . .",
       "\n\n1.2\n\n", "`\\hkltoc`: Different headings in the text and the table of contents possible . . ."});
}

// A KOMA-Script article in T1 sets its description labels and run-in
// heads in cm-super's sans bold extended (SFSX1095) and its bold slanted
// in SFBL1095: names that say bold only in TeX's short form, read as
// upright text, the section's number and name no heading either.
TEST(TexFixtures, CmSuperSansBoldLabelsAreBold) {
  auto md = convert("1800-text-sans-bold-labels-cm-super").body;
  expect_in_order(md, {"# 1 Storage\n", "**Cold room** Samples wait here", "**Dry store** Reagents",
                       "**Labels** Every jar", "whose label is lost is **thrown away** the same day."});
}

// A paper's first page in two columns, its contents filling the left one
// and its abstract and first section the right one, the columns' gutter
// narrower than the white before the page numbers: the entries' section
// numbers, standing apart before their titles, were taken for page
// numbers of their own, so no contents column was seen, and the page was
// read across as a table of both columns' rows. Read as contents, the
// page then held the abstract's and the section's heads as entries,
// neither a head. The contents read down their column, the text beside
// them after them, its heads kept.
TEST(TexFixtures, ContentsColumnBesideTheTextReadsDownItsColumn) {
  auto md = convert("1810-contents-column-beside-the-abstract").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(md,
                  {"# Notes on Harbour Surveys\n", "## Contents\n", "1 Introduction 1", "2 Boats and Crews 1",
                   "7 Wrecks 4", "13 Errors 7", "14 Summary 7", "## Abstract\n",
                   "These notes describe how the harbour was surveyed over three summers, which soundings "
                   "were kept and which were thrown out, and how the charts drawn from them differ from "
                   "the older ones.",
                   "## 1 Introduction\n", "The harbour has silted since the last charts were drawn"});
}

// A title page's contents under a head across the page, set in two
// columns by multicol down to the title's footnote, whose first line runs
// across both: the footnote hid the columns' gutter, no column was seen,
// and the rows of both columns were read across, an entry of the left
// beside one of the right ("1 Lizenzvereinbarung 2 5 Beipieldatei zum
// Einbinden …"). The footnote is cut off under the contents, which read
// column by column, under their German title as their head.
TEST(TexFixtures, ContentsColumnsOverAFootnoteAcrossThemReadColumnByColumn) {
  auto md = convert("1811-contents-in-two-columns-over-a-footnote").body;
  expect_in_order(md, {"# Inhaltsverzeichnis\n", "1 Lizenzvereinbarung 2**\n", "2 Vorwort 2**\n",
                       "3 Hinweise zur Pflege und Installation sowie die Treiberdatei zur Erzeugung dieser "
                       "Dokumentation 3**\n",
                       "4.3 Die Makros zur Erzeugung von Hafenkarten . 7",
                       "5 Beipieldatei zum Einbinden in die "
                       "Dokumentation 8**\n",
                       "6.4 Beispieldatei Nr. 4 . . . 11",
                       "9 Stil Datei zur einfachen Eingabe von Hafenkarten beim "
                       "Arbeiten mit dem (X)emacs und AUCTEX 14**\n",
                       "Diese Datei hat die Versionsnummer v1.2"});
}

// A change history set small, each revision a description item: its bold
// label and its date on one line, the change set in under it, its last
// line short with its sentence ended. The next item's label was read on as
// more of the change above ("a package. **Revision 1.8** (created at …)").
// Each item's label opens it.
TEST(TexFixtures, BoldLabelUnderAShortEndedLineOpensTheNextItem) {
  auto md = convert("1840-text-change-history-bold-revision-labels").body;
  for (const char* joined :
       {"package. **Revision", "checked. **Revision", "tools. **Revision", "command. **Revision"})
    EXPECT_EQ(count_of(md, joined), 0u) << joined << "\n" << md;
  expect_in_order(md, {"**Revision 1.9** (created at August 2, 1995", "Transformed this style option",
                       "\n\n**Revision 1.8** (created at August 1, 1995", "Adapted to",
                       "\n\n**Revision 1.7**", "explain the tools.\n\n**Revision 1.6**",
                       "checkout command.\n\n**Revision 1.5**", "of the same name."});
}

// A manual's options, each a short paragraph under a head of its own, the
// option's name in small capitals in the margin beside the paragraph's
// first line. Each paragraph is a region of its own, too short to show the
// text's right edge by its own lines, so the name was read inside the line
// ("Its meaning textwidth is different"). The page's prose ends at that
// edge in the other regions: each name reads after its paragraph.
TEST(TexFixtures, MarginNameBesideAShortParagraphReadsAfterIt) {
  auto md = convert("1850-order-margin-name-beside-a-short-option-paragraph").body;
  for (const char* glued : {"meaning textwidth", "the options and strictheight", "which topskip"})
    EXPECT_EQ(count_of(md, glued), 0u) << glued << "\n" << md;
  expect_in_order(
      md, {"## 1.1 Option textwidth\n", "without marginal notes. Its meaning is different for book covers.",
           "flap and trimming.\n\ntextwidth\n", "## 1.2 Option topskip\n",
           "you can safely specify the value.\n\ntopskip\n", "## 1.3 Option strictheight\n",
           "from the values of the options and later adjusted", "desirable in some cases.\n\nstrictheight"});
}

// A program's list of its section names, each followed a quad after its
// closing bracket by where the section is used, set small: the notes'
// starts, spread along the rows, made a column of their own, and those
// past the longest names were read as margin notes. Every note read
// apart from its name, the names first ("⟨Case of a section number 60⟩
// ⟨Case of an identifier 59⟩ …", then "Used in section 55. Used in section
// 55."). Each name reads with its note.
TEST(TexFixtures, SectionNamesReadWithTheirUsedInNotes) {
  auto md = convert("1860-order-section-names-used-in-notes").body;
  EXPECT_EQ(count_of(md, "Used in section 55. Used in section 55."), 0u) << md;
  for (const char* entry :
       {"⟨Case of a section number 60⟩ Used in section 55.", "⟨Cases like `!=` 56⟩ Used in section 55.",
        "⟨Copy a string or verbatim construction or numerical constant 88⟩ Used in section 86.",
        "⟨Get control code and possible section name 75⟩ Cited in section 92. Used in section 69.",
        "⟨Predeclaration of procedures 8, 11, 13, 16, 30, 35, 39, 44, 49, 53, 65, 70, 84, 91, 99, 101⟩ "
        "Used in section 1.",
        "⟨Update the data structure so that the replacement text is accessible 97⟩ Used in section 95.",
        "⟨Write all the named output files 50⟩ Used in section 48."})
    EXPECT_EQ(count_of(md, entry), 1u) << entry << "\n" << md;
}

// Lists of words set ragged in two columns with a rule between them, a
// word or two a line: the lines fill little of their columns, as a table's
// cells do, and their rows, some entries wrapped, keep no step with the
// other column's. The pages were read across, a line of one column beside
// a line of the other ("affableness fireflies affirm"), and as tables of
// both columns' rows. Each column reads down.
TEST(TexFixtures, WordListsBesideAColumnRuleReadDownEachColumn) {
  auto md = convert("1861-columns-word-lists-beside-a-rule").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  EXPECT_EQ(count_of(md, "affableness fireflies"), 0u) << md;
  expect_in_order(md,
                  {"affable affably affability affableness affirm", "afflict afflicted",
                   "fireflies flourish flourished", "fortify gaffe gaffer giraffe", "reflex riffle ruffle",
                   "stiff stiffen stuff stuffs", "traffic trafficked", "whiff wolfish"});
}

// A ruled table (cals, its rules between the cells and across the rows
// only) in one column and its source in typewriter type in the next, the
// two at pitches of their own whose rows met level now and then: read as
// one table, each line of the source ran into a row of cells ("| tool 1.1
// | tool 1.2 | \\brow \\cell{shelf 2.1}... |"). The table reads as a table
// under its head, the source whole in order after it.
TEST(TexFixtures, RuledTableBesideItsListingReadsApartFromIt) {
  auto md = convert("1870-table-cals-beside-its-listing").body;
  for (const char* row :
       {"| shelf 1.1 | shelf 1.2 |\n", "| shelf 2.1 | shelf 2.2 |\n", "| tool 1.1 | tool 1.2 |\n",
        "| tool 3.1 | tool 3.2 |\n", "| last 1.1 | last 1.2 |\n"})
    EXPECT_EQ(count_of(md, row), 1u) << row << "\n" << md;
  EXPECT_EQ(count_of(md, "| \\"), 0u) << md;
  expect_in_order(md, {"# Shelf table\n", "The shelves of the workshop\n", "| shelf 1.1 | shelf 1.2 |",
                       "| last 1.1 | last 1.2 |", "Kept by the keeper\n",
                       "```\n\\begin{calstable}\n\\colwidths{{3cm}{4cm}}\n\\thead{\n",
                       " \\brow \\cell{shelf 2.1}\\cell{shelf 2.2} \\erow\n \\mdseries}\n",
                       "\\tfoot{\n \\brow \\cell{last 1.1} \\cell{last 1.2} \\erow\n \\lastrule\n",
                       "\\brow \\cell{tool 3.1}\\cell{tool 3.2} \\erow\n\\end{calstable}\n"});
}

// Four small tables, each beside its source (tabularray's manual sets its
// examples so): each table's columns were cut apart and had to be fused
// again, but no more than three fusings were made on a page, and the last
// table read down its columns ("Alpha Epsilon Iota", "Beta Zeta Kappa").
// Every table reads as rows.
TEST(TexFixtures, FourTablesBesideTheirListingsEachReadAsRows) {
  auto md = convert("1871-table-four-tables-beside-their-listings").body;
  EXPECT_EQ(count_of(md, "| Alpha | Beta | Gamma | Delta |\n"), 4u) << md;
  EXPECT_EQ(count_of(md, "| Iota | Kappa | Lambda | Mu |"), 4u) << md;
  EXPECT_EQ(count_of(md, "Alpha Epsilon Iota"), 0u) << md;
  EXPECT_EQ(count_of(md, " Alpha & Beta & Gamma & Delta \\\\\n"), 4u) << md;
}

// A glossary set as an index, each letter group under its letter in the
// text's face with white above and below it: the letter ran into its
// group's first entry ("C cabin 7") where the white parted the column into
// regions, and where the letter ended a page ("F" over "fable 4, 5, 7").
// Each letter stands alone, its first entry after it.
TEST(TexFixtures, GlossaryLetterHeadsStandApartFromTheirFirstEntries) {
  auto md = convert("1880-index-glossary-letter-heads").body;
  for (const char* head :
       {"\n\nA\n\nabacus 1, 2, 5, 7\n\n", "\n\nC\n\ncabin 7\n\n", "\n\nD\n\ndado rail 4, 5, 7\n\n",
        "\n\nF\n\nfable 4, 5, 7\n\n", "\n\nG\n\ngable 1, 4, 6, 7\n\n"})
    EXPECT_NE(md.find(head), std::string::npos) << head << md;
  expect_in_order(md, {"cherry", "\n\nD\n\n", "dial", "\n\nE\n\n", "ermine", "\n\nF\n\n", "flag"});
}

// Contents as a woven program sets them, under the document's title with
// no title of their own: each leader runs to its section's number, the
// page a column further right under "Section" and "Page". Two numbers
// ending the line made no contents entry of it, and the page read as a
// table, the titles in one column and the numbers in others. The entries
// read as lines in their order, each with its numbers, under the title.
TEST(TexFixtures, ContentsWithSectionAndPageReadAsLines) {
  auto md = convert("1881-contents-section-and-page-columns").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(md, {"# Common code for the tangler and the weaver\n\n", "Section Page\n\nIntroduction",
                       " 1 1\n\nThe character set ", " 21 6\n\nInput routines", " 22 6\n\nStorage of",
                       " 73 17\n\nOutput ", " 88 24\n\nIndex", " 102 28\n\nPermission is granted"});
}

// The same contents on a page printed as a book's appendix, the book's
// running head and page number over the program's title ("Appendix D
// 15"): the head, ending in a number, was taken for the first entry and
// stood over the title, which lost its heading.
TEST(TexFixtures, ContentsTitleUnderARunningHeadKeepsItsHeading) {
  auto md = convert("1852-contents-title-under-a-running-head").body;
  expect_in_order(md,
                  {"Appendix D", "# The TWILL processor\n\n", "Section Page\n\nIntroduction", " 1 1\n\n"});
}

// A woven program's index in two columns: each term, a colon and its
// section numbers closed by a stop, a long list wrapped onto lines hung
// under the term. No entry read as one, the page was no index's: entries
// ran together into paragraphs. Each entry reads alone, its wrapped
// numbers with it, the columns in turn.
TEST(TexFixtures, WovenIndexEntriesEachStandAlone) {
  auto md = convert("1882-index-woven-section-numbers").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(
      md, {"\n\n*add buf pool*: 190.\n\n*all entries*: 468.\n\n*all lowers*: 22, 47, 225.\n\n",
           "\n\n*all marker*: 33, 38, 49, 66, 126, 220, 285, 292, 426.\n\n*alpha*: 301, 324, 325.\n\n",
           "\n\n*compress*: 137, 147.\n\n", "\n\n*delete*: 236.\n\n",
           "\n\n*entry cite ptr*: 34, 56, 100, 204, 206, 207, 208, 249, 327.\n\n", "*xord*: 12, 176"});
}

// A woven program's index over three pages, as cweave and pdftex set it:
// no leader between a term and its section numbers, the columns close, so
// the rows lined up across them read as one line each ("*ac*: 4, 7, …
// *case output defs code*: 2, 3, …") or as a table's; and the columns, or
// the white down them, parted each page's running head, its halves read
// as the columns' first lines ("§25 TEX KNOTS" atop the first, "INDEX 5"
// atop the second), no page's head. Each entry reads alone, its wrapped
// numbers with it, the first column before the second; the paragraph over
// the index keeps its short last line; a page read alone keeps its head
// whole, over the entries.
TEST(TexFixtures, WovenIndexColumnsUnderARunningHeadReadDown) {
  const char* name = "1960-index-woven-columns-under-a-running-head";
  auto md = convert(name).body;
  const size_t at = md.find("Index.");
  ASSERT_NE(at, std::string::npos) << md;
  const std::string index = md.substr(at);
  EXPECT_EQ(index.find('|'), std::string::npos) << index;
  EXPECT_EQ(index.find("\u00a7"), std::string::npos) << index;
  EXPECT_EQ(index.find("INDEX"), std::string::npos) << index;
  expect_in_order(index,
                  {"Index. Here are the numbers of the sections where each name of the program is used, so "
                   "that the reader can follow a name through the program from the place where it is first "
                   "set to every place that counts on it.\n\n*ac*: 4, 7, 8, 11, 12, 14, 16, 17, 18, 19, 20, "
                   "23.\n\n",
                   "\n\n*case ord*: 5, 16.\n\n*case output defs code*: 2, 3, 6, 7, 8, 10, 12, 14, 15, 16, "
                   "17, 18.\n\n",
                   "\n\n*cur text*: 17.\n\n*cur val*: 2.\n\n*cweave*: 19.\n\n*definition*: 3, 4, 5, 6, "
                   "7, 8, 11, 12, 15, 17, 20, 21, 22, 24.\n\n",
                   "\n\n*greater*: 21, 22.\n\n*gt eq*: 5, 7, 11, 13, 15, 19.\n\n",
                   "\n\n*long buf size*: 4, 5, 9, 10, 12, 13, 16, 23, 24.\n\n*longest name*: 9, 20.\n\n",
                   "\n\n*print stats*: 5, 6, 7, 9, 10, 13, 14, 15, 16, 19, 20, 21, 23, 24.\n\n*print "
                   "where*: 2, 3, 8, 9, 10, 11, 13, 16, 17, 19, 20, 21.\n\n"});
  // The second page's columns are found as an index's, the last page's
  // short second column by its white alone.
  const struct {
    const char* page;
    const char* head;
    const char* first;
  } pages[] = {{"5", "\u00a725 TEX KNOTS INDEX 5\n\n", "*cur val*: 2.\n\n*cweave*: 19.\n\n"},
               {"6", "6 INDEX TEX KNOTS \u00a725\n\n", "*longest name*: 9, 20.\n\n*lt eq*: "}};
  for (const auto& p : pages) {
    auto alone = convert(name, "tex", p.page).body;
    EXPECT_EQ(alone.rfind(p.head, 0), 0u) << p.page << "\n" << alone;
    EXPECT_EQ(count_of(alone, "INDEX"), 1u) << p.page << "\n" << alone;
    expect_in_order(alone, {p.head, p.first});
  }
}

// A manual's samples of math accents: rows of accented letters in sans
// serif displays, the last in bold. The capitals' accents stand higher
// than the small letters', the rows fall apart into letters, and the bold
// capital with its accent over it was taken for a heading between the
// sentences ("# M\u0303"). No line heads anything; every sample is kept.
TEST(TexFixtures, AccentedLetterAloneOnItsLineIsNoHeading) {
  auto md = convert("1890-bold-accented-letters-in-a-display").body;
  EXPECT_NE(md.rfind('#', 0), 0u) << md;
  EXPECT_EQ(count_of(md, "\n#"), 0u) << md;
  EXPECT_EQ(count_of(md, "M\u0303"), 3u) << md;
  EXPECT_EQ(count_of(md, "T\u0302"), 3u) << md;
  expect_in_order(
      md, {"It is sometimes desirable to typeset math in sans serif.",
           "So math accents end up placed badly:", "corrects the accent placements:",
           "Version 2 is compatible with the bm package:", "at the request of the support community."});
}

// A slide deck's title frame whose theme sets the author's name in bold
// sans under the title and subtitle, set in a band of colour, then the
// address, institute and date: the name was taken for a heading of its
// own ("## Ada Marlow"). The title is the frame's one heading; the lines
// under it are text, and the frames after it keep their titles' headings.
TEST(TexFixtures, TitleFramesAuthorInBoldIsText) {
  auto md = convert("1891-beamer-title-page-author-in-bold").body;
  EXPECT_EQ(count_of(md, "# Ada Marlow"), 0u) << md;
  EXPECT_EQ(count_of(md, "# "), 3u) << md;
  expect_in_order(md, {"# Harbour surveys\n", "\nThree summers of soundings\n", "\nAda Marlow\n",
                       "ada at harbour dot example", "\nDepartment of Coastal Studies\n", "\nMarch 3, 2014\n",
                       "# How the soundings were taken\n", "The boats crossed the harbour along fixed lines.",
                       "# What was kept\n"});
}

// A book's title page: the author's name over a title in bold sans over
// two lines, the second a logo whose raised letters are smaller than the
// rest, then the subtitle and the version. The title's second line, in
// the same weight, is still the title's heading, not a line of text beside
// the author's, and its logo reads whole; the lines round the title are
// text.
TEST(TexFixtures, TitlePagesTitleOverTwoLinesStaysAHeading) {
  auto md = convert("1892-title-page-title-over-two-lines-in-a-logo").body;
  for (const char* text : {"# Teemu Writer", "# A guide", "# Version"})
    EXPECT_EQ(count_of(md, text), 0u) << text << "\n" << md;
  expect_in_order(
      md, {"Teemu Writer\n", "# Practical\n", "# LATEXing\n", "\nA guide to the typesetting system\n",
           "\nVersion 2023\n", "# Chapter 1 Getting started\n", "The system reads a plain text file"});
}

// An article in the AMS class: its title in bold capitals at the text's
// size, the author's name centred under it in capitals set smaller. The
// name was taken for a heading of its own ("# ADA MARLOW"); it is a line
// of text under the title, and the sections keep their headings.
TEST(TexFixtures, AuthorInCapitalsUnderTheTitleIsText) {
  auto md = convert("1893-amsart-author-in-capitals-under-the-title").body;
  EXPECT_EQ(count_of(md, "# ADA MARLOW"), 0u) << md;
  expect_in_order(md, {"# NOTES ON HARBOUR SURVEYS\n", "\nADA MARLOW\n", "\nThe harbour was surveyed",
                       "## 1. Soundings\n", "## 2. Charts\n"});
}

// Notes at a page's foot that are addresses or names in typewriter type.
// With the typewriter face scaled down to the text's height, as large as
// the raised number or larger, the number ran into the note's first word
// ("1https://..."); addresses alone in notes numbered one after another
// were read as a numbered listing in a code block. Each note reads apart,
// its number before it, and the notes in prose stay as they were.
TEST(TexFixtures, NotesThatAreAddressesReadAsNotes) {
  struct Case {
    const char* fixture;
    std::vector<const char*> pieces;  // the text's last words, then its notes
  };
  const Case cases[] = {
      {"1920-footnote-opening-in-scaled-typewriter",
       {"after the package is loaded.", "\n\n1 `https://mirrors.example.org/pkg/harbour-styles`\n",
        "\n\n2 `https://git.example.org/harbour/styles`\n",
        "\n\n3 `harbour-cite.def`, loaded by every style.\n",
        "\n\n4 See the section on punctuation below for the whole list."}},
      {"1921-footnotes-that-are-addresses",
       {"kept with the examples themselves.", "\n\n1 `https://tools.example.org/harbour/`\n",
        "\n\n2 `https://git.example.org/harbour/converter`\n",
        "\n\n3 `https://mirrors.example.org/fonts/harbour`\n",
        "\n\n4 They are plain text, one sounding a line."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto md = convert(c.fixture).body;
    EXPECT_EQ(md.find("```"), std::string::npos) << md;
    expect_in_order(md, c.pieces);
  }
}

// A bibliography whose entries end in addresses too long to break where the
// line has room: two entries' first lines, the same words stretched wide
// before the address's host, were read as a table's two rows, the words
// after the label in cells and the address's rest in the middle of them;
// an address broken at a slash left its rest, hung under the entry's
// words, in a code block of its own. Each entry is a paragraph, its
// address whole.
TEST(TexFixtures, BibliographyEntriesStretchedByAddressesStayEntries) {
  auto md = convert("1922-bibliography-entries-stretched-by-addresses").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  EXPECT_EQ(md.find("```"), std::string::npos) << md;
  expect_in_order(
      md,
      {"# References\n",
       "\n\n[1] Ada Marlow. The charts package. "
       "`http://mirrors.example.org/harbourchartsdocumentationmanual.pdf`\n",
       "\n\n[2] Ada Marlow. The charts package. "
       "`http://mirrors.example.org/harbourchartsimplementationnotes.pdf`\n",
       "\n\n[3] Tom Brandt. *Tides and Currents of the Northern Coast*. Harbour Press, Northport, 1999.\n",
       "\n\n[4] Tom Brandt and Ada Marlow. Soundings of the harbour mouth, 2007. "
       "`http://archive.example.org/surveys/harbour/mouth/soundings-2007.pdf`"});
}

// A bibliography whose labels stand in boxes of their own ("[Jen95]", then
// white to the box's edge), its sentences' ends spaced wider than its
// words and an entry stretched by a path too long to break: the stretched
// entries' white stood one over another, and a few entries were read as a
// table, the label in a cell, the words after it in two or three others,
// a line's rest put before its start ("macros/latex/contrib/supported).
// 1995." then "(Available from CTAN in") and a broken word's halves apart
// ("Pa-" a cell after "pers."). Each entry is a paragraph in its order.
TEST(TexFixtures, BibliographyLabelsInBoxesStayEntries) {
  auto md = convert("2691-bibliography-labels-apart-stretched-entries").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(md, {"\n\n[Dru95] Johanna Drucker. *The Alphabetic Labyrinth*. Thames & Hudson, 1995.\n",
                       "\n\n[Fir93] Richard A. Firmage. *The Alphabet Abecedarium*. David R Goodine, 1993.\n",
                       "\n\n[Har95] David Harris. *The Art of Calligraphy*. DK Publishing, 1995.\n",
                       "\n\n[Jen95] Frank Jensen. *The BETON package*. (Available from CTAN in "
                       "`macros/latex/contrib/supported`). 1995.\n",
                       "\n\n[Joh71] Edward Johnston (ed. Heather Child). *Formal Penship and Other Papers*. "
                       "Penthalic, 1971.\n",
                       "\n\n[Knu87] Donald E. Knuth."});
}

// A bibliography on a narrow column, addresses too long to break
// stretching its justified lines: the white of the last two entries' lines
// stood one over another, and they were read as a table from an entry's
// hung line on, its broken words' halves cells apart ("entangle-" beside
// "Appear-", "ances:" under them). The entry above the rows opened with
// its label, the rows its hung lines: each entry is a paragraph.
TEST(TexFixtures, BibliographyRowsOpeningOnAHungLineStayEntries) {
  auto md = convert("2880-bibliography-entry-hung-lines-justified-wide").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(
      md, {"\n\n[5] Matthew McKague. “Self-testing in parallel with CHSH”. Quantum 1, 1 (2017). url: "
           "[`https://doi.org/10.22331/q-2017-04-25-1`](https://doi.org/10.22331/q-2017-04-25-1). "
           "Appearances:\n",
           "\n\n[6] Beni Yoshida. “Decoding the entanglement structure of monitored quantum circuits” "
           "(2021). [arXiv:2109.08691](http://arxiv.org/abs/2109.08691). Appearances:"});
}

// A caption set small beside its table (KOMA-Script's captionbeside), its
// lines level with the table's rows: they were read as a first column of
// the table, the caption cut over three cells. The caption reads whole
// before the table, and the table keeps its three columns.
TEST(TexFixtures, CaptionBesideTheTableReadsWholeBeforeIt) {
  auto md = convert("1950-table-caption-beside-the-table").body;
  EXPECT_EQ(md.find("| Table 1"), std::string::npos) << md;
  EXPECT_EQ(md.find("| in which"), std::string::npos) << md;
  expect_in_order(
      md, {"The table below lists them",
           "\n\nTable 1: Font and place of the parts of the title page in the order in which they are "
           "set from top to bottom\n\n",
           "| Part | Default font | Placed |\n", "| author | \\usekomafont{author} | centred |\n",
           "| title | \\usekomafont{title}\\huge | centred |\n", "The author’s name comes under"});
}

// A word processor's rows, a label and its value at a tab stop, each label
// ending in a colon or opening with a dash, followed by a paragraph whose
// first line has a space near the values' edge: the line was cut there as
// one more row ("| We shall be | painting the hull before it goes back in
// the |"), its sentence split over two cells and the rest of the paragraph
// left under the table. The rows end where the labels' form does.
TEST(WriterFixtures, LibreOfficeParagraphUnderLabelledRowsStaysWhole) {
  struct Case {
    const char* fixture;
    const char* last_row;
    const char* paragraph;
  };
  const Case cases[] = {
      {"1900-text-lo-paragraph-under-tabbed-list", "| - Hawser | (46 kg / tested to 1000 kg) |",
       "\n\nThe heavier ropes are coiled on the floor, the lighter ones hung on pegs by the door.\n"},
      {"1901-text-lo-letter-under-colon-labels", "| Where: | The old boat shed |",
       "\n\nWe shall be painting the hull before it goes back in the water. Please bring old clothes and a "
       "brush if you have one, and tell the others who could not come to the last meeting.\n"},
  };
  for (const auto& c : cases) {
    auto md = "\n" + convert(c.fixture, "writers").body + "\n";
    EXPECT_EQ(count_of(md, "\n|---"), 1u) << c.fixture << "\n" << md;
    expect_in_order(md, {"\n|---", c.last_row, c.paragraph});
    const size_t after = md.find(c.last_row);
    ASSERT_NE(after, std::string::npos) << c.fixture << "\n" << md;
    EXPECT_EQ(md.find("\n|", after + 1), std::string::npos) << c.fixture << "\n" << md;
  }
}

// A word processor's list, each item a dash or number and a name and,
// after a tab, what it holds: the white before the glosses ran down the
// whole list and was cut as a column's gutter, so that every name was
// read, then (under the closing paragraph) every gloss on its own. Names
// that ran up to the tab, their gloss set on in the same piece ("Mooring
// line(34 kg"), stand on the left as well. Each name is read with its
// gloss, the paragraph after them.
TEST(WriterFixtures, LibreOfficeListNamesReadWithTheirGlosses) {
  struct Case {
    const char* fixture;
    std::vector<const char*> pieces;
  };
  const Case cases[] = {
      {"1902-text-lo-numbered-names-beside-dashed-glosses",
       {"holds the following files:", "shedknots.org", "– how each knot is tied", "shedsplices.org",
        "– the eye splice", "shedwhipping.org", "– binding a rope's end", "shedrepairs.org",
        "– what was mended", "shedorders.org", "– rope still to be bought", "shedindex.org",
        "– this list, kept by the door", "The last two files are kept up to date by whoever locks up"}},
      {"1903-text-lo-dashed-names-beside-glosses-at-two-stops",
       {"Ropes in the boat shed", "- Twine", "(2 kg / tested to 100 kg)", "- Cord",
        "(4 kg / tested to 200 kg)", "- Sheet", "(22 kg / tested to 600 kg)",
        "- Mooring line(34 kg / tested to 800 kg)", "- Cable", "(84 kg / tested to 1500 kg)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    expect_in_order(convert(c.fixture, "writers").body, c.pieces);
  }
}

// A word processor's list of names, each with its gloss after tabs, most
// glosses at one stop and those of the longer names at the stop before:
// the runs of rows at each stop were joined into one table of three
// columns, and a gloss from the nearer stop, running on over the farther
// one, was cut inside its words there ("(36 | strands / grade 450)"), a
// row taken into the one above it. The two stops are one column.
TEST(WriterFixtures, LibreOfficeGlossesAtTwoTabStopsStayWhole) {
  const auto md = convert("1904-text-lo-glosses-at-two-tab-stops-in-runs", "writers").body;
  const char* rows[] = {
      "| - Twine | (4 strands / grade 50) |", "| - Anchor rodes | (32 strands / grade 400) |",
      "| - Dock warps | (36 strands / grade 450) |", "| - Painter | (40 strands / grade 500) |",
      "| - Reelings | (56 strands / grade 700) |"};
  for (const char* row : rows) EXPECT_NE(md.find(row), std::string::npos) << row << "\n" << md;
  for (int n = 4; n <= 64; n += 4) {
    const std::string gloss =
        "(" + std::to_string(n) + " strands / grade " + std::to_string(n * 25 / 2) + ")";
    EXPECT_NE(md.find(gloss), std::string::npos) << gloss << "\n" << md;
  }
  expect_in_order(md, {"Ropes by weight", "- Twine", "- Reelings", "The lighter ropes hang by the door."});
}

// Paragraphs set apart by white, not indented, and under a run-in head a
// description's items of a line each: the part of the page they stand in
// holds one gap at the text's leading among its breaks, too few to measure
// them by, and the items ran into the line above and into the paragraph
// under them. Each item is a paragraph of its own; the paragraphs of more
// lines stay whole.
TEST(TexFixtures, OneLineDescriptionItemsUnderARunInHeadStandApart) {
  auto md = "\n" + convert("1910-description-items-under-a-run-in-head").body + "\n";
  for (const char* paragraph :
       {"\n**Unpacking with LATEX.** The `.dtx` chooses its action depending on the format:\n",
        "\n**plain TEX:** Run docstrip and extract the files.\n",
        "\n**LATEX:** Generate the documentation.\n",
        "\nIf you insist on using LATEX for docstrip (really, docstrip does not need LATEX), then inform the "
        "autodetect routine about your intention:\n",
        "\nDo not forget to quote the argument according to the demands of your shell.\n",
        "\n**Generating the documentation.** You can use both the `.dtx` or the `.drv` to generate the "
        "documentation. The process can be configured by the configuration file `ltxdoc.cfg`. For instance, "
        "put this line into this file, if you want to have A4 as paper format:\n"})
    EXPECT_EQ(count_of(md, paragraph), 1u) << paragraph << "\n" << md;
}

// The same notes where no other paragraph of the page measures the
// leading (the only gap at it the two-line paragraph's), and where the
// page is set tight (white of a third of a line between paragraphs, the
// bold items' taller boxes leaving less of it than the lines under them),
// and where the page ends under the items (two gaps, both breaks): each
// item and the paragraph under them stand apart.
TEST(TexFixtures, OneLineDescriptionItemsStandApartWithoutAMeasureOrSetTight) {
  for (const char* name :
       {"2030-description-items-where-no-paragraph-measures-the-leading",
        "2031-description-items-on-a-page-set-tight", "2090-description-items-at-a-page-end"}) {
    auto md = "\n" + convert(name).body + "\n";
    for (const char* paragraph :
         {"\n**Unpacking with LATEX.** The `.dtx` chooses its action depending on the format:\n",
          "\n**plain TEX:** Run docstrip and extract the files.\n",
          "\n**LATEX:** Generate the documentation.\n",
          "\nIf you insist on using LATEX for docstrip (really, docstrip does not need LATEX), then inform "
          "the autodetect routine about your intention:\n",
          "\nDo not forget to quote the argument according to the demands of your shell.\n"})
      EXPECT_EQ(count_of(md, paragraph), 1u) << name << ": " << paragraph << "\n" << md;
  }
  auto md = "\n" + convert("2030-description-items-where-no-paragraph-measures-the-leading").body + "\n";
  EXPECT_EQ(count_of(md,
                     "\n**Unpacking.** The `.dtx` file is a self-extracting docstrip archive. The files are "
                     "extracted by running the `.dtx` through plain TEX:\n"),
            1u)
      << md;
}

// A table's head of labels centred over columns whose cells start flush
// left, its rows set in two runs by the cells they leave empty: the head
// opens at none of the columns' starts and was kept whole in the first
// cell. It is the table's head, a label over each column, and every row
// is kept.
TEST(TexFixtures, TableHeadCentredOverFlushColumnsIsTheHead) {
  auto md = convert("2032-table-head-centred-over-flush-columns").body;
  EXPECT_EQ(md.find("Option Default"), std::string::npos) << md;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  expect_in_order(
      md,
      {"Table 1: Options and defaults", "\n| Option | Default | Default implication | Descriptions |\n|---",
       "\n| nofiglist | off |  | no list of figures |\n",
       "\n| nolists |  | nofiglist, notablist | neither list |\n",
       "\n| disable |  |  | Disables the package |\n", "The options may be given in any order."});
  EXPECT_EQ(count_of(md, "\n| "), 22u) << md;
}

// A chart of letters in two halves, other keys for a letter in each half's
// last columns, which its first rows leave empty: the rows above the first
// that fills every column were taken for the chart's head, each column's
// cells run together ("A B C ´Г D E F"). They step as the rows under them
// do, though an accent set over one letter raises that row's top; they are
// rows.
TEST(TexFixtures, ChartsFirstRowsShortOfItsLastColumnsAreRows) {
  auto md = convert("1911-letter-chart-first-rows-short-of-the-last-columns").body;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  EXPECT_EQ(md.find("A B C"), std::string::npos) << md;
  expect_in_order(
      md, {"\n| A | a | A | a |  |  | N | n | N | n |  |  |\n|---", "\n| B | b | B | b |", "\n| Ѓ | ѓ |",
           "\n| D | d | D | d | D1 | d1 | R | r |", "\n| F | f | F | f |  |  | T | t | T | t | T1 | t1 |",
           "\n| G | g | G | g | G1 | g1 |", "\n| M | m | M | m |  |  | Ž | ž | Zh | zh |  |  |\n"});
}

// A package's documentation whose contents, a change log's versions among
// them, run on to the next page with no title over them, the first section
// under them. Read as that page's own text, the carried entries (a date and
// a version) ran into one paragraph, and the last chapter's bold entry
// became a heading. Each entry is a line of its own and no heading; the
// sections under them keep theirs.
TEST(TexFixtures, ContentsCarriedOverAPageBreakStayEntries) {
  auto md = "\n" + convert("1940-contents-carried-over-a-page-break").body + "\n";
  EXPECT_EQ(count_of(md, "# 5 Index 3"), 0u) << md;
  expect_in_order(
      md, {"\n## Contents\n", "\n**4 History 3**\n", "\n[2009/06/26 v0.3] 3\n", "\n[2011/09/02 v0.6] 3\n",
           "\n[2012/06/02 v0.7] 3\n", "\n[2016/12/12 v0.10] 3\n", "\n[2019/08/11 v0.11] 3\n",
           "\n**5 Index 3**\n", "\n# 1 Usage\n", "\nThe package keeps a ledger of the boats in a harbour.",
           "\n## 1.1 Options\n", "\n# 4 History\n", "\n## [2009/06/26 v0.3]\n", "\n# 5 Index\n"});
}

// A caption set beside a table's rows, at its foot: its rows were read
// with the caption's lines beside them, and the caption's lines then taken
// apart again as notes beside the text, so that every later line moved
// down and the table's last two rows, short of its range, were read once
// more after it as a listing. Each row reads once, in the table.
TEST(TexFixtures, CaptionBesideATableLeavesNoRowReadTwice) {
  auto md = convert("1970-caption-beside-a-table-at-its-foot").body;
  for (const char* row : {"subsubsection", "subparagraph", "minisec", "\\usekomafont{disposition}\\Huge"})
    EXPECT_EQ(count_of(md, row), 1u) << row << "\n" << md;
  EXPECT_EQ(md.find("```"), std::string::npos) << md;
  expect_in_order(md, {"\n|---", "| minisec |", "The fonts of the headings are changed with the element"});
}

// A book's head, its title at the left and the page number at the right,
// comes out as one line on most pages and as two on a chapter's opening
// page, where the title stands apart under it: each piece alone came back
// on too few pages to be a head, and the head was read on each chapter's
// first page as two headings around the chapter's title.
TEST(TexFixtures, HeadPartedOnAChaptersFirstPageIsLeftOut) {
  auto md = convert("1975-head-parted-on-chapter-pages").body;
  EXPECT_EQ(count_of(md, "Writing for the Hurried"), 0u) << md;
  EXPECT_EQ(count_of(md, "No 7"), 0u) << md;
  expect_in_order(md, {"# Preface\n", "# Using this book\n", "# Examples\n"});
}

// A two-page letter whose letterhead and sender's address stand in the head
// and foot of both pages: taken for running heads, they were dropped from
// both, and the letter lost its sender. The first page keeps them; the
// second drops them as its furniture.
TEST(TexFixtures, TwoPageLetterKeepsItsLetterheadOnce) {
  auto md = convert("2020-letter-letterhead-on-both-pages").body;
  for (const char* line : {"HARBOUR COLLEGE OF NAVIGATION", "Department of Charts and Tides\n",
                           "12 Quay Street", "tel: +1 555 234 5678"})
    EXPECT_EQ(count_of(md, line), 1u) << line << "\n" << md;
  expect_in_order(md, {"HARBOUR COLLEGE OF NAVIGATION", "\nPort Authority", "Subject: the new tide tables",
                       "egestas vel, odio.", "12 Quay Street", "\nSed commodo posuere pede."});
}

// A source in typewriter type set beside what it prints, between
// paragraphs across the page, a one-line pair of commands at the page's
// top: the widest white across left that one line alone and no cut was
// made, so the source's lines and the output's read across, row by row
// ("`The tide comes in twice` The tide comes in twice a day, and `a day,
// ..."). The source reads whole, then its output.
TEST(TexFixtures, SourceBesideItsOutputBetweenParagraphsReadsFirst) {
  auto md = convert("2021-order-source-beside-output-between-paragraphs").body;
  EXPECT_EQ(md.find("` The tide comes in"), std::string::npos) << md;
  expect_in_order(md,
                  {"only the first counts",
                   "```\nThe tide comes in twice\na day, and the boats wait\n"
                   "for it at the quay.\n```",
                   "\nThe tide comes in twice a day, and the boats wait for it at the quay, their crews on "
                   "board.\n",
                   "\nEmpty lines part the paragraphs"});
}

// Two exercises balanced over two columns by multicols, their lines on one
// grid of baselines: level across the gutter as a table's cells are, the
// columns were read across, row by row ("1. Quale tra le funzioni seguenti
// è la derivata di 2. Un’automobile ..."). Each exercise reads whole, the
// first before the second.
TEST(TexFixtures, NumberedExercisesOverTwoColumnsReadOneAfterTheOther) {
  auto md = convert("2022-columns-numbered-exercises-over-two-columns").body;
  EXPECT_EQ(md.find("derivata di 2."), std::string::npos) << md;
  expect_in_order(md, {"1. Quale tra le funzioni seguenti", "nessuna delle precedenti.",
                       "2. Un’automobile sta viaggiando alla velocità v0 lungo una strada rettilinea. A un "
                       "certo istante t0 comincia ad accelerare e raggiunge la velocità v all’istante t. "
                       "Calcola:",
                       "l’accelerazione media dell’automobile;",
                       "lo spazio percorso in fase di accelerazione.", "\nSi consegni il foglio"});
}

// A manual's notice at the foot of its title page, a license's address set
// on a line of its own between the notice's sentences, low enough to stand
// in the page's foot band: an address alone there was taken for the page's
// foot and left out. Text of the body's size goes on under it; it is the
// notice's, read in its place.
TEST(TexFixtures, LicenseAddressAloneOverTheNoticesLastLineIsKept) {
  auto md = convert("1990-license-address-alone-at-a-page-foot").body;
  EXPECT_EQ(count_of(md, "https://www.latex-project.org/lppl.txt"), 1u) << md;
  expect_in_order(
      md, {"Copyright", "The latest version of this license is in:", "https://www.latex-project.org/lppl.txt",
           "and version 1.3c or later is part of all", "# 1 Introduction"});
}

// A paragraph's line that opens with a typewriter word, the typewriter
// face of tall lower case matched to the serif's by fontspec (DejaVu Sans
// Mono beside Libertinus), a little under four fifths of the text's size:
// the line was taken for a smaller one, the paragraph parted before and
// after it. It is the text's size, as with a face scaled by less.
TEST(TexFixtures, LineOpeningWithMonoMatchedToLowercaseStaysInItsParagraph) {
  auto md = convert("1991-text-line-opening-with-mono-matched-to-lowercase").body;
  EXPECT_NE(
      md.find("with the macro `\\url`. `hyperref` gives the link the same colour for the code as for the "
              "link and, of course, it is also a link. The options are set for the whole document at once "
              "by `\\qrset`.\n\nA second paragraph, indented, follows it."),
      std::string::npos)
      << md;
}

// A bibliography whose keys join words by a hyphen ("[tkz-ex]",
// "[voss-pst]") among plain ones: such a key was not taken for an entry's
// label, and the entries were read as lines hung under each other, an
// address parted from its entry. Each entry reads whole, its address with
// it.
TEST(TexFixtures, ReferenceKeysJoinedByAHyphenOpenTheirEntries) {
  auto md = "\n" + convert("1992-reference-keys-joined-by-a-hyphen").body + "\n";
  for (const char* entry :
       {"\n[tkz] Till Tantau, The Ti*k*Z and PGF Packages: Manual for version 3.0.1a, 2013. "
        "`www.ctan.org/tex-archive/graphics/pgf/base/doc/pgfmanual.pdf`\n",
        "\n[tkz-ex] Online gallery of Ti*k*Z and PGF examples. `www.texample.net/tikz/examples/all/`\n",
        "\n[voss-pst] Herbert Voss, PSTricks: Graphics and PostScript for TEX and LATEX, UIT Cambridge Ltd., "
        "2011.\n",
        "\n[voss-tbl] Herbert Voss, Typesetting Tables with LATEX, UIT Cambridge Ltd., 2010.\n"})
    EXPECT_EQ(count_of(md, entry), 1u) << entry << "\n" << md;
}

// The doc package's names set in the margin with their kinds ("theindex
// (env.)", "IndexColumns (counter)"), a size down from the text: those
// stacked beside a paragraph's later lines were read in them, between the
// words of a sentence ("three columns by `IndexColumns` (*counter*)
// default."). As a lone name beside a line inside a paragraph is, each is
// read after the paragraph, a line of its own; the one beside the
// paragraph's first line still opens it.
TEST(TexFixtures, DocMarginNamesWithTheirKindsLeaveTheSentences) {
  auto md = "\n" + convert("2000-text-doc-margin-names-with-their-kinds").body + "\n";
  expect_in_order(
      md, {"\n`theindex` (*env.*) Contrary to standard LATEX, the index is always typeset in three "
           "columns by default. This is controlled by the LATEX counter ‘IndexColumns’ and can "
           "therefore be changed with a `\\setcounter` declaration.",
           "the index begins at its top.\n", "\n`IndexColumns` (*counter*)\n",
           "\n`GlossaryColumns` (*counter*)\n", "\nThe next paragraph stands apart from the names.\n"});
  EXPECT_EQ(count_of(md, "(*counter*)"), 2u) << md;
}

// A change history's entry wrapped before a command's name in typewriter
// type, the name opening the entry's hung line ("General: Change handling
// of" over "\author to prevent parsing"): the contents page's lines went
// on only where the hung line opened in lower case, and the entry was read
// as two paragraphs, its first without its page. Each entry is one, to its
// page.
TEST(TexFixtures, ChangeHistoryEntryGoesOnAtACommandsName) {
  auto md = "\n" + convert("2001-text-change-history-line-opening-with-a-name").body + "\n";
  for (const char* entry : {"\nGeneral: Change handling of `\\author` to prevent parsing problems . . .",
                            "\nGeneral: Let the option set `\\footnote` to the standard version . . .",
                            "\nMore runtime diagnostics via `\\frontmatterverbose@sw` . . . . 1\n",
                            "\nUse `\\set@footnotefont`, which is defined in the utilities . . . . . 1\n"})
    EXPECT_EQ(count_of(md, entry), 1u) << entry << "\n" << md;
  expect_in_order(md,
                  {"\nv1.0\n", "\nSeparate option now controls production . . .", "\nv1.1\n", "\nv1.2\n"});
}

// A change history's change under a command's name, its further lines
// hung under the first ("\ifwrdchareq: added to package to" over "do
// character comparing . . . 10"): the doc package stops a change's lines
// short of its page numbers' edge, so the first never read as full, and
// the hung line was taken for a paragraph of its own, parted from its
// name. Each change reads whole, to its page; the changes stay apart.
TEST(TexFixtures, ChangeHistoryChangeGoesOnUnderItsName) {
  auto md = "\n" + convert("2800-text-change-history-hung-under-names").body + "\n";
  for (const char* change : {"\n`\\ifwrdchareq`: added to package to do character comparing . . . . . 10\n",
                             "\n`\\ifwrdleneq`: added to package to do length comparison . . . . . . 11\n",
                             "\n`\\isint`: added extra mandatory argument for storing return boolean . . . . "
                             ". . . . . . . . . . . . 16\n",
                             "\n`\\wrdlenstore`: added ifthenelse to return 0 for empty string . . . . . 6\n",
                             "\n`\\isdecimal`: added . . . . . . . . . . 13\n"})
    EXPECT_EQ(count_of(md, change), 1u) << change << "\n" << md;
  expect_in_order(md, {"\n`\\CORE@strcomparegobble`: added to package for single character comparisons . . .",
                       "\n`\\ifwrdchareq`: added", "\n`\\ifwrdleneq`: added", "\n`\\isdecimal`: added"});
}

// The same set ragged right, as today's doc package sets it: a change's
// hung lines run on under one another, the last may open with a command's
// name in typewriter type ("\noaffiliation: More runtime diagnostics
// via" over "\frontmatterverbose@sw . . . 23"), and the line before it
// no more read as full than the first. Each change reads whole.
TEST(TexFixtures, ChangeHistoryRaggedChangeGoesOnInItsHungLines) {
  auto md = "\n" + convert("2801-text-change-history-ragged-hung-lines").body + "\n";
  for (const char* change :
       {"\n`\\noaffiliation`: More runtime diagnostics via `\\frontmatterverbose@sw` . . . 23\n",
        "\n`\\@combineinserts`: Coding convention: use `\\bgroup`, `\\egroup` (instead of braces) when a box "
        "is "
        "being built . . . 36\n",
        "\n`theindex`: Incorporated new multicols env. . . . . . . . . . . . . 23\n",
        "\nGeneral: Now input multicol.sty instead of multcols.sty . . . . . . 23\n"})
    EXPECT_EQ(count_of(md, change), 1u) << change << "\n" << md;
}

// A change history's version on its line, out left of the changes hung
// under it ("v2.0a" over "\isint: modified internals slightly"): it ran
// on into the change above, which ended in a leader of one dot, or the
// change under it was read into it ("v2.1 `\ifwrdleneq`: altered ...").
// Each version stands alone, each change after it.
TEST(TexFixtures, ChangeHistoryVersionStandsOverItsChanges) {
  auto md = "\n" + convert("2800-text-change-history-hung-under-names").body + "\n";
  for (const char* version : {"\nv1.0\n", "\nv2.0\n", "\nv2.0a\n", "\nv2.1\n", "\nv2.1b\n", "\nv2.2\n"})
    EXPECT_EQ(count_of(md, version), 1u) << version << "\n" << md;
  expect_in_order(
      md, {"\n`\\wrdlenstore`: added to package . 6\n", "\nv2.0a\n",
           "\n`\\isint`: modified internals slightly to work with cool package . . . 16\n", "\nv2.1\n",
           "\n`\\ifwrdleneq`: altered function to use `wrdlenstore` . . .",
           "\ncorrected error in setting counter 6\n", "\nv2.1b\n", "\n`\\isint`: added expandafter"});
}

// An index whose roman face's descriptor gives no ascent or descent: its
// leaders and figures are boxed taller than the typewriter names before
// them, each row was grouped from the leader's top, and each name fell to
// the next row and was read with the next entry's leader and numbers
// ("`\#` . . . 914, 946, 1524"). Each name keeps its own numbers.
TEST(TexFixtures, IndexNamesKeepTheirOwnLeadersAndNumbers) {
  auto md = convert("1976-index-names-under-their-leaders").body;
  struct Entry {
    const char* name;
    const char* numbers;
  };
  for (const Entry& e :
       {Entry{"`\\#`", "1238, 1525"}, Entry{"`\\&`", "914, 946, 1524"}, Entry{"`\\@acmBooktitle`", "603"},
        Entry{"`\\@ifnextchar`", "10, 1074"}, Entry{"`\\AtEndDocument`", "1420, 1433"}}) {
    const size_t at = md.find(std::string("\n") + e.name + " ");
    ASSERT_NE(at, std::string::npos) << e.name << "\n" << md;
    const std::string line = md.substr(at + 1, md.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(e.numbers), std::string::npos) << line;
  }
  EXPECT_EQ(md.find("**Symbols** ."), std::string::npos) << md;
}

// A letter's sender (five short blocks down the left) beside its
// recipient's window (a return address over five lines, half a line lower
// than the sender's): the region's short lines looked like a table's, and
// its lines were read across, the sender's and the recipient's by turns.
// No line of one side sits level with a line of the other: the sender's
// blocks are read first, then the recipient's.
TEST(TexFixtures, LetterSenderReadsBeforeTheRecipientBesideIt) {
  auto md = convert("2070-text-letter-sender-beside-recipient").body;
  expect_in_order(
      md, {"Faculty of Applied Engineering", "Cosys-Lab", "Campus Groenenborger", "B-2020 Antwerpen",
           "M +32 499 355 115", "FTI - U.301", "prof. B. Bonette", "Mumford University", "450 Morning Mall",
           "Mumford, DX 94305-2004", "USA", "Dear prof. Bonette,"});
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
}

// A CV's fields (komacv's \cvitem): each label set flush right in a narrow
// column, a little before its value on the same row, under the section's
// head over the values. The white after the labels was cut as a column's,
// and all the labels were read before the head, then all the values. Each
// label is read with its value, after the head.
TEST(TexFixtures, CvFieldLabelsReadWithTheirValues) {
  auto md = convert("2071-text-cv-fields-beside-values").body;
  expect_in_order(md, {"Personal Information", "Date of birth", "February 15, 1828", "Nationality", "British",
                       "Civil Status", "Married, two children", "# Work"});
}

// A two-page letter's foot (TOPletter's), kept on its first page with the
// letterhead: its department in bold over the address and telephone
// lines was read as a heading between the page's last paragraph and the
// next page's text. It is kept as a line of bold text.
TEST(TexFixtures, LetterFootDepartmentInBoldIsNoHeading) {
  auto md = "\n" + convert("2073-text-letter-foot-department-in-bold").body;
  EXPECT_EQ(md.find("# Dipartimento di Disegno e Animazione"), std::string::npos) << md;
  expect_in_order(md, {"\n# Oggetto: Esempio di lettera\n", "Dipartimento di Disegno e Animazione**\n",
                       "\nPolitecnico di Torino - Corso Duca degli Abruzzi 24"});
}

// A glyph chart in a face slanted by its text matrix, each glyph centred
// in its column a little over an em from the next: the slanted ink leans
// over that white, and the em drawn along the slant is longer, so the
// widest glyphs and the row's number after them ran into one cell ("ffl
// 0", "Æ Œ") and the rows short of a cell were read into the head. The
// head holds the column numbers alone, and every row a cell for each
// glyph.
TEST(TexFixtures, GlyphChartInASlantedFaceKeepsItsCells) {
  auto md = convert("2091-glyph-chart-in-a-slanted-face").body;
  expect_in_order(md, {"\n|  | 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | A | B | C | D | E | F |  |\n|---",
                       "\n| 0 | Γ | Δ | Θ | Λ | Ξ | Π | Σ | Υ | Φ | Ψ | Ω | ff | fi | fl | ffi | ffl | 0 |\n",
                       "\n| 1 | ı | ł | \\` | ´ | ˇ | ˘ | ¯ | ˚ | ¸ | ß | æ | œ | ø | Æ | Œ | Ø | 1 |\n",
                       "\n| 4 | @ | A | B | C | D | E | F | G | H | I | J | K | L | M | N | O | 4 |\n",
                       "Codes missing from the chart are left empty."});
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
}

// An invoice's foot sets the sender's name apart beside the address, the
// telephone and the mail, under the sender's name set as a heading at the
// top: the foot was taken for a head repeating that heading and left out.
// It is the invoice's own text, kept once at the page's end.
TEST(TexFixtures, InvoiceFootNamingTheSenderIsKept) {
  auto md = convert("2100-invoice-foot-repeats-the-senders-name").body;
  EXPECT_EQ(count_of(md, "Navn Navnesen Langtvekkveien 13b / 0123 Oslo 123 45 678"), 1u) << md;
  expect_in_order(md, {"Account number:", "Navn Navnesen Langtvekkveien 13b / 0123 Oslo"});
}

// A mom document's paragraph heads run into their text in bold italic a
// little larger than the text (13.25 beside 12.5): the run, head and text
// glued as one, took the head's size, and the paragraph broke after its
// first line. Each paragraph is whole.
TEST(TexFixtures, ParagraphHeadRunInALittleLargerKeepsItsParagraphWhole) {
  auto md = convert("2101-text-groff-mom-paragraph-head-run-in", "writers").body;
  for (const char* joined : {"between two ridges of old granite, and the town on its northern shore",
                             "though a few of them are drawn from the letters"})
    EXPECT_EQ(count_of(md, joined), 1u) << joined << "\n" << md;
  expect_in_order(md, {"A note on the setting", "About the people", "The last paragraph"});
}

// A mom document's contents, each numbered part with its chapters set in a
// little under it, every entry run by a dot leader to its page: the part's
// number opened a list item, and its chapters' entries were read as the
// item's next lines, one paragraph to a part. Each entry stands alone.
TEST(TexFixtures, ContentsEntriesUnderANumberedPartStandAlone) {
  auto md = "\n" + convert("2102-text-groff-mom-contents-numbered-parts", "writers").body + "\n";
  for (const char* entry : {"1. The Town . . .", "1.1. The Quays . . .", "1.2. The Market . . .",
                            "2. The Sea . . .", "2.1. The Tides . . .", "2.2. The Storms . . ."})
    EXPECT_EQ(count_of(md, std::string("\n\n") + entry), 1u) << entry << "\n" << md;
  EXPECT_EQ(md.find(". 1 1.1. The Quays"), std::string::npos) << md;
}

// A listing whose comments are lined up in a column after the statements,
// one statement running on through that column in one piece: the white
// before the comments was taken for a gap between two columns, and the
// comments were read after the paragraph under the listing. The listing
// keeps its lines whole, in order.
TEST(TexFixtures, ListingWithCommentsLinedUpKeepsItsLinesWhole) {
  auto md = convert("2104-code-listing-comments-aligned-one-line-across").body;
  for (const char* line : {".param a = 123 * 3       b = sqrt(9) $ does not work, a <= 123\n",
                           ".param c = a + 123       $ will not work\n", ".param c = a+123         $ ok.\n"})
    EXPECT_EQ(count_of(md, line), 1u) << line << "\n" << md;
  expect_in_order(md, {"$ will not work", "Parameters may also have string values"});
}

// A paragraph's line that opens with a package's name in Bera Sans, scaled
// to 0.86 beside Palatino's lower case: the line took the name's size and
// face, a size step under the text's, and the paragraph was parted before
// it ("pour les classes de" / "KOMA-Script. La mise en page"). The line is
// the size and face of the text after the name.
TEST(TexFixtures, LineOpeningWithAScaledSansNameStaysInItsParagraph) {
  auto md = "\n" + convert("2050-text-line-opening-with-scaled-sans-name").body + "\n";
  for (const char* paragraph :
       {"\nOn ne devrait plus utiliser aucune de ces deux extensions. Vous devriez les éliminer sans les "
        "remplacer dans vos sources. Elles sont remplacées par l’option de classe a4paper pour les classes "
        "standard, ou par l’option analogue paper=a4 pour les classes de KOMA-Script. La mise en page que "
        "produisent ces extensions est plus que critiquable d’un point de vue typographique.\n",
        "\nSi l’on doit vraiment utiliser un empagement différent de celui produit par l’extension "
        "typearea.sty, il faut alors plutôt utiliser l’extension geometry.sty. Il ne faut pas tenter de "
        "modifier la mise en page à coups de `\\oddsidemargin` et compagnie. L’extension anysize.sty est "
        "obsolète, et l’extension vmargin.sty devrait être évitée.\n"})
    EXPECT_EQ(count_of(md, paragraph), 1u) << paragraph << "\n" << md;
}

// Constants described a paragraph each, the paragraph opening with the
// constant's name in typewriter type and the name set again a size
// smaller in the margin, flush against the line or a little into its
// first word: the two runs were glued into one at the margin name's size,
// the names run together ("`\protonmassnumeric\protonmassnumeric`") and
// the smaller first line parted from the rest of its paragraph (in a
// manual of constants, read as a listing). Each name stands apart and each
// paragraph reads whole.
TEST(TexFixtures, MarginNameFlushAgainstItsLineStaysApartFromIt) {
  auto md = "\n" + convert("2040-text-margin-names-flush-against-the-text").body + "\n";
  EXPECT_EQ(md.find("```"), std::string::npos) << md;
  for (const char* paragraph :
       {"\n`\\protonmassnumeric` `\\protonmassnumeric` is a mathematical value of the mass of a proton in SI "
        "units with reduced precision, as given by the committee.\n",
        "\n`\\electronmassnumeric` `\\electronmassnumeric` is a mathematical value of the mass of an "
        "electron in SI units with full precision, as given by the committee.\n",
        "\n`\\neutronmassnumericinsiunits` `\\neutronmassnumericinsiunits` is a mathematical value of the "
        "mass of a neutron in SI units with full precision, as given by the committee.\n"})
    EXPECT_EQ(count_of(md, paragraph), 1u) << paragraph << "\n" << md;
  expect_in_order(md, {"# 1 Constants", "one can compute with.\n", "\n`\\protonmassnumeric` `",
                       "\n`\\electronmassnumeric` `", "\n`\\neutronmassnumericinsiunits` `",
                       "\nThe values are those of the latest adjustment.\n"});
}

// A paragraph whose last line holds one short word ("RMP.") under a full
// line, the next paragraph at the same leading: the word's few letters
// weigh under the page's white, the white above and under it read as one
// gap, and the page was cut through the word, which was read as a
// paragraph of its own ("with the exception of PRB and" over "RMP."). The
// word ends its paragraph; the next one stays apart.
TEST(TexFixtures, ParagraphsLastWordAloneStaysInItsParagraph) {
  auto md = "\n" + convert("2060-paragraph-last-word-alone").body + "\n";
  expect_in_order(md,
                  {"\nFor the society, we supply code specific to journals PRA, PRB, PRC, PRD, PRE, PRL, and "
                   "RMP. At present, the files are identical, except for PRB and RMP.\n",
                   "\nFor most of the society’s journals, the journal-dependent code is relatively meager"});
  EXPECT_EQ(md.find("\nRMP.\n"), std::string::npos) << md;
}

// KOMA-Script's index as its guide sets it, each entry's numbers after
// \dotfill: the leader's dots stand closer than a space and read as one
// word ("boxed ...... 137"), so no entry was seen to end at its numbers. A
// term's subentries ran on as one paragraph ("float styles `boxed` ...
// 137 `komaabove` ... 137"), and so did an entry and the subentry under it,
// the last entry of a column and the first of the next, and the last of a
// page and the first of the next. Each entry is a paragraph of its own.
TEST(TexFixtures, IndexEntriesAfterDotfillLeadersStayApart) {
  const std::string md = convert("2080-index-subentries-after-dotfill-leaders").body;
  std::vector<std::string> paragraphs;
  for (size_t at = 0; at < md.size();) {
    size_t end = md.find("\n\n", at);
    if (end == std::string::npos) end = md.size();
    paragraphs.push_back(md.substr(at, end - at));
    at = end + 2;
  }
  auto paragraph_of = [&](const std::string& entry) -> const std::string* {
    for (const auto& p : paragraphs)
      if (p == entry || p.starts_with(entry + " ")) return &p;
    return nullptr;
  };
  const std::regex leader(R"(\.{3,})");
  auto leaders = [&](const std::string& p) {
    return size_t(std::distance(std::sregex_iterator(p.begin(), p.end(), leader), std::sregex_iterator()));
  };
  // Terms with no numbers of their own head their subentries.
  for (const char* term : {"float styles", "equation", "hook", "language"}) {
    const std::string* p = paragraph_of(term);
    ASSERT_NE(p, nullptr) << term << "\n" << md;
    EXPECT_EQ(*p, term) << md;
  }
  for (const char* entry : {"`boxed`", "`komaabove`", "`ruled`", "figures", "list of", "fold marks", "footer",
                            "height", "letterhead page", "form letters", "formulas", "header", "index",
                            "page style", "Croatian", "definition", "left margin"}) {
    const std::string* p = paragraph_of(entry);
    ASSERT_NE(p, nullptr) << entry << "\n" << md;
    EXPECT_EQ(leaders(*p), 1u) << *p;
  }
}

// A compound's hyphen left open at a line's end before "or" ("one-" over
// "or twosided document"): it was taken for a word broken at the line's
// end and dropped, the words run together ("oneor"). It stays, a space
// after it. So it does where the line under it reads at the size of a
// smaller note closing it ("fore-" over "or background." and "(github
// issue 920)"), which parts the two lines: the sentence runs on over them.
TEST(TexFixtures, HyphenLeftOpenBeforeOrStays) {
  const struct {
    const char* fixture;
    const char* sentence;
  } cases[] = {
      {"2081-text-hyphen-left-open-before-or", "into the margin of a one- or twosided document."},
      {"2140-text-hyphen-left-open-before-a-smaller-note",
       "added into the fore- or background. (github issue 920)"},
  };
  for (const auto& c : cases) {
    auto md = convert(c.fixture).body;
    EXPECT_NE(md.find(c.sentence), std::string::npos) << c.fixture << "\n" << md;
  }
}

// An index in two columns whose roman face's descriptor gives no ascent
// or descent, as 1976's: the leaders and numbers are boxed taller than the
// typewriter names and stand higher, and the letter groups of the two
// columns fall at different heights, so that the row a leader opens holds
// the other column's name beside it and no whole row joins the next.
// Each name was read apart from its leader and numbers, or with the next
// entry's ("..... 13" over "`acronym`"). Each name keeps its own.
TEST(TexFixtures, IndexNamesKeepTheirLeadersBesideAnOffsetColumn) {
  auto md = "\n" + convert("2082-index-names-under-leaders-in-two-offset-columns").body + "\n";
  struct Entry {
    const char* name;
    const char* numbers;
  };
  for (const Entry& e :
       {Entry{"`acronym`", "13"}, Entry{"`babel`", "45"}, Entry{"`BCOR`", "5"}, Entry{"`colorlinks`", "42"},
        Entry{"`declaration`", "11"}, Entry{"`justification`", "31"}, Entry{"`newcommands`", "45"},
        Entry{"`nogroupskip`", "13"}, Entry{"`noitemsep`", "46"}, Entry{"`nomain`", "13"},
        Entry{"`parskip`", "43"}, Entry{"`singlelinecheck`", "31"}}) {
    const size_t at = md.find(std::string("\n") + e.name + " ");
    ASSERT_NE(at, std::string::npos) << e.name << "\n" << md;
    const std::string line = md.substr(at + 1, md.find('\n', at + 1) - at - 1);
    EXPECT_TRUE(line.ends_with(std::string(" ") + e.numbers) || line.ends_with(std::string(".") + e.numbers))
        << line;
  }
  EXPECT_EQ(md.find("\n....."), std::string::npos) << md;
}

// A section's title wrapped over two lines, the second opening with a name
// in capitals ("MetaPost graphics"), in a document whose title is set
// larger: the first line took its level from the bookmarks, the second
// its level from its size, and the title came out as two headings. The
// bookmark names the two lines as one title.
TEST(TexFixtures, HeadingWrappedBeforeACapitalIsOneHeading) {
  auto md = "\n" + convert("2105-heading-wrapped-before-a-capital").body;
  EXPECT_EQ(count_of(md, " 2 Your packages and macros used within MetaPost graphics\n"), 1u) << md;
  EXPECT_EQ(md.find("# MetaPost graphics"), std::string::npos) << md;
  expect_in_order(md, {"# 1 Introduction\n", "MetaPost graphics\n\nThe packages a document loads",
                       "3 Converting a presentation"});
}

// A manual's introduction lists its chapters, the last item standing alone
// over the page's foot and naming a chapter by its heading ("Section
// Including tables."): it was taken for a foot repeating that heading and
// left out. A list's item is never a head or a foot.
TEST(TexFixtures, ListsLastItemOverTheFootNamingAChapterIsKept) {
  auto md = convert("2180-list-last-item-over-the-foot-names-a-chapter").body;
  expect_in_order(md, {"- Section Lists shows how to create lists.\n", "- Section Including tables.\n",
                       "# Chapter 2 Installation"});
  EXPECT_EQ(count_of(md, "Generated by Doxygen"), 0u) << md;
}

// Names whose pluses are set against their letters ("C++", "g++",
// "Notepad++") before the next word on a justified line: the word space
// after the pluses, as wide as the line's others, was not set, and the
// name ran into the word ("C++sources"). A formula's plus, spaced from its
// terms, stays as it was read.
TEST(TexFixtures, NameEndingInPlusesKeepsTheSpaceAfterIt) {
  auto md = convert("2181-text-name-with-pluses-before-a-word").body;
  for (const char* words :
       {"annotated C++ sources, but", "with g++ or clang", "with Notepad++ or any", "two C++ comment lines"})
    EXPECT_EQ(count_of(md, words), 1u) << words << "\n" << md;
  EXPECT_EQ(count_of(md, "The sum a+b and"), 1u) << md;
}

// A manual's example set with PGF's manual macros: the result on a
// shaded ground (a construction's steps, a drawing under each) beside its
// listing on a ground of its own, five points of white between the two.
// The grounds and the drawings were taken for one picture, which hid the
// white between the two columns, and the steps were read across into the
// listing's lines. Each ground is a box of its own: the steps, then the
// listing, each whole.
TEST(TexFixtures, ResultBesideItsListingOnGroundsReadsApart) {
  auto md = convert("2130-result-beside-its-listing-on-grounds").body;
  expect_in_order(
      md, {"1. We start with 3 liftarms to form a rectangular triangle.\n",
           "2. An `\\item` can be added since this is an `enumerate` environment.\n",
           "3. Now we add 2 liftarms of length 3.\n",
           "```\n\\begin{minipage}{0.5\\linewidth}\n\\begin{liftarmconstruction}[scale=0.75]\n"
           "\\liftarmconstruct{\n    We start with 3 liftarms to form\n    a rectangular triangle.\n}{\n",
           "\\item An |\\item| can be added since this\n    is an |enumerate| environment.\n"
           "\\liftarmconstruct{\n    Now we add 2 liftarms of length $3$.\n",
           "\\end{liftarmconstruction}\n\\end{minipage}\n```"});
  EXPECT_EQ(count_of(md, "```"), 2u) << md;
}

// A manual whose one drawing labels its cells at three points, more
// characters than all its prose: the body took the labels' size, the
// prose's size ranked a heading's, and a key's name and default on a line
// of their own ran on with the key's description and the next key
// ("Z color default: black The colour of ... Z font default: none") in
// the whole document, not on their page read alone. The prose outside
// the drawing sets the body: the page reads alike either way.
TEST(TexFixtures, KeyHeadsBesideTinyDrawingLabelsReadAsOnTheirPageAlone) {
  const char* name = "2160-body-size-beside-tiny-drawing-labels";
  const std::string whole = convert(name).body, alone = convert(name, "tex", "3").body;
  for (const std::string& md : {whole, alone}) {
    expect_in_order(md, {"\n\nZ color default: black\n\nThe colour of the atomic number",
                         "each cell.\n\nZ font default: none\n\nThe font of the atomic number"});
  }
}

// The same drawing's cell labels, set at three points side by side: where
// a two-figure number ends one ("Row 10 cell 10" beside "Row 10 cell 11")
// the white between them is under a point, a quarter of an em at that
// size, and the labels ran together ("cell 10Row 10"). Every row of
// labels reads one apart from the next, the rows of one figure as well.
TEST(TexFixtures, TinyDrawingLabelsSideBySideStayApart) {
  const std::string md = convert("2160-body-size-beside-tiny-drawing-labels").body;
  for (int row : {0, 9, 10, 12, 17}) {
    std::string run = "Row " + std::to_string(row) + " cell 9";
    for (int cell = 10; cell <= 13; ++cell)
      run += " Row " + std::to_string(row) + " cell " + std::to_string(cell);
    EXPECT_EQ(count_of(md, run), 1u) << run << "\n" << md;
  }
  EXPECT_EQ(count_of(md, "0Row"), 0u) << md;
}

// Tables of parameters whose head labels three of their four columns, the
// descriptions' column unlabelled. Each reads with one head and every
// description in its own row:
// - the first cells centred in their columns over two rows only: the
//   description is a cell of its own, not the rest of the default's;
// - the first row centred on a description of four lines: the
//   description's first line stands alone right under the head, past its
//   last label, and opens that row's description, not the head's label;
// - later rows centred on descriptions of three and four lines, the rows
//   parted by white rules: a description's first line stands alone over
//   its row's line, under the row above across the white between the rows,
//   and opens its own row's description, not the row above's.
TEST(TexFixtures, UnlabelledDescriptionColumnsKeepEachDescriptionInItsRow) {
  struct Case {
    const char* fixture;
    std::vector<const char*> pieces;
  } cases[] = {
      {"2092-table-last-column-unlabelled-cells-centred",
       {"\n| Nom | Type | Défaut |  |\n|---",
        "\n| flecheaxe | boolean | true | Trace les flèches (ou non) au bout des axes |\n",
        "\n| defaultscale | numeric | 1 | Échelle à laquelle sont dessinées les étiquettes |\n",
        "La valeur par défaut convient à la plupart des figures."}},
      {"2170-table-unlabelled-column-first-cell-centred-over-lines",
       {"\n| Nom | Type | Défaut |  |\n|---",
        "\n| extranumx | string | \"\" | Chaine de caractères qui sera ajoutée après les valeurs "
        "des graduations sur l’axe des abscisses avant d’être composées avec la commande",
        "\n| extranumy | string | \"\" | Même chose sur l’axe des ordonnées. |\n",
        "La chaine vide laisse les valeurs telles quelles."}},
      {"2171-table-later-cells-centred-over-lines",
       {"\n| Nom | Type | Défaut |  |\n|---",
        "\n| deb_coord_y | numeric | 1 | Variable qui indique la première valeur des lignes. |\n",
        "\n| align_coord_y | string | \"c\" | Variable qui indique comment doivent être alignés "
        "horizontalement",
        "\n| place_coord | string | \"bg\" | Variable qui indique où les coordonnées doivent être "
        "affichées.",
        "\n| inverse_coord_x | boolean | false | Variable qui indique si le sens par défaut",
        "Les valeurs par défaut conviennent à la plupart des figures."}},
  };
  for (const auto& c : cases) {
    auto md = convert(c.fixture).body;
    expect_in_order(md, c.pieces);
    EXPECT_EQ(count_of(md, "\n|---"), 1u) << c.fixture << "\n" << md;
  }
}

// A CV class's table at a page's top, its vertical rule parting labels
// from values, and the manual's text across the page under it: the rule
// made the whole page two columns, and the values' lines went to the
// page's end, after the text below the table, their lines cut mid-word
// ("the mar-" over "gins"). The table is read before the text under it.
TEST(TexFixtures, CvTableOverTextAcrossKeepsItsValuesAboveTheText) {
  auto md = convert("2150-cv-table-rule-over-text-across").body;
  expect_in_order(
      md, {"The right column fills the page.", "Changes the kerning of the title.",
           "such as the page size, the margins and so on", "have been obtained by:", "4 Bibliographies",
           "The main weakness of this class", "the code below goes in the preamble.", "\\makeatletter"});
}

// A framed box with a title bar in the left column and a column of prose
// beside it, a band drawn across the page over both: the box's sides and
// the band made a grid, the other column its outer cell, which no rule
// closes. Read as a table of two cells, the box's words were dealt
// between the two and the column's last line fell out under the table.
// The box and the column are read each whole, in turn.
TEST(TexFixtures, ColumnBesideFramedBoxIsNoTableCell) {
  const auto md = convert("2150-text-lo-column-beside-framed-box", "writers").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(md, {"This face began once more as a study of serifs.",
                       "how it looks on the screen as much as in print.", "Its design reads clearly",
                       "Two ways of developing it", "suit each piece of work", "MAKING",
                       "The face was first drawn", "the sixteenth century.", "All three versions",
                       "with some changes to k, p and z, and figures that stand on the line."});
}

// A letter by groff's mom, its addresses each opened by a name in
// capitals at the text's size and face: the recipient's name was taken
// for a heading, its address read as the section's text, run together
// into one line. The name opens the address, each line its own.
TEST(TexFixtures, LetterNameInCapitalsOverAnAddressIsNoHeading) {
  const auto md = convert("2151-text-groff-mom-letter-names-in-capitals", "writers").body;
  EXPECT_EQ(md.find("# "), std::string::npos) << md;
  expect_in_order(
      md, {"March 3, 2021",
           "HENRIK TALLBERG\\\nNordvik Shipping Ltd.\\\n14 Harbour Street\\\nBergen, "
           "Hordaland\\\nNORWAY\n",
           "M.K. OLSEN\\\n7 Willow Lane\\\nKingston upon Thames, Surrey\\\nENGLAND\n", "Dear Mr. Tallberg,"});
}

// A contents over two pages, the second opening with a chapter's entry
// set apart by the white over it, as a head stands apart: the entry names
// the chapter's heading, and was dropped as a head repeating it. A head
// repeats the heading of its own page or of one before, never one of a
// later page only.
TEST(TexFixtures, ContentsPageOpeningWithAChapterEntryKeepsIt) {
  auto md = "\n" + convert("2110-contents-page-opening-with-a-chapter-entry").body;
  expect_in_order(md, {"\n1.3 Danksagung", "\n**2 Benutzung des Pakets 4**\n",
                       "\n**3 Bekannte Probleme 5**\n", "\n# 2 Benutzung des Pakets\n"});
  EXPECT_EQ(count_of(md, "Benutzung des Pakets"), 2u) << md;
}

// A recipe between paragraphs: the ingredients, set small in a bold sans
// face, in one column beside the steps in the text's face, on grids of
// their own, a titled box under them. A paragraph's skip over them is less
// white than a banner needs, and the two columns' staggered lines leave no
// white across, so the region was read row by row across the gutter, each
// ingredient between two lines of a step and some taken for headings
// ("1. Preheat the oven to a moderate **1/2 cup water** heat.", "## 1/4
// cup olive oil"). The ingredients come whole, then the steps, then the
// box.
TEST(TexFixtures, StaggeredColumnsBetweenParagraphsReadColumnByColumn) {
  auto md = convert("2120-order-staggered-columns-between-paragraphs").body;
  expect_in_order(md, {"served on a summer evening.\n", "2 pounds baby gold potatoes, halved",
                       "1/2 cup water", "Several grinds of black pepper", "1/2 cup chopped parsley",
                       "1. Preheat the oven to a moderate heat.\n",
                       "2. In a large baking dish, combine all the ingredients except the parsley.\n",
                       "4. Stir the potatoes and roast another quarter of an hour or until well done.\n",
                       "5. Serve sprinkled with the parsley.\n", "Food for Thought",
                       "Add a handful of pitted olives", "The recipe serves four as a side dish"});
}

// Drop caps in a script face set a little off the rest of their word,
// the rest in small capitals (a cookbook's openings, lettrine's findent):
// the gap read as a word space, and the capital stood as a word of its
// own ("W e tell a story"). The capital opens its word.
TEST(TexFixtures, DropCapALittleOffItsWordOpensIt) {
  auto md = convert("2182-text-drop-cap-an-indent-off-its-word").body;
  for (const char* opening : {"*T*his is the chapter", "*W*e tell a story here as well."})
    EXPECT_EQ(count_of(md, opening), 1u) << opening << "\n" << md;
  EXPECT_EQ(count_of(md, "W* e tell"), 0u) << md;
}

// An index with the doc package's leaders whose typewriter terms of a few
// words (a key's path, a command and its symbol in brackets) fill their
// line and leave the leader and the references to the next, hung under
// them: the term was read as a listing of its own, its leader and
// references as a paragraph after it. Each entry is one paragraph.
TEST(TexFixtures, IndexTypewriterTermsOfWordsKeepTheirWrappedLeaders) {
  auto md = convert("2190-index-typewriter-terms-over-their-leaders").body;
  EXPECT_EQ(md.find("```"), std::string::npos) << md;
  const std::pair<const char*, const char*> entries[] = {
      {"`group right peak tip position` . .", " 31, 1081"},
      {"`milestone inline label anchor` . .", " 29, 1108"},
      {"`milestone progress label font` . .", " 35, 1108"},
      {"`milestone progress label node` . .", " 35, 1108"},
      {"`\\ParagraphSignInDoubleFrame` (\u00b6) . .", " 136, 140"},
      {"`group left shift` . .", " 31"},
      {"`\\DoubleDaggerInDoubleFrame` (\u2021) 136", ""}};
  std::vector<std::string> lines;
  for (std::istringstream in(md); !in.eof();) lines.emplace_back(), std::getline(in, lines.back());
  for (const auto& [term, references] : entries) {
    auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(term); });
    ASSERT_NE(line, lines.end()) << term << "\n" << md;
    EXPECT_TRUE(line->ends_with(references)) << *line;
  }
}

// A symbols package's table, its head's last label spanning the examples'
// columns, its first row a name beside pictures that hold no text: the
// head ran down to the first row whose cells all hold text, the rows
// between read into it ("Value above corps support administrative"). The
// head is its own row, each name opens its row.
TEST(TexFixtures, PictureRowUnderASpanningHeadIsABodyRow) {
  auto md = convert("2241-table-picture-row-under-a-spanning-head").body;
  expect_in_order(md, {"\n| Value | Glyph |", "Examples", "\n|---", "\n| above corps support |",
                       "\n| administrative | ADM | ADM | ADM | ADM | ADM |", "\n| air defence |",
                       "\n| cargo | C | C | C | C | C |"});
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
}

// The same tables, the first row's pictures with letters in them: every
// cell of that row holds text, as a second row of labels under the head
// would, and the row was read into the head ("Value administrative",
// "Glyph ADM"). A row three times as tall as the head's is no line of
// labels: it opens the body.
TEST(TexFixtures, LetteredPictureRowUnderASpanningHeadIsABodyRow) {
  auto md = convert("2242-table-lettered-picture-row-under-a-spanning-head").body;
  expect_in_order(md, {"Value", "Glyph", "Examples", "\n| administrative | ADM | ADM | ADM | ADM | ADM |",
                       "\n| air defence |", "\n| cargo | C | C | C | C | C |"});
  EXPECT_EQ(count_of(md, "Value administrative"), 0u) << md;
  EXPECT_EQ(count_of(md, "Glyph ADM"), 0u) << md;
}

// A contents whose last page holds only its last two entries, fewer than
// a page carried over was told by: the two ran together into one line
// ("C Future Versions 8 D Index 9") or into a table. Each entry ends at its
// page number.
TEST(TexFixtures, ContentsLastPageOfTwoEntriesKeepsThemApart) {
  struct Case {
    const char* fixture;
    std::vector<const char*> pieces;
  };
  const Case cases[] = {
      // Alone on the page.
      {"2230-contents-last-page-two-entries",
       {"\n**B Direct Access to Numbers 7**\n", "\n**C Future Versions 8**\n", "\n**D Index 9**\n",
        "\n# Chapter 1 Overview\n"}},
      // Over the text's first section, which opens under them (read as a
      // table of three columns, "| 5 | Problems | 3 |").
      {"2231-contents-entries-over-the-text",
       {"\n**4 Languages 2**\n", "\n**5 Problems 3**\n", "\n**6 To Do 3**\n", "\n# 1 Introduction\n"}},
      // The same under the running head of their page, which ends in a
      // number below the pages they name ("1 INTRODUCTION 2").
      {"2234-contents-entries-under-a-running-head",
       {"\n**4 Languages 3**\n", "\n**5 Problems 6**\n", "\n**6 To Do 6**\n", "\n# 1 Introduction\n"}},
  };
  for (const auto& c : cases) {
    auto md = "\n" + convert(c.fixture).body;
    expect_in_order(md, c.pieces);
    EXPECT_EQ(count_of(md, "| Problems |"), 0u) << c.fixture << "\n" << md;
  }
}

// A report's contents whose first chapter holds one section, the
// chapters' entries set far apart: the chapter's entry and its section's
// stand alone between the skips, and the white down their numbers' left
// cut the two numbers off, read after both titles ("1.1 The Data . . ."
// over "**3**" and "3"). Each number stays on its entry's line.
TEST(TexFixtures, ContentsTwoEntriesApartKeepTheirNumbers) {
  auto md = "\n" + convert("2232-contents-chapter-with-one-section").body;
  expect_in_order(md, {"\n**1 Flavours and Tastes 3**\n", "\n1.1 The Data . . .", " . 3\n",
                       "\n**2 Experimental Setup 5**\n"});
  EXPECT_EQ(count_of(md, "\n**3**\n"), 0u) << md;
}

// A calculator's key labelled in tiny bold math: a sum whose plus touches
// its first term, then a fraction whose numerator stands raised off the
// plus's baseline. A name's pluses end a word at a gap after them ("C++
// sources"), which parted the label's terms ("a+ b"); a letter raised off
// the pluses' line is the formula's next term.
TEST(TexFixtures, KeyLabelSumBeforeARaisedTermStaysWhole) {
  auto md = convert("2220-key-label-sum-before-a-fraction").body;
  EXPECT_EQ(count_of(md, "a+b"), 1u) << md;
  EXPECT_EQ(count_of(md, "a+ b"), 0u) << md;
}

// A manual's example set with PGF's manual macros: a small drawing whose
// only text is its points' labels ("n1", "|-"), on its shaded ground,
// beside the listing on a ground of its own. Apart, the two grounds left
// the labels and the listing's lines to be fused as a table of two
// columns, the code broken into its cells. The labels come, then the
// listing whole.
TEST(TexFixtures, DrawingLabelsBesideItsListingOnGroundsReadApart) {
  auto md = convert("2221-drawing-labels-beside-its-listing-on-grounds").body;
  expect_in_order(
      md, {"Keep in mind that:\n", "\nn2\n",
           "\nn1\n\n```\n\\begin{tikzpicture}[thick]\n  \\coordinate (n1) at (0,0);\n"
           "  \\coordinate (n2) at (1.3,1);\n  \\draw node[red,label={below left:n1}]{$\\times$}\n",
           "    node[blue,label={above right:n2}]{$\\times$};\n\\end{tikzpicture}\n```", "# 1 Labels"});
  EXPECT_EQ(count_of(md, "|---|"), 0u) << md;
}

// A package manual's title page: the package's name in bold typewriter
// type alone on its line, half as large again as the text, under the
// series' name and over the subtitle. Too small for a heading's size of
// one line, it was read as a listing of one line; no listing is set so
// large, and the name reads as a line of the title page.
TEST(TexFixtures, PackageNameInLargeTypewriterOnTitlePageIsNoListing) {
  auto md = convert("2222-title-package-name-in-large-typewriter").body;
  expect_in_order(md, {"# PSTricks\n", "\n**pst-wire**\n", "A PSTricks package for drawing wiring diagrams",
                       "# 1 Introduction"});
  EXPECT_EQ(count_of(md, "```"), 0u) << md;
}

// An index in three columns under a numbered section's heading, each
// entry's dot leader an item of its own, a hundred leaders and more on
// the page: the leaders were dropped as a contents page's are, the white
// they left ran down each column, and the page was read as a table whose
// rows ran across the three columns, each entry's term and references
// apart; with the entries' pages rising as a contents' do, the heading
// over them was taken for one of its entries. Leaders that stand side by
// side in columns are kept: the columns read one after another, each
// entry whole, and "B Index" stays a heading.
TEST(TexFixtures, IndexLeadersInThreeColumnsKeepEachEntryWhole) {
  auto md = convert("2200-order-index-leaders-in-three-columns").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(
      md, {"# B Index\n", "`\\amberward` .......................... 4\n",
           "`archdale` (package) ................ 5 f.\n", "`\\grainnest` ......................... 21\n",
           "`grainpost` (package) ............... 21\n", "`nettletop` (package) ............ 37, 55\n",
           "`nettleward` (property) ............ 37 f.\n", "`\\wrenbay` ......................... 46 f."});
}

// Drop caps set an indent off the rest of their word, the rest in small
// capitals that come out as capitals (lettrine's findent, Erewhon): the
// white read as a word space ("V ERY few", "A FTER the thaw"). The capital
// opens its word; a capital that may be a word of one letter does so where
// the page has the whole word elsewhere and never the rest alone, and "A"
// before "LONG", the page's "long" standing alone too, stays apart.
TEST(TexFixtures, DropCapAnIndentOffCapitalsOpensItsWord) {
  const auto md = convert("2250-text-drop-cap-indent-off-capitals-rest").body;
  expect_in_order(md, {"VERY few travellers", "AFTER the thaw", "A LONG summer followed"});
  for (const char* apart : {"V ERY", "A FTER", "ALONG"})
    EXPECT_EQ(count_of(md, apart), 0u) << apart << "\n" << md;
}

// A description list of a licence's definitions, each term at the margin
// and its further lines hung under it: the white between two entries cut
// the page into regions, and the last entry of the first one, a full line
// and a hung word ("derived from the" over "Work."), was read as two
// paragraphs, no entry having followed it there. The list goes on under
// the region's end, so the entry ends there whole.
TEST(TexFixtures, HungLastLineAtARegionEndStaysWithItsEntry) {
  const auto md = convert("2251-list-hung-last-line-at-a-region-end").body;
  expect_in_order(md, {"Any work being shared under these terms.\n",
                       "Derived Work Any work that under any law that applies is derived from the Work.\n",
                       "Change Any step that produces", "Keeper A person or persons"});
  EXPECT_EQ(count_of(md, "\n\nWork."), 0u) << md;
}

// A woven program's definitions, each with its comment a quad or two after
// it (cweave): the comments start where each definition ends, spread over
// the line, and were cut off as a column read after the section, a
// definition's number ("1" of "minus_minus") with them; the definitions
// ran on into one another. Each definition keeps its comment, a line of its
// own; the code lines under a section's name keep theirs too.
TEST(TexFixtures, WovenDefinitionsKeepTheirCommentsALineEach) {
  const auto md = convert("2330-text-woven-definitions-with-comments").body;
  expect_in_order(
      md,
      {"#**define** *and and* \u25e6 *4* /\u2217 \u2018`&&`\u2019; the knot that binds two lines \u2217/\n\n",
       "#**define** *minus minus* \u25e6 *1* /\u2217 \u2018`--`\u2019; a slipped turn \u2217/\n\n",
       "#**define** *minus gt ast* \u25e6 *27* /\u2217 \u2018`->*`\u2019; a bight led through the eye "
       "\u2217/",
       "\u2217/\n\n\u27e8Common code for the knots 2\u27e9 \u2261\n\n**extern char**",
       "*section text end*; /\u2217 end of *section text* \u2217/", "#**define** *xislower*"});
  EXPECT_EQ(count_of(md, "\n\n#**define**"), 14u) << md;
  EXPECT_EQ(count_of(md, "#**define**"), 14u) << md;
}

// A note set small in italics in the left margin, flush right, that opens
// beside a paragraph's last line and goes on beside the next paragraph,
// its last line a package's name in typewriter type: the name was taken
// for none of the note's, and the note fell apart, its first line after
// the one paragraph, the rest after the next, the name alone before them.
// The note reads whole after the paragraph it opens beside.
TEST(TexFixtures, MarginNoteEndingInTypewriterReadsWhole) {
  const auto md = convert("2280-order-margin-note-ending-in-typewriter").body;
  expect_in_order(md, {"several things its author is not proud of.\n",
                       "\n*An outlook into the future of* `shelfmarks`.\n", "\nCurrently the class is",
                       "taken up as well.\n", "\nThe rest of the chapter"});
}

// Keys stacked down the left margin in typewriter type at the text's size,
// at a leading of their own a little wider than the text's: the fourth
// drifted beside the line that opens with the rest of a word broken at the
// line above ("op-", then "tions"), a line that opens with keys in
// typewriter type of its own beside the third, and the word was joined
// round the key ("op`pdfkeywords` tions"). The word is whole, the key
// before it.
TEST(TexFixtures, StackedMarginKeyBesideABrokenWordsRestAtTextSize) {
  const auto md = convert("2281-text-stacked-margin-keys-beside-broken-word").body;
  expect_in_order(md, {"`pdftitle`, `pdfsubject` and all the colour `pdfkeywords` options. For example,",
                       "\nAll the colour keys"});
  EXPECT_EQ(count_of(md, "op`"), 0u) << md;
}

TEST(TexFixtures, LastLineInScaledTypewriterStaysWithItsParagraph) {
  const auto md = convert("2270-text-last-line-in-scaled-typewriter").body;
  expect_each_once(
      md, {"after the sign, as in `RulerScale=2`, `RulerFill=`, `RulerLine=`, `OwnerText=` and `Ghost=`.\n",
           "with the help of TeX’s own primitive `\\meaning`.\n"});
  // A list of commands, each opening its line, stays a list.
  expect_in_order(md, {"\n\n`\\drawruler` draws", "\n\n`\\drawcompass` draws", "\n\n`\\drawpencil` draws"});
}

// A Japanese class's notes, each numbered after a star ("*1", "*2") at
// the page's foot, one a line: one naming a command in typewriter type, one
// a journal's volume, pages and year, one a link alone. The star is no mark
// the foot's notes were known by: the last two were taken for the page's
// foot (a citation, a source's link set apart) and left out, and the first
// two read as one paragraph.
TEST(TexFixtures, StarNumberedNotesAtThePageFootAreKeptEachApart) {
  const auto md = convert("2260-note-star-numbered-at-page-foot").body;
  expect_in_order(
      md, {"作者のページ", "\\*1 TeX 言語でいうと `\\the\\kanjiskip`。\n\n",
           "\\*2 Robert Messer, “Blackboard Bold.” TUGboat 9(1):19–20, 1988.\n\n", "example.org/macros/"});
}

// A manual's tables one row high, ruled into cells (tabularray's
// `|X|X|X|X|` with a rule above and below): the row ran into the paragraph
// under it ("Alpha Beta Gamma Delta Also, X columns ..."). Its rules part it
// from the text around it.
TEST(TexFixtures, OneRuledRowRunsIntoNoParagraph) {
  const auto md = convert("2320-table-one-ruled-row-before-a-paragraph").body;
  expect_in_order(md, {"the tabularx package:\n\nAlpha Beta Gamma Delta\n\nAlso, X columns",
                       "are possible:\n\nAlpha Beta Gamma Delta\n\nWe need the width"});
  EXPECT_EQ(count_of(md, "Delta Also"), 0u) << md;
  EXPECT_EQ(count_of(md, "Delta We"), 0u) << md;
}

// A manual's table of keys, its descriptions set ragged right in a
// paragraph column (booktabs, ragged2e): a description's next line that
// opens with a bracket or a capital ("(scaled) resistor length", "This
// length is ...") was read as a row of its own, its key and default
// empty. Where the line above reaches so far that the next line's first
// word would not have fitted after it, the line goes on in the cell.
TEST(TexFixtures, RaggedCellLineOpeningInCapitalsGoesOnInItsCell) {
  const auto md = convert("2321-table-ragged-cell-lines-going-on-in-capitals").body;
  expect_in_order(md,
                  {"| key | default | description |\n",
                   "\n| baselen | 0.4 | the basic length for every dimension, as a fraction of the (scaled) "
                   "resistor length |\n",
                   "\n| pin length | 0.7 | length of the external pin leads that are drawn with the port. "
                   "This length is always calculated starting from the inner body of the shape. |\n",
                   "\n| not radius | 0.154 | radius of the “not circle” added to the negated-output "
                   "ports. The default value is the IEEE recommended one. |\n",
                   "\n| schmitt symbol size | 0.3 |"});
  EXPECT_EQ(count_of(md, "|  |  | (scaled)"), 0u) << md;
  EXPECT_EQ(count_of(md, "|  |  | This length"), 0u) << md;
}

// The doc package's index of a package that marks each code line it
// refers to with a script l ("\cs_new:Npn . . . l-320, l-323"): no
// reference read as one, the white between the names and their leaders
// parted them as a column's gap, the rows read across both columns, and a
// leader wrapped under a long name stood apart from it. Each entry reads
// whole, a column at a time.
TEST(TexFixtures, IndexCodeLineMarksReadAsReferences) {
  const auto md = convert("2311-index-doc-code-line-marks").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(
      md,
      {"`\\badger@cottage` . . . . . . . \u2113-590, \u2113-716\n\n`\\badger@heron` ",
       "`\\__brk_badger_thistle_aux:nN` . . . . . . . . . . . . \u2113-858, \u2113-879, \u2113-1183\n",
       "`\\__brk_copse_ridge:n` . . . . . . . . . . . . . . . . . . . \u2113-112, \u2113-265, \u2113-520\n",
       "`\\c_cairn_candle_str` . . . . . . . . . . . . . . . . . . . . \u2113-810, \u2113-817, \u2113-1221\n",
       "`\\fern@hamlet` . . . . . . . . . . . . . . \u2113-1146"});
}

// A change history printed under the doc package's index on the same
// page, its heading and entries a column's width wide: read as the index
// columns' own lines, it came between the left column and the right one.
// The history follows the index whole.
TEST(TexFixtures, ChangeHistoryUnderIndexColumnsFollowsThem) {
  const auto md = convert("2312-index-doc-change-history-under-columns").body;
  expect_in_order(md, {"`\\ferry@pull` . . . . . . . . . . . . . . . . . 2, 3\n",
                       "`\\ferry@quay` . . . . . . . . . . . . . . . 6, 8, 9\n",
                       "`\\FerryTide` . . . . . . . . . . . . . . . . 23, 24\n", "# Change History\n", "v1.0",
                       "First officially released", "v1.1", "Added the licence"});
}

// A command reference whose pages break right under a command's name,
// its usage line atop the next page, and right under a usage line at a
// page's foot. Each usage line names the heading over it and has no words
// of its own beyond the command's arguments, so it was read as a head (or
// a foot) repeating that heading and dropped. A heading the text ends
// with is followed by its section's first line, not by a head.
TEST(TexFixtures, UsageLineUnderAHeadingAtAPageFootIsNoHead) {
  const auto md = convert("2290-head-usage-line-under-a-heading-at-a-page-foot").body;
  expect_in_order(md, {"# Setcolor\n", "# Windispg\n", "**Usage** Windispg();",
                       "Generic function to display all graphs", "# Factorial\n", "**Usage** Factorial(n);",
                       "This function returns the factorial of n.", "# Letterrot\n"});
}

// A reference list set by BibTeX's gost2008ns style, each entry a
// paragraph apart from the next, its further lines hung: the entry that
// closes a page is one line naming its journal's volume and pages ("Vol.
// 110, no. 1. — P. 140–164."), set apart from the text above by the white
// between entries, and it was dropped as a foot naming a source. It
// stands as far under the entry before as each entry under its own, and
// starts where they start: the list's own.
TEST(TexFixtures, LastReferenceAtAPageFootNamingAVolumeIsKept) {
  const auto md = convert("2291-list-last-reference-at-a-page-foot-naming-a-volume").body;
  expect_in_order(md, {"Kinney R. M., McWilliams J. C. Turbulent cascades",
                       "Lowe A. Morality in Living // Ethics. — 1999. — Vol. 110, no. 1. — P. 140–164.",
                       "Moss T., Reed K. A field guide", "Orme D., Hart L. Tides in a closed bay"});
}

// A typewriter face's variant l named "lVar", a name no glyph list holds,
// and no Unicode map: the l was lost from every name it is set in
// ("`etters`", "`nx mi`"). It reads as the letter its code stands for.
TEST(TexFixtures, LetterVariantNamedAfterItsLetterReadsAsTheLetter) {
  EXPECT_EQ(convert("2410-font-letter-variant-named-after-letter").body,
            "The options affect only `letters`, `lettersA` and `largesymbols`; `libertine` uses the italic "
            "shapes of `nxlmi`.");
  EXPECT_EQ(glyphs_left_out("2410-font-letter-variant-named-after-letter"), 0u);
}

// Font samples shown side by side, each a slide drawn small in a frame of
// its own and captioned under it: the two frames' lines share their rows,
// and the row's columns were fused into one table, the samples' sentences
// cut into cells and read across both frames. Each frame reads whole, the
// left one first; and the second frame's short line ("If F(S) ≤ ε, then"),
// read after the first one's caption though it stands above it, was left
// out as a label of the first one's figure.
TEST(TexFixtures, FramedSamplesSideBySideReadOneAfterTheOther) {
  const auto md = convert("2340-framed-samples-side-by-side").body;
  const auto row = md.substr(0, md.find("Figure 2: A roman face"));
  // Each display's pieces may make a small table of their own; no sentence
  // is a table's cell.
  EXPECT_EQ(row.find("| Theorem."), std::string::npos) << md;
  EXPECT_EQ(row.find("| Note"), std::string::npos) << md;
  EXPECT_EQ(count_of(row, "\n\nIf F(S) ≤ ε, then\n\n"), 2u) << md;
  // The two frames say the same but for their titles and one space.
  size_t at = 0;
  for (const char* piece :
       {"Characterization of the Imaginary Forms\n", "**Theorem.**",
        "Let S = {v1, v2,..., vk} be a set of vectors", "If F(S) ≤ ε, then",
        "*Note*: If β ∈ Γ, then the form is undefined at the points in S ∩ Γ, and the integral",
        "Figure 1: A sans face", "Characterization of the Imaginary Bounds\n", "**Theorem.**",
        "Let S = {v1, v2,..., vk} be a set of vectors", "If F(S) ≤ ε, then",
        "*Note*: If β ∈ Γ, then the form is undefined at the points in S ∩Γ, and the integral",
        "Figure 2: A roman face"}) {
    const size_t found = md.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << md;
    at = found + 1;
  }
}

// Entries of two lines, each opening on its label ("II.", a bold tag, a
// dash before a typewriter command) set in a little from the margin, the
// second line hung deeper: with no third line to show the hang, the second
// line was read as a paragraph of its own. Each entry reads whole, and the
// prose between them stays apart.
TEST(TexFixtures, TwoLineEntriesHungUnderLabelsReadWhole) {
  const auto md = convert("2380-list-two-line-entries-hung-under-labels").body;
  expect_in_order(md,
                  {"I. Casting off the ropes at the landing stage, which takes two of the crew and the "
                   "ferry\u2019s own boy at the stern.\n",
                   "II. Rowing out past the mill race, where the current runs strongest in spring and the "
                   "oars are worked by all the crew.\n\nThe last two steps",
                   "**option:** `lowtide` turns the ferry back at the sand bar when the river falls too low "
                   "for the boat.\n\nThe boatmen keep",
                   "\u2013 `\\crossing[n]` writes the crossing in the book; the number `[n]` gives how many "
                   "passengers were carried"});
}

// Dropped initials set a little off the rest of their first words: a
// decorated face's capital two lines tall, under 1.8 times the text's size,
// was no initial at all ("E n plein"), and a vowel set a hair off a rest
// that opens no word read as a word of its own ("A fter"). Both words read
// whole; an initial set a word space off a word ("A" then "note") stays a
// word apart.
TEST(TexFixtures, DropCapsSetOffTheirWordsReadWhole) {
  const auto md = convert("2381-text-drop-caps-set-off-their-words").body;
  expect_in_order(md, {"En plein marais de la rivi\u00e8re se trouve", "\n\nAfter some time on the river",
                       "\n\nA note on the timetable"});
}

// Japanese in LuaTeX-ja's class, its face scaled a step under the Latin
// one: a line takes the size of the run it opens with, so the lines of a
// paragraph opening with a Latin word stood a step larger than those
// opening in Japanese, and the paragraph was parted at each such line,
// mid-sentence ("詳しくは以下の" over "LuaTeX や pTeX の説明を").
// The next paragraph, set in after a short last line, stays apart.
TEST(TexFixtures, JapaneseLinesOpeningWithLatinWordsGoOnInTheirParagraph) {
  const auto md = convert("2370-japanese-lines-opening-with-latin-words").body;
  expect_in_order(
      md, {"# 1 文字コード\n",
           "詳しくは以下の LuaTeX や pTeX の説明を参照してください．変換の際に文字コードが問題に"
           "なることがありますが，その場合には入力の",
           "強く勧めます．\n\nTeX Live 2024 では",
           "使われていた Shift-JIS や EUC-JP は明示的に指定する必要があります．この変更は 2018 "
           "年頃から議論されていたもので，多くの利用者",
           "説明書を読んでください．\n\n最後の段落は，", "使っているものは LuaTeX-ja の標準の設定です．"});
}

// The same in LuaTeX-ja's port of pLaTeX's class, its Japanese face under
// the Latin one by less than half a point: the sizes pass, but a line
// opening with a Latin word in capitals takes the Latin face, and the
// paragraph was parted there ("いずれも Japanese TeX" over "Development
// Community の…", "好みによりますが、" over "Windows では…").
TEST(TexFixtures, JapaneseLineOpeningWithALatinWordInAnotherFaceGoesOn) {
  const auto md = convert("2420-japanese-line-opening-with-a-latin-word-in-another-face").body;
  expect_in_order(md,
                  {"どれを選ぶかは利用者の好みによりますが、 Windows では W32TeX も長く使われてきました。",
                   "いずれも Japanese TeX Development Community の協力のもとで保守されています。\n\n"
                   "変換の際に文字コードが問題に",
                   "Shift-JIS や EUC-JP で書かれていて、Unicode の文字を使うためには変換が必要です。"});
}

// Its sentences ended with the full-width stop "．": a paragraph's short
// last line opening with a Latin word ran on into the next paragraph, set
// in by a character and opening in Japanese, where a line ending in "。"
// ended it ("…保守されています．変換の際に…").
TEST(TexFixtures, JapaneseShortLastLineOpeningLatinEndingAWideStopEndsItsParagraph) {
  const auto md = convert("2421-japanese-short-last-line-opening-latin-ending-a-wide-stop").body;
  expect_in_order(md, {"いずれも Japanese TeX Development Community の協力のもとで保守されています．\n\n"
                       "変換の際に文字コードが問題に",
                       "Unicode の文字を使うためには変換が必要です．"});
}

// A Japanese sub-item's last line filling the measure and ending its
// sentence in "。", under it its outer item's next paragraph, set out left
// of the sub-item's text: the paragraph was read into the sub-item.
TEST(TexFixtures, JapaneseSubItemEndingItsSentenceKeepsItsOuterItemsParagraphApart) {
  const auto md = convert("2422-japanese-sub-item-ending-its-sentence-then-its-outer-item").body;
  expect_in_order(md, {"  - ある設定の指定時には，",
                       "  - 別の設定の指定時には，上記に加えてオプティカルサイズを調整するため，",
                       "文書の書き方によっては多少はあります。\n\n標準では後者の設定が有効になっています。",
                       "設定を指定すると警告を出します。\n\n以下では実際のコードに即して説明します。"});
}

// Japanese items opening with an opening bracket, set right after the
// bullet with no space (the bracket's box holds its white): the bullet
// was read as a word of a paragraph ("•「衝突の回避」の…"), the list parted;
// read as items, their words kept their faces (a name in typewriter type).
TEST(TexFixtures, JapaneseItemsOpeningWithABracketAreItems) {
  const auto md = convert("2423-japanese-items-opening-with-a-bracket").body;
  expect_in_order(
      md,
      {"以下の点を直しました。\n\n- 「衝突の回避」のための `amsmath` のコードは上流で対処済みなので"
       "削除しました。\n- 本家のクラスでは",
       "\n- （相互参照の解決などで）複数回処理を行う必要がある場合に，", "自動で処理します。\n\nどの変更も"});
}

// A Japanese item opening with an opening bracket right after the bullet,
// the two one run and a Latin name the next: the item's text was measured
// from a share of that run by characters, a bullet's width left of the
// bracket, and the item's second line, at the text's edge, read as a
// paragraph of its own.
TEST(TexFixtures, JapaneseItemOpeningWithABracketGoesOnToItsSecondLine) {
  const auto md = convert("2501-japanese-item-opening-with-a-bracket-then-a-latin-word").body;
  expect_in_order(md,
                  {"\n- 「`amsmath` との衝突の回避」のコードは，上流で既に対処されているうえ，これがあると "
                   "`grfext.sty` を読み込んだ際にエラーを引き起こすので削除しました。\n- 本家のクラスでは"});
}

// Chinese notes numbered in turn at a page's foot, the first opening with
// a package's name in lower case, the second with a capital, the third
// with a sign: only the second was taken for a note, set after the page's
// text, so that the notes read 1, 3, 2.
TEST(TexFixtures, CjkNotesNumberedInTurnReadInTurn) {
  const auto md = convert("2502-chinese-notes-numbered-in-turn-opening-otherwise").body;
  expect_in_order(md, {"安装之后即可使用。\n\n1 zhmCJK 宏包是个例外。", "\n\n2 Windows 系统的命令行是",
                       "确认打开命令提示符窗口。\n\n3 \\*nix 用户", "\n\n# 2 使用"});
}

// A Japanese item broken by the page's foot mid-sentence: its last lines
// atop the next page, at the item's hang, read as a paragraph after the
// list, and the list's next items as a list of their own.
TEST(TexFixtures, JapaneseItemBrokenByThePageFootGoesOnOverIt) {
  const auto md = convert("2503-japanese-item-broken-by-the-page-foot").body;
  expect_in_order(md, {"\n- 中サイズのフォント向けに", "透過文字です．これらは比較的使用頻度の低いもので，",
                       "別の場所から入手できます．\n- 古いプログラムは廃止されました．",
                       "\n- いくつかのプラットフォームのサポートは廃止されました．\n\n以上の変更は"});
}

// A numbered item broken by the page's foot mid-sentence: its last words
// atop the next page end it, and the items after them go on counting in
// its list (a list of their own read "3)", "4)"). A paragraph opening
// with a letter and a parenthesis atop a page, under an item ending with
// no stop, is no words of the item's.
TEST(TexFixtures, NumberedItemBrokenByThePageFootGoesOnItsCount) {
  const auto md = convert("2505-items-broken-by-the-page-foot-numbered-and-lettered").body;
  expect_in_order(
      md, {"their sizes and their faces, which the later steps need to put the lines together again.\n"
           "3. The runs are put together into lines.\n4. The lines",
           "\n1. Included in both the bibliography and the footnotes\n\na) book- or report-like"});
}

// Inner items broken by the page's foot: the items atop the next page after
// the item's last words, one set deeper, more at the inner level and then
// at the outer, read as a list of their own, all at one level; the inner
// item last on that page broken again, the items after its words too.
TEST(TexFixtures, ItemsAfterAnInnerItemBrokenByThePageFootGoOnAtTheirLevels) {
  const auto md = convert("2650-nested-items-broken-by-the-page-foot").body;
  expect_in_order(md,
                  {"\n- Options for the text faces:\n  - `sans` sets",
                   "though they read less easily in a book.\n    - `narrower` makes them narrower still.\n"
                   "  - `wide` chooses the wide widths of the text faces.\n  - `bold` makes",
                   "\n  - `bigger` sets",
                   "and least in a book held in the hand.\n  - `smaller` sets it smaller.\n"
                   "- Options for the math faces:\n  - `upright` sets",
                   "\n- Options for the page:\n  - `a5` sets"});
  EXPECT_EQ(md.find("\n* "), std::string::npos) << md;
}

// The doc package's macro names in the margin, each opening a paragraph's
// first line, the words after it at the text's edge: the line under the
// first, opening with a name of its own, was parted from it mid-sentence.
TEST(TexFixtures, JapaneseLineUnderOneOpeningWithAMarginNameGoesOnItsSentence) {
  const auto md = convert("2651-japanese-macro-name-in-the-margin-opening-a-paragraph").body;
  expect_in_order(md,
                  {"説明します。\n\n`\\DeclareKanjiEncodingDefaults` 和文エンコードのデフォルト値を宣言する"
                   "コマンドで、 `\\DeclareFontEncodingDefaults` に相当します。\n\n`\\DeclareKanjiFamily` "
                   "和文のファミリを宣言する",
                   "フォント定義ファイルの中で使います。\n\n以上で"});
}

// Japanese lines holding long command names in typewriter type: counted
// by letters such a line is the typewriter's, and a line opening in
// Japanese under or over one was parted from it, mid-sentence (the last
// line of the first paragraph holds the names, the full line over the last
// of the second). The paragraphs after each stay apart.
TEST(TexFixtures, JapaneseLinesHoldingMoreTypewriterLettersGoOnTheirSentence) {
  const auto md = convert("2504-japanese-line-holding-more-typewriter-letters-than-its-own").body;
  expect_in_order(md,
                  {"最初と最後に区切りとしてトークン（それぞれ `\\platexNILbegin` と `\\platexNILend`）を"
                   "付けておきます。\n\nなお、",
                   "\n\n`utf8.def` は `\\DeclareFontEncoding@` を再定義するので、これに合わせるためのコードを"
                   "追加します。\n\n以上で"});
}

// A Japanese list on a page that ends a contents, its last item opening
// with a kanji, so that its bullet is a run of its own in another face:
// taken for one of the contents' dotted leaders, the bullet was dropped
// with them, and the item ran on into the paragraph after the list.
TEST(TexFixtures, JapaneseLastItemUnderAContentsKeepsItsBullet) {
  const auto md = convert("2500-japanese-last-item-after-contents-opening-with-kanji").body;
  expect_in_order(md, {"\n- TeX の版面拡大機能を使う他に別の方式を選べるようにしている。\n"
                       "- 用紙サイズや基底フォントサイズについて、任意の値を指定することができる。\n\n"
                       "以上の点を除けば"});
}

// A Chinese list set in by the paragraphs' indent with no white round it:
// the list's last item ends its sentence short of the measure, and the
// paragraph after the list opens where the items' text hangs. A line of
// Chinese never fits the room left, its first word being its whole run,
// so the paragraph and the one after it were read into the last item.
TEST(TexFixtures, CjkParagraphAfterAListItemEndingItsSentenceStandsApart) {
  const auto md = convert("2371-cjk-paragraph-after-a-list-item-ending-its-sentence").body;
  expect_in_order(
      md, {"- 开启参考文献选项后，会调用 natbib 宏包，并依赖相应的程序。\n",
           "- 开启另一个选项后，会调用 biblatex 宏包，并依赖 biber 程序。参考文献样式由另一个宏包提供，"
           "请注意将其升级到最新版本。\n\n这里只列出了本模板直接调用的宏包。",
           "请参阅相关文档。\n\n最后一段说明其他事项，与上面的列表无关。"});
}

// The doc package's index on its last page, three columns balanced short:
// the last holds two entries alone ("\xdef" over twenty lines of wrapped
// references, "\z@"), too few starts to show that column's edge, so the
// page read as no index; cut by its white, the middle column's rows were
// read across the last's. Each entry reads whole, in the columns' order.
TEST(TexFixtures, IndexShortLastColumnOfTwoEntriesReadsDownItsColumn) {
  const auto md = "\n" + convert("2390-index-doc-short-last-column-of-two-entries").body + "\n";
  expect_in_order(
      md, {"\n`\\UseVerbatim` . . 909, 1032, 1084, 1336, 1417, 1551\n", "\n`\\value` . . . 374, 389, 637,",
           " 1294, 1295, 1316, 1317, 1332,", " 1547, 1557, 1558\n",
           "\n`\\VerbatimEnvironment` 827, 861, 893, 962, 996, 1014, 1066, 1286, 1324, 1514, 1535\n",
           "\n`\\VerbatimInput` 399, 460, 462, 1389, 1489, 1500, 1501\n",
           "\n`\\write` . . . 311\u2013329, 336, 347,", " 1140, 1252, 1586\n", "\n## X\n",
           "\n`\\xdef` . . . . 602, 604, 685,", " 1079, 1150, 1152\u20131154, 1178,", " 1598, 1608\n",
           "\n## Z\n", "\n`\\z@` . . . . . . . . . . . . 375\n"});
}

TEST(TexFixtures, ReferenceListJustifiedWideReadsAsOneColumn) {
  // The white the entries' stretched spaces leave down the column parts
  // no columns: each entry's lines read on in one piece, in order.
  const auto md = convert("2350-columns-reference-list-justified-wide").body;
  expect_in_order(md, {"It is our hope that old-fashioned conventions",
                       "[Daly, 2007: 3] Daly, P. W. (2007). Customizing bibliographic style files.",
                       "[Daly, 2011: 1] Daly, P. W. (2011). A Master Bibliographic Style File for numerical, "
                       "author–year, multilingual applications.",
                       "[Kopka and Daly, 2003: 5] Kopka, H. and Daly, P."});
}

TEST(TexFixtures, AppendixHeadsSetOneUnderAnotherAreHeadings) {
  // Letter-led numbers beside bold titles, one head under another, are
  // headings at their levels, not a table's rows.
  const auto md = convert("2352-appendix-heads-set-one-under-another").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(md, {"# A Implementation\n", "## A.1 Blind Text with Math\n", "### A.1.1 Inline Math\n",
                       "# B Option Processing\n", "## B.1 Bible Option\n", "## B.2 Random Option\n",
                       "The option bible changes the default blind text"});
}

// The page's first italic line opens on a keyword and a name an eighth of
// an em after it, under the bar of a face not yet seen to set its letters
// touching: once the line shows they touch, that gap was the word space
// ("functioncheck" read as one word).
TEST(TexFixtures, ItalicWordsPartedByANarrowKernOnTheFirstItalicLine) {
  const auto md = convert("2450-italic-words-parted-by-a-narrow-kern").body;
  expect_in_order(md, {"*function check extended file attributes*(*filename*)",
                       "the *office* copies are left untouched."});
}

// Paragraphs with no indent and no white between them part where one
// ends its sentence on a short line after a full one: the abstract's two
// paragraphs were read as one. A break by hand in mid-sentence stays in
// its paragraph.
TEST(TexFixtures, UnindentedParagraphsPartAtAShortLastLine) {
  const auto md = convert("2451-unindented-paragraphs-parted-by-a-short-line").body;
  expect_in_order(md,
                  {"**Abstract.** The survey counts", "the wool of the upland farms.\n\nMost of the boats",
                   "the valley below the town.\n\nThe last paragraph is broken by hand"});
  const size_t from = md.find("The last paragraph"), to = md.find("might do.");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << md;
  EXPECT_EQ(md.substr(from, to - from).find("\n\n"), std::string::npos) << md;
}

// Numbered displays down a list, one too wide for its number beside it:
// its last term stands past the numbers' edge and its number on a row of
// its own under it. The cut between the formulas and the numbers was taken
// for a column, and every number read after the list.
TEST(TexFixtures, EquationNumberDroppedUnderAWideDisplayKeepsTheNumbersBeside) {
  const auto md = convert("2452-equation-number-dropped-under-a-wide-display").body;
  expect_in_order(md, {"c2 = a2 +b2 (1)\n\n- The second relates", "dE (2)\n\n- The third one",
                       "\u2211 a\n\n(3)\n\n- The last display", "E = mgh (4)"});
}

// A sentence set under a small table of commands, starting left of its
// first column and running on across the other two: centred over the
// middle column's cells, it was read as that cell's wrapped line in the
// last row ("run: The source file is attached ..."). It is no cell's and
// reads after the table.
TEST(TexFixtures, SentenceUnderTableRowsAcrossItsColumnsIsNoCell) {
  const auto md = convert("2430-table-sentence-under-rows-runs-across-columns").body;
  expect_in_order(md, {"| ⟶ To unpack the code, | run: | tex widget.ins |",
                       "| To sort the index, | run: | makeindex -s gind.ist widget.idx |\n\n"
                       "The source file is attached to this manual, so that a reader can unpack it."});
}

// A narrow paragraph justified wide: two of its lines, six words each
// ("проходить всерединi цiєї групи, наприклад: книж-ка," and the next
// paragraph's first, ended early), their stretched spaces one width on
// each, start their words near enough to read as one table's columns.
// Both lines read in their paragraphs.
TEST(TexFixtures, TwoJustifiedLinesOfWideSpacesAreNoTable) {
  const auto md = convert("2431-table-narrow-justified-paragraph-wide-spaces").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(
      md, {"складова межа проходить всерединi цiєї групи, наприклад: *книж-ка, гол-ка, дзвiн-кий.*\n\n"
           "Коли голосний поєднується з одним приголосним, подiл слова на склади"});
}

// An index set wholly in typewriter type, its group heads, keys, dot
// leaders and references alike: its columns read as listings, each group
// a code block. Each head and each entry is a paragraph of its own, in
// the source's order, the entry's key, leader and references whole on it.
TEST(TexFixtures, TypewriterIndexIsNoListing) {
  const std::string name = "2440-index-typewriter-throughout";
  std::ifstream in(varo::testing::source_dir() / "libs/strata/testdata/tex" / (name + ".tex"));
  const std::regex head(R"(^\\item (\w+)$)"), key(R"(^\\key\{(\w+)\}\{(.+)\}$)");
  std::vector<std::string> want;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, head)) want.push_back(m[1].str());
    if (std::regex_match(line, m, key)) want.push_back(m[1].str() + " … " + m[2].str());
  }
  ASSERT_GT(want.size(), 60u);
  const auto md = convert(name).body;
  std::vector<std::string> got;
  const std::regex entry(R"(^`(\w+) \.+ ([0-9, ]+)`$)"), lone(R"(^`(\w+)`$)");
  for (const auto& p : paragraphs_after_index_head(md)) {
    std::smatch m;
    if (std::regex_match(p, m, entry))
      got.push_back(m[1].str() + " … " + m[2].str());
    else if (std::regex_match(p, m, lone))
      got.push_back(m[1].str());
    else
      got.push_back(p);
  }
  EXPECT_EQ(got, want) << md;
}

// A doc-package index opening at a page's foot in three columns: a name
// too long to leave its leader room ends the first column, its leader and
// references top the second, and the third holds a name alone whose
// leader and references top the next page. The names alone read as
// listings' lines and their references as paragraphs apart. Each entry is
// one paragraph, its name, leader and references, in the source's order.
TEST(TexFixtures, IndexNamesAtColumnAndPageFootKeepTheirReferences) {
  const std::string name = "2442-index-names-at-column-and-page-foot";
  std::ifstream in(varo::testing::source_dir() / "libs/strata/testdata/tex" / (name + ".tex"));
  std::vector<std::string> want;
  const std::regex source_name(R"(\\name\{([\w@]+)\})");
  for (std::string line; std::getline(in, line);)
    for (std::sregex_iterator m(line.begin(), line.end(), source_name), end; m != end; ++m)
      if ((*m)[1].str() != "#1") want.push_back((*m)[1].str());
  ASSERT_GT(want.size(), 20u);
  const auto md = convert(name).body;
  std::vector<std::string> got;
  const std::regex entry(R"(^`\\([\w@]+)`( ?\.)* [0-9]+(, [0-9]+)*$)");
  for (const auto& p : paragraphs_after_index_head(md)) {
    if (p.starts_with("## ") || p.starts_with("Numbers refer")) continue;
    std::smatch m;
    got.push_back(std::regex_match(p, m, entry) ? m[1].str() : p);
  }
  EXPECT_EQ(got, want) << md;
}

// A note of two short lines in the left margin, a step smaller than the
// text, beside a paragraph's first line: too light for the white down the
// margin's edge to show, its second line was read into the paragraph's
// first, and the paragraph parted after that line.
TEST(TexFixtures, MarginNoteBesideAParagraphsFirstLineReadsApart) {
  const auto md = convert("2453-margin-note-beside-a-paragraphs-first-line").body;
  expect_in_order(md,
                  {"New feature 2003/10/08 v1.1n\n", "# 1 Paper options\n",
                   "\n\nThe position of the various elements on the title page is implemented in the class "
                   "option a4paper. There is no need",
                   "a warning in the log.\n", "# 2 Options of the base class\n"});
}

// Packages' names in the sans face at the text's own size, in a ragged
// column of two. A run opening with such a name took the name's face for
// the whole line, so the line under it, in the text's face and opening
// with a capital or a bracket, was read as a paragraph of its own.
TEST(TexFixtures, SansNameOpeningLineAtTextSizeKeepsParagraphWhole) {
  const auto md = convert("2480-sans-name-opens-wrapped-line").body;
  expect_in_order(
      md,
      {"A new luapdftexalias package has been contributed to CTAN (not part of the core release) that may be "
       "used for this purpose.\n",
       "for the older ones the graphics bundle now loads the right file on its own, and Windows users who "
       "set "
       "one by hand keep their choice as before.\n",
       "first the multicol package now reads the new column types (loaded by many others) and the afterpage "
       "package no longer loses floats.\n"});
}

// A double-spaced chapter head in capitals whose last words stand centred
// on a line of their own; the bookmark holds the whole title. Ranked by the
// document's sizes the second line was a head of its own, a level under the
// bookmarked first one, so the title came out in two.
TEST(TexFixtures, BookmarkedHeadWrappedOntoCentredLineStaysOneHead) {
  const auto md = convert("2590-bookmarked-head-wraps-centred").body;
  expect_in_order(md, {"# 1. THE SECOND CHAPTER IN REGULAR STYLE WITH A LONG TITLE FOR THIS CHAPTER\n",
                       "Regular style chapters will not have abstracts.", "## 1.1 Excellent results\n"});
  EXPECT_EQ(md.find("## FOR THIS CHAPTER"), std::string::npos) << md;
}

// A code chart over five pages, each opening with its row of column
// numbers. The rows key as bare figures, as folios do, and stepping from
// page to page they were taken for running heads: the whole document lost
// every one, though each page alone kept its own.
TEST(TexFixtures, ChartColumnNumbersAtopEachPageKept) {
  const auto md = convert("2591-chart-column-numbers-atop-pages").body;
  for (int first : {32, 48, 64, 80, 96}) {
    const std::string row =
        std::to_string(first) + " " + std::to_string(first + 1) + " " + std::to_string(first + 2);
    EXPECT_NE(md.find(row), std::string::npos) << row << "\n" << md;
  }
}

// Version marks set tiny in the right margin in two lines, a version and
// a year over the month and day ("v0.5 2016-" over "02-27"). The second
// line, figures alone, was read as a line of its own between the lines of
// the paragraph beside it, and the first after the page's last paragraph.
// Each mark reads whole after its paragraph, the paragraph whole.
TEST(TexFixtures, VersionMarkOfFiguresInTheMarginReadsWhole) {
  const auto md = convert("2550-text-margin-version-marks-of-figures").body;
  expect_in_order(
      md, {"the counterpart of the stepping command.\n\nv0.4 2016-01-26\n",
           "The delta is given as the second argument and must not be negative, or the macro "
           "stops with an error.\n\nv0.5 2016-02-27\n",
           "its own reset list and its own format.\n\nv1.2 2017-03-03\n",
           "The counters may be associated or not.",
           "This macro swaps the values of the two counters given in its arguments.\n", "\nv1.4 2017-05-10"});
}

// The same marks raised to the top of the line beside them, so that the
// mark's first line ("v0.4 2016-", a letter only) is read into the line of
// a one-line description ending a sentence, and its second ("01-26") stood
// after it as a paragraph of its own. The mark is taken off the line and
// its two lines read as one.
TEST(TexFixtures, VersionMarkOfFiguresGluedToALineReadsApart) {
  const auto md = convert("2551-text-margin-version-mark-glued-to-a-line").body;
  expect_in_order(md,
                  {"This macro subtracts one from the counter, as stepping adds one.\n\nv0.4 2016-01-26\n",
                   "This macro swaps the values of the two counters it is given.\n\nv1.4 2017-05-10\n"});
}

// Version marks set flush right in the margin in three lines, the version
// level with a command's line in typewriter type and the date broken under
// it beside the description ("v0.3" over "2017-10-" over "29"): the version
// ran on the command's line, the month stood between the command and its
// description and the day inside the description's text. The mark reads
// whole after the description, which reads whole under its command.
TEST(TexFixtures, VersionMarkInThreeLinesBesideACommandReadsWhole) {
  const auto md = convert("2600-text-margin-version-mark-in-three-lines").body;
  expect_in_order(md,
                  {"`\\extractref{`*property*`}{`*label name*`}`\n\nThis command will extract one of the "
                   "properties reference, page, anchor, name and unused from the label given as the second "
                   "mandatory argument.\n\nv0.3 2017-10-29\n\nFor convenience,",
                   "`\\refnumber{`*label name*`}`\n\nThis extracts the reference value (or something that is "
                   "stored by the current label belonging to a certain label name), as the reference would "
                   "print it.\n\nv0.5 2018-02-23\n\nWith hyperref"});
}

// A table whose cells are centred in columns set close: on its second row
// a long bold cell and the next column's cell stand a little under an em
// apart, read as one piece, and the later cell starts short of the start
// the rows above give its column. Cut at the word space nearest that start
// by letters, the later cell's first word went to the cell before it.
TEST(TexFixtures, CentredCellsSetCloseKeepTheirWords) {
  const auto md = "\n" + convert("2540-table-centred-cells-set-close").body;
  EXPECT_EQ(count_of(md, "\n|---"), 1u) << md;
  expect_in_order(md, {"\n| light | Thin | Regular | Thin | Roboto Medium Bold |\n",
                       "\n| heavy | Light | Roboto Medium Bold | Roboto Regular | Bold |\n"});
}

// Two paragraphs side by side in paracol's narrow gutter, under a macro's
// syntax centred across both: the right column's lines start a weak white
// past the left one's justified edge, in too few rows for their starts to
// count as a column's, and each row was read across the gutter.
TEST(TexFixtures, ParallelColumnsUnderACentredLineReadOneAfterTheOther) {
  const auto md = convert("2541-parallel-columns-under-a-centred-line").body;
  expect_in_order(
      md,
      {"\\CurrentCard \\TotalCards",
       "\n\nWith these two macros you can read the counters of the stack of cards. When they are used inside "
       "a card, the first one prints the number of the current card, and the second one prints the total "
       "number of cards that are stored in the stack.\n\n",
       "\n\nCon estas dos macros usted puede leer los contadores de la pila de tarjetas. Dentro de una "
       "tarjeta, la primera escribe el número de la tarjeta actual, y la segunda escribe el número total "
       "de tarjetas que están guardadas en la pila, para numerarlas."});
}

// Parallel columns of a few lines inside a list, its items across the page
// close over and under them: each column reads whole, its broken word
// joined, between the items around ("set • Here is … inde- which reads"
// when read by rows).
TEST(TexFixtures, ParallelColumnsBetweenLinesAcrossReadOneAfterTheOther) {
  const auto md = convert("2740-parallel-columns-between-lines-across").body;
  expect_in_order(md, {"- A setting made inside one of the columns holds in that column only, until the "
                       "environment is closed or the setting is changed.\n",
                       "- *This narrower column, set in italics, holds its own paragraph, typeset "
                       "independently beside the other.*\n",
                       "- Here is the wider column beside it, set in the roman face of the text around it. "
                       "Then it reads on down to its last line.\n",
                       "- The last item of the list runs across the whole width"});
}

// Prose in one parallel column beside the source that sets it in the
// other, a listing in typewriter type, between paragraphs across: the
// listing's lines and the commands among the prose's words were taken for
// code beside what it prints, and each row ran into the other column's
// ("a page. The ordinary `\newpage` com- `The columns may also be` mand
// ..."). The prose reads whole, then the listing.
TEST(TexFixtures, ProseBesideItsSourceReadsOneAfterTheOther) {
  const auto md = convert("2832-order-prose-beside-its-source").body;
  expect_in_order(md,
                  {"The last question is how to flush a page. The ordinary `\\newpage` command works as you "
                   "would expect: given in the left column, it sends what follows to the left column of the "
                   "next page, and leaves the right column as it was, whatever stands there.\n",
                   "```\n\\begin{paracol}{2}\n\\begin{leftcolumn}\nThe columns may also be\nstarted again "
                   "anywhere...\n\\end{leftcolumn}\n\\begin{rightcolumn}\nsource\n\\end{rightcolumn}\n```\n",
                   "To flush every column of a page there is a command of its own;"});
}

// A quotation in two short columns inside the text, set close under a
// paragraph whose short last line stops before the gutter and close over
// a head, names noted in the margin beside the paragraph: no white across
// the page was wide enough to cut the columns off, and the gutter, a few
// points wide, showed in no profile, so the columns were read across, row
// by row ("Jane Harlow rose to notice by sheer shown to the public."). The
// left column reads whole before the right one.
TEST(TexFixtures, QuotationInTwoColumnsUnderAParagraphReadsDown) {
  const auto md = convert("2510-columns-quotation-in-two-columns-under-a-paragraph").body;
  for (const char* across : {"sheer shown", "Thomas Bennet was born in March, Circumstances"})
    EXPECT_EQ(md.find(across), std::string::npos) << across << "\n" << md;
  expect_in_order(md,
                  {"The right column starts with a name:\n",
                   "\n\nJane Harlow rose to notice by sheer force of character and talents that "
                   "neither poverty nor custom could crush.",
                   "ever shown to the public.", "\n\nThomas Bennet was born in March, 1817.",
                   "looking after young children.\n", "# How to read this\n", "\n\nTopics in this account"});
}

// A list of changes in two columns, the right one a single line: the word
// broken at the foot of the left column goes on at the top of the right.
// One column too short to count as one, the two were read across, the
// word's end after the first entry's number ("1.0.0 rected."). The word
// reads whole, after the left column.
TEST(TexFixtures, WordBrokenOverAShortColumnReadsWhole) {
  const auto md = convert("2511-columns-word-broken-over-a-short-column").body;
  EXPECT_EQ(md.find("1.0.0 rected"), std::string::npos) << md;
  expect_in_order(md, {"# Change History\n", "\n\n1.0.0\n", "General: First public release.", "\n\n1.0.1\n",
                       "General: Mangled macro names corrected.", "# Index\n"});
}

// A hint set justified in the left margin at the text's size, a label in
// bold and names in typewriter type in it, beside a sentence and a
// display: too short for the white down the margin's edge to part it as a
// column, it was read across with the sentence and the display.
TEST(TexFixtures, JustifiedMarginHintInMixedFacesReadsWholeApart) {
  const auto md = convert("2530-justified-margin-hint-beside-a-display").body;
  expect_in_order(
      md, {"\n\nThe `\\show` command has one of the following forms:\n",
           "\n\n**Hint.** Note that the `\\show-`command can often be replaced by the quoted notation, "
           "turned on by the `quotation` option.\n",
           "\\show(optional scope)[optional name]{text}\n",
           "\n\nIts meaning is to search for the optional name if present, or else for the text given "
           "last. How this is done"});
}

// Such a hint with each of its lines on the baseline of a line of the
// paragraph beside it: read into those lines, the page's long lines that
// start furthest left were the hint's, the prose's edge was taken for the
// margin's, and the hint and the paragraph were read as a table's rows.
TEST(TexFixtures, JustifiedMarginHintOnTheProseLinesIsNoTable) {
  const auto md = convert("2531-justified-margin-hint-on-the-prose-lines").body;
  expect_in_order(md,
                  {"\n\nA name that is used but never defined is set in the style for unknown names, and a "
                   "warning is written to the log",
                   "every name in the text links to where it is defined.\n",
                   "\n\n**Hint.** Note that the `\\silent` option turns off the warnings for names that are "
                   "not defined, though not the errors.\n",
                   "\n\nThe names that are defined but never used"});
  EXPECT_EQ(md.find("| Hint."), std::string::npos) << md;
}

// Two slides side by side in the cells of a ruled row of one tabular, one
// frame round both and its middle rule between them, or a double rule:
// read by white, the row's lines were read across both slides, and their
// sentences made the cells of one table. Each slide reads whole, the left
// one first.
TEST(TexFixtures, SlidesInTheCellsOfOneRuledRowReadOneAfterTheOther) {
  const auto md = convert("2532-slides-side-by-side-in-one-ruled-row").body;
  EXPECT_EQ(md.find("| Theorem."), std::string::npos) << md;
  EXPECT_EQ(md.find("| Note"), std::string::npos) << md;
  // The slides say the same but for their titles, faces, one word and
  // spaces.
  expect_in_order(
      md, {"Characterization of the Imaginary Forms\n", "\n\nIf F(S) ≤ ε, then\n",
           "*Note*: If β ∈ Γ, then the form is undefined at the points in S ∩ Γ, and the integral",
           "Characterization of the Imaginary Bounds\n", "\n\nWhenever F(S) ≤ ε, then\n",
           "*Note*: If β ∈ Γ, then the form is undefined at the points in S ∩Γ, and the integral",
           "Limits of the Imaginary Forms\n", "If` F(S) ≤ ε`, then`\n", "Traces of the Imaginary Forms",
           "\n\nThe comparison ends here"});
}

// A page of two columns with a frame drawn round its text block and a rule
// down between the columns: a ruled row of two cells, but a paragraph runs
// on from the first column's foot to the second's top, so the cells are
// columns, no slides apart, and the paragraph reads whole.
TEST(TexFixtures, FrameRoundTwoColumnsKeepsAParagraphRunOnWhole) {
  const auto paragraphs = paragraphs_of(convert("2533-frame-round-two-columns-paragraph-runs-on").body);
  ASSERT_EQ(paragraphs.size(), 3u) << ::testing::PrintToString(paragraphs);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_TRUE(paragraphs[k].starts_with("Here is some text without a meaning")) << paragraphs[k];
    EXPECT_TRUE(paragraphs[k].ends_with("how the lines of a paragraph are spaced.")) << paragraphs[k];
  }
  EXPECT_EQ(paragraphs[2], "The last paragraph is here, and it ends the page.");
}

// The LaTeX logo set large in a sans face: its small "A" is kerned back
// into the "L" by more than half the "L"'s width, and the glyph drawn back
// to the left was taken for a line begun again ("L ATEX"). The logo reads
// whole, at the size of its "L", in the heading and in the text.
TEST(TexFixtures, LogoSetLargeInASansFaceReadsWhole) {
  const auto md = convert("2520-text-logo-set-large-in-a-sans-face").body;
  EXPECT_EQ(count_of(md, "L ATEX"), 0u) << md;
  expect_in_order(md, {"## LATEX-Templates\n", "\n# LATEX\n", "\nTemplates for LATEX set large"});
}

// Commands in typewriter type in a ragged column of two. A line opening
// with a command went on from the line above only where that line reached
// the right edge the command's own line reaches, as justified lines do: a
// ragged line that left no room for the command was read as a paragraph's
// end, the command's line as the next. A syntax of commands set one to a
// line under a sentence broken before it stays apart from the sentence.
TEST(TexFixtures, CommandOpeningRaggedLineGoesOnFromFullLine) {
  const auto md = convert("2521-command-opens-ragged-line").body;
  expect_in_order(
      md, {"the kernel now offers the command `\\DeclareFontFamilySubstitution`, which names a family "
           "to take instead",
           "the calc package was extended to support the new commands `\\widthof`, `\\heightof` and "
           "`\\depthof` within an expression",
           "the complete syntaxes of the three are\n\n`\\NewCommandCopy{`"});
}

// Times at 11 points, its variables in Helvetica's oblique scaled to 0.95.
// A line opening with one of them took the variable's size for its own,
// half a point under the text's, and was read as a paragraph apart from
// the lines round it.
TEST(TexFixtures, ItalicSansLetterOpeningLineKeepsParagraphWhole) {
  const auto md = convert("2522-italic-sans-letter-opens-line").body;
  expect_in_order(
      md, {"where *r* is the radius (a dimension) and *a* is the angle (see below). You can still use "
           "Cartesian coordinates with it, and the two forms may be mixed in one picture at will.\n",
           "\nThe unit parameter actually sets"});
}

// A list item set justified on a narrow measure beside a framed picture,
// long typewriter names stretching its word spaces wide: the white of its
// lines under the item's first line lined up enough to read them as a
// table's columns, and the names came out of their order. Out of the
// table, the lines of two names each read as listings' lines. The item is
// one paragraph.
TEST(TexFixtures, JustifiedListItemBesideAPictureIsNoTable) {
  const auto md = convert("2560-justified-list-item-beside-a-picture").body;
  EXPECT_EQ(md.find("| "), std::string::npos) << md;
  expect_in_order(md,
                  {"1. main title page with `titlehead`, `mainlogo`, `title`, `subject`, `academicgrade`, "
                   "`discipline`, `place`, `author`, `duration`, `matriculationnumber`, `course`, "
                   "`company`, `referee`, `university`, and `date`.\n",
                   "Thesis"});
}

// The same item where its white runs through its first line too: stretched
// itself, that line and the ones under it were cut into columns down the
// white; unstretched, it was cut off over them as a paragraph over
// columns, and they made a table. Each item reads in its words' order,
// and as one paragraph: a line of one name, too long to share it, is the
// item's too.
TEST(TexFixtures, JustifiedListItemIsNoColumns) {
  const auto md = convert("2561-justified-list-item-stretched-first-line").body;
  EXPECT_EQ(md.find("| "), std::string::npos) << md;
  EXPECT_EQ(count_of(md,
                     "1. main title page with `titlehead`, `mainlogo`, `title`, `subject`, `academicgrade`, "
                     "`discipline`, `place`, `author`, `duration`, `matriculationnumber`, `course`, "
                     "`company`, `referee`, `university`, and `date`.\n"),
            2u)
      << md;
  const auto second = md.find("# 2 second");
  ASSERT_NE(second, std::string::npos) << md;
  // The words as read, marks and breaks aside.
  auto words = [](std::string text) {
    std::erase(text, '`');
    return std::regex_replace(text, std::regex(R"(\s+)"), " ");
  };
  const std::string item =
      "1. main title page with titlehead, mainlogo, title, subject, academicgrade, discipline, place, "
      "author, "
      "duration, matriculationnumber, course, company, referee, university, and date. Thesis";
  EXPECT_NE(words(md.substr(0, second)).find(item), std::string::npos) << md;
  EXPECT_NE(words(md.substr(second)).find(item), std::string::npos) << md;
}

// Palatino at 12 points, "R" with "0ns" or "12ns" over "21": the upper
// script wider than an em, and a run of mixed faces boxed at the scripts'
// size. The lower scripts stayed apart and read as a line of their own
// ("21 21 21") that broke the paragraph round them; each is its run's last
// term, and the run at a line's start ("(R0ns") keeps its own.
TEST(TexFixtures, StackedScriptsUnderWideUpperOnesReadInTheirLine) {
  const auto md = convert("2640-stacked-scripts-wider-than-an-em").body;
  EXPECT_EQ(md.find("\n21"), std::string::npos) << md;
  expect_in_order(md, {"*χ* = (*R*0ns 21 - *R*12ns 21)/*R*12ns 21 and is a good measure of the extra events "
                       "due to stimulated emission of four-photon states.",
                       "(*R*0ns 21 - *R*12ns 21 ) as a function of the positions"});
}

// A folded leaflet's three columns, each ending in a line or two under a
// paragraph's white at one height: those rows, a line from each column,
// were cut off as a table's and read across, each column's last lines
// after the third column's. Each column reads down to its foot, and each
// last paragraph stays apart from the one over it.
TEST(TexFixtures, LeafletColumnsLastLinesReadDownEachColumn) {
  const auto md = convert("2620-leaflet-columns-last-lines").body;
  EXPECT_EQ(count_of(md, "stack them them"), 0u) << md;
  expect_in_order(
      md, {"\n**carrots** are sown thinly in rows a hand apart. Thin them when the seedlings show two true "
           "leaves.\n\n**beans** Go in after the last frost, two seeds to a hole, and need a pole or a net "
           "to climb on.\n",
           "\n**lettuce** Sown every three weeks",
           "to an end.\n\n**harvest** Lift the potatoes when the tops "
           "have died back and let them dry on the soil for a few hours before storing them.\n",
           " Storing the crop\n", "goodness to the rain.\n\nClean the pots and the trays and stack them"});
}

// A paragraph broken at a hyphen by its page's foot, a table float atop
// the next page and the word's rest under it ("respon-", the table,
// "sáveis"): the word is one again and the paragraph whole, the table
// after it, before the next section.
TEST(TexFixtures, WordBrokenOverATableFloatReadsWhole) {
  const auto md = convert("2630-broken-word-over-table-float").body;
  EXPECT_EQ(md.find("respon-"), std::string::npos) << md;
  expect_in_order(md, {"recentemente incorporadas. Paralelamente, os arquivistas responsáveis descreveram "
                       "minuciosamente os procedimentos adotados durante a digitalização dos documentos "
                       "históricos preservados pela instituição.\n",
                       "Tabela 1 – Pequeno vocabulário de termos", "| cover | capa |", "## 1.2 Outra seção"});
}

// A contract's clause going on into a count of lettered entries set in
// under it ("can" over "a) collect printed maps,"): the sentence is open,
// yet the first entry is no more of the clause's line than the next ones.
TEST(TexFixtures, LetteredEntriesUnderAnOpenClauseStandApart) {
  const auto md = convert("2631-contract-clause-lettered-items").body;
  expect_in_order(
      md, {"(2) For this purpose, the members of the association can\n\n", "a) collect printed maps,\n\n",
           "b) restore damaged sheets,\n\n", "c) lend maps to public libraries.\n\n",
           "(3) The association pursues no commercial aims."});
}

// A specimen's last page sets its text at the size of the section heads,
// each paragraph opened by a dropped initial, after pages of text at the
// usual size. Ranked by the document's sizes its lines were heads: the
// line beside the second initial, ending on a comma mid-sentence, became
// one and parted its paragraph. The page's text is text, as on the page
// read alone; its section head stays one.
TEST(TexFixtures, PageSetAtAHeadingSizeReadsAsText) {
  const auto md = convert("2610-text-page-set-at-a-heading-size").body;
  EXPECT_EQ(count_of(md, "# 4 Initials\n"), 1u) << md;
  EXPECT_EQ(count_of(md, "# Nam dui"), 0u) << md;
  const auto initials = md.find("# 4 Initials");
  ASSERT_NE(initials, std::string::npos) << md;
  const std::string last_page = md.substr(initials);
  for (const char* paragraph :
       {"\nLorem ipsum dolor sit amet, consectetuer adipiscing elit. Ut purus elit, vestibulum ut, placerat "
        "ac, adipiscing vitae, felis. Curabitur dictum gravida mauris.",
        "\nNam dui ligula, fringilla a, euismod sodales, sollicitudin vel, wisi. Morbi auctor lorem non "
        "justo. "
        "Nam lacus libero, pretium at, lobortis vitae, ultricies et, tellus. Donec aliquet, tortor sed "
        "accumsan bibendum, erat ligula aliquet magna, vitae ornare odio metus a mi. Morbi ac orci et nisl "
        "hendrerit mollis. Suspendisse ut massa."})
    EXPECT_EQ(count_of(last_page, paragraph), 1u) << paragraph << "\n" << md;
}

// A justified paragraph in a wide face at a large size, the white after
// two sentences' ends lined up on two lines: read as a table of three
// columns under a head cut from the lines above ("ing. text read"), the
// rest of the paragraph and the next one folded into its last cell. The
// line under the first row opens a sentence in upper case ("Is there a
// difference"), the line above it having ended one at the measure: it
// goes on with the paragraph as the lines in lower case do.
TEST(TexFixtures, SentenceEndsLinedUpInAWideFaceAreNoTable) {
  const auto md = "\n" + convert("2710-wide-face-sentence-ends-lined-up-no-table").body + "\n";
  EXPECT_EQ(count_of(md, "|"), 0u) << md;
  expect_in_order(md,
                  {"\nHello, here is some text without a meaning. This text should show what a printed text "
                   "will look like at this place. If you read this text, you will get no information. "
                   "Really? Is there no information? Is there a difference between this text and some "
                   "nonsense like “Huardest gefburn”? Kjift – not at all! A blind text like this",
                   "\n\nThe next paragraph stands apart from the one before it.\n"});
}

// A word drawn in a double frame in a paragraph's line reaches above and
// below the line's words, and TeX sets the lines round it further apart
// than the page's leading: read as a paragraph's white, the paragraph
// broke in three ("... in its text. Here", "a weak entity City ...
// different", "from the internal name ..."), each line broken in
// mid-sentence at the measure and the next going on in lower case.
TEST(TexFixtures, FramedWordInALineKeepsItsParagraphWhole) {
  const auto md = "\n" + convert("2711-framed-word-deepens-its-line").body + "\n";
  expect_in_order(md,
                  {"\nEntities are drawn as rectangular nodes, their names inside. A weak entity type is "
                   "drawn with double lines, and this paragraph shows one in its text. Here a weak entity "
                   "City makes up a type where the displayed name is different from the internal name, and "
                   "the sentence goes on after the framed word for a while, so that the paragraph has some "
                   "more lines under it before it ends.\n",
                   "\n\nThe next paragraph stands apart from the one before it."});
}

// Paragraphs set ragged, each closed by a reference in brackets flushed to
// the right edge in a smaller size on the line of its last words. The
// note's letters outnumbered the words beside it, so that the line took
// the note's size and was read as a paragraph apart, a sentence cut in
// mid-phrase ("This has" / "been corrected.").
TEST(TexFixtures, NoteFlushedRightInASmallerSizeKeepsItsParagraph) {
  const auto md = convert("2670-text-note-flushed-right-smaller").body;
  for (const char* paragraph :
       {"\nIn some cases the colour set inside a table cell could spill over into the text that follows the "
        "table. This has been corrected. (tracker report 72)\n",
        "\nThe command that reads an external document now also accepts file names with spaces in them, just "
        "like the commands that include chapters. (tracker report 223)\n",
        "\nAfter a change of font the kernel now runs a hook of its own, so that packages can make their "
        "final adjustments there and need not patch the command itself any longer. (tracker report 444)\n",
        "\nA warning about a missing file no longer shows up when the file was in fact found and loaded by "
        "the generic graphics rule. (tracker report 516)\n"})
    EXPECT_EQ(count_of(md, paragraph), 1u) << paragraph << "\n" << md;
}

// Pseudo-code set in from a ragged column, its short lines ending in
// words: a line opening with a command went on from the line above as a
// sentence broken before the command would ("make @ a letter \input
// \jobname.AUX"). The sentence broken before a command still runs on.
TEST(TexFixtures, CommandOpeningPseudoCodeLineStaysApart) {
  const auto md = convert("2671-commands-listed-in-ragged-text").body;
  EXPECT_EQ(count_of(md,
                     "the kernel now offers the command `\\DeclareFontFamilySubstitution`, which names a "
                     "family to take instead"),
            1u)
      << md;
  EXPECT_EQ(count_of(md, "make @ a letter\n\n`\\input \\jobname`.AUX"), 1u) << md;
}

// A name set large alone on its line, its word space squeezed under an
// eighth of an em: the line's letters, too few to tell that they touch,
// left the space a letter gap ("JaneEyre"). A word of that face with a
// capital after a small letter, set close, stays one.
TEST(TexFixtures, NameSetLargeOnATightLineKeepsItsSpace) {
  const auto md = convert("2673-name-set-large-tight").body;
  EXPECT_EQ(count_of(md, "Jane Eyre"), 1u) << md;
  EXPECT_EQ(count_of(md, "McDonald"), 1u) << md;
  EXPECT_EQ(count_of(md, "February 15, 1828. Nationality: British."), 1u) << md;
}

// A page ending on a compound's hyphen left open before "and", a float
// atop the next page before the paragraph's rest: the join over the float
// took "and" for the broken word's rest ("Superand subscripted").
TEST(TexFixtures, HyphenLeftOpenBeforeAndOverAFloatStays) {
  const auto md = convert("2674-suspended-hyphen-over-a-float").body;
  EXPECT_EQ(count_of(md, "the spacing commands. Super- and subscripted letters and numerals can use"), 1u)
      << md;
  EXPECT_EQ(count_of(md, "Superand"), 0u) << md;
}

// Section heads set in typewriter type at the text's size, numbered, the
// bookmarks naming them, read as a listing of their own ("1 Compilation
// of examples" in a code block). A listing whose lines open with figures
// stays one.
TEST(TexFixtures, NumberedTypewriterHeadsTheOutlineNamesAreHeads) {
  const auto md = convert("2675-typewriter-section-heads").body;
  expect_in_order(md,
                  {"# 1 Compilation of examples\n", "## 1.1 Installation test\n",
                   "```\n10 PRINT \"HELLO\"\n20 GOTO 10\n30 END\n```", "## 1.2 Numbers and calculations\n"});
}

// A glossary whose terms are set flush right against their text ("\hfill
// term :" in a label box of one width): each entry's first line starts
// where its term does, further left the longer the term, and its further
// lines hang at the text's edge. No shared margin tells the entries apart,
// and a short entry ran on into the next ("font : a typeface hyphen : to
// break ..."). Each entry is a paragraph of its own, its hung lines in it,
// and the paragraph after the list stays whole.
TEST(TexFixtures, GlossaryTermsSetFlushRightOpenTheirEntries) {
  const auto md = convert("2720-glossary-right-aligned-terms").body;
  expect_in_order(
      md,
      {"\n\nfont : a typeface\n\n",
       "\n\nhyphen : to break a long word at the end of a line into parts joined by a dash. Breaking "
       "keeps a long word from running out into the margin of the page.\n\n",
       "\n\nnumber : some words here\n\n", "\n\ntag : an equation’s number\n\n",
       "\n\nrobust : more words here\n\n",
       "\n\nwrap : to break a line that is too long into shorter lines so that they fit a given width\n\n",
       "\n\nalign : to set the parts of an equation in columns\n\n",
       "\n\nequation : any formula set by LATEX\n\n", "\n\nv-space : white space set vertically\n\n",
       "\n\nThe terms above are used throughout the guide in this sense only, and where a word is meant in "
       "its everyday sense the text says so plainly, so that no reader takes one sense for the other by "
       "mistake."});
}

// Two booktabs tables set with a narrow \tabcolsep, their columns flush
// left, the head in the body's face: a label that fills its column stands
// the two column seps short of the next one's, closer than the white that
// parts runs, and the two are drawn as one run. Placed as one cell, the run
// went to one column of the two and left the other's head empty.
TEST(TexFixtures, PlainHeadLabelsSetCloseKeepTheirColumns) {
  const auto md = "\n" + convert("2680-table-plain-head-labels-set-close").body;
  EXPECT_EQ(count_of(md, "\n|---"), 2u) << md;
  expect_in_order(md, {"\n| Option | Default value | Meaning of the option | Since |\n",
                       "\n| draft | false | typesets quickly without pictures | 1.0 |\n",
                       "\n| Name | Description of the letter | Key | Short |\n",
                       "\n| alpha | first letter of the Greek alphabet | a | the first letter |\n"});
}

// An index in three columns set close: a name too long for its column runs
// into the gutter and ends less than a letter's width before the entry that
// opens the next column's row, and the two were glued into one run as a
// word space apart. The later entry opens where the other lines of its
// column open theirs; it keeps its leader and references.
TEST(TexFixtures, IndexNameRunningIntoTheGutterStaysApartFromTheNextEntry) {
  const auto md = "\n" + convert("2681-index-long-name-beside-next-column-entry").body;
  EXPECT_EQ(count_of(md, "\\cftcommentrefnumwidth \\ix@eta"), 0u) << md;
  expect_in_order(md, {"\n`\\my@eta` . . . . 57, 64\n", "\n`\\cftcommentrefnumwidth`\n", "\n454\n",
                       "\n`\\my@theta` . . 60, 67\n", "\n`\\ix@zeta` . . . 90, 97\n",
                       "\n`\\ix@eta` . . . . 93, 100\n", "\n`\\ix@theta` . . 96, 103\n"});
}

// A version mark in the right margin beside a command's line, its date
// broken over the two lines of a short description under it, the command
// and its description a region of their own: the region's rows gave the
// margin no edge, and the day was read into the description's first line,
// parting it from its second.
TEST(TexFixtures, VersionMarkBesideAShortDescriptionReadsWhole) {
  const auto md = "\n" + convert("2682-text-margin-version-mark-beside-a-short-description").body;
  EXPECT_EQ(count_of(md, "\n26\n"), 0u) << md;
  expect_in_order(md,
                  {"\n`\\refundefinedtext{`*undefined reference indication text*`}`\n", "\nv0.4 2017-12-26\n",
                   "\nThis command sets the output of the internal macro in the same manner like the "
                   "standard macro for the title would do.\n",
                   "\nThe command may be used in the preamble only.\n"});
}

// A table's rules set two points wide are drawn as filled bars, not
// strokes: its grid was never seen, and its cells read as prose, the
// first column's lines apart with the next column's list between them.
// The bars are the table's rules; each row reads whole, its cell's list
// in it, and the text after the table stays a paragraph.
TEST(TexFixtures, TableRulesDrawnAsFilledBarsMakeItsGrid) {
  const auto md = convert("2700-table-rules-two-points-wide").body;
  EXPECT_EQ(count_of(md,
                     "| Factors | Solutions |\n|---|---|\n"
                     "| Testing New Designs | • Incorporate odometry wheels for position tracking • Test "
                     "mecanum wheels |\n"
                     "| Analogous to Typical Competition Robots | • Make the robot lightweight, so that we "
                     "can add weight to match any future robot’s weight • Use Mecanum wheels, as we "
                     "already have a test chassis |\n"),
            1u)
      << md;
  EXPECT_EQ(count_of(md,
                     "\n\nA complete chassis requires four identical wheel modules, each holding a wheel "
                     "and its motor."),
            1u)
      << md;
}

// A command's name in the margin of a documented listing, longer than the
// margin, runs on over the tiny number of its code line, ink over ink: the
// name and the number read as one word ("\PrintCodeAndResultsNone207").
// They stand apart, the line's code after them, and the lines around keep
// their numbers.
TEST(TexFixtures, MarginNameOverAListingLineNumberStaysApart) {
  const auto md = convert("2701-margin-name-over-a-listing-line-number").body;
  EXPECT_EQ(count_of(md, "\\PrintCodeAndResultsNone207"), 0u) << md;
  EXPECT_EQ(count_of(md, "\\PrintCodeAndResultsNone 207  \\newcommand{\\PrintCodeAndResultsNone}{%\n"), 1u)
      << md;
  for (const char* line : {"206                              \\par\\noindent}\n",
                           "208                              \\nopagebreak[4]\n"})
    EXPECT_EQ(count_of(md, line), 1u) << line << "\n" << md;
}

// A thesis's title set again atop its abstract page, in the text's size,
// alone at the page's top with white under it, repeats the title page's
// heading word for word: it was taken for a running head naming the
// chapter and left out. It opens the page where the other pages' first
// lines stand (their own headings set alone atop them), so it stays, over
// the abstract.
TEST(TexFixtures, TitleSetAgainAtopTheAbstractPageStays) {
  const auto md = convert("2810-title-again-atop-the-abstract-page").body;
  EXPECT_EQ(count_of(md, "ESTIMATING THE YIELD OF ORANGE GROVES"), 2u) << md;
  EXPECT_EQ(count_of(md, "ESTIMATING THE YIELD OF ORANGE GROVES\n\n**ABSTRACT –** The yield of an orchard"),
            1u)
      << md;
}

// An address alone over a manual's first page, in the top band, inside a
// link drawn with a border (hyperref's frame, a reader's, no stroke of the
// page's): it named a source, as a journal's head does, and was dropped
// as the page's furniture. The link's border frames it. Still heads: an
// address set plain at a page's top, no link; one framed under a
// journal's name and issue; a folio framed at each page's foot.
TEST(TexFixtures, AddressFramedByItsLinkAtThePageTopIsText) {
  const auto md = convert("2820-framed-link-over-the-first-page").body;
  expect_in_order(md, {"[`http://example.org/marbling/commands-and-parameters-v2.1.pdf`](",
                       "# Marbling Commands and Parameters", "## Colours", "## Drops", "## Combs"});
  for (const char* head : {"drops-and-spirals.html", "Marbling Notes", "marbling/notes", "of 3"})
    EXPECT_EQ(count_of(md, head), 0u) << head << "\n" << md;
}

// A drawing's posts, each with a label of two words turned up beside it
// ("hectometer 1" to "hectometer 4"), one row at one angle: turned labels
// inside a found figure were kept only as a turned paragraph's lines, and
// these went with the drawing. A row of four labels each naming a thing
// reads after the drawing; a row of turned ticks, figures alone, stays
// out with its drawing.
TEST(TexFixtures, RowOfTurnedNamedLabelsInADrawingIsText) {
  const auto md = convert("2821-figure-row-of-turned-named-labels").body;
  expect_in_order(md, {"# Hectometer", "\nhectometer 1 hectometer 2 hectometer 3 hectometer 4\n",
                       "The posts are counted from the line’s first station.", "# Distances",
                       "Each tick marks a post, in kilometres and metres."});
  EXPECT_EQ(count_of(md, "+100.000"), 0u) << md;
}

// Notes boxed close round their lines, in a face whose ascent makes a
// line's box taller than its letters: the frame's top crosses the first
// line's box above the letters and was set after that line, cutting each
// note after its first line. The frame's rules stand round the note.
TEST(TexFixtures, RuleOverANoteBoxedCloseStandsBeforeItsFirstLine) {
  const auto md = "\n" + convert("2790-note-boxed-close-round-its-lines").body + "\n";
  expect_in_order(md,
                  {"\nThis section describes how the class can be customized",
                   "so that a document needs none of them to be set at all.\n",
                   "\n---\n\nNote: the class reads the files that hold the additional layout and the running "
                   "heads and feet during the preamble compilation phase, before anything is set.\n\n---\n",
                   "\nWhen the layout file exists,",
                   "\n---\n\nNote: when the file with the running heads exists and is empty, your document "
                   "will be typeset with the defaults of the standard article class.\n\n---\n",
                   "\nThe defaults can be overridden"});
}

// Notes at the pages' feet that give pages of the site whose address the
// title page sets larger than the text: each repeated a heading, its other
// words those of the other pages' notes, and all of them were dropped as a
// running foot.
TEST(TexFixtures, NotesNamingTheTitlePagesAddressStay) {
  const auto md = "\n" + convert("2791-notes-naming-the-title-page-address").body + "\n";
  expect_in_order(md,
                  {"\n1 [`example-books.com/gallery/styles`]", "\n2 [`example-books.com/gallery/sorting`]",
                   "\n3 [`example-books.com/gallery/plurals`]", "\n4 [`example-books.com/gallery/breaks`]"});
}

// A note of three lines stacked tight and turned a quarter in a grid,
// beside its axis numbers: read at the note's middle, its lines touched
// there, and two of them ran into one word ("aftera.s.o."). Each line's
// last word stays apart from the next line's first.
TEST(TexFixtures, TurnedLinesStackedTightStayWordsApart) {
  const auto md = convert("2850-text-turned-lines-set-tight-in-a-grid").body;
  EXPECT_EQ(count_of(md, "aftera.s.o."), 0u) << md;
  EXPECT_EQ(count_of(md, "\nKeep this line and the one after a.s.o.\n"), 1u) << md;
}

// A column of notes at the text's size in the right margin, a stack
// beside each paragraph: a font's command in small typewriter type over
// the series and the shape it sets. The command kept the rows' rules for
// macro names and was read onto the end of the paragraph beside it
// ("rutrum. `\herosc`"). It is the stack's first note, read with it.
TEST(TexFixtures, MacroNameOpeningAMarginColumnStaysWithItsNotes) {
  const auto md = convert("2853-text-margin-column-opened-by-a-macro-name").body;
  EXPECT_EQ(count_of(md, "rutrum. `"), 0u) << md;
  EXPECT_EQ(count_of(md, "mauris. `"), 0u) << md;
  EXPECT_EQ(count_of(md, "\n\\heroscn\n"), 2u) << md;
  expect_in_order(md, {"dignissim rutrum.\n", "\nmdseries slshape\n", "\n\\herosc\n", "\nbfseries upright\n",
                       "\nNam dui ligula,", "luctus mauris.\n", "\nmdseries scshape\n",
                       "\nNulla malesuada porttitor diam."});
}

// A version mark set tiny in the right margin beside a description's
// first line, which ends in a word broken at its hyphen; the second line
// is short and the page's other lines are code, so no two rows of prose
// gave the margin an edge. The mark was read into the broken word
// ("existv0.5 2016-02-27") and parted the paragraph. The word is whole,
// the paragraph one, the mark after it.
TEST(TexFixtures, VersionMarkBesideABrokenWordLeavesItWhole) {
  const auto md = convert("2854-text-version-mark-beside-a-broken-word").body;
  EXPECT_EQ(count_of(md, "existv0.5"), 0u) << md;
  expect_in_order(md,
                  {"\nThis is similar to the backup command, but adds the names to an existing global list "
                   "of counters and can be applied after that command.\n",
                   "\nv0.5 2016-02-27"});
}

// Macro names at the text's size in the right margin beside three lines
// of a paragraph, the middle one ending in a word broken at its hyphen,
// the line under it with a name of its own out there: that name made the
// lower line reach past the upper one's, so the upper name was not taken
// for the margin's and stood between the word's halves ("com-
// `\mobosoo` mand"). The word is whole, the name before it.
TEST(TexFixtures, MarginNameBesideABrokenWordAboveAnotherNameLeavesItWhole) {
  const auto md = convert("2855-text-margin-names-beside-a-broken-word-and-the-next-line").body;
  EXPECT_EQ(count_of(md, "com-"), 0u) << md;
  EXPECT_EQ(count_of(md, "derived from one `\\mobosoo` command `\\bosoo{...}` which places the text"), 1u)
      << md;
}

// Three files, each with a foot naming it, its date and version beside the
// page number, in the text's size over pages mostly of code in a smaller
// face: a step over the size the text measures, and each file's on a third
// of the pages, the feet were kept as text between a listing's two halves.
TEST(TexFixtures, FileFeetAStepOverTheListingsSizeAreFurniture) {
  const auto md = convert("2860-file-feet-over-listings").body;
  for (const char* foot :
       {"File a:", "File b:", "File c:", "plvers.dtx", "plexpl3.dtx", "plfonts.dtx", "Version"})
    EXPECT_EQ(count_of(md, foot), 0u) << foot << "\n" << md;
  for (const char* stem : {"vers", "expl", "font"}) {
    const std::string eighth = std::string("\\def\\") + stem + "@three@eighth{\\relax}\n";
    const std::string ninth = std::string("\\def\\") + stem + "@three@ninth{\\relax}\n";
    const size_t a = md.find(eighth), b = md.find(ninth);
    ASSERT_NE(a, std::string::npos) << eighth << md;
    ASSERT_NE(b, std::string::npos) << ninth << md;
    EXPECT_EQ(md.substr(a + eighth.size(), b - a - eighth.size()).find_first_not_of("`\n"), std::string::npos)
        << md.substr(a, b - a);
  }
}

// A Chinese manual mostly of listings in a smaller typewriter face, a
// sentence or two under each head: counted letter by letter the text was
// too little of the whole to give the body its size, and every sentence
// read as a heading.
TEST(TexFixtures, ChineseSentencesBetweenLongerListingsAreText) {
  const auto md = convert("2861-chinese-manual-mostly-listings").body;
  for (const char* head : {"# 1 设置水印\n", "# 2 奇偶页\n", "# 3 新建水印\n"})
    EXPECT_EQ(count_of(md, head), 1u) << head << "\n" << md;
  for (const char* sentence :
       {"此命令用于设置所有页面的水印内容，接受两个参数。", "该命令用于显示上面设置的水印。",
        "该命令用于设置偶数页的水印内容。", "该命令用于显示上面设置的偶数页水印。",
        "该命令用于新建一个水印，注意名称不能重复。", "用于设置新建的水印内容。"})
    EXPECT_EQ(count_of(md, std::string("\n\n") + sentence + "\n\n```\n"), 1u) << sentence << "\n" << md;
}

// Notes of a Japanese class, each opening with its mark, a star and a
// number, smaller than the note's words: the first line took the mark's
// size, and the note's second line, hung under its words, stood apart
// mid-sentence (read as a heading). The notes stay apart from each other.
TEST(TexFixtures, JapaneseNoteOpeningWithASmallerStarMarkGoesOnOverItsHang) {
  const auto md = convert("2862-japanese-notes-opening-with-a-star-mark").body;
  expect_in_order(
      md,
      {"\n\n\\*1 すなわち、論理フォントは明朝が jis、ゴシックが jisg が使われる。なお、この文書クラスでは "
       "mingoth 等の論理フォント変更のオプションはサポートされていない。\n\n",
       "\\*2 論理フォントについては、従来のもの（明朝が upjisr-h、ゴシックが upjisg-h）に代わって、"
       "BMP 外の文字に対応したもの（明朝が upjpnrm-h、ゴシックが upjpngt-h）を採用した。"
       "組み方は従来のものと変わらない。\n\n",
       "\\*3 ただし現状では、ドライバオプションが無い場合にはエラーではなく警告が出る。"});
  EXPECT_EQ(count_of(md, "\n#"), 0u) << md;
}

// The list of a woven program's section names, set ragged, each entry
// its name and where it is used, an entry too long for its line hung
// under it: the entries ran together into paragraphs of a few, and a note
// carried over alone, set small ("Used in section 1."), or a run of small
// section numbers carried over, stood as a paragraph of its own. Each
// entry reads as a paragraph, whole.
TEST(TexFixtures, SectionNamesListReadsAnEntryAParagraph) {
  struct Case {
    const char* fixture;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"2840-text-section-names-notes-wrapped",
       {"⟨Assign the default value to ilk 63⟩ Used in section 62.",
        "⟨Branch on the class, scan the token; return directly if the token is special, or goto found if it "
        "needs to be looked up 81⟩ Used in section 80.",
        "⟨Cases of main control that build boxes and lists 1110, 1111, 1117, 1121, 1127, 1144, 1146, 1148, "
        "1151, 1156, 1158, 1163, 1166, 1170, 1176, 1180, 1184, 1188, 1191, 1194, 1204, 1208, 1212, 1216, "
        "1218, 1221, 1225⟩ Used in section 1099.",
        "⟨Check that all changes have been read 49\\*⟩ Used in section 112\\*.",
        "⟨Globals in the outer block 9, 15, 20, 23, 25, 27, 34, 36, 51, 53, 55, 72, 74, 75, 77, 78, 86, 91, "
        "93⟩ Used in section 3.",
        "⟨Get control code and possible section name 75⟩ Cited in sections 92 and 93. Used in section 69.",
        "⟨Private variables 21, 23, 30, 37, 43, 46, 48, 67, 76, 81, 85, 106, 113, 119, 186, 208, 213⟩ Used "
        "in section 1.",
        "⟨Set initial values 10, 16, 17, 18, 21, 26, 54, 57, 76, 79, 88, 90⟩ Used in sections 3, 5, and 9."}},
      {"1860-order-section-names-used-in-notes",
       {"⟨Case of a section number 60⟩ Used in section 55.", "⟨Case of an identifier 59⟩ Used in section 55.",
        "⟨Get an identifier 72⟩ Used in section 69.",
        "⟨Get control code and possible section name 75⟩ Cited in section 92. Used in section 69.",
        "⟨If end of name or erroneous nesting, break 80⟩ Used in section 79.",
        "⟨Private variables 20, 26, 32, 37, 42, 45, 52, 57, 62, 66, 68, 82⟩ Used in section 1."}},
  };
  for (const auto& c : cases) {
    const auto md = "\n\n" + convert(c.fixture).body + "\n\n";
    for (const auto& entry : c.entries)
      EXPECT_EQ(count_of(md, "\n\n" + entry + "\n\n"), 1u) << c.fixture << ": " << entry << "\n" << md;
  }
}

// Prose in a typewriter face set ragged, two spaces after each sentence's
// stop (a font's specimen of its typewriter face): the white after the
// stops, lining up here and there down the lines, was read as a table's
// columns, the sentences as its cells and their words out of order
// ("| quam. |  | Sed diam turpis, ..."). The lines read as they stand.
TEST(TexFixtures, TypewriterProseTwoSpacesAfterStopsIsNoTable) {
  const auto md = convert("2841-table-typewriter-prose-two-spaces").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  std::string words;
  for (char c : md)
    if (c == ' ' || c == '\n') {
      if (!words.empty() && words.back() != ' ') words += ' ';
    } else {
      words += c;
    }
  for (const char* run :
       {"Nulla malesuada porttitor diam. Donec felis erat, congue non, volutpat at",
        "Proin fermentum massa ac quam. Sed diam turpis, molestie vitae, placerat a",
        "Nunc eleifend consequat lorem. Sed lacinia nulla vitae enim. Pellentesque",
        "Donec et mi. Nam vulputate metus eu enim. Vestibulum pellentesque felis eu massa."})
    EXPECT_EQ(count_of(words, run), 1u) << run << "\n" << md;
}

// A paragraph set double-spaced under a table set single-spaced: every
// line stands a paragraph's white under the one above, and each line was
// read as a paragraph of its own, its sentence broken off ("… Avoid" over
// "the use of …"). The full lines broken in mid-sentence go on in lower
// case, and the paragraph reads whole; the heading after it stays apart.
TEST(TexFixtures, DoubleSpacedParagraphReadsWhole) {
  const auto md = convert("2843-text-double-spaced-paragraph-under-a-table").body;
  EXPECT_EQ(
      count_of(md,
               "\n\nThis is an example press release. Keep it short and use the third person. Avoid the "
               "use of exclamation marks and all-caps. Put all the pertinent details in the first "
               "paragraph. Answer who, what, when, where and why, and keep to the point.\n\n"),
      1u)
      << md;
  EXPECT_EQ(count_of(md, "## About Some Company\n\nSome Company was set up"), 1u) << md;
}

// Macros described as the doc package sets them, each name small in
// typewriter type in the margin, a word space or so before its paragraph's
// first word in the same face at the text's size: the two were read as
// one piece of code ("`\cHT \cHT`"). The name is a piece of its own,
// before the paragraph it opens.
TEST(TexFixtures, MarginNameBesideATypewriterFirstWordStandsApart) {
  const auto md = convert("2960-text-margin-name-glued-to-typewriter-word").body;
  for (const char* para :
       {"\n\n`\\cHT` `\\cHT` is the height of the current font plus its depth. It is updated by the "
        "command that sets the size of the font, each time the size changes.\n\n",
        "\n\n`\\strutbox` `\\strutbox` holds a strut for lines set across the page, of a height and a "
        "depth in the ratio of seven to three.\n\n",
        "\n\n`\\userelfont` `\\if@knjcmd` is made true by `\\userelfont`, and made false again once the "
        "font is selected."})
    EXPECT_EQ(count_of(md, para), 1u) << para << "\n" << md;
}

// Names in the margin beside descriptions that open with another command
// in typewriter type and go on in prose, each over its numbered code: the
// name and the command were read as one piece of code, and a name set
// apart from its line was taken for one beside the listing, both read
// together after the first description. Each opens its description.
TEST(TexFixtures, MarginNamesBesideDescriptionsOverListingsOpenThem) {
  const auto md = convert("2961-code-margin-names-beside-descriptions-over-listings").body;
  expect_in_order(md,
                  {"\n\n`\\patch@composite` `\\DeclareUnicodeComposite` checks that the character exists, so "
                   "the font has to go back to the Western state after a Chinese character.\n\n",
                   "```\n1 \\def\\patch@composite{%\n2   \\let\\@text@composite@x\\relax}\n```",
                   "\n\n`\\patch@accent` `\\add@unicode@accent` ends the number with a relax that makes a "
                   "boundary, which may break the marks put together.\n\n",
                   "```\n3 \\def\\patch@accent{%\n4   \\let\\add@unicode@accent\\relax}\n```"});
  EXPECT_EQ(count_of(md, "`\\patch@accent`"), 1u) << md;
}

// A name in the margin beside a line that goes on with the rest of a word
// the text writes with hyphens of its own, broken at one of them
// ("no-longer-" then "extant"): the name stood between the word's halves.
// It goes before the word, which is whole with its hyphens.
TEST(TexFixtures, MarginNameBesideAWrittenHyphenLeavesTheWordWhole) {
  const auto md = convert("2962-text-margin-name-beside-a-written-hyphen").body;
  for (const char* para :
       {"to modify a `\\wordgroupl` no-longer-extant length register such as the width",
        "the locking of line numbers and of the `\\sublock` sub-line-number locking. Zero"})
    EXPECT_EQ(count_of(md, para), 1u) << para << "\n" << md;
}

// An example's source beside the paragraph it makes, the output framed and
// both set at one size, so that their lines stand level: each line of the
// source was read with the output's line beside it ("`Do not \warn{enter}
// this room,` pose, and nobody knows ..."), the source cut into cells and
// code spans. The source reads whole as a listing and the output as one
// paragraph after it.
TEST(TexFixtures, SourceBesideItsFramedParagraphReadsApart) {
  const auto md = convert("2911-code-beside-framed-output-level").body;
  EXPECT_EQ(count_of(md,
                     "```\n\\newcommand{\\warn}[1]{%\n \\textbf{#1}}\nDo not \\warn{enter} this room,\n"
                     "it is occupied by \\warn{machines}\nof unknown origin and purpose.\n```"),
            1u)
      << md;
  EXPECT_EQ(count_of(md,
                     "\n\nDo not **enter** this room, it is occupied by **machines** of unknown origin and "
                     "purpose, and nobody knows who left them there.\n\n"),
            1u)
      << md;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
}

// A book's captions set in the outer margin beside their tables' heads,
// past the last column with a wide white between: each was read as one
// more column, its lines the head's last cell, and the rows beside a
// caption of two lines ran together ("| Part Chapter | roman italic |").
// The caption reads whole before its table, which keeps its own columns
// and a row for each of its lines.
TEST(TexFixtures, MarginCaptionsBesideTableHeadsReadBeforeTheirTables) {
  const auto md = convert("2900-table-margin-caption-beside-head").body;
  for (const char* piece : {
           "\n\nTable 1: Keyword naming convention of the styles.\n\n"
           "| Keys | Other valid keys |\n|---|---|\n"
           "| node | vertex, v, n |\n"
           "| edge | link, l, e |\n",
           "\n\nTable 2: Heading styles used in the printed books of the series.\n\n"
           "| Heading | Style | Size |\n|---|---|---|\n"
           "| Part | roman | 24/36 |\n"
           "| Chapter | italic | 20/30 |\n"
           "| Section | italic | 12/16 |\n",
           "\n\nTable 3: Global options for the edges of the network.\n\n"
           "| Option | Default | Type | Definition |\n|---|---|---|---|\n"
           "| lw | 1pt | measure | line width of the edge |\n"
           "| color | black | color | edge color |\n",
       })
    EXPECT_EQ(count_of(md, piece), 1u) << piece << "\n" << md;
  EXPECT_EQ(count_of(md, "Table "), 3u) << md;
}

// A cover's tagline set beside its folio at the foot shares two words with
// the running feet of the pages after it, whose folios step from its own:
// it is the cover's text, the feet after it are still dropped.
TEST(TexFixtures, CoverTaglineBesideItsFolioIsNoRunningFoot) {
  const auto md = convert("2930-cover-tagline-over-its-folio").body;
  expect_in_order(md, {"Hello, Lantern", "A NEW LAMP FAMILY FOR KEEPERS AND SAILORS",
                       "Lantern is an open lamp family", "A spare chimney stands"});
  EXPECT_EQ(md.find("LANTERN LAMP"), std::string::npos) << md;
}

// A name set in two faces, each piece a box ending in a space glyph that
// the next piece is laid over: one word, its letters' faces kept; a space
// glyph the next word starts well into still parts the two.
TEST(TexFixtures, SpaceGlyphTheNextPieceIsLaidOverPartsNothing) {
  const auto md = convert("2931-name-in-two-faces-over-box-spaces").body;
  expect_each_once(md, {"Institute of Ti*k*Zlings with", "where the keepers teach the young"});
}

// Letters typed decomposed, their marks glyphs of their own with no
// advance. Left unplaced, a mark is drawn at the next letter's origin, its
// ink back over its own letter; placed by the face, its origin stands back
// over its letter. Either way it was read as the next letter's
// ("Universitaẗ", "Naiv̈e", "pygũa") or, with no composed letter, apart
// from the next ("A\u030D a\u030E"). It is its own letter's, a narrow "i"
// under a wider mark too, and the accent before a space stays where it was.
TEST(TexFixtures, UnplacedCombiningMarkStaysOnItsLetter) {
  const auto md = convert("2890-text-combining-mark-unplaced-after-letter").body;
  expect_in_order(md,
                  {"The guidelines of the Kunsthistorisches Institut der Universit\u00E4t Bonn ask for "
                   "footnotes; K\u00FChner\u2019s grammar is cited in full, and the M\u00FCnchen edition "
                   "of G\u00F6the is given by its year.",
                   "Na\u00EFve readers and a caf\u00E9 owner met in Z\u00FCrich.",
                   "Guarani writes a nasal g\u0303 with a tilde, as in pyg\u0303ua and mbyg\u0303ue, where "
                   "no composed letter stands for it.",
                   "Placed by the face, the tilde is still the letter's: pyg\u0303ua, mbyg\u0303ue, and "
                   "the dot of K\u1EA1ni stays under its a.",
                   "A mark over each of two letters reads A\u030Da\u030E in turn."});
}

// A page in three columns of justified prose, a small table in the first
// and a chart's labels in the third: their short cells made a sparse column
// of starts, so the region was taken for a table and its columns' lines
// were read across ("The chart below gives the weight of The harbour
// master kept ..."). The white first cut leaves two columns on one side;
// each reads whole, in turn, the table a table of its own.
TEST(TexFixtures, ThreeColumnsWithATableAndAChartReadDown) {
  const auto md = convert("2940-columns-three-with-table-and-chart").body;
  expect_in_order(
      md,
      {"## Harbour records",
       "The harbour master kept a ledger of every vessel that entered the basin, noting its "
       "tonnage, its cargo and the hour of the tide at which it was warped to the quay.",
       "| 0–50 | 12 9 | 14 8 | 43 |", "| Total | 21 25 | 23 24 | 93 |",
       "Later in the century the railway reached the town and the coasting trade fell away, "
       "though the fishing fleet grew for a time.",
       "## Quay dues", "Many masters claimed that the tide, not their own delay, had kept them in the basin.",
       "and how often the council forgave them in the end rather than lose their custom to the "
       "rival port along the coast.",
       "## Cargo by weight",
       "Steam tugs, which could tow the larger vessels in against the wind, kept the weight up "
       "for a few years more.",
       "The figures for the last decade are incomplete, since the ledger for its final two "
       "years was lost when the harbour office burned down."});
}

// Floats captioned beside their pictures, each caption short and with no
// stop, and under them the text going on from the column before in lower
// case: the caption's last line was taken for a line broken in mid-sentence
// and ran on into that text ("Figure 1: A frame in spring the air outside,
// …"), whether in the float's own region (the caption in another face) or
// across into the region under it. A caption stands whole.
TEST(TexFixtures, ShortCaptionRunsOnIntoNoTextUnderIt) {
  const auto md = "\n\n" + convert("2941-text-caption-over-paragraph-going-on").body + "\n\n";
  for (const char* caption : {"Figure 1: A frame in spring", "Figure 2: A frame in summer"})
    EXPECT_EQ(count_of(md, "\n\n" + std::string(caption) + "\n\n"), 1u) << caption << "\n" << md;
  for (const char* text : {"\n\nthe air outside, never much more,", "\n\nthe flue and the care they needed"})
    EXPECT_EQ(count_of(md, text), 1u) << text << "\n" << md;
}

// Two terminal sessions boxed side by side on dark grounds, each under a
// title bar of large marks: the marks' line stands higher than the box's
// ground, so the box seemed not to hold its lines, and the two sessions,
// their prompts set apart from their commands, were fused into one table
// read across ("| anna@harbour:~$ anna | whoami | root@quayside:~# …").
// Each box reads whole, the left one first.
TEST(TexFixtures, SessionsBoxedSideBySideUnderTitleMarksReadEachWhole) {
  const auto md = convert("2942-frames-side-by-side-marks-on-their-top-edge").body;
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  expect_in_order(
      md, {"up 12 days, load 0.20", "ledger.txt notes.txt", "418 docs/ledger.txt", "Mon Mar 4 09:12:40 2024",
           "quayside\n", "/dev/sda2 40G 31G 9G 78%", "paid by the ton", "anna pts/0 09:02"});
}

// A change history in two narrow justified columns, a few changes naming
// macros TeX cannot break: their lines spread two or three words over the
// whole column ("@xnthm,   @ynthm   to", "@newtheorem,   introduced"), the
// white after the first word wider than two lines' height. Those words past
// the white the leaders open at counted as neither an entry's tail nor a
// line's spread words, and the white was cut as a column's gap: the names,
// their leaders and the spread words read apart, a version's changes
// scattered. Each change reads whole, its leader to its page, in turn.
TEST(TexFixtures, ChangeNotesSpreadPastTwoLineHeightsReadWhole) {
  auto md = convert("2920-columns-change-notes-spread-past-two-line-heights").body;
  expect_in_order(
      md, {"\n\nv0.90\n\n", "\n\ncounter only active if ", "\n\nv0.91\n\n",
           "\n\nGeneral: added name* (no entry in list) (WM) . . .",
           "\n\nmoved things from @othm, @xnthm, @ynthm to @newtheorem, introduced @@name (WM) . . .",
           "\n\n`\\@endtheorem`: ‘@empty’ fixed (WM) . . .", "\n\n`\\@thm`: ‘theorem...skip’ fixed (WM) 1",
           "\n\nv0.92\n\n"});
}

// Change notes citing their author and report in brackets, a line broken
// inside them ("(AO," over "572) and the abstract shares"): the next
// line's number and closing bracket looked like an item's number, and the
// note was cut in two there, its bracket turned into "572." as a list's
// mark. The number closes the bracket the line above left open: each note
// reads whole, its bracket kept.
TEST(TexFixtures, FigureClosingABracketLeftOpenIsNoListItem) {
  auto md = convert("2921-lists-figure-closing-a-bracket-left-open").body;
  expect_in_order(md,
                  {"**4.1n** The title block numbers its footnotes on their own now (AO, 572) and the "
                   "abstract shares its footnote counter with the body",
                   "\n\n**4.1m** The front matter is set again when the class option asks for it (AO, 567) "
                   "and an author with no affiliation is handled as well."});
  EXPECT_EQ(md.find("572."), std::string::npos) << md;
}

// A two-column page, a table at the top of the second column with a short
// paragraph under it, beside the first column's prose: the table's column
// of codes made a further column of starts, the page was taken for one
// table, and the first column's lines became its first cells, each
// sentence cut at every line ("| before preparing the final version ...").
// The two columns read one after the other, their paragraphs whole, the
// table a table.
TEST(TexFixtures, ColumnBesideATableAtopTheNextReadsAsProse) {
  const auto md = "\n\n" + convert("2970-columns-table-atop-second-column").body + "\n\n";
  for (const char* para :
       {"Every journal of the society publishes its own requirements for a manuscript, and the author should "
        "read them before preparing the final version of the article; they are not repeated in this guide, "
        "which covers only what the class itself does with the options given to it.",
        "To determine whether the problem you are experiencing belongs to the class or to the journal "
        "substyle, simply remove the substyle from your document class options and run your document again. "
        "If the problem goes away, you may assume that it is due to the substyle; if not, it belongs to the "
        "class.",
        "Feedback concerning the class itself should be sent, as usual, to the society’s office for its "
        "journals.",
        "The books in the bibliography of this guide provide extensive coverage of all topics pertaining to "
        "preparing documents with the class; they are highly recommended."})
    EXPECT_EQ(count_of(md, "\n\n" + std::string(para) + "\n\n"), 1u) << para << "\n" << md;
  EXPECT_EQ(count_of(md, "\n| Journal | class option |\n|---|---|\n| Applied Letters | apl |\n"), 1u) << md;
  EXPECT_EQ(count_of(md, "| Biofluidics | bfl |\n"), 1u) << md;
}

// A link's words broken over the line end, its address running them
// together ("…/OpenTypeLayout.aspx"): the two pieces were taken for
// one address broken over the line and joined with no space between
// ("[OpenTypeLayout](…)"). Words of letters stay two words.
TEST(TexFixtures, LinkWordsBrokenOverTheLineEndStayApart) {
  const auto md = convert("2971-link-words-broken-over-line-end").body;
  EXPECT_EQ(count_of(md,
                     "the head \u201c[OpenType Layout](http://www.example.com/en-us/Typography/"
                     "OpenTypeLayout.aspx)\u201d. Its tables"),
            1u)
      << md;
}

// A page in two columns whose lower half sets examples and their results
// in the left column, a short history and licence in the right, the heads
// of both halves level: the white across them cut the lower half off, and
// there the results made a further column of starts, so it was read as one
// table, the right column's lines its last cells. The gutter of the columns
// over it goes on through it: the left column reads first, then the right,
// its paragraph whole.
TEST(TexFixtures, ColumnsGoOnPastExamplesBesideProse) {
  const auto md = "\n\n" + convert("3000-columns-gutter-on-past-examples").body + "\n\n";
  EXPECT_EQ(count_of(md, "|"), 0u) << md;
  EXPECT_EQ(count_of(md,
                     "\n\nThis work may be modified and distributed under the terms and conditions of the "
                     "project\u2019s public licence, version two or later at your choice. The current "
                     "maintainer of this work is the author named above.\n\n"),
            1u)
      << md;
  const auto examples = md.find("Examples\n"), full = md.find("\\isfull{ E }"),
             history = md.find("Change History\n");
  ASSERT_NE(history, std::string::npos) << md;
  EXPECT_LT(examples, full) << md;
  EXPECT_LT(full, history) << md;
}

// Code names set between two compound-word marks (U+200C, a glyph of no
// width): the mark is no letter, and the word space either side of a
// name was dropped ("with\u200C`\\mathchardef`\u200Ccan").
// The words stay apart and every mark stays in the text.
TEST(TexFixtures, CompoundWordMarksRoundCodeNamesKeepTheirWordSpaces) {
  const auto md = convert("3030-text-compound-word-marks-round-code-names").body;
  EXPECT_EQ(count_of(md, "\u200C"), 16u) << md;
  std::string plain;
  for (size_t at = 0; at < md.size();) {
    if (md.compare(at, 3, "\u200C") == 0) {
      at += 3;
    } else {
      if (md[at] != '`') plain += md[at];
      ++at;
    }
  }
  for (const char* para :
       {"A control sequence that has been defined with a \\chardef command can also be used as a number. "
        "This fact is used in allocation commands such as \\newbox and \\newcount.",
        "Tokens defined with \\mathchardef can also be used this way, and the preloaded format platex.fmt "
        "reads its kernel from the file platex.ltx at once.",
        "For this purpose, set2 or put2 are used when the character code is less than sixteen bits wide."})
    EXPECT_EQ(count_of(plain, para), 1u) << para << "\n" << md;
}

// A reference set in a little from the margin, ragged right, its further
// lines hung deeper, shown alone after its description: the line under
// its first was taken for a paragraph of its own, the word broken over
// the line's end left in two ("Physics of Dry Gran-" over "ular Media").
TEST(TexFixtures, SetInReferenceGoesOnOverItsBrokenWord) {
  const auto md = convert("3031-text-set-in-reference-broken-word").body;
  for (const char* para :
       {"Herrmann, H.J., Hovi, J.-P. and Luding, S. (editors), 1998. *Physics of Dry Granular Media*, "
        "vol. 350 of *NATO ASI Series E*. Kluwer Academic Publishers, Dordrecht. ISBN 0-7923-5102-9.",
        "Goossens, Michel, Frank Mittelbach and A. Samarin (1994). *The LATEX Companion: Documents and "
        "Graphics*. First edition. Reading, Massachusetts: Addison-Wesley, 1994. 528 pages."})
    EXPECT_EQ(count_of(md, para), 1u) << para << "\n" << md;
  EXPECT_EQ(md.find("Gran-"), std::string::npos) << md;
  EXPECT_EQ(md.find("Compan-"), std::string::npos) << md;
}

// A title page's foot in small type, a copyright and a mail address on
// one row, the date it was prepared and a web address on the next: each
// names a source, and the foot was left out as page furniture though no
// other page repeats it. The title's subtitle and author, bold at sizes
// between the title's and the text's, stay lines of text though the foot
// holds a line of prose. The next page's folio still goes.
TEST(TexFixtures, TitlePageFootStaysText) {
  const auto md = convert("2990-text-title-page-foot").body;
  EXPECT_EQ(count_of(md,
                     "\n\nCopyright \u00A9 2014 ada\\@marigold.example Prepared for the harbour board on "
                     "January 10, 2014 www\\.marigold.example\n\n"),
            1u)
      << md;
  EXPECT_EQ(md.find("# Harbour Tide Tables\n\nUsing the Marigold Package\n\nAda Quill\n\n"), 0u) << md;
  EXPECT_EQ(md.find("\n\n2"), std::string::npos) << md;
}

// A rule drawn between a paragraph's lines where a word is broken at its
// hyphen was read as a break inside the word ("har-", "---", "bour"); the
// word reads whole. Under a line ending in a whole word the rule stays.
TEST(TexFixtures, RuleInsideABrokenWordPartsNoText) {
  const auto md = convert("2991-text-rule-inside-a-broken-word").body;
  EXPECT_EQ(count_of(md,
                     "that kept the boats in harbour was marked in the margin of the log by the keeper on "
                     "watch.\n\n"),
            1u)
      << md;
  EXPECT_EQ(count_of(md, "written in the log.\n\n---\n\nStorms were marked in the margin."), 1u) << md;
}

// A paragraph in fancypar's dashed style: each line boxed and run on with
// a row of dashes as wide as the text, the lines drawn over one another on
// one baseline. The lines share the dashes and the spaces between them, so
// each was taken for the next one drawn again and only the last two were
// kept. Every line is kept, in its order.
TEST(TexFixtures, LinesSetOverOneAnotherWithTheirDashesKeepEachLine) {
  const auto md = convert("3020-text-dashed-paragraph-lines-on-one-baseline").body;
  std::string words;
  for (size_t i = 0; i < md.size();) {
    // The rows of dashes aside, the words as they read.
    if (md.compare(i, 4, "\u2013 ") == 0) {
      i += 4;
      continue;
    }
    words += md[i++];
  }
  size_t at = 0;
  for (const char* line :
       {"Keepers of the workshop count the tools on every shelf before the doors are",
        "opened, and they write each missing chisel into the ledger that hangs beside the",
        "long bench under the north window. The new benches arrive from the northern",
        "mill in spring, carried up the hill on carts, and the old lathe is sold to the school",
        "in the valley below the town."}) {
    const size_t found = words.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << md;
    at = found + std::string_view(line).size();
  }
}

// A journal article's first page (aomart): the journal's name, volume,
// year and pages at the top, the article's address right under it. The
// journal's line stays text, set as the line under it is, but the
// address, a link naming a source, was taken for a head apart from the
// page's text and dropped. It is the last line of the journal's block.
TEST(TexFixtures, ArticleAddressUnderTheJournalLineIsKept) {
  const auto md = convert("3021-heads-journal-line-over-article-address").body;
  EXPECT_EQ(count_of(md, " 160 (2017), 17\u201320\n\nhttps://doi.org/10.4007/annals.2017.160.1.12\n"), 1u)
      << md;
}

// A change history balanced over two columns, the left one closing on a
// change's page number, the right one opening with the next version's
// label ("v2.0"): the label, in lower case, was read as the change going
// on from the column before, and ran onto its page number ("options 1
// v2.0"). It stands alone over its change.
TEST(TexFixtures, VersionAtopTheRightColumnOpensItsChanges) {
  auto md = convert("3051-order-change-history-version-atop-the-right-column").body;
  expect_in_order(md, {"\n\nv1.1\n\nGeneral: Fixed a bug in the options 1\n\nv2.0\n\nGeneral: Separated from "
                       "package quotes . . .",
                       "\n\nv2.1\n\nGeneral: Added copyright notice and changed addresses . . .",
                       "\n\nv2.2\n\nGeneral: Usage of the double quote character avoided . . ."});
}

// The same over a page break: the page closing on a change's page number,
// the next page opening with the next version's label ("v1.8").
TEST(TexFixtures, VersionAtopTheNextPageOpensItsChanges) {
  auto md = convert("3052-order-change-history-version-atop-the-next-page").body;
  expect_in_order(md,
                  {"\n\nv1.7\n\nGeneral: Added an example of the list . . 1\n\nv1.8\n\nGeneral: Fixed the "
                   "index entries . . .",
                   "\n\nv2.0\n\nGeneral: Rewritten from scratch . . .",
                   "\n\nv2.1\n\nGeneral: Fixed the page "
                   "style . . ."});
}

// A title page's referees and supervisors in a tabular of labels and
// names, the second of each counted as an ordinal ("2. Gutachter:"): the
// stop after the figure was taken for a sentence's end, the labels for no
// labels, and the labels read as a list apart from their names. Each label
// stays in its row beside its name.
TEST(TexFixtures, OrdinalLabelsEndingInColonsReadBesideTheirNames) {
  const auto md = convert("3010-table-ordinal-labels-ending-in-colons").body;
  EXPECT_EQ(
      count_of(md,
               "\n| Gutachter: | Prof. Dr. Peter Lange |\n|---|---|\n| 2. Gutachter: | Dr. Sabine Roth |\n"
               "| Betreuer: | Dipl.-Ing. Karl Vogt |\n| 2. Betreuer: | M.Sc. Lena Brandt |\n"),
      1u)
      << md;
  EXPECT_EQ(count_of(md, "2)"), 0u) << md;
}

// A contact's details set as a block of short lines on the right of the
// page, each broken by hand, the widest an address in typewriter type:
// with no line of the text beside them to measure by, the lines were read
// as one paragraph, and the line under the block at the left margin with
// them. Each stays a line of its own.
TEST(TexFixtures, ContactBlockBrokenByHandKeepsItsLines) {
  const auto md = convert("3012-text-contact-block-broken-by-hand").body;
  EXPECT_EQ(count_of(md,
                     "\n\nMara Lindqvist\\\n14 Quay Lane\\\nPort Ellis\\\nPE3 7QD\\\n"
                     "Mon\u2013Fri 9:00\u201317:00\\\n01632 960123\\\n"
                     "`mara.lindqvist@harbour-trust.org`\\\nfurther details on request"),
            1u)
      << md;
}

// A drawing's stroke beside a paragraph, over or under none of its words
// (a wheel's axle across a picture set by the text), was read as a rule
// between two of the paragraph's lines: the paragraph cut in two and its
// word broken at that line's end with it ("neigh-", "---", "bouring").
// The stroke parts nothing; a rule across the text still does.
TEST(TexFixtures, DrawnStrokeBesideAParagraphCutsNone) {
  const auto md = "\n\n" + convert("3040-text-beside-a-drawn-cross").body + "\n\n";
  EXPECT_EQ(
      count_of(md,
               "\n\nThe wheel is drawn at the right with its two axles crossing at the hub. Every spoke of "
               "the old wheel was turned by hand from seasoned ash, and the felloes were bent round a "
               "former in steam before they were pinned to the neighbouring spokes. The tyre went on hot "
               "and shrank tight as it cooled, drawing the felloes hard against the spokes, so that the "
               "whole wheel stood true without a single nail or bolt in it anywhere.\n\n---\n\nThe "
               "wheelwright kept no drawings of his own; each wheel was made to the cart it was for.\n\n"),
      1u)
      << md;
  EXPECT_EQ(count_of(md, "---"), 1u) << md;
}

// A slide's block over a row of figures, its title and its sentence on
// the block's fill: walking up from the figures' captions, the sentence was
// kept as text but the title over it taken for one of a drawing's labels
// and left out ("Two mills" lost). A line right atop such a sentence, at
// its left edge and no smaller, heads it.
TEST(TexFixtures, SlideBlockTitleOverFiguresIsKept) {
  const auto md = "\n\n" + convert("3041-slide-block-title-over-figures").body + "\n\n";
  EXPECT_EQ(count_of(md,
                     "\n\nTwo mills\n\nBoth mills stand on the same stream.\n\nFigure 1: The first mill "
                     "Figure 2: The second mill\n\n"),
            1u)
      << md;
}

// A log's entries, each with its section and the class of its change set
// flush right on its last line ("§995 D"): the references were read as a
// column of their own after all the entries; kept beside them, the lines
// they fill out set the measure, so that an entry's full first line read
// as its last, and an entry's last line ran on into the next entry.
TEST(TexFixtures, LogEntriesKeepTheirReferencesAtTheirEnds) {
  const auto md = convert("3060-text-log-entries-with-references-flush-right").body;
  const auto paragraphs = paragraphs_of(md);
  for (const char* entry :
       {"47 Reset the tail of the list properly when the page is built. \u00A7995 D",
        "48 Fix the typo in the computation of the page total. \u00A71004 T",
        "49 Change the logic of the page breaks: the routine reached the output with no best break in one "
        "case, since the badness was too bad. \u00A71005 S",
        "50 Delete the reference of the top mark only when it is set. \u00A71012 M",
        "51 Make the scanner omit the initial brace of the output routine. \u00A7473 F",
        "52 Insert a comma to make the statistics look better. \u00A7639 I",
        "53 Issue an error message for a bad character in a file name. \u00A7771 I",
        "54 Display the dots for omitted stuff in the context routine. \u00A7643 I",
        "55 Show the correct page number when tracing the pages. \u00A7638, 1079, 1315 D",
        "56 Remember to nullify a box after using it. \u00A71079 F",
        "57 Correct the embarrassing bug in the sort, where the key was compared with the wrong word of the "
        "record. \u00A7532, 537 B",
        "58 Unscramble the parameters of the rule routine. \u00A7596 L"})
    EXPECT_EQ(std::count(paragraphs.begin(), paragraphs.end(), entry), 1) << entry << "\n" << md;
  expect_in_order(md, {"\u00A7473 F", "- *About seven good hours", "**14 Mar 1978**", "\u00A7639 I",
                       "\u00A7643 I", "- *That error was very hard", "\u00A7638, 1079, 1315 D"});
}

// A thesis's title page set twice, in its own language and in English, the
// place and year at the foot of each, three pages of text with their folios
// after: on two pages of five the line was taken for a running foot and
// left out of both. Each title page keeps it; the folios still go.
TEST(TexFixtures, PlaceAndYearAtTheFootOfTwoTitlePagesStayText) {
  const auto md = "\n" + convert("3142-text-title-pages-place-and-date-at-their-feet").body + "\n";
  const std::string foot = "\nZagreb, 2019.\n";
  ASSERT_EQ(count_of(md, foot), 2u) << md;
  expect_in_order(md, {"Naslov diplomskog rada", "University of Zagreb", "The Title of the Thesis", "1 Introduction"});
  const size_t first = md.find(foot), second = md.find(foot, first + 1);
  EXPECT_TRUE(md.find("Naslov diplomskog rada") < first && first < md.find("University of Zagreb")) << md;
  EXPECT_TRUE(md.find("The Title of the Thesis") < second && second < md.find("1 Introduction")) << md;
  for (const char* folio : {"\n1\n", "\n2\n", "\n3\n"}) EXPECT_EQ(md.find(folio), std::string::npos) << md;
}

// A song's lines with chords over single letters (gtrcrd): a chord over a
// word's first letter at the line's start leaves that letter a run of one,
// drawn touching the rest of its word, and the two read a space apart ("N
// o hell", "A bove"). The words stay whole wherever the chord stands.
TEST(TexFixtures, ChordOverAWordsFirstLetterLeavesTheWordWhole) {
  auto md = "\n" + convert("3141-text-chord-over-a-word-s-first-letter").body + "\n";
  for (const char* line : {"\nNo hell below us, the sky above,\n", "\nAbove us only the stars that glow,\n",
                           "\nImagine all the people living for today.\n"})
    EXPECT_NE(md.find(line), std::string::npos) << line << "\n" << md;
  expect_in_order(md, {"C F\n", "No hell", "G C\n", "Above us", "F G\n", "Imagine"});
}

// Contents in two columns set close over the sections' text, the white
// between narrower than a banner's: parted down the columns' gutter by
// rows, the text's lines went with the left column and the right column's
// first entries were read after the text. The contents read column by
// column, each entry once with its page number, and the text after them.
TEST(TexFixtures, ContentsColumnsCloseOverTextReadBeforeIt) {
  const auto md = convert("3100-contents-two-columns-rows-level-across").body;
  expect_in_order(
      md, {"# Table of Contents", "\n1 Licence and requirements 1\n", "\n3 Usage 2\n",
           "\n3.5 Chain and ring forms . . . . . . 2\n", "\n3.6 Default settings . . . . . . . . . . 2\n",
           "\n3.7 Colours . . . . . . . . . . . . . . . 2\n", "\n4 Things to do 2\n", "\nReferences 2\n",
           "\nIndex 2\n", "# 1 Licence and requirements", "The package may be copied, shared and changed",
           "# 2 The idea", "from a short description of each boat."});
}

// A short contents in two columns with a rule between them, three rows
// beside two: no white down the page showed the columns, and their rows
// were read across as a table ("1 Motivation | 1 4 Known problems | 2").
// The rule parts them: the left column's entries, then the right one's,
// each whole with its page number.
TEST(TexFixtures, ShortRuledContentsColumnsReadColumnByColumn) {
  const auto md = convert("3101-contents-two-columns-ruled-short").body;
  EXPECT_EQ(md.find("| 1 Motivation"), std::string::npos) << md;
  expect_in_order(
      md, {"# Contents", "**1 Motivation 1**", "**2 Syntax 1**", "**3 Options 1**", "**4 Known problems 2**",
           "**5 Acknowledgements 2**", "# 1 Motivation", "# 2 Syntax", "# 3 Options"});
}

// A contents page with a note over its entries, a full line of the note
// ending in a version number: a contents page's line that ends in a
// number ends its paragraph, and the note was parted there ("either
// version 1.3" | "thereof or any later version"). The note reads whole;
// the entries still end at their page numbers.
TEST(TexFixtures, ContentsPageNoteGoesOnPastItsVersionNumber) {
  const auto md = convert("3102-contents-page-prose-line-ends-in-version").body;
  expect_in_order(md, {"the licence, either version 1.3 thereof or any later version, as long as", "# Contents",
                       "\n**1 Motivation and aims 2**\n", "\n**2 Syntax of the commands 3**\n",
                       "\n2.1 Drawing boats . . .", "\n**4 Known problems 5**\n"});
}

// An index in two columns whose long entries hang their wrapped references
// a little in: the right column's line starts spread over its entries and
// those hung lines, and the right column was taken to begin past its own
// entries, so that the page was read row by row across both columns.
TEST(TexFixtures, IndexColumnWithHungReferencesReadsWhole) {
  const auto md = convert("3160-index-hung-references-widen-the-right-peak").body;
  const auto paragraphs = paragraphs_of(md);
  for (const char* entry : {"`\\printpoint`{`<name>`}{`<format>`}{`<places>`}, 5",
                            "`\\setpointrange`{`<counter>`}{`<low>`}{`<high>`}{`<step>`}, 8", "`\\hspace`, 8",
                            "`\\colorlet`, 7", "`outline`, 3"})
    EXPECT_EQ(std::count(paragraphs.begin(), paragraphs.end(), entry), 1) << entry << "\n" << md;
  expect_in_order(md, {"`\\colorlet`, 7\n\n**D**\n\n`dashed`, 3", "`depth`, 9\n\n**F**",
                       "`\\hspace`, 8\n\n**K**", "`\\loopcount`, 6", "\u2013 `\\hspace`, 8",
                       "`\\pointlist`, 7\n\n**N**", "`outline`, 3\n\n**P**", "**W**\n\n`width`, 4"});
}

// A paper's first page, its contents in the left column and its first
// section beside them: a line of the text that ends in a figure ("version
// 4.1") read as a contents entry ending at its page, which broke the
// paragraph there and took the text's heads beside the contents for
// entries' lines.
TEST(TexFixtures, TextBesideContentsGoesOnPastAFigure) {
  const auto md = convert("3161-contents-beside-text-line-ending-in-a-figure").body;
  const auto paragraphs = paragraphs_of(md);
  const char* whole =
      "Newer copies of this guide are kept at the club house. For a fuller account of how to set out a tally "
      "sheet of the current release, version 4.1 please see the wardens\u2019 handbook kept with the field "
      "kit. "
      "Questions about the tally sheets may be sent to the wardens by post.";
  EXPECT_EQ(std::count(paragraphs.begin(), paragraphs.end(), whole), 1) << md;
  expect_in_order(md, {"**8 Summary 1**", "\n## 1 Introduction\n", "\n## 2 Counting\n",
                       "\n### 2.1 Morning and evening rounds\n", "\n### 2.2 Sheets\n"});
}

// A glyph chart in two halves parted by a rule, each row a code, a glyph
// in its box and its name: three of its four columns were fused first (the
// right half's names set at a pitch of their own against the staggered
// rest), then the fourth beside them. The page's region took the first
// fusing's table and the right half's glyphs and names were lost. Each
// row holds both halves.
TEST(TexFixtures, GlyphChartInTwoHalvesKeepsItsLastColumn) {
  const auto md = convert("3120-table-glyph-chart-in-two-halves").body;
  for (const char* row : {"| 1EA0 | \u1EA0 Adotbelow | 1ECD | \u1ECD odotbelow |",
                          "| 1EB2 | \u1EB2 Abrevehookabove | 1EDF | \u1EDF ohornhookabove |",
                          "| 1ECC | \u1ECC Odotbelow | 1EF9 | \u1EF9 ytilde |"})
    EXPECT_EQ(count_of(md, row), 1u) << row << "\n" << md;
  // The right half's twenty letters with a horn, each once.
  EXPECT_EQ(count_of(md, "horn"), 20u) << md;
}

// Korean prose set by pdfLaTeX: its syllables come from subsets of one
// face, every glyph of a subset one advance, so each subset was taken for
// typewriter type and the prose for code (its heading and sentences in
// backticks, a paragraph fenced). Hangul, as ideographs, says nothing of
// its face; its lines, each in another subset than the next, go on as
// lines of ideographs do.
TEST(TexFixtures, KoreanProseInSubsetFacesIsNoCode) {
  const auto md = convert("3121-text-korean-prose-beside-commands").body;
  EXPECT_EQ(count_of(md, "```"), 0u) << md;
  const auto paragraphs = paragraphs_of(md);
  for (const char* paragraph :
       {"# 글자 사이 간격",
        "한글 문서에서 글자 사이의 간격은 조판할 때 자동으로 정해진다. 사용자는 대개 이 간격을 따로 바꿀 "
        "필요가 없지만, 필요하다면 몇 가지 명령으로 조절할 수 있다. 문단 전체의 행간격을 조절하기 "
        "위해서는 값을 바꾸거나 다른 명령을 쓸 수 있다."})
    EXPECT_EQ(std::count(paragraphs.begin(), paragraphs.end(), paragraph), 1) << paragraph << "\n" << md;
  // The last sentence, after a command, is prose.
  EXPECT_EQ(count_of(md, "를 쓸 수 있다. 이렇게 하면 문서 전체의 행간격이 두 배로 늘어난다."), 1u) << md;
}

// A Persian line turned a quarter left up the margin (a class's stamp): its
// glyphs are drawn as seen from the line's foot up. They read in their
// order once turned, as a level line's do (each word was spelt backwards,
// the words in the order seen); the drawn no-break space between two words
// parts them, where along the page's width every glyph starts at one edge
// and the space read as taken back (a non-joiner); the non-joiner inside
// "پایان‌نامه" stays.
TEST(TexFixtures, PersianLineUpTheMarginReadsInItsOrder) {
  const std::string fixture = "3130-rtl-persian-stamp-up-the-margin";
  const std::string plain = nfkc_form(convert(fixture).body);
  std::ifstream in(varo::testing::source_dir() / "libs/strata/testdata/tex" / (fixture + ".tex"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    size_t a = line.find("\\beginR "), b = line.find("\\endR");
    if (a == std::string::npos || b == std::string::npos) continue;
    std::string text = line.substr(a + 8, b - a - 8);
    for (size_t at; (at = text.find("\u00A0")) != std::string::npos;) text.replace(at, 2, " ");
    lines.push_back(text);
  }
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_EQ(count_of(plain, line), 1u) << line << "\n" << plain;
  EXPECT_EQ(count_of(plain, "\u200C"), 2u) << plain;
}

// A word set lowered after a word at a script's size, both in text italics
// (a glyph class's kind under its name): the two are words of their own, as
// the words beside them are ("baseasc", "toplow" otherwise). A formula's
// subscript after a letter alone stays in its term.
TEST(TexFixtures, WordSetLoweredAfterAWordIsAWordOfItsOwn) {
  auto md = convert("3131-text-word-set-lowered-after-a-word").body;
  expect_each_once(md, {"\u2018*base asc lower top*\u2019 must be told from \u2018*base lower top*\u2019",
                        "*top low* from *top left*:", "The pair xij and the speed vmax stay"});
}

// Church Slavonic's stresses and titlos drawn as marks after their
// letters, raised over them: the accent over the uk reaches over the next
// letter's top, which was read as a line begun anew, and the word came
// apart ("премꙋ́ дрости", "мꙋ́ жъ"); the dropped initial beside the verse
// was then read into the line above ("Б Бꙋ́детъ"). Each word is whole and
// the initial opens its verse; a word space after a Greek letter's tilde
// still parts the sign after it ("α̃ =").
TEST(TexFixtures, AccentDrawnAfterItsLetterKeepsItsWord) {
  const auto md = convert("3090-text-accent-drawn-after-its-letter").body;
  EXPECT_EQ(count_of(md, "the same way, α̃ ="), 1u) << md;
  const auto paragraphs = paragraphs_of(md);
  for (const char* verse :
       {"Бꙋ́детъ тꙋ́ча на тро́скотъ, и҆ премꙋ́дрости на ѧ҆зы́цѣ.",
        "Бл҃же́нъ мꙋ́жъ, и҆́же не и҆́де на совѣ́тъ нечести́выхъ, и҆ на пꙋтѝ грѣ́шныхъ не ста̀, и҆ на сѣда́лищи "
        "гꙋби́телей не сѣ́де: но въ зако́нѣ гдⷭ҇ни во́лѧ є҆гѡ̀, и҆ въ зако́нѣ є҆гѡ̀ поꙋчи́тсѧ де́нь и҆ но́щь. И҆ "
        "бꙋ́детъ ꙗ҆́кѡ дре́во насажде́ное при и҆схо́дищихъ во́дъ, є҆́же пло́дъ сво́й да́стъ во вре́мѧ своѐ."})
    EXPECT_EQ(std::count(paragraphs.begin(), paragraphs.end(), verse), 1) << verse << "\n" << md;
}

// A bitmap head face that draws no lone "f", only the "ff" of
// "Differential" at 27: its ligature had no letters to be measured against
// and fell to an older reading of the control codes ("Difterential"). The
// subsections' bold at its smaller size, read as Cork by its own "f" and
// ligatures on the page before, draws the same letters in one ratio and
// tells it.
TEST(TexFixtures, BitmapHeadFaceWithNoLoneFReadsItsLigatureByItsSiblingFace) {
  auto md = convert("3092-font-bitmap-heading-face-with-no-lone-f").body;
  expect_in_order(md, {"Effects of the flow on manifolds and their offsets in geometry",
                       "# Differential Geometry", "Effects of the offsets on their flow in geometry",
                       "The second chapter writes the offsets of the flow with them as well."});
  EXPECT_EQ(md.find("Difterential"), std::string::npos) << md;
}

// Two-column tables set between rules as booktabs sets them, their names
// too long or too dotted to read as labels ("runic letter berkanan beorc
// rjarkan b", "Appl. Phys. Lett.", a stop before a capital): their rows ran
// into one paragraph between rules, the bold head of the second read as a
// heading. Each is a table under its head, the first whole over the rule
// between its two groups of rows, the text around them paragraphs.
TEST(TexFixtures, TwoColumnTablesFencedByRulesReadAsTables) {
  const auto md = convert("3110-table-two-columns-fenced-by-rules").body;
  EXPECT_EQ(count_of(md, "\n|---|---|\n"), 2u) << md;
  EXPECT_EQ(count_of(md, "\n---\n"), 0u) << md;
  expect_in_order(md,
                  {"\n| Letter name | Key |\n|---|---|\n| runic letter ansuz a | a |\n"
                   "| runic letter berkanan beorc rjarkan b | b |\n",
                   "\n| runic letter iwaz eoh | c |\n| runic letter fehu feoh fe f | f |\n",
                   "\n| runic letter sigel long-branch-sol s | s |\n\nTable 1: Letters and their keys.\n",
                   "\nThe journals each have a class option of their own, set in the table below, and the "
                   "default is the first one.\n",
                   "\n| Journal | class option |\n|---|---|\n| Adv. Phys. | adv |\n",
                   "\n| Appl. Phys. Lett. Mater. | apm |\n",
                   "\n| Rev. Sci. Instrum. | rsi |\n\nTable 2: Journals and their options.\n",
                   "\nText after the tables goes on as a paragraph of its own."});
}

// A verbatim listing broken by the page's end came as two code blocks,
// the second with no language, as its lines showed no sign of one. The
// lines atop the next page go on in the listing, over every break of a
// listing that fills a page of its own too; a listing set smaller opening
// the page after a listing's page stays a listing of its own.
TEST(TexFixtures, ListingBrokenByThePageEndGoesOnInOneBlock) {
  const struct {
    const char* fixture;
    std::vector<const char*> in_order;
    const char* apart;  // a fence that the break opened
  } cases[] = {
      {"3150-code-verbatim-broken-by-page-end",
       {"```python\nimport sys\ndef count(path):\n    counts = [0] * 26\n"
        "    for line in open(path):\n        first = line[:1].lower()\n",
        "$ ./count names.txt\na 12\nb 7\n```\n\n```\n$ ./count empty.txt\na 0\n```"},
       "```\n    for line"},
      {"3152-code-verbatim-over-three-pages",
       {"```\nrate north-1 = 10.0\n", "rate upper-1 = 68.8\nrate lower-1 = 15.5\n",
        "rate upper-6 = 18.8\nrate lower-6 = 55.5\n", "rate outer-9 = 27.7\n```"},
       "```\nrate lower"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto md = convert(c.fixture).body;
    expect_in_order(md, c.in_order);
    EXPECT_EQ(md.find(c.apart), std::string::npos) << md;
  }
}

// Blocks read as listings at a page's end and atop the next that are no
// halves of one: command names set flush right in the margin beside the
// paragraph that describes them, and two examples' code set alike, the
// second numbered from one again, or opening with a command at its margin
// after the first closes its picture there.
TEST(TexFixtures, ListingsOverAPageBreakThatAreNoHalvesOfOneStayApart) {
  const struct {
    const char* fixture;
    std::vector<const char*> in_order;
    const char* joined;
  } cases[] = {
      {"3151-code-listing-then-margin-names-atop-next-page",
       {"  \\draw (b) -- (c);\n\\end{scheme}\n```\n", "\\subreference*", "The reference commands do what"},
       "\\end{scheme}\n    \\reference"},
      {"3153-code-two-examples-over-a-page-break",
       {"4 \\end{pspicture}\n```\n\n```\n1 \\begin{pspicture}(0,0)(5,2)\n",
        "  \\psdots(1,1)(2,2)\n\\end{pspicture}\n```\n\n```\n\\psset{unit=2}\n"},
       "4 \\end{pspicture}\n1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto md = convert(c.fixture).body;
    expect_in_order(md, c.in_order);
    EXPECT_EQ(md.find(c.joined), std::string::npos) << md;
  }
}

// A heading set right under a table of keys, at the first column's left
// edge and narrower than that column, was read as the last key's next
// line ("| order References |"). A cell's next line follows at the rows'
// leading, as a key's wrapped description does; the heading stands a
// blank line and more below, and opens the text after the table.
TEST(TexFixtures, HeadingUnderATableIsNoLineOfItsLastRow) {
  const auto md = convert("3260-table-keys-then-references-heading").body;
  expect_in_order(md, {"| Key | Type | Default |", "| depth of the curve in steps | ordinary | 3 |",
                       "| order | ordinary | 5 |\n\n# References\n\n[1] Anna Berger."});
  EXPECT_EQ(md.find("order References"), std::string::npos) << md;
}

}  // namespace
}  // namespace strata
