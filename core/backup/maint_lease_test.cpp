// The maintenance lease's heartbeat and done report against a scripted
// loopback server; the 20 s waits between attempts go to a fake clock.
#include "core/backup/maint_lease.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/backup/backup_client.h"
#include "core/error/error.h"
#include "testing/http_stub.h"

namespace varo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kLease = "00000000-0000-4000-8000-00000000000a";
// Sent with status 409, this must reach the tick as its lost-lease code, which ends the attempts
// at once.
const std::string kGone = R"({"error":{"code":"backup_maint_gone","message":"租约不在了"}})";

// Joins a scripted server, a fake clock and a client that holds the lease. The members' order
// matters: the handler reads script and next through this, so they are declared before the stub,
// and the client goes before the clock and the error list it uses.
struct LeaseRig {
  std::vector<std::pair<int, std::string>> script;
  size_t next = 0;
  testing::HttpStub stub{[this](const testing::StubRequest&) {
    // The last step repeats once the script runs out, so one refusal is enough for three failed
    // attempts. The script needs at least one step.
    auto [status, body] = script[std::min(next, script.size() - 1)];
    ++next;
    return testing::StubResponse{status, {}, body};
  }};
  platform::FakeClock clock;
  std::vector<std::string> err;
  std::unique_ptr<BackupClient> client;
  MaintLease lease;

  explicit LeaseRig(std::vector<std::pair<int, std::string>> s) : script(std::move(s)) {
    BackupContext ctx;
    ctx.base = stub.base_url();
    ctx.token = "vk-test";
    client = std::make_unique<BackupClient>(
        ctx, true, clock, BackupSink{{}, [this](const std::string& l) { err.push_back(l); }, nullptr});
    client->maint_session_set(kLease);
    lease.id = kLease;
    lease.client = client.get();
  }
  size_t requests() { return stub.requests().size(); }
};

// Each case gives the answers, the number of requests they should cause, whether the lease is
// lost, and how each error line begins.
TEST(MaintHeartbeatTick, RetriesLosesOrKeepsTheLease) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> script;
    size_t requests;
    bool lost;
    std::vector<std::string> line_starts;
  } cases[] = {
      {"accepted at once", {{200, "{}"}}, 1, false, {}},
      // A refused attempt (not a server error: no repeats inside it), then accepted.
      {"second attempt accepted",
       {{400, R"({"error":"别的"})"}, {200, "{}"}},
       2,
       false,
       {"续租没成，20 秒后再试："}},
      {"three failed attempts",
       {{400, R"({"error":"别的"})"}},
       3,
       true,
       {"续租没成，20 秒后再试：", "续租没成，20 秒后再试：", "续租一再失败："}},
      {"the cloud no longer knows the lease", {{409, kGone}}, 1, true, {"整理的租约丢了："}},
  };
  for (const auto& c : cases) {
    LeaseRig rig(c.script);
    maint_heartbeat_tick(rig.lease);
    EXPECT_EQ(rig.requests(), c.requests) << c.name;
    EXPECT_EQ(rig.client->lease_lost(), c.lost) << c.name;
    ASSERT_EQ(rig.err.size(), c.line_starts.size()) << c.name;
    for (size_t i = 0; i < c.line_starts.size(); ++i)
      EXPECT_EQ(rig.err[i].rfind(c.line_starts[i], 0), 0u) << c.name << ": " << rig.err[i];
    // One 20 s wait after each attempt that is tried again.
    size_t retries = 0;
    // Adds 1 for each line that announces another try; the final failure line has a different
    // beginning and is not counted.
    for (const auto& l : c.line_starts) retries += l.rfind("续租没成", 0) == 0;
    EXPECT_EQ(rig.clock.sleeps(), std::vector<std::chrono::milliseconds>(retries, 20s)) << c.name;
    if (c.lost) {
      // Nothing more is sent under a lost lease, not even a heartbeat.
      const size_t before = rig.requests();
      maint_heartbeat_tick(rig.lease);
      EXPECT_EQ(rig.requests(), before) << c.name;
    }
  }
}

// A lost lease blocks POST and DELETE before they reach the server, while a read and the closing
// report still pass.
TEST(MaintLeaseLost, ChangingCallsAreRefusedUnsentButTheDoneReportGoesOut) {
  LeaseRig rig({{200, "{}"}});
  rig.client->lease_lost_set();
  try {
    rig.client->request("POST", "/v1/me/backup/uploads");
    FAIL() << "a write went out under a lost lease";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "整理的租约丢了，这一趟整理停下：不再改云端（POST /v1/me/backup/uploads 没发）");
  }
  EXPECT_THROW(rig.client->request_once("DELETE", "/v1/me/backup/objects/data/x"), Error);
  // Both refused calls were stopped inside the client, so the stub saw nothing.
  EXPECT_EQ(rig.requests(), 0u);
  EXPECT_NO_THROW(rig.client->request("GET", "/v1/me/backup"));
  EXPECT_THROW(rig.client->lease_lost_check(), Error);

  lease_done(rig.lease, "aborted", std::string("post_check_failed"));
  lease_done(rig.lease, "aborted", std::nullopt);
  auto sent = rig.stub.requests();
  // The two requests are the GET and the first report. The second lease_done finds the lease
  // already done and sends nothing.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].target, "/v1/me/backup/maintenance/done");
  EXPECT_EQ(json::parse(sent[1].body),
            (json{{"maint_id", kLease}, {"reason", "post_check_failed"}, {"result", "aborted"}}));
  EXPECT_EQ(rig.client->maint_session_id(), std::nullopt);
}

// The refusal must not escape lease_done, so that the caller's own result is not replaced by an
// error from reporting it.
TEST(MaintLeaseDone, AFailedReportIsOnlyALine) {
  LeaseRig rig({{400, R"({"error":"不收"})"}});
  lease_done(rig.lease, "ok", std::nullopt);
  ASSERT_EQ(rig.err.size(), 1u);
  EXPECT_EQ(rig.err[0].rfind("整理的结果没报上（ok）：", 0), 0u) << rig.err[0];
}

// The default interval is 180 s, so the test ends quickly only if stop wakes the waiting thread.
// The destructor then calls stop a second time, which must return without another join.
TEST(MaintHeartbeatThread, AStopBeforeTheIntervalSendsNothing) {
  LeaseRig rig({{200, "{}"}});
  {
    MaintHeartbeat beat(rig.lease);
    beat.stop();
  }
  EXPECT_EQ(rig.requests(), 0u);
}

}  // namespace
}  // namespace varo
