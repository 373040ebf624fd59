/*
 * Text is copied byte by byte into a new or given string, and only the characters special to the
 * target format are replaced. Apart from the C1 controls in yaml_quote, these are all single ASCII
 * bytes, so UTF-8 sequences pass through whole and broken ones are not reported. The XML pair
 * shares one loop, while the TOML and YAML functions each have their own because their escapes
 * differ.
 */
#include "libs/textkit/escape.h"

#include <fmt/format.h>

namespace textkit {

// Appends to what out already holds. Text that is already escaped is escaped again: "&lt;" becomes
// "&amp;lt;".
void xml_escape_append(std::string& out, std::string_view text, unsigned what) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += (what & kXmlAngles) ? "&lt;" : "<";
        break;
      case '>':
        out += (what & kXmlAngles) ? "&gt;" : ">";
        break;
      case '"':
        out += (what & kXmlQuot) ? "&quot;" : "\"";
        break;
      case '\'':
        out += (what & kXmlApos) ? "&apos;" : "'";
        break;
      default:
        out += c;
    }
  }
}

std::string xml_escape(std::string_view text, unsigned what) {
  std::string out;
  out.reserve(text.size());
  xml_escape_append(out, text, what);
  return out;
}

std::string toml_quote(std::string_view s) {
  std::string out = "\"";
  // The byte must be unsigned: as a signed char, 0xE4 would be negative and pass the test for
  // control characters below.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{:04X}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string yaml_quote(std::string_view value) {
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
    // In C2 80..C2 9F the second byte equals the code point, so C2 85 is written as \x85. C2 A0 is
    // outside the range and is copied, as is a C2 that ends the text.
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

}  // namespace textkit
