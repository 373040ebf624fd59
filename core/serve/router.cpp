#include "core/serve/router.h"

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/serve/health.h"

namespace varo::serve {

void Router::add(std::string method, std::string path, Handler handler, std::optional<uint64_t> body_limit) {
  auto [it, fresh] = routes_.try_emplace(path);
  if (fresh) order_.push_back(path);
  it->second.by_method[std::move(method)] = std::move(handler);
  if (body_limit) it->second.body_limit = body_limit;
}

uint64_t Router::body_limit(const std::string& path) const {
  auto it = routes_.find(path);
  if (it == routes_.end() || !it->second.body_limit) return kDefaultBodyLimit;
  return *it->second.body_limit;
}

Response Router::dispatch(const Request& r, ServiceState& state) const {
  auto it = routes_.find(r.path);
  if (it == routes_.end()) return Response{404, "", {}, ""};
  auto h = it->second.by_method.find(r.method);
  if (h == it->second.by_method.end()) return Response{405, "", {}, ""};
  try {
    return h->second(r, state);
  } catch (const Error& e) {
    if (const auto* api = e.find<ApiError>()) return error_response(*api);
    return error_response("INTERNAL_ERROR", e.message());
  } catch (const std::exception& e) {
    return error_response("INTERNAL_ERROR", e.what());
  }
}

std::vector<std::string> Router::paths() const { return order_; }

std::vector<RouteRow> route_table() {
  constexpr uint64_t k26MiB = 27262976;
  return {
      {"GET", "/api/health", {}, health_route},
      {"GET", "/api/kinds", {}, {}},
      {"GET", "/api/abilities", {}, abilities_route},
      {"GET", "/api/models", {}, models_route},
      {"POST", "/api/ocr", k26MiB, {}},
      {"POST", "/api/ocr/hold", {}, {}},
      {"POST", "/api/transcribe-local", k26MiB, {}},
      {"POST", "/api/diarize-local", 362377260, {}},
      {"GET", "/api/engine-progress", {}, engine_progress_route},
      {"GET", "/api/asr-lanes", {}, asr_lanes_route},
      {"POST", "/api/convert", {}, {}},
      {"POST", "/api/extract-url", {}, {}},
      {"POST", "/api/lint", {}, {}},
      {"POST", "/api/outline", {}, {}},
      {"POST", "/api/improve", {}, {}},
      {"POST", "/api/translate", {}, {}},
      {"POST", "/api/transcribe", {}, {}},
      {"POST", "/api/pdf-pages", {}, {}},
      {"POST", "/api/image-pages", {}, {}},
      {"POST", "/api/audio-duration", {}, {}},
      {"POST", "/api/compile", {}, {}},
      {"POST", "/api/card-dedup", {}, {}},
      {"POST", "/api/card-synthesize", {}, {}},
      {"POST", "/api/synthesis-generate", {}, {}},
      {"POST", "/api/card-lint", {}, {}},
      {"POST", "/api/card-refine", {}, {}},
      {"POST", "/api/tasks/run", 4194304, {}},
      {"POST", "/api/tasks/run-binary", {}, {}},
      {"POST", "/api/compile-book", {}, {}},
      {"POST", "/api/curate-full", {}, {}},
      {"POST", "/api/review-book", {}, {}},
      {"POST", "/api/epub", {}, {}},
      {"POST", "/api/discover-site", {}, {}},
      {"POST", "/api/discover-assets", {}, {}},
      {"POST", "/api/process-assets", {}, {}},
  };
}

Router router_build() {
  Router r;
  for (auto& row : route_table())
    if (row.handler) r.add(row.method, row.path, std::move(row.handler), row.body_limit);
  return r;
}

}  // namespace varo::serve
