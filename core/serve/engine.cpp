#include "core/serve/engine.h"

#include <curl/curl.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>

#include "core/engine/discovery.h"
#include "core/error/error.h"
#include "core/serve/envelope.h"

namespace varo::serve {
namespace {

using namespace std::chrono_literals;

[[noreturn]] void unavailable(const std::string& message) { throw Error::of(service_unavailable(message)); }

// An unsigned integer member, as the engine reports a lane count.
std::optional<uint64_t> unsigned_member(const std::optional<nlohmann::json>& answer, const char* name) {
  if (!answer || !answer->is_object()) return std::nullopt;
  auto it = answer->find(name);
  if (it == answer->end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

}  // namespace

void local_engine_required(const ServiceState& s) {
  if (!s.local_engine) unavailable("未启用本地引擎");
}

std::string engine_url(const ServiceState& s, const std::string& path) {
  std::string base = s.engine_base();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

engine::LoopbackReply engine_get(const ServiceState& s, const std::string& path,
                                 std::chrono::milliseconds t) {
  std::map<std::string, std::string> headers;
  if (!s.engine_token().empty()) headers["Authorization"] = "Bearer " + s.engine_token();
  return engine::loopback_get(engine_url(s, path), headers, t);
}

namespace {

struct PostTransfer {
  CURL* curl = nullptr;
  const EnginePost* post = nullptr;
  EngineReply* reply = nullptr;
  std::optional<std::chrono::steady_clock::time_point> error_since;  // a refusal's body began
  bool capped = false;    // the refusal's body reached its byte limit
  bool overtime = false;  // the refusal's body took too long

  // The answer's status once its header is in; 0 before.
  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  bool refusal() {
    const long code = status();
    if (code == 0 || (code >= 200 && code <= 299)) return false;
    if (!error_since) error_since = std::chrono::steady_clock::now();
    return true;
  }
};

size_t post_body(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<PostTransfer*>(user);
  const size_t len = size * n;
  if (t->refusal()) {
    const size_t room =
        t->post->error_body_limit - std::min(t->post->error_body_limit, t->reply->body.size());
    t->reply->body.append(p, std::min(room, len));
    if (len >= room) {
      t->capped = true;
      return 0;  // enough read: the transfer ends here
    }
    return len;
  }
  t->reply->body.append(p, len);
  return len;
}

size_t post_header(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<PostTransfer*>(user);
  std::string line(p, size * n);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "retry-after") {
      std::string v = line.substr(colon + 1);
      const size_t b = v.find_first_not_of(" \t\r\n"), e = v.find_last_not_of(" \t\r\n");
      v = b == std::string::npos ? "" : v.substr(b, e - b + 1);
      if (!v.empty() && v.size() <= 19 && v.find_first_not_of("0123456789") == std::string::npos)
        t->reply->retry_after = std::stoull(v);
    }
  }
  if (line == "\r\n" || line == "\n") t->refusal();  // the header is complete
  return size * n;
}

int post_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<PostTransfer*>(user);
  if (t->error_since && std::chrono::steady_clock::now() - *t->error_since > t->post->error_body_time) {
    t->overtime = true;
    return 1;
  }
  return 0;
}

bool connection_lost(CURLcode rc) {
  return rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_SEND_ERROR ||
         rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING;
}

}  // namespace

EngineReply engine_post(const ServiceState& s, const EnginePost& p) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  EngineReply out;
  const std::string url = engine_url(s, p.path);
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    out.failure = "只能访问 http 或 https 地址";
    return out;
  }
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    out.failure = "构造本地引擎 client 失败";
    return out;
  }
  curl_slist* list = nullptr;
  list = curl_slist_append(list, ("Content-Type: " + p.content_type).c_str());
  if (!s.engine_token().empty())
    list = curl_slist_append(list, ("Authorization: Bearer " + s.engine_token()).c_str());
  // No "Expect: 100-continue" pause before large images.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(list, curl_slist_free_all);
  PostTransfer t{curl.get(), &p, &out, std::nullopt, false, false};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, p.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // The engine is on this computer: no configured or system proxy applies.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(p.timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, post_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, post_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, post_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  const CURLcode rc = curl_easy_perform(h);
  const long status = t.status();
  if (status != 0) out.status = static_cast<int>(status);
  if (rc == CURLE_OK) return out;
  const bool refusal = status != 0 && (status < 200 || status > 299);
  if (refusal) {
    // The refusal is known; its body is what arrived in time.
    if (t.overtime || rc == CURLE_OPERATION_TIMEDOUT)
      spdlog::debug("读取本地引擎失败响应体超时，按已读部分处理");
    else if (!t.capped)
      spdlog::debug("读取本地引擎失败响应体中断：{}", curl_easy_strerror(rc));
    return out;
  }
  out.failure = curl_easy_strerror(rc);
  out.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  out.unreachable = status == 0 && connection_lost(rc);
  return out;
}

nlohmann::json engine_list_proxy(const ServiceState& s, const EngineListQuery& q) {
  if (!s.local_engine) return {{q.answer_key, nlohmann::json::array()}};
  const auto r = engine_get(s, q.path, q.timeout);
  if (!r.status) unavailable("连接本地引擎失败：" + r.failure);
  if (*r.status < 200 || *r.status > 299)
    unavailable("本地引擎" + q.label + "返回 " + status_text(*r.status));
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(r.body);
  } catch (const nlohmann::json::exception& e) {
    unavailable("解析本地引擎" + q.label + "失败：" + e.what());
  }
  if (body.is_object())
    for (const auto& key : q.list_keys) {
      auto it = body.find(key);
      if (it == body.end()) continue;
      // The first member present decides, whatever it holds.
      if (it->is_array()) return {{q.answer_key, *it}};
      break;
    }
  unavailable("本地引擎" + q.label + "格式异常（缺数组）");
}

std::optional<nlohmann::json> engine_lanes(const ServiceState& s) {
  const auto r = engine_get(s, "/v1/engine/lanes", 2s);
  if (!r.status || *r.status < 200 || *r.status > 299) return std::nullopt;
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

uint32_t chat_lanes_of(const std::optional<nlohmann::json>& answer) {
  auto n = unsigned_member(answer, "chat_lanes");
  if (!n || *n == 0) return 1;
  return static_cast<uint32_t>(std::min<uint64_t>(*n, 4));
}

uint32_t asr_lanes_of(const std::optional<nlohmann::json>& answer) {
  auto n = unsigned_member(answer, "asr_lanes");
  return n && *n >= 2 ? 2 : 1;
}

uint32_t chat_lanes(const ServiceState& s) { return chat_lanes_of(engine_lanes(s)); }
uint32_t asr_lanes(const ServiceState& s) { return asr_lanes_of(engine_lanes(s)); }

std::optional<std::string> engine_model(const ServiceState& s, const std::string& ability) {
  const auto r = engine_get(s, "/v1/abilities", 3s);
  if (!r.status) return std::nullopt;
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto list = j.find("abilities");
  if (list == j.end() || !list->is_array()) return std::nullopt;
  for (const auto& el : *list) {
    if (!el.is_object()) continue;
    auto name = el.find("ability");
    if (name == el.end() || !name->is_string() || name->get<std::string>() != ability) continue;
    auto model = el.find("model");
    if (model != el.end() && model->is_string()) return model->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace varo::serve
