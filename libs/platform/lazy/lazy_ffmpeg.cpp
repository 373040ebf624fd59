// FFmpeg's demuxing, decoding and utility libraries, loaded on first use. Only speech inputs decode
// audio, and the three libraries pull in dozens of codec libraries of their own: linked in, every start
// of the program would map and relocate them. Without the libraries each call fails with its error
// value (null, or ENOSYS), so opening a file reports that it cannot be read and the caller falls back.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include "libs/platform/lazy/lazy_library.h"

namespace {

// The static local is set on the first call, and C++ makes other threads wait until that one load
// has finished. A null handle is kept like a good one, so a failed load is not tried again and its
// reason is printed once. The forwarders pass this call as an argument to resolve, so it runs on
// each forwarded call, even when the function's slot is already filled; after the first call it
// only returns the stored handle.
void* avformat_library() {
  static void* handle = platform::lazy::open_library(LAZY_AVFORMAT_SONAME);
  return handle;
}
// Each library has its own handle because dlsym searches only the library it is given and that
// library's dependencies. A forwarder paired with the wrong handle can find no symbol, and then
// returns its fallback with nothing printed, since only a failed open writes a message.
void* avcodec_library() {
  static void* handle = platform::lazy::open_library(LAZY_AVCODEC_SONAME);
  return handle;
}
// If this load fails, av_malloc gives null, the free and unref forwarders do nothing, and
// av_strerror returns -1 without writing to errbuf, so a caller that prints the buffer must have
// filled it beforehand.
void* avutil_library() {
  static void* handle = platform::lazy::open_library(LAZY_AVUTIL_SONAME);
  return handle;
}

// AVERROR negates the errno value, so on Linux ENOSYS (38) becomes -38 and passes the usual `< 0`
// failure test. It also differs from AVERROR_EOF and AVERROR(EAGAIN), so a read or decode loop can
// tell a missing library from the end of the stream or a need for more input. A forwarder returns
// it too when the library loads but lacks that one function.
constexpr int kMissing = AVERROR(ENOSYS);

}  // namespace

// libavformat
PLATFORM_LAZY(avformat_library(), avformat_alloc_context, AVFormatContext*, (void), (), nullptr)
PLATFORM_LAZY(avformat_library(), avformat_open_input, int,
              (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
              (ps, url, fmt, options), kMissing)
PLATFORM_LAZY(avformat_library(), avformat_find_stream_info, int,
              (AVFormatContext * ic, AVDictionary** options), (ic, options), kMissing)
PLATFORM_LAZY(avformat_library(), av_read_frame, int, (AVFormatContext * s, AVPacket* pkt), (s, pkt),
              kMissing)
PLATFORM_LAZY_VOID(avformat_library(), avformat_close_input, (AVFormatContext * *s), (s))
PLATFORM_LAZY_VOID(avformat_library(), avformat_free_context, (AVFormatContext * s), (s))
PLATFORM_LAZY(avformat_library(), avio_alloc_context, AVIOContext*,
              (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
               int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
               int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
               int64_t (*seek)(void* opaque, int64_t offset, int whence)),
              (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek), nullptr)
PLATFORM_LAZY_VOID(avformat_library(), avio_context_free, (AVIOContext * *s), (s))

// libavcodec
PLATFORM_LAZY(avcodec_library(), avcodec_find_decoder, const AVCodec*, (enum AVCodecID id), (id), nullptr)
PLATFORM_LAZY(avcodec_library(), avcodec_get_name, const char*, (enum AVCodecID id), (id), "unknown")
PLATFORM_LAZY(avcodec_library(), avcodec_alloc_context3, AVCodecContext*, (const AVCodec* codec), (codec),
              nullptr)
PLATFORM_LAZY(avcodec_library(), avcodec_parameters_to_context, int,
              (AVCodecContext * codec, const AVCodecParameters* par), (codec, par), kMissing)
PLATFORM_LAZY(avcodec_library(), avcodec_open2, int,
              (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options), (avctx, codec, options),
              kMissing)
PLATFORM_LAZY(avcodec_library(), avcodec_send_packet, int, (AVCodecContext * avctx, const AVPacket* avpkt),
              (avctx, avpkt), kMissing)
PLATFORM_LAZY(avcodec_library(), avcodec_receive_frame, int, (AVCodecContext * avctx, AVFrame* frame),
              (avctx, frame), kMissing)
PLATFORM_LAZY_VOID(avcodec_library(), avcodec_free_context, (AVCodecContext * *avctx), (avctx))
PLATFORM_LAZY(avcodec_library(), av_packet_alloc, AVPacket*, (void), (), nullptr)
PLATFORM_LAZY_VOID(avcodec_library(), av_packet_free, (AVPacket * *pkt), (pkt))
PLATFORM_LAZY_VOID(avcodec_library(), av_packet_unref, (AVPacket * pkt), (pkt))

// libavutil
PLATFORM_LAZY(avutil_library(), av_frame_alloc, AVFrame*, (void), (), nullptr)
PLATFORM_LAZY_VOID(avutil_library(), av_frame_free, (AVFrame * *frame), (frame))
PLATFORM_LAZY_VOID(avutil_library(), av_frame_unref, (AVFrame * frame), (frame))
PLATFORM_LAZY(avutil_library(), av_malloc, void*, (size_t size), (size), nullptr)
PLATFORM_LAZY_VOID(avutil_library(), av_free, (void* ptr), (ptr))
PLATFORM_LAZY_VOID(avutil_library(), av_freep, (void* ptr), (ptr))
PLATFORM_LAZY(avutil_library(), av_strerror, int, (int errnum, char* errbuf, size_t errbuf_size),
              (errnum, errbuf, errbuf_size), -1)
PLATFORM_LAZY_VOID(avutil_library(), av_log_set_level, (int level), (level))
PLATFORM_LAZY(avutil_library(), av_sample_fmt_is_planar, int, (enum AVSampleFormat sample_fmt), (sample_fmt),
              0)
