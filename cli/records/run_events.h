// What a convert run writes while it works: one JSON result line per input
// (or the `result` event with `--progress ndjson`), the other event lines,
// human lines on standard error, and the run's seven totals.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>

namespace varo::cli {

// ok, partial, no_output, failed, resumed, skipped, stopped.
struct RunTotals {
  uint64_t ok = 0, partial = 0, no_output = 0, failed = 0, resumed = 0, skipped = 0, stopped = 0;
  uint64_t sum() const { return ok + partial + no_output + failed + resumed + skipped + stopped; }
};

class RunEvents {
 public:
  RunEvents(std::ostream& out, std::ostream& err, bool json, bool ndjson);

  bool json() const { return json_; }
  bool ndjson() const { return ndjson_; }

  // One input's result record, written as one whole line.
  void emit_result(const nlohmann::json& record);
  void emit_started(const std::string& input);
  void emit_retrying(const std::string& input, uint32_t attempt, const std::string& reason,
                     uint64_t after_ms);
  void emit_warning(const std::string& input, const std::string& message, const std::string& reason);

  // A whole line (or several) on standard error.
  void err_line(const std::string& text);
  // Text as it is (no line end added), for redrawing a line in place.
  void err_draw(const std::string& text);
  std::ostream& err() { return err_; }
  std::ostream& out() { return out_; }

  // Adds a group's totals to the run's and to the run summary.
  void totals_add(const RunTotals& t);
  RunTotals totals() const;

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool json_;
  bool ndjson_;
  mutable std::mutex mu_;
  RunTotals totals_;
};

// A finished-item counter shared by the tasks of one group.
struct ProgressCounter {
  std::atomic<uint64_t> done{0};
  uint64_t total = 0;
};
void batch_print_ok(RunEvents& ev, ProgressCounter& c, const std::string& name);
void batch_print_failed(RunEvents& ev, ProgressCounter& c, const std::string& name,
                        const std::string& reason);

}  // namespace varo::cli
