// One stretch of recorded speech sent to the internal transcription
// service: 16 kHz mono 16-bit PCM compressed with zstd, answered with timed
// sentences; and the transcript made of the answers of all stretches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud/upload.h"
#include "core/media/transcript.h"

namespace varo {

// Length of one stretch on the transcript clock.
inline constexpr int64_t kSegmentMs = 200000;

struct SegmentResult {
  uint64_t index = 0;
  std::string filename;
  std::vector<TimedText> sentences;  // times relative to the stretch
};

// The request shape of the segment endpoint for a recording.
UploadTarget segment_upload_target(const std::string& base_url, const std::string& token,
                                   const std::string& file_name);
// One attempt: compress, post (with the proxy fallback) and read the
// answer. Throws varo::Error with the user's message.
SegmentResult segment_transcribe(const UploadTarget& target, uint64_t index, std::string_view pcm,
                                 const UploadSender& send = upload_send);
// The answers in index order, their times moved onto the recording's clock,
// as the transcript of the cloud engine titled by the first answer's name.
Transcript segments_transcript(std::vector<SegmentResult> results);

}  // namespace varo
