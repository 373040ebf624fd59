/*
 * Carries out the Zotero side of `varo import`: counting a Zotero library beforehand, importing
 * it, and listing or undoing earlier batches. import_zotero settles the output mode and hands over
 * to import_detect or import_run, which both go through zotero_import_run, the former as a dry-run
 * probe. A real import is followed by an index sync, so entries are already in the library when
 * the index fails. Results go to the out stream and progress for people to err, while NDJSON
 * progress shares out with the result. Errors leave as exceptions; in NDJSON mode they are also
 * written as an event.
 */
#include "cli/commands/import_command.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "cli/library/path_args.h"
#include "core/config/app_config.h"
#include "core/config/config_file.h"
#include "core/error/builders.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/export/cli_text.h"
#include "core/import/zotero/detect.h"
#include "core/import/zotero/journal.h"
#include "core/import/zotero/run.h"
#include "core/import/zotero/undo.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/paths/paths.h"
#include "core/work/events.h"
#include "core/work/stop.h"
#include "libs/platform/disk.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace fs = std::filesystem;
using json = nlohmann::json;
using zotero::Report;

namespace {

// Human prints text and keeps a running count on err. Json prints one object at the end and no
// progress. Ndjson prints one object per line, the final report marked with type "result".
enum class Mode { Human, Json, Ndjson };

// Units are decimal and a trailing ".0" is dropped: 1500000 gives "1.5 MB", 2000 gives "2 KB" and
// 999 stays in bytes. The unit is chosen before rounding, so 999960 prints as "1000 KB" and not "1
// MB".
std::string human_bytes(uint64_t n) {
  auto one = [](double v) {
    std::string s = fmt::format("{:.1f}", v);
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
  };
  if (n >= 1000000000ULL) return one(n / 1e9) + " GB";
  if (n >= 1000000ULL) return one(n / 1e6) + " MB";
  if (n >= 1000ULL) return one(n / 1e3) + " KB";
  return fmt::format("{} 字节", n);
}

// A counter that is absent reads as zero, so callers can add up parts without checking which ones
// the import recorded.
uint64_t count_of(const std::map<std::string, uint64_t>& m, const std::string& k) {
  auto f = m.find(k);
  return f == m.end() ? 0 : f->second;
}

// Returns null for a reason without a label. human_report then prints the raw code, so a new
// reason still shows up before it is given a text here.
const char* missing_label(const std::string& reason) {
  static const std::map<std::string, const char*> labels{
      {"no_path", "Zotero 里没记位置"},
      {"bad_path", "位置写法不认识"},
      {"file_absent", "文件不在"},
      {"linked_base_needed", "缺链接附件根目录"},
      {"copy_failed", "复制出错"},
      {"unreadable", "看不了在不在（权限或磁盘）"},
      {"not_listed", "导入后才加的附件"},
      {"not_downloaded", "还没下载到这台电脑"},
      {"placeholder", "在云盘里、还没下载到这台电脑"},
      {"snapshot_refused", "网页太大或太复杂、没转"},
      {"snapshot_unreadable", "网页读不出"},
  };
  auto f = labels.find(reason);
  return f == labels.end() ? nullptr : f->second;
}

// Lines whose counts are zero are mostly left out. The dry flag switches the wording from what was
// done to what would be done, so a new line about changes needs both forms.
void human_report(std::ostream& out, const Report& r, const fs::path& library, bool index_busy) {
  const bool dry = r.dry_run;
  const auto& p = r.parts;
  // A dry run creates nothing, so its number is derived: 120 entries of which 100 were imported
  // before gives "将导入 20 条".
  out << fmt::format("{} {} 条（共 {} 条，{} 条上次已导入；个人库 + {} 个群组库）\n",
                     dry ? "将导入" : "已导入", dry ? r.entries - r.already_imported : r.created, r.entries,
                     r.already_imported, r.group_libraries);
  if (r.readded > 0) out << fmt::format("  其中 {} 条是之前在 varo 里删掉、这次补回来的\n", r.readded);
  if (r.stopped) {
    // The remaining count changes meaning with the stage: entries still to import for "items",
    // otherwise entries whose web snapshots are still to be converted.
    if (r.stopped->stage == "items")
      out << fmt::format("  中途停下了：还有 {} 条没导，再运行一次接着导\n", r.stopped->remaining);
    else
      out << fmt::format("  中途停下了：条目都导完了，还有 {} 条的网页快照没转，再运行一次接着转\n",
                         r.stopped->remaining);
  }
  // Undo works per batch, so the hint needs a batch id and at least one created entry. Quoting the
  // path lets the printed command be pasted even when the folder name has blanks.
  if (r.batch && r.created > 0)
    out << fmt::format("  导错了想撤掉这一次：`varo import zotero-undo {} --batch {}`\n",
                       exporting::shell_quote(library.string()), *r.batch);
  // The first number of each pair includes the standalone ones: 30 child and 5 standalone
  // attachments print as 35, of which 5 standalone.
  out << fmt::format(
      "  附件 {} 个（其中独立附件 {}）· 笔记 {} 条（其中独立笔记 {}）· 批注 {} 条\n",
      count_of(p, "child_attachments") + count_of(p, "standalone_attachments"),
      count_of(p, "standalone_attachments"), count_of(p, "child_notes") + count_of(p, "standalone_notes"),
      count_of(p, "standalone_notes"), count_of(p, "annotations") + count_of(p, "standalone_annotations"));
  out << fmt::format("  合集 {} 个 · 保存的搜索 {} 个 · 标签颜色 {} 个库\n", r.collections, r.saved_searches,
                     r.tag_color_libraries);
  // Only the parts that came in with a parent are added to the entries here. Adding the standalone
  // counts as well would count items twice that are entries of their own.
  out << fmt::format(
      "  对账：Zotero 共 {} 条 = 建成条目 {} + 随父条目进库的附件 {}、笔记 {}、批注 {} + 未导入 {}\n",
      r.zotero_items, r.entries, count_of(p, "child_attachments"), count_of(p, "child_notes"),
      count_of(p, "annotations"), r.trashed_items + r.foreign_items);
  if (r.trashed_items + r.trashed_collections + r.trashed_searches > 0)
    out << fmt::format(
        "  未导入：Zotero 回收站里的条目 {} 条（含随父条目进了回收站的附件 / 笔记）· 合集 {} 个 · 保存的搜索 "
        "{} 个\n",
        r.trashed_items, r.trashed_collections, r.trashed_searches);
  if (r.foreign_items > 0)
    out << fmt::format("  未导入：订阅等不在个人库 / 群组库里的 {} 条\n", r.foreign_items);
  const auto& f = r.files;
  uint64_t missing = 0;
  for (const auto& [k, v] : f.missing) missing += v;
  if (f.copied + f.referenced + f.already + f.snapshots + missing > 0) {
    // Bytes are shown only after a real run; a dry run announces just the number of copies.
    const std::string copies = dry ? fmt::format("将复制 {} 份", f.copied)
                                   : fmt::format("复制 {} 份（{}）", f.copied, human_bytes(f.copied_bytes));
    out << fmt::format("  附件文件：{} · 上次已复制 {} · 网页快照{} {} 份\n", copies, f.already,
                       dry ? "将存" : "存了", f.snapshots);
    const auto& sn = r.snapshot_notes;
    if (!dry && f.snapshots > 0) {
      out << fmt::format("  网页快照：去掉脚本与追踪后打包，共 {}；内联同目录样式与图片 {} 份\n",
                         human_bytes(sn.packed_bytes), sn.inlined);
      if (sn.fell_back + sn.charset_conflicts + sn.charset_dirty + sn.images_skipped > 0)
        out << fmt::format(
            "  其中 {} 份为保住正文少清洗了一些、{} 份编码记录前后不一（已按页面自己写的读）、{} "
            "份有乱码、{} "
            "张图太大没带上\n",
            sn.fell_back, sn.charset_conflicts, sn.charset_dirty, sn.images_skipped);
    }
  }
  if (!f.missing.empty()) {
    std::string list;
    for (const auto& [k, v] : f.missing) {
      const char* label = missing_label(k);
      // An unknown reason falls back to its code. The separator goes in front of each item but the
      // first, which gives a form like "文件不在 2、Zotero 里没记位置 1".
      list += (list.empty() ? "" : "、") + fmt::format("{} {}", label ? label : k.c_str(), v);
    }
    out << fmt::format("  附件没复制成：{}\n", list);
  }
  // This is the visible result of reference_only, which import_run takes from the configured
  // handling of originals.
  if (f.referenced > 0)
    out << fmt::format("  「保存原件」关着：{} 份附件只记了位置、没复制进库（打开后再导入一次就会复制）\n",
                       f.referenced);
  // The next three hints repeat reasons from the list above because the user can act on them: give
  // the base folder, download in Zotero, or download in the cloud folder.
  if (count_of(f.missing, "linked_base_needed") > 0)
    out << "  有链接附件按「链接附件根目录」记路径：加 --linked-base <目录> 再运行一次就能补上\n";
  if (auto n = count_of(f.missing, "not_downloaded"))
    out << fmt::format("  有 {} 份原件还没下载到这台电脑：在 Zotero 里下载后再导入一次即可，只补缺的\n", n);
  if (auto n = count_of(f.missing, "placeholder"))
    out << fmt::format(
        "  有 {} "
        "份原件在云盘里、还没下载到这台电脑（没去读它，免得卡住）：在云盘文件夹里把它们下载下来，再导入一次即"
        "可，"
        "只补缺的\n",
        n);
  if (r.note_bodies > 0)
    out << fmt::format("  独立笔记 {} {} 条正文（Markdown）\n", dry ? "将写成" : "写成了", r.note_bodies);
  const char* tail = dry ? "不会补附件" : "没补附件";
  if (f.entries_not_found > 0)
    out << fmt::format("  {} 条以前导入的条目在库里找不到了（或 item.json 坏得认不出），{}\n",
                       f.entries_not_found, tail);
  if (f.entries_unreadable > 0)
    out << fmt::format("  {} 条以前导入的条目读不出 item.json，{}\n", f.entries_unreadable, tail);
  if (!r.not_imported.empty()) out << "  未导入的逐条清单（库与键）见 --json 输出的 not_imported\n";
  if (!r.unknown_types.empty()) {
    std::string list;
    for (const auto& [k, v] : r.unknown_types)
      list += (list.empty() ? "" : "、") + fmt::format("{} {}", k, v);
    out << fmt::format("  varo 还不认的条目类型，按「文档」建、原类型已记下：{}\n", list);
  }
  if (r.key_reissued > 0)
    out << fmt::format("  {} 条与库里已有的条目键相同，另发了新键（原条目已记为「同一条」）\n",
                       r.key_reissued);
  if (r.synced > 0) out << fmt::format("  Zotero 里改过的 {} 条{}\n", r.synced, dry ? "将同步" : "已同步");
  uint64_t kept = 0;
  for (const auto& [k, v] : r.kept_local) kept += v;
  if (kept > 0) out << fmt::format("  保留了你在 varo 里改过的 {} 处，没用 Zotero 那边的\n", kept);
  if (r.legacy_kept > 0)
    out << fmt::format("  {} 处 varo 里的值和 Zotero 不同，按 varo 里的留着\n", r.legacy_kept);
  if (r.notes_cleared_in_zotero > 0)
    out << fmt::format("  Zotero 里清空了 {} 条笔记的正文，varo 里没动\n", r.notes_cleared_in_zotero);
  if (r.gone_deleted + r.gone_trashed > 0)
    out << fmt::format("  Zotero 里删了 {} 条、放进回收站 {} 条，varo 里没动\n", r.gone_deleted,
                       r.gone_trashed);
  if (r.orphans > 0)
    out << fmt::format("  {} 个附件 / 笔记 / 批注在 Zotero 里找不到父条目，各自单独成条\n", r.orphans);
  if (!r.failed.empty()) {
    // The heading gives the full number, while the loop prints at most 20 entries to keep a badly
    // failed import readable.
    out << fmt::format("  {} 条没导入成（再运行一次会重试）：\n", r.failed.size());
    for (size_t i = 0; i < r.failed.size() && i < 20; ++i)
      out << fmt::format("    {}/{}：{}\n", r.failed[i].library, r.failed[i].key, r.failed[i].error);
  }
  if (index_busy) out << "这间库的索引正被另一个 varo 对账，稍后运行 `varo library index` 补上\n";
}

// Rounds to one decimal, so 12.34 seconds becomes 12.3. The steady clock keeps a change of the
// system time from distorting the value.
double elapsed_rounded(std::chrono::steady_clock::time_point start) {
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return std::round(s * 10) / 10;
}

// A test may name an import step at which the run dies as a kill would end
// it: "<step>" or "<step>:<n>" for the n-th time the step is reached.
void kill_seam(const DispatchEnv& env) {
  // The getenv member may be empty, so it is tested before the call. An unset or empty variable
  // leaves the import without a hook.
  auto at = env.getenv ? env.getenv("VARO_TEST_KILL_AT_IMPORT_STEP") : std::nullopt;
  if (!at || at->empty()) return;
  std::string step = *at;
  uint64_t nth = 1;
  // "copy:3" becomes step "copy" and nth 3, while "copy" alone keeps nth 1. The part after the
  // colon must be a number, or std::stoull throws.
  if (auto c = step.find(':'); c != std::string::npos) {
    nth = std::stoull(step.substr(c + 1));
    step.resize(c);
  }
  zotero::set_import_fault_hook([step, nth, seen = uint64_t{0}](std::string_view s) mutable {
    // The counter rises only when the step matches, because && stops at the first false operand.
    // _Exit skips destructors and stream flushing, so no clean-up softens the simulated kill, and
    // 137 is the shell's status for a process ended by SIGKILL (128 + 9).
    if (s == step && ++seen == nth) std::_Exit(137);
  });
}

// Looks for a Zotero library and counts what an import would bring, without importing. Finding
// none, or finding Zotero running, also returns 0; callers tell the cases apart by "found" and
// "running". The counts are present only when a library was found and Zotero is not running.
int import_detect(const CommandArgs& a, Mode mode, std::ostream& out, std::ostream& err) {
  std::optional<fs::path> linked, given, into;
  if (auto v = a.get("linked_base")) linked = cli_path_arg(*v);
  if (auto v = a.get("data_dir")) given = cli_path_arg(*v);
  if (auto v = a.get("into")) into = cli_path_arg(*v);
  const fs::path home = core_user_home();
  auto candidates = zotero::zotero_detect(home);
  // A folder given by hand replaces all detected ones. If detection knows the same folder, its
  // linked attachment root is carried over, so naming the folder does not lose that setting.
  if (given) {
    zotero::ZoteroCandidate c{*given, std::nullopt, zotero::ZoteroCandidate::Source::Given};
    for (const auto& d : candidates)
      if (zotero::zotero_candidate_is(d.data_dir, *given)) c.linked_base = d.linked_base;
    candidates = {c};
  }
  json rep = json::object();
  json looked = json::array();
  // All candidates are listed, even those without a database, so the user can see where the search
  // went.
  for (const auto& c : candidates) looked.push_back(c.data_dir.string());
  rep["looked_in"] = looked;
  // Points into candidates, so that vector must not be changed from here on.
  const zotero::ZoteroCandidate* chosen = nullptr;
  std::error_code ec;
  // The first candidate that holds a database wins, so the order from detection is the order of
  // preference. With the error_code overload a folder that cannot be read counts as having none
  // and does not end the search.
  for (const auto& c : candidates)
    if (fs::is_regular_file(c.data_dir / "zotero.sqlite", ec)) {
      chosen = &c;
      break;
    }
  rep["found"] = chosen != nullptr;
  std::optional<Report> counted;
  bool running = false;
  std::optional<fs::path> base = linked;
  if (chosen) {
    // The root given on the command line takes precedence. A detected one is used only if the
    // folder exists now.
    if (!base && chosen->linked_base && fs::is_directory(*chosen->linked_base, ec))
      base = fs::path(*chosen->linked_base);
    rep["data_dir"] = chosen->data_dir.string();
    rep["source"] = zotero::candidate_source_name(chosen->source);
    rep["linked_base"] = base ? json(base->string()) : json(nullptr);
    running = zotero::zotero_is_running(chosen->data_dir);
    rep["running"] = running;
  }
  bool progress_shown = false;
  // The counts of the last counted database are remembered by its signature,
  // so a caller reading lines sees them before the slower count.
  std::optional<fs::path> cache;
  try {
    cache = cache_dir() / "zotero-head.json";
  } catch (...) {
    // Without a cache folder the counts are made afresh.
  }
  std::optional<std::string> sig;
  std::optional<json> remembered;
  // Does nothing outside NDJSON mode. It reads chosen and rep["linked_base"], so call it only
  // after a library was chosen and that member was set. The flush lets a reader on a pipe see the
  // line while the slow count is still running.
  auto counts_line = [&](const json& counts, uint64_t trashed) {
    if (mode == Mode::Ndjson)
      out << json{{"type", "counts"},
                  {"counts", counts},
                  {"data_dir", chosen->data_dir.string()},
                  {"linked_base", rep["linked_base"]},
                  {"trashed_items", trashed}}
                 .dump()
          << "\n"
          << std::flush;
  };
  if (chosen && !running) {
    // Taken before the count so that it can be compared with a second one afterwards.
    sig = zotero::zotero_head_key(chosen->data_dir, VARO_VERSION);
    if (sig && cache) {
      try {
        // A cache that is not an object makes value() throw, which ends in the catch below like a
        // missing file. The types are checked before use, so a damaged entry with the right
        // signature is ignored too.
        json c = json::parse(platform::read_file(*cache));
        if (c.value("sig", json()) == *sig && c.contains("counts") && c["counts"].is_object() &&
            c.contains("trashed_items") && c["trashed_items"].is_number_unsigned()) {
          remembered = c;
          counts_line(c["counts"], c["trashed_items"].get<uint64_t>());
        }
      } catch (...) {
        // A missing or corrupt cache is only a slower count.
      }
    }
  }
  if (chosen && !running) {
    zotero::ZoteroImportOptions opt;
    opt.linked_base = base;
    opt.dry_run = true;
    // Together with dry_run this asks for a count; import_run leaves probe unset.
    opt.probe = true;
    counted = zotero::zotero_import_run(zotero::LibrarySelection{false, into}, chosen->data_dir, opt,
                                        [&](uint64_t done, uint64_t total, bool) {
                                          if (mode != Mode::Human) return;
                                          err << fmt::format("\r已清点 {} / {}", done, total) << std::flush;
                                          progress_shown = true;
                                        });
    const Report& r = *counted;
    json counts{
        {"entries", r.entries},
        {"attachments", count_of(r.parts, "child_attachments") + count_of(r.parts, "standalone_attachments")},
        {"notes", count_of(r.parts, "child_notes") + count_of(r.parts, "standalone_notes")},
        {"collections", r.collections},
        {"group_libraries", r.group_libraries}};
    // A second counts line goes out only if the fresh numbers differ. With 500 remembered entries
    // and 512 counted, a reader gets both lines and has to keep the later one; with equal numbers
    // it gets one.
    if (!remembered || (*remembered)["counts"] != counts || (*remembered)["trashed_items"] != r.trashed_items)
      counts_line(counts, r.trashed_items);
    // The signature is taken again: if the database changed during the count, the numbers may fit
    // neither state and are not remembered.
    if (sig && cache && zotero::zotero_head_key(chosen->data_dir, VARO_VERSION) == sig) {
      try {
        json keep = json::object();
        keep["sig"] = *sig;
        keep["counts"] = counts;
        keep["trashed_items"] = r.trashed_items;
        platform::write_replace(*cache, keep.dump() + "\n");
      } catch (...) {
        // The cache only speeds up the next count.
      }
    }
    rep["counts"] = counts;
    rep["attachment_bytes"] = r.files.copied_bytes;
    rep["attachments_not_downloaded"] =
        count_of(r.files.missing, "not_downloaded") + count_of(r.files.missing, "placeholder");
    rep["trashed_items"] = r.trashed_items;
    if (into) {
      rep["already_imported"] = r.already_imported;
      auto free = platform::disk_free_bytes(*into);
      const uint64_t need = r.files.copied_bytes;
      // Asks for the copied size plus a tenth as reserve: 50 bytes needed gives 5 more and a limit
      // of 55. Multiplying a need above UINT64_MAX / 10 by ten would wrap round, so a fixed
      // reserve is used there, and the sum stops at UINT64_MAX.
      const uint64_t tenth = need > UINT64_MAX / 10 ? UINT64_MAX / 100 : need * 10 / 100;
      const uint64_t want = need > UINT64_MAX - tenth ? UINT64_MAX : need + tenth;
      // When the free space cannot be read, both members are null, meaning unknown. A reader must
      // not take a null "fits" for a no.
      rep["free_bytes"] = free ? json(*free) : json(nullptr);
      rep["fits"] = free ? json(*free >= want) : json(nullptr);
    }
  }
  if (mode != Mode::Human) {
    if (mode == Mode::Ndjson) rep["type"] = "result";
    out << rep.dump() << "\n";
    return 0;
  }
  // The count was rewritten in place with a carriage return, so the line has to be ended before
  // other text follows.
  if (progress_shown) err << "\n";
  if (!chosen) {
    std::string list;
    for (const auto& c : candidates) list += (list.empty() ? "" : "、") + c.data_dir.string();
    out << fmt::format("这台电脑上没找到 Zotero 文献库（看过：{}）\n", list)
        << "在 Zotero 设置 → 高级 → 文件和文件夹 里查数据存储位置，再运行 `varo import zotero --detect "
           "<Zotero 数据目录>`\n";
    return 0;
  }
  out << fmt::format("Zotero 文献库：{}\n", chosen->data_dir.string());
  if (base) out << fmt::format("  链接附件根目录：{}\n", base->string());
  // This return has to come before the counts are read below, because rep["counts"] is not filled
  // in while Zotero is running.
  if (running) {
    out << "  Zotero 正在运行：先完全退出 Zotero 再导入\n";
    return 0;
  }
  const json& c = rep["counts"];
  out << fmt::format("  条目 {} · 附件 {}（要复制进库的约 {}）· 笔记 {} · 合集 {} · 群组库 {}\n",
                     c["entries"].get<uint64_t>(), c["attachments"].get<uint64_t>(),
                     human_bytes(rep["attachment_bytes"].get<uint64_t>()), c["notes"].get<uint64_t>(),
                     c["collections"].get<uint64_t>(), c["group_libraries"].get<uint64_t>());
  if (auto n = rep["attachments_not_downloaded"].get<uint64_t>())
    out << fmt::format(
        "  有 {} 份附件没下载到这台电脑：在 Zotero 里下载、或在云盘文件夹里下载下来，再导入一次即可补上\n",
        n);
  if (auto n = rep["trashed_items"].get<uint64_t>())
    out << fmt::format("  Zotero 回收站里的 {} 条不导入\n", n);
  if (into) {
    out << fmt::format("  库里已导入 {} 条，再导只补没导过的\n", rep["already_imported"].get<uint64_t>());
    // A null here means that the space is unknown. The test also guards the read of "fits", which
    // is a boolean only when the space is a number.
    if (rep["free_bytes"].is_number()) {
      if (rep["fits"].get<bool>())
        out << fmt::format("  库所在的盘还剩 {}\n", human_bytes(rep["free_bytes"].get<uint64_t>()));
      else
        out << fmt::format("  库所在的盘只剩 {}，放不下要复制的附件\n",
                           human_bytes(rep["free_bytes"].get<uint64_t>()));
    }
  }
  return 0;
}

// Imports in a fixed order: check the arguments, set up stopping, import, sync the index, report.
// Missing folders and a misplaced --into are refused before the configuration is read or anything
// is written.
int import_run(const CommandArgs& a, Mode mode, std::ostream& out, std::ostream& err,
               const DispatchEnv& env) {
  std::optional<fs::path> linked, data, library;
  if (auto v = a.get("linked_base")) linked = cli_path_arg(*v);
  if (auto v = a.get("data_dir")) data = cli_path_arg(*v);
  if (auto v = a.get("dir")) library = cli_path_arg(*v);
  if (!data || !library)
    throw Error("要给 Zotero 数据目录与库目录：`varo import zotero <Zotero 数据目录> <库>`");
  if (a.get("into")) throw Error("--into 只在 --detect 里用");
  const AppConfig config = app_config_load_from(active_profile_name());
  zotero::ZoteroImportOptions opt;
  opt.linked_base = linked;
  opt.dry_run = a.flag("dry_run");
  opt.readd_deleted = a.flag("readd_deleted");
  opt.reference_only = config.convert.original == OriginalMode::Reference;
  // A dry run writes nothing, so it gets neither the stop handling nor the test hooks.
  if (!opt.dry_run) {
    auto [claimed, already] = stop_watch_claim();
    batch_stop_watch(claimed, already);
    opt.stop = [] { return stop_after_batch(); };
    // A test may stand for the first interrupt arriving after n entries.
    if (auto n = env.getenv ? env.getenv("VARO_TEST_STOP_AFTER_ENTRIES") : std::nullopt; n && !n->empty())
      opt.stop = [limit = std::stoull(*n), asked = uint64_t{0}]() mutable {
        // The counter lives in the closure and counts the calls: with a limit of 2 the first two
        // calls still ask the real stop check, and the third returns true.
        return asked++ >= limit || stop_after_batch();
      };
    kill_seam(env);
  }
  const auto start = std::chrono::steady_clock::now();
  bool last_snapshots = false;
  auto progress = [&](uint64_t done, uint64_t total, bool snapshots) {
    if (mode == Mode::Json) return;
    if (mode == Mode::Ndjson) {
      out << json{{"type", "progress"},
                  {"stage", snapshots ? "snapshots" : "items"},
                  {"done", done},
                  {"total", total}}
                 .dump()
          << "\n"
          << std::flush;
      return;
    }
    // The running count is rewritten on one line. A line break at the change from items to
    // snapshots keeps the last item count visible.
    if (snapshots != last_snapshots) err << "\n";
    last_snapshots = snapshots;
    const char* label = snapshots ? "已转网页快照（按条目计）" : opt.dry_run ? "已清点" : "已导入";
    err << fmt::format("\r{} {} / {}", label, done, total) << std::flush;
  };
  Report r;
  try {
    r = zotero::zotero_import_run(zotero::LibrarySelection{!opt.dry_run, library}, *data, opt, progress);
  } catch (const Error& e) {
    // Searches the whole error chain for a full disk, since the I/O error may be wrapped in
    // others. The typeid test has to come before the static_cast. An error that already carries a
    // refusal is passed on unchanged, so its own reason is not replaced by the disk message.
    bool refusal = e.find<Refusal>() != nullptr, full = false;
    for (const auto& el : e.chain())
      if (el.type == typeid(IoError) &&
          static_cast<const IoError*>(el.value.get())->kind == IoKind::StorageFull)
        full = true;
    if (full && !refusal)
      throw library_refusal(RefusalReason::DiskFull,
                            "库所在的盘满了，导入停在这里。腾出空间后再导入一次，会接着导", e);
    throw;
  }
  if (mode == Mode::Human) err << "\n";
  bool index_busy = false;
  if (!r.dry_run) {
    // The entries are in the library by now, so an index failure is reported with added context
    // saying so and naming the command that repairs it. It still leaves as an error, which means
    // that the normal report is not printed.
    try {
      library::IndexHandle h = library::index_open(*library);
      auto res = library::index_sync(h, false, [&](uint64_t done, uint64_t total) {
        if (mode == Mode::Ndjson)
          out << json{{"type", "progress"}, {"stage", "index"}, {"done", done}, {"total", total}}.dump()
              << "\n";
        else if (mode == Mode::Human)
          err << fmt::format("\r已对账 {} / {}", done, total) << std::flush;
      });
      // An index held by another process is not a failure: the import counts as done and the
      // report tells the user to sync later.
      index_busy = res.busy;
    } catch (const Error& e) {
      throw e.with(
          "条目已经导入，但库的索引没对上账（库页、检索暂时看不全）：运行 `varo library index` 补上");
    }
    if (mode == Mode::Human) err << "\n";
  }
  if (mode == Mode::Human) {
    human_report(out, r, *library, index_busy);
    return 0;
  }
  json o = zotero::report_json(r);
  o["index_busy"] = index_busy;
  // The start was taken before the import, so the time includes the index sync.
  o["elapsed_secs"] = elapsed_rounded(start);
  if (mode == Mode::Ndjson) o["type"] = "result";
  out << o.dump() << "\n";
  return 0;
}

int import_zotero(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const auto progress = a.get("progress");
  // Checked before the try block, so a wrong value is thrown without an NDJSON event; no valid
  // mode has been chosen at that point.
  if (progress && *progress != "ndjson")
    throw Error(fmt::format("--progress 只认 ndjson，拿到的是 {}", *progress));
  // --progress outranks --json, so a caller that gives both gets NDJSON.
  const Mode mode = progress                                ? Mode::Ndjson
                    : (a.flag("json") || cli.json_anywhere) ? Mode::Json
                                                            : Mode::Human;
  try {
    if (a.flag("detect")) return import_detect(a, mode, out, err);
    return import_run(a, mode, out, err, env);
  } catch (const Error& e) {
    // The event tells a line reader why no result follows. Rethrowing leaves the failure itself to
    // the caller.
    if (mode == Mode::Ndjson) out << emit_error_event(e).dump() << "\n";
    throw;
  }
}

// Lists the recorded batches with --list, otherwise undoes one. An undo without -y is a preview in
// text and JSON alike.
int import_zotero_undo(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  const fs::path root = cli_path_arg(a.get("dir").value_or(""));
  const bool as_json = a.flag("json") || cli.json_anywhere;
  if (a.flag("list")) {
    auto batches = zotero::zotero_batches_list(root);
    if (as_json) {
      json arr = json::array();
      // Values that were not recorded are written as null, so each batch has the same members.
      for (const auto& b : batches)
        arr.push_back(json{{"batch", b.batch},
                           {"started", b.started ? json(*b.started) : json(nullptr)},
                           {"finished", b.finished ? json(*b.finished) : json(nullptr)},
                           {"created", b.created ? json(*b.created) : json(nullptr)},
                           {"undone", b.undone}});
      out << json{{"batches", arr}}.dump() << "\n";
      return 0;
    }
    if (batches.empty()) out << "这间库还没有记下批次的 Zotero 导入\n";
    // A batch without a created count is shown as not having ended normally. The undone part
    // appears only if something was taken back.
    for (const auto& b : batches)
      out << fmt::format("{}  {}{}{}\n", b.batch,
                         b.created ? fmt::format("新建 {} 条", *b.created) : std::string("没正常结束"),
                         b.undone ? fmt::format("，撤过 {} 条", b.undone) : std::string(),
                         b.started ? fmt::format("（{} 开始）", *b.started) : std::string());
    return 0;
  }
  const bool dry = !cli.yes;
  zotero::UndoReport r = zotero::zotero_undo(root, a.get("batch"), dry);
  if (as_json) {
    out << zotero::undo_report_json(r).dump() << "\n";
    return 0;
  }
  uint64_t kept = 0;
  // Entries the user changed are kept and counted by reason. The first line needs their total, and
  // the loop further down prints each reason.
  for (const auto& [reason, n] : r.kept) kept += n;
  if (dry)
    out << fmt::format("将移到{} {} 条，你改过的 {} 条留着（加 -y 才真的移）\n", "回收站", r.undone, kept);
  else
    out << fmt::format("已移到{} {} 条，你改过的 {} 条留着\n", "回收站", r.undone, kept);
  for (const auto& [reason, n] : r.kept)
    out << fmt::format("  留着 {} 条：{}\n", n, zotero::undo_kept_label(reason));
  if (r.not_found) out << fmt::format("  另有 {} 条库里已经找不到了，不用撤\n", r.not_found);
  if (r.restored)
    out << fmt::format("  以前导入、这次从 Zotero 同步改过的 {} 条{}改回同步前的样子\n", r.restored,
                       dry ? "会" : "已");
  if (r.originals)
    out << fmt::format("  原件 {} 份（{}）{}\n", r.originals, human_bytes(r.originals_bytes),
                       dry ? "会一起移走" : "一起移走了");
  // The sum only tests whether one of the three is above zero; the line then prints all of them.
  if (r.collections + r.searches + r.colors)
    out << fmt::format("  这次导入加的分类 {} 个、保存的搜索 {} 个、标签颜色 {} 个{}\n", r.collections,
                       r.searches, r.colors, dry ? "会一起撤掉" : "一起撤掉了");
  return 0;
}

}  // namespace

// Connects both subcommands with their handlers, so it has to run before a command line naming
// them is dispatched.
void import_commands_install() {
  set_subcommand_handler(CommandKind::Import, "zotero", import_zotero);
  set_subcommand_handler(CommandKind::Import, "zotero-undo", import_zotero_undo);
}

}  // namespace varo::cli
