/*
 * Splits absolute URLs into UrlParts, resolves references against a base, and decodes queries and
 * host names. url_parse checks the scheme and hands the rest to split_rest; url_join tries
 * url_parse first, then runs split_rest on the reference and fills the gaps from the base. Both
 * pass hierarchical paths through remove_dot_segments. Queries stay encoded in UrlParts and are
 * decoded on each query_pairs or query_value call.
 */
#include "core/items/url_parts.h"

#include <cstdint>

#include "libs/textkit/utf8.h"

namespace varo::items {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lower_str(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = lower(c);
  return r;
}

bool is_scheme_char(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits "//authority/path?query#fragment" (after the scheme's colon).
bool split_rest(std::string_view rest, UrlParts& u) {
  // Web URLs accept back slashes like slashes in the authority marker.
  if (auto f = rest.find('#'); f != std::string_view::npos) {
    u.fragment = std::string(rest.substr(f + 1));
    rest = rest.substr(0, f);
  }
  // The fragment is already cut off, so a '?' inside it is not taken for a query: "p#a?b" has the
  // fragment "a?b" and no query.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    u.has_authority = true;
    rest.remove_prefix(2);
    size_t end = rest.find('/');
    std::string_view auth = rest.substr(0, end);
    // With no slash after the authority the path is empty here and becomes "/" below.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // User information up to the last '@' is dropped and stored nowhere, so text() does not
    // reproduce it.
    if (auto at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
    std::string_view host = auth;
    // A bracketed IPv6 host contains colons itself, so the port is looked for after the ']':
    // "[::1]:8080" gives host "[::1]" and port "8080".
    if (!auth.empty() && auth[0] == '[') {
      auto close = auth.find(']');
      if (close == std::string_view::npos) return false;
      host = auth.substr(0, close + 1);
      auto tail = auth.substr(close + 1);
      if (!tail.empty()) {
        if (tail[0] != ':') return false;
        u.port = std::string(tail.substr(1));
      }
    } else if (auto colon = auth.rfind(':'); colon != std::string_view::npos) {
      host = auth.substr(0, colon);
      u.port = std::string(auth.substr(colon + 1));
    }
    // An empty port passes, so "h:" is accepted and reads like "h".
    for (char c : u.port)
      if (c < '0' || c > '9') return false;
    for (char c : host)
      if (c == ' ' || c == '\t' || c == '\n' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '|')
        return false;
    u.host = lower_str(host);
    u.path = rest.empty() ? "/" : std::string(rest);
  } else {
    u.path = std::string(rest);
  }
  return true;
}

std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string> out;
  bool absolute = !path.empty() && path[0] == '/';
  size_t i = absolute ? 1 : 0;
  bool trailing = false;
  // The bound includes path.size(), so a final slash yields one last empty segment and "/a/" keeps
  // its slash.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    std::string_view seg = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    trailing = false;
    if (seg == "..") {
      // A ".." with nothing left to remove is dropped, so "/../a" becomes "/a".
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else {
      out.emplace_back(seg);
    }
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  std::string r = absolute ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) r += "/";
    r += out[k];
  }
  // A path ending in a dot segment names a folder: "/a/b/.." leaves "a" and becomes "/a/".
  if (trailing && !r.empty() && r.back() != '/') r += "/";
  return r;
}

}  // namespace

std::string UrlParts::text() const {
  std::string s = scheme + ":";
  if (has_authority) {
    s += "//" + host;
    if (!port.empty()) s += ":" + port;
  }
  s += path;
  // Tests presence, not content, so an empty query still writes its "?".
  if (query) s += "?" + *query;
  if (fragment) s += "#" + *fragment;
  return s;
}

std::vector<std::pair<std::string, std::string>> UrlParts::query_pairs() const {
  return query ? form_decode(*query) : std::vector<std::pair<std::string, std::string>>{};
}

std::optional<std::string> UrlParts::query_value(std::string_view key) const {
  // A key without '=' yields an empty string, which differs from the nothing returned for a
  // missing key.
  for (auto& [k, v] : query_pairs())
    if (k == key) return v;
  return std::nullopt;
}

std::optional<UrlParts> url_parse(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i)
    if (!is_scheme_char(text[i], i == 0)) return std::nullopt;
  UrlParts u;
  u.scheme = lower_str(text.substr(0, colon));
  if (!split_rest(text.substr(colon + 1), u)) return std::nullopt;
  bool special = u.scheme == "http" || u.scheme == "https" || u.scheme == "ftp";
  // These schemes need a host, while others may lack one: "mailto:x" parses with "x" as its path.
  if (special && (!u.has_authority || u.host.empty())) return std::nullopt;
  // Paths without an authority are opaque and stay as written.
  if (u.has_authority) u.path = remove_dot_segments(u.path.empty() ? "/" : u.path);
  return u;
}

std::optional<UrlParts> url_join(const UrlParts& base, std::string_view ref) {
  while (!ref.empty() && static_cast<unsigned char>(ref.front()) <= ' ') ref.remove_prefix(1);
  while (!ref.empty() && static_cast<unsigned char>(ref.back()) <= ' ') ref.remove_suffix(1);
  if (auto abs = url_parse(ref)) return abs;
  // A scheme-like prefix that did not parse as a URL is not a relative path.
  if (auto c = ref.find(':'); c != std::string_view::npos) {
    bool scheme = c > 0;
    for (size_t i = 0; i < c && scheme; ++i) scheme = is_scheme_char(ref[i], i == 0);
    auto slash = ref.find('/');
    // A slash before the colon makes it part of a path, so "a/b:c" goes on as relative, while
    // "http:x" is refused.
    if (scheme && (slash == std::string_view::npos || slash > c)) return std::nullopt;
  }
  UrlParts r;
  r.scheme = base.scheme;
  UrlParts rel;
  if (!split_rest(ref, rel)) return std::nullopt;
  // "//host/path" takes just the scheme from the base.
  if (rel.has_authority) {
    rel.scheme = base.scheme;
    rel.path = remove_dot_segments(rel.path);
    if (rel.host.empty()) return std::nullopt;
    return rel;
  }
  r.has_authority = base.has_authority;
  r.host = base.host;
  r.port = base.port;
  if (rel.path.empty()) {
    r.path = base.path;
    // A reference with no path stays on the base's path: "?q" replaces the query, while "#f" or an
    // empty reference keeps it.
    r.query = rel.query ? rel.query : base.query;
  } else if (rel.path[0] == '/') {
    r.path = remove_dot_segments(rel.path);
    r.query = rel.query;
  } else {
    std::string merged;
    auto last = base.path.rfind('/');
    // The reference replaces what follows the base's last slash: "../c" on "/a/b" merges to
    // "/a/../c" and resolves to "/c".
    merged = last == std::string::npos ? "/" + rel.path : base.path.substr(0, last + 1) + rel.path;
    r.path = remove_dot_segments(merged);
    r.query = rel.query;
  }
  // The base's fragment is never inherited.
  r.fragment = rel.fragment;
  return r;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both hex digits must exist; otherwise the '%' is copied and scanning goes on with the next
    // byte, so "%41%zz" gives "A%zz". The decoded bytes need not be valid UTF-8.
    if (s[i] == '%' && i + 2 < s.size()) {
      int a = hexval(s[i + 1]), b = hexval(s[i + 2]);
      if (a >= 0 && b >= 0) {
        out.push_back(static_cast<char>(a * 16 + b));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view s, size_t limit) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i <= s.size() && out.size() < limit) {
    size_t j = s.find('&', i);
    std::string_view part = s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    // Empty parts are skipped and do not count towards the limit.
    if (!part.empty()) {
      std::string p(part);
      // The order matters: '+' is replaced and the first '=' found before percent-decoding, so
      // "%2B" stays a plus and "%3D" stays inside its key or value.
      for (auto& c : p)
        if (c == '+') c = ' ';
      auto eq = p.find('=');
      std::string k = eq == std::string::npos ? p : p.substr(0, eq);
      std::string v = eq == std::string::npos ? "" : p.substr(eq + 1);
      out.emplace_back(percent_decode(k), percent_decode(v));
    }
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

bool utf8_valid(std::string_view s) { return textkit::utf8_valid(s, textkit::kUtf8WellFormed); }

std::string url_slashes_trim(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string host_norm(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string out(host);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool host_on_domain(std::string_view host_text, std::string_view domain) {
  // Just the host is normalized; domain is compared as given, so it has to be lower case without a
  // trailing dot.
  const std::string host = host_norm(host_text);
  if (domain.empty() || host.size() < domain.size()) return false;
  if (host.compare(host.size() - domain.size(), domain.size(), domain) != 0) return false;
  // A suffix match must begin at a label: for "a.b.org" and "b.org" index 7 - 5 - 1 = 1 holds the
  // dot, while "xb.org" has 'x' at 0 and fails.
  return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

}  // namespace varo::items
