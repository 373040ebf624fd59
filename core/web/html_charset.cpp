#include "core/web/html_charset.h"

#include <algorithm>
#include <vector>

#include "core/items/url_parts.h"
#include "core/web/encoding.h"
#include "libs/textkit/utf8.h"

namespace varo {

namespace {

constexpr std::size_t kMetaWindow = 4096;
// One replacement character per 200 visible characters is still clean.
constexpr double kAcceptRatio = 0.005;

bool is_html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

const Encoding* meta_encoding(std::string_view bytes) {
  std::string win(bytes.substr(0, kMetaWindow));
  for (auto& c : win)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::size_t pos = 0;
  while (true) {
    const auto meta = win.find("<meta", pos);
    if (meta == std::string::npos) return nullptr;
    auto end = win.find('>', meta);
    if (end == std::string::npos) end = win.size();
    pos = std::max(end, meta + 1);
    const std::string_view tag(win.data() + meta, end - meta);
    auto at = tag.find("charset");
    if (at == std::string_view::npos) continue;
    at += 7;
    while (at < tag.size() && is_html_space(tag[at])) ++at;
    if (at >= tag.size() || tag[at] != '=') continue;
    ++at;
    while (at < tag.size() && is_html_space(tag[at])) ++at;
    if (at < tag.size() && (tag[at] == '"' || tag[at] == '\'')) ++at;
    std::size_t stop = at;
    while (stop < tag.size() && tag[stop] != ' ' && tag[stop] != '"' && tag[stop] != '\'' &&
           tag[stop] != '/' && tag[stop] != ';' && tag[stop] != '>')
      ++stop;
    const Encoding* enc = encoding_for_label(tag.substr(at, stop - at));
    if (!enc) continue;
    // A page cannot really declare UTF-16 in its own ASCII-readable text.
    if (enc == encoding_utf16le() || enc == encoding_utf16be()) return encoding_utf8();
    return enc;
  }
}

bool is_unicode_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Replacement characters and non-whitespace characters of a UTF-8 text.
std::pair<std::size_t, std::size_t> damage(const std::string& t) {
  std::size_t r = 0, n = 0;
  for (std::size_t i = 0; i < t.size();) {
    const textkit::Utf8Char c = textkit::utf8_char_or_byte(t, i);
    const char32_t cp = c.cp;
    i += c.len;
    if (cp == 0xFFFD) ++r;
    if (!is_unicode_space(cp)) ++n;
  }
  return {r, std::max<std::size_t>(n, 1)};
}

// The bytes are UTF-8 without a single malformed sequence and hold more than
// ASCII: no legacy encoding would have written that by chance.
bool valid_utf8_beyond_ascii(std::string_view b) {
  const bool beyond =
      std::any_of(b.begin(), b.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  return beyond && items::utf8_valid(b);
}

// Chinese text in GBK keeps nearly all its two-byte characters in the GB2312
// rows (both bytes 0xA1 or above); Latin-1 and other single-byte text paired
// up as GB18030 mostly does not (an accented letter before an ASCII letter).
bool reads_as_gb(std::string_view b) {
  std::size_t pairs = 0, gb2312 = 0;
  for (std::size_t i = 0; i < b.size();) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c < 0x81 || c == 0xFF || i + 1 >= b.size()) {
      ++i;
      continue;
    }
    const auto t = static_cast<unsigned char>(b[i + 1]);
    if (t >= 0x30 && t <= 0x39) {  // four-byte sequence
      i += 4;
      continue;
    }
    ++pairs;
    if (c >= 0xA1 && t >= 0xA1) ++gb2312;
    i += 2;
  }
  return pairs > 0 && gb2312 * 10 >= pairs * 9;
}

}  // namespace

bool bytes_valid_utf8_beyond_ascii(std::string_view bytes) { return valid_utf8_beyond_ascii(bytes); }

std::optional<std::string> html_meta_charset(std::string_view bytes) {
  if (const Encoding* e = meta_encoding(bytes)) return std::string(e->name);
  return std::nullopt;
}

DecodedHtml html_charset_detect(std::string_view bytes, std::optional<std::string_view> declared_label,
                                bool prefer_declared) {
  const Encoding* bom = bom_sniff(bytes);
  const Encoding* meta = meta_encoding(bytes);
  const Encoding* declared = declared_label ? encoding_for_label(*declared_label) : nullptr;

  DecodedHtml result;
  if (meta) result.conflict = (declared && declared != meta) || (bom && bom != meta);

  std::vector<const Encoding*> candidates;
  auto add = [&](const Encoding* e) {
    if (!e) return;
    for (auto* c : candidates)
      if (c == e) return;
    candidates.push_back(e);
  };
  add(bom);
  // Bytes that are valid UTF-8 beyond ASCII are UTF-8 whatever the page or
  // its server declares: a legacy decoding of them is mojibake that still
  // counts as clean.
  if (!bom && valid_utf8_beyond_ascii(bytes)) {
    if (meta && meta != encoding_utf8()) result.conflict = true;
    add(encoding_utf8());
  }
  if (prefer_declared) {
    add(declared);
    add(meta);
  } else {
    add(meta);
    add(declared);
  }
  add(encoding_utf8());

  std::optional<DecodedText> best;
  for (const Encoding* c : candidates) {
    DecodedText d = decode_bom_aware(c, bytes);
    const auto [r, n] = damage(d.text);
    if (r == 0 || static_cast<double>(r) / static_cast<double>(n) <= kAcceptRatio) {
      result.text = std::move(d.text);
      result.encoding = d.encoding->name;
      return result;
    }
    d.replacements = r;
    if (!best || r < best->replacements) best = std::move(d);
  }
  // Nothing declared decodes cleanly (or nothing is declared where the scan
  // looks): Chinese pages in GBK are the common case, tried last.
  if (const Encoding* gb = encoding_for_label("gb18030"); !bom && reads_as_gb(bytes)) {
    DecodedText d = decode_without_bom(gb, bytes);
    const auto [r, n] = damage(d.text);
    if (r == 0 || static_cast<double>(r) / static_cast<double>(n) <= kAcceptRatio) {
      result.text = std::move(d.text);
      result.encoding = gb->name;
      return result;
    }
  }
  result.text = std::move(best->text);
  result.encoding = best->encoding->name;
  result.lossy = true;
  return result;
}

}  // namespace varo
