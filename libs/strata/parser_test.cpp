#include "libs/strata/parser.h"

#include <gtest/gtest.h>

#include "libs/platform/files.h"
#include "libs/strata/test_pdf.h"
#include "testing/run_varo.h"

namespace strata {
namespace {

using strata::testing::make_pdf;
using strata::testing::TestPage;
using strata::testing::text_at;

ParseOptions quiet_markdown() {
  ParseOptions o;
  o.quiet = true;
  o.output_format = 2;
  return o;
}

std::string pages_pdf(int n) {
  std::vector<TestPage> pages(n);
  for (int i = 0; i < n; ++i) pages[i].content = text_at("F1", 12, 72, 700, "Page " + std::to_string(i + 1));
  return make_pdf(pages);
}

TEST(StrataParse, HeadingParagraphAndListInThePageModel) {
  TestPage p;
  p.content = text_at("F2", 20, 72, 700, "Introduction") +
              text_at("F1", 11, 72, 670, "This paragraph wraps onto a second line of") +
              text_at("F1", 11, 72, 656, "ordinary body text, with a link at the end.") +
              text_at("F1", 11, 72, 630, "1. First item") + text_at("F1", 11, 72, 616, "2. Second item");
  p.links.push_back({200, 652, 300, 668, "https://example.org/end"});
  auto doc = strata_parse(ParseInput::bytes(make_pdf({p})), quiet_markdown());
  ASSERT_EQ(doc.pages.size(), 1u);
  const auto& items = doc.pages[0].items;
  ASSERT_EQ(items.size(), 5u);
  struct Want {
    const char* text;
    float size;
  } want[] = {{"Introduction", 20},
              {"This paragraph wraps onto a second line of", 11},
              {"ordinary body text, with a link at the end.", 11},
              {"1. First item", 11},
              {"2. Second item", 11}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(items[i].text, want[i].text);
    EXPECT_NEAR(items[i].font_size.value_or(0), want[i].size, 0.01) << want[i].text;
    if (i) {
      EXPECT_GT(items[i].y, items[i - 1].y) << "top to bottom";
    }
  }
  EXPECT_EQ(items[0].font_name, "Helvetica-Bold");
  ASSERT_GE(items[2].spans.size(), 2u);
  EXPECT_EQ(items[2].spans.back().link_uri, "https://example.org/end");
  EXPECT_FALSE(items[1].link_uri);
  EXPECT_EQ(doc.pages[0].page_number, 1u);
  EXPECT_FLOAT_EQ(doc.pages[0].width, 612);
  EXPECT_NE(doc.text.find("Introduction"), std::string::npos);
}

// A run is framed by its link only where the link states a border it
// draws: a /BS width overrides the /Border array, an empty colour draws
// none, and a link over part of the run frames none of it.
TEST(StrataParse, LinkFramesARunOnlyWhereItDrawsABorder) {
  struct Case {
    const char* name;
    const char* border;
    float right;  // the link box's right edge; the run ends near x = 270
    bool framed;
  } cases[] = {
      {"border array one point wide", "/Border [0 0 1]", 280, true},
      {"border array of no width", "/Border [0 0 0]", 280, false},
      {"no border stated", "", 280, false},
      {"empty colour", "/Border [0 0 1] /C []", 280, false},
      {"style's width over the array's", "/BS << /W 2 >> /Border [0 0 0]", 280, true},
      {"style of no width over the array's", "/BS << /W 0 >> /Border [0 0 1]", 280, false},
      {"box over the run's first half", "/Border [0 0 1]", 170, false},
  };
  for (const auto& c : cases) {
    TestPage p;
    p.content = text_at("F1", 11, 72, 740, "http://example.org/a/long/address.pdf") +
                text_at("F1", 11, 72, 600, "Some words of the page's text under it.");
    // Another address than the one spelled: the glyphs past a short box
    // that go on spelling its address are the link's.
    p.links.push_back({70, 736, c.right, 752, "http://example.org/elsewhere", c.border});
    auto doc = strata_parse(ParseInput::bytes(make_pdf({p})), quiet_markdown());
    ASSERT_EQ(doc.pages.size(), 1u) << c.name;
    const auto& items = doc.pages[0].items;
    ASSERT_EQ(items.size(), 2u) << c.name;
    EXPECT_EQ(items[0].link_framed != 0, c.framed) << c.name;
    EXPECT_EQ(items[1].link_framed, 0) << c.name;
  }
}

TEST(StrataParse, PageSelectionAndLimits) {
  struct Case {
    const char* sel;
    uint64_t max_pages;
    std::vector<uint64_t> want;
  } cases[] = {
      {" 3 , 1-2 ,2", 1000, {1, 2, 3}},
      {"9,0", 1000, {}},
      {nullptr, 2, {1, 2}},
  };
  std::string pdf = pages_pdf(5);
  for (const auto& c : cases) {
    auto o = quiet_markdown();
    if (c.sel) o.target_pages = c.sel;
    o.max_pages = c.max_pages;
    auto doc = strata_parse(ParseInput::bytes(pdf), o);
    std::vector<uint64_t> got;
    for (const auto& p : doc.pages) got.push_back(p.page_number);
    EXPECT_EQ(got, c.want) << (c.sel ? c.sel : "(none)");
    EXPECT_EQ(doc.total_pages, 5u);
    if (c.want.empty()) {
      EXPECT_EQ(doc.text, "");
    }
  }
  // Pages are joined with a rule in Markdown, a blank line in plain text.
  std::vector<TestPage> two(2);
  two[0].content = text_at("F1", 12, 72, 500, "Alpha paragraph of the first page.");
  two[1].content = text_at("F1", 12, 72, 400, "Beta words on the second page.");
  std::string pdf2 = make_pdf(two);
  auto md = strata_parse(ParseInput::bytes(pdf2), quiet_markdown());
  EXPECT_EQ(md.text, "Alpha paragraph of the first page.\n\n-----\n\nBeta words on the second page.");
  ASSERT_EQ(md.page_markdown.size(), 2u);
  auto plain_opts = quiet_markdown();
  plain_opts.output_format = 0;
  EXPECT_EQ(strata_parse(ParseInput::bytes(pdf2), plain_opts).text,
            "Alpha paragraph of the first page.\n\nBeta words on the second page.");
}

TEST(StrataParse, OutlineTitlesBecomeHeadingsInThePageMarkdown) {
  // The section titles are set in the body size, so only the bookmarks can
  // make them headings.
  std::vector<TestPage> pages(2);
  pages[0].content = text_at("F1", 11, 72, 700, "Methods") +
                     text_at("F1", 11, 72, 660, "We sampled the river at nine stations along its course.");
  pages[1].content = text_at("F1", 11, 72, 700, "Results") +
                     text_at("F1", 11, 72, 660, "Nitrate levels fell steadily towards the estuary mouth.");
  auto doc =
      strata_parse(ParseInput::bytes(make_pdf(pages, {{"Methods", 0}, {"Results", 1}})), quiet_markdown());
  ASSERT_EQ(doc.outline.size(), 2u);
  ASSERT_EQ(doc.page_markdown.size(), 2u);
  EXPECT_EQ(doc.page_markdown[0].rfind("# Methods\n\nWe sampled", 0), 0u) << doc.page_markdown[0];
  EXPECT_EQ(doc.page_markdown[1].rfind("# Results\n\nNitrate", 0), 0u) << doc.page_markdown[1];
  // Without bookmarks the same lines stay plain text.
  auto plain = strata_parse(ParseInput::bytes(make_pdf(pages)), quiet_markdown());
  EXPECT_EQ(plain.page_markdown[0].find("# Methods"), std::string::npos) << plain.page_markdown[0];
}

TEST(StrataParse, StrikeThroughLeavesRuledWritingLinesAlone) {
  // Six form lines at a regular pitch run through the middle of six text
  // lines; one short rule crosses a word lower down, and one family of
  // only four lines does not make a lattice.
  TestPage p;
  auto rule = [](float x0, float x1, float y) {
    char b[96];
    std::snprintf(b, sizeof b, "0.5 w %g %g m %g %g l S\n", x0, y, x1, y);
    return std::string(b);
  };
  for (int i = 0; i < 6; ++i) {
    float base = 700 - 20 * i;
    p.content += text_at("F1", 11, 72, base, "Form line " + std::to_string(i + 1));
    p.content += rule(60, 400, base + 3);
  }
  for (int i = 0; i < 4; ++i) {
    float base = 500 - 20 * i;
    p.content += text_at("F1", 11, 72, base, "Short family " + std::to_string(i + 1));
    p.content += rule(60, 400, base + 3);
  }
  p.content += text_at("F1", 11, 72, 300, "withdrawn") + rule(70, 125, 303);
  // Three rows of a squared grid, crossed by its upright lines at one pitch,
  // behind three text lines: a box's background, no strike.
  for (int i = 0; i < 3; ++i) {
    float base = 250 - 20 * i;
    p.content += text_at("F1", 11, 72, base, "Squared box " + std::to_string(i + 1));
    p.content += rule(60, 400, base + 3);
  }
  for (int i = 0; i <= 17; ++i) {
    char b[96];
    std::snprintf(b, sizeof b, "0.5 w %d 258 m %d 208 l S\n", 60 + 20 * i, 60 + 20 * i);
    p.content += b;
  }
  auto doc = strata_parse(ParseInput::bytes(make_pdf({p})), quiet_markdown());
  ASSERT_EQ(doc.pages.size(), 1u);
  size_t seen = 0;
  for (const auto& it : doc.pages[0].items) {
    bool lattice = it.text.rfind("Form line", 0) == 0 || it.text.rfind("Squared box", 0) == 0;
    EXPECT_EQ(bool(it.struck), !lattice) << it.text;
    ++seen;
  }
  EXPECT_EQ(seen, 14u);
}

TEST(StrataParse, RuleAcrossTextTurnedAQuarterStrikesNothing) {
  // A word written down the page, a drawing's grid line running across it:
  // the rule goes through the word's width, the line's thickness, and
  // strikes none of it; the same rule through an upright word does.
  TestPage p;
  p.content += "BT /F1 11 Tf 0 -1 1 0 300 600 Tm (Downward) Tj ET\n";
  p.content += "0.5 w 280 580 m 330 580 l S\n";
  p.content += text_at("F1", 11, 72, 500, "Upright") + "0.5 w 60 503 m 140 503 l S\n";
  auto doc = strata_parse(ParseInput::bytes(make_pdf({p})), quiet_markdown());
  ASSERT_EQ(doc.pages.size(), 1u);
  size_t seen = 0;
  for (const auto& it : doc.pages[0].items) {
    if (it.text != "Downward" && it.text != "Upright") continue;
    EXPECT_EQ(bool(it.struck), it.text == "Upright") << it.text;
    ++seen;
  }
  EXPECT_EQ(seen, 2u);
}

TEST(StrataParse, TargetPageErrors) {
  struct Case {
    const char* sel;
    const char* msg;
  } cases[] = {
      {"5-3", "invalid --target-pages: invalid range: 5-3"},
      {"", "invalid --target-pages: invalid page number: "},
      {"1-100001", "invalid --target-pages: too many target pages: 1-100001 exceeds the limit of 100000"},
      {"x", "invalid --target-pages: invalid page number: x"},
  };
  for (const auto& c : cases) {
    try {
      parse_target_pages(c.sel);
      ADD_FAILURE() << c.sel;
    } catch (const StrataError& e) {
      EXPECT_EQ(std::string(e.what()), c.msg);
    }
  }
}

// Columns of CJK set with a vertical font, upright glyphs one under
// another, read from the rightmost column leftwards, each down the page.
TEST(StrataParse, VerticalColumnsReadFromTheRight) {
  TestPage p;
  p.extra_fonts =
      "/F9 << /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-V"
      " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo"
      " << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >> /DW 1000 >>] >>";
  // Three columns of eight, the last short; the right one first in the
  // stream or last, the reading is the same.
  const std::string cols[] = {"<5E845B5066F0543E751F4E5F67096DAF>", "<800C77E54E5F65E06DAF4EE5670965E0>",
                              "<6DAF968F65E06DAF>"};
  for (bool reversed : {false, true}) {
    p.content.clear();
    for (int k = 0; k < 3; ++k) {
      const int c = reversed ? 2 - k : k;
      p.content += "BT /F9 14 Tf " + std::to_string(300 - 20 * c) + " 700 Td " + cols[c] + " Tj ET\n";
    }
    auto md = strata_parse(ParseInput::bytes(make_pdf({p})), quiet_markdown());
    EXPECT_EQ(md.text,
              "\u5E84\u5B50\u66F0\u543E\u751F\u4E5F\u6709\u6DAF\u800C\u77E5\u4E5F\u65E0\u6DAF\u4EE5"
              "\u6709\u65E0\u6DAF\u968F\u65E0\u6DAF")
        << reversed;
  }
}

// Paragraphs set in vertical columns, each opening two glyphs down its first
// column and closing short, the Unicode map naming the vertical forms of the
// quotes round its sentences ("\uFE41" for "\u300C"): each paragraph stands
// apart, its quotes the upright ones its lines are read in. A paragraph set
// wholly in bold, its sentences ended, is no heading.
TEST(StrataParse, VerticalParagraphsStandApart) {
  const std::u16string first =
      u"\u5E84\u5B50\u66F0\uFF1A\uFE41\u543E\u751F\u4E5F\u6709\u6DAF\uFF0C\u800C\u77E5"
      u"\u4E5F\u65E0\u6DAF\u3002\u4EE5\u6709\u6DAF\u968F\u65E0";
  const std::u16string last = u"\u6DAF\uFF0C\u6B86\u5DF2\u3002\uFE42";
  // Code k is the k-th character of the two columns.
  auto hex4 = [](unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v);
    return std::string(buf);
  };
  const std::u16string all = first + last;
  std::string chars, first_codes, last_codes;
  for (size_t k = 0; k < all.size(); ++k) {
    chars += "<" + hex4(unsigned(k + 1)) + "> <" + hex4(all[k]) + "> ";
    (k < first.size() ? first_codes : last_codes) += hex4(unsigned(k + 1));
  }
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
      std::to_string(all.size()) + " beginbfchar " + chars +
      " endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end";
  auto font = [](const std::string& name, const std::string& base) {
    return " /" + name + " << /Type /Font /Subtype /Type0 /BaseFont /" + base +
           " /Encoding /Identity-V /DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /" +
           base +
           " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>]"
           " /ToUnicode @0 >>";
  };
  std::string para;
  for (char16_t c : all) {
    const unsigned u = c == 0xFE41 ? 0x300C : c == 0xFE42 ? 0x300D : c;
    para += char(0xE0 | (u >> 12)), para += char(0x80 | ((u >> 6) & 0x3F)), para += char(0x80 | (u & 0x3F));
  }
  for (bool bold : {false, true}) {
    TestPage p;
    p.objects = {"<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream"};
    p.extra_fonts = font("F9", "STSong-Light") + font("F8", "STSong-Light,Bold");
    for (int k = 0; k < 2; ++k) {
      const std::string f = k == 1 && bold ? "/F8" : "/F9";
      const int x = 300 - 40 * k;
      p.content += "BT " + f + " 14 Tf " + std::to_string(x) + " 672 Td <" + first_codes + "> Tj ET\n";
      p.content += "BT " + f + " 14 Tf " + std::to_string(x - 20) + " 700 Td <" + last_codes + "> Tj ET\n";
    }
    auto md = strata_parse(ParseInput::bytes(make_pdf({p})), quiet_markdown());
    EXPECT_EQ(md.text, para + "\n\n" + (bold ? "**" + para + "**" : para)) << bold;
  }
}

TEST(StrataParse, OpenFailures) {
  varo::testing::VaroEnv env;
  auto plain = env.write("plain.pdf", pages_pdf(1));
  auto locked = env.work() / "locked.pdf";
  auto r = varo::testing::run_process(
      {"/usr/bin/qpdf", "--encrypt", "secret", "secret", "256", "--", plain.string(), locked.string()},
      {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct Case {
    std::filesystem::path path;
    std::optional<std::string> password;
    std::optional<PdfiumError> want;  // none: opens
  } cases[] = {
      {locked, std::nullopt, PdfiumError::PasswordRequired},
      {locked, "secret", std::nullopt},
      {env.write("x.pdf", "hello"), std::nullopt, PdfiumError::InvalidFormat},
      {env.work() / "missing.pdf", std::nullopt, PdfiumError::FileNotFound},
  };
  for (const auto& c : cases) {
    auto o = quiet_markdown();
    o.password = c.password;
    try {
      auto doc = strata_parse(ParseInput::path(c.path), o);
      EXPECT_FALSE(c.want) << c.path;
      EXPECT_EQ(doc.pages.size(), 1u);
    } catch (const StrataError& e) {
      ASSERT_TRUE(c.want) << c.path << ": " << e.what();
      EXPECT_EQ(e.kind(), StrataError::Kind::Pdf);
      EXPECT_EQ(e.pdfium(), *c.want) << c.path;
    }
  }
}

TEST(StrataParse, NonPdfInputsGoThroughConversion) {
  ParseOptions o;
  o.quiet = true;
  try {
    strata_parse(ParseInput::path("/x/archive.tar.gz"), o);
    ADD_FAILURE();
  } catch (const StrataError& e) {
    EXPECT_STREQ(e.what(), "conversion error: unsupported file format: .gz");
  }
  try {
    strata_parse(ParseInput::bytes("plain words, no format"), o);
    ADD_FAILURE();
  } catch (const StrataError& e) {
    EXPECT_STREQ(e.what(), "conversion error: unsupported file format: .bin");
  }
}

TEST(StrataParse, MalformedXrefStillOpens) {
  auto doc = strata_parse(ParseInput::bytes(make_pdf({TestPage{}}, {}, true)), quiet_markdown());
  EXPECT_EQ(doc.pages.size(), 1u);
}

}  // namespace
}  // namespace strata
