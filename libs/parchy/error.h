// The one error type of every parchy reader, and the format codes of the reader dispatch.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace parchy {

enum class DocumentFormat : std::uint8_t {
  Doc = 0,
  Docx = 1,
  Odt = 2,
  Pdf = 3,
  Ppt = 4,
  Pptx = 5,
  Rtf = 6,
  Epub = 7,
  Spreadsheet = 8,
  Ods = 9,
  Odp = 10,
  Csv = 11,
  Unknown = 12,  // only produced by detection; never dispatched
};

class DocumentError : public std::exception {
 public:
  enum class Kind { Unsupported, NeedsOcr, Malformed, Encrypted, ResourceLimit, MissingPart, Io };

  static DocumentError unsupported(std::string message);
  static DocumentError needs_ocr(std::vector<std::uint32_t> pages, std::uint32_t page_count);
  static DocumentError malformed(std::string detail, std::optional<std::string> part = std::nullopt);
  static DocumentError encrypted();
  static DocumentError resource_limit(std::string limit, std::string detail);
  static DocumentError missing_part(std::string part);
  static DocumentError io(std::string message);

  Kind kind() const { return kind_; }
  // The name of the breached limit for ResourceLimit, the part for MissingPart/Malformed.
  const std::string& limit() const { return limit_; }
  const std::optional<std::string>& part() const { return part_; }
  const std::string& detail() const { return detail_; }
  // The displayed text.
  const std::string& message() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  DocumentError(Kind k) : kind_(k) {}
  void render();

  Kind kind_;
  std::string limit_;
  std::optional<std::string> part_;
  std::string detail_;
  std::vector<std::uint32_t> pages_;
  std::uint32_t page_count_ = 0;
  std::string text_;
};

}  // namespace parchy
