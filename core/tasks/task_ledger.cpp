/*
 * Keeps a JSON file in the library's .varo folder that ties cloud task ids to the documents they
 * produced. Opening takes a file lock, merges the pending files left by processes without the
 * lock, and hands back a store that owns the lock. Loading, saving, recording and finding take
 * that store, so a load, edit and save sequence runs as one turn. Writing a pending file and
 * testing for presence take only the library root and need no lock.
 */
#include "core/tasks/task_ledger.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/fs/safe_files.h"
#include "core/library/dir.h"
#include "core/library/edit/repath.h"
#include "core/records/json_reader.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLedger = "cloud-tasks.json";
constexpr const char* kLock = "cloud-tasks.lock";
constexpr const char* kPending = "cloud-tasks.pending";
constexpr uint64_t kMaxAge = 2'592'000;  // 30 days

Error unreadable(const fs::path& path, const std::string& reason) {
  return Error(fmt::format("库的云端任务账读不懂（{}）：{}", reason, path.string()));
}

// Serves both the ledger's list and single pending files. A malformed record raises JsonReadError,
// which cloud_tasks_load turns into an error for the caller and the merge turns into a quarantined
// file.
CloudTaskEntry entry_read(const records::JNode& n) {
  CloudTaskEntry e;
  records::json_read_record(n, "CloudTaskEntry",
                            {{"taskId", records::JPresence::Required,
                              [&](const records::JNode& v) { e.task_id = records::json_read_string(v); }},
                             {"doc", records::JPresence::Required,
                              [&](const records::JNode& v) { e.doc = records::json_read_string(v); }},
                             {"at", records::JPresence::Required,
                              [&](const records::JNode& v) { e.at = records::json_read_u64(v); }}});
  return e;
}

// The ordered JSON type keeps the keys in this order, so the same entry gives the same text.
// Pending files use this form too, which is why entry_read can read them.
nlohmann::ordered_json entry_json(const CloudTaskEntry& e) {
  return {{"taskId", e.task_id}, {"doc", e.doc}, {"at", e.at}};
}

// Joining an absolute path to the root yields the absolute path itself, so documents outside the
// library are checked as well. A failing check counts as not existing.
bool doc_exists(const fs::path& root, const std::string& doc) {
  std::error_code ec;
  return fs::exists(root / fs::path(doc), ec);
}

IoError not_found(std::string text) {
  IoError e;
  e.kind = IoKind::NotFound;
  e.text = std::move(text);
  return e;
}

}  // namespace

std::string CloudLedgerBusy::message() const {
  return "这个库的云端任务正由另一个 varo 记录，请稍后再试。一直这样的话，看看有没有卡住没退出的 varo";
}

fs::path cloud_tasks_path(const fs::path& root) { return root / ".varo" / kLedger; }

// The pending folder alone is enough, because entries can wait there before a ledger file has been
// written.
bool cloud_tasks_present(const fs::path& root) {
  std::error_code ec;
  return fs::exists(cloud_tasks_path(root), ec) || fs::exists(root / ".varo" / kPending, ec);
}

CloudTaskBook cloud_tasks_load(const CloudTaskStore& store) {
  const fs::path path = store.meta() / kLedger;
  std::string text;
  try {
    text = platform::read_file(path);
  } catch (const std::system_error& e) {
    // The file is read without a prior existence check, so a missing ledger is recognised from the
    // error and becomes an empty book of format 1.
    if (e.code() == std::errc::no_such_file_or_directory) return {};
    throw Error::of(IoError::from(e.code(), path.string()));
  }
  CloudTaskBook book;
  try {
    records::json_read_record(records::json_parse_strict(text), "CloudTaskBook",
                              {{"format", records::JPresence::Required,
                                [&](const records::JNode& v) { book.format = records::json_read_u32(v); }},
                               {"tasks", records::JPresence::Required, [&](const records::JNode& v) {
                                  records::json_read_list(v, [&](const records::JNode& item) {
                                    book.tasks.push_back(entry_read(item));
                                  });
                                }}});
  } catch (const records::JsonReadError& e) {
    throw unreadable(path, e.what());
  }
  // Stops an unknown format from being edited: a later save would stamp it as format 1.
  if (book.format != 1) throw unreadable(path, fmt::format("格式版本 {}", book.format));
  return book;
}

void cloud_tasks_save(const CloudTaskStore& store, CloudTaskBook book) {
  book.format = 1;
  nlohmann::ordered_json tasks = nlohmann::ordered_json::array();
  for (const auto& e : book.tasks) tasks.push_back(entry_json(e));
  const nlohmann::ordered_json j = {{"format", book.format}, {"tasks", std::move(tasks)}};
  write_atomic(store.meta() / kLedger, j.dump());
}

CloudTaskStore cloud_tasks_open_wait(const fs::path& root, uint32_t wait_seconds, platform::Clock* clock) {
  platform::Clock& clk = clock ? *clock : platform::system_clock();
  std::error_code ec;
  // Checked before anything is created, so a mistyped root does not gain a .varo folder.
  if (!fs::is_directory(root, ec)) throw Error::of(not_found(fmt::format("库目录不在：{}", root.string())));
  library::LibraryDir::require_real_dir(root);
  const fs::path meta = root / ".varo";
  fs::create_directory(meta, ec);
  if (ec) throw Error::of(IoError::from(ec, meta.string()));
  // Steady time keeps the wait unaffected by changes to the wall clock.
  const auto deadline = clk.steady_now() + std::chrono::seconds(wait_seconds);
  std::optional<platform::FileLock> lock;
  for (;;) {
    // An empty result means the lock is held elsewhere and is worth another try; an exception is a
    // real failure and ends the wait.
    try {
      lock = platform::FileLock::try_acquire(meta / kLock);
    } catch (const std::system_error& e) {
      throw Error::of(IoError::from(e.code(), (meta / kLock).string()));
    }
    if (lock) break;
    const auto now = clk.steady_now();
    // Tested after an attempt, so a wait of 0 still tries once. The sleep is cut to the time left:
    // one second gives 20 sleeps of 50 ms.
    if (now >= deadline) throw Error::of(CloudLedgerBusy{});
    clk.sleep_for(std::min<std::chrono::milliseconds>(
        50ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
  }
  // The store takes over the lock here, so the merge below runs under it.
  CloudTaskStore store(root, meta, std::move(*lock));
  const fs::path pending = meta / kPending;
  if (!fs::exists(pending, ec)) return store;
  std::vector<fs::path> candidates, quarantine;
  std::vector<fs::path> listed;
  // The listing is complete before any file is removed or renamed. Sorting makes the order
  // repeatable, and names from cloud_tasks_pending_write sort by time.
  for (const auto& e : fs::directory_iterator(pending)) listed.push_back(e.path());
  std::sort(listed.begin(), listed.end());
  for (const auto& p : listed) {
    // Also passes over files already renamed to ".unreadable", so they are not reported again.
    if (p.extension() != ".json") continue;
    // The link itself is examined, not its target: links and folders ending in .json are set aside
    // instead of read.
    if (fs::symlink_status(p, ec).type() == fs::file_type::regular)
      candidates.push_back(p);
    else
      quarantine.push_back(p);
  }
  if (candidates.empty() && quarantine.empty()) return store;
  // An unreadable ledger throws here, while the pending files are still untouched.
  CloudTaskBook book = cloud_tasks_load(store);
  std::vector<CloudTaskEntry> merged;
  std::vector<fs::path> done;
  for (const auto& p : candidates) {
    std::string text;
    try {
      text = platform::read_file(p);
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::no_such_file_or_directory) continue;
      throw Error::of(IoError::from(e.code(), p.string()));
    }
    try {
      merged.push_back(entry_read(records::json_parse_strict(text)));
      done.push_back(p);
    } catch (const records::JsonReadError&) {
      quarantine.push_back(p);
    }
  }
  // Ascending time lets a later entry replace an earlier one of the same task: 200 and 100 are
  // handled as 100, then 200, and 200 remains. Equal times keep file name order.
  std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  // Ledger entries whose document is gone are left out, so they cannot block an older pending
  // entry whose task they share.
  std::map<std::string, uint64_t> known;
  for (const auto& e : book.tasks)
    if (doc_exists(root, e.doc)) known[e.task_id] = e.at;
  for (auto& e : merged) {
    // A tie goes to the ledger. The skipped entry's file is still in `done` and is removed below.
    if (auto it = known.find(e.task_id); it != known.end() && it->second >= e.at) continue;
    std::erase_if(book.tasks, [&](const auto& t) { return t.task_id == e.task_id; });
    book.tasks.push_back(std::move(e));
  }
  if (!done.empty()) {
    // Saving comes before removing: if the process stops in between, the files are merged again
    // with the same outcome, whereas the other order could lose entries.
    cloud_tasks_save(store, book);
    for (const auto& p : done) {
      fs::remove(p, ec);
      if (ec) throw Error::of(IoError::from(ec, p.string()));
    }
  }
  for (const auto& p : quarantine) {
    const fs::path to = p.parent_path() / (p.stem().string() + ".unreadable");
    fs::rename(p, to, ec);
    if (ec) throw Error::of(IoError::from(ec, p.string()));
    store.quarantined.push_back(to);
  }
  return store;
}

CloudTaskStore cloud_tasks_open(const fs::path& root) { return cloud_tasks_open_wait(root, 10); }

void cloud_tasks_record(const CloudTaskStore& store, const std::string& task_id, const fs::path& doc,
                        uint64_t now) {
  fs::path shown = doc;
  // Purely lexical, without touching the disk. With root /lib, /lib/docs/a.md becomes docs/a.md,
  // while /other/b.md would start with ".." and so stays absolute. A relative `doc` is stored as
  // given.
  const auto rel = doc.lexically_relative(store.root());
  if (doc.is_absolute() && !rel.empty() && *rel.begin() != "..") shown = rel;
  CloudTaskBook book = cloud_tasks_load(store);
  std::erase_if(book.tasks, [&](const CloudTaskEntry& e) {
    // An entry dated after `now` gets age 0 instead of wrapping around in unsigned arithmetic. One
    // exactly 30 days old is kept.
    const uint64_t age = now > e.at ? now - e.at : 0;
    return e.task_id == task_id || age > kMaxAge || !doc_exists(store.root(), e.doc);
  });
  book.tasks.push_back({task_id, shown.generic_string(), now});
  cloud_tasks_save(store, std::move(book));
}

std::optional<fs::path> cloud_tasks_find(const CloudTaskStore& store, const std::string& task_id) {
  // Reads the file afresh on each call and skips entries whose document is gone without removing
  // them; pruning happens in cloud_tasks_record.
  for (const auto& e : cloud_tasks_load(store).tasks)
    if (e.task_id == task_id && doc_exists(store.root(), e.doc)) return store.root() / fs::path(e.doc);
  return std::nullopt;
}

void cloud_tasks_pending_write(const fs::path& root, const CloudTaskEntry& entry) {
  static std::atomic<uint64_t> counter{0};
  const fs::path dir = root / ".varo" / kPending;
  fs::create_directories(dir);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The time is padded to 20 digits so that name order is time order. The process id and the
  // counter keep names apart when two entries share a timestamp.
  const std::string name =
      fmt::format("{:020}-{}-{}.json", nanos, platform::current_pid(), counter.fetch_add(1));
  write_new_file(dir / name, entry_json(entry).dump());
}

void cloud_tasks_repath_install() {
  library::repath_hook_register(
      {"云端任务账", [](const fs::path& root, const library::PathMap& map) {
         // Opening would create the .varo folder and a lock file, so a library without any ledger
         // data is left alone.
         if (!cloud_tasks_present(root)) return;
         // Opening also merges pending entries, so their documents follow the move too. The store
         // lives to the end of the hook and holds the lock across load and save.
         const CloudTaskStore store = cloud_tasks_open(root);
         CloudTaskBook book = cloud_tasks_load(store);
         bool changed = false;
         for (auto& e : book.tasks) {
           const fs::path doc(e.doc);
           std::optional<std::string> moved;
           // Absolute entries need the root to be matched against the map, while relative ones are
           // looked up as stored.
           if (doc.is_absolute()) {
             if (auto m = map.map_abs(root, doc)) moved = m->string();
           } else {
             moved = map.map(doc.generic_string());
           }
           if (moved && *moved != e.doc) {
             e.doc = *moved;
             changed = true;
           }
         }
         if (changed) cloud_tasks_save(store, std::move(book));
       }});
}

}  // namespace varo
