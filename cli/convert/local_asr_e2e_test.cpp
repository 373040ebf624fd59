// Local transcription end to end: the built program converts a recording
// through `varo serve --local-engine` in front of the engine stand-in
// program, whose PocketSphinx really hears the English speech.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "cli/convert/cloud_e2e_env.h"
#include "core/engine/discovery.h"
#include "core/pdf/test_cloud.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varo::testing::cloud_env;
using varo::testing::FakeCloud;

const fs::path kLibrivox = "/usr/share/pocketsphinx/test/data/librivox";

uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

struct Child {
  int pid = 0;
  ~Child() {
    if (!pid) return;
    platform::terminate_process(pid);
    platform::child_wait(pid);
  }
};

// The engine stand-in and the service in front of it, as two processes.
struct LocalEngine {
  Child engine, service;
  std::string engine_url, service_url;
  explicit LocalEngine(const varo::testing::VaroEnv& env) {
    const fs::path standin =
        varo::testing::varo_program().parent_path().parent_path() / "tools" / "varo_kestrel_standin";
    const uint16_t ep = free_port(), sp = free_port();
    engine_url = "http://127.0.0.1:" + std::to_string(ep);
    service_url = "http://127.0.0.1:" + std::to_string(sp);
    platform::SpawnOptions o;
    o.env = env.env;
    o.env["KESTREL_STANDIN_PORT"] = std::to_string(ep);
    o.stderr_path = (env.dir() / "engine.log").string();
    engine.pid = platform::spawn_detached({standin.string(), "serve"}, o);
    platform::SpawnOptions s;
    s.env = env.env;
    s.env["COMPILE_LLM_TOKEN"] = "kestrel";
    s.stderr_path = (env.dir() / "serve.log").string();
    service.pid = platform::spawn_detached({fs::absolute(varo::testing::varo_program()).string(), "serve",
                                            "--local-engine", engine_url, "--port", std::to_string(sp)},
                                           s);
  }
  bool ready() const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (varo::engine::loopback_get(engine_url + "/health", {}, 1s).status == 200 &&
          varo::engine::loopback_get(service_url + "/api/asr-lanes", {}, 1s).status == 200)
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

// Speech made by espeak-ng in a voice the recogniser follows well.
bool speak(const fs::path& wav, const std::string& text) {
  const std::string cmd =
      "espeak-ng -v en-us+m3 -s 120 -g 5 -w '" + wav.string() + "' '" + text + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}
bool to_mp3(const fs::path& in, const fs::path& out) {
  const std::string cmd = "ffmpeg -v error -y -i '" + in.string() + "' '" + out.string() + "'";
  return std::system(cmd.c_str()) == 0;
}

TEST(LocalTranscriptionEndToEnd, AnMp3IsHeardAndLandsAsATranscript) {
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  LocalEngine local(env);
  ASSERT_TRUE(local.ready()) << platform::read_file_if_exists(env.dir() / "serve.log").value_or("");
  env.env["ORAV_LOCAL_ENGINE_URL"] = local.service_url;
  ASSERT_TRUE(speak(env.work() / "talk.wav", "the weather is nice today and we are going to the park"));
  ASSERT_TRUE(to_mp3(env.work() / "talk.wav", env.work() / "talk.mp3"));
  auto r = env.run({"talk.mp3", "--engine", "local", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string md = platform::read_file(env.work() / "out" / "talk.md");
  for (const char* want : {"engine: \"local\"", "source: \"audio\"", "# 转录：talk", "[00:00] the weather"})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
  // Nothing went to the cloud, and a complete run leaves nothing to resume.
  EXPECT_TRUE(cloud.stub.requests().empty());
  for (auto it = fs::recursive_directory_iterator(env.dir()); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == "asr-segments-local") {
      EXPECT_TRUE(fs::is_empty(it->path())) << it->path();
    }
  }
}

// The real LibriVox reading of the recogniser's test data, with word times:
// the words of the reference come out, each sentence stamped.
TEST(LocalTranscriptionEndToEnd, ALibrivoxReadingWithWordTimes) {
  const fs::path clip = kLibrivox / "sense_and_sensibility_01_austen_64kb-0870.wav";
  if (!fs::exists(clip)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  LocalEngine local(env);
  ASSERT_TRUE(local.ready());
  env.env["ORAV_LOCAL_ENGINE_URL"] = local.service_url;
  fs::copy_file(clip, env.work() / "reading.wav");
  auto r = env.run({"reading.wav", "--engine", "local", "--timestamps", "word", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string md = platform::read_file(env.work() / "out" / "reading.md");
  for (const char* want : {"leisure to consider how much there might be", "in his power to do for"})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
  EXPECT_NE(md.find("**时长**：0分"), std::string::npos) << md;
}

// A video with speakers asked for: the stand-in's model has no separation, so the
// transcript comes without speakers and the run says why.
TEST(LocalTranscriptionEndToEnd, AVideoWithSpeakersAskedFor) {
  const fs::path clip = kLibrivox / "sense_and_sensibility_01_austen_64kb-0880.wav";
  if (!fs::exists(clip)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  LocalEngine local(env);
  ASSERT_TRUE(local.ready());
  env.env["ORAV_LOCAL_ENGINE_URL"] = local.service_url;
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i color=c=gray:s=64x48:r=5 -i '" + clip.string() +
                         "' -shortest -c:v libx264 -preset ultrafast -c:a aac -ac 2 -ar 44100 '" +
                         (env.work() / "lecture.mp4").string() + "'")
                            .c_str()),
            0);
  auto r = env.run(
      {"lecture.mp4", "--speaker=2", "--timestamps", "word", "--engine", "local", "-o", "out", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  bool warned = false;
  for (const auto& j : varo::testing::json_lines(r.out))
    if (j.contains("warning_items"))
      for (const auto& w : j["warning_items"]) warned = warned || w.value("code", "") == "diarize_failed";
  EXPECT_TRUE(warned) << r.out;
  EXPECT_NE(r.err.find("说话人分离没做成"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("这个语音模型不带说话人分离档"), std::string::npos) << r.err;
  const std::string md = platform::read_file(env.work() / "out" / "lecture.md");
  EXPECT_NE(md.find("young man"), std::string::npos) << md;
  EXPECT_EQ(md.find("**说话人"), std::string::npos) << md;
}

// A recording of silence: the engine hears nothing, and a placeholder
// document lands in the transcript's place; a rerun does not send it again.
TEST(LocalTranscriptionEndToEnd, SilenceIsTheNoSpeechResult) {
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  LocalEngine local(env);
  ASSERT_TRUE(local.ready());
  env.env["ORAV_LOCAL_ENGINE_URL"] = local.service_url;
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -t 5 -i anullsrc=r=44100:cl=stereo '" +
                         (env.work() / "quiet.m4a").string() + "'")
                            .c_str()),
            0);
  auto r = env.run({"quiet.m4a", "--engine", "local", "-o", "out", "--json"});
  // Only an input without content: the run's "nothing produced" status.
  EXPECT_EQ(r.exit_code, 4) << r.err;
  const fs::path placeholder = env.work() / "out" / "quiet.md";
  EXPECT_NE(r.err.find("  无语音：quiet.m4a 里没有听到人声 → "), std::string::npos) << r.err;
  ASSERT_TRUE(fs::exists(placeholder)) << r.err;
  const std::string doc = platform::read_file(placeholder);
  EXPECT_NE(doc.find("status: no_output\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("---\n\n（未检出语音）\n"), std::string::npos) << doc;
  EXPECT_NE(r.out.find(R"("reason":"no_speech")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("resumed":false)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("placeholder":")"), std::string::npos) << r.out;
  // The rerun sends nothing: the recording is known to have no speech.
  auto again = env.run({"quiet.m4a", "--engine", "local", "-o", "out", "--json"});
  EXPECT_NE(again.err.find("上轮已确认没有内容"), std::string::npos) << again.err;
  EXPECT_NE(again.out.find(R"("placeholder":null)"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find(R"("resumed":true)"), std::string::npos) << again.out;
  EXPECT_EQ(again.err.find("本地转录"), std::string::npos) << again.err;
}

// Inputs with nothing to hear end in a clear error at once, before any chunk is sent.
TEST(LocalTranscriptionEndToEnd, EmptyAndSoundlessInputsEndInAClearError) {
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  LocalEngine local(env);
  ASSERT_TRUE(local.ready());
  env.env["ORAV_LOCAL_ENGINE_URL"] = local.service_url;
  env.write("empty.wav", "");
  const fs::path video =
      fs::path(VARO_CLI_TESTDATA) / ".." / ".." / ".." / "core" / "media" / "testdata" / "silent-video.mp4";
  fs::copy_file(video, env.work() / "silent.mp4");
  const std::pair<const char*, const char*> cases[] = {
      {"empty.wav", "文件为空：empty.wav"},
      {"silent.mp4", "无法识别音频格式（未找到能解码的音频轨道）"},
  };
  for (const auto& [name, said] : cases) {
    auto r = env.run({name, "--engine", "local", "-o", "out"});
    EXPECT_NE(r.exit_code, 0) << name;
    EXPECT_NE(r.err.find(said), std::string::npos) << name << ": " << r.err;
    EXPECT_FALSE(fs::exists(env.work() / "out" / (fs::path(name).stem().string() + ".md"))) << name;
  }
}

// Without the service the run stops before decoding, naming the address.
TEST(LocalTranscriptionEndToEnd, NoServiceIsSaid) {
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  env.env["ORAV_LOCAL_ENGINE_URL"] = "http://127.0.0.1:" + std::to_string(free_port());
  ASSERT_TRUE(speak(env.work() / "talk.wav", "hello"));
  auto r = env.run({"talk.wav", "--engine", "local", "-o", "out"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("连接本地引擎"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(env.env["ORAV_LOCAL_ENGINE_URL"]), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(env.work() / "out" / "talk.md"));
}

}  // namespace
