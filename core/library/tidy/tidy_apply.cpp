// Carrying a tidy plan out. Every step looks at the disk first and skips what
// is done already, so a plan applied a second time (after a stop, or in the
// next run) only finishes what was left. Single entries that cannot be done
// become `stopped` entries; only what would leave the library inconsistent
// aborts, and then the plan file stays for the next run.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>

#include "core/items/docs_scan.h"
#include "core/items/item_load.h"
#include "core/items/item_record.h"
#include "core/items/location.h"
#include "core/library/edit/edit.h"
#include "core/library/files.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/library/tidy/tidy.h"
#include "core/library/tidy/tidy_fs.h"
#include "core/tasks/task_ledger.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/files.h"

namespace varo::library {

namespace detail {
// Where a call sits decides what an exception from it does. In persist, days and the forwarding
// stage it ends the whole run; in rekeys and originals an Error becomes a stopped entry for that
// item, and only other exception types escape.
void tidy_fault(std::string_view step);
}

namespace {

using namespace tidy_fs;

using nlohmann::json;

std::optional<std::string> key_of_record(const fs::path& record) {
  return items::item_record_read(record).record.id;  // none unless read
}

// The library's cloud-task ledger follows the moves: entries naming a
// library-relative document get its new place. The number changed.
uint64_t cloud_tasks_repoint(const CloudTaskStore& store, const PathMap& map) {
  // Loads the whole ledger, changes matching entries in memory and saves once at the end, and only
  // if something changed. A run with nothing to repoint leaves the ledger unwritten.
  CloudTaskBook book = cloud_tasks_load(store);
  uint64_t changed = 0;
  for (auto& e : book.tasks) {
    const fs::path doc(e.doc);
    if (doc.is_absolute()) continue;
    std::string rel;
    bool plain = true;
    for (const auto& c : doc) {
      const std::string name = c.string();
      // The path is rebuilt from its components so that the map is asked only about plain names
      // joined by "/". Entries with ".", "..", a backslash or a trailing slash (which iterates as
      // an empty last name) keep their text.
      if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) plain = false;
      rel += (rel.empty() ? "" : "/") + name;
    }
    if (!plain || rel.empty()) continue;
    if (auto moved = map.map(rel)) {
      e.doc = *moved;
      ++changed;
    }
  }
  if (changed) cloud_tasks_save(store, std::move(book));
  return changed;
}

// The state the steps share. It holds references to the caller's handle, plan and report, so it
// must not outlive the tidy_apply call that builds it. The steps pass results on through the disk
// and the report, and their order counts: originals are filed by the key in the item record, so
// persist and rekeys come first, and the plan names originals by their place before the day moves,
// so originals comes before days.
struct Apply {
  const LibraryWriteHandle& h;
  fs::path root;
  const Plan& plan;
  TidyReport& report;
  RecycleAction recycle;

  void stop(const fs::path& p, std::string reason) { report.stopped.push_back({p, std::move(reason)}); }
  fs::path abs(std::string_view rel) const { return root / fs::path(std::string(rel)); }

  // Writes an item record for each planned document that has none yet. A document that is gone, or
  // whose data already comes from an item.json, is skipped, which is what makes a second pass
  // harmless to finished entries.
  void persist() {
    for (const auto& rel : plan.persist) {
      const fs::path p = abs(rel);
      if (!exists_nf(p)) continue;
      auto loc = items::item_store_locate(p);
      auto loaded = items::item_json_read(loc);
      if (loaded.from_item_json) continue;
      std::optional<LibraryDir> holder;
      try {
        holder = open_in_library(root, loc.record.parent_path());
      } catch (const Error&) {
        stop(p, "这份文档的文件夹整理途中被换成了软链，没有整理");
        continue;
      }
      // Outside any try block, unlike the same call in rekeys: an Error here ends the run instead
      // of stopping one entry.
      library_path_inside(h, loc.record);
      const std::string text = item_record_render(items::item_record_to_json(loaded.record));
      detail::tidy_fault("persist");
      try {
        holder->write_named(loc.record.filename().string(), text, WriteMode::CreateNew);
      } catch (const Error& e) {
        // CreateNew does not overwrite, so a failure has two meanings. If the record is still
        // absent, the write itself failed and the run ends. If a record has appeared since the
        // check above, it is accepted when it carries the same key and counted as persisted; a
        // different or unreadable key stops this entry.
        if (!exists_nf(loc.record)) throw e.with(fmt::format("{} 写不下", loc.record.string()));
        const auto want = loaded.record.id.value_or(std::string());
        if (key_of_record(loc.record) != want) {
          stop(p, "这份的条目信息是整理途中别处写下的，键和整理时算的不一样，没有整理");
          continue;
        }
      }
      report.persisted.push_back(rel);
    }
  }

  // Gives a copied folder its own copies of the originals; false when it stopped.
  bool copy_originals(const Rekey& r, const fs::path& record) {
    // The old key's folder is only read, since the document that was copied still uses it. When
    // there is no such folder there is nothing to copy and the key may change.
    const fs::path old_dir = root / "originals" / r.old_key;
    auto st = stat_nf(old_dir);
    if (!st) return true;
    if (st->kind != platform::EntryKind::Folder) {
      stop(record, copy_not_folder_message(old_dir));
      return false;
    }
    std::vector<std::string> names;
    try {
      for (auto& n : platform::DirFd::open(old_dir).names()) {
        auto k = stat_nf(old_dir / n);
        // One subfolder or symlink refuses the whole copy, and this is settled before the first
        // file is written. Dot files are checked for their kind as well, but are not copied.
        if (!k || k->kind != platform::EntryKind::File) {
          stop(record, fmt::format("{} 里有子文件夹或软链，没有给这份副本换键", old_dir.string()));
          return false;
        }
        if (!n.starts_with(".")) names.push_back(std::move(n));
      }
    } catch (const std::system_error&) {
      stop(record, copy_not_folder_message(old_dir));
      return false;
    }
    std::sort(names.begin(), names.end());
    try {
      auto base = LibraryDir::require_real_dir(root);
      auto originals = folder_create_real(base, "originals");
      auto from = originals.open_rel(r.old_key);
      auto to = folder_create_real(originals, r.new_key);
      for (const auto& n : names) {
        const fs::path target = to.dir() / n;
        // An equal file is taken as copied by an earlier pass and skipped, so an interrupted copy
        // resumes at the first missing name. A differing one stops the entry without being
        // overwritten; files copied before it stay.
        if (exists_nf(target)) {
          if (!files_same_content(old_dir / n, target)) {
            stop(record, fmt::format("{} 已有一份内容不同的同名原件，没有覆盖", target.string()));
            return false;
          }
          continue;
        }
        try {
          library_file_copy(from, n, to, n);
        } catch (const Error& e) {
          stop(record, fmt::format("原件拷不过去（{}）：{}", (old_dir / n).string(), e.message()));
          return false;
        }
      }
    } catch (const Error& e) {
      stop(record, e.message());
      return false;
    }
    return true;
  }

  // Gives item records their new key. For a copied folder the originals are duplicated first and
  // the record is rewritten last, so a failed copy leaves the record on the old key, whose
  // originals are still in place.
  void rekeys() {
    for (const auto& r : plan.rekeys) {
      const fs::path record = abs(r.item_json);
      const fs::path folder = record.parent_path();
      if (!exists_nf(record)) continue;
      bool written = false;
      // Comparing this count afterwards shows whether the lambda stopped the entry, as it has
      // several exits and returns nothing. The lambda is there so that a return leaves only the
      // current entry.
      const size_t stops_before = report.stopped.size();
      [&] {
        try {
          open_in_library(root, folder);
        } catch (const Error&) {
          stop(record, "这份文档的文件夹整理途中被换成了软链，没有换键");
          return;
        }
        if (r.copied && !copy_originals(r, record)) return;
        try {
          library_path_inside(h, record);
        } catch (const Error& e) {
          stop(record, e.message());
          return;
        }
        std::string text;
        try {
          text = platform::read_file(record);
        } catch (const std::exception& e) {
          stop(record, fmt::format("读不出：{}", e.what()));
          return;
        }
        json j;
        try {
          j = json::parse(text);
        } catch (const std::exception& e) {
          stop(record, fmt::format("读不懂：{}", e.what()));
          return;
        }
        // A record that is not an object, or whose id is missing or not a string, counts as having
        // an empty key and goes through the same comparisons.
        const std::string id =
            j.is_object() && j.contains("id") && j["id"].is_string() ? j["id"].get<std::string>() : "";
        // Finished by an earlier pass: neither written nor stopped, so it appears nowhere in the
        // report. This test must precede the old-key test, which would otherwise report the
        // finished entry as changed by someone else.
        if (id == r.new_key) return;
        if (id != r.old_key) {
          stop(record, "这期间条目键被改过了，没有换");
          return;
        }
        j["id"] = r.new_key;
        try {
          detail::tidy_fault("rekey");
          // Only id was changed in the parsed record; its other fields are rendered back. The text
          // read above goes along as the expected content, so the replacement refers to the
          // version whose key was checked.
          library_file_replace(h, record, text, item_record_render(j));
          written = true;
        } catch (const Error& e) {
          stop(record, e.message());
        }
      }();
      if (written)
        report.rekeyed.emplace_back(library_rel_of(root, folder).value_or(folder.string()), r.new_key);
      else if (report.stopped.size() > stops_before)
        report.protected_keys.insert(r.new_key);
    }
  }

  // Moves originals out of the item folders. For docs/a/source/x.pdf going to originals/K1/x.pdf,
  // source is docs/a/source, item is docs/a and key is K1. Exact duplicates are collected and
  // recycled after the loop, then emptied source folders are pruned.
  void originals() {
    std::vector<PathMove> day_moves;
    for (const auto& m : plan.days) day_moves.push_back({m.from, m.to});
    const PathMap days = PathMap::build(day_moves);
    std::set<fs::path> emptied;
    std::vector<fs::path> removal;
    for (const auto& m : plan.originals) {
      const fs::path from = abs(m.from), to = abs(m.to);
      const fs::path source = from.parent_path(), item = source.parent_path();
      const std::string key = fs::path(m.to).parent_path().filename().string();
      // Noted before the existence checks, so that a folder emptied by a pass that stopped before
      // pruning is still pruned now.
      emptied.insert(source);
      const bool from_there = exists_nf(from), to_there = exists_nf(to);
      if (!from_there && !to_there) continue;
      std::optional<fs::path> record = item_record_present(h, item);
      // An earlier pass may have carried the item into its day folder already, so when the record
      // is not at the planned place it is looked up at the place the day moves give it.
      if (!record)
        if (auto rel = library_rel_of(root, item))
          if (auto moved = days.map(*rel)) record = item_record_present(h, abs(*moved));
      std::optional<std::string> now = record ? key_of_record(*record) : std::nullopt;
      // The original is filed only under the key its record holds right now. A missing or
      // unreadable record compares unequal too. This also runs when the file has already been
      // moved, because the key still has to be entered in protected_keys if the record no longer
      // matches.
      if (now != key) {
        if (!record && !from_there)
          stop(from, "这份文档已经不在原处了，它的原件没动，这次也不清");
        else if (!record)
          stop(from,
               fmt::format("这份文档已经不在原处了，它的原件留在 originals/{}/ 里没动，这次也不清", key));
        else if (!from_there)
          stop(from, fmt::format("这份文档改过，它的原件留在「原件」文件夹里（originals/{}/），没动。", key));
        else
          stop(from,
               "这份文档的条目键和整理时算的不一样了（被改过，或拷贝出来的副本还没换好键），原件先不挪、也不"
               "清");
        report.protected_keys.insert(key);
        continue;
      }
      if (!from_there) continue;
      std::optional<LibraryDir> src;
      try {
        src = open_in_library(root, source);
        // Only a plain file is moved; a symlink, a folder or a failed check ends in the stop
        // below.
        if (src->entry_kind(from.filename().string()) != EntryKind::File) src.reset();
      } catch (const Error&) {
        src.reset();
      }
      if (!src) {
        stop(from, "这份原件是软链，或所在的文件夹整理途中被换成了软链，没有挪");
        continue;
      }
      if (!to_there) {
        try {
          auto originals = folder_create_real(LibraryDir::require_real_dir(root), "originals");
          auto dir = folder_create_real(originals, key);
          detail::tidy_fault("original");
          try {
            src->move(from.filename().string(), dir, from.filename().string());
          } catch (const Error& e) {
            stop(from, fmt::format("挪不过去（{}）", e.message()));
            continue;
          }
        } catch (const Error& e) {
          stop(from, e.message());
          continue;
        }
        report.originals_moved.push_back({m.from, m.to});
        continue;
      }
      // Both places hold a file of this name. If the comparison fails, same stays false and both
      // files are kept.
      bool same = false;
      try {
        same = files_same_content(from, to);
      } catch (const Error&) {
      }
      if (same)
        removal.push_back(from);
      else
        stop(from, fmt::format("{} 已有一份内容不同的同名原件，两份都留着", to.string()));
    }
    // Recycling has to come before pruning, since a source folder that still holds a duplicate is
    // not empty.
    recycle_each(removal, recycle, report);
    folders_prune_empty(h, emptied, report);
  }

  // Settles the years first, then moves the entries. A year that cannot be used is put in blocked
  // with its message, and each planned move into that year is then stopped with that message
  // before anything of it is touched.
  void days() {
    const fs::path docs = root / "docs";
    std::map<std::string, std::string> blocked;
    for (const auto& year : plan.years) {
      if (is_archived_year(docs, year)) continue;
      if (year_folder_is_dated(docs, year)) {
        if (auto err = archive_year_record(h, root, year)) {
          stop(docs / year, fmt::format("补不上这一年的年份记录（{}），这一年没有整理", *err));
          blocked[year] = fmt::format("{} 年的年份记录没补上，这一天没有挪", year);
        } else {
          report.notes.push_back(
              {docs / year,
               "这个年份文件夹里只有 varo 按年月日分的文件夹，已认回来，之后的新素材也放进这里"});
        }
      } else {
        blocked[year] = own_year_folder_message(year);
      }
    }
    std::set<fs::path> emptied;
    for (const auto& m : plan.days) {
      const fs::path from = abs(m.from), to = abs(m.to);
      // to = docs/YYYY/YYYY-MM/YYYY-MM-DD[/name]
      std::vector<std::string> parts;
      for (const auto& c : fs::path(m.to)) parts.push_back(c.string());
      // For docs/2024/2024-05/2024-05-03 there are four parts and the whole day folder moves. A
      // fifth part, as in docs/2024/2024-05/2024-05-03/note, means a single item moves into the
      // day folder. At least four parts are required.
      const std::string year = parts[1], month = parts[2], day = parts[3];
      if (auto b = blocked.find(year); b != blocked.end()) {
        stop(from, b->second);
        continue;
      }
      const bool single = parts.size() == 5;
      // Recorded before the check for a finished move, so the old parent is offered for pruning
      // even if its last item left in an earlier pass.
      if (single) emptied.insert(from.parent_path());
      if (!exists_nf(from)) continue;
      if (exists_nf(to)) {
        stop(from, fmt::format("{} 已经有了，两边都留着、没有合并", to.string()));
        continue;
      }
      std::optional<LibraryDir> parent;
      try {
        parent = open_in_library(root, from.parent_path());
      } catch (const Error&) {
        stop(from, "这个文件夹所在的上级整理途中被换成了软链，没有挪");
        continue;
      }
      std::optional<LibraryDir> docs_dir;
      try {
        docs_dir = LibraryDir::require_real_dir(root).open_rel("docs");
      } catch (const Error&) {
        stop(from, fmt::format("{} 不是文件夹（软链不认），没有放进去", docs.string()));
        continue;
      }
      std::optional<LibraryDir> target;
      try {
        LibraryDir ydir = [&]() -> LibraryDir {
          // An existing year folder is used only if it is recorded as archived. This is asked
          // again here because the folder may have appeared after the years were settled above.
          if (exists_nf(docs / year)) {
            LibraryDir y = folder_create_real(*docs_dir, year);
            if (!is_archived_year(docs, year)) throw Error(own_year_folder_message(year));
            return y;
          }
          // The year record is written before the folder is made. A stop in between leaves a
          // record without a folder, which the next pass can complete; the reverse order could
          // leave a folder without a record, which the branch above refuses.
          if (auto err = archive_year_record(h, root, year)) throw Error(*err);
          try {
            docs_dir->make_dir(year);
          } catch (const Error& e) {
            // The folder was made by someone else since the check. The record just written would
            // mark it as an archived year, so it is taken back before the entry is stopped.
            if (is_fs_error(e, EEXIST)) {
              const fs::path rec = root / ".varo" / "archive-years" / year;
              try {
                LibraryDir::require_real_dir(root).open_rel(".varo/archive-years").remove_file(year);
              } catch (const Error& d) {
                throw Error(
                    fmt::format("库里已有你自己建的「{}」文件夹，这一年没有整理；刚记下的年份记录 {} "
                                "删不掉（{}），请先删掉它再整理",
                                year, rec.string(), d.message()));
              }
              throw Error(own_year_folder_message(year));
            }
            throw Error(fmt::format("建不出 {}：{}", (docs / year).string(), e.message()));
          }
          return folder_create_real(*docs_dir, year);
        }();
        LibraryDir mdir = folder_create_real(ydir, month);
        // A single item goes into the day folder, which is created if needed. A whole day folder
        // goes into the month folder and becomes the day folder itself, so that one is not created
        // beforehand.
        target = single ? folder_create_real(mdir, day) : mdir;
      } catch (const Error& e) {
        stop(from, e.message());
        continue;
      }
      try {
        // Opens the target right before the move so that a folder swapped in the meantime gets its
        // own message.
        target->open_fd();
      } catch (const Error&) {
        stop(from, "要挪进的年、月文件夹整理途中被换成了软链，没有挪");
        continue;
      }
      detail::tidy_fault("day");
      try {
        parent->move(from.filename().string(), *target, to.filename().string());
      } catch (const Error& e) {
        stop(from, fmt::format("挪不过去（{}）", e.message()));
        continue;
      }
      report.days_moved.push_back({m.from, m.to});
    }
    folders_prune_empty(h, emptied, report);
  }

  // Rewrites the sources of the planned cards. Each card must still hold the list the plan
  // recorded, so edits made since the plan are left as they are and reported.
  void cards(const PathMap& map) {
    uint64_t rewritten = 0;
    for (const auto& c : plan.cards) {
      const fs::path p = abs(c.path);
      std::string text;
      try {
        text = platform::read_file(p);
      } catch (const std::exception&) {
        stop(p, "无法读取，这一张的来源没有改");
        continue;
      }
      auto now = fm_sources_read(text);
      std::vector<std::string> mapped;
      for (const auto& s : c.before) mapped.push_back(map.map(s).value_or(s));
      // The list is compared with the expected result before it is compared with the old one.
      // Otherwise a card rewritten by an earlier pass would be reported as edited by someone else.
      if (now && *now == mapped) continue;
      if (!now || *now != c.before) {
        stop(p, "整理期间这张的来源被改过了，没有改");
        continue;
      }
      try {
        open_in_library(root, p.parent_path());
      } catch (const Error&) {
        stop(p, "这张卡片所在的文件夹整理途中被换成了软链，没有改");
        continue;
      }
      std::string after;
      switch (fm_sources_rewrite(text, map, after)) {
        case SourcesRewrite::Unrecognised:
          stop(p, "sources 的写法认不得，没有改");
          continue;
        case SourcesRewrite::NoChange:
          continue;
        case SourcesRewrite::Changed:
          break;
      }
      try {
        library_file_replace(h, p, text, after);
        ++rewritten;
      } catch (const Error& e) {
        stop(p, fmt::format("来源没改成：{}", e.message()));
      }
    }
    report.forwarded.emplace_back("卡片与专题的来源", rewritten);
  }

  // Does two things for each document with a local body: notes links into source/ that may have
  // broken because originals moved out, and rewrites the original file's path in the front matter
  // through the map. Cloud placeholders are skipped without being read.
  void bodies(const PathMap& map) {
    std::vector<PathMove> day_moves;
    for (const auto& m : plan.days) day_moves.push_back({m.from, m.to});
    const PathMap days = PathMap::build(day_moves);
    std::set<std::string> moved_items;
    for (const auto& m : plan.originals) {
      const std::string item = fs::path(m.from).parent_path().parent_path().generic_string();
      // The day moves have run by now, so an original that stayed behind is looked for under its
      // item's new place. For the same reason moved_items holds the new item folders, which is
      // what the scan below finds.
      const std::string from = days.map(m.from).value_or(m.from);
      // Only originals that did go: their bodies' links into source/ may break.
      if (exists_nf(abs(from)) || !exists_nf(abs(m.to))) continue;
      moved_items.insert(days.map(item).value_or(item));
    }
    const fs::path docs = root / "docs", canon = canonical_path_lenient(root);
    uint64_t rewritten = 0;
    for (const auto& d : items::docs_scan(docs).documents) {
      if (!d.has_body || d.body_stamp.placeholder || is_cloud_placeholder(d.body)) continue;
      auto folder = library_rel_of(root, d.body.parent_path());
      if (folder && moved_items.count(*folder)) {
        try {
          const std::string text = platform::read_file(d.body);
          if (text.find("](source/") != std::string::npos || text.find("](./source/") != std::string::npos)
            report.notes.push_back(
                {d.body, "正文里有指到 source/ 的链接。原件已挪到库里的「原件」文件夹，这个链接可能断了"});
        } catch (const std::exception&) {
        }
      }
      std::string head;
      try {
        head = platform::DirFd::open(d.body.parent_path()).read_prefix(d.body.filename().string(), 65536);
      } catch (const std::exception&) {
        stop(d.body, "无法读取，这份的原文件路径没有看");
        continue;
      }
      auto value = fm_source_file_read(head);
      // The prefix normally covers the front matter, which spares reading long bodies. A full
      // 65536 bytes that open with "---" but give no value may have been cut inside the front
      // matter, so only then is the whole file read.
      if (!value && head.size() >= 65536 && head.starts_with("---")) {
        try {
          value = fm_source_file_read(platform::read_file(d.body));
        } catch (const std::exception&) {
          stop(d.body, "无法读取，这份的原文件路径没有看");
          continue;
        }
      }
      if (!value) continue;
      const std::optional<std::string> mapped = map.map_source_value(root, canon, *value);
      if (!mapped) continue;
      std::string text;
      try {
        text = platform::read_file(d.body);
      } catch (const std::exception&) {
        stop(d.body, "无法读取，这份的原文件路径没有改");
        continue;
      }
      // The value came from an earlier read. It is taken again from the full text about to be
      // rewritten, and a difference means the file was edited meanwhile.
      if (fm_source_file_read(text) != value) {
        stop(d.body, "整理期间这份的原文件路径被改过了，没有改");
        continue;
      }
      auto after = fm_source_file_set(text, *mapped);
      if (!after) continue;
      try {
        library_file_replace(h, d.body, text, *after);
        ++rewritten;
      } catch (const Error& e) {
        stop(d.body, fmt::format("原文件路径没改成：{}", e.message()));
      }
    }
    report.forwarded.emplace_back("正文的原文件路径", rewritten);
  }
};

}  // namespace

void tidy_apply(const LibraryWriteHandle& h, const fs::path& root, const Plan& plan,
                const std::vector<RepathHook>& hooks, const RecycleAction& recycle,
                const TidyProgress& progress, TidyReport& report) {
  Apply a{h, root, plan, report, recycle};
  // The folder check runs before each stage, since docs or .varo could be swapped while the
  // previous one worked. An empty progress function is allowed and must be tested, because calling
  // it would throw.
  auto stage = [&](int n) {
    tidy_guard_dirs(root);
    if (progress) progress(n);
  };
  stage(1);
  a.persist();
  a.rekeys();
  stage(2);
  a.originals();
  stage(3);
  a.days();
  stage(4);
  // Taken after the moves, not at the start. When it is empty nothing has to follow, and the
  // forwarding to the index, ledger, cards, bodies and hooks is skipped.
  const PathMap map = tidy_moves_known(root, plan);
  std::optional<IndexHandle> index;
  if (!map.empty()) {
    varo_folder_check(h);
    detail::tidy_fault("forward");
    std::vector<std::pair<std::string, std::string>> pairs;
    // The index is given paths below docs/, so the five characters of "docs/" are cut: docs/a/a.md
    // becomes a/a.md. Pairs that lead into originals/ are left out.
    for (const auto& p : map.pairs())
      if (p.from.starts_with("docs/") && p.to.starts_with("docs/"))
        pairs.emplace_back(p.from.substr(5), p.to.substr(5));
    index.emplace(index_open(root));
    bool changed = false;
    // Failures in the index, the ledger and the hooks are rethrown with context instead of
    // becoming stopped entries, so they end the run and leave the plan file for another attempt.
    try {
      if (!pairs.empty()) changed = opens_forward(index->db, root, index->library_id, pairs);
    } catch (const Error& e) {
      throw e.with("索引的「最近打开」没改成");
    }
    report.forwarded.emplace_back("最近打开", changed ? pairs.size() : 0);
    // Asked first so that a library without a ledger is not opened for one.
    if (cloud_tasks_present(root)) {
      std::optional<CloudTaskStore> store;
      try {
        store.emplace(cloud_tasks_open(root));
      } catch (const Error& e) {
        throw e.with("打不开云端任务账");
      }
      report.forwarded.emplace_back("云端任务账", cloud_tasks_repoint(*store, map));
    }
    a.cards(map);
    a.bodies(map);
    for (const auto& hook : hooks) {
      try {
        hook.forward(root, map);
      } catch (const Error& e) {
        throw e.with(hook.name + "没改成");
      }
      // This count is the number of pairs handed to the hook, not the number of entries it
      // changed.
      report.forwarded.emplace_back(hook.name, map.pairs().size());
    }
  }
  tidy_guard_dirs(root);
  varo_folder_check(h);
  // Opened here if forwarding was skipped, otherwise reused. The sync runs even without moves,
  // because persist and rekeys may have written item records.
  if (!index) index.emplace(index_open(root));
  index_sync_retrying(*index);
}

}  // namespace varo::library
