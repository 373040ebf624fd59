// Turning the bytes of an HTML file into text: the byte-order mark, an
// encoding declared from outside and the page's own meta declaration are
// tried in a fixed order, UTF-8 last, and the first clean decoding wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varo {

struct DecodedHtml {
  std::string text;
  std::string encoding;   // standard name of the encoding that decoded `text`
  bool conflict = false;  // the declarations disagreed
  bool lossy = false;     // no candidate decoded cleanly; the least damaged one was taken
};

// The meta declaration in the first 4096 bytes, as a standard encoding name.
std::optional<std::string> html_meta_charset(std::string_view bytes);

// The bytes are UTF-8 without one malformed sequence and hold more than ASCII.
bool bytes_valid_utf8_beyond_ascii(std::string_view bytes);

// `prefer_declared`: try the declared label before the meta declaration.
DecodedHtml html_charset_detect(std::string_view bytes, std::optional<std::string_view> declared,
                                bool prefer_declared);

}  // namespace varo
