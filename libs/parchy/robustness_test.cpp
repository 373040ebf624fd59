// Damaged inputs end in a clean error or a result, never in a crash.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "libs/parchy/convert.h"
#include "libs/parchy/package/xml.h"
#include "libs/parchy/testing/zip_builder.h"

namespace parchy {
namespace {

TEST(Robustness, FlippedBytesInPackagesAndParts) {
  std::string body =
      "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId "
      "w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>x</w:t></w:r>"
      "</w:p><w:tbl><w:tr><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/><w:gridSpan "
      "w:val=\"2\"/></w:tcPr><w:p/></w:tc>"
      "</w:tr><w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>"
      "<m:oMathPara><m:oMath><m:f><m:num><m:r><m:t>1</m:t></m:r></m:num><m:den/></m:f></m:oMath></"
      "m:oMathPara>";
  std::string xml = testing::docx_document(body);
  std::string zip =
      testing::make_zip({{"_rels/.rels", testing::package_rels()}, {"word/document.xml", xml}}, true);
  std::mt19937 rng(12345);
  int converted = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::string z = zip, x = xml;
    for (int k = 0; k < 4; ++k) {
      z[rng() % z.size()] = char(rng());
      x[rng() % x.size()] = char(rng());
    }
    for (const std::string& bytes :
         {z, testing::make_zip({{"_rels/.rels", testing::package_rels()}, {"word/document.xml", x}})}) {
      try {
        parchy_convert_bytes(bytes, "f.docx");
        ++converted;
      } catch (const ConvertError&) {
        ++refused;
      }
    }
  }
  EXPECT_EQ(converted + refused, 800);
  EXPECT_GT(converted, 0);
}

// Word 97 keeps its structure in offsets and counts: every damaged copy of a
// real file must end in a result or a clean refusal.
TEST(Robustness, FlippedBytesInAWord97File) {
  std::ifstream in(std::string(PARCHY_TESTDATA) + "/doc/rich.doc", std::ios::binary);
  const std::string doc(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(doc.size(), 4096u);
  std::mt19937 rng(97);
  int converted = 0, refused = 0;
  const int rounds = 300;
  for (int round = 0; round < rounds; ++round) {
    std::string d = doc;
    // Past the container's header and directory, where the document's own tables lie.
    for (int k = 0; k < 8; ++k) d[512 + rng() % (d.size() - 512)] = char(rng());
    try {
      parchy_convert_bytes(d, "f.doc");
      ++converted;
    } catch (const ConvertError&) {
      ++refused;
    }
  }
  EXPECT_EQ(converted + refused, rounds);
  EXPECT_GT(converted, 0);
}

TEST(Robustness, XmlFragments) {
  for (const char* s :
       {"<", "<a", "<a b", "<a b=", "<a b='", "</", "<!--", "<![CDATA[", "<?", "<!DOCTYPE", "&", "&#", "&#x;",
        "<a:b xmlns:a=''/>", "<a>&#99999999999;</a>", "</a></b>", "<a/><b/>"}) {
    try {
      parse_xml(s);
    } catch (const DocumentError& e) {
      EXPECT_EQ(e.kind(), DocumentError::Kind::Malformed) << s;
    }
  }
}

}  // namespace
}  // namespace parchy
