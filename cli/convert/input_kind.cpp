/*
 * Maps a detected input kind to the id of the stage that converts it, and words the error for
 * input of unrecognised format.
 */
#include "cli/convert/input_kind.h"

namespace varo::cli::convert {

// `rfind` with position 0 tests only the start of the text. The match is exact, so the scheme must
// be in lower case.
bool url_is_fetchable(const std::string& text) {
  return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

std::optional<std::string> stage_for(InputKind kind, OcrMode ocr) {
  const auto code = static_cast<uint8_t>(kind.code);
  // Only PDF depends on the OCR mode. Named kinds are matched first; the 3 to 47 range catches the
  // remaining document codes.
  switch (kind.code) {
    case InputKindCode::Pdf:
      return (ocr == OcrMode::Smart || ocr == OcrMode::Force) ? "convert.pdf-cloud" : "convert.pdf-local";
    case InputKindCode::Url:
      return "convert.url";
    case InputKindCode::Audio:
      return "convert.audio";
    case InputKindCode::Markdown:
      return "convert.markdown";
    case InputKindCode::Cbz:
    case InputKindCode::Image:
      return "convert.image";
    case InputKindCode::Unknown:
      return std::nullopt;
    default:
      if (code >= 3 && code <= 47) return "convert.document";
      return std::nullopt;
  }
}

std::string unrecognized_message(const std::string& input) {
  const auto& rows = supported_formats();
  std::string m = "无法识别 " + input + " 的文件格式";
  m += "\n支持的格式（共 " + std::to_string(supported_ext_count()) + " 种）:";
  m += "\n  网页 (http://, https://)";
  for (const auto& row : rows) {
    std::string exts;
    // Flattens a row's groups into one list: {a, b} and {c} become "a, b, c".
    for (const auto& g : row.groups)
      for (const char* e : g) exts += (exts.empty() ? "" : ", ") + std::string(e);
    m += std::string("\n  ") + row.label + " (" + exts + ")";
  }
  m += "\n提示: 请确认文件扩展名正确，或文件未损坏。";
  return m;
}

}  // namespace varo::cli::convert
