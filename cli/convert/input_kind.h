// The kind of one convert input by its address scheme or file extension, and
// the conversion stage that takes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/grammar/cli.h"

namespace varo::cli::convert {

// Kind codes as the format dispatcher numbers them.
inline constexpr uint8_t kKindPdf = 0;
inline constexpr uint8_t kKindUrl = 1;
inline constexpr uint8_t kKindAudio = 2;
inline constexpr uint8_t kKindMarkdown = 11;
inline constexpr uint8_t kKindCbz = 42;
inline constexpr uint8_t kKindImage = 48;
inline constexpr uint8_t kKindUnknown = 49;

struct InputKindInfo {
  uint8_t kind = kKindUnknown;
  uint8_t sub_kind = 0;  // audio format; 7 = video (MP4 family)
  std::string name;      // "Pdf", "Docx" …
};

InputKindInfo detect_input_kind(const std::string& input);

// The stage id of a kind under the run's `--ocr` level; none when no stage
// takes it.
std::optional<std::string> stage_for(const InputKindInfo& kind, OcrMode ocr);

// The "无法识别 … 的文件格式" message with the list of supported formats.
std::string unrecognized_message(const std::string& input);

// Whether a text is a web address the convert command fetches.
bool url_is_fetchable(const std::string& text);

}  // namespace varo::cli::convert
