// Which engine does the AI work of an input (the local engine or the metered
// cloud), the size limits of each, the engine question asked when a billing
// group is set to "ask", and the reports of `--paid=skip` and `--estimate`.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/grammar/cli.h"
#include "core/input/input_kind.h"

namespace varo::cli {

class RunEvents;

// Every AI task belongs to one group; other tasks are never billed.
enum class BillingGroup : uint8_t { Scans = 0, Recordings = 1 };
const char* billing_group_name(BillingGroup g);
// The group of a stage id; none for stages without AI work.
std::optional<BillingGroup> billing_group_of(const std::string& stage);

enum class EngineDecision : uint8_t { None = 0, Local = 1, Cloud = 2 };

// The engine broker: who can do the work. Installed by the engine module.
struct EngineBroker {
  virtual ~EngineBroker() = default;
  // Decides the engine of one input of a billed stage; throws varo::Error
  // (the input fails) — with the stable code `engine_choice_required` when
  // the group is set to "ask" and this run has no override.
  virtual EngineDecision decide(const std::string& stage, const std::filesystem::path& input,
                                const Cli& cli) = 0;
  // Why the local engine cannot take the group's work; none when it can.
  virtual std::optional<std::string> local_reason(BillingGroup g, bool any_local_pdf) = 0;
  // This run's engine for a group (set by the question and `--paid=skip`).
  virtual void override_set(BillingGroup g, EngineDecision e) = 0;
  // Whether the last decision for a scan or image was made on the local PDF
  // recognition path (large images are turned to the cloud only otherwise).
  virtual bool local_pdf_path(const std::string& stage) { return stage == "convert.pdf-cloud"; }
  // Makes sure the local engine is known (started when takeover is set up);
  // throws when it cannot be reached or started.
  virtual void local_engine_ensure() {}
  // Checks a `--asr-model` id against the local engine's models; throws the
  // check's message.
  virtual void asr_model_verify(const std::string& model) { (void)model; }
};
void set_engine_broker(std::shared_ptr<EngineBroker> broker);
// The installed broker; without one no engine can do AI work.
EngineBroker& engine_broker();

// This run's engine for a group: recorded here and handed to the broker.
void engine_override_set(BillingGroup g, EngineDecision e);
std::optional<EngineDecision> engine_override_of(BillingGroup g);
void engine_overrides_reset();

// An input as the engine choice sees it.
struct EngineTask {
  std::string label;  // as the user wrote it
  std::filesystem::path path;
  InputKind kind;
  std::string stage;
  uint64_t size = 0;
};

// What a stage's work on one input costs: units of its billing kind.
struct StageEstimate {
  bool estimated = false;
  double units = 0;
  std::string unit;   // "页", "分钟"
  std::string quota;  // "pdf_pages", "audio_minutes"
};
StageEstimate stage_estimate(const EngineTask& t);
// "{}-{}" from the file's size and modification time; none when unreadable.
std::optional<std::string> file_identity_text(const std::filesystem::path& path);
// "v1:{}:{}" with the amount rounded up to a whole number.
std::string quote_text_v1(double amount, const std::string& identity);
// The quote the stage computes for an input ("v1:unavailable" when the
// file cannot be identified).
std::string stage_quote(const EngineTask& t);

// Images over this size are beyond local recognition.
constexpr uint64_t kLocalImageLimit = 26214400;
// Comic archives over this many pages are beyond one cloud recognition.
constexpr uint64_t kCloudComicPages = 1000;

// A refusal of one input with its stable code ("too_large", "local_only" …).
struct InputRefused {
  std::string text;
  std::string code_text;
  std::string message() const { return text; }
  std::string code() const { return code_text; }
};

// Decides the engine of one input: the broker's decision, large images
// turned to the cloud, and the libraries' processing policies. Throws the
// input's failure.
EngineDecision engine_for_stage(const EngineTask& t, const Cli& cli, EngineBroker& broker);

// The cloud's size limit for an input: the message when the file is over it.
std::optional<std::string> cloud_size_check(const std::string& input, InputKind kind, uint64_t size);
// The local conversion ceiling (2 GiB) for inputs converted on this computer.
std::optional<std::string> local_size_check(const std::string& input, InputKind kind, uint64_t size);

// One group of the engine question.
struct BillingRow {
  BillingGroup group = BillingGroup::Scans;
  bool estimated = true;
  double units = 0;
  std::string unit;
  std::optional<std::string> too_large;
  std::optional<std::string> over_local_limit;
  size_t count = 0;
  bool any_local_pdf = false;
};
// "约 {} {}" with the units rounded up, or "用量估不出".
std::string usage_text(const BillingRow& row);
// "「a」" or "「a」等 n 个文件" followed by `tail`.
std::string naming_text(const std::vector<std::string>& names, const std::string& tail);

// One row per group of the tasks given (the inputs whose group is set to
// "ask" without an override), scans and images first.
std::vector<BillingRow> billing_summary_rows(const std::vector<EngineTask>& tasks);
// Why the local engine cannot take a row's tasks; none when it can.
std::optional<std::string> local_engine_reason(const BillingRow& row, EngineBroker& broker);

enum class EstimateMark : uint8_t { Ask, Cloud, LocalOnly };

// The outcome of the engine question.
struct EngineContext {
  std::set<BillingGroup> confirmed;
  // (input path, quote) of every task of a group in the question, in task
  // order, computed before the question was shown.
  std::vector<std::pair<std::string, std::string>> question_quotes;
  std::map<BillingGroup, EstimateMark> marks;  // `--estimate` only
  bool cancelled = false;
};

struct QuestionIo {
  std::istream* in = nullptr;
  std::ostream* err = nullptr;
  bool interactive = false;  // stdin and stderr are terminals, no --yes/--json
  bool stdin_terminal = false;
  bool colors = false;  // marks on standard error take colours
};

// Asks, per row, which engine does the group's work; throws the
// engine-choice error when nobody can be asked and the no-engine error when
// neither engine can do a group's work. With `estimate` nothing is asked:
// the groups are set for pricing and marked.
EngineContext engine_question(const std::vector<BillingRow>& rows, EngineBroker& broker, const QuestionIo& io,
                              bool estimate = false);

// A PDF made smaller for the cloud; the copy is removed when the last
// holder lets go.
struct DownsizedPdf {
  std::filesystem::path path;
  uint64_t before = 0, after = 0;
  uint64_t images = 0;  // images re-encoded
  std::shared_ptr<void> keep;
};
using PdfDownsizer = std::function<DownsizedPdf(const std::filesystem::path& pdf, int quality)>;
// Replaces the built-in downsizer (tests); empty restores it.
void set_pdf_downsizer(PdfDownsizer downsizer);

// A PDF over the cloud's limit: offers (single-input mode) and makes a
// downsized copy; throws the input's `too_large` failure.
DownsizedPdf cloud_too_large_repair(const EngineTask& t, const std::string& size_message, bool single,
                                    bool yes, const QuestionIo& io);

// Drops metered inputs under `--paid=skip` with their report.
void paid_skip_report(RunEvents& ev, std::ostream& err, const std::vector<std::string>& labels,
                      bool colors = true);

// The local conversion ceiling applies to inputs converted here; the cloud
// limits (with downsizing of PDFs) to inputs sent out. Gives the substitute
// copy of a downsized PDF; throws the input's failure.
std::optional<DownsizedPdf> size_limits_apply(const EngineTask& t, EngineDecision engine, bool single,
                                              bool yes, const QuestionIo& io);

// The `estimate` event of one metered input.
nlohmann::json estimate_event_record(const std::string& input, const std::string& quota,
                                     const std::string& unit, bool estimated,
                                     const std::optional<std::string>& quote,
                                     const std::optional<std::string>& engine_mark);

}  // namespace varo::cli
