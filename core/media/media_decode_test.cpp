// Decoding speech inputs to canonical PCM: the resampling stream, the WAV
// forms, the in-process decoder on real recordings of every container, its
// refusals, and the ffmpeg fallback with its registry.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>
#include <thread>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/media/audio_decode.h"
#include "core/media/audio_probe.h"
#include "core/media/pcm_stream.h"
#include "core/media/transcode.h"
#include "core/media/video_sound.h"
#include "core/media/wav.h"
#include "core/text/sha256.h"
#include "libs/platform/clock.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "testing/log_capture.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

// Paths hang off the source directory fixed at build time, so the tests find their recordings from
// any working directory.
fs::path clip(const std::string& name) { return fs::path(VARO_CORE_SOURCE_DIR) / "media/testdata" / name; }

// Truncating lets a test write the same path again with other bytes. The stream is a temporary
// that closes at the end of the statement, so the file is complete before the next line reads it.
void put_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Pairs little-endian bytes into signed samples. The bytes 0x00 0x80 join to 32768, which the cast
// turns into -32768. The halved size drops an odd last byte.
std::vector<int16_t> as_samples(const std::vector<uint8_t>& pcm) {
  std::vector<int16_t> s(pcm.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
  return s;
}

// Root mean square of the half-open range [from, to), with `to` clipped to the sample count. An
// empty or reversed range gives 0 instead of a division by zero. The sum is kept in double because
// squares of loud samples would soon overflow an int.
double rms(const std::vector<int16_t>& s, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, s.size());
  double acc = 0;
  for (size_t i = from; i < to; ++i) acc += double(s[i]) * s[i];
  return to > from ? std::sqrt(acc / double(to - from)) : 0;
}

// Gathers the slices of one decode and checks two rules on the way: a slice never splits a sample,
// and the reported byte count equals what the sink received. An Error from the decoder passes
// straight through, leaving `stats` untouched, so callers can wrap this in error_text.
std::vector<uint8_t> decode_all(const fs::path& p, DecodeStats* stats = nullptr) {
  std::vector<uint8_t> pcm;
  auto st = audio_decode_resample(p, nullptr, [&](std::span<const uint8_t> s) {
    EXPECT_EQ(s.size() % 2, 0u);
    pcm.insert(pcm.end(), s.begin(), s.end());
  });
  EXPECT_EQ(st.pcm_bytes, pcm.size());
  if (stats) *stats = st;
  return pcm;
}

// Turns a throw into a comparable string. Only varo::Error is caught, so an exception of another
// kind still fails the test. The marker text for a normal return makes a comparison with an
// expected message fail when nothing was thrown.
std::string error_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.message();
  }
  return "<no error>";
}

// A WAV file of any tag, channel count, rate and sample width, with optional
// chunks before "fmt ".
struct WavSpec {
  // 1 is integer PCM and 3 is IEEE float. The tag is written as given, whatever the data really
  // holds.
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 16000;
  uint16_t bits = 16;
  std::vector<uint8_t> data;
  // Each junk chunk takes 12 bytes: an id, a length of 3, three bytes and one pad byte.
  int junk_chunks = 0;
};
// Writes the plain 16-byte format chunk for every tag, with the derived fields computed as for
// PCM. A file tagged 0x0055 therefore differs from a normal PCM file in its tag alone, which is
// what the refusal tests need.
void write_wav(const fs::path& p, const WavSpec& w) {
  std::string out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
  };
  out += "RIFF";
  // Placeholder for the RIFF length, filled in once the total size is known.
  u32(0);
  out += "WAVE";
  for (int i = 0; i < w.junk_chunks; ++i) {
    out += "junk";
    // The length counts the three content bytes but not the pad, so a reader has to round up to
    // find the next chunk.
    u32(3);
    out += "abc";
    out.push_back('\0');  // pad to even
  }
  out += "fmt ";
  u32(16);
  u16(w.tag);
  u16(w.channels);
  u32(w.rate);
  // Bytes per second: 16000 × 1 × 16 / 8 = 32000 for the defaults, and 48000 × 2 × 32 / 8 = 384000
  // for stereo float.
  u32(w.rate * w.channels * w.bits / 8);
  u16(uint16_t(w.channels * w.bits / 8));
  u16(w.bits);
  out += "data";
  u32(uint32_t(w.data.size()));
  out.append(w.data.begin(), w.data.end());
  // The RIFF length leaves out its own id and length field, hence the 8.
  const uint32_t riff = uint32_t(out.size() - 8);
  std::memcpy(out.data() + 4, &riff, 4);
  std::ofstream(p, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}

// Makes n mono samples as little-endian bytes. `amp` is a share of full scale and must not exceed
// 1, or the value leaves the int16 range; 0.3 peaks at about 9830. `rate` has to match the rate in
// the WAV header, or the tone plays at another pitch.
std::vector<uint8_t> s16_tone(size_t n, uint32_t rate, double hz, double amp) {
  std::vector<uint8_t> d;
  for (size_t i = 0; i < n; ++i) {
    const auto v = int16_t(std::lround(amp * 32767 * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
    d.push_back(uint8_t(uint16_t(v) & 0xff));
    d.push_back(uint8_t(uint16_t(v) >> 8));
  }
  return d;
}

// ------------------------------------------------------------ resampling --

TEST(PcmStream, FloatToPcmClampsAndTruncates) {
  // The scale is 32767 on both sides, so full negative is -32767 and -32768 never appears here.
  // The fraction is cut toward zero: 0.5 × 32767 = 16383.5 becomes 16383, and -0.5 becomes -16383.
  // NaN maps to silence.
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{0.0f, 0},     {1.5f, 32767},   {-1.5f, -32767},    {-1.0f, -32767}, {1.0f, 32767},
               {0.5f, 16383}, {-0.5f, -16383}, {std::nanf(""), 0}, {1e-6f, 0}};
  for (const auto& c : cases) {
    // The byte already in the buffer proves that the conversion appends: the size grows to 3 and
    // the sample sits at indexes 1 and 2.
    std::vector<uint8_t> b{0xAA};
    pcm_f32_to_s16le(c.in, b);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(int16_t(b[1] | (b[2] << 8)), c.out) << c.in;
  }
}

// The total length must depend on the input rate and sample count, not on how the input is cut up.
// No push size here divides its sample count, so the last push is always a short one. For example,
// 96000 samples at 48000 Hz are 2 s, which is 32000 output samples or 64000 bytes.
TEST(PcmStream, OutputLengthFollowsTheInputRate) {
  struct Case {
    uint32_t rate;
    size_t samples;
    size_t push_size;
    size_t bytes;
  } cases[] = {
      {16000, 5000, 777, 10000},    // passthrough: 2 bytes a sample
      {44100, 44100, 1000, 32000},  // capped at ceil(44100 × 16000 / 44100)
      {48000, 96000, 4096, 64000},
      {8000, 8000, 333, 32000},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> got;
    Pcm16kStream s(c.rate, [&](std::span<const uint8_t> b) { got.insert(got.end(), b.begin(), b.end()); });
    // A constant level will do, since only lengths are checked here.
    std::vector<float> in(c.samples, 0.25f);
    for (size_t i = 0; i < in.size(); i += c.push_size)
      s.push(std::span<const float>(in).subspan(i, std::min(c.push_size, in.size() - i)));
    s.finish();
    EXPECT_EQ(got.size(), c.bytes) << c.rate;
    // emitted() counts samples, while the sink sees bytes.
    EXPECT_EQ(s.emitted() * 2, got.size());
  }
}

// 1000 samples do not fill a chunk of 1024, so push() holds them back and only finish() delivers
// sound. A caller that leaves out finish() would lose the tail, or all of a short input.
TEST(PcmStream, ShortInputWaitsForFinish) {
  size_t delivered = 0;
  Pcm16kStream s(44100, [&](std::span<const uint8_t> b) { delivered += b.size(); });
  std::vector<float> in(1000, 0.1f);
  s.push(in);
  EXPECT_EQ(delivered, 0u);
  s.finish();
  // One zero-padded chunk: outputs at -128 + k × 2.75625 input samples while
  // short of the chunk's end margin 1024 - 257 - 3 = 764, so k = 0 … 323.
  EXPECT_EQ(delivered, 2u * 324);
}

// The ratio is output rate over input rate. Upsampling keeps the cutoff at 0.95, while
// downsampling scales it by the ratio, so 48000 to 16000 Hz gives about 0.317. A ratio that is
// zero, negative or infinite is refused in the constructor.
TEST(PcmStream, CutoffFollowsTheRatio) {
  EXPECT_FLOAT_EQ(SincResampler(2.0).cutoff(), 0.95f);
  EXPECT_FLOAT_EQ(SincResampler(16000.0 / 48000.0).cutoff(), 0.95f * float(1.0 / 3.0));
  EXPECT_THROW(SincResampler(0.0), Error);
  EXPECT_THROW(SincResampler(-1.0), Error);
  EXPECT_THROW(SincResampler(std::numeric_limits<double>::infinity()), Error);
  // An input rate of 0 already fails when the stream is built, before any sample is pushed.
  const auto msg = error_text([] { Pcm16kStream s(0, [](std::span<const uint8_t>) {}); });
  EXPECT_EQ(msg, "创建重采样器失败");
}

// A tone below the new Nyquist frequency keeps its pitch and level; one above
// it is filtered out instead of folding back as a false tone.
TEST(PcmStream, ResamplingKeepsPassbandAndRemovesAliases) {
  // The output rate of 16000 Hz puts the new Nyquist frequency at 8000 Hz. Without the filter,
  // 11000 Hz would fold back to 5000 Hz and 9000 Hz to 7000 Hz, both plainly audible, so those two
  // rows allow almost no output level.
  struct Case {
    uint32_t rate;
    double hz;
    double min_ratio, max_ratio;  // output RMS / input RMS
  } cases[] = {{44100, 1000, 0.97, 1.03},
               {48000, 3000, 0.97, 1.03},
               {8000, 1000, 0.97, 1.03},
               {48000, 11000, 0.0, 0.01},
               {44100, 9000, 0.0, 0.02}};
  for (const auto& c : cases) {
    std::vector<uint8_t> got;
    Pcm16kStream s(c.rate, [&](std::span<const uint8_t> b) { got.insert(got.end(), b.begin(), b.end()); });
    // Two seconds of input, which must give exactly 32000 output samples.
    std::vector<float> in(c.rate * 2);
    for (size_t i = 0; i < in.size(); ++i)
      in[i] = 0.5f * float(std::sin(2 * std::numbers::pi * c.hz * i / c.rate));
    s.push(in);
    s.finish();
    const auto out = as_samples(got);
    ASSERT_EQ(out.size(), 32000u);
    // Measures from 0.25 s to 1.75 s, away from the ends where the filter runs over the edge of
    // the input. The divisor is the RMS of a sine with peak 0.5, about 11585.
    const double level = rms(out, 4000, 28000) / (0.5 * 32767 / std::sqrt(2.0));
    EXPECT_GE(level, c.min_ratio) << c.rate << " " << c.hz;
    EXPECT_LE(level, c.max_ratio) << c.rate << " " << c.hz;
    // Only the passband rows have a tone to measure; the alias rows are close to silence, where
    // zero crossings mean nothing.
    if (c.max_ratio > 0.5) {
      // Pitch: zero crossings over one second of output.
      int crossings = 0;
      // Covers samples 8000 to 23999, exactly one second. A sine changes sign twice a period, so
      // 1000 Hz should give 2000 crossings, with a few either way for phase and rounding.
      for (size_t i = 8001; i < 24000; ++i) crossings += (out[i - 1] < 0) != (out[i] < 0);
      EXPECT_NEAR(crossings, 2 * c.hz, 4) << c.rate << " " << c.hz;
    }
  }
}

// At 16000 Hz samples pass through without waiting for a chunk, so ten are enough to reach the
// sink inside push(). The exact match shows that the sink's message is not wrapped or replaced.
TEST(PcmStream, SinkErrorPassesThroughUnchanged) {
  Pcm16kStream s(16000, [](std::span<const uint8_t>) { throw Error("磁盘满了"); });
  std::vector<float> in(10, 0.0f);
  EXPECT_EQ(error_text([&] { s.push(in); }), "磁盘满了");
}

// ------------------------------------------------------------------- WAV --

TEST(WavWriting, HeaderFields) {
  const auto h = wav_header_write(0);
  // With no data the RIFF length is 44 - 8 = 36. The bytes 0x80 0x3e are 16000 samples per second
  // and 0x00 0x7d are 32000 bytes per second, both low byte first.
  const uint8_t want[44] = {'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                            ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0x3e, 0,   0,   0x00, 0x7d,
                            0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
  EXPECT_EQ(std::memcmp(h.data(), want, 44), 0);
  // At the largest length the 32-bit RIFF field wraps: 0xFFFFFFFF + 36 leaves 35. The data length
  // itself is kept in full.
  const auto big = wav_header_write(0xFFFFFFFFu);
  EXPECT_EQ(big[4], 35);
  EXPECT_EQ(big[5] | big[6] | big[7], 0);
  EXPECT_EQ(big[40] & big[41] & big[42] & big[43], 0xFF);
  const std::vector<uint8_t> pcm{1, 2, 3, 4};
  const auto w = wav_wrap_pcm(pcm);
  ASSERT_EQ(w.size(), 48u);
  EXPECT_EQ(w[40], 4);
  // 36 header bytes after the RIFF length, plus 4 bytes of PCM.
  EXPECT_EQ(w[4], 40);
  EXPECT_EQ(std::vector<uint8_t>(w.begin() + 44, w.end()), pcm);
}

// The cap counts the whole file, header included: 30000 samples need 44 + 60000 = 60044 bytes. The
// return value is that same file size, not the PCM length.
TEST(WavWriting, StreamingWriterAndItsCap) {
  platform::TempDir dir;
  const fs::path in = dir.path() / "in.wav";
  const size_t samples = 30000;
  write_wav(in, {.data = s16_tone(samples, 16000, 440, 0.3)});
  const fs::path out = dir.path() / "out.wav";
  // Exactly at the cap: written whole, header with the real length.
  EXPECT_EQ(wav_stream_write(in, out, 44 + 2 * samples, nullptr), 44 + 2 * samples);
  const std::string written = platform::read_file(out);
  ASSERT_EQ(written.size(), 44 + 2 * samples);
  const auto header = wav_header_write(uint32_t(2 * samples));
  EXPECT_EQ(std::memcmp(written.data(), header.data(), 44), 0);
  // One sample more than the cap allows: the too-long error.
  const auto msg = error_text([&] { wav_stream_write(in, out, 44 + 2 * samples - 2, nullptr); });
  EXPECT_NE(msg.find("这段视频的声音太长"), std::string::npos) << msg;
  // An empty decode leaves a 44-byte file with data length 0.
  const fs::path empty = dir.path() / "empty.wav";
  // The default spec has a valid header and no samples, so decoding itself succeeds and only the
  // lack of data is an error.
  write_wav(empty, {});
  EXPECT_EQ(error_text([&] { wav_stream_write(empty, out, kVideoSoundCap, nullptr); }), "音频解码后无数据");
  const std::string left = platform::read_file(out);
  ASSERT_EQ(left.size(), 44u);
  EXPECT_EQ(std::memcmp(left.data(), wav_header_write(0).data(), 44), 0);
}

// -------------------------------------------------- real recordings --

TEST(AudioDecode, EveryContainerDecodesToTheSameSpeech) {
  // The plain WAV is the yardstick for every other container below, in level, in shape over time
  // and, for FLAC, sample by sample.
  const auto reference = as_samples(decode_all(clip("speech.wav")));
  ASSERT_NEAR(double(reference.size()), 2.996 * 16000, 300);
  const double ref_level = rms(reference);
  // Guards the later division by this level: a silent reference would make the comparisons
  // meaningless.
  ASSERT_GT(ref_level, 500);
  // Energy in 20 ms frames: the shape of the sentence in time.
  const auto envelope = [](const std::vector<int16_t>& s) {
    std::vector<double> e;
    // 320 samples are 20 ms at 16000 Hz. A last partial frame is left out, so 47936 samples would
    // give 149 frames.
    for (size_t i = 0; i + 320 <= s.size(); i += 320) e.push_back(rms(s, i, i + 320));
    return e;
  };
  const auto ref_env = envelope(reference);
  struct Case {
    const char* file;
    double seconds;  // length of the sound track
  } cases[] = {{"speech.mp3", 3.03}, {"speech.m4a", 3.0},  {"speech.opus", 3.0},
               {"speech.ogg", 3.0},  {"speech.flac", 3.0}, {"speech-adpcm.wav", 3.05},
               {"talk.mp4", 3.0},    {"talk.mkv", 3.03},   {"talk.webm", 3.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    DecodeStats st;
    const auto got = as_samples(decode_all(clip(c.file), &st));
    EXPECT_EQ(st.skipped_packets, 0u);
    EXPECT_FALSE(st.skipped_seconds.has_value());
    // The tolerance of 0.12 s leaves room for the padding that lossy encoders add at the ends.
    EXPECT_NEAR(double(got.size()) / 16000, c.seconds, 0.12);
    // The stereo clips are folded by the mean: the level stays the mono source's.
    EXPECT_NEAR(rms(got) / ref_level, 1.0, 0.2);
    const auto env = envelope(got);
    // Best match of the envelopes within ±100 ms (encoders add a little delay).
    double best = -1;
    // Five frames of 20 ms each way make up the ±100 ms.
    for (int lag = -5; lag <= 5; ++lag) {
      double sxy = 0, sxx = 0, syy = 0;
      // Starting at 5 and stopping 5 short of both ends keeps i + lag inside `env` for every lag
      // from -5 to 5.
      for (size_t i = 5; i + 5 < ref_env.size() && i + 5 < env.size(); ++i) {
        const double x = ref_env[i], y = env[size_t(int(i) + lag)];
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
      }
      // Dividing by both energies takes the loudness out, so only the shape counts: 1 is a perfect
      // match, and a clip at half the level would score the same.
      best = std::max(best, sxy / std::sqrt(sxx * syy));
    }
    EXPECT_GT(best, 0.95);
  }
  // Lossless containers of one source give the very same samples.
  EXPECT_EQ(as_samples(decode_all(clip("speech.flac"))), reference);
}

// Failures come in two kinds. An input whose format is refused carries UnsupportedAudioFormat in
// its Error, while a file that cannot be opened does not. Callers tell them apart by that attached
// kind, so the table checks it along with the text.
TEST(AudioDecode, RefusalsAndFailuresTellWhy) {
  platform::TempDir dir;
  // The data is ordinary PCM under a false tag, so a refusal can only come from the tag.
  const auto tagged = [&](const std::string& name, uint16_t tag) {
    const fs::path p = dir.path() / name;
    write_wav(p, {.tag = tag, .data = s16_tone(1600, 16000, 300, 0.3)});
    return p;
  };
  const fs::path empty = dir.path() / "empty.mp3";
  std::ofstream(empty).close();
  const fs::path noise = dir.path() / "noise.m4a";
  std::ofstream(noise) << std::string(5000, 'x');
  const fs::path late_fmt = dir.path() / "late.wav";
  // Seventeen junk chunks make "fmt " the eighteenth chunk, past the reach of the preflight.
  write_wav(late_fmt, {.tag = 0x0055, .data = s16_tone(1600, 16000, 300, 0.3), .junk_chunks = 17});

  // Only part of the message is compared, because a failed probe adds its own detail after the
  // colon. The name "b.WAV" checks that the extension is matched regardless of case.
  struct Case {
    fs::path file;
    bool unsupported;
    std::string text;  // part of the message
  } cases[] = {
      {clip("speech-gsm.wav"), true,
       "WAV 文件采用 GSM 6.10 编码（fmt tag 0x0031），暂不支持。请另存为 PCM 16-bit WAV，或上传 "
       "mp3/m4a/flac。"},
      {tagged("a.wav", 0x0055), true, "MP3 (MPEGLAYER3 in WAV) 编码（fmt tag 0x0055）"},
      {tagged("b.WAV", 0x0050), true, "采用 MPEG 编码（fmt tag 0x0050）"},
      {tagged("c.wav", 0x0161), true, "Windows Media Audio 编码（fmt tag 0x0161）"},
      {tagged("d.wav", 0x0160), true, "未识别的 WAV 子格式 编码（fmt tag 0x0160）"},
      {empty, true, "无法识别音频格式（probe 失败: "},
      {noise, true, "无法识别音频格式（probe 失败: "},
      {clip("silent-video.mp4"), true, "无法识别音频格式（未找到能解码的音频轨道）"},
      {dir.path() / "missing.mp3", false, "打开音频文件失败: " + (dir.path() / "missing.mp3").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    try {
      decode_all(c.file);
      ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
      EXPECT_EQ(e.find<UnsupportedAudioFormat>() != nullptr, c.unsupported);
      EXPECT_NE(e.message().find(c.text), std::string::npos) << e.message();
    }
  }
  // A format tag after more than 16 chunks is not judged by the preflight.
  EXPECT_EQ(error_text([&] { decode_all(late_fmt); }).find("fmt tag"), std::string::npos);
  // The preflight goes by the name: the same GSM file under another name is
  // left to the decoder, which reads it.
  const fs::path gsm_bin = dir.path() / "gsm.bin";
  fs::copy_file(clip("speech-gsm.wav"), gsm_bin);
  // 32000 bytes are one second of 16-bit mono at 16000 Hz; the same divisor turns bytes into
  // seconds in the tests below.
  EXPECT_NEAR(double(decode_all(gsm_bin).size()) / 32000, 3.0, 0.1);
}

TEST(AudioDecode, DamagedAndCutFilesStillGiveTheirSound) {
  platform::TempDir dir;
  const std::string mp3 = platform::read_file(clip("speech.mp3"));
  const std::string mp4 = platform::read_file(clip("talk.mp4"));
  // Cut in the middle: the first half decodes.
  const fs::path cut = dir.path() / "cut.mp3";
  put_file(cut, mp3.substr(0, mp3.size() / 2));
  const double cut_s = double(decode_all(cut).size()) / 32000;
  EXPECT_GT(cut_s, 1.0);
  EXPECT_LT(cut_s, 2.0);
  // Garbage over a stretch in the middle: skipped, the rest still decodes.
  for (const auto& [name, bytes] : {std::pair{"damaged.mp3", mp3}, std::pair{"damaged.mp4", mp4}}) {
    std::string broken = bytes;
    // The garbage follows from the position alone, so every run damages the file in the same way
    // and a failure can be repeated.
    for (size_t i = broken.size() / 3; i < broken.size() / 3 + 1500; ++i) broken[i] = char(i * 37);
    const fs::path p = dir.path() / name;
    put_file(p, broken);
    DecodeStats st;
    const double s = double(decode_all(p, &st).size()) / 32000;
    // The clips last about 3 s, so at most about a third may be lost to 1500 bad bytes.
    EXPECT_GT(s, 2.0) << name;
  }
  // A video cut before its sound track's data: no sound, a clear error.
  const fs::path cut_video = dir.path() / "cut.mp4";
  put_file(cut_video, platform::read_file(clip("talk.mp4")).substr(0, 200));
  EXPECT_NE(error_text([&] { decode_all(cut_video); }), "<no error>");
}

// Damage anywhere in a real file (headers included) ends in sound or in a
// varo::Error, never in a crash or an exception of another kind.
TEST(AudioDecode, CorruptedBytesEndInSoundOrAClearError) {
  platform::TempDir dir;
  const char* files[] = {"speech.mp3", "speech.m4a",       "speech.opus", "speech.ogg", "speech.flac",
                         "speech.wav", "speech-adpcm.wav", "talk.mp4",    "talk.mkv",   "talk.webm"};
  size_t decoded = 0, refused = 0;
  for (const char* name : files) {
    const std::string bytes = platform::read_file(clip(name));
    const fs::path p = dir.path() / name;
    // 24 damaged copies of each of 10 files make the 240 runs counted below. Copies 0 to 11 start
    // their damage at bytes 3, 10, 17 and so on up to 80; copies 12 to 23 start it between 12/25
    // and 23/25 of the file.
    for (int k = 0; k < 24; ++k) {
      std::string broken = bytes;
      // Early positions hit the headers, later ones the packets.
      const size_t at = k < 12 ? size_t(k) * 7 + 3 : (bytes.size() * size_t(k)) / 25;
      // Overwrites 16 bytes with a fixed pattern, stopping at the end of a shorter file.
      for (size_t i = at; i < std::min(broken.size(), at + 16); ++i) broken[i] = char(0xff ^ (i * 29));
      put_file(p, broken);
      try {
        // ASSERT returns from the enclosing function without a value, so it fits here only because
        // the lambda returns void. It leaves that one slice, not the test.
        audio_decode_resample(p, nullptr, [](std::span<const uint8_t> s) { ASSERT_EQ(s.size() % 2, 0u); });
        ++decoded;
      } catch (const Error&) {
        ++refused;
      }
    }
  }
  EXPECT_EQ(decoded + refused, 240u);
  EXPECT_GT(decoded, 120u);  // most damage inside the packets is skipped over
}

TEST(AudioDecode, StereoOppositesFoldToSilence) {
  platform::TempDir dir;
  std::vector<uint8_t> data;
  for (int i = 0; i < 4800; ++i) {
    // The right channel is the exact negative of the left, so their mean is exactly 0 in every
    // frame and the output can be compared with 0.0, without a tolerance.
    const float l = 0.8f * float(std::sin(i * 0.05)), r = -l;
    for (float v : {l, r}) {
      uint8_t b[4];
      std::memcpy(b, &v, 4);
      data.insert(data.end(), b, b + 4);
    }
  }
  const fs::path p = dir.path() / "opposite.wav";
  write_wav(p, {.tag = 3, .channels = 2, .rate = 48000, .bits = 32, .data = data});
  const auto s = as_samples(decode_all(p));
  // 4800 frames at 48000 Hz are 0.1 s, which is 1600 samples at 16000 Hz.
  EXPECT_EQ(s.size(), 1600u);
  EXPECT_EQ(rms(s), 0.0);
  // The same with equal channels keeps the level of one channel.
  for (size_t i = 0; i < data.size(); i += 8) std::memcpy(&data[i + 4], &data[i], 4);
  // A frame is 8 bytes, left then right, so the loop above has copied each left value over its
  // right one.
  write_wav(p, {.tag = 3, .channels = 2, .rate = 48000, .bits = 32, .data = data});
  // The RMS of a sine with peak 0.8 is about 18536. The slack covers the incomplete last period
  // and the resampler's edges.
  EXPECT_NEAR(rms(as_samples(decode_all(p))), 0.8 * 32767 / std::sqrt(2.0), 600);
}

// Cancelling and a failing sink both end the decode by an exception. The flag is a shared atomic
// because other threads may set it while the decoder is reading it. Here it is set once before the
// start and once from inside the sink.
TEST(AudioDecode, CancelAndSinkErrorsEndTheDecode) {
  auto flag = std::make_shared<std::atomic<bool>>(true);
  const auto none = [](std::span<const uint8_t>) {};
  EXPECT_EQ(error_text([&] { audio_decode_resample(clip("speech.mp3"), flag, none); }), "已取消");
  // Set during the decode, from the sink: the next packet is not read.
  flag->store(false);
  size_t slices = 0;
  EXPECT_EQ(error_text([&] {
              audio_decode_resample(clip("speech.flac"), flag, [&](std::span<const uint8_t>) {
                ++slices;
                flag->store(true);
              });
            }),
            "已取消");
  // A single slice proves that the flag is looked at again before more sound is delivered.
  EXPECT_EQ(slices, 1u);
  EXPECT_EQ(error_text([&] {
              audio_decode_resample(clip("speech.ogg"), nullptr,
                                    [](std::span<const uint8_t>) { throw Error("写不下了"); });
            }),
            "写不下了");
}

// The same bytes under the .qta name must give the same PCM and the same duration as under .m4a.
TEST(AudioDecode, QtaIsReadAsM4a) {
  platform::TempDir dir;
  const fs::path qta = dir.path() / "memo.qta";
  fs::copy_file(clip("speech.m4a"), qta);
  EXPECT_EQ(decode_all(qta), decode_all(clip("speech.m4a")));
  EXPECT_EQ(audio_duration_probe(qta), audio_duration_probe(clip("speech.m4a")));
  // The extension comes back in lower case and without its dot; a name without one gives an empty
  // string.
  EXPECT_EQ(audio_extension("X.WAV"), "wav");
  EXPECT_EQ(audio_extension("noext"), "");
}

// ----------------------------------------------------- duration and price --

TEST(AudioProbe, DurationsOfRealClips) {
  struct Case {
    const char* file;
    uint64_t ms;
  } cases[] = {{"speech.mp3", 3030},  {"speech.m4a", 2997}, {"speech.opus", 2996}, {"speech.ogg", 2996},
               {"speech.flac", 2996}, {"speech.wav", 2996}, {"talk.mp4", 3000},    {"talk.webm", 3000}};
  for (const auto& c : cases)
    EXPECT_NEAR(double(audio_duration_probe(clip(c.file))), double(c.ms), 80) << c.file;
  platform::TempDir dir;
  const fs::path empty = dir.path() / "empty.wav";
  std::ofstream(empty).close();
  EXPECT_NE(error_text([&] { audio_duration_probe(empty); }).find("无法识别音频格式"), std::string::npos);
  EXPECT_EQ(error_text([&] { audio_duration_probe(clip("silent-video.mp4")); }), "未找到音频轨道");
  EXPECT_EQ(error_text([&] { audio_duration_probe(dir.path() / "none.mp3"); }).rfind("打开音频文件失败: ", 0),
            0u);
  // A file that cannot be read gives a quote marked as not present instead of an exception, and
  // the unit is still filled in.
  EXPECT_FALSE(audio_billing_minutes(empty).present);
  EXPECT_EQ(audio_billing_minutes(empty).unit, "分钟");
  const auto q = audio_billing_minutes(clip("speech.mp3"));
  EXPECT_TRUE(q.present);
  // About 3 s of speech is billed as one whole minute.
  EXPECT_EQ(q.amount, 1.0);
}

// Every started minute counts, and even 0 ms is billed as one: 60000 ms is still 1 minute, 60001
// ms is already 2.
TEST(AudioProbe, BillingMinutesRoundUp) {
  struct Case {
    uint64_t ms, minutes;
  } cases[] = {{0, 1}, {59000, 1}, {60000, 1}, {60001, 2}, {61000, 2}, {3600000, 60}};
  for (const auto& c : cases) EXPECT_EQ(billing_minutes_of(c.ms), c.minutes) << c.ms;
}

// The key joins the file size, the duration in milliseconds and a digest of the content. Up to 24
// MiB the digest covers the whole file; above that it covers only pieces, so quoting a large file
// need not read all of it.
TEST(AudioProbe, QuoteKeySamplesLargeFiles) {
  const auto key = audio_quote_key(clip("speech.mp3"));
  ASSERT_TRUE(key);
  const auto size = fs::file_size(clip("speech.mp3"));
  const std::string whole = file_sha256_hex(clip("speech.mp3"));
  EXPECT_EQ(*key, "v1:1:" + std::to_string(size) + "-" +
                      std::to_string(audio_duration_probe(clip("speech.mp3"))) + "-" + whole);
  // Without a sound track there is no duration to quote, so there is no key.
  EXPECT_FALSE(audio_quote_key(clip("silent-video.mp4")));

  platform::TempDir dir;
  const fs::path big = dir.path() / "big.bin";
  std::string bytes(25165824, '\0');  // 24 MiB
  // Stamps each 4096-byte block with the low byte of its number, so that the content varies from
  // piece to piece.
  for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = char(i >> 12);
  put_file(big, bytes);
  EXPECT_EQ(audio_sampled_digest(big, bytes.size()), file_sha256_hex(big));  // at the limit: whole
  // One byte over the limit is enough to switch to sampling, and the result then differs from the
  // plain file hash.
  bytes.push_back('z');
  put_file(big, bytes);
  const auto sampled = audio_sampled_digest(big, bytes.size());
  ASSERT_TRUE(sampled);
  EXPECT_NE(*sampled, file_sha256_hex(big));
  // In a 40 MiB file the pieces leave gaps: a byte in one does not change the
  // key; one inside a piece does.
  bytes.resize(41943040, 'q');
  put_file(big, bytes);
  const auto large = audio_sampled_digest(big, bytes.size());
  ASSERT_TRUE(large);
  // What is left between the first and the last 4 MiB: 41943040 - 8388608 = 33554432 bytes.
  // Divided by 256, this places one piece every 131072 bytes.
  const uint64_t span = bytes.size() - 2 * 4194304;
  // Piece 10 starts at 4194304 + 10 × 131072 = 5505024 and is 65536 bytes long. Adding 100 more
  // lands at 5570660, in the gap before piece 11 at 5636096.
  const size_t between = 4194304 + size_t(span / 256) * 10 + 65536 + 100;
  bytes[between] ^= 1;
  put_file(big, bytes);
  EXPECT_EQ(audio_sampled_digest(big, bytes.size()), large);
  // Byte 5505029 lies inside piece 10. The earlier change stays in place, which does no harm
  // because it did not alter the digest.
  bytes[4194304 + size_t(span / 256) * 10 + 5] ^= 1;
  put_file(big, bytes);
  EXPECT_NE(audio_sampled_digest(big, bytes.size()), large);
  // A file that cannot be opened gives an empty result, not an exception.
  EXPECT_FALSE(audio_sampled_digest(dir.path() / "gone", 10));
}

// ------------------------------------------------------ ffmpeg fallback --

// A stand-in ffmpeg on PATH for one test: a shell script with `body`.
class FakeFfmpeg {
 public:
  // The old PATH is saved before it is changed. The script's folder comes first and so hides an
  // installed ffmpeg, while /usr/bin and /bin stay reachable because the scripts call touch, cp
  // and sleep.
  explicit FakeFfmpeg(const std::string& body) : old_path_(platform::get_env("PATH")) {
    const fs::path p = dir_.path() / "ffmpeg";
    put_file(p, "#!/bin/sh\n" + body + "\n");
    // The script must be executable, or it could not be started as a program.
    fs::permissions(p, fs::perms::owner_all);
    platform::set_env("PATH", dir_.path().string() + ":/usr/bin:/bin");
  }
  // No ffmpeg at all.
  FakeFfmpeg() : old_path_(platform::get_env("PATH")) { platform::set_env("PATH", dir_.path().string()); }
  // The environment belongs to the whole process, so PATH has to be put back before the next test
  // looks for programs. This body runs before the member folder is removed.
  ~FakeFfmpeg() { platform::set_env("PATH", old_path_.value_or("")); }
  fs::path marker() const { return dir_.path() / "ran"; }

 private:
  platform::TempDir dir_;
  std::optional<std::string> old_path_;
};

// The temporary folders of transcodes, kept apart from other tests' by TMPDIR.
class TranscodeTemp {
 public:
  TranscodeTemp() : old_(platform::get_env("TMPDIR")) { platform::set_env("TMPDIR", dir_.path().string()); }
  // A variable that was unset is unset again, not left as an empty string, since the two can mean
  // different things to code that picks a temporary folder.
  ~TranscodeTemp() {
    if (old_)
      platform::set_env("TMPDIR", *old_);
    else
      platform::unset_env("TMPDIR");
  }
  // Counts the entries whose name starts with the transcode prefix; rfind at position 0 is a
  // starts-with test, and each match adds 1. Tests expect 0 after a run, whether it succeeded,
  // failed or was cancelled.
  size_t folders() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      n += e.path().filename().string().rfind("orav-audio-transcode-", 0) == 0;
    return n;
  }

 private:
  platform::TempDir dir_;
  std::optional<std::string> old_;
};

// Returns the number of PCM bytes that reached the sink. Readable files are decoded without
// ffmpeg, so tests that need the child process pass the GSM clip, which the decoder refuses by its
// tag.
size_t transcode(const fs::path& p, CancelFlag cancel = nullptr) {
  size_t n = 0;
  audio_transcode_ffmpeg(p, cancel, [&](std::span<const uint8_t> s) { n += s.size(); });
  return n;
}

TEST(Transcode, RealFfmpegReadsWhatTheDecoderRefuses) {
  if (!platform::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TranscodeTemp tmp;
  EXPECT_NEAR(double(transcode(clip("speech-gsm.wav"))) / 32000, 3.0, 0.05);
  EXPECT_EQ(tmp.folders(), 0u);
  // The registry of running transcodes must be empty again as well, not just the disk.
  EXPECT_EQ(transcode_entries_for_tests(), 0u);
}

// When the fallback fails, the caller gets the original format error, as if ffmpeg had not been
// tried. The reason for the failure goes only to the log, so each row is checked in both places.
TEST(Transcode, FailedFallbackReturnsTheFormatErrorAndLogsWhy) {
  TranscodeTemp tmp;
  platform::TempDir dir;
  // The printf row writes 600 zeros to stderr, and the newline expected after 512 of them proves
  // that the log cuts the text there. In the last row the loop leaves the final argument, the
  // output path, in `out`; the script then creates an empty file and exits with 0, so success
  // alone is not taken as proof of a usable result.
  struct Case {
    std::optional<std::string> script;  // none: no ffmpeg
    std::string reason;
  } cases[] = {
      {std::nullopt, "reason=ffmpeg 二进制不可用"},
      {"echo 'bad input: nothing here' >&2; exit 1", "reason=ffmpeg 失败 (exit=1): bad input: nothing here"},
      {"printf '%0600d' 0 >&2; exit 3", "reason=ffmpeg 失败 (exit=3): " + std::string(512, '0') + "\n"},
      {"for a; do out=$a; done; : > \"$out\"; exit 0", "reason=ffmpeg 输出无效（0 bytes）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Built anew for each row and destroyed at the end of it, so PATH is restored before the next
    // script is installed.
    auto fake = c.script ? std::make_unique<FakeFfmpeg>(*c.script) : std::make_unique<FakeFfmpeg>();
    testing::LogCapture log;
    try {
      transcode(clip("speech-gsm.wav"));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      ASSERT_TRUE(e.find<UnsupportedAudioFormat>());
      EXPECT_NE(e.message().find("GSM 6.10"), std::string::npos);
    }
    EXPECT_NE(log.text().find("音频 ffmpeg 兜底不可用/失败，返回原始格式错误"), std::string::npos);
    EXPECT_NE(log.text().find(c.reason), std::string::npos) << log.text();
    EXPECT_EQ(tmp.folders(), 0u);
  }
}

// ffmpeg is for refused formats only. A file that decodes has no need of it, and one whose format
// is known but which holds no samples gets its own error. The script would leave the file "ran"
// behind if it were started.
TEST(Transcode, ReadableOrBrokenButKnownInputsNeverStartFfmpeg) {
  platform::TempDir dir;
  const fs::path empty = dir.path() / "empty.wav";
  write_wav(empty, {});
  FakeFfmpeg fake("touch '" + (dir.path() / "ran").string() + "'; exit 1");
  EXPECT_GT(transcode(clip("speech.mp3")), 0u);
  EXPECT_EQ(error_text([&] { transcode(empty); }), "音频解码后无数据");
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

TEST(Transcode, ArgumentsAndTheTranscodedWavReachTheSink) {
  TranscodeTemp tmp;
  platform::TempDir dir;
  // The stand-in records its arguments and writes a real canonical WAV of 0.5 s.
  const fs::path args = dir.path() / "args";
  const fs::path canned = dir.path() / "canned.wav";
  write_wav(canned, {.data = s16_tone(8000, 16000, 500, 0.4)});
  // The script logs one argument per line. After the loop `out` holds the last argument, the
  // output path, and the prepared WAV is copied there as the result.
  FakeFfmpeg fake("for a; do echo \"$a\" >> '" + args.string() + "'; out=$a; done; cp '" + canned.string() +
                  "' \"$out\"");
  // 8000 samples of 2 bytes each; the 44 header bytes do not reach the sink.
  EXPECT_EQ(transcode(clip("speech-gsm.wav")), 16000u);
  const std::string got = platform::read_file(args);
  // The order matters to ffmpeg: options before -i apply to the input and those after it to the
  // output. The protocol whitelist limits the input to local files.
  const std::string want_head = "-nostdin\n-hide_banner\n-loglevel\nerror\n-protocol_whitelist\nfile\n-i\n" +
                                clip("speech-gsm.wav").string() +
                                "\n-vn\n-ar\n16000\n-ac\n1\n-c:a\npcm_s16le\n-f\nwav\n-y\n";
  // Only the head is compared exactly, because the output path that follows lies in a folder with
  // a changing name.
  EXPECT_EQ(got.substr(0, want_head.size()), want_head);
  EXPECT_NE(got.find("orav-audio-transcode-"), std::string::npos);
  EXPECT_EQ(tmp.folders(), 0u);
}

TEST(Transcode, CancelTimeOutAndStopEndTheChild) {
  TranscodeTemp tmp;
  platform::TempDir dir;
  const fs::path pidfile = dir.path() / "pid";
  // exec replaces the shell with sleep under the same process id, so killing the child that was
  // started leaves no sleep running on its own.
  FakeFfmpeg fake("echo $$ > '" + pidfile.string() + "'; exec sleep 30");
  // Cancel while ffmpeg runs.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // The shell creates the file before echo fills it, so the wait checks the size as well. Only
  // then is ffmpeg known to be running when the flag is set.
  std::thread canceller([&] {
    while (!fs::exists(pidfile) || fs::file_size(pidfile) == 0)
      platform::system_clock().sleep_for(std::chrono::milliseconds(5));
    flag->store(true);
  });
  EXPECT_EQ(error_text([&] { transcode(clip("speech-gsm.wav"), flag); }), "已取消");
  canceller.join();
  EXPECT_EQ(tmp.folders(), 0u);
  // The run-time limit, on a clock that moves only when slept on.
  {
    platform::FakeClock clock;
    testing::LogCapture log;
    EXPECT_NE(error_text([&] {
                audio_transcode_ffmpeg(
                    clip("speech-gsm.wav"), nullptr, [](std::span<const uint8_t>) {}, clock);
              }).find("GSM 6.10"),
              std::string::npos);
    EXPECT_NE(log.text().find("reason=ffmpeg 超时（>180s）"), std::string::npos);
    // 180 s in 3600 sleeps is a poll every 50 ms. Time passes only on the fake clock, so the
    // script's real 30 s sleep is still running when the limit is reached. Unlike a cancel, a
    // timeout counts as a failed fallback and gives the format error.
    EXPECT_EQ(clock.sleeps().size(), 3600u);
  }
  // The stop path kills a running ffmpeg and removes its folder.
  fs::remove(pidfile);
  // Written by the runner thread and read only after join(), so it needs no lock.
  std::string result;
  std::thread runner([&] { result = error_text([&] { transcode(clip("speech-gsm.wav")); }); });
  while (!fs::exists(pidfile) || fs::file_size(pidfile) == 0)
    platform::system_clock().sleep_for(std::chrono::milliseconds(5));
  transcode_cleanup_all();
  runner.join();
  EXPECT_EQ(result, "已取消");
  EXPECT_EQ(tmp.folders(), 0u);
  // Afterwards no transcode starts.
  EXPECT_EQ(error_text([&] { transcode(clip("speech-gsm.wav")); }), "已取消");
  EXPECT_EQ(tmp.folders(), 0u);
  // The stop state lasts for the whole process; without this, every later test that transcodes
  // would end as cancelled.
  transcode_reopen_for_tests();
}

// Kept outside the test because the stored listener outlives the test body.
std::atomic<int> stop_listener_starts{0};

// Storing a listener does not start it; the first real ffmpeg run does. The second listener adds
// 100 instead of 1, so the final count shows both that it was ignored and that two runs started
// the first one only once.
TEST(Transcode, TheStopListenerStartsOnceAtTheFirstFfmpegRun) {
  TranscodeTemp tmp;
  FakeFfmpeg fake("exit 1");
  transcode_set_stop_listener([] { ++stop_listener_starts; });
  transcode_set_stop_listener([] { stop_listener_starts += 100; });  // the first one stored stays
  EXPECT_GT(transcode(clip("speech.mp3")), 0u);                      // no ffmpeg run: not started
  EXPECT_EQ(stop_listener_starts.load(), 0);
  for (int i = 0; i < 2; ++i) EXPECT_NE(error_text([] { transcode(clip("speech-gsm.wav")); }), "<no error>");
  EXPECT_EQ(stop_listener_starts.load(), 1);
}

TEST(Transcode, OversizedInputIsNotGivenToFfmpeg) {
  platform::TempDir dir;
  const fs::path big = dir.path() / "huge.wav";
  // The GSM tag makes the decoder refuse the file at once, which leads straight to the fallback
  // and its size check.
  write_wav(big, {.tag = 0x0031, .data = {}});
  // 2^31 + 1 bytes, one more than 2 GiB. Resizing extends the file without writing the data.
  fs::resize_file(big, 2147483649ull);  // sparse on the disks tests run on
  FakeFfmpeg fake("touch '" + (dir.path() / "ran").string() + "'; exit 1");
  testing::LogCapture log;
  EXPECT_NE(error_text([&] { transcode(big); }).find("GSM 6.10"), std::string::npos);
  EXPECT_NE(log.text().find("reason=输入音频超过 cap (2147483649 bytes)，跳过转码"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

// ------------------------------------------------------ sound of a video --

TEST(VideoSound, ExtractsToARegisteredWavRemovedWithItsHandle) {
  TranscodeTemp tmp;
  struct Case {
    const char* name;
    bool video;
  } kinds[] = {
      {"talk.mp4", true}, {"Lecture.MOV", true}, {"a.m4v", true}, {"a.mkv", false}, {"a.mp3", false}};
  // The kind is judged by the file name alone, in any letter case; these files need not exist.
  for (const auto& k : kinds) EXPECT_EQ(is_video_container(k.name), k.video) << k.name;

  auto sound = video_sound_extract(clip("talk.mp4"));
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->path().parent_path(), video_sound_folder());
  const std::string name = sound->path().filename().string();
  EXPECT_EQ(name.rfind("varo-video-", 0), 0u);
  // The digits stand for six varying characters between the fixed prefix and the extension.
  EXPECT_EQ(name.size(), std::string("varo-video-123456.wav").size());
  const std::string bytes = platform::read_file(sound->path());
  EXPECT_EQ(bytes.size(), sound->size());
  // size() is that of the whole file, so the 44-byte header comes off before bytes are turned into
  // seconds.
  EXPECT_NEAR(double(sound->size() - 44) / 32000, 3.0, 0.1);
  EXPECT_EQ(video_sound_files_for_tests(), 1u);
  // Copied because the handle, which owns the file, is destroyed on the next line, and its path
  // with it.
  const fs::path kept = sound->path();
  sound.reset();
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(video_sound_files_for_tests(), 0u);
  // A failed extraction leaves no file either.
  EXPECT_EQ(error_text([] { video_sound_extract(clip("silent-video.mp4")); }),
            "无法识别音频格式（未找到能解码的音频轨道）");
  EXPECT_TRUE(fs::is_empty(video_sound_folder()));
}

// A file goes only if it has both the prefix and the .wav ending, is not a folder, and is more
// than 86400 s old. Exactly one day still stays, one second more does not. Each row that stays
// breaks just one of these conditions.
TEST(VideoSound, SweepRemovesOnlyDayOldSoundFiles) {
  platform::TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool folder;
    bool stays;
  } cases[] = {
      {"varo-video-aaaaaa.wav", std::chrono::seconds(86401), false, false},
      {"varo-video-bbbbbb.wav", std::chrono::seconds(86400), false, true},
      {"varo-video-cccccc.wav", std::chrono::seconds(-3600), false, true},  // in the future
      {"varo-video-dddddd.wav", std::chrono::seconds(90000), true, true},
      {"other-eeeeee.wav", std::chrono::seconds(90000), false, true},
      {"varo-video-ffffff.txt", std::chrono::seconds(90000), false, true},
  };
  for (const auto& c : cases) {
    const fs::path p = dir.path() / c.name;
    if (c.folder)
      fs::create_directory(p);
    else
      put_file(p, "x");
    // Set after the file is written, since writing would refresh the time. Ages count from the
    // same `now` that is handed to the sweep, which makes the one-second boundary exact.
    fs::last_write_time(p, now - c.age);
  }
  video_sound_sweep(dir.path(), now);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), c.stays) << c.name;
}

TEST(VideoSound, TheStopStepEndsExtractionAndRefusesNewOnes) {
  TranscodeTemp tmp;
  // Stopped while decoding: the decoder sees the flag and the file goes.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::string result;
  // A registered sound file shows that the extraction has begun, so the stop cannot come too early
  // and merely refuse the start.
  std::thread stopper([&] {
    while (video_sound_files_for_tests() == 0)
      platform::system_clock().sleep_for(std::chrono::milliseconds(1));
    transcode_cleanup_all();
  });
  // A long input, so the stop lands during the decode.
  platform::TempDir dir;
  const fs::path long_wav = dir.path() / "long.wav";
  // 120 s of sound, over 10 MB of data, at a rate that also needs resampling.
  write_wav(long_wav, {.rate = 44100, .data = s16_tone(44100 * 120, 44100, 300, 0.3)});
  // The test never sets the flag itself, so the cancelled result can come only from
  // transcode_cleanup_all().
  result = error_text([&] { video_sound_extract(long_wav, flag); });
  stopper.join();
  EXPECT_EQ(result, "已取消");
  EXPECT_TRUE(fs::is_empty(video_sound_folder()));
  // After the stop no sound file is made.
  EXPECT_EQ(error_text([] { video_sound_extract(clip("talk.mp4")); }), "已取消");
  EXPECT_TRUE(fs::is_empty(video_sound_folder()));
  // Lifts the process-wide stop again, so that tests run after this one can extract and transcode.
  transcode_reopen_for_tests();
}

}  // namespace
}  // namespace varo
