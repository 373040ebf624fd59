/*
 * Runs cloud backups through the command-line program and keeps the state its view shows.
 * BackupUpkeep decides when to start, the free functions change BackupState, and the host does the
 * spawning, with answers coming back through run_finished, status_finished and auto_finished. A
 * run streams JSON lines, which backup_event_take sorts into BackupEvents for the final verdict
 * and BackupSlots for live progress; the slots have a mutex because they are shared with the
 * running backup. Generation numbers tell a late answer from a current one. One run at a time is
 * in flight, marked by run_token.
 */
#include "desktop/upkeep/backup.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <limits>

#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "libs/platform/files.h"

namespace varo_desktop::upkeep {

namespace fs = std::filesystem;
using nlohmann::json;

// Both error codes and the note texts from backup_end_read are looked up here, so busy and
// backup.busy share a wording. An absent or unlisted code gets the general text at the end.
std::string backup_code_message(const std::optional<std::string>& code) {
  static const std::pair<const char*, const char*> table[] = {
      {"busy", "正在备份"},
      {"backup.busy", "正在备份"},
      {"deferred", "另一台电脑正在整理云备份，稍后再试"},
      {"cancelled", "备份已取消"},
      {"local_only", "这间库设为仅本地处理，云备份不会带上它"},
      {"backup.local_only", "这间库设为仅本地处理，云备份不会带上它"},
      {"backup.no_login", "先登录再备份"},
      {"backup.offline", "连不上云端"},
      {"backup.quota_full", "云备份空间满了"},
      {"backup.no_library", "没找到库"},
      {"backup.unavailable", "云端暂时忙"},
      {"backup.maintenance", "云端暂时忙"},
      {"backup.unconfigured", "云备份暂时用不了"},
      {"backup.repo_unreadable", "云备份暂时用不了"},
      {"backup.storage_unconfigured", "云备份暂时用不了"},
      {"backup.source_unreadable", "库里有读不了的文件"},
  };
  if (code)
    for (const auto& [k, v] : table)
      if (*code == k) return v;
  return "没备份上";
}

bool BackupTimer::due(std::chrono::steady_clock::time_point now) {
  if (now < next_) return false;
  // Counted from now and not from the missed time, so a long pause leads to one run and not a
  // burst of them.
  next_ = now + kEvery;
  return true;
}

std::vector<std::string> backup_run_args(bool manual) {
  if (manual) return {"backup", "run", "--json"};
  return {"backup", "run", "--auto", "--json"};
}

bool backup_event_take(const std::string& line, BackupEvents& ev, BackupSlots& cells) {
  auto j = json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) return false;
  const std::string type = j["type"];
  if (type == "result") {
    ev.results.push_back(j.dump());
  } else if (type == "error") {
    if (auto it = j.find("error"); it != j.end()) ev.error_value = it->dump();
  } else if (type == "run") {
    if (auto it = j.find("run"); it != j.end() && it->is_string() && !it->get<std::string>().empty()) {
      std::lock_guard lock(cells.mu);
      cells.run_id = it->get<std::string>();
    }
  } else if (type == "progress") {
    auto t = j.find("total"), d = j.find("done");
    if (t != j.end() && d != j.end() && t->is_number_unsigned() && d->is_number_unsigned() &&
        t->get<uint64_t>() != 0) {
      std::lock_guard lock(cells.mu);
      // Keeps done within total, so 12 of 10 is stored as 10 of 10. A total of zero was dropped
      // above, which spares readers a division by zero.
      cells.progress = std::make_pair(std::min(d->get<uint64_t>(), t->get<uint64_t>()), t->get<uint64_t>());
    }
  }
  // Unlisted types also count as read, so a new kind of event does not spoil the run; a line
  // without a string type does.
  return true;
}

BackupRunEnd backup_end_read(bool exited_ok, const BackupEvents& ev) {
  using K = BackupRunEnd::Kind;
  if (exited_ok) {
    if (ev.results.empty()) return {K::Done, {}};
    auto r = json::parse(ev.results.back(), nullptr, false);
    if (!r.is_object()) return {K::Done, {}};
    // A good exit doesn't have to mean Done. Cancelled is tested before skipped and deferred; the
    // skipped text itself is passed on as the code, while a deferred text is replaced by the fixed
    // word the message table knows.
    if (auto c = r.find("cancelled"); c != r.end() && c->is_boolean() && c->get<bool>())
      return {K::Note, std::string("cancelled")};
    if (auto s = r.find("skipped"); s != r.end() && s->is_string()) return {K::Note, s->get<std::string>()};
    if (auto d = r.find("deferred"); d != r.end() && d->is_string())
      return {K::Note, std::string("deferred")};
    return {K::Done, {}};
  }
  if (!ev.error_value) return {K::Failed, {}};
  auto e = json::parse(*ev.error_value, nullptr, false);
  if (!e.is_object()) return {K::Failed, {}};
  std::optional<std::string> code;
  if (auto c = e.find("code"); c != e.end() && c->is_string()) code = c->get<std::string>();
  // A missing login becomes a Note, which keeps automatic runs from counting it as a failure;
  // backup.offline without this reason stays Failed and is counted.
  if (auto r = e.find("reason"); r != e.end() && r->is_string() && r->get<std::string>() == "auth")
    return {K::Note, code};
  if (code == "backup.no_login") return {K::Note, code};
  return {K::Failed, code};
}

BackupRunEnd backup_run_exec(bool manual, const cli::CancelHandle& token, BackupSlots& cells,
                             std::string& stderr_line, const std::optional<fs::path>& program) {
  BackupEvents ev;
  bool bad_line = false;
  cli::EventRun run;
  // The callback borrows ev, cells and bad_line from this call, and a line it can't read is
  // remembered rather than stopping the run.
  run.collection.on_event = [&](const std::string&, const std::string& event) {
    if (!backup_event_take(event, ev, cells)) bad_line = true;
  };
  auto args = backup_run_args(manual);
  auto r = program ? cli::cli_event_run(*program, args, kBackupRunSecs, token, run)
                   : cli::cli_run_events(args, kBackupRunSecs, token, run);
  // One unreadable line turns even a good exit into the failure path, which ends as Failed without
  // a code unless an error event came too.
  bool ok = r.ok() && !bad_line;
  if (!r.ok()) stderr_line = "云备份这一趟没成：" + cli::run_error_detail(r.error());
  return backup_end_read(ok, ev);
}

// A missing or blank file means the default profile; otherwise surrounding whitespace goes, since
// check compares the name exactly.
std::string StallWatch::profile_of(const fs::path& data_folder) {
  auto text = platform::read_file_if_exists(data_folder / "active_profile");
  if (!text) return "default";
  const char* ws = " \t\r\n\f\v";
  auto b = text->find_first_not_of(ws);
  if (b == std::string::npos) return "default";
  return text->substr(b, text->find_last_not_of(ws) - b + 1);
}

// Reports a stall once beat_ms has stood still for three checks after the one that first saw it:
// the sequence 500, 500, 500, 500 returns true on the fourth call. A file that is missing,
// unreadable or not about this running backup resets the count, because the sightings have to be
// unbroken.
bool StallWatch::check(int64_t now_ms, const std::optional<std::string>& progress_file,
                       const std::optional<std::string>& announced_run) {
  if (!run_id_ && announced_run) run_id_ = announced_run;
  bool gap_free = true;
  if (last_check_) {
    int64_t gap = now_ms >= *last_check_ ? now_ms - *last_check_ : 0;
    // After a gap above 90 seconds, such as a sleeping machine, an unchanged beat proves nothing
    // and the count starts over. A clock set back counts as no gap.
    gap_free = gap <= 90000;
  }
  last_check_ = now_ms;
  auto forget = [&] {
    beat_.reset();
    count_ = 0;
    return false;
  };
  if (!progress_file) return forget();
  auto j = json::parse(*progress_file, nullptr, false);
  if (!j.is_object()) return forget();
  auto v = j.find("v");
  if (v == j.end() || !v->is_number_integer() || v->get<int64_t>() != 1) return forget();
  auto p = j.find("profile");
  if (p == j.end() || !p->is_string() || p->get<std::string>() != profile_) return forget();
  if (auto r = j.find("run"); r != j.end()) {
    // A file that names a run must match the announced id, so until one is announced it is not
    // judged at all.
    if (!run_id_ || !r->is_string() || r->get<std::string>() != *run_id_) return forget();
  } else {
    auto s = j.find("started_ms");
    // Without a run id the start time decides, with a second of slack: for a watch started at
    // 10000, 9000 is accepted and 8999 is taken as an older run.
    if (s == j.end() || !s->is_number_integer() || s->get<int64_t>() + 1000 < started_ms_) return forget();
  }
  auto st = j.find("state");
  if (st == j.end() || !st->is_string() || st->get<std::string>() != "running") return forget();
  auto b = j.find("beat_ms");
  if (b == j.end() || !b->is_number_integer()) return forget();
  int64_t beat = b->get<int64_t>();
  if (gap_free && beat_ && *beat_ == beat) {
    ++count_;
    return count_ >= 3;
  }
  beat_ = beat;
  count_ = 0;
  return false;
}

namespace {

bool read_int(std::string_view s, int& out) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::vector<std::string_view> split(std::string_view s, char c) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == c) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end. 1970-01-01 becomes year
  // 1969, era 4, year-of-era 369 and day-of-year 306, hence day 135080 of the era; 584388 + 135080
  // - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

// Reads a UTC date and time into seconds since 1970; 1970-01-02T00:00:10Z gives 86410. A text
// without a zone is taken as UTC, and a nonzero plus offset is refused rather than converted.
std::optional<int64_t> backup_time_read(const std::string& text) {
  auto cut = text.find_first_of("T ");
  if (cut == std::string::npos) return std::nullopt;
  std::string_view date(text.data(), cut), time(text.data() + cut + 1, text.size() - cut - 1);
  auto dp = split(date, '-');
  int y, mo, d;
  if (dp.size() != 3 || !read_int(dp[0], y) || !read_int(dp[1], mo) || !read_int(dp[2], d))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  std::string_view clock = time;
  if (auto plus = time.find('+'); plus != std::string_view::npos) {
    auto off = time.substr(plus + 1);
    if (off != "00" && off != "00:00") return std::nullopt;
    clock = time.substr(0, plus);
  } else {
    while (!clock.empty() && clock.back() == 'Z') clock.remove_suffix(1);
  }
  auto tp = split(clock, ':');
  int h, mi, se;
  if (tp.size() != 3 || !read_int(tp[0], h) || !read_int(tp[1], mi)) return std::nullopt;
  auto sec = tp[2].substr(0, tp[2].find('.'));
  if (!read_int(sec, se)) return std::nullopt;
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 60) return std::nullopt;
  int64_t t = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
              mi * 60 + se;
  if (t < 0) return std::nullopt;
  return t;
}

// Each field is read on its own, so a missing or mistyped one keeps its default and does not cost
// the others.
BackupStatus backup_status_read(const std::string& answer) {
  BackupStatus st;
  auto j = json::parse(answer, nullptr, false);
  if (!j.is_object()) return st;
  if (auto d = j.find("this_device"); d != j.end() && d->is_object())
    if (auto l = d->find("last_ok_at"); l != d->end() && l->is_string())
      st.last_ok_at = backup_time_read(l->get<std::string>());
  if (auto u = j.find("used_bytes"); u != j.end() && u->is_number_unsigned())
    st.used_bytes = u->get<uint64_t>();
  if (auto u = j.find("quota_bytes"); u != j.end() && u->is_number_unsigned() && u->get<uint64_t>() != 0)
    st.quota_bytes = u->get<uint64_t>();
  if (auto u = j.find("usage_line"); u != j.end() && u->is_string()) {
    std::string line = u->get<std::string>();
    const char* ws = " \t\r\n\f\v";
    auto b = line.find_first_not_of(ws);
    if (b != std::string::npos) st.usage_line = line.substr(b, line.find_last_not_of(ws) - b + 1);
  }
  auto src = j.find("auto_backup_source");
  auto on = j.find("auto_backup");
  // The switch counts only when its source is the account; else auto_backup keeps its default, and
  // backup_auto_set refuses while the shown value is Unknown.
  if (src != j.end() && src->is_string() && src->get<std::string>() == "account" && on != j.end() &&
      on->is_boolean())
    st.auto_backup = on->get<bool>() ? BackupStatus::Auto::On : BackupStatus::Auto::Off;
  return st;
}

std::optional<RunRequest> backup_run_start(BackupState& s, bool manual, bool data_folder_known) {
  if (s.run_token || !data_folder_known) return std::nullopt;
  s.run_token = cli::new_token();
  s.stop_requested = false;
  // Fresh slots for each run, so an older run that still holds its own can't write into this one's
  // progress.
  s.cells = std::make_shared<BackupSlots>();
  ++s.run_generation;
  s.run_manual = manual;
  if (manual) {
    s.message.reset();
    s.note.reset();
  }
  return RunRequest{manual, s.run_token, s.cells, s.run_generation};
}

void backup_stop(BackupState& s) {
  if (!s.run_token || s.stop_requested) return;
  s.stop_requested = true;
  s.run_token->grace_ms = 60000;  // a minute to finish the pack in hand
  s.run_token->stop();
}

void backup_run_finish(BackupState& s, const BackupRunEnd& end, bool manual) {
  using K = BackupRunEnd::Kind;
  if (s.run_token) s.run_token->cancel();
  s.run_token.reset();
  s.run_manual = false;
  s.cells.reset();
  bool stopped = s.stop_requested;
  s.stop_requested = false;
  // A stop asked for through backup_stop is not a failure: it gets its own note and leaves the
  // count of automatic failures alone. If the run still got to Done, it is handled like any
  // finished run.
  if (stopped && end.kind != K::Done) {
    s.note = "已停下这一趟，已备份的不受影响";
    return;
  }
  if (manual) {
    if (end.kind == K::Done)
      s.message.reset();
    else
      s.message = backup_code_message(end.text);
    return;
  }
  switch (end.kind) {
    case K::Done:
      s.note.reset();
      s.auto_failure_code.reset();
      s.auto_failures = 0;
      break;
    case K::Note:
      s.auto_failure_code.reset();
      s.auto_failures = 0;
      break;
    case K::Failed:
      // Stops at the maximum instead of wrapping to zero, which would look like no failures.
      if (s.auto_failures < std::numeric_limits<uint32_t>::max()) ++s.auto_failures;
      s.auto_failure_code = end.text;
      break;
  }
}

uint64_t backup_status_refresh(BackupState& s) {
  s.status_failed = false;
  return ++s.status_generation;
}

void backup_status_apply(BackupState& s, uint64_t generation, const cli::Result<std::string>& answer) {
  if (!answer.ok()) {
    s.status_failed = true;
    return;
  }
  if (generation < s.status_applied_generation) return;
  auto st = backup_status_read(answer.value());
  s.status_applied_generation = generation;
  // This answer was asked for before the switch was last flipped, so its switch value is stale:
  // with the flip numbered 5, answer 4 updates the sizes but keeps the shown switch, while answer
  // 6 replaces everything.
  if (generation < s.auto_toggled_generation)
    st.auto_backup = s.status ? s.status->auto_backup : BackupStatus::Auto::Unknown;
  s.status = st;
}

std::vector<std::string> backup_auto_args(bool on) { return {"backup", "auto", on ? "on" : "off", "--json"}; }

bool backup_auto_set(BackupState& s, bool on) {
  (void)on;
  if (!s.status || s.status->auto_backup == BackupStatus::Auto::Unknown || s.auto_toggle_running) {
    s.after_enable = false;
    return false;
  }
  s.auto_toggle_running = true;
  s.message.reset();
  return true;
}

bool backup_auto_apply(BackupState& s, const cli::Result<std::string, AutoFailure>& answer) {
  s.auto_toggle_running = false;
  bool after = s.after_enable;
  s.after_enable = false;
  if (!answer.ok()) {
    s.message = backup_code_message(answer.error().code);
    return false;
  }
  auto j = json::parse(answer.value(), nullptr, false);
  if (!j.is_object() || !j.contains("on") || !j["on"].is_boolean()) {
    s.message = "没备份上";
    return false;
  }
  bool on = j["on"].get<bool>();
  // Taking a number from the status counter places the flip among the status requests, so
  // backup_status_apply can tell which answers are older.
  s.auto_toggled_generation = ++s.status_generation;
  if (s.status) s.status->auto_backup = on ? BackupStatus::Auto::On : BackupStatus::Auto::Off;
  return on && after;
}

BackupUpkeep::BackupUpkeep(BackupHost& host, platform::Clock& clock, bool safe_mode)
    : host_(host), clock_(clock), safe_mode_(safe_mode), timer_(clock.steady_now()) {}

void BackupUpkeep::tick() {
  if (safe_mode_ || !timer_.due(clock_.steady_now())) return;
  start(false);  // refused while a run is in flight; the next chance is a period away
}

void BackupUpkeep::timer_restart() { timer_ = BackupTimer(clock_.steady_now()); }

void BackupUpkeep::run_now() { start(true); }

void BackupUpkeep::start(bool manual) {
  auto run = backup_run_start(s_, manual, data_folder_.has_value());
  if (!run) return;
  auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
  // The watch takes its start time before the run is spawned, so unless the wall clock is set back
  // the run's file can't look older than the watch. A time before 1970 counts as 0.
  watch_.emplace(StallWatch::profile_of(*data_folder_), std::max<int64_t>(wall, 0));
  host_.spawn_run(*run);
  host_.changed();
}

void BackupUpkeep::stall_check() {
  if (!s_.run_token || !watch_ || !data_folder_) return;
  std::optional<std::string> announced;
  if (s_.cells) {
    // Held just for the copy, so the file read below does not block the run's writes to the slots.
    std::lock_guard lock(s_.cells->mu);
    announced = s_.cells->run_id;
  }
  auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
  auto file = platform::read_file_if_exists(*data_folder_ / "backup" / "progress.json");
  if (watch_->check(wall, file, announced)) {
    host_.diagnostic(kStallLine);
    // run_token stays set until run_finished, so no new run starts before this one has ended;
    // dropping the watch keeps the stall from being reported twice.
    s_.run_token->cancel();
    watch_.reset();
  }
}

void BackupUpkeep::run_finished(uint64_t generation, const BackupRunEnd& end,
                                const std::string& stderr_line) {
  if (!stderr_line.empty()) host_.diagnostic(stderr_line);
  // An end from an older run still has its line logged but must not finish the current run.
  if (generation != s_.run_generation || !s_.run_token) return;
  watch_.reset();
  backup_run_finish(s_, end, s_.run_manual);
  refresh_status();
  host_.changed();
}

void BackupUpkeep::refresh_status() { host_.spawn_status(backup_status_refresh(s_)); }

void BackupUpkeep::status_finished(uint64_t generation, const cli::Result<std::string>& answer) {
  backup_status_apply(s_, generation, answer);
  host_.changed();
}

void BackupUpkeep::auto_set(bool on, bool then_backup) {
  s_.after_enable = then_backup;
  if (!backup_auto_set(s_, on)) return;
  host_.spawn_auto(on);
  host_.changed();
}

void BackupUpkeep::auto_finished(const cli::Result<std::string, AutoFailure>& answer) {
  if (backup_auto_apply(s_, answer)) start(true);
  host_.changed();
}

cli::Result<std::string> backup_status_fetch(const std::optional<fs::path>& program) {
  return cli::cli_json_text({"backup", "status", "--json"}, 30, cli::new_token(), program);
}

cli::Result<std::string, AutoFailure> backup_json_keeping_code(const std::vector<std::string>& args,
                                                               uint64_t secs,
                                                               const std::optional<fs::path>& program) {
  std::optional<fs::path> located = program ? program : cli::cli_locate();
  if (!located) return AutoFailure{};
  auto r = cli::cli_answer_run(*located, args, secs, cli::new_token());
  if (r.ok()) return std::move(r.value().json);
  AutoFailure f;
  if (r.error().error_object) {
    auto e = json::parse(*r.error().error_object, nullptr, false);
    if (e.is_object())
      if (auto c = e.find("code"); c != e.end() && c->is_string()) f.code = c->get<std::string>();
  }
  return f;
}

cli::Result<std::string, AutoFailure> backup_auto_request(bool on, const std::optional<fs::path>& program) {
  return backup_json_keeping_code(backup_auto_args(on), 30, program);
}

}  // namespace varo_desktop::upkeep
