// One Markdown document compiled into knowledge cards, relations between
// them and a short summary by the AI: the reading of the model's answer, the
// cutting of a long document into chunks compiled three at a time, the merge
// of the chunks, and the document handed back with links to its cards.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/llm.h"
#include "core/knowledge/card_compile.h"

namespace varo::knowledge {

struct CompileParsed {
  std::string summary;
  std::vector<CardOutput> cards;
  std::vector<RelationOutput> relations;
};

// Reads the model's answer: the whole text, a fenced block, the outermost
// braces, the text without control characters, then an answer cut off at
// the token limit closed at its last complete element. Cards of unknown
// kinds, incomplete cards and relations are dropped (logged). Throws Error
// "LLM 输出格式错误" when nothing reads, "编译未产出任何知识卡，请重试" when
// nothing is kept.
CompileParsed compile_output_parse(const std::string& text, const std::vector<std::string>& card_codes,
                                   const std::vector<std::string>& relation_codes);

// The chunks of a long document: sections begin at "# ", "## " and "### "
// lines and are packed up to `limit` characters; a longer section is cut by
// paragraphs, lines and sentence ends.
std::vector<std::string> compile_chunks(const std::string& markdown, uint64_t limit = 12000);

struct CompileRequest {
  std::string markdown;
  std::vector<CardTypeDesc> card_types;
  std::vector<RelationTypeDesc> relation_types;
  std::optional<std::string> system_prompt_template;
};

struct CompileResult {
  std::string markdown;  // the document with [[title]] links
  std::string summary;
  std::vector<CardOutput> cards;
  std::vector<RelationOutput> relations;
  uint64_t elapsed_ms = 0;
  UsageTotals usage;
};

// One model call: system prompt, user text, options; answers or throws an
// Error (a failed call carries its usage as LlmCallFailed).
using CompileSend =
    std::function<LlmAnswer(const std::string& system, const std::string& user, const LlmCallOptions&)>;

// Documents under 30001 characters take one call; longer ones (up to 200000)
// are chunked, at most three chunk calls at a time, a third of the chunks
// (at least one) allowed to fail. Throws Error with the message a caller
// shows.
CompileResult compile_document(const CompileRequest& request, const CompileSend& send);

}  // namespace varo::knowledge
