#include "core/web/html_markdown.h"

#include <gtest/gtest.h>

#include <string>

namespace varo {
namespace {

// Spaces at the edges of a link or a picture's alt text belong outside the brackets; left inside,
// the writer has to spell the last one "&#32;". Shapes from saved news pages: a teaser link holding
// a picture, a label and a block title; an alt text with a line break before its closing quote.
TEST(HtmlMarkdownLinks, EdgeSpacesStayOutsideTheBrackets) {
  struct Case {
    const char* name;
    const char* html;
    const char* markdown;
  };
  const Case cases[] = {
      {"block title inside a link",
       "<section><a href=\"/t\"> <img src=\"t.jpg\" alt=\"\"/> <span>Read Article</span>\n"
       "   <div class=\"title\">How to Make a Tutu</div>\n   </a></section>",
       "[![](t.jpg) Read Article How to Make a Tutu](/t)\n"},
      {"picture and a trailing space", "<p><a href=\"/p\"><img src=\"p.jpg\"> </a></p>",
       "[![](p.jpg)](/p)\n"},
      {"alt text ending in a line break",
       "<p><a href=\"/h\"><img src=\"h.gif\" alt=\"To the story\n\"></a></p>",
       "[![To the story](h.gif)](/h)\n"},
      {"two links side by side",
       "<section><a href=\"/a\">Read <div>more</div> </a><a href=\"/b\">Next</a></section>",
       "[Read more](/a) [Next](/b)\n"},
      {"spaces inside a word run stay", "<p><a href=\"/c\">a <b>b</b> c</a></p>", "[a **b** c](/c)\n"},
  };
  for (const auto& c : cases) {
    const std::string md = html_markdown_convert(c.html);
    EXPECT_EQ(md, c.markdown) << c.name;
    EXPECT_EQ(md.find("&#32;"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace varo
