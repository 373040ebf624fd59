#include "core/pdf/recognize.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/error/error.h"
#include "libs/platform/dynlib.h"
#include "libs/platform/files.h"
#include "libs/strata/test_pdf.h"
#include "tools/kestrel/kestrel_standin.h"

namespace varo {
namespace {

using strata::testing::make_pdf;
using strata::testing::TestPage;
using strata::testing::text_at;

TEST(PdfRecognize, LocalEngineDocumentWithFrontMatter) {
  auto dir = platform::executable_dir().value().parent_path() / "cli";
  ::setenv("PDFIUM_LIB_PATH", dir.c_str(), 1);
  platform::TempDir work, cache;
  TestPage text;
  for (int l = 0; l < 5; ++l)
    text.content +=
        text_at("F1", 11, 72, 700 - 14 * l, "A page with its own text layer, long enough to keep.");
  auto pdf = work.path() / "mixed.pdf";
  platform::write_replace(pdf, make_pdf({TestPage{}, text}));
  kestrel::KestrelStandin engine({}, kestrel::reply("# Scanned title\n\nRecognised words."));
  platform::FakeClock clock;
  PdfRecognizeRequest req;
  req.engine_url = engine.url();
  req.ocr_dpi = 72;
  req.cache_dir = cache.path();
  req.clock = &clock;
  std::vector<StageEvent> events;
  auto out = pdf_recognize_local_engine(pdf, req, [&](const StageEvent& e) { events.push_back(e); });
  EXPECT_NE(out.markdown.find("engine: \"local\""), std::string::npos) << out.markdown;
  EXPECT_NE(out.markdown.find("model: \"kestrel-ocr\""), std::string::npos);
  EXPECT_NE(out.markdown.find("ocr_dpi: 72"), std::string::npos);
  EXPECT_NE(out.markdown.find("Recognised words."), std::string::npos);
  EXPECT_NE(out.markdown.find("A page with its own text layer"), std::string::npos);
  EXPECT_EQ(out.pages, 2u);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].stage, "PDF AI 识别");
  EXPECT_EQ(events[1].text, std::to_string(out.char_count) + " 字符");
  EXPECT_EQ(engine.ocr_requests(), 1u);
  for (const auto& e : std::filesystem::directory_iterator(work.path()))
    EXPECT_NE(e.path().filename().string().rfind(".varo-layout-", 0), 0u) << "work folder removed";
}

TEST(PdfRecognize, LocalEngineSizeLimit) {
  platform::TempDir dir;
  auto path = dir.path() / "big.pdf";
  platform::write_replace(path, "%PDF");
  std::filesystem::resize_file(path, kLocalEngineMaxBytes);
  EXPECT_NO_THROW(local_engine_size_check(path));
  std::filesystem::resize_file(path, kLocalEngineMaxBytes + 1);
  try {
    local_engine_size_check(path);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "此 PDF 体积 500MB 超出本地引擎处理上限（500MB）。请改用云端识别（--engine cloud）。");
  }
}

}  // namespace
}  // namespace varo
