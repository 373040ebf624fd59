/*
 * Writes JSON event lines and keeps the run's outcome counters, both in one process-wide Writer
 * behind a mutex. An event is built as a JSON object, checked against the mode and handed on as
 * one line to the sink or standard output; in Ndjson mode results and errors also raise the
 * counters, from which the exit code and the closing line are computed. emit_stopped_event closes
 * the stream, and typed events after it are dropped. The input a thread works on is thread-local
 * and needs no lock.
 */
#include "core/work/events.h"

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/error/kinds.h"
#include "core/text/redact.h"
#include "core/text/utf8.h"
#include "core/work/console.h"
#include "libs/platform/env.h"
#include "libs/platform/file_sync.h"

namespace varo {
using nlohmann::json;

namespace {

// closed means that a stop ended the run, finished that the closing line was already built; either
// one makes summary_finish return none. counts_reported tells "nobody counted" from "all counters
// are zero".
struct Summary {
  bool begun = false;
  bool closed = false;
  bool streaming = false;
  bool finished = false;
  bool counts_reported = false;
  Totals totals{};
  std::map<std::string, uint64_t> inputs;
  std::vector<std::string> input_order;
};

// sink and annotate are called while mu is held, and mu is not recursive, so neither may call a
// function here that takes the lock.
struct Writer {
  std::mutex mu;
  EventMode mode = EventMode::Off;
  std::function<void(std::string_view)> sink;
  std::function<void(json&)> annotate;
  Summary summary;
};

Writer& writer() {
  static Writer w;
  return w;
}

thread_local std::optional<std::string> tl_current_input;

// Texts in events may quote paths, which are bytes on this platform: a byte
// that is not UTF-8 shows as U+FFFD rather than failing the line.
std::string line_text(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The caller must hold the writer's lock, which keeps a line and its end together. The flush lets
// a program that reads standard output through a pipe see each event at once.
void write_locked(Writer& w, const std::string& line) {
  if (w.sink) {
    w.sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool stream_open(const Writer& w) { return w.mode == EventMode::Ndjson && !w.summary.closed; }

// The first match decides, so the order matters: a record with a null output is NoOutput even if
// it is also flagged partial, and one both resumed and partial counts as Resumed. A flag that is
// missing or not a boolean counts as false.
Outcome outcome_of(const json& record) {
  auto flag = [&](const char* k) {
    return record.contains(k) && record[k].is_boolean() && record[k].get<bool>();
  };
  if (record.contains("output") && record["output"].is_null()) return Outcome::NoOutput;
  if (flag("resumed")) return Outcome::Resumed;
  if (flag("skipped")) return Outcome::SkippedPaid;
  if (flag("partial")) return Outcome::Partial;
  return Outcome::Ok;
}

}  // namespace

void events_configure(EventMode mode) {
  std::lock_guard lk(writer().mu);
  writer().mode = mode;
}
EventMode events_mode() {
  std::lock_guard lk(writer().mu);
  return writer().mode;
}
void events_set_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard lk(writer().mu);
  writer().sink = std::move(sink);
}
void events_set_annotator(std::function<void(json&)> annotate) {
  std::lock_guard lk(writer().mu);
  writer().annotate = std::move(annotate);
}
// The error field adders and the start instant of the run are not part of the Writer and survive
// this reset.
void events_reset_for_tests() {
  std::lock_guard lk(writer().mu);
  writer().mode = EventMode::Off;
  writer().sink = nullptr;
  writer().annotate = nullptr;
  writer().summary = Summary{};
}

void summary_begin() {
  std::lock_guard lk(writer().mu);
  writer().summary.begun = true;
}
bool summary_begun() {
  std::lock_guard lk(writer().mu);
  return writer().summary.begun;
}
bool summary_closed() {
  std::lock_guard lk(writer().mu);
  return writer().summary.closed;
}
void summary_set_streaming(bool on) {
  std::lock_guard lk(writer().mu);
  writer().summary.streaming = on;
}
bool summary_streaming() {
  std::lock_guard lk(writer().mu);
  return writer().summary.streaming;
}

void summary_totals_add(const Totals& add) {
  std::lock_guard lk(writer().mu);
  auto& s = writer().summary;
  // Set even when every added counter is zero, so a command that reports an empty run gets exit
  // code 0 instead of none.
  s.counts_reported = true;
  for (size_t i = 0; i < add.size(); ++i) s.totals[i] += add[i];
}

void summary_count(Outcome outcome) {
  Totals t{};
  t[static_cast<size_t>(outcome)] = 1;
  // Called without the lock, because summary_totals_add takes it itself.
  summary_totals_add(t);
}

Totals summary_totals() {
  std::lock_guard lk(writer().mu);
  return writer().summary.totals;
}

std::optional<int> summary_exit_code() {
  std::lock_guard lk(writer().mu);
  const auto& s = writer().summary;
  if (!s.counts_reported) return std::nullopt;
  const auto& t = s.totals;
  uint64_t ok = t[0], partial = t[1], none = t[2], failed = t[3], resumed = t[4];
  // Skipped and other inputs do not soften a failure: one failed and one ok give 3, one failed and
  // two skipped give 1.
  if (failed > 0) return (ok || partial || none || resumed) ? 3 : 1;
  // Code 4 needs at least one input without output and none that is ok, partial or resumed; two
  // without output give 4, one ok beside them gives 0.
  if (!ok && !partial && !resumed && none > 0) return 4;
  return 0;
}

void summary_register_inputs(const std::vector<std::string>& inputs) {
  std::lock_guard lk(writer().mu);
  auto& s = writer().summary;
  if (!s.begun) return;
  for (const auto& in : inputs) {
    // An input given twice counts 2 here and appears twice in input_order, which keeps the order
    // of the batch.
    s.inputs[in] += 1;
    s.input_order.push_back(in);
  }
}

std::optional<std::string> summary_finish(const std::optional<std::string>& error_code) {
  std::lock_guard lk(writer().mu);
  auto& s = writer().summary;
  // Checking and setting finished under one lock lets a single caller get the line, even when two
  // finish at once. The line is returned, not written, so the caller has to pass it on.
  if (!s.begun || s.closed || s.finished || writer().mode != EventMode::Ndjson) return std::nullopt;
  s.finished = true;
  const auto& t = s.totals;
  uint64_t total = 0;
  // The total covers all seven counters, skipped and other included.
  for (auto v : t) total += v;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       run_start_instant());
  json line = {{"type", "summary"}, {"ok", t[0]},
               {"partial", t[1]},   {"no_output", t[2]},
               {"failed", t[3]},    {"resumed", t[4]},
               {"skipped", t[5]},   {"other", t[6]},
               {"total", total},    {"elapsed_secs", static_cast<double>(elapsed.count()) / 1000.0}};
  if (error_code) line["error_code"] = *error_code;
  return line_text(line);
}

std::chrono::seconds elapsed_whole_seconds(std::chrono::nanoseconds elapsed) {
  // duration_cast truncates, so adding half a second first rounds: 2.5 s becomes 3 and 2.499 s
  // becomes 2.
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed + std::chrono::milliseconds(500));
}

std::string elapsed_text(std::chrono::seconds elapsed) {
  auto s = elapsed.count();
  if (s < 60) return fmt::format("{} 秒", s);
  if (s < 3600) return fmt::format("{} 分 {:02} 秒", s / 60, s % 60);
  // From one hour on the seconds are dropped: 3725 gives "1 小时 02 分", while 65 still gives "1 分 05
  // 秒".
  return fmt::format("{} 小时 {:02} 分", s / 3600, (s % 3600) / 60);
}

std::optional<std::string> summary_people_line(const Totals& t, std::chrono::seconds elapsed) {
  uint64_t sum = 0;
  for (auto v : t) sum += v;
  if (sum < 2) return std::nullopt;
  // Partial results count as successes here, unlike in the JSON summary, which lists them apart.
  const std::pair<const char*, uint64_t> items[] = {{"成功", t[0] + t[1]},
                                                    {"无内容", t[2]},
                                                    {"失败", t[3]},
                                                    {"跳过（已完成）", t[4]},
                                                    {"跳过（付费）", t[5]}};
  std::string list;
  for (const auto& [label, n] : items) {
    if (!n) continue;
    if (!list.empty()) list += "、";
    std::string_view l(label);
    // The full-width closing bracket takes three bytes in UTF-8. A label ending in it gets no
    // space before its number: "跳过（付费）2" but "失败 2".
    bool closing = l.size() >= 3 && l.substr(l.size() - 3) == "）";
    list += fmt::format("{}{}{}", label, closing ? "" : " ", n);
  }
  return fmt::format("完成：{}，用时 {}", list, elapsed_text(elapsed));
}

// The first call fixes the instant, so this has to run early: otherwise the clock starts only when
// the elapsed time is first asked for.
void run_start_instant_mark() { (void)run_start_instant(); }
std::chrono::steady_clock::time_point run_start_instant() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

std::optional<std::string> error_code_of(const Error& e) { return e.code(); }

namespace {
std::vector<std::function<void(const Error&, json&)>>& error_field_adders() {
  static std::vector<std::function<void(const Error&, json&)>> adders;
  return adders;
}
}  // namespace

// The list has no lock, so adders must be installed before other threads report errors.
// emit_error_for runs them with the writer's lock held, so they must not emit events.
void error_event_fields_add(std::function<void(const Error&, json&)> add) {
  error_field_adders().push_back(std::move(add));
}

json emit_error_event(const Error& e) {
  json line = {{"type", "error"}};
  if (auto code = error_code_of(e)) line["code"] = *code;
  // The text is made valid UTF-8 before it is redacted.
  line["message"] = redact_text(utf8_lossy(e.alternate()));
  if (auto* u = error_find_unfetched(e)) {
    line["taskId"] = u->task_id;
    line["charged"] = u->charged;
  }
  if (auto* r = e.find<ItemTimedOut>()) line["reason"] = "timeout", line["limit_secs"] = r->seconds;
  if (auto* p = e.find<PrefError>()) {
    if (!p->rule.empty()) line["rule"] = p->rule;
    if (p->limit) line["limit"] = *p->limit;
  }
  // Runs before the nested object is built, so that members an adder sets, such as "step" or
  // "line", are copied into it below.
  for (const auto& add : error_field_adders()) add(e, line);
  // Programs that run `varo` (the desktop, a reconvert's child run) read the
  // failure from the `error` object: its reason is the error's own, else the
  // stable code. The flat members stay for the readers written against them.
  json inner = {{"message", line["message"]}};
  if (line.contains("code")) inner["code"] = line["code"];
  // A timed-out item has the reason "timeout" even if the error also has a code; an error without
  // a reason repeats its code here, and one with neither gets no reason.
  if (line.contains("reason"))
    inner["reason"] = line["reason"];
  else if (line.contains("code"))
    inner["reason"] = line["code"];
  for (const char* k : {"taskId", "charged", "limit_secs", "rule", "limit", "step", "line"})
    if (line.contains(k)) inner[k] = line[k];
  line["error"] = std::move(inner);
  return line;
}

void event_write_line(const std::string& line) {
  // Neither the mode nor the closed state is checked, so the caller decides whether the line
  // belongs in the output.
  std::lock_guard lk(writer().mu);
  write_locked(writer(), line);
}

void emit_started_event(const std::string& input) {
  std::lock_guard lk(writer().mu);
  if (!stream_open(writer())) return;
  write_locked(writer(), line_text(json{{"type", "started"}, {"input", input}}));
}

void emit_progress_event(const std::string& input, uint64_t done, uint64_t total) {
  std::lock_guard lk(writer().mu);
  if (!stream_open(writer())) return;
  write_locked(writer(),
               line_text(json{{"type", "progress"}, {"input", input}, {"done", done}, {"total", total}}));
}

void emit_retrying_event(const std::string& input, uint32_t attempt, const std::string& reason,
                         uint64_t after_ms) {
  std::lock_guard lk(writer().mu);
  if (!stream_open(writer())) return;
  write_locked(writer(), line_text(json{{"type", "retrying"},
                                        {"input", input},
                                        {"attempt", attempt},
                                        {"reason", reason},
                                        {"after_ms", after_ms}}));
}

void emit_warning_event(const std::string& input, const std::string& message, const std::string& reason) {
  std::lock_guard lk(writer().mu);
  if (!stream_open(writer())) return;
  json line = {{"type", "warning"}, {"input", input}, {"message", redact_text(message)}, {"reason", reason}};
  if (writer().annotate) writer().annotate(line);
  write_locked(writer(), line_text(line));
}

void emit_result_event(json record) {
  std::lock_guard lk(writer().mu);
  auto& w = writer();
  // Annotating comes before the mode check and the counting, so plain records carry the added
  // members too, and outcome_of sees the record as annotated.
  if (w.annotate) w.annotate(record);
  if (w.mode == EventMode::JsonLines) {
    write_locked(w, line_text(record));
    return;
  }
  if (w.mode != EventMode::Ndjson || w.summary.closed) return;
  Outcome o = outcome_of(record);
  w.summary.counts_reported = true;
  // Counting and writing share one lock, so the counters never lag behind the lines already
  // written.
  w.summary.totals[static_cast<size_t>(o)] += 1;
  json line = {{"type", "result"}};
  // update overwrites equal keys, so a "type" inside the record would replace "result".
  line.update(record);
  write_locked(w, line_text(line));
}

void emit_error_for(const std::string& input, const Error& e) {
  std::lock_guard lk(writer().mu);
  auto& w = writer();
  json details = emit_error_event(e);
  details.erase("type");
  if (w.mode == EventMode::JsonLines) {
    // Plain records hold the message itself under "error"; the typed line below keeps the nested
    // object there. This mode leaves the counters alone.
    json record = {{"input", input}, {"output", nullptr}, {"error", details["message"]}};
    if (details.contains("code")) record["code"] = details["code"];
    write_locked(w, line_text(record));
    return;
  }
  if (w.mode != EventMode::Ndjson || w.summary.closed) return;
  w.summary.counts_reported = true;
  w.summary.totals[static_cast<size_t>(Outcome::Failed)] += 1;
  json line = {{"type", "error"}, {"input", input}};
  line.update(details);
  write_locked(w, line_text(line));
}

void emit_stopped_event(const json& tasks) {
  std::lock_guard lk(writer().mu);
  auto& w = writer();
  if (!w.summary.begun || w.summary.closed) return;
  // With events off no line is written, yet the summary is still closed below, so summary_closed
  // tells the truth in every mode.
  if (w.mode != EventMode::Off)
    write_locked(w, line_text(json{{"type", "stopped"}, {"tasks", tasks.is_null() ? json::array() : tasks}}));
  // Set after the write, which makes "stopped" the last typed event: a second stop and later
  // results return early.
  w.summary.closed = true;
}

void emit_estimate_event(json estimate) {
  std::lock_guard lk(writer().mu);
  if (!stream_open(writer())) return;
  json line = {{"type", "estimate"}};
  line.update(estimate);
  write_locked(writer(), line_text(line));
}

void emit_core_event(json event) {
  // An input the event already names is kept. The event must bring its own "type", since none is
  // added here.
  if (!event.contains("input") && tl_current_input) event["input"] = *tl_current_input;
  std::lock_guard lk(writer().mu);
  if (!stream_open(writer())) return;
  write_locked(writer(), line_text(event));
}

std::optional<std::string> current_input() { return tl_current_input; }

// The earlier input is saved before the body replaces it, so scopes can nest. They must end on the
// thread that opened them, in reverse order.
CurrentInputScope::CurrentInputScope(std::string input) : previous_(tl_current_input) {
  tl_current_input = std::move(input);
}
CurrentInputScope::~CurrentInputScope() { tl_current_input = previous_; }

void error_unfetched_ids(const Error& e) {
  auto path = platform::get_env("ORAV_UNFETCHED_LOG");
  const Unfetched* u = error_find_unfetched(e);
  // Nothing is written unless the variable names a file and the error holds an unfetched task.
  if (!path || path->empty() || !u) return;
  std::string lines;
  // The whole chain is walked because one error can hold several unfetched tasks, while the error
  // event describes just one. Each gets its own line, and all go out in a single append.
  for (const auto& el : e.chain())
    if (el.type == typeid(Unfetched)) {
      // The type check above is what makes this cast valid.
      auto* x = static_cast<const Unfetched*>(el.value.get());
      lines += line_text(json{{"charged", x->charged}, {"taskId", x->task_id}}) + "\n";
    }
  try {
    platform::append_locked_existing(*path, lines);
  } catch (const std::exception& ex) {
    // A failed append ends as a console warning and is not thrown on, so it cannot replace the
    // error being reported.
    console_line("⚠️  没能把这次没取回的任务号交回编排（" + *path + "）：" + ex.what());
  }
}

}  // namespace varo
