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
  use_markdown_layout();
  TestPage p;
  p.content = text_at("F2", 20, 72, 700, "Introduction") +
              text_at("F1", 11, 72, 670, "This paragraph wraps onto a second line of") +
              text_at("F1", 11, 72, 656, "ordinary body text, with a link at the end.") +
              text_at("F1", 11, 72, 630, "1. First item") + text_at("F1", 11, 72, 616, "2. Second item");
  p.links.push_back({200, 652, 300, 668, "https://example.org/end"});
  ParseOptions o;
  o.quiet = true;
  o.output_format = 2;
  auto doc = strata_parse(ParseInput::bytes(make_pdf({p})), o);
  set_markdown_assembler({});
  ASSERT_EQ(doc.page_markdown.size(), 1u);
  const std::string& md = doc.text;
  EXPECT_EQ(md.rfind("# Introduction\n\nThis paragraph wraps onto a second line of ordinary body text", 0),
            0u)
      << md;
  EXPECT_NE(md.find("](https://example.org/end)"), std::string::npos) << md;
  EXPECT_EQ(md.find("[ordinary"), std::string::npos) << "the link covers only its own words: " << md;
  EXPECT_NE(md.find("1. First item\n2. Second item"), std::string::npos) << md;
}

}  // namespace
}  // namespace strata
