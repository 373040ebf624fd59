/*
 * Checks the OFD reader at two levels. Some tests pass plain strings to the content, number, path
 * and seal helpers, while those on the Ofd fixture write a small ZIP package to a temporary folder
 * and compare the Markdown, assets or error text from ofd_to_markdown. The string builders nest:
 * line goes into ofd_content to make a page part, body goes into entry_part to make OFD.xml, and
 * root_part lists the pages. Part names in a package must match the locations those builders
 * write, so a root in Doc_0 needs its first page at Doc_0/Pages/Page_0/Content.xml.
 */
#include "core/convert/ofd.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/error/error.h"
#include "libs/parchy/testing/zip_builder.h"
#include "libs/platform/process.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using parchy::testing::Parts;

// A content part with the given layer body.
std::string ofd_content(const std::string& body) {
  // The layer has no Type, so its content counts as body content. A case that brings its own Layer
  // elements nests them inside this one.
  return R"(<?xml version="1.0" encoding="UTF-8"?><ofd:Page xmlns:ofd="http://www.ofdspec.org/2016">)"
         R"(<ofd:Content><ofd:Layer ID="1">)" +
         body + "</ofd:Layer></ofd:Content></ofd:Page>";
}

// One line of text: characters 4 mm apart at 4 mm size.
std::string line(const std::string& text, float x, float y, int id = 1) {
  // The boundary starts at 0 0, so x and y are page coordinates as given. "g 40 4" supplies forty
  // advances of 4, enough for 41 characters; a longer text would outrun the list. The text is
  // inserted unescaped and must already be valid XML.
  return "<ofd:TextObject ID=\"" + std::to_string(id) +
         R"(" Boundary="0 0 210 297" Font="2" Size="4"><ofd:TextCode X=")" + std::to_string(x) + "\" Y=\"" +
         std::to_string(y) + R"(" DeltaX="g 40 4">)" + text + "</ofd:TextCode></ofd:TextObject>";
}

// Takes any number of DocBody strings joined together; an empty string gives an entry part with no
// body at all.
std::string entry_part(const std::string& bodies) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016" Version="1.0">)" +
         bodies + "</ofd:OFD>";
}

// An empty title leaves the Title element out rather than writing an empty one. The extra markup
// lands after DocRoot but still inside DocBody, which is where a Signatures location belongs.
std::string body(const std::string& root, const std::string& extra = "", const std::string& title = "") {
  return "<ofd:DocBody><ofd:DocInfo><ofd:DocID>x</ofd:DocID>" +
         (title.empty() ? std::string() : "<ofd:Title>" + title + "</ofd:Title>") +
         "</ofd:DocInfo><ofd:DocRoot>" + root + "</ofd:DocRoot>" + extra + "</ofd:DocBody>";
}

// A root part listing pages "Pages/Page_{i}/Content.xml" with IDs "p{i}".
std::string root_part(std::size_t pages, const std::string& extra = "") {
  // The extra markup goes inside CommonData, which is where tests declare resources, template
  // pages and annotations. Page locations are relative to the folder of the root part.
  std::string out =
      R"(<ofd:Document xmlns:ofd="http://www.ofdspec.org/2016"><ofd:CommonData><ofd:MaxUnitID>9</ofd:MaxUnitID>)"
      R"(<ofd:PageArea><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:PageArea>)" +
      extra + "</ofd:CommonData><ofd:Pages>";
  // IDs count from 0 while the headings in the Markdown count from 1, so "p0" is the page under "第
  // 1 页".
  for (std::size_t i = 0; i < pages; ++i)
    out += "<ofd:Page ID=\"p" + std::to_string(i) + "\" BaseLoc=\"Pages/Page_" + std::to_string(i) +
           "/Content.xml\"/>";
  return out + "</ofd:Pages></ofd:Document>";
}

// PNG signature, some chunk bytes and the IEND trailer: what a seal
// search cuts out (small pictures are stored as they are).
std::string png() {
  // Both fixed pieces are eight bytes long; the last one is the letters IEND and their four
  // checksum bytes. Dropping two bytes from the end therefore breaks the trailer, which the seal
  // test relies on.
  return std::string("\x89PNG\r\n\x1A\n", 8) + "chunks of a seal picture" +
         std::string("IEND\xAE\x42\x60\x82", 8);
}

// The temporary stream is destroyed at the end of the statement, so the file is flushed and closed
// before a reader opens it. Binary mode keeps ZIP bytes from being altered by newline translation.
void write(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

// Gives each test its own folder, and turns a list of parts into a package file and a failed
// conversion into its message.
class Ofd : public ::testing::Test {
 protected:
  // The process id and the test name keep test programs running at the same time, and tests within
  // one run, out of each other's folders.
  fs::path dir_ =
      fs::temp_directory_path() / ("varo-ofd-" + std::to_string(platform::current_pid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }

  // The default name is reused, so a second call in the same test overwrites the first package.
  // Use the returned path before calling again.
  fs::path file(const Parts& parts, const std::string& name = "a.ofd") {
    write(dir_ / name, parchy::testing::make_zip(parts));
    return dir_ / name;
  }
  // Only Error is turned into text; an exception of another type passes through and fails the
  // test.
  std::string error(const fs::path& p) {
    try {
      ofd_to_markdown(p);
    } catch (const Error& e) {
      return e.message();
    }
    // Reached when nothing was thrown. No expected message contains this word, so an unexpected
    // success shows up as a mismatch.
    return "converted";
  }
};

// Writes each character as text@x,y plus a space, with "?" before the space when the size is not
// known. The size value itself is not printed, so these tests check only whether it is known.
std::string positions(const OfdPageContent& c) {
  std::string out;
  for (const auto& ch : c.chars)
    out += fmt::format("{}@{},{}{} ", ch.text, ch.x, ch.y, ch.size_known ? "" : "?");
  return out;
}

// Each body is wrapped by ofd_content and the result compared as one string, so a missing, extra
// or reordered character fails the case.
TEST(OfdContent, CharactersArePlacedAndSized) {
  struct Case {
    const char* what;
    std::string body;
    std::string want;
    // Defaults to 0, so cases that leave it out still assert that no text code was dropped.
    std::uint64_t skipped = 0;
  };
  // Offsets add up. In the first case A is at 5+10, 5+20, which is 15,25, and each advance of 3
  // moves the next character right. The matrix case gives 1+10 on both axes, and the appearance
  // case gives 10+1+0 and 20+1+2, which is 11,23. In "g 3" the g lacks a value, so the 3 is read
  // as a plain advance and B lands at 3. Spaces inside a text take an advance too, so "a &amp; b"
  // is five characters.
  const std::vector<Case> cases = {
      {"advances add up from the text code's start inside the boundary",
       R"(<TextObject Boundary="5 5 100 10" Size="3"><TextCode X="10" Y="20" DeltaX="3 3">ABC</TextCode></TextObject>)",
       "A@15,25 B@18,25 C@21,25 "},
      {"g runs repeat a value",
       R"(<TextObject Size="3"><TextCode X="0" Y="1" DeltaX="g 3 2.5">ABCD</TextCode></TextObject>)",
       "A@0,1 B@2.5,1 C@5,1 D@7.5,1 "},
      {"a g with too few followers is passed over",
       R"(<TextObject Size="3"><TextCode X="0" Y="1" DeltaX="g 3">AB</TextCode></TextObject>)",
       "A@0,1 B@3,1 "},
      {"zero advances leave the size unknown",
       R"(<TextObject Size="3"><TextCode X="0" Y="1" DeltaX="0 0">AB</TextCode></TextObject>)",
       "A@0,1? B@0,1? "},
      {"a second text code without X starts at the first one's X",
       R"(<TextObject Size="3"><TextCode X="7" Y="1">A</TextCode><TextCode Y="2">B</TextCode></TextObject>)",
       "A@7,1 B@7,2 "},
      {"background and foreground layers give nothing",
       R"(<Layer Type="background"><TextObject Size="3"><TextCode X="1" Y="1">A</TextCode></TextObject></Layer>)"
       R"(<Layer Type="Foreground"><TextObject Size="3"><TextCode X="1" Y="1">B</TextCode></TextObject></Layer>)"
       R"(<Layer Type="Body"><TextObject Size="3"><TextCode X="1" Y="1">C</TextCode></TextObject></Layer>)",
       "C@1,1 "},
      {"text codes after a glyph mapping are dropped and counted",
       R"(<TextObject Size="3"><TextCode X="1" Y="1">A</TextCode><CGTransform CodePosition="0">)"
       R"(<Glyphs>1</Glyphs></CGTransform><TextCode X="2" Y="1">B</TextCode><TextCode X="3" Y="1">C</TextCode>)"
       R"(</TextObject>)",
       "A@1,1 ", 2},
      {"no size is not size-known", R"(<TextObject><TextCode X="1" Y="1">A</TextCode></TextObject>)",
       "A@1,1? "},
      {"a running size carries over to a later object without one",
       R"(<TextObject Size="3"><TextCode X="1" Y="1">A</TextCode></TextObject>)"
       R"(<TextObject Size="0"><TextCode X="2" Y="1">B</TextCode></TextObject>)",
       "A@1,1 B@2,1? "},
      {"a scaling CTM keeps its offset but not the size",
       R"(<TextObject Size="3" CTM="2 0 0 2 10 10"><TextCode X="1" Y="1">A</TextCode></TextObject>)",
       "A@11,11? "},
      {"a five-number CTM adds no offset and distrusts the size",
       R"(<TextObject Size="3" CTM="1 0 0 1 10"><TextCode X="1" Y="1">A</TextCode></TextObject>)", "A@1,1? "},
      {"entities resolve and white space is trimmed",
       R"(<TextObject Size="3"><TextCode X="0" Y="0" DeltaX="1 1 1 1">  a &amp; b </TextCode></TextObject>)",
       "a@0,0  @1,0 &@2,0  @3,0 b@4,0 "},
      {"an unknown entity drops the text",
       R"(<TextObject Size="3"><TextCode X="0" Y="0">&nbsp;</TextCode></TextObject>)", ""},
      {"an appearance moves what it holds",
       R"(<PageBlock><Appearance Boundary="10 20 5 5"><TextObject Size="3" Boundary="1 1 3 3">)"
       R"(<TextCode X="0" Y="2">中</TextCode></TextObject></Appearance></PageBlock>)",
       "中@11,23 "},
      {"a text code outside a text object is ignored", R"(<TextCode X="0" Y="0">A</TextCode>)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const OfdPageContent got = ofd_page_content(ofd_content(c.body));
    EXPECT_EQ(positions(got), c.want);
    EXPECT_EQ(got.skipped_text_codes, c.skipped);
  }
}

// The first PhysicalBox has three numbers and does not parse, so the second is taken and the third
// ignored. Template references are collected both at page level and inside a layer, in document
// order. The background layer loses its picture and its path as well as any text.
TEST(OfdContent, PicturesPathsTemplatesAndBoxes) {
  const OfdPageContent c = ofd_page_content(
      R"(<Page><Template TemplateID="t1"/><Area><PhysicalBox>0 0 210</PhysicalBox>)"
      R"(<PhysicalBox>0 10 210 297</PhysicalBox><PhysicalBox>0 50 1 1</PhysicalBox></Area><Content>)"
      R"(<Layer><ImageObject ResourceID="7" Boundary="0 0 1 1"/><Appearance Boundary="10 20 5 5">)"
      R"(<PathObject Boundary="1 2 3 4"/></Appearance><PathObject Boundary="1 2 3 4" CTM="1 0 0 1 5 5"/></Layer>)"
      R"(<Layer Type="Background"><ImageObject ResourceID="8"/><PathObject Boundary="0 0 9 9"/></Layer>)"
      R"(<Layer><Template TemplateID="t2"/></Layer></Content></Page>)");
  EXPECT_EQ(c.image_refs, std::vector<std::string>{"7"});
  // Stops the test here, since the next checks index into the list.
  ASSERT_EQ(c.rects.size(), 2u);
  // The appearance offset is added to the path's own boundary: 10+1 and 20+2.
  EXPECT_EQ(fmt::format("{} {} {} {}", c.rects[0].x, c.rects[0].y, c.rects[0].width, c.rects[0].height),
            "11 22 3 4");
  // This path follows the closed appearance, so only its matrix offset applies: 1+5 and 2+5.
  // Getting 16 and 27 would mean the appearance offset had leaked.
  EXPECT_EQ(fmt::format("{} {}", c.rects[1].x, c.rects[1].y), "6 7");
  EXPECT_EQ(c.template_refs, (std::vector<std::string>{"t1", "t2"}));
  ASSERT_TRUE(c.page_box);
  EXPECT_EQ(c.page_box->y, 10);

  // Deep nesting is walked without recursion.
  std::string deep;
  // At this depth a walk using one stack frame per element would risk exhausting the stack.
  for (int i = 0; i < 200000; ++i) deep += "<Layer>";
  deep += R"(<TextObject Size="3"><TextCode X="1" Y="1">深</TextCode></TextObject>)";
  for (int i = 0; i < 200000; ++i) deep += "</Layer>";
  EXPECT_EQ(positions(ofd_page_content("<Page>" + deep + "</Page>")), "深@1,1 ");

  // A truncated part keeps what came before the break.
  const OfdPageContent cut = ofd_page_content(
      R"(<Page><Content><Layer><TextObject Size="3"><TextCode X="1" Y="1">好</TextCode></TextObject>)"
      R"(<TextObject Size="3"><TextCode X="2" Y="1">坏)");
  // The text code holding 坏 has no end tag, so its text is not taken, while the one closed before
  // the break is kept.
  EXPECT_EQ(positions(cut), "好@1,1 ");
}

TEST(OfdContent, NumberLists) {
  // Infinity is accepted as a number, so callers can receive values that are not finite. The lone
  // x is skipped without ending the list.
  EXPECT_EQ(ofd_numbers("1,2  x 3.5e1 -inf +4"), (std::vector<float>{1, 2, 35, -HUGE_VALF, 4}));
  EXPECT_FALSE(ofd_box("0 0 210"));
  EXPECT_FALSE(ofd_matrix_offset("1 0 0 1 10"));
  EXPECT_EQ(ofd_matrix_offset("1 0 0 1 10 20")->second, 20);
  // The 1 is a plain advance, "g 2 3" becomes 3 twice, x is skipped and 4 follows.
  EXPECT_EQ(ofd_delta_list("1 g 2 3 x 4"), (std::vector<float>{1, 3, 3, 4}));
  // Unlike ofd_numbers, the advance list does not cut at commas, so "1,2" is a single piece that
  // does not parse.
  EXPECT_EQ(ofd_delta_list("1,2"), std::vector<float>{});
  // A hostile repeat count is capped instead of filling memory.
  EXPECT_LE(ofd_delta_list("g 4000000000 1").size(), std::size_t{1} << 20);
}

// A ".." removes one folder: from Doc_0 the first reaches the package root, and a second has
// nothing left to remove and fails. A leading slash drops the base. Percent signs and backslashes
// stay as they are, neither decoded nor treated as separators.
TEST(OfdPaths, ResolveAndName) {
  struct Case {
    const char* base;
    const char* location;
    const char* want;  // empty: fails
  };
  const std::vector<Case> cases = {
      {"Doc_0", "../x.xml", "x.xml"},
      {"Doc_0", "../../x.xml", ""},
      {"Doc_0/Res", "/Doc_0/Pages/Page_0/Content.xml", "Doc_0/Pages/Page_0/Content.xml"},
      {"Doc_0/", "./Pages//Page_1/./Content.xml", "Doc_0/Pages/Page_1/Content.xml"},
      {"", "Doc_0/..", ""},
      {"", "a%20b\\c", "a%20b\\c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.location);
    std::string why;
    const auto got = ofd_resolve_path(c.base, c.location, &why);
    // A resolved path is never empty, so the empty string can stand for failure without ambiguity.
    EXPECT_EQ(got.value_or(""), c.want);
    if (!got) {
      // The reason has to quote the location as it was written, so that a message can point to it.
      EXPECT_NE(why.find(c.location), std::string::npos) << why;
    }
  }
  // One set is shared by the calls below, so their order matters: each result depends on the names
  // recorded before it. Only the last path segment is used, the counter goes before the extension,
  // and a path without a file name falls back to image.bin.
  std::set<std::string> used;
  EXPECT_EQ(ofd_file_name_unique("Doc_0/Res/a.png", used), "a.png");
  EXPECT_EQ(ofd_file_name_unique("Doc_0/Other/a.png", used), "a-2.png");
  EXPECT_EQ(ofd_file_name_unique("x/a.png", used), "a-3.png");
  EXPECT_EQ(ofd_file_name_unique("noext", used), "noext");
  EXPECT_EQ(ofd_file_name_unique("noext", used), "noext-2");
  EXPECT_EQ(ofd_file_name_unique("dir/", used), "image.bin");
}

TEST(OfdSeal, PngIsCutFromTheSignedValue) {
  const std::string p = png();
  // Bytes before the PNG signature and after the IEND trailer are both left out.
  EXPECT_EQ(ofd_seal_png("DER-junk" + p + "trailer"), p);
  // The signature is found here but the trailer is two bytes short, so there is no result rather
  // than a partial picture.
  EXPECT_FALSE(ofd_seal_png("junk" + p.substr(0, p.size() - 2)));
  EXPECT_FALSE(ofd_seal_png("no picture"));
}

// Columns must be read one after the other even though the page stores them row by row, left and
// right alternating.
TEST_F(Ofd, TwoColumnChinesePage) {
  // Twenty characters of 4 mm run from x 10 to 90, across the gap between the columns, so this
  // line belongs to neither of them.
  std::string page = line("两栏上方的标题横跨整页两栏上方的标题横跨", 10, 10);
  for (int i = 0; i < 4; ++i) {
    // Ten characters fill x 10 to 50 and the right column starts at 60, leaving a 10 mm gutter.
    // IDs step by two so that left and right lines never share one.
    page += line("左栏文字左栏文字左" + std::to_string(i), 10, 30 + 6 * float(i), 10 + 2 * i);
    page += line("右栏文字右栏文字右" + std::to_string(i), 60, 30 + 6 * float(i), 11 + 2 * i);
  }
  const auto md = ofd_to_markdown(file({{"OFD.xml", entry_part(body("Doc_0/Document.xml", "", "双栏示例"))},
                                        {"Doc_0/Document.xml", root_part(1)},
                                        {"Doc_0/Pages/Page_0/Content.xml", ofd_content(page)}}));
  EXPECT_EQ(md.title, "双栏示例");
  EXPECT_EQ(md.format, "ofd");
  // Looks for the last left row and the first right row. Reading straight across the rows would
  // put 右0 ahead of 左3 and fail the final check.
  const auto heading = md.markdown.find("## 第 1 页"), title = md.markdown.find("两栏上方的标题"),
             left = md.markdown.find("左栏文字左栏文字左3"), right = md.markdown.find("右栏文字右栏文字右0");
  ASSERT_NE(left, std::string::npos) << md.markdown;
  ASSERT_NE(right, std::string::npos) << md.markdown;
  EXPECT_LT(heading, title);
  EXPECT_LT(title, left);
  EXPECT_LT(left, right) << md.markdown;
}

// Runs two document bodies through one conversion and compares the whole Markdown, so spacing,
// order and numbering are all fixed by this test.
TEST_F(Ofd, PagesBodiesPicturesAndSeals) {
  // Picture 20 resolves through the Res base to Doc_0/Res/a.png, and 22 starts at the package root
  // because of its slash. Number 21 is a video and yields no link, while 22 has no Type and still
  // counts as a picture.
  const std::string res =
      R"(<Res BaseLoc="Res/"><MultiMedias><MultiMedia ID="20" Type="image"><MediaFile>a.png</MediaFile></MultiMedia>)"
      R"(<MultiMedia ID="21" Type="Video"><MediaFile>v.mp4</MediaFile></MultiMedia>)"
      R"(<MultiMedia ID="22"><MediaFile>/Other/a.png</MediaFile></MultiMedia></MultiMedias></Res>)";
  // The location is relative to the folder of the list itself, so it leads to
  // Doc_0/Signs/Sign_0/Signature.xml.
  const std::string sig_list =
      R"(<Signatures><Signature ID="1" BaseLoc="Sign_0/Signature.xml"/></Signatures>)";
  // The second stamp names a page that does not exist. It yields no picture but is still counted,
  // hence 2 in the expected note from one signature.
  const std::string signature =
      R"(<Signature><SignedInfo><StampAnnot ID="1" PageRef="p0" Boundary="0 0 40 40"/>)"
      R"(<StampAnnot ID="2" PageRef="p9"/></SignedInfo><SignedValue>SignedValue.dat</SignedValue></Signature>)";
  const Parts parts = {
      {"OFD.xml", entry_part(body("Doc_0/Document.xml",
                                  "<ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures>", "第一份") +
                             body("Doc_1/Document.xml", "", "第二份"))},
      {"Doc_0/Document.xml", root_part(3, "<ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>")},
      {"Doc_0/DocumentRes.xml", res},
      {"Doc_0/Res/a.png", png()},
      {"Other/a.png", png()},
      {"Doc_0/Pages/Page_0/Content.xml",
       ofd_content(line("第一页正文", 10, 20) +
                   R"(<ofd:ImageObject ID="5" ResourceID="20" Boundary="0 0 1 1"/>)" +
                   R"(<ofd:ImageObject ID="6" ResourceID="21"/>)")},
      // Page_1 is missing: its number is kept, its heading is not written.
      {"Doc_0/Pages/Page_2/Content.xml",
       ofd_content(line("第三页正文", 10, 20) + R"(<ofd:ImageObject ID="5" ResourceID="20"/>)" +
                   R"(<ofd:ImageObject ID="7" ResourceID="22"/>)" +
                   R"(<ofd:TextObject Size="3"><ofd:CGTransform CodePosition="0"><ofd:Glyphs>1</ofd:Glyphs>)"
                   R"(</ofd:CGTransform><ofd:TextCode X="1" Y="1">X</ofd:TextCode></ofd:TextObject>)")},
      {"Doc_0/Signs/Signatures.xml", sig_list},
      {"Doc_0/Signs/Sign_0/Signature.xml", signature},
      {"Doc_0/Signs/Sign_0/SignedValue.dat", "0\x82\x01" + png() + "tail"},
      {"Doc_1/Document.xml", root_part(1)},
      {"Doc_1/Pages/Page_0/Content.xml", ofd_content(line("第二份文档", 10, 20))},
  };
  const auto out = ofd_to_markdown(file(parts));
  EXPECT_EQ(out.title, "第一份");
  // Page numbers run on across bodies: the first lists three pages, so the second body's only page
  // is 4. Picture 20 is linked on two pages under one name, while 22, another part also called
  // a.png, becomes a-2.png. The signature note and the glyph mapping warning come after the last
  // page.
  const std::string want =
      "## 第 1 页\n\n第一页正文\n\n![](images/a.png)\n\n![公章](images/seal_p1_0.png)\n\n"
      "<!-- page break -->\n\n## 第 3 页\n\n第三页正文\n\n![](images/a.png)\n\n![](images/a-2.png)\n\n"
      "<!-- page break -->\n\n## 第 4 页\n\n第二份文档\n\n"
      "> 文档里有 2 处电子签章（公章 / 数字签名）\n\n"
      "> ⚠️ 第 3 页含字形子集映射（CGTransform），文本可能缺失。建议用专业 OFD "
      "阅读器对照\n";
  EXPECT_EQ(out.markdown, want);
  // Three assets for four picture links: a repeated picture is stored once. Assets follow the
  // order of first use, so the page 1 seal comes before the page 3 picture.
  ASSERT_EQ(out.assets.size(), 3u);
  EXPECT_EQ(out.assets[0].name, "images/a.png");
  EXPECT_EQ(out.assets[1].name, "images/seal_p1_0.png");
  // Equal bytes show that the seal was cut free of the data around it in SignedValue.dat.
  EXPECT_EQ(out.assets[1].data, png());
  EXPECT_EQ(out.assets[2].name, "images/a-2.png");
}

// Varies only the entry part; the root, the page and the signature part stay the same in every
// case. In the third case a BaseLoc attribute alone makes a DocRoot count as non-empty.
TEST_F(Ofd, EntryPartForms) {
  struct Case {
    const char* what;
    std::string ofd_name;
    std::string ofd;
    std::string want;  // in the Markdown
  };
  const std::string page = ofd_content(line("正文", 10, 20));
  const std::vector<Case> cases = {
      {"no DocBody reads the default root", "OFD.xml", entry_part(""), "正文"},
      {"a lower-case entry name is found", "ofd.xml", entry_part(body("Doc_0/Document.xml")), "正文"},
      {"the first non-empty DocRoot wins", "OFD.xml",
       entry_part(
           R"(<DocBody><DocRoot BaseLoc="Doc_0/Document.xml"/><DocRoot>Nowhere.xml</DocRoot></DocBody>)"),
       "正文"},
      {"a signature named outside any body is counted", "OFD.xml",
       entry_part(R"(<Signature BaseLoc="/Sig.xml"/>)"), "文档里有 1 处电子签章"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = file({{c.ofd_name, c.ofd},
                         {"Doc_0/Document.xml", root_part(1)},
                         {"Doc_0/Pages/Page_0/Content.xml", page},
                         {"Sig.xml", "<Signature><SignedValue BaseLoc=\"none.dat\"/></Signature>"}});
    // Sig.xml points to a signed value that is not in the package, and the signature is counted
    // all the same.
    EXPECT_NE(ofd_to_markdown(p).markdown.find(c.want), std::string::npos) << ofd_to_markdown(p).markdown;
  }
}

// The template is reached by its ID through the root part, and the annotation by page ID through
// Annotations.xml, whose FileLoc is relative to its own folder.
TEST_F(Ofd, TemplatesAndAnnotationsJoinTheirPage) {
  const std::string root = root_part(1, R"(<ofd:TemplatePage ID="t1" BaseLoc="Tpls/Tpl_0/Content.xml"/>)"
                                        R"(<ofd:Annotations>Annots/Annotations.xml</ofd:Annotations>)");
  const Parts parts = {
      {"OFD.xml", entry_part(body("Doc_0/Document.xml"))},
      {"Doc_0/Document.xml", root},
      {"Doc_0/Pages/Page_0/Content.xml", R"(<Page><Template TemplateID="t1"/><Content><Layer>)" +
                                             line("正文中间", 10, 50) + "</Layer></Content></Page>"},
      {"Doc_0/Tpls/Tpl_0/Content.xml", ofd_content(line("模板页眉", 10, 10))},
      {"Doc_0/Annots/Annotations.xml",
       R"(<Annotations><Page PageID="p0"><FileLoc>Page_0/Annotation.xml</FileLoc></Page></Annotations>)"},
      {"Doc_0/Annots/Page_0/Annotation.xml", ofd_content(line("批注在下", 10, 90))},
  };
  const std::string md = ofd_to_markdown(file(parts)).markdown;
  const auto head = md.find("模板页眉"), mid = md.find("正文中间"), foot = md.find("批注在下");
  ASSERT_NE(head, std::string::npos) << md;
  ASSERT_NE(foot, std::string::npos) << md;
  // The three texts sit at y 10, 50 and 90 in separate parts, so this order shows them merged by
  // position. If the middle text were absent, its npos would fail the next check.
  EXPECT_LT(head, mid);
  EXPECT_LT(mid, foot);
}

TEST_F(Ofd, BrokenPackages) {
  const std::string page = ofd_content(line("正文", 10, 20));
  struct Case {
    const char* what;
    Parts parts;
    std::string want;  // start of the message
  };
  // One absent page is tolerated elsewhere, but a document where none loads is an error. In the
  // last case the root and its page do exist at the package root, so a resolver that merely
  // dropped the ".." would convert the file and fail the test.
  const std::vector<Case> cases = {
      {"no OFD.xml", {{"Doc_0/Document.xml", root_part(1)}}, "OFD 内缺文件 OFD.xml"},
      {"malformed OFD.xml", {{"OFD.xml", "<ofd:OFD><DocBody>"}}, "OFD.xml 解析失败: "},
      {"OFD.xml not UTF-8", {{"OFD.xml", "<OFD>\xFF\xFE</OFD>"}}, "读取 OFD.xml 失败: "},
      {"no page loads",
       {{"OFD.xml", entry_part(body("Doc_0/Document.xml"))}, {"Doc_0/Document.xml", root_part(2)}},
       "OFD 解析后无可识别的页面"},
      {"the root part escapes the package",
       {{"OFD.xml", entry_part(body("../Document.xml"))},
        {"Document.xml", root_part(1)},
        {"Pages/Page_0/Content.xml", page}},
       "OFD 解析后无可识别的页面"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(error(file(c.parts)).find(c.want), std::string::npos) << error(file(c.parts));
  }
  // A part that inflates past the per-part cap stops the conversion with a
  // clear message instead of silently losing the page.
  const Parts bomb = {{"OFD.xml", entry_part(body("Doc_0/Document.xml"))},
                      {"Doc_0/Document.xml", root_part(1)},
                      {"Doc_0/Pages/Page_0/Content.xml", std::string(65 << 20, ' ')}};
  // The page is 65 MiB of spaces, one more than the cap, and compresses to very little. It is the
  // only page, so skipping it would give the message about no recognisable pages instead.
  EXPECT_NE(error(file(bomb)).find("OFD 文档里有一部分超过 64MB，不转。"), std::string::npos)
      << error(file(bomb));
  write(dir_ / "plain.ofd", "not a zip at all");
  EXPECT_NE(error(dir_ / "plain.ofd").find("OFD 不是合法 ZIP: "), std::string::npos)
      << error(dir_ / "plain.ofd");
  // This file was never written. Failing to read a file and reading one that is not a ZIP must
  // give different messages.
  EXPECT_NE(error(dir_ / "missing.ofd").find("读取 OFD 失败: "), std::string::npos)
      << error(dir_ / "missing.ofd");
}

}  // namespace
}  // namespace varo
