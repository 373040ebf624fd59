// Local transcription end to end: the built program converts a recording
// through `varo serve --local-engine` in front of the engine stand-in
// program, whose PocketSphinx really hears the English speech.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "cli/convert/cloud_e2e_env.h"
#include "cli/serve/listening_address.h"
#include "core/engine/broker.h"
#include "core/engine/discovery.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "testing/fake_cloud.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varo::testing::cloud_env;
using varo::testing::FakeCloud;

const fs::path kLibrivox = "/usr/share/pocketsphinx/test/data/librivox";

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
  explicit LocalEngine(const varo::testing::VaroEnv& env) : log_(env.dir() / "serve.log") {
    const fs::path standin =
        varo::testing::varo_program().parent_path().parent_path() / "tools" / "varo_kestrel_standin";
    platform::SpawnOptions o;
    o.env = env.env;
    o.env["KESTREL_STANDIN_PORT"] = "0";
    o.stderr_path = (env.dir() / "engine.log").string();
    engine.pid = platform::spawn_detached({standin.string(), "serve"}, o);
    engine_url = varo::testing::listening_address(env.dir() / "engine.log");
    spawn_.env = env.env;
    spawn_.env["COMPILE_LLM_TOKEN"] = "kestrel";
    spawn_.stderr_path = log_.string();
    if (!engine_url.empty()) start_service();
  }
  // Both answer, the service as itself. Its port is free when it is chosen,
  // but another program may take it before the service binds it: the service
  // then ends at once and is started again on another port. An answer that
  // names another process is not the service's.
  bool ready() {
    if (engine_url.empty()) return false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (varo::engine::loopback_get(engine_url + "/health", {}, 1s).status != 200) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    auto up = [&] {
      const auto h = varo::engine::broker_health(port_, 1s);
      return h.kind == varo::engine::BrokerHealth::Kind::Broker && h.pid == service.pid &&
             varo::engine::loopback_get(service_url + "/api/asr-lanes", {}, 1s).status == 200;
    };
    auto ended = [&] {
      if (!platform::child_try_wait(service.pid)) return false;
      service.pid = 0;
      return true;
    };
    auto log = [&] { return platform::read_file_if_exists(log_).value_or(""); };
    return varo::testing::await_service(
               up, ended, [&] { start_service(); }, log, 30s) == varo::testing::ServiceStart::Up;
  }

 private:
  void start_service() {
    port_ = varo::testing::unused_port();
    service_url = "http://127.0.0.1:" + std::to_string(port_);
    service.pid = platform::spawn_detached({fs::absolute(varo::testing::varo_program()).string(), "serve",
                                            "--local-engine", engine_url, "--port", std::to_string(port_)},
                                           spawn_);
  }
  fs::path log_;
  platform::SpawnOptions spawn_;
  uint16_t port_ = 0;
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

// A talk of two voices taking turns, spoken by espeak-ng and joined with
// pauses into one 22,050 Hz WAV; `turns` gets each line's time span and voice.
struct Turn {
  double start, end;
  int voice;
};
bool conversation(const fs::path& dir, const fs::path& wav, std::vector<Turn>& turns) {
  static const char* lines[] = {
      "good morning and welcome to the seminar on river ecology",
      "thank you it is a pleasure to be here today",
      "could you tell us how the project started",
      "it began with a small survey of the fish in the upper valley",
      "what did the survey find in the first year",
      "the numbers were lower than anyone expected",
      "and how did the town respond to those results",
      "they agreed to restore the wetlands along the northern bank",
  };
  constexpr size_t kRate = 22050;
  std::string pcm(kRate * 2 / 2, '\0');  // half a second of silence first
  int voice = 0;
  for (const char* line : lines) {
    const fs::path one = dir / "line.wav";
    const std::string cmd = std::string("espeak-ng -v ") + (voice ? "en-us+f4 -p 70" : "en-us+m3 -p 40") +
                            " -s 150 -w '" + one.string() + "' '" + line + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
    const std::string bytes = platform::read_file(one);
    const size_t data = bytes.find("data");
    if (data == std::string::npos) return false;
    const std::string samples = bytes.substr(data + 8);
    turns.push_back({pcm.size() / 2.0 / kRate, (pcm.size() + samples.size()) / 2.0 / kRate, voice});
    pcm += samples;
    pcm += std::string(kRate * 2 * 8 / 10, '\0');  // 0.8 s between turns
    voice = 1 - voice;
  }
  auto le = [](uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
  };
  const auto size = static_cast<uint32_t>(pcm.size());
  platform::write_replace(wav, "RIFF" + le(36 + size, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                                   le(kRate, 4) + le(kRate * 2, 4) + le(2, 2) + le(16, 2) + "data" +
                                   le(size, 4) + pcm);
  return true;
}

// The transcript's sentences: start second and speaker heading above it.
struct Said {
  int second;
  std::optional<int> speaker;
  std::string text;
};
std::vector<Said> sentences_of(const std::string& md) {
  std::vector<Said> out;
  std::optional<int> speaker;
  std::istringstream in(md);
  for (std::string line; std::getline(in, line);) {
    int who = 0, mm = 0, ss = 0;
    if (std::sscanf(line.c_str(), "**说话人%d**", &who) == 1) speaker = who;
    if (line.size() > 8 && line[0] == '[' && std::sscanf(line.c_str(), "[%d:%d]", &mm, &ss) == 2)
      out.push_back({mm * 60 + ss, speaker, line.substr(8)});
  }
  return out;
}

// A lecture video and the same talk as MP3, with two speakers asked for:
// the engine separates the voices over the whole recording and every
// sentence carries the speaker of its stretch.
TEST(LocalTranscriptionEndToEnd, TwoVoicesAreToldApartInAVideoAndAnMp3) {
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  LocalEngine local(env);
  ASSERT_TRUE(local.ready());
  env.env["ORAV_LOCAL_ENGINE_URL"] = local.service_url;
  std::vector<Turn> turns;
  ASSERT_TRUE(conversation(env.dir(), env.dir() / "talk.wav", turns));
  const std::string wav = (env.dir() / "talk.wav").string();
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i color=c=gray:s=64x48:r=5 -i '" + wav +
                         "' -shortest -c:v libx264 -preset ultrafast -c:a aac -ac 2 -ar 44100 '" +
                         (env.work() / "lecture.mp4").string() + "'")
                            .c_str()),
            0);
  ASSERT_TRUE(to_mp3(wav, env.work() / "dialogue.mp3"));
  for (const char* input : {"lecture.mp4", "dialogue.mp3"}) {
    SCOPED_TRACE(input);
    auto r = env.run({input, "--speaker=2", "--timestamps", "word", "--engine", "local", "-o", "out"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("说话人分离完成：检出 2 位说话人"), std::string::npos) << r.err;
    const std::string md =
        platform::read_file(env.work() / "out" / (fs::path(input).stem().string() + ".md"));
    EXPECT_NE(md.find("speakers: 2"), std::string::npos) << md;
    EXPECT_NE(md.find("| **说话人**：2 人"), std::string::npos) << md;
    const auto said = sentences_of(md);
    ASSERT_GE(said.size(), 4u) << md;
    // Each sentence's voice is the turn its start falls in (a second's
    // rounding allowed); the labels map onto the voices one way or the
    // other, and nearly all sentences agree with the better mapping.
    size_t straight = 0, crossed = 0, placed = 0;
    for (size_t i = 0; i < said.size(); ++i) {
      if (i) {
        EXPECT_LE(said[i - 1].second, said[i].second) << md;
      }
      ASSERT_TRUE(said[i].speaker) << md;
      std::optional<int> voice;
      for (const auto& t : turns)
        if (said[i].second + 0.999 >= t.start && said[i].second <= t.end) voice = t.voice;
      if (!voice) continue;
      ++placed;
      straight += *said[i].speaker == *voice;
      crossed += *said[i].speaker == 1 - *voice;
    }
    ASSERT_GE(placed, 4u) << md;
    const double share = static_cast<double>(std::max(straight, crossed)) / placed;
    std::printf("%s: %zu of %zu sentences carry their speaker\n", input, std::max(straight, crossed), placed);
    EXPECT_GE(share, 0.9) << md;
  }
}

// One voice throughout with speakers asked for without a count: one
// speaker is found and nothing is labelled; word times come along by
// themselves, so the transcript has its sentences.
TEST(LocalTranscriptionEndToEnd, OneVoiceGivesOneSpeaker) {
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  LocalEngine local(env);
  ASSERT_TRUE(local.ready());
  env.env["ORAV_LOCAL_ENGINE_URL"] = local.service_url;
  ASSERT_TRUE(speak(env.dir() / "talk.wav",
                    "the weather is nice today and we are going to the park. after lunch we will walk "
                    "along the river and come home before it gets dark"));
  ASSERT_TRUE(to_mp3(env.dir() / "talk.wav", env.work() / "talk.mp3"));
  auto r = env.run({"talk.mp3", "--speaker", "--engine", "local", "-o", "out", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("全程只检出 1 位说话人，未做标注"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("说明：--speaker 需要逐句时间戳来归属「谁在说」，已自动按字级对齐转写"),
            std::string::npos)
      << r.err;
  const std::string md = platform::read_file(env.work() / "out" / "talk.md");
  EXPECT_GE(sentences_of(md).size(), 2u) << md;
  EXPECT_EQ(md.find("**说话人"), std::string::npos) << md;
  EXPECT_NE(md.find("weather"), std::string::npos) << md;
  // A complete outcome: the document is finished, with no warning.
  for (const auto& j : varo::testing::json_lines(r.out))
    if (j.contains("warning_items")) {
      EXPECT_TRUE(j["warning_items"].empty()) << r.out;
    }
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

// A run produces nothing when its only inputs have no speech: exit status 4,
// the run summary counting them as without output, and so does its rerun,
// which knows them already, with or without the event stream. A speech
// input beside them makes a successful run.
TEST(LocalTranscriptionEndToEnd, OnlyInputsWithoutSpeechProduceNothing) {
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  LocalEngine local(env);
  ASSERT_TRUE(local.ready());
  env.env["ORAV_LOCAL_ENGINE_URL"] = local.service_url;
  for (const char* name : {"quiet.m4a", "hush.m4a"})
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -t 3 -i anullsrc=r=16000:cl=mono '" +
                           (env.work() / name).string() + "'")
                              .c_str()),
              0);
  ASSERT_TRUE(speak(env.work() / "talk.wav", "the weather is nice today"));
  for (const char* folder : {"a", "b", "c"}) fs::create_directories(env.work() / folder);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit;
    const char* summary;  // a piece of the summary line, with the event stream
  };
  const Case cases[] = {
      {"one silent input", {"quiet.m4a", "-o", "a"}, 4, nullptr},
      {"the same again, known without speech", {"quiet.m4a", "-o", "a"}, 4, nullptr},
      {"two silent inputs as events",
       {"quiet.m4a", "hush.m4a", "-o", "b", "--progress", "ndjson"},
       4,
       R"("no_output":2)"},
      {"the same again as events",
       {"quiet.m4a", "hush.m4a", "-o", "b", "--progress", "ndjson"},
       4,
       R"("no_output":2)"},
      {"a silent input beside speech", {"quiet.m4a", "talk.wav", "-o", "c"}, 0, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--engine", "local"});
    auto r = env.run(args);
    EXPECT_EQ(r.exit_code, c.exit) << c.what << "\n" << r.err;
    if (c.summary) {
      bool seen = false;
      for (const auto& j : varo::testing::json_lines(r.out))
        if (j.value("type", "") == "summary") seen = j.dump().find(c.summary) != std::string::npos;
      EXPECT_TRUE(seen) << c.what << "\n" << r.out;
    }
  }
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
  env.env["ORAV_LOCAL_ENGINE_URL"] = "http://127.0.0.1:" + std::to_string(varo::testing::unused_port());
  ASSERT_TRUE(speak(env.work() / "talk.wav", "hello"));
  auto r = env.run({"talk.wav", "--engine", "local", "-o", "out"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("连接本地引擎"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(env.env["ORAV_LOCAL_ENGINE_URL"]), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(env.work() / "out" / "talk.md"));
}

}  // namespace
