// For the service's tests: a loopback local engine whose answers are set per
// path (or one answer for every path), and an address where none listens.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/http_stub.h"

namespace varo::serve {

class EngineStub {
 public:
  using Answer = std::function<testing::StubResponse(const testing::StubRequest&)>;

  // The answer of paths without one of their own.
  void set(testing::StubResponse r) {
    std::lock_guard lk(mu_);
    fallback_ = std::move(r);
  }
  void on(const std::string& path, testing::StubResponse r) {
    on(path, [r](const testing::StubRequest&) { return r; });
  }
  void on(const std::string& path, Answer f) {
    std::lock_guard lk(mu_);
    answers_[path] = std::move(f);
  }
  // The requests to `path` so far, in order.
  std::vector<testing::StubRequest> to(const std::string& path) const {
    std::vector<testing::StubRequest> out;
    for (auto& r : stub.requests())
      if (r.target == path) out.push_back(r);
    return out;
  }

 private:
  testing::StubResponse answer(const testing::StubRequest& r) {
    Answer f;
    {
      std::lock_guard lk(mu_);
      auto it = answers_.find(r.target);
      if (it == answers_.end()) return fallback_;
      f = it->second;
    }
    return f(r);
  }
  std::mutex mu_;
  testing::StubResponse fallback_ = testing::StubResponse::text("not found", 404);
  std::map<std::string, Answer> answers_;

 public:
  testing::HttpStub stub{[this](const testing::StubRequest& r) { return answer(r); }};
};

// A loopback address where nothing listens.
inline std::string dead_engine_base() {
  std::string base;
  {
    testing::HttpStub gone([](const testing::StubRequest&) { return testing::StubResponse::text(""); });
    base = gone.base_url();
  }
  return base;
}

}  // namespace varo::serve
