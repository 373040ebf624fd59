/*
 * Generates PDFs of noise images, runs pdf_downsize on them and opens the copy again to compare
 * dimensions and filters. make_pdf and image_sizes form a pair: the first stores the image of a
 * page under /Im0, the second looks it up there. The tests cover resizing, the soft-mask
 * exception, the lifetime of the copy and the errors for files with nothing to gain or nothing
 * readable.
 */
#include "cli/dispatch/pdf_downsize.h"

#include <gtest/gtest.h>
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <random>

#include "cli/tools/pdf_test_images.h"
#include "core/error/error.h"
#include "libs/platform/files.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;

struct Image {
  int w, h;
  std::string filter = "/FlateDecode";
  bool soft_masked = false;  // has an SMask of its own
};

// A one-page PDF per image; image bytes are noise, which Flate cannot shrink.
fs::path make_pdf(const fs::path& dir, const std::string& name, const std::vector<Image>& images) {
  QPDF pdf;
  pdf.emptyPDF();
  // A fixed seed gives the same bytes, and so the same file sizes, on each run.
  std::mt19937 rng(7);
  QPDFPageDocumentHelper pages(pdf);
  for (const auto& im : images) {
    std::string raw(static_cast<size_t>(im.w) * im.h * 3, '\0');
    for (auto& c : raw) c = static_cast<char>(rng() & 0xff);
    // The fake JPEG data is never decoded: the downsizer turns the image down by its filter name,
    // so the name alone matters.
    auto xobj = image_stream(
        pdf, im.w, im.h, "/DeviceRGB",
        im.filter == "/FlateDecode" ? flate(raw) : std::string("\xFF\xD8 not really a jpeg"), im.filter);
    if (im.soft_masked) {
      // The mask is Flate-coded 8-bit grey, so it would qualify for re-encoding itself were it not
      // listed as a mask.
      std::string alpha(static_cast<size_t>(im.w) * im.h, '\0');
      for (auto& c : alpha) c = static_cast<char>(rng() & 0xff);
      xobj.getDict().replaceKey("/SMask",
                                image_stream(pdf, im.w, im.h, "/DeviceGray", flate(alpha), "/FlateDecode"));
    }
    auto page =
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << /XObject << >> >> >>");
    page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", xobj);
    auto content = QPDFObjectHandle::newStream(&pdf, "q 612 0 0 792 0 0 cm /Im0 Do Q");
    page.replaceKey("/Contents", content);
    pages.addPage(pdf.makeIndirectObject(page), false);
  }
  const fs::path out = dir / name;
  QPDFWriter w(pdf, out.string().c_str());
  // Keeps the noise and the fake JPEG just as given, filter names included.
  w.setStreamDataMode(qpdf_s_preserve);
  w.write();
  return out;
}

struct Sizes {
  long long w, h;
  // Empty when /Filter is not a single name.
  std::string filter;
};
std::vector<Sizes> image_sizes(const fs::path& pdf_path) {
  QPDF pdf;
  pdf.processFile(pdf_path.string().c_str());
  std::vector<Sizes> out;
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    auto im = page.getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/Im0");
    auto d = im.getDict();
    out.push_back({d.getKey("/Width").getIntValue(), d.getKey("/Height").getIntValue(),
                   d.getKey("/Filter").isName() ? d.getKey("/Filter").getName() : ""});
  }
  return out;
}

TEST(PdfDownsizeTest, LargeImagesAreShrunkAndReencoded) {
  platform::TempDir dir;
  const fs::path in =
      make_pdf(dir.path(), "scan.pdf", {{3000, 600}, {300, 200}, {2600, 100, "/FlateDecode", true}});
  const std::string original = platform::read_file(in);
  // Declared outside the block so that the folder can be looked for after the result is gone.
  fs::path copy_dir;
  {
    DownsizedPdf d = pdf_downsize(in, 50);
    copy_dir = d.path.parent_path();
    // The file holds four image streams; the soft mask is the one not counted.
    EXPECT_EQ(d.images, 3u);
    EXPECT_EQ(d.before, original.size());
    EXPECT_LT(d.after, d.before);
    EXPECT_EQ(d.after, fs::file_size(d.path));
    auto sizes = image_sizes(d.path);
    ASSERT_EQ(sizes.size(), 3u);
    // 2400 / 3000 = 0.8, and 600 × 0.8 = 480.
    EXPECT_EQ(sizes[0].w, 2400);
    EXPECT_EQ(sizes[0].h, 480);
    EXPECT_EQ(sizes[0].filter, "/DCTDecode");
    EXPECT_EQ(sizes[1].w, 300);  // small: re-encoded, not resized
    EXPECT_EQ(sizes[1].filter, "/DCTDecode");
    EXPECT_EQ(sizes[2].w, 2600);  // has a soft mask: never resized
  }
  EXPECT_EQ(platform::read_file(in), original);  // the original is untouched
  EXPECT_FALSE(fs::exists(copy_dir));            // the copy goes with its last holder
}

TEST(PdfDownsizeTest, NothingToGainIsAnError) {
  platform::TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;  // empty: a PDF of JPEG-only images
    std::string message_part;
  };
  // The first file parses but has no image to re-encode, which ends as NoGain; the second has a
  // PDF header and no objects, so reading fails.
  const std::vector<Case> cases = {
      {"jpeg.pdf", "", "里面没有能压小的图片"},
      {"junk.pdf", "%PDF-1.4 nothing here", "读不了这份 PDF："},
  };
  for (const auto& c : cases) {
    const fs::path p =
        c.bytes.empty() ? make_pdf(dir.path(), c.name, {{500, 500, "/DCTDecode"}}) : dir.path() / c.name;
    if (!c.bytes.empty()) platform::write_replace(p, c.bytes);
    try {
      pdf_downsize(p, 50);
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_NE(e.message().find(c.message_part), std::string::npos) << e.message();
    }
  }
}

}  // namespace
}  // namespace varo::cli
