/*
 * Works out playing times from container headers or audio frames, and counts the pictures in comic
 * archives. media_duration_ms opens the file once and lets the WAV, MP4 and MPEG readers try it in
 * that order, then hands three other formats to audio_duration_probe by their first four bytes.
 * The readers share one stream and seek for themselves, but a failed read leaves its flags set, so
 * they must be cleared between attempts. A recording that no reader understands gives none, while
 * a ZIP that cannot be opened throws.
 */
#include "cli/dispatch/media_facts.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <string>

#include "core/convert/comic_archive.h"
#include "core/error/error.h"
#include "core/media/audio_probe.h"

namespace varo::cli {

namespace fs = std::filesystem;

namespace {

// Big-endian, for n up to 8: the bytes 00 00 03 E8 give 1000.
uint64_t be(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
// Little-endian, so it starts from the last byte: E8 03 00 00 gives 1000.
uint64_t le(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Walks the boxes between `begin` and `end`; descends into "moov" and reads
// "mvhd" (version 0: 32-bit fields, version 1: 64-bit duration).
std::optional<uint64_t> mp4_walk(std::ifstream& f, uint64_t begin, uint64_t end, int depth) {
  uint64_t pos = begin;
  // Eight bytes is the smallest box header. The depth limit bounds the recursion when moov boxes
  // are nested in one another.
  while (pos + 8 <= end && depth < 4) {
    unsigned char h[16];
    f.seekg(static_cast<std::streamoff>(pos));
    if (!f.read(reinterpret_cast<char*>(h), 8)) return std::nullopt;
    uint64_t size = be(h, 4);
    uint64_t header = 8;
    // Size 1 means the real size follows the type as 64 bits, making the header 16 bytes. Size 0
    // means the box runs to the end of the enclosing range.
    if (size == 1) {
      if (!f.read(reinterpret_cast<char*>(h + 8), 8)) return std::nullopt;
      size = be(h + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = end - pos;
    }
    if (size < header || pos + size > end) return std::nullopt;
    const std::string type(reinterpret_cast<char*>(h + 4), 4);
    // The first moov decides: if it holds no mvhd the result is none, and later boxes are not
    // searched.
    if (type == "moov") return mp4_walk(f, pos + header, pos + size, depth + 1);
    if (type == "mvhd") {
      unsigned char b[32];
      const uint64_t need = 4 + 28;
      // The subtraction cannot wrap, as sizes below the header were turned away above. 32 bytes
      // reach just to the end of the version 1 duration: 4 + 20 + 8.
      if (size - header < need) return std::nullopt;
      if (!f.read(reinterpret_cast<char*>(b), need)) return std::nullopt;
      uint64_t scale = 0, duration = 0;
      // Two timestamps precede the scale, after four bytes of version and flags. They take 16
      // bytes in version 1 and 8 in version 0, hence the different offsets.
      if (b[0] == 1) {
        scale = be(b + 4 + 16, 4);
        duration = be(b + 4 + 20, 8);
      } else {
        scale = be(b + 4 + 8, 4);
        duration = be(b + 4 + 12, 4);
      }
      if (scale == 0) return std::nullopt;
      // Keeps the multiplication by 1000 from overflowing. With a scale of 600, a duration of
      // 90000 gives 150000 ms.
      if (duration > UINT64_MAX / 1000) return std::nullopt;
      return duration * 1000 / scale;
    }
    pos += size;
  }
  return std::nullopt;
}

// MPEG audio (MP3) has no length field: the frames are walked from the
// first one after any ID3v2 tag and their samples counted. A run of frames
// that breaks off (a trailing tag, garbage) ends the walk; fewer than two
// frames is not MPEG audio.
std::optional<uint64_t> mpeg_audio_duration(std::ifstream& f, uint64_t file_size) {
  static constexpr std::array<std::array<uint16_t, 16>, 5> kKbps = {{
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2/2.5 layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2/2.5 layers II, III
  }};
  static constexpr std::array<uint32_t, 3> kRate = {44100, 48000, 32000};
  uint64_t pos = 0;
  unsigned char h[10];
  f.seekg(0);
  if (f.read(reinterpret_cast<char*>(h), 10) && std::memcmp(h, "ID3", 3) == 0) {
    // The tag size keeps seven bits in each byte: 00 00 02 01 is 2 * 128 + 1 = 257.
    const uint64_t tag = (uint64_t(h[6] & 0x7f) << 21) | (uint64_t(h[7] & 0x7f) << 14) |
                         (uint64_t(h[8] & 0x7f) << 7) | uint64_t(h[9] & 0x7f);
    // The stored size leaves out the 10-byte header and the optional 10-byte footer flagged by
    // 0x10, so a size of 257 puts the audio at 267, or 277 with a footer.
    pos = 10 + tag + ((h[5] & 0x10) ? 10 : 0);
  }
  // A file shorter than 10 bytes fails the read above, and the set flags would make later reads
  // fail too.
  f.clear();
  uint64_t samples = 0, frames = 0;
  uint32_t rate = 0;
  while (pos + 4 <= file_size) {
    f.seekg(static_cast<std::streamoff>(pos));
    if (!f.read(reinterpret_cast<char*>(h), 4)) break;
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0) break;
    const int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int bitrate_index = h[2] >> 4, rate_index = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    // Rejects reserved values and the free-format bitrate. It also keeps the lookups valid: kRate
    // has three entries, and bitrate indexes 0 and 15 hold zeros.
    if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) break;
    const bool mpeg1 = version == 3;
    // The MPEG-1 rate is halved for MPEG-2 and quartered for 2.5: 44100, 22050, 11025.
    const uint32_t sr = kRate[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    // Layer codes run backwards, so for MPEG-1 code 3 (layer I) picks row 0 and code 1 (layer III)
    // picks row 2.
    const size_t table = mpeg1 ? size_t(3 - layer) : (layer == 3 ? 3 : 4);
    const uint64_t bps = uint64_t(kKbps[table][bitrate_index]) * 1000;
    uint64_t length = 0, frame_samples = 0;
    if (layer == 3) {
      length = (12 * bps / sr + padding) * 4;
      frame_samples = 384;
    } else {
      const bool half = layer == 1 && !mpeg1;
      frame_samples = half ? 576 : 1152;
      // A 128 kbps MPEG-1 layer III frame at 44100 Hz takes 144 * 128000 / 44100 = 417 bytes, or
      // 418 with padding.
      length = (half ? 72 : 144) * bps / sr + padding;
    }
    // A change of sample rate ends the walk because the total is divided by a single rate. The
    // bitrate may vary from frame to frame.
    if (length < 4 || (rate && sr != rate)) break;
    rate = sr;
    samples += frame_samples;
    ++frames;
    pos += length;
  }
  if (frames < 2 || rate == 0) return std::nullopt;
  // Adding half the rate rounds to the nearest millisecond: five frames of 1152 samples at 44100
  // Hz last 130.6 ms and give 131.
  return (samples * 1000 + rate / 2) / rate;
}

std::optional<uint64_t> wav_duration(std::ifstream& f, uint64_t file_size) {
  unsigned char h[12];
  f.seekg(0);
  if (!f.read(reinterpret_cast<char*>(h), 12)) return std::nullopt;
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) return std::nullopt;
  uint64_t pos = 12, byte_rate = 0;
  while (pos + 8 <= file_size) {
    unsigned char c[8];
    f.seekg(static_cast<std::streamoff>(pos));
    if (!f.read(reinterpret_cast<char*>(c), 8)) return std::nullopt;
    const uint64_t size = le(c + 4, 4);
    if (std::memcmp(c, "fmt ", 4) == 0 && size >= 16) {
      unsigned char fmt[16];
      if (!f.read(reinterpret_cast<char*>(fmt), 16)) return std::nullopt;
      byte_rate = le(fmt + 8, 4);
    } else if (std::memcmp(c, "data", 4) == 0) {
      // The byte rate comes from the fmt chunk, so a data chunk that precedes it gives no
      // duration.
      if (byte_rate == 0) return std::nullopt;
      // A cut-off file can claim more data than it holds, so only the bytes present count. The
      // loop condition keeps the subtraction from wrapping. At 176400 bytes per second, 441000
      // bytes give 2500 ms.
      const uint64_t data = std::min(size, file_size - pos - 8);
      return data * 1000 / byte_rate;
    }
    // Chunks are padded to an even length that the size field leaves out: a size of 5 moves on by
    // 14 bytes.
    pos += 8 + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace

bool comic_picture_name(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name.empty() || name.back() == '/') return false;
  const auto slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  // The resource fork folder is compared in lower case because the whole name was lowered above.
  if (base.empty() || base[0] == '.' || name.rfind("__macosx/", 0) == 0) return false;
  for (const char* ext : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".tif", ".tiff", ".avif"}) {
    const size_t n = std::strlen(ext);
    if (base.size() > n && base.compare(base.size() - n, n, ext) == 0) return true;
  }
  return false;
}

std::optional<uint64_t> media_duration_ms(const fs::path& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  // Tests whether there is a value, not whether it is above zero, so a WAV with empty data returns
  // 0 and ends the search.
  if (auto wav = wav_duration(f, size)) return wav;
  f.clear();
  if (auto mp4 = mp4_walk(f, 0, size, 0)) return mp4;
  f.clear();
  if (auto mpeg = mpeg_audio_duration(f, size)) return mpeg;
  // Ogg, FLAC and Matroska keep no length in a header of their own: the
  // decoding layer's probe reads it from the container.
  f.clear();
  f.seekg(0);
  char magic[4] = {};
  f.read(magic, 4);
  // gcount limits the view to the bytes read, so a file under four bytes matches none of the
  // signatures.
  const std::string_view head(magic, static_cast<size_t>(f.gcount()));
  if (head == "OggS" || head == "fLaC" || head == "\x1A\x45\xDF\xA3") {
    try {
      return audio_duration_probe(path);
    } catch (const Error&) {
      return std::nullopt;  // an unreadable container has no known length
    }
  }
  return std::nullopt;
}

uint64_t comic_page_count(const fs::path& path) {
  if (comic_archive_non_zip(path)) {
    uint64_t pages = 0;
    for (const auto& name : comic_archive_names(path))
      if (comic_picture_name(name)) ++pages;
    return pages;
  }
  int err = 0;
  zip_t* z = zip_open(path.string().c_str(), ZIP_RDONLY, &err);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    // The text is copied before zip_error_fini, which may free the string it came from.
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw Error("读取 CBZ 失败: " + text);
  }
  uint64_t pages = 0;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i)
    if (const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0); name && comic_picture_name(name))
      ++pages;
  // Closes the archive without writing anything back.
  zip_discard(z);
  return pages;
}

}  // namespace varo::cli
