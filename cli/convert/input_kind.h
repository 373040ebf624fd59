// The conversion stage that takes an input of a detected kind.
#pragma once

#include <optional>
#include <string>

#include "cli/grammar/cli.h"
#include "core/input/input_kind.h"

namespace varo::cli::convert {

// The stage id of a kind under the run's `--ocr` level; none when no stage
// takes it.
std::optional<std::string> stage_for(InputKind kind, OcrMode ocr);

// The "无法识别 … 的文件格式" message with the list of supported formats.
std::string unrecognized_message(const std::string& input);

// Whether a text is a web address the convert command fetches.
bool url_is_fetchable(const std::string& text);

}  // namespace varo::cli::convert
