/*
 * Maps a path and method to a handler and turns its result, or what it throws, into a response.
 * router_build fills a Router from route_table. answer then runs the handler and gives back either
 * a finished Response or an AfterPermits, whose work the caller must run once it holds the
 * permits; dispatch does both in one call. json_route settles content type and syntax before a
 * handler sees the body. Body limits, lanes and permit_first are only stored and reported here:
 * answer and dispatch do not apply them.
 */
#include "core/serve/router.h"

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/knowledge/curate.h"
#include "core/serve/assets.h"
#include "core/serve/book_routes.h"
#include "core/serve/card_routes.h"
#include "core/serve/convert.h"
#include "core/serve/diarize_local.h"
#include "core/serve/discover.h"
#include "core/serve/health.h"
#include "core/serve/knowledge_routes.h"
#include "core/serve/image_pages.h"
#include "core/serve/media_routes.h"
#include "core/serve/ocr.h"
#include "core/serve/tasks.h"
#include "core/serve/text_routes.h"
#include "core/serve/transcribe_cloud.h"
#include "core/serve/transcribe_local.h"

namespace varo::serve {

// Limit, lane and permit_first belong to the path, not the method. Adding a second method
// overwrites lane and permit_first for both, but keeps the earlier limit if it brings none. order_
// records a path once, at its first appearance.
void Router::add(std::string method, std::string path, Handler handler, std::optional<uint64_t> body_limit,
                 Lane lane, bool permit_first) {
  auto [it, fresh] = routes_.try_emplace(path);
  if (fresh) order_.push_back(path);
  it->second.by_method[std::move(method)] = std::move(handler);
  if (body_limit) it->second.body_limit = body_limit;
  it->second.lane = lane;
  it->second.permit_first = permit_first;
}

bool Router::permit_first(const std::string& path) const {
  auto it = routes_.find(path);
  return it != routes_.end() && it->second.permit_first;
}

uint64_t Router::body_limit(const std::string& path) const {
  auto it = routes_.find(path);
  // Covers unknown paths as well as routes listed without a limit, such as /api/image-pages.
  if (it == routes_.end() || !it->second.body_limit) return kDefaultBodyLimit;
  return *it->second.body_limit;
}

Lane Router::lane(const std::string& path) const {
  auto it = routes_.find(path);
  // An unknown path runs no handler, only a short refusal.
  return it == routes_.end() ? Lane::at_once : it->second.lane;
}

bool Router::serves(const std::string& path, const std::string& method) const {
  auto it = routes_.find(path);
  return it != routes_.end() && it->second.by_method.count(method) > 0;
}

// Remembers a path that is known but has no handler, so that answer can explain itself instead of
// giving an empty 404.
void Router::add_absent(std::string method, std::string path) {
  absent_[std::move(path)].insert(std::move(method));
}

namespace {

template <class F>
Response guarded(F&& f) {
  try {
    return f();
  } catch (const Error& e) {
    // A carried ApiError keeps its own code and retry hint; anything else becomes INTERNAL_ERROR
    // with its text.
    if (const auto* api = e.find<ApiError>()) return error_response(*api);
    return error_response("INTERNAL_ERROR", e.message());
  } catch (const std::exception& e) {
    return error_response("INTERNAL_ERROR", e.what());
  }
}

// Topic curation through the service's AI endpoint.
Answer curate_route(const nlohmann::json& body, const Request&, ServiceState& s) {
  knowledge::CurateFullRequest request;
  // Only the parsing is inside the try, so a bad shape gives a 422 while a failure in curate_full
  // still reaches guarded.
  try {
    request = knowledge::curate_request_parse(body.dump());
  } catch (const Error& e) {
    return json_shape_refusal(e.message());
  }
  knowledge::CurateSettings settings;
  settings.target.base_url = s.ai.address;
  // Removes every trailing slash, so "/v1//" becomes "/v1". The empty test keeps back() valid when
  // nothing is left.
  while (!settings.target.base_url.empty() && settings.target.base_url.back() == '/')
    settings.target.base_url.pop_back();
  settings.target.credential = s.ai.token;
  settings.target.model = s.ai.model;
  settings.target.purpose = Purpose::Curate;
  const knowledge::CurateResult result =
      knowledge::curate_full(std::move(request), AiCallContext{}, settings);
  return success_response(nlohmann::ordered_json::parse(knowledge::curate_result_json(result)));
}

}  // namespace

Answer Router::answer(const Request& r, ServiceState& state) const {
  auto it = routes_.find(r.path);
  if (it == routes_.end()) {
    auto absent = absent_.find(r.path);
    // Three outcomes for a path without a route: an empty 404 if unknown, an empty 405 if listed
    // for another method, and a NOT_FOUND envelope if this method is listed.
    if (absent == absent_.end()) return Response{404, "", {}, ""};
    if (!absent->second.count(r.method)) return Response{405, "", {}, ""};
    return error_response("NOT_FOUND", "这个版本的服务还没有 " + r.path);
  }
  auto h = it->second.by_method.find(r.method);
  if (h == it->second.by_method.end()) return Response{405, "", {}, ""};
  // guarded can only return a Response, so deferred work leaves the lambda through this variable
  // and the empty Response beside it is dropped.
  std::optional<AfterPermits> later;
  Response now = guarded([&] {
    Answer a = h->second(r, state);
    if (auto* p = std::get_if<AfterPermits>(&a)) {
      later = std::move(*p);
      return Response{};
    }
    return std::get<Response>(std::move(a));
  });
  if (!later) return now;
  // The work runs after the guarded call above has ended, so it needs its own. Without it, an
  // error thrown by ocr_recognise would escape to whoever runs the work.
  later->work = [work = std::move(later->work)] { return guarded(work); };
  return std::move(*later);
}

Response Router::dispatch(const Request& r, ServiceState& state) const {
  Answer a = answer(r, state);
  if (auto* now = std::get_if<Response>(&a)) return std::move(*now);
  auto& later = std::get<AfterPermits>(a);
  if (!later.gate) return later.work();
  // Stays in scope until work() has returned, so the permits cover the whole call, even if it
  // throws.
  Gate::Hold hold(*later.gate, later.permits);
  return later.work();
}

std::vector<std::string> Router::paths() const { return order_; }

namespace {

// application/json, or any application/...+json, parameters allowed.
bool json_content_type(const Request& r) {
  auto it = r.headers.find("content-type");
  if (it == r.headers.end()) return false;
  // Without a semicolon find gives npos and substr takes the whole value. "Application/JSON ;
  // charset=utf-8" ends as "application/json".
  std::string essence = it->second.substr(0, it->second.find(';'));
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.pop_back();
  for (auto& c : essence) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (essence == "application/json") return true;
  // "application/" has 12 characters and "+json" 5, so more than 17 means there is a name between
  // them: "application/ld+json" passes, "application/+json" does not.
  return essence.rfind("application/", 0) == 0 && essence.size() > 17 &&
         essence.compare(essence.size() - 5, 5, "+json") == 0;
}

}  // namespace

Handler json_route(JsonHandler handler) {
  // The parsed body lives only until the handler returns, so deferred work must copy what it needs
  // from it.
  return [handler = std::move(handler)](const Request& r, ServiceState& s) -> Answer {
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

// For valid JSON of the wrong shape; a syntax error gives 400 in json_route. Both are plain text,
// not envelopes.
Response json_shape_refusal(const std::string& detail) {
  return text_response(422, "Failed to deserialize the JSON body into the target type: " + detail);
}

std::vector<RouteRow> route_table() {
  // Every route reads at most what its requests need, so a large body to a
  // text route is refused from its declared length (or as it arrives)
  // instead of being held in memory first.
  constexpr uint64_t kQuestion = 1048576;  // GET routes: no body of use
  constexpr uint64_t kText = 16777216;     // JSON routes carrying Markdown
  constexpr uint64_t kBook = 67108864;     // whole books
  // 1 MiB above kOcrImageLimit, which leaves room for the form's framing and lets an image
  // slightly too large reach ocr_route's own 413.
  constexpr uint64_t k26MiB = 27262976;    // one picture or speech segment
  // 209715200 for the file plus 1048576 for the framing.
  constexpr uint64_t kUpload = 210763776;  // a 200 MiB file part and its framing
  constexpr uint64_t kDiarize = 362377260;
  // Rows that stop after the handler take RouteRow's defaults for lane and permit_first.
  return {
      {"GET", kHealthPath, kQuestion, health_route, Lane::at_once},
      {"GET", "/api/kinds", kQuestion, kinds_route, Lane::at_once},
      {"GET", "/api/abilities", kQuestion, abilities_route, Lane::light},
      {"GET", "/api/models", kQuestion, models_route, Lane::light},
      {"POST", "/api/ocr", k26MiB, multipart_route(ocr_route)},
      {"POST", "/api/ocr/hold", kQuestion, json_route(ocr_hold_route)},
      {"POST", "/api/transcribe-local", k26MiB, multipart_route(transcribe_local_route)},
      {"POST", "/api/diarize-local", kDiarize, multipart_route(diarize_local_route)},
      {"GET", "/api/engine-progress", kQuestion, engine_progress_route, Lane::light},
      {"GET", "/api/asr-lanes", kQuestion, asr_lanes_route, Lane::light},
      {"POST", "/api/convert", kUpload, convert_route, Lane::work, true},
      {"POST", "/api/extract-url", kQuestion, json_route(extract_url_route)},
      {"POST", "/api/lint", kText, json_route(lint_route)},
      {"POST", "/api/outline", kText, json_route(outline_route)},
      {"POST", "/api/improve", kText, json_route(improve_route)},
      {"POST", "/api/translate", kText, json_route(translate_route)},
      {"POST", "/api/transcribe", kQuestion, json_route(transcribe_route)},
      {"POST", "/api/pdf-pages", kUpload, pdf_pages_route, Lane::work, true},
      {"POST", "/api/image-pages", std::nullopt, image_pages_route},
      {"POST", "/api/audio-duration", kQuestion, json_route(audio_duration_route)},
      {"POST", "/api/compile", kBook, json_route(compile_route)},
      {"POST", "/api/card-dedup", kText, json_route(card_dedup_route)},
      {"POST", "/api/card-synthesize", kText, json_route(card_synthesize_route)},
      {"POST", "/api/synthesis-generate", kText, json_route(synthesis_generate_route)},
      {"POST", "/api/card-lint", kText, json_route(card_lint_route)},
      {"POST", "/api/card-refine", kText, json_route(card_refine_route)},
      {"POST", "/api/tasks/run", 4194304, json_route(tasks_run_route)},
      {"POST", "/api/tasks/run-binary", kText, json_route(tasks_run_binary_route)},
      {"POST", "/api/compile-book", kBook, json_route(compile_book_route)},
      {"POST", "/api/curate-full", kBook, json_route(curate_route)},
      {"POST", "/api/review-book", kBook, json_route(review_book_route)},
      {"POST", "/api/epub", kBook, json_route(epub_route)},
      {"POST", "/api/discover-site", kQuestion, json_route(discover_site_route)},
      {"POST", "/api/discover-assets", kQuestion, json_route(discover_assets_route)},
      {"POST", "/api/process-assets", kText, json_route(process_assets_route)},
  };
}

Router router_build() {
  Router r;
  // The table is a temporary kept alive by the loop, so handlers can be moved out of it. A row
  // with an empty handler is registered as absent.
  for (auto& row : route_table()) {
    if (row.handler)
      r.add(row.method, row.path, std::move(row.handler), row.body_limit, row.lane, row.permit_first);
    else
      r.add_absent(row.method, row.path);
  }
  return r;
}

}  // namespace varo::serve
