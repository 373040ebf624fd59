// The careful file operations a tidy changes a library with, the end-of-tidy
// upkeep of unused originals and year records, and the reclaim of landings
// that dead conversions left registered.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/items/item_file.h"
#include "core/landing/folders.h"
#include "core/landing/landing.h"
#include "core/library/edit/edit.h"
#include "core/library/files.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/library/text.h"
#include "core/library/tidy/tidy.h"
#include "core/library/tidy/tidy_fs.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::library {

namespace {

using namespace tidy_fs;

bool leftover_temp_name(std::string_view n) {
  // "." digits "-" KEY ".tmp"
  if (!n.starts_with(".") || !n.ends_with(".tmp")) return false;
  n.remove_prefix(1);
  n.remove_suffix(4);
  size_t digits = 0;
  while (digits < n.size() && n[digits] >= '0' && n[digits] <= '9') ++digits;
  if (digits == 0 || digits >= n.size() || n[digits] != '-') return false;
  return is_item_key(n.substr(digits + 1));
}

std::optional<std::string> record_key(const fs::path& record) {
  auto id = items::item_record_read(record).record.id;  // none unless read
  if (id && is_item_key(*id)) return id;
  return std::nullopt;
}

std::vector<std::string> sorted_names(const fs::path& dir) {
  auto fd = platform::DirFd::open(dir);
  auto names = fd.names();
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string own_year_folder_message(std::string_view year) {
  return fmt::format("库里已有你自己建的「{}」文件夹，这一年没有整理；把它改个名再整理", year);
}

std::string copy_not_folder_message(const fs::path& p) {
  return fmt::format("{} 不是文件夹（软链等），没有给这份副本换键", p.string());
}

std::optional<std::string> archive_year_record(const LibraryWriteHandle& h, const fs::path& root,
                                               std::string_view year) {
  try {
    library_path_inside(h, root / "docs");
  } catch (const Error& e) {
    return fmt::format("记不下年份 {}：{}", year, e.alternate());
  }
  if (!is_year4(year)) return fmt::format("记不下年份 {}：不是年份", year);
  std::optional<LibraryDir> years;
  try {
    auto varo = LibraryDir::require_real_dir(root).open_rel(".varo");
    years = folder_create_real(varo, "archive-years");
  } catch (const Error& e) {
    return fmt::format("记不下年份 {}：{}", year, e.message());
  }
  const fs::path marker = years->dir() / std::string(year);
  try {
    years->write_named(year, "", WriteMode::CreateNew);
    return std::nullopt;
  } catch (const Error& e) {
    if (!is_fs_error(e, EEXIST)) return fmt::format("记不下年份 {}：{}", year, e.message());
  }
  try {
    if (years->entry_kind(year) == EntryKind::File) return std::nullopt;
  } catch (const Error& e) {
    return fmt::format("记不下年份 {}：{} 打不开（{}）", year, marker.string(), e.message());
  }
  return fmt::format("记不下年份 {}：{} 不是记录文件", year, marker.string());
}

LibraryDir folder_create_real(const LibraryDir& parent, std::string_view name) {
  const fs::path p = parent.dir() / std::string(name);
  try {
    parent.make_dir(name);
  } catch (const Error& e) {
    if (!is_fs_error(e, EEXIST)) throw Error(fmt::format("建不出 {}：{}", p.string(), e.message()));
  }
  EntryKind k;
  try {
    k = parent.entry_kind(name);
  } catch (const Error& e) {
    throw Error(fmt::format("建不出 {}：{}", p.string(), e.message()));
  }
  if (k != EntryKind::Folder) throw Error(fmt::format("{} 不是文件夹（软链不认），没有放进去", p.string()));
  try {
    return parent.open_rel(name);
  } catch (const Error&) {
    throw Error(fmt::format("{} 不是文件夹（软链不认），没有放进去", p.string()));
  }
}

void library_file_copy(const LibraryDir& from, std::string_view name, const LibraryDir& to,
                       std::string_view new_name) {
  if (!segment_ok(name) || !segment_ok(new_name)) throw Error("文件名不是单独一段");
  auto src_fd = from.open_fd();
  if (src_fd.stat(name).kind != platform::EntryKind::File)
    throw Error(fmt::format("{} 不是普通文件", (from.dir() / std::string(name)).string()));
  const std::string temp = fmt::format(".{}-{}.tmp", platform::current_pid(), item_key_new());
  auto dst_fd = to.open_fd();
  try {
    dst_fd.write_new(temp, "");
  } catch (const std::system_error& e) {
    throw fs_error(e, (to.dir() / temp).string());
  }
  const fs::path temp_path = to.dir() / temp;
  try {
    std::ifstream in(from.dir() / std::string(name), std::ios::binary);
    std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
    if (!in || !out) throw Error(fmt::format("{} 打不开", (from.dir() / std::string(name)).string()));
    std::vector<char> buf(1 << 16);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      if (in.gcount() > 0 && !out.write(buf.data(), in.gcount())) throw Error("写不进去");
    }
    if (in.bad()) throw Error("读不全");
    out.close();
    if (!out) throw Error("写不进去");
    platform::append_synced(temp_path, "");
    to.move(temp, to, new_name);
  } catch (...) {
    try {
      dst_fd.unlink(temp);
    } catch (...) {
      // Best effort: a failed cleanup must not hide the outcome already decided.
    }
    try {
      throw;
    } catch (const Error&) {
      throw;
    } catch (const std::exception& e) {
      throw Error(e.what());
    }
  }
}

bool files_same_content(const fs::path& a, const fs::path& b) {
  auto sa = stat_nf(a), sb = stat_nf(b);
  if (!sa || !sb || sa->kind != platform::EntryKind::File || sb->kind != platform::EntryKind::File)
    return false;
  std::error_code e1, e2;
  const auto na = fs::file_size(a, e1), nb = fs::file_size(b, e2);
  if (e1 || e2 || na != nb) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa) throw Error(fmt::format("{} 打不开", a.string()));
  if (!fb) throw Error(fmt::format("{} 打不开", b.string()));
  std::vector<char> x(65536), y(65536);
  while (true) {
    fa.read(x.data(), static_cast<std::streamsize>(x.size()));
    const auto n = fa.gcount();
    if (fa.bad()) throw Error(fmt::format("{} 读不全", a.string()));
    if (n == 0) break;
    fb.read(y.data(), n);
    if (fb.gcount() != n || !std::equal(x.begin(), x.begin() + n, y.begin())) return false;
  }
  char c;
  fb.read(&c, 1);
  if (fb.bad()) throw Error(fmt::format("{} 读不全", b.string()));
  return fb.gcount() == 0;
}

void folders_prune_empty(const LibraryWriteHandle& h, const std::set<fs::path>& folders, TidyReport& report) {
  const fs::path root = require_in_library(h);
  // Deepest first, so that a parent emptied by its child's removal goes too.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const fs::path& folder = *it;
    if (!library_rel_of(root, folder)) continue;
    if (!stat_nf(folder.parent_path())) continue;
    std::optional<LibraryDir> parent;
    try {
      parent = open_in_library(root, folder.parent_path());
    } catch (const Error&) {
      report.stopped.push_back({folder, "这个文件夹整理途中被换成了软链，没有删"});
      continue;
    }
    const std::string name = folder.filename().string();
    try {
      parent->remove_dir(name);
      continue;
    } catch (const Error&) {
    }
    auto st = stat_nf(folder);
    if (st && st->kind == platform::EntryKind::Link) {
      report.stopped.push_back({folder, "这个文件夹整理途中被换成了软链，没有删"});
      continue;
    }
    if (!st) continue;
    bool visible = false, listed = true;
    try {
      for (const auto& n : platform::DirFd::open(folder).names())
        if (!n.starts_with(".")) visible = true;
    } catch (const std::system_error& e) {
      if (e.code().value() == ENOENT) continue;
      listed = false;
    }
    if (visible || !listed) {
      const bool covered = std::any_of(report.stopped.begin(), report.stopped.end(),
                                       [&](const TidyEntry& s) { return path_within(folder, s.path); });
      if (!covered) report.stopped.push_back({folder, "整理途中这里又放进了东西，没有挪；再整理一次"});
    } else {
      report.notes.push_back({folder, "这个文件夹只剩下隐藏文件，没有删；可以自己删掉"});
    }
  }
}

void recycle_each(const std::vector<fs::path>& paths, const RecycleAction& recycle, TidyReport& report) {
  for (const auto& p : paths) {
    try {
      recycle(p);
      report.removed.push_back(p);
    } catch (const std::exception& e) {
      report.stopped.push_back({p, fmt::format("没能移进{}：{}", "回收站", e.what())});
    }
  }
}

std::optional<fs::path> item_record_present(const LibraryWriteHandle& h, const fs::path& folder) {
  try {
    auto dir = open_in_library(require_in_library(h), folder);
    if (dir.entry_kind("item.json") == EntryKind::Missing) return std::nullopt;
    return folder / "item.json";
  } catch (const Error&) {
    return std::nullopt;
  }
}

void library_file_replace(const LibraryWriteHandle& h, const fs::path& path, std::string_view expected,
                          std::string_view content) {
  const fs::path root = require_in_library(h);
  auto rel = library_rel_of(root, path);
  if (!rel) throw Error("不在库里");
  auto [dir, name] = LibraryDir::require_real_dir(root).open_parent_rel(*rel);
  dir.write_named(name, content, WriteMode::ReplaceIfUnchanged, expected);
}

void varo_folder_check(const LibraryWriteHandle& h) {
  const fs::path root = require_in_library(h);
  try {
    LibraryDir::require_real_dir(root).open_rel(".varo");
  } catch (const Error& e) {
    throw Error(
        fmt::format("整理途中 {} 被换掉了（不是文件夹，或是软链），整理已停下。查清楚后再整理一次（{}）",
                    varo_dir_of(root).string(), e.message()));
  }
}

// --- upkeep -----------------------------------------------------------------

bool item_keys_collect(const fs::path& folder, std::set<std::string>& keys, TidyReport& report) {
  const char* tail = "，这次没有清理没人认的原件";
  std::vector<std::string> names;
  try {
    names = sorted_names(folder);
  } catch (const std::system_error&) {
    report.notes.push_back({folder, "这个文件夹无法读取，这次没有清理没人认的原件"});
    return false;
  }
  bool complete = true;
  for (const auto& n : names) {
    const fs::path p = folder / n;
    std::optional<platform::EntryStat> st;
    try {
      st = platform::stat_no_follow(p);
    } catch (const std::system_error&) {
      report.notes.push_back({p, "读不出它是什么，这次没有清理没人认的原件"});
      complete = false;
      continue;
    }
    if (!st) continue;  // gone meanwhile
    if (st->kind == platform::EntryKind::Link) {
      std::error_code ec;
      if (fs::is_directory(p, ec)) {
        report.notes.push_back({p, "这是指到别处的软链文件夹，里面的文档没有看，这次没有清理没人认的原件"});
        complete = false;
        continue;
      }
    }
    if (n == "item.json" || n.ends_with(".item.json")) {
      std::optional<std::string> reason;
      if (st->kind != platform::EntryKind::File)
        reason = "这份条目信息不是普通文件（软链等）";
      else if (is_cloud_placeholder(p))
        reason = "这份条目信息还在云端没下到本机";
      else if (auto k = record_key(p))
        keys.insert(*k);
      else
        reason = "这份条目信息读不懂";
      if (reason) {
        report.notes.push_back({p, *reason + tail});
        complete = false;
      }
      continue;
    }
    if (st->kind == platform::EntryKind::Folder && !item_keys_collect(p, keys, report)) complete = false;
  }
  return complete;
}

void tidy_housekeeping(const fs::path& root, const UpkeepMode& mode, TidyReport& report) {
  const fs::path docs = root / "docs", originals = root / "originals";
  const bool apply = mode.handle != nullptr;
  // Orphaned originals and leftovers of interrupted copies.
  if (real_folder(originals)) {
    std::set<std::string> used;
    const bool known = item_keys_collect(docs, used, report);
    std::vector<fs::path> candidates;
    std::vector<std::string> names;
    try {
      names = sorted_names(originals);
    } catch (const std::system_error&) {
    }
    for (const auto& n : names) {
      const fs::path folder = originals / n;
      if (!real_folder(folder) || n.starts_with(".")) continue;
      if (!is_item_key(n)) {
        report.notes.push_back({folder, "「原件」文件夹里有不是 varo 放的东西，没有动"});
        continue;
      }
      if (!known || used.count(n) || report.protected_keys.count(n)) {
        try {
          for (const auto& f : sorted_names(folder))
            if (leftover_temp_name(f) && regular_file(folder / f)) candidates.push_back(folder / f);
        } catch (const std::system_error&) {
        }
        continue;
      }
      candidates.push_back(folder);
    }
    if (apply)
      recycle_each(candidates, mode.recycle, report);
    else
      report.removed.insert(report.removed.end(), candidates.begin(), candidates.end());
  }
  // Year records whose year folder is gone, or holds the user's things.
  const fs::path years = root / ".varo" / "archive-years";
  if (real_folder(years)) {
    std::vector<std::string> names;
    try {
      names = sorted_names(years);
    } catch (const std::system_error&) {
    }
    for (const auto& n : names) {
      const fs::path rec = years / n;
      if (!is_year4(n)) {
        report.notes.push_back({rec, "这不是 varo 记的年份，没有动"});
        continue;
      }
      if (!regular_file(rec)) continue;
      const fs::path year_dir = docs / n;
      if (!stat_nf(year_dir)) {
        if (apply) {
          try {
            LibraryDir::require_real_dir(root).open_rel(".varo/archive-years").remove_file(n);
          } catch (const Error& e) {
            report.stopped.push_back({rec, fmt::format("删不掉这条年份记录：{}", e.message())});
          }
        } else {
          report.notes.push_back({rec, "这一年的文件夹已经不在了，整理时会删掉这条记录"});
        }
        continue;
      }
      bool foreign = !real_folder(year_dir);
      if (!foreign) {
        try {
          for (const auto& m : sorted_names(year_dir))
            if (m.size() != 7 || !m.starts_with(n + "-") || !real_folder(year_dir / m)) foreign = true;
        } catch (const std::system_error&) {
          foreign = true;
        }
      }
      if (foreign)
        report.notes.push_back({year_dir, "这个年份文件夹里有不是按月分的东西，可能是你自己放的，没有动"});
    }
  }
  // Year folders laid out by month that no record claims.
  std::vector<std::string> tops;
  try {
    tops = sorted_names(docs);
  } catch (const std::system_error&) {
  }
  for (const auto& n : tops) {
    const fs::path year_dir = docs / n;
    if (!is_year4(n) || !real_folder(year_dir) || is_archived_year(docs, n) || year_folder_is_dated(docs, n))
      continue;
    std::vector<std::string> months;
    try {
      months = sorted_names(year_dir);
    } catch (const std::system_error&) {
      continue;
    }
    bool by_month = !months.empty();
    for (const auto& m : months)
      if (m.size() != 7 || !m.starts_with(n + "-") || !real_folder(year_dir / m)) by_month = false;
    if (by_month)
      report.notes.push_back(
          {year_dir,
           "这个年份文件夹按年月分着，但库里没有记录说它是 varo 建的。已当作你自己的文件夹，没有动"});
  }
}

// --- reclaiming dead landings -------------------------------------------------

std::vector<std::string> paths_sort_dedup(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

PendingReclaim pending_reclaim(const WriteHandle& h, const fs::path& root) {
  PendingReclaim out;
  if (!h || !h->root() || !real_folder(root)) return out;
  const fs::path docs = root / "docs";
  // The landing's own recovery settles what dead runs left; living runs'
  // registrations are never touched.
  std::ostringstream quiet;
  auto r = landing::interrupted_landings_recover(h, docs, quiet);
  out.reclaimed = r.reclaimed;
  out.kept = r.changed_elsewhere;
  out.left = r.left_with_subfolder;
  out.in_flight = !pending_landings_scan(docs).in_flight.empty();
  return out;
}

}  // namespace varo::library
