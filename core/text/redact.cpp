/*
 * Replaces credentials in free text with "***" in three passes, each working on the result of the
 * one before: web addresses, then key-value pairs, then bare tokens after a scheme word. The
 * address pass finds a candidate, leaves sentence punctuation at its end outside, and hands the
 * rest to url_mask. That function splits the address by hand and masks by position when the host
 * does not look like one. The patterns are compiled on first use and shared by later calls.
 */
#include "core/text/redact.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace varo {
namespace {

// Printable ASCII without the double and single quote, comma, semicolon and
// ampersand (and, for cookie names, the equals sign), written out because
// the engine has no class intersection.
#define VALUE_CHARS R"([\x21\x23-\x25\x28-\x2B\x2D-\x3A\x3C-\x7E])"
#define NAME_CHARS R"([\x21\x23-\x25\x28-\x2B\x2D-\x3A\x3C\x3E-\x7E])"

const RE2& address_re() {
  static const RE2 re(R"((?i)\b[a-z][a-z0-9+.-]*://[^\s"'<>，。；：！？、（）【】「」《》]+)");
  return re;
}
// Group 1 holds the key, separator and opening quote, which the replacement puts back. A scheme
// word after it lies outside the group and is masked too, so "Authorization: Bearer abc" becomes
// "Authorization: ***". The repeated tail takes further cookie pairs, so "Cookie: a=1; b=2" ends
// in one mask.
const RE2& keyvalue_re() {
  static const RE2 re(
      R"((?i)(["']?\b(?:proxy-authorization|authorization|set-cookie|cookie|x-api-key|api-key|api_key|apikey|access_token|refresh_token|client_secret|password|passwd|secret)["']?\s*[:=]\s*["']?)(?:(?:bearer|basic|digest|token)\s+)?)" VALUE_CHARS
      R"(+(?:;\s*)" NAME_CHARS R"(+=)" VALUE_CHARS R"(*)*)");
  return re;
}
// Here the scheme word is in group 1 and stays: "bearer abc123" becomes "bearer ***".
const RE2& token_re() {
  static const RE2 re(R"((?i)\b((?:bearer|basic)\s+)[A-Za-z0-9._~+/=%-]+)");
  return re;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// How many trailing bytes of a matched address are sentence punctuation
// rather than part of the address.
size_t trailing_cut(std::string_view m) {
  static const std::string_view wide[] = {"！", "）", "，", "：", "；", "？", "、", "。"};
  size_t end = m.size();
  for (;;) {
    std::string_view cur = m.substr(0, end);
    if (cur.empty()) break;
    char last = cur.back();
    if (std::string_view("!,.:;?").find(last) != std::string_view::npos) {
      --end;
      continue;
    }
    bool cut = false;
    for (auto w : wide)
      if (ends_with(cur, w)) {
        end -= w.size();
        cut = true;
        break;
      }
    if (cut) continue;
    char open = last == ')' ? '(' : last == ']' ? '[' : last == '}' ? '{' : 0;
    if (open) {
      // A closing bracket is cut while closers outnumber openers, so "/Foo_(bar)" keeps its
      // bracket. The counts are taken afresh each round because the text has shrunk.
      auto opens = std::count(cur.begin(), cur.end(), open);
      auto closes = std::count(cur.begin(), cur.end(), last);
      if (opens < closes) {
        --end;
        continue;
      }
    }
    break;
  }
  return m.size() - end;
}

// Keeps names and masks values: "a=1&flag&b=2" gives "a=***&***&b=***". The split is at the first
// "=", so a value containing another one is masked whole. An empty query still gives "***".
std::string mask_query(std::string_view q) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t amp = q.find('&', start);
    std::string_view pair = q.substr(start, amp == std::string_view::npos ? q.npos : amp - start);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos)
      out += "***";
    else
      out += std::string(pair.substr(0, eq + 1)) + "***";
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out;
}

bool host_char_ok(unsigned char c) {
  // Brackets and colons admit IPv6 literals and ports, and bytes from 0x80 admit host names
  // outside ASCII. The unsigned parameter matters, since isalnum is undefined for negative values.
  return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']' ||
         c == '%' || c >= 0x80;
}

}  // namespace

std::string url_mask(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  std::string_view scheme = url.substr(0, sep);
  std::string_view rest = url.substr(sep + 3);
  size_t auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view tail = auth_end == std::string_view::npos ? "" : rest.substr(auth_end);
  // The last "@" ends the user information, so a password that contains one is masked entirely.
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  bool ok = !scheme.empty() && !host.empty() &&
            std::all_of(host.begin(), host.end(), [](char c) { return host_char_ok(c); });
  if (!ok) {
    // Not a well-formed address: mask by position.
    std::string s(url);
    size_t qpos = s.find_first_of("?#", sep + 3);
    // The search stops at the query or fragment, so an "@" in there is not taken for the end of
    // the user information.
    size_t last_at = s.rfind('@', qpos == std::string::npos ? std::string::npos : qpos);
    if (last_at != std::string::npos && last_at > sep + 3)
      s = s.substr(0, sep + 3) + "***" + s.substr(last_at);
    // Looked up again because the mask above has changed the string's length.
    qpos = s.find_first_of("?#", sep + 3);
    if (qpos != std::string::npos) s = s.substr(0, qpos + 1) + "***";
    return s;
  }
  std::string out(scheme);
  out += "://";
  if (at != std::string_view::npos) out += "***@";
  out += host;
  size_t q = tail.find('?');
  size_t f = tail.find('#');
  // npos is the largest size_t, so min picks whichever mark exists and comes first, or the whole
  // tail. A "?" after "#" is part of the fragment and is covered by its mask.
  std::string_view path = tail.substr(0, std::min(q, f));
  out += path;
  if (q != std::string_view::npos && (f == std::string_view::npos || q < f)) {
    std::string_view query = tail.substr(q + 1, f == std::string_view::npos ? tail.npos : f - q - 1);
    out += '?';
    out += mask_query(query);
  }
  if (f != std::string_view::npos) out += "#***";
  return out;
}

std::string redact_text(std::string_view text) {
  std::string cur(text);
  // 1. Addresses, with trailing sentence punctuation kept outside.
  {
    // The matches point into the buffer of cur, so the result grows in a separate string and cur
    // is replaced after the loop.
    re2::StringPiece input(cur);
    re2::StringPiece m;
    std::string out;
    size_t pos = 0;
    bool any = false;
    while (pos <= cur.size() && address_re().Match(input, pos, cur.size(), RE2::UNANCHORED, &m, 1)) {
      any = true;
      size_t start = m.data() - cur.data();
      std::string_view match(m.data(), m.size());
      size_t cut = trailing_cut(match);
      out.append(cur, pos, start - pos);
      out += url_mask(match.substr(0, match.size() - cut));
      out += match.substr(match.size() - cut);
      pos = start + m.size();
      if (m.empty()) ++pos;
    }
    if (any) {
      if (pos < cur.size()) out.append(cur, pos);
      cur = std::move(out);
    }
  }
  // 2. Key-value pairs keep their key, separator and opening quote.
  RE2::GlobalReplace(&cur, keyvalue_re(), R"(\1***)");
  // 3. Bare tokens after a scheme word.
  RE2::GlobalReplace(&cur, token_re(), R"(\1***)");
  return cur;
}

}  // namespace varo
