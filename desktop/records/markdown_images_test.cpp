/*
 * Checks the image scan from outside, through the functions its header declares. Most cases
 * compare the ordered list of references found in a small body, so a wrong kind, text or order
 * fails alike. The rest look at the collected definitions, at label matching and at the limits on
 * sources.
 */
#include "desktop/records/markdown_images.h"

#include <gtest/gtest.h>

namespace varo_desktop::records {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ImageRef, outside the unnamed one.
void PrintTo(const ImageRef& r, std::ostream* os) {
  *os << (r.kind == ImageRef::Kind::Inline ? "inline " : "reference ") << r.text;
}

namespace {

ImageRef inl(std::string s) { return {ImageRef::Kind::Inline, std::move(s)}; }
ImageRef ref(std::string s) { return {ImageRef::Kind::Reference, std::move(s)}; }

// Starts from empty containers on each call, so no definition leaks from one case into the next.
std::vector<ImageRef> refs_of(std::string_view body, ImageDefinitions* defs_out = nullptr) {
  std::vector<ImageRef> out;
  ImageDefinitions defs;
  markdown_image_refs(body, out, defs);
  if (defs_out) *defs_out = defs;
  return out;
}

TEST(MarkdownImages, FoundWhereverInlinesLive) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<ImageRef> want;
  };
  // The case name is printed on failure, since the bodies span several lines. Both the kind and
  // the text of each reference must match.
  for (const auto& c : std::vector<Case>{
           {"paragraph",
            "Text ![a](img/a.png) and ![b](<b c.png> \"t\").",
            {inl("img/a.png"), inl("b c.png")}},
           {"inside a link", "[![logo](l.svg)](https://example.org)", {inl("l.svg")}},
           {"list item", "- one\n- two ![x](x.png)\n\n  ![y](y.png)", {inl("x.png"), inl("y.png")}},
           {"ordered list", "1. ![n](n.png)", {inl("n.png")}},
           {"block quote", "> quoted\n> ![q](q.jpg)", {inl("q.jpg")}},
           {"table cell", "| a | b |\n|---|---|\n| ![t](t.png) | x |", {inl("t.png")}},
           {"heading", "# Title ![h](h.png)", {inl("h.png")}},
           {"emphasis and strikethrough", "*![e](e.png)* ~~![s](s.png)~~", {inl("e.png"), inl("s.png")}},
           {"footnote definition", "Note[^1].\n\n[^1]: ![f](f.png)", {inl("f.png")}},
           {"parens and escapes",
            R"(![p](a_(1).png) ![q](a\_b&amp;c.png))",
            {inl("a_(1).png"), inl("a_b&c.png")}},
           {"empty destination", "![none]()", {inl("")}},
           {"document order",
            "![1](1.png)\n\n> ![2](2.png)\n\n- ![3](3.png)",
            {inl("1.png"), inl("2.png"), inl("3.png")}},
           {"alt holds brackets", "![a [b] c](d.png)", {inl("d.png")}},
       })
    EXPECT_EQ(refs_of(c.body), c.want) << c.name;
}

// Covers two sorts of body: regions that are skipped whole, and text that resembles an image but
// is escaped, unclosed or undefined.
TEST(MarkdownImages, SkippedWhereNoImageCanBe) {
  for (const char* body : {
           "```\n![a](a.png)\n```",
           "~~~md\n![a](a.png)\n~~~",
           "    ![indented](code.png)",
           "Use `![a](a.png)` in text.",
           "Use `` ` ![a](a.png) ` `` in text.",
           "<img src=\"a.png\">",
           "<div>\n![a](a.png)\n</div>",
           "<!-- ![a](a.png) -->",
           "$$\n![a](a.png)\n$$",
           "Math $![a](a.png)$ inline.",
           "---\ntitle: ![a](a.png)\n---\n",
           "+++\ncover = \"![a](a.png)\"\n+++\n",
           "\\![not](an image.png)",
           "![broken](a.png",
           "![missing] with no definition",
       })
    EXPECT_TRUE(refs_of(body).empty()) << body;
  // Text after a closed fence is scanned again.
  EXPECT_EQ(refs_of("```\nx\n```\n![after](after.png)"), std::vector<ImageRef>{inl("after.png")});
}

TEST(MarkdownImages, ReferencesAndDefinitions) {
  ImageDefinitions defs;
  auto out = refs_of(
      "![full][Logo] ![collapsed][] ![shortcut]\n\n"
      "[logo]: first.png\n[LOGO]: <second one.png> \"title\"\n[Collapsed]: c.png\n[shortcut]: s.png\n",
      &defs);
  EXPECT_EQ(out, (std::vector<ImageRef>{ref("logo"), ref("collapsed"), ref("shortcut")}));
  // The definition written last wins.
  EXPECT_EQ(defs.at("logo"), "second one.png");
  // Four definitions leave three entries, as [logo] and [LOGO] share one label.
  EXPECT_EQ(defs.size(), 3u);
  // Sources keep the order of first use: x resolves to 2.png, its later definition, and the second
  // uses of x and b.png add nothing.
  EXPECT_EQ(body_image_sources("![a][x] ![b](b.png) ![c][x] ![b again](b.png)\n\n[x]: 1.png\n[x]: 2.png"),
            (std::vector<std::string>{"2.png", "b.png"}));
  EXPECT_EQ(normalize_label("  Foo \n  BAR "), "foo bar");
  EXPECT_EQ(normalize_label("ÄÖ"), "äö");

  ImageDefinitions none;
  EXPECT_TRUE(refs_of("Just text, [a link](x.md) and **bold**.", &none).empty());
  EXPECT_TRUE(none.empty());
}

TEST(MarkdownImages, CallerLimits) {
  std::string many;
  for (int i = 0; i < 600; ++i) many += "![i](" + std::to_string(i) + ".png)\n";
  // All 600 sources differ, so the count limit alone cuts the list to 500.
  EXPECT_EQ(body_image_sources(many).size(), kImageCountLimit);
  std::string huge(kImageBodyLimit + 1, 'a');
  // Twelve characters replace twelve, so the body stays one byte over the limit while holding an
  // image that would otherwise be found.
  huge.replace(0, 12, "![a](a.png) ");
  EXPECT_TRUE(body_image_sources(huge).empty());
  int checks = 0;
  // The callback says no on its first call and yes on its second, so the walk stops with one
  // source collected.
  EXPECT_EQ(body_image_sources("![a](a.png) ![b](b.png)", [&] { return ++checks > 1; }).size(), 1u);
}

}  // namespace
}  // namespace varo_desktop::records
