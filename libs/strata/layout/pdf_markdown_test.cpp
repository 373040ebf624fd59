/*
 * Builds small PDF pages from text and stroke operators, runs them through strata_parse and checks
 * the Markdown string that comes back. Positions are in PDF space, y growing upwards, so each
 * later line of a block has a smaller y. The later tests share their parse options through
 * markdown_of and draw filler lines and rules with prose and segment. Checks match exact
 * substrings or compare where they stand, so spacing and line breaks count.
 */
#include "libs/strata/layout/pdf_markdown.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "libs/strata/parser.h"
#include "libs/strata/test_pdf.h"

namespace strata {
namespace {

using strata::testing::make_pdf;
using strata::testing::TestPage;
using strata::testing::text_at;

TEST(PdfLayout, ParsedPdfBecomesMarkdown) {
  TestPage p;
  p.content = text_at("F2", 18, 72, 720, "Results") +
              text_at("F1", 11, 72, 690, "The measured values were consis-") +
              text_at("F1", 11, 72, 676, "tent across runs; see the table.") +
              text_at("F1", 11, 72, 650, "3. Third") + text_at("F1", 11, 72, 636, "4. Fourth");
  p.links.push_back({200, 672, 260, 688, "https://example.org/t"});
  ParseOptions options;
  options.quiet = true;
  options.output_format = 2;
  auto doc = strata_parse(ParseInput::bytes(make_pdf({p})), options);
  ASSERT_EQ(doc.page_markdown.size(), 1u);
  const std::string& md = doc.text;
  // rfind from position 0 can match only at the start, so this is a prefix test. It stops at
  // "runs; " because link markup may open in the words after it. "consis-" over "tent" must come
  // out joined, its hyphen gone.
  EXPECT_EQ(md.rfind("# Results\n\nThe measured values were consistent across runs; ", 0), 0u) << md;
  EXPECT_NE(md.find("](https://example.org/t)"), std::string::npos) << md;
  EXPECT_EQ(md.find("[The"), std::string::npos) << "the link covers only its own words: " << md;
  EXPECT_NE(md.find("3. Third\n4. Fourth"), std::string::npos) << md;
}

std::string markdown_of(const std::vector<TestPage>& pages) {
  ParseOptions options;
  options.quiet = true;
  options.output_format = 2;
  return strata_parse(ParseInput::bytes(make_pdf(pages)), options).text;
}

// Distinct words, so that no two lines look alike.
std::string prose(int seed, int words) {
  // Five and twelve share no factor, so a line takes all twelve words before one repeats: prose(0,
  // 3) picks indices 0, 5 and 10, "river ocean meadow". Seeds 0 to 11 each open with another word;
  // seed 12 gives seed 0's line again.
  static const char* kWords[] = {"river", "stone",  "field",  "cloud",  "maple",  "ocean",
                                 "pine",  "harbor", "valley", "summit", "meadow", "forest"};
  std::string s;
  for (int i = 0; i < words; ++i) s += std::string(i ? " " : "") + kWords[(seed * 7 + i * 5) % 12];
  return s;
}

std::string segment(float x0, float y0, float x1, float y1, float width = 0.6f) {
  // %g writes a float in at most 12 characters, so five numbers and 13 characters of operators
  // need 74 bytes with the terminator.
  char b[96];
  std::snprintf(b, sizeof b, "%g w %g %g m %g %g l S\n", width, x0, y0, x1, y1);
  return b;
}

TEST(PdfLayout, RulesFramingATableAreNotThematicBreaks) {
  const float top = 650;
  auto table_text = [&](float row_pitch) {
    std::string s = text_at("F1", 10, 80, top - 12, "Name") + text_at("F1", 10, 200, top - 12, "Count") +
                    text_at("F1", 10, 300, top - 12, "Ratio");
    const char* names[] = {"alder", "birch", "cedar"};
    for (int r = 0; r < 3; ++r) {
      // With top at 650 and a pitch of 16 the rows stand at 622, 606 and 590, between the head at
      // 638 and the closing rule at 586.
      float y = top - 12 - row_pitch * (r + 1);
      s += text_at("F1", 10, 80, y, names[r]) + text_at("F1", 10, 200, y, std::to_string(10 + r)) +
           text_at("F1", 10, 300, y, "0." + std::to_string(r + 1));
    }
    return s;
  };
  std::string booktabs = segment(72, top, 400, top, 1) + segment(72, top - 16, 400, top - 16) +
                         segment(72, top - 64, 400, top - 64, 1) + table_text(16);
  std::string open_grid;  // four row rules: too few for a regular family
  // The rules stand at 650, 634, 618 and 586. rule_lattice_flags marks only runs of five or more
  // heights at one pitch; these four, with gaps of 16, 16 and 32, make none.
  for (float y : {top, top - 16, top - 32, top - 64}) open_grid += segment(72, y, 400, y);
  open_grid += table_text(16);
  struct Case {
    const char* name;
    std::string table;
  } cases[] = {{"top, header and bottom rules", booktabs}, {"an open grid", open_grid}};
  for (const auto& c : cases) {
    TestPage p;
    for (int l = 0; l < 4; ++l) p.content += text_at("F1", 10, 72, 720 - 13 * l, prose(l, 10));
    p.content += c.table;
    for (int l = 0; l < 4; ++l) p.content += text_at("F1", 10, 72, 540 - 13 * l, prose(l + 4, 10));
    // A rule between two paragraphs further down stays a thematic break.
    p.content += segment(72, 470, 500, 470);
    for (int l = 0; l < 3; ++l) p.content += text_at("F1", 10, 72, 450 - 13 * l, prose(l + 8, 10));
    std::string md = markdown_of({p});
    EXPECT_NE(md.find("| Name | Count | Ratio |\n|---|---|---|\n| alder |"), std::string::npos)
        << c.name << "\n"
        << md;
    size_t breaks = 0;
    // The table's separator row starts with a pipe, so it does not match. The one break expected
    // is the rule at y 470: none would mean it was lost, more that a table rule came out as a
    // break.
    for (size_t at = 0; (at = md.find("\n---\n", at)) != std::string::npos; ++at) ++breaks;
    EXPECT_EQ(breaks, 1u) << c.name << "\n" << md;
  }
}

TEST(PdfLayout, TableBordersInAColumnLeaveTheColumnJoinAlone) {
  // The left column holds a table between three rules, then a paragraph
  // that runs on into the right column.
  TestPage p;
  for (int l = 0; l < 4; ++l)
    p.content += text_at("F1", 10, 72, 720 - 12.5f * l, prose(l, 6) + (l == 3 ? "." : ""));
  const float top = 660;
  p.content += segment(72, top, 290, top, 1) + segment(72, top - 16, 290, top - 16) +
               segment(72, top - 64, 290, top - 64, 1);
  p.content += text_at("F1", 10, 80, top - 12, "Name") + text_at("F1", 10, 160, top - 12, "Count") +
               text_at("F1", 10, 230, top - 12, "Ratio");
  const char* names[] = {"alder", "birch", "cedar"};
  for (int r = 0; r < 3; ++r) {
    float y = top - 28 - 14 * r;
    p.content += text_at("F1", 10, 80, y, names[r]) + text_at("F1", 10, 160, y, std::to_string(10 + r)) +
                 text_at("F1", 10, 230, y, "0." + std::to_string(r + 1));
  }
  // The last line, at 482.5, breaks off without a stop, and the right column opens in lower case
  // at 720, so the sentence has to be joined from the foot of one column to the top of the other.
  for (int l = 0; l < 8; ++l)
    p.content += text_at("F1", 10, 72, 570 - 12.5f * l, l == 7 ? "the values of" : "Left " + prose(l + 3, 5));
  for (int l = 0; l < 8; ++l)
    p.content +=
        text_at("F1", 10, 320, 720 - 12.5f * l, l == 0 ? "the river rose" : "right " + prose(l + 6, 5));
  std::string md = markdown_of({p});
  EXPECT_NE(md.find("| Name | Count | Ratio |"), std::string::npos) << md;
  EXPECT_EQ(md.find("\n---\n"), std::string::npos) << md;
  EXPECT_NE(md.find("the values of the river rose"), std::string::npos) << md;
}

TEST(PdfLayout, FullWidthTableBetweenTwoColumnsStaysWhole) {
  // Two columns of text, a five-column table across both whose middle
  // column gap falls on the gutter, then two columns again. Each line is
  // tagged with its column and place so that the reading order shows.
  TestPage p;
  auto column = [&](const char* tag, float x, float top) {
    for (int l = 0; l < 10; ++l)
      p.content += text_at("F1", 10, x, top - 12.5f * l, tag + std::to_string(l) + " " + prose(l, 6));
  };
  column("LT", 72, 720);
  column("RT", 320, 720);
  // The fourth table column starts at x 320, exactly where the right text column does, so a cut
  // along the gutter would part Nitrate from Phosphate.
  const float top = 594, xs[] = {72, 150, 230, 320, 420};
  const char* head[] = {"Site", "Depth", "Nitrate", "Phosphate", "Flow"};
  for (int c = 0; c < 5; ++c) p.content += text_at("F2", 10, xs[c], top, head[c]);
  for (int r = 1; r <= 4; ++r)
    for (int c = 0; c < 5; ++c)
      p.content += text_at("F1", 10, xs[c], top - 14 * r, c ? std::to_string(r * 3 + c) + ".5" : prose(r, 1));
  column("LB", 72, 525);
  column("RB", 320, 525);
  std::string md = markdown_of({p});
  EXPECT_NE(md.find("| Site | Depth | Nitrate | Phosphate | Flow |\n|---|---|---|---|---|\n"),
            std::string::npos)
      << md;
  // The last row, r = 4: r * 3 + c gives 13 to 16 for columns 1 to 4, after the word "maple" from
  // prose(4, 1).
  EXPECT_NE(md.find("| " + prose(4, 1) + " | 13.5 | 14.5 | 15.5 | 16.5 |"), std::string::npos) << md;
  // Upper columns, the table, then the lower columns.
  size_t lt = md.find("LT9"), rt = md.find("RT0"), table = md.find("| Site"), lb = md.find("LB0"),
         rb = md.find("RB0");
  // npos is the largest size_t, so a missing RB0 would satisfy the last comparison below; any
  // other missing tag breaks the chain by itself.
  ASSERT_NE(rb, std::string::npos) << md;
  EXPECT_TRUE(lt < rt && rt < table && table < lb && lb < rb) << md;

  // A small table inside the left column beside column text stays in its
  // column: the right column is read in one piece after it.
  TestPage q;
  for (int l = 0; l < 20; ++l)
    q.content += text_at("F1", 10, 320, 720 - 12.5f * l, "R" + std::to_string(l) + " " + prose(l, 6));
  for (int l = 0; l < 6; ++l)
    q.content += text_at("F1", 10, 72, 720 - 12.5f * l, "L" + std::to_string(l) + " " + prose(l + 3, 6));
  // The rows run from 632 down to 582, half a point off lines R7 to R11 of the right column, so
  // they look level with them and could be taken for one wide table.
  for (int r = 0; r < 5; ++r)
    q.content += text_at("F1", 10, 72, 632 - 12.5f * r, prose(r + 6, 1)) +
                 text_at("F1", 10, 200, 632 - 12.5f * r, std::to_string(r + 40));
  for (int l = 0; l < 6; ++l)
    q.content += text_at("F1", 10, 72, 560 - 12.5f * l, "M" + std::to_string(l) + " " + prose(l + 5, 6));
  md = markdown_of({q});
  // The trailing space keeps "R1 " from matching "R10 ", which the loop below needs too.
  size_t r0 = md.find("R0 "), r19 = md.find("R19 "), m5 = md.find("M5 ");
  ASSERT_NE(r19, std::string::npos) << md;
  EXPECT_TRUE(m5 < r0 && r0 < r19) << md;
  for (int l = 1; l < 20; ++l)
    EXPECT_LT(md.find("R" + std::to_string(l - 1) + " "), md.find("R" + std::to_string(l) + " "));
}

TEST(PdfLayout, NumberedRunningHeadsOfATwoPagePaper) {
  // Running heads that differ between the two pages are never repeated
  // texts; the page numbers they carry step like the pages do.
  struct Case {
    const char* name;
    const char* first_top;
    const char* first_bottom;
    const char* second_top;
    bool dropped;  // the heads leave the Markdown
  } cases[] = {
      {"alternating heads", "Short Title of the Paper 7", nullptr, "8 A. Author and B. Author", true},
      {"number in the first page's foot", nullptr, "Letters in Hydrology 12", "B. Author et al. 13", true},
      {"numbers that do not step", "Field notes 3", nullptr, "Other remarks 9", false},
  };
  // NumberedHeadTally pairs lines on neighbouring pages whose numbers step as the pages do. 7 then
  // 8 and 12 then 13 step by one, whichever edge or end of the line holds the number; 3 then 9
  // does not, so those heads stay.
  for (const auto& c : cases) {
    std::vector<TestPage> pages(2);
    for (int p = 0; p < 2; ++p)
      for (int l = 0; l < 12; ++l)
        pages[p].content += text_at("F1", 10, 72, 700 - 13 * l, prose(l + 12 * p, 10) + (l == 11 ? "." : ""));
    if (c.first_top) pages[0].content += text_at("F1", 8, 72, 760, c.first_top);
    if (c.first_bottom) pages[0].content += text_at("F1", 8, 72, 40, c.first_bottom);
    pages[1].content += text_at("F1", 8, 72, 760, c.second_top);
    std::string md = markdown_of(pages);
    for (const char* head : {c.first_top, c.first_bottom, c.second_top}) {
      if (!head) continue;
      // One comparison serves both outcomes: the head must be absent where dropped is true and
      // present where it is false.
      EXPECT_EQ(md.find(head) == std::string::npos, c.dropped) << c.name << ": " << head << "\n" << md;
    }
    EXPECT_NE(md.find(prose(23, 10) + "."), std::string::npos) << c.name << "\n" << md;
  }
}

}  // namespace
}  // namespace strata
