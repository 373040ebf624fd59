// A small blocking HTTP client for the AI and account calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace varo {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct HttpFailure {
  bool connect = false;    // the request never reached the server
  bool timed_out = false;  // no complete reply within the time limit
  bool aborted = false;    // given up by the caller's abort check while in flight
  std::string text;

  // Declared so that a brace list cannot land a text in one of the flags.
  HttpFailure() = default;
  // A request that was never sent (an unusable address, no client).
  static HttpFailure not_sent(std::string text) {
    HttpFailure f;
    f.connect = true;
    f.text = std::move(text);
    return f;
  }
};

struct HttpResult {
  std::optional<HttpReply> reply;
  HttpFailure failure;
};

// A raw header line as (lower-cased name, trimmed value); none for a line
// without a colon (the status line, the blank end line).
std::optional<std::pair<std::string, std::string>> http_header_split(const std::string& line);
// A curl header callback collecting headers into the
// std::map<std::string, std::string> behind `user`.
size_t http_header_collect(char* data, size_t size, size_t n, void* user);

// How one request is sent; the defaults are a plain client.
struct HttpSendOptions {
  std::string user_agent;                        // empty: none sent
  bool proxy_off = false;                        // never through a proxy
  std::chrono::milliseconds timeout{0};          // whole request; 0: none
  std::chrono::milliseconds connect_timeout{0};  // 0: the library's default
  size_t max_body = SIZE_MAX;                    // longer replies fail
  // Polled about twenty times a second while the request is in flight; true
  // abandons it at once (the failure says `aborted`). A request abandoned
  // after it left may still have reached the server.
  std::function<bool()> abort_when;
};

// The one place requests go out. `body_setup` receives the curl handle to
// set the method and body on (nothing: a GET). Only http and https
// addresses are sent; transport failures come back as HttpFailure.
HttpResult http_request(const std::string& url, const std::map<std::string, std::string>& headers,
                        const HttpSendOptions& options, const std::function<void(void* curl)>& body_setup);
// Sets a method and an in-memory body on the handle given to `body_setup`
// (a GET sends none); `body` must outlive the request.
void http_body_set(void* curl, const std::string& method, const std::string& body);

// Sends one request. A transport failure is returned as HttpFailure;
// statuses are replies. Only http and https addresses are sent.
HttpResult http_send(const std::string& method, const std::string& url,
                     const std::map<std::string, std::string>& headers, const std::string& body,
                     std::chrono::milliseconds timeout);

}  // namespace varo
