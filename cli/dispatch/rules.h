// Refusals of option combinations that the chosen command cannot honour,
// checked before anything is read, fetched, billed or written.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/grammar/cli.h"

namespace varo::cli {

enum class RefusalForm {
  ErrorReturn,  // the run ends with an error carrying the message
  Usage,        // the parser's error form, exit status 2
  OrderlyStop,  // a red-cross line, exit status 1
};

struct Refusal {
  RefusalForm form = RefusalForm::ErrorReturn;
  std::string message;
};

// Normalises an `--into` folder; throws varo::Error when it cannot.
using IntoNormalizer = std::function<std::string(const std::string&)>;
// The standard normaliser of library folders.
std::string library_folder_normalize(const std::string& into);

// Rules for every command other than the default convert command (R1-R3).
std::optional<Refusal> check_command_rules(const Cli& cli);

// Moves the `batch` values into the top-level options (R4-R6 checked here).
// Returns a refusal, or nothing after merging in place.
std::optional<Refusal> merge_batch_options(Cli& cli,
                                           const IntoNormalizer& normalize = library_folder_normalize);

// The AI text options of `batch` (R7-R10), after the merge.
std::optional<Refusal> check_batch_ai_rules(const Cli& cli);

// `--into` against `-o` / `--beside`, then normalised in place (R15).
std::optional<Refusal> check_into_rule(Cli& cli, const IntoNormalizer& normalize = library_folder_normalize);

// A list-page option given for an address that is no list page (R13).
struct NotAList {
  std::string message() const;
  std::string code() const { return "not_a_list"; }
};

// List pages among the convert command's inputs (R12-R13): the single
// list-page input, or none. Throws varo::Error for a list page given with
// other inputs, and a NotAList error for list-page options without one.
std::optional<std::string> list_page_input(const Cli& cli);

// An input that names an `--ocr` level (R16), checked in member order.
std::optional<Refusal> check_ocr_word_inputs(const std::vector<std::string>& inputs);

// Local-only options with `--engine cloud` (R17).
std::optional<Refusal> check_cloud_only_options(const Cli& cli);

// The retired-option notice (entries 0-8) and the single-dash hint, each
// without its final line end (the caller writes it as one line).
std::string removed_option_hint(int entry);
std::string single_dash_hint(const std::string& name);

}  // namespace varo::cli
