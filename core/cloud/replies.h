// Readings of the cloud service's refusals shared by the cloud clients.
#pragma once

#include <optional>
#include <string>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/error/work_kinds.h"  // AiCredentialsMissing

namespace varo {

// The account-status reading of 401/403 replies is `auth_status_error` (core/ai/llm.h).

// A 429 body whose "/error/code" is "QUOTA_EXCEEDED": the quota record with
// "/error/message" (default "AI 额度不足"); none otherwise.
std::optional<QuotaExceeded> quota_reply_reader(int status, const std::string& body);
Error error_from_quota_exceeded(QuotaExceeded q);

}  // namespace varo
