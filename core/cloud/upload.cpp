/*
 * Sends a zstd-encoded body to an upload address and turns transport failures into messages a user
 * can act on. The fallback function drives it through a sender passed in by the caller: one
 * attempt with the usual proxy settings, a second without a proxy if the failure text points to
 * one, then an Error. The failure text decides both the retry and the wording, so both match it in
 * lower case. The zstd helpers stand apart and work on whole buffers in memory.
 */
#include "core/cloud/upload.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>

#include "core/cloud/http_client.h"
#include "core/error/error.h"

namespace varo {

namespace {

// Who to contact when uploads keep failing.
constexpr const char* kSupportContact = "varo-meta";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The cuts depend on their order: the path goes first, so that an @ or a colon inside it is not
// mistaken for user info or a port. user@host:8443/x gives host, and [::1]:80 keeps its brackets
// and gives [::1].
std::string host_of(const std::string& base) {
  std::string_view v = base;
  if (auto at = v.find("://"); at != std::string_view::npos) v.remove_prefix(at + 3);
  v = v.substr(0, v.find_first_of("/?#"));
  if (auto at = v.rfind('@'); at != std::string_view::npos) v.remove_prefix(at + 1);
  if (!v.empty() && v.front() == '[') return std::string(v.substr(0, v.find(']') + 1));
  return std::string(v.substr(0, v.find(':')));
}

std::string base_trimmed(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

bool valid_header_value(std::string_view v) {
  // Refuses control bytes except tab, and DEL. A line break in a value would otherwise end the
  // header early. Bytes from 0x80 up pass.
  return std::none_of(v.begin(), v.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

}  // namespace

std::string zstd_compress(std::string_view bytes, int level) {
  // ZSTD_compressBound is the worst-case size, so the output always fits; the string is cut to the
  // real length afterwards.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
  if (ZSTD_isError(n)) throw Error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::string zstd_decompress(std::string_view frame) {
  ZSTD_DStream* d = ZSTD_createDStream();
  if (!d) throw Error("zstd 解压失败");
  ZSTD_initDStream(d);
  std::string out;
  std::string buf(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  size_t last = 0;
  // Decoded in chunks, so the frame need not state its original size. Empty input skips the loop
  // and returns an empty string.
  while (in.pos < in.size) {
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    last = ZSTD_decompressStream(d, &o, &in);
    if (ZSTD_isError(last)) {
      std::string why = ZSTD_getErrorName(last);
      ZSTD_freeDStream(d);
      throw Error(why);
    }
    out.append(buf.data(), o.pos);
  }
  ZSTD_freeDStream(d);
  // Zero means the last frame was decoded and flushed completely; anything else at the end of the
  // input means it was cut off.
  if (last != 0) throw Error("zstd 数据不完整");
  return out;
}

std::string upload_url(const UploadTarget& t) {
  std::string_view path = t.path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return base_trimmed(t.base_url) + "/" + std::string(path);
}

std::string upload_file_name_header(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    // All but ASCII letters and digits is escaped byte by byte, dots included: "a b.pdf" becomes
    // a%20b%2Epdf. The 0x80 test keeps a locale from letting high bytes through.
    if (std::isalnum(c) && c < 0x80)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// `body` must already be compressed, as the headers declare zstd; `original_size` is the length
// before compression.
HttpResult upload_send(const UploadTarget& t, const std::string& url, const std::string& body,
                       uint64_t original_size, bool no_proxy) {
  auto builder = cloud_http_client_builder(t.base_url);
  builder.connect_timeout(std::chrono::seconds(10)).timeout(std::chrono::seconds(3600));
  if (no_proxy) builder.no_proxy();
  std::map<std::string, std::string> headers = {
      {"Content-Type", t.content_type},
      {"Content-Encoding", "zstd"},
      {"X-Original-Size", std::to_string(original_size)},
      {"X-Filename", upload_file_name_header(t.file_name)},
      {"X-Internal-Token", t.token},
  };
  // Applied last, so an extra header replaces a fixed one with the same spelling.
  for (const auto& [k, v] : t.extra_headers) headers[k] = v;
  for (const auto& [k, v] : headers)
    if (!valid_header_value(k) || !valid_header_value(v))
      return HttpResult{std::nullopt, HttpFailure::not_sent("invalid HTTP header value for " + k)};
  return builder.build().send("POST", url, headers, body);
}

Error upload_error_message(const std::string& failure_text, const std::string& base_url) {
  const std::string t = lower(failure_text);
  const std::string base = base_trimmed(base_url);
  // The order of the tests matters, as the words overlap: "proxy connect failed" must get the
  // proxy advice, and "connection timed out" gets the connection advice, not the timeout one.
  if (t.find("tunnel") != std::string::npos || t.find("proxy") != std::string::npos)
    return Error(
        fmt::format("网络连接失败：代理/VPN 隧道错误。\n\n请尝试：\n1. 关闭代理/VPN 后重试\n2. "
                    "设置环境变量跳过代理：NO_PROXY={} "
                    "varo <文件>\n3. 如仍无法解决，请联系 {}\n\n原始错误：{}",
                    host_of(base), kSupportContact, failure_text));
  if (t.find("connect") != std::string::npos)
    return Error(fmt::format(
        "网络连接失败：无法连接到 varo 服务。\n\n请检查：\n1. 网络是否正常（可尝试 curl {}/health）\n2. "
        "是否有防火墙或代理阻止连接\n3. 稍后重试\n\n原始错误：{}",
        base, failure_text));
  if (t.find("timed out") != std::string::npos || t.find("timeout") != std::string::npos)
    return Error(
        fmt::format("网络连接超时：服务器响应时间过长。\n\n请稍后重试，如持续超时请联系 {}\n\n原始错误：{}",
                    kSupportContact, failure_text));
  return Error(failure_text).wrap("上传请求失败");
}

HttpReply upload_with_proxy_fallback(const UploadTarget& t, const std::string& url, const std::string& body,
                                     uint64_t original_size, const UploadSender& send) {
  HttpResult first = send(t, url, body, original_size, false);
  // Any HTTP reply ends the attempts, error statuses included; judging the status is left to the
  // caller.
  if (first.reply) return *first.reply;
  const std::string text = lower(first.failure.text);
  if (text.find("tunnel") == std::string::npos && text.find("proxy") == std::string::npos)
    throw upload_error_message(first.failure.text, t.base_url);
  spdlog::warn("代理连接失败，绕过代理重试: {}", first.failure.text);
  HttpResult second = send(t, url, body, original_size, true);
  if (second.reply) return *second.reply;
  spdlog::warn("绕过代理重试也失败: {}", second.failure.text);
  // The message follows the second failure, so a proxy problem followed by a plain timeout is
  // reported as a timeout.
  throw upload_error_message(second.failure.text, t.base_url);
}

}  // namespace varo
