/*
 * Builds the service's HTTP answers and carries streamed bodies from their producer to the server.
 * An error code gets its status once, in api_error; after that the ApiError carries it, and
 * error_response uses it as it stands. JSON bodies are written inside a try block, since text that
 * is not UTF-8 makes the dump throw, and the answer is then a plain-text 500. BodyStream is a
 * bounded queue in which one mutex guards the pieces and both flags, and one condition variable
 * wakes either side.
 */
#include "core/serve/envelope.h"

#include <utility>

#include <boost/beast/http/status.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

namespace varo::serve {
namespace {

struct CodeStatus {
  std::string_view code;
  int status;
};
// A code without a row answers 500, as TRANSLATE_FAILED does, so a new code that needs another
// status must be added here.
constexpr CodeStatus kCodeStatus[] = {
    {"BAD_REQUEST", 400},
    {"UNKNOWN_TASK_ID", 400},
    {"INPUT_TOO_LONG", 400},
    {"STYLE_TOO_LONG", 400},
    {"UNSUPPORTED_TASK", 400},
    {"ASR_INPUT_TOO_LARGE", 400},
    {"DIARIZE_UNSUPPORTED", 400},
    {"DIARIZE_NOT_INSTALLED", 400},
    {"ASR_REQUEST_CRASHES_ENGINE", 400},
    {"ASR_ENGINE_TIMEOUT", 504},
    {"NOT_FOUND", 404},
    {"SERVICE_UNAVAILABLE", 503},
    {"FEATURE_NOT_ENABLED", 503},
    {"ENGINE_BUSY", 503},
    {"ENGINE_RESTARTING", 503},
    {"ASR_CONTENT_BLOCKED", 422},
    {"ASR_INPUT_REJECTED", 422},
    {"NO_USABLE_TEXT", 422},
    {"PAYLOAD_TOO_LARGE", 413},
    {"ASR_REQUEST_THROTTLED", 429},
    {"COMPILE_TIMEOUT", 504},
    {"UNAUTHORIZED", 401},
};

Response json_answer(int status, std::string body) {
  return Response{status, "application/json", {}, std::move(body)};
}

// A template lets each JSON type dump in its own member order; turning an ordered_json into a json
// first would sort it. The envelope is joined as text, which keeps "success" ahead of "data",
// where a sorted object would put "data" first.
template <class Json>
Response success_of(const Json& data) {
  std::string body;
  try {
    body = "{\"success\":true,\"data\":" + data.dump() + "}";
  } catch (const nlohmann::json::exception& e) {
    // Text that is not UTF-8 cannot be written as JSON.
    return text_response(500, e.what());
  }
  return json_answer(200, std::move(body));
}

}  // namespace

int status_for_code(const std::string& code) {
  for (const auto& row : kCodeStatus)
    if (row.code == code) return row.status;
  return 500;
}

ApiError api_error(const std::string& code, const std::string& message) {
  return ApiError{status_for_code(code), code, message, std::nullopt};
}

ApiError service_unavailable(const std::string& message) { return api_error("SERVICE_UNAVAILABLE", message); }

Response success_response(const nlohmann::json& data) { return success_of(data); }
Response success_response(const nlohmann::ordered_json& data) { return success_of(data); }

Response error_response(const ApiError& e) {
  // The ordered type keeps "success" before "error"; a plain json would sort them the other way
  // round.
  nlohmann::ordered_json body;
  body["success"] = false;
  body["error"]["code"] = e.code;
  body["error"]["message"] = e.text;
  Response r;
  try {
    r = json_answer(e.status, body.dump());
  } catch (const nlohmann::json::exception& ex) {
    // This leaves before the header below is added, so the fallback carries no Retry-After.
    return text_response(500, ex.what());
  }
  if (e.retry_after) r.headers.emplace_back("Retry-After", std::to_string(*e.retry_after));
  return r;
}

Response error_response(const std::string& code, const std::string& message) {
  return error_response(api_error(code, message));
}

Response error_response_retry_after(const std::string& code, const std::string& message, uint64_t seconds) {
  ApiError e = api_error(code, message);
  e.retry_after = seconds;
  return error_response(e);
}

Response text_response(int status, std::string body) {
  return Response{status, "text/plain; charset=utf-8", {}, std::move(body)};
}

std::optional<std::string> engine_error_code(int status, const std::string& body) {
  if (status != 503) return std::nullopt;
  // The false turns parse exceptions off; bad text gives a discarded value instead, which the next
  // line tests.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  const auto ptr = "/error/code"_json_pointer;
  // contains is false when the path runs into a string or an array, as in {"error":"model_held"},
  // so at is reached only for a member that exists.
  if (!j.contains(ptr) || !j.at(ptr).is_string()) return std::nullopt;
  return j.at(ptr).get<std::string>();
}

nlohmann::json json_member_or_null(const std::optional<nlohmann::json>& value, const std::string& name) {
  if (value && value->is_object()) {
    auto it = value->find(name);
    if (it != value->end()) return *it;
  }
  return nullptr;
}

nlohmann::ordered_json to_json(const MarkdownResult& r) {
  nlohmann::ordered_json j;
  j["markdown"] = r.markdown;
  j["elapsed_ms"] = r.elapsed_ms;
  if (!r.images.empty()) {
    // `list` refers into `j`, whose members lie in a vector, so it must not be used once a later
    // member has been added.
    auto& list = j["images"] = nlohmann::ordered_json::array();
    for (const auto& i : r.images) list.push_back({{"name", i.name}, {"path", i.path}, {"size", i.size}});
  }
  if (r.page_count) j["page_count"] = *r.page_count;
  if (r.image_count) j["image_count"] = *r.image_count;
  if (r.tmp_dir) j["tmp_dir"] = *r.tmp_dir;
  if (r.audio_duration_ms) j["audio_duration_ms"] = *r.audio_duration_ms;
  return j;
}

nlohmann::ordered_json to_json(const TextResult& r) {
  nlohmann::ordered_json j;
  j["text"] = r.text;
  j["elapsed_ms"] = r.elapsed_ms;
  return j;
}

std::string status_text(int status) {
  namespace http = boost::beast::http;
  // The range is tested first because a negative number would turn into a huge one in the cast.
  // 299 passes the range but has no known phrase.
  if (status < 100 || status > 999 ||
      http::int_to_status(static_cast<unsigned>(status)) == http::status::unknown)
    return std::to_string(status) + " <unknown status code>";
  return std::to_string(status) + " " + std::string(http::obsolete_reason(static_cast<http::status>(status)));
}

bool BodyStream::push(std::string piece) {
  std::unique_lock lk(mu_);
  // With a capacity of 32, the 33rd unsent piece waits here until pop takes one or the reader
  // gives up.
  cv_.wait(lk, [&] { return pieces_.size() < capacity_ || abandoned_; });
  // The flags are read after the wait, since the reader may have gone during it.
  if (abandoned_ || closed_) return false;
  pieces_.push_back(std::move(piece));
  // Producer and reader wait on the same variable for different conditions, so all are woken and
  // each tests its own.
  cv_.notify_all();
  return true;
}

void BodyStream::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  cv_.notify_all();
}

std::optional<std::string> BodyStream::pop() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return !pieces_.empty() || closed_ || abandoned_; });
  // Pieces come before the flags: closed with two pieces left, the stream gives both and then
  // none.
  if (pieces_.empty()) return std::nullopt;
  std::string out = std::move(pieces_.front());
  pieces_.pop_front();
  cv_.notify_all();
  return out;
}

void BodyStream::abandon() {
  std::lock_guard lk(mu_);
  abandoned_ = true;
  // Dropping the pieces makes a later pop return none at once.
  pieces_.clear();
  cv_.notify_all();
}

}  // namespace varo::serve
