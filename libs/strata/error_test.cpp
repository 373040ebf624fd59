#include "libs/strata/error.h"

#include <gtest/gtest.h>

namespace strata {
namespace {

TEST(StrataError, TextIsPrefixPlusCarriedValue) {
  struct Case {
    StrataError err;
    const char* want;
  } cases[] = {
      {StrataError::other("boom"), "boom"},
      {StrataError::pdf(PdfiumError::PasswordRequired), "PDF error: password required"},
      {StrataError::config(""), "invalid config: "},
      {StrataError::io("disk full"), "IO error: disk full"},
      {StrataError::ocr("timeout"), "OCR failed: timeout"},
      {StrataError::conversion("x"), "conversion error: x"},
      {StrataError::image("bad png"), "image error: bad png"},
      {StrataError::json("eof"), "JSON error: eof"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(c.err.what()), c.want);
}

TEST(PdfiumErrorCodes, MapAsLibraryDefines) {
  const std::pair<unsigned long, PdfiumError> cases[] = {
      {0, PdfiumError::Unknown},          {1, PdfiumError::Unknown},
      {2, PdfiumError::FileNotFound},     {3, PdfiumError::InvalidFormat},
      {4, PdfiumError::PasswordRequired}, {5, PdfiumError::UnsupportedSecurityHandler},
      {6, PdfiumError::PageNotFound},     {7, PdfiumError::Unknown},
      {99, PdfiumError::Unknown},
  };
  for (auto [code, want] : cases) EXPECT_EQ(pdfium_error_from_code(code), want) << code;
}

}  // namespace
}  // namespace strata
