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
  static const char* kWords[] = {"river", "stone",  "field",  "cloud",  "maple",  "ocean",
                                 "pine",  "harbor", "valley", "summit", "meadow", "forest"};
  std::string s;
  for (int i = 0; i < words; ++i) s += std::string(i ? " " : "") + kWords[(seed * 7 + i * 5) % 12];
  return s;
}

std::string segment(float x0, float y0, float x1, float y1, float width = 0.6f) {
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
      float y = top - 12 - row_pitch * (r + 1);
      s += text_at("F1", 10, 80, y, names[r]) + text_at("F1", 10, 200, y, std::to_string(10 + r)) +
           text_at("F1", 10, 300, y, "0." + std::to_string(r + 1));
    }
    return s;
  };
  std::string booktabs = segment(72, top, 400, top, 1) + segment(72, top - 16, 400, top - 16) +
                         segment(72, top - 64, 400, top - 64, 1) + table_text(16);
  std::string open_grid;  // four row rules: too few for a regular family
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
    for (size_t at = 0; (at = md.find("\n---\n", at)) != std::string::npos; ++at) ++breaks;
    EXPECT_EQ(breaks, 1u) << c.name << "\n" << md;
  }
}

}  // namespace
}  // namespace strata
