// The card routes that review one knowledge card with one AI call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/serve/router.h"

namespace varo::serve {

// POST /api/card-lint: the quality issues of one card; the card is never changed.
Answer card_lint_route(const nlohmann::json& body, const Request& r, ServiceState& s);

// POST /api/card-dedup: whether a new card names the same entity as one of
// the candidates the caller picked.
Answer card_dedup_route(const nlohmann::json& body, const Request& r, ServiceState& s);
std::string card_dedup_prompt(const nlohmann::json& new_card, const nlohmann::json& candidates);

// POST /api/card-synthesize: two versions of a card's content merged into
// the next, with the alias variants the new material revealed.
Answer card_synthesize_route(const nlohmann::json& body, const Request& r, ServiceState& s);
std::string card_synthesize_prompt(const std::string& kind, const std::string& title,
                                   const std::vector<std::string>& aliases, const nlohmann::json& existing,
                                   const nlohmann::json& incoming);

// POST /api/card-refine: a card's content rewritten for the issues a check
// listed, every required field of its kind still filled.
Answer card_refine_route(const nlohmann::json& body, const Request& r, ServiceState& s);
std::string card_refine_prompt(const std::string& kind, const std::string& title,
                               const nlohmann::json& content, const nlohmann::json& issues);

// POST /api/synthesis-generate: a synthesis card grouped from two or more
// cited cards; only items that refer to a cited card are kept.
Answer synthesis_generate_route(const nlohmann::json& body, const Request& r, ServiceState& s);
std::string synthesis_prompt(const std::string& theme, const nlohmann::json& cited);

// Trimmed; "（无首句）" when empty; 120 characters and "…" when longer.
std::string first_sentence_clip(const std::string& text);

// The review prompt for a card.
std::string card_lint_prompt(const std::string& kind, const std::string& title,
                             const nlohmann::json& content);

// The JSON object in an AI answer: the whole text, a fenced block, or the
// span from its first "{" to its last "}"; none when none parses.
std::optional<nlohmann::json> answer_json_object(const std::string& text);

}  // namespace varo::serve
