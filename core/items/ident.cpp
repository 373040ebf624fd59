/*
 * Reads a DOI, ISBN or arXiv identifier out of free text or a link and gives it back in one
 * spelling, or nothing when any check fails. ident_parse trims the text and hands it to the parser
 * of the wanted kind, which tries known hosts before it reads the text as a bare identifier. The
 * bare path is strict: apart from a label and closing punctuation, the whole text must be the
 * identifier. A DOI keeps the case it was written in, so comparisons must go through ident_key and
 * not through the value.
 */
#include "core/items/ident.h"

#include <array>

#include "core/items/text_util.h"
#include "core/items/url_parts.h"

namespace varo::items {
namespace {

constexpr std::string_view kDoiHost = "doi.org";
constexpr std::array<std::string_view, 7> kPublisherHosts = {
    "link.springer.com", "onlinelibrary.wiley.com", "dl.acm.org",      "pubs.acs.org",
    "tandfonline.com",   "journals.sagepub.com",    "academic.oup.com"};
// Has to stay in kPublisherHosts as well: that list yields the path, and this name then picks the
// branch that joins several segments.
constexpr std::string_view kOxfordHost = "academic.oup.com";
constexpr std::array<std::string_view, 3> kCatalogueHosts = {"worldcat.org", "goodreads.com", "douban.com"};
constexpr std::string_view kNlcHost = "opac.nlc.cn";
constexpr std::string_view kArxivHost = "arxiv.org";

// For a link-like text on one of `domains`: the raw path after the host.
template <class Domains>
std::optional<std::string_view> url_host_path(std::string_view text, const Domains& domains) {
  // The scheme is optional, so "arxiv.org/pdf/x" is read like a full link. The result is a view
  // into `text`, still percent-encoded and with its query.
  std::string_view rest = text;
  if (ascii_istarts_with(rest, "https://"))
    rest.remove_prefix(8);
  else if (ascii_istarts_with(rest, "http://"))
    rest.remove_prefix(7);
  auto slash = rest.find('/');
  // A bare "10.1000/abc" gets past this with "10.1000" as its host, matches no domain and so falls
  // through to the caller's bare reading.
  if (slash == std::string_view::npos) return std::nullopt;
  std::string host = host_norm(rest.substr(0, slash));
  for (std::string_view d : domains)
    if (host_on_domain(host, d)) return rest.substr(slash + 1);
  return std::nullopt;
}

std::optional<std::string> path_decode(std::string_view raw) {
  // The cut comes before decoding, because an encoded "%3F" or "%23" is part of the identifier and
  // would otherwise end it.
  auto cut = raw.find_first_of("?#");
  std::string dec = percent_decode(raw.substr(0, cut));
  if (!utf8_valid(dec)) return std::nullopt;
  return dec;
}

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    size_t j = s.find(sep, i);
    out.emplace_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

bool ident_ends_with(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

std::optional<std::string> doi_candidate_from_link(std::string_view text) {
  if (auto raw = url_host_path(text, std::array<std::string_view, 1>{kDoiHost})) {
    return path_decode(*raw);
  }
  auto raw = url_host_path(text, kPublisherHosts);
  if (!raw) return std::nullopt;
  auto decoded = path_decode(*raw);
  if (!decoded) return std::nullopt;
  // Splitting after decoding makes "10.1000%2Fxyz" two segments, just like "10.1000/xyz".
  auto segs = split(*decoded, '/');
  for (size_t i = 0; i < segs.size(); ++i) {
    if (segs[i].rfind("10.", 0) != 0) continue;
    // Here the suffix may hold slashes, so "x/article/10.1093/a/b/c" gives "10.1093/a/b/c".
    // Elsewhere one segment is the suffix, so "10.1000/xyz/full" gives "10.1000/xyz".
    if (url_host_path(text, std::array<std::string_view, 1>{kOxfordHost})) {
      std::string joined;
      for (size_t k = i; k < segs.size(); ++k) joined += (k > i ? "/" : "") + segs[k];
      return joined;
    }
    if (i + 1 >= segs.size() || segs[i + 1].empty()) return std::nullopt;
    std::string next = segs[i + 1];
    if (ident_ends_with(next, ".pdf"))
      next.resize(next.size() - 4);
    else if (ident_ends_with(next, ".epub"))
      next.resize(next.size() - 5);
    return segs[i] + "/" + next;
  }
  return std::nullopt;
}

std::optional<std::string> doi_parse(std::string_view text) {
  std::optional<std::string> cand = doi_candidate_from_link(text);
  if (!cand) {
    if (text.find("://") != std::string_view::npos) return std::nullopt;
    std::string_view rest = text;
    if (ascii_istarts_with(rest, "doi:")) rest.remove_prefix(4);
    cand = std::string(trim_ws(rest));
  }
  std::string s = *cand;
  // The plain ")" is left out because it can belong to a DOI; it is settled by counting below.
  // Full-width marks take several bytes, hence the cut by t.size().
  static const std::array<std::string_view, 15> kTrail = {".", ",", ";",  ":", "。", "，", "；", "/",
                                                          "]", ">", "\"", "'", "”",  "’",  "）"};
  // Repeats until a pass changes nothing, since each step can expose work for the other:
  // "10.1000/abc)." loses "." first and ")" only then.
  while (true) {
    std::string before = s;
    bool removed = true;
    while (removed) {
      removed = false;
      for (auto t : kTrail)
        if (ident_ends_with(s, t)) {
          s.resize(s.size() - t.size());
          removed = true;
          break;
        }
    }
    // Only a surplus bracket goes: "10.1000/a(b)c)" has one "(" and two ")" and loses the last,
    // while "10.1000/a(b)" is balanced and stays.
    if (!s.empty() && s.back() == ')') {
      size_t open = 0, close = 0;
      for (char c : s) open += c == '(', close += c == ')';
      if (close > open) s.pop_back();
    }
    if (s == before) break;
  }
  // "10.1000/" has lost its slash in the trimming above and ends here. The views below point into
  // `s`, which must not change after this.
  auto slash = s.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string_view prefix(s.data(), slash), suffix(s.data() + slash + 1, s.size() - slash - 1);
  if (prefix.rfind("10.", 0) != 0) return std::nullopt;
  auto reg = prefix.substr(3);
  if (reg.size() < 4 || reg.size() > 9 || !is_ascii_digits(reg)) return std::nullopt;
  if (suffix.empty() || has_unicode_space(suffix)) return std::nullopt;
  return s;
}

// Needs at least 12 digits and reads just the first 12, so a full 13-digit number may be passed.
// For 978030640615 the weighted sum is 93, and 10 - 3 gives 7. The outer remainder turns 10 into
// 0.
int ean13_check(std::string_view twelve) {
  int sum = 0;
  for (size_t i = 0; i < 12; ++i) sum += (twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return (10 - sum % 10) % 10;
}

std::optional<std::string> isbn_parse(std::string_view text) {
  std::string u =
      text.find("://") != std::string_view::npos ? std::string(text) : "https://" + std::string(text);
  if (auto url = url_parse(u); url && url->has_authority) {
    std::string host = host_norm(url->host);
    std::optional<std::string> cand;
    bool matched = false;
    for (auto d : kCatalogueHosts)
      if (host_on_domain(host, d)) matched = true;
    if (matched) {
      // Without this, "/isbn/9780306406157/" would end in an empty segment and the number would
      // not be the last one.
      std::string path = url->path;
      while (!path.empty() && path.back() == '/') path.pop_back();
      auto segs = split(path, '/');
      if (segs.size() >= 2 && segs[segs.size() - 2] == "isbn") {
        cand = segs.back();
      } else if (auto q = url->query_value("q"); q && q->rfind("bn:", 0) == 0) {
        cand = q->substr(3);
      }
    } else if (host_on_domain(host, kNlcHost)) {
      if (url->query_value("find_code") == std::optional<std::string>("ISB"))
        cand = url->query_value("request");
    }
    if (cand) return isbn_normalize(*cand);
  }
  // A link that gave no number stops here, even on a catalogue host; only bare text is read as an
  // ISBN itself.
  if (text.find("://") != std::string_view::npos) return std::nullopt;
  return isbn_normalize(text);
}

std::optional<std::string> arxiv_parse(std::string_view text) {
  // Used as a yes or no test. "hep-th/9901001" has a slash too, but its "host" is not arXiv's, so
  // it reaches the bare reading below.
  if (url_host_path(text, std::array<std::string_view, 1>{kArxivHost})) {
    std::string u =
        text.find("://") != std::string_view::npos ? std::string(text) : "https://" + std::string(text);
    auto id = arxiv_id_from_url(u);
    if (!id) return std::nullopt;
    return arxiv_strip_version(*id);
  }
  std::string_view rest = text;
  if (ascii_istarts_with(rest, "arxiv:")) rest.remove_prefix(6);
  rest = trim_ws(rest);
  if (!arxiv_pattern_match(rest)) return std::nullopt;
  return arxiv_strip_version(rest);
}

}  // namespace

// Matches the whole text: four digits, a dot and four or five digits, or an archive name, a slash
// and seven digits. Either may end in "v" and a number.
bool arxiv_pattern_match(std::string_view s) {
  auto digits = [](std::string_view t, size_t& i) {
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - start;
  };
  size_t i = 0;
  size_t n = digits(s, i);
  bool ok = false;
  if (n == 4 && i < s.size() && s[i] == '.') {
    ++i;
    size_t m = digits(s, i);
    ok = m == 4 || m == 5;
  } else {
    // Starts over, as the digit count above may have moved `i`.
    i = 0;
    while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || s[i] == '-')) ++i;
    if (i == 0) return false;
    if (i < s.size() && s[i] == '.') {
      // The length test comes first so that both letters can be read. In "math.AG/0601001" `i`
      // goes from 4 to 7, onto the slash.
      if (i + 2 >= s.size() || !(s[i + 1] >= 'A' && s[i + 1] <= 'Z') || !(s[i + 2] >= 'A' && s[i + 2] <= 'Z'))
        return false;
      i += 3;
    }
    if (i >= s.size() || s[i] != '/') return false;
    ++i;
    ok = digits(s, i) == 7;
  }
  if (!ok) return false;
  if (i == s.size()) return true;
  if (s[i] != 'v') return false;
  ++i;
  return digits(s, i) > 0 && i == s.size();
}

// Cuts at the last "v" only if nothing but digits follow, so "solv-int/9901001" keeps its "v".
std::string arxiv_strip_version(std::string_view id) {
  auto v = id.rfind('v');
  if (v != std::string_view::npos && v + 1 < id.size() && is_ascii_digits(id.substr(v + 1)))
    return std::string(id.substr(0, v));
  return std::string(id);
}

std::optional<std::string> arxiv_id_from_url(std::string_view text) {
  auto url = url_parse(text);
  if (!url || !url->has_authority) return std::nullopt;
  if (!host_on_domain(host_norm(url->host), kArxivHost)) return std::nullopt;
  for (std::string_view prefix : {"/abs/", "/pdf/", "/html/", "/format/", "/src/"}) {
    if (url->path.rfind(prefix, 0) != 0) continue;
    // The whole rest is taken, not its last segment, because older identifiers contain a slash
    // themselves.
    std::string rest = url->path.substr(prefix.size());
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (ident_ends_with(rest, ".pdf")) rest.resize(rest.size() - 4);
    if (arxiv_pattern_match(rest)) return rest;
  }
  return std::nullopt;
}

std::optional<std::string> isbn_normalize(std::string_view text) {
  std::string_view s = text;
  if (ascii_istarts_with(s, "isbn")) s.remove_prefix(4);
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  // "ISBN-13: 978..." is down to "13: 978..." by now. The number counts as a label only before a
  // colon or blank, since an ISBN can itself begin with these digits.
  for (std::string_view num : {"13", "10"}) {
    if (s.rfind(num, 0) == 0) {
      std::string_view after = s.substr(2);
      if (!after.empty() && (after[0] == ':' || after[0] == ' ' || after.rfind("：", 0) == 0)) {
        s = after;
      }
      break;
    }
  }
  while (true) {
    if (!s.empty() && (s[0] == ':' || s[0] == ' '))
      s.remove_prefix(1);
    else if (s.rfind("：", 0) == 0)
      s.remove_prefix(3);
    else
      break;
  }
  while (true) {
    bool cut = false;
    for (std::string_view t : {".", ",", ";", "。", "，", "；"})
      if (ident_ends_with(s, t)) {
        s.remove_suffix(t.size());
        cut = true;
        break;
      }
    if (!cut) break;
  }
  std::string chars;
  for (char c : s) {
    if (c >= '0' && c <= '9')
      chars += c;
    else if (c == 'X' || c == 'x')
      chars += 'X';
    else if (c == ' ' || c == '-')
      continue;
    else
      return std::nullopt;
  }
  // The weights run from 10 down to 1, and X stands for 10 in last place only. 0306406152 sums to
  // 132, which is 12 times 11.
  if (chars.size() == 10) {
    int sum = 0;
    for (size_t i = 0; i < 10; ++i) {
      int v;
      if (chars[i] >= '0' && chars[i] <= '9')
        v = chars[i] - '0';
      else if (i == 9)
        v = 10;
      else
        return std::nullopt;
      sum += v * static_cast<int>(10 - i);
    }
    if (sum % 11 != 0) return std::nullopt;
    // The old check digit is dropped and a new one worked out, so both forms of an ISBN end up
    // equal: 0306406152 becomes 9780306406157.
    std::string twelve = "978" + chars.substr(0, 9);
    return twelve + static_cast<char>('0' + ean13_check(twelve));
  }
  if (chars.size() == 13) {
    if (!is_ascii_digits(chars)) return std::nullopt;
    if (chars.rfind("978", 0) != 0 && chars.rfind("979", 0) != 0) return std::nullopt;
    if (chars[12] - '0' != ean13_check(chars)) return std::nullopt;
    return chars;
  }
  return std::nullopt;
}

const char* ident_scheme(IdentKind k) {
  switch (k) {
    case IdentKind::Doi:
      return "doi";
    case IdentKind::Isbn:
      return "isbn";
    default:
      return "arxiv";
  }
}

std::optional<Ident> ident_parse(IdentKind kind, std::string_view text) {
  text = trim_ws(text);
  std::optional<std::string> v;
  switch (kind) {
    case IdentKind::Doi:
      v = doi_parse(text);
      break;
    case IdentKind::Isbn:
      v = isbn_parse(text);
      break;
    case IdentKind::Arxiv:
      v = arxiv_parse(text);
      break;
  }
  if (!v) return std::nullopt;
  return Ident{std::move(*v), kind};
}

std::optional<Ident> ident_parse_any(std::string_view text) {
  // The first kind that parses wins, so the order decides for a text that more than one parser
  // would take.
  for (auto k : {IdentKind::Doi, IdentKind::Arxiv, IdentKind::Isbn})
    if (auto id = ident_parse(k, text)) return id;
  return std::nullopt;
}

std::string ident_key(const Ident& id) {
  return id.kind == IdentKind::Isbn ? id.value : unicode_lower(id.value);
}

bool ident_eq(const Ident& a, const Ident& b) { return a.kind == b.kind && ident_key(a) == ident_key(b); }

void ident_list_add(std::vector<Ident>& list, IdentKind kind, std::string_view text) {
  if (list.size() >= kIdentListMax) return;
  auto id = ident_parse(kind, truncate_bytes(text, 200));
  if (!id) return;
  // On a duplicate the entry already in the list stays, with its spelling.
  for (const auto& e : list)
    if (ident_eq(e, *id)) return;
  list.push_back(std::move(*id));
}

}  // namespace varo::items
