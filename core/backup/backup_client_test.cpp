// The cloud backup client's retry policy and the codes it gives each reply,
// against a scripted loopback server and a clock that only moves when slept on.
#include "core/backup/backup_client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/backup/backup_error.h"
#include "testing/http_stub.h"

namespace varo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::StubResponse;

// One scripted answer of the stub server; unnamed headers stay empty.
struct Reply {
  int status;
  std::string body;
  std::map<std::string, std::string> headers = {};
};

struct Outcome {
  // An Error that carries no code is recorded as an empty string, which keeps it apart from
  // success.
  std::optional<std::string> code;  // none: success
  std::string message;
  size_t requests;
  std::vector<std::chrono::milliseconds> sleeps;
};

// Plays a script against a real client over loopback and records the result, the number of
// requests and every sleep. The fake clock makes minutes of waiting cost no real time.
Outcome call(std::vector<Reply> script) {
  size_t next = 0;
  testing::HttpStub stub([&](const testing::StubRequest&) {
    // The last reply repeats once the script runs out, so a single entry stands for a server that
    // keeps failing. The script must not be empty.
    const Reply& r = script[std::min(next, script.size() - 1)];
    ++next;
    StubResponse out{r.status, r.headers, r.body};
    return out;
  });
  BackupContext ctx;
  // The extra slashes are cut the way backup_context_load does it, because the client itself joins
  // base and path as given.
  ctx.base = stub.base_url() + "//";
  while (ctx.base.back() == '/') ctx.base.pop_back();
  ctx.token = "vk-test";
  platform::FakeClock clock;
  std::vector<std::string> lines;
  BackupClient client(ctx, false, clock, {[&](const std::string& l) { lines.push_back(l); }, {}, nullptr});
  Outcome o;
  try {
    client.request("GET", "/v1/me/backup");
  } catch (const Error& e) {
    o.code = e.code().value_or("");
    o.message = e.message();
  }
  // Counted at the server, so the first attempt is included: three repeats show as four requests.
  o.requests = stub.requests().size();
  o.sleeps = clock.sleeps();
  return o;
}

TEST(BackupClientRetry, EachReplyGetsItsCodeAndItsRepeats) {
  // Not JSON and longer than the 200 bytes the fallback message quotes.
  const std::string page(400, 'x');
  // The expected code follows Outcome: no value for success, an empty string for an Error without
  // a code, as with the empty 2xx body.
  struct Case {
    const char* name;
    std::vector<Reply> script;
    std::optional<std::string> code;
    size_t requests;
  } cases[] = {
      {"success", {{200, R"({"has_repo":false})"}}, std::nullopt, 1},
      {"401 wins over the reply code",
       {{401, R"({"error":{"code":"backup_quota_full","message":"满了"}})"}},
       "backup.no_login",
       1},
      {"a 503 with a known code is not repeated",
       {{503, R"({"error":{"code":"backup_init_busy","message":"忙"}})"}},
       "backup.init_busy",
       1},
      {"5xx repeated three times", {{502, page}}, "backup.unavailable", 4},
      {"5xx then success", {{500, ""}, {500, ""}, {200, "{}"}}, std::nullopt, 3},
      {"empty 2xx body", {{200, ""}}, "", 1},
      {"stale session",
       {{409, R"({"error":{"code":"backup_session","message":"旧了"}})"}},
       "backup.session_stale",
       1},
      {"maintenance code",
       {{409, R"({"error":{"code":"backup_maint_other","message":"别的"}})"}},
       "backup.prune_aborted",
       1},
  };
  for (const auto& c : cases) {
    Outcome o = call(c.script);
    EXPECT_EQ(o.code, c.code) << c.name << ": " << o.message;
    EXPECT_EQ(o.requests, c.requests) << c.name;
  }
}

TEST(BackupClientRetry, BackOffAndThrottlePauses) {
  // Transient failures: pauses of 0.5 s, 1 s and 2 s, then the error.
  Outcome transient = call({{503, "<html>busy</html>"}});
  // One scripted 503 answers all four attempts, and no sleep follows the last failure.
  EXPECT_EQ(transient.sleeps, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms}));
  EXPECT_EQ(transient.message.rfind("云端回了 HTTP 503：", 0), 0u) << transient.message;

  // A retry-after of 1 s is raised to 5 s, reported in one-second steps.
  Outcome short_pause = call({{429, "{}", {{"Retry-After", "1"}}}, {200, "{}"}});
  EXPECT_EQ(short_pause.code, std::nullopt);
  // The 5 s pause is slept as five steps of one second, without jitter, since the server named a
  // pause.
  EXPECT_EQ(short_pause.sleeps, (std::vector<std::chrono::milliseconds>(5, 1000ms)));

  // Four pauses of 300 s: the fourth would bring the total past 900 s.
  Outcome long_pause = call({{429, "{}", {{"Retry-After", "1000"}}}});
  // The header's 1000 is cut to 300, so three pauses use up exactly 900 s, which is still allowed.
  EXPECT_EQ(long_pause.code, "backup.unavailable");
  EXPECT_EQ(long_pause.requests, 4u);
  // Three full pauses of 300 one-second steps; the fourth throttle throws before it sleeps.
  EXPECT_EQ(long_pause.sleeps.size(), 900u);
}

TEST(BackupClientRetry, AnUnreachableCloudIsOfflineAfterThreeRepeats) {
  BackupContext ctx;
  // Relies on nothing listening on loopback port 1, so the connection is refused at once.
  ctx.base = "http://127.0.0.1:1";
  ctx.token = "vk-test";
  platform::FakeClock clock;
  BackupClient client(ctx, false, clock, {});
  try {
    client.request("GET", "/v1/me/backup");
    FAIL() << "an unreachable cloud answered";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), "backup.offline");
    EXPECT_EQ(e.message(), "连不上 varo 云端（连接失败）");
  }
  // A failed connection follows the same back-off as a 5xx reply.
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms}));
}

// These checks are decided inside the client, so the unreachable address is never contacted.
TEST(BackupClientSessions, ContentWritesNeedTheirSession) {
  BackupContext ctx;
  ctx.base = "http://127.0.0.1:1";
  ctx.token = "vk-test";
  platform::FakeClock clock;
  BackupClient inbound(ctx, false, clock, {});
  EXPECT_THROW(inbound.outbound_check("data"), Error);
  // Keys are not a content kind, so they need neither outbound permission nor, as shown below, a
  // session.
  EXPECT_NO_THROW(inbound.outbound_check("keys"));
  BackupClient client(ctx, true, clock, {});
  EXPECT_EQ(client.session_for_kind("keys"), std::nullopt);
  try {
    // Outbound permission alone is not enough: with both slots empty a content write is refused.
    client.session_for_kind("index");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "写 index 要落在一趟备份里，这里却没有开着的一趟");
  }
  // The client does not check the form of the id; filling the slot is what opens the run for
  // content writes.
  client.run_session_set("00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(client.session_for_kind("snapshots")->first, "run_id");
  BackupContext none;
  // A context without a token is refused on construction, before any call is made.
  EXPECT_THROW(BackupClient(none, false, clock, {}), Error);
}

}  // namespace
}  // namespace varo
