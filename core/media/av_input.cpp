/*
 * Lets FFmpeg's demuxers read a FILE that the caller opened, through a read and a seek callback.
 * open() builds the I/O context, then the format context on top of it, and the destructor takes
 * them down in reverse; the FILE must outlive both.
 */
#include "core/media/av_input.h"

#include <cerrno>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace varo::media_detail {

namespace {

int read_file(void* opaque, uint8_t* buf, int size) {
  auto* f = static_cast<std::FILE*>(opaque);
  const size_t n = std::fread(buf, 1, static_cast<size_t>(size), f);
  // Bytes already read are handed over even if an error cut the read short; a call that gets none
  // reports the error or the end.
  if (n > 0) return static_cast<int>(n);
  return std::ferror(f) ? AVERROR(EIO) : AVERROR_EOF;
}

int64_t seek_file(void* opaque, int64_t offset, int whence) {
  auto* f = static_cast<std::FILE*>(opaque);
  // A question about the size, not a move, so the old position is put back.
  if (whence & AVSEEK_SIZE) {
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return AVERROR(EIO);
    const long size = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return size;
  }
  whence &= ~AVSEEK_FORCE;
  if (fseeko(f, static_cast<off_t>(offset), whence) != 0) return AVERROR(errno ? errno : EIO);
  // fseeko() does not clear the error mark, and read_file would go on reporting a failure from
  // before the seek.
  std::clearerr(f);
  return ftello(f);
}

}  // namespace

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  // For a value it does not know, av_strerror() fails but may still have written a generic text,
  // which is then used.
  if (av_strerror(err, buf, sizeof buf) < 0 && buf[0] == 0) return "error " + std::to_string(err);
  return buf;
}

AvInput::~AvInput() {
  if (ctx_) avformat_close_input(&ctx_);
  if (io_) {
    // The buffer is freed through io_ because libavformat may have replaced the one given in
    // open(), and avio_context_free() leaves it alone.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

// Call it once per object, since a second call would overwrite the pointers. After a failure the
// destructor still frees whatever was built.
int AvInput::open(std::FILE* file, const std::string& hint) {
  // The facility reports to no console of ours: its messages are muted, its
  // error values become our errors.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  constexpr int kBuffer = 65536;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  if (!buffer) return AVERROR(ENOMEM);
  io_ = avio_alloc_context(buffer, kBuffer, 0, file, read_file, nullptr, seek_file);
  if (!io_) {
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  ctx_ = avformat_alloc_context();
  if (!ctx_) return AVERROR(ENOMEM);
  ctx_->pb = io_;
  // The name only carries the extension the prober weighs.
  const std::string name = hint.empty() ? std::string("input") : "input." + hint;
  const int rc = avformat_open_input(&ctx_, name.c_str(), nullptr, nullptr);  // frees ctx_ on failure
  if (rc < 0) return rc;
  return 0;
}

}  // namespace varo::media_detail
