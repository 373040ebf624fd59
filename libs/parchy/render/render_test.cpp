// Lowering of the block model to Markdown: the rules readers rely on.
#include <gtest/gtest.h>

#include "libs/parchy/convert.h"
#include "libs/parchy/model/table.h"

namespace parchy {
namespace {

Inline t(const std::string& s, std::uint32_t style = 0) { return Inline::make_text(s, style); }
Block render_para(std::vector<Inline> in) { return Block::paragraph(std::move(in)); }
// cell("") still holds a paragraph with an empty run, unlike a default TableCell, so the two
// exercise different kinds of empty cell.
std::vector<Block> cell(const std::string& s) { return {render_para({t(s)})}; }

std::string md(std::vector<Block> blocks, std::vector<Note> notes = {}, std::vector<Asset> assets = {},
               std::vector<Comment> comments = {}) {
  Document d;
  d.blocks = std::move(blocks);
  d.notes = std::move(notes);
  d.assets = std::move(assets);
  d.comments = std::move(comments);
  return render_document(std::move(d)).markdown;
}

// Item texts count from i0 in each call, so a nested list repeats the labels of its parent. A
// nullopt marker leaves the label to the renderer.
Block list(NumberFormat f, std::uint64_t start, std::vector<std::optional<std::string>> markers) {
  Block b;
  b.kind = BlockKind::List;
  b.numbering = f;
  b.start = start;
  int i = 0;
  for (auto& m : markers) b.items.push_back(ListItem{{render_para({t("i" + std::to_string(i++))})}, m});
  return b;
}

// Each case pairs input blocks with the exact Markdown, final newline included; the name is
// printed on a mismatch, since all cases share one EXPECT_EQ.
TEST(Render, Cases) {
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    const char* expected;
  };
  Block unwrap = TableBuilder::from_plain_rows({{cell("only")}}, 0);
  unwrap.unwrap_single = true;
  // The fourth column is empty in every row and the third row is blank, so trimming has to work in
  // both directions: four columns by four rows shrink to three by two.
  Block sparse = TableBuilder::from_plain_rows({{cell("a"), cell("b"), cell("c"), cell("")},
                                                {cell("d"), cell("e"), cell("f"), cell("")},
                                                {cell(""), cell(""), cell(""), cell("")}},
                                               1);
  // This row uses cells without blocks, so trimming must also recognise a row that has no
  // paragraphs at all.
  sparse.rows.push_back({TableCell{}, TableCell{}, TableCell{}, TableCell{}});
  Block two_paras = TableBuilder::from_plain_rows({{{render_para({t("x")}), render_para({t("y")})}}}, 0);
  // Levels 0 and 9 lie outside Markdown's range of 1 to 6 and are expected to come out as 1 and 6.
  Block h0 = Block::heading(0, {t("Top")});
  Block h9 = Block::heading(9, {t("Deep")});
  std::vector<Case> cases;
  cases.push_back({"heading levels clamp", {h0, h9}, "# Top\n\n###### Deep\n"});
  // The space moves outside the markers, because a closing ** preceded by a space does not end
  // emphasis in Markdown.
  cases.push_back(
      {"styled run with trailing space", {render_para({t("Hello ", kStrong), t("x")})}, "**Hello** x\n"});
  // The plain space between two bold runs is taken into the span, giving one pair of markers
  // instead of two.
  cases.push_back({"bold space bold joins", {render_para({t("a", kStrong), t(" "), t("b", kStrong)})}, "**a b**\n"});
  cases.push_back({"code style", {render_para({t("f()", kCode | kStrong)})}, "`f()`\n"});
  // A space is put between a box and the text after it, but not between a box and a line break.
  // The box that opens the paragraph has its bracket escaped, the one after the break does not.
  // The backslash at a line's end is a hard break.
  cases.push_back({"checkbox spacing",
                   {render_para({Inline::checkbox(true), t("done"), Inline::line_break(), Inline::checkbox(false),
                          Inline::line_break(), t("x")})},
                   "\\[x] done\\\n[ ]\\\nx\n"});
  cases.push_back({"decimal list start",
                   {list(NumberFormat::Decimal, 3, {std::nullopt, std::nullopt})},
                   "3. i0\n4. i1\n"});
  // One explicit marker turns the whole list into bullets: the first item loses its number and the
  // second shows its marker as text.
  cases.push_back({"marker makes it unordered",
                   {list(NumberFormat::Decimal, 1, {std::nullopt, "(a)"})},
                   "- i0\n- (a) i1\n"});
  // Markdown has no lettered lists, so the letters are written as text behind a bullet; start 1
  // gives a. and then b.
  cases.push_back({"letters get default labels",
                   {list(NumberFormat::LowerLetter, 1, {std::nullopt, std::nullopt})},
                   "- a. i0\n- b. i1\n"});
  Block nested = list(NumberFormat::Bullet, 1, {std::nullopt, std::nullopt});
  nested.items[0].blocks.push_back(list(NumberFormat::Decimal, 1, {std::nullopt, std::nullopt}));
  cases.push_back({"nested list keeps the outer list tight", {nested}, "- i0\n  1. i0\n  2. i1\n- i1\n"});
  // One item with a second paragraph puts blank lines between all items, and the extra paragraph
  // is indented by two spaces to stay inside its item.
  Block two_para_item = list(NumberFormat::Bullet, 1, {std::nullopt, std::nullopt});
  two_para_item.items[0].blocks.push_back(render_para({t("more")}));
  cases.push_back(
      {"item of two paragraphs makes the list loose", {two_para_item}, "- i0\n\n  more\n\n- i1\n"});
  // The bold on the first run is dropped so that both runs fit in one span. Two adjacent spans
  // would put two backticks side by side, which Markdown does not read as an end and a new start.
  cases.push_back({"code runs differing in other styling make one span",
                   {render_para({t("int", kCode | kStrong), t(" x", kCode), t(" = 1")})},
                   "`int x` = 1\n"});
  cases.push_back({"unwrap single cell", {unwrap}, "only\n"});
  cases.push_back({"sparse table trimmed", {sparse}, "| a | b | c |\n|---|---|---|\n| d | e | f |\n"});
  // With 0 as the second argument no row serves as the header, so a blank one is written above the
  // data; the sparse table passes 1 and its first row becomes the header.
  cases.push_back(
      {"cell paragraphs joined with br, header row supplied", {two_paras}, "|  |\n|---|\n| x<br>y |\n"});
  // A bare dollar gains a backslash while one already escaped is left alone: a$b\$c becomes
  // a\$b\$c. The block form also loses its outer spaces.
  cases.push_back({"math escaping",
                   {render_para({Inline::math("a$b\\$c")}), Block::math(" x$ ")},
                   "$a\\$b\\$c$\n\n$$\nx\\$\n$$\n"});
  // Trailing newlines of the code are dropped, so the closing fence follows the last line of text
  // directly.
  cases.push_back({"rule and code", {Block::rule(), Block::code("x\n\n", "py")}, "---\n\n```py\nx\n```\n"});
  cases.push_back(
      {"empty quote vanishes, empty paragraph kept out", {Block::quote({render_para({t(" ")})}), render_para({})}, ""});
  cases.push_back({"external link with empty text shows address",
                   {render_para({Inline::link(InlineKind::Link, "https://e.com", {})})},
                   "https://e.com\n"});
  cases.push_back({"relative link rendered like an absolute one",
                   {render_para({Inline::link(InlineKind::LinkRelative, "chapter2.html", {t("c2")})})},
                   "[c2](chapter2.html)\n"});
  // The link names the anchor h1 but must point at the slug made from the heading text: lower
  // case, space to hyphen, accents kept. The second link has no text and leaves nothing behind.
  cases.push_back({"internal link to heading anchor and empty internal link",
                   {[] {
                      Block h = Block::heading(1, {t("Résumé 2024")});
                      h.anchor = "h1";
                      return h;
                    }(),
                    render_para({Inline::link(InlineKind::InternalLink, "h1", {t("see")}),
                          Inline::link(InlineKind::InternalLink, "h1", {})})},
                   "# Résumé 2024\n\n[see](#résumé-2024)\n"});
  // Neither heading has a character usable in a slug, so both fall back to a shared base and the
  // second gets the suffix -1. The link comes before its target, so slugs must be known before
  // inline text is written.
  cases.push_back(
      {"punctuation heading slug",
       {Block::heading(2, {t("!!!")}), render_para({Inline::link(InlineKind::InternalLink, "x", {t("go")})}),
        [] {
          Block h = Block::heading(2, {t("?")});
          h.anchor = "x";
          return h;
        }()},
       "## !!!\n\n[go](#section-1)\n\n## ?\n"});
  for (const auto& c : cases) EXPECT_EQ(md(c.blocks), c.expected) << c.name;
}

// Numbers follow first use, not ids: note 2 is cited first and becomes 1, and citing it again
// reuses that number. References to a blank or unknown note vanish, while note 3, never cited, is
// still listed last.
TEST(Render, NotesNumberedInReferenceOrder) {
  std::vector<Note> notes = {Note{"1", {render_para({t("one")})}, false}, Note{"2", {render_para({t("two")})}, false},
                             Note{"3", {render_para({t("three")})}, false}, Note{"blank", {render_para({t("  ")})}, false}};
  EXPECT_EQ(md({render_para({t("a"), Inline::note_ref("2"), Inline::note_ref("1"), Inline::note_ref("2"),
                      Inline::note_ref("blank"), Inline::note_ref("missing")})},
               notes),
            "a[^1][^2][^1]\n\n[^1]: two\n\n[^2]: one\n\n[^3]: three\n");
}

TEST(Render, ImagesUsedOnlyByCommentsAreNotExported) {
  std::vector<Asset> assets = {Asset{"image/png", "a.png", "A", 0}, Asset{"image/png", "b.png", "B", 1},
                               Asset{"application/vnd.ms-ole-object", "o.bin", "O", 2}};
  // Asset 0 is used here alone and asset 1 also in the body, so just the second may be exported.
  // Its file name keeps the asset's number, image_1, although it is the sole image. The OLE asset
  // leaves its alt text in the output.
  Comment c{"1", std::nullopt, std::nullopt, {render_para({Inline::image("c", "", 0), Inline::image("d", "", 1)})}};
  Document d;
  d.blocks = {render_para({Inline::image("pic", "", 1), Inline::image("obj", "", 2)})};
  d.assets = assets;
  d.comments = {c};
  auto out = render_document(std::move(d));
  EXPECT_EQ(out.markdown, "![pic](images/image_1.png)obj\n");
  // ASSERT ends the test on a wrong count, before the index below could run past the end.
  ASSERT_EQ(out.images.size(), 1u);
  EXPECT_EQ(out.images[0].path, "images/image_1.png");
}

}  // namespace
}  // namespace parchy

namespace parchy {
namespace {

TEST(Render, LargePicturesOfferedToTheReencoder) {
  Document d;
  // The sizes sit on both sides of the limit: 10240 bytes are offered to the callback, 10239 are
  // not.
  d.assets = {Asset{"image/png", "big.png", std::string(10240, 'p'), 0},
              Asset{"image/jpeg", "small.jpg", std::string(10239, 'j'), 1},
              Asset{"image/gif", "odd.gif", std::string(20000, 'g'), 2}};
  d.blocks = {
      Block::paragraph({Inline::image("a", "", 0), Inline::image("b", "", 1), Inline::image("c", "", 2)})};
  int calls = 0;
  auto out = render_document(std::move(d), [&](std::string_view bytes) -> std::optional<std::string> {
    ++calls;
    if (bytes[0] == 'g') return std::nullopt;  // cannot decode: kept as it is
    return std::string("WEBP");
  });
  // The PNG and the GIF reach the callback, the JPEG does not. Only the PNG is replaced, so it
  // alone changes its extension to webp.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(out.markdown, "![a](images/image_0.webp)![b](images/image_1.jpg)![c](images/image_2.gif)\n");
  ASSERT_EQ(out.images.size(), 3u);
  EXPECT_EQ(out.images[0].path, "images/image_0.webp");
  EXPECT_EQ(out.images[0].bytes, "WEBP");
  EXPECT_EQ(out.images[1].bytes.size(), 10239u);
}

}  // namespace
}  // namespace parchy
