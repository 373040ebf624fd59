// Recordings transcribed through a scripted cloud service on loopback by the
// built program.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/convert/cloud_e2e_env.h"
#include "libs/platform/files.h"
#include "testing/fake_audio_cloud.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::cloud_env;
using varo::testing::FakeAudioCloud;
using varo::testing::VaroEnv;

// The fake cloud records each request it receives, so the test reads the run from two sides: the
// landed file and messages on this side, the requests on the other.
TEST(AudioEndToEnd, WavThroughTheCloudLandsAsTranscript) {
  FakeAudioCloud cloud;
  cloud.markdown = "# 转录：meeting\n\n[00:00] 会议开始\n";
  auto env = cloud_env(cloud);
  // 1500 ms of silence shows both roundings: the front matter drops the half second and says
  // "00:01", while the completion line keeps one decimal and says 1.5s.
  const std::string wav = varo::testing::silent_wav(1500);
  env.write("meeting.wav", wav);
  // The list mixes an ASCII comma, a full-width comma and a repeated word, so the two words
  // expected in the task body prove both separators and the dropping of duplicates.
  auto r = env.run({"meeting.wav", "--engine", "cloud", "-y", "-o", "out", "--hotwords", "甲方,乙方，甲方"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const fs::path md = env.work() / "out" / "meeting.md";
  ASSERT_TRUE(fs::exists(md)) << r.err;
  const std::string text = platform::read_file(md);
  // Offset 0 matters here: front matter counts as such when nothing stands before its opening
  // line.
  EXPECT_EQ(text.rfind("---\n", 0), 0u) << text;
  EXPECT_NE(text.find("engine: \"cloud\""), std::string::npos) << text;
  EXPECT_NE(text.find("duration: \"00:01\""), std::string::npos) << text;
  EXPECT_NE(text.find("[00:00] 会议开始"), std::string::npos) << text;
  EXPECT_NE(r.err.find("  转录完成 → " + md.string() + " (1.5s 音频)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("正在转换: "), std::string::npos) << r.err;  // a spinner instead

  // The file went up whole, as one tus upload of this task.
  EXPECT_EQ(cloud.received, wav);
  auto created = cloud.of("POST", "/v1/tasks");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].headers.at("x-api-key"), "vk-e2e");
  EXPECT_NE(created[0].body.find("\"audio-transcribe\""), std::string::npos) << created[0].body;
  EXPECT_NE(created[0].body.find("\"hotwords\":[\"甲方\",\"乙方\"]"), std::string::npos) << created[0].body;
  auto upload = cloud.of("POST", "/v1/upload");
  ASSERT_EQ(upload.size(), 1u);
  EXPECT_EQ(upload[0].headers.at("upload-length"), std::to_string(wav.size()));
  EXPECT_EQ(upload[0].headers.at("tus-resumable"), "1.0.0");

  // An MP3 goes the same way; its length is not read here, so the line says so.
  const std::string mp3 = std::string("ID3\x03\0\0\0\0\0\0", 10) + std::string(3000, 'm');
  env.write("note.mp3", mp3);
  auto m = env.run({"note.mp3", "--engine", "cloud", "-y", "-o", "out"});
  ASSERT_EQ(m.exit_code, 0) << m.err;
  const fs::path note = env.work() / "out" / "note.md";
  EXPECT_TRUE(fs::exists(note)) << m.err;
  // With no length known for the MP3, `transcribed_line` falls back to "已完成" in place of the
  // seconds.
  EXPECT_NE(m.err.find("  转录完成 → " + note.string() + " (已完成)"), std::string::npos) << m.err;
  auto second = cloud.of("POST", "/v1/upload");
  // The fake keeps its requests across runs, so the WAV's upload is still at index 0 and the MP3's
  // is at index 1.
  ASSERT_EQ(second.size(), 2u);
  // In tus, the values in this header are base64, so the expectation is written in encoded form.
  EXPECT_NE(second[1].headers.at("upload-metadata").find("filetype YXVkaW8vbXBlZw=="), std::string::npos);
  // The header bytes include zeros, so equality here also shows that the upload is not cut at the
  // first NUL.
  EXPECT_EQ(cloud.received, mp3);
}

TEST(AudioEndToEnd, TaskFailureAtTheCloudFailsTheRun) {
  FakeAudioCloud cloud;
  // The task is accepted and the failure arrives through polling, which exercises the path after
  // the upload and not a refused request.
  cloud.poll = [](int) {
    return varo::testing::StubResponse::json(
        R"({"data":{"id":"a1","status":"failed","error":{"code":"ASR_INPUT_REJECTED","message":"听不出内容"}}})");
  };
  auto env = cloud_env(cloud);
  env.write("memo.wav", varo::testing::silent_wav(500));
  auto r = env.run({"memo.wav", "--engine", "cloud", "-y", "-o", "out"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("音频转录失败：听不出内容"), std::string::npos) << r.err;
  // A failed transcription must not leave an empty or partial transcript that could pass for a
  // result.
  EXPECT_FALSE(fs::exists(env.work() / "out" / "memo.md"));
}

TEST(AudioEndToEnd, AnUnusableHotWordListStopsBeforeAnyUpload) {
  FakeAudioCloud cloud;
  auto env = cloud_env(cloud);
  env.write("memo.wav", varo::testing::silent_wav(500));
  // The single word is 51 units long, one over the limit of 50, so filtering leaves nothing and
  // the run has to stop.
  auto r = env.run({"memo.wav", "--engine", "cloud", "-y", "-o", "out", "--hotwords", std::string(51, 'x')});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("`--hotwords` 里的词云端一个都用不上：每个词最多 50 字。"), std::string::npos)
      << r.err;
  // Checking task creation, and not just the upload, shows that the list is judged before the
  // service hears of the job.
  EXPECT_TRUE(cloud.of("POST", "/v1/tasks").empty());
}

// Saved lists of the profile: named with "名:" or "名：", or set as the
// default that goes along when `--hotwords` is absent.
TEST(AudioEndToEnd, SavedHotWordListsByNameAndAsTheDefault) {
  FakeAudioCloud cloud;
  auto env = cloud_env(cloud);
  env.write("memo.wav", varo::testing::silent_wav(500));
  // The list is read from standard input through "-". Its middle line is a comment, so the cases
  // below expect two words and not three.
  ASSERT_EQ(env.run({"prefs", "new", "hotwords", "项目", "-"}, std::string("甲方\n# 注释\n乙方\n")).exit_code,
            0);
  // One word of 60 characters makes a list that exists but has nothing usable in it, which is a
  // different failure from a missing list.
  ASSERT_EQ(env.run({"prefs", "new", "hotwords", "长词", "-"}, std::string(60, 'a') + "\n").exit_code, 0);

  struct Case {
    std::vector<std::string> hot;  // the --hotwords option and its value, if any
    bool ok;
    std::string words_or_error;
  };
  // The good name is given once with an ASCII colon and once with a full-width colon and spaces
  // around it; both must find the same list.
  const std::vector<Case> cases = {
      {{"--hotwords", "名:项目"}, true, "\"hotwords\":[\"甲方\",\"乙方\"]"},
      {{"--hotwords", "名： 项目 "}, true, "\"hotwords\":[\"甲方\",\"乙方\"]"},
      {{"--hotwords", "名:没有这张"}, false, "项目"},  // the lists there are
      {{"--hotwords", "名:长词"},
       false,
       "本机热词表「长词」里的词都超过 50 个字，本地转录带不上；加几个短一些的词再试"},
      {{}, true, ""},  // no default yet: nothing goes along
  };
  int n = 0;
  for (const auto& c : cases) {
    // Requests pile up in the shared fake, so each case compares against the count taken just
    // before its own run.
    const size_t before = cloud.of("POST", "/v1/tasks").size();
    // Each case writes to its own folder, out1 to out5, so that no case meets the output of an
    // earlier one. The last case, without hot words, lands in out5, which is used again below.
    std::vector<std::string> args = {"memo.wav", "--engine", "cloud",
                                     "-y",       "-o",       "out" + std::to_string(++n)};
    args.insert(args.end(), c.hot.begin(), c.hot.end());
    auto r = env.run(args);
    const auto tasks = cloud.of("POST", "/v1/tasks");
    if (!c.ok) {
      EXPECT_NE(r.exit_code, 0) << r.err;
      EXPECT_NE(r.err.find(c.words_or_error), std::string::npos) << r.err;
      // An unusable list has to be refused locally; an unchanged count shows that no task was
      // created for it.
      EXPECT_EQ(tasks.size(), before) << "sent despite an unusable list";
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(tasks.size(), before + 1);
    if (c.words_or_error.empty())
      EXPECT_EQ(tasks.back().body.find("甲方"), std::string::npos) << tasks.back().body;
    else
      EXPECT_NE(tasks.back().body.find(c.words_or_error), std::string::npos) << tasks.back().body;
  }

  // The configured default goes along without `--hotwords`, and the result
  // made without it is not taken for one made with it; an explicit value wins.
  ASSERT_EQ(env.run({"config", "transcribe-hotwords", "--", "项目"}).exit_code, 0);
  const size_t before = cloud.of("POST", "/v1/tasks").size();
  // This deliberately reuses out5, where the same input was already transcribed without hot words.
  // A new task must appear, since the words are part of what makes a result reusable.
  auto d = env.run({"memo.wav", "--engine", "cloud", "-y", "-o", "out5"});
  ASSERT_EQ(cloud.of("POST", "/v1/tasks").size(), before + 1) << d.err;
  ASSERT_EQ(d.exit_code, 0) << d.err;
  EXPECT_NE(cloud.of("POST", "/v1/tasks").back().body.find("\"hotwords\":[\"甲方\",\"乙方\"]"),
            std::string::npos);
  // Same folder once more, now with an explicit word: the body carries 丙 alone, so the option
  // replaces the default list and is not merged with it.
  auto e = env.run({"memo.wav", "--engine", "cloud", "-y", "-o", "out5", "--hotwords", "丙"});
  ASSERT_EQ(e.exit_code, 0) << e.err;
  EXPECT_NE(cloud.of("POST", "/v1/tasks").back().body.find("\"hotwords\":[\"丙\"]"), std::string::npos);

  // A failed transcription that took the default list says how to go without it.
  cloud.poll = [](int) {
    return varo::testing::StubResponse::json(
        R"({"data":{"id":"a1","status":"failed","error":{"code":"ASR_INPUT_REJECTED","message":"听不出内容"}}})");
  };
  auto f = env.run({"memo.wav", "--engine", "cloud", "-y", "-o", "out6"});
  EXPECT_NE(f.exit_code, 0);
  EXPECT_NE(f.err.find("这次带了热词表「项目」，可以把它改成「不用」再试。"), std::string::npos) << f.err;
  // Here the failing run got its words from the command line, so advice about switching off the
  // default list would be misleading and must be absent.
  auto g = env.run({"memo.wav", "--engine", "cloud", "-y", "-o", "out7", "--hotwords", "丙"});
  EXPECT_NE(g.exit_code, 0);
  EXPECT_EQ(g.err.find("可以把它改成「不用」再试"), std::string::npos) << g.err;
}

// The real recordings of the decoding tests, beside the engine's media code.
fs::path media_clip(const std::string& name) {
  // The path climbs three levels from the CLI's test data and then descends into the engine's, so
  // moving either directory breaks the tests that use these clips.
  return fs::path(VARO_CLI_TESTDATA).parent_path().parent_path().parent_path() / "core/media/testdata" / name;
}

TEST(AudioEndToEnd, AVideoUploadsItsSoundAsCanonicalWav) {
  FakeAudioCloud cloud;
  auto env = cloud_env(cloud);
  env.write("talk.mp4", platform::read_file(media_clip("talk.mp4")));
  auto r = env.run({"talk.mp4", "--engine", "cloud", "-y", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(env.work() / "out" / "talk.md")) << r.err;
  // 16 kHz mono 16-bit behind the 44-byte header: about 3 s of speech.
  ASSERT_GT(cloud.received.size(), 44u);
  EXPECT_EQ(cloud.received.substr(0, 4), "RIFF");
  // One second is 16000 samples of 2 bytes, or 32000 bytes, so 3 s is about 96000 bytes and the
  // tolerance of 0.1 s is 3200 bytes.
  EXPECT_NEAR(double(cloud.received.size() - 44) / 32000, 3.0, 0.1);
  uint32_t data_len = 0;
  // The data length sits little-endian in bytes 40 to 43 of the header, so the loop goes from the
  // highest byte down, shifting earlier ones up.
  for (int i = 3; i >= 0; --i) data_len = (data_len << 8) | uint8_t(cloud.received[40 + i]);
  EXPECT_EQ(data_len, cloud.received.size() - 44);
  auto created = cloud.of("POST", "/v1/tasks");
  ASSERT_EQ(created.size(), 1u);
  // The task is announced under the name of the extracted sound, with the extension .wav, and not
  // under that of the video.
  EXPECT_NE(created[0].body.find("\"talk.wav\""), std::string::npos) << created[0].body;
  auto upload = cloud.of("POST", "/v1/upload");
  ASSERT_EQ(upload.size(), 1u);
  EXPECT_NE(upload[0].headers.at("upload-metadata").find("filename dGFsay53YXY="), std::string::npos);

  // A video without sound: the service is told, nothing is uploaded.
  FakeAudioCloud mute;
  // A second fake starts with no recorded requests, so the counts below belong to the mute video
  // alone.
  auto env2 = cloud_env(mute);
  env2.write("mute.mp4", platform::read_file(media_clip("silent-video.mp4")));
  auto m = env2.run({"mute.mp4", "--engine", "cloud", "-y", "-o", "out"});
  EXPECT_NE(m.exit_code, 0);
  EXPECT_NE(m.err.find("未找到能解码的音频轨道"), std::string::npos) << m.err;
  EXPECT_TRUE(mute.of("POST", "/v1/upload").empty());
  // The task already exists when the sound turns out to be missing, so it is closed with a PATCH
  // carrying the error code and is not left open at the service.
  auto backfill = mute.of("PATCH", "/v1/tasks/a1");
  ASSERT_EQ(backfill.size(), 1u);
  EXPECT_NE(backfill[0].body.find("VIDEO_SOUND_FAILED"), std::string::npos) << backfill[0].body;
}

}  // namespace
