/*
 * Finds a recording's length without decoding it and derives from that the billed minutes and a
 * key that ties a quote to the file's content. The length comes from the track's own duration if
 * the container states one, otherwise from a scan of packet timestamps. The quote key joins
 * minutes, size, length and a SHA-256 over the whole file or a fixed sample of it. The probe
 * reports trouble by throwing, while the billing and key functions turn it into an absent result.
 */
#include "core/media/audio_probe.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/media/audio_decode.h"
#include "core/media/av_input.h"
#include "libs/textkit/sha256.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace varo {

namespace {

struct AudioProbeFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct AudioProbePacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Rounds to whole milliseconds and clamps to the range of uint64_t. The negated test also sends
// NaN to 0, and the upper bound comes before the cast because converting an out-of-range double is
// undefined.
uint64_t to_ms(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

// Adds without signed overflow, which is undefined: the room left is tested before adding, and the
// sum sticks at the nearest limit.
int64_t sat_add(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
  return a + b;
}

// The sizes fit together: two edges of 4 MiB and 256 pieces of 64 KiB make 24 MiB, the whole-file
// limit. Above it the pieces start more than 64 KiB apart and so do not overlap. Changing any of
// these changes the digests of files, and with them the quote keys.
constexpr uint64_t kWholeLimit = 25165824;
constexpr uint64_t kEdge = 4194304;
constexpr uint64_t kPiece = 65536;
constexpr uint64_t kPieces = 256;
constexpr uint64_t kScanReads = 1000000;

}  // namespace

uint64_t audio_duration_probe(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, AudioProbeFileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw Error(fmt::format("打开音频文件失败: {}", std::generic_category().message(errno)));
  const std::string ext = audio_extension(path);
  media_detail::AvInput input;
  if (const int rc = input.open(file.get(), ext == "qta" ? "m4a" : ext); rc < 0)
    throw Error(media_detail::av_error_text(rc)).wrap("无法识别音频格式");
  AVFormatContext* ctx = input.get();
  // The first audio track with a known codec is taken, the same choice audio_decode_resample
  // makes, though there it follows a closer look at the streams.
  int track = -1;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodecParameters* par = ctx->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
      track = static_cast<int>(i);
      break;
    }
  }
  if (track < 0) throw Error("未找到音频轨道");
  const AVStream* st = ctx->streams[track];
  const AVRational tb = st->time_base;
  if (tb.num == 0 && tb.den == 0) throw Error("音频缺少 time_base，无法计算时长");
  // 441000 units in a 1/44100 time base are 10 s, returned as 10000. A missing, zero or negative
  // duration falls through to the packet scan.
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && tb.den != 0)
    return to_ms(static_cast<double>(tb.num) * static_cast<double>(st->duration) /
                 static_cast<double>(tb.den) * 1000.0);
  if (tb.den == 0) throw Error("time_base.denom 为 0，无法计算时长");

  std::unique_ptr<AVPacket, AudioProbePacketFree> pkt(av_packet_alloc());
  if (!pkt) throw Error("内存不足，无法读取音频");
  std::optional<int64_t> first;
  // The lowest value lets the first timestamp replace it, whatever its sign.
  int64_t last_end = std::numeric_limits<int64_t>::min();
  uint64_t reads = 0;
  for (;;) {
    // The cap counts failed reads too, so it also ends the loop on a reader that returns errors
    // without reaching the end.
    if (reads >= kScanReads)
      throw Error(fmt::format("packet 扫描迭代超上限（{}），可能是损坏文件", kScanReads));
    ++reads;
    const int rc = av_read_frame(ctx, pkt.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) continue;  // a damaged packet header: the next one may be fine
    if (pkt->stream_index == track) {
      // The presentation time is preferred, with the decoding time as a stand-by; a packet with
      // neither is ignored.
      const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (ts != AV_NOPTS_VALUE) {
        if (!first) first = ts;
        // The latest end is kept rather than the last one, since packets need not be stored in
        // order of time.
        last_end = std::max(last_end, sat_add(ts, pkt->duration));
      }
    }
    av_packet_unref(pkt.get());
  }
  if (!first) throw Error("音频无可用 packet（损坏或为空）");
  // Measured from the first timestamp, so a track that starts at an offset is not billed for it.
  if (*first < last_end)
    return to_ms(static_cast<double>(tb.num) * static_cast<double>(last_end - *first) /
                 static_cast<double>(tb.den) * 1000.0);
  throw Error(fmt::format("音频 last_end_ts({}) <= first_ts({})，时长无法计算", last_end, *first));
}

uint64_t billing_minutes_of(uint64_t duration_ms) {
  // 60000 ms gives 1 minute and 60001 ms gives 2; a length of 0 is lifted to 1.
  return std::max<uint64_t>((duration_ms + 59999) / 60000, 1);
}

BilledQuantity audio_billing_minutes(const std::filesystem::path& path) {
  BilledQuantity q;
  try {
    q.amount = static_cast<double>(billing_minutes_of(audio_duration_probe(path)));
    q.present = true;
  } catch (const Error&) {
    // An unknown length is reported as an absent quantity, not as a failure.
    q.present = false;
  }
  return q;
}

// `size` has to be the file's current size: it selects the plan and places the samples, and a file
// that turns out shorter gives no digest.
std::optional<std::string> audio_sampled_digest(const std::filesystem::path& path, uint64_t size) {
  std::unique_ptr<std::FILE, AudioProbeFileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  textkit::Sha256 md;
  std::vector<unsigned char> buf(1 << 20);
  // Hashes exactly `len` bytes from `offset`, at most 1 MiB at a time. A short read counts as
  // failure, so a digest never stands for fewer bytes than planned.
  const auto feed = [&](uint64_t offset, uint64_t len) -> bool {
    if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    while (len > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(len, buf.size()));
      if (std::fread(buf.data(), 1, want, file.get()) != want) return false;
      md.update(std::string_view(reinterpret_cast<const char*>(buf.data()), want));
      len -= want;
    }
    return true;
  };
  if (size <= kWholeLimit) {
    if (!feed(0, size)) return std::nullopt;
  } else {
    if (!feed(0, kEdge)) return std::nullopt;
    // What lies between the two edges. The subtraction cannot wrap, as this branch has more than
    // 24 MiB.
    const uint64_t span = size - 2 * kEdge;
    for (uint64_t k = 0; k < kPieces; ++k) {
      // k × span / 256 without overflow for any file size
      const uint64_t off =
          kEdge + static_cast<uint64_t>((static_cast<unsigned __int128>(k) * span) / kPieces);
      if (!feed(off, kPiece)) return std::nullopt;
    }
    if (!feed(size - kEdge, kEdge)) return std::nullopt;
  }
  return md.finish_hex();
}

std::optional<std::string> audio_quote_key(const std::filesystem::path& path) {
  uint64_t ms = 0;
  try {
    ms = audio_duration_probe(path);
  } catch (const Error&) {
    return std::nullopt;  // no length, no price to tie a key to
  }
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto digest = audio_sampled_digest(path, size);
  if (!digest) return std::nullopt;
  // With 61000 ms and a size of 1000000 the key begins "v1:2:1000000-61000-". Size and length
  // stand beside the digest, so a change in either gives another key.
  return fmt::format("v1:{}:{}", billing_minutes_of(ms), fmt::format("{}-{}-{}", size, ms, *digest));
}

}  // namespace varo
