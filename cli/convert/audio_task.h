// The registered task of recordings: a WAV, MP3 or other audio file
// transcribed by the cloud service, its transcript handed back for landing
// with the front matter of a converted recording.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/convert/conversion_task.h"

namespace varo::cli::convert {

// Transcribes `ctx.input` through the cloud when `ctx.cloud` is set. Local
// transcription and the sound of videos are refused with a clear message.
ConvertedDocument audio_convert(const ConvertContext& ctx);

// The landed transcript: the front matter of a recording (title, source,
// engine "cloud", the duration when known) over the service's Markdown, whose
// own front matter, if any, is dropped.
std::string audio_transcript_document(const std::string& service_markdown, const std::string& title,
                                      const std::string& source, std::optional<uint64_t> duration_ms);

// The line of a single recording once it landed:
// "  转录完成 → {path} ({seconds:.1}s 音频)", or "(已完成)" when the length is
// unknown or 0.
std::string transcribed_line(const std::filesystem::path& landed, std::optional<uint64_t> duration_ms);

}  // namespace varo::cli::convert
