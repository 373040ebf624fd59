/*
 * Runs the command-line program and turns its exit status and output into a typed answer or a
 * RunError. The plain runs collect the whole output, look at its last line for an error event and
 * let decide weigh status, output and reason code against each other. The event runs read the
 * output line by line through a channel, while the program is running and once more after it has
 * ended, and then use the same decide. The functions without a program argument locate the program
 * first and report Missing when there is none.
 */
#include "desktop/cli/live.h"

#include <nlohmann/json.hpp>

#include "desktop/cli/run_error.h"

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace varo_desktop::cli {
namespace {

// 16 times 2^20, or 16777216. Passed to both output modes; output cut off at a limit is reported
// as TooLarge.
constexpr size_t kCollectLimit = 16u << 20;

// These four are exactly the characters JSON allows as whitespace between tokens.
bool blank_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The note says that the error output itself could not be read in full, so a short excerpt is not
// mistaken for the whole.
std::string stderr_excerpt(const RunOutput& o, bool with_note) {
  std::string s = tail_chars(o.stderr_bytes);
  if (with_note && o.stderr_error) s += "（报错输出没读全：" + o.stderr_error->text + "）";
  return s;
}

// A program ended from outside has no exit code of its own, so none is reported. Statuses above
// INT32_MAX come out negative.
std::optional<int32_t> exit_code_of(uint32_t status) {
  if (status == kEndedFromOutside) return std::nullopt;
  return static_cast<int32_t>(status);
}

// Returns the member as JSON text, ready for cli_error_reason. A null member gives the text
// "null", which has no reason to offer.
std::optional<std::string> error_member(const std::optional<std::string>& event) {
  if (!event) return std::nullopt;
  auto j = ojson::parse(*event, nullptr, false);
  auto it = j.find("error");
  if (it == j.end()) return std::nullopt;
  return it->dump();
}

// Decides a finished run: `parsed` is the success value of the standard
// output (or its error), `reason` the failure's reason code.
template <class T>
Result<std::pair<T, std::optional<IoError>>> decide(const RunOutput& o, const Result<T>& parsed,
                                                    const std::optional<std::string>& reason) {
  using R = Result<std::pair<T, std::optional<IoError>>>;
  // With an exit status the code has the first say. On 0 the parsed output decides and a reason
  // code is ignored; on any other value the run has failed, even if its output parsed well.
  if (auto* code = std::get_if<uint32_t>(&o.status)) {
    if (*code == 0) {
      if (!parsed.ok()) return R(parsed.error());
      return R(std::pair<T, std::optional<IoError>>{parsed.value(), std::nullopt});
    }
    return R(RunError::exit(exit_code_of(*code), reason, stderr_excerpt(o, true)));
  }
  // No exit status could be had. A good output still counts as success and carries the IoError
  // along; otherwise the IoError is wrapped around the more telling failure, which is the reason
  // code if there is one and the output error if not.
  const IoError& f = std::get<IoError>(o.status);
  if (parsed.ok()) return R(std::pair<T, std::optional<IoError>>{parsed.value(), f});
  RunError inner = parsed.error();
  if (reason) inner = RunError::exit(std::nullopt, reason, stderr_excerpt(o, false));
  return R(RunError::with_cleanup(std::move(inner), f));
}

// A read error is tested before truncation, so it is the one reported when both occurred.
Result<std::string> capture_checked(const RunOutput& o) {
  if (o.stdout_error) return RunError::io_failure(*o.stdout_error);
  if (o.stdout_truncated) return RunError::simple(RunError::Kind::TooLarge);
  return o.stdout_bytes;
}

// For runs that have nothing to examine while the program is working.
RunCheck never_fails() {
  return [] { return std::optional<RunError>{}; };
}

// Absent and null are the same here, while a value of another type throws. The exception is caught
// in collect_lines and becomes a shape failure of the estimate.
std::optional<std::string> string_member(const ojson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::runtime_error(std::string("“") + key + "”不是文字");
  return it->get<std::string>();
}

// Keys given twice make the event unreadable; nlohmann keeps the last one,
// so count them on the raw line.
Estimate read_estimate(const ojson& j) {
  // "input" and "unit" are required; the other members may be absent or null. The caller checks
  // for repeated keys beforehand, since j no longer shows them.
  Estimate e;
  auto req = [&](const char* key) {
    auto v = string_member(j, key);
    if (!v) throw std::runtime_error(std::string("缺少“") + key + "”");
    return *v;
  };
  e.input = req("input");
  e.quota = string_member(j, "quota");
  e.quote = string_member(j, "quote");
  if (auto it = j.find("units"); it != j.end() && !it->is_null()) {
    if (!it->is_number()) throw std::runtime_error("“units”不是数");
    e.units = it->get<double>();
  }
  e.unit = req("unit");
  e.engine = string_member(j, "engine");
  return e;
}

// Only keys of the outermost object are compared, at callback depth 1: {"unit":"a","unit":"b"} is
// a duplicate, but a key repeated inside a nested object is not. Returning true from the callback
// keeps the parser going through the whole line.
bool has_duplicate_key(const std::string& line) {
  bool dup = false;
  int depth = 0;
  std::vector<std::string> seen;
  auto cb = [&](int d, ojson::parse_event_t ev, ojson& parsed) {
    if (ev == ojson::parse_event_t::object_start) ++depth;
    if (ev == ojson::parse_event_t::object_end) --depth;
    if (ev == ojson::parse_event_t::key && d == 1) {
      auto k = parsed.get<std::string>();
      for (auto& s : seen)
        if (s == k) dup = true;
      seen.push_back(k);
    }
    return true;
  };
  auto parsed_all = ojson::parse(line, cb, false);
  (void)parsed_all;
  return dup;
}

}  // namespace

// Writes the answer out again in compact form with its key order kept, which library_read_text
// relies on. Empty output is a parse error.
Result<std::string> answer_parse(const std::string& bytes) {
  try {
    return ojson::parse(bytes).dump();
  } catch (const nlohmann::json::exception& e) {
    return RunError::json(e.what());
  }
}

// Walks back from the end to the last line that is not blank, and that line alone decides: an
// error event followed by another event is not found. The result is the event as compact JSON.
std::optional<std::string> last_error_event(const std::string& bytes) {
  size_t end = bytes.size();
  while (end > 0) {
    // Searching from end - 1 finds a trailing newline first. For a 10-byte text ending in one,
    // start is 10 and the line is empty, so end becomes 9 and the next round sees the real last
    // line.
    size_t start = bytes.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string_view line(bytes.data() + start, end - start);
    bool blank = true;
    for (char c : line)
      if (!blank_byte(c)) blank = false;
    if (!blank) {
      // Parsed without exceptions: a broken line gives a discarded value, which is not an object
      // and so ends in nullopt.
      auto j = ojson::parse(line, nullptr, false);
      if (j.is_object()) {
        auto t = j.find("type");
        if (t != j.end() && t->is_string() && t->get<std::string>() == "error") return j.dump();
      }
      return std::nullopt;
    }
    if (start == 0) break;
    end = start - 1;
  }
  return std::nullopt;
}

std::optional<std::string> cli_error_reason(const std::string& error_member_json) {
  auto j = ojson::parse(error_member_json, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto r = j.find("reason");
  if (r == j.end() || !r->is_string()) return std::nullopt;
  std::string reason = r->get<std::string>();
  // One reason stands for two situations. An explicit null in "saved" selects the unsaved variant;
  // when the member is absent, the code stays as it is.
  if (reason == "changed_on_disk") {
    auto s = j.find("saved");
    if (s != j.end() && s->is_null()) reason = "changed_on_disk_unsaved";
  }
  return reason;
}

// A failure carries the program's own "error" member beside the RunError, so a caller can read
// details that the reason code leaves out. That member is empty when the run itself could not be
// completed.
Result<Answer, RunFailure> cli_answer_run(const fs::path& program, const std::vector<std::string>& args,
                                          std::optional<uint64_t> limit_secs, const CancelHandle& token,
                                          std::optional<std::string> input) {
  auto run = cli_spawn_wait_secs(program, args, std::move(input), limit_secs, token,
                                 OutputMode::collect(kCollectLimit), never_fails());
  if (!run.ok()) return RunFailure{std::nullopt, std::move(run.error())};
  const RunOutput& o = run.value();
  // Read from the raw bytes before the capture is checked, so a reason can still be found when the
  // output as a whole is unusable.
  auto event = last_error_event(o.stdout_bytes);
  auto member = error_member(event);
  std::optional<std::string> reason = member ? cli_error_reason(*member) : std::nullopt;
  auto captured = capture_checked(o);
  Result<std::string> parsed =
      captured.ok() ? answer_parse(captured.value()) : Result<std::string>(captured.error());
  auto d = decide(o, parsed, reason);
  if (!d.ok()) return RunFailure{member, std::move(d.error())};
  return Answer{std::move(d.value().first), std::move(d.value().second)};
}

// A given program is used directly and skips the search for the installed one. The error member
// and a leftover IoError are dropped, as the caller gets plain text.
Result<std::string> cli_json_text(const std::vector<std::string>& args, uint64_t limit_secs,
                                  const CancelHandle& token, const std::optional<fs::path>& program) {
  if (program) {
    auto r = cli_answer_run(*program, args, limit_secs, token);
    if (!r.ok()) return std::move(r.error().error);
    return std::move(r.value().json);
  }
  auto r = cli_run_json(args, limit_secs, token);
  if (!r.ok()) return std::move(r.error());
  return std::move(r.value().json);
}

// The variant for callers that need no error member; cli_run_json_full keeps it.
Result<Answer> cli_run_json(const std::vector<std::string>& args, std::optional<uint64_t> limit_secs,
                            const CancelHandle& token) {
  auto r = cli_run_json_full(args, limit_secs, token);
  if (!r.ok()) return std::move(r.error().error);
  return std::move(r.value());
}

Result<Answer, RunFailure> cli_run_json_full(const std::vector<std::string>& args,
                                             std::optional<uint64_t> limit_secs, const CancelHandle& token) {
  auto program = cli_locate();
  if (!program) return RunFailure{std::nullopt, RunError::simple(RunError::Kind::Missing)};
  return cli_answer_run(*program, args, limit_secs, token);
}

Result<Answer, RunFailure> cli_run_json_input(const std::vector<std::string>& args,
                                              std::optional<std::string> input, uint64_t limit_secs,
                                              const CancelHandle& token) {
  auto program = cli_locate();
  if (!program) return RunFailure{std::nullopt, RunError::simple(RunError::Kind::Missing)};
  return cli_answer_run(*program, args, limit_secs, token, std::move(input));
}

// The output is returned as raw bytes and not parsed. No error event is looked for either, so a
// failure from here has no reason code.
Result<BytesAnswer> cli_run_bytes(const fs::path& program, const std::vector<std::string>& args,
                                  uint64_t limit_secs, const CancelHandle& token, const RunCheck& check) {
  auto run = cli_spawn_wait_secs(program, args, std::nullopt, limit_secs, token,
                                 OutputMode::collect(kCollectLimit), check);
  if (!run.ok()) return std::move(run.error());
  auto d = decide(run.value(), capture_checked(run.value()), std::nullopt);
  if (!d.ok()) return std::move(d.error());
  return BytesAnswer{std::move(d.value().first), std::move(d.value().second)};
}

// Fixes the limit at 30 seconds; cli_run_check_for takes it as an argument.
Result<bool> cli_run_check_with(const fs::path& program, const std::vector<std::string>& args,
                                const CancelHandle& token) {
  return cli_run_check_for(program, args, 30, token);
}

Result<bool> recent_open_record(const std::string& first, const std::string& second,
                                const CancelHandle& token, const std::optional<fs::path>& program) {
  auto prog = program ? program : cli_locate();
  if (!prog) return RunError::simple(RunError::Kind::Missing);
  return cli_run_check_for(*prog, {"library", "opened", first, second}, 60, token);
}

Result<bool> cli_run_check_for(const fs::path& program, const std::vector<std::string>& args,
                               uint64_t limit_secs, const CancelHandle& token) {
  auto run = cli_spawn_wait_secs(program, args, std::nullopt, limit_secs, token,
                                 OutputMode::collect(kCollectLimit), never_fails());
  if (!run.ok()) return std::move(run.error());
  const RunOutput& o = run.value();
  auto member = error_member(last_error_event(o.stdout_bytes));
  std::optional<std::string> reason = member ? cli_error_reason(*member) : std::nullopt;
  auto captured = capture_checked(o);
  // The output need not be JSON and may be empty; it just has to be captured in full. Its last
  // line still matters for the reason of a failure.
  Result<bool> clean = captured.ok() ? Result<bool>(true) : Result<bool>(captured.error());
  auto d = decide(o, clean, reason);
  if (!d.ok()) return std::move(d.error());
  return true;
}

Result<bool> cli_run_check(const std::vector<std::string>& args, const CancelHandle& token) {
  auto program = cli_locate();
  if (!program) return RunError::simple(RunError::Kind::Missing);
  return cli_run_check_with(*program, args, token);
}

// Takes at most max lines per call and stops early when the channel has nothing waiting. Results
// gathered before a bad line stay in the collection, and the bad line itself has already been
// taken out, so a later call continues after it.
std::optional<RunError> collect_lines(Collector kind, Collection& c, LineChannel& ch, size_t max) {
  for (size_t n = 0; n < max; ++n) {
    auto line = ch.try_receive();
    if (!line) break;
    ojson j;
    try {
      j = ojson::parse(*line);
    } catch (const nlohmann::json::exception& e) {
      return RunError::json(e.what());
    }
    if (!j.is_object() || !j.contains("type")) return RunError::shape("事件缺少 type 字段");
    if (!j["type"].is_string()) return RunError::shape("事件的 type 字段不是字符串");
    // Events are passed on in compact form with their key order kept, not as the raw line.
    if (kind == Collector::Collect && c.events) c.events->push_back(j.dump());
    if (kind == Collector::Forward && c.forward) c.forward(j.dump());
    const std::string type = j["type"].get<std::string>();
    // An error event anywhere in the stream counts, unlike in last_error_event. The latest reason
    // wins, and an error event without a reason leaves an earlier one in place.
    if (type == "error") {
      if (auto it = j.find("error"); it != j.end())
        if (auto r = cli_error_reason(it->dump())) c.reason = r;
    } else if (type == "result") {
      c.results.push_back(j.dump());
    } else if (kind == Collector::Feeder && type == "warning") {
      auto in = j.find("input");
      // A warning that names no input cannot be assigned to a material and is left out of the
      // list; on_event still gets it.
      if (in != j.end() && in->is_string() && c.warnings) {
        WarningEntry w{in->get<std::string>(), std::nullopt};
        if (auto r = j.find("reason"); r != j.end() && r->is_string()) w.reason = r->get<std::string>();
        c.warnings->push_back(std::move(w));
      }
    } else if (kind == Collector::Feeder && type == "estimate") {
      try {
        // Has to look at the raw line, because j holds one value per key and the repetition is
        // gone.
        if (has_duplicate_key(*line)) throw std::runtime_error("有重复的键");
        auto e = read_estimate(j);
        if (c.estimates) c.estimates->push_back(std::move(e));
      } catch (const std::exception& e) {
        // A bad estimate is noted apart and does not end the run, so the lines after it are still
        // read. A later bad one replaces the note.
        if (c.estimate_failure) *c.estimate_failure = RunError::shape(e.what());
      }
    }
    // Comes last, so the callback sees a collection that already includes this event.
    if (c.on_event) c.on_event(type, j.dump());
  }
  return std::nullopt;
}

Result<std::vector<std::string>> cli_event_run(const fs::path& program, const std::vector<std::string>& args,
                                               std::optional<uint64_t> limit_secs, const CancelHandle& token,
                                               EventRun& er) {
  auto ch = std::make_shared<LineChannel>(1024);
  // Works through the lines in portions while the program runs. It captures er and ch by
  // reference, which holds because the run has ended before this function returns.
  RunCheck check = [&] { return collect_lines(er.collector, er.collection, *ch, 1024); };
  auto run = cli_spawn_wait_secs(program, args, std::nullopt, limit_secs, token,
                                 OutputMode::lines(ch, kCollectLimit), check);
  if (!run.ok()) {
    // The receiving end is closed on this early exit as well as on the normal path.
    ch->close_receiver();
    return std::move(run.error());
  }
  // Reads what arrived after the last check, this time without a practical limit. Leaving it out
  // would lose the final events, often the result itself.
  auto final_failure = collect_lines(er.collector, er.collection, *ch, SIZE_MAX);
  ch->close_receiver();
  const RunOutput& o = run.value();
  // From the most basic failure to the least: output that could not be read, then output cut off,
  // then a line that is no valid event. Each replaces the results gathered so far.
  Result<std::vector<std::string>> result = er.collection.results;
  if (o.stdout_error)
    result = RunError::io_failure(*o.stdout_error);
  else if (o.stdout_truncated)
    result = RunError::simple(RunError::Kind::TooLarge);
  else if (final_failure)
    result = *final_failure;
  // The reason comes from the error events seen on the way, since the lines were consumed there
  // and no collected text is searched.
  auto d = decide(o, result, er.collection.reason);
  if (!d.ok()) return std::move(d.error());
  return std::move(d.value().first);
}

Result<std::vector<std::string>> cli_run_events(const std::vector<std::string>& args,
                                                std::optional<uint64_t> limit_secs, const CancelHandle& token,
                                                EventRun& run,
                                                const std::optional<std::filesystem::path>& program) {
  if (program) return cli_event_run(*program, args, limit_secs, token, run);
  auto located = cli_locate();
  if (!located) return RunError::simple(RunError::Kind::Missing);
  return cli_event_run(*located, args, limit_secs, token, run);
}

EventLines cli_event_lines(const std::vector<std::string>& args, uint64_t limit_secs,
                           const CancelHandle& token) {
  EventLines out;
  EventRun run;
  run.collector = Collector::Collect;
  // The list is filled while the run goes on, so the events received before a failure are still
  // returned together with it.
  run.collection.on_event = [&out](const std::string&, const std::string& event) {
    out.events.push_back(event);
  };
  auto r = cli_run_events(args, limit_secs, token, run);
  if (!r.ok()) {
    out.failure = run_error_message(r.error(), 2);
    // The flag is changed only for a code with a known entry; other failures keep the default of
    // EventLines.
    if (auto code = run_error_code(r.error()))
      if (auto m = cli_error_message(*code, 2)) out.retryable = m->retry;
  }
  return out;
}

}  // namespace varo_desktop::cli
