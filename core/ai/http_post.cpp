/*
 * Sends one blocking HTTP request through libcurl and turns the outcome into an HttpResult holding
 * either a reply or a failure. http_send wraps http_request, which checks the address, sets up a
 * fresh handle and runs the transfer on the calling thread. Body bytes and headers flow through
 * callbacks into a local reply, which is handed out only on success. When the caller supplies an
 * abort check, a second thread polls it and shares the set of open sockets with curl's socket
 * callbacks under one mutex.
 */
#include "core/ai/http_post.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/work/cancel.h"
#include "libs/platform/net.h"

namespace varo {
namespace {

struct BodySink {
  std::string* out;
  size_t limit;
  bool over = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<BodySink*>(user);
  // The subtraction cannot wrap, because out never grows past limit. With a limit of 10 and 8
  // bytes stored, a chunk of 2 is taken and a chunk of 3 is refused whole.
  if (size * n > s->limit - s->out->size()) {
    s->over = true;
    return 0;  // aborts the transfer
  }
  s->out->append(data, size * n);
  return size * n;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> http_header_split(const std::string& line) {
  // The first colon splits, so later ones stay in the value: "X-Time: 10:30\r\n" becomes
  // ("x-time", "10:30").
  auto colon = line.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string name = line.substr(0, colon);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string value = line.substr(colon + 1);
  auto b = value.find_first_not_of(" \t");
  auto e = value.find_last_not_of(" \t\r\n");
  value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
  return std::make_pair(name, value);
}

// A repeated name overwrites, so of two set-cookie lines the last one stays. Lines without a colon
// still count as consumed, since a smaller return value would fail the transfer.
size_t http_header_collect(char* data, size_t size, size_t n, void* user) {
  if (auto h = http_header_split(std::string(data, size * n)))
    (*static_cast<std::map<std::string, std::string>*>(user))[h->first] = h->second;
  return size * n;
}

void http_body_set(void* handle, const std::string& method, const std::string& body) {
  CURL* curl = handle;
  if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return;
  }
  // A HEAD reply has no body: without this the transfer waits for one.
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return;
  }
  // CURLOPT_POSTFIELDS makes the request a POST and CURLOPT_CUSTOMREQUEST replaces just the verb,
  // so a PUT carries its body the same way.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // curl keeps this pointer without copying; the explicit size lets the body contain zero bytes.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
}

namespace {

// Watches a caller's abort check beside a transfer: every twentieth of a
// second it is asked, and once it says stop the transfer's sockets are shut
// down, which wakes the transfer at once (curl itself looks at a progress
// callback only about once a second on an idle connection). It must outlive
// the curl handle, whose clean-up closes the sockets through it.
struct AbortWatch {
  std::mutex mu;
  std::condition_variable cv;
  std::set<curl_socket_t> open;
  bool done = false, aborted = false;
};

int on_socket_open(void* user, curl_socket_t fd, curlsocktype) {
  auto* w = static_cast<AbortWatch*>(user);
  std::lock_guard lk(w->mu);
  // An abort can fall while the host name is still being resolved, with no socket to shut down
  // yet; the one opened afterwards is refused here.
  if (w->aborted) return CURL_SOCKOPT_ERROR;
  w->open.insert(fd);
  return CURL_SOCKOPT_OK;
}

int on_socket_close(void* user, curl_socket_t fd) {
  auto* w = static_cast<AbortWatch*>(user);
  std::lock_guard lk(w->mu);
  // Erasing and closing under one lock keeps the watcher from shutting down a descriptor number
  // that has already been closed and reused.
  w->open.erase(fd);
  return platform::socket_close(fd);
}

CURLcode perform_watched(CURL* h, AbortWatch& w, const std::function<bool()>& abort_when) {
  std::thread watcher([&] {
    std::unique_lock lk(w.mu);
    while (!w.cv.wait_for(lk, std::chrono::milliseconds(50), [&] { return w.done; })) {
      // The check runs unlocked, so a slow one does not hold up the socket callbacks, which take
      // this mutex on the transfer's thread.
      lk.unlock();
      const bool stop = abort_when();
      lk.lock();
      // The transfer may have ended while the check ran; its own result then stands.
      if (stop && !w.done) {
        w.aborted = true;
        for (curl_socket_t fd : w.open) platform::socket_shutdown(fd);
        return;
      }
    }
  });
  const CURLcode rc = curl_easy_perform(h);
  {
    std::lock_guard lk(w.mu);
    w.done = true;
  }
  w.cv.notify_all();
  // Once joined, the watcher no longer touches w, so the caller can read aborted without the lock.
  watcher.join();
  return rc;
}

}  // namespace

HttpResult http_request(const std::string& url, const std::map<std::string, std::string>& headers,
                        const HttpSendOptions& options, const std::function<void(void*)>& body_setup) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpResult result;
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    result.failure = HttpFailure::not_sent("只能访问 http 或 https 地址");
    return result;
  }
  // No request of a cancelled attempt goes out; one in flight is aborted.
  cancel_point();
  AbortWatch watch;  // outlives the handle
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    result.failure = HttpFailure::not_sent("HTTP 客户端初始化失败");
    return result;
  }
  curl_slist* list = nullptr;
  for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  // curl would otherwise wait for a "100 Continue" before large uploads.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> list_owner(list, curl_slist_free_all);
  HttpReply reply;
  BodySink sink{&reply.body, options.max_body};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (options.proxy_off) {
    // An empty proxy string also overrides a proxy set in the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }
  if (options.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(options.timeout.count()));
  if (options.connect_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, http_header_collect);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply.headers);
  if (body_setup) body_setup(h);
  cancel_curl_attach(h);
  if (options.abort_when) {
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, on_socket_open);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &watch);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, on_socket_close);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &watch);
  }
  CURLcode rc = options.abort_when ? perform_watched(h, watch, options.abort_when) : curl_easy_perform(h);
  // Tested before rc, because sockets shut down by the watcher surface as an ordinary curl error.
  if (watch.aborted) {
    result.failure.aborted = true;
    result.failure.text = "请求已中止";
    return result;
  }
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    reply.status = static_cast<int>(status);
    result.reply = std::move(reply);
  } else {
    // A time limit that runs out while still connecting sets timed_out and leaves connect false.
    result.failure.connect =
        rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY;
    result.failure.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    result.failure.text = rc == CURLE_WRITE_ERROR && sink.over ? "回复体超出上限" : curl_easy_strerror(rc);
  }
  return result;
}

HttpResult http_send(const std::string& method, const std::string& url,
                     const std::map<std::string, std::string>& headers, const std::string& body,
                     std::chrono::milliseconds timeout) {
  HttpSendOptions options;
  options.timeout = timeout;
  // The lambda only borrows method and body, which is enough because the transfer ends before
  // http_request returns.
  return http_request(url, headers, options, [&](void* curl) { http_body_set(curl, method, body); });
}

}  // namespace varo
