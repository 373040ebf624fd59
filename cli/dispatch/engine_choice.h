// Which engine does the AI work of an input (the local engine or the metered
// cloud), the size limits of each, the engine question asked when a billing
// group is set to "ask", and the reports of `--paid=skip` and `--estimate`.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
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
};
void set_engine_broker(std::shared_ptr<EngineBroker> broker);
// The installed broker; without one no engine can do AI work.
EngineBroker& engine_broker();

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

// The outcome of the engine question.
struct EngineContext {
  std::set<BillingGroup> confirmed;
  bool cancelled = false;
};

struct QuestionIo {
  std::istream* in = nullptr;
  std::ostream* err = nullptr;
  bool interactive = false;  // stdin and stderr are terminals, no --yes/--json
};

// Asks, per row, which engine does the group's work; throws the
// engine-choice error when nobody can be asked and the no-engine error when
// neither engine can do a group's work.
EngineContext engine_question(const std::vector<BillingRow>& rows, EngineBroker& broker,
                              const QuestionIo& io);

// Drops metered inputs under `--paid=skip` with their report.
void paid_skip_report(RunEvents& ev, std::ostream& err, const std::vector<std::string>& labels);

// The `estimate` event of one metered input.
nlohmann::json estimate_event_record(const std::string& input, const std::string& quota,
                                     const std::string& unit, bool estimated,
                                     const std::optional<std::string>& quote,
                                     const std::optional<std::string>& engine_mark);

}  // namespace varo::cli
