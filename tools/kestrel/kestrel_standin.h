// A stand-in for the local AI engine, served by the tests' loopback HTTP
// stub: POST /api/ocr answers scripted Markdown per request (or an engine
// error), POST /api/ocr/hold records leases; GET /health says who it is,
// GET /v1/abilities and /v1/models answer the ability and model lists to
// the right bearer key, and
// GET /api/abilities and /api/health answer as a local broker relaying to
// an engine would. As the engine itself, POST /v1/ocr and /v1/hold answer the
// stand-in recognition of fake_recognition.h to the right bearer key.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/http_stub.h"
#include "tools/kestrel/fake_recognition.h"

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
  int port() const { return stub_.port(); }

  // The key /v1/abilities accepts; other keys get 401.
  void set_key(std::string key) {
    std::lock_guard<std::mutex> g(mu_);
    key_ = std::move(key);
  }
  // The elements of the ability list, as JSON text ("[...]").
  void set_abilities(std::string array_json) {
    std::lock_guard<std::mutex> g(mu_);
    abilities_ = std::move(array_json);
  }
  // The elements of the model list, as JSON text ("[...]").
  void set_models(std::string array_json) {
    std::lock_guard<std::mutex> g(mu_);
    models_ = std::move(array_json);
  }
  // The next `n` ability-list requests answer this status instead.
  void fail_abilities(int n, int status = 500) {
    std::lock_guard<std::mutex> g(mu_);
    abilities_failures_ = n;
    abilities_failure_status_ = status;
  }
  // Whether /health names the service "kestrel" (an engine) or nothing.
  void set_identity(bool kestrel) {
    std::lock_guard<std::mutex> g(mu_);
    identity_ = kestrel;
  }
  // Answers /api/health as a broker relaying to `engine` with this pid.
  void act_as_broker(std::string engine, int pid) {
    std::lock_guard<std::mutex> g(mu_);
    broker_engine_ = std::move(engine);
    broker_pid_ = pid;
  }
  size_t requests_to(const std::string& target) const {
    size_t n = 0;
    for (const auto& r : stub_.requests()) n += r.target == target;
    return n;
  }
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
  varo::testing::StubResponse handle_get(const varo::testing::StubRequest& r) {
    using varo::testing::StubResponse;
    std::lock_guard<std::mutex> g(mu_);
    if (r.target == "/health")
      return StubResponse::json(identity_ ? R"({"service":"kestrel","status":"ok"})" : R"({"status":"ok"})");
    if (r.target == "/v1/abilities" || r.target == "/v1/models") {
      auto auth = r.headers.find("authorization");
      if (auth == r.headers.end() || auth->second != "Bearer " + key_)
        return StubResponse::json(R"({"error":"unauthorized"})", 401);
      if (r.target == "/v1/models")
        return StubResponse::json("{\"object\":\"list\",\"data\":" + models_ + "}");
      return StubResponse::json("{\"abilities\":" + abilities_ + "}");
    }
    if (r.target == "/api/abilities") {
      if (abilities_failures_ > 0) {
        --abilities_failures_;
        return StubResponse::text("busy", abilities_failure_status_);
      }
      return StubResponse::json("{\"success\":true,\"data\":{\"abilities\":" + abilities_ + "}}");
    }
    if (r.target == "/api/health" && broker_engine_)
      return StubResponse::json(
          "{\"success\":true,\"data\":{\"status\":\"ok\",\"local_mode\":true,"
          "\"local_engine\":" +
          quote(*broker_engine_) + ",\"pid\":" + std::to_string(broker_pid_) + "}}");
    return StubResponse::text("not found", 404);
  }

  // The engine's own recognition endpoints.
  varo::testing::StubResponse handle_engine_post(const varo::testing::StubRequest& r) {
    {
      std::lock_guard<std::mutex> g(mu_);
      auto auth = r.headers.find("authorization");
      if (auth == r.headers.end() || auth->second != "Bearer " + key_)
        return varo::testing::StubResponse::json(R"({"error":{"code":"unauthorized","message":"bad key"}})",
                                                 401);
    }
    auto type = r.headers.find("content-type");
    EngineAnswer a = r.target == "/v1/ocr" ? fake_ocr(type == r.headers.end() ? "" : type->second, r.body)
                                           : fake_hold(r.body);
    return varo::testing::StubResponse::json(a.body, a.status);
  }

  varo::testing::StubResponse handle(const varo::testing::StubRequest& r) {
    if (r.method == "GET") return handle_get(r);
    if (r.method != "POST") return varo::testing::StubResponse::text("method", 405);
    if (r.target == "/v1/ocr" || r.target == "/v1/hold") return handle_engine_post(r);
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
  std::string key_ = "kestrel";
  std::string abilities_ = "[]";
  std::string models_ = "[]";
  int abilities_failures_ = 0;
  int abilities_failure_status_ = 500;
  bool identity_ = true;
  std::optional<std::string> broker_engine_;
  int broker_pid_ = 0;
  std::deque<ScriptedReply> replies_;
  ScriptedReply fallback_;
  varo::testing::HttpStub stub_;
};

}  // namespace varo::kestrel
