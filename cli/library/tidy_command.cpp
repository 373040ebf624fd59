// `library tidy`: its four modes (check, list of past moves, dry run, run),
// the locks it takes and what it prints. The tidy itself is the library
// store's (core/library/tidy).
#include "cli/library/tidy_command.h"

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "cli/library/path_args.h"
#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/export/output_target.h"
#include "core/library/identity.h"
#include "core/library/layout.h"
#include "core/library/text.h"
#include "core/library/tidy/tidy.h"
#include "core/paths/paths.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Both the counts and the closing line print this word, so they name the same place.
const char* kBin = "回收站";

// The profile's relocation lock is held: a tidy and a relocation of the
// same account never overlap.
struct TidyMoveBusy {
  std::string message() const { return "这个账号下有库正在整理或换位置，这次没有整理，等它做完再试。"; }
  std::string code() const { return "move_busy"; }
};

// An indent of -1 keeps each object on one line, which the line-by-line JSON output relies on. The
// replace handler puts U+FFFD where bytes are not UTF-8; the default handler would throw on such a
// path and lose the whole report.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

using platform::exists_nofollow;

// The lock file lies beside the relocation journal and shares its name but for the extension. The
// attempt does not wait, and the caller has to keep the returned object for as long as relocations
// must stay out.
platform::FileLock relocation_lock() {
  fs::path lock = library_move_journal_path(active_profile_name());
  lock.replace_extension("lock");
  std::error_code ec;
  // A profile that was never used may have no folder yet, and a lock file cannot be created in a
  // missing one. An existing folder is no error here.
  fs::create_directories(lock.parent_path(), ec);
  if (ec) throw Error(ec.message()).wrap(fmt::format("建 {} 失败", lock.parent_path().string()));
  std::optional<platform::FileLock> l;
  try {
    l = platform::FileLock::try_acquire(lock, platform::FileLock::Mode::Exclusive);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap(fmt::format("锁定 {} 失败", lock.string()));
  }
  // An empty result means another holder has the lock; a lock that could not be tried at all came
  // as the system_error above.
  if (!l) throw Error::of(TidyMoveBusy{});
  return std::move(*l);
}

// The library of --check and --moves; the signed-in account's default library
// folder gets its docs/ folder when it has none yet.
void library_arg_check(const fs::path& root, bool check_mode) {
  try {
    library::tidy_library_check(root, false);
  } catch (const Error&) {
    // Only a missing docs/ in check mode can be cured here. When something named docs is there,
    // the refusal had another cause, and it goes on to the caller unchanged.
    if (!check_mode || exists_nofollow(root / "docs")) throw;
    auto pair = profile_library_pair(active_profile_name());
    // Both paths of the pair have to be this folder. With no pair, or with one path elsewhere,
    // nothing is created and the first refusal stands.
    if (!pair || !library::same_path(pair->first, root) || !library::same_path(pair->second, root)) throw;
    std::error_code ec;
    fs::create_directories(root / "docs", ec);
    if (ec) throw Error(ec.message()).wrap(fmt::format("建不了 {}", (root / "docs").string()));
    // The new folder answers just one of the possible objections, so the check runs again, this
    // time with its error uncaught.
    library::tidy_library_check(root, false);
  }
}

// Starting from an explicit array makes an empty list print as [] and not as null.
json entries_json(const std::vector<library::TidyEntry>& list) {
  json a = json::array();
  for (const auto& e : list) a.push_back({{"path", e.path.string()}, {"reason", e.reason}});
  return a;
}

// Returns 0 whether or not a tidy is needed, so a script has to read "needed" and not the exit
// code.
int tidy_check(std::ostream& out, bool json_mode, const fs::path& root) {
  library_arg_check(root, true);
  const bool unfinished = library::tidy_unfinished(root);
  const library::Plan plan = library::tidy_survey(root);
  // Stopped entries do not count by themselves: a library whose one oddity is a folder named
  // 2024-02-30 gets "no tidy needed" followed by a warning about that folder.
  const bool needed =
      unfinished || exists_nofollow(root / ".varo" / "repath.json") || !library::plan_is_empty(plan);
  auto id = library::library_identity_load(root);
  std::vector<library::TidyEntry> stopped;
  for (const auto& s : plan.stopped) stopped.push_back({s.path, s.reason});
  if (json_mode) {
    // An identity that cannot be loaded gives a null library_id and does not fail the check.
    out << dump(json{{"needed", needed},
                     {"unfinished", unfinished},
                     {"library_id", id.error ? json(nullptr) : json(id.id)},
                     {"stopped", entries_json(stopped)}})
        << "\n";
    return 0;
  }
  // An unfinished tidy also sets `needed`, so it has to be tested first or its own message would
  // never show.
  if (unfinished)
    out << "上次整理没做完，运行 `varo library tidy <库目录>` 接着做完。\n";
  else if (needed)
    out << "库里还有要整理的地方，可以运行 `varo library tidy <库目录>` 整理。\n";
  else
    out << "不用整理。\n";
  for (const auto& s : stopped)
    out << fmt::format("⚠️  没有动：{}（{}）\n", s.path.string(), s.reason);
  return 0;
}

int tidy_moves(std::ostream& out, bool json_mode, const fs::path& root) {
  library_arg_check(root, false);
  std::optional<platform::FileLock> lock;
  // The lock file lives in this folder, so without the folder there is no lock to take and the
  // report is made without one.
  if (exists_nofollow(library::varo_dir_of(root))) {
    const fs::path lp = library::tidy_lock_path(root);
    try {
      // Shared mode lets listings run beside each other and beside conversions; an exclusive
      // holder makes the attempt come back empty.
      lock = platform::FileLock::try_acquire(lp, platform::FileLock::Mode::Shared);
    } catch (const std::system_error& e) {
      throw Error(e.code().message()).wrap(fmt::format("锁不住 {}", lp.string()));
    }
    if (!lock) throw Error::of(library::TidyBusy{library::TidyBusy::Kind::Running});
  }
  auto moves = library::tidy_moves_report(root);
  // Everything is gathered before the first write, so a path refused halfway leaves no partial
  // list on the output.
  std::string text;
  for (const auto& [from, to] : moves) {
    // `dump` would quietly replace the bad bytes, and the listed path would then name no real
    // file.
    if (!library::is_valid_utf8(from.string()) || !library::is_valid_utf8(to.string()))
      throw Error(fmt::format("{} 的路径不是 UTF-8 文本", library::utf8_lossy(from.string())));
    text += json_mode ? dump(json{{"type", "move"}, {"from", from.string()}, {"to", to.string()}}) + "\n"
                      : fmt::format("{} → {}\n", from.string(), to.string());
  }
  // This line closes the list even when it is empty: {"moves":0,"type":"result"}, with the keys in
  // alphabetical order as the JSON library sorts them.
  if (json_mode) text += dump(json{{"type", "result"}, {"moves", moves.size()}}) + "\n";
  out << text;
  return 0;
}

int tidy_do(std::ostream& out, bool json_mode, const fs::path& root, bool dry_run) {
  // Held to the end of the function and taken for a dry run too, so a preview is also refused
  // while a relocation is under way.
  platform::FileLock relocation = relocation_lock();
  library::TidyRunResult r;
  if (dry_run) {
    r = library::tidy_preview(root);
  } else {
    library::TidyRunOptions o;
    o.hooks = library::library_ledger_hooks();
    // The closing line's promise that files can be found again rests on removals going to the
    // trash through this callback.
    o.recycle = [](const fs::path& p) { exporting::move_to_trash(p); };
    if (json_mode)
      o.progress = [&out](int step) {
        // Written and flushed at once, unlike the rest of the report, so that a program reading
        // the pipe can follow the steps while the run is going.
        out << dump(json{{"type", "progress"}, {"step", step}, {"of", 5}}) << "\n";
        out.flush();
      };
    r = library::tidy_run(root, o);
  }
  const auto& rep = r.report;
  const uint64_t keyed = rep.persisted.size(), rekeyed = rep.rekeyed.size(),
                 originals = rep.originals_moved.size(), days = rep.days_moved.size(),
                 trashed = rep.removed.size();
  if (json_mode) {
    std::string text;
    // A dry run prints no move lines, and its result line gives 0 moves to match.
    if (!dry_run)
      for (const auto& [from, to] : r.moves)
        text += dump(json{{"type", "move"}, {"from", from.string()}, {"to", to.string()}}) + "\n";
    for (const auto& s : rep.stopped)
      text += dump(json{{"type", "stop"}, {"path", s.path.string()}, {"reason", s.reason}}) + "\n";
    for (const auto& s : rep.notes)
      text += dump(json{{"type", "note"}, {"path", s.path.string()}, {"reason", s.reason}}) + "\n";
    json rewritten = json::array();
    // Pairs stay two-item arrays: as object keys the labels would be sorted and repeated ones
    // merged.
    for (const auto& [label, n] : rep.forwarded) rewritten.push_back(json::array({label, n}));
    // The result has to stay the last line, because readers such as the tests take it from the
    // end.
    text += dump(json{{"type", "result"},
                      {"dry_run", dry_run},
                      {"done", r.done},
                      {"keyed", keyed},
                      {"rekeyed", rekeyed},
                      {"originals", originals},
                      {"days", days},
                      {"trashed", trashed},
                      {"rewritten", rewritten},
                      {"moves", dry_run ? 0 : r.moves.size()},
                      {"stopped", rep.stopped.size()},
                      {"notes", rep.notes.size()}}) +
            "\n";
    out << text;
    return 0;
  }
  const char* prefix = dry_run ? "将会" : "已";
  const std::vector<std::pair<std::string, uint64_t>> counts = {
      {"补上条目信息", keyed},
      {"换了新条目键（拷贝出来的副本）", rekeyed},
      {"把原件挪进「原件」文件夹", originals},
      {"把日期文件夹按年、月分好", days},
      {fmt::format("移进{}（没人用的原件、残留的临时文件）", kBin), trashed}};
  // Zero counts are left out. With two entries to key, a dry run prints 将会补上条目信息：2 处 and a real
  // run 已补上条目信息：2 处.
  for (const auto& [label, n] : counts)
    if (n > 0) out << fmt::format("{}{}：{} 处\n", prefix, label, n);
  for (const auto& s : rep.stopped)
    out << fmt::format("⚠️  没有动：{}（{}）\n", s.path.string(), s.reason);
  for (const auto& s : rep.notes) out << fmt::format("ℹ️  {}：{}\n", s.path.string(), s.reason);
  // A dry run moved nothing: it must not read as a finished tidy.
  if (dry_run)
    out << "这是预演，什么都没动；去掉 --dry-run 才会整理。\n";
  else if (r.done)
    out << fmt::format("整理完了，文件一个没删（移进{}的都能找回）。\n", kBin);
  else
    out << "还有上面这些没整理，处理好之后再运行一次。\n";
  // Also 0 when something was left alone; the text above or `done` in the JSON tells the two
  // apart.
  return 0;
}

// The modes are tested in a fixed order, so check comes before moves and moves before a dry run if
// several flags are set.
int library_tidy(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  const bool json_mode = cli.json_anywhere || a.flag("json");
  const fs::path root = cli_path_arg(a.get("dir").value_or(""));
  // A test may name a step at which this run stops dead, as a kill would.
  if (auto step = env.getenv ? env.getenv("VARO_TEST_KILL_AT_TIDY_STEP") : std::nullopt;
      step && !step->empty())
    library::set_tidy_fault_hook([at = *step](std::string_view s) {
      // `_Exit` runs no destructors or exit handlers, so the library is left as it stood at that
      // step. 137 is 128 + 9, the status a shell gives for a process ended by SIGKILL.
      if (s == at) std::_Exit(137);
    });
  if (a.flag("check")) return tidy_check(out, json_mode, root);
  if (a.flag("moves")) return tidy_moves(out, json_mode, root);
  return tidy_do(out, json_mode, root, a.flag("dry_run"));
}

}  // namespace

void library_tidy_install() { set_subcommand_handler(CommandKind::Library, "tidy", library_tidy); }

}  // namespace varo::cli
