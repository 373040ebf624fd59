/*
 * Posts one image at a time to a local recognition engine over HTTP, turns the JSON reply into
 * cleaned Markdown, and separately renews a lease on the engine's model. ocr_local_image loops:
 * post_image makes a single attempt and reports it as a Reply, and the loop then returns a result,
 * throws, or sleeps and posts afresh. The wait totals are locals of that call, so waits for one
 * image do not count against the next. Lease requests go through ocr_hold_register, which
 * OcrHoldKeeper repeats on its own thread. Both kinds of request start from the handle built by
 * local_handle.
 */
#include "core/pdf/kestrel_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

#include "core/cloud/http_client.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/pdf/engine_wait.h"
#include "core/pdf/local_ocr.h"
#include "core/work/cancel.h"
#include "core/work/console.h"
#include "libs/strata/utf8.h"

namespace varo {
namespace {

// Seconds one ocr_local_image call may sleep in total for each cause; time spent inside the
// requests is not counted. With waits of 120 the busy budget of 600 allows five of them.
constexpr double kRestartBudget = 20.0, kBusyBudget = 600.0;

// When sent is true an HTTP response arrived, whatever its status. When it is false, code and
// error tell why, and status stays 0.
struct Reply {
  bool sent = false;
  CURLcode code = CURLE_OK;
  std::string error;
  long status = 0;
  std::string body;
  std::optional<double> retry_after;
};

// curl may deliver a body in several chunks, so this appends. Returning anything but size * n
// would make curl abort the transfer.
size_t on_body(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

size_t on_header(char* p, size_t size, size_t n, void* user) {
  auto h = http_header_split(std::string(p, size * n));
  if (h && h->first == "retry-after") {
    const std::string& v = h->second;
    bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
    // At most nine digits are accepted, which bounds the number. A Retry-After written as an HTTP
    // date fails the digits test and leaves retry_after empty, so the caller's default wait
    // applies.
    if (digits && v.size() < 10) static_cast<Reply*>(user)->retry_after = std::stod(v);
  }
  return size * n;
}

// The caller owns the handle and must release it with curl_easy_cleanup.
CURL* local_handle(const std::string& url) {
  // A cancelled attempt sends nothing more; its transfer in flight aborts.
  cancel_point();
  CURL* h = curl_easy_init();
  cancel_curl_attach(h);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // The asterisk matches every host, so proxy settings from the environment are not used to reach
  // the engine.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  // With the next option this aborts a transfer that stays below 1 byte per second for 180
  // seconds. post_image sets no overall timeout, so this is also the limit on how long the engine
  // may work in silence.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 180L);
  // Keeps curl from using signals for its timeouts, which a program with several threads needs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  return h;
}

Reply post_image(const std::string& url, const std::string& image, const std::optional<std::string>& model,
                 const std::optional<OcrPageContext>& ctx) {
  Reply r;
  std::unique_ptr<CURL, void (*)(CURL*)> h(local_handle(url), curl_easy_cleanup);
  curl_mime* mime = curl_mime_init(h.get());
  std::unique_ptr<curl_mime, void (*)(curl_mime*)> guard(mime, curl_mime_free);
  // curl_mime_data copies the bytes, so the temporary strings passed in below may be gone before
  // the transfer runs.
  auto field = [&](const char* name, const std::string& value) {
    curl_mimepart* p = curl_mime_addpart(mime);
    curl_mime_name(p, name);
    curl_mime_data(p, value.data(), value.size());
  };
  curl_mimepart* file = curl_mime_addpart(mime);
  curl_mime_name(file, "file");
  curl_mime_data(file, image.data(), image.size());
  // A file name makes the part arrive as a file upload instead of a plain form value.
  curl_mime_filename(file, "image");
  if (model) field("model", *model);
  if (ctx) {
    field("long_doc", "true");
    field("page_index", std::to_string(ctx->page_index));
    field("total_pages", std::to_string(ctx->total_pages));
    if (ctx->state) field("state", *ctx->state);
  }
  curl_easy_setopt(h.get(), CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &r);
  r.code = curl_easy_perform(h.get());
  if (r.code != CURLE_OK) {
    r.error = curl_easy_strerror(r.code);
    return r;
  }
  r.sent = true;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &r.status);
  return r;
}

// Blank text becomes nullopt, so a model name of spaces only is left out of the form instead of
// being sent empty.
std::optional<std::string> trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  size_t b = s->find_first_not_of(" \t\r\n"), e = s->find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  return s->substr(b, e - b + 1);
}

}  // namespace

namespace {
std::chrono::nanoseconds seconds_of(double s) { return std::chrono::nanoseconds(int64_t(s * 1e9)); }
}  // namespace

std::string engine_base(const std::string& url) {
  std::string s = url;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

OcrLocalResult ocr_local_image(const std::string& engine_url, const std::string& image,
                               const std::optional<std::string>& model_in,
                               const std::optional<OcrPageContext>& ctx, platform::Clock& clock) {
  // A function-local static runs its initialiser once, even when several threads arrive together.
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)curl_ready;
  std::string url = engine_base(engine_url) + "/api/ocr";
  auto model = trimmed(model_in);
  double restart_total = 0, busy_total = 0;
  // Cuts a wait to what is left of the budget: wanted 5 with 18 of 20 spent gives 2, and with 20
  // spent gives 0, which callers take as the end of retrying.
  auto take_wait = [](double wanted, double total, double budget) {
    return std::min(wanted, std::max(0.0, budget - total));
  };
  // Waits out a restart of the engine within its budget; false once the budget is spent.
  auto restart_wait = [&](double wanted) {
    double wait = take_wait(wanted, restart_total, kRestartBudget);
    if (wait <= 0) return false;
    // The message appears before the first wait only; later rounds of the same call wait without
    // repeating it.
    if (restart_total == 0) console_line("  本地引擎暂时连不上，可能正在重启，稍候…");
    notify_engine_wait(true, seconds_of(wait));
    clock.sleep_for(std::chrono::milliseconds(int64_t(wait * 1000)));
    restart_total += wait;
    return true;
  };
  while (true) {
    Reply r = post_image(url, image, model, ctx);
    if (!r.sent) {
      // Failures to connect and connections dropped midway are what a restarting engine looks like
      // from here. A timeout is not retried, since that attempt has already used up its own limit.
      bool restart = r.code != CURLE_OPERATION_TIMEDOUT &&
                     (r.code == CURLE_COULDNT_CONNECT || r.code == CURLE_SEND_ERROR ||
                      r.code == CURLE_RECV_ERROR || r.code == CURLE_GOT_NOTHING);
      if (restart && restart_wait(1.0)) continue;
      throw Error::of(LocalEngineUnreachable{"连接本地引擎失败（" + url +
                                             "）。请先启动本地引擎：`varo serve --local-engine <地址>`"},
                      Error(r.error));
    }
    if (r.status < 200 || r.status > 299) {
      std::optional<std::string> code;
      // Only a 503 body is searched for an error code. One that is not JSON leaves code empty and
      // ends in the general status error below.
      if (r.status == 503) {
        try {
          auto j = nlohmann::json::parse(r.body);
          auto p = nlohmann::json::json_pointer("/error/code");
          if (j.contains(p) && j[p].is_string()) code = j[p].get<std::string>();
        } catch (const nlohmann::json::exception&) {
        }
      }
      if (code == "ENGINE_RESTARTING") {
        // No header means 2 seconds, a zero means 0.5 so that the loop does not spin, and anything
        // else is capped at 5. Once the budget is spent, control falls through to the status
        // error.
        double wanted = !r.retry_after ? 2.0 : *r.retry_after == 0 ? 0.5 : std::min(*r.retry_after, 5.0);
        if (restart_wait(wanted)) continue;
      } else if (code == "ENGINE_BUSY") {
        double wanted = !r.retry_after ? 120.0 : *r.retry_after == 0 ? 1.0 : std::min(*r.retry_after, 120.0);
        double wait = take_wait(wanted, busy_total, kBusyBudget);
        if (wait > 0) {
          console_line(fmt::format("  本地引擎这会儿暂不切换模型，{} 秒后重试",
                                   static_cast<long long>(std::ceil(wait))));
          notify_engine_wait(false, seconds_of(wait));
          clock.sleep_for(std::chrono::milliseconds(int64_t(wait * 1000)));
          busy_total += wait;
          continue;
        }
        throw Error("本地引擎已连续 10 分钟暂不切换模型（可能有别的应用正在用另一个模型），请稍后再试");
      }
      throw Error("本地引擎图片识别返回 " + std::to_string(r.status) + "：" +
                  strata::head_chars(r.body, 300));
    }
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(r.body);
    } catch (const nlohmann::json::exception& e) {
      throw Error(e.what()).with("解析本地引擎图片识别响应失败");
    }
    // A "success" of another type is a malformed reply, not a thrown type error.
    if (!j.is_object() || !j.contains("success") || !j["success"].is_boolean() || !j["success"].get<bool>())
      throw Error("本地引擎图片识别响应 success 非 true（响应格式异常）");
    if (!j.contains("data") || !j["data"].is_object() || !j["data"].contains("markdown") ||
        !j["data"]["markdown"].is_string())
      throw Error("本地引擎图片识别未返回 markdown 结果（响应格式异常）");
    const auto& d = j["data"];
    OcrLocalResult out;
    out.markdown = ocr_markdown_clean(d["markdown"].get<std::string>());
    // A blank model name is reported as none; any other is kept exactly as received, untrimmed.
    if (d.contains("model") && d["model"].is_string())
      out.model = trimmed(d["model"].get<std::string>()).has_value()
                      ? std::optional<std::string>(d["model"].get<std::string>())
                      : std::nullopt;
    // Passed on verbatim, because post_image sends OcrPageContext::state back to the engine in the
    // same form.
    if (d.contains("state") && d["state"].is_string() && !d["state"].get<std::string>().empty())
      out.state = d["state"].get<std::string>();
    return out;
  }
}

void ocr_hold_register(const std::string& hold_url, const std::optional<std::string>& model,
                       uint64_t ttl_secs) {
  nlohmann::json body = {{"ttl_secs", ttl_secs}};
  if (model) body["model"] = *model;
  std::string text = body.dump(), reply;
  std::unique_ptr<CURL, void (*)(CURL*)> h(local_handle(hold_url), curl_easy_cleanup);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> hg(headers, curl_slist_free_all);
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
  // curl keeps only the pointer for POSTFIELDS, so text must stay alive and unchanged until
  // curl_easy_perform returns.
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, text.c_str());
  // Bounds the whole request, and with it how long the destructor of OcrHoldKeeper can be held up
  // by a renewal in flight.
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &reply);
  CURLcode rc = curl_easy_perform(h.get());
  if (rc != CURLE_OK) {
    spdlog::debug("本地引擎租约登记失败：{}", curl_easy_strerror(rc));
    return;
  }
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    spdlog::debug("本地引擎租约登记未成功：{}", status);
    return;
  }
  // A release has no lease to confirm, so the reply is examined for a nonzero ttl only.
  if (ttl_secs == 0) return;
  try {
    auto j = nlohmann::json::parse(reply);
    auto p = nlohmann::json::json_pointer("/data/held");
    if (j.contains(p) && j[p] == true) return;
  } catch (const nlohmann::json::exception&) {
  }
  spdlog::debug("本地引擎没有登记租约（老引擎、别的应用正持有或没有 OCR 模型）");
}

OcrHoldKeeper::OcrHoldKeeper(std::string hold_url, std::optional<std::string> model,
                             std::chrono::milliseconds period) {
  thread_ = std::thread([this, hold_url = std::move(hold_url), model = std::move(model), period] {
    std::unique_lock<std::mutex> lk(mu_);
    // The wait comes first, so nothing is registered until one period has passed. Each renewal
    // asks for 300 seconds, so the period has to be shorter than that for the lease to hold
    // without gaps.
    while (!cv_.wait_for(lk, period, [&] { return stop_; })) {
      // The request runs without the mutex, so the destructor can set stop_ meanwhile. The next
      // wait_for checks the predicate before sleeping and ends the loop at once.
      lk.unlock();
      ocr_hold_register(hold_url, model, 300);
      lk.lock();
    }
  });
}

// Stops the renewals without releasing the lease; the engine's last ttl simply runs on.
OcrHoldKeeper::~OcrHoldKeeper() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Set under the mutex so that the change cannot slip between the thread's check of stop_ and
    // its sleep, which would lose the wake-up.
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

}  // namespace varo
