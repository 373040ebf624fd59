// The registered task of recordings: a WAV, MP3 or other audio file
// transcribed by the cloud service, its transcript handed back for landing
// with the front matter of a converted recording.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/convert/conversion_task.h"
#include "core/prefs/hotword_pick.h"

namespace varo::cli::convert {

// Transcribes `ctx.input` through the cloud when `ctx.cloud` is set. Local
// transcription and the sound of videos are refused with a clear message.
ConvertedDocument audio_convert(const ConvertContext& ctx);

// The landed transcript: the front matter of a recording (title, source,
// engine "cloud", the duration when known) over the service's Markdown, whose
// own front matter, if any, is dropped.
std::string audio_transcript_document(const std::string& service_markdown, const std::string& title,
                                      const std::string& source, std::optional<uint64_t> duration_ms);

// The words of a `--hotwords` value: "@path" reads a file (one word a line,
// "#" comments), anything else is split at line ends, "," and "，". Trimmed,
// empty and repeated words dropped; "名:" (or "名：") names a saved list of
// the active profile. Throws varo::Error when nothing is left, the file
// cannot be read or is over 1 MB, or the saved list is missing or unusable.
std::vector<std::string> hotwords_arg_parse(const std::string& value);

struct CloudHotwords {
  std::vector<std::string> words;
  size_t given = 0;
};
// The hot words a cloud transcription carries: at most 100, each at most 50
// UTF-16 units, 4096 bytes in all, each once. None without `--hotwords`.
// Throws varo::Error when the value yields no usable word.
std::optional<CloudHotwords> cloud_hotwords(const std::optional<std::string>& arg);
// The dim notice when fewer words were kept than given.
std::string cloud_hotwords_notice(const CloudHotwords& h);
// Without `--hotwords`: the words of the configured default list (most
// frequent first, within the engine's size) and the notice when some were
// left out; none when no list is set or it is gone, unreadable or empty.
std::optional<prefs::HotwordRunChoice> default_hotwords();
// The default words cut to the cloud's limits.
std::vector<std::string> cloud_default_words(const std::vector<std::string>& words);

// The line of a single recording once it landed:
// "  转录完成 → {path} ({seconds:.1}s 音频)", or "(已完成)" when the length is
// unknown or 0.
std::string transcribed_line(const std::filesystem::path& landed, std::optional<uint64_t> duration_ms);

}  // namespace varo::cli::convert
