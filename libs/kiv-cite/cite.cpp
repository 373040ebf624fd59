/*
 * Turns a bibliography entry's runs into plain text or escaped HTML, tells Western entries from
 * East Asian ones by language tag and script, and picks a single year out of free text. The script
 * tests walk UTF-8 through next_cp, which moves the caller's index itself, so their loops have no
 * increment. In entry_is_western a usable language tag decides alone; the title and name are
 * tested only without one. No state is kept between calls.
 */
#include "libs/kiv-cite/cite.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "libs/kiv-cite/text_util.h"
#include "libs/textkit/escape.h"
#include "libs/textkit/utf8.h"

namespace kiv::cite {

namespace detail {

// Needs i < s.size(), as U8_NEXT reads a byte before it tests the end. Malformed bytes yield
// U+FFFD and still advance i, so loops over bad text end.
char32_t next_cp(std::string_view s, std::size_t& i) {
  UChar32 c = 0;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(s.data(), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_cp(std::string& out, char32_t c) {
  char buf[4];
  int32_t n = 0;
  UBool err = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, static_cast<UChar32>(c), err);
  // U8_APPEND sets err for surrogates and values above U+10FFFF; those are dropped and out is left
  // as it was.
  if (!err) out.append(buf, static_cast<std::size_t>(n));
}

std::string trim_ws(std::string_view s) {
  std::size_t b = 0, e = s.size();
  // Unicode white space at both ends.
  while (b < e) {
    std::size_t j = b;
    char32_t c = next_cp(s, j);
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
    b = j;
  }
  while (e > b) {
    // White space such as U+3000 takes three bytes, so the last character is found by its start
    // byte and cut whole.
    std::size_t k = e - 1;
    k = textkit::utf8_char_start(s, k, b);
    std::size_t j = k;
    char32_t c = next_cp(s, j);
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
    e = k;
  }
  return std::string(s.substr(b, e - b));
}

// Bytes of multi-byte UTF-8 characters are all above 0x7F, so they pass unchanged and the length
// stays the same.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern is found at every position, so the loop below would not end.
  if (from.empty()) return s;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Skips the inserted text, so replacing "a" with "aa" does not match its own output again.
    pos += to.size();
  }
  return s;
}

}  // namespace detail

using detail::next_cp;

// ---- renderers ----

std::string cite_escape(std::string_view text) { return textkit::xml_escape(text); }

std::string cite_entry_text(const CiteEntry& e) {
  std::string body;
  for (const auto& r : e.runs) body += r.text;
  return e.label ? *e.label + " " + body : body;
}

std::string cite_entry_html(const CiteEntry& e) {
  std::string body;
  for (const auto& r : e.runs) {
    if (r.link) body += "<a href=\"" + cite_escape(*r.link) + "\">";
    if (r.bold) body += "<b>";
    if (r.italic) body += "<i>";
    if (r.superscript) body += "<sup>";
    body += cite_escape(r.text);
    // Tags close in the reverse of their opening order, which keeps the HTML nested properly.
    if (r.superscript) body += "</sup>";
    if (r.italic) body += "</i>";
    if (r.bold) body += "</b>";
    if (r.link) body += "</a>";
  }
  return e.label ? cite_escape(*e.label) + " " + body : body;
}

// ---- script tests ----

namespace {
// Kana and Hangul syllables count as well as Han ideographs; CJK punctuation and full-width forms
// do not.
bool is_cjk_cp(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x3134F) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}
bool is_latin_letter_cp(char32_t c) { return c < 0x250 && u_isUAlphabetic(static_cast<UChar32>(c)); }

// Expects a lower-case tag. Words must match whole; codes may also carry a subtag, so "zh-cn" and
// "zh_tw" match "zh" but "zhx" does not.
bool tag_is_kind(const std::string& tag, std::initializer_list<const char*> codes,
                 std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (tag == w) return true;
  for (std::string code : codes) {
    if (tag == code) return true;
    if (tag.size() > code.size() && tag.compare(0, code.size(), code) == 0 &&
        (tag[code.size()] == '-' || tag[code.size()] == '_'))
      return true;
  }
  return false;
}
}  // namespace

bool has_cjk(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (is_cjk_cp(next_cp(text, i))) return true;
  return false;
}

bool has_latin_letter(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (is_latin_letter_cp(next_cp(text, i))) return true;
  return false;
}

bool is_latin_name(std::string_view text) {
  bool any_alpha = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_cp(text, i);
    if (u_isUAlphabetic(static_cast<UChar32>(c))) any_alpha = true;
    if (is_latin_letter_cp(c)) continue;
    if (c == U' ' || c == U'\'' || c == U'\u2019' || c == U',' || c == U'-' || c == U'.') continue;
    return false;
  }
  // Punctuation alone, or an empty text, is not a name.
  return any_alpha;
}

bool entry_is_western(const std::optional<std::string>& language, const std::optional<std::string>& name,
                      const std::optional<std::string>& title) {
  if (language) {
    std::string tag = detail::ascii_lower(detail::trim_ws(*language));
    if (!tag.empty()) {
      if (tag_is_kind(tag, {"zh", "zho", "chi", "cn"}, {"chinese"})) return false;
      if (tag_is_kind(tag, {"ja", "jpn", "ko", "kor"}, {"japanese", "korean"})) return false;
      // Any other non-blank tag means Western, even "und", whatever the name and title hold.
      return true;
    }
  }
  if (!title || !has_latin_letter(*title) || has_cjk(*title)) return false;
  return name && is_latin_name(*name);
}

bool apa_names_equal(std::string_view a, std::string_view b) {
  std::string x = detail::trim_ws(a), y = detail::trim_ws(b);
  return x.size() == y.size() && detail::ascii_lower(x) == detail::ascii_lower(y);
}

// ---- year text ----

std::optional<std::string> bib_year_from_text(std::string_view text) {
  std::size_t first = text.find_first_of("0123456789");
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t end = text.find_first_not_of("0123456789", first);
  if (end == std::string_view::npos) end = text.size();
  std::string_view head = text.substr(0, first), tail = text.substr(end);
  // Exactly four digits: "98a" and "20201a" both stop here.
  if (end - first != 4) return std::nullopt;
  if (tail.find_first_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Catches "2019." and "2019-", which have no later digit for the test above to find.
  if (!tail.empty() && (tail[0] == '-' || tail[0] == '/' || tail[0] == '.')) return std::nullopt;
  if (head.empty() && tail.empty()) return std::nullopt;
  return std::string(text.substr(first, 4));
}

}  // namespace kiv::cite
