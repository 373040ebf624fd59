/*
 * Cuts raw HTML into tokens, decodes and escapes character references, and judges URL schemes.
 * cut_raw_html walks its input once and gives up on the whole of it with nullopt at a construct it
 * can't read. Attribute values leave it decoded through decode_entity, while text tokens stay
 * undecoded, which is the form escape_raw_text takes. url_is_safe decodes no references itself, so
 * it has to be given the decoded value.
 */
#include <cctype>
#include <cstdint>

#include "libs/kiv-doc-html/html_writer.h"
#include "libs/textkit/escape.h"
#include "libs/textkit/utf8.h"

namespace kiv::html {

namespace {

// The cast is needed because isalnum has undefined behaviour for negative char values.
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string decode_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '&')
      if (auto d = decode_entity(v.substr(i + 1))) {
        out += d->first;
        // The count excludes the "&", so i lands on the reference's last byte and ++i steps past
        // it: for "&lt;b" i goes from 0 to 3, then to "b".
        i += d->second;
        continue;
      }
    out += v[i];
  }
  return out;
}

}  // namespace

std::string html_escape_text(std::string_view s) { return textkit::xml_escape(s, textkit::kXmlAngles); }

std::string html_escape_attr(std::string_view s) {
  std::string out;
  // Quotes are replaced after the text escape; the other way round, the "&" of &quot; would be
  // escaped again.
  for (char c : html_escape_text(s)) {
    if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// A numeric reference may lack its ";": "#65x" gives "A" and 3 bytes used. A named one needs it,
// and names match by exact case.
std::optional<std::pair<std::string, std::size_t>> decode_entity(std::string_view s) {
  if (!s.empty() && s[0] == '#') {
    bool hex = s.size() > 1 && (s[1] == 'x' || s[1] == 'X');
    std::size_t i = hex ? 2 : 1;
    std::size_t b = i;
    std::uint64_t v = 0;
    bool overflow = false;
    while (i < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[i]))
                                : std::isdigit(static_cast<unsigned char>(s[i])))) {
      int d = std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : (std::tolower(s[i]) - 'a' + 10);
      v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
      // The flag stays set, so a digit run long enough to wrap v can't come back into range.
      if (v > 0x10FFFF) overflow = true;
      ++i;
    }
    if (i == b) return std::nullopt;
    if (i < s.size() && s[i] == ';') ++i;
    std::string out;
    // Zero, surrogates and values past U+10FFFF have no valid character and become U+FFFD.
    if (overflow || v == 0 || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
    textkit::utf8_append(out, static_cast<char32_t>(v));
    return std::make_pair(out, i);
  }
  std::size_t semi = s.find(';');
  if (semi == std::string_view::npos || semi == 0 || semi > 10) return std::nullopt;
  std::string name(s.substr(0, semi));
  static const std::map<std::string, std::string> names = {
      {"amp", "&"},   {"AMP", "&"},   {"lt", "<"},   {"LT", "<"},       {"gt", ">"},         {"GT", ">"},
      {"quot", "\""}, {"QUOT", "\""}, {"apos", "'"}, {"colon", ":"},    {"sol", "/"},        {"period", "."},
      {"lpar", "("},  {"rpar", ")"},  {"Tab", "\t"}, {"NewLine", "\n"}, {"nbsp", "\xC2\xA0"}};
  auto it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return std::make_pair(it->second, semi + 1);
}

std::string escape_raw_text(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      std::string_view rest = s.substr(i + 1);
      // A well-formed reference ended by ";" is kept for the browser.
      std::size_t semi = rest.substr(0, 12).find(';');
      bool well_formed = false;
      if (semi != std::string_view::npos && semi > 0) {
        std::string_view body = rest.substr(0, semi);
        if (body[0] == '#') {
          bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
          std::string_view digits = body.substr(hex ? 2 : 1);
          well_formed = !digits.empty();
          for (char d : digits)
            well_formed = well_formed && (hex ? std::isxdigit(static_cast<unsigned char>(d))
                                              : std::isdigit(static_cast<unsigned char>(d)));
        } else {
          // Any alphanumeric name counts here, known or not, so "&bogus;" is kept although
          // decode_entity rejects it.
          well_formed = true;
          for (char d : body) well_formed = well_formed && is_alnum(d);
        }
      }
      if (well_formed) {
        // Only the ampersand is written; the body holds just "#", letters and digits, which the
        // next passes copy unchanged.
        out += '&';
      } else if (!rest.empty() && rest[0] == '#') {
        if (auto d = decode_entity(rest)) {
          // The decoded character may itself be markup, so it is escaped: "&#60x" becomes "&lt;x".
          out += html_escape_text(d->first);
          i += d->second;
        } else {
          out += "&amp;";
        }
      } else {
        out += "&amp;";
      }
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::vector<RawToken>> cut_raw_html(std::string_view s) {
  std::vector<RawToken> out;
  std::string text;
  // Called just before a tag or comment is pushed and at the end, so text tokens are never empty
  // and never adjacent.
  auto flush = [&] {
    if (!text.empty()) out.push_back(RawToken{RawToken::Text, text, {}});
    text.clear();
  };
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '<') {
      text += s[i++];
      continue;
    }
    std::string_view rest = s.substr(i + 1);
    if (rest.rfind("!--", 0) == 0) {
      // The search starts after "<!--", so the opening's own dashes can't serve as the end.
      std::size_t e = s.find("-->", i + 4);
      if (e == std::string_view::npos) return std::nullopt;
      flush();
      out.push_back(RawToken{RawToken::Comment, {}, {}});
      i = e + 3;
      continue;
    }
    if (!rest.empty() && (rest[0] == '!' || rest[0] == '?')) return std::nullopt;
    if (!rest.empty() && rest[0] == '/') {
      std::size_t j = i + 2;
      while (j < s.size() && is_alnum(s[j])) ++j;
      // No name follows "</", so only the "<" is taken as text and scanning resumes at the slash.
      if (j == i + 2) {
        text += s[i++];
        continue;
      }
      std::string name = lower(std::string(s.substr(i + 2, j - i - 2)));
      while (j < s.size() && is_space(s[j])) ++j;
      if (j >= s.size() || s[j] != '>') return std::nullopt;
      flush();
      out.push_back(RawToken{RawToken::EndTag, name, {}});
      i = j + 1;
      continue;
    }
    if (rest.empty() || !std::isalpha(static_cast<unsigned char>(rest[0]))) {
      text += s[i++];
      continue;
    }
    std::size_t j = i + 1;
    while (j < s.size() && is_alnum(s[j])) ++j;
    RawToken t{RawToken::StartTag, lower(std::string(s.substr(i + 1, j - i - 1))), {}};
    bool closed = false;
    while (j < s.size()) {
      // A slash between attributes counts as a blank, which makes "<br/>" equal to "<br>".
      if (is_space(s[j]) || s[j] == '/') {
        ++j;
        continue;
      }
      if (s[j] == '>') {
        closed = true;
        ++j;
        break;
      }
      // Past this check at least one character belongs to the name, so the loop advances on each
      // pass.
      if (s[j] == '"' || s[j] == '\'' || s[j] == '<' || s[j] == '=') return std::nullopt;
      std::size_t nb = j;
      while (j < s.size() && !is_space(s[j]) && s[j] != '"' && s[j] != '\'' && s[j] != '/' && s[j] != '=' &&
             s[j] != '>')
        ++j;
      std::string name = lower(std::string(s.substr(nb, j - nb)));
      // k looks ahead for "=" while j stays behind the name. In "a b=1" no "=" follows a, so it
      // gets an empty value and b is read next.
      std::size_t k = j;
      while (k < s.size() && is_space(s[k])) ++k;
      std::string value;
      if (k < s.size() && s[k] == '=') {
        ++k;
        while (k < s.size() && is_space(s[k])) ++k;
        if (k < s.size() && (s[k] == '"' || s[k] == '\'')) {
          char q = s[k];
          std::size_t e = s.find(q, k + 1);
          if (e == std::string_view::npos) return std::nullopt;
          value = decode_value(s.substr(k + 1, e - k - 1));
          j = e + 1;
        } else {
          // An unquoted value ends only at a blank or ">", so slashes belong to it: "x=1/>" gives
          // "1/".
          std::size_t vb = k;
          while (k < s.size() && !is_space(s[k]) && s[k] != '>') ++k;
          value = decode_value(s.substr(vb, k - vb));
          j = k;
        }
      }
      // Repeated names are all kept, in source order.
      t.attrs.emplace_back(name, value);
    }
    if (!closed) return std::nullopt;
    flush();
    out.push_back(std::move(t));
    i = j;
  }
  flush();
  return out;
}

bool url_is_safe(std::string_view url) {
  std::size_t b = 0;
  while (b < url.size()) {
    unsigned char c = static_cast<unsigned char>(url[b]);
    if (c < 0x20 || c == 0x7F || c == ' ')
      ++b;
    else if (url.compare(b, 3, "\xC2\xA0") == 0 || url.compare(b, 3, "\xE3\x80\x80") == 0)
      b += url.compare(b, 2, "\xC2\xA0") == 0 ? 2 : 3;
    else
      break;
  }
  if (b >= url.size()) return false;
  std::string_view v = url.substr(b);
  std::string cleaned;
  // Blanks and control characters are removed throughout, so "java script:x" is judged by the
  // scheme "javascript" and refused.
  for (char c : v) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ' ') continue;
    cleaned += c;
  }
  // A colon after the first "/", "?" or "#" belongs to no scheme: "a/b:c" counts as relative and
  // passes.
  std::size_t cut = cleaned.find_first_of("/?#");
  std::string head = cleaned.substr(0, cut);
  std::size_t colon = head.find(':');
  if (colon == std::string::npos) return true;
  std::string scheme = lower(head.substr(0, colon));
  if (scheme == "http" || scheme == "https") return true;
  // Tested on v, not on the cleaned text: the first 11 characters must read "data:image/" in any
  // case, so a blank among them refuses the URL.
  if (scheme == "data") return lower(std::string(v.substr(0, 11))) == "data:image/";
  return false;
}

}  // namespace kiv::html
