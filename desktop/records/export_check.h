// The check of an export's answer line: it must speak about the document
// that was exported, its fields must agree with each other, and the product
// must be a file of the asked format, in the folder the answer names, named
// after the document. The page shows the product only after this check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varo_desktop::records {

// The export formats by their one-byte index: 0 PDF, 1 DOCX, 2 EPUB,
// 3 HTML, 4 WeChat article HTML, 5 ZIP, 6 the stored page of a web clip.
inline constexpr uint8_t kExportStoredPage = 6;
// The product's extension of a format ("pdf", "html"); empty for an index
// outside the table.
std::string export_extension(uint8_t format);

// The answer line of one export, as read (null members absent).
struct ExportReport {
  std::string input;
  std::optional<std::string> output, dir, exists, error, skipped;
};
// Throws ReadError (a repeated key, a member of the wrong type, no input).
ExportReport export_report_read(const std::string& answer);

struct ExportOutcome {
  enum class Kind : uint8_t { Written, Failed, Skipped };
  Kind kind = Kind::Written;
  std::filesystem::path output;  // Written
  std::string text;              // Failed: the answer's error; Skipped: the note
};

// The document's file stem, the prefix its product must begin with: the
// name without its last extension; empty when there is no name or it is
// not valid UTF-8.
std::string export_stem_prefix(const std::filesystem::path& document);

// Throws ReadError with the reader's text, or with "导出结果" and what did
// not fit. No prefix (a topic export) accepts any product name.
ExportOutcome export_answer_check(const std::string& answer, const std::filesystem::path& exported,
                                  const std::optional<std::string>& prefix, uint8_t format);

}  // namespace varo_desktop::records
