/*
 * Escapes a value in one pass for use between double quotes in YAML: short escapes where there is
 * a case for them, hexadecimal ones for other control characters, and the rest copied.
 */
#include "core/text/yaml_quote.h"

#include <fmt/format.h>

namespace varo {

std::string front_matter_quote(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Walk by UTF-8 sequence so C1 control characters (U+0080..U+009F, two
  // bytes C2 80..C2 9F) are recognised as characters.
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (c < 32 || c == 127) {
      out += fmt::format("\\x{:02x}", c);
      continue;
    }
    // U+009B is stored as C2 9B and becomes \x9b, since the YAML escape names a code point and not
    // a byte. The extra step of i skips the second byte; C2 A0 is outside the range and is copied.
    if (c == 0xC2 && i + 1 < value.size()) {
      const auto n = static_cast<unsigned char>(value[i + 1]);
      if (n >= 0x80 && n <= 0x9F) {
        out += fmt::format("\\x{:02x}", n);
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace varo
