/*
 * Takes a cloud operation from the user's question to its end and keeps in BackupOps what the
 * window shows of it. Confirming a question tells the caller which switch or delete to start, or
 * turns the question into a RestoreRun. restore_exec then does the work, sharing just the token
 * and the slots with that run, and restore_apply folds its end in by generation. BackupOps has no
 * lock of its own; the mutex in the slots covers the progress that the run writes while the window
 * reads.
 */
#include "desktop/upkeep/backup_ops.h"

#include <nlohmann/json.hpp>

#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"

namespace varo_desktop::upkeep {

namespace fs = std::filesystem;
using nlohmann::json;

// A finished restore also blocks new questions until restore_close clears it.
bool backup_ask_open(BackupOps& o, BackupState& s, BackupAsk ask) {
  if (o.ask || o.restore) return false;
  o.ask = std::move(ask);
  o.ask_error.reset();
  s.message.reset();
  s.note.reset();
  return true;
}

bool auto_backup_switch(const BackupOps& o, const BackupState& s, bool wanted) {
  if (!s.status || s.auto_toggle_running || o.delete_running) return false;
  using Auto = BackupStatus::Auto;
  // Unknown has to be ruled out first, since the comparison below would treat it like Off. With
  // the status at On, `wanted` true compares true with true and answers false, and `wanted` false
  // answers true.
  if (s.status->auto_backup == Auto::Unknown) return false;
  return (s.status->auto_backup == Auto::On) != wanted;
}

void backup_ask_cancel(BackupOps& o) {
  if (o.delete_running) return;
  o.ask.reset();
  o.ask_error.reset();
}

Confirmed backup_ask_confirm(BackupOps& o, BackupState& s) {
  if (o.delete_running || !o.ask) return Confirmed::None;
  switch (o.ask->kind) {
    case BackupAsk::Kind::TurnOn:
      o.ask.reset();
      return Confirmed::TurnOn;
    case BackupAsk::Kind::TurnOff:
      o.ask.reset();
      return Confirmed::TurnOff;
    case BackupAsk::Kind::Delete:
      // The question stays open while the delete runs, because a failure shows its ask_error
      // there. delete_running makes a second confirm answer None.
      o.delete_running = true;
      o.ask_error.reset();
      return Confirmed::Delete;
    case BackupAsk::Kind::Restore: {
      // Refused with the question left open, so the same confirm works once the backup run has
      // ended and run_token is empty.
      if (s.run_token) {
        o.ask_error = "这台电脑上正有一趟备份，等它做完再取回";
        return Confirmed::None;
      }
      RestoreRun r;
      r.folder = o.ask->folder;
      o.ask.reset();
      r.token = cli::new_token();
      // Each restore gets a higher number than the one before, which lets restore_apply drop the
      // late end of an earlier run.
      r.generation = ++s.run_generation;
      if (o.restore && o.restore->live && o.restore->token) o.restore->token->cancel();
      r.live = true;
      r.cells = std::make_shared<BackupSlots>();
      o.restore = std::move(r);
      return Confirmed::Restore;
    }
  }
  return Confirmed::None;
}

std::vector<std::string> backup_delete_args() { return {"backup", "delete", "--yes", "--json"}; }

std::string backup_delete_failure_text(const std::optional<std::string>& code) {
  if (code == "backup.offline") return "连不上云端，没删成";
  if (code == "backup.no_login") return "先登录再删除";
  return "这次没确认删成，过一会儿再看云端的备份还在不在";
}

cli::Result<std::string, AutoFailure> backup_delete_request(const std::optional<fs::path>& program) {
  return backup_json_keeping_code(backup_delete_args(), 300, program);
}

void backup_delete_apply(BackupOps& o, BackupState& s, const cli::Result<std::string, AutoFailure>& answer) {
  (void)s;
  o.delete_running = false;
  if (answer.ok()) {
    o.ask.reset();
    s.note = "云端的备份删掉了，这台电脑上的库一个字节都没动";
  } else {
    o.ask_error = backup_delete_failure_text(answer.error().code);
  }
}

std::vector<std::string> restore_args(const fs::path& folder) {
  return {"backup", "restore", "--into", folder.string(), "--json"};
}

RestoreEnd restore_exec(const fs::path& folder, const cli::CancelHandle& token, BackupSlots& cells,
                        std::string& stderr_line, const std::optional<fs::path>& program) {
  BackupEvents ev;
  bool bad = false;
  cli::EventRun run;
  // An unreadable line is remembered and the run goes on; afterwards it turns even a successful
  // exit into a failure.
  run.collection.on_event = [&](const std::string&, const std::string& event) {
    if (!backup_event_take(event, ev, cells)) bad = true;
  };
  auto r = program ? cli::cli_event_run(*program, restore_args(folder), 43200, token, run)
                   : cli::cli_run_events(restore_args(folder), 43200, token, run);
  if (r.ok() && !bad) return {};
  stderr_line = "取回备份没成：" + (r.ok() ? std::string("事件行读不懂") : cli::run_error_detail(r.error()));
  if (ev.error_value) {
    // Parsing without exceptions gives a discarded value for bad text, which is not an object. An
    // error given as plain text also ends without a code.
    auto e = json::parse(*ev.error_value, nullptr, false);
    if (e.is_object())
      if (auto c = e.find("code"); c != e.end() && c->is_string())
        return {RestoreEnd::Kind::FailedWithCode, c->get<std::string>()};
  }
  return {RestoreEnd::Kind::FailedWithoutCode, std::nullopt};
}

std::string restore_fault_text(const std::optional<std::string>& code) {
  // These codes are matched before backup_code_message because its wording is about backing up:
  // for backup.no_login it says to sign in before a backup, not before a restore.
  if (code == "busy" || code == "backup.busy") return "这台电脑上正有一趟备份，等它做完再取回";
  if (code == "backup.nothing") return "云端还没有你的备份";
  if (code == "backup.no_login") return "先登录再取回";
  // varo spells this code "backup.restore_target_exists".
  if (code == "backup.target_exists" || code == "backup.restore_target_exists")
    return "放取回内容的文件夹已经存在，换一个名字再取回";
  if (code == "backup.restore_incomplete")
    return "取回中途断了，新文件夹里只有一部分，换一个新位置再取回一次";
  // The rest of the backup codes, as a backup run's messages say them.
  static const char* run_only[] = {"busy",       "backup.busy",       "deferred",       "cancelled",
                                   "local_only", "backup.local_only", "backup.no_login"};
  for (const char* c : run_only)
    if (code == c) return "没备份上";
  return backup_code_message(code);
}

void restore_apply(BackupOps& o, uint64_t generation, const RestoreEnd& end) {
  if (!o.restore || o.restore->generation != generation) return;
  auto& r = *o.restore;
  if (r.token) r.token->cancel();
  r.live = false;
  restore_progress_apply(o);
  // Success is tested first: a restore that completed despite a stop request counts as succeeded,
  // while a stopped one that failed is Halted and shows no fault.
  if (end.kind == RestoreEnd::Kind::Ok)
    r.outcome = RestoreRun::Outcome::Succeeded;
  else if (r.stop_requested)
    r.outcome = RestoreRun::Outcome::Halted;
  else {
    r.outcome = RestoreRun::Outcome::Faulted;
    r.fault = restore_fault_text(end.code);
  }
}

bool restore_progress_apply(BackupOps& o) {
  if (!o.restore || !o.restore->cells) return false;
  std::optional<std::pair<uint64_t, uint64_t>> p;
  {
    std::lock_guard lock(o.restore->cells->mu);
    p = o.restore->cells->progress;
  }
  if (!p || p == o.restore->progress) return false;
  o.restore->progress = p;
  return true;
}

bool restore_stop(BackupOps& o) {
  if (!o.restore || !o.restore->live || o.restore->stop_requested) return false;
  // live stays true here. restore_apply clears it when the run's end arrives, and until then
  // restore_close refuses.
  o.restore->stop_requested = true;
  o.restore->token->cancel();
  return true;
}

bool restore_close(BackupOps& o) {
  if (!o.restore || o.restore->live) return false;
  o.restore.reset();
  return true;
}

}  // namespace varo_desktop::upkeep
