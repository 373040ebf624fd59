/*
 * Checks that the broker from pdf_recognition_broker follows the engine module, then runs the
 * whole converter on its answer. The local engine is a test server, and the state of this
 * computer's PDF component is overridden between checks.
 */
#include "core/pdf/recognize_engine.h"

#include <gtest/gtest.h>

#include "core/engine/engine_test_env.h"
#include "libs/platform/dynlib.h"
#include "libs/strata/test_pdf.h"
#include "testing/run_varo.h"
#include "tools/kestrel/kestrel_standin.h"

namespace varo {
namespace {
using engine::ComponentState;

// Flattens a decision or a refusal into one string, so both can be compared the same way.
std::string resolved(const OcrEngineBroker& b, std::optional<std::string> choice) {
  try {
    OcrEngineDecision d = b.resolve(choice);
    return d.kind == OcrEngine::Local ? "local " + d.address : "cloud";
  } catch (const Error& e) {
    return "error " + e.message();
  }
}

TEST(RecognitionBroker, TheEngineModuleDecides) {
  engine::test::EngineEnv env;
  kestrel::KestrelStandin kestrel({}, kestrel::reply("# 本地识别\n\n认出的字。"));
  kestrel.set_abilities(R"([{"ability":"ocr","available":true}])");
  engine::local_engine_process_url_set(kestrel.url(), true);
  platform::TempDir dir;
  auto pdf = dir.path() / "scan.pdf";
  platform::write_replace(pdf, strata::testing::make_pdf({strata::testing::TestPage{}}));
  OcrEngineBroker b = pdf_recognition_broker({pdf});

  engine::pdf_recognition_usable_override([] { return ComponentState{true, std::nullopt}; });
  EXPECT_EQ(resolved(b, std::nullopt), "local " + kestrel.url());
  EXPECT_EQ(resolved(b, "cloud"), "cloud");
  engine::pdf_recognition_usable_override([] { return ComponentState{false, "找不到 libpdfium.so"}; });
  // With the component missing, an automatic choice moves to the cloud, while an explicit "local"
  // fails with the component's own reason.
  EXPECT_EQ(resolved(b, std::nullopt), "cloud");
  EXPECT_EQ(resolved(b, "local"), "error 找不到 libpdfium.so");

  // The whole converter on the engine the module chose.
  engine::pdf_recognition_usable_override([] { return ComponentState{true, std::nullopt}; });
  varo::testing::use_built_pdf_engine();
  platform::FakeClock clock;
  PdfRecognizeRequest req;
  req.ocr_dpi = 72;
  req.clock = &clock;
  // The request names no engine_url, so the converter can reach the test server only through the
  // address in the broker's decision.
  auto out = pdf_recognize(pdf, req, false, b);
  EXPECT_EQ(out.engine, "local");
  EXPECT_NE(out.markdown.find("认出的字。"), std::string::npos) << out.markdown;
}

}  // namespace
}  // namespace varo
