/*
 * Replaces markup characters byte by byte in one pass, so the "&" of an entity just written is not
 * escaped again. Multi-byte UTF-8 sequences contain no ASCII bytes and pass through whole.
 */
#include "core/text/xml_escape.h"

namespace varo {

std::string xml_escape(std::string_view text, bool apostrophe) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += apostrophe ? "&apos;" : "'";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace varo
