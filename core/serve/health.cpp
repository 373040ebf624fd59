/*
 * Answers status questions about the service and its local engine. Health is built from
 * `ServiceState` alone; the list routes hand a path and keys to `engine_list_proxy`, and the
 * progress route queries the engine itself and copies out two fields. In the progress route a
 * failed query leaves as a thrown `Error`, not as a returned response.
 */
#include "core/serve/health.h"

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/serve/engine.h"
#include "libs/platform/process.h"

namespace varo::serve {

using namespace std::chrono_literals;

Response health_route(const Request&, ServiceState& s) {
  nlohmann::json data;
  data["status"] = "ok";
  data["local_mode"] = s.local_engine;
  // Both branches are wrapped in `json` because the conditional needs one common type. Without a
  // local engine the key stays, with null.
  data["local_engine"] = s.local_engine ? nlohmann::json(s.engine_base()) : nlohmann::json(nullptr);
  data["pid"] = s.local_engine ? nlohmann::json(platform::current_pid()) : nlohmann::json(nullptr);
  return success_response(data);
}

Response models_route(const Request&, ServiceState& s) {
  return success_response(engine_list_proxy(s, {5s, "/v1/models", {"data", "models"}, "models", "模型列表"}));
}

Response abilities_route(const Request&, ServiceState& s) {
  return success_response(
      engine_list_proxy(s, {3s, "/v1/abilities", {"abilities"}, "abilities", "能力矩阵"}));
}

Response asr_lanes_route(const Request&, ServiceState& s) {
  local_engine_required(s);
  return success_response(nlohmann::json{{"lanes", asr_lanes(s)}});
}

Response engine_progress_route(const Request&, ServiceState& s) {
  local_engine_required(s);
  const auto r = engine_get(s, "/admin/sched", 2s);
  // No status means there is no reply to judge, so this test has to precede the dereference below.
  if (!r.status) throw Error::of(service_unavailable("问不到本地引擎的进度：" + r.failure));
  if (*r.status < 200 || *r.status > 299)
    throw Error::of(service_unavailable("本地引擎的进度查询返回 " + status_text(*r.status)));
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(r.body);
  } catch (const nlohmann::json::exception& e) {
    throw Error::of(service_unavailable(std::string("本地引擎的进度读不懂：") + e.what()));
  }
  // Both keys go out even if `current` is missing. A `current` of {"ability": "asr", "progress":
  // 3} gives "asr" and null, since progress must be an object.
  nlohmann::json data{{"ability", nullptr}, {"progress", nullptr}};
  if (body.is_object()) {
    auto cur = body.find("current");
    if (cur != body.end() && cur->is_object()) {
      if (auto a = cur->find("ability"); a != cur->end() && a->is_string()) data["ability"] = *a;
      if (auto p = cur->find("progress"); p != cur->end() && p->is_object()) data["progress"] = *p;
    }
  }
  return success_response(data);
}

}  // namespace varo::serve
