/*
 * Keeps the setting's state consistent while its reads and changes are in flight. A start function
 * hands out a generation, originals_job asks the CLI, and the matching apply function stores the
 * answer only if that generation is still the newest. originals_row turns the resulting state into
 * what the page shows. Starts and applies change the same Originals without a lock, so callers
 * must not run them at the same time.
 */
#include "desktop/shell/settings/originals.h"

#include "desktop/cli/live.h"

namespace varo_desktop::shell::settings {

std::optional<uint64_t> originals_read_start(Originals& o) {
  // The change in flight reports the value in force itself.
  if (o.saving) return std::nullopt;
  return ++o.generation;
}

std::optional<uint64_t> keep_originals_switch(Originals& o, bool keep) {
  // With copy at 0, a request for false compares 0 with 0 and is refused, while true goes on. The
  // unread 2 equals neither, so it needs its own test.
  if (o.saving || o.copy == 2 || o.copy == (keep ? 1 : 0)) return std::nullopt;
  o.saving = true;
  o.notice.reset();
  return ++o.generation;
}

std::vector<std::string> originals_set_args(bool keep) {
  return {"config", "original", keep ? "copy" : "reference", "--json"};
}

cli::Result<cli::OriginalMode> originals_job(std::optional<bool> set,
                                             const std::optional<std::filesystem::path>& program) {
  std::vector<std::string> args =
      set ? originals_set_args(*set) : std::vector<std::string>{"config", "original", "--json"};
  auto answer = cli::cli_json_text(args, 60, cli::new_token(), program);
  if (!answer.ok()) return answer.error();
  return cli::original_mode_read(answer.value());
}

void originals_read_apply(Originals& o, uint64_t generation, const cli::Result<cli::OriginalMode>& r,
                          const std::function<void(const std::string&)>& log) {
  if (!r.ok() && log) log("没问到保存原件的设置：" + cli::run_error_detail(r.error()));
  // Logging comes first, so an overtaken failure still leaves its line. Returning before saving is
  // cleared matters: the flag may belong to a newer change.
  if (generation != o.generation) return;
  o.saving = false;
  if (r.ok()) {
    o.copy = r.value() == cli::OriginalMode::Copy ? 1 : 0;
    o.notice.reset();
  } else if (o.copy == 2) {
    // A value read before stays; only an unread one says it could not.
    o.notice = "暂时读不到这项设置，稍后再试";
  }
}

void originals_set_apply(Originals& o, uint64_t generation, const cli::Result<cli::OriginalMode>& r,
                         const std::function<void(const std::string&)>& log) {
  if (!r.ok() && log) log("保存原件没改成：" + cli::run_error_detail(r.error()));
  if (generation != o.generation) return;
  o.saving = false;
  if (r.ok()) {
    // What varo holds afterwards, which is what the switch shows.
    o.copy = r.value() == cli::OriginalMode::Copy ? 1 : 0;
    o.notice.reset();
  } else {
    // copy was not moved ahead of the answer, so there is nothing to roll back.
    o.notice = "没改成，再试一次。";
  }
}

std::optional<OriginalsRow> originals_row(const Originals& o) {
  OriginalsRow row;
  if (o.copy == 2) {
    if (!o.notice) return std::nullopt;
    row.hint = *o.notice;
    return row;
  }
  row.control = true;
  row.on = o.copy == 1;
  row.pending = o.saving;
  if (!row.on) row.hint = "关掉后，网页下线或文件挪走就找不回原件";
  row.message = o.notice;
  return row;
}

}  // namespace varo_desktop::shell::settings
