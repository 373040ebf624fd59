// The error value of the strata library.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace strata {

// Failure kinds of the PDFium layer.
enum class PdfiumError : uint8_t {
  Unknown = 0,
  FileNotFound = 1,
  InvalidFormat = 2,
  PasswordRequired = 3,
  UnsupportedSecurityHandler = 4,
  PageNotFound = 5,
  OperationFailed = 6,
};

const char* pdfium_error_text(PdfiumError e);
// Maps a library last-error code: 0, 1 and unknown codes are Unknown.
PdfiumError pdfium_error_from_code(unsigned long code);

class StrataError : public std::runtime_error {
 public:
  enum class Kind { Pdf, Io, Json, Image, Ocr, Conversion, Config, Other };

  static StrataError pdf(PdfiumError e);
  static StrataError io(const std::string& cause) { return {Kind::Io, cause}; }
  static StrataError json(const std::string& cause) { return {Kind::Json, cause}; }
  static StrataError image(const std::string& cause) { return {Kind::Image, cause}; }
  static StrataError ocr(const std::string& m) { return {Kind::Ocr, m}; }
  static StrataError conversion(const std::string& m) { return {Kind::Conversion, m}; }
  static StrataError config(const std::string& m) { return {Kind::Config, m}; }
  static StrataError other(const std::string& m) { return {Kind::Other, m}; }

  Kind kind() const { return kind_; }
  // The carried value's own text (without the kind's prefix).
  const std::string& detail() const { return detail_; }
  // Set only for Kind::Pdf.
  PdfiumError pdfium() const { return pdfium_; }

 private:
  StrataError(Kind k, const std::string& detail, PdfiumError p = PdfiumError::Unknown);
  Kind kind_;
  std::string detail_;
  PdfiumError pdfium_;
};

}  // namespace strata
