// HTML from pages and files: charset sniffing and decoding, then the HTML to
// Markdown passes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/web/html_charset.h"
#include "core/web/html_markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  varo::html_meta_charset(bytes);
  const auto decoded = varo::html_charset_detect(bytes, std::nullopt, false);
  varo::html_markdown_convert(decoded.text);
  return 0;
}
