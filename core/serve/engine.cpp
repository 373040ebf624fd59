#include "core/serve/engine.h"

#include <nlohmann/json.hpp>

#include <map>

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
