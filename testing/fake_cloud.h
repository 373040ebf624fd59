// A scripted cloud service for the tests of the recognition clients: task
// creation, upload, polls and image files, each answer replaceable.
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "testing/http_stub.h"

namespace varo::testing {

struct FakeCloud {
  using Handler = std::function<StubResponse(const StubRequest&)>;
  // What a completed task returns; image names are served under /files/.
  std::string markdown = "# 标题\n\n正文\n";
  std::vector<std::string> images;

  Handler create = [](const StubRequest&) {
    return StubResponse::json(R"({"data":{"id":"t1","status":"pending","options":{"stopRound":3}}})");
  };
  Handler upload = [](const StubRequest&) {
    return StubResponse::json(R"({"data":{"id":"t1","status":"processing"}})");
  };
  std::function<StubResponse(int)> poll = [this](int) { return completed_now(); };
  Handler file = [](const StubRequest& r) {
    return StubResponse{200, {{"Content-Type", "image/png"}}, "PNG:" + r.target.substr(7)};
  };

  std::mutex mu;
  int polls = 0;
  HttpStub stub{[this](const StubRequest& r) {
    std::string path = r.target.substr(0, r.target.find('?'));
    if (r.method == "POST" && path == "/v1/tasks") return create(r);
    if (r.method == "POST" && path == "/v1/convert") return upload(r);
    if (r.method == "GET" && path.rfind("/v1/tasks/", 0) == 0) {
      int n;
      {
        std::lock_guard lk(mu);
        n = ++polls;
      }
      return poll(n);
    }
    if (r.method == "GET" && path.rfind("/files/", 0) == 0) return file(r);
    return StubResponse::json("{}", 404);
  }};

  // The "files" list of the result: each image with its address here.
  nlohmann::json files() const;
  static StubResponse completed(const std::string& md, const nlohmann::json& files);
  // The completed task of `markdown` and `images`.
  StubResponse completed_now() const;
  std::vector<StubRequest> of(const std::string& method, const std::string& prefix) const {
    return stub.requests_of(method, prefix);
  }
};

}  // namespace varo::testing
