// AI runs of the panel (translate, summarize, improve): their choices, tool
// arguments, labels and retrieval tickets; and the small helpers around
// recipe-run slots, batch rows and picked library rows.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run_error.h"
#include "desktop/pending.h"

namespace varo_desktop {

enum class AiKind : uint8_t { Translate, Summarize, Improve };

struct AiChoice {
  AiKind kind = AiKind::Translate;
  uint8_t style = 0;                  // summarize: 0 both, 1 simple, 2 detail
  uint8_t lang = 0;                   // translate: index into the language table
  std::optional<std::string> prompt;  // translate: template path; else the prompt text
};

const char* ai_lang_label(uint8_t index);
const char* ai_lang_code(uint8_t index);
AiChoice ai_choice_new(AiKind kind, std::optional<std::string> template_path = std::nullopt);
std::optional<uint8_t> summary_mode_parse(std::string_view text);
std::vector<std::string> ai_tool_args(const AiChoice& c, const std::string& path);
std::string ai_kind_label(AiKind k, uint8_t lang);
std::string ai_running_label(AiKind k, uint8_t lang);
std::string ai_done_label(AiKind k, uint8_t lang);

// The ticket of an AI run the cloud carries on without the desktop.
pending::AiPending ai_ticket_build(const std::filesystem::path& doc, const std::string& task,
                                   const std::filesystem::path& output, bool charged, const AiChoice& c,
                                   uint64_t now);
// The output name kept in a ticket: the output's name without the
// document's stem and "_", when it lies beside the document.
std::optional<std::string> ai_output_name(const std::filesystem::path& doc,
                                          const std::filesystem::path& output);

// ---- run slots, batch rows and picked rows ----

using RunToken = std::shared_ptr<std::atomic<uint8_t>>;  // 0 current, 2 cancelled

struct RecipeRun {
  std::string name;
  std::optional<std::string> second;
  uint64_t counter = 0;
  RunToken token;
};
struct RecipeRunSlot {
  uint64_t counter = 0;
  std::optional<RecipeRun> current;
  std::optional<std::string> rows, result;  // owned by the recipe page
};
std::pair<uint64_t, RunToken> recipe_run_slot_start(RecipeRunSlot& s, std::string name);
void recipe_run_slot_set(RecipeRunSlot& s, std::string name, std::string second);
void recipe_run_slot_reset(RecipeRunSlot& s);

struct PickedRow {
  std::optional<std::filesystem::path> path;
  uint8_t kind = 0;
  bool busy = false;
};
std::optional<std::vector<std::pair<std::filesystem::path, uint8_t>>> rows_doc_refs(
    const std::vector<PickedRow>& rows);
std::optional<std::vector<std::pair<std::filesystem::path, uint8_t>>> rows_doc_refs_multi(
    const std::vector<PickedRow>& rows, bool limited, size_t limit);

// The message of a batch row that did not end done.
struct FailingStep {
  uint32_t number;
  std::string name;
};
std::string batch_row_failure(const cli::RunError& e, const std::optional<FailingStep>& step);

}  // namespace varo_desktop
