// The prompt templates of topic curation: eleven built-in texts addressed by
// key (a request may override any of them), placeholder filling, and the two
// renderers of candidate essays that the prompts quote.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo::knowledge {

// One candidate material of a curation request.
struct CandidateEssay {
  uint64_t index = 0;  // the number by which chapters cite the essay
  std::string title, date, summary;
  std::vector<std::string> top_cards;
  std::string raw;  // the essay's full text
};

using PromptOverrides = std::map<std::string, std::string>;

// Unicode white space (U+3000 and the other spaces included) removed at
// both ends.
std::string unicode_trim(std::string_view s);

// The eleven keys of the built-in table, in table order.
const std::vector<std::string>& curate_prompt_keys();
// The override text when `overrides` holds the key (even an empty one), else
// the built-in text; throws Error "策展配置缺失" for any other key.
std::string curate_prompt_lookup(const PromptOverrides& overrides, const std::string& key);

// Replaces every occurrence of each placeholder, one after another in the
// given order, each over the text the previous one produced.
std::string placeholders_fill(std::string text,
                              const std::vector<std::pair<std::string_view, std::string>>& values);

// The candidate list of phases 0 and 1.
std::string essays_list_render(const std::vector<CandidateEssay>& essays);
// The source-text block of the chapter, introduction and golden-sentence
// prompts: every essay under a labelled line, its first 5500 characters.
std::string essays_source_text(const std::vector<CandidateEssay>& essays, std::string_view label);

}  // namespace varo::knowledge
