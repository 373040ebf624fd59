// The metered AI text tools over Markdown files: `tools translate`,
// `tools improve` and `tools summarize`. Each writes its product beside the
// input, skips inputs whose product is current, prices the work and asks
// before anything is charged, and answers a rerun of a failed input from the
// calls already paid for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

// Set by a recipe run for its steps: the file to which a finished AI step
// appends its call journal's path, instead of removing the journal.
inline constexpr const char* kKeepCallJournalEnv = "ORAV_KEEP_CALL_JOURNAL";

int tools_translate(Cli& cli, const DispatchEnv& env);
int tools_improve(Cli& cli, const DispatchEnv& env);
int tools_summarize(Cli& cli, const DispatchEnv& env);
// `batch --translate[=lang]` / `batch --improve --prompt <template>`: the
// Markdown files of the inputs, resumed from the run's ledger.
int batch_ai_text(Cli& cli, const DispatchEnv& env);

// "t1:{UTF-16 units}:{bytes}-{SHA-256 of task id, a zero byte and the text}".
std::string quote_part_key(const std::string& task_id, const std::string& text);
// The UTF-16 lengths of the parts of at most `max` units a text is sent in.
std::vector<uint64_t> quote_parts(uint64_t units, uint64_t max = 200000);
// Per-document sums of a flat list of part amounts.
std::vector<uint64_t> quote_split_sums(const std::vector<uint64_t>& part_counts,
                                       const std::vector<uint64_t>& amounts);
// The cost text of an amount: points when `mc` is given, else thousands of
// characters of the AI generation allowance.
std::string quote_cost_text(uint64_t chars, const std::optional<uint64_t>& mc);
// The members "items" (or "itemsMc") of a reply's "data" as `count`
// unsigned numbers that sum within 64 bits; none otherwise.
std::optional<std::vector<uint64_t>> quote_reply_numbers(const std::string& reply, size_t count,
                                                         const char* key);

// Glossary lines: "term,translation" or "term<TAB>translation"; a term alone
// stays untranslated; "#" starts a comment line. The translation is filed
// under the target's language code (or the target itself).
struct GlossaryFileTerm {
  std::string term;
  std::optional<std::string> translation;
};
std::vector<GlossaryFileTerm> glossary_lines_parse(const std::string& text);

}  // namespace varo::cli
