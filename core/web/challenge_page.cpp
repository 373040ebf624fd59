#include "core/web/challenge_page.h"

#include <array>
#include <string>

#include "core/items/text_util.h"

namespace varo {

namespace {

constexpr size_t kMaxChallengeBytes = 50000;

// Phrases of the common challenge services and of the book site's own check.
constexpr std::array<std::string_view, 7> kPhrases = {
    "cf-browser-verification", "cf_chl_opt",  "just a moment...", "checking your browser",
    "verify you are human",    "g-recaptcha", "检测到有异常请求",
};

}  // namespace

bool challenge_page_check(std::string_view body) {
  if (body.size() > kMaxChallengeBytes) return false;
  const std::string low = items::ascii_lower(body);
  for (auto p : kPhrases)
    if (low.find(p) != std::string::npos) return true;
  return false;
}

}  // namespace varo
