// One tidy run: the checks, the exclusive library lock, recovery of an
// interrupted move, the stored plan, the reclaim of dead landings, at most
// two passes of survey, write and apply, the upkeep, the layout format and
// the archive. And the preview that changes nothing.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/library/edit/edit.h"
#include "core/library/identity.h"
#include "core/library/layout.h"
#include "core/library/tidy/tidy.h"
#include "core/library/tidy/tidy_fs.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/files.h"

namespace varo::library {

namespace {

using namespace tidy_fs;

// Raises the format in .varo/library.json to 2 once a run has left nothing stopped. Other fields
// keep their values and order, because the ordered JSON is parsed, changed in one place and dumped
// again. Whatever goes wrong is rethrown with the file's path in the message.
void layout_format_set(const LibraryWriteHandle& h, const fs::path& root) {
  const fs::path path = library_meta_path(root);
  try {
    auto varo = LibraryDir::require_real_dir(root).open_rel(".varo");
    const std::string text = varo.read_file("library.json");
    auto j = nlohmann::ordered_json::parse(text);
    if (!j.is_object()) throw Error("不是 JSON 对象");
    // A file without the field counts as format 1 and is raised; a field that is there but
    // negative, fractional or a string is an error, not a 1.
    uint64_t format = 1;
    if (j.contains("format")) {
      if (!j["format"].is_number_unsigned()) throw Error("format 不是数字");
      format = j["format"].get<uint64_t>();
    }
    if (format == 2) return;
    if (format > 2) throw Error(fmt::format("格式 {} 比这一版 varo 认得的新", format));
    j["format"] = 2;
    library_path_inside(h, path);
    // The text parsed above goes along as the expected content, so an edit that lands between the
    // read and this write is not silently replaced.
    varo.write_named("library.json", j.dump(2), WriteMode::ReplaceIfUnchanged, text);
  } catch (const Error& e) {
    throw e.with(fmt::format("改不了 {}", path.string()));
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap(fmt::format("改不了 {}", path.string()));
  }
}

void plan_stops_join(const Plan& plan, TidyReport& report) {
  for (const auto& s : plan.stopped) report.stopped.push_back({s.path, s.reason});
}

}  // namespace

// Throws on the first condition that fails: a linked root, a missing or linked docs/, a .varo that
// is no real folder, a format above 2. A missing .varo passes. `run` changes the wording of
// messages, not what is checked.
void tidy_library_check(const fs::path& root, bool run) {
  if (auto st = stat_nf(root); st && st->kind == platform::EntryKind::Link)
    throw Error(fmt::format("{} 不是文件夹（软链不认），没有整理", root.string()));
  if (!real_folder(root / "docs"))
    throw Error(fmt::format("{} 不是库（没有 docs/ 文件夹，或它是软链）", root.string()));
  const fs::path varo = varo_dir_of(root);
  if (stat_nf(varo) && !real_folder(varo))
    throw Error(
        fmt::format(fmt::runtime(run ? "{} 不是文件夹（软链不认），没有整理" : "{} 不是文件夹（软链不认）"),
                    varo.string()));
  // A format that can't be read passes here and stays empty; only a number that was read and
  // exceeds 2 stops the caller.
  std::optional<uint32_t> format;
  try {
    format = library_format_read(root);
  } catch (const Error&) {
  }
  if (format && *format > 2)
    throw Error(fmt::format(fmt::runtime(run ? "这个库是新版 varo 整理过的（格式 {}），请升级 varo 再整理"
                                             : "这个库是新版 varo 整理过的（格式 {}），请升级 varo"),
                            *format));
}

// Two failures are kept apart: an error while making .varo or locking names the lock path, while
// an empty result means someone else holds the lock. The .varo folder is ensured first, so a
// library without one can be locked too.
platform::FileLock tidy_lock_take_exclusive(const fs::path& root) {
  const fs::path lock = tidy_lock_path(root);
  std::optional<platform::FileLock> l;
  try {
    LibraryDir::require_real_dir(root).child_ensure(".varo");
    l = platform::FileLock::try_acquire(lock, platform::FileLock::Mode::Exclusive);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap(fmt::format("锁不住 {}", lock.string()));
  } catch (const Error& e) {
    throw e.with(fmt::format("锁不住 {}", lock.string()));
  }
  if (!l) throw Error("这个库正在被使用（有转换、导入在进行，或另一个整理在跑），等它们结束再整理");
  return std::move(*l);
}

TidyRunResult tidy_run(const fs::path& root, const TidyRunOptions& options) {
  tidy_library_check(root, true);
  // Held in a local until the return, so everything below, the archive included, happens under the
  // lock.
  platform::FileLock lock = tidy_lock_take_exclusive(root);
  // The exclusive lock stands for the shared one every writer holds.
  auto h = std::make_shared<LibraryWriteHandle>(root, nullptr);
  // Settled before any plan is loaded or surveyed, since a half-finished move would leave paths
  // that neither could rely on.
  if (stat_nf(root / ".varo" / "repath.json")) {
    try {
      auto repath = repath_lock(root);
      repath_recover(*h, options.hooks);
    } catch (const Error& e) {
      throw e.with("上次挪素材没收尾，没有整理");
    }
  }
  std::optional<Plan> stored = tidy_plan_load(root);
  if (auto id = library_identity_load(root); id.error && !id.stored)
    throw Error(fmt::format("这个库的身份文件无法读取（{}），没有整理", id.error->alternate()));

  TidyRunResult out;
  TidyReport& report = out.report;
  auto reclaim = pending_reclaim(h, root);
  std::vector<std::string> left;
  for (const auto& p : reclaim.left) left.push_back(p.string());
  for (const auto& p : paths_sort_dedup(left))
    report.notes.push_back({p, "里面还有一层文件夹没收，不要了可以自己删"});
  if (reclaim.in_flight) throw Error("这个库里还有正在转换的文档，等它们结束再整理");

  // A stored plan is used once, in the first pass; the second pass then surveys afresh. Without a
  // stored plan both passes survey, and the second picks up work that the first one made possible.
  bool stored_taken = false;
  for (int pass = 0; pass < 2; ++pass) {
    Plan plan;
    if (stored && !stored_taken) {
      plan = *stored;
      stored_taken = true;
    } else {
      plan = tidy_survey(root);
      if (plan_is_empty(plan)) {
        // Nothing to change, but what the survey left alone is still shown
        // and keeps the library from counting as tidied.
        plan_stops_join(plan, report);
        break;
      }
      tidy_guard_dirs(root);
      // The plan of the pass before is still on disk and about to be overwritten, so a copy goes
      // to the archive first.
      if (tidy_unfinished(root)) tidy_plan_archive(*h, true);
      tidy_plan_check(plan);
      // On disk before the first change: a run cut short during the apply leaves this file, and
      // the next run resumes from it.
      tidy_plan_write(*h, plan);
    }
    plan_stops_join(plan, report);
    // Only the first pass shows its stages.
    tidy_apply(*h, root, plan, options.hooks, options.recycle, pass == 0 ? options.progress : TidyProgress{},
               report);
    if (!report.stopped.empty()) break;
  }
  if (options.progress) options.progress(5);
  tidy_guard_dirs(root);
  tidy_housekeeping(root, UpkeepMode{h.get(), options.recycle}, report);
  // Judged after the upkeep, so a stop added there also keeps the format from being raised.
  out.done = report.stopped.empty();
  if (out.done) layout_format_set(*h, root);
  tidy_guard_dirs(root);
  // Takes the plan file away even when entries were stopped, and comes before the moves table,
  // which is read from the archives.
  tidy_plan_archive(*h, false);
  try {
    out.moves = tidy_moves_report(root);
  } catch (const Error& e) {
    report.notes.push_back({varo_dir_of(root), fmt::format("{}；报告里的挪动表可能不全", e.alternate())});
  }
  (void)lock;
  return out;
}

// Takes no lock and reports planned changes in the fields where a run puts finished ones. A stored
// plan is shown in place of a new survey, as a run would resume it.
TidyRunResult tidy_preview(const fs::path& root) {
  tidy_library_check(root, true);
  TidyRunResult out;
  TidyReport& report = out.report;
  auto stored = tidy_plan_load(root);
  Plan plan = stored ? *stored : tidy_survey(root);
  plan_stops_join(plan, report);
  report.persisted = plan.persist;
  for (const auto& r : plan.rekeys)
    report.rekeyed.emplace_back(fs::path(r.item_json).parent_path().generic_string(), r.new_key);
  for (const auto& m : plan.originals) report.originals_moved.push_back({m.from, m.to});
  for (const auto& m : plan.days) report.days_moved.push_back({m.from, m.to});
  const fs::path docs = root / "docs";
  for (const auto& y : plan.years)
    if (!is_archived_year(docs, y))
      report.notes.push_back(
          {docs / y, "这个年份文件夹只有 varo 按年月日分的文件夹，整理时会认回来，新素材也放进这里"});
  tidy_housekeeping(root, UpkeepMode{}, report);
  // Here done means that a run would find no work: no stop, an empty plan and nothing the upkeep
  // would recycle.
  out.done = report.stopped.empty() && plan_is_empty(plan) && report.removed.empty();
  return out;
}

}  // namespace varo::library
