// The service's cloud transcription route against the stand-in's internal
// transcription service over loopback: real recordings decoded, the whole
// file uploaded once as WAV and polled, the stretches as the fallback, and
// the stand-in's counts showing nothing was transcribed twice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/serve/router.h"
#include "core/serve/staging.h"
#include "core/serve/state.h"
#include "core/serve/transcribe_cloud.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"
#include "tools/cloud_standin/whole_jobs.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using standin::testing::StandIn;

// HOME and the data root in a temporary folder for the test's lifetime (the
// route reads the active library's policy).
class PrivateHome {
 public:
  PrivateHome() {
    for (const char* name : {"HOME", "ORAV_ROOT"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::setenv(name, dir_.path().c_str(), 1);
    }
  }
  ~PrivateHome() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  platform::TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct CloudTranscribe : ::testing::Test {
  void SetUp() override {
    state.internal_api = standin.stub.base_url();
    state.internal_token = "it-standin";
    state.heavy = std::make_unique<varo::serve::Gate>(2);
    state.engine_pool = std::make_unique<varo::serve::Gate>(2);
    staged_dir = varo::serve::staging_root() / "ready" /
                 ("transcribe-test-" + std::to_string(platform::current_pid()));
    fs::create_directories(staged_dir);
  }
  void TearDown() override { fs::remove_all(staged_dir); }
  fs::path stage(const std::string& clip) {
    const fs::path to = staged_dir / clip;
    fs::copy_file(varo::testing::source_dir() / "core/media/testdata" / clip, to,
                  fs::copy_options::overwrite_existing);
    return to;
  }
  varo::serve::Response post(const json& body) {
    varo::serve::Request r;
    r.method = "POST";
    r.path = "/api/transcribe";
    r.headers["content-type"] = "application/json";
    r.body = body.dump();
    return router.dispatch(r, state);
  }
  PrivateHome home;
  StandIn standin;
  varo::serve::ServiceState state;
  varo::serve::Router router = varo::serve::router_build();
  fs::path staged_dir;
};

// The whole-file way polls every 3 s: run on a fake clock, through the
// real network and decoder.
TEST_F(CloudTranscribe, WholeFileWithSpeakersForAUser) {
  const fs::path mp3 = stage("speech.mp3");
  varo::serve::TranscribeRequest q{mp3.string(), "讲话.mp3", {"量子"}, std::string(" u-7 "), false};
  platform::FakeClock clock;
  varo::serve::TranscribeDeps deps;
  deps.clock = &clock;
  varo::serve::Response r = varo::serve::service_transcribe(state, q, std::chrono::milliseconds(0), deps);
  ASSERT_EQ(r.status, 200) << r.body;
  const json data = json::parse(r.body)["data"];
  const std::string md = data["markdown"];
  EXPECT_NE(md.find("# 转录：讲话.mp3"), std::string::npos) << md;
  EXPECT_NE(md.find("**说话人1**"), std::string::npos) << md;
  EXPECT_NE(md.find("**说话人2**\n\n[00:01] 整份第2句（"), std::string::npos) << md;
  EXPECT_GT(data["audio_duration_ms"].get<uint64_t>(), 1000u);
  EXPECT_EQ(standin.service->whole().uploads(), 1u);
  EXPECT_EQ(standin.service->whole().transcribed(), 1u);
  EXPECT_EQ(standin.service->segments_transcribed(), 0u);
  // The user id went trimmed, the hot words as Base64 JSON.
  for (const auto& q : standin.stub.requests())
    if (q.target.rfind("/v1/internal/", 0) == 0) {
      EXPECT_EQ(q.headers.at("x-varo-user-id"), "u-7") << q.target;
      EXPECT_EQ(q.headers.at("x-hotwords"), "WyLph4/lrZAiXQ==") << q.target;
    }
}

TEST_F(CloudTranscribe, StretchesWithoutAUserAndAsTheFallback) {
  const fs::path wav = stage("speech.wav");
  struct Case {
    json user;
    uint64_t uploads;
  };
  for (const Case& c : {Case{nullptr, 0}, Case{"  ", 0}, Case{"no-whole", 0}}) {
    const unsigned long before = standin.service->segments_transcribed();
    json body{{"path", wav.string()}, {"filename", "a.wav"}};
    if (!c.user.is_null()) body["user_id"] = c.user;
    varo::serve::Response r = post(body);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string md = json::parse(r.body)["data"]["markdown"];
    EXPECT_NE(md.find("[00:00] 第1秒（"), std::string::npos) << md;
    EXPECT_EQ(md.find("说话人"), std::string::npos) << md;
    EXPECT_EQ(standin.service->segments_transcribed() - before, 1u) << c.user.dump();
    EXPECT_EQ(standin.service->whole().uploads(), c.uploads);
    for (const auto& q : standin.stub.requests())
      if (q.target == "/v1/internal/transcribe-segment") {
        EXPECT_EQ(q.headers.count("x-hotwords"), 0u);
      }
  }
}

TEST_F(CloudTranscribe, RefusalsAndBadRequests) {
  const fs::path mp3 = stage("speech.mp3");
  auto error_of = [](const varo::serve::Response& r) {
    json j = json::parse(r.body, nullptr, false);
    if (!j.is_object() || !j.contains("error")) return std::to_string(r.status) + " " + r.body;
    return std::to_string(r.status) + " " + j["error"]["code"].get<std::string>() + " " +
           j["error"]["message"].get<std::string>();
  };
  platform::FakeClock clock;
  varo::serve::TranscribeDeps deps;
  deps.clock = &clock;
  auto direct = [&](const std::string& path, const std::string& user) {
    return varo::serve::service_transcribe(state, {path, "a.mp3", {}, user, false},
                                           std::chrono::milliseconds(0), deps);
  };
  // Refused after the job was submitted: no fallback, nothing by stretches.
  EXPECT_EQ(error_of(direct(mp3.string(), "blocked")), "422 ASR_CONTENT_BLOCKED 内容不合规，无法转写");
  // Never submitted: one run and three re-runs, then the stretches.
  ASSERT_EQ(direct(mp3.string(), "lost").status, 200);
  EXPECT_EQ(standin.service->segments_transcribed(), 1u);
  EXPECT_EQ(standin.service->whole().transcribed(), 0u);

  const fs::path elsewhere = staged_dir.parent_path().parent_path().parent_path() / "x.mp3";
  EXPECT_EQ(error_of(post({{"path", elsewhere.string()}, {"filename", "a"}})).substr(0, 16),
            "400 BAD_REQUEST ");
  platform::write_replace(staged_dir / "noise.mp3", "this is not audio at all");
  EXPECT_EQ(error_of(post({{"path", (staged_dir / "noise.mp3").string()}, {"filename", "a"}})).substr(0, 22),
            "500 TRANSCRIBE_FAILED ");
  for (const json& bad :
       {json{{"path", mp3.string()}}, json{{"path", mp3.string()}, {"filename", "a"}, {"skip_lint", "yes"}},
        json{{"path", 3}, {"filename", "a"}}})
    EXPECT_EQ(post(bad).status, 422) << bad.dump();
  // null means no user: the stretches.
  const unsigned long before = standin.service->segments_transcribed();
  ASSERT_EQ(post({{"path", mp3.string()}, {"filename", "a"}, {"user_id", nullptr}}).status, 200);
  EXPECT_EQ(standin.service->segments_transcribed(), before + 1);

  state.local_engine = true;
  EXPECT_EQ(error_of(post({{"path", mp3.string()}, {"filename", "a"}})).substr(0, 33),
            "500 LOCAL_TRANSCRIBE_UNSUPPORTED ");
}

}  // namespace
