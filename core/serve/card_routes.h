// The card routes that review one knowledge card with one AI call.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/serve/router.h"

namespace varo::serve {

// POST /api/card-lint: the quality issues of one card; the card is never changed.
Answer card_lint_route(const nlohmann::json& body, const Request& r, ServiceState& s);

// The review prompt for a card.
std::string card_lint_prompt(const std::string& kind, const std::string& title,
                             const nlohmann::json& content);

// The JSON object in an AI answer: the whole text, a fenced block, or the
// span from its first "{" to its last "}"; none when none parses.
std::optional<nlohmann::json> answer_json_object(const std::string& text);

}  // namespace varo::serve
