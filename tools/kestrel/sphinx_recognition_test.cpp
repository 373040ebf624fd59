/*
 * Tests the way from WAV bytes to punctuated words, one stage at a time and without a server.
 * Recognition runs on real clips and is scored by word edit distance against their transcript,
 * while WAV parsing, cutting and punctuation use small inputs built in the tests, with results
 * that can be worked out by hand. The two tests that call sphinx_transcribe need the installed
 * speech model, and the reading also needs the clips; without them they fail rather than skip.
 */
#include "tools/kestrel/sphinx_recognition.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using varo::kestrel::sphinx_transcribe;
using varo::kestrel::wav_pcm16k_samples;

const fs::path kSphinxRecognitionLibrivox = "/usr/share/pocketsphinx/test/data/librivox";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Word-level edit distance.
size_t word_errors(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  // One row of the distance table is enough: before round i, row[j] is the distance between the
  // first i - 1 reference words and the first j heard words. For the reference "a b" and the heard
  // "a c b" the row goes from 0 1 2 3 over 1 0 1 2 to 2 1 1 1, so the result is 1, the inserted
  // word.
  std::vector<size_t> row(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= ref.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= hyp.size(); ++j) {
      // The old value has to be saved before it is overwritten, because the next column needs it
      // as its diagonal.
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[hyp.size()];
}

// Writes only the 44 header bytes; the caller appends the samples. data_bytes is not checked
// against them, which lets a test state a false size. The data chunk starts at byte 36, so cutting
// there leaves a file with a format but no data.
std::string wav_header(uint32_t rate, uint16_t channels, uint32_t data_bytes) {
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
  };
  return "RIFF" + le(36 + data_bytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) +
         le(rate * channels * 2, 4) + le(channels * 2, 2) + le(16, 2) + "data" + le(data_bytes, 4);
}

// The real LibriVox reading that ships with the recogniser's test data, against
// its reference transcript: the word error rate over all clips stays under 35%,
// and every word's time lies inside its clip.
TEST(SphinxRecognition, ALibrivoxReadingIsHeardWithFewWordErrors) {
  const std::string refs = read_all(kSphinxRecognitionLibrivox / "transcription");
  ASSERT_FALSE(refs.empty()) << "pocketsphinx-testdata is not installed";
  // Group 1 is the spoken text and group 2 the clip's name without its extension, as in "<s> some
  // words </s> (clip)".
  const std::regex line(R"(<s> (.*) </s> \((.*)\))");
  size_t errors = 0, total = 0, clips = 0;
  for (auto it = std::sregex_iterator(refs.begin(), refs.end(), line); it != std::sregex_iterator(); ++it) {
    std::vector<int16_t> samples;
    std::string why;
    ASSERT_TRUE(
        wav_pcm16k_samples(read_all(kSphinxRecognitionLibrivox / ((*it)[2].str() + ".wav")), samples, why))
        << why;
    const auto heard = sphinx_transcribe(samples);
    ASSERT_TRUE(heard.ok) << heard.error;
    const auto ref = words_of((*it)[1].str());
    std::string lower = heard.text;
    // Words are compared exactly, so case must not count as an error. tolower needs an unsigned
    // value, as a negative char is outside its range.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    errors += word_errors(ref, words_of(lower));
    total += ref.size();
    ++clips;
    ASSERT_EQ(heard.words.size(), words_of(heard.text).size());
    const double length = double(samples.size()) / 16000;
    for (const auto& w : heard.words) {
      EXPECT_LE(0, w.start);
      EXPECT_LT(w.start, w.end) << w.surface;
      // Allows two decoder frames of 10 ms beyond the clip, since word ends are rounded to whole
      // frames.
      EXPECT_LE(w.end, length + 0.02) << w.surface;
    }
  }
  // Also catches a pattern that matches nothing, which would leave 0 / 0 as the error rate.
  ASSERT_EQ(clips, 5u);
  // Errors are pooled before dividing, so a long clip weighs more than a short one.
  const double wer = double(errors) / double(total);
  RecordProperty("word_error_rate", std::to_string(wer));
  std::printf("LibriVox word error rate: %zu of %zu words, %.1f%%\n", errors, total, 100 * wer);
  EXPECT_LT(wer, 0.35) << errors << " errors in " << total << " words";
}

TEST(SphinxRecognition, SilenceIsHeardAsNothing) {
  // The level check skips this audio before decoding, but the model is loaded before that, so ok
  // still depends on its being installed.
  const auto heard = sphinx_transcribe(std::vector<int16_t>(16000 * 3, 0));
  ASSERT_TRUE(heard.ok) << heard.error;
  EXPECT_EQ(heard.text, "");
  EXPECT_TRUE(heard.words.empty());
}

TEST(SphinxRecognition, OnlyCanonicalWavIsTaken) {
  struct Case {
    std::string what, wav, error;
    size_t samples;
  } cases[] = {
      {"canonical", wav_header(16000, 1, 4) + std::string("\x01\x00\x02\x00", 4), "", 2},
      {"data size past the end", wav_header(16000, 1, 1000) + std::string(6, '\0'), "", 3},
      {"stereo", wav_header(16000, 2, 4) + std::string(4, '\0'), "expected 16 kHz mono 16-bit PCM", 0},
      {"another rate", wav_header(44100, 1, 4) + std::string(4, '\0'), "expected 16 kHz mono 16-bit PCM", 0},
      {"not a WAV", "ID3 an mp3", "not a WAV file", 0},
      {"no data chunk", wav_header(16000, 1, 0).substr(0, 36), "WAV file without data", 0},
  };
  for (const auto& c : cases) {
    std::vector<int16_t> out;
    std::string error;
    // An empty expected error stands for a file that must be accepted; a refused one must also
    // leave out empty.
    EXPECT_EQ(wav_pcm16k_samples(c.wav, out, error), c.error.empty()) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(out.size(), c.samples) << c.what;
  }
}

// A long recording is cut in its quiet stretches, every utterance between the
// minimum and maximum length; a short one stays whole.
TEST(SphinxRecognition, LongAudioIsCutWhereItIsQuiet) {
  // At a constant level all windows outside the pause tie, so only the pause can draw the first
  // cut away from the earliest window. The first silent window starts at 22 s and its middle gives
  // a cut at 22.05 s, sample 352800.
  std::vector<int16_t> samples(16000 * 70, 8000);
  for (size_t i = 16000 * 22; i < 16000 * 22 + 3200; ++i) samples[i] = 0;  // a pause at 22 s
  const auto cuts = varo::kestrel::utterance_cuts(samples);
  ASSERT_GE(cuts.size(), 3u);
  EXPECT_GE(cuts[0], 16000u * 22);
  EXPECT_LE(cuts[0], 16000u * 22 + 3200);
  for (size_t i = 1; i < cuts.size(); ++i) {
    EXPECT_LE(cuts[i] - cuts[i - 1], 16000u * 30) << i;
    // The last piece is whatever remains and may be shorter than the minimum, so only the maximum
    // holds for it.
    if (i + 1 < cuts.size()) {
      EXPECT_GE(cuts[i] - cuts[i - 1], 16000u * 15) << i;
    }
  }
  EXPECT_EQ(cuts.back(), samples.size());
  // 10 s is below the maximum, so the only cut is the total length.
  EXPECT_EQ(varo::kestrel::utterance_cuts(std::vector<int16_t>(16000 * 10)).size(), 1u);
}

TEST(SphinxRecognition, PausesEndSentences) {
  using varo::kestrel::SpeechRecognition;
  struct Case {
    const char* what;
    std::vector<varo::kestrel::SpokenWord> words;
    std::string text;
  } cases[] = {
      {"no words", {}, ""},
      {"one phrase", {{0.0, 0.4, "good"}, {0.45, 0.9, "morning"}}, "good morning."},
      {"a pause between phrases",
       {{0.0, 0.4, "thank"}, {0.4, 0.7, "you"}, {1.3, 1.6, "could"}, {1.65, 2.0, "you"}},
       "thank you. could you."},
      {"a short breath only", {{0.0, 0.4, "one"}, {0.8, 1.0, "two"}}, "one two."},
  };
  for (auto& c : cases) {
    SpeechRecognition r;
    r.words = c.words;
    // The old text must vanish, which shows that it is rebuilt from the words and not extended.
    r.text = "stale";
    // Uses the default pause of 0.5 s: the gap from 0.7 to 1.3 s ends a sentence, the one from 0.4
    // to 0.8 s does not.
    varo::kestrel::pause_punctuate(r);
    EXPECT_EQ(r.text, c.text) << c.what;
    std::string spelled;
    for (const auto& w : r.words) spelled += (spelled.empty() ? "" : " ") + w.surface;
    // Joining the surfaces must give the text again, so the full stops have to be in both.
    EXPECT_EQ(spelled, r.text) << c.what;
  }
}

}  // namespace
