// The JSON body of one chat call to the AI gateway or a local model
// endpoint: fixed key order, absent options left out, the temperature in
// its shortest 32-bit form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varo::aitext {

struct ChatMessage {
  std::string role;  // "system" or "user"
  std::string content;
};

struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  uint32_t max_tokens = 0;
  float temperature = 0;
  std::optional<std::string> response_format;  // its "type"
  std::optional<bool> enable_thinking;
};

// Compact JSON: model, messages, max_tokens, temperature, then
// response_format and enable_thinking when set. Invalid UTF-8 in a text is
// replaced rather than refused.
std::string chat_request_json(const ChatRequest& r);

}  // namespace varo::aitext
