// `library trash`, `library move`, `library mkdir`, `library folder-rename`
// and `library folder-trash`. The work on the library is the library store's
// (core/library/edit); these are the commands: the order of their checks,
// the guard they take, and what they print.
#include "cli/library/edit_commands.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <functional>

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "cli/library/path_args.h"
#include "core/error/error.h"
#include "core/error/library_kinds.h"
#include "core/export/output_target.h"
#include "core/items/dated_folders.h"
#include "core/library/edit/edit.h"
#include "core/library/edit/repath.h"
#include "core/library/handle.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/layout.h"
#include "core/library/text.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using V = LibraryItemError::Variant;

const char* kBin = "回收站";

// Where a command writes and in which form. The streams are held by reference and have to outlive
// it.
struct Io {
  std::ostream& out;
  std::ostream& err;
  bool json_mode;
};

// Uses the streams the caller supplied, or the process's own where there are none. JSON mode is on
// when --json was seen anywhere on the command line or among the command's own flags.
Io io_of(Cli& cli, const DispatchEnv& env) {
  return {env.out ? *env.out : std::cout, env.err ? *env.err : std::cerr,
          cli.json_anywhere || cli.command->args.flag("json")};
}

// Paths need not be UTF-8; such bytes must not stop the report.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Gives null for an error without a code, so a failure report still has its "reason" key.
json reason_of(const Error& e) {
  if (auto c = e.code()) return *c;
  return nullptr;
}

// Whitespace goes first, then slashes at both ends; inner slashes stay. "/a/b/" ends with a = 1
// and b = 4 and gives "a/b". A text of slashes alone gives an empty one, which the callers take as
// docs itself.
std::string trim_slashes(std::string s) {
  s = library::trim(s);
  size_t a = 0, b = s.size();
  while (a < b && s[a] == '/') ++a;
  while (b > a && s[b - 1] == '/') --b;
  return s.substr(a, b - a);
}

// A move a killed run left behind is finished or undone first; a test may
// name a step at which this run stops dead, as a kill would stop it.
void before_library_work(const DispatchEnv& env, const fs::path& dir) {
  // An unset or empty variable installs no hook. The hook is set before the resume below, so a
  // stop can also be placed inside the recovery. std::_Exit skips destructors and stream flushing,
  // so nothing is tidied up on the way out; 137 is the shell's status for a process ended by
  // signal 9.
  if (auto step = env.getenv ? env.getenv("VARO_TEST_KILL_AT_MOVE_STEP") : std::nullopt;
      step && !step->empty()) {
    library::set_repath_fault_hook([at = *step](std::string_view s) {
      if (s == at) std::_Exit(137);
    });
  }
  library::repath_resume_interrupted(dir);
}

using platform::exists_nofollow;

using platform::real_dir;

// A user folder below docs from a "/"-joined text: links and non-plain
// components refused; none when the text is empty (docs itself).
fs::path user_folder_path(const fs::path& docs, const std::string& rel) {
  // With nothing to append, docs itself is the target, so its own link status is checked here.
  // Below docs, library_rel_path does the checking.
  if (rel.empty()) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(docs, ec))) {
      LibraryItemError e;
      e.variant = V::OutsideLibrary;
      e.path = docs;
      e.linked = true;
      throw Error::of(std::move(e));
    }
    return docs;
  }
  const fs::path p = docs / fs::path(rel);
  // Called only for its refusal: it throws on a path that may not be used, and its result is not
  // needed.
  library::library_rel_path(docs, p);
  return p;
}

void warnings_print(std::ostream& err, const std::vector<library::RepathWarning>& ws) {
  for (const auto& w : ws) err << fmt::format("⚠️  {}：{}\n", w.path.string(), w.message);
}

// The body path of a document after it moved into `target`.
fs::path moved_body(const library::ResolvedDocument& d, const fs::path& target) {
  // Has to run after the move, because it looks on disk for the body. A document in its own folder
  // keeps the folder's name: folder n moved into target is now target/n.
  if (d.folder) {
    const fs::path folder = target / d.folder->filename();
    // When the folder itself was given, the answer is the body named after it, such as
    // target/n/n.md. An entry without such a body, for example one with only item.json, is
    // reported as its folder.
    if (d.given == *d.folder) {
      const fs::path body = folder / (d.folder->filename().string() + ".md");
      return exists_nofollow(body) ? body : folder;
    }
    return folder / d.given.filename();
  }
  return target / d.given.filename();
}

// Brings the index up to date for the folders a move or trash changed, so a
// cached listing right after shows the library as it now is. `changed` are
// the paths that left and arrived. The change itself is done: an index that
// cannot be brought along now is caught up by the next sync.
void index_catch_up(const fs::path& dir, const std::vector<fs::path>& changed) {
  // Nothing moved, for example when each document failed or was already in place, so the index is
  // not even opened.
  if (changed.empty()) return;
  try {
    library::IndexHandle h = library::index_open(dir);
    // The paths given may be relative or reach the library through another spelling.
    std::vector<fs::path> paths;
    // Some of these paths no longer exist, as the documents have left them. weakly_canonical
    // resolves the part that exists and keeps the rest, so they can be compared with the root,
    // which is treated the same way.
    for (const auto& c : changed) paths.push_back(fs::weakly_canonical(fs::absolute(c)));
    library::index_sync_touched_retrying(
        h, library::touched_folders(fs::weakly_canonical(fs::absolute(h.root)), paths));
  } catch (const std::exception& e) {
    // Only logged: throwing here would report a finished move or trash as failed.
    spdlog::warn("库的索引没跟上这次改动（{}），下次对账时补上：{}", std::string(e.what()), dir.string());
  }
}

// Runs `one` on each document given and prints the "results" record: one
// document that fails does not stop the rest. `one` returns its result's
// fields and the human line. `after` runs once all are done, before the report.
int per_document(const Io& io, const std::vector<std::string>& docs, const std::function<void()>& after,
                 const std::function<std::pair<json, std::string>(const std::string&)>& one) {
  json results = json::array();
  size_t failed = 0;
  for (const auto& given : docs) {
    try {
      // `one` must return a "doc" field, since at() throws without it; its other fields are copied
      // into the result beside it.
      auto [fields, line] = one(given);
      json r{{"doc", fields.at("doc")}, {"ok", true}};
      for (auto& [k, v] : fields.items())
        if (k != "doc") r[k] = v;
      r["error"] = nullptr;
      results.push_back(std::move(r));
      if (!io.json_mode) io.out << line;
    } catch (const Error& e) {
      ++failed;
      // A failed document is named by the argument as given, because its path may never have been
      // resolved. A successful one carries the path that `one` returned.
      results.push_back({{"doc", given}, {"ok", false}, {"error", e.alternate()}, {"reason", reason_of(e)}});
      if (!io.json_mode) io.err << fmt::format("✗ {}：{}\n", given, e.alternate());
    }
  }
  // Runs before the failure count is looked at, so the index also follows the documents that went
  // through when others failed.
  after();
  if (io.json_mode) {
    io.out << dump(json{{"results", results}}) << "\n";
    // Failures stand in the results, so the exit code stays 0. In plain mode the same failures end
    // in the error below: one of three failing gives "1 份没有成" after the other two are done.
    return 0;
  }
  if (failed) throw Error(fmt::format("{} 份没有成", failed));
  return 0;
}

int library_trash(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  Io io = io_of(cli, env);
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  // Runs before the library is opened under its guard, so the command starts from folders that no
  // half-done move still holds.
  before_library_work(env, dir);
  // Filled by the documents in turn and read by catch_up through its reference, so the index is
  // brought along once for the whole batch.
  std::vector<fs::path> changed;
  const auto catch_up = [&] { index_catch_up(dir, changed); };
  return per_document(io, a.all("docs"), catch_up, [&](const std::string& given) {
    const fs::path p = library_doc_arg(dir, given);
    // Opened anew for each document and let go after it. A library that cannot be opened therefore
    // shows up as a failed result for each document, where library_move stops before its loop.
    auto h = library::library_open_guarded(dir);
    auto trashed = library::library_entry_trash(*h, p);
    // One document can put several paths in the trash; each is reported and handed to the index.
    json list = json::array();
    for (const auto& t : trashed) {
      list.push_back(t.string());
      changed.push_back(t);
    }
    return std::pair{json{{"doc", p.string()}, {"trashed", list}},
                     fmt::format("已移到{}：{}\n", kBin, p.string())};
  });
}

// The folder a move goes into, checked once for the whole batch.
fs::path move_target(const fs::path& docs, const std::string& to) {
  const fs::path target = user_folder_path(docs, to);
  if (!to.empty()) {
    const std::string first = to.substr(0, to.find('/'));
    // Inside an archived year only a dated folder itself may be the target. The depth comparison
    // requires the dated name to cover all of `to`; a folder further below it is refused, and so
    // is a path that is not dated at all.
    if (library::is_year4(first) && library::is_archived_year(docs, first)) {
      auto dated = items::dated_name_split(docs, to);
      if (!dated || static_cast<size_t>(dated->depth) != items::split_count(to, '/'))
        throw library::item_error(V::DatedFolder, {}, to);
    }
  }
  // A move does not create its target. A missing folder, or something there that is not a real
  // folder, is refused.
  if (!real_dir(target)) throw library::item_error(V::NoSuchFolder, {}, to);
  return target;
}

int library_move(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  Io io = io_of(cli, env);
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  before_library_work(env, dir);
  // One handle serves the whole batch. If opening fails, the error leaves this function before any
  // document is tried, so no results record is printed.
  auto h = library::library_open_guarded(dir);
  const std::string to = trim_slashes(a.get("to").value_or(""));
  std::vector<fs::path> changed;
  const auto catch_up = [&] { index_catch_up(dir, changed); };
  return per_document(io, a.all("docs"), catch_up, [&](const std::string& given) {
    const fs::path p = library_doc_arg(dir, given);
    const fs::path root = library::require_in_library(*h);
    const fs::path docs = library::docs_dir_of(root);
    auto d = library::document_resolve(root, p);
    // A document whose conversion is still under way is refused, since the conversion goes on
    // writing to the place it started in. Only this document fails.
    for (const auto& f : library::inflight_doc_folders(docs))
      if (f == d.given || (d.folder && library::path_within(*d.folder, f)))
        throw library::item_error(V::Converting, d.given);
    // Evaluated for each document inside the callback, so an unusable folder becomes that
    // document's error instead of ending the run.
    const fs::path target = move_target(docs, to);
    const fs::path holder = d.folder ? d.folder->parent_path() : d.given.parent_path();
    if (holder.empty()) throw Error("没有所在文件夹");
    fs::path new_body;
    // Already in the target folder: this counts as success with the path as given. Nothing moves
    // and nothing is added to `changed`. Without this case the name check below would find the
    // document itself and call its name taken.
    if (library::same_path(holder, target)) {
      new_body = d.given;
    } else {
      if (d.folder && exists_nofollow(*d.folder / "item.json")) {
        // A record the move could not carry intact is refused up front.
        std::string record;
        try {
          record = platform::read_file(*d.folder / "item.json");
        } catch (const std::exception& e) {
          throw Error(e.what()).wrap(fmt::format("读不出 {}", (*d.folder / "item.json").string()));
        }
        if (!library::is_valid_utf8(record)) throw Error("条目信息不是 UTF-8");
      }
      std::vector<std::string> taken;
      std::vector<std::pair<fs::path, fs::path>> pairs;
      // Each path keeps its place relative to the holder: with holder docs/a, docs/a/n.md has rel
      // n.md and goes to target/n.md. Taken names are collected rather than thrown at once, so the
      // error lists them all while nothing has moved yet.
      for (const auto& path : d.paths) {
        const fs::path rel = path.lexically_relative(holder);
        if (exists_nofollow(target / rel)) taken.push_back(rel.generic_string());
        pairs.emplace_back(path, target / rel);
      }
      if (!taken.empty()) {
        LibraryItemError e;
        e.variant = V::DocNameTaken;
        // An empty `to` means docs itself, which has no name to show, so the message says 库.
        e.text = to.empty() ? "库" : to;
        e.names = taken;
        throw Error::of(std::move(e));
      }
      // Counted before the move: one that stops half way has changed these folders too.
      for (const auto& [from, into] : pairs) {
        changed.push_back(from);
        changed.push_back(into);
      }
      // All paths of one document go in a single run, so an interrupted move can be resumed as one
      // by before_library_work.
      auto r = library::repath_run(*h, pairs, {}, library::library_ledger_hooks());
      if (!io.json_mode) warnings_print(io.err, r.warnings);
      new_body = moved_body(d, target);
    }
    return std::pair{json{{"doc", p.string()}, {"to", new_body.string()}},
                     fmt::format("已移到 {}：{}\n", new_body.string(), p.string())};
  });
}

fs::path mkdir_run(const Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  before_library_work(env, dir);
  auto h = library::library_open_guarded(dir);
  const fs::path root = library::require_in_library(*h);
  const fs::path docs = library::docs_dir_of(root);
  const std::string folder = trim_slashes(a.get("parent").value_or(""));
  const std::string name = library::trim(a.get("name").value_or(""));
  // Checks the new name alone, before it is joined to the parent, which may itself hold several
  // components.
  library::folder_name_check(name);
  const std::string rel = folder.empty() ? name : folder + "/" + name;
  const std::string first = rel.substr(0, rel.find('/'));
  const bool one = rel.find('/') == std::string::npos;
  // Keeps user folders apart from dated ones. A path that reads as dated is refused, and so is a
  // lone day or year name. Below a first component of that form a folder is allowed only if that
  // component is a real folder and not a dated one: "2026/草稿" passes when docs/2026 is an ordinary
  // user folder, while "2026" by itself does not.
  if (items::dated_name_split(docs, rel) ||
      ((library::is_day_name(first) || library::is_year4(first)) &&
       (one || !real_dir(docs / first) || library::is_dated_folder(docs, first))))
    throw library::item_error(V::DatedName);
  const fs::path base = user_folder_path(docs, folder);
  if (!real_dir(base)) throw library::item_error(V::NoSuchFolder, {}, folder);
  const fs::path made = base / name;
  // Links are not followed, so even a link pointing nowhere occupies the name.
  if (exists_nofollow(made)) throw library::item_error(V::FolderExists);
  std::error_code ec;
  // Makes one level only; the parent was required to exist above. The error_code form lets the
  // failure be rethrown with the path in it.
  fs::create_directory(made, ec);
  if (ec) throw Error(ec.message()).wrap(fmt::format("建不了 {}", made.string()));
  return made;
}

int library_mkdir(Cli& cli, const DispatchEnv& env) {
  Io io = io_of(cli, env);
  // In plain mode an error passes through to the caller and fails the command. In JSON mode it is
  // caught and printed, and the command returns 0.
  if (!io.json_mode) {
    io.out << fmt::format("已建好：{}\n", mkdir_run(cli, env).string());
    return 0;
  }
  json r;
  try {
    r = {{"path", mkdir_run(cli, env).string()}, {"error", nullptr}};
  } catch (const Error& e) {
    r = {{"path", nullptr}, {"error", e.alternate()}, {"reason", reason_of(e)}};
  }
  io.out << dump(r) << "\n";
  return 0;
}

// What a rename reports: the folder's new path, how many edits to references followed from it, and
// the warnings that came with them.
struct Renamed {
  fs::path path;
  uint64_t refs = 0;
  std::vector<library::RepathWarning> unchecked;
};

Renamed folder_rename_run(const Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  before_library_work(env, dir);
  auto h = library::library_open_guarded(dir);
  const fs::path root = library::require_in_library(*h);
  const fs::path docs = library::docs_dir_of(root);
  auto target = library::folder_target_check(docs, a.get("folder").value_or(""));
  const std::string name = library::trim(a.get("name").value_or(""));
  library::folder_name_check(name);
  // Only the last component changes: "a/b" renamed to "c" has cut = 1 and gives "a/c"; a folder
  // directly below docs has no slash and simply becomes "c".
  const size_t cut = target.rel.rfind('/');
  const std::string new_rel = cut == std::string::npos ? name : target.rel.substr(0, cut) + "/" + name;
  const fs::path new_path = docs / fs::path(new_rel);
  // Must come before the check for an existing folder, which would otherwise find the folder
  // itself. An unchanged name succeeds with no edits.
  if (new_rel == target.rel) return {new_path, 0, {}};
  // Where the file system ignores letter case, renaming "Notes" to "notes" finds the new name
  // already there, though it is the same folder; case_only_rename lets that through.
  if (exists_nofollow(new_path) && !library::case_only_rename(target.path, new_path))
    throw library::item_error(V::FolderExists);
  library::converting_inside(docs, target.path);
  auto r = library::repath_run(*h, {{target.path, new_path}}, {}, library::library_ledger_hooks());
  index_catch_up(dir, {target.path, new_path});
  return {new_path, r.edits, r.warnings};
}

int library_folder_rename(Cli& cli, const DispatchEnv& env) {
  Io io = io_of(cli, env);
  if (!io.json_mode) {
    Renamed r = folder_rename_run(cli, env);
    io.out << fmt::format("已改名：{}（跟着改了 {} 份引用）\n", r.path.string(), r.refs);
    warnings_print(io.err, r.unchecked);
    return 0;
  }
  json out;
  try {
    Renamed r = folder_rename_run(cli, env);
    json unchecked = json::array();
    for (const auto& w : r.unchecked) unchecked.push_back({{"path", w.path.string()}, {"reason", w.message}});
    out = {{"error", nullptr},
           {"path", r.path.string()},
           {"reason", nullptr},
           {"refs", r.refs},
           {"unchecked", unchecked}};
  } catch (const Error& e) {
    // Carries the same five keys as a success, so a reader can take each of them without testing
    // for it first.
    out = {{"error", e.alternate()},
           {"path", nullptr},
           {"reason", reason_of(e)},
           {"refs", 0},
           {"unchecked", json::array()}};
  }
  io.out << dump(out) << "\n";
  return 0;
}

struct FolderTrashed {
  fs::path path;
  uint64_t docs = 0;
  bool trashed = false;
};

FolderTrashed folder_trash_run(const Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  // Finishing or undoing an interrupted move changes the library, which a dry run must not do.
  if (!a.flag("dry_run")) before_library_work(env, dir);
  const fs::path docs = library::docs_dir_of(dir);
  if (a.flag("dry_run")) {
    // Counting only: an unfinished tidy does not stop it, a running one does.
    auto lock = library::tidy_lock_take(dir, false);
    auto target = library::folder_target_check(docs, a.get("folder").value_or(""));
    library::converting_inside(docs, target.path);
    return {target.path, library::folder_doc_count(dir, target.path), false};
  }
  auto h = library::library_open_guarded(dir);
  const fs::path root = library::require_in_library(*h);
  // The folder goes to the trash directly rather than through repath_run, so the lock is taken
  // here. It is held until the function returns and keeps moves out between the checks, the count
  // and the trashing.
  auto lock = library::repath_lock(root);
  auto target = library::folder_target_check(library::docs_dir_of(root), a.get("folder").value_or(""));
  library::converting_inside(library::docs_dir_of(root), target.path);
  // Counted while the folder is still in place; afterwards there is nothing left at this path to
  // count.
  const uint64_t n = library::folder_doc_count(root, target.path);
  try {
    exporting::move_to_trash(target.path);
  } catch (const Error& e) {
    // Rethrown as TrashFailed with the folder's path, so the report's reason says which step
    // failed, while the underlying message is kept.
    throw library::item_error(V::TrashFailed, target.path, e.message());
  }
  index_catch_up(dir, {target.path});
  return {target.path, n, true};
}

int library_folder_trash(Cli& cli, const DispatchEnv& env) {
  Io io = io_of(cli, env);
  if (!io.json_mode) {
    FolderTrashed r = folder_trash_run(cli, env);
    // A dry run leaves `trashed` false and prints only the count, so the text never claims a
    // removal that did not happen.
    if (r.trashed)
      io.out << fmt::format("已移到{}：{}（里面 {} 份素材）\n", kBin, r.path.string(), r.docs);
    else
      io.out << fmt::format("里面有 {} 份素材\n", r.docs);
    return 0;
  }
  json out;
  try {
    FolderTrashed r = folder_trash_run(cli, env);
    out = {{"docs", r.docs},
           {"error", nullptr},
           {"path", r.path.string()},
           {"reason", nullptr},
           {"trashed", r.trashed}};
  } catch (const Error& e) {
    // On failure docs is null and not 0, so a folder that could not be counted is not mistaken for
    // an empty one.
    out = {{"docs", nullptr},
           {"error", e.alternate()},
           {"path", nullptr},
           {"reason", reason_of(e)},
           {"trashed", false}};
  }
  io.out << dump(out) << "\n";
  return 0;
}

}  // namespace

// Connects the five subcommand names to their handlers; it has to run before a command line is
// dispatched.
void library_edit_install() {
  set_subcommand_handler(CommandKind::Library, "trash", library_trash);
  set_subcommand_handler(CommandKind::Library, "move", library_move);
  set_subcommand_handler(CommandKind::Library, "mkdir", library_mkdir);
  set_subcommand_handler(CommandKind::Library, "folder-rename", library_folder_rename);
  set_subcommand_handler(CommandKind::Library, "folder-trash", library_folder_trash);
}

}  // namespace varo::cli
