// A scripted HTTP/1.1 server on 127.0.0.1 for tests: each request goes to a
// handler that answers with a canned response. Runs on its own thread; stops
// when destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varo::testing {

struct StubRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct StubResponse {
  int status = 200;
  std::map<std::string, std::string> headers;
  std::string body;
  static StubResponse json(std::string body, int status = 200) {
    return {status, {{"Content-Type", "application/json"}}, std::move(body)};
  }
  static StubResponse text(std::string body, int status = 200) {
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
  }
  static StubResponse html(std::string body, int status = 200) {
    return {status, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
  }
};

class HttpStub {
 public:
  using Handler = std::function<StubResponse(const StubRequest&)>;
  explicit HttpStub(Handler handler);
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  // Every request received so far, in order.
  std::vector<StubRequest> requests() const;
  // The requests of one method whose target starts with `prefix`.
  std::vector<StubRequest> requests_of(const std::string& method, const std::string& prefix) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port nobody listens on now, taken below the system's range of
// ephemeral ports: a port-0 bind elsewhere (another test's stub, a client's
// connection) is never handed it before the caller gets to use it.
uint16_t unused_port();

}  // namespace varo::testing
