/*
 * Turns a tree of folders into a flat list of documents, each joined with its record and with the
 * versions and exports made from it. Every folder is listed once and sorted by name; its files are
 * then matched to each other purely by name, without opening them. Sub-folders are walked by the
 * same function, on the shared pool or inline, each into an output of its own that the parent
 * merges. Folders that fail to list are collected in the output and do not stop the walk.
 */
#include "core/items/docs_scan.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "core/exec/executor.h"
#include "core/items/dated_folders.h"
#include "core/items/location.h"
#include "core/items/text_util.h"
#include "core/items/url_parts.h"
#include "core/schema/library_paths.h"
#include "libs/platform/dir_handle.h"

namespace varo::items {

namespace fs = std::filesystem;

namespace {

// An entry that is neither a folder nor a regular file stays Other, and the walk makes no job,
// document or derived file of it.
enum class EntryKind { Folder, File, Other };

struct Entry {
  std::string name;
  fs::path path;
  EntryKind kind = EntryKind::Other;
  FileStamp stamp;
};

// One look per file (none per folder), relative to the open folder: the walk
// of a large library is mostly these looks.
std::vector<Entry> list_folder(const fs::path& folder, DocsWalkOutput& out) {
  std::vector<Entry> entries;
  int error = 0;
  std::vector<platform::FolderEntry> listed = platform::folder_entries(folder, error);
  bool reported = false;
  if (error != 0 && listed.empty()) {
    // A folder that no longer exists is not an error here. When a listing fails partway, the
    // entries already read are kept and the folder is reported further down.
    if (error != ENOENT) out.unreadable.push_back(folder);
    return entries;
  }
  for (auto& le : listed) {
    // Names that are not valid UTF-8 are left out without a report.
    if (!utf8_valid(le.name)) continue;
    if (le.error != 0) {
      // One report per folder is enough, however many of its entries fail.
      if (!reported) out.unreadable.push_back(folder), reported = true;
      continue;
    }
    Entry e{le.name, folder / le.name, EntryKind::Other, {}};
    if (le.stat.kind == platform::EntryKind::Folder) {
      e.kind = EntryKind::Folder;
    } else if (le.stat.kind == platform::EntryKind::File && le.stat.regular) {
      e.kind = EntryKind::File;
      e.stamp.size = le.stat.size;
      e.stamp.modified_ns = le.stat.mtime_ns;
    }
    entries.push_back(std::move(e));
  }
  if (error != 0 && !reported) out.unreadable.push_back(folder);
  // The walk relies on this order: it looks records up by binary search and emits documents in the
  // order of the entries.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

bool ends_with(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

// The derived version a Markdown file name stands for: (base, kind, extra).
std::optional<std::tuple<std::string, DerivedKind, std::string>> derived_md(
    std::string_view name, const std::set<std::string>& names) {
  if (!ends_with(name, ".md")) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - 3);
  auto us = stem.rfind('_');
  // Both sides of the last underscore need text, so _en.md and Paper_.md are not versions of
  // anything.
  if (us == std::string_view::npos || us == 0 || us + 1 == stem.size()) return std::nullopt;
  std::string base(stem.substr(0, us));
  std::string_view kind_text = stem.substr(us + 1);
  // Only the part before the first dash picks the kind, so Paper_lint-2.md still counts as lint. A
  // language code has to match the whole text after the underscore.
  std::string_view head = kind_text.substr(0, kind_text.find('-'));
  std::optional<DerivedKind> kind;
  std::string extra;
  if (head == "improved")
    kind = DerivedKind::Improved;
  else if (head == "summary")
    kind = DerivedKind::Summary;
  else if (head == "lint")
    kind = DerivedKind::Lint;
  else if (head == "t2s")
    kind = DerivedKind::T2s;
  else
    for (std::string_view lang : {"zh", "en", "ja", "ko", "fr", "de", "es", "ru"})
      if (kind_text == lang) kind = DerivedKind::Translation, extra = std::string(lang);
  // The base must exist in the same folder: without Paper.md beside it, Paper_en.md is a document
  // in its own right.
  if (!kind || !names.count(base + ".md")) return std::nullopt;
  return std::make_tuple(base, *kind, extra);
}

// Accepts 2 to 999 without a leading zero. The length and digit checks run first, so stoi cannot
// throw.
bool copy_number(std::string_view s) {
  if (s.empty() || s.size() > 3 || !is_ascii_digits(s) || s[0] == '0') return false;
  int v = std::stoi(std::string(s));
  return v >= 2 && v <= 999;
}

// Finds the stem of the Markdown file an export belongs to. An exact match wins; otherwise the
// name must end in 14 digits, perhaps followed by a copy number. Paper20240501123456-2.pdf first
// loses -2, then its last 14 characters, which leaves Paper, accepted if names holds Paper.md.
std::optional<std::string> export_base(std::string_view name, const std::set<std::string>& names) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string stem(name.substr(0, dot));
  std::string ext = ascii_lower(name.substr(dot + 1));
  if (ext != "pdf" && ext != "docx" && ext != "epub" && ext != "html") return std::nullopt;
  if (names.count(stem + ".md")) return stem;
  std::vector<std::string> candidates;
  if (auto dash = stem.rfind('-');
      dash != std::string::npos && copy_number(std::string_view(stem).substr(dash + 1)))
    candidates.push_back(stem.substr(0, dash));
  candidates.push_back(stem);
  for (const auto& c : candidates) {
    // A name of 14 characters or fewer would leave no base in front of the digits.
    if (c.size() <= 14) continue;
    std::string_view tail = std::string_view(c).substr(c.size() - 14);
    if (!is_ascii_digits(tail)) continue;
    std::string base = c.substr(0, c.size() - 14);
    if (names.count(base + ".md")) return base;
  }
  return std::nullopt;
}

std::string child_position(std::string_view position, std::string_view name) {
  return position.empty() ? std::string(name) : std::string(position) + "/" + std::string(name);
}

// Each child fills its own output, so tasks running side by side never append to the same vectors.
struct FolderResult {
  DocsWalkOutput out;
  bool item = false;
};

FolderResult walk_child(const fs::path& docs, const fs::path& folder, const std::string& position,
                        bool on_pool) {
  FolderResult r;
  r.item = docs_walk_folder(docs, folder, position, r.out, on_pool);
  return r;
}

}  // namespace

// Files are grouped before any job is made, because whether a Markdown file is a document or a
// version depends on all the names in the folder. Jobs then run in two loops: the first starts or
// runs the sub-folders, the second collects everything in name order.
bool docs_walk_folder(const fs::path& docs, const fs::path& folder, std::string_view position,
                      DocsWalkOutput& out, bool on_pool) {
  std::vector<Entry> entries = list_folder(folder, out);
  std::set<std::string> names;
  for (const auto& e : entries)
    if (e.kind == EntryKind::File) names.insert(e.name);

  std::map<std::string, std::vector<DerivedFile>> groups;
  std::set<std::string> derived_names;
  for (const auto& e : entries) {
    if (e.kind != EntryKind::File) continue;
    if (auto d = derived_md(e.name, names)) {
      auto& [base, kind, extra] = *d;
      groups[base].push_back(DerivedFile{kind, extra, e.path});
      derived_names.insert(e.name);
    } else if (!ends_with(e.name, ".md")) {
      if (auto base = export_base(e.name, names)) {
        auto dot = e.name.rfind('.');
        groups[*base].push_back(
            DerivedFile{DerivedKind::Export, ascii_lower(e.name.substr(dot + 1)), e.path});
      }
    }
  }

  bool item_folder = is_item_folder_position(docs, position, names.count("item.json") > 0);

  struct Job {
    bool folder = false;
    // Points into entries, which must not change while jobs are in use.
    const Entry* entry = nullptr;
    std::string position;
  };
  std::vector<Job> jobs;
  for (const auto& e : entries) {
    if (!e.name.empty() && e.name[0] == '.') continue;
    if (e.name == "images") continue;
    // These names are skipped in item folders only; a folder such as misc/source is walked like
    // any other.
    if (item_folder && (e.name == "source" || ends_with(e.name, "（重新转换前的旧稿）"))) continue;
    if (e.kind == EntryKind::Folder)
      jobs.push_back({true, &e, child_position(position, e.name)});
    else if (e.kind == EntryKind::File && ends_with(e.name, ".md") && !derived_names.count(e.name))
      jobs.push_back({false, &e, {}});
  }

  size_t folder_jobs = std::count_if(jobs.begin(), jobs.end(), [](const Job& j) { return j.folder; });
  std::vector<std::optional<Executor::Task<FolderResult>>> tasks(jobs.size());
  std::vector<std::optional<FolderResult>> inline_results(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i].folder) continue;
    const fs::path path = jobs[i].entry->path;
    const std::string pos = jobs[i].position;
    // Sub-folders go to the process's pool; the merge below keeps name order, so the result never
    // depends on timing.
    if (on_pool && folder_jobs >= 2)
      tasks[i] = Executor::shared().submit([docs, path, pos] { return walk_child(docs, path, pos, true); });
    else
      inline_results[i] = walk_child(docs, path, pos, on_pool);
  }

  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& j = jobs[i];
    if (!j.folder) {
      const Entry& e = *j.entry;
      ScannedDoc d;
      d.body = e.path;
      d.folder_rel = std::string(position);
      d.body_rel = child_position(position, e.name);
      d.record = record_path_of_body(e.path);
      d.body_stamp = e.stamp;
      std::string record_name = d.record.filename().string();
      auto it = std::lower_bound(entries.begin(), entries.end(), record_name,
                                 [](const Entry& a, const std::string& n) { return a.name < n; });
      // The name alone is not enough: the full path must match too, so that the stamp belongs to
      // the very file d.record names. Without a match record_stamp stays empty.
      if (it != entries.end() && it->name == record_name && it->path == d.record &&
          it->kind == EntryKind::File)
        d.record_stamp = it->stamp;
      // Safe to cut three characters, since file jobs are made only for names ending in .md.
      std::string stem = e.name.substr(0, e.name.size() - 3);
      if (auto g = groups.find(stem); g != groups.end()) {
        d.derived = std::move(g->second);
        groups.erase(g);
      }
      out.documents.push_back(std::move(d));
      continue;
    }
    // Exactly one of the two slots is filled for a folder job; get waits for a task that is still
    // running.
    FolderResult r = tasks[i] ? tasks[i]->get() : std::move(*inline_results[i]);
    for (auto& d : r.out.documents) out.documents.push_back(std::move(d));
    for (auto& u : r.out.unreadable) out.unreadable.push_back(std::move(u));
    // Only direct children of docs are listed here, and only those that are not items themselves.
    if (position.empty() && !r.item) out.top_folders.push_back(j.entry->name);
  }

  // An item folder with item.json but no Markdown file of its own name still yields a document,
  // placed after those of its children. For 2024-05-01/Rec, last is Rec and the missing body is
  // Rec.md.
  if (item_folder) {
    std::string_view last =
        position.substr(position.rfind('/') == std::string_view::npos ? 0 : position.rfind('/') + 1);
    auto rec = std::find_if(entries.begin(), entries.end(), [](const Entry& e) {
      return e.name == "item.json" && e.kind == EntryKind::File;
    });
    if (!names.count(std::string(last) + ".md") && rec != entries.end()) {
      ScannedDoc d;
      d.body = folder;
      d.body_rel = std::string(position);
      d.folder_rel = std::string(position);
      d.record = folder / "item.json";
      d.record_stamp = rec->stamp;
      d.has_body = false;
      out.documents.push_back(std::move(d));
    }
  }
  return item_folder;
}

DocsWalkOutput docs_scan(const fs::path& docs) {
  DocsWalkOutput out;
  docs_walk_folder(docs, docs, "", out);
  std::sort(out.unreadable.begin(), out.unreadable.end());
  out.unreadable.erase(std::unique(out.unreadable.begin(), out.unreadable.end()), out.unreadable.end());
  return out;
}

}  // namespace varo::items
