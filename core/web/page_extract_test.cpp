/*
 * Feeds small hand-written pages to the content extraction and checks which text, title and markup
 * come out. The first tests call the shared HTML helpers, the counts and the single strategies
 * directly. Later ones go through default_extract, which chooses among the strategies, or through
 * html_local_to_markdown, which ends in Markdown. Tests that pin a strategy's output compare the
 * whole fragment byte for byte, while the Markdown tests look for phrases that must be present or
 * absent. Each test builds its own input from constants and the small text builders here, so the
 * tests can run in any order.
 */
#include "core/web/page_extract.h"

#include <gtest/gtest.h>

#include "core/convert/html_local.h"
#include "core/web/html_markdown.h"
#include "core/web/page_html.h"

namespace varo {
namespace {

// Joins n copies of s with nothing between them, so a caller that wants separate words or
// sentences ends s with a blank. That last blank stays in the text, and the exact comparisons
// below expect it back unchanged. With n of 0 the result is empty.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PageHtml, SharedOperations) {
  // Tag names match in any letter case, and an element goes together with its content, line breaks
  // included. A script that is never closed is left as it stands; removing to the end of the input
  // instead would lose the rest of a page.
  const std::vector<std::pair<std::string, std::string>> strip = {
      {"a<SCRIPT type=x>1\n2</script>b<Style>c</STYLE>d", "abd"},
      {"a<script>never closed", "a<script>never closed"},
  };
  for (const auto& [in, out] : strip) EXPECT_EQ(strip_script_style(in), out) << in;
  // A double-quoted data-src becomes src. In the first case the placeholder src follows the
  // closing quote without a blank and is dropped. With a blank between them both stay, and an HTML
  // parser keeps the first of two equal attributes, so a.png wins in the second case and first.png
  // in the third. The single-quoted form passes through unchanged.
  const std::vector<std::pair<std::string, std::string>> lazy = {
      {R"(<img data-src="a.png"src="blank.gif" alt="x">)", R"(<img src="a.png" alt="x">)"},
      {R"(<img data-src="a.png" src="blank.gif">)", R"(<img src="a.png" src="blank.gif">)"},
      {R"(<img src="first.png" data-src="late.png">)", R"(<img src="first.png" src="late.png">)"},
      {R"(<img data-src='single.png'>)", R"(<img data-src='single.png'>)"},
  };
  for (const auto& [in, out] : lazy) EXPECT_EQ(lazy_image_fix(in), out) << in;
  meta::HtmlDoc doc("<title> Page </title><h1> </h1><h1>Second</h1>");
  // The selectors are tried in the order given, and a selector counts only by its first match: the
  // first h1 is blank, so the search moves on to title although a second h1 has text. The result
  // is trimmed.
  EXPECT_EQ(first_selector_text(doc, {"h1", "title"}), "Page");
  // A selector that cannot be parsed is passed over like one without a match, and when none is
  // left the result is the empty string.
  EXPECT_EQ(first_selector_text(doc, {"[[bad", "p"}), "");
}

TEST(PageExtractCounts, MarkersAndTokens) {
  // Two promo markers, one banner, one paywall and one app_icons make 5. The last two stand side
  // by side, each with slashes of its own, so neither takes a byte from the other.
  EXPECT_EQ(banner_marker_count("/promo/x /promo/ /banner/ /paywall//app_icons/"), 5u);
  // The count is a plain byte search: the blank and the line break after the tag name count, while
  // the capital A and the tab do not.
  EXPECT_EQ(link_tag_count("<a href=1><a\nhref=2><A href=3><a\thref=4>"), 2u);
  // A whole part of the split word has to match, not a piece of it. So "nav_breadcrumb_x" gives
  // nav, breadcrumb and x and is accepted, while "breadcrumbtrail" is a single part and is
  // refused.
  const std::vector<std::pair<std::string, bool>> tokens = {{"site-breadcrumbs", true},
                                                            {"breadcrumb", true},
                                                            {"nav_breadcrumb_x", true},
                                                            {"breadcrumbtrail", false},
                                                            {"crumbs", false}};
  for (const auto& [w, expected] : tokens) EXPECT_EQ(breadcrumb_token(w), expected) << w;
}

TEST(WechatArticle, TakesTheArticleBodyWhenItHoldsEnoughText) {
  // Ten copies of four characters give 40 characters, or 120 bytes in UTF-8. The failing page
  // below has 29 characters besides its blanks, so the minimum lies between the two.
  const std::string body = repeat("正文内容", 10);
  const std::string page =
      "<title>T</title><h1 id=\"activity-name\"> 标题 </h1><div id=\"js_content\">"
      "<p>" +
      body + "</p><img data-src=\"p.jpg\"><script>var a=1;</script></div>";
  auto r = wechat_article_extract(page);
  ASSERT_TRUE(r);
  // The heading with the id activity-name gives the title, trimmed, and wins over the title
  // element's "T".
  EXPECT_EQ(r->title, "标题");
  // The result is the inner markup of js_content without the div itself. The script is gone, and
  // the image's data-src has become src, so the picture would show without the page's own scripts.
  EXPECT_EQ(r->html, "<p>" + body + "</p><img src=\"p.jpg\">");
  // Too little text (scripts and blanks do not count), or no sign of an article page.
  EXPECT_FALSE(wechat_article_extract("<h1 id=\"activity-name\">t</h1><div id=\"js_content\"><p>" +
                                      repeat(" 字", 29) + "</p><script>" + body + "</script></div>"));
  // The body is long enough here, but the id js_content alone does not make a page an article
  // page, since other sites may use the same id.
  EXPECT_FALSE(wechat_article_extract("<div id=\"js_content\"><p>" + body + "</p></div>"));
  auto og = wechat_article_extract(
      "<title>Tab</title><meta property=\"og:title\" content=\"  \"><div id=\"js_content\" "
      "class=\"rich_media_content\">" +
      body + "</div>");
  ASSERT_TRUE(og);
  // There is no activity-name heading, and the og:title holds only blanks, which counts as no
  // title. The title element is what remains.
  EXPECT_EQ(og->title, "Tab");
}

TEST(NextData, LongestBodyOfThePageProperties) {
  // Wraps JSON in a script element. The default attribute marks it as JSON data by its type; the
  // cases that need a second script pass the id __NEXT_DATA__ instead, so that the two ways of
  // finding the data can be told apart.
  auto page = [](const std::string& json, const char* attrs = "type=\"application/json\"") {
    return std::string("<script ") + attrs + ">" + json + "</script>";
  };
  const std::string b200(200, 'x'), b199(199, 'x');
  // `expected` holds the title and then the body; nullopt means that the strategy must find
  // nothing.
  struct Case {
    const char* name;
    std::string html;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  // The first two cases sit on both sides of the length limit: 200 bytes pass, 199 do not. The
  // first also shows that an empty title is skipped in favour of headline. The depth is counted
  // from pageProps: a, then b may hold the body, but c below them is too deep. The last two differ
  // only in the first script: readable JSON without props settles the matter with no result, while
  // unreadable JSON lets the script with the id be tried.
  const std::vector<Case> cases = {
      {"200 bytes", page(R"({"props":{"pageProps":{"title":"","headline":"H","body":")" + b200 + R"("}}})"),
       std::pair{std::string("H"), b200}},
      {"199 bytes", page(R"({"props":{"pageProps":{"body":")" + b199 + R"("}}})"), std::nullopt},
      {"two levels down is found", page(R"({"props":{"pageProps":{"a":{"b":{"html":")" + b200 + R"("}}}}})"),
       std::pair{std::string(), b200}},
      {"three levels down is not",
       page(R"({"props":{"pageProps":{"a":{"b":{"c":{"html":")" + b200 + R"("}}}}}})"), std::nullopt},
      {"valid JSON without props ends the search",
       page("{}") + page(R"({"props":{"pageProps":{"body":")" + b200 + R"("}}})", "id=\"__NEXT_DATA__\""),
       std::nullopt},
      {"invalid JSON falls through",
       page("{oops") + page(R"({"props":{"pageProps":{"body":")" + b200 + R"("}}})", "id=\"__NEXT_DATA__\""),
       std::pair{std::string(), b200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = next_data_extract(c.html);
    // Stops the test when presence differs, so that the lines after it never read an empty
    // optional. A case that expects nothing is done at the check that follows.
    ASSERT_EQ(r.has_value(), c.expected.has_value());
    if (!r) continue;
    EXPECT_EQ(r->title, c.expected->first);
    EXPECT_EQ(r->html, c.expected->second);
  }
}

TEST(BroadExtract, ContainersAndBreadcrumbs) {
  // 127 bytes with its tags. Two of them make a container long enough to be used, while the 160
  // bytes of text at the end of the test are too few.
  const std::string para = "<p>" + std::string(120, 'w') + "</p>";
  // A long main with a breadcrumb trail and, on a page with articles, a nav.
  auto main =
      broad_extract("<title>T</title><main><div class=\"site-Breadcrumbs\">Home &gt; A</div><nav>n</nav>" +
                    para + para + "<div class=\"breadcrumbtrail\">kept</div></main><article>x</article>");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->title, "T");
  // The class site-Breadcrumbs matches in spite of its capital letter, and the nav goes as well.
  // The class breadcrumbtrail is one word of its own, so its block stays. The article after the
  // main element adds nothing, because containers of different kinds are not mixed.
  EXPECT_EQ(main->html, para + para + "<div class=\"breadcrumbtrail\">kept</div>");
  // The raw form still has the trail, so a comparison can use the container as it was before the
  // removal.
  EXPECT_NE(main->raw_html.find("Home &gt; A"), std::string::npos);
  // A short main is passed over; two long articles are joined by a rule, nested ones counted once.
  auto articles =
      broad_extract("<main>short</main><h1>Head</h1><article>" + para +
                    "<article>inner inner inner inner inner inner inner inner</article></article>"
                    "<article><ol itemtype=\"https://schema.org/BreadcrumbList\"><li>a</li></ol>" +
                    para + "</article>");
  ASSERT_TRUE(articles);
  // The page has no title element, so the text of its h1 serves.
  EXPECT_EQ(articles->title, "Head");
  EXPECT_EQ(articles->html,
            para + "<article>inner inner inner inner inner inner inner inner</article>\n<hr>\n" + para);
  // Two articles of 60 and 100 bytes make too little.
  EXPECT_FALSE(broad_extract("<article>" + std::string(60, 'a') + "</article><article>" +
                             std::string(100, 'b') + "</article>"));
}

// The text is 276 bytes long, and two copies in one container are what the tests below use as a
// clear article. The blank before the closing tag is part of it, so whole-fragment comparisons
// also show that the extraction leaves the text's spacing alone.
const std::string kArticle = "<p>" + repeat("The article text goes on, and on, with words. ", 6) + "</p>";

TEST(Readability, ChoosesTheContentAndKeepsContentTables) {
  const std::string page =
      "<html><head><title>Post</title></head><body><div class=\"menu\"><a href=/>Home</a></div>"
      "<div id=\"content\">" +
      kArticle + kArticle +
      "<table><tr><td>alpha</td><td>1</td></tr></table></div>"
      "<div class=\"sidebar\"><p>" +
      repeat("<a href=/x>other story</a> ", 5) + "</p></div></body></html>";
  auto r = readability_extract(page, "https://example.com/post");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "Post");
  // Only the inner markup of the content div comes back; the menu before it and the link-filled
  // sidebar after it are left out. The tbody is not in the input: an HTML parser inserts it around
  // table rows, so the expected text has to contain it.
  EXPECT_EQ(r->html, kArticle + kArticle + "<table><tbody><tr><td>alpha</td><td>1</td></tr></tbody></table>");
}

TEST(DefaultExtract, StrategiesInOrder) {
  // A good scored result on a page without sections is taken as it is.
  const std::string plain = "<title>P</title><div>" + kArticle + kArticle + "</div>";
  auto r = default_extract(plain, "https://example.com/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->html, kArticle + kArticle);
  // A poor scored result (one section; the other is too slight to join it)
  // gives way to the broad extraction, whose title is used.
  const std::string text = repeat("s, ", 40);
  // Each section wraps its text in a div, and the broad extraction gives back the inside of the
  // section with that div kept. The expected fragment therefore starts at the div and not at the
  // section.
  const std::string sec = "<section><div><p>" + text + "</p></div></section>";
  const std::string closing = "<div><p>This closing remark is short, and kept.</p></div>";
  auto broad = default_extract("<title>T</title><h1>Broad</h1>" + sec + "<section>" + closing + "</section>",
                               "https://example.com/");
  ASSERT_TRUE(broad);
  // The two titles differ so that the answer shows which strategy was used: "Broad" is the h1,
  // which the broad extraction takes before the title element's "T".
  EXPECT_EQ(broad->title, "Broad");
  EXPECT_EQ(broad->html, "<div><p>" + text + "</p></div>\n<hr>\n" + closing);
  // A scored result that reads as JSON is never returned, not even as the last resort.
  EXPECT_FALSE(
      default_extract("{\"k\": 1}<p>This paragraph has more than 25 characters.</p>", "https://e.com/"));
  // A short page still gives its scored result as the last resort.
  auto tiny = default_extract("<p>Just one short line here.</p>", "https://example.com/");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->html, "<p>Just one short line here.</p>");
}

TEST(DefaultExtract, BannerHeavyBroadResultLosesToTheScoredOne) {
  // Sections full of promotion links are far longer than the article, but rejected.
  const std::string promo = "<section><p>" + repeat("<a href=\"/promo/x?utm_source=a\">deal</a> ", 3) +
                            std::string(300, 'p') + "</p></section>";
  const std::string page = "<title>T</title><main><div id=\"content\">" + kArticle + kArticle + "</div>" +
                           promo + promo + "</main>";
  auto r = default_extract(page, "https://example.com/");
  ASSERT_TRUE(r);
  // Both copies of the article and nothing else: the promotion sections lie in the same main
  // element, so an answer from the broad extraction would contain them.
  EXPECT_EQ(r->html, kArticle + kArticle);
}

TEST(LocalHtml, NavigationAndSidebarsStayOut) {
  const std::string page =
      "<html><head><title>Notes</title></head><body><nav><ul><li><a href=/a>A link</a></li></ul></nav>"
      "<div class=\"post\"><h1>Notes</h1>" +
      kArticle + kArticle + "</div><div class=\"footer\">Copyright</div></body></html>";
  const std::string md = html_local_to_markdown(page);
  EXPECT_EQ(md.find("A link"), std::string::npos) << md;
  EXPECT_EQ(md.find("Copyright"), std::string::npos) << md;
  // Dropping the navigation and the footer must not take the heading along, although it stands in
  // the same div as the article text.
  EXPECT_NE(md.find("# Notes"), std::string::npos) << md;
  EXPECT_NE(md.find("The article text goes on"), std::string::npos) << md;
  // A short ordered list of steps, with a list nested in it, is content.
  const std::string steps = html_local_to_markdown(
      "<html><head><title>T</title></head><body><article><h1>Title</h1>" + kArticle +
      "<ol><li>收集气象数据</li><li>建立模型<ul><li>子项一</li><li>子项二</li></ul></li></ol>" + kArticle +
      "</article></body></html>");
  // Lists are easily taken for navigation, so the number before the first step shows that the list
  // survived as a list, and the nested item shows that the inner one was not cut out of it.
  EXPECT_NE(steps.find("1. 收集气象数据"), std::string::npos) << steps;
  EXPECT_NE(steps.find("子项二"), std::string::npos) << steps;
  const std::string noted = html_local_to_markdown(
      "<div class=\"post\">" + kArticle + "<div class=\"note\">Be careful.</div>" + kArticle + "</div>");
  // The class "note" names a remark that belongs to the text and must not be treated as furniture,
  // even though the block is short and sits between two long paragraphs.
  EXPECT_NE(noted.find("Be careful."), std::string::npos) << noted;
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

TEST(DefaultExtract, PagesTooDeepToParseAreLeftWhole) {
  // Ten levels more than the nesting limit, opened and closed in balance, so the depth alone is
  // what sets this page apart.
  const std::string deep = "<body>" + repeat("<div>", kMaxTagNesting + 10) + "<p>deep text</p>" +
                           repeat("</div>", kMaxTagNesting + 10) + "</body>";
  EXPECT_FALSE(default_extract(deep, "https://example.com/"));
  // Nothing from the extraction does not mean nothing for the reader: the conversion goes on with
  // the page as a whole, and the text at the bottom of the nesting is still in the Markdown.
  EXPECT_NE(html_local_to_markdown(deep).find("deep text"), std::string::npos);
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// The heading stands before the block and not inside it, so a block chosen by its own content does
// not bring its heading along; the heading has to be fetched from the sibling in front. It is
// written as h3, and the joined result below has h2, which shows that it was written anew.
std::string answer(const std::string& heading, const std::string& cls, const std::string& text) {
  return "<h3>" + heading + "</h3><div class=\"" + cls + "\"><p>" + text + "</p></div>";
}

TEST(Readability, TwoEquivalentBlocksUnderTheirOwnHeadings) {
  // The first block reads a little longer, so it is the best candidate.
  const std::string a = repeat("First answer explains the matter, step by step. ", 6);
  const std::string b = repeat("Second answer takes another road, with care. ", 4);
  const std::string c = repeat("Third answer adds yet another view, briefly. ", 4);
  // Puts the blocks side by side under one parent. That makes them siblings, each with its own
  // heading directly before it.
  auto page = [](const std::string& blocks) {
    return "<html><head><title>Q</title></head><body><div class=\"wrap\"><div class=\"answers\">" + blocks +
           "</div></div></body></html>";
  };
  const std::string two = page(answer("One &amp; all", "answer active", a) + answer("Two ·", "answer", b));
  auto r = readability_extract(two, "https://example.com/q");
  ASSERT_TRUE(r);
  // Several rules meet here. The classes "answer active" and "answer" still count as equivalent.
  // The escaped ampersand stays escaped in the new heading. The dot and the blank at the end of
  // "Two ·" are cut off. The blocks keep their page order, and the rule stands between them.
  EXPECT_EQ(r->html, "<h2>One &amp; all</h2>\n<p>" + a + "</p>\n<hr>\n<h2>Two</h2>\n<p>" + b + "</p>");
  // Three equivalent blocks, or two under the same heading: the single best block stays.
  const std::vector<std::string> not_two = {
      page(answer("One", "answer", a) + answer("Two", "answer", b) + answer("Three", "answer", c)),
      page(answer("Same", "answer", a) + answer("Same", "answer", b)),
  };
  for (const auto& p : not_two) {
    auto single = readability_extract(p, "https://example.com/q");
    ASSERT_TRUE(single);
    // The pages contain neither an hr nor an h2, their headings being h3, so either tag in the
    // result could only come from joining two blocks.
    EXPECT_EQ(single->html.find("<hr>"), std::string::npos) << single->html;
    EXPECT_EQ(single->html.find("<h2>"), std::string::npos) << single->html;
  }
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

TEST(Readability, ContentListsAndTablesAreProtectedFromCleaning) {
  // A copy goes before and after the tested block, so the block lies inside the content and only
  // the cleaning decides whether it stays.
  const std::string text = "<p>" + repeat("Words of the article, one after another. ", 6) + "</p>";
  struct Case {
    const char* name;
    std::string block;
    bool kept;
  };
  // The cases come in contrasts. The class "post-comments" mixes a content word with a furniture
  // word and the table stays, while "comments" alone removes it. A form control in a cell
  // outweighs the data around it. Of two lists with the same shape, the one made of plain words
  // stays and the one made of links goes.
  const std::vector<Case> cases = {
      {"data table with a mixed class",
       "<table class=\"post-comments\"><tr><td>k</td><td>v</td></tr></table>", true},
      {"table named comments", "<table class=\"comments\"><tr><td>k</td><td>v</td></tr></table>", false},
      {"table holding a form control", "<table><tr><td>k</td><td><input name=q></td></tr></table>", false},
      {"list of words", "<ul><li>first point</li><li>second point</li></ul>", true},
      {"list of links", "<ul><li><a href=/1>first link</a></li><li><a href=/2>second link</a></li></ul>",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = readability_extract("<title>T</title><div id=\"main\">" + text + c.block + text + "</div>",
                                 "https://example.com/");
    ASSERT_TRUE(r);
    // Looks for the block's opening tag only, for example the ul tag of the two lists. The whole
    // block would not do for tables, because the parser adds a tbody inside them. The surrounding
    // text has no table or list, so the tag can only come from the block.
    EXPECT_EQ(r->html.find(c.block.substr(0, c.block.find('>') + 1)) != std::string::npos, c.kept) << r->html;
  }
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// Pages that are one document rather than a site page keep their whole flow.
TEST(DefaultExtract, DocumentPagesKeepTheirWholeFlow) {
  const std::string long_p =
      "<p>" +
      repeat("The opening paragraph of the essay sets out the question, and its terms, at length. ", 4) +
      "</p>";
  // The long paragraph is a direct child of body and the short one sits in a div. Taking either
  // the paragraph or the div alone would lose the other.
  const std::string lone_body =
      "<html><head><title>Essay</title></head><body>" + long_p +
      "<div><p>The closing sentence sits in a division of its own.</p></div></body></html>";
  // What LibreOffice writes for "Save as HTML": a heading, the body
  // paragraph with a footnote anchor, and the footnote in a division.
  const std::string libreoffice =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n"
      "\t<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"/>\n\t<title></title>\n"
      "\t<meta name=\"generator\" content=\"LibreOffice 7.4.7.2 (Linux)\"/>\n"
      "\t<style type=\"text/css\">\n\t\t@page { size: 21cm 29.7cm; margin: 2cm }\n"
      "\t\tp { line-height: 115%; margin-bottom: 0.25cm; background: transparent }\n\t</style>\n"
      "</head>\n<body lang=\"en-GB\" link=\"#000080\" vlink=\"#800000\" dir=\"ltr\">"
      "<h1 class=\"western\">Field notes</h1>\n"
      "<p>The survey covered three valleys in the spring.<a class=\"sdfootnoteanc\" name=\"sdfootnote1anc\" "
      "href=\"#sdfootnote1sym\"><sup>1</sup></a> Each site was visited twice.</p>\n"
      "<div id=\"sdfootnote1\"><p class=\"sdfootnote-western\"><a class=\"sdfootnotesym\" "
      "name=\"sdfootnote1sym\" href=\"#sdfootnote1anc\">1</a>Weather permitting, that is.</p>\n</div>\n"
      "</body>\n</html>\n";
  struct Case {
    const char* name;
    std::string html;
    std::vector<std::string> kept;
  };
  // The LibreOffice phrases stop before the footnote mark and start again after it, so the check
  // does not depend on how the mark itself is written. The last phrase is the footnote's text,
  // which lies in a div outside the paragraphs.
  const std::vector<Case> cases = {
      {"long paragraph in body beside a division",
       lone_body,
       {"The opening paragraph of the essay", "The closing sentence sits in a division"}},
      {"LibreOffice document",
       libreoffice,
       {"Field notes", "three valleys in the spring", "Each site was visited twice",
        "Weather permitting, that is."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string md = html_local_to_markdown(c.html);
    for (const auto& k : c.kept) EXPECT_NE(md.find(k), std::string::npos) << k << "\n" << md;
  }
}

// A manual page: navigation bars, a sidebar and a footer around one article
// of several sections, one of them far longer than the others. Every section
// stays; the furniture does not.
TEST(DefaultExtract, ManualPagesKeepEverySection) {
  auto para = [](const std::string& what) {
    return "<p>" + what + " " + repeat("It covers the options, the defaults, and what they change. ", 2) +
           "</p>";
  };
  std::string sections;
  // Sections 1, 2 and 4 have one paragraph each and section 3 has nine, the opening one and eight
  // entries. A choice of the single best section would return the third and drop the rest.
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    std::string body = para("Section " + n + " explains its topic.");
    // The third section is the reference part: many entries.
    if (i == 3)
      for (int e = 1; e <= 8; ++e) body += para("Entry " + std::to_string(e) + " describes one call.");
    // Only sections 1 and 3 end in a command block, so the sections also differ in their make-up.
    if (i % 2) body += "<pre>command --option " + n + "</pre>";
    sections += "<section id=\"s" + n + "\"><h2>Part " + n + " of the manual</h2>" + body + "</section>";
  }
  const std::string page =
      "<html><head><title>Tools manual &#8212; Docs 3.12</title></head><body>"
      "<div class=\"related\" role=\"navigation\" aria-label=\"Related\"><h3>Navigation</h3><ul>"
      "<li><a href=\"genindex.html\">index</a></li><li><a href=\"next.html\">next</a></li></ul></div>"
      "<div class=\"document\"><div class=\"documentwrapper\"><div class=\"bodywrapper\">"
      "<div class=\"body\" role=\"main\"><section id=\"reference\"><h1>Tools manual</h1>" +
      sections +
      "</section></div></div></div><div class=\"sphinxsidebar\" role=\"navigation\"><h3>This page</h3>"
      "<ul><li><a href=\"bugs.html\">Report a bug</a></li><li><a href=\"src.txt\">Show source</a></li></ul>"
      "</div></div><div class=\"footer\">&#169; Copyright 2001-2024, Example Foundation.</div></body></html>";
  const std::string md = html_local_to_markdown(page);
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_NE(md.find("Part " + n + " of the manual"), std::string::npos) << n << "\n" << md;
    EXPECT_NE(md.find("Section " + n + " explains its topic"), std::string::npos) << n << "\n" << md;
  }
  // The last of the eight entries, which shows that the long section is not cut short.
  EXPECT_NE(md.find("Entry 8 describes one call"), std::string::npos) << md;
  EXPECT_NE(md.find("command --option 1"), std::string::npos) << md;
  EXPECT_EQ(md.find("Report a bug"), std::string::npos) << md;
  EXPECT_EQ(md.find("Copyright 2001"), std::string::npos) << md;
  // This is the address of a link in the top bar and not its text, so the check also fails when
  // only the link's target gets through.
  EXPECT_EQ(md.find("genindex"), std::string::npos) << md;
}

// The page title carries the site's name; the article's own heading is the
// heading of the document.
TEST(DefaultExtract, ArticleHeadingWinsOverTheSiteTitle) {
  const std::string page =
      "<html><head><title>Council approves the new river bridge after long debate | Example Daily "
      "News</title></head><body><header><a href=\"/\">Example Daily News</a></header><article>"
      "<h1>Council approves the new river bridge after long debate</h1>" +
      kArticle + kArticle + "</article></body></html>";
  auto r = default_extract(page, "https://news.example.com/a");
  ASSERT_TRUE(r);
  // The title element is the article's heading followed by a bar and the site's name. As the h1
  // equals the part before the bar, the h1 is taken.
  EXPECT_EQ(r->title, "Council approves the new river bridge after long debate");
  const std::string md = html_local_to_markdown(page);
  // Searching backwards from position 0 can match at 0 alone, so this asks whether the Markdown
  // starts with the heading. A second title line or site name before it would fail here.
  EXPECT_EQ(md.rfind("# Council approves the new river bridge after long debate\n\n", 0), 0u) << md;
  EXPECT_EQ(md.find("Example Daily News"), std::string::npos) << md;
  // Without a matching heading of the page the title stays as written.
  auto plain = default_extract("<title>Notes - Site</title><div>" + kArticle + kArticle + "</div>",
                               "https://example.com/");
  ASSERT_TRUE(plain);
  // A dash in a title is not proof of a site name. With no h1 to confirm the shorter form, nothing
  // is cut off.
  EXPECT_EQ(plain->title, "Notes - Site");
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// Faults found on saved real pages, each reduced to what shows it.
TEST(DefaultExtract, RealPageFaults) {
  const std::string story =
      "<div id=\"story\"><p>" + repeat("The council met on Monday, and the vote, at last, was close. ", 4) +
      "</p><p>" + repeat("Residents spoke for hours about the bridge, its cost, and its route. ", 4) +
      "</p></div>";
  // One teaser: a link with a short label and an attribute holding escaped JSON. The attribute
  // makes the markup far longer than the text a reader sees, so the byte length of such a strip
  // says little about its content.
  auto unit = [](int i) {
    return "<div class=\"unit thumb\" data-track=\"{&quot;slot&quot;:" + std::to_string(i) +
           ",&quot;bucket&quot;:&quot;abtrack-header-strip&quot;}\"><a class=\"thumb-link\" href=\"/post/" +
           std::to_string(i) + "\"><span class=\"title\">Teaser " + std::to_string(i) + "</span></a></div>";
  };
  // Twelve teasers, placed once before and once after the story. Two sections then surround it,
  // and an extraction that joined the sections would return teasers and miss the story between
  // them.
  std::string strip;
  for (int i = 0; i < 12; ++i) strip += unit(i);
  // Share bars and teaser strips in sections, the story outside them.
  const std::string sections_around =
      "<html><head><title>Bridge vote</title></head><body><section id=\"strip\">" + strip + "</section>" +
      story + "<section class=\"more\">" + strip + "</section></body></html>";
  // MathJax output: the visual copy hidden from readers, the MathML kept for them.
  const std::string mathjax =
      "<html><body><div id=\"content\"><p>" +
      repeat("Quadratic equations have a long history, and many uses. ", 3) +
      "</p><p>When <mjx-container class=\"MathJax CtxtMenu_Attached_0\" jax=\"CHTML\"><mjx-math "
      "aria-hidden=\"true\"><mjx-mi><mjx-c class=\"mjx-c1D44E\"></mjx-c></mjx-mi></mjx-math>"
      "<mjx-assistive-mml display=\"inline\"><math><mi>a</mi><mo>&#8800;</mo><mn>0</mn></math>"
      "</mjx-assistive-mml></mjx-container>, there are two solutions, and they are well known.</p></div>"
      "</body></html>";
  std::string comments;
  // Each comment is an article element of its own with 213 bytes of text. Six of them make 1278
  // bytes against 552 for the real article, so neither the tag nor the amount of text is enough to
  // tell them apart.
  for (int i = 0; i < 6; ++i)
    comments += "<div id=\"comment-" + std::to_string(i) + "\"><article class=\"comment-body\"><p>Reader " +
                std::to_string(i) +
                " writes: " + repeat("I disagree with this, strongly, and here is why. ", 4) +
                "</p></article></div>";
  const std::string commented =
      "<html><head><title>Post</title></head><body><main><article><h1>Post</h1><div "
      "class=\"entry-content\">" +
      kArticle + kArticle + "</div></article><div id=\"comments\" class=\"comments-area\">" + comments +
      "</div></main></body></html>";
  // Three ways of hiding a block, placed between two visible paragraphs: an inline style, the
  // hidden attribute and aria-hidden. The text on both sides belongs to the content, so the blocks
  // have to be removed from within it.
  const std::string hidden =
      "<html><body><div id=\"content\">" + kArticle +
      "<p style=\"display: none\">Hidden by style.</p><div hidden>Hidden by attribute.</div>"
      "<p aria-hidden=\"true\">Hidden from readers.</p>" +
      kArticle + "</div></body></html>";
  // The second part of the article is bare text in a division, under a heading.
  const std::string bare_division =
      "<html><head><title>T</title></head><body><article><h1>Lorem</h1><div><p>" +
      repeat("Lorem ipsum dolor sit amet, consectetur adipisicing elit, sed do eiusmod. ", 5) +
      "</p></div><h2>Second part</h2><div>" +
      repeat("Tempor incididunt ut labore et dolore magna aliqua, ut enim ad minim. ", 4) +
      "</div></article></body></html>";
  // The paragraphs of the six related stories hold 864 bytes, more than the 552 of the article
  // they accompany.
  std::string related;
  for (int i = 0; i < 6; ++i)
    related += "<div class=\"jp-relatedposts-post\"><a href=\"/p/" + std::to_string(i) + "\">Related story " +
               std::to_string(i) + "</a><p>" + repeat("An older story on the same subject, told again. ", 3) +
               "</p></div>";
  // The share bar and the related stories are inside the article element, next to the real
  // content. Choosing the right container is therefore not enough; both have to be taken out of
  // it.
  const std::string shared =
      "<html><head><title>Post</title></head><body><main><article><h1>Post</h1><div "
      "class=\"entry-content\">" +
      kArticle + kArticle +
      "</div><div class=\"sharedaddy sd-social\"><a href=\"/share/mail\">Email this</a> <a "
      "href=\"/share/fb\">Share on Facebook</a></div><div id=\"jp-relatedposts\" class=\"jp-relatedposts\">" +
      related + "</div></article></main></body></html>";
  // MediaWiki's formulas: the MathML hidden from sight, a picture shown.
  const std::string mediawiki =
      "<html><body><div id=\"content\"><p>" +
      repeat("Matrices of this kind, and their properties, are studied. ", 4) +
      "</p><p>A matrix is Hermitian when <span class=\"mwe-math-element\"><span "
      "class=\"mwe-math-mathml-inline "
      "mwe-math-mathml-a11y\" style=\"display: none;\"><math alttext=\"{\\displaystyle A=A^{H}}\"><semantics>"
      "<mrow><mi>A</mi></mrow><annotation encoding=\"application/x-tex\">{\\displaystyle "
      "A=A^{H}}</annotation>"
      "</semantics></math></span><img src=\"https://wikimedia.org/api/rest_v1/media/math/render/svg/abc\" "
      "class=\"mwe-math-fallback-image-inline\" aria-hidden=\"true\" alt=\"{\\displaystyle "
      "A=A^{H}}\"></span> "
      "holds, for every entry.</p></div></body></html>";
  struct Case {
    const char* name;
    std::string html;
    std::vector<std::string> kept, dropped;
  };
  // The formula cases pull against the one on hidden blocks: part of each formula is marked as
  // hidden, yet the formula must come out once as text between dollar signs, and the picture's
  // address must not appear. The heading "Second part" is expected with its Markdown marks, which
  // shows that it stayed a heading above the bare text.
  const std::vector<Case> cases = {
      {"MediaWiki formula", mediawiki, {"Hermitian when ${\\displaystyle A=A^{H}}$ holds"}, {"render/svg"}},
      {"share bar and related posts in the main container",
       shared,
       {"The article text goes on"},
       {"Email this", "Related story 2", "An older story"}},
      {"bare text in a division", bare_division, {"Lorem ipsum", "## Second part", "Tempor incididunt"}, {}},
      {"story outside the sections",
       sections_around,
       {"the vote, at last, was close", "its cost, and its route"},
       {"Teaser 3"}},
      {"MathJax formula", mathjax, {"$a≠0$", "there are two solutions"}, {}},
      {"comments under the article", commented, {"The article text goes on"}, {"Reader 2 writes"}},
      {"hidden blocks",
       hidden,
       {"The article text goes on"},
       {"Hidden by style.", "Hidden by attribute.", "Hidden from readers."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole path is run, not default_extract alone, so a phrase lost or let through at any
    // step up to the Markdown shows. The output is attached to each failure.
    const std::string md = html_local_to_markdown(c.html);
    for (const auto& k : c.kept) EXPECT_NE(md.find(k), std::string::npos) << k << "\n" << md;
    for (const auto& d : c.dropped) EXPECT_EQ(md.find(d), std::string::npos) << d << "\n" << md;
  }
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// Writes n paragraphs numbered from 0, so the last one is n - 1. A prefix that is not empty must
// open exactly one div, because one closing div is added after each paragraph; with an empty
// prefix the paragraphs stand bare.
std::string news_paragraphs(int n, std::string_view prefix) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += std::string(prefix) + "<p>Paragraph " + std::to_string(i) +
           " of the report: the river rose overnight, and the town, once again, counted its losses. "
           "Officials said the new walls held, mostly, but the low streets flooded.</p>" +
           (prefix.empty() ? "" : "</div>");
  return out;
}

// Five teasers, numbered from 1, in one block. Each has a headline link and a date, with no
// paragraph element.
std::string dated_teasers() {
  std::string out = "<div class=\"more-news\">";
  for (int i = 1; i <= 5; ++i)
    out += "<div class=\"teaser\"><a href=\"/news/" + std::to_string(i) + "\">Teaser headline number " +
           std::to_string(i) + " about something else</a><time>Dec " + std::to_string(i) +
           ", 2026</time></div>";
  return out + "</div>";
}

// News page patterns that lost the article whole, and furniture that was kept.
TEST(DefaultExtract, NewsPagePatterns) {
  // Every paragraph in a block of its own, named a "component".
  const std::string components =
      "<html><head><title>River rises again</title></head><body><div class=\"layout\">"
      "<div class=\"actions\"><a href=\"/s/1\">Share</a> <a href=\"/p/1\">Print</a> <a "
      "href=\"/e/1\">Email</a></div><div class=\"story\"><h1>River rises again</h1>" +
      news_paragraphs(12, "<div class=\"paragraph component\">") + "</div>" + dated_teasers() +
      "</div></body></html>";
  // The body written as text and line breaks beside a picture, a print-only
  // footer after it.
  std::string bare;
  // Thirty lines divided by pairs of line breaks, with no paragraph element around them. Scoring
  // that looked at paragraphs alone would find nothing in this body.
  for (int i = 0; i < 30; ++i)
    bare += "Line " + std::to_string(i) +
            " of the story: the river rose overnight, and the town, once again, counted its losses.<br><br>";
  // The only paragraph elements of this page are the two in the print-only block, which also have
  // plenty of commas. The article can win only if bare text in a division is given weight.
  const std::string article_body =
      "<html><head><title>River rises again</title></head><body><header><nav><a href=\"/\">Home</a> <a "
      "href=\"/world\">World</a></nav></header><h1>River rises again</h1>"
      "<div itemprop=\"articleBody\"><figure><img src=\"r.jpg\"><figcaption>The river</figcaption></figure>" +
      bare +
      "</div><div class=\"print-only\"><p>This page was printed from: https://news.example.com/river "
      "at a time of its own, for a reader, here.</p><p>Copyright 2026 Example News, Inc., all rights "
      "reserved, and no part may be reproduced, stored, or sent.</p></div></body></html>";
  // A slide show of fifty pictures beside the article.
  std::string slides;
  // Every slide has a caption and a credit in paragraphs, 100 in all against the eight of the
  // story. The counter, such as 23/50, is a separate span and has to go as well.
  for (int i = 1; i <= 50; ++i)
    slides += "<div class=\"slide\"><span class=\"count\">" + std::to_string(i) + "/50</span><img src=\"g" +
              std::to_string(i) + ".jpg\"><p class=\"caption\">Caption " + std::to_string(i) +
              ": people, boats and sandbags on the bank, at dawn, in the rain, by the old mill.</p>"
              "<p class=\"credit\">Photo: Jane Doe</p></div>";
  const std::string gallery =
      "<html><head><title>River rises again</title></head><body><div class=\"gallery\">" + slides +
      "</div><div class=\"story\">" + news_paragraphs(8, "") + "</div></body></html>";
  // Share menu, tag list, related links and comments inside the article.
  const std::string furnished =
      "<html><head><title>River rises again</title></head><body><main><article><h1>River rises "
      "again</h1>" +
      news_paragraphs(6, "") +
      "<ul class=\"share-menu\"><li><a href=\"/fb\">Facebook</a></li><li><a href=\"/tw\">Twitter</a></li>"
      "<li><a href=\"/mail\">Mail this story</a></li></ul><div class=\"post-tags\"><a href=\"/t/1\">Weather "
      "tag</a> <a href=\"/t/2\">Floods tag</a> <a href=\"/t/3\">Town tag</a></div><h2>See "
      "also</h2><ul><li><a "
      "href=\"/a\">Another flood story</a></li><li><a href=\"/b\">Older flood story</a></li><li><a "
      "href=\"/c\">Flood map story</a></li></ul><div class=\"article-comments\"><p>Reader one says: I saw "
      "the "
      "water, it was high, and it was cold, and nobody came for hours.</p></div></article></main>"
      "<section><p>x</p></section><section><p>y</p></section></body></html>";
  struct Case {
    const char* name;
    std::string html;
    std::vector<std::string> kept, dropped;
  };
  const std::vector<Case> cases = {
      {"paragraphs in component blocks",
       components,
       {"Paragraph 0 of the report", "Paragraph 11 of the report"},
       {"Teaser headline number 3"}},
      {"article body of text and line breaks",
       article_body,
       {"Line 0 of the story", "Line 29 of the story"},
       {"This page was printed from"}},
      {"slide show beside the article",
       gallery,
       {"Paragraph 0 of the report", "Paragraph 7 of the report"},
       {"Caption 23", "23/50"}},
      {"furniture inside the article",
       furnished,
       {"Paragraph 5 of the report"},
       {"Mail this story", "Floods tag", "See also", "Older flood story", "Reader one says"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string md = html_local_to_markdown(c.html);
    for (const auto& k : c.kept) EXPECT_NE(md.find(k), std::string::npos) << k << "\n" << md;
    for (const auto& d : c.dropped) EXPECT_EQ(md.find(d), std::string::npos) << d << "\n" << md;
  }
}

}  // namespace
}  // namespace varo
