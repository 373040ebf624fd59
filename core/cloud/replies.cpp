#include "core/cloud/replies.h"

#include <nlohmann/json.hpp>

namespace varo {
using nlohmann::json;

std::optional<QuotaExceeded> quota_reply_reader(int status, const std::string& body) {
  if (status != 429) return std::nullopt;
  json j = json::parse(body, nullptr, false);
  const json* e = j.is_object() && j.contains("error") && j["error"].is_object() ? &j["error"] : nullptr;
  if (!e || !e->contains("code") || !(*e)["code"].is_string() || (*e)["code"] != "QUOTA_EXCEEDED")
    return std::nullopt;
  std::string msg = "AI 额度不足";
  if (e->contains("message") && (*e)["message"].is_string()) msg = (*e)["message"].get<std::string>();
  return QuotaExceeded{msg};
}

Error error_from_quota_exceeded(QuotaExceeded q) { return Error::of(std::move(q)); }

}  // namespace varo
