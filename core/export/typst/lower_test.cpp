/*
 * Pins down the exact typst text that Markdown turns into, and what comes back beside it:
 * pictures, warnings and cited keys. Most checks go through the lower() helper, which runs
 * md2pdf_body_lower and strips the leading line breaks, so that expected strings begin with real
 * content. Picture tests work in a temporary folder of their own and look generated paths up in
 * the result, since the names are made during lowering. The last groups call the helper functions,
 * the Markdown prepass and the preamble directly, and check the order in which the parts of a
 * finished document are joined.
 */
#include "core/export/typst/lower.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>

#include "core/assets/test_pictures.h"
#include "libs/platform/files.h"

namespace varo::typst {
namespace {

// Strips all leading newlines, so "\n\nHello\n" is compared as "Hello\n". Output made of nothing
// but newlines keeps one of them, which is why empty Markdown is expected to give "\n".
std::string lower(const std::string& md, const LowerOptions& opt = {},
                  std::shared_ptr<const std::map<std::string, std::string>> remote = nullptr,
                  std::optional<std::filesystem::path> base = std::nullopt, LowerResult* out = nullptr) {
  LowerResult r = md2pdf_body_lower(opt, md, base, std::move(remote));
  // Every block starts with a paragraph break, the first one too.
  std::string text = r.out.size() > 1 ? r.out.substr(r.out.find_first_not_of('\n') == std::string::npos
                                                         ? r.out.size() - 1
                                                         : r.out.find_first_not_of('\n'))
                                      : r.out;
  // The result is moved only after the text was cut from r.out. It replaces the caller's whole
  // LowerResult, so a test may reuse one variable for several calls without old pictures or
  // warnings adding up.
  if (out) *out = std::move(r);
  return text;
}

// An input and its exact expected output. The prepass test uses the same pair, and there the
// second field holds Markdown, not typst.
struct TypstLowerCase {
  const char* md;
  const char* typst;
};

// Lists drop their own start number ("5." becomes "+"), neighbouring HTML notices merge into one,
// and a second [[toc]] adds no second outline. A bare address ends before a closing bracket and
// full stop: "a_b). ok" links up to "a_b" and leaves "). ok" as text.
TEST(TypstLower, Blocks) {
  const TypstLowerCase cases[] = {
      {"", "\n"},
      {"Hello *world*", "Hello #emph[world]\n"},
      {"# Title\n\nBody", "= Title\n\nBody\n"},
      {"### Deep", "=== Deep\n"},
      {"a **b** ~~c~~", "a #strong[b] #strike[c]\n"},
      {"> quoted", "#quote(block: true)[\n\nquoted\n\n]\n"},
      {"```py\nx = 1\n```", "```py\nx = 1\n```\n"},
      {"````\n```\nin\n```\n````", "````\n```\nin\n```\n````\n"},
      {"- a\n- b", "- a\n- b\n"},
      {"5. a\n6. b", "+ a\n+ b\n"},
      {"- a\n  - b", "- a\n  - b\n"},
      {"- [ ] todo\n- [x] done", "- #box[☐] todo\n- #box[☑] done\n"},
      // Blocks inside an item stay under it, so the numbering goes on.
      {"1. one\n\n   ```js\n   x\n   ```\n2. two", "+ one\n\n  ```js\nx\n```\n\n+ two\n"},
      {"- a\n\n  $$y$$\n- b", "- a #parbreak()\n\n  $ y $\n\n- b\n"},
      {"a\n\n---\n\nb", "a\n\n#divider()\n\nb\n"},
      {"line  \nnext", "line \\\nnext\n"},
      {"[site](https://e.com \"t\")", "#link(\"https://e.com\")[site]\n"},
      {"see https://e.com/a_b). ok", "see #link(\"https://e.com/a_b\")[https:/\\/e.com/a\\_b]). ok\n"},
      {"<div>x</div>", "// (html 内容被忽略，v1 不支持 HTML)\n"},
      {"<!-- page break -->\n\n<!-- again -->\n\ntext", "// (html 内容被忽略，v1 不支持 HTML)\n\ntext\n"},
      {"a <b>x</b> c", "a \n// (html 内容被忽略，v1 不支持 HTML)\nx c\n"},
      {"[[toc]]\n\n# A", "#outline()\n#v(1em)\n\n= A\n"},
      {"[[toc]]\n\n[[toc]]", "#outline()\n#v(1em)\n"},
      {"## Preface {-}", "#heading(level: 2, outlined: false)[Preface]\n"},
      {"## Intro {.unlisted}", "#heading(level: 2, outlined: false)[Intro]\n"},
      {"x^2^ and H~2~O", "x#super[2] and H#sub[2]O\n"},
      {"a ^ b ^", "a #text(\"^\") b #text(\"^\")\u200b\n"},
      {"*em*(x)", "#emph[em]\u200b(x)\n"},
      {"`a``b`", "```a``b```\n"},
      {"= not a heading", "\\= not a heading\n"},
      // "//" would open a typst comment and swallow the rest of the line.
      {"see //cdn.x/a.jpg] done", "see /\\/cdn.x/a.jpg\\] done\n"},
      // A web address inside a link label stays text (typst would link it again).
      {"[http://e.com/(x](http://e.com)", "#link(\"http://e.com\")[http:/\\/e.com/(x]\n"},
      {"{onmousedown=\"this.href='http://r.jp/a(b'\"}",
       "{onmousedown=\"this.href='#link(\"http://r.jp/a(b\")[http:/\\/r.jp/a(b]'\"}\n"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the Markdown is
  // printed to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(lower(c.md), c.typst) << c.md;
}

// A line break between two Chinese characters disappears, because a space there would show as a
// gap. If either side is Latin, the break becomes one space.
TEST(TypstLower, SoftBreaksBetweenScripts) {
  const TypstLowerCase cases[] = {
      {"中文\n继续", "中文继续\n"},
      {"中文\nabc", "中文 abc\n"},
      {"abc\n中文", "abc 中文\n"},
      {"abc\ndef", "abc def\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower(c.md), c.typst) << c.md;
}

// Header cells are set bold and columns without a marker fall back to left. The comma in "(left,)"
// is needed: typst reads "(left)" as a plain value in brackets, not as an array of one.
TEST(TypstLower, Tables) {
  const TypstLowerCase cases[] = {
      {"| a |\n|---|\n| 1 |", "#table(\n  columns: 1,\n  align: (left,),\n  [#strong[a]],\n  [1],\n)\n"},
      {"| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |",
       "#table(\n  columns: 3,\n  align: (left, left, left,),\n  [#strong[a]], [#strong[b]], [#strong[c]],\n "
       " [1], "
       "[2], [3],\n)\n"},
      {"| a | b |\n|:-:|--:|\n| 1 | 2 |",
       "#table(\n  columns: 2,\n  align: (center, right),\n  [#strong[a]], [#strong[b]],\n  [1], [2],\n)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower(c.md), c.typst) << c.md;
}

// Inline formulas sit in a box and display formulas carry spaces inside the dollar signs, which is
// how typst tells the two apart. An unknown command such as \foo turns the whole formula into a
// grey note showing its source. Bare Chinese between dollars stays text, while inside \text it is
// accepted as a quoted string.
TEST(TypstLower, Math) {
  const TypstLowerCase cases[] = {
      {"$\\frac{a}{b}$", "#box[$frac(a, b)$]\n"},
      {"$$\\frac{a}{b}$$", "$ frac(a, b) $\n"},
      {"$$x \\tag{1}$$", "#math.equation(block: true, numbering: (..n) => \"(1)\", $ x $)\n"},
      {"$$x \\tag*{A}$$", "#math.equation(block: true, numbering: (..n) => \"A\", $ x $)\n"},
      {"$a_b * c_d$", "#box[$a_b * c_d$]\n"},
      {"$\\foo$", "#text(fill: rgb(\"#999999\"), size: 0.9em, style: \"italic\")[\\[公式: \\\\foo\\]]\n"},
      {"$a_b \\foo$",
       "#text(fill: rgb(\"#999999\"), size: 0.9em, style: \"italic\")[\\[公式: a\\_b \\\\foo\\]]\n"},
      {"$中文$", "\\$中文\\$\n"},
      {"$\\text{中文}$", "#box[$\"中文\"$]\n"},
      {"`$x$`", "`$x$`\n"},
      {"cost \\$5 and \\$6", "cost \\$5 and \\$6\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower(c.md), c.typst) << c.md;
  // The mode md2pdf_write falls back to when a compile fails: dollars are escaped and nothing is
  // handed to typst as a formula. Display math still breaks the paragraph, hence the blank line
  // before the second one.
  LowerOptions text;
  text.math_as_text = true;
  EXPECT_EQ(lower("$x$ and $$y$$", text), "\\$x\\$ and\n\n\\$\\$y\\$\\$\n");
}

// A footnote is flattened to the plain text of its first paragraph. Emphasis loses its markup, the
// formula vanishes and leaves two spaces behind, the picture leaves its alt text "i", and the
// indented second paragraph is dropped.
TEST(TypstLower, Footnotes) {
  // Nothing of the definition itself lands in the body.
  EXPECT_EQ(lower("a[^1]\n\n[^1]: The *note* $y$ ![i](x.png)\n\n    more"), "a#footnote[The note  i]\n");
  EXPECT_EQ(lower("a[^x]"), "a#footnote[(未定义脚注 #text(\"^\")x)]\n");
  // With group 1 the numbers restart at each level-1 heading: notes 1 and 2 belong to "One", and
  // the third definition prints as 1 under "Two". The collected notes repeat the chapter titles
  // one level lower, outside the outline.
  LowerOptions endnotes;
  endnotes.endnotes = true;
  endnotes.notes_group = 1;
  std::string md = "# One\n\na[^1] b[^2]\n\n# Two\n\nc[^3]\n\n[^1]: n1\n[^2]: n2\n[^3]: n3\n";
  std::string got = lower(md, endnotes);
  EXPECT_NE(got.find("a#super[1] b#super[2]"), std::string::npos) << got;
  EXPECT_NE(got.find("c#super[1]"), std::string::npos) << got;
  EXPECT_NE(got.find("#heading(level: 1, numbering: none)[注释]"), std::string::npos);
  EXPECT_NE(got.find("#heading(level: 2, outlined: false, numbering: none)[Two]\n\n#enum(numbering: "
                     "\"1.\",\n  [n3],\n)"),
            std::string::npos)
      << got;
  // A document without notes gets no empty notes chapter.
  EXPECT_EQ(lower("no notes here", endnotes), "no notes here\n");
}

// Covers the three citation modes. Typst mode writes #cite calls, formatted mode inserts
// ready-made labels, and with no mode the brackets are escaped as ordinary text.
TEST(TypstLower, Citations) {
  LowerOptions typst_mode;
  typst_mode.cite_mode = CitationMode::Typst;
  LowerResult r;
  EXPECT_EQ(lower("As [@smith2020] and [@lee] and [@smith2020].", typst_mode, nullptr, std::nullopt, &r),
            "As #cite(<smith2020>) and #cite(<lee>) and #cite(<smith2020>).\n");
  // Keys come in the order of first citation and without repeats: smith2020 is cited twice and
  // listed once. lower_with_renumber compares this list with the one its labels were built for.
  EXPECT_EQ(r.cited_keys, (std::vector<std::string>{"smith2020", "lee"}));
  // A defined reference stays a link; a task box stays a task.
  EXPECT_EQ(lower("[x]\n\n[x]: https://e.com", typst_mode), "#link(\"https://e.com\")[x]\n");
  EXPECT_EQ(lower("- [x] done", typst_mode), "- #box[☑] done\n");
  LowerOptions formatted;
  formatted.cite_mode = CitationMode::Formatted;
  // Only "a" has a label. The key "b" is missing from the map, so it stays visible as escaped text
  // "[b]" instead of failing the export.
  formatted.cite_labels = std::make_shared<const std::map<std::string, std::string>>(
      std::map<std::string, std::string>{{"a", "#link(<orav-ref-1>, [1])"}});
  EXPECT_EQ(lower("x [@a] y [@b]", formatted), "x #link(<orav-ref-1>, [1]) y \\[b\\]\n");
  // Without a citation mode brackets stay text.
  EXPECT_EQ(lower("x [@a]"), "x \\[\\@a\\]\n");
}

// The pattern is tested against the heading text without its "#" marks. A match switches to the
// long #heading form, because the short "=" form can't carry outlined: false.
TEST(TypstLower, TocExclude) {
  LowerOptions opt;
  opt.toc_exclude = std::make_shared<re2::RE2>("(?i)^(附录|appendix)");
  EXPECT_EQ(lower("# 附录 A\n\n# 正文\n\n## APPENDIX b", opt),
            "#heading(level: 1, outlined: false)[附录 A]\n\n= 正文\n\n#heading(level: 2, outlined: "
            "false)[APPENDIX b]\n");
  // The marker itself is removed too, so no stray "[[toc]]" is printed.
  LowerOptions no_toc;
  no_toc.no_toc = true;
  EXPECT_EQ(lower("[[toc]]\n\ntext", no_toc), "text\n");
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty folder
// and no file is shared between tests.
class TypstLowerImages : public ::testing::Test {
 protected:
  platform::TempDir dir;
  // Binary mode keeps the picture bytes unchanged on every platform. The temporary stream closes
  // at the end of the statement, so the file is complete before lowering reads it.
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir.path() / name, std::ios::binary) << bytes;
  }
};

// A picture that stands alone is drawn at its own size and only shrunk to fit; inline ones stay as they are.
TEST_F(TypstLowerImages, PicturesKeepTheirOwnSize) {
  // 320 pixels at 0.75pt each (96 pixels to the inch) give the 240pt in the expected strings.
  write("p.png", test_pictures::png(320, 200));
  LowerResult r;
  struct TypstLowerCase {
    const char* md;
    const char* want;  // with P for the picture's path
  };
  const TypstLowerCase cases[] = {
      {"![图](p.png)",
       "#figure(layout(size => image(\"P\", width: calc.min(240pt, size.width))), caption: [图])\n"},
      {"![](p.png)", "#layout(size => image(\"P\", width: calc.min(240pt, size.width)))\n"},
      {"see ![图](p.png)", "see #image(\"P\")\n"},
      {"![图](p.png) more", "#image(\"P\") more\n"},
  };
  for (const auto& c : cases) {
    std::string got = lower(c.md, {}, nullptr, dir.path(), &r);
    // Must stop the test on failure, because begin() is dereferenced just below and an empty map
    // has no first element.
    ASSERT_EQ(r.images.size(), 1u) << c.md;
    std::string want = c.want;
    // Replaces the first capital P only, so a new expected string must not have one ahead of the
    // placeholder.
    want.replace(want.find('P'), 1, r.images.begin()->first);
    EXPECT_EQ(got, want) << c.md;
  }
}

TEST_F(TypstLowerImages, FiguresAndPlaceholders) {
  // These bytes are no real picture, so no pixel size can be read from them. That is why the
  // figures here have a plain image call, without the layout frame of the test above.
  write("a.png", std::string(100, 'p'));
  write("noext", "x");
  write("a.tar.gz", "x");
  LowerResult r;
  std::string got = lower("![示意](a.png)", {}, nullptr, dir.path(), &r);
  ASSERT_EQ(r.images.size(), 1u);
  std::string path = r.images.begin()->first;
  EXPECT_TRUE(path.starts_with("/.varo-local/") && path.ends_with(".png")) << path;
  EXPECT_EQ(got, "#figure(image(\"" + path + "\"), caption: [示意])\n");

  // Text before it in the paragraph, or no caption option: inline, alt text dropped.
  got = lower("see ![示意](a.png)", {}, nullptr, dir.path(), &r);
  EXPECT_EQ(got, "see #image(\"" + r.images.begin()->first + "\")\n");
  LowerOptions no_caption;
  no_caption.no_figure_caption = true;
  got = lower("![示意](a.png)", no_caption, nullptr, dir.path(), &r);
  EXPECT_EQ(got, "#image(\"" + r.images.begin()->first + "\")\n");
  // Empty alt text and a following word: no figure.
  got = lower("![](a.png)", {}, nullptr, dir.path(), &r);
  EXPECT_EQ(got, "#image(\"" + r.images.begin()->first + "\")\n");
  got = lower("![示意](a.png) more", {}, nullptr, dir.path(), &r);
  EXPECT_EQ(got, "#image(\"" + r.images.begin()->first + "\") more\n");

  // A paragraph that repeats the caption right after the figure goes.
  got = lower("![示意 图](a.png)\n\n示意  图\n\nnext", {}, nullptr, dir.path(), &r);
  EXPECT_EQ(got, "#figure(image(\"" + r.images.begin()->first + "\"), caption: [示意 图])\n\nnext\n");

  lower("![a](noext) ![b](a.tar.gz)", {}, nullptr, dir.path(), &r);
  std::vector<std::string> paths;
  for (const auto& [p, b] : r.images) paths.push_back(p);
  ASSERT_EQ(paths.size(), 2u);
  int dotless = 0, gz = 0;
  for (const auto& p : paths) {
    // The search starts at index 2 to step over the dot of the folder name "/.varo-local/", which
    // sits at index 1.
    if (p.find('.', 2) == std::string::npos) ++dotless;
    if (p.ends_with(".gz")) ++gz;
  }
  EXPECT_EQ(dotless, 1);
  EXPECT_EQ(gz, 1);
}

// A picture that can't be used never stops the lowering: each case leaves exactly one warning and
// a grey box where the picture would be.
TEST_F(TypstLowerImages, Failures) {
  struct F {
    std::string md, warning;
  };
  const F cases[] = {
      {"![x](missing.png)", "图片不存在: " + (dir.path() / "missing.png").string()},
      {"![x](https://e.com/a.png)", "远程图片未能下载: https://e.com/a.png"},
      {"![x](data:image/png,AAAA)", "data URI 仅支持 base64 编码"},
      {"![x](data:image/bmp;base64,AAAA)", "typst 不支持图片格式: image/bmp"},
      {"![x](data:image/png;base64)", "data URI 缺少逗号"},
      {"![x](data:image/png;base64,!!)", "base64 解码失败: 不是合法的 base64"},
      // A folder where a picture should be is a read error, not a crash.
      {"![x](.)", "图片读取失败 " + (dir.path() / ".").string() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    LowerResult r;
    std::string got = lower(c.md, {}, nullptr, dir.path(), &r);
    ASSERT_EQ(r.warnings.size(), 1u) << c.md;
    EXPECT_EQ(r.warnings[0], c.warning);
    EXPECT_NE(got.find("#figure(block(width: 100%, height: 4em"), std::string::npos) << got;
    EXPECT_NE(got.find("[图片]"), std::string::npos) << got;
  }
  // Inside running text the box comes without a figure around it. Its label is taken from the link
  // title; the cases above have alt text "x" but no title, and show the bare label.
  LowerResult r;
  std::string got = lower("a ![x](missing.png \"一张图\")", {}, nullptr, dir.path(), &r);
  EXPECT_NE(got.find("a #block("), std::string::npos) << got;
  EXPECT_NE(got.find("[图片：一张图]"), std::string::npos) << got;
}

// The extension is read without the query and in lower case, so "x.PNG?s=1" ends in ".png"; an
// address with no extension gets ".jpg". An empty download counts as a failure, which leaves three
// pictures out of four.
TEST_F(TypstLowerImages, RemoteAndDataUri) {
  auto remote = std::make_shared<std::map<std::string, std::string>>();
  (*remote)["https://e.com/x.PNG?s=1"] = "png-bytes";
  (*remote)["https://e.com/y"] = "jpg-bytes";
  (*remote)["https://e.com/empty.png"] = "";
  LowerResult r;
  lower(
      "a ![](https://e.com/x.PNG?s=1) ![](https://e.com/y) ![](https://e.com/empty.png) "
      "![](data:image/gif;base64,R0lGODlh)",
      {}, remote, std::nullopt, &r);
  ASSERT_EQ(r.images.size(), 3u);
  std::map<std::string, std::string> by_bytes;
  // Turns the map round to find a path by its content. This works because the three contents
  // differ.
  for (const auto& [p, b] : r.images) by_bytes[b] = p;
  EXPECT_TRUE(by_bytes["png-bytes"].starts_with("/.varo-remote/") && by_bytes["png-bytes"].ends_with(".png"));
  EXPECT_TRUE(by_bytes["jpg-bytes"].ends_with(".jpg"));
  EXPECT_TRUE(by_bytes["GIF89a"].starts_with("/.varo-data-uri/") && by_bytes["GIF89a"].ends_with(".gif"));
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"远程图片为空: https://e.com/empty.png"}));
}

// Files below 10240 bytes keep their name. Larger ones become WebP, with the extension replaced
// or, where there is none, appended. Names ending in svg (in either case) or webp are left alone
// whatever the bytes are.
TEST(TypstLowerHelpers, ImageShrink) {
  std::string small = test_pictures::png(20, 20);
  ASSERT_LT(small.size(), 10240u);
  EXPECT_EQ(lower_image_shrink("/.varo-local/1.png", small).first, "/.varo-local/1.png");
  // Noise hardly compresses, which keeps the PNG above the threshold that the next assertion
  // checks.
  std::string big = test_pictures::png(800, 800, PNG_FORMAT_RGB, test_pictures::Pattern::Noise);
  ASSERT_GE(big.size(), 10240u);
  auto [path, bytes] = lower_image_shrink("/.varo-local/2.png", big);
  EXPECT_EQ(path, "/.varo-local/2.webp");
  EXPECT_LT(bytes.size(), big.size());
  EXPECT_EQ(lower_image_shrink("/.varo-local/3", big).first, "/.varo-local/3.webp");
  EXPECT_EQ(lower_image_shrink("/.varo-local/4.SVG", big).first, "/.varo-local/4.SVG");
  EXPECT_EQ(lower_image_shrink("/.varo-local/5.webp", big).second, big);
}

// Markup and string escaping are separate: text in the document needs "*" and "#" escaped, while a
// string literal needs only backslash and quote. Shortening counts characters, not bytes, so two
// Chinese characters fit a limit of 2.
TEST(TypstLowerHelpers, Escapes) {
  EXPECT_EQ(typst_markup_escape("a*b#c^d"), "a\\*b\\#c^d");
  EXPECT_EQ(typst_string_escape("a\\b\"c"), "a\\\\b\\\"c");
  EXPECT_EQ(typst_outline_snippet(std::nullopt), "#outline()\n#v(1em)\n\n");
  EXPECT_EQ(typst_outline_snippet(2), "#outline(depth: 2)\n#v(1em)\n\n");
  EXPECT_EQ(truncate_for_display("ab\ncd", 10), "ab cd");
  EXPECT_EQ(truncate_for_display("中文字符", 2), "中文…");
  EXPECT_TRUE(is_cjk_char(U'中'));
  EXPECT_TRUE(is_cjk_char(U'。'));
  EXPECT_FALSE(is_cjk_char(U'a'));
  EXPECT_TRUE(is_cite_key("smith2020:a-b.c_d"));
  EXPECT_FALSE(is_cite_key("-x"));
  EXPECT_FALSE(is_cite_key("a b"));
  // The first argument is refused for an unescaped "#". The second is refused for a script with no
  // base (" ^2") or a bare run of Chinese, but a quoted run or a single character passes.
  EXPECT_FALSE(math_is_typst_safe("a#b", "a"));
  EXPECT_TRUE(math_is_typst_safe("a\\#b", "a"));
  EXPECT_FALSE(math_is_typst_safe("x", " ^2"));
  EXPECT_FALSE(math_is_typst_safe("x", "中文"));
  EXPECT_TRUE(math_is_typst_safe("x", "\"中文\" x"));
  EXPECT_TRUE(math_is_typst_safe("x", "中 x"));
}

// The toc marker has to be alone on its line, and the line's own ending is kept. Short table rows
// are filled with empty cells and a "|" inside a cell is escaped. Headings indented by four spaces
// and fenced tables are code, so they stay untouched.
TEST(TypstLowerHelpers, Prepass) {
  const TypstLowerCase cases[] = {
      {"[[TOC]]\n", "<!-- toc -->\n"},
      {"  [[_toc_]]  \r\n", "<!-- toc -->\r\n"},
      {"[[toc]] here\n", "[[toc]] here\n"},
      {"## Preface {-}\n", "## Preface {.notoc}\n"},
      {"    ## Preface {-}\n", "    ## Preface {-}\n"},
      {"<TABLE><tr><th>a</th><th>b</th></tr><tr><td>1</td></tr></TABLE>",
       "\n| a | b |\n| --- | --- |\n| 1 |  |\n\n"},
      {"<table><tr><td>x | y</td><td><b>one</b>\n two</td></tr></table>",
       "\n| x \\| y | one two |\n| --- | --- |\n\n"},
      {"<table></table>", "<table></table>"},
      {"```\n<table><tr><td>1</td></tr></table>\n```\n", "```\n<table><tr><td>1</td></tr></table>\n```\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_prepass(c.md), c.typst) << c.md;
  EXPECT_EQ(html_table_row({"a", "b"}), "| a | b |");
  // Saved web pages hold tables of many kilobytes: no recursion per byte.
  std::string big = "<table>";
  for (int r = 0; r < 4000; ++r) big += "<tr><td>cell " + std::to_string(r) + "</td><td>x</td></tr>\n";
  big += "</table>";
  std::string piped = markdown_prepass(big);
  EXPECT_NE(piped.find("| cell 3999 | x |\n"), std::string::npos);
  // The same holds for an unclosed footnote bracket, a very long heading and a very long address:
  // a matcher that recursed per character would run out of stack at these lengths.
  std::string line = "[^" + std::string(300000, 'b') + "\n\n# " + std::string(200000, 'c') + " {" +
                     std::string(100000, 'd') + "}";
  EXPECT_NE(lower(line).find("= cccc"), std::string::npos);
  std::string url = "see https://e.com/" + std::string(200000, 'a') + " end";
  EXPECT_NE(lower(url).find(" end\n"), std::string::npos);
}

// Fixes the order of the parts: figure and divider defaults, style, document title, title block,
// outline, body, bibliography. Later rules win in typst, so a style may redefine the divider but
// can't keep its own document title.
TEST(TypstPreamble, Assembly) {
  PreambleInput in;
  in.style = "// style\n";
  in.lowered = "body\n";
  std::string s = md2pdf_preamble(in);
  EXPECT_NE(s.find("#set figure(numbering: none, supplement: none)\n#let divider() = "), std::string::npos);
  EXPECT_NE(s.find(")\n// style\n#set document(title: \"varo 导出文档\")\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("#align(center)"), std::string::npos);
  EXPECT_TRUE(s.ends_with("body\n"));

  // One title is escaped in two ways: as a string in #set document, where only the quote changes,
  // and as markup in the title block, where "*" and "#" do.
  in.title = "A*#\"B";
  in.author = "我";
  s = md2pdf_preamble(in);
  EXPECT_NE(s.find("#set document(title: \"A*#\\\"B\")"), std::string::npos) << s;
  EXPECT_NE(
      s.find("#text(size: 1.8em, weight: \"bold\")[A\\*\\#\"B]\n  #v(0.4em)\n  #text(size: 0.9em, fill: "
             "rgb(\"#666666\"))[我]\n]\n#v(1.5em)\n\n"),
      std::string::npos)
      << s;
  in.date = "2024";
  in.toc = true;
  in.toc_depth = 2;
  in.bibliography = typst_bibliography_call("varo-bib.bib", "apa", false);
  s = md2pdf_preamble(in);
  EXPECT_NE(s.find("[我 · 2024]"), std::string::npos);
  EXPECT_NE(s.find("#outline(depth: 2)\n#v(1em)\n\nbody\n"), std::string::npos);
  EXPECT_TRUE(s.ends_with("#bibliography(\"varo-bib.bib\", style: \"apa\", title: [参考文献])\n")) << s;
  EXPECT_TRUE(typst_bibliography_call("b", "s", true).ends_with(", full: true)\n"));
}

}  // namespace
}  // namespace varo::typst
