// In-process decoding of an audio or video file to canonical speech PCM
// (mono, 16 kHz, signed 16-bit little-endian), streamed to a sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/media/pcm_stream.h"

namespace varo {

struct DecodeStats {
  uint64_t pcm_bytes = 0;
  uint64_t skipped_packets = 0;
  // Present only when packets were skipped and every one's length was known.
  std::optional<double> skipped_seconds;
};

using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

// The WAV sub-format check run before probing a file named *.wav: none when
// the file is accepted or not judged, else the refusal (an
// UnsupportedAudioFormat error naming the sub-format and its tag).
// `read`/`seek` failures are returned as I/O errors.
std::optional<std::string> wav_preflight_refusal(std::FILE* f);

// Decodes `path` and hands the PCM to `sink`. Errors the decoding facility
// cannot get past (container, codec, WAV sub-format) are UnsupportedAudioFormat
// and are raised before the sink sees a byte. Damaged packets are skipped and
// counted. Runs on the calling thread; call it through audio_transcode_ffmpeg.
DecodeStats audio_decode_resample(const std::filesystem::path& path, const CancelFlag& cancel,
                                  const PcmSink& sink);

// The path's extension without the dot, lower-cased (empty when none).
std::string audio_extension(const std::filesystem::path& path);

}  // namespace varo
