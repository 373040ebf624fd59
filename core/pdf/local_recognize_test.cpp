/*
 * Runs the whole local recognition path against a scripted HTTP engine, then tests the engine
 * client's waits and errors alone. The fixture writes a three-page PDF whose middle page has its
 * own text, so a full run sends pages 1 and 3. Tests compare the returned pages with the requests
 * the engine received, which shows what was cached, retried or sent with context. Fake clocks
 * record the client's waits without sleeping.
 */
#include "core/pdf/local_recognize.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/pdf/kestrel_client.h"
#include "libs/platform/dynlib.h"
#include "libs/platform/files.h"
#include "libs/strata/test_pdf.h"
#include "testing/run_varo.h"
#include "tools/kestrel/kestrel_standin.h"

namespace varo {
namespace {

using kestrel::KestrelStandin;
using strata::testing::make_pdf;
using strata::testing::TestPage;
using strata::testing::text_at;
using strata::testing::text_layer_page;

class LocalRecognize : public ::testing::Test {
 protected:
  void SetUp() override {
    varo::testing::use_built_pdf_engine();
    pdf_ = work_.path() / "scan.pdf";
    platform::write_replace(pdf_, make_pdf({TestPage{}, text_layer_page(), TestPage{}}));
  }
  LocalRecognizeOptions options(const KestrelStandin& k) {
    LocalRecognizeOptions o;
    // The trailing slash makes each run through these options also cover an address that ends in
    // one.
    o.engine_url = k.url() + "/";
    o.cache_dir = cache_.path();
    o.ocr_dpi = 72;
    o.clock = &clock_;
    return o;
  }
  // Both folders last for one test, so successive runs inside it share the cache and separate
  // tests do not.
  platform::TempDir work_, cache_;
  std::filesystem::path pdf_;
  platform::FakeClock clock_;
};

TEST_F(LocalRecognize, PagesGoToTheEngineAndARerunTakesThemBack) {
  KestrelStandin engine({}, kestrel::reply("# Recognised"));
  LocalRecognizeOptions o = options(engine);
  o.pages = "1-3";  // a selection keeps the cache after success
  auto r = pdf_recognize_local(pdf_, o);
  ASSERT_EQ(r.pages.size(), 3u);
  EXPECT_EQ(r.pages[0].markdown, "# Recognised");
  EXPECT_TRUE(r.pages[1].text_layer);
  EXPECT_EQ(r.model, "kestrel-ocr");
  EXPECT_EQ(r.dpi, 72u);
  // Three pages, two requests: page 2 is answered from its own text.
  EXPECT_EQ(engine.ocr_requests(), 2u);
  auto holds = engine.holds();
  ASSERT_GE(holds.size(), 2u);
  // The hold opens with 300 seconds and closes with 0. No model was requested, so the body names
  // none.
  EXPECT_EQ(holds.front(), R"({"ttl_secs":300})");
  EXPECT_EQ(holds.back(), R"({"ttl_secs":0})");

  auto again = pdf_recognize_local(pdf_, o);
  EXPECT_EQ(again.restored, 2u);
  EXPECT_EQ(engine.ocr_requests(), 2u) << "nothing recognised twice";

  // Resolution, model and mode are unchanged, so this run finds the same cache folder; without a
  // selection it removes it on success.
  o.pages.reset();
  pdf_recognize_local(pdf_, o);
  EXPECT_TRUE(std::filesystem::is_empty(cache_.path() / "ocr-pages-local")) << "released after a full run";
}

TEST_F(LocalRecognize, FailuresAndBlankResults) {
  {
    // Replies are used in order: the first goes to page 1 and the failure to page 3, as page 2
    // sends no request. The message must name the page, not the request.
    KestrelStandin engine({kestrel::reply("first"), kestrel::failing(500)});
    try {
      pdf_recognize_local(pdf_, options(engine));
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "此 PDF 第 3 页本地识别失败");
    }
    // The first page was saved; a rerun only sends page 3.
    KestrelStandin second({}, kestrel::reply("third"));
    auto r = pdf_recognize_local(pdf_, options(second));
    EXPECT_EQ(r.restored, 1u);
    EXPECT_EQ(second.ocr_requests(), 1u);
  }
  KestrelStandin blank({}, kestrel::reply("  "));
  auto o = options(blank);
  // Without a cache no earlier text can be restored, so the engine's blank replies are what
  // counts.
  o.cache_dir.reset();
  // A page with its own text is not "nothing".
  EXPECT_EQ(pdf_recognize_local(pdf_, o).pages[1].markdown.empty(), false);
  // With the text page gone, all three pages are recognised and all are blank.
  platform::write_replace(pdf_, make_pdf({TestPage{}, TestPage{}, TestPage{}}));
  try {
    pdf_recognize_local(pdf_, o);
    ADD_FAILURE();
  } catch (const Error& e) {
    ASSERT_TRUE(e.find<RecognizedNothing>());
    EXPECT_EQ(e.message(),
              "本地识别了 3 "
              "页，一个字都没认出来，没有生成文件。可以再试一次；还是没有字的话，看看原件这几页是不是空白页或"
              "纯图片");
  }
}

TEST_F(LocalRecognize, LongDocumentModeFallsBackWithoutContext) {
  platform::write_replace(pdf_, make_pdf({TestPage{}, TestPage{}}));
  // The third argument is the context handed back. The second reply has none, so only one of two
  // pages counts as long.
  KestrelStandin engine({kestrel::reply("one", "m", "ctx-1"), kestrel::reply("two", "m")});
  auto o = options(engine);
  o.long_doc = true;
  auto r = pdf_recognize_local(pdf_, o);
  EXPECT_EQ(r.pages.size(), 2u);
  EXPECT_FALSE(r.long_doc) << "the second page came back without a context";
  auto reqs = engine.requests();
  std::vector<std::string> bodies;
  for (const auto& q : reqs)
    if (q.target == "/api/ocr") bodies.push_back(q.body);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[0].find("name=\"long_doc\"\r\n\r\ntrue"), std::string::npos);
  // Page 1 opens the run and has no earlier state to send; page 2 must carry the one from the
  // first reply.
  EXPECT_EQ(bodies[0].find("name=\"state\""), std::string::npos);
  EXPECT_NE(bodies[1].find("name=\"state\"\r\n\r\nctx-1"), std::string::npos);
}

// Malformed engine replies fail the page with its message; none of them may
// escape as a stray exception while the page renderer still runs.
TEST_F(LocalRecognize, MalformedEngineRepliesFailThePage) {
  platform::write_replace(pdf_, make_pdf({TestPage{}, TestPage{}, TestPage{}}));
  // In turn: a success flag of the wrong type, Markdown of the wrong type, and a body that is not
  // JSON.
  const char* bodies[] = {
      R"({"success":"yes","data":{"markdown":"x"}})",
      R"({"success":true,"data":{"markdown":5}})",
      R"(not json)",
  };
  for (const char* body : bodies) {
    testing::HttpStub engine([body](const testing::StubRequest& r) {
      if (r.target == "/api/ocr") return testing::StubResponse::json(body);
      return testing::StubResponse::json("{}");
    });
    LocalRecognizeOptions o;
    o.engine_url = engine.base_url();
    o.ocr_dpi = 72;
    o.clock = &clock_;
    try {
      pdf_recognize_local(pdf_, o);
      ADD_FAILURE() << body;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "此 PDF 第 1 页本地识别失败") << body;
      // message() holds only the page line; the cause about the response is found in alternate().
      EXPECT_NE(e.alternate().find("响应"), std::string::npos) << e.alternate();
    }
  }
}

TEST(KestrelClient, WaitsAndErrors) {
  platform::FakeClock clock;
  // The busy reply names 3 seconds and is waited out as 3000 ms; the restarting reply names no
  // time and gets 2000 ms. The third request then succeeds.
  KestrelStandin busy({kestrel::engine_error("ENGINE_BUSY", "3"), kestrel::engine_error("ENGINE_RESTARTING")},
                      kestrel::reply("done"));
  auto r = ocr_local_image(busy.url(), "png", std::string(" m1 "), std::nullopt, clock);
  EXPECT_EQ(r.markdown, "done");
  std::vector<int64_t> slept;
  for (auto d : clock.sleeps()) slept.push_back(d.count());
  EXPECT_EQ(slept, (std::vector<int64_t>{3000, 2000}));
  auto body = busy.requests().back().body;
  EXPECT_NE(body.find("name=\"model\"\r\n\r\nm1\r\n"), std::string::npos) << "model trimmed";

  KestrelStandin broken({}, kestrel::failing(418));
  try {
    ocr_local_image(broken.url(), "png", std::nullopt, std::nullopt, clock);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message().rfind("本地引擎图片识别返回 418：engine failed", 0), 0u) << e.message();
  }
  // A clock of its own, so the waits recorded above are not counted in.
  platform::FakeClock c2;
  try {
    // The test needs nothing listening on this local port, so that each connection fails.
    ocr_local_image("http://127.0.0.1:1", "png", std::nullopt, std::nullopt, c2);
    ADD_FAILURE();
  } catch (const Error& e) {
    ASSERT_TRUE(e.find<LocalEngineUnreachable>());
    EXPECT_EQ(c2.sleeps().size(), 20u) << "one-second waits up to the 20-second budget";
  }
  // 72 and 73 sit on either side of the lower test: 72 is below 73 and gives 72, and 73 passes
  // through.
  EXPECT_EQ(local_ocr_dpi(50.0), 72u);
  EXPECT_EQ(local_ocr_dpi(72.0), 72u);
  EXPECT_EQ(local_ocr_dpi(73.0), 73u);
  EXPECT_EQ(local_ocr_dpi(600.0), 400u);
  EXPECT_EQ(local_ocr_dpi(std::nullopt), 200u);
}

}  // namespace
}  // namespace varo
