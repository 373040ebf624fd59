#include "libs/strata/error.h"

namespace strata {
namespace {
const char* prefix(StrataError::Kind k) {
  switch (k) {
    case StrataError::Kind::Pdf:
      return "PDF error: ";
    case StrataError::Kind::Io:
      return "IO error: ";
    case StrataError::Kind::Json:
      return "JSON error: ";
    case StrataError::Kind::Image:
      return "image error: ";
    case StrataError::Kind::Ocr:
      return "OCR failed: ";
    case StrataError::Kind::Conversion:
      return "conversion error: ";
    case StrataError::Kind::Config:
      return "invalid config: ";
    case StrataError::Kind::Other:
      return "";
  }
  return "";
}
}  // namespace

const char* pdfium_error_text(PdfiumError e) {
  switch (e) {
    case PdfiumError::Unknown:
      return "unknown pdfium error";
    case PdfiumError::FileNotFound:
      return "file not found";
    case PdfiumError::InvalidFormat:
      return "invalid PDF format";
    case PdfiumError::PasswordRequired:
      return "password required";
    case PdfiumError::UnsupportedSecurityHandler:
      return "unsupported security handler";
    case PdfiumError::PageNotFound:
      return "page not found";
    case PdfiumError::OperationFailed:
      return "operation failed";
  }
  return "unknown pdfium error";
}

PdfiumError pdfium_error_from_code(unsigned long code) {
  switch (code) {
    case 2:
      return PdfiumError::FileNotFound;
    case 3:
      return PdfiumError::InvalidFormat;
    case 4:
      return PdfiumError::PasswordRequired;
    case 5:
      return PdfiumError::UnsupportedSecurityHandler;
    case 6:
      return PdfiumError::PageNotFound;
    default:
      return PdfiumError::Unknown;
  }
}

StrataError StrataError::pdf(PdfiumError e) { return {Kind::Pdf, pdfium_error_text(e), e}; }

StrataError::StrataError(Kind k, const std::string& detail, PdfiumError p)
    : std::runtime_error(prefix(k) + detail), kind_(k), detail_(detail), pdfium_(p) {}

}  // namespace strata
