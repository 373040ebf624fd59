#include "core/landing/folders.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/exec/executor.h"
#include "core/items/item_file.h"
#include "core/library/dir.h"
#include "core/library/files.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/library/safe_write.h"
#include "core/library/text.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::library {

using json = nlohmann::json;

namespace {

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::optional<std::string> rel_below(const fs::path& base, const fs::path& p) {
  auto rel = schema::rel_path_parts(base, p);
  if (!rel || rel->empty()) return std::nullopt;
  for (const auto& part : fs::path(*rel))
    if (!segment_ok(part.string())) return std::nullopt;
  return rel;
}

Error invalid_input(std::string msg) { return Error(std::move(msg)); }

int64_t now_secs_real() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

fs::path pending_dir(const fs::path& docs) { return docs.parent_path() / ".varo" / "pending"; }

fs::path registration_entry_path(const fs::path& docs, const fs::path& body) {
  return pending_dir(docs) / fmt::format("{}-{:016x}.json", platform::current_pid(), fnv1a(body.string()));
}

void registration_entry_write(const fs::path& entry_path, const PendingEntry& e, bool durable) {
  // Fields in a fixed order, written compactly.
  std::string text = "{\"pid\":" + std::to_string(e.pid) + ",\"rel\":" + json(e.rel).dump();
  if (e.seed_json) text += ",\"seed\":" + *e.seed_json;
  if (e.item_sha) text += ",\"item_sha\":" + json(*e.item_sha).dump();
  if (e.source) {
    try {
      text += ",\"source\":" + json(*e.source).dump();
    } catch (const json::exception&) {
      // A path that is not UTF-8 is left out: the entry still settles.
    }
  }
  if (e.adopted) text += ",\"adopted\":true";
  if (e.finish_tries) text += ",\"finish_tries\":" + std::to_string(e.finish_tries);
  text += "}";
  try {
    if (durable)
      platform::write_replace(entry_path, text);
    else
      platform::write_replace_unsynced(entry_path, text);
  } catch (const std::system_error& ex) {
    throw Error(fmt::format("{}：{}", entry_path.string(), ex.code().message()));
  }
}

std::optional<PendingEntry> pending_entry_read(const fs::path& file) {
  try {
    auto j = json::parse(platform::read_file(file));
    if (!j.is_object() || !j.contains("pid") || !j["pid"].is_number_unsigned() || !j.contains("rel") ||
        !j["rel"].is_string())
      return std::nullopt;
    PendingEntry e;
    uint64_t pid = j["pid"].get<uint64_t>();
    if (pid > 0xFFFFFFFFull) return std::nullopt;
    e.pid = static_cast<uint32_t>(pid);
    e.rel = j["rel"].get<std::string>();
    if (j.contains("seed")) e.seed_json = j["seed"].dump();
    if (j.contains("item_sha") && j["item_sha"].is_string()) e.item_sha = j["item_sha"].get<std::string>();
    if (j.contains("source") && j["source"].is_string()) e.source = j["source"].get<std::string>();
    e.adopted = j.value("adopted", false);
    if (j.contains("finish_tries") && j["finish_tries"].is_number_unsigned())
      e.finish_tries = j["finish_tries"].get<uint64_t>();
    return e;
  } catch (...) {
    // A corrupt registration reads as none; its folder is found by the scan.
    return std::nullopt;
  }
}

void registration_begin(const fs::path& docs, const fs::path& body, bool adopted,
                        const RegistrationFill& fill) {
  auto rel = rel_below(docs, body);
  if (!rel) throw invalid_input("文档文件夹名不合法");
  fs::path entry = registration_entry_path(docs, body);
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) throw Error(fmt::format("{}：{}", entry.parent_path().string(), ec.message()));
  PendingEntry e;
  e.pid = static_cast<uint32_t>(platform::current_pid());
  e.rel = *rel;
  e.adopted = adopted;
  if (fill) fill(body, e);
  registration_entry_write(entry, e);
}

void registration_entry_remove(const LibraryWriteHandle& h, const fs::path& docs, const fs::path& body) {
  if (!write_scope_allows(h, docs)) return;
  std::error_code ec;
  fs::remove(registration_entry_path(docs, body), ec);
}

void registration_entries_remove(const LibraryWriteHandle& h, const fs::path& docs,
                                 const std::vector<fs::path>& bodies) {
  if (!write_scope_allows(h, docs)) return;
  // Side by side: freeing a file's blocks can wait for the device (a file system mounted with online
  // discard trims them before `unlink` returns). On threads of their own: waiting on the device, they
  // would hold the shared workers from the index update that runs beside.
  Executor io(std::min<size_t>(8, bodies.size() / 16));
  io.parallel_for(bodies.size(), [&](size_t i) {
    std::error_code ec;
    fs::remove(registration_entry_path(docs, bodies[i]), ec);
  });
}

void archive_year_mark(const LibraryWriteHandle& h, const fs::path& docs, std::string_view year) {
  library_path_inside(h, docs);
  if (!is_year4(year)) throw invalid_input(fmt::format("不是年份：{}", year));
  auto root = LibraryDir::require_real_dir(docs.parent_path());
  auto marks = root.child_ensure(".varo").child_ensure("archive-years");
  auto fd = marks.open_fd();
  try {
    // Mostly marked already by an earlier landing of the year: looked at first, no exception for that.
    if (fd.stat(year).regular) return;
    fd.write_new(year, "");
  } catch (const std::system_error& e) {
    if (e.code().value() != EEXIST) throw fs_error(e, (marks.dir() / std::string(year)).string());
    auto st = fd.stat(year);
    if (!st.regular) throw Error(fmt::format("{} 不是记录文件", (marks.dir() / std::string(year)).string()));
  }
}

namespace {

// The names of one stem this process took in a folder. The next document of that stem starts after
// them: a batch of many same-named inputs (every "index.html", every "scan.pdf") does not try each
// taken name again for each one. Names taken by others are still found taken by the folder itself.
class TakenNames {
 public:
  uint64_t first_free(const std::string& key) {
    std::lock_guard lk(mu_);
    auto it = next_.find(key);
    return it == next_.end() ? 1 : it->second;
  }
  void took(const std::string& key, uint64_t n) {
    std::lock_guard lk(mu_);
    uint64_t& next = next_[key];
    next = std::max(next, n + 1);
  }
  void forget() {
    std::lock_guard lk(mu_);
    next_.clear();
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, uint64_t> next_;
};

TakenNames& taken_names() {
  static TakenNames t;
  return t;
}

}  // namespace

void taken_names_forget() { taken_names().forget(); }

namespace {

// Creates the next free "<stem>", "<stem> (2)", … folder in the open folder
// `pdir` (which is `parent`) and registers it.
std::pair<fs::path, fs::path> doc_folder_allocate_in(const fs::path& docs, const platform::DirFd& pdir,
                                                     const fs::path& parent, std::string_view title,
                                                     const RegistrationFill& fill, bool register_now = true) {
  std::string stem = doc_folder_stem(title);
  const std::string taken_key = parent.string() + '\0' + stem;
  auto name_of = [&](uint64_t n) { return n == 1 ? stem : fmt::format("{} ({})", stem, n); };
  uint64_t first = taken_names().first_free(taken_key);
  // The last one taken is gone (reclaimed, or the folder made anew): the names are tried from the start.
  if (first > 1 && pdir.stat(name_of(first - 1)).kind == platform::EntryKind::Missing) first = 1;
  for (uint64_t n = first;; ++n) {
    std::string name = name_of(n);
    try {
      if (!pdir.mkdir_new(name)) continue;
    } catch (const std::system_error& e) {
      throw fs_error(e, (parent / name).string());
    }
    taken_names().took(taken_key, n);
    fs::path folder = parent / name;
    fs::path body = folder / (name + ".md");
    fresh_folder_note(folder);
    if (!register_now) return {folder, body};
    try {
      registration_begin(docs, body, false, fill);
    } catch (...) {
      try {
        pdir.rmdir(name);
      } catch (...) {
        // Best effort: a failed cleanup must not hide the outcome already decided.
      }
      throw;
    }
    return {folder, body};
  }
}

}  // namespace

std::pair<fs::path, fs::path> doc_folder_allocate(const fs::path& docs, const fs::path& parent,
                                                  std::string_view title, const RegistrationFill& fill) {
  auto base = LibraryDir::require_real_dir(docs);
  auto prel = rel_below(docs, parent);
  auto pdir = prel ? base.open_rel(*prel) : base;
  return doc_folder_allocate_in(docs, pdir.open_fd(), parent, title, fill);
}

namespace {

// The day folder a run lands in, opened once: the landings after the first
// make their document folders in it without walking the day path again.
struct DayFolder {
  fs::path docs;
  std::string date, rel;
  std::shared_ptr<const platform::DirFd> dir;
};
struct DayFolders {
  std::mutex mu;
  std::optional<DayFolder> known;  // the latest one (a run lands in one library)
};
DayFolders& day_folders() {
  static DayFolders d;
  return d;
}

std::optional<DayFolder> day_folder_known(const fs::path& docs, std::string_view date) {
  DayFolders& d = day_folders();
  std::lock_guard lk(d.mu);
  if (!d.known || d.known->docs != docs || d.known->date != date) return std::nullopt;
  return d.known;
}

// Walks down from docs to the day folder of `date`, making what is missing;
// each step opens the next folder without following links, so what it
// reaches is a real folder of the library.
DayFolder day_folder_open(const LibraryWriteHandle& h, const fs::path& docs, std::string_view date) {
  auto day_rel = day_folder_rel(date);
  if (!day_rel) throw invalid_input("日期不是 YYYY-MM-DD");
  std::error_code ec;
  fs::create_directories(docs, ec);
  auto st = platform::stat_no_follow(docs);
  if (!st || st->kind != platform::EntryKind::Folder) throw not_real_folder(docs);
  std::string year(date.substr(0, 4));
  auto ydir = platform::stat_no_follow(docs / year);
  std::string rel;
  if (!ydir) {
    archive_year_mark(h, docs, year);
    rel = *day_rel;
  } else {
    bool archived = is_archived_year(docs, year);
    if (!archived && year_folder_is_dated(docs, year)) {
      archive_year_mark(h, docs, year);
      archived = true;
    }
    rel = archived ? *day_rel : std::string(date);
  }
  std::optional<platform::DirFd> cur;
  fs::path at = docs;
  try {
    cur.emplace(platform::DirFd::open(docs));
  } catch (const std::system_error&) {
    throw not_real_folder(docs);
  }
  for (const auto& seg : split_rel_checked(rel)) {
    at /= seg;
    try {
      cur->mkdir(seg);
    } catch (const std::system_error& e) {
      if (e.code().value() != EEXIST) throw fs_error(e, at.string());
    }
    try {
      cur.emplace(cur->child(seg));
    } catch (const std::system_error&) {
      throw not_real_folder(at);
    }
  }
  return {docs, std::string(date), rel, std::make_shared<const platform::DirFd>(std::move(*cur))};
}

}  // namespace

fs::path doc_folder_place(const LibraryWriteHandle& h, const fs::path& docs, std::string_view date,
                          std::string_view title, const RegistrationFill& fill, bool register_now) {
  library_path_inside(h, docs);
  // The remembered day folder is used only while its path still names it
  // (not removed, moved or replaced by a link since); else the day path is
  // walked and made again.
  std::optional<DayFolder> day = day_folder_known(docs, date);
  bool walked = false;
  const auto walk = [&] {
    day = day_folder_open(h, docs, date);
    walked = true;
    DayFolders& d = day_folders();
    std::lock_guard lk(d.mu);
    d.known = *day;
  };
  if (!day || !day->dir->is_at(docs / day->rel)) walk();
  try {
    return doc_folder_allocate_in(docs, *day->dir, docs / day->rel, title, fill, register_now).second;
  } catch (const std::exception&) {
    // Another landing may have handed back the last folder of the day (its
    // folder goes when empty) just now: the day path is made once more.
    if (walked || day->dir->is_at(docs / day->rel)) throw;
  }
  walk();
  return doc_folder_allocate_in(docs, *day->dir, docs / day->rel, title, fill, register_now).second;
}

namespace {

bool convert_failed_marked(const LibraryDir& folder) {
  try {
    if (folder.entry_kind("item.json") != EntryKind::File) return false;
    auto j = json::parse(folder.read_file("item.json"));
    return j.is_object() && j.contains("convert_failed") && j["convert_failed"].is_object();
  } catch (...) {
    // A missing or corrupt record has no failure mark.
    return false;
  }
}

}  // namespace

std::optional<std::vector<std::string>> adopted_images_to_remove(
    const std::function<std::vector<std::string>()>& list,
    const std::function<platform::EntryStat(const std::string&)>& stat, int64_t entry_secs) {
  // Whatever cannot be shown to come from this landing makes the folder older
  // than it: nothing is removed then.
  try {
    auto names = list();
    for (const auto& n : names) {
      auto st = stat(n);
      if (st.kind != platform::EntryKind::File || st.mtime_ns / 1'000'000'000 < entry_secs - 2)
        return std::nullopt;
    }
    return names;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

namespace {

ReclaimResult reclaim(const fs::path& docs, const fs::path& body, const PendingEntry* entry,
                      std::optional<int64_t> entry_mtime_secs) {
  ReclaimResult res;
  auto rel = rel_below(docs, body.parent_path());
  if (!rel) return res;
  std::optional<LibraryDir> folder;
  try {
    folder = LibraryDir::require_real_dir(docs).open_rel(*rel);
  } catch (const Error&) {
    return res;
  }
  if (convert_failed_marked(*folder)) {
    res.done = true;
    return res;
  }
  if (entry && entry->adopted) {
    if (folder->entry_kind("images") != EntryKind::Folder || !entry_mtime_secs) {
      res.done = true;
      return res;
    }
    std::optional<LibraryDir> images;
    try {
      images = folder->open_rel("images");
    } catch (const Error&) {
      return res;
    }
    std::optional<platform::DirFd> fd;
    try {
      fd = images->open_fd();
    } catch (const std::exception&) {
      return res;  // unlistable: nothing of it is shown to be this landing's
    }
    auto names = adopted_images_to_remove(
        [&] { return fd->names(); }, [&](const std::string& n) { return fd->stat(n); }, *entry_mtime_secs);
    res.done = true;
    if (!names) return res;
    try {
      for (const auto& n : *names) fd->unlink(n);
      folder->remove_dir("images");
    } catch (const std::exception&) {
      res.done = false;  // tried again at the next settle
    }
    return res;
  }
  for (const char* sub : {"source", "images"}) {
    auto k = folder->entry_kind(sub);
    if (k != EntryKind::Missing && k != EntryKind::Folder) return res;
  }
  std::string aside = fmt::format(".item.json.{}.reclaim", platform::current_pid());
  bool set_aside = false;
  auto record = folder->entry_kind("item.json");
  std::string folder_rel = *rel;
  std::string parent_rel =
      folder_rel.substr(0, folder_rel.rfind('/') == std::string::npos ? 0 : folder_rel.rfind('/'));
  bool in_day = folder_rel.find('/') != std::string::npos && is_dated_day_path(docs, parent_rel);
  // Puts the record back under its name. When that fails the item would look
  // as if it had no record: the user is told where it is instead.
  auto record_back = [&] {
    try {
      folder->move(aside, *folder, "item.json");
    } catch (const std::exception& e) {
      throw Error(e.what()).with(fmt::format("条目记录暂存成了 {}，没能改回 item.json：请把它改回原名",
                                             (folder->dir() / aside).string()));
    }
  };
  if (record == EntryKind::Missing) {
    if (!in_day) return res;
    // A record an earlier reclaim left under its aside name is still the
    // item's record: the folder stays around it.
    try {
      for (const auto& n : folder->open_fd().names())
        if (n.starts_with(".item.json.") && n.ends_with(".reclaim")) return res;
    } catch (const std::system_error&) {
      return res;  // a folder that cannot be listed is not reclaimed
    }
  } else if (record == EntryKind::File && entry && entry->item_sha) {
    try {
      folder->move("item.json", *folder, aside);
    } catch (const std::exception&) {
      return res;  // the record stays under its name, and the folder with it
    }
    set_aside = true;
    std::optional<std::string> sha;
    try {
      sha = sha256_hex(folder->open_fd().read(aside));
    } catch (const std::exception&) {
      // Unreadable: not shown to be the landing's own record.
    }
    if (sha != entry->item_sha) {
      record_back();
      return res;
    }
  } else {
    return res;
  }
  bool cleared = true;
  for (const char* sub : {"source", "images"}) {
    if (folder->entry_kind(sub) != EntryKind::Folder) continue;
    try {
      auto d = folder->open_rel(sub);
      auto fd = d.open_fd();
      for (const auto& n : fd.names()) {
        auto st = fd.stat(n);
        if (st.kind == platform::EntryKind::Folder) {
          res.left.push_back(d.dir() / n);
          continue;
        }
        fd.unlink(n);
      }
      folder->remove_dir(sub);
    } catch (const std::exception&) {
      cleared = false;  // the folder is then kept, its record put back
    }
  }
  if (!cleared) {
    if (set_aside) record_back();
    return res;
  }
  if (set_aside) {
    try {
      folder->remove_file(aside);
    } catch (const std::exception&) {
      // The folder then stays with the record in it; a later reclaim keeps it.
    }
  }
  auto [parent, name] = LibraryDir::require_real_dir(docs).open_parent_rel(folder_rel);
  try {
    parent.remove_dir(name);
  } catch (const std::exception&) {
    return res;  // something else is in it: it stays, tried again later
  }
  res.done = true;
  if (in_day) {
    // The now-empty day folder and, in the nested form, its month.
    std::string up = parent_rel;
    int levels = up.find('/') == std::string::npos ? 1 : 2;
    for (int i = 0; i < levels; ++i) {
      try {
        auto [pp, nm] = LibraryDir::require_real_dir(docs).open_parent_rel(up);
        pp.remove_dir(nm);
      } catch (const std::exception&) {
        break;  // not empty: other documents of that day or month
      }
      size_t s = up.rfind('/');
      if (s == std::string::npos) break;
      up = up.substr(0, s);
    }
  }
  return res;
}
}  // namespace

int landing_settle(const LibraryWriteHandle& h, const fs::path& docs, const fs::path& body,
                   std::vector<fs::path>* left) {
  return landing_settle_entry(h, docs, body, registration_entry_path(docs, body), left);
}

int landing_settle_entry(const LibraryWriteHandle& h, const fs::path& docs, const fs::path& body,
                         const fs::path& ep, std::vector<fs::path>* left) {
  if (!write_scope_allows(h, docs)) return 2;
  auto entry = pending_entry_read(ep);
  std::optional<int64_t> mtime;
  if (auto st = platform::stat_no_follow(ep)) mtime = st->mtime_ns / 1'000'000'000;
  auto r = reclaim(docs, body, entry ? &*entry : nullptr, mtime);
  if (left) *left = r.left;
  int outcome;
  if (r.done) {
    outcome = 0;
  } else if (!entry || !entry->item_sha) {
    outcome = 2;
  } else {
    try {
      std::string now = platform::read_file(body.parent_path() / "item.json");
      outcome = sha256_hex(now) != *entry->item_sha ? 1 : 2;
    } catch (const std::exception&) {
      outcome = 2;  // the record cannot be read now: settled later
    }
  }
  if (outcome != 2) registration_file_remove(h, docs, ep);
  return outcome;
}

void registration_file_remove(const LibraryWriteHandle& h, const fs::path& docs, const fs::path& entry_path) {
  if (!write_scope_allows(h, docs) || entry_path.parent_path() != pending_dir(docs)) return;
  std::error_code ec;
  fs::remove(entry_path, ec);
}

void dead_registration_writes_remove(const LibraryWriteHandle& h, const fs::path& docs) {
  if (!write_scope_allows(h, docs)) return;
  const int self = platform::current_pid();
  std::error_code ec;
  for (auto it = fs::directory_iterator(pending_dir(docs), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // "<entry>.json.varo.new.<pid>.<n>", as the atomic write names it.
    const std::string mark = ".json.varo.new.";
    const size_t at = name.find(mark);
    if (at == std::string::npos) continue;
    const std::string rest = name.substr(at + mark.size());
    const size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || rest.find_first_not_of("0123456789") != dot || dot > 10)
      continue;
    const long long pid = std::stoll(rest.substr(0, dot));
    if (pid <= 0 || pid > 0x7fffffff || pid == self || platform::process_alive(static_cast<int>(pid)))
      continue;
    if (pending_entry_read(it->path())) continue;  // whole: recovery settles what it names
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

void dead_landing_leftovers_remove(const fs::path& body, uint32_t pid) {
  const std::string staged = body.filename().string() + ".varo.new." + std::to_string(pid) + ".";
  const std::string record_temp = ".item.json.", body_temp = "." + body.filename().string() + ".";
  try {
    auto dir = platform::DirFd::open(body.parent_path());
    for (const auto& n : dir.names()) {
      bool ours = n.rfind(staged, 0) == 0;
      for (const std::string* t : {&record_temp, &body_temp})
        if (n.size() == t->size() + 8 + 4 && n.rfind(*t, 0) == 0 && n.ends_with(".tmp") &&
            is_item_key(std::string_view(n).substr(t->size(), 8)))
          ours = true;
      if (!ours || dir.stat(n).kind != platform::EntryKind::File) continue;
      try {
        dir.unlink(n);
      } catch (...) {
        // Best effort: a failed cleanup must not hide the outcome already decided.
      }
    }
  } catch (...) {
    // Leftovers of a dead run are swept again next time.
  }
}

std::vector<StaleRegistration> stale_registrations(const fs::path& docs, int64_t now_secs) {
  std::vector<StaleRegistration> out;
  if (now_secs == 0) now_secs = now_secs_real();
  std::vector<fs::path> files;
  try {
    // A registration whose write had not taken its name when the run died
    // still names the folder it claimed. A library that never landed has no folder for them.
    std::error_code ec;
    fs::directory_iterator it(pending_dir(docs), ec);
    if (ec) return out;
    for (const auto& e : it) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".json") || name.find(".json.varo.new.") != std::string::npos)
        files.push_back(e.path());
    }
  } catch (...) {
    // An unlistable folder has no registrations to finish.
    return out;
  }
  std::sort(files.begin(), files.end());
  const auto in_flight = pending_landings_scan(docs, now_secs).in_flight;
  const int self = platform::current_pid();
  for (const auto& p : files) {
    auto e = pending_entry_read(p);
    if (!e || e->pid == 0 || static_cast<int>(e->pid) == self) continue;
    auto body = pending_body_path(docs, e->rel);
    if (!body || in_flight.count(body->parent_path())) continue;
    std::error_code ec;
    const bool landed = fs::symlink_status(*body, ec).type() != fs::file_type::not_found && !ec;
    bool stale = !platform::process_alive(static_cast<int>(e->pid));
    if (!stale && !landed) {
      // A living process's registration counts as left over after a day.
      if (auto st = platform::stat_no_follow(p); st && st->mtime_ns > 0)
        stale = now_secs - st->mtime_ns / 1'000'000'000 >= 86400;
    }
    if (stale) out.push_back({p, *e, *body});
  }
  return out;
}

std::optional<fs::path> originals_place(const fs::path& body, const std::string& name) {
  if (name.find('/') != std::string::npos) return std::nullopt;
  fs::path folder = body.parent_path();
  // An item without a readable record keeps its originals beside the body.
  auto id = items::item_record_read(folder / "item.json").record.id;  // none unless read
  if (id && is_item_key(*id)) {
    auto root = enclosing_library_root(folder);
    if (root) return *root / "originals" / *id;
  }
  return folder / "source";
}

namespace {

// Fills the freshly created `name` in `place` from `in` chunk by chunk, so an
// original of any size passes through a fixed buffer, then flushes it to the
// device. A failure removes the partial file.
void stream_into_new(const platform::DirFd& dir, const fs::path& place, const std::string& name,
                     std::istream& in) {
  const fs::path path = place / name;
  try {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::system_error(errno ? errno : EIO, std::generic_category(), "open");
    // Left uninitialised: most originals are small, and zeroing a large
    // buffer per file cost more than the copy.
    constexpr size_t kBuf = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kBuf]);
    while (true) {
      in.read(buf.get(), static_cast<std::streamsize>(kBuf));
      std::streamsize got = in.gcount();
      if (got > 0 && !out.write(buf.get(), got))
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "write");
      if (in.eof()) break;
      if (!in) throw std::system_error(EIO, std::generic_category(), "read");
    }
    out.close();
    if (!out) throw std::system_error(errno ? errno : EIO, std::generic_category(), "close");
    platform::append_synced(path, "");
  } catch (const std::system_error& e) {
    try {
      dir.unlink(name);
    } catch (...) {
      // Best effort: a failed cleanup must not hide the outcome already decided.
    }
    throw fs_error(e, path.string());
  } catch (...) {
    try {
      dir.unlink(name);
    } catch (...) {
      // Best effort: a failed cleanup must not hide the outcome already decided.
    }
    throw;
  }
}

fs::path originals_folder_ready(const LibraryWriteHandle& h, const fs::path& body, const std::string& name,
                                const std::optional<fs::path>& known = std::nullopt) {
  library_path_inside(h, body);
  auto place = known ? known : originals_place(body, name);
  if (!place || !segment_ok(name)) throw invalid_input("不是一文档一文件夹，或还没有条目键");
  std::error_code ec;
  // Most often only the item's own folder under an existing originals
  // folder is missing: one mkdir, and the whole path only when that fails.
  if (!fs::create_directory(*place, ec) && ec) fs::create_directories(*place, ec);
  auto st = platform::stat_no_follow(*place);
  if (!st || st->kind != platform::EntryKind::Folder) throw not_real_folder(*place);
  return *place;
}

}  // namespace

fs::path original_store_unique(const LibraryWriteHandle& h, const fs::path& body, const std::string& name,
                               std::istream& reader) {
  fs::path place = originals_folder_ready(h, body, name);
  std::string stem = name, ext;
  if (name.ends_with(".html.zst") && name.size() > 9) {
    stem = name.substr(0, name.size() - 9);
    ext = ".html.zst";
  } else if (auto dot = name.rfind('.'); dot != std::string::npos) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  auto dir = platform::DirFd::open(place);
  for (uint64_t n = 1;; ++n) {
    std::string target = n == 1 ? name : fmt::format("{}_{}{}", stem, n, ext);
    try {
      dir.write_new(target, "");
    } catch (const std::system_error& e) {
      if (e.code().value() == EEXIST) continue;
      throw fs_error(e, (place / target).string());
    }
    stream_into_new(dir, place, target, reader);
    return place / target;
  }
}

fs::path original_store_unique(const LibraryWriteHandle& h, const fs::path& body, const std::string& name,
                               std::string_view bytes) {
  std::istringstream in{std::string(bytes)};
  return original_store_unique(h, body, name, in);
}

bool landing_images_remove(const LibraryWriteHandle& h, const fs::path& docs, const fs::path& body,
                           const std::vector<std::string>& names, bool strict) {
  (void)strict;
  auto rel = rel_below(docs, body.parent_path());
  if (!rel) return false;
  try {
    auto folder = LibraryDir::require_real_dir(docs).open_rel(*rel);
    if (folder.entry_kind("images") != EntryKind::Folder) return false;
    auto images = folder.open_rel("images");
    bool ok = true;
    for (const auto& n : names) {
      if (!segment_ok(n)) continue;
      try {
        if (images.entry_kind(n) == EntryKind::File) images.remove_file(n);
      } catch (const Error&) {
        ok = false;
      }
    }
    try {
      folder.remove_dir("images");
    } catch (const Error&) {
      ok = false;
    }
    if (ok) registration_entry_remove(h, docs, body);
    return ok;
  } catch (const Error&) {
    return false;
  }
}

fs::path original_store_file(const LibraryWriteHandle& h, const fs::path& body, const fs::path& source,
                             bool unique, const std::optional<fs::path>& place_known) {
  library_path_inside(h, body);
  std::string name = source.filename().string();
  if (is_cloud_placeholder(source)) throw Error("云盘占位，不读");
  std::error_code sec;
  auto kind = fs::status(source, sec).type();
  if (sec) throw fs_error(std::system_error(sec), source.string());
  if (kind != fs::file_type::regular) throw Error("不是普通文件");
  std::ifstream in(source, std::ios::binary);
  if (!in)
    throw fs_error(std::system_error(errno ? errno : EIO, std::generic_category(), "open"), source.string());
  fs::path place = originals_folder_ready(h, body, name, place_known);
  auto dir = platform::DirFd::open(place);
  std::string temp = fmt::format(".{}-{}.tmp", platform::current_pid(), item_key_new());
  std::error_code size_ec;
  const uintmax_t size = fs::file_size(source, size_ec);
  if (!size_ec && size <= (4u << 20)) {
    // A small original is read whole and written in one go.
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
        in.peek() != std::char_traits<char>::eof())
      throw fs_error(std::system_error(EIO, std::generic_category(), "read"), source.string());
    try {
      dir.write_new(temp, bytes);
    } catch (const std::system_error& e) {
      throw fs_error(e, (place / temp).string());
    }
  } else {
    try {
      dir.write_new(temp, "");
    } catch (const std::system_error& e) {
      throw fs_error(e, (place / temp).string());
    }
    stream_into_new(dir, place, temp, in);
  }
  auto [stem, ext] = name_split_ext(name);
  for (uint64_t n = 1;; ++n) {
    std::string target = n == 1 ? name : fmt::format("{}_{}{}", stem, n, ext);
    bool linked = false;
    try {
      linked = dir.link_no_replace(temp, dir, target);
    } catch (const std::system_error& e) {
      int code = e.code().value();
      bool no_links = code == EPERM || code == EOPNOTSUPP || code == ENOTSUP || code == EMLINK;
      try {
        if (no_links) {
          // Links are not supported here: copy the flushed temporary instead.
          try {
            dir.write_new(target, "");
            linked = true;
          } catch (const std::system_error& ce) {
            if (ce.code().value() != EEXIST) throw fs_error(ce, (place / target).string());
          }
          if (linked) {
            std::ifstream copy(place / temp, std::ios::binary);
            stream_into_new(dir, place, target, copy);
          }
        } else {
          throw fs_error(e, (place / target).string());
        }
      } catch (...) {
        try {
          dir.unlink(temp);
        } catch (...) {
          // Best effort: a failed cleanup must not hide the outcome already decided.
        }
        throw;
      }
    }
    if (linked) {
      try {
        dir.unlink(temp);
      } catch (...) {
        // Best effort: a failed cleanup must not hide the outcome already decided.
      }
      return place / target;
    }
    if (!unique) {
      try {
        dir.unlink(temp);
      } catch (...) {
        // Best effort: a failed cleanup must not hide the outcome already decided.
      }
      throw Error::of(FsError{EEXIST, fmt::format("{} 已经有了，没有覆盖", (place / target).string())});
    }
  }
}

Error images_place_error(const fs::path& p) {
  return Error(fmt::format("{} 不是能写图的位置，图没有写", p.string()));
}

std::string requested_folder_rel(const std::string& requested) {
  std::string out;
  for (const auto& part : fs::path(requested)) {
    std::string s = part.string();
    if (s.empty() || s == "." || s == ".." || s == "/" || part.has_root_name()) continue;
    out = join_rel(out, doc_folder_stem(s));
  }
  return out;
}

std::variant<Adoptable, AdoptRefusal> adoptable_item_folder(const fs::path& docs, const fs::path& folder,
                                                            const std::string& key) {
  std::string name = folder.filename().string();
  auto rel = rel_below(docs, folder / (name + ".md"));
  if (!is_valid_utf8(name) || !rel || !pending_body_path(docs, *rel)) return AdoptRefusal::NotAFolder;
  std::optional<LibraryDir> dir;
  try {
    dir = LibraryDir::require_real_dir(docs).open_rel(*rel_below(docs, folder));
  } catch (const Error&) {
    return AdoptRefusal::NotAFolder;
  }
  std::vector<std::pair<std::string, EntryKind>> entries;
  try {
    entries = dir->list();
  } catch (const Error&) {
    return AdoptRefusal::Listing;
  }
  bool has_record = false, has_images = false;
  for (const auto& [n, k] : entries) {
    if (n == "item.json" && k == EntryKind::File)
      has_record = true;
    else if ((n == ".DS_Store" || n == "Thumbs.db" || n == "desktop.ini") && k == EntryKind::File)
      continue;
    else if (n == "images" && k == EntryKind::Folder)
      has_images = true;
    else
      return AdoptRefusal::HoldsOtherThings;
  }
  if (!has_record) return AdoptRefusal::NoItemRecord;
  nlohmann::json record;
  try {
    record = nlohmann::json::parse(dir->read_file("item.json"));
  } catch (...) {
    // An unreadable record is not taken as this item's.
    return AdoptRefusal::OtherItem;
  }
  if (has_images && !(record.contains("convert_failed") && record["convert_failed"].is_object()))
    return AdoptRefusal::HoldsOtherThings;
  if (!record.contains("id") || record["id"] != key) return AdoptRefusal::OtherItem;
  if (pending_landings_scan(docs).in_flight.count(folder)) return AdoptRefusal::InFlight;
  return Adoptable{folder / (name + ".md"), *rel};
}

std::optional<std::variant<Adoptable, AdoptRefusal>> adoptable_item_of_path(const fs::path& docs,
                                                                            const fs::path& input) {
  if (!rel_below(docs, input)) return std::nullopt;
  auto st = platform::stat_no_follow(input);
  if (!st || st->kind != platform::EntryKind::Folder) return std::nullopt;
  auto rst = platform::stat_no_follow(input / "item.json");
  if (!rst || rst->kind != platform::EntryKind::File) return std::nullopt;
  auto read = items::item_record_read(input / "item.json");
  if (!read.ok()) return std::nullopt;
  if (const auto* failed = read.record.extra_member("convert_failed"); failed && failed->is_object())
    return std::nullopt;
  const auto& id = read.record.id;
  if (!id || !is_item_key(*id)) return std::nullopt;
  return adoptable_item_folder(docs, input, *id);
}

std::optional<std::vector<std::string>> free_folder_path_ok(const fs::path& docs, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> segs;
  size_t b = 0;
  while (true) {
    size_t e = path.find('/', b);
    segs.emplace_back(path.substr(b, e == std::string_view::npos ? path.npos : e - b));
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  if (segs.size() > 16) return std::nullopt;
  for (const auto& s : segs)
    if (s.empty() || s != safe_file_stem(s) || s == "images") return std::nullopt;
  if (is_dated_day_path(docs, path)) return std::nullopt;
  if (is_year4(segs[0]) || is_day_name(segs[0])) {
    auto st = platform::stat_no_follow(docs / segs[0]);
    if (!st || st->kind != platform::EntryKind::Folder) return std::nullopt;
    if (is_archived_year(docs, segs[0])) return std::nullopt;
  }
  return segs;
}

std::optional<fs::path> pending_body_path(const fs::path& docs, std::string_view rel) {
  std::vector<std::string> segs;
  size_t b = 0;
  while (true) {
    size_t e = rel.find('/', b);
    segs.emplace_back(rel.substr(b, e == std::string_view::npos ? rel.npos : e - b));
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  if (segs.size() < 3) return std::nullopt;
  const std::string& file = segs.back();
  const std::string& d = segs[segs.size() - 2];
  if (d.empty() || d == "." || d == ".." || d.find('\\') != std::string::npos) return std::nullopt;
  if (file != d + ".md") return std::nullopt;
  std::string p;
  for (size_t i = 0; i + 2 < segs.size(); ++i) p = join_rel(p, segs[i]);
  size_t n = segs.size() - 2;
  auto dated = dated_name_split(docs, p);
  bool ok = (dated && static_cast<size_t>(dated->second) == n) || (!dated && free_folder_path_ok(docs, p));
  if (!ok) return std::nullopt;
  return docs / p / d / file;
}

PendingLandings pending_landings_scan(const fs::path& docs, int64_t now_secs) {
  PendingLandings out;
  if (now_secs == 0) now_secs = now_secs_real();
  std::vector<fs::path> entries;
  try {
    for (const auto& e : fs::directory_iterator(pending_dir(docs))) entries.push_back(e.path());
  } catch (...) {
    // An unlistable pending folder has nothing to finish.
    return out;
  }
  int self = platform::current_pid();
  for (const auto& p : entries) {
    auto e = pending_entry_read(p);
    if (!e) continue;
    auto body = pending_body_path(docs, e->rel);
    if (!body) continue;
    if (e->pid == 0 || static_cast<int>(e->pid) == self) continue;
    std::error_code ec;
    if (fs::symlink_status(*body, ec).type() != fs::file_type::not_found && !ec) continue;
    fs::path folder = body->parent_path();
    std::optional<int64_t> age;
    if (auto st = platform::stat_no_follow(p); st && st->mtime_ns > 0) {
      int64_t a = now_secs - st->mtime_ns / 1'000'000'000;
      if (a >= 0) age = a;
    }
    if (age && *age >= 86400)
      out.stale.insert(folder);
    else if (platform::process_alive(static_cast<int>(e->pid)))
      out.in_flight.insert(folder);
    else
      out.stale.insert(folder);
  }
  for (const auto& f : out.in_flight) out.stale.erase(f);
  return out;
}

}  // namespace varo::library
