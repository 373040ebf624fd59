// What the price questions' event lines tell the cost dialogs: the AI
// run's first estimate and first warning, and the reconversion's summed
// units (or the warning that replaces them).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/ai_panel/ai_panel.h"

namespace varo_desktop::ai_panel {

// A character count in ten thousands, one decimal: up to whole thousands
// ("12.4", "0.1"), or to the nearest thousand with halves up.
std::string wan_ceil(uint64_t chars);
std::string wan_round(uint64_t chars);
// The text of a "warning" event by its reason; none for other events.
std::optional<std::string> warning_text_of(const nlohmann::json& event);

struct AiQuoteNotes {
  std::optional<EstimateLine> estimate;  // the first accepted
  std::optional<std::string> warning;    // the first warning's text
};
void ai_quote_hook(AiQuoteNotes& notes, const nlohmann::json& event);

struct ReconvertQuote {
  enum class Form : uint8_t { Empty, Estimate, Warning };
  Form form = Form::Empty;
  std::optional<double> units;  // none once a counted estimate had none
  std::string unit;             // the first counted estimate's
  std::string warning;
};
void reconvert_quote_hook(ReconvertQuote& q, const nlohmann::json& event);

}  // namespace varo_desktop::ai_panel
