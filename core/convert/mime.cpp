/*
 * Turns the raw bytes of a mail message into a tree of Part values and decodes the texts in it.
 * parse runs a Parser, which reads a part's headers first, because the content type and transfer
 * encoding found there decide whether the body is split into children, decoded, or opened as an
 * embedded message. A part's content keeps its own charset until part_text converts it. The
 * functions for header text, addresses and dates each work on a single header value, apart from
 * the tree.
 */
#include "core/convert/mime.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>

#include "core/items/text_util.h"
#include "core/library/text.h"
#include "core/text/base64.h"
#include "core/web/encoding.h"
#include "core/web/html_markdown.h"

namespace varo::mime {

namespace {

// At this depth a multipart is no longer split but read as text, and an embedded message is not
// opened.
constexpr int kMaxDepth = 32;
// Counts the parts of the whole tree, root included; further children are dropped.
constexpr std::size_t kMaxParts = 10000;

std::string lower(std::string_view s) { return items::ascii_lower(s); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The next line without its line break; `pos` moves past the break.
std::string_view next_line(std::string_view s, std::size_t& pos) {
  const auto nl = s.find('\n', pos);
  std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
  pos = nl == std::string_view::npos ? s.size() : nl + 1;
  // Removing one "\r" makes CRLF and bare LF input look alike to the callers.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Accepts printable ASCII without blanks (33 to 126), so a body line such as "see this: x" is not
// taken for a header.
bool header_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 32 || c >= 127) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes quoted-printable: "=41" gives 4 * 16 + 1 = 65, "A". With `header` set it follows the
// encoded-word variant, where "_" is a blank and soft line breaks do not exist.
std::string qp_decode(std::string_view s, bool header) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_' && header) {
      out += ' ';
    } else if (c == '=' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else if (c == '=' && !header) {
      // A soft line break: "=" at the end of a line, blanks allowed before it.
      std::size_t j = i + 1;
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
      if (j < s.size() && s[j] == '\r') ++j;
      if (j < s.size() && s[j] == '\n') {
        // Leaves `i` on the line feed; the loop's own step then moves past it.
        i = j;
      } else if (j >= s.size()) {
        // A "=" with nothing but blanks after it up to the end of the input is dropped as well.
        i = j;
      } else {
        // Not a valid escape, so "=" is kept and the following characters are read normally: "=ZZ"
        // stays "=ZZ".
        out += c;
      }
    } else {
      out += c;
    }
  }
  return out;
}

std::string decode_charset(std::string_view bytes, std::string_view charset) {
  const Encoding* enc = charset.empty() ? nullptr : encoding_for_label(charset);
  if (!enc) {
    // Undeclared or unknown: UTF-8 when it is valid, else the usual legacy
    // default of mail software.
    if (library::is_valid_utf8(bytes)) return std::string(bytes);
    // For example, a lone byte 0xE9 is not valid UTF-8 and is read as "é".
    enc = encoding_windows_1252();
  }
  return decode_without_bom(enc, bytes).text;
}

// Parameters after the first ";" of a structured header value, with RFC 2231
// continuations and charsets and RFC 2047 words inside quoted values.
std::map<std::string, std::string> parse_params(std::string_view s) {
  // Values are collected first and joined afterwards, since the pieces of one parameter may arrive
  // in any order; the inner map sorts them by index.
  std::map<std::string, std::string> plain;
  std::map<std::string, std::map<int, std::pair<std::string, bool>>>
      parts;  // name -> index -> (value, extended)
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ';' || s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    const std::size_t ns = i;
    while (i < s.size() && s[i] != '=' && s[i] != ';') ++i;
    std::string name = lower(trim(s.substr(ns, i - ns)));
    // A word without "=" is skipped; the next round steps over the ";" it stopped at.
    if (i >= s.size() || s[i] != '=') continue;
    ++i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::string value;
    if (i < s.size() && s[i] == '"') {
      ++i;
      // Inside quotes ";" is ordinary text, and a backslash makes the next character literal, so
      // an escaped quote does not end the value.
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value += s[i++];
      }
      if (i < s.size()) ++i;
    } else {
      const std::size_t vs = i;
      while (i < s.size() && s[i] != ';') ++i;
      value = std::string(trim(s.substr(vs, i - vs)));
    }
    if (name.empty()) continue;
    // Three forms carry a star: "name*" is a whole extended value, "name*0" a plain piece and
    // "name*0*" an extended piece.
    const auto star = name.find('*');
    if (star == std::string::npos) {
      plain[name] = value;
      continue;
    }
    const std::string base = name.substr(0, star);
    std::string_view rest = std::string_view(name).substr(star + 1);
    int index = 0;
    bool extended = false;
    if (rest.empty()) {
      extended = true;
    } else {
      const auto star2 = rest.find('*');
      const std::string_view digits = rest.substr(0, star2);
      // At most three digits, which keeps std::stoi within range; a parameter with any other index
      // is ignored.
      if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        continue;
      index = std::stoi(std::string(digits));
      extended = star2 != std::string_view::npos;
    }
    parts[base][index] = {value, extended};
  }
  std::map<std::string, std::string> out;
  for (auto& [name, value] : plain) out[name] = decode_header_text(value);
  // Runs after the plain values are stored, so when both "filename" and "filename*" are given, the
  // extended one replaces the other.
  for (auto& [name, pieces] : parts) {
    std::string charset;
    std::string bytes;
    bool first = true;
    for (auto& [index, piece] : pieces) {
      std::string_view v = piece.first;
      // Only the first piece carries the charset prefix: "utf-8'en'%41b" gives the charset "utf-8"
      // and the value "%41b", which decodes to "Ab".
      if (piece.second && first) {
        // charset'language'value
        const auto q1 = v.find('\'');
        const auto q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
        if (q2 != std::string_view::npos) {
          charset = std::string(v.substr(0, q1));
          v = v.substr(q2 + 1);
        }
      }
      first = false;
      // Percent escapes count only in extended pieces; in a plain piece "%" is an ordinary
      // character.
      if (piece.second) {
        for (std::size_t k = 0; k < v.size(); ++k) {
          if (v[k] == '%' && k + 2 < v.size() && hex_value(v[k + 1]) >= 0 && hex_value(v[k + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(v[k + 1]) * 16 + hex_value(v[k + 2]));
            k += 2;
          } else {
            bytes += v[k];
          }
        }
      } else {
        bytes += v;
      }
    }
    // Converted only after all pieces are joined, because a multi-byte character may be split
    // between two of them.
    out[name] = decode_charset(bytes, charset);
  }
  return out;
}

// "text/HTML; charset=x" gives type "text", subtype "html" and one parameter. A value with no
// slash, or with a leading one, goes whole into the type with an empty subtype; an empty value
// leaves the type as it was.
void split_type(std::string_view value, Part& p) {
  const auto semi = value.find(';');
  const std::string mt = lower(trim(value.substr(0, semi)));
  const auto slash = mt.find('/');
  if (slash == std::string::npos || slash == 0) {
    if (!mt.empty()) {
      p.type = mt;
      p.subtype.clear();
      p.has_type = true;
    }
  } else {
    p.type = mt.substr(0, slash);
    p.subtype = std::string(trim(std::string_view(mt).substr(slash + 1)));
    p.has_type = true;
  }
  if (semi != std::string_view::npos) p.type_params = parse_params(value.substr(semi + 1));
}

// Lives for one parse call. `parts` is shared by all levels of the recursion, so the limit covers
// the whole message and not each multipart separately.
struct Parser {
  std::size_t parts = 0;

  // Reads one part, headers and body, and calls itself for nested ones. `any_header` is only ever
  // set to true, so the caller must start it as false; it tells real messages from plain text.
  Part parse_part(std::string_view bytes, int depth, bool& any_header) {
    Part p;
    ++parts;
    std::size_t pos = 0;
    // Headers up to the first empty line.
    while (pos < bytes.size()) {
      // Kept so that a line that turns out not to be a header can be given back to the body.
      const std::size_t line_start = pos;
      std::string_view line = next_line(bytes, pos);
      if (line.empty()) break;
      // A folded header line continues the previous one, joined by a single blank. Without a
      // previous header it falls through to the checks below.
      if ((line[0] == ' ' || line[0] == '\t') && !p.headers.empty()) {
        p.headers.back().second += ' ';
        p.headers.back().second += trim(line);
        continue;
      }
      const auto colon = line.find(':');
      if (colon == std::string_view::npos || !header_name_ok(line.substr(0, colon))) {
        // Not a header: the body starts here ("From " envelope lines are skipped).
        if (p.headers.empty() && line.starts_with("From ")) continue;
        pos = line_start;
        break;
      }
      p.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    if (!p.headers.empty()) any_header = true;
    // A view into the caller's bytes; children are cut from it without copying until their content
    // is stored.
    const std::string_view body = bytes.substr(std::min(pos, bytes.size()));
    if (const auto* ct = p.header("Content-Type")) split_type(*ct, p);
    if (const auto* cd = p.header("Content-Disposition")) {
      const auto semi = cd->find(';');
      p.disposition = lower(trim(std::string_view(*cd).substr(0, semi)));
      if (semi != std::string::npos)
        p.disposition_params = parse_params(std::string_view(*cd).substr(semi + 1));
    }
    const auto boundary = p.type_params.find("boundary");
    // A split multipart returns before any transfer decoding, so its own content is not filled and
    // the text sits in the children.
    if (p.multipart() && boundary != p.type_params.end() && !boundary->second.empty() && depth < kMaxDepth) {
      split_multipart(body, boundary->second, depth, p);
      return p;
    }
    if (p.multipart()) {
      // A multipart without a usable boundary is read as text.
      p.type = "text";
      p.subtype = "plain";
    }
    // A missing or unknown encoding leaves the body bytes unchanged.
    std::string cte;
    if (const auto* h = p.header("Content-Transfer-Encoding")) cte = lower(trim(*h));
    if (cte == "base64")
      p.content = base64_decode_lenient(body);
    else if (cte == "quoted-printable")
      p.content = qp_decode(body, false);
    else
      p.content = std::string(body);
    // Works on the decoded content, so a message wrapped in base64 can be opened too. If it has no
    // headers the inner part is discarded and only the content remains.
    if (p.type == "message" && p.subtype == "rfc822" && depth < kMaxDepth && parts < kMaxParts) {
      bool inner_header = false;
      Part inner = parse_part(p.content, depth + 1, inner_header);
      if (inner_header) {
        p.children.push_back(std::move(inner));
        p.nested_message = true;
      }
    }
    return p;
  }

  // Cuts the body at lines made of "--" and the boundary. With boundary "b", the body
  // "x\n--b\nA\n--b--\n" gives one part, "A": it starts at 6, the closing line is at 8, and the
  // line break at 7 is taken off.
  void split_multipart(std::string_view body, const std::string& boundary, int depth, Part& p) {
    const std::string dash = "--" + boundary;
    std::size_t pos = 0;
    // Empty until the first delimiter, so text before that line is not made into a part.
    std::optional<std::size_t> part_start;
    while (pos < body.size()) {
      const std::size_t line_start = pos;
      std::string_view line = next_line(body, pos);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
      if (!line.starts_with(dash)) continue;
      const std::string_view after = line.substr(dash.size());
      const bool closing = after.starts_with("--");
      // The boundary must be the whole line apart from a closing "--": with boundary "b", the line
      // "--b2" is ordinary text. Nested multiparts often use boundaries that begin alike.
      if (!after.empty() && !closing) continue;
      if (part_start)
        add_child(body.substr(*part_start, trim_break(body, *part_start, line_start)), depth, p);
      if (closing) return;
      part_start = pos;
    }
    // Without a closing delimiter, as in a cut-off message, the rest of the body is the last part.
    if (part_start && *part_start < body.size()) add_child(body.substr(*part_start), depth, p);
  }

  // The length of a part ending at a delimiter line: the line break before
  // the delimiter belongs to the delimiter.
  static std::size_t trim_break(std::string_view body, std::size_t start, std::size_t delimiter) {
    // When two delimiter lines follow each other, `start` equals `delimiter` and the length is 0;
    // the comparisons keep `end` from moving before the start.
    std::size_t end = delimiter;
    if (end > start && body[end - 1] == '\n') --end;
    if (end > start && body[end - 1] == '\r') --end;
    return end - start;
  }

  void add_child(std::string_view bytes, int depth, Part& p) {
    if (parts >= kMaxParts) return;
    // A part inside a multipart may lack headers altogether, so the result is not looked at.
    bool ignored = false;
    p.children.push_back(parse_part(bytes, depth + 1, ignored));
  }
};

// One encoded word "=?charset?B|Q?text?=" at `i`; its decoded text and end.
std::optional<std::pair<std::string, std::size_t>> encoded_word(std::string_view s, std::size_t i) {
  if (s.compare(i, 2, "=?") != 0) return std::nullopt;
  const auto q1 = s.find('?', i + 2);
  // Exactly one character must stand between the two question marks.
  if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
  const char enc = static_cast<char>(std::toupper(static_cast<unsigned char>(s[q1 + 1])));
  if (enc != 'B' && enc != 'Q') return std::nullopt;
  // The search starts after the second "?" of the prefix. Otherwise, in "=?utf-8?Q?=41?=", that
  // "?" and the first "=" of the text would be taken as the end.
  const auto end = s.find("?=", q1 + 3);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view charset = s.substr(i + 2, q1 - i - 2);
  // Cuts off a language tag, as in "utf-8*en".
  if (const auto star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  const std::string_view text = s.substr(q1 + 3, end - q1 - 3);
  if (text.find(' ') != std::string_view::npos) return std::nullopt;
  const std::string bytes = enc == 'B' ? base64_decode_lenient(text) : qp_decode(text, true);
  return std::pair{decode_charset(bytes, charset), end + 2};
}

}  // namespace

// Names compare without regard to case and the first match wins. The pointer refers into `headers`
// and is valid only while that list is unchanged.
const std::string* Part::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (items::ascii_iequals(n, name)) return &v;
  return nullptr;
}

// Gives nothing when the top level has no header at all; headers found only in nested parts do not
// count.
std::optional<Part> parse(std::string_view bytes) {
  Parser parser;
  bool any_header = false;
  Part p = parser.parse_part(bytes, 0, any_header);
  if (!any_header) return std::nullopt;
  return p;
}

std::string decode_header_text(std::string_view raw) {
  std::string out;
  std::size_t i = 0;
  bool last_was_word = false;
  // Where the current run of blanks began in `out`. Blanks are written at once and cut off again
  // only if a second encoded word follows, so two words "a" and "b" give "ab", while a word "a"
  // before plain "b" gives "a b".
  std::size_t pending_blank_start = std::string::npos;
  while (i < raw.size()) {
    if (auto w = encoded_word(raw, i)) {
      // White space between two encoded words is not part of the text.
      if (last_was_word && pending_blank_start != std::string::npos) out.resize(pending_blank_start);
      out += w->first;
      i = w->second;
      last_was_word = true;
      pending_blank_start = std::string::npos;
      continue;
    }
    const char c = raw[i];
    if (c == ' ' || c == '\t') {
      if (pending_blank_start == std::string::npos) pending_blank_start = out.size();
    } else {
      last_was_word = false;
      pending_blank_start = std::string::npos;
    }
    out += c;
    ++i;
  }
  // Text outside encoded words was copied byte by byte and may not be valid UTF-8, so the whole
  // result is passed through here.
  return library::utf8_lossy(out);
}

namespace {

// Tokens of an address list: quoted strings, comments, specials and atoms.
struct AddrScanner {
  std::string_view s;
  std::size_t i = 0;

  void skip_blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  }
  // Must be called at "(". The outer parentheses are dropped and inner ones kept: "(a (b) c)"
  // gives "a (b) c". An unclosed comment runs to the end of the text.
  std::string comment() {
    std::string out;
    int level = 0;
    while (i < s.size()) {
      const char c = s[i++];
      if (c == '\\' && i < s.size()) {
        out += s[i++];
      } else if (c == '(') {
        if (level++ > 0) out += c;
      } else if (c == ')') {
        if (--level == 0) break;
        out += c;
      } else {
        out += c;
      }
    }
    return out;
  }
  // Must be called at the opening quote, which is skipped unchecked; a missing closing quote makes
  // the string run to the end.
  std::string quoted() {
    std::string out;
    ++i;
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      out += s[i++];
    }
    if (i < s.size()) ++i;
    return out;
  }
};

std::string collapse(std::string_view s) { return items::collapse_whitespace(s); }

}  // namespace

// Gathers words in `phrase` and comments in `comment_text` until a separator or an angle bracket
// decides what they were. Gives nothing when no entry was found.
std::optional<std::vector<Address>> parse_address_list(std::string_view raw) {
  AddrScanner sc{raw};
  std::vector<Address> out;
  std::string phrase;
  std::string comment_text;
  bool in_group = false;
  auto finish_plain = [&] {
    // An address without angle brackets: the phrase is the address.
    const std::string text = collapse(phrase);
    if (!text.empty()) {
      Address a;
      // Text with "@" or without a blank, such as "root", is an address, and its comment supplies
      // the name. Text such as "Mail Team" is a name with no address.
      if (text.find('@') != std::string::npos || text.find(' ') == std::string::npos) {
        a.address = text;
        a.name = decode_header_text(collapse(comment_text));
      } else {
        a.name = decode_header_text(text);
      }
      out.push_back(std::move(a));
    }
    phrase.clear();
    comment_text.clear();
  };
  while (sc.i < raw.size()) {
    const char c = raw[sc.i];
    if (c == '"') {
      const std::string q = sc.quoted();
      phrase += q.find("=?") != std::string::npos ? decode_header_text(q) : q;
    } else if (c == '(') {
      comment_text += sc.comment();
    } else if (c == '<') {
      ++sc.i;
      // Without a closing ">" the rest of the input is the address.
      const auto close = raw.find('>', sc.i);
      const std::string_view addr =
          raw.substr(sc.i, close == std::string_view::npos ? std::string_view::npos : close - sc.i);
      sc.i = close == std::string_view::npos ? raw.size() : close + 1;
      Address a;
      a.name = decode_header_text(collapse(phrase));
      a.address = collapse(addr);
      if (a.address.starts_with("mailto:")) a.address.erase(0, 7);
      out.push_back(std::move(a));
      // Must be cleared here, or the next comma would make finish_plain add the display name as a
      // second entry.
      phrase.clear();
      comment_text.clear();
      // Anything up to the next separator belongs to nobody.
      while (sc.i < raw.size() && raw[sc.i] != ',' && raw[sc.i] != ';') ++sc.i;
    } else if (c == ':' && !in_group) {
      // A group: its name is not shown.
      in_group = true;
      phrase.clear();
      comment_text.clear();
      ++sc.i;
    } else if (c == ';' && in_group) {
      // The ";" ends the last member as well as the group, since no comma follows that member.
      finish_plain();
      in_group = false;
      ++sc.i;
    } else if (c == ',') {
      finish_plain();
      ++sc.i;
    } else {
      phrase += c;
      ++sc.i;
    }
  }
  // The last entry has no separator after it.
  finish_plain();
  if (out.empty()) return std::nullopt;
  return out;
}

// Splits the value into words at blanks and commas, leaving out comments, then reads day, month,
// year, time and an optional zone in that order. Any required field that does not fit gives no
// date.
std::optional<DateTime> parse_date(std::string_view raw) {
  std::vector<std::string> words;
  std::string cur;
  int paren = 0;
  for (char c : raw) {
    if (c == '(') ++paren;
    if (paren > 0) {
      if (c == ')') --paren;
      continue;
    }
    if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n') {
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
  auto all_digits = [](std::string_view s) {
    // The limit of four digits keeps every std::stoi below within range.
    return !s.empty() && s.size() <= 4 && std::all_of(s.begin(), s.end(), ::isdigit);
  };
  std::size_t w = 0;
  if (w < words.size() && !all_digits(words[w])) ++w;  // day of week
  // Ensures that the words up to w + 3, the time, exist before they are indexed.
  if (w + 4 > words.size() || !all_digits(words[w])) return std::nullopt;
  DateTime d;
  d.day = std::stoi(words[w]);
  // Three letters are enough, so a full name such as "September" also matches.
  const std::string mon = lower(std::string_view(words[w + 1]).substr(0, 3));
  d.month = 0;
  for (int m = 0; m < 12; ++m)
    if (mon == months[m]) d.month = m + 1;
  if (d.month == 0 || !all_digits(words[w + 2])) return std::nullopt;
  d.year = std::stoi(words[w + 2]);
  // Short years are completed: 49 becomes 2049, 50 becomes 1950, and the three-digit 103 becomes
  // 2003.
  if (words[w + 2].size() <= 2)
    d.year += d.year < 50 ? 2000 : 1900;
  else if (words[w + 2].size() == 3)
    d.year += 1900;
  // hh:mm[:ss]
  const std::string& t = words[w + 3];
  std::vector<std::string> hms;
  std::size_t start = 0;
  while (true) {
    const auto c = t.find(':', start);
    hms.push_back(t.substr(start, c == std::string::npos ? std::string::npos : c - start));
    if (c == std::string::npos) break;
    start = c + 1;
  }
  if (hms.size() < 2 || hms.size() > 3) return std::nullopt;
  for (const auto& x : hms)
    if (!all_digits(x) || x.size() > 2) return std::nullopt;
  d.hour = std::stoi(hms[0]);
  d.minute = std::stoi(hms[1]);
  d.second = hms.size() == 3 ? std::stoi(hms[2]) : 0;
  // Second 60 is let through because leap seconds are written that way.
  if (d.day < 1 || d.day > 31 || d.hour > 23 || d.minute > 59 || d.second > 60) return std::nullopt;
  if (w + 4 < words.size()) {
    const std::string& z = words[w + 4];
    // "-0530" gives zone_behind true, 5 hours and 30 minutes.
    if ((z[0] == '+' || z[0] == '-') && z.size() == 5 && all_digits(z.substr(1))) {
      d.zone_behind = z[0] == '-';
      d.zone_hours = std::stoi(z.substr(1, 2));
      d.zone_minutes = std::stoi(z.substr(3, 2));
    } else {
      static const std::pair<const char*, int> zones[] = {{"EST", 5}, {"EDT", 4}, {"CST", 6}, {"CDT", 5},
                                                          {"MST", 7}, {"MDT", 6}, {"PST", 8}, {"PDT", 7}};
      // These names all lie behind UTC. A zone that matches neither form does not reject the date;
      // the zone fields keep their initial values.
      for (const auto& [name, hours] : zones)
        if (items::ascii_iequals(z, name)) {
          d.zone_behind = true;
          d.zone_hours = hours;
        }
    }
  }
  return d;
}

// The transfer encoding is already undone in `content`, so only the charset is left to convert
// here.
std::string part_text(const Part& part) {
  const auto cs = part.type_params.find("charset");
  return decode_charset(part.content, cs == part.type_params.end() ? std::string() : cs->second);
}

namespace {

void plain_walk(const GumboNode* node, std::string& out) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
      node->type == GUMBO_NODE_CDATA) {
    out += node->v.text.text;
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return;
  // The node's data is a union, so the type must decide which child list is read.
  const GumboVector* children =
      node->type == GUMBO_NODE_DOCUMENT ? &node->v.document.children : &node->v.element.children;
  if (node->type == GUMBO_NODE_ELEMENT) {
    switch (node->v.element.tag) {
      case GUMBO_TAG_HEAD:
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_TEMPLATE:
        // Returns before the children are visited, so titles, styles and scripts do not reach the
        // text.
        return;
      case GUMBO_TAG_BR:
        out += '\n';
        return;
      default:
        break;
    }
  }
  for (unsigned i = 0; i < children->length; ++i)
    plain_walk(static_cast<const GumboNode*>(children->data[i]), out);
  // Added after the children, so the break follows the paragraph's text.
  if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_P) out += '\n';
}

}  // namespace

std::string html_to_plain(std::string_view html) {
  // Checked before parsing because plain_walk recurses once per nested element; deeply nested
  // input takes the path without a tree.
  if (html_nesting_estimate(html) > kMaxTagNesting) return html_without_tags(html);
  GumboOutput* g = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::string out;
  plain_walk(g->document, out);
  // Frees the whole tree; plain_walk has copied the text into `out` by now.
  gumbo_destroy_output(&kGumboDefaultOptions, g);
  return out;
}

}  // namespace varo::mime
