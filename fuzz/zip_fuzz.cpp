// ZIP packages and the OOXML, ODF and EPUB readers over them. The first byte
// picks the format; the rest is the file. A DocumentError is the one
// accepted failure: any other exception, a crash or a sanitizer report is a
// finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <spdlog/spdlog.h>

#include "libs/parchy/error.h"
#include "libs/parchy/parse.h"

// The readers' warnings about damaged parts would flood the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using F = parchy::DocumentFormat;
  static constexpr F kFormats[] = {F::Docx, F::Pptx, F::Odt, F::Odp, F::Ods, F::Epub, F::Spreadsheet};
  if (size < 1) return 0;
  const F format = kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])];
  try {
    parchy::parse_document(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), format);
  } catch (const parchy::DocumentError&) {
  }
  return 0;
}
