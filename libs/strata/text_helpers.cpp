/*
 * Names a file's type from its leading bytes, tidies text, turns raw link bytes into usable
 * strings and composes accented letters. Where a search can come up empty the result is an empty
 * optional, not an error. Line trimming and whitespace collapsing share ws_len, which works on
 * UTF-8 bytes, so callers step by the length it returns. Nothing is remembered between calls, so
 * their order does not matter.
 */
#include "libs/strata/text_helpers.h"

#include <cctype>
#include <vector>

#include <unicode/normalizer2.h>

namespace strata {
namespace {

// The size test comes first so that substr never gets a position past the end; short data just
// fails to match.
bool starts(std::string_view d, std::string_view sig, size_t at = 0) {
  return d.size() >= at + sig.size() && d.substr(at, sig.size()) == sig;
}

// Length of a Unicode white-space character at `i`, 0 when none.
size_t ws_len(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // substr clips at the end of the text, so a sequence cut off there compares unequal instead of
  // reading beyond it.
  auto is = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
  for (std::string_view seq : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                               "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"})
    if (is(seq)) return seq.size();
  // Covers the run U+2000 to U+200A, encoded as E2 80 80 to E2 80 8A, with one range test instead
  // of eleven table entries.
  if (c == 0xE2 && i + 2 < s.size() && (unsigned char)s[i + 1] == 0x80 && (unsigned char)s[i + 2] >= 0x80 &&
      (unsigned char)s[i + 2] <= 0x8A)
    return 3;
  return 0;
}

}  // namespace

std::optional<std::string> sniff_extension(std::string_view d) {
  if (starts(d, "%PDF-")) return "pdf";
  if (starts(d, "\x89PNG\r\n\x1a\n")) return "png";
  if (starts(d, "\xFF\xD8\xFF")) return "jpg";
  if (starts(d, "GIF87a") || starts(d, "GIF89a")) return "gif";
  // Bytes 4 to 7 of a RIFF file hold its size, so the form type is compared at offset 8.
  if (starts(d, "RIFF") && starts(d, "WEBP", 8)) return "webp";
  if (starts(d, "II*\0") || starts(d, "MM\0*")) return "tif";
  if (starts(d, "BM")) return "bmp";
  if (starts(d, "{\\rtf")) return "rtf";
  if (starts(d, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return "doc";
  if (starts(d, "PK\x03\x04")) {
    // Office and EPUB files are ZIP archives, told apart by entry names near the start. Only the
    // first 4096 bytes are searched, so an archive whose telling name comes later is reported as
    // plain "zip".
    std::string_view head = d.substr(0, std::min<size_t>(d.size(), 4096));
    if (head.find("word/") != std::string_view::npos) return "docx";
    if (head.find("ppt/") != std::string_view::npos) return "pptx";
    if (head.find("xl/") != std::string_view::npos) return "xlsx";
    if (head.find("application/epub+zip") != std::string_view::npos) return "epub";
    return "zip";
  }
  if (starts(d, "ftyp", 4)) {
    // The match at offset 4 guarantees 8 bytes, so this substr cannot throw; a missing or cut-off
    // brand matches nothing below.
    std::string_view brand = d.substr(8, 4);
    if (brand == "heic" || brand == "heix" || brand == "mif1") return "heic";
    if (brand == "avif") return "avif";
  }
  return std::nullopt;
}

// Expects the extension without its dot: "MD" matches, ".md" does not.
bool is_text_format(std::string_view ext) {
  std::string l;
  for (char c : ext) l += char(std::tolower((unsigned char)c));
  return l == "txt" || l == "md" || l == "markdown" || l == "log";
}

StrataError screenshot_refusal(std::string_view ext) {
  return StrataError::conversion("Cannot screenshot text-based format (." + std::string(ext) +
                                 "). Convert to PDF first.");
}

std::optional<std::string> output_line(std::string_view text, bool last) {
  std::optional<std::string> found;
  size_t pos = 0;
  // With `last` set, the loop runs on and each non-blank line replaces the one before; otherwise
  // the first one returns at once.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string t = collapse_whitespace(line) == "" ? "" : std::string(line);
    // trim both ends (inner spaces kept)
    size_t b = 0, e = t.size();
    while (b < e && ws_len(t, b)) b += ws_len(t, b);
    while (e > b && std::isspace((unsigned char)t[e - 1])) --e;
    t = t.substr(b, e - b);
    if (!t.empty()) {
      found = t;
      if (!last) return found;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return found;
}

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  bool pending = false;
  for (size_t i = 0; i < s.size();) {
    if (size_t n = ws_len(s, i)) {
      // The space is held back until another character follows, so leading and trailing runs
      // vanish: "  a \t b\n" gives "a b".
      pending = !out.empty();
      i += n;
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += s[i++];
  }
  return out;
}

bool is_upper_hex(std::string_view t) {
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

static bool well_formed_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte calls for; 4 marks a byte that cannot
    // lead. For 0xE1, c >> 4 is 0xE, so two must follow.
    size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
    if (n == 4 || (n > 0 && i + n >= s.size())) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

std::string uri_from_bytes(std::string_view bytes) {
  // The choice is made for the whole string: one malformed byte causes valid multi-byte sequences
  // elsewhere in it to be escaped too. ASCII, including an existing '%', passes through unchanged.
  if (well_formed_utf8(bytes)) return std::string(bytes);
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::optional<uint32_t> with_mark(uint32_t letter, uint32_t mark) {
  if (letter == 0x131) letter = 'i';
  if (letter == 0x237) letter = 'j';
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !nfc) return std::nullopt;
  // A negative result means the pair has no single composed character. 0x131 with 0x301 arrives
  // here as 'i' with 0x301 and gives 0xED.
  UChar32 c = nfc->composePair(UChar32(letter), UChar32(mark));
  if (c < 0) return std::nullopt;
  return uint32_t(c);
}

}  // namespace strata
