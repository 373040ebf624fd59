#include "core/aitext/chat_body.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace varo::aitext {

namespace {

std::string quoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string chat_request_json(const ChatRequest& r) {
  std::string out = "{\"model\":" + quoted(r.model) + ",\"messages\":[";
  for (size_t i = 0; i < r.messages.size(); ++i) {
    if (i) out += ",";
    out += "{\"role\":" + quoted(r.messages[i].role) + ",\"content\":" + quoted(r.messages[i].content) + "}";
  }
  out += "],\"max_tokens\":" + std::to_string(r.max_tokens);
  // fmt writes the shortest text that reads back as the same float, so 0.3
  // stays 0.3 rather than the nearest double.
  out += ",\"temperature\":" + (std::isfinite(r.temperature) ? fmt::format("{}", r.temperature) : "null");
  if (r.response_format) out += ",\"response_format\":{\"type\":" + quoted(*r.response_format) + "}";
  if (r.enable_thinking)
    out += std::string(",\"enable_thinking\":") + (*r.enable_thinking ? "true" : "false");
  out += "}";
  return out;
}

}  // namespace varo::aitext
