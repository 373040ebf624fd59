// The pieces of knowledge compilation (one document into cards, relations
// and a summary) that the service's compile route relies on: the system
// prompt, the local entity links of the document, the weight that decides
// between competing cards, and the excerpt used in de-duplication prompts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varo::knowledge {

struct CardTypeDesc {
  std::string code, name_zh, description;
};
struct RelationTypeDesc {
  std::string code, label_zh, description;
};

struct CardOutput {
  std::string kind, title, content;
  std::string content_json;  // JSON text: an object of the kind's fields
  std::string reference;
};
struct RelationOutput {
  std::string src, dst, kind, quote;
  double confidence = 0.0;
};

// The caller's template when present and not empty, else the built-in one,
// with the card and relation type lists written in.
std::string compile_system_prompt(const std::vector<CardTypeDesc>& card_types,
                                  const std::vector<RelationTypeDesc>& relation_types,
                                  const std::optional<std::string>& template_text);
// The built-in prompt, placeholders unfilled.
const std::string& compile_builtin_prompt();

// The first plain mention of every card title and relation end on each line
// becomes [[name]]; longer names first. Lines come back joined with LF.
std::string entity_link_markdown(const std::string& text, const std::vector<CardOutput>& cards,
                                 const std::vector<RelationOutput>& relations);

uint64_t card_weight(const CardOutput& card);
// Trimmed; "（无首句）" when empty; the first 120 characters and "…" when longer.
std::string card_excerpt(const std::string& text);

}  // namespace varo::knowledge
