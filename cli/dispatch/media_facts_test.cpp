/*
 * Writes small MP4, WAV, MP3 and CBZ files made byte by byte into a TempDir and checks the length,
 * guard size and page count read back. The integer helpers feed box, mp4, wav and mp3, which
 * return whole files, so the expected milliseconds can be worked out by hand. One test reads
 * recorded clips from the source tree instead, with the WAV as the yardstick.
 */
#include "cli/dispatch/media_facts.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>

#include "cli/convert/convert_start.h"
#include "core/error/error.h"
#include "libs/platform/files.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;

// Big-endian low 32 bits of v: 258 gives 00 00 01 02. Higher bits are dropped, which is why be64
// splits its value first.
std::string be32(uint64_t v) {
  std::string s(4, '\0');
  for (int i = 3; i >= 0; --i, v >>= 8) s[i] = static_cast<char>(v & 0xff);
  return s;
}
std::string be64(uint64_t v) { return be32(v >> 32) + be32(v & 0xffffffff); }
// The size counts its own four bytes and the four of the type: box("free", "xx") is 10 bytes long
// and says 10.
std::string box(const std::string& type, const std::string& body) {
  return be32(8 + body.size()) + type + body;
}

// A movie whose header says `duration` units at `scale` per second.
std::string mp4(uint64_t scale, uint64_t duration, bool v1) {
  // Version 1 widens both times and the duration to 64 bits but not the scale, so the fields sit
  // at other offsets than in version 0. The explicit length 4 keeps the zero bytes, at which a
  // plain literal would end.
  std::string mvhd = v1 ? std::string("\x01\0\0\0", 4) + be64(0) + be64(0) + be32(scale) + be64(duration)
                        : std::string(4, '\0') + be32(0) + be32(0) + be32(scale) + be32(duration);
  mvhd += std::string(80, '\0');
  return box("ftyp", "isom" + be32(0)) + box("free", "xx") + box("moov", box("mvhd", mvhd)) +
         box("mdat", "data");
}

std::string le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i, v >>= 8) s += static_cast<char>(v & 0xff);
  return s;
}
std::string wav(uint64_t byte_rate, uint64_t data_bytes) {
  // One channel of 8 bits makes a sample one byte, so the byte rate doubles as the sample rate.
  std::string fmt = le(1, 2) + le(1, 2) + le(byte_rate, 4) + le(byte_rate, 4) + le(1, 2) + le(8, 2);
  return "RIFF" + le(36 + data_bytes, 4) + "WAVE" + "fmt " + le(16, 4) + fmt + "data" + le(data_bytes, 4) +
         std::string(data_bytes, '\0');
}

// `frames` MPEG-1 layer III frames of 128 kbit/s at 44.1 kHz (417 bytes,
// 1152 samples each) after an ID3v2 tag of `tag` bytes.
std::string mp3(int frames, size_t tag) {
  std::string out;
  if (tag) {
    out = std::string("ID3\x03\0\0", 6);
    // ID3v2 sizes hold seven bits a byte: 300 becomes 0, 0, 2, 44 (2 × 128 + 44).
    for (int shift : {21, 14, 7, 0}) out += static_cast<char>((tag >> shift) & 0x7f);
    out += std::string(tag, '\0');
  }
  for (int i = 0; i < frames; ++i) out += std::string("\xff\xfb\x90\x00", 4) + std::string(413, '\0');
  return out + "TAG";
}

TEST(MediaFactsTest, DurationsFromHeaders) {
  platform::TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<uint64_t> ms;
  };
  // 12000 bytes at 8000 a second are 1500 ms; 3 × 1152 / 44100 s is 78.4 ms, expected as 78. No
  // length is expected for a zero scale, a lone MP3 frame or a box cut inside its 8-byte header.
  const std::vector<Case> cases = {
      {"two-hours.mp4", mp4(1000, 7200000, false), 7200000},
      {"v1.m4a", mp4(44100, 44100ULL * 90, true), 90000},
      {"no-scale.mp4", mp4(0, 10, false), std::nullopt},
      {"speech.wav", wav(8000, 12000), 1500},
      {"noise.mp3", "ID3\x03garbage", std::nullopt},
      // 2297 frames of 1152 samples at 44.1 kHz: 60.003 s.
      {"minute.mp3", mp3(2297, 300), 60003},
      {"bare.mp3", mp3(3, 0), 78},
      {"one-frame.mp3", mp3(1, 0), std::nullopt},
      {"cut.mp4", box("ftyp", "isom").substr(0, 6), std::nullopt},
  };
  for (const auto& c : cases) {
    platform::write_replace(dir.path() / c.name, c.bytes);
    EXPECT_EQ(media_duration_ms(dir.path() / c.name), c.ms) << c.name;
  }
}

// Containers without a length header of their own (real clips made by ffmpeg
// from one espeak-ng recording) get the length the decoding probe reads.
TEST(MediaFactsTest, DurationsOfOggFlacAndMatroskaFromTheProbe) {
  const fs::path clips = fs::path(VARO_CLI_TESTDATA) / ".." / ".." / ".." / "core" / "media" / "testdata";
  const auto wav = media_duration_ms(clips / "speech.wav");
  ASSERT_TRUE(wav);
  for (const char* name : {"speech.ogg", "speech.opus", "speech.flac", "talk.webm", "talk.mkv"}) {
    const auto ms = media_duration_ms(clips / name);
    ASSERT_TRUE(ms) << name;
    EXPECT_NEAR(double(*ms), double(*wav), 200.0) << name;
  }
  platform::TempDir dir;
  platform::write_replace(dir.path() / "torn.ogg", "OggS and nothing else");
  EXPECT_EQ(media_duration_ms(dir.path() / "torn.ogg"), std::nullopt);
}

TEST(MediaFactsTest, BatchGuardCountsDecodedSoundOfMp4Recordings) {
  platform::TempDir dir;
  platform::write_replace(dir.path() / "a.mp4", mp4(1000, 7200000, false));
  platform::write_replace(dir.path() / "long.mp4", mp4(1, 100000, false));
  platform::write_replace(dir.path() / "x.mp4", "not a movie");
  convert::PreparedInput two_hours{"a.mp4", dir.path() / "a.mp4", InputKind::audio(AudioFormat::Video),
                                   "convert.audio", 10};
  // The size of 10 given above does not decide for a movie: 7200 s yield 7201 × 32000 + 44 bytes.
  EXPECT_EQ(guard_size(two_hours), 230432044u);
  convert::PreparedInput long_one = two_hours;
  long_one.path = dir.path() / "long.mp4";
  // At that rate 100000 s would pass 3 GB, so the result stops at 500 MiB, which is also the
  // answer when no length can be read.
  EXPECT_EQ(guard_size(long_one), 500ULL * 1048576);
  convert::PreparedInput unreadable = two_hours;
  unreadable.path = dir.path() / "x.mp4";
  EXPECT_EQ(guard_size(unreadable), 500ULL * 1048576);
  convert::PreparedInput mp3{"b.mp3", dir.path() / "b.mp3", InputKind::audio(AudioFormat::Mp3),
                             "convert.audio", 400ULL * 1048576};
  EXPECT_EQ(guard_size(mp3), 400ULL * 1048576);
  convert::PreparedInput comic{"c.cbz", dir.path() / "c.cbz", InputKind::of(InputKindCode::Cbz),
                               "convert.image", 5};
  EXPECT_EQ(guard_size(comic), 500ULL * 1048576);
}

TEST(MediaFactsTest, ComicPagesArePicturesOfTheArchive) {
  platform::TempDir dir;
  const fs::path cbz = dir.path() / "book.cbz";
  int err = 0;
  zip_t* z = zip_open(cbz.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const char* name :
       {"001.jpg", "002.PNG", "sub/003.webp", "ComicInfo.xml", "__MACOSX/._001.jpg", ".hidden.png"}) {
    // The final 0 tells libzip not to free the literal. The archive reaches the disk in zip_close,
    // so counting has to wait for it.
    zip_source_t* src = zip_source_buffer(z, "x", 1, 0);
    ASSERT_GE(zip_file_add(z, name, src, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
  // An upper-case extension and a subfolder still count; the XML, the __MACOSX entry and the dot
  // file do not.
  EXPECT_EQ(comic_page_count(cbz), 3u);
  platform::write_replace(dir.path() / "bad.cbz", "not a zip");
  try {
    comic_page_count(dir.path() / "bad.cbz");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message().rfind("读取 CBZ 失败: ", 0), 0u) << e.message();
  }
}

}  // namespace
}  // namespace varo::cli
