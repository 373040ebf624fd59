// A stand-in for the local AI engine's recognition routes, served by the
// tests' loopback HTTP stub: POST /api/ocr answers scripted Markdown per
// request (or an engine error), POST /api/ocr/hold records leases.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/http_stub.h"

namespace varo::kestrel {

struct ScriptedReply {
  int status = 200;
  std::string markdown;
  std::optional<std::string> model = "kestrel-ocr";
  std::optional<std::string> state;       // long-document context
  std::optional<std::string> error_code;  // 503 replies: ENGINE_BUSY, ENGINE_RESTARTING
  std::optional<std::string> retry_after;
};

inline ScriptedReply reply(std::string markdown, std::optional<std::string> model = "kestrel-ocr",
                           std::optional<std::string> state = std::nullopt) {
  ScriptedReply r;
  r.markdown = std::move(markdown);
  r.model = std::move(model);
  r.state = std::move(state);
  return r;
}
inline ScriptedReply failing(int status) {
  ScriptedReply r;
  r.status = status;
  return r;
}
inline ScriptedReply engine_error(std::string code, std::optional<std::string> retry_after = std::nullopt) {
  ScriptedReply r;
  r.error_code = std::move(code);
  r.retry_after = std::move(retry_after);
  return r;
}

class KestrelStandin {
 public:
  // Replies are used in order; when they run out every page answers `fallback`.
  explicit KestrelStandin(std::vector<ScriptedReply> replies = {}, ScriptedReply fallback = {})
      : replies_(replies.begin(), replies.end()),
        fallback_(std::move(fallback)),
        stub_([this](const varo::testing::StubRequest& r) { return handle(r); }) {}

  std::string url() const { return stub_.base_url(); }
  std::vector<varo::testing::StubRequest> requests() const { return stub_.requests(); }
  size_t ocr_requests() const {
    size_t n = 0;
    for (const auto& r : stub_.requests()) n += r.target == "/api/ocr";
    return n;
  }
  std::vector<std::string> holds() const {
    std::vector<std::string> out;
    for (const auto& r : stub_.requests())
      if (r.target == "/api/ocr/hold") out.push_back(r.body);
    return out;
  }

 private:
  varo::testing::StubResponse handle(const varo::testing::StubRequest& r) {
    if (r.method != "POST") return varo::testing::StubResponse::text("method", 405);
    if (r.target == "/api/ocr/hold")
      return varo::testing::StubResponse::json(R"({"success":true,"data":{"held":true}})");
    if (r.target != "/api/ocr") return varo::testing::StubResponse::text("not found", 404);
    ScriptedReply reply;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!replies_.empty()) {
        reply = replies_.front();
        replies_.pop_front();
      } else {
        reply = fallback_;
      }
    }
    if (reply.error_code) {
      auto res = varo::testing::StubResponse::json(
          R"({"error":{"code":")" + *reply.error_code + R"(","message":"engine"}})", 503);
      if (reply.retry_after) res.headers["Retry-After"] = *reply.retry_after;
      return res;
    }
    if (reply.status != 200) return varo::testing::StubResponse::text("engine failed", reply.status);
    std::string data = "{\"markdown\":" + quote(reply.markdown);
    if (reply.model) data += ",\"model\":" + quote(*reply.model);
    if (reply.state) data += ",\"state\":" + quote(*reply.state);
    return varo::testing::StubResponse::json("{\"success\":true,\"data\":" + data + "}}");
  }
  static std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out += c;
    }
    return out + "\"";
  }
  std::mutex mu_;
  std::deque<ScriptedReply> replies_;
  ScriptedReply fallback_;
  varo::testing::HttpStub stub_;
};

}  // namespace varo::kestrel
