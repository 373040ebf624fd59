#include "core/serve/router.h"

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/serve/health.h"
#include "core/serve/ocr.h"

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

void Router::add_absent(std::string path) { absent_.insert(std::move(path)); }

Response Router::dispatch(const Request& r, ServiceState& state) const {
  auto it = routes_.find(r.path);
  if (it == routes_.end()) {
    if (absent_.count(r.path)) return error_response("NOT_FOUND", "这个版本的服务还没有 " + r.path);
    return Response{404, "", {}, ""};
  }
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

namespace {

// application/json, or any application/...+json, parameters allowed.
bool json_content_type(const Request& r) {
  auto it = r.headers.find("content-type");
  if (it == r.headers.end()) return false;
  std::string essence = it->second.substr(0, it->second.find(';'));
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.pop_back();
  for (auto& c : essence) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (essence == "application/json") return true;
  return essence.rfind("application/", 0) == 0 && essence.size() > 17 &&
         essence.compare(essence.size() - 5, 5, "+json") == 0;
}

}  // namespace

Handler json_route(JsonHandler handler) {
  return [handler = std::move(handler)](const Request& r, ServiceState& s) {
    if (!json_content_type(r))
      return text_response(415, "Expected request with `Content-Type: application/json`");
    nlohmann::json body;
    try {
      body = nlohmann::json::parse(r.body);
    } catch (const nlohmann::json::exception& e) {
      return text_response(400, std::string("Failed to parse the request body as JSON: ") + e.what());
    }
    return handler(body, r, s);
  };
}

Response json_shape_refusal(const std::string& detail) {
  return text_response(422, "Failed to deserialize the JSON body into the target type: " + detail);
}

std::vector<RouteRow> route_table() {
  constexpr uint64_t k26MiB = 27262976;
  return {
      {"GET", "/api/health", {}, health_route},
      {"GET", "/api/kinds", {}, {}},
      {"GET", "/api/abilities", {}, abilities_route},
      {"GET", "/api/models", {}, models_route},
      {"POST", "/api/ocr", k26MiB, multipart_route(ocr_route)},
      {"POST", "/api/ocr/hold", {}, json_route(ocr_hold_route)},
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
  for (auto& row : route_table()) {
    if (row.handler)
      r.add(row.method, row.path, std::move(row.handler), row.body_limit);
    else
      r.add_absent(row.path);
  }
  return r;
}

}  // namespace varo::serve
