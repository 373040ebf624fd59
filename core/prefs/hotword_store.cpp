/*
 * Keeps each hot-word list in two files: a JSON table under v2 that holds the words, and a legacy
 * file that ends up with only the name, the star and an upgrade notice. hotwords_load reads both,
 * merges them and records in sync what still has to be written. hotwords_open repairs such
 * differences while reading, and hotwords_change applies an edit. Both take the lock and load
 * again or for the first time under it before they save; hotwords_load itself takes no lock.
 */
#include "core/prefs/hotword_store.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "core/error/builders.h"
#include "core/fs/safe_files.h"
#include "core/prefs/pref_errors.h"
#include "core/prefs/pref_text.h"

namespace varo::prefs {

namespace fs = std::filesystem;

namespace {

const char* const kLockMessage =
    "没能锁定本机热词表，为免和另一个 varo 同时改互相覆盖，这次没有保存，请稍后再试";

fs::path table_path(const fs::path& folder, const std::string& slug) {
  return folder / "v2" / (slug + ".json");
}

// The slug becomes part of file names, so hotwords_load checks it before building a path.
void check_slug(const std::string& slug) {
  if (!is_slug(slug)) throw pref_error(kInvalid, "文件名不是合法的 slug（只能用小写字母、数字和 -）");
}

void create_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw pref_error_io(fmt::format("创建 {} 失败", dir.string()), Error::of(IoError::from(ec)));
}

void write_table_file(const fs::path& folder, const std::string& slug, const std::string& bytes) {
  create_dir(folder / "v2");
  fs::path p = table_path(folder, slug);
  try {
    write_atomic_pid_temp(p, bytes);
  } catch (const Error& e) {
    throw pref_error_io(fmt::format("写入 {} 失败", p.string()), e);
  }
}

// Replaces the legacy file's content. If that still holds words, they must already be in the table
// file, or they are lost.
void write_notice(const fs::path& folder, const HotwordLibrary& t) {
  create_dir(folder);
  pref_write(hotwords_legacy_path(folder, t.slug), Pref{t.name, t.slug, t.starred, kUpgradeNotice});
}

bool blank(const std::string& s) { return trim_unicode(s).empty(); }

}  // namespace

HotwordPaths hotwords_paths(const fs::path& pref_folder, bool read_only) {
  HotwordPaths p;
  p.folder = pref_folder / "hotwords";
  // The lock sits beside the preference folder, not in it: "profile/prefs" gives
  // "profile/hotwords.lock". A bare "prefs" or a root folder has no separate parent; lock then
  // stays empty and hotwords_lock fails.
  if (pref_folder.has_parent_path() && pref_folder.parent_path() != pref_folder)
    p.lock = pref_folder.parent_path() / "hotwords.lock";
  p.writable = !read_only;
  return p;
}

// The values of sync: 0, nothing to bring in line; 1, the table holds everything and the notice is
// still to be written; 2, name or star were taken from the notice; 3, words were merged in from
// legacy text. A list without a usable table is marked by legacy_only instead.
HotwordLoad hotwords_load(const fs::path& folder, const std::string& slug) {
  check_slug(slug);
  HotwordLoad st;
  std::optional<Pref> legacy;
  // Separates a blank legacy file from an absent one, which matters only for the error when there
  // is no table either.
  bool legacy_blank = false;
  if (auto text = read_text_capped(hotwords_legacy_path(folder, slug), kLegacyFileCap)) {
    if (blank(*text))
      legacy_blank = true;
    else
      legacy = pref_parse(*text, slug);
  }
  st.legacy = legacy;
  std::optional<HotwordLibrary> table;
  try {
    table = hotwords_read_v2(table_path(folder, slug));
  } catch (const Error& e) {
    const PrefError* pe = e.find<PrefError>();
    // The legacy text replaces an unreadable table only if it has real words and the table is
    // plainly invalid. A newer format, something that is not a file, an oversized file or any
    // other error is passed on, so that such a table is not set aside.
    bool passes = !legacy || pref_code_of(e) != kInvalid ||
                  (pe && (pe->rule == "newer_format" || pe->rule == "not_a_file" || pe->rule == "too_big")) ||
                  is_upgrade_notice(legacy->content);
    if (passes) throw;
    spdlog::warn("热词表 {} 读不懂，先按原位置的文本读：{}", slug, e.alternate());
    st.table = hotwords_from_legacy(*legacy);
    std::erase_if(st.table.entries, [](const HotwordEntry& x) { return is_upgrade_notice(x.term); });
    // Marked as legacy_only too, so that a save goes the full route with reading back. broken
    // tells the callers to move the bad table away first.
    st.legacy_only = legacy;
    st.broken = true;
    st.sync = 0;
    st.loaded_entries = st.table.entries.size();
    return st;
  }
  if (!table) {
    if (!legacy && !legacy_blank) throw pref_error(kNotFound, "没有这张热词表");
    if (!legacy) throw pref_error(kInvalid, "热词表文件是空的");
    // The notice says the words were moved to the table, and that is gone; reading on would turn
    // the notice itself into a word.
    if (is_upgrade_notice(legacy->content))
      throw pref_error(kInvalid, fmt::format("这张热词表的数据不全（{} 不见了），没法读出词",
                                             table_path(folder, slug).string()));
    st.table = hotwords_from_legacy(*legacy);
    st.legacy_only = legacy;
    st.loaded_entries = st.table.entries.size();
    return st;
  }
  st.table = std::move(*table);
  st.table.slug = slug;
  // Counted before any merge below, so the limit check in hotwords_save compares against what was
  // stored.
  st.loaded_entries = st.table.entries.size();
  if (!legacy) {
    st.sync = 1;
  } else if (is_upgrade_notice(legacy->content)) {
    if (legacy->name == st.table.name && legacy->starred == st.table.starred) {
      st.sync = 0;
    } else {
      st.table.name = legacy->name;
      st.table.starred = legacy->starred;
      st.sync = 2;
    }
  } else if (st.table.legacy_text && *st.table.legacy_text == legacy->content) {
    // The text is the one the table already took in, as when a save stopped between its two
    // writes. Only the notice is due.
    st.sync = 1;
  } else {
    st.table.name = legacy->name;
    st.table.starred = legacy->starred;
    std::set<std::string> have;
    // The merge only adds: a table with A and B and a text with B and C give A, B and C. The set
    // also catches words repeated within the text.
    for (const auto& e : st.table.entries) have.insert(trim_unicode(e.term));
    std::string now = now_rfc3339_text();
    for (const auto& w : hotwords_text_words(legacy->content)) {
      if (is_upgrade_notice(w)) continue;
      if (!have.insert(trim_unicode(w)).second) continue;
      st.table.entries.push_back(hotword_entry_new(w, "manual", now));
    }
    st.sync = 3;
  }
  return st;
}

// Every Error on the way, even a missing place for the lock, leaves as a lock failure. Callers
// hold the result in a local until their save is done.
platform::FileLock hotwords_lock(const HotwordPaths& paths) {
  try {
    if (!paths.lock)
      throw Error(fmt::format("热词表的写锁没处放（{} 上面没有 profile 目录，锁不许放进 prefs/ 里）",
                              paths.folder.string()));
    std::error_code ec;
    fs::create_directories(paths.lock->parent_path(), ec);
    if (ec)
      throw Error::of(IoError::from(ec))
          .wrap(fmt::format("创建 {} 失败", paths.lock->parent_path().string()));
    return file_lock_exclusive(*paths.lock, kLockMessage);
  } catch (const Error& e) {
    throw hotword_lock_failed(e);
  }
}

void hotwords_save(const fs::path& folder, const HotwordLoad& old, const HotwordLibrary& t) {
  hotwords_check_entry_limit(old.loaded_entries, t.entries.size());
  if (!old.legacy_only) {
    bool in_step = old.legacy && is_upgrade_notice(old.legacy->content) && old.legacy->name == t.name &&
                   old.legacy->starred == t.starred;
    // With sync 1 and no edit the table file is already right, so only the notice is written.
    bool skip = old.sync == 1 && t == old.table;
    std::string bytes;
    // Serialised before the first write, so a failure here leaves both files as they were.
    if (!skip) bytes = hotwords_to_json(t);
    bool notice_written = false;
    // An outdated notice goes first, since hotwords_load lets its name and star win: after a stop
    // between the writes, an old notice would undo the new name. In the other cases the notice
    // comes last, because the legacy file may still hold words.
    if (old.legacy && is_upgrade_notice(old.legacy->content) && !in_step) {
      write_notice(folder, t);
      notice_written = true;
    }
    if (!skip) write_table_file(folder, t.slug, bytes);
    if (!in_step && !notice_written) write_notice(folder, t);
    return;
  }
  write_table_file(folder, t.slug, hotwords_to_json(t));
  fs::path p = table_path(folder, t.slug);
  std::optional<HotwordLibrary> back = hotwords_read_v2(p);
  if (back) back->slug = t.slug;
  // The legacy file is the only other copy of these words, so it is overwritten only once the
  // table reads back equal.
  if (!back || !(*back == t))
    throw Error("读回来的和写进去的不一样").with(fmt::format("核对 {} 失败", p.string()));
  write_notice(folder, t);
}

fs::path hotwords_set_aside_broken(const fs::path& folder, const std::string& slug) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  fs::path from = table_path(folder, slug);
  // The second try ends in "-2", and so on. Only an occupied target leads to another try; any
  // other failure is thrown. The new names no longer end in ".json", so hotwords_list_slugs passes
  // over them.
  for (int n = 1;; ++n) {
    fs::path to = folder / "v2" /
                  (n == 1 ? fmt::format("{}.json.broken-{}", slug, stamp)
                          : fmt::format("{}.json.broken-{}-{}", slug, stamp, n));
    try {
      move_no_overwrite(from, to);
      spdlog::warn("读不懂的热词表 {} 已挪到 {}", from.string(), to.string());
      return to;
    } catch (const Error& e) {
      std::error_code ec;
      if (fs::exists(to, ec) && n < 10000) continue;
      throw e.with(fmt::format("把读不懂的 {} 挪开失败", from.string()));
    }
  }
}

HotwordLibrary hotwords_open(const HotwordPaths& paths, const std::string& slug) {
  HotwordLoad first = hotwords_load(paths.folder, slug);
  // A list that exists only as legacy text is not converted by reading; that waits for
  // hotwords_change.
  bool needs = paths.writable && (first.broken || (!first.legacy_only && first.sync != 0));
  if (!needs) return first.table;
  try {
    auto lock = hotwords_lock(paths);
    // Loaded again because another process may have changed the files before the lock was
    // obtained.
    HotwordLoad again = hotwords_load(paths.folder, slug);
    // The reload is then legacy_only as well, so nothing is saved here and the words read at first
    // are returned.
    if (again.broken) hotwords_set_aside_broken(paths.folder, slug);
    if (!again.legacy_only && again.sync != 0) {
      hotwords_save(paths.folder, again, again.table);
      return again.table;
    }
  } catch (const Error& e) {
    // A failed repair does not fail the read; the next open tries again.
    spdlog::warn("热词表（{}）两份文件没能写齐，读照常：{}", slug, e.alternate());
  }
  return first.table;
}

std::vector<std::string> hotwords_list_slugs(const HotwordPaths& paths) {
  // The set merges a slug found in both folders and gives the result in sorted order.
  std::set<std::string> slugs;
  for (const fs::path& dir : {paths.folder, paths.folder / "v2"}) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    fs::directory_iterator it(dir, ec);
    if (ec) throw pref_error_io(fmt::format("读取 {} 失败", dir.string()), Error::of(IoError::from(ec)));
    for (const auto& e : it) {
      if (e.path().extension() != ".json") continue;
      std::error_code fe;
      if (!e.is_regular_file(fe)) continue;
      slugs.insert(e.path().stem().string());
    }
  }
  return {slugs.begin(), slugs.end()};
}

size_t hotwords_active_count(const HotwordPaths& paths, const std::string& skip_slug) {
  size_t n = 0;
  for (const auto& s : hotwords_list_slugs(paths)) {
    if (s == skip_slug) continue;
    try {
      // A list that cannot be read counts as inactive.
      if (hotwords_load(paths.folder, s).table.active) ++n;
    } catch (const Error&) {
    }
  }
  return n;
}

HotwordLibrary hotwords_change(const HotwordPaths& paths, const std::string& slug,
                               const std::function<void(HotwordLibrary&, const HotwordLoad&)>& change) {
  auto lock = hotwords_lock(paths);
  HotwordLoad st = hotwords_load(paths.folder, slug);
  if (st.broken) hotwords_set_aside_broken(paths.folder, slug);
  HotwordLibrary t = st.table;
  // A list being converted becomes active only while fewer than kActiveTableLimit others are. It
  // is left out of the count itself.
  if (st.legacy_only) t.active = hotwords_active_count(paths, slug) < kActiveTableLimit;
  HotwordLibrary before = t;
  change(t, st);
  // Compared before stamp runs, as a new updated_at would make every call look like an edit.
  bool changed = !(t == st.table);
  auto stamp = [&] {
    t.format = 2;
    t.updated_at = now_rfc3339_text();
    if (!t.created_at) t.created_at = t.updated_at;
  };
  if (changed) {
    if (auto p = hotwords_problem(t))
      throw pref_error(kBadInput, fmt::format("改完的热词表不对，没有存：{}", *p));
    stamp();
    hotwords_save(paths.folder, st, t);
  } else if (st.broken || st.legacy_only || st.sync != 0) {
    if (auto p = hotwords_problem(t))
      throw pref_error(kBadInput, fmt::format("改完的热词表不对，没有存：{}", *p));
    if (st.legacy_only) stamp();
    hotwords_save(paths.folder, st, t);
  }
  (void)before;
  return t;
}

}  // namespace varo::prefs
