// Real PDFs made by pdflatex and xelatex (testdata/tex, rebuilt by its
// make_tex_fixtures.sh), converted the way the program converts a PDF: parse,
// then the document layout. Each fixture shows one fault seen on TeX output.
#include <gtest/gtest.h>

#include <regex>

#include "libs/strata/layout/pdf_markdown.h"
#include "libs/strata/parser.h"
#include "testing/run_varo.h"

namespace strata {
namespace {

struct Converted {
  std::string body;
  std::optional<std::string> title;
};

Converted convert(const std::string& name) {
  auto path = varo::testing::source_dir() / "libs/strata/testdata/tex" / (name + ".pdf");
  ParseOptions o;
  o.quiet = true;
  o.output_format = 2;
  o.assemble_text = false;
  auto doc = strata_parse(ParseInput::path(path), o);
  auto md = pdf_markdown_from_pages(std::move(doc.pages), doc.outline, doc.images, {});
  return {md.body, md.first_heading};
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

// The Markdown lines that are headings, as "level text".
[[maybe_unused]] std::vector<std::string> headings(const std::string& body) {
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

TEST(TexFixtures, OneLineParagraphStandsAlone) {
  auto md = convert("03-two-line-paragraph").body;
  EXPECT_EQ(md,
            "First paragraph of one line only.\n\n"
            "The second paragraph is long enough to wrap onto a second line of the page, so that its last "
            "line is short.\n\n"
            "The third paragraph is also long enough to wrap onto a second line of the page, and it ends "
            "here.");
}

}  // namespace
}  // namespace strata
