#include "cli/records/run_events.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace varo::cli {

RunEvents::RunEvents(std::ostream& out, std::ostream& err, bool json, bool ndjson)
    : out_(out), err_(err), json_(json || ndjson), ndjson_(ndjson) {}

void RunEvents::write_out(const std::string& line) {
  out_ << line << '\n';
  out_.flush();
}

void RunEvents::emit_result(const nlohmann::json& record) {
  std::lock_guard lk(mu_);
  if (!ndjson_) {
    write_out(record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  // Count the outcome the record tells, then write it as a `result` event.
  if (record.value("resumed", false))
    ++totals_.resumed;
  else if (record.value("skipped", false))
    ++totals_.skipped;
  else if (record.contains("output") && record["output"].is_null())
    ++totals_.no_output;
  else if (record.value("partial", false))
    ++totals_.partial;
  else
    ++totals_.ok;
  nlohmann::json ev = record;
  ev["type"] = "result";
  write_out(ev.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  nlohmann::json progress = {{"type", "progress"}, {"input", record.value("input", "")}, {"done", true}};
  write_out(progress.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void RunEvents::emit_started(const std::string& input) {
  if (!ndjson_) return;
  std::lock_guard lk(mu_);
  write_out(nlohmann::json({{"type", "started"}, {"input", input}}).dump());
}

void RunEvents::emit_retrying(const std::string& input, uint32_t attempt, const std::string& reason,
                              uint64_t after_ms) {
  if (!ndjson_) return;
  std::lock_guard lk(mu_);
  nlohmann::json j = {{"type", "retrying"},
                      {"input", input},
                      {"attempt", attempt},
                      {"reason", reason},
                      {"after_ms", after_ms}};
  write_out(j.dump());
}

void RunEvents::emit_warning(const std::string& input, const std::string& message,
                             const std::string& reason) {
  if (!ndjson_) return;
  std::lock_guard lk(mu_);
  nlohmann::json j = {{"type", "warning"}, {"input", input}, {"message", message}, {"reason", reason}};
  write_out(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void RunEvents::err_line(const std::string& text) {
  std::lock_guard lk(mu_);
  err_ << text;
  if (text.empty() || text.back() != '\n') err_ << '\n';
  err_.flush();
}

void RunEvents::totals_add(const RunTotals& t) {
  std::lock_guard lk(mu_);
  // With result events the outcomes are already counted from the records.
  if (ndjson_) {
    totals_.failed += t.failed;
    totals_.stopped += t.stopped;
    return;
  }
  totals_.ok += t.ok;
  totals_.partial += t.partial;
  totals_.no_output += t.no_output;
  totals_.failed += t.failed;
  totals_.resumed += t.resumed;
  totals_.skipped += t.skipped;
  totals_.stopped += t.stopped;
}

RunTotals RunEvents::totals() const {
  std::lock_guard lk(mu_);
  return totals_;
}

void batch_print_ok(RunEvents& ev, ProgressCounter& c, const std::string& name) {
  uint64_t n = ++c.done;
  ev.err_line("  ✅ [" + std::to_string(n) + "/" + std::to_string(c.total) + "] " + name);
}

void batch_print_failed(RunEvents& ev, ProgressCounter& c, const std::string& name,
                        const std::string& reason) {
  uint64_t n = ++c.done;
  ev.err_line("  ❌ [" + std::to_string(n) + "/" + std::to_string(c.total) + "] " + name + " — " + reason);
}

}  // namespace varo::cli
