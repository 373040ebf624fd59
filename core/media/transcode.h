// The entry every speech path decodes through: in process first, and only
// for a format the decoder cannot read, through the outside ffmpeg program
// into a temporary canonical WAV that is then decoded in process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/media/audio_decode.h"

namespace platform {
class Clock;
}

namespace varo {

// Why the ffmpeg fallback did not give a usable WAV.
struct FfmpegFallbackError {
  enum class Kind { Unavailable, Failed, TimedOut, Cancelled, InputTooLarge, OutputInvalid, Io };
  Kind kind = Kind::Unavailable;
  int code = 0;        // Failed: the exit code
  std::string text;    // Failed: start of standard error; Io: the error
  uint64_t bytes = 0;  // InputTooLarge, OutputInvalid
  std::string message() const;
};

inline constexpr uint64_t kTranscodeSizeLimit = 2147483648ull;

// Decodes `path` to canonical PCM for `sink` (see audio_decode_resample),
// falling back to ffmpeg only on UnsupportedAudioFormat. When the fallback
// cannot help, the in-process error is returned and the reason is logged.
DecodeStats audio_transcode_ffmpeg(const std::filesystem::path& path, const CancelFlag& cancel,
                                   const PcmSink& sink);
// The same with the clock that times the ffmpeg run (tests).
DecodeStats audio_transcode_ffmpeg(const std::filesystem::path& path, const CancelFlag& cancel,
                                   const PcmSink& sink, platform::Clock& clock);
DecodeStats audio_transcode_ffmpeg(const std::filesystem::path& path, const PcmSink& sink);

// The stop of an interrupted run: no transcode starts any more, running
// ffmpeg children are killed and their temporary folders removed.
void transcode_cleanup_all();
// Stored once by program start-up; run the first time a transcode prepares ffmpeg.
void transcode_set_stop_listener(void (*start)());
// Transcodes under way (tests).
size_t transcode_entries_for_tests();
// Reopens the registry after transcode_cleanup_all (tests only).
void transcode_reopen_for_tests();

}  // namespace varo
