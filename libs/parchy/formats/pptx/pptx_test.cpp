// Presentations built in memory, read slide by slide.
#include <gtest/gtest.h>

#include "libs/parchy/convert.h"
#include "libs/parchy/parse.h"
#include "libs/parchy/testing/zip_builder.h"

namespace parchy {
namespace {

using testing::Parts;

// Declared on the root element of the presentation, slide and notes parts, so that the prefixes
// used in the fragments below resolve.
constexpr const char* kPptxNs =
    R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math" xmlns:a14="http://schemas.microsoft.com/office/drawing/2010/main")";

std::string sld(const std::string& shapes) {
  return std::string("<p:sld ") + kPptxNs + "><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:sld>";
}
std::string sp(const std::string& paras, const std::string& ph = "") {
  return "<p:sp><p:nvSpPr><p:nvPr>" + ph + "</p:nvPr></p:nvSpPr><p:txBody>" + paras + "</p:txBody></p:sp>";
}
// `ppr` goes ahead of the run and `rpr` ahead of the run's text, the order DrawingML requires. The
// text is inserted unescaped, so callers must pass characters that are valid in XML content.
std::string ap(const std::string& text, const std::string& ppr = "", const std::string& rpr = "") {
  return "<a:p>" + ppr + "<a:r>" + rpr + "<a:t>" + text + "</a:t></a:r></a:p>";
}

// slides: (slide xml or "" for a missing part, slide rels extra entries)
std::string make_pptx(
    const std::vector<std::string>& slides, Parts extra = {},
    const std::vector<std::vector<std::tuple<std::string, std::string, std::string, bool>>>& srels = {}) {
  std::string pres = std::string("<p:presentation ") + kPptxNs + "><p:sldIdLst>";
  std::vector<std::tuple<std::string, std::string, std::string, bool>> prels;
  Parts parts = {{"_rels/.rels", testing::rels({{"rId1", "officeDocument", "ppt/presentation.xml", false}})}};
  for (std::size_t i = 0; i < slides.size(); ++i) {
    // Part names and relationship ids count from 1, the vectors from 0.
    std::string n = std::to_string(i + 1);
    pres += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + n + "\"/>";
    prels.push_back({"rId" + n, "slide", "slides/slide" + n + ".xml", false});
    // An empty string leaves the sldId and its relationship in place but adds no part, which gives
    // a slide that is listed and cannot be found.
    if (!slides[i].empty()) parts.push_back({"ppt/slides/slide" + n + ".xml", slides[i]});
    // `srels` may be shorter than `slides`; slides past its end get no relationship part.
    if (i < srels.size() && !srels[i].empty())
      parts.push_back({"ppt/slides/_rels/slide" + n + ".xml.rels", testing::rels(srels[i])});
  }
  pres += "</p:sldIdLst></p:presentation>";
  parts.push_back({"ppt/presentation.xml", pres});
  parts.push_back({"ppt/_rels/presentation.xml.rels", testing::rels(prels)});
  for (auto& e : extra) parts.push_back(std::move(e));
  return testing::make_zip(parts);
}

std::string pptx_md(const std::string& bytes) { return parchy_convert_bytes(bytes, "s.pptx").markdown; }

const std::string kTitle = "<p:ph type=\"title\"/>";

TEST(Pptx, TitlesBulletsAndNumbers) {
  std::string bullets = "<a:pPr><a:buChar char=\"•\"/></a:pPr>";
  auto num = [](int lvl) {
    return "<a:pPr lvl=\"" + std::to_string(lvl) + "\"><a:buAutoNum type=\"arabicPeriod\"/></a:pPr>";
  };
  std::string s1 = sld(sp(ap("Agenda", "", "<a:rPr b=\"1\"/>") + ap("part two"), kTitle) +
                       sp(ap("alpha", bullets) + ap("beta", bullets) + "<a:p/>" + ap("plain")));
  std::string s2 =
      sld(sp(ap("one", num(0)) + ap("a", num(1)) + ap("b", num(1)) + ap("two", num(0)) + ap("c", num(1))));
  // The two title paragraphs join into one heading line, the bold run keeps its marks, and the
  // empty paragraph leaves no output of its own. The nested counter starts again under `two`, so
  // `c` is 1 and not 3.
  EXPECT_EQ(
      pptx_md(make_pptx({s1, s2})),
      "## **Agenda** part two\n\n- alpha\n- beta\n\nplain\n\n1. one\n   1. a\n   2. b\n2. two\n   1. c\n");
}

TEST(Pptx, RunsInAMonospaceFaceAreCode) {
  // Only the middle run names Courier; the Calibri run shows that naming a typeface is not enough
  // to become code.
  std::string s =
      sld(sp("<a:p><a:r><a:rPr/><a:t>Use </a:t></a:r><a:r><a:rPr><a:latin typeface=\"Courier\"/></a:rPr>"
             "<a:t>printf</a:t></a:r><a:r><a:rPr><a:latin typeface=\"Calibri\"/></a:rPr><a:t> now</a:t>"
             "</a:r></a:p>"));
  EXPECT_EQ(pptx_md(make_pptx({s})), "Use `printf` now\n");
}

TEST(Pptx, ParenthesisedLabelsAndMath) {
  // startAt is 2, so the labels begin at b and the second paragraph goes on to c. The expected
  // Markdown carries each label as text inside a bullet.
  std::string paren = "<a:pPr><a:buAutoNum type=\"alphaLcParenR\" startAt=\"2\"/></a:pPr>";
  std::string mathp =
      R"(<a:p><a14:m><m:oMathPara><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></m:oMathPara></a14:m></a:p>)";
  EXPECT_EQ(pptx_md(make_pptx({sld(sp(ap("first", paren) + ap("second", paren) + mathp))})),
            "- b) first\n- c) second\n\n$$\nx\n$$\n");
}

TEST(Pptx, NotesSkippedSlidesAndPlaceholders) {
  // Of these three shapes only the body placeholder reaches the output, as a quote; the slide
  // image and slide number shapes must vanish.
  std::string notes = std::string("<p:notes ") + kPptxNs + "><p:cSld><p:spTree>" +
                      sp(ap("slide image"), "<p:ph type=\"sldImg\"/>") +
                      sp(ap("say this"), "<p:ph type=\"body\" idx=\"1\"/>") +
                      sp(ap("7"), "<p:ph type=\"sldNum\"/>") + "</p:spTree></p:cSld></p:notes>";
  std::string s1 = sld(sp(ap("Hi"), kTitle) + sp(ap("12"), "<p:ph type=\"sldNum\"/>") +
                       sp(ap("footer"), "<p:ph type=\"ftr\"/>"));
  std::string s3 = sld(sp(ap("Third"), kTitle));
  // Slide 2 has no part, and the conversion must pass over it to the third slide instead of
  // throwing. The notes target is relative to ppt/slides, hence the `../`.
  std::string bytes = make_pptx({s1, "", s3}, {{"ppt/notesSlides/notesSlide1.xml", notes}},
                                {{{"rIdN", "notesSlide", "../notesSlides/notesSlide1.xml", false}}});
  EXPECT_EQ(pptx_md(bytes), "## Hi\n\n> say this\n\n## Third\n");
}

TEST(Pptx, TablesPicturesAndSlideLinks) {
  // The first row has a cell spanning two columns followed by its hMerge continuation, which comes
  // out as an empty second cell so that both rows keep two columns.
  std::string table =
      R"(<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tblPr firstRow="1"/><a:tr><a:tc gridSpan="2"><a:txBody><a:p><a:r><a:t>Wide</a:t></a:r></a:p></a:txBody></a:tc><a:tc hMerge="1"><a:txBody><a:p/></a:txBody></a:tc></a:tr><a:tr><a:tc><a:txBody><a:p><a:r><a:t>1</a:t></a:r></a:p></a:txBody></a:tc><a:tc><a:txBody><a:p><a:r><a:t>2</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>)";
  std::string pic =
      R"(<p:pic><p:nvPicPr><p:cNvPr id="4" name="Pic" descr="chart"/></p:nvPicPr><p:blipFill><a:blip r:embed="rIdImg"/></p:blipFill></p:pic>)";
  // rIdNone has no relationship and the description is empty, so this picture must add neither
  // text nor an image entry.
  std::string nopic =
      R"(<p:pic><p:nvPicPr><p:cNvPr id="5" name="Pic" descr=""/></p:nvPicPr><p:blipFill><a:blip r:embed="rIdNone"/></p:blipFill></p:pic>)";
  std::string link = R"(<a:p><a:r><a:rPr><a:hlinkClick r:id="rIdS2"/></a:rPr><a:t>next</a:t></a:r></a:p>)";
  std::string s1 = sld(table + pic + nopic + sp(link));
  std::string s2 = sld(sp(ap("Second"), kTitle));
  std::string bytes = make_pptx(
      {s1, s2}, {{"ppt/media/image1.png", "PNGDATA"}},
      {{{"rIdImg", "image", "../media/image1.png", false}, {"rIdS2", "slide", "slide2.xml", false}}});
  auto out = parchy_convert_bytes(bytes, "s.pptx");
  // The link to slide2.xml turns into `#slide-2`, and the matching anchor stands ahead of the
  // slide that is linked to; slide 1 gets none.
  EXPECT_EQ(out.markdown,
            "| Wide |  |\n|---|---|\n| 1 | 2 |\n\n![chart](images/image_0.png)\n\n[next](#slide-2)\n\n"
            "<a id=\"slide-2\"></a>\n\n## Second\n");
  ASSERT_EQ(out.images.size(), 1u);
  EXPECT_EQ(out.images[0].bytes, "PNGDATA");
}

TEST(Pptx, Failures) {
  std::string empty_list = testing::make_zip(
      {{"_rels/.rels", testing::rels({{"rId1", "officeDocument", "ppt/presentation.xml", false}})},
       {"ppt/presentation.xml",
        std::string("<p:presentation ") + kPptxNs + "><p:sldIdLst/></p:presentation>"}});
  // FAIL() covers the case where nothing is thrown. It returns from the test, so each later case
  // runs only if the ones before it threw.
  try {
    parse_document(empty_list, DocumentFormat::Pptx);
    FAIL();
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.message(), "malformed document (ppt/presentation.xml): presentation has no slide list");
  }
  try {
    // One missing slide is tolerated, as the notes test shows, but a presentation where none can
    // be read is an error.
    parse_document(make_pptx({"", ""}), DocumentFormat::Pptx);
    FAIL();
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.message(), "malformed document: no slide in the presentation could be read");
  }
  try {
    parse_document(testing::make_zip({{"x", "y"}}), DocumentFormat::Pptx);
    FAIL();
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.message(), "missing required part: ppt/presentation.xml");
  }
}

}  // namespace
}  // namespace parchy
