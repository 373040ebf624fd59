// Converting a material again from the original the library keeps: the
// dialog that asks first (with what it would cost), the run, and the offer
// to swap in a result that varo kept beside the old text. Plain state on
// the window thread; the window runs `varo` for the quote, the run and the
// swap and hands the answers back here, and carries out the effects each
// step returns (notices, documents to close, a list to read again).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/cli/run.h"

namespace varo_desktop::shell::ops {

// What the dialog says about the last conversion: request kinds 0, 1 and 2
// of the item menus.
struct LastConversion {
  enum class Kind : uint8_t { Whole = 0, Partial = 1, Failed = 2 } kind = Kind::Whole;
  std::string reason;  // Failed: why, as the user reads it
};
// Request kind 2 carries its message; a kind above 2 reads as 0.
LastConversion last_conversion(uint8_t request, const std::string& message);

struct Quote {
  enum class Kind : uint8_t { Free, Priced, Unpriced } kind = Kind::Free;
  double amount = 0;
  std::string unit{};
  bool operator==(const Quote&) const = default;
};

// A material: the absolute path of its body (or of its entry folder when it
// has none) and the title the dialog names it by.
struct ItemRef {
  std::string path, title;
};

struct ReconvertDialog {
  ItemRef item;
  LastConversion last;
  std::optional<Quote> quote;  // none while the quote is asked
};
struct ReplaceDialog {
  ItemRef item;
  std::string new_path, note;
};
struct KeptNewDialog {
  ItemRef item;
  std::string new_path;
  bool incomplete = false;  // the answer gave a reason
};
using Dialog = std::variant<ReconvertDialog, ReplaceDialog, KeptNewDialog>;

struct ReconvertOps {
  std::optional<Dialog> dialog;
  std::optional<std::string> error;  // shown inside the dialog
  bool busy = false;                 // a run or a swap is in flight
  uint64_t quote_generation = 0;
};

// What the window carries out after a step.
struct Effects {
  std::optional<std::string> notice;
  std::optional<std::filesystem::path> reveal;  // the notice's 在资源管理器中显示
  std::vector<std::string> close_docs;          // documents to close when shown
  bool reload = false;                          // read the library's list again
  std::optional<std::string> open_entry;        // open this material
  std::vector<std::string> diagnostics;         // standard error only
};

struct QuoteRequest {
  std::filesystem::path library;
  std::string material;
  uint64_t generation = 0;
};
struct RunRequest {
  std::filesystem::path library;
  ItemRef item;
};
struct ReplaceRequest {
  std::filesystem::path library;
  ItemRef item;
  std::string new_path;
};

inline constexpr const char* kInProcessText = "这一份正在处理，做完再来";

// Opens the dialog (dropping another one of these) unless a run or swap is
// in flight; the quote to ask for when a library is open.
std::optional<QuoteRequest> reconvert_start(ReconvertOps& s,
                                            const std::optional<std::filesystem::path>& library,
                                            ReconvertDialog d);

// ---- command lines and answers ----

std::vector<std::string> reconvert_quote_args(const QuoteRequest& r);
std::vector<std::string> reconvert_run_args(const RunRequest& r);
std::vector<std::string> reconvert_replace_args(const ReplaceRequest& r);
inline constexpr uint64_t kQuoteLimitSecs = 60, kRunLimitSecs = 14400, kReplaceLimitSecs = 600;

using DiagnosticSink = std::function<void(const std::string&)>;

// The quote, or the message that stands in its place.
using QuoteAnswer = std::variant<Quote, std::string>;
// The estimate's event lines (JSON objects), in order.
QuoteAnswer reconvert_quote_read(const std::vector<nlohmann::json>& events, const DiagnosticSink& diag);

struct ReconvertOutcome {
  enum class Kind : uint8_t { Identical, Updated, Filled, Saved, Incomplete, Added, PartlyReplaced, Refused };
  Kind kind = Kind::Identical;
  std::string output{};                             // Saved, Incomplete, Added
  std::string note{};                               // Saved: why not swapped; Incomplete, Added: varo's note
  bool reason = false;                              // Added: the new entry is incomplete too
  std::string message{};                            // PartlyReplaced, Refused
  std::optional<std::filesystem::path> leftover{};  // PartlyReplaced
};
cli::Result<ReconvertOutcome> reconvert_run_read(const nlohmann::json& answer, const DiagnosticSink& diag);

struct ReplaceOutcome {
  enum class Kind : uint8_t { Replaced, PartlyReplaced, Message } kind = Kind::Replaced;
  std::optional<std::string> note{};  // Replaced
  std::string message{};              // PartlyReplaced, Message
  std::optional<std::filesystem::path> leftover{};
};
// A free error text goes to standard error as the general reader writes it.
cli::Result<ReplaceOutcome> reconvert_replace_read(const nlohmann::json& answer);

// ---- settles: `library` is the library the window works on now ----

void reconvert_quote_settle(ReconvertOps& s, const std::optional<std::filesystem::path>& library,
                            const QuoteRequest& r, const cli::Result<QuoteAnswer>& answer, Effects& fx);
void reconvert_run_settle(ReconvertOps& s, const std::optional<std::filesystem::path>& library,
                          const RunRequest& r, const cli::Result<ReconvertOutcome>& answer, Effects& fx);
void reconvert_replace_settle(ReconvertOps& s, const std::optional<std::filesystem::path>& library,
                              const ReplaceRequest& r, const cli::Result<ReplaceOutcome>& answer,
                              Effects& fx);

// OK of the dialog: what to start (a run or a swap; `busy` is then set), or
// nothing; confirming the kept-as-new dialog closes it and opens the entry.
using Confirm = std::variant<std::monostate, RunRequest, ReplaceRequest>;
Confirm reconvert_confirm(ReconvertOps& s, const std::optional<std::filesystem::path>& library, Effects& fx);
// Cancel of the dialog; nothing while busy.
void reconvert_cancel(ReconvertOps& s, Effects& fx);

// ---- the dialog as drawn ----

struct DialogView {
  std::string kind;  // reconvert, replace, kept-new
  std::string title, body, error;
  std::string cancel, confirm;
  bool confirm_enabled = false, cancel_enabled = true, danger = false;
};
std::optional<DialogView> reconvert_dialog_view(const ReconvertOps& s);
// "预计 3 页" / "预计用量 3": the amount rounded up, negatives as 0.
std::string quote_usage_text(const Quote& q);

}  // namespace varo_desktop::shell::ops
