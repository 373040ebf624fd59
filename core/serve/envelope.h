// The answers of the local HTTP service: the success and error envelopes,
// the common data records, the handlers' error value and the one table that
// turns an error code into an HTTP status.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varo::serve {

// One HTTP answer as the server writes it.
// A body written while it is made: the producer pushes pieces (waiting
// while `capacity` are unsent), the server sends each as it comes.
class BodyStream {
 public:
  explicit BodyStream(size_t capacity = 32) : capacity_(capacity) {}
  // False once the reader has gone; the piece is then dropped.
  bool push(std::string piece);
  // No more pieces.
  void close();
  // The next piece, waiting for it; none once closed and drained.
  std::optional<std::string> pop();
  // The reader went away: pushes are dropped from now on.
  void abandon();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> pieces_;
  size_t capacity_;
  bool closed_ = false, abandoned_ = false;
};

struct Response {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set: the body is streamed (chunked) from what `produce` pushes; the
  // server runs `produce` on its own worker once the head is out, and
  // closes the stream after it.
  std::function<void(BodyStream&)> produce;
};

// A handler's failure (thrown as varo::Error::of(ApiError)); the status
// follows from the code.
struct ApiError {
  int status = 500;
  std::string code;
  std::string text;
  std::optional<uint64_t> retry_after;  // seconds, sent as Retry-After
  std::string message() const { return text; }
};

// Unknown codes answer 500; codes are compared exactly (case matters).
int status_for_code(const std::string& code);
ApiError api_error(const std::string& code, const std::string& message);
ApiError service_unavailable(const std::string& message);

// {"success":true,"data":...} with status 200; the data's members keep
// their order (sorted for json, as built for ordered_json).
Response success_response(const nlohmann::json& data);
Response success_response(const nlohmann::ordered_json& data);
// {"success":false,"error":{"code","message"}} with the code's status.
Response error_response(const std::string& code, const std::string& message);
Response error_response_retry_after(const std::string& code, const std::string& message, uint64_t seconds);
Response error_response(const ApiError& e);
// A plain-text refusal made before any handler ran (body readers, limits).
Response text_response(int status, std::string body);

// The engine's own error code of a 503 answer ("/error/code"), else none.
std::optional<std::string> engine_error_code(int status, const std::string& body);
// A copy of `value[name]` when `value` is an object holding it, else null.
nlohmann::json json_member_or_null(const std::optional<nlohmann::json>& value, const std::string& name);

struct ImageFile {
  std::string name;  // as the Markdown refers to it, "images/..."
  std::string path;
  uint64_t size = 0;
};
struct MarkdownResult {
  std::string markdown;
  uint64_t elapsed_ms = 0;
  std::vector<ImageFile> images;
  std::optional<uint64_t> page_count;
  std::optional<uint64_t> image_count;
  std::optional<std::string> tmp_dir;
  std::optional<uint64_t> audio_duration_ms;
};
struct TextResult {
  std::string text;
  uint64_t elapsed_ms = 0;
};
nlohmann::ordered_json to_json(const MarkdownResult& r);
nlohmann::ordered_json to_json(const TextResult& r);

// "401 Unauthorized"; "299 <unknown status code>" for a status without a phrase.
std::string status_text(int status);

}  // namespace varo::serve
