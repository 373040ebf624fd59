#include "libs/strata/ocr/http_ocr.h"

#include <gtest/gtest.h>

#include <atomic>

#include "testing/http_stub.h"

namespace strata {
namespace {

using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

const char* kReply = R"({"result": [[[[10,20],[110,20],[110,40],[10,40]], "Hello", 0.98]]})";

std::vector<uint8_t> white(uint32_t w, uint32_t h) { return std::vector<uint8_t>(w * h * 3, 255); }

TEST(HttpOcr, PostsPngAndLanguageAndReadsTheReply) {
  HttpStub stub([](const StubRequest&) { return StubResponse::json(kReply); });
  platform::FakeClock clock;
  HttpOcrEngine engine(stub.base_url() + "/ocr", {{"X-Key", "k1"}}, {}, clock);
  auto words = engine.recognize(white(4, 3), 4, 3, "chi_sim");
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].text, "Hello");
  ASSERT_EQ(stub.requests().size(), 1u);
  const auto req = stub.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/ocr");
  EXPECT_EQ(req.headers.at("x-key"), "k1");
  EXPECT_NE(req.headers.at("content-type").find("multipart/form-data"), std::string::npos);
  EXPECT_NE(req.body.find("name=\"file\"; filename=\"image.png\""), std::string::npos);
  EXPECT_NE(req.body.find("Content-Type: image/png"), std::string::npos);
  EXPECT_NE(req.body.find("\x89PNG"), std::string::npos);
  EXPECT_NE(req.body.find("name=\"language\"\r\n\r\nchi_sim"), std::string::npos);
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(HttpOcr, PixelBufferChecks) {
  HttpStub stub([](const StubRequest&) { return StubResponse::json(R"({"results": []})"); });
  HttpOcrEngine engine(stub.base_url(), {}, {});
  EXPECT_NO_THROW(engine.recognize(white(4, 3), 4, 3, "eng"));
  auto longer = white(4, 3);
  longer.push_back(0);
  EXPECT_NO_THROW(engine.recognize(longer, 4, 3, "eng"));
  auto shorter = white(4, 3);
  shorter.pop_back();
  try {
    engine.recognize(shorter, 4, 3, "eng");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed to create image buffer from raw RGB data");
  }
  EXPECT_THROW(engine.recognize({}, 0, 0, "eng"), std::runtime_error);
}

TEST(HttpOcr, RetriesByStatusWithBackOff) {
  struct Case {
    int status;
    uint32_t max_attempts;
    size_t exchanges;
    std::vector<int64_t> sleeps;
  } cases[] = {
      {503, 10, 10, {1000, 2000, 4000, 8000, 10000, 10000, 10000, 10000, 10000}},
      {404, 10, 1, {}},
      {429, 3, 3, {1000, 2000}},
      {500, 1, 1, {}},
      {500, 0, 1, {}},
  };
  for (const auto& c : cases) {
    HttpStub stub([&](const StubRequest&) { return StubResponse::text("no", c.status); });
    platform::FakeClock clock;
    OcrRetryPolicy policy;
    policy.jitter_ms = 0;
    policy.max_attempts = c.max_attempts;
    HttpOcrEngine engine(stub.base_url(), {}, policy, clock);
    try {
      engine.recognize(white(2, 2), 2, 2, "eng");
      ADD_FAILURE() << c.status;
    } catch (const OcrHttpError& e) {
      EXPECT_EQ(e.status, c.status);
    }
    EXPECT_EQ(stub.requests().size(), c.exchanges) << c.status;
    std::vector<int64_t> slept;
    for (auto d : clock.sleeps()) slept.push_back(d.count());
    EXPECT_EQ(slept, c.sleeps) << c.status;
  }
}

TEST(HttpOcr, DelayRules) {
  platform::FakeClock clock;  // whole seconds since 1970: jitter reads 0 nanoseconds
  OcrRetryPolicy p;
  OcrHttpError reset(OcrHttpError::Kind::Body, 0, "Connection RESET by peer");
  OcrHttpError timeout(OcrHttpError::Kind::Timeout, 0, "operation timed out");
  EXPECT_EQ(ocr_retry_delay_ms(p, 7, reset, clock), 500u);
  EXPECT_EQ(ocr_retry_delay_ms(p, 1, timeout, clock), 1000u);
  EXPECT_EQ(ocr_retry_delay_ms(p, 200, timeout, clock), 10000u);
  platform::FakeClock later(
      std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'700'000'000'000'000'123)));
  EXPECT_EQ(ocr_retry_delay_ms(p, 1, timeout, later), 1000u + 123u % 501u);
  EXPECT_TRUE(ocr_error_retryable(timeout));
  EXPECT_FALSE(ocr_error_retryable(OcrHttpError(OcrHttpError::Kind::Status, 501, "x")));
  EXPECT_FALSE(ocr_error_retryable(OcrHttpError(OcrHttpError::Kind::Build, 0, "x")));
}

TEST(HttpOcr, UnparseableReplyIsNotRetried) {
  HttpStub stub([](const StubRequest&) { return StubResponse::text("Internal error"); });
  platform::FakeClock clock;
  HttpOcrEngine engine(stub.base_url(), {}, {}, clock);
  EXPECT_THROW(engine.recognize(white(2, 2), 2, 2, "eng"), std::runtime_error);
  EXPECT_EQ(stub.requests().size(), 1u);
}

TEST(HttpOcr, HedgeGroupFirstBodyWinsAndStopsSleepers) {
  HttpStub stub([](const StubRequest&) { return StubResponse::json(kReply); });
  OcrRetryPolicy policy;
  policy.hedge_delays_ms = {0, 60000};
  HttpOcrEngine engine(stub.base_url(), {}, policy);
  auto words = engine.recognize(white(2, 2), 2, 2, "eng");
  EXPECT_EQ(words.size(), 1u);
  EXPECT_EQ(stub.requests().size(), 1u) << "the sleeping copy never sent";
}

TEST(HttpOcr, CredentialsOnlyOverHttpsAndNeverInMessages) {
  HttpStub stub([](const StubRequest&) { return StubResponse::json(kReply); });
  std::string url = stub.base_url();
  url.insert(std::string("http://").size(), "user:secret@");
  HttpOcrEngine engine(url, {}, {});
  try {
    engine.recognize(white(2, 2), 2, 2, "eng");
    ADD_FAILURE();
  } catch (const OcrHttpError& e) {
    EXPECT_EQ(e.kind, OcrHttpError::Kind::Build);
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
  }
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_EQ(redact_url("https://u:p@host:8/x?y"), "https://host:8/x?y");
}

}  // namespace
}  // namespace strata
