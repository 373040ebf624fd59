#include "cli/dispatch/url_preflight.h"

#include <utility>  // before Boost.Asio

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>

#include "core/items/text_util.h"
#include "core/web/target_rules.h"
#include "core/web/unfetchable.h"

namespace varo::cli {

namespace {

// Trims ASCII and the common Unicode blanks (NBSP, ideographic space, BOM).
std::string trim_blanks(const std::string& s) {
  // NEL, NBSP, Ogham space, the spaces U+2000-U+200A, line and paragraph
  // separators, narrow NBSP, medium math space, ideographic space; also the
  // zero-width space and the BOM that pasted text often carries.
  static const std::array<std::string, 22> wide = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80", "\xEF\xBB\xBF", "\xE2\x80\x8B", "\x0B"};
  size_t b = 0, e = s.size();
  for (bool moved = true; moved && b < e;) {
    moved = false;
    if (std::isspace(static_cast<unsigned char>(s[b]))) {
      ++b;
      moved = true;
      continue;
    }
    for (const auto& w : wide)
      if (s.compare(b, w.size(), w) == 0) {
        b += w.size();
        moved = true;
        break;
      }
  }
  for (bool moved = true; moved && e > b;) {
    moved = false;
    if (std::isspace(static_cast<unsigned char>(s[e - 1]))) {
      --e;
      moved = true;
      continue;
    }
    for (const auto& w : wide)
      if (e - b >= w.size() && s.compare(e - w.size(), w.size(), w) == 0) {
        e -= w.size();
        moved = true;
        break;
      }
  }
  return s.substr(b, e - b);
}

// Percent-decodes a host; none when an escape is broken.
std::optional<std::string> percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
      return std::nullopt;
    out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

// One part of an IPv4 host in the forms browsers accept: decimal, "0x" hex,
// leading-zero octal.
std::optional<uint64_t> ipv4_part(std::string part) {
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part = part.substr(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part = part.substr(1);
    base = 8;
  }
  if (part.empty()) return 0;
  if (part.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : part) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : std::isxdigit(static_cast<unsigned char>(c))
                ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                : 99;
    if (d >= base) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return v;
}

enum class HostForm { Domain, Address, Invalid };

// A host as a browser reads it: lower case, escapes decoded, and a host
// whose last label is a number read as an IPv4 address in any of its
// forms ("2130706433", "0x7f.1", "017700000001" are all 127.0.0.1).
HostForm host_normalise(std::string& host) {
  auto decoded = percent_decode(host);
  if (!decoded) return HostForm::Invalid;
  host = items::ascii_lower(*decoded);
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot; (dot = host.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(host.substr(start, dot - start));
  parts.push_back(host.substr(start));
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string& last = parts.back();
  const bool numeric_last =
      !last.empty() &&
      (std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c); }) ||
       (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
        ipv4_part(last).has_value()));
  if (!numeric_last) return HostForm::Domain;
  if (parts.size() > 4) return HostForm::Invalid;
  std::vector<uint64_t> nums;
  for (const auto& p : parts) {
    auto n = ipv4_part(p);
    if (!n || p.empty()) return HostForm::Invalid;
    nums.push_back(*n);
  }
  for (size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return HostForm::Invalid;
  if (nums.back() >= (1ULL << (8 * (5 - nums.size())))) return HostForm::Invalid;
  uint64_t v = nums.back();
  for (size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  host = std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
  return HostForm::Address;
}

struct Parsed {
  std::string scheme;
  std::string host;  // as written (IPv6 keeps its brackets)
  bool has_host = false;
  std::string path;  // without query and fragment
};

// A minimal absolute-URL reader: scheme, then the authority's host.
std::optional<Parsed> parse_absolute(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  size_t i = 1;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.'))
    ++i;
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  Parsed p;
  p.scheme = items::ascii_lower(text.substr(0, i));
  std::string rest = text.substr(i + 1);
  const bool special = p.scheme == "http" || p.scheme == "https";
  if (rest.rfind("//", 0) == 0)
    rest.erase(0, 2);
  else if (!special)
    return p;
  while (special && !rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.erase(0, 1);
  std::string authority = rest.substr(0, rest.find_first_of("/?#\\"));
  p.path = rest.substr(authority.size());
  p.path = p.path.substr(0, p.path.find_first_of("?#"));
  if (special) std::replace(p.path.begin(), p.path.end(), '\\', '/');
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string host;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    if (special) {
      // Shown in its short form, as a browser shows it.
      boost::system::error_code ec;
      const auto v6 = boost::asio::ip::make_address_v6(host.substr(1, host.size() - 2), ec);
      if (ec) return std::nullopt;
      host = "[" + v6.to_string() + "]";
    }
  } else {
    host = authority.substr(0, authority.find(':'));
    if (special && !host.empty() && host_normalise(host) == HostForm::Invalid) return std::nullopt;
  }
  if (special && host.empty()) return std::nullopt;
  if (host.find(' ') != std::string::npos) return std::nullopt;
  p.host = host;
  p.has_host = !host.empty();
  return p;
}

// The hosts of the proxies configured through the usual variables.
std::vector<std::string> proxy_hosts() {
  std::vector<std::string> hosts;
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                           "ORAV_ACADEMIC_PROXY"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string text = v;
    if (text.find("://") == std::string::npos) text = "http://" + text;
    if (auto p = parse_absolute(text); p && p->has_host) hosts.push_back(items::ascii_lower(p->host));
  }
  return hosts;
}

std::atomic<bool> g_loopback_for_tests{false};

std::string bare_host(const std::string& host_text) {
  std::string host = items::ascii_lower(host_text);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

bool ip_text_public(const std::string& ip) {
  const std::string host = bare_host(ip);
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  // One address rule for every fetch: IPv6 forms that carry an IPv4 address
  // (mapped, compatible, 6to4, NAT64, Teredo) are judged by that address.
  return !ec && !ip_is_non_public(host);
}

bool loopback_targets_allowed() {
  if (g_loopback_for_tests) return true;
  const char* v = std::getenv("ORAV_ALLOW_LOOPBACK_FETCH");
  return v && std::string(v) == "1";
}

void allow_loopback_targets_for_tests(bool allow) { g_loopback_for_tests = allow; }

bool host_is_loopback(const std::string& host_text) {
  const std::string host = bare_host(host_text);
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(host, ec);
  return !ec && addr.is_loopback();
}

bool host_is_local(const std::string& host_text) {
  std::string host = items::ascii_lower(host_text);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty() || host == "localhost") return true;
  auto ends = [&](const std::string& suffix) {
    return host.size() > suffix.size() &&
           host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends(".local") || ends(".localhost")) return true;
  for (const auto& p : proxy_hosts())
    if (p == host) return true;
  return ip_is_non_public(bare_host(host));
}

std::optional<std::string> url_preflight(const std::string& address) {
  const std::string text = trim_blanks(address);
  if (text.empty()) return "URL 为空。建议：请粘贴一个完整的 https:// 链接";
  static const std::array<std::array<const char*, 3>, 7> prefixes = {{
      {"blob:", "blob: 类",
       "请提供该内容的原始 https:// 地址（blob 是浏览器内存中的临时数据，无法被外部访问）"},
      {"file://", "file:// 本地文件", "请使用「上传文件」入口直接上传文件"},
      {"data:", "data: 内联数据", "请将内容另存为 .html / .txt 文件后用「上传文件」入口上传"},
      {"ftp://", "ftp:// 类", "请提供 https:// 镜像地址"},
      {"javascript:", "javascript: 类", "这是浏览器内执行的脚本片段，当前不支持直接抓取"},
      {"chrome://", "chrome:// 内部页", "浏览器内部页无法被外部访问"},
      {"about:", "about: 浏览器内部", "浏览器内部页无法被外部访问"},
  }};
  const std::string low = items::ascii_lower(text);
  for (const auto& [prefix, label, advice] : prefixes)
    if (low.rfind(prefix, 0) == 0) return std::string(label) + " 链接当前不支持抓取。建议：" + advice;
  auto parsed = parse_absolute(text);
  if (!parsed) {
    // A known site pasted without its scheme gets that site's advice.
    if (auto retry = parse_absolute("https://" + text); retry && retry->has_host)
      if (auto message = unfetchable_site_message(retry->host, retry->path)) return message;
    return "无法解析的 URL：" + text + "。建议：请检查链接格式是否完整（应以 http:// 或 https:// 开头）";
  }
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return "不支持的 URL scheme「" + parsed->scheme + "」。建议：请提供 http:// 或 https:// 链接";
  if (!parsed->has_host) return std::nullopt;
  if (host_is_local(parsed->host) && !(loopback_targets_allowed() && host_is_loopback(parsed->host)))
    return "暂时无法访问本机 / 私网地址（" + parsed->host +
           "）。说明：varo 服务器无法访问您本机或私网内的内容。建议：请将该页面另存为 HTML / PDF "
           "后用「上传文件」入口上传";
  return unfetchable_site_message(parsed->host, parsed->path);
}

}  // namespace varo::cli
