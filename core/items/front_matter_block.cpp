/*
 * Finds the block between two --- lines at the very start of a text and splits it from the body,
 * without parsing YAML. The results of the split are views into the given text, so nothing is
 * copied and the text must outlive them. The title lookup walks the same lines by itself, decodes
 * quoted values and returns a string of its own.
 */
#include "core/items/front_matter_block.h"

#include <cstdint>

#include "core/items/text_util.h"

namespace varo::items {

namespace {

// Offset after the opening line: "---", blanks, a line end.
std::optional<size_t> opening_end(std::string_view t) {
  // The dashes must be the first bytes. For "--- " followed by CR LF the result is 6; a fourth
  // dash means there is no block.
  if (!t.starts_with("---")) return std::nullopt;
  size_t i = 3;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  if (t.substr(i).starts_with("\r\n")) return i + 2;
  if (t.substr(i).starts_with("\n")) return i + 1;
  return std::nullopt;
}

// Whether a line (without its line feed) closes the block.
bool closing_line(std::string_view line) { return trim_ws(line) == "---"; }

// Returns -1 for any other character, which the caller tests before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one or two UTF-8 bytes, which is enough below 0x800; the caller passes at most 0xFF. 0xE9
// becomes C3 A9.
void append_code_point(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes the escapes listed in the switch and keeps unknown ones with their backslash. Each case
// moves i only past the extra characters, as continue still runs the loop's own ++i.
std::string unescape_double_quoted(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    // A backslash at the very end has nothing to escape and is kept.
    if (i + 1 >= s.size()) {
      out += '\\';
      break;
    }
    const char n = s[i + 1];
    switch (n) {
      case '"':
      case '\\':
        out += n;
        ++i;
        continue;
      case 'n':
        out += '\n';
        ++i;
        continue;
      case 'r':
        out += '\r';
        ++i;
        continue;
      case 't':
        out += '\t';
        ++i;
        continue;
      case 'x': {
        if (i + 3 < s.size() && hex_value(s[i + 2]) >= 0 && hex_value(s[i + 3]) >= 0) {
          append_code_point(out, static_cast<std::uint32_t>(hex_value(s[i + 2]) * 16 + hex_value(s[i + 3])));
          i += 3;
          continue;
        }
        // Not two hexadecimal digits: keep what is there as written.
        const std::size_t keep = std::min<std::size_t>(4, s.size() - i);
        out.append(s.substr(i, keep));
        i += keep - 1;
        continue;
      }
      default:
        out += '\\';
        out += n;
        ++i;
        continue;
    }
  }
  return out;
}

std::string_view ascii_trim(std::string_view s) {
  const auto ws = " \t\r\n\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> front_matter_split(std::string_view text) {
  const auto start = opening_end(text);
  if (!start) return std::nullopt;
  size_t pos = *start;
  // pos may equal the size after a final line feed; that last empty line is looked at once and the
  // loop then ends.
  while (pos <= text.size()) {
    const size_t lf = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (closing_line(line)) {
      // The YAML part runs up to the start of the closing line. For "---\n---\nbody" both offsets
      // are 4, which gives an empty block and the body "body".
      std::string_view yaml = text.substr(*start, pos - *start);
      // A closing line without a line feed ends the text, so the body is empty.
      std::string_view body = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
      return std::make_pair(yaml, body);
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return std::nullopt;
}

std::string_view front_matter_body(std::string_view text) {
  if (auto split = front_matter_split(text)) return split->second;
  return text;
}

// Returns the first title found before the closing line, and an empty string when there is none.
// It does not wait for the block to be closed.
std::string front_matter_title(std::string_view text) {
  const auto start = opening_end(text);
  if (!start) return {};
  size_t pos = *start;
  while (pos <= text.size()) {
    const size_t nl = text.find('\n', pos);
    const std::string_view raw =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (closing_line(raw)) return {};
    const auto line = ascii_trim(raw);
    if (line.starts_with("title:")) {
      const auto v = ascii_trim(line.substr(6));
      // The length check matters for a lone quote, which is both front and back; size minus 2
      // would wrap around.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        return unescape_double_quoted(v.substr(1, v.size() - 2));
      if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
        std::string out;
        const auto inner = v.substr(1, v.size() - 2);
        for (size_t i = 0; i < inner.size(); ++i) {
          out += inner[i];
          // A doubled quote stands for one: 'it''s' gives it's.
          if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
        }
        return out;
      }
      return std::string(v);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return {};
}

}  // namespace varo::items
