// Local extraction of a PDF exports its pictures beside the Markdown.
#include <gtest/gtest.h>

#include "libs/platform/files.h"
#include "libs/strata/test_pdf.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::signed_in_env;

// Builds a one-page PDF with a text layer, so that it can be extracted locally, and an inline
// picture drawn 100 wide and 80 high at (72, 400).
std::string pdf_with_one_picture() {
  strata::testing::TestPage p = strata::testing::text_layer_page();
  // The explicit length is needed because the data contains zero bytes, at which a plain C string
  // would end. Two by two pixels of three 8-bit channels make 12 bytes.
  const std::string pixels("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);
  p.content += "q 100 0 0 80 72 400 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID " + pixels + " EI Q\n";
  return strata::testing::make_pdf({p});
}

TEST(PdfImagesEndToEnd, PicturesAreWrittenAndLinked) {
  struct Case {
    std::vector<std::string> extra;
    bool exported;
  };
  const std::vector<Case> cases = {{{}, true}, {{"--no-images"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exported ? "exported" : "suppressed");
    auto env = signed_in_env();
    env.write("doc.pdf", pdf_with_one_picture());
    fs::create_directories(env.work() / "out");
    std::vector<std::string> args = {"doc.pdf", "-o", "out"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = env.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path out = env.work() / "out";
    const std::string md = platform::read_file(out / "doc.md");
    std::vector<fs::path> pictures;
    std::error_code ec;
    // With --no-images the folder may not exist; the error code then turns the loop into an empty
    // one instead of an exception.
    for (const auto& e : fs::recursive_directory_iterator(out / "images", ec))
      if (e.is_regular_file()) pictures.push_back(e.path());
    if (!c.exported) {
      EXPECT_TRUE(pictures.empty());
      EXPECT_EQ(md.find("](images/"), std::string::npos) << md;
      continue;
    }
    ASSERT_EQ(pictures.size(), 1u) << r.err;
    // The link is rebuilt from the file found on disk, relative to the Markdown's folder and with
    // forward slashes, so text and file must agree.
    const std::string link = "](" + fs::relative(pictures[0], out).generic_string() + ")";
    EXPECT_NE(md.find(link), std::string::npos) << md;
    EXPECT_NE(r.err.find("，1 张图片）"), std::string::npos) << r.err;
  }
}

}  // namespace
