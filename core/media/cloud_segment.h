// One stretch of recorded speech sent to the internal transcription
// service: 16 kHz mono 16-bit PCM compressed with zstd, answered with timed
// sentences; the run over a whole recording (200-second stretches, four at
// a time, with retries); and the transcript made of the answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud/upload.h"
#include "core/error/work_kinds.h"
#include "core/media/transcript.h"

namespace platform {
class Clock;
}

namespace varo {

// Length of one stretch on the transcript clock, and its PCM bytes.
inline constexpr int64_t kSegmentMs = 200000;
inline constexpr uint64_t kSegmentBytes = 6400000;
inline constexpr const char* kAsrRateLimited = "请求过于频繁，服务端暂时没有受理这次转写，请稍后再试";

struct SegmentResult {
  uint64_t index = 0;
  std::string filename;
  std::vector<TranscriptSegment> sentences;  // times relative to the stretch
};

// At most `max_bytes` of `text`, cut back to the last whole character.
std::string utf8_bytes_cut(std::string_view text, size_t max_bytes);

// The value of X-Hotwords: the words as a JSON array of strings in padded
// standard Base64; none for no words.
std::optional<std::string> hotwords_header_value(const std::vector<std::string>& words);

// The request shape of the segment endpoint for a recording. The extra
// headers are X-Hotwords (when given), then X-VARO-User-Id (when not blank).
UploadTarget segment_upload_target(const std::string& base_url, const std::string& token,
                                   const std::string& file_name,
                                   const std::optional<std::string>& hotwords = std::nullopt,
                                   const std::optional<std::string>& user_id = std::nullopt);
// One attempt: compress, post (with the proxy fallback) and read the
// answer. Throws varo::Error with the user's message.
SegmentResult segment_transcribe(const UploadTarget& target, uint64_t index, std::string_view pcm,
                                 const UploadSender& send = upload_send);
// Reads one reply of the segment endpoint that is not a retryable status.
SegmentResult segment_reply_read(const HttpReply& reply, uint64_t index);

enum class SegmentStage { started, done, failed };
// Per stretch: its index, the stretch count and the time since it started.
using SegmentProgress = std::function<void(uint64_t index, uint64_t total, SegmentStage stage,
                                           std::chrono::milliseconds elapsed)>;

struct SegmentRun {
  UploadSender send = upload_send;
  platform::Clock* clock = nullptr;  // null: the system clock
  SegmentProgress progress;
  uint32_t in_flight = 4;
  // Asked before every attempt and wait: true gives the stretch up (the run
  // already failed elsewhere).
  std::function<bool()> abandoned;
};

// Up to three attempts for one stretch, 5 s and 10 s apart, on
// 499/502/503/504 and on send failures that read as passing trouble.
SegmentResult segment_transcribe_retrying(const UploadTarget& target, uint64_t index, uint64_t total,
                                          std::string_view pcm, const SegmentRun& run);
// The whole recording by stretches, in completion order; the first failure
// ends the run (stretches not yet started are not sent).
std::vector<SegmentResult> transcribe_segments(std::string_view pcm, const UploadTarget& target,
                                               const SegmentRun& run = {});

// The answers in index order, their times moved onto the recording's clock,
// as the transcript of the cloud engine titled by the first answer's name.
Transcript segments_transcript(std::vector<SegmentResult> results);

}  // namespace varo
