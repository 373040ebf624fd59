/*
 * Decodes the first usable audio track of a media file, folds it to mono and pushes it through a
 * Pcm16kStream that feeds the caller's sink. A .wav file first has its format tag checked on the
 * raw bytes; then AvInput opens the container over the same FILE, a decoder is set up, and packets
 * run through a read, send and drain loop. Setup failures throw before that loop starts, while a
 * damaged packet inside it is counted and passed over. The decoder is flushed before the output
 * stream is finished, and the statistics are settled last.
 */
#include "core/media/audio_decode.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/items/text_util.h"
#include "core/media/av_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace varo {

using media_detail::av_error_text;
using media_detail::AvInput;

namespace {

Error unsupported(std::string detail) { return Error::of(UnsupportedAudioFormat{std::move(detail)}); }

// An errno of 0 would read as success inside a std::error_code, so it is replaced by EIO.
Error io_now(int err) { return io_error(std::error_code(err ? err : EIO, std::generic_category())); }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads up to n bytes; fewer only at the end of the file. Throws on an I/O error.
size_t read_some(std::FILE* f, uint8_t* buf, size_t n) {
  const size_t got = std::fread(buf, 1, n, f);
  // A short count alone is ambiguous: ferror() separates a failed read from the plain end of the
  // file, which callers see as a smaller return value.
  if (got < n && std::ferror(f)) throw io_now(errno);
  return got;
}

// Bytes 10 00 00 00 give 16. The top byte is widened to uint32_t first, so that a value of 0x80 or
// more is not shifted into the sign bit of an int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Null lets the tag through to the decoder; a string is the name that goes into the refusal. A tag
// not listed here is refused too, so a further sub-format has to join the first group to be
// accepted.
const char* wav_subformat_refused(uint16_t tag) {
  switch (tag) {
    case 0x0001:
    case 0x0002:
    case 0x0003:
    case 0x0006:
    case 0x0007:
    case 0x0011:
    case 0xFFFE:
      return nullptr;
    case 0x0031:
    case 0x0032:
      return "GSM 6.10";
    case 0x0050:
      return "MPEG";
    case 0x0055:
      return "MP3 (MPEGLAYER3 in WAV)";
    case 0x0161:
    case 0x0162:
      return "Windows Media Audio";
    default:
      return "未识别的 WAV 子格式";
  }
}

// One stored sample as a float in [-1, 1], by its stored type.
template <class T>
float to_float(const uint8_t* p) {
  T v;
  // Copied rather than read through a cast pointer, which keeps the access free of alignment and
  // aliasing assumptions.
  std::memcpy(&v, p, sizeof v);
  // Unsigned 8-bit audio is centred on 128, so 192 becomes 0.5 and 0 becomes -1. The signed types
  // divide by the size of their negative range: an int16_t of -32768 gives exactly -1. A 32-bit
  // value goes through double, which holds it exactly, so it is rounded once, on the way to float.
  // Floating-point samples are taken as already scaled.
  if constexpr (std::is_same_v<T, uint8_t>)
    return (static_cast<float>(v) - 128.0f) / 128.0f;
  else if constexpr (std::is_same_v<T, int16_t>)
    return static_cast<float>(v) / 32768.0f;
  else if constexpr (std::is_same_v<T, int32_t>)
    return static_cast<float>(static_cast<double>(v) / 2147483648.0);
  else if constexpr (std::is_same_v<T, int64_t>)
    return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
  else
    return static_cast<float>(v);
}

// The frame's samples folded to mono into `out`: one channel as it is, more
// by their mean (summed in channel order from -0.0, divided by the count).
template <class T>
void fold(const AVFrame* fr, int channels, bool planar, float* out) {
  const int n = fr->nb_samples;
  if (channels == 1) {
    const uint8_t* p = fr->extended_data[0];
    for (int i = 0; i < n; ++i) out[i] = to_float<T>(p + sizeof(T) * static_cast<size_t>(i));
    return;
  }
  // Channel by channel over the whole frame: the same additions per sample,
  // in the same order, in loops the compiler can vectorise.
  for (int i = 0; i < n; ++i) out[i] = -0.0f;
  // Two 16-bit channels holding 16384 and -8192 add up as 0.5 - 0.25 = 0.25, and the division
  // below leaves 0.125. The -0.0 start matters for sign: adding any x to it gives x back, even
  // when x is itself -0.0.
  for (int c = 0; c < channels; ++c) {
    const uint8_t* base =
        planar ? fr->extended_data[c] : fr->extended_data[0] + sizeof(T) * static_cast<size_t>(c);
    // Planar data has one buffer per channel. Interleaved data has a single buffer, so for 16-bit
    // stereo channel 1 starts 2 bytes in and steps 4 bytes at a time.
    const size_t stride = planar ? sizeof(T) : sizeof(T) * static_cast<size_t>(channels);
    for (int i = 0; i < n; ++i) out[i] += to_float<T>(base + stride * static_cast<size_t>(i));
  }
  const float count = static_cast<float>(channels);
  for (int i = 0; i < n; ++i) out[i] /= count;
}

// False for a sample format no decoder here produces.
bool fold_frame(const AVFrame* fr, int channels, float* out) {
  const auto fmt = static_cast<AVSampleFormat>(fr->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  switch (fmt) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      fold<uint8_t>(fr, channels, planar, out);
      return true;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
      fold<int16_t>(fr, channels, planar, out);
      return true;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      fold<int32_t>(fr, channels, planar, out);
      return true;
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P:
      fold<int64_t>(fr, channels, planar, out);
      return true;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
      fold<float>(fr, channels, planar, out);
      return true;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
      fold<double>(fr, channels, planar, out);
      return true;
    default:
      return false;
  }
}

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// A reader that fails this many times in a row without a packet is not moving
// on: the stream is taken as ended there.
constexpr int kReadFailuresInARow = 1000;

}  // namespace

std::string audio_extension(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  // A name ending in a bare dot has the extension ".", which counts as none; "Talk.MP3" gives
  // "mp3".
  if (ext.size() < 2) return {};
  return items::unicode_lower(std::string_view(ext).substr(1));
}

// Walks the RIFF chunks from the file's current position up to "fmt " and judges the tag in its
// first two bytes. No value means "go on": the tag is accepted, or the file is not a RIFF/WAVE
// one, ends early or shows no "fmt " chunk. The position is left wherever the walk stopped, so the
// caller has to rewind.
std::optional<std::string> wav_preflight_refusal(std::FILE* f) {
  uint8_t head[12];
  if (read_some(f, head, 12) < 12 || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return std::nullopt;
  // At most 16 chunks are looked at, which bounds the walk on a file made of endless small chunks.
  for (int i = 0; i < 16; ++i) {
    uint8_t ch[8];
    if (read_some(f, ch, 8) < 8) return std::nullopt;
    const uint32_t size = le32(ch + 4);
    if (std::memcmp(ch, "fmt ", 4) != 0) {
      // RIFF pads a chunk of odd length with one byte that its size does not count: a size of 5
      // means skipping 6. Without the pad each later chunk header would be read one byte off.
      if (fseeko(f, static_cast<off_t>(size) + (size & 1), SEEK_CUR) != 0) return std::nullopt;
      continue;
    }
    if (size < 2) return std::nullopt;
    uint8_t tag_bytes[2];
    if (read_some(f, tag_bytes, 2) < 2)
      throw io_error(std::make_error_code(std::errc::io_error), "读取 WAV 头失败");
    const uint16_t tag = static_cast<uint16_t>(tag_bytes[0] | (tag_bytes[1] << 8));
    if (const char* name = wav_subformat_refused(tag))
      return fmt::format(
          "WAV 文件采用 {} 编码（fmt tag 0x{:04x}），暂不支持。请另存为 PCM 16-bit WAV，或上传 "
          "mp3/m4a/flac。",
          name, tag);
    return std::nullopt;
  }
  return std::nullopt;
}

DecodeStats audio_decode_resample(const std::filesystem::path& path, const CancelFlag& cancel,
                                  const PcmSink& sink) {
  const std::string ext = audio_extension(path);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw io_now(errno).with(fmt::format("打开音频文件失败: {}", path.string()));

  if (ext == "wav") {
    if (auto refusal = wav_preflight_refusal(file.get())) throw unsupported(*refusal);
    // The demuxer reads through this same FILE, so it has to start at byte 0 again, with no
    // end-of-file or error mark left from the check.
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) throw io_now(errno).with("WAV preflight 后回卷文件失败");
    std::clearerr(file.get());
  }

  // Declared after `file` and therefore destroyed before it: the demuxer holds the raw FILE
  // pointer until it is closed.
  AvInput input;
  // A .qta file is probed under the m4a hint, as in audio_duration_probe.
  if (const int rc = input.open(file.get(), ext == "qta" ? "m4a" : ext); rc < 0)
    throw unsupported("probe 失败: " + av_error_text(rc));
  AVFormatContext* fmt_ctx = input.get();
  // Fills in what headers leave out (the sample rate of a bare stream); a
  // failure here leaves the header's values, which the checks below judge.
  (void)avformat_find_stream_info(fmt_ctx, nullptr);

  int track = -1;
  for (unsigned i = 0; i < fmt_ctx->nb_streams; ++i) {
    const AVCodecParameters* par = fmt_ctx->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
      track = static_cast<int>(i);
      break;
    }
  }
  if (track < 0) throw unsupported("未找到能解码的音频轨道");
  const AVStream* stream = fmt_ctx->streams[track];
  // The rate is the input side of the resampler built below, so a missing one has to stop the work
  // here.
  if (stream->codecpar->sample_rate <= 0) throw Error("音频缺少采样率信息");

  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec)
    throw unsupported(fmt::format("无法创建解码器（codec 不支持）: 没有 {} 的解码器",
                                  avcodec_get_name(stream->codecpar->codec_id)));
  std::unique_ptr<AVCodecContext, CodecFree> dec(avcodec_alloc_context3(codec));
  if (!dec) throw unsupported("无法创建解码器（codec 不支持）: " + av_error_text(AVERROR(ENOMEM)));
  if (int rc = avcodec_parameters_to_context(dec.get(), stream->codecpar); rc < 0)
    throw unsupported("无法创建解码器（codec 不支持）: " + av_error_text(rc));
  // Tells the decoder in which unit the packets' timestamps and durations are counted.
  dec->pkt_timebase = stream->time_base;
  if (int rc = avcodec_open2(dec.get(), codec, nullptr); rc < 0)
    throw unsupported("无法创建解码器（codec 不支持）: " + av_error_text(rc));

  uint64_t bytes = 0;
  // The wrapper counts what reaches the sink; that count decides at the end whether anything was
  // decoded at all.
  Pcm16kStream out(static_cast<uint32_t>(stream->codecpar->sample_rate), [&](std::span<const uint8_t> s) {
    bytes += s.size();
    sink(s);
  });

  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!pkt || !frame) throw Error("内存不足，无法解码音频");
  DecodeStats stats;
  // Goes false for good at the first loss whose length is unknown, because a partial sum would
  // understate the gap.
  bool seconds_known = true;
  double skipped_seconds = 0.0;
  std::vector<float> mono;
  const bool has_time_base = stream->time_base.num > 0 && stream->time_base.den > 0;

  // Takes out every frame the decoder has ready. Returns 0 when it wants more input or has ended,
  // otherwise a negative FFmpeg error that makes the caller count the packet as skipped. `mono` is
  // shared between calls to reuse its memory.
  const auto drain = [&]() -> int {
    for (;;) {
      const int rc = avcodec_receive_frame(dec.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
      if (rc < 0) return rc;
      const int channels = frame->ch_layout.nb_channels;
      const int n = frame->nb_samples;
      if (channels > 0 && n > 0) {
        mono.resize(static_cast<size_t>(n));
        if (!fold_frame(frame.get(), channels, mono.data())) {
          av_frame_unref(frame.get());
          return AVERROR(ENOSYS);
        }
        out.push(mono);
      }
      av_frame_unref(frame.get());
    }
  };

  int failures_in_a_row = 0;
  for (;;) {
    // Checked once per packet read; a null flag means the call cannot be cancelled.
    if (cancel && cancel->load()) throw Error("已取消");
    const int rc = av_read_frame(fmt_ctx, pkt.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) {
      spdlog::debug("跳过损坏的音频包: {}", av_error_text(rc));
      ++stats.skipped_packets;
      // A failed read yields no packet, hence no duration to add.
      seconds_known = false;
      if (++failures_in_a_row >= kReadFailuresInARow) break;
      continue;
    }
    // Any packet resets the count, even one of another track, since it shows that the reader is
    // moving.
    failures_in_a_row = 0;
    if (pkt->stream_index != track) {
      av_packet_unref(pkt.get());
      continue;
    }
    // Kept now because av_packet_unref() resets the packet's fields before the result of the
    // decoding is known.
    const int64_t duration = pkt->duration;
    int drc = avcodec_send_packet(dec.get(), pkt.get());
    av_packet_unref(pkt.get());
    // Draining after each packet makes room in the decoder, so the next send is not turned away
    // for want of it.
    if (drc >= 0) drc = drain();
    if (drc < 0) {
      spdlog::debug("解码错误，跳过: {}", av_error_text(drc));
      ++stats.skipped_packets;
      // A lost packet of 1024 units in a 1/44100 time base adds about 0.023 s.
      if (duration > 0 && has_time_base)
        skipped_seconds += static_cast<double>(duration) * av_q2d(stream->time_base);
      else
        seconds_known = false;
    }
  }
  // What the decoder still holds (codecs with a delay).
  if (avcodec_send_packet(dec.get(), nullptr) >= 0) (void)drain();
  // Has to follow the flush above, whose last frames still go through push().
  out.finish();
  // Judged after finish(), so that bytes it may still hand to the sink are counted.
  if (bytes == 0) throw Error("音频解码后无数据");
  stats.pcm_bytes = bytes;
  if (stats.skipped_packets > 0 && seconds_known) stats.skipped_seconds = skipped_seconds;
  return stats;
}

}  // namespace varo
