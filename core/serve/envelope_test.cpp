/*
 * Checks the envelope helpers by calling them directly, with no server or engine. Most bodies are
 * compared as whole strings, so the order of members and the absence of extra ones are part of
 * each check. Tables of cases cover the inputs that must fall back to 500, none or null.
 */
#include "core/serve/envelope.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varo::serve {
namespace {

TEST(ServeEnvelope, CodesMapToTheirStatus) {
  // The last four codes have no row and give 500. Lower case, an empty code and a trailing space
  // show that nothing is trimmed or folded before the comparison.
  const std::pair<const char*, int> cases[] = {
      {"BAD_REQUEST", 400},
      {"ASR_REQUEST_CRASHES_ENGINE", 400},
      {"NOT_FOUND", 404},
      {"PAYLOAD_TOO_LARGE", 413},
      {"NO_USABLE_TEXT", 422},
      {"ASR_REQUEST_THROTTLED", 429},
      {"ENGINE_BUSY", 503},
      {"SERVICE_UNAVAILABLE", 503},
      {"ASR_ENGINE_TIMEOUT", 504},
      {"COMPILE_TIMEOUT", 504},
      {"compile_timeout", 500},
      {"TRANSLATE_FAILED", 500},
      {"", 500},
      {"BAD_REQUEST ", 500},
  };
  for (const auto& [code, status] : cases) {
    EXPECT_EQ(status_for_code(code), status) << code;
    EXPECT_EQ(api_error(code, "m").status, status) << code;
  }
  EXPECT_EQ(service_unavailable("x").status, 503);
  EXPECT_EQ(service_unavailable("x").code, "SERVICE_UNAVAILABLE");
}

TEST(ServeEnvelope, AnswersAreJsonEnvelopesInMemberOrder) {
  // "b" is given first but "a" is written first, because a plain json sorts its members.
  auto ok = success_response(nlohmann::json{{"b", 1}, {"a", 2}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(ok.body, R"({"success":true,"data":{"a":2,"b":1}})");

  auto err = error_response("ENGINE_BUSY", "忙");
  EXPECT_EQ(err.status, 503);
  EXPECT_EQ(err.content_type, "application/json");
  // The message appears as raw UTF-8, since dump does not escape such characters by default.
  EXPECT_EQ(err.body, R"({"success":false,"error":{"code":"ENGINE_BUSY","message":"忙"}})");
  EXPECT_TRUE(err.headers.empty());

  auto retry = error_response_retry_after("ENGINE_RESTARTING", "重启中", 30);
  EXPECT_EQ(retry.status, 503);
  ASSERT_EQ(retry.headers.size(), 1u);
  EXPECT_EQ(retry.headers[0], (std::pair<std::string, std::string>{"Retry-After", "30"}));
  EXPECT_EQ(retry.body, R"({"success":false,"error":{"code":"ENGINE_RESTARTING","message":"重启中"}})");
}

TEST(ServeEnvelope, DataThatCannotBeWrittenAsJsonIsAPlainTextFailure) {
  // The byte 0xff never occurs in UTF-8. Building the value succeeds and only the dump throws,
  // inside success_response. The body is the library's own message, so the test asks only that
  // there is one.
  auto r = success_response(nlohmann::json{{"text", std::string("\xff\xfe")}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
  EXPECT_FALSE(r.body.empty());
}

TEST(ServeEnvelope, ResultRecordsWriteOptionalMembersOnlyWhenPresent) {
  // The empty braces stand for the image list and the four optional members; an empty list is left
  // out just like an absent value.
  MarkdownResult bare{"# t", 12, {}, {}, {}, {}, {}};
  EXPECT_EQ(to_json(bare).dump(), R"({"markdown":"# t","elapsed_ms":12})");

  MarkdownResult full{"x", 1, {{"images/a.png", "/tmp/a.png", 9}}, 3, 1, "/tmp/d", 5000};
  EXPECT_EQ(
      to_json(full).dump(),
      R"({"markdown":"x","elapsed_ms":1,"images":[{"name":"images/a.png","path":"/tmp/a.png","size":9}],)"
      R"("page_count":3,"image_count":1,"tmp_dir":"/tmp/d","audio_duration_ms":5000})");
  // An ordered record keeps "text" before "elapsed_ms" through the envelope, where sorting would
  // swap them.
  EXPECT_EQ(success_response(to_json(TextResult{"译文", 7})).body,
            R"({"success":true,"data":{"text":"译文","elapsed_ms":7}})");
}

TEST(ServeEnvelope, EngineErrorCodeIsReadOnlyFromA503JsonBody) {
  struct Case {
    int status;
    const char* body;
    std::optional<std::string> code;
  };
  // The first two rows share a body and differ only in status, so the 500 alone makes the second
  // none. The others fail one step each: no JSON, a code that is a number, an "error" without
  // members, and an array at the top.
  const Case cases[] = {
      {503, R"({"error":{"code":"model_held"}})", "model_held"},
      {500, R"({"error":{"code":"model_held"}})", std::nullopt},
      {503, "busy", std::nullopt},
      {503, R"({"error":{"code":7}})", std::nullopt},
      {503, R"({"error":"model_held"})", std::nullopt},
      {503, R"([1,2])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_error_code(c.status, c.body), c.code) << c.body;
}

TEST(ServeEnvelope, JsonMemberOrNull) {
  // {1, 2} becomes an array, while the pair that starts with a string becomes a member, giving
  // {"a":[1,2]}.
  const nlohmann::json obj = {{"a", {1, 2}}};
  EXPECT_EQ(json_member_or_null(obj, "a"), nlohmann::json({1, 2}));
  EXPECT_TRUE(json_member_or_null(obj, "b").is_null());
  EXPECT_TRUE(json_member_or_null(nlohmann::json::array({1}), "a").is_null());
  EXPECT_TRUE(json_member_or_null(std::nullopt, "a").is_null());
}

TEST(ServeEnvelope, StatusTextCarriesTheReasonPhrase) {
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  // 299 lies within the valid range, so this reaches the lookup of known statuses and not just the
  // range test.
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace varo::serve
