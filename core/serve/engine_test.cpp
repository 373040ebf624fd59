// The service's requests to the local engine, against a loopback engine stub.
#include "core/serve/engine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/serve/envelope.h"
#include "core/serve/health.h"
#include "core/serve/router.h"
#include "core/serve/test_engine.h"
#include "testing/http_stub.h"

namespace varo::serve {
namespace {

using varo::testing::StubRequest;
using varo::testing::StubResponse;

using Engine = EngineStub;

// The state has the local engine switched on at `base`. Some tests add "//" to the base to check
// that the joined address has no doubled slashes, and one passes an empty token to check that no
// key is sent.
ServiceState local_state(const std::string& base, const std::string& token = "k") {
  ServiceState s;
  s.local_engine = true;
  s.ai.address = base;
  s.ai.token = token;
  return s;
}

// The ApiError a call threw, or none when it returned.
template <class F>
std::optional<ApiError> api_failure(F&& f) {
  // Only varo::Error is caught. An exception of another type leaves this helper and fails the test
  // by itself.
  try {
    f();
  } catch (const Error& e) {
    // The ApiError is returned as a copy, because the caught exception ends with its handler.
    if (const auto* api = e.find<ApiError>()) return *api;
    // This is reported here because the none returned below would otherwise read as a call that
    // succeeded.
    ADD_FAILURE() << "not an ApiError: " << e.alternate();
  }
  return std::nullopt;
}

// A handler's answer as the router gives it (failures as envelopes).
Response call(Handler h, ServiceState& s) {
  // Any path will do, as long as the added route and the request share it; the handler under test
  // is the only route.
  Router r;
  r.add("GET", "/x", std::move(h));
  Request req;
  req.method = "GET";
  req.path = "/x";
  return r.dispatch(req, s);
}

// The values follow the member order of EngineListQuery: time-out, path, list keys, answer key,
// label. This query has two list keys, so it can show which one wins, and its answer key "models"
// differs from the first key "data".
const EngineListQuery kModels{
    std::chrono::seconds(5), "/v1/models", {"data", "models"}, "models", "模型列表"};
const EngineListQuery kAbilities{
    std::chrono::seconds(3), "/v1/abilities", {"abilities"}, "abilities", "能力矩阵"};

// The first listed key that is present decides, even when its value is null: with
// {"data":null,"models":[...]} the call fails instead of going on to "models". A refusal is
// reported by its status although its body holds a valid list, and text that is not JSON has a
// message of its own, apart from the one for a missing array.
TEST(EngineListProxy, RelaysTheFirstPresentListOrFails) {
  struct Case {
    const char* name;
    const EngineListQuery* query;
    StubResponse answer;
    std::optional<std::string> list;     // the answer's list as JSON text
    std::optional<std::string> failure;  // else the message begins with this
  };
  // Each row sets either `list` or `failure`, and the loop picks its checks by whether `list` is
  // set.
  const Case cases[] = {
      {"data wins over models",
       &kModels,
       StubResponse::json(R"({"data":[{"id":"a"}],"models":[{"id":"b"}]})"),
       R"([{"id":"a"}])",
       {}},
      {"models alone", &kModels, StubResponse::json(R"({"models":[{"id":"b"}]})"), R"([{"id":"b"}])", {}},
      {"a present null decides",
       &kModels,
       StubResponse::json(R"({"data":null,"models":[{"id":"b"}]})"),
       {},
       "本地引擎模型列表格式异常（缺数组）"},
      {"no list at all",
       &kAbilities,
       StubResponse::json(R"({"other":[]})"),
       {},
       "本地引擎能力矩阵格式异常（缺数组）"},
      {"not an object", &kAbilities, StubResponse::json(R"([1])"), {}, "本地引擎能力矩阵格式异常（缺数组）"},
      {"refused key",
       &kAbilities,
       StubResponse::json(R"({"abilities":[]})", 401),
       {},
       "本地引擎能力矩阵返回 401 Unauthorized"},
      {"not JSON even with 200", &kModels, StubResponse::text("hello"), {}, "解析本地引擎模型列表失败："},
  };
  Engine engine;
  const ServiceState s = local_state(engine.stub.base_url());
  for (const auto& c : cases) {
    engine.set(c.answer);
    std::optional<nlohmann::json> got;
    // `got` stays empty when the call throws, so it is read only after the check that there was no
    // failure.
    auto failure = api_failure([&] { got = engine_list_proxy(s, *c.query); });
    if (c.list) {
      // The streamed text is evaluated only when the assertion fails, and then `failure` holds a
      // value, so reading it there is valid.
      ASSERT_FALSE(failure) << c.name << ": " << failure->text;
      // The engine's "data" list must come back under the answer key: {"data":[{"id":"a"}],...}
      // becomes {"models":[{"id":"a"}]}, with no other member.
      EXPECT_EQ(*got, nlohmann::json({{c.query->answer_key, nlohmann::json::parse(*c.list)}})) << c.name;
    } else {
      ASSERT_TRUE(failure) << c.name;
      EXPECT_EQ(failure->code, "SERVICE_UNAVAILABLE") << c.name;
      EXPECT_EQ(failure->status, 503) << c.name;
      // rfind with position 0 can match only at the start, so this is a prefix test. The parse
      // failure's message goes on after the prefix with details that the test leaves open.
      EXPECT_EQ(failure->text.rfind(*c.failure, 0), 0u) << c.name << ": " << failure->text;
    }
  }
}

// The base ends in two slashes here, yet the engine must see exactly "/v1/models". An empty token
// must leave the header out altogether instead of sending "Bearer " with nothing after it.
TEST(EngineListProxy, AsksTheEngineAtItsPathWithItsKey) {
  Engine engine;
  engine.set(StubResponse::json(R"({"data":[]})"));
  for (const std::string token : {"secret", ""}) {
    const ServiceState s = local_state(engine.stub.base_url() + "//", token);
    engine_list_proxy(s, kModels);
    const auto last = engine.stub.requests().back();
    EXPECT_EQ(last.target, "/v1/models");
    if (token.empty())
      EXPECT_FALSE(last.headers.count("authorization"));
    else
      EXPECT_EQ(last.headers.at("authorization"), "Bearer secret");
  }
}

// The address points at a running stub, so the empty request log proves that the switch alone
// stops the call.
TEST(EngineListProxy, WithoutTheLocalEngineAnswersAnEmptyListAndAsksNothing) {
  Engine engine;
  ServiceState s = local_state(engine.stub.base_url());
  s.local_engine = false;
  EXPECT_EQ(engine_list_proxy(s, kModels), nlohmann::json({{"models", nlohmann::json::array()}}));
  EXPECT_TRUE(engine.stub.requests().empty());
}

// A failed connection throws like a bad answer does; only a service with the local engine switched
// off gets the empty list.
TEST(EngineListProxy, AnEngineThatIsNotThereIsUnavailable) {
  const ServiceState s = local_state(dead_engine_base());
  auto failure = api_failure([&] { engine_list_proxy(s, kAbilities); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text.rfind("连接本地引擎失败：", 0), 0u) << failure->text;
}

// The ceilings are 4 for chat and 2 for speech, and the floor is 1 for both: 12 chat lanes become
// 4, 3 speech lanes become 2, and 0 becomes 1. A string, a negative number, a fraction, an absent
// member, a 503, plain text or an array all give 1.
TEST(EngineLanes, ClampToTheCeilingsAndFallBackToOne) {
  struct Case {
    StubResponse answer;
    uint32_t chat, asr;
  };
  const Case cases[] = {
      {StubResponse::json(R"({"chat_lanes":3,"asr_lanes":3})"), 3, 2},
      {StubResponse::json(R"({"chat_lanes":0,"asr_lanes":1})"), 1, 1},
      {StubResponse::json(R"({"chat_lanes":12,"asr_lanes":2})"), 4, 2},
      {StubResponse::json(R"({"chat_lanes":"2","asr_lanes":-1})"), 1, 1},
      {StubResponse::json(R"({"chat_lanes":2.5})"), 1, 1},
      {StubResponse::json(R"({"chat_lanes":4,"asr_lanes":2})", 503), 1, 1},
      {StubResponse::text("lanes: 4"), 1, 1},
      {StubResponse::json(R"([4])"), 1, 1},
  };
  Engine engine;
  const ServiceState s = local_state(engine.stub.base_url() + "//");
  // The two numbers are checked apart, so a bad value in one member must not spoil the other.
  for (const auto& c : cases) {
    engine.set(c.answer);
    EXPECT_EQ(chat_lanes(s), c.chat) << c.answer.body;
    EXPECT_EQ(asr_lanes(s), c.asr) << c.answer.body;
  }
  EXPECT_EQ(engine.stub.requests().back().target, "/v1/engine/lanes");
  // With no engine to ask, the answer is still one lane and not an exception.
  EXPECT_EQ(chat_lanes(local_state(dead_engine_base())), 1u);
}

// The first element whose ability matches settles the answer: if it has no model the result is
// none, even when a later "ocr" element names one. An element whose ability is not a string is
// passed over, names are compared with case, and "abilities" must be an array. The row with status
// 500 still gives "o", unlike the lanes, where a 503 discards the numbers.
TEST(EngineModel, TheFirstElementOfTheAbilityDecides) {
  struct Case {
    StubResponse answer;
    std::optional<std::string> model;
  };
  const Case cases[] = {
      {StubResponse::json(R"({"abilities":[{"ability":"asr","model":"w"},{"ability":"ocr","model":"o"}]})"),
       "o"},
      {StubResponse::json(R"({"abilities":[{"ability":"ocr"},{"ability":"ocr","model":"o"}]})"),
       std::nullopt},
      {StubResponse::json(R"({"abilities":[{"ability":1,"model":"x"},{"ability":"ocr","model":"o"}]})"), "o"},
      {StubResponse::json(R"({"abilities":[{"ability":"OCR","model":"x"}]})"), std::nullopt},
      {StubResponse::json(R"({"abilities":{"ability":"ocr","model":"o"}})"), std::nullopt},
      {StubResponse::json(R"({"abilities":[{"ability":"ocr","model":"o"}]})", 500), "o"},
      {StubResponse::text("nope"), std::nullopt},
  };
  Engine engine;
  const ServiceState s = local_state(engine.stub.base_url());
  for (const auto& c : cases) {
    engine.set(c.answer);
    EXPECT_EQ(engine_model(s, "ocr"), c.model) << c.answer.body;
  }
  EXPECT_EQ(engine.stub.requests().back().target, "/v1/abilities");
  EXPECT_EQ(engine_model(local_state(dead_engine_base()), "ocr"), std::nullopt);
}

// An idle engine is a success: a null or absent "current" gives 200 with both members null.
// Progress is passed on when it is an object, while the bare number 0.5 becomes null and keeps its
// ability. A refusal or unreadable text gives 503.
TEST(EngineStatusRoutes, ProgressReadsTheCurrentWork) {
  struct Case {
    StubResponse answer;
    int status;
    std::string body_or_prefix;
  };
  const Case cases[] = {
      {StubResponse::json(R"({"current":{"ability":"ocr","progress":{"done":1,"total":3}}})"), 200,
       R"({"success":true,"data":{"ability":"ocr","progress":{"done":1,"total":3}}})"},
      {StubResponse::json(R"({"current":{"ability":"asr","progress":0.5}})"), 200,
       R"({"success":true,"data":{"ability":"asr","progress":null}})"},
      {StubResponse::json(R"({"current":null})"), 200,
       R"({"success":true,"data":{"ability":null,"progress":null}})"},
      {StubResponse::json(R"({})"), 200, R"({"success":true,"data":{"ability":null,"progress":null}})"},
      {StubResponse::json(R"({})", 500), 503, "本地引擎的进度查询返回 500 Internal Server Error"},
      {StubResponse::text("idle"), 503, "本地引擎的进度读不懂："},
  };
  Engine engine;
  ServiceState s = local_state(engine.stub.base_url() + "/");
  for (const auto& c : cases) {
    engine.set(c.answer);
    const Response r = call(engine_progress_route, s);
    EXPECT_EQ(r.status, c.status) << c.answer.body;
    // A success must match byte for byte, including the member order. A failure is parsed and only
    // the start of its message compared, because the parse error's details follow it.
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body_or_prefix);
    } else {
      auto j = nlohmann::json::parse(r.body);
      EXPECT_EQ(j["error"]["code"], "SERVICE_UNAVAILABLE");
      EXPECT_EQ(j["error"]["message"].get<std::string>().rfind(c.body_or_prefix, 0), 0u) << r.body;
    }
  }
  EXPECT_EQ(engine.stub.requests().back().target, "/admin/sched");
}

// Without an engine the service still reports itself healthy, and the two list routes answer empty
// lists. Lanes and progress have nothing to report, so those routes refuse with 503.
TEST(EngineStatusRoutes, WithoutTheLocalEngine) {
  ServiceState s;
  const std::pair<Handler, std::string> cases[] = {
      {health_route,
       R"({"success":true,"data":{"local_engine":null,"local_mode":false,"pid":null,"status":"ok"}})"},
      {models_route, R"({"success":true,"data":{"models":[]}})"},
      {abilities_route, R"({"success":true,"data":{"abilities":[]}})"},
  };
  for (const auto& [route, body] : cases) {
    const Response r = call(route, s);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, body);
  }
  // Both names are wrapped in Handler so that the list has the element type that `call` takes.
  for (Handler route : {Handler(asr_lanes_route), Handler(engine_progress_route)}) {
    const Response r = call(route, s);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body,
              R"({"success":false,"error":{"code":"SERVICE_UNAVAILABLE","message":"未启用本地引擎"}})");
  }
}

}  // namespace
}  // namespace varo::serve
