#include "core/cloud/replies.h"

#include <nlohmann/json.hpp>

namespace varo {
using nlohmann::json;

std::optional<Error> auth_status_error(int status, const std::string& body) {
  if (status != 401 && status != 403) return std::nullopt;
  if (status == 401) return Error::of(CredentialRejected{});
  json j = json::parse(body, nullptr, false);
  bool own = j.is_object() && j.contains("code") && j["code"].is_number_unsigned() &&
             j["code"].get<uint64_t>() == 403 && j.contains("msg") && j["msg"].is_string();
  if (own) return Error::of(CredentialRejected{});
  return Error::of(ServiceRefused{uint16_t(status)});
}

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
