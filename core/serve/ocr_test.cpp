// The recognition routes against a loopback engine stub: what the engine is
// sent, how its answers and refusals become envelopes, the limits of the
// upload and the engine pool, and the model lease.
#include "core/serve/ocr.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/serve/envelope.h"
#include "core/serve/multipart.h"
#include "core/serve/router.h"
#include "core/serve/test_engine.h"
#include "testing/http_stub.h"

namespace varo::serve {
namespace {

using varo::testing::StubRequest;
using varo::testing::StubResponse;

using Engine = EngineStub;

// A service relaying to `base`.
std::shared_ptr<ServiceState> service(const std::string& base, bool local = true, std::string token = "k") {
  // The engine pool has two permits, exactly what ocr_route takes, so available() reads 0 during a
  // recognition and 2 afterwards. An empty token makes the engine requests go out without an
  // authorization header.
  auto s = std::make_shared<ServiceState>();
  s->local_engine = local;
  s->ai.address = base + "/";
  s->ai.token = std::move(token);
  s->heavy = std::make_unique<Gate>(4);
  s->engine_pool = std::make_unique<Gate>(2);
  return s;
}

// Goes through a freshly built router, so route lookup, content type checks, permits and the
// mapping of thrown errors are all exercised. dispatch is synchronous: when it returns, the engine
// work is over. It does not apply the body limits of the route table.
Response send(ServiceState& s, const std::string& path, const std::string& content_type, std::string body) {
  Request r;
  r.method = "POST";
  r.path = path;
  r.headers["content-type"] = content_type;
  r.body = std::move(body);
  return router_build().dispatch(r, s);
}

// The content type and the body must come from the same multipart_form call, because the header
// names the boundary used in the body.
Response ocr(ServiceState& s, const std::vector<FormField>& fields) {
  FormBody f = multipart_form(fields);
  return send(s, "/api/ocr", f.content_type, std::move(f.body));
}

Response hold(ServiceState& s, const std::string& json) {
  return send(s, "/api/ocr/hold", "application/json", json);
}

// The client's file name differs from the "image" the engine is sent, so a test can tell which of
// them was passed on.
FormField image(std::string bytes = "PNGDATA") { return {"file", std::move(bytes), "page.png"}; }

// Throws on a body that is not JSON, so plain text refusals have to be compared through r.body.
nlohmann::json body(const Response& r) { return nlohmann::json::parse(r.body); }

// Names are compared exactly, case included. An absent header gives nullopt, which lets a test
// assert that nothing was sent.
std::optional<std::string> header(const Response& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

// The parts the engine received, as (name, text) in order.
std::vector<std::pair<std::string, std::string>> engine_form(const StubRequest& q) {
  // The engine's request is read back with the service's own reader. This Request exists only to
  // carry the header that boundary_of looks at.
  Request r;
  r.headers["content-type"] = q.headers.at("content-type");
  auto boundary = MultipartReader::boundary_of(r);
  EXPECT_TRUE(boundary) << q.headers.at("content-type");
  std::vector<std::pair<std::string, std::string>> out;
  if (!boundary) return out;
  MultipartReader form(q.body, *boundary);
  while (auto p = form.next()) out.emplace_back(p->name.value_or("?"), std::string(p->data));
  // next() also ends on a broken body. Without this check a cut form would look like a complete
  // one with fewer parts.
  EXPECT_FALSE(form.failed());
  return out;
}

// The ability list from which engine_model picks "ocr-m" when the client names no model.
const StubResponse kAbilities = StubResponse::json(R"({"abilities":[{"ability":"ocr","model":"ocr-m"}]})");
const StubResponse kRecognised = StubResponse::json(R"({"markdown":"# 标题","model":"ocr-m"})");

// One stub serves the whole test, so the count of engine requests at the end covers every upload
// above it. Only the image of exactly the limit may get through.
TEST(ServeOcr, RequestChecksBeforeTheEngine) {
  Engine engine;
  // The stub would answer properly, so a request that slipped past the checks would show up as a
  // 200.
  engine.on("/v1/ocr", kRecognised);
  auto s = service(engine.stub.base_url());
  // The fields are what the client uploads; the rest is the envelope it must get back.
  struct Case {
    const char* name;
    std::vector<FormField> fields;
    int status;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"hints only",
       {{"model", "m", std::nullopt}, {"page_index", "1", std::nullopt}},
       400,
       "BAD_REQUEST",
       "缺少 file 字段"},
      {"empty image", {image("")}, 400, "BAD_REQUEST", "图片内容为空"},
      {"long model",
       {image(), {"model", std::string(300, 'm'), std::nullopt}},
       400,
       "BAD_REQUEST",
       "model 字段过长（上限 256 字节）"},
      {"image over 25 MiB",
       {image(std::string(kOcrImageLimit + 1, 'x'))},
       413,
       "PAYLOAD_TOO_LARGE",
       "图片超出本地引擎识别上限（25MB）"},
  };
  for (const auto& c : cases) {
    Response r = ocr(*s, c.fields);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(body(r)["error"]["code"], c.code) << c.name;
    EXPECT_EQ(body(r)["error"]["message"], c.message) << c.name;
  }
  // Has to stand before the accepted upload below, which adds a request to this list.
  EXPECT_TRUE(engine.to("/v1/ocr").empty());

  // Without the local engine nothing is read at all.
  auto cloud = service(engine.stub.base_url(), false);
  // This form has no file, which would give a 400 if it were read. The 503 shows that the engine
  // check comes first.
  Response r = ocr(*cloud, {{"model", "m", std::nullopt}});
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(body(r)["error"]["message"], "未启用本地引擎");

  // A body that is not a form never reaches the handler.
  Response plain = send(*s, "/api/ocr", "application/json", "{}");
  EXPECT_EQ(plain.status, 400);
  // The refusal is plain text, so body() could not parse it.
  EXPECT_EQ(plain.content_type, "text/plain; charset=utf-8");

  // Exactly 25 MiB goes through.
  Response big = ocr(*s, {image(std::string(kOcrImageLimit, 'x'))});
  EXPECT_EQ(big.status, 200) << big.body;
  ASSERT_EQ(engine.to("/v1/ocr").size(), 1u);
}

// Three uploads reach the same stub in turn, and at(1) and at(2) below pick the second and third
// by position. An upload added in between would shift them.
TEST(ServeOcr, TheEngineGetsTheImageAndTheHintsInOrder) {
  Engine engine;
  engine.on("/v1/abilities", kAbilities);
  engine.on("/v1/ocr", kRecognised);
  auto s = service(engine.stub.base_url());
  // Parts in another order than the engine's, repeated names, blanks.
  Response r = ocr(*s, {{"state", " s1 ", std::nullopt},
                        {"page_index", "1", std::nullopt},
                        {"page_index", " 2 ", std::nullopt},
                        {"extra", "ignored", std::nullopt},
                        {"total_pages", "9", std::nullopt},
                        {"model", " m1 ", std::nullopt},
                        {"long_doc", "true", std::nullopt},
                        image("IMG")});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(body(r),
            nlohmann::json::parse(R"({"success":true,"data":{"markdown":"# 标题","model":"ocr-m"}})"));
  auto sent = engine.to("/v1/ocr");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer k");
  using P = std::vector<std::pair<std::string, std::string>>;
  // The order is fixed by ocr_recognise: file, model, then the hints. The later page_index wins
  // and is trimmed to "2", " m1 " becomes "m1", the state keeps its blanks, and the extra part is
  // dropped.
  EXPECT_EQ(engine_form(sent[0]), (P{{"file", "IMG"},
                                     {"model", "m1"},
                                     {"long_doc", "true"},
                                     {"page_index", "2"},
                                     {"total_pages", "9"},
                                     {"state", " s1 "}}));
  EXPECT_NE(sent[0].body.find("filename=\"image\""), std::string::npos);
  // A model named by the client makes the lookup unnecessary.
  EXPECT_TRUE(engine.to("/v1/abilities").empty());

  // A blank model part: the engine's recognition model, found in its list.
  ASSERT_EQ(ocr(*s, {image("IMG"), {"model", "  ", std::nullopt}}).status, 200);
  // The blank part counts as no model, so "ocr-m" is filled in from the ability list.
  EXPECT_EQ(engine_form(engine.to("/v1/ocr").at(1)), (P{{"file", "IMG"}, {"model", "ocr-m"}}));

  // No model known anywhere, and no key: neither is sent.
  engine.on("/v1/abilities", StubResponse::json(R"({"abilities":[{"ability":"asr","model":"a"}]})"));
  // A second service on the same stub. The list now offers only asr, so the search for an ocr
  // model finds nothing and the form carries the file alone.
  auto keyless = service(engine.stub.base_url(), true, "");
  ASSERT_EQ(ocr(*keyless, {image("IMG")}).status, 200);
  const auto third = engine.to("/v1/ocr").at(2);
  EXPECT_EQ(engine_form(third), (P{{"file", "IMG"}}));
  EXPECT_EQ(third.headers.count("authorization"), 0u);
}

// Feeds ocr_recognise one engine answer per case. The upload names a model each time, so the
// ability list is not needed and the stub only has to serve /v1/ocr.
TEST(ServeOcr, EngineAnswersBecomeEnvelopes) {
  // An unset retry_after asserts that the response has no such header.
  struct Case {
    const char* name;
    StubResponse engine;
    int status;
    std::string expected;  // the answer's data, or its error code
    std::string message;
    std::optional<std::string> retry_after;
  };
  // Takes the hint as raw text, so that padded and unparsable values such as " 7 " and "soon" can
  // be sent.
  auto refusal = [](int status, const std::string& body, std::optional<std::string> retry = std::nullopt) {
    StubResponse r = StubResponse::json(body, status);
    if (retry) r.headers["Retry-After"] = *retry;
    return r;
  };
  // Outer blanks, a control character and a direction mark in one message. refusal_detail trims
  // it, blanks both marks and trims again, which leaves "另一个模型在用 中".
  const std::string busy = R"({"error":{"code":"model_held","message":"  另一个模型在用\u0007中\u202e  "}})";
  // What the client sees for a 503 whose body has no message. With one, "：" and the detail follow.
  const std::string head = "本地引擎图片识别返回 503 Service Unavailable";
  // The engine's error status never becomes the client's: 400, 460 and 500 all come out as 503 and
  // appear only in the message. A usable hint replaces the default, so " 7 " gives "7" in place of
  // 30, while "soon" falls back to "30".
  const Case cases[] = {
      {"success false is not looked at", StubResponse::json(R"({"success":false,"markdown":"x"})"), 200,
       R"({"markdown":"x","model":null})", "", std::nullopt},
      {"blank model, copied extras",
       StubResponse::json(R"({"markdown":"","model":"  ","state":{"k":1},"truncated":true,"other":1})"), 200,
       R"({"markdown":"","model":null,"state":{"k":1},"truncated":true})", "", std::nullopt},
      {"continued page", StubResponse::json(R"({"markdown":"b","model":"m","continues_previous":true})"), 200,
       R"({"markdown":"b","model":"m","continues_previous":true})", "", std::nullopt},
      {"not JSON", StubResponse::text("<html>"), 503, "SERVICE_UNAVAILABLE", "解析本地引擎图片识别响应失败：",
       std::nullopt},
      {"no markdown", StubResponse::json(R"({"text":"x"})"), 503, "SERVICE_UNAVAILABLE",
       "本地 OCR 返回格式异常", std::nullopt},
      {"markdown not text", StubResponse::json(R"({"markdown":7})"), 503, "SERVICE_UNAVAILABLE",
       "本地 OCR 返回格式异常", std::nullopt},
      {"model held", refusal(503, busy), 503, "ENGINE_BUSY", head + "：另一个模型在用 中", "30"},
      {"swap paused with a hint", refusal(503, R"({"error":{"code":"swap_paused"}})", " 7 "), 503,
       "ENGINE_BUSY", head, "7"},
      {"restarting", refusal(503, R"({"error":{"code":"engine_restarting"}})"), 503, "ENGINE_RESTARTING",
       head, "2"},
      {"restarting with a hint", refusal(503, R"({"error":{"code":"engine_restarting"}})", "5"), 503,
       "ENGINE_RESTARTING", head, "5"},
      {"codes only count on 503", refusal(500, R"({"error":{"code":"engine_restarting","message":"m"}})"),
       503, "SERVICE_UNAVAILABLE", "本地引擎图片识别返回 500 Internal Server Error：m", std::nullopt},
      {"an unparsable hint", refusal(503, R"({"error":{"code":"model_held"}})", "soon"), 503, "ENGINE_BUSY",
       head, "30"},
      {"status without a phrase", refusal(460, ""), 503, "SERVICE_UNAVAILABLE",
       "本地引擎图片识别返回 460 <unknown status code>", std::nullopt},
      {"long explanation",
       refusal(400, nlohmann::json{{"error", {{"message", " " + std::string(400, 'e')}}}}.dump()), 503,
       "SERVICE_UNAVAILABLE", "本地引擎图片识别返回 400 Bad Request：" + std::string(300, 'e'), std::nullopt},
      // Only the first 16 KiB of a refusal are read: this one no longer parses.
      {"refusal body cut",
       refusal(500, R"({"error":{"message":"m"},"pad":")" + std::string(20000, 'p') + "\"}"), 503,
       "SERVICE_UNAVAILABLE", "本地引擎图片识别返回 500 Internal Server Error", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh stub and service for each case, so the permit count at the end of the loop belongs
    // to this case alone.
    Engine engine;
    engine.on("/v1/ocr", c.engine);
    auto s = service(engine.stub.base_url());
    Response r = ocr(*s, {image(), {"model", "m", std::nullopt}});
    EXPECT_EQ(r.status, c.status) << c.name << r.body;
    if (c.status == 200) {
      // Comparing parsed JSON ignores the order of members, which is why the raw text is checked
      // as well.
      EXPECT_EQ(body(r)["data"], nlohmann::json::parse(c.expected)) << c.name;
      // Members keep the documented order.
      EXPECT_EQ(r.body.find("{\"success\":true,\"data\":{\"markdown\":"), 0u) << r.body;
    } else {
      EXPECT_EQ(body(r)["error"]["code"], c.expected) << c.name;
      // A message ending in "：" is followed by the client's own error text.
      const std::string got = body(r)["error"]["message"];
      if (c.message.ends_with("："))
        EXPECT_EQ(got.rfind(c.message, 0), 0u) << c.name << ": " << got;
      else
        EXPECT_EQ(got, c.message) << c.name;
    }
    EXPECT_EQ(header(r, "Retry-After"), c.retry_after) << c.name;
    // Permits have to come back when the work throws too. Otherwise a single refusal would leave
    // none for the next recognition.
    EXPECT_EQ(s->engine_pool->available(), 2u) << c.name;
  }
}

// With nothing answering at the address, the reply has no status and is marked unreachable. The
// hint is then 1, not the 2 used when a running engine says it is restarting.
TEST(ServeOcr, AnEngineThatIsNotThereIsRestarting) {
  auto s = service(dead_engine_base());
  Response r = ocr(*s, {image(), {"model", "m", std::nullopt}});
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(body(r)["error"]["code"], "ENGINE_RESTARTING");
  // The rest of the message is the client's own error text, so only its start is compared.
  EXPECT_EQ(body(r)["error"]["message"].get<std::string>().rfind("连接本地引擎失败：", 0), 0u) << r.body;
  EXPECT_EQ(header(r, "Retry-After"), "1");
  EXPECT_EQ(s->engine_pool->available(), 2u);
}

TEST(ServeOcr, RecognitionHoldsTheWholeEnginePool) {
  Engine engine;
  auto s = service(engine.stub.base_url());
  // Optional, so that a handler that never ran fails the comparison with 0 instead of matching it.
  std::optional<uint32_t> free_during;
  // Runs while ocr_recognise waits for its answer, the one moment at which the permits can be seen
  // taken: 2 - 2 = 0.
  engine.on("/v1/ocr", [&](const StubRequest&) {
    free_during = s->engine_pool->available();
    return kRecognised;
  });
  ASSERT_EQ(ocr(*s, {image(), {"model", "m", std::nullopt}}).status, 200);
  EXPECT_EQ(free_during, 0u);
  EXPECT_EQ(s->engine_pool->available(), 2u);
}

// The lease is compared as text, so the order of its members counts: owner, ttl_secs, then model
// if there is one.
TEST(ServeOcrHold, LeasesSentAndAnswers) {
  // held is what the service answers, which need not match the engine's body.
  struct Case {
    const char* name;
    std::string request;
    std::optional<StubResponse> engine;  // none: no lease call expected
    std::string lease;                   // what the engine got
    bool held;
  };
  // Also the engine's answer to the release, where the service must still say false because the
  // ttl is 0.
  const StubResponse ok = StubResponse::json(R"({"held":true})");
  // The cases with a blank, null or missing model take "ocr-m" from the ability list. A 404 or 409
  // from the engine still gives the client a 200.
  const Case cases[] = {
      {"release sends no model", R"({"model":"m","ttl_secs":0})", ok, R"({"owner":"varo","ttl_secs":0})",
       false},
      {"the requested model", R"({"model":" m1 ","ttl_secs":600})", ok,
       R"({"owner":"varo","ttl_secs":600,"model":"m1"})", true},
      {"a blank model is the engine's", R"({"model":"  ","ttl_secs":60})", ok,
       R"({"owner":"varo","ttl_secs":60,"model":"ocr-m"})", true},
      {"null model", R"({"model":null,"ttl_secs":60})", ok,
       R"({"owner":"varo","ttl_secs":60,"model":"ocr-m"})", true},
      {"404 is not held", R"({"ttl_secs":60})", StubResponse::text("", 404),
       R"({"owner":"varo","ttl_secs":60,"model":"ocr-m"})", false},
      {"409 is not held", R"({"ttl_secs":60})", StubResponse::text("", 409),
       R"({"owner":"varo","ttl_secs":60,"model":"ocr-m"})", false},
  };
  for (const auto& c : cases) {
    Engine engine;
    engine.on("/v1/abilities", kAbilities);
    if (c.engine) engine.on("/v1/hold", *c.engine);
    auto s = service(engine.stub.base_url());
    Response r = hold(*s, c.request);
    ASSERT_EQ(r.status, 200) << c.name << r.body;
    EXPECT_EQ(body(r)["data"], nlohmann::json({{"held", c.held}})) << c.name;
    auto leases = engine.to("/v1/hold");
    // Must stop the test on failure, since the next lines read leases[0].
    ASSERT_EQ(leases.size(), 1u) << c.name;
    EXPECT_EQ(leases[0].body, c.lease) << c.name;
    EXPECT_EQ(leases[0].headers.at("authorization"), "Bearer k") << c.name;
  }

  // No recognition model on the engine: not held, and no lease asked for.
  Engine bare;
  // Only asr is listed, so the route answers before it builds an engine request.
  bare.on("/v1/abilities", StubResponse::json(R"({"abilities":[{"ability":"asr","model":"a"}]})"));
  auto s = service(bare.stub.base_url());
  Response r = hold(*s, R"({"ttl_secs":600})");
  EXPECT_EQ(body(r)["data"], nlohmann::json({{"held", false}}));
  EXPECT_TRUE(bare.to("/v1/hold").empty());
}

// Refusals from three places: 503 envelopes raised in the handler, its own 422 shape refusals, and
// the 400 and 415 that json_route gives before the handler runs.
TEST(ServeOcrHold, Refusals) {
  Engine engine;
  engine.on("/v1/hold", StubResponse::text("boom", 500));
  auto s = service(engine.stub.base_url());
  // The state is a borrowed pointer, so the services must be declared before the cases and outlive
  // them.
  struct Case {
    ServiceState* state;
    std::string content_type;
    std::string request;
    int status;
    std::string message;  // envelope message, or the start of the plain text
  };
  auto dead = service(dead_engine_base());
  auto cloud = service(engine.stub.base_url(), false);
  // The request to the service without a local engine is well shaped on purpose: shape is checked
  // first, so a malformed one would give 422 there as well.
  const Case cases[] = {
      {s.get(), "application/json", R"({"model":"m","ttl_secs":5})", 503,
       "本地引擎租约接口返回 500 Internal Server Error"},
      {dead.get(), "application/json", R"({"model":"m","ttl_secs":5})", 503, "连接本地引擎失败："},
      {cloud.get(), "application/json", R"({"ttl_secs":5})", 503, "未启用本地引擎"},
      {s.get(), "application/json", R"({"model":"m"})", 422, "Failed to deserialize"},
      {s.get(), "application/json", R"({"ttl_secs":-1})", 422, "Failed to deserialize"},
      {s.get(), "application/json", R"({"ttl_secs":"5"})", 422, "Failed to deserialize"},
      {s.get(), "application/json", R"({"ttl_secs":5,"model":3})", 422, "Failed to deserialize"},
      {s.get(), "application/json", "{", 400, "Failed to parse"},
      {s.get(), "text/plain", R"({"ttl_secs":5})", 415, "Expected request"},
  };
  for (const auto& c : cases) {
    Response r = send(*c.state, "/api/ocr/hold", c.content_type, c.request);
    EXPECT_EQ(r.status, c.status) << c.request << r.body;
    // Only the 503 answers are envelopes; body() would throw on the plain text of the others.
    const std::string text = c.status == 503 ? body(r)["error"]["message"].get<std::string>() : r.body;
    EXPECT_EQ(text.rfind(c.message, 0), 0u) << c.request << ": " << text;
    if (c.status == 503) {
      // A dead engine counts as SERVICE_UNAVAILABLE here, whereas recognition reports it as
      // ENGINE_RESTARTING.
      EXPECT_EQ(body(r)["error"]["code"], "SERVICE_UNAVAILABLE");
    }
  }
}

}  // namespace
}  // namespace varo::serve
