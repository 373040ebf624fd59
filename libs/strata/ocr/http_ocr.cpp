#include "libs/strata/ocr/http_ocr.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "libs/strata/diagnostics.h"
#include "libs/strata/png.h"
#include "libs/textkit/utf8.h"

namespace strata {
namespace {

struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower((unsigned char)c));
  return s;
}

size_t on_body(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* abort = static_cast<const std::atomic<bool>*>(user);
  return abort && abort->load() ? 1 : 0;
}

// Splits "scheme://user:pass@host/..." into the address without credentials
// and the credentials.
struct SplitUrl {
  std::string url;
  std::optional<std::string> userinfo;
  std::string scheme;
};
SplitUrl split_url(const std::string& url) {
  SplitUrl s{url, std::nullopt, ""};
  auto colon = url.find("://");
  if (colon == std::string::npos) return s;
  s.scheme = lower(url.substr(0, colon));
  size_t host = colon + 3;
  size_t end = url.find_first_of("/?#", host);
  std::string authority = url.substr(host, end == std::string::npos ? std::string::npos : end - host);
  auto at = authority.rfind('@');
  if (at == std::string::npos) return s;
  s.userinfo = authority.substr(0, at);
  s.url = url.substr(0, host) + authority.substr(at + 1) + (end == std::string::npos ? "" : url.substr(end));
  return s;
}

std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) &&
        std::isxdigit((unsigned char)s[i + 2])) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One exchange. Answers the body or throws OcrHttpError.
std::string post_image(const std::string& server_url,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::string& png, const std::string& language, uint64_t timeout_ms,
                       const std::atomic<bool>* abort) {
  static CurlInit init;
  SplitUrl u = split_url(server_url);
  if (u.scheme != "http" && u.scheme != "https")
    throw OcrHttpError(OcrHttpError::Kind::Build, 0,
                       "builder error: invalid OCR server address " + redact_url(server_url));
  if (u.userinfo && u.scheme != "https")
    throw OcrHttpError(
        OcrHttpError::Kind::Build, 0,
        "builder error: refusing to send credentials over plain http to " + redact_url(server_url));
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw OcrHttpError(OcrHttpError::Kind::Build, 0, "builder error: no HTTP client");
  CURL* h = curl.get();
  curl_mime* mime = curl_mime_init(h);
  std::unique_ptr<curl_mime, void (*)(curl_mime*)> mime_guard(mime, curl_mime_free);
  curl_mimepart* file = curl_mime_addpart(mime);
  curl_mime_name(file, "file");
  curl_mime_data(file, png.data(), png.size());
  curl_mime_filename(file, "image.png");
  curl_mime_type(file, "image/png");
  curl_mimepart* lang = curl_mime_addpart(mime);
  curl_mime_name(lang, "language");
  curl_mime_data(lang, language.data(), language.size());

  curl_slist* list = nullptr;
  for (const auto& [k, v] : headers) {
    if (k.empty() || k.find_first_of(":\r\n ") != std::string::npos ||
        v.find_first_of("\r\n") != std::string::npos) {
      curl_slist_free_all(list);
      throw OcrHttpError(OcrHttpError::Kind::Build, 0, "builder error: invalid header " + k);
    }
    list = curl_slist_append(list, (k + ": " + v).c_str());
  }
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> list_guard(list, curl_slist_free_all);
  std::string body;
  std::string userpwd;
  curl_easy_setopt(h, CURLOPT_URL, u.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (u.userinfo) {
    auto colon = u.userinfo->find(':');
    userpwd = percent_decode(u.userinfo->substr(0, colon)) + ":" +
              (colon == std::string::npos ? "" : percent_decode(u.userinfo->substr(colon + 1)));
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_USERPWD, userpwd.c_str());
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(timeout_ms));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, abort);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  CURLcode rc = curl_easy_perform(h);
  std::string where = redact_url(server_url);
  if (rc != CURLE_OK) {
    std::string text = std::string(curl_easy_strerror(rc)) + " (" + where + ")";
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT:
        throw OcrHttpError(OcrHttpError::Kind::Timeout, 0, "operation timed out: " + text);
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
        throw OcrHttpError(OcrHttpError::Kind::Connect, 0, "error trying to connect: " + text);
      case CURLE_SEND_ERROR:
        throw OcrHttpError(OcrHttpError::Kind::Send, 0, "error sending request: " + text);
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
        throw OcrHttpError(OcrHttpError::Kind::Body, 0, "error reading response body: " + text);
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        throw OcrHttpError(OcrHttpError::Kind::Build, 0, "builder error: " + text);
      default:
        throw OcrHttpError(OcrHttpError::Kind::Other, 0, text);
    }
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400 && status <= 599)
    throw OcrHttpError(OcrHttpError::Kind::Status, int(status),
                       "HTTP status " + std::to_string(status) + " from " + where);
  return body;
}

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string lossy_utf8(const std::string& s) { return textkit::utf8_bytes_replaced(s); }

bool debug_on() { return std::getenv("STRATA_DEBUG_OCR") != nullptr; }

}  // namespace

std::string redact_url(const std::string& url) { return split_url(url).url; }

bool ocr_error_retryable(const OcrHttpError& e) {
  using K = OcrHttpError::Kind;
  if (e.kind == K::Timeout || e.kind == K::Connect || e.kind == K::Send || e.kind == K::Body) return true;
  if (e.kind == K::Status)
    for (int s : {408, 425, 429, 500, 502, 503, 504})
      if (e.status == s) return true;
  return false;
}

uint64_t ocr_retry_delay_ms(const OcrRetryPolicy& p, uint32_t attempt, const OcrHttpError& e,
                            platform::Clock& clock) {
  std::string text = lower(e.what());
  uint64_t delay;
  bool broken = false;
  for (const char* s :
       {"connection reset", "hang up", "broken pipe", "connection closed", "incompletemessage"})
    broken = broken || text.find(s) != std::string::npos;
  if (broken) {
    delay = p.connection_retry_delay_ms;
  } else {
    uint32_t shift = attempt == 0 ? 0 : attempt - 1;
    if (shift >= 63 || p.base_delay_ms > (UINT64_MAX >> shift))
      delay = p.max_delay_ms;
    else
      delay = std::min(p.base_delay_ms << shift, p.max_delay_ms);
  }
  if (p.jitter_ms > 0) {
    auto since = clock.now().time_since_epoch();
    if (since.count() > 0) {
      auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000;
      delay += uint64_t(nanos) % (p.jitter_ms + 1);
    }
  }
  return delay;
}

HttpOcrEngine::HttpOcrEngine(std::string server_url, std::vector<std::pair<std::string, std::string>> headers,
                             OcrRetryPolicy policy, platform::Clock& clock)
    : server_url_(std::move(server_url)),
      headers_(std::move(headers)),
      policy_(std::move(policy)),
      clock_(clock) {}

std::string HttpOcrEngine::attempt(const std::string& png, const std::string& language) {
  const auto& delays = policy_.hedge_delays_ms;
  if (delays.size() <= 1) {
    if (delays.size() == 1 && delays[0] > 0) clock_.sleep_for(std::chrono::milliseconds(delays[0]));
    return post_image(server_url_, headers_, png, language, policy_.request_timeout_ms, nullptr);
  }
  // A hedge group: staggered copies, the first body wins and stops the rest.
  struct Group {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<bool> abort{false};
    std::optional<std::string> body;
    std::optional<OcrHttpError> error;
    size_t done = 0;
  };
  auto group = std::make_shared<Group>();
  std::vector<std::thread> copies;
  for (uint64_t d : delays) {
    copies.emplace_back([this, group, d, png, language] {
      std::variant<std::string, OcrHttpError> result{std::string()};
      {
        std::unique_lock<std::mutex> lk(group->mu);
        if (d > 0) group->cv.wait_for(lk, std::chrono::milliseconds(d), [&] { return group->abort.load(); });
      }
      if (group->abort.load()) {
        std::lock_guard<std::mutex> lk(group->mu);
        ++group->done;
        group->cv.notify_all();
        return;
      }
      try {
        result = post_image(server_url_, headers_, png, language, policy_.request_timeout_ms, &group->abort);
      } catch (const OcrHttpError& e) {
        result = e;
      }
      std::lock_guard<std::mutex> lk(group->mu);
      if (auto* b = std::get_if<std::string>(&result)) {
        if (!group->body && !group->abort.load()) {
          group->body = *b;
          group->abort = true;
        }
      } else if (!group->abort.load()) {
        group->error = std::get<OcrHttpError>(result);
      }
      ++group->done;
      group->cv.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lk(group->mu);
    group->cv.wait(lk, [&] { return group->body || group->done == copies.size(); });
    group->abort = true;
    group->cv.notify_all();
  }
  for (auto& t : copies) t.join();
  if (group->body) return *group->body;
  throw *group->error;
}

std::vector<HttpOcrResponseItem> HttpOcrEngine::recognize_items(const std::vector<uint8_t>& pixels,
                                                                uint32_t width, uint32_t height,
                                                                const std::string& language) {
  uint64_t need = uint64_t(width) * height * 3;
  if (pixels.size() < need) throw std::runtime_error("failed to create image buffer from raw RGB data");
  std::string png = encode_png(pixels.data(), width, height, 3);
  uint32_t max_attempts = std::max<uint32_t>(policy_.max_attempts, 1);
  for (uint32_t n = 1;; ++n) {
    try {
      std::string body = lossy_utf8(attempt(png, language));
      auto items = parse_ocr_reply(body);
      if (debug_on()) diagnostic_printf("[ocr-http] %zu bytes -> %zu result(s)\n", body.size(), items.size());
      return items;
    } catch (const OcrHttpError& e) {
      if (n >= max_attempts || !ocr_error_retryable(e)) throw;
      uint64_t delay = ocr_retry_delay_ms(policy_, n, e, clock_);
      if (debug_on())
        diagnostic_printf("[ocr-http] attempt %u/%u failed (%s); retrying in %llums\n", n, max_attempts,
                          e.what(), (unsigned long long)delay);
      clock_.sleep_for(std::chrono::milliseconds(delay));
    }
  }
}

std::vector<OcrWord> HttpOcrEngine::recognize(const std::vector<uint8_t>& pixels, uint32_t width,
                                              uint32_t height, const std::string& language) {
  std::vector<OcrWord> words;
  for (auto& it : recognize_items(pixels, width, height, language)) {
    OcrWord w;
    w.text = std::move(it.text);
    w.box = it.bbox;
    w.polygon = it.polygon;
    w.confidence = it.confidence;
    words.push_back(std::move(w));
  }
  return words;
}

}  // namespace strata
