// An opened container of FFmpeg's demuxers over a file this process opened
// itself, and the facility's error texts. Only the media units include it.
#pragma once

#include <cstdio>
#include <string>

struct AVFormatContext;
struct AVIOContext;

namespace varo::media_detail {

// FFmpeg's text for an error value.
std::string av_error_text(int err);

// Owns the demuxer over `file` (not closed here). `hint` is a file
// extension that weighs in the format probe; it never forces a format.
class AvInput {
 public:
  AvInput() = default;
  ~AvInput();
  AvInput(const AvInput&) = delete;
  AvInput& operator=(const AvInput&) = delete;
  // 0 or FFmpeg's error value of the probe.
  int open(std::FILE* file, const std::string& hint);
  AVFormatContext* get() const { return ctx_; }

 private:
  AVFormatContext* ctx_ = nullptr;
  AVIOContext* io_ = nullptr;
};

}  // namespace varo::media_detail
