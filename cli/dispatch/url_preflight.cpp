#include "cli/dispatch/url_preflight.h"

#include <utility>  // before Boost.Asio

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>

#include "core/items/text_util.h"

namespace varo::cli {

namespace {

// Trims ASCII and the common Unicode blanks (NBSP, ideographic space, BOM).
std::string trim_blanks(const std::string& s) {
  static const std::array<std::string, 4> wide = {"\xC2\xA0", "\xE3\x80\x80", "\xEF\xBB\xBF", "\xE2\x80\x8B"};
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

struct Parsed {
  std::string scheme;
  std::string host;  // as written (IPv6 keeps its brackets)
  bool has_host = false;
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
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string host;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (special && host.empty()) return std::nullopt;
  if (host.find(' ') != std::string::npos) return std::nullopt;
  p.host = host;
  p.has_host = !host.empty();
  return p;
}

bool ipv4_public(const boost::asio::ip::address_v4& a) {
  const uint32_t v = a.to_uint();
  auto in = [v](uint32_t net, int bits) { return (v >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
           in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0000000, 24) || in(0xC0000200, 24) ||
           in(0xC0A80000, 16) || in(0xC6120000, 15) || in(0xC6336400, 24) || in(0xCB007100, 24) ||
           v >= 0xE0000000);
}

bool ip_public(const boost::asio::ip::address& a) {
  if (a.is_v4()) return ipv4_public(a.to_v4());
  const auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) return ipv4_public(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  const auto b = v6.to_bytes();
  if (v6.is_loopback() || v6.is_unspecified() || v6.is_link_local() || v6.is_site_local() ||
      v6.is_multicast())
    return false;
  if ((b[0] & 0xFE) == 0xFC) return false;                                         // unique local
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation
  return true;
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
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(bare_host(ip), ec);
  return !ec && ip_public(addr);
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
  std::string literal = host;
  if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
    literal = literal.substr(1, literal.size() - 2);
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(literal, ec);
  if (ec) return false;
  return !ip_public(addr);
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
  if (!parsed)
    return "无法解析的 URL：" + text + "。建议：请检查链接格式是否完整（应以 http:// 或 https:// 开头）";
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return "不支持的 URL scheme「" + parsed->scheme + "」。建议：请提供 http:// 或 https:// 链接";
  if (!parsed->has_host) return std::nullopt;
  if (host_is_local(parsed->host) && !(loopback_targets_allowed() && host_is_loopback(parsed->host)))
    return "暂时无法访问本机 / 私网地址（" + parsed->host +
           "）。说明：varo 服务器无法访问您本机或私网内的内容。建议：请将该页面另存为 HTML / PDF "
           "后用「上传文件」入口上传";
  return std::nullopt;
}

}  // namespace varo::cli
