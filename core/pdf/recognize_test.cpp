/*
 * Runs the converter end to end against a local test engine and a fake cloud. The first tests
 * cover the local path, with metadata lookup, lint fixing and the size limit; a table then covers
 * engine resolution. The CloudRecognize fixture holds a three-page document and a signed-in
 * request, on which both cloud paths are checked for uploads, page numbers, pictures and refusals.
 * Nearly every PDF is built in memory, so the tests know which pages have text.
 */
#include "core/pdf/recognize.h"

#include "core/lookup/client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/cloud/quotes.h"
#include "core/cloud/replies.h"
#include "core/error/error.h"
#include "core/work/inflight.h"
#include "libs/platform/dynlib.h"
#include "libs/platform/files.h"
#include "libs/strata/test_pdf.h"
#include "testing/fake_cloud.h"
#include "testing/run_varo.h"
#include "tools/kestrel/kestrel_standin.h"

namespace varo {
namespace {

using strata::testing::make_pdf;
using strata::testing::TestPage;
using strata::testing::text_at;
using testing::HttpStub;
using testing::StubRequest;
using testing::StubResponse;

TEST(PdfRecognize, LocalEngineDocumentWithFrontMatter) {
  varo::testing::use_built_pdf_engine();
  platform::TempDir work, cache;
  TestPage text;
  // Five lines of text, 14 points apart from 700 down to 644, give the page enough text for its
  // own layer to be kept.
  for (int l = 0; l < 5; ++l)
    text.content +=
        text_at("F1", 11, 72, 700 - 14 * l, "A page with its own text layer, long enough to keep.");
  auto pdf = work.path() / "mixed.pdf";
  // Page 1 is blank and has to be recognised; page 2 can be taken from its text layer.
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
  EXPECT_EQ(out.total_pages, 2u);
  std::vector<std::string> kinds;
  for (const auto& e : events)
    kinds.push_back(e.kind + ":" + std::to_string(e.index) + (e.cached ? "c" : ""));
  // The text-layer page reports its chunk events just as the recognised page does, and "start" and
  // "done" carry index 0.
  EXPECT_EQ(kinds, (std::vector<std::string>{"start:0", "chunk_started:1", "chunk_done:1", "chunk_started:2",
                                             "chunk_done:2", "done:0"}));
  EXPECT_EQ(events[0].stage, "PDF AI 识别");
  EXPECT_EQ(events.back().text, std::to_string(out.char_count) + " 字符");
  EXPECT_EQ(events[1].unit, "page");
  EXPECT_EQ(events[2].total, 2u);
  // Only the blank page was sent to the engine, although both pages reported chunks.
  EXPECT_EQ(engine.ocr_requests(), 1u);
  // The layout folder is created beside the input, so this looks for leftovers in that same
  // folder.
  for (const auto& e : std::filesystem::directory_iterator(work.path()))
    EXPECT_NE(e.path().filename().string().rfind(".varo-layout-", 0), 0u) << "work folder removed";
}

TEST(PdfRecognize, ArxivMetadataAndLintFixOnTheResult) {
  varo::testing::use_built_pdf_engine();
  platform::TempDir work, cache;
  auto pdf = work.path() / "scan.pdf";
  platform::write_replace(pdf, make_pdf({TestPage{}}));
  // The reply opens with an arXiv identifier for the metadata lookup, and its mixed Chinese and
  // English text has no spaces, which gives the lint fixer something to change.
  kestrel::KestrelStandin engine({}, kestrel::reply("arXiv:1706.03762v5 [cs.CL]\n\n中文English正文"));
  HttpStub arxiv([](const StubRequest&) {
    return StubResponse{200,
                        {},
                        "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>Attention</title>"
                        "</entry></feed>"};
  });
  lookup::LookupClient client;
  client.bases = lookup::lookup_bases_at(arxiv.base_url());
  // The stub listens on a local address, which the client is told to accept here.
  client.allow_private = true;
  platform::FakeClock clock;
  PdfRecognizeRequest req;
  req.engine_url = engine.url();
  req.ocr_dpi = 72;
  req.cache_dir = cache.path();
  req.clock = &clock;
  // Replaces the default enricher, so that the lookup goes to the stub and not to the public
  // service.
  req.enrich = pdf_metadata_enricher(client);
  std::string plain = pdf_recognize_local_engine(pdf, req).markdown;
  EXPECT_NE(plain.find("title: \"Attention\""), std::string::npos) << plain;
  // Without lint_fix in the request the spacing is left as the engine returned it.
  EXPECT_NE(plain.find("中文English正文"), std::string::npos);
  req.lint_fix = pdf_lint_fixer();
  std::string fixed = pdf_recognize_local_engine(pdf, req).markdown;
  EXPECT_NE(fixed.find("中文 English 正文"), std::string::npos) << fixed;
  // The fixer runs over the joined document, so the front matter has to come through it intact.
  EXPECT_NE(fixed.find("title: \"Attention\""), std::string::npos);
}

TEST(PdfRecognize, LocalEngineSizeLimit) {
  platform::TempDir dir;
  auto path = dir.path() / "big.pdf";
  platform::write_replace(path, "%PDF");
  // resize_file sets the size without writing that much data. The limit is inclusive: exactly
  // kLocalEngineMaxBytes passes, and one byte more is refused.
  std::filesystem::resize_file(path, kLocalEngineMaxBytes);
  EXPECT_NO_THROW(local_engine_size_check(path));
  std::filesystem::resize_file(path, kLocalEngineMaxBytes + 1);
  try {
    local_engine_size_check(path);
    ADD_FAILURE();
  } catch (const Error& e) {
    // The message shows whole megabytes, so one byte over the limit still reads as 500MB.
    EXPECT_EQ(e.message(),
              "此 PDF 体积 500MB 超出本地引擎处理上限（500MB）。请改用云端识别（--engine cloud）。");
  }
}

// ---- engine resolution and the cloud paths ----

struct Broker {
  OcrEngineDecision decision;
  std::optional<std::string> unavailable;
  std::optional<Error> refusal;
  std::vector<std::string> settled;  // "kind|fallback"
  // The settle callback captures this, so the Broker has to outlive the OcrEngineBroker it
  // returns.
  OcrEngineBroker get() {
    OcrEngineBroker b = fixed_ocr_broker(decision, unavailable);
    b.settle = [this](const OcrEngineDecision& d, const std::vector<std::string>& paths,
                      const std::optional<std::string>& fallback) {
      // An entry joins engine, fallback reason and number of paths: "cloud||2" is the cloud
      // without a fallback, checked over the input and its source.
      settled.push_back(std::string(d.kind == OcrEngine::Local ? "local" : "cloud") + "|" +
                        fallback.value_or("") + "|" + std::to_string(paths.size()));
      // Thrown after recording, so a refused decision still shows up in settled.
      if (refusal) throw *refusal;
    };
    return b;
  }
};

// Returns the message of the Error, or a fixed text when nothing was thrown, so a missing failure
// shows up as a mismatch in the comparison.
std::string failure_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no failure)";
}

TEST(PdfRecognize, EngineResolution) {
  platform::TempDir dir;
  auto pdf = dir.path() / "a.pdf";
  platform::write_replace(pdf, make_pdf({TestPage{}}));
  const std::string local_only =
      "这次识别实际会走云端。`--ocr-model` 等识别参数只有本地引擎支持。`--ocr-dpi`、`--ocr-long-doc` "
      "也一样。\n"
      "  可能原因：没连上本地引擎，或本机安装版不支持本地 PDF 识别。\n"
      "  用 `varo engine status` 看当前走哪条路。确认走本地后再重试，或去掉这几个参数。";
  struct Case {
    std::optional<std::string> choice;
    OcrEngine resolved;
    std::optional<std::string> unavailable;
    std::optional<double> dpi;
    std::string message;
    // Empty when pdf_recognize is expected to fail before it reaches settle.
    std::string settled;
  } cases[] = {
      // Automatic choice, local component missing: the cloud, which needs the account.
      {std::nullopt, OcrEngine::Local, "组件缺失", std::nullopt,
       "PDF AI 识别（-q） 需要 AI 凭据，但当前 ConvertContext.ai = None。请用 `varo auth login` 登录，或确认 "
       "CLI "
       "入口传入了 AiClient",
       "cloud|这台电脑上 varo 的本机 PDF 识别组件不可用，本机做不了。|2"},
      {"local", OcrEngine::Local, "", std::nullopt, "本地 PDF 引擎不可用。请改用云端识别（--engine cloud）。",
       ""},
      {"local", OcrEngine::Local, "装的是精简版", std::nullopt, "装的是精简版", ""},
      {"cloud", OcrEngine::Cloud, std::nullopt, 300.0, local_only, "cloud||2"},
  };
  // An explicit "local" with a missing component throws before settle. The two cloud cases pass
  // settle first and then fail, one for want of an account and the other because ocr_dpi is set.
  for (const auto& c : cases) {
    Broker b;
    // No case gets as far as contacting this address.
    b.decision = {c.resolved, "http://127.0.0.1:1", std::nullopt};
    b.unavailable = c.unavailable;
    PdfRecognizeRequest req;
    req.engine_choice = c.choice;
    req.ocr_dpi = c.dpi;
    // A source location adds a second path to the policy check, hence the 2 in the expected
    // entries.
    req.source = "https://example.com/a.pdf";
    auto broker = b.get();
    EXPECT_EQ(failure_of([&] { pdf_recognize(pdf, req, false, broker); }), c.message);
    EXPECT_EQ(b.settled.empty() ? "" : b.settled[0], c.settled);
  }
  Broker refusing;
  refusing.refusal = Error("这个库只许本机处理");
  auto broker = refusing.get();
  // The refusal wins over the missing account, because settle runs before any cloud work.
  EXPECT_EQ(failure_of([&] { pdf_recognize(pdf, {}, false, broker); }), "这个库只许本机处理");
}

// A cloud service that recognises whatever it is sent.
struct FakeCloud : testing::FakeCloud {
  FakeCloud() {
    markdown = "# 云端标题\n\n第一段\n\n![](images/f.png)\n";
    images = {"f.png"};
  }
  // Gives each upload's target with its query string, so tests can read the page selection that
  // was sent.
  std::vector<std::string> uploads() const {
    std::vector<std::string> out;
    for (auto& r : of("POST", "/v1/convert")) out.push_back(r.target);
    return out;
  }
};

class CloudRecognize : public ::testing::Test {
 protected:
  void SetUp() override {
    varo::testing::use_built_pdf_engine();
    // In-flight and quote records outlive a single test within the process; leftovers could change
    // what gets uploaded.
    cloud_inflight_reset_for_tests();
    quote_records_reset_for_tests();
    TestPage text;
    for (int l = 0; l < 5; ++l)
      text.content +=
          text_at("F1", 11, 72, 700 - 14 * l, "A page with its own text layer, long enough to keep.");
    pdf = dir.path() / "doc.pdf";
    // Text on page 2 only: pages 1 and 3 need recognition and are not adjacent, so they cannot
    // share one run.
    platform::write_replace(pdf, make_pdf({TestPage{}, text, TestPage{}}));
    req.account = CloudAccount{cloud.stub.base_url(), "vk-test"};
    req.cache_dir = cache.path();
    req.clock = &clock;
  }
  platform::TempDir dir, cache;
  std::filesystem::path pdf;
  FakeCloud cloud;
  PdfRecognizeRequest req;
  platform::FakeClock clock;
  OcrEngineBroker broker = fixed_ocr_broker({OcrEngine::Cloud, "", std::nullopt});
};

TEST_F(CloudRecognize, WholeDocument) {
  std::vector<StageEvent> events;
  auto out = pdf_recognize(pdf, req, false, broker, [&](const StageEvent& e) { events.push_back(e); });
  EXPECT_EQ(out.engine, "cloud");
  EXPECT_TRUE(out.failed.empty());
  EXPECT_NE(out.markdown.find("engine: \"cloud\""), std::string::npos) << out.markdown;
  EXPECT_NE(out.markdown.find("第一段"), std::string::npos);
  EXPECT_EQ(out.markdown.find("mineru"), std::string::npos);
  // The picture was moved from the temporary work folder to the default "images" folder beside the
  // input.
  EXPECT_EQ(platform::read_file(dir.path() / "images" / "f.png"), "PNG:f.png");
  // Without a selection the upload carries no pages parameter.
  EXPECT_EQ(cloud.uploads(), (std::vector<std::string>{"/v1/convert?task_id=t1&mode=quality"}));
  EXPECT_EQ(out.total_pages, 3u) << "the file's total without a selection";
  EXPECT_NE(out.markdown.find("total_pages: 3\n"), std::string::npos);
  // The whole-document path does not get the sink, so only "start" and "done" arrive.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].text, std::to_string(out.char_count) + " 字符");
}

TEST_F(CloudRecognize, WholeDocumentWithServiceFailureMarker) {
  // The marker counts within the two uploaded pages, so its 2-2 stands for page 3 of the file.
  cloud.markdown = "甲\n<!-- mineru:partial-failure:pages-2-2 -->\n> 第二页没认出\n\n乙\n";
  req.pages = "2-3";
  auto out = pdf_recognize(pdf, req, false, broker);
  EXPECT_EQ(out.failed, (std::vector<FailedRange>{{3, 3}})) << "position 2 of pages 2-3";
  EXPECT_NE(out.markdown.find("<!-- varo:ocr-failed:pages-3-3 -->"), std::string::npos);
  EXPECT_NE(out.markdown.find("可再次识别；已识别的页重跑时也会再计费"), std::string::npos);
  // The service's own note goes away together with its marker.
  EXPECT_EQ(out.markdown.find("第二页没认出"), std::string::npos);
  EXPECT_EQ(out.page_range, "2-3");
  EXPECT_EQ(out.total_pages, 3u);
  EXPECT_EQ(cloud.uploads(), (std::vector<std::string>{"/v1/convert?task_id=t1&mode=quality&pages=2-3"}));
}

TEST_F(CloudRecognize, InvalidSelectionIsKeptAsGiven) {
  // This cannot be parsed as pages; the run still completes and reports the selection unchanged.
  req.pages = "x-y";
  auto out = pdf_recognize(pdf, req, false, broker);
  EXPECT_EQ(out.page_range, "x-y");
}

TEST_F(CloudRecognize, OnlyPagesWithoutTextGoToTheCloud) {
  std::vector<std::string> chunks;
  auto out = pdf_recognize(pdf, req, true, broker, [&](const StageEvent& e) {
    if (e.kind.rfind("chunk_", 0) == 0) chunks.push_back(e.kind + ":" + std::to_string(e.index));
  });
  // Page 2 has its own text, so it splits the document into two uploads of one page each.
  EXPECT_EQ(cloud.uploads(), (std::vector<std::string>{"/v1/convert?task_id=t1&mode=quality&pages=1",
                                                       "/v1/convert?task_id=t1&mode=quality&pages=3"}));
  EXPECT_NE(out.markdown.find("A page with its own text layer"), std::string::npos) << out.markdown;
  // Both uploads return a picture called f.png; the prefixes p1- and p3- keep them apart in the
  // shared folder.
  EXPECT_NE(out.markdown.find("images/p1-f.png"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "images" / "p3-f.png"));
  // Two events for each of the two cloud pages, and two for the text page between them.
  EXPECT_EQ(chunks.size(), 6u);
  // Counts the text-layer page as well as the two recognised ones.
  EXPECT_EQ(out.pages, 3u);
}

TEST_F(CloudRecognize, NeededPagesWithoutAccount) {
  req.account.reset();
  try {
    pdf_recognize(pdf, req, true, broker);
    ADD_FAILURE();
  } catch (const Error& e) {
    // Checks the kind of error and not its wording, so it shows that the missing account was
    // reported as such.
    EXPECT_TRUE(e.find<AiCredentialsMissing>());
  }
  // The account is checked before the first page run, so nothing reached the service.
  EXPECT_TRUE(cloud.stub.requests().empty());
}

TEST_F(CloudRecognize, ChangedInputIsNotUploaded) {
  // Recorded under the input path, which is the key used when the request has no source. The
  // recorded value does not match this file, so it counts as changed.
  quote_record_set(pdf.string(), "v1:3:1-00");
  EXPECT_THROW(pdf_recognize(pdf, req, false, broker), Error);
  // Both cloud paths must refuse, since each brings in the quote check in its own way: one calls
  // it directly, the other passes it on as a callback.
  EXPECT_THROW(pdf_recognize(pdf, req, true, broker), Error);
  EXPECT_TRUE(cloud.stub.requests().empty());
}

}  // namespace
}  // namespace varo
