// The local transcription route against a loopback engine stub: the form
// the engine is sent, how its answers and refusals become envelopes, and the
// limits of the upload.
#include "core/serve/transcribe_local.h"
#include "core/serve/diarize_local.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/serve/envelope.h"
#include "core/serve/multipart.h"
#include "core/serve/router.h"
#include "core/serve/test_engine.h"

namespace varo::serve {
namespace {

using varo::testing::StubRequest;
using varo::testing::StubResponse;

// A ready service state pointed at the stub. The slash appended to the address also checks that
// joining it with the engine's paths still works. The speech gate gets 2 permits because the route
// may ask for two at once when the engine has a single lane.
std::shared_ptr<ServiceState> service(const std::string& base, bool local = true) {
  auto s = std::make_shared<ServiceState>();
  s->local_engine = local;
  s->ai.address = base + "/";
  s->ai.token = "k";
  s->heavy = std::make_unique<Gate>(4);
  s->engine_pool = std::make_unique<Gate>(2);
  return s;
}

// Encodes the fields as a real multipart body and sends it through the full router, so routing,
// form reading, permits and error envelopes are exercised together. The path parameter lets the
// diarization test reuse it.
Response transcribe(ServiceState& s, const std::vector<FormField>& fields,
                    const std::string& path = "/api/transcribe-local") {
  FormBody f = multipart_form(fields);
  Request r;
  r.method = "POST";
  r.path = path;
  r.headers["content-type"] = f.content_type;
  r.body = std::move(f.body);
  return router_build().dispatch(r, s);
}

FormField audio(std::string bytes = "RIFFWAVE") { return {"file", std::move(bytes), "chunk.wav"}; }

// The option values are deliberately untidy: "WORD" and "Yes" check case folding, and " en " is
// given with spaces around it. The stub's answer covers text, model and words in one go.
TEST(TranscribeLocalRoute, TheEngineIsSentTheAudioAndTheOptions) {
  EngineStub engine;
  engine.on("/v1/audio/transcriptions",
            StubResponse::json(R"({"text":"hello there","model":"ps-en","words":[[0,0.5,"hello"]]})"));
  auto s = service(engine.stub.base_url());
  const Response r = transcribe(*s, {audio(),
                                     {"timestamps", "WORD", {}},
                                     {"punctuate", "Yes", {}},
                                     {"language", " en ", {}},
                                     {"context", "甲，乙", {}},
                                     {"model", "ps-en", {}}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The whole body is compared as text, so this also fixes the key order text, model, words, which
  // the route gets by building its data in an ordered JSON object.
  EXPECT_EQ(r.body,
            R"({"success":true,"data":{"text":"hello there","model":"ps-en","words":[[0,0.5,"hello"]]}})");
  const auto sent = engine.to("/v1/audio/transcriptions");
  // Asserted, not merely expected, because the lines below index sent[0] and would read past an
  // empty list.
  ASSERT_EQ(sent.size(), 1u);
  const std::string& b = sent[0].body;
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer k");
  for (const char* part : {"filename=\"chunk.wav\"", "RIFFWAVE", "verbose_json", "timestamp_granularities[]",
                           "甲，乙", "name=\"punctuate\""})
    EXPECT_NE(b.find(part), std::string::npos) << part;
  // The parts in the engine's order: file, model, context, format, punctuate, language.
  EXPECT_LT(b.find("name=\"file\""), b.find("name=\"model\""));
  EXPECT_LT(b.find("name=\"model\""), b.find("name=\"context\""));
  EXPECT_LT(b.find("name=\"context\""), b.find("name=\"response_format\""));
  EXPECT_LT(b.find("name=\"punctuate\""), b.find("name=\"language\""));
}

// Walks the branches after the engine has replied. For status 200 the body column is the exact
// envelope; for other statuses it is a fragment that must occur in the error body. The crash case
// answers 500 yet expects 400, which shows that the engine's code outranks its status.
TEST(TranscribeLocalRoute, AnswersAndRefusalsOfTheEngine) {
  struct Case {
    std::string what;
    StubResponse engine;
    int status;
    std::string body;
  } cases[] = {
      {"no speech", StubResponse::json(R"({"text":"","status":"no_output","model":"m"})"), 200,
       R"({"success":true,"data":{"text":"","model":"m","status":"no_output"}})"},
      {"words null", StubResponse::json(R"({"text":"a","words":null,"model":"m"})"), 200,
       R"({"success":true,"data":{"text":"a","model":"m"}})"},
      {"words a string", StubResponse::json(R"({"text":"a","words":"x","model":"m"})"), 200,
       R"({"success":true,"data":{"text":"a","model":"m","words_error":"本地引擎返回的 words 不是数组（实得 字符串），字级时间戳本次不可用"}})"},
      {"status a number", StubResponse::json(R"({"text":"a","status":3})"), 503, "本地转写返回格式异常"},
      {"too long", StubResponse::json(R"({"error":{"code":"input_too_large"}})", 422), 400,
       "音频片段超出本地引擎识别窗口"},
      {"crashes", StubResponse::json(R"({"error":{"code":"request_crashes_engine","message":"boom"}})", 500),
       400, "boom"},
      {"refused", StubResponse::json(R"({"error":{"code":"unsupported_language","message":"only en"}})", 422),
       400, "本地引擎语音转写拒绝请求（422 Unprocessable Entity）：only en"},
  };
  for (const auto& c : cases) {
    // A fresh stub and service for each case keep one case's canned answer and recorded requests
    // out of the next.
    EngineStub engine;
    engine.on("/v1/audio/transcriptions", c.engine);
    auto s = service(engine.stub.base_url());
    const Response r = transcribe(*s, {audio(), {"model", "m", {}}});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body) << c.what;
    } else {
      EXPECT_NE(r.body.find(c.body), std::string::npos) << c.what << ": " << r.body;
    }
  }
}

// One stub serves the whole table and has no transcription answer set, because none of these
// uploads may get that far. The oversized case is 26214401 bytes, one more than the 26214400
// limit, so it pins the boundary from above.
TEST(TranscribeLocalRoute, BadUploadsAreRefusedBeforeTheEngine) {
  EngineStub engine;
  auto s = service(engine.stub.base_url());
  struct Case {
    std::string what;
    std::vector<FormField> fields;
    int status;
    std::string message;
  } cases[] = {
      {"no file", {{"model", "m", {}}}, 400, "缺少 file 字段"},
      {"empty file", {audio("")}, 400, "音频内容为空"},
      {"too large", {audio(std::string(26214401, 'a'))}, 413, "音频分段超出本地引擎识别上限（25MB）"},
      {"odd timestamps",
       {audio(), {"timestamps", "char", {}}},
       400,
       "timestamps 取值无法识别（char），只接受 word / segment"},
  };
  for (const auto& c : cases) {
    const Response r = transcribe(*s, c.fields);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << c.what << ": " << r.body;
  }
  // Checked after the loop, so a single forwarded upload from any of the cases fails the test.
  EXPECT_TRUE(engine.to("/v1/audio/transcriptions").empty());
  // The same address with the local engine switched off: a valid upload must now end in 503 before
  // anything else about it matters.
  auto off = service(engine.stub.base_url(), false);
  const Response r = transcribe(*off, {audio()});
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.body.find("未启用本地引擎"), std::string::npos);
}

// Covers the diarization route with the same helpers. In the first case the engine's extra key
// "other" must disappear, and the keys inside a segment come back sorted as end, speaker, start,
// while the two outer keys keep their given order. In the speakers cases the stub's "{}" would
// give a different error if it were consulted, so the expected 400 shows that the form itself was
// refused.
TEST(DiarizeLocalRoute, TheWholeRecordingGoesToTheEngineAndItsRefusalsAreNamed) {
  struct Case {
    std::string what;
    std::vector<FormField> fields;
    StubResponse engine;
    int status;
    std::string body;
  } cases[] = {
      {"segments",
       {audio(), {"model", "m", {}}, {"speakers", " 2 ", {}}},
       StubResponse::json(
           R"({"speaker_segments":[{"start":0,"end":1,"speaker":"A"}],"diarize_options":{"speakers":2},"other":1})"),
       200,
       R"({"success":true,"data":{"speaker_segments":[{"end":1,"speaker":"A","start":0}],"diarize_options":{"speakers":2}}})"},
      {"unsupported",
       {audio(), {"model", "m", {}}},
       StubResponse::json(R"({"error":{"code":"diarization_unsupported"}})", 400),
       400,
       R"("code":"DIARIZE_UNSUPPORTED","message":"本地引擎不具备说话人分离能力")"},
      {"no segments",
       {audio(), {"model", "m", {}}},
       StubResponse::json(R"({"undiarized":[]})"),
       503,
       "本地分离返回格式异常（缺 speaker_segments 数组）"},
      {"speakers zero",
       {audio(), {"speakers", "0", {}}},
       StubResponse::json("{}"),
       400,
       "speakers 要填正整数（说话人数），收到「0」"},
      {"no model known",
       {audio()},
       StubResponse::json("{}"),
       503,
       "本地引擎未报告可用的语音模型，无法定位说话人分离档"},
      {"speakers twice",
       {audio(), {"speakers", "2", {}}, {"speakers", "3", {}}},
       StubResponse::json("{}"),
       400,
       "speakers 字段只能给一次"},
  };
  for (const auto& c : cases) {
    EngineStub engine;
    engine.on("/v1/diarize", c.engine);
    auto s = service(engine.stub.base_url());
    const Response r = transcribe(*s, c.fields, "/api/diarize-local");
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body) << c.what;
      const auto sent = engine.to("/v1/diarize");
      ASSERT_EQ(sent.size(), 1u);
      // The recording goes out as audio.wav although the upload was called chunk.wav, so the name
      // comes from the route and not from the caller.
      EXPECT_NE(sent[0].body.find("filename=\"audio.wav\""), std::string::npos);
    } else {
      EXPECT_NE(r.body.find(c.body), std::string::npos) << c.what << ": " << r.body;
    }
  }
}

}  // namespace
}  // namespace varo::serve
