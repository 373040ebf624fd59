/*
 * Passes a run's results and progress events on to the event functions, and keeps the human lines
 * and the running totals itself. The constructor fixes the event mode, with ndjson winning over
 * json, and begins the run summary for ndjson only. One mutex guards both the lines written here
 * to err_ and totals_; event lines do not take it. totals_add updates the object's totals and the
 * summary under one hold of that mutex.
 */
#include "cli/records/run_events.h"

#include <nlohmann/json.hpp>
#include "core/landing/registry.h"

#include <ostream>

#include "core/work/events.h"

namespace varo::cli {

// json_ is also true for ndjson, so only ndjson() tells the two modes apart.
RunEvents::RunEvents(std::ostream& out, std::ostream& err, bool json, bool ndjson)
    : out_(out), err_(err), json_(json || ndjson), ndjson_(ndjson) {
  events_configure(ndjson ? EventMode::Ndjson : json ? EventMode::JsonLines : EventMode::Off);
  if (ndjson) summary_begin();
}

void RunEvents::emit_result(const nlohmann::json& record) { emit_result_event(record); }

void RunEvents::emit_started(const std::string& input) { emit_started_event(input); }

void RunEvents::emit_retrying(const std::string& input, uint32_t attempt, const std::string& reason,
                              uint64_t after_ms) {
  emit_retrying_event(input, attempt, reason, after_ms);
}

void RunEvents::emit_warning(const std::string& input, const std::string& message,
                             const std::string& reason) {
  // A library landing of this input learns why it got no body.
  landing::landing_warning_record(input, reason);
  emit_warning_event(input, message, reason);
}

void RunEvents::err_line(const std::string& text) {
  std::lock_guard lk(mu_);
  err_ << text;
  if (text.empty() || text.back() != '\n') err_ << '\n';
  err_.flush();
}

void RunEvents::err_draw(const std::string& text) {
  std::lock_guard lk(mu_);
  err_ << text;
  err_.flush();
}

void RunEvents::totals_add(const RunTotals& t) {
  std::lock_guard lk(mu_);
  totals_.ok += t.ok;
  totals_.partial += t.partial;
  totals_.no_output += t.no_output;
  totals_.failed += t.failed;
  totals_.resumed += t.resumed;
  totals_.skipped += t.skipped;
  totals_.stopped += t.stopped;
  // With the progress protocol the summary counts outcomes from the result
  // lines; only what has no line of its own is added there.
  Totals add{};
  // For a group with ok 3 and failed 1, ndjson adds just the 1 here; the 3 are counted from their
  // result lines.
  if (ndjson_) {
    add[static_cast<size_t>(Outcome::Failed)] = t.failed;
    add[static_cast<size_t>(Outcome::SkippedPaid)] = t.skipped;
    add[static_cast<size_t>(Outcome::Other)] = t.stopped;
  } else {
    // Filled by position, so this order must agree with the Outcome values used as indexes above.
    add = {t.ok, t.partial, t.no_output, t.failed, t.resumed, t.skipped, t.stopped};
  }
  summary_totals_add(add);
}

RunTotals RunEvents::totals() const {
  std::lock_guard lk(mu_);
  return totals_;
}

void batch_print_ok(RunEvents& ev, ProgressCounter& c, const std::string& name) {
  // The atomic increment gives each finishing task its own number, though lines may still appear
  // out of numeric order.
  uint64_t n = ++c.done;
  ev.err_line("  ✅ [" + std::to_string(n) + "/" + std::to_string(c.total) + "] " + name);
}

void batch_print_failed(RunEvents& ev, ProgressCounter& c, const std::string& name,
                        const std::string& reason) {
  uint64_t n = ++c.done;
  ev.err_line("  ❌ [" + std::to_string(n) + "/" + std::to_string(c.total) + "] " + name + " — " + reason);
}

}  // namespace varo::cli
