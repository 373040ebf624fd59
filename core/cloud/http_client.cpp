#include "core/cloud/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>

#include "core/ai/llm.h"
#include "core/work/cancel.h"

#ifndef VARO_CORE_VERSION
#define VARO_CORE_VERSION "0.0.0"
#endif

namespace varo {
namespace {

std::optional<std::array<uint8_t, 4>> parse_ipv4(const std::string& s) {
  std::array<uint8_t, 4> out{};
  size_t part = 0, i = 0;
  while (part < 4) {
    size_t start = i;
    unsigned v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - start < 3)
      v = v * 10 + unsigned(s[i++] - '0');
    if (i == start || v > 255) return std::nullopt;
    out[part++] = uint8_t(v);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

bool ipv4_own(const std::array<uint8_t, 4>& a) { return a[0] == 127 || (a[0] | a[1] | a[2] | a[3]) == 0; }

// Sixteen bytes of an IPv6 text (with an optional trailing dotted IPv4).
std::optional<std::array<uint8_t, 16>> parse_ipv6(std::string s) {
  if (auto pct = s.find('%'); pct != std::string::npos) s.resize(pct);
  std::array<uint8_t, 16> out{};
  std::vector<uint16_t> head, tail;
  bool gap = false;
  std::optional<std::array<uint8_t, 4>> v4;
  size_t i = 0;
  if (s.rfind("::", 0) == 0) gap = true, i = 2;
  while (i < s.size()) {
    size_t end = s.find(':', i);
    std::string piece = s.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (piece.find('.') != std::string::npos) {
      if (end != std::string::npos) return std::nullopt;
      v4 = parse_ipv4(piece);
      if (!v4) return std::nullopt;
      break;
    }
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    uint16_t v = 0;
    for (char c : piece) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = uint16_t(v * 16 +
                   (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10)));
    }
    (gap ? tail : head).push_back(v);
    if (end == std::string::npos) break;
    i = end + 1;
    if (i < s.size() && s[i] == ':') {
      if (gap) return std::nullopt;
      gap = true, ++i;
    } else if (i == s.size()) {
      return std::nullopt;
    }
  }
  size_t groups = head.size() + tail.size() + (v4 ? 2 : 0);
  if (groups > 8 || (!gap && groups != 8)) return std::nullopt;
  size_t pos = 0;
  for (uint16_t g : head) out[pos++] = uint8_t(g >> 8), out[pos++] = uint8_t(g);
  pos = 16 - tail.size() * 2 - (v4 ? 4 : 0);
  for (uint16_t g : tail) out[pos++] = uint8_t(g >> 8), out[pos++] = uint8_t(g);
  if (v4)
    for (uint8_t b : *v4) out[pos++] = b;
  return out;
}

bool ipv6_own(const std::array<uint8_t, 16>& a) {
  bool zero10 = std::all_of(a.begin(), a.begin() + 10, [](uint8_t b) { return b == 0; });
  bool zero15 = zero10 && std::all_of(a.begin() + 10, a.begin() + 15, [](uint8_t b) { return b == 0; });
  if (zero15 && (a[15] == 0 || a[15] == 1)) return true;
  if (zero10 && a[10] == 0xff && a[11] == 0xff) return ipv4_own({a[12], a[13], a[14], a[15]});
  return false;
}

std::optional<std::string> url_host(const std::string& text) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
  std::string h = host;
  curl_free(host);
  if (h.empty()) return std::nullopt;
  return h;
}

void curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

const std::string& cloud_user_agent() {
  static const std::string ua = ai_user_agent(VARO_CORE_VERSION);
  return ua;
}

bool base_url_is_own_machine(const std::string& base_url) {
  curl_once();
  std::optional<std::string> host = url_host(base_url);
  if (!host) host = url_host("http://" + base_url);
  if (!host) return false;
  std::string h = *host;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
    auto v6 = parse_ipv6(h.substr(1, h.size() - 2));
    return v6 && ipv6_own(*v6);
  }
  if (auto v4 = parse_ipv4(h)) return ipv4_own(*v4);
  if (!h.empty() && h.back() == '.') h.pop_back();
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return h == "localhost";
}

bool key_transport_allowed(const std::string& base_url) {
  std::string head = base_url.substr(0, 8);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return head == "https://" || base_url_is_own_machine(base_url);
}

CloudHttpClientBuilder cloud_http_client_builder(const std::string& base_url) {
  CloudHttpClientBuilder b;
  b.client_.user_agent_ = cloud_user_agent();
  b.client_.proxy_off_ = base_url_is_own_machine(base_url);
  return b;
}

HttpSendOptions CloudHttpClient::options(std::optional<std::chrono::milliseconds> timeout) const {
  HttpSendOptions o;
  o.user_agent = user_agent_;
  o.proxy_off = proxy_off_;
  o.timeout = timeout.value_or(timeout_);
  o.connect_timeout = connect_timeout_;
  o.max_body = max_body_;
  // Watched beside the transfer, so that a stop or a cancel ends it at once
  // rather than at curl's next progress call (about once a second when idle).
  std::shared_ptr<CancelToken> token = cancel_token_current();
  if (token || stopped_)
    o.abort_when = [token = std::move(token), stopped = stopped_] {
      return (token && token->cancelled()) || (stopped && stopped());
    };
  return o;
}

CloudHttpClient CloudHttpClient::stoppable(std::function<bool()> stopped) const {
  CloudHttpClient c = *this;
  c.stopped_ = std::move(stopped);
  return c;
}

HttpResult CloudHttpClient::send(const std::string& method, const std::string& url,
                                 const std::map<std::string, std::string>& headers, const std::string& body,
                                 std::optional<std::chrono::milliseconds> timeout) const {
  return http_request(url, headers, options(timeout), [&](void* curl) { http_body_set(curl, method, body); });
}

HttpResult CloudHttpClient::send_multipart(const std::string& url,
                                           const std::map<std::string, std::string>& headers,
                                           const MultipartFile& file) const {
  std::unique_ptr<curl_mime, void (*)(curl_mime*)> mime(nullptr, curl_mime_free);
  return http_request(url, headers, options(std::nullopt), [&](void* handle) {
    CURL* curl = handle;
    mime.reset(curl_mime_init(curl));
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, file.field.c_str());
    curl_mime_filename(part, file.file_name.c_str());
    curl_mime_type(part, file.content_type.c_str());
    static const std::string empty;
    const std::string& data = file.data ? *file.data : empty;
    curl_mime_data(part, data.data(), data.size());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
  });
}

namespace {

struct FormReadState {
  const StreamedForm* form;
  uint64_t offset = 0;
};

size_t form_read(char* buffer, size_t size, size_t n, void* arg) {
  auto* st = static_cast<FormReadState*>(arg);
  const uint64_t left = st->form->size - std::min(st->offset, st->form->size);
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left, static_cast<uint64_t>(size) * n));
  if (want == 0) return 0;
  const size_t got = st->form->read(st->offset, buffer, want);
  if (got == 0) return CURL_READFUNC_ABORT;  // the source ended before its declared length
  st->offset += got;
  return got;
}

int form_seek(void* arg, curl_off_t offset, int origin) {
  auto* st = static_cast<FormReadState*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > st->form->size)
    return CURL_SEEKFUNC_CANTSEEK;
  st->offset = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

}  // namespace

HttpResult CloudHttpClient::send_form(const std::string& url,
                                      const std::map<std::string, std::string>& headers,
                                      const StreamedForm& form,
                                      std::optional<std::chrono::milliseconds> timeout) const {
  std::unique_ptr<curl_mime, void (*)(curl_mime*)> mime(nullptr, curl_mime_free);
  FormReadState state{&form, 0};
  return http_request(url, headers, options(timeout), [&](void* handle) {
    CURL* curl = handle;
    mime.reset(curl_mime_init(curl));
    for (const auto& [name, value] : form.fields) {
      curl_mimepart* field = curl_mime_addpart(mime.get());
      curl_mime_name(field, name.c_str());
      curl_mime_data(field, value.data(), value.size());
    }
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, form.file_field.c_str());
    curl_mime_filename(part, form.file_name.c_str());
    curl_mime_type(part, form.content_type.c_str());
    curl_mime_data_cb(part, static_cast<curl_off_t>(form.size), form_read, form_seek, nullptr, &state);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
  });
}

}  // namespace varo
