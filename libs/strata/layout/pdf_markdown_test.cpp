#include "libs/strata/layout/pdf_markdown.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace strata
