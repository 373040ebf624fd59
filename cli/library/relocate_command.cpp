// `library move-to`: the order of the checks, the plan, the repoint, and
// what the command prints. The copy itself and the clean-up of an
// interrupted one are the library store's (core/library/relocate_run).
#include "cli/library/relocate_command.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/dispatch/dispatch.h"
#include "cli/library/path_args.h"
#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/error/library_kinds.h"
#include "core/export/output_target.h"
#include "core/library/edit/edit.h"
#include "core/library/handle.h"
#include "core/library/relocate.h"
#include "core/library/relocate_run.h"
#include "core/paths/paths.h"
#include "core/work/stop.h"
#include "libs/platform/disk.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "libs/platform/relocate_io.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using RV = RelocateError::Variant;
using library::relocate_error;

const char* kRelocateBin = "回收站";

struct Io {
  std::ostream& out;
  bool json_mode;
  // Paths can hold bytes that are not valid UTF-8, and dump would throw on them by default. The
  // replace handler puts a substitute character there, so a line still comes out, on one row and
  // ended by a newline.
  void line(const json& j) const { out << j.dump(-1, ' ', false, json::error_handler_t::replace) << "\n"; }
};

// "/a/b/" names the same folder as "/a/b", and its name is "b".
fs::path no_trailing(fs::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  // A bare root has neither a file name nor a relative part, so the loop stops there and "/" comes
  // back unchanged. Callers that need a name must still test has_filename.
  return p;
}

using platform::exists_nofollow;

using platform::real_dir;

// Resolves links and dots, which needs the path to exist. `message` is a format text with one {}
// for the path; it is chosen at run time, hence fmt::runtime.
fs::path canonical_or(const fs::path& p, const std::string& message) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) throw Error(ec.message()).wrap(fmt::format(fmt::runtime(message), p.string()));
  return c;
}

// For the libraries of other profiles: one that cannot be resolved, such as a folder since
// deleted, yields nullopt and is skipped by the callers instead of blocking this move.
std::optional<fs::path> canonical_opt(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// The first Ctrl+C asks the copy to stop between files; a second one ends
// the process, and the journal lets the next run clean up.
std::atomic<bool> stop_asked{false};
// If the claim reports that a stop was already asked for, the flag is raised here, so the copy
// sees it the first time it calls the stop hook. `claimed` is captured by value because the
// handler outlives this function.
void stop_watch_start() {
  auto [claimed, already] = stop_watch_claim();
  if (already) stop_asked = true;
  stop_watcher_start(claimed, already, [claimed = claimed](int) {
    stop_asked = true;
    stop_watch_task(claimed, "已立即退出：库还记在原来的位置，下次换位置时会先收拾");
  });
}

// The lock file sits beside the journal: library-move.json gives library-move.lock. An empty
// result means another run holds it and becomes Busy, while a system_error means the lock file
// itself could not be opened. The caller must keep the returned lock for as long as it reads or
// changes the journal and the recorded place.
platform::FileLock relocation_lock(const fs::path& journal) {
  const fs::path lock_path = fs::path(journal).replace_extension("lock");
  std::optional<platform::FileLock> lock;
  try {
    lock = platform::FileLock::try_acquire(lock_path);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap(fmt::format("打开 {} 失败", lock_path.string()));
  }
  if (!lock) throw relocate_error(RV::Busy);
  return std::move(*lock);
}

// In JSON mode one line is printed even when there was nothing to recover, so a reader can count
// on an answer. In human mode that case prints nothing.
void recovered_print(const Io& io, const library::Recovered& r) {
  using K = library::Recovered::Kind;
  if (io.json_mode) {
    json j{{"type", "recovered"}};
    if (r.kind == K::Nothing) j["recovered"] = "nothing";
    if (r.kind == K::Leftover)
      j.update({{"recovered", "leftover"}, {"from", r.from.string()}, {"to", r.to.string()}});
    if (r.kind == K::RolledBack) j.update({{"recovered", "rolled_back"}, {"from", r.from.string()}});
    io.line(j);
    return;
  }
  if (r.kind == K::Leftover)
    io.out << fmt::format("上次换位置已搬到 {}，旧位置那份还留在 {}，确认新位置没问题后可自己删\n",
                          r.to.string(), r.from.string());
  if (r.kind == K::RolledBack)
    io.out << fmt::format("上次换位置没搬完，已收拾干净；库还在 {}\n", r.from.string());
}

// The text goes in as an argument and not as the format string, since paths inside it may contain
// braces.
void warn_log(const std::string& text) { spdlog::warn("{}", text); }

// Progress lines: at most one per 100 ms, and always the last of a phase.
class ProgressLines {
 public:
  // Keeps a reference to `io`, which must outlive this object.
  explicit ProgressLines(const Io& io) : io_(io) {}
  void emit(const library::RelocateProgress& p) {
    if (!io_.json_mode) return;
    const auto now = std::chrono::steady_clock::now();
    // Example: 12 of 40 files, 30 ms after the last printed line, is dropped; 40 of 40 is printed
    // whatever the time. The first call prints too, as last_ is still empty. last_ is shared by
    // both phases, so the first line of verify can be held back by the last one of copy.
    if (p.done != p.total && last_ && now - *last_ < std::chrono::milliseconds(100)) return;
    json j{
        {"type", "progress"}, {"phase", p.verify ? "verify" : "copy"}, {"done", p.done}, {"total", p.total}};
    if (!p.verify) j.update({{"bytes", p.bytes}, {"total_bytes", p.total_bytes}});
    io_.line(j);
    last_ = now;
  }

 private:
  const Io& io_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// What both flows work on, filled by library_move_to. `cli` and `env` are references and must
// outlive it. `current` is where the library is recorded now, `def` the default place for this
// profile, and `journal` the record of a move that has not been finished.
struct Context {
  const Cli& cli;
  const DispatchEnv& env;
  Io io;
  std::string profile;
  fs::path journal;
  fs::path current, def;
};

// Another profile's library or a staging folder holding `parent`.
void inside_check(const fs::path& canonical_parent, const std::vector<fs::path>& others) {
  // Expects a path with its links already resolved; otherwise a link could lead into a library
  // without any of its parent folders showing it.
  if (auto lib = library::library_ancestor(canonical_parent)) throw relocate_error(RV::InsideLibrary, *lib);
  if (auto st = library::staging_ancestor(canonical_parent)) throw relocate_error(RV::InsideLibrary, *st);
  for (const auto& o : others)
    if (auto c = canonical_opt(o); c && library::path_within(*c, canonical_parent))
      throw relocate_error(RV::InsideLibrary, o);
}

// Changes the recorded place and touches no library file. It checks in turn that the old place no
// longer holds a library, that a pending journal concerns this library, and that the target is a
// library outside any other known one. Then it prints a plan or sets the new place.
int repoint_flow(Context& c) {
  const auto& a = c.cli.command->args;
  fs::path target;
  const bool by_default = a.flag("default");
  if (by_default)
    target = c.def;
  else if (auto p = a.get("parent"))
    target = no_trailing(cli_path_arg(*p));
  else
    throw Error("要给那间库的位置，或者 --default");
  const auto others = profile_libraries_others(c.profile);

  // What is recorded now must be gone, and a half-done move must concern it.
  std::error_code ec;
  auto cur = fs::symlink_status(c.current, ec);
  // A missing path is the expected case here. With any other error it is unknown whether a library
  // is still there, so the record is left alone.
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw Error(ec.message()).wrap(fmt::format("读不了 {}", c.current.string()));
  // A library still in its recorded place has to be moved, not repointed, or its files would be
  // left behind with nothing recording them.
  if (real_dir(c.current / "docs")) throw relocate_error(RV::CurrentIsLibrary);
  (void)cur;
  std::optional<library::RelocateJournal> pending;
  // A journal may be set aside further down only if it names the recorded place as its source or
  // its destination. One that cannot be parsed, or that names two other places, stops the command
  // with Pending and stays as it is.
  if (exists_nofollow(c.journal)) {
    try {
      pending = library::relocate_journal_parse(platform::read_file(c.journal));
    } catch (const std::exception&) {
      throw relocate_error(RV::Pending);
    }
    if (!library::same_path(pending->from, c.current) && !library::same_path(pending->to, c.current))
      throw relocate_error(RV::Pending);
  }
  // The default place skips these checks and is taken whether or not a library is there yet.
  if (!by_default) {
    if (!target.is_absolute() || fs::is_symlink(fs::symlink_status(target, ec)) || !real_dir(target / "docs"))
      throw relocate_error(RV::NotALibrary, target);
    const fs::path canon = canonical_or(target, "找不到 {}");
    // The search for an enclosing library starts one level up, because the target is meant to be a
    // library itself. The staging check starts at the target, so a half-made copy is refused as
    // well.
    if (auto lib = library::library_ancestor(canon.parent_path()))
      throw relocate_error(RV::InsideLibrary, *lib);
    if (auto st = library::staging_ancestor(canon)) throw relocate_error(RV::InsideLibrary, *st);
    for (const auto& o : others)
      if (auto oc = canonical_opt(o); oc && library::path_within(*oc, canon))
        throw relocate_error(RV::InsideLibrary, o);
  }

  // --dry-run wins over --yes: with both given, the plan is printed and nothing is written.
  if (!c.cli.yes || a.flag("dry_run")) {
    if (c.io.json_mode) {
      c.io.line({{"type", "plan"}, {"to", target.string()}, {"repoint", true}});
    } else {
      c.io.out << fmt::format("可以把库的位置从 {} 改成 {}，只改指向、不搬也不删任何文件\n",
                              c.current.string(), target.string());
      if (!a.flag("dry_run")) c.io.out << "确认要改就加 --yes\n";
    }
    return 0;
  }

  // Stays null in the result line when no unfinished move was set aside.
  json dropped = nullptr;
  if (!pending) {
    profile_library_set(c.profile, target);
  } else {
    fs::path archived = c.journal;
    // replace_extension turns library-move.json into library-move.json.dropped-<token>. The token
    // keeps this archive apart from those of earlier runs.
    archived.replace_extension(fmt::format("json.dropped-{}", library::relocation_token()));
    std::error_code rc;
    // The journal is put away before the setting changes. If the rename fails, nothing has changed
    // yet; in the other order a failure would leave the new place recorded beside a journal that
    // still describes the old move.
    fs::rename(c.journal, archived, rc);
    if (rc) throw Error(rc.message()).wrap(fmt::format("把搬家记录 {} 留档失败", c.journal.string()));
    try {
      profile_library_set(c.profile, target);
    } catch (const Error&) {
      std::error_code back;
      // Undoes the archiving so that the next run finds the journal again. If this fails too, the
      // log tells where the file is, and the caller still gets the error from the setting, not the
      // one from the rename.
      fs::rename(archived, c.journal, back);
      if (back)
        warn_log(fmt::format("切配置没成，搬家记录也没能改回原名（留在 {}）：{}", archived.string(),
                             back.message()));
      throw;
    }
    warn_log(fmt::format("只改指向：丢掉没做完的搬家记录（{} → {}，暂存区 {}），留档在 {}，文件原样未动",
                         pending->from.string(), pending->to.string(), pending->staging.string(),
                         archived.string()));
    dropped = {{"from", pending->from.string()},
               {"to", pending->to.string()},
               {"staging", pending->staging.string()}};
  }
  if (c.io.json_mode) {
    c.io.line({{"type", "result"}, {"to", target.string()}, {"repointed", true}, {"dropped_move", dropped}});
  } else {
    c.io.out << fmt::format("库的位置已改成 {}（没有搬动任何文件）\n", target.string());
    if (pending)
      c.io.out << fmt::format("上次没做完的换位置（{} → {}）已取消，那边的文件原样留着\n",
                              pending->from.string(), pending->to.string());
  }
  return 0;
}

// The write probe: a new file in `parent` that is written and dropped.
void write_probe(const fs::path& parent) {
  // Really creating a file also catches what permission bits do not show, such as a read-only
  // mount. The token in the name avoids meeting a file that is already there.
  const fs::path probe = parent / (std::string(library::kProbePrefix) + library::relocation_token());
  try {
    platform::NewFileWriter w(probe);
    try {
      w.write("varo");
    } catch (...) {
      // A failed write, for example on a full disk, must not leave the probe in the user's folder.
      // The outer handler then turns it into NotWritable like any other failure.
      std::error_code ec;
      fs::remove(probe, ec);
      throw;
    }
    std::error_code ec;
    fs::remove(probe, ec);
    w.close();
  } catch (const std::exception&) {
    throw relocate_error(RV::NotWritable, parent);
  }
}

// Whether `outer` holds nothing but `lib` and ".DS_Store" files.
bool holds_only(const fs::path& outer, const fs::path& lib) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(outer, ec)) {
    const auto name = e.path().filename();
    if (name == lib.filename()) continue;
    // Only a plain entry of this name is ignored; a folder called .DS_Store counts as other
    // content.
    if (name == ".DS_Store" && !fs::is_directory(e.symlink_status(ec))) continue;
    return false;
  }
  // If the folder cannot be opened, the loop runs zero times with ec set, and the answer is false:
  // unknown content counts as other content.
  return !ec;
}

// Recovers an earlier move if asked to, checks the target, surveys the library, then prints a plan
// or runs the move. The refusals come before relocate_run, so a target turned down here leaves the
// library and its record untouched.
int move_flow(Context& c) {
  const auto& a = c.cli.command->args;
  const bool dry = a.flag("dry_run");
  { auto guard = library::library_open_guarded(c.current); }
  // A real run cleans up after an interrupted one first, since its staging folder would otherwise
  // be refused below as an existing target. A plan only reports that a journal exists. --recover
  // ends here and needs no target.
  if (a.flag("recover") || (c.cli.yes && !dry && exists_nofollow(c.journal))) {
    recovered_print(c.io, library::relocate_recover(c.journal, c.current, warn_log));
    if (a.flag("recover")) return 0;
  }
  const bool pending = exists_nofollow(c.journal);

  fs::path parent;
  if (a.flag("default")) {
    if (!c.def.has_parent_path() || c.def.parent_path() == c.def) throw Error("默认位置没有上一层");
    parent = c.def.parent_path();
    std::error_code ec;
    // Made even for a plan, because the folder check and the write probe below need a parent that
    // exists.
    fs::create_directories(parent, ec);
    if (ec) throw Error(ec.message()).wrap(fmt::format("建 {} 失败", parent.string()));
  } else {
    auto p = a.get("parent");
    if (!p) throw Error("要给新位置，或者 --default");
    parent = no_trailing(cli_path_arg(*p));
  }
  const auto others = profile_libraries_others(c.profile);

  const fs::path current = no_trailing(c.current);
  // The last part of the path becomes the folder name at the new place, so a recorded path without
  // one, such as "/", cannot be moved.
  if (!current.has_filename()) throw Error(fmt::format("{} 不是一间库", current.string()));
  const fs::path name = current.filename();
  if (!parent.is_absolute() || !real_dir(parent)) {
    // A link to a folder is still a folder the user can pick.
    std::error_code ec;
    if (!parent.is_absolute() || !fs::is_directory(fs::status(parent, ec)))
      throw relocate_error(RV::TargetMissing, parent);
  }
  // This goes before the canonical checks: moving work/lib/vault to work/lib would give the same
  // path again.
  if (library::same_path(current.parent_path(), parent)) throw relocate_error(RV::SameLocation);
  const fs::path canon_cur = canonical_or(current, "找不到库 {}");
  const fs::path canon_parent = canonical_or(parent, "找不到 {}");
  // Picking the library folder itself gets its own error, ahead of the more general one for a
  // target inside the library.
  if (canon_cur == canon_parent) throw relocate_error(RV::PickedLibrary);
  if (library::path_within(canon_cur, canon_parent)) throw relocate_error(RV::Nested);
  if (fs::is_symlink(fs::symlink_status(current))) throw relocate_error(RV::Symlink, current);
  inside_check(canon_parent, others);
  for (const auto& o : others) {
    auto oc = canonical_opt(o);
    if (!oc) continue;
    // Another profile may share this very library, which is no obstacle; one that lies deeper
    // inside it would be carried along while its own profile still records the old path.
    if (*oc != canon_cur && library::path_within(canon_cur, *oc)) throw relocate_error(RV::HoldsLibrary, o);
  }
  const fs::path dest = parent / name;
  const fs::path staging = parent / (std::string(library::kMovingPrefix) + name.string());
  if (exists_nofollow(staging)) throw relocate_error(RV::TargetExists, staging);
  if (exists_nofollow(dest)) {
    bool other_lib = false;
    for (const auto& o : others) other_lib = other_lib || library::same_path(o, dest);
    // Example: the library is a/vault/vault and the parent is a, so dest is a/vault, the folder
    // around the library. If that holds nothing else, the user gets the special IntoOuter answer;
    // with other files or another profile's library there, it is simply taken.
    if (real_dir(dest) && library::same_path(dest, current.parent_path()) && holds_only(dest, current) &&
        !other_lib)
      throw relocate_error(RV::IntoOuter);
    throw relocate_error(RV::TargetExists, dest);
  }
  write_probe(parent);
  // The same scan gives the plan's numbers and is handed to relocate_run.
  const auto scan = library::relocation_survey(current);
  const uint64_t files = library::relocation_file_count(scan);
  const uint64_t bytes = library::relocation_byte_total(scan);
  const auto free = platform::disk_free_bytes(parent);
  // When the free space cannot be told, the check is skipped and the plan shows null for it.
  if (free && *free < relocation_space_need(bytes)) {
    RelocateError e;
    e.variant = RV::NoSpace;
    e.need = relocation_space_need(bytes);
    e.free = *free;
    throw Error::of(std::move(e));
  }

  if (!c.cli.yes || dry) {
    if (c.io.json_mode) {
      c.io.line({{"type", "plan"},
                 {"from", current.string()},
                 {"to", dest.string()},
                 {"files", files},
                 {"bytes", bytes},
                 {"free", free ? json(*free) : json(nullptr)},
                 {"pending", pending}});
    } else {
      c.io.out << fmt::format("可以搬：{} 个文件、{} 字节，从 {} 搬到 {}\n", files, bytes, current.string(),
                              dest.string());
      if (pending) c.io.out << "上次换位置没收完尾，真搬时会先收拾\n";
      if (!dry) c.io.out << "确认要搬就加 --yes\n";
    }
    return 0;
  }

  // Started only now, since a plan has returned by this point and has no copy to stop.
  stop_watch_start();
  ProgressLines progress(c.io);
  library::RelocateHooks hooks;
  hooks.stop = [] { return stop_asked.load(); };
  hooks.progress = [&](const library::RelocateProgress& p) { progress.emit(p); };
  // The new place is recorded by relocate_run through this hook and not after it returns, so that
  // the journal can cover a run that dies around that moment.
  hooks.record = [&](const fs::path& to) { profile_library_set(c.profile, to); };
  hooks.trash = [](const fs::path& p) { exporting::move_to_trash(p); };
  hooks.warn = warn_log;
  if (auto at = c.env.getenv ? c.env.getenv("VARO_TEST_KILL_AT_RELOCATE_STEP") : std::nullopt;
      at && !at->empty())
    hooks.step = [at = *at](std::string_view s) {
      if (s == at) std::_Exit(137);
    };
  const auto out = library::relocate_run(current, dest, staging, scan, c.journal, hooks);
  if (c.io.json_mode) {
    c.io.line({{"type", "result"},
               {"to", out.to.string()},
               {"leftover", out.leftover ? json(out.leftover->string()) : json(nullptr)},
               {"files", out.files},
               {"bytes", out.bytes}});
  } else {
    c.io.out << fmt::format("库已搬到 {}\n", out.to.string());
    if (out.leftover)
      c.io.out << fmt::format("旧位置那份还留在 {}（没能移进{}），确认新位置没问题后可自己删\n",
                              out.leftover->string(), kRelocateBin);
  }
  return 0;
}

// The profile folder is made first because the lock file goes in there. The lock is taken before
// the recorded place is read and held until the chosen flow returns, so another run cannot change
// that place in between.
int library_move_to(Cli& cli, const DispatchEnv& env) {
  Context c{cli, env, Io{env.out ? *env.out : std::cout, cli.json_anywhere || cli.command->args.flag("json")},
            {},  {},  {},
            {}};
  c.profile = active_profile_name();
  profile_dir_create(c.profile);
  c.journal = library_move_journal_path(c.profile);
  auto lock = relocation_lock(c.journal);
  const auto pair = profile_library_pair(c.profile);
  if (!pair) throw Error("还没登录，没有库（先 varo auth login）");
  c.def = pair->first;
  c.current = pair->second;
  if (cli.command->args.flag("repoint")) return repoint_flow(c);
  return move_flow(c);
}

}  // namespace

// Example: 1000 gives 10000 / 100 = 100 extra, so 1100; 9 gives 90 / 100 = 0 extra, so 9. Both the
// multiplication and the sum are tested before they are done, as unsigned overflow would wrap to a
// small number and let a far too large move through. Above a tenth of the maximum the extra stays
// at a hundredth of the maximum.
uint64_t relocation_space_need(uint64_t total) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t tenfold = total > kMax / 10 ? kMax : total * 10;
  const uint64_t extra = tenfold / 100;
  return total > kMax - extra ? kMax : total + extra;
}

void library_relocate_install() { set_subcommand_handler(CommandKind::Library, "move-to", library_move_to); }

}  // namespace varo::cli
