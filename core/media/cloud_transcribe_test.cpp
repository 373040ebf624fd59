// Cloud transcription by stretches and as a whole file, against scripted
// replies on a fake clock: the cut, the retries and their waits, the
// readings of every reply, the whole-file steps and where they fall back.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/media/cloud_segment.h"
#include "core/media/cloud_whole.h"
#include "core/text/base64.h"
#include "libs/platform/clock.h"
#include "testing/log_capture.h"

namespace varo {
namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;

// One scripted answer: a reply, or a send failure with its text.
struct Step {
  // A default Step is therefore a 200 with an empty body, which is what ScriptedWhole answers for
  // a path with no steps.
  int status = 200;
  std::string body;
  std::string failure;  // non-empty: no reply
};

// One sentence from 0 to 900 ms. The text is the part a test can vary to recognise which answer
// came back.
Step ok_data(const std::string& text = "好") {
  return {200,
          json{{"data", {{"segments", json::array({{{"text", text}, {"start_ms", 0}, {"end_ms", 900}}})}}}}
              .dump(),
          ""};
}
Step err(int status, const char* code, const char* message) {
  return {status, json{{"error", {{"code", code}, {"message", message}}}}.dump(), ""};
}
// The status 0 is not read: result_of looks at the failure text first.
Step down(const char* text) { return {0, "", text}; }

// A send failure leaves the reply unset, so the code under test sees either a failure text or a
// reply, not both.
HttpResult result_of(const Step& s) {
  HttpResult r;
  if (!s.failure.empty()) {
    r.failure.text = s.failure;
    return r;
  }
  r.reply = HttpReply{s.status, {}, s.body};
  return r;
}

// A sender answering the steps in turn, recording the proxy choice.
struct ScriptedSender {
  std::vector<Step> steps;
  // One entry per send, so a direct resend shows up as false followed by true.
  std::vector<bool> no_proxy;
  size_t next = 0;
  // The lambda points back at this object, which must outlive the run. Nothing here is locked, so
  // it suits tests that send from one thread. Once the steps run out it answers an empty 500,
  // which is not retried, and next stays at the number of steps.
  UploadSender sender() {
    return [this](const UploadTarget&, const std::string&, const std::string&, uint64_t, bool np) {
      no_proxy.push_back(np);
      return result_of(next < steps.size() ? steps[next++] : Step{500, "", ""});
    };
  }
};

// Turns the outcome of a call into one comparable string. The typed errors are looked for first
// and get a prefix, so a test can tell them from a plain message with the same text.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    if (const auto* b = e.find<AsrContentBlockedError>()) return "blocked: " + b->text;
    if (const auto* c = e.find<AsrClientRejectedError>()) return "rejected " + c->code + ": " + c->text;
    return e.message();
  }
  return "(no error)";
}

// Runs one stretch per row and checks three things together: the outcome, the exact waits and the
// number of sends. A change to the retry rules or to the order of checks in segment_reply_read
// should show up in one of them.
TEST(CloudSegments, RetriesWaitsAndReadingsOfEveryReply) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    uint64_t index;
    std::string outcome;  // "ok" or the error
    std::vector<milliseconds> sleeps;
    // Counts direct resends too. In the proxy case the failed CONNECT and its direct resend are
    // both part of attempt 0, the resend times out, and attempt 1 succeeds after 5 s: 3 sends but
    // one wait.
    size_t sends;
  };
  // Two waits are the most a stretch can have, as the third attempt has none after it.
  const std::vector<milliseconds> none, once{milliseconds(5000)},
      twice{milliseconds(5000), milliseconds(10000)};
  const std::vector<Case> cases = {
      {"503 twice, then data", {{503, "busy", ""}, {503, "", ""}, ok_data()}, 0, "ok", twice, 3},
      {"502 three times",
       {{502, "", ""}, {502, "", ""}, {502, "", ""}},
       3,
       "分段 3 重试 2 次后仍失败（HTTP 502）",
       twice,
       3},
      {"refused size, no retry",
       {err(500, "PAYLOAD_TOO_LARGE", "太大了")},
       0,
       "rejected PAYLOAD_TOO_LARGE: 太大了",
       none,
       1},
      {"throttled",
       {err(429, "ASR_REQUEST_THROTTLED", "慢点")},
       0,
       "rejected ASR_REQUEST_THROTTLED: 慢点",
       none,
       1},
      {"content blocked", {err(200, "ASR_CONTENT_BLOCKED", "不行")}, 0, "blocked: 不行", none, 1},
      {"429 empty", {{429, "", ""}}, 0, kAsrRateLimited, none, 1},
      {"200 empty", {{200, "", ""}}, 0, "转录服务返回空响应，请稍后重试（HTTP 200）", none, 1},
      {"unreadable 429", {{429, "<html>", ""}}, 0, kAsrRateLimited, none, 1},
      {"unreadable 200", {{200, "<html>", ""}}, 0, "转录失败", none, 1},
      {"error wins over data",
       {{200, R"({"data":{"segments":[]},"error":{"code":"X","message":"m"}})", ""}},
       0,
       "转录失败",
       none,
       1},
      {"other code under 429", {err(429, "OTHER", "m")}, 0, kAsrRateLimited, none, 1},
      {"neither member", {{200, "{}", ""}}, 0, "转录失败", none, 1},
      {"499 is retried", {{499, "", ""}, ok_data()}, 0, "ok", once, 2},
      {"500 is not", {{500, R"({"data":{"segments":[]}})", ""}}, 0, "ok", none, 1},
      {"proxy failure resent direct, timing out, then ok",
       {down("Proxy CONNECT aborted"), down("Operation timed out after 10000 ms"), ok_data()},
       0,
       "ok",
       once,
       3},
      {"dns error fails at once", {down("dns error: no such host")}, 0, "上传请求失败", none, 1},
      {"refused connections to the end",
       {down("Connection refused"), down("Connection refused"), down("Connection refused")},
       0,
       "网络连接失败",
       twice,
       3},
  };
  for (const Case& c : cases) {
    // A new clock and script for each row, so waits and steps do not carry over.
    platform::FakeClock clock;
    ScriptedSender script{c.steps, {}, 0};
    SegmentRun run;
    run.send = script.sender();
    run.clock = &clock;
    const UploadTarget target = segment_upload_target("http://127.0.0.1:9", "t", "a.wav");
    std::string got = message_of([&] {
      // The total of 4 goes to the progress callback alone, which is not set here; the index also
      // appears in the error text, as the 502 row shows.
      SegmentResult r = segment_transcribe_retrying(target, c.index, 4, std::string(3200, '\1'), run);
      EXPECT_EQ(r.index, c.index) << c.what;
    });
    if (got == "(no error)") got = "ok";
    // Compares a prefix as long as the expected text, so a row may give just the start of a
    // message that goes on with details.
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << c.what;
    EXPECT_EQ(clock.sleeps(), c.sleeps) << c.what;
    EXPECT_EQ(script.next, c.sends) << c.what;
  }
}

TEST(CloudSegments, DirectResendHappensWithinTheAttempt) {
  platform::FakeClock clock;
  // The first failure is a proxy refusal, the second step the answer to the direct resend.
  ScriptedSender script{{down("Received HTTP code 407 from proxy after CONNECT"), ok_data("到了")}, {}, 0};
  SegmentRun run;
  run.send = script.sender();
  run.clock = &clock;
  const SegmentResult r =
      segment_transcribe_retrying(segment_upload_target("http://h", "t", "a"), 0, 1, "pcm!", run);
  ASSERT_EQ(r.sentences.size(), 1u);
  EXPECT_EQ(r.sentences[0].text, "到了");
  // The second send bypasses the proxy. Together with the empty list of waits this shows that both
  // sends belong to the first attempt.
  EXPECT_EQ(script.no_proxy, (std::vector<bool>{false, true}));
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(CloudSegments, AnAbandonedStretchNeitherWaitsNorSendsAgain) {
  platform::FakeClock clock;
  ScriptedSender script{{{503, "", ""}, ok_data()}, {}, 0};
  SegmentRun run;
  run.send = script.sender();
  run.clock = &clock;
  // False before the first send and true after it. The 503 therefore leads to a second round,
  // where the check throws before the 5 s wait and leaves the second step unused.
  run.abandoned = [&] { return script.next > 0; };  // another stretch failed meanwhile
  EXPECT_EQ(message_of([&] {
              segment_transcribe_retrying(segment_upload_target("http://h", "t", "a"), 1, 2, "pcm!", run);
            }),
            "分段转写已放弃：另一段失败了");
  EXPECT_EQ(script.next, 1u);
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(CloudSegments, ParseFailureLogIsCutOnACharacter) {
  testing::LogCapture log;
  // 299 bytes of ASCII, then a three-byte character straddling byte 300.
  const std::string body = std::string(299, 'x') + "中" + "tail";
  HttpReply reply{200, {}, body};
  EXPECT_EQ(message_of([&] { segment_reply_read(reply, 0); }), "转录失败");
  // The newline right after the last x proves that the logged body ends there, with no part of the
  // character behind it.
  EXPECT_NE(log.text().find(std::string(299, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(log.text().find("中"), std::string::npos);
  EXPECT_EQ(utf8_bytes_cut("ab中", 3), "ab");
  EXPECT_EQ(utf8_bytes_cut("ab中", 5), "ab中");
}

TEST(CloudSegments, HeadersOfTheTemplate) {
  const auto words = hotwords_header_value({"量子", "beam"});
  ASSERT_TRUE(words);
  EXPECT_EQ(base64_text_decode(*words), std::optional<std::string>(R"(["量子","beam"])"));
  EXPECT_FALSE(hotwords_header_value({}));
  const UploadTarget both = segment_upload_target("b", "t", "f", words, std::string("u1"));
  ASSERT_EQ(both.extra_headers.size(), 2u);
  // Positions are compared, not just presence, so the order in which segment_upload_target appends
  // the headers is fixed by this test.
  EXPECT_EQ(both.extra_headers[0].first, "X-Hotwords");
  EXPECT_EQ(both.extra_headers[1], (std::pair<std::string, std::string>{"X-VARO-User-Id", "u1"}));
  // Two spaces count as no user id, so the header is left out entirely.
  EXPECT_TRUE(segment_upload_target("b", "t", "f", std::nullopt, std::string("  ")).extra_headers.empty());
}

// Every stretch through a sender that records sizes and how many were in
// flight at once.
struct CountingSender {
  // Guards order, in_flight and most, since the sender is called from several worker threads.
  std::mutex mu;
  std::map<uint64_t, uint64_t> sizes;  // original size by arrival
  std::vector<uint64_t> order;
  // in_flight rises on entry and falls before the answer; most keeps the highest value seen.
  int in_flight = 0, most = 0;
  std::atomic<int> fail_at{-1};  // the arrival that fails, -1: none
  std::atomic<int> arrivals{0};
  UploadSender sender() {
    return [this](const UploadTarget&, const std::string&, const std::string&, uint64_t size, bool) {
      // The atomic increment gives each call its own number, which is then compared with fail_at.
      const int n = arrivals++;
      {
        std::lock_guard lk(mu);
        order.push_back(size);
        most = std::max(most, ++in_flight);
      }
      // Give the other workers a chance to overlap.
      std::this_thread::yield();
      {
        std::lock_guard lk(mu);
        --in_flight;
      }
      // Neither the status nor the code leads to a retry, so one failing arrival is enough to fail
      // its stretch.
      if (n == fail_at) return result_of(err(422, "ASR_INPUT_REJECTED", "坏了"));
      // The size is echoed as the sentence text, which lets a test match each result to the bytes
      // that were sent for it.
      return result_of(ok_data(std::to_string(size)));
    };
  }
};

TEST(CloudSegments, CutIntoTwoHundredSecondStretchesFourAtATime) {
  const UploadTarget target = segment_upload_target("http://h", "t", "a");
  struct Case {
    uint64_t bytes;
    std::vector<uint64_t> sizes;  // by index
  };
  // An exact fit, one byte over and an empty recording. One byte over must give a second stretch
  // of 1 byte, and no bytes must give no stretch and no send.
  for (const Case& c : {Case{6400000, {6400000}}, Case{6400001, {6400000, 1}}, Case{0, {}}}) {
    CountingSender counting;
    SegmentRun run;
    run.send = counting.sender();
    const auto results = transcribe_segments(std::string(c.bytes, '\0'), target, run);
    ASSERT_EQ(results.size(), c.sizes.size()) << c.bytes;
    // Looked up through r.index because the results come in completion order.
    for (const auto& r : results) EXPECT_EQ(r.sentences.at(0).text, std::to_string(c.sizes.at(r.index)));
  }
  CountingSender many;
  SegmentRun run;
  run.send = many.sender();
  // 9 × 6400000 + 10 bytes make ten stretches, the last of 10 bytes.
  const auto results = transcribe_segments(std::string(kSegmentBytes * 9 + 10, '\0'), target, run);
  EXPECT_EQ(results.size(), 10u);
  // An upper bound only: how far the workers really overlap depends on the scheduler.
  EXPECT_LE(many.most, 4);
  const Transcript t = segments_transcript(results);
  ASSERT_EQ(t.segments.size(), 10u);
  // The fake answer starts at 0 within its stretch, so the whole value comes from the shift: 9 ×
  // 200000 = 1800000 ms.
  EXPECT_EQ(t.segments[9].start_ms, 9 * kSegmentMs);
  EXPECT_EQ(t.segments[9].text, "10");
}

TEST(CloudSegments, FirstFailureEndsTheRunAndStopsNewStretches) {
  CountingSender counting;
  counting.fail_at = 0;
  SegmentRun run;
  run.send = counting.sender();
  // With one worker the calling thread does all the work, so seen needs no lock either.
  run.in_flight = 1;  // in order, so the count is exact
  std::vector<std::pair<uint64_t, SegmentStage>> seen;
  run.progress = [&](uint64_t i, uint64_t total, SegmentStage st, milliseconds) {
    EXPECT_EQ(total, 5u);
    seen.emplace_back(i, st);
  };
  EXPECT_EQ(message_of([&] {
              transcribe_segments(std::string(kSegmentBytes * 5, '\0'),
                                  segment_upload_target("http://h", "t", "a"), run);
            }),
            "rejected ASR_INPUT_REJECTED: 坏了");
  // Stretches 1 to 4 are not sent, and the progress list shows that they are not reported as
  // started either.
  EXPECT_EQ(counting.arrivals.load(), 1);
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, SegmentStage>>{{0, SegmentStage::started},
                                                                  {0, SegmentStage::failed}}));
}

TEST(InternalRequest, AddressAndHeaders) {
  // The base address ends in two slashes, and the expected URL has neither of them doubled before
  // the path.
  InternalServiceContext ctx{"http://svc//", "tok", "", std::nullopt};
  InternalRequest r = internal_service_request(ctx, "/v1/internal/transcribe-whole", json{{"a", 1}});
  EXPECT_EQ(r.url, "http://svc/v1/internal/transcribe-whole");
  EXPECT_EQ(r.headers.at("X-Internal-Token"), "tok");
  // An empty user id still gets its header here, unlike in segment_upload_target, which leaves a
  // blank one out.
  EXPECT_EQ(r.headers.at("X-VARO-User-Id"), "");
  EXPECT_EQ(r.headers.count("X-Hotwords"), 0u);
  EXPECT_EQ(r.body, R"({"a":1})");
  // The context holds the hotwords already encoded; the request must carry them unchanged.
  ctx.hotwords = "WyJhIl0=";
  EXPECT_EQ(internal_service_request(ctx, "/x", json::object()).headers.at("X-Hotwords"), "WyJhIl0=");
}

TEST(WholeFile, WhereItApplies) {
  // 7200 s at 32000 bytes a second is the longest recording accepted. One more 16-bit sample, 2
  // bytes, is refused.
  EXPECT_TRUE(whole_applies("u", 7200ull * 32000));
  EXPECT_FALSE(whole_applies("u", 7200ull * 32000 + 2));
  // A missing or blank user id rules the whole-file way out whatever the length.
  EXPECT_FALSE(whole_applies("", 32000));
  EXPECT_FALSE(whole_applies(" \t", 32000));
}

// The internal service scripted by path: each path answers its steps in
// turn, repeating the last.
struct ScriptedWhole {
  std::map<std::string, std::vector<Step>> by_path;
  std::map<std::string, size_t> calls;
  std::vector<Step> upload_steps{{200, "{}", ""}};
  std::vector<WholeUpload> uploads;
  std::vector<InternalRequest> sent;
  // n is the number of earlier calls. It is capped at the last step, so one poll_running in the
  // list can stand for endless polling.
  Step next_of(std::vector<Step>& steps, size_t n) {
    return steps.empty() ? Step{} : steps[std::min(n, steps.size() - 1)];
  }
  WholeTransport transport() {
    WholeTransport t;
    // Ignores the time limit passed as the second argument; a timeout is scripted as a failure
    // text instead.
    t.post = [this](const InternalRequest& r, milliseconds) {
      sent.push_back(r);
      // Drops the base address, so the scripts are keyed by path alone.
      const std::string path = r.url.substr(r.url.find("/v1/"));
      return result_of(next_of(by_path[path], calls[path]++));
    };
    t.upload = [this](const WholeUpload& u, milliseconds) {
      uploads.push_back(u);
      // The upload was stored just before, so size() - 1 is the number of earlier uploads.
      return result_of(next_of(upload_steps, uploads.size() - 1));
    };
    return t;
  }
};

const std::string kStartPath = "/v1/internal/transcribe-whole";
const std::string kRunPath = "/v1/internal/transcribe-whole/run";
const std::string kStatusPath = "/v1/internal/transcribe-whole/status";

Step started(const std::string& host = "up.example") {
  return {
      200,
      json{{"data", {{"job", "j1"}, {"upload", {{"key", "k1"}, {"host", host}, {"token", "ut"}}}}}}.dump(),
      ""};
}
Step running_ticket(const std::string& ticket = "t1") {
  return {200, json{{"data", {{"state", "running"}, {"ticket", ticket}}}}.dump(), ""};
}
Step poll_running() { return {200, R"({"data":{"state":"running"}})", ""}; }
// The middle sentence has empty text, so three segments in the reply must give two sentences, as
// run_whole checks.
Step poll_done() {
  return {200,
          json{{"data",
                {{"state", "done"},
                 {"diarized", true},
                 {"segments",
                  json::array({{{"text", "甲说"}, {"start_ms", 0}, {"end_ms", 1000}, {"speaker", 1}},
                               {{"text", ""}, {"start_ms", 1000}, {"end_ms", 1100}},
                               {{"text", "乙说"}, {"start_ms", 1100}, {"end_ms", 2000}, {"speaker", 2}}})}}}}
              .dump(),
          ""};
}
// Without a value the retry_after_ms member is left out altogether, to test the wait used when the
// service names none.
Step rate_limited(std::optional<int64_t> ms) {
  json e{{"code", "RATE_LIMITED"}, {"message", "慢"}};
  if (ms) e["retry_after_ms"] = *ms;
  return {429, json{{"error", e}}.dump(), ""};
}

struct WholeRun {
  std::string outcome;  // "transcript", "fallback: <reason>" or the error
  std::vector<milliseconds> sleeps;
};

// Brings the three possible ends of transcribe_whole into one string by throwing the two normal
// ones as errors for message_of to read. If an ASSERT fails inside, the lambda returns early and
// the outcome is "(no error)", which matches no expected value.
WholeRun run_whole(ScriptedWhole& script, uint64_t pcm_bytes = 64000) {
  platform::FakeClock clock;
  auto pcm = std::make_shared<const std::string>(pcm_bytes, '\2');
  InternalServiceContext ctx{"http://svc", "tok", "u1", std::nullopt};
  WholeRun out;
  out.outcome = message_of([&] {
    WholeOutcome o = transcribe_whole(pcm, "讲座.mp3", ctx, script.transport(), clock);
    if (auto* n = std::get_if<NotHandedOver>(&o)) throw Error("fallback: " + n->reason);
    const auto& r = std::get<SegmentResult>(o);
    EXPECT_EQ(r.filename, "讲座.mp3");
    ASSERT_EQ(r.sentences.size(), 2u);
    // The second sentence left is the third in the reply, which shows that speakers stay with
    // their own text when the empty one is dropped.
    EXPECT_EQ(r.sentences[1].speaker, 2);
    throw Error("transcript");
  });
  out.sleeps = clock.sleeps();
  return out;
}

TEST(WholeFile, HappyPathUploadsOnceBehindAWavHeader) {
  ScriptedWhole script;
  script.by_path[kStartPath] = {started()};
  script.by_path[kRunPath] = {running_ticket()};
  script.by_path[kStatusPath] = {poll_running(), poll_done()};
  const WholeRun r = run_whole(script);
  EXPECT_EQ(r.outcome, "transcript");
  // The first status call comes after a wait as well: wait, running, wait, done.
  EXPECT_EQ(r.sleeps, (std::vector<milliseconds>{milliseconds(3000), milliseconds(3000)}));
  ASSERT_EQ(script.uploads.size(), 1u);
  EXPECT_EQ(script.uploads[0].url, "https://up.example");
  EXPECT_EQ(script.uploads[0].key, "k1");
  EXPECT_EQ(script.uploads[0].token, "ut");
  // 64044 is the 64000 bytes of PCM plus a 44-byte WAV header.
  EXPECT_EQ(json::parse(script.sent[0].body), (json{{"filename", "讲座.mp3"}, {"wav_bytes", 64044}}));
  EXPECT_EQ(json::parse(script.sent[1].body), (json{{"job", "j1"}}));
  // The ticket comes from the reply to run, and the job one step earlier from the reply to start,
  // so the three requests form a chain.
  EXPECT_EQ(json::parse(script.sent[2].body), (json{{"ticket", "t1"}}));
}

TEST(WholeFile, StepsAndTheirOutcomes) {
  struct Case {
    const char* what;
    // The replies of the four endpoints in the order they are called. An empty list marks a step
    // that the case should not reach.
    std::vector<Step> start, upload, run, status;
    std::string outcome;
    // In the rate-limit case the first 3 s come before the first poll. Then 120000 ms is held down
    // to 60000, 500 is raised to 3000, a missing value gives 3000, and 9000 is used as it is.
    std::vector<milliseconds> sleeps;  // empty: not checked
  };
  const milliseconds s3(3000);
  const std::vector<Case> cases = {
      {"upload 614 counts",
       {started("http://own")},
       {{614, "", ""}},
       {running_ticket()},
       {poll_done()},
       "transcript",
       {s3}},
      {"start unreachable",
       {down("Connection refused")},
       {},
       {},
       {},
       "fallback: start 没连上：Connection refused",
       {}},
      {"start refused plainly", {err(503, "BUSY", "忙")}, {}, {}, {}, "fallback: start 回 503 忙", {}},
      {"start refused for content",
       {err(422, "ASR_CONTENT_BLOCKED", "违规")},
       {},
       {},
       {},
       "blocked: 违规",
       {}},
      {"start unreadable",
       {{200, R"({"data":{"job":"j"}})", ""}},
       {},
       {},
       {},
       "fallback: start 回包读不出",
       {}},
      {"upload refused",
       {started()},
       {{400, "bad key", ""}},
       {},
       {},
       "fallback: 直传没成：\n七牛回 400：bad key",
       {}},
      {"upload unreachable", {started()}, {down("reset")}, {}, {}, "fallback: 直传没成：reset", {}},
      {"run not uploaded yet, then accepted",
       {started()},
       {{200, "", ""}},
       {err(409, "WHOLE_NOT_UPLOADED", "没传完"), running_ticket()},
       {poll_done()},
       "transcript",
       {s3, s3}},
      {"run refused plainly",
       {started()},
       {{200, "", ""}},
       {err(400, "NOPE", "不要")},
       {},
       "fallback: run 回 400 不要",
       {}},
      {"run answers done, then running without ticket",
       {started()},
       {{200, "", ""}},
       {{200, R"({"data":{"state":"done","ticket":"t"}})", ""}, poll_running()},
       {},
       "云端转写暂时连不上，请稍后重试",
       {s3}},
      {"run unreachable twice",
       {started()},
       {{200, "", ""}},
       {down("timeout"), down("timeout")},
       {},
       "云端转写暂时连不上，请稍后重试",
       {s3}},
      {"rate limits held between 3 s and 60 s",
       {started()},
       {{200, "", ""}},
       {running_ticket()},
       {rate_limited(120000), rate_limited(500), rate_limited(std::nullopt), rate_limited(9000), poll_done()},
       "transcript",
       {s3, milliseconds(60000), s3, s3, milliseconds(9000)}},
      {"result not ready yet",
       {started()},
       {{200, "", ""}},
       {running_ticket()},
       {err(502, "WHOLE_RESULT_UNAVAILABLE", ""), down("reset"), poll_done()},
       "transcript",
       {s3, s3, s3}},
      {"never submitted",
       {started()},
       {{200, "", ""}},
       {running_ticket()},
       {err(409, "WHOLE_NOT_SUBMITTED", "")},
       "fallback: 再 run 几次仍没交上去",
       {}},
      {"unknown state",
       {started()},
       {{200, "", ""}},
       {running_ticket()},
       {{200, R"({"data":{"state":"failed"}})", ""}},
       "云端转写回了认不得的状态：failed",
       {}},
      {"status unreadable",
       {started()},
       {{200, "", ""}},
       {running_ticket()},
       {{200, "[]", ""}},
       "云端转写回包读不出（HTTP 200）",
       {}},
      {"status failed with message",
       {started()},
       {{200, "", ""}},
       {running_ticket()},
       {err(500, "X", "供应商挂了")},
       "云端转写没成：供应商挂了",
       {}},
      {"status failed without message",
       {started()},
       {{200, "", ""}},
       {running_ticket()},
       {{500, "", ""}},
       "云端转写没成（HTTP 500），请稍后重试",
       {}},
      {"status throttled",
       {started()},
       {{200, "", ""}},
       {running_ticket()},
       {err(429, "ASR_REQUEST_THROTTLED", "慢")},
       "rejected ASR_REQUEST_THROTTLED: 慢",
       {}},
      {"never done",
       {started()},
       {{200, "", ""}},
       {running_ticket()},
       {poll_running()},
       "云端转写超过 12 分钟还没完成，请稍后重试",
       {}},
  };
  for (const Case& c : cases) {
    ScriptedWhole script;
    script.by_path[kStartPath] = c.start;
    script.upload_steps = c.upload;
    script.by_path[kRunPath] = c.run;
    script.by_path[kStatusPath] = c.status;
    const WholeRun r = run_whole(script);
    EXPECT_EQ(r.outcome, c.outcome) << c.what;
    // Rows without waits are about the outcome; an empty list here does not claim that nothing was
    // waited for.
    if (!c.sleeps.empty()) {
      EXPECT_EQ(r.sleeps, c.sleeps) << c.what;
    }
    if (std::string(c.what) == "never submitted") {
      // The status keeps answering WHOLE_NOT_SUBMITTED because the last step repeats, so the count
      // shows where the re-runs stop.
      EXPECT_EQ(script.calls[kRunPath], 4u) << "one run, three re-runs";
    }
    if (std::string(c.what) == "upload 614 counts") {
      EXPECT_EQ(script.uploads.at(0).url, "http://own");
    }
  }
}

TEST(WholeFile, DoneJustBeforeTheDeadlineStillCounts) {
  // 220 waits of 3 s: the transcript arrives after 11 minutes.
  ScriptedWhole script;
  script.by_path[kStartPath] = {started()};
  script.by_path[kRunPath] = {running_ticket()};
  // 219 running answers and then the finished one make 220 polls, each after 3 s: 660 s, within
  // the 12 minutes of the "never done" case.
  std::vector<Step> polls(219, poll_running());
  polls.push_back(poll_done());
  script.by_path[kStatusPath] = polls;
  EXPECT_EQ(run_whole(script).outcome, "transcript");
}

TEST(WholeFile, TakeBackCopiesOnlyWhatIsStillShared) {
  platform::FakeClock clock;
  auto only = std::make_shared<const std::string>("pcm");
  const std::string* address = only.get();
  // The sole owner gets the same buffer back, without a copy and without waiting.
  EXPECT_EQ(pcm_take_back(std::move(only), clock).get(), address);
  EXPECT_TRUE(clock.sleeps().empty());
  auto shared = std::make_shared<const std::string>("pcm");
  // Keeps a second reference for the whole test, so waiting cannot help and a copy is the only way
  // out.
  auto holder = shared;  // the upload body that did not let go
  auto copy = pcm_take_back(shared, clock);
  EXPECT_NE(copy.get(), holder.get());
  EXPECT_EQ(*copy, "pcm");
  // The number of waits before the copy is made; their length is not checked here.
  EXPECT_EQ(clock.sleeps().size(), 50u);
}

}  // namespace
}  // namespace varo
