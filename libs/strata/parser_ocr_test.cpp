// The OCR stage and page pictures of the parse driver.
#include <gtest/gtest.h>

#include <mutex>

#include "libs/strata/parser.h"
#include "libs/strata/test_pdf.h"

namespace strata {
namespace {

using strata::testing::make_pdf;
using strata::testing::TestPage;
using strata::testing::text_at;

// Answers a fixed word per call, or fails for the listed calls.
class FakeOcr : public OcrEngine {
 public:
  // Entry n of the list decides call n, counting from 0; calls past its end succeed, so the
  // default empty list never fails.
  explicit FakeOcr(std::vector<bool> fail = {}) : fail_(std::move(fail)) {}
  std::string name() const override { return "fake"; }
  bool wants_grayscale() const override { return true; }
  std::vector<OcrWord> recognize(const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h,
                                 const std::string& language) override {
    // The lock covers the call counter and the size list together, so each call gets its own
    // number even if pages are recognised in parallel.
    std::lock_guard<std::mutex> g(mu_);
    // The number is taken before the failure check, so a failed call still counts and uses up its
    // entry in the list.
    size_t call = calls_++;
    sizes_.push_back({w, h});
    EXPECT_EQ(pixels.size(), size_t(w) * h) << "grayscale, one byte per pixel";
    EXPECT_EQ(language, "deu");
    if (call < fail_.size() && fail_[call]) throw std::runtime_error("engine down");
    OcrWord word;
    word.text = "Scanned";
    // Left, top, right and bottom in pixels of the rendered page: 300 wide and 50 high.
    word.box = {100, 100, 400, 150};
    word.confidence = 0.9f;
    return {word};
  }
  size_t calls() const { return calls_; }
  std::vector<std::pair<uint32_t, uint32_t>> sizes_;

 private:
  std::mutex mu_;
  std::vector<bool> fail_;
  size_t calls_ = 0;
};

// The language must match the one the fake engine expects, and dpi stays at its default of 150,
// which the pixel sizes below rely on.
ParseOptions ocr_options(std::shared_ptr<OcrEngine> engine) {
  ParseOptions o;
  o.quiet = true;
  o.output_format = 2;
  o.ocr_enabled = true;
  o.ocr_engine = std::move(engine);
  o.ocr_language = "deu";
  o.num_workers = 0;
  return o;
}

std::string body_text_page() {
  std::string c;
  for (int l = 0; l < 40; ++l)
    c += text_at("F1", 11, 72, 740 - 16 * l,
                 "Native text on this page is plenty and covers much of its area well.");
  return c;
}

TEST(StrataOcr, RecognisesOnlyPagesThatNeedIt) {
  std::vector<TestPage> pages(3);
  pages[0].content = body_text_page();
  // pages[1]: nothing on it
  pages[2].content = body_text_page();
  auto engine = std::make_shared<FakeOcr>();
  auto doc = strata_parse(ParseInput::bytes(make_pdf(pages)), ocr_options(engine));
  EXPECT_EQ(engine->calls(), 1u);
  ASSERT_EQ(engine->sizes_.size(), 1u);
  // A 612 by 792 point page at 150 dpi: 612 * 150 / 72 = 1275 and 792 * 150 / 72 = 1650.
  EXPECT_EQ(engine->sizes_[0], (std::pair<uint32_t, uint32_t>{1275, 1650}));
  ASSERT_EQ(doc.pages[1].items.size(), 1u);
  const TextItem& w = doc.pages[1].items[0];
  EXPECT_EQ(w.text, "Scanned");
  EXPECT_EQ(w.font_name, "OCR");
  // Pixels come back as points: 100 becomes 48, and the box's height of 50 becomes 24.
  EXPECT_FLOAT_EQ(w.x, 100 * 72.f / 150);
  EXPECT_FLOAT_EQ(w.height, 50 * 72.f / 150);
}

TEST(StrataOcr, FailureVerdicts) {
  std::vector<TestPage> empty_pages(3);
  std::string pdf = make_pdf(empty_pages);
  {
    // Each case needs a new engine, since the call count carries on from one parse to the next.
    auto o = ocr_options(std::make_shared<FakeOcr>(std::vector<bool>{true, true, true}));
    try {
      strata_parse(ParseInput::bytes(pdf), o);
      ADD_FAILURE();
    } catch (const StrataError& e) {
      EXPECT_EQ(std::string(e.what()), "OCR failed: OCR failed for all 3 page(s): engine down");
    }
  }
  {
    auto o = ocr_options(std::make_shared<FakeOcr>(std::vector<bool>{true, true, true}));
    o.ocr_failure_fatal = false;
    auto doc = strata_parse(ParseInput::bytes(pdf), o);
    EXPECT_EQ(doc.pages.size(), 3u);
  }
  {
    // One failure among three does not throw, though ocr_failure_fatal is still on. The checks by
    // page index need the calls to come in page order.
    auto o = ocr_options(std::make_shared<FakeOcr>(std::vector<bool>{false, true, false}));
    auto doc = strata_parse(ParseInput::bytes(pdf), o);
    EXPECT_EQ(doc.pages[0].items.size(), 1u);
    EXPECT_TRUE(doc.pages[1].items.empty()) << "the failed page keeps its own (empty) text";
    EXPECT_EQ(doc.pages[2].items.size(), 1u);
  }
  // Built without ocr_options, which would supply an engine: here there is neither an engine nor a
  // server URL.
  ParseOptions bad;
  bad.quiet = true;
  bad.ocr_enabled = true;
  try {
    strata_parse(ParseInput::bytes(pdf), bad);
    ADD_FAILURE();
  } catch (const StrataError& e) {
    EXPECT_EQ(std::string(e.what()),
              "OCR enabled but no --ocr-server-url provided and tesseract feature is disabled");
  }
}

TEST(StrataImages, PicturesBecomePngWhenAsked) {
  TestPage p;
  // Four RGB pixels. The length must be given because the data holds zero bytes; without it the
  // string would end after the first byte.
  std::string pixels("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);
  p.content = "q 100 0 0 80 72 500 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID " + pixels + " EI Q\n" +
              "q 10 0 0 10 300 300 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID " + pixels + " EI Q\n";
  ParseOptions o;
  o.quiet = true;
  o.output_format = 2;
  o.image_mode = 2;
  auto doc = strata_parse(ParseInput::bytes(make_pdf({p})), o);
  ASSERT_EQ(doc.pages[0].images.size(), 1u) << "the 10-point picture is too small";
  const ImageBox& box = doc.pages[0].images[0];
  EXPECT_EQ(box.name, "p1_0");
  EXPECT_FLOAT_EQ(box.x, 72);
  // PDF measures y upwards from the bottom, the page model downwards from the top: the picture's
  // upper edge is at 500 + 80 = 580, thus 212 from the top.
  EXPECT_FLOAT_EQ(box.y, 792 - 580);
  EXPECT_FLOAT_EQ(box.width, 100);
  ASSERT_EQ(doc.images.size(), 1u);
  EXPECT_EQ(doc.images[0].format, "png");
  EXPECT_EQ(doc.images[0].png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  o.image_mode = 0;
  EXPECT_TRUE(strata_parse(ParseInput::bytes(make_pdf({p})), o).images.empty());
}

}  // namespace
}  // namespace strata
