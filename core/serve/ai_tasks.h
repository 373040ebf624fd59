// The AI text tasks of the service: summarize (one pass or map-reduce,
// brief and detailed), improve and translate, over the service's own AI
// endpoints (the local engine in local-engine mode).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/aitext/runs.h"
#include "core/error/kinds.h"
#include "core/serve/state.h"

namespace varo::serve {

// Chat calls to one of the service's endpoints.
aitext::ChatCaller endpoint_caller(const AiEndpoint& endpoint);

struct SummaryOutcome {
  std::string text;
  uint64_t elapsed_ms = 0;
  uint64_t billable_chars = 0;
  UsageTotals usage;
};
// Throws varo::Error ("文本内容为空", or the failing call's error).
SummaryOutcome summarize_text(const aitext::ChatCaller& call, const std::string& text,
                              const std::optional<std::string>& depth, const std::optional<std::string>& type,
                              const std::optional<std::string>& prompt_template);
// Whether the text reads as a research paper (sections, citations, figures).
bool text_looks_academic(const std::string& text);

struct TranslateOutcome {
  std::string text;
  std::optional<UsageTotals> usage;  // the cloud's, when it did the work
};
// Throws ApiError TRANSLATE_FAILED with the underlying error's text.
TranslateOutcome service_translate(const ServiceState& s, const std::string& text,
                                   const std::optional<std::string>& target,
                                   const std::optional<std::string>& style_note);

}  // namespace varo::serve
