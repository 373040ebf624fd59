/*
 * Feeds hand-built event lists through HtmlWriter and checks the HTML, and calls the raw HTML
 * cutter, the escaper, the URL check and the image source hook directly. Small builders make the
 * events, para wraps them in a paragraph, and run writes them in order to a fresh writer and
 * returns its output. No writer state passes between calls of run; only a warnings vector supplied
 * by the caller can collect over several. The data URI test works on real files in a temporary
 * directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "libs/kiv-doc-html/html_writer.h"

namespace kiv::html {
namespace {

using E = Event;

E text(std::string s) { return E::of(E::Text, std::move(s)); }
E link(std::string dest) {
  E e = E::begin(Tag::link);
  e.destination = std::move(dest);
  return e;
}
E image(std::string dest) {
  E e = E::begin(Tag::image);
  e.destination = std::move(dest);
  return e;
}
E fref(std::string label) { return E::of(E::FootnoteReference, std::move(label)); }

// The resolver stays empty, so image sources are judged by url_is_safe and written without
// touching the disk. Warnings are appended, never cleared, so a vector reused over several runs
// keeps its earlier entries.
std::string run(const std::vector<E>& events, std::optional<HtmlTheme> theme = std::nullopt,
                std::vector<FigurePlanEntry> plan = {}, std::set<std::string> labels = {},
                std::vector<RawHtmlWarning>* warnings = nullptr) {
  HtmlWriter w(std::move(theme), std::move(plan), std::move(labels), {}, [warnings](const RawHtmlWarning& x) {
    if (warnings) warnings->push_back(x);
  });
  for (const auto& e : events) w.write(e);
  return w.output();
}

std::vector<E> para(std::vector<E> inner) {
  std::vector<E> out = {E::begin(Tag::paragraph)};
  out.insert(out.end(), inner.begin(), inner.end());
  out.push_back(E::finish(Tag::paragraph));
  return out;
}

TEST(HtmlWriter, ParagraphsLinksAndEscapes) {
  EXPECT_EQ(run(para({text("a < b & c")})), "<p>a &lt; b &amp; c</p>\n");
  // A paragraph without content leaves no trace, not even an empty pair of tags.
  EXPECT_EQ(run(para({})), "");
  // A refused destination costs only the anchor; the link text stays.
  EXPECT_EQ(run(para({link("javascript:alert(1)"), text("x"), E::finish(Tag::link)})), "<p>x</p>\n");
  EXPECT_EQ(run(para({link("mailto:a@b.org"), text("m"), E::finish(Tag::link)})),
            "<p><a href=\"mailto:a@b.org\">m</a></p>\n");
  EXPECT_EQ(run(para({link("a\"b.html"), text("r"), E::finish(Tag::link)})),
            "<p><a href=\"a&quot;b.html\">r</a></p>\n");
  EXPECT_EQ(run(para({link("#sec"), text("f"), E::finish(Tag::link)})), "<p><a href=\"#sec\">f</a></p>\n");
  // The same in-page link that plain output keeps loses its anchor in themed output.
  EXPECT_EQ(run(para({link("#sec"), text("f"), E::finish(Tag::link)}), HtmlTheme{}),
            "<p style=\"margin-left:16px;margin-right:16px;\">f</p>\n");
  EXPECT_EQ(run(para({E::of(E::Code, "<x>"), E::of(E::InlineMath, "a<b")})),
            "<p><code>&lt;x&gt;</code>$a&lt;b$</p>\n");
}

TEST(HtmlWriter, HeadingsListsCodeAndTasks) {
  E h = E::begin(Tag::heading);
  h.level = 5;
  h.id = "x\"y";
  h.classes = {"a", "b"};
  EXPECT_EQ(run({h, text("T"), E::finish(Tag::heading)}), "<h5 id=\"x&quot;y\" class=\"a b\">T</h5>\n");
  HtmlTheme theme;
  // HtmlTheme has no h5 field: a level 5 heading keeps its own tag but takes the h4 style, and
  // themed output leaves out the id and classes.
  theme.h4 = "color:red;";
  EXPECT_EQ(run({h, text("T"), E::finish(Tag::heading)}, theme),
            "<h5 style=\"color:red;margin-left:16px;margin-right:16px;\">T</h5>\n");
  E ol = E::begin(Tag::list);
  ol.ordered = true;
  ol.start_number = 3;
  E ol_end = E::finish(Tag::list);
  ol_end.ordered = true;
  EXPECT_EQ(run({ol, E::begin(Tag::item), E::of(E::TaskMarker), text("t"), E::finish(Tag::item), ol_end}),
            "<ol start=\"3\">\n<li><input type=\"checkbox\" disabled> t</li>\n</ol>\n");
  E code = E::begin(Tag::code_block);
  code.fenced = true;
  // Only the first word of info becomes the language class, and themed output has no class at all.
  // Both trailing newlines of the code are removed.
  code.info = "python title=x";
  EXPECT_EQ(run({code, text("print(1)\n\n"), E::finish(Tag::code_block)}),
            "<pre><code class=\"language-python\">print(1)</code></pre>\n");
  EXPECT_EQ(run({code, text("print(1)\n"), E::finish(Tag::code_block)}, HtmlTheme{}),
            "<pre style=\"margin-left:16px;margin-right:16px;\"><code>print(1)</code></pre>\n");
}

TEST(HtmlWriter, ThemedMarginsOnlyAtTopLevelAndStripedTables) {
  HtmlTheme theme;
  theme.p = "line-height:1.8;";
  theme.stripe = "#eee";
  auto top = run(para({text("x")}), theme);
  EXPECT_EQ(top, "<p style=\"line-height:1.8;margin-left:16px;margin-right:16px;\">x</p>\n");
  // Inside a block quote the paragraph keeps its theme style but gets no side margins, which would
  // otherwise add to those of the quote.
  std::vector<E> quoted = {E::begin(Tag::block_quote)};
  for (auto& e : para({text("x")})) quoted.push_back(e);
  quoted.push_back(E::finish(Tag::block_quote));
  EXPECT_NE(run(quoted, theme).find("<p style=\"line-height:1.8;\">x</p>"), std::string::npos);

  E table = E::begin(Tag::table);
  table.aligns = {Align::right};
  std::vector<E> t = {table,     E::begin(Tag::table_head),  E::begin(Tag::table_cell),
                      text("h"), E::finish(Tag::table_cell), E::finish(Tag::table_head)};
  // Three body rows are the fewest that show the stripe both starting and stopping: only the
  // second has the background.
  for (int r = 0; r < 3; ++r)
    for (auto e : {E::begin(Tag::table_row), E::begin(Tag::table_cell), text("c"), E::finish(Tag::table_cell),
                   E::finish(Tag::table_row)})
      t.push_back(e);
  t.push_back(E::finish(Tag::table));
  std::string out = run(t, theme);
  // rfind from position 0 can match only at the very start, so this is a prefix check.
  EXPECT_EQ(
      out.rfind("<section style=\"margin-left:16px;margin-right:16px;overflow-x:auto;\">\n<table>\n", 0), 0u)
      << out;
  EXPECT_NE(out.find("<tr><td style=\"text-align:right\">c</td></tr>\n<tr><td "
                     "style=\"text-align:right;background:#eee\">c</td>"
                     "</tr>\n<tr><td style=\"text-align:right\">c</td></tr>\n</tbody></table>\n</section>\n"),
            std::string::npos)
      << out;
}

TEST(HtmlWriter, FootnoteReferencesAndDefinitions) {
  // The second reference to "n" reuses number 1 but carries no id, because an id must be unique in
  // a page. "missing" is not among the labels given to the writer and stays as literal text.
  std::vector<E> ev = para({text("a"), fref("n"), fref("n"), fref("missing")});
  E def = E::begin(Tag::footnote_definition);
  def.text = "n";
  ev.push_back(def);
  for (auto& e : para({text("note")})) ev.push_back(e);
  ev.push_back(E::finish(Tag::footnote_definition));
  // Built by hand because run returns only the output, while definitions are kept out of it and
  // come from footnotes().
  HtmlWriter w(std::nullopt, {}, {"n"});
  for (const auto& e : ev) w.write(e);
  EXPECT_EQ(w.output(),
            "<p>a<sup><a href=\"#fn-1\" id=\"fnref-1\">1</a></sup><sup><a "
            "href=\"#fn-1\">1</a></sup>[^missing]</p>\n");
  auto notes = w.footnotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], std::make_pair(1, std::string("<p>note</p>\n")));
}

TEST(RawHtml, InlineWhitelistClosingAndWarnings) {
  std::vector<RawHtmlWarning> warnings;
  // A span in a paragraph is dropped without a warning and its content stays.
  EXPECT_EQ(run(para({E::of(E::InlineHtml, "<span>"), text("w"), E::of(E::InlineHtml, "</span>")}), {}, {},
                {}, &warnings),
            "<p>w</p>\n");
  EXPECT_TRUE(warnings.empty());
  // An unclosed raw tag is closed by the writer, here at the paragraph's end and below before the
  // enclosing em ends, so that the tags nest properly.
  EXPECT_EQ(run(para({E::of(E::InlineHtml, "<b>"), text("bold")})), "<p><b>bold</b></p>\n");
  EXPECT_EQ(run(para({E::begin(Tag::emphasis), E::of(E::InlineHtml, "<b>"), text("x"),
                      E::finish(Tag::emphasis), text("y")})),
            "<p><em><b>x</b></em>y</p>\n");
  EXPECT_EQ(run(para({E::of(E::InlineHtml, "<br/>")})), "<p><br></p>\n");
  // The refused img yields nothing, and the paragraph left empty goes with it.
  EXPECT_EQ(run(para({E::of(E::InlineHtml, "<img src=\"javascript:x\">")})), "");
  EXPECT_EQ(run(para({E::of(E::InlineHtml, "<img src=\"data:image/png;base64,AA\" alt=\"a\">")})),
            "<p><img src=\"data:image/png;base64,AA\" alt=\"a\"></p>\n");
  EXPECT_EQ(run(para({E::of(E::InlineHtml, "<img src=\"data:text/html,x\">")})), "");
  EXPECT_EQ(run(para({E::of(E::InlineHtml, "<!-- c -->")})), "");
  // cut_raw_html returns nullopt for "<!" other than a comment, so the text is shown escaped. The
  // vector was still empty, which makes the count of one exact.
  EXPECT_EQ(run(para({E::of(E::InlineHtml, "<!DOCTYPE html>")}), {}, {}, {}, &warnings),
            "<p>&lt;!DOCTYPE html&gt;</p>\n");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].code, "raw_html_not_whitelisted");
  EXPECT_EQ(warnings[0].message, "原样显示成文字");
  // "&#65x" has no semicolon: it is decoded to "A" and the "x" follows as plain text.
  EXPECT_EQ(escape_raw_text("&amp; &#65; &#65x a & b &bogus"), "&amp; &#65; Ax a &amp; b &amp;bogus");
}

// The tags a paragraph keeps from raw HTML, the table tags a block keeps besides, and tags neither keeps.
TEST(RawHtml, KeptTagsInParagraphsAndBlocks) {
  auto wrapped = [](const std::string& tag) {
    return para({E::of(E::InlineHtml, "<" + tag + ">"), text("x"), E::of(E::InlineHtml, "</" + tag + ">")});
  };
  for (std::string tag : {"sup", "sub", "b", "strong", "i", "em", "u", "s", "code", "del"})
    EXPECT_EQ(run(wrapped(tag)), "<p><" + tag + ">x</" + tag + "></p>\n") << tag;
  // Outside a block, table tags go the way of span: tags dropped, text kept.
  for (std::string tag : {"table", "thead", "tbody", "tr", "th", "td", "span"})
    EXPECT_EQ(run(wrapped(tag)), "<p>x</p>\n") << tag;

  const std::string table =
      "<table><thead><tr><th>h</th></tr></thead><tbody><tr><td><del>a</del><br></td></tr></tbody></table>";
  EXPECT_EQ(run({E::of(E::Html, table)}), table + "\n");
  std::vector<RawHtmlWarning> warnings;
  // Unlike in a paragraph, a span inside a raw block raises a warning.
  run({E::of(E::Html, "<table><tr><td><span>a</span></td></tr></table>")}, {}, {}, {}, &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].code, "raw_html_not_whitelisted");
}

TEST(RawHtml, BlocksTableCellsAndRejection) {
  std::vector<RawHtmlWarning> warnings;
  // The shown text keeps its inner spaces and turns line breaks into br, while the snippet folds
  // whitespace and stops at 30 characters.
  std::string div = "<div class=\"x\">\n  hello   there world, this is long\n</div>\n";
  EXPECT_EQ(run({E::begin(Tag::html_block), E::of(E::Html, div), E::finish(Tag::html_block)}, {}, {}, {},
                &warnings),
            "<p>&lt;div class=\"x\"&gt;<br>  hello   there world, this is long<br>&lt;/div&gt;</p>\n");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].snippet, "<div class=\"x\"> hello there wo");
  // Spans of 0, 1001 and "+3" are dropped while their cells stay, and the row that the input
  // leaves open is closed before the table.
  EXPECT_EQ(
      run({E::of(E::Html,
                 "<table><tr><td colspan=\"2\" style=\"x\">a</td><td colspan=\"0\" rowspan=\"1001\">b</td>"
                 "<td colspan=\"+3\">c</td></table>")}),
      "<table><tr><td colspan=\"2\">a</td><td>b</td><td>c</td></tr></table>\n");
  // A "<" followed by a space starts no tag, so it joins the text around it in one token.
  auto cut = cut_raw_html("a < b <i>x</i>");
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)[0].text, "a < b ");
  EXPECT_FALSE(cut_raw_html("<a href=\"x>"));
  // The leading blank and control character are skipped before the scheme is read, so they don't
  // hide it.
  EXPECT_FALSE(url_is_safe(" \x01javascript:alert(1)"));
  EXPECT_TRUE(url_is_safe("img/a.png"));
  EXPECT_TRUE(url_is_safe("HTTPS://x.org"));
  EXPECT_FALSE(url_is_safe("   "));
  EXPECT_EQ(decode_entity("#0;")->first, "\xEF\xBF\xBD");
  EXPECT_EQ(decode_entity("colon;")->first, ":");
  EXPECT_FALSE(decode_entity("unknown;"));
}

TEST(Images, FiguresInlineImagesAndCaptionsWithFootnotes) {
  std::vector<E> alone = para({image("a.png"), text("A cat"), E::finish(Tag::image)});
  EXPECT_EQ(run(alone, {}, {{true, true}}),
            "<figure><img src=\"a.png\" alt=\"A cat\"><figcaption>A cat</figcaption></figure>\n");
  // With figure false the image stays inline, and the caption flag has no effect.
  std::vector<E> mixed = para({text("see "), image("a.png"), text("A cat"), E::finish(Tag::image)});
  EXPECT_EQ(run(mixed, {}, {{false, true}}), "<p>see <img src=\"a.png\" alt=\"A cat\"></p>\n");
  // The alt text joins to "A  cat" and folds to one space; in the caption the reference stands
  // between the two spaces, so both remain.
  std::vector<E> noted = para({image("a.png"), text("A "), fref("n"), text(" cat"), E::finish(Tag::image)});
  EXPECT_EQ(run(noted, {}, {{true, true}}, {"n"}),
            "<figure><img src=\"a.png\" alt=\"A cat\"><figcaption>A <sup><a href=\"#fn-1\" "
            "id=\"fnref-1\">1</a></sup> "
            "cat</figcaption></figure>\n");
  // Rejection wins over the planned figure: the alt text is written as escaped paragraph text.
  std::vector<E> bad = para({image("javascript:x"), text("alt <t>"), E::finish(Tag::image)});
  EXPECT_EQ(run(bad, {}, {{true, true}}), "<p>alt &lt;t&gt;</p>\n");
}

TEST(Images, LocalPicturesBecomeDataUrisUpToTheLimit) {
  // The process id keeps test processes running at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("kivhtml-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "a.png", std::ios::binary) << "abc"; }
  EXPECT_EQ(resolve_image_src("a.png", dir.string(), true), "data:image/png;base64,YWJj");
  EXPECT_EQ(resolve_image_src("../x.png", dir.string(), true), "../x.png");
  EXPECT_EQ(resolve_image_src("https://x.org/a.png", dir.string(), true), "https://x.org/a.png");
  // A refused scheme gives nullopt, unlike the cases above, which get the reference back
  // unchanged.
  EXPECT_EQ(resolve_image_src("javascript:x.png", dir.string(), true), std::nullopt);
  {
    // Seeking to 20971520 and writing one byte makes a file of 20971521 bytes, one over the limit.
    // The enclosing block closes the stream before the size is read.
    std::ofstream big(dir / "big.png", std::ios::binary);
    big.seekp(20971520);
    big.put('x');
  }
  EXPECT_EQ(resolve_image_src("big.png", dir.string(), true), "big.png");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiv::html
