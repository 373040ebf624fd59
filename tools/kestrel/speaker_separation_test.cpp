/*
 * Runs separate_speakers on synthetic speech, real recordings, silence and noise, and
 * speech_frames on hand-made energy levels. espeak-ng speaks a line into a WAV file, ffmpeg turns
 * it into raw 16 kHz samples, and the tests join such pieces, mostly with silence between them,
 * into one recording. Where two voices alternate, the true start and end of each turn are noted
 * from the sample count while the recording grows, and agreement() scores the result against them.
 * A failed command gives an empty vector rather than an error, so the tests that use speech check
 * their audio first.
 */
#include "tools/kestrel/speaker_separation.h"
#include "libs/platform/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using varo::kestrel::separate_speakers;
using varo::kestrel::speech_frames;

// Two tests read clips from here and skip themselves when the folder is absent.
const fs::path kLibrivox = "/usr/share/pocketsphinx/test/data/librivox";

// The process id in the name keeps test processes that run side by side from overwriting each
// other's line.wav and clip.raw. Tests within one process get the same path, which works while
// they run one after another.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("speakers-" + std::to_string(platform::current_pid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() {
    // With an error code, remove_all reports a failed removal without throwing a filesystem
    // exception, which must not leave a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// 16 kHz mono samples of any audio file, by ffmpeg.
std::vector<int16_t> pcm_of(const fs::path& in, const fs::path& raw) {
  // Callers reuse one raw path for many lines, so -y is needed to let ffmpeg overwrite the
  // previous result.
  const std::string cmd =
      "ffmpeg -v error -y -i '" + in.string() + "' -ar 16000 -ac 1 -f s16le '" + raw.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(raw, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string bytes = ss.str();
  // Two bytes make one sample. They are copied as they lie, so a little-endian host is needed to
  // match s16le.
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// One line spoken by espeak-ng in `voice`, as 16 kHz samples.
std::vector<int16_t> spoken(const TempDir& t, const std::string& voice, const std::string& text, int pitch) {
  const fs::path wav = t.path / "line.wav";
  const std::string cmd = "espeak-ng -v " + voice + " -p " + std::to_string(pitch) + " -s 150 -w '" +
                          wav.string() + "' '" + text + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  return pcm_of(wav, t.path / "line.raw");
}

// The text goes between single quotes in a shell command, so a line must not contain an
// apostrophe.
const char* kLines[] = {
    "good morning and welcome to the seminar on river ecology",
    "thank you it is a pleasure to be here today",
    "could you tell us how the project started",
    "it began with a small survey of the fish in the upper valley",
    "what did the survey find in the first year",
    "the numbers were lower than anyone expected",
    "and how did the town respond to those results",
    "they agreed to restore the wetlands along the northern bank",
};

struct Turn {
  double start, end;
  int voice;
};

// A conversation of two voices taking turns, with a pause between turns.
std::vector<int16_t> conversation(const TempDir& t, std::vector<Turn>& turns) {
  std::vector<int16_t> all(8000, 0);
  int i = 0;
  for (const char* line : kLines) {
    const int voice = i++ % 2;
    auto s = voice == 0 ? spoken(t, "en-us+m3", line, 40) : spoken(t, "en-us+f4", line, 70);
    // The turn has to be noted before its samples are appended, while all.size() is still its
    // start. With the 8000 leading zeros in place and a line of 32000 samples, it runs from 0.5 s
    // to 2.5 s.
    turns.push_back({all.size() / 16000.0, (all.size() + s.size()) / 16000.0, voice});
    all.insert(all.end(), s.begin(), s.end());
    all.insert(all.end(), 9600, 0);
  }
  return all;
}

// Share of the turns whose label (the one covering most of the turn)
// is the true voice, under the better mapping of labels onto voices.
double agreement(const varo::kestrel::SpeakerSeparation& got, const std::vector<Turn>& truth) {
  // Labels are numbered by first appearance and voices by the test, so both pairings are counted.
  // A label above 1 counts for neither. If all eight turns of a conversation got label 0, both
  // counts would be 4 and the share 0.5, so merged voices cannot reach 1.0.
  size_t straight = 0, crossed = 0;
  for (const auto& t : truth) {
    std::map<uint32_t, double> overlap;
    // Several spans of one speaker add up, and a span outside the turn is held at 0 instead of
    // going negative. A turn from 1.0 to 3.0 s and a span from 0.8 to 2.5 s share 1.5 s.
    for (const auto& s : got.spans)
      overlap[s.speaker] += std::max(0.0, std::min(t.end, s.end) - std::max(t.start, s.start));
    uint32_t who = 0;
    for (const auto& [label, o] : overlap)
      if (o > overlap[who]) who = label;
    straight += static_cast<int>(who) == t.voice;
    crossed += static_cast<int>(who) == 1 - t.voice;
  }
  return static_cast<double>(std::max(straight, crossed)) / truth.size();
}

TEST(SpeakerSeparation, TwoVoicesTakingTurnsAreToldApart) {
  TempDir t;
  std::vector<Turn> turns;
  const auto audio = conversation(t, turns);
  // Without any speech the recording would still hold 8000 + 8 * 9600 = 84800 samples, or 5.3 s of
  // silence, so the limit of 10 s tells missing tools from a failed separation.
  ASSERT_GT(audio.size(), 16000u * 10) << "espeak-ng and ffmpeg make the test speech";
  // With the count, and with the criterion alone.
  for (std::optional<uint32_t> count : {std::optional<uint32_t>(2), std::optional<uint32_t>()}) {
    const auto got = separate_speakers(audio, count);
    EXPECT_EQ(got.speakers, 2u) << (count ? "count given" : "no count");
    EXPECT_EQ(agreement(got, turns), 1.0) << (count ? "count given" : "no count");
    for (size_t i = 1; i < got.spans.size(); ++i) {
      EXPECT_LE(got.spans[i - 1].end, got.spans[i].start + 1e-9);
      EXPECT_LT(got.spans[i].start, got.spans[i].end);
    }
    // The loop above passes on an empty result, and front() below needs at least one span.
    ASSERT_FALSE(got.spans.empty());
    EXPECT_EQ(got.spans.front().speaker, 0u);
  }
}

TEST(SpeakerSeparation, OneVoiceIsOneSpeaker) {
  TempDir t;
  std::vector<int16_t> audio;
  for (const char* line : kLines) {
    auto s = spoken(t, "en-us+m3", line, 40);
    audio.insert(audio.end(), s.begin(), s.end());
    audio.insert(audio.end(), 9600, 0);
  }
  ASSERT_GT(audio.size(), 16000u * 10);
  // The 0.6 s pauses cut the speech into pieces, and with no count given the criterion alone must
  // join them again.
  EXPECT_EQ(separate_speakers(audio, std::nullopt).speakers, 1u);
}

// A real reader recorded by LibriVox, one voice throughout.
TEST(SpeakerSeparation, ARealReadingIsOneSpeaker) {
  if (!fs::exists(kLibrivox)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
  TempDir t;
  std::vector<int16_t> audio;
  for (const char* clip :
       {"sense_and_sensibility_01_austen_64kb-0870.wav", "sense_and_sensibility_01_austen_64kb-0880.wav",
        "sense_and_sensibility_01_austen_64kb-0890.wav"}) {
    auto s = pcm_of(kLibrivox / clip, t.path / "clip.raw");
    audio.insert(audio.end(), s.begin(), s.end());
  }
  ASSERT_GT(audio.size(), 16000u * 5);
  EXPECT_EQ(separate_speakers(audio, std::nullopt).speakers, 1u);
}

// A real reader recorded by LibriVox answered in turn by a synthetic voice:
// without a count, two speakers, every turn its own span.
TEST(SpeakerSeparation, ARealReaderAndASyntheticVoiceAreToldApart) {
  if (!fs::exists(kLibrivox)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
  TempDir t;
  std::vector<int16_t> audio;
  std::vector<Turn> turns;
  size_t line = 0;
  for (const char* clip :
       {"sense_and_sensibility_01_austen_64kb-0870.wav", "sense_and_sensibility_01_austen_64kb-0880.wav",
        "sense_and_sensibility_01_austen_64kb-0890.wav"}) {
    for (int voice : {0, 1}) {
      // The line index moves on only in the synthetic branch, so the three clips are answered by
      // the first three lines.
      auto s = voice == 0 ? pcm_of(kLibrivox / clip, t.path / "clip.raw")
                          : spoken(t, "en-us+f4", kLines[line++], 70);
      ASSERT_FALSE(s.empty());
      turns.push_back({audio.size() / 16000.0, (audio.size() + s.size()) / 16000.0, voice});
      audio.insert(audio.end(), s.begin(), s.end());
      audio.insert(audio.end(), 12800, 0);
    }
  }
  const auto got = separate_speakers(audio, std::nullopt);
  EXPECT_EQ(got.speakers, 2u);
  // Three clips and three answers make six spans: a pause inside a turn must not split it, and
  // neighbouring turns must not merge.
  EXPECT_EQ(got.spans.size(), turns.size());
  EXPECT_EQ(agreement(got, turns), 1.0);
}

TEST(SpeakerSeparation, SilenceAndNoiseHaveNoSpeakers) {
  std::vector<int16_t> silence(16000 * 5, 0), hum(16000 * 5);
  // 7919 leaves 50 modulo the prime 61, so every 61 samples run through all values from -30 to 30:
  // a faint noise of steady level.
  for (size_t i = 0; i < hum.size(); ++i) hum[i] = static_cast<int16_t>(((i * 7919) % 61) - 30);
  for (const auto* audio : {&silence, &hum}) {
    // A requested count of 2 must not invent speakers where there is no speech.
    const auto got = separate_speakers(*audio, 2);
    EXPECT_EQ(got.speakers, 0u);
    EXPECT_TRUE(got.spans.empty());
  }
  EXPECT_TRUE(separate_speakers({}, std::nullopt).spans.empty());
}

TEST(SpeakerSeparation, SpeechFramesBridgeShortPausesAndDropBlips) {
  auto frames = [](std::initializer_list<std::pair<size_t, double>> runs) {
    std::vector<double> db;
    for (const auto& [n, level] : runs) db.insert(db.end(), n, level);
    return db;
  };
  struct Case {
    const char* what;
    std::vector<double> db;
    std::vector<std::pair<size_t, size_t>> want;
  };
  // The wanted ranges follow from adding up the runs. In the first case speech starts at frame 50
  // and the bridged 100 + 20 + 100 frames end it at 270; in the click case the 5 loud frames
  // vanish and speech starts at 100 + 5 + 100 = 205.
  const Case cases[] = {
      {"a pause of 200 ms within a phrase",
       frames({{50, 0}, {100, 60}, {20, 0}, {100, 60}, {50, 0}}),
       {{50, 270}}},
      {"a pause of a second between phrases",
       frames({{50, 0}, {100, 60}, {100, 0}, {100, 60}, {50, 0}}),
       {{50, 150}, {250, 350}}},
      {"a click of 50 ms", frames({{100, 0}, {5, 60}, {100, 0}, {100, 60}, {100, 0}}), {{205, 305}}},
      {"steady level, nothing stands out", frames({{300, 40}}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(speech_frames(c.db), c.want) << c.what;
}

}  // namespace
