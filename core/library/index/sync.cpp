#include "core/library/index/sync.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/exec/executor.h"
#include "core/items/front_matter.h"
#include "core/library/front_matter.h"
#include "core/library/identifiers.h"
#include "core/library/identity.h"
#include "core/library/index/scan.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/schema/search_sql.h"
#include "core/tasks/batch_ledger.h"
#include "libs/platform/clock.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"

namespace varo::library {
namespace {

struct Busy {};

std::mutex hook_mu;
std::function<void(std::string_view)>& fault_hook() {
  static std::function<void(std::string_view)> value;
  return value;
}
void fault(std::string_view step) {
  std::function<void(std::string_view)> h;
  {
    std::lock_guard<std::mutex> g(hook_mu);
    h = fault_hook();
  }
  if (h) h(step);
}

}  // namespace

std::optional<platform::FileLock> index_writer_lock(const fs::path& p, platform::Clock& clock) {
  auto start = clock.steady_now();
  while (true) {
    try {
      if (auto l = platform::FileLock::try_acquire(p)) return l;
    } catch (const std::system_error& e) {
      throw Error(e.code().message()).with(fmt::format("锁不住 {}", p.string()));
    }
    if (clock.steady_now() - start >= std::chrono::milliseconds(200)) return std::nullopt;
    clock.sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<fs::path> ledger_outputs(std::string_view lines) {
  std::vector<fs::path> outputs;
  while (!lines.empty()) {
    const size_t nl = lines.find('\n');
    const std::string_view line = lines.substr(0, nl);
    lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1);
    if (auto out = ledger_line_output(line)) outputs.emplace_back(std::move(*out));
  }
  return outputs;
}

namespace {

bool under_prefix(const std::string& rel, const std::vector<std::string>& prefixes) {
  for (const auto& p : prefixes)
    if (rel == p || (rel.size() > p.size() && rel.starts_with(p) && rel[p.size()] == '/')) return true;
  return false;
}

uint64_t sig_hash(const std::vector<std::string>& paths) {
  uint64_t h = 1469598103934665603ull;
  for (const auto& p : paths) {
    for (unsigned char c : p) {
      h ^= c;
      h *= 1099511628211ull;
    }
    h ^= 0xFF;
    h *= 1099511628211ull;
  }
  return h | 1;
}

int64_t now_ms(platform::Clock& c) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(c.now().time_since_epoch()).count();
}

// The statements a sync that writes rows uses, one text each, so that `index_sync_prepare` can
// prepare them ahead of a sync.
constexpr const char* kItemIdInsertSql =
    "INSERT OR IGNORE INTO item_ids(seq, scheme, value) VALUES (?1, ?2, ?3)";
constexpr const char* kItemInsertSql =
    "INSERT INTO items(id, id_conflict, type, year, doi, isbn, citekey, has_body, "
    "item_mtime_ns, item_size, item_placeholder, rel, folder, top, day, title, title_key, "
    "source, pages, duration_secs, body_chars, size, imported_at, mtime_ns, placeholder, "
    "origin, source_file, sidecars) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
    "?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28)";
constexpr const char* kItemFtsInsertSql = "INSERT INTO items_fts(rowid, title, body) VALUES (?1, ?2, ?3)";
constexpr const char* kBodyPendingInsertSql = "INSERT OR IGNORE INTO body_pending(seq) VALUES (?1)";
constexpr const char* kItemMetaFtsInsertSql =
    "INSERT INTO items_meta_fts(rowid, creators, container, publisher, abstract, tags, "
    "extra) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kItemTagInsertSql = "INSERT OR IGNORE INTO item_tags(seq, tag) VALUES (?1, ?2)";
constexpr const char* kItemCollectionInsertSql =
    "INSERT OR IGNORE INTO item_collections(seq, key) VALUES (?1, ?2)";
constexpr const char* kInitialsDeleteSql = "DELETE FROM item_creator_initials WHERE seq = ?1";
constexpr const char* kInitialInsertSql =
    "INSERT OR IGNORE INTO item_creator_initials(seq, initial) VALUES (?1, ?2)";
constexpr const char* kMetaTextGetSql = "SELECT value FROM meta WHERE key = ?1 AND typeof(value) = 'text'";
constexpr const char* kMetaTextSetSql = "INSERT OR REPLACE INTO meta(key, value) VALUES (?1, ?2)";
constexpr const char* kFolderNamesSql = "SELECT name FROM folders";
constexpr const char* kFolderDeleteSql = "DELETE FROM folders WHERE name = ?1";
constexpr const char* kFolderInsertSql = "INSERT OR IGNORE INTO folders(name) VALUES (?1)";
constexpr const char* kIdWaitingSql =
    "SELECT seq, id_conflict FROM items WHERE id_conflict IS NOT NULL ORDER BY +rel";
constexpr const char* kNoteRowsSql = "SELECT rel, seq, mtime_ns, size, placeholder FROM notes";
constexpr const char* kUnreadableSql = "SELECT path FROM unreadable ORDER BY path";
constexpr const char* kUnreadableCountSql = "SELECT count(*) FROM unreadable";
constexpr const char* kUnreadableClearSql = "DELETE FROM unreadable";
constexpr const char* kUnreadableInsertSql = "INSERT OR IGNORE INTO unreadable(path) VALUES (?1)";
constexpr const char* kRowsSql =
    "SELECT rel, seq, mtime_ns, size, placeholder, item_mtime_ns, item_size, "
    "item_placeholder, sidecars FROM items";
constexpr const char* kFolderRowsSql =
    "SELECT rel, seq, mtime_ns, size, placeholder, item_mtime_ns, item_size, "
    "item_placeholder, sidecars FROM items WHERE rel = ?1 OR (rel >= ?2 AND rel < ?3)";

std::string title_trigram_insert_sql(const char* table) {
  return fmt::format("INSERT INTO {}(rowid, title_key) VALUES (?1, ?2)", table);
}

void item_ids_insert(Db& db, int64_t seq, const std::vector<std::pair<std::string, std::string>>& ids) {
  Stmt st = db.cached(kItemIdInsertSql);
  for (const auto& [scheme, value] : ids) {
    st.reset();
    st.bind(1, seq).bind(2, scheme).bind(3, value).run();
  }
}

void title_trigram_insert(Db& db, const char* table, int64_t seq, const std::string& title_key) {
  if (!schema::title_trigram_supported()) return;
  db.cached(title_trigram_insert_sql(table)).bind(1, seq).bind(2, title_key).run();
}

// The day a document folder's dated position names, looked up once per sync
// for all folders that share it: the answer rests on the first three parts
// of the path only and, below a year folder, on that year's archive mark,
// which costs several look-ups on the disk for every row otherwise.
class DayOf {
 public:
  explicit DayOf(const fs::path& docs) : docs_(docs) {}
  std::optional<std::string> operator()(const std::string& folder) {
    size_t end = std::string::npos;
    for (size_t i = 0, from = 0; i < 3; ++i) {
      size_t slash = folder.find('/', from);
      if (slash == std::string::npos) {
        end = std::string::npos;
        break;
      }
      end = slash;
      from = slash + 1;
    }
    std::string key = folder.substr(0, end);
    auto it = known_.find(key);
    if (it == known_.end()) {
      std::optional<std::string> day;
      if (auto dn = dated_name_split(docs_, key)) day = dn->first;
      it = known_.emplace(std::move(key), std::move(day)).first;
    }
    return it->second;
  }

 private:
  const fs::path& docs_;
  std::map<std::string, std::optional<std::string>> known_;
};

void write_item(Db& db, const ScannedDoc& d, const ScannedItem& si, DayOf& day_of) {
  const ItemValues& v = si.values;
  std::string id;
  std::optional<std::string> conflict;
  if (v.record_key && !item_id_taken(db, *v.record_key)) {
    id = *v.record_key;
  } else {
    bool found = false;
    for (uint32_t a = 0; a < 64 && !found; ++a) {
      std::string k = item_key_project(d.rel, a);
      if (!item_id_taken(db, k)) {
        id = k;
        found = true;
      }
    }
    if (!found) throw Error(fmt::format("给 {} 定不出条目键（投影键全被占用）", d.rel));
    conflict = v.record_key;
  }
  std::optional<std::string> top;
  if (!d.folder.empty()) top = d.folder.substr(0, d.folder.find('/'));
  std::optional<std::string> day;
  if (!d.folder.empty()) day = day_of(d.folder);
  Stmt ins = db.cached(kItemInsertSql);
  ins.bind(1, id).bind(2, conflict).bind(3, v.type).bind(4, v.year).bind(5, v.doi).bind(6, v.isbn);
  ins.bind(7, v.citekey).bind(8, d.has_body ? 1 : 0);
  if (d.item) {
    ins.bind(9, d.item->mtime_ns).bind(10, d.item->size).bind(11, d.item->placeholder ? 1 : 0);
  } else {
    ins.bind(9, nullptr).bind(10, nullptr).bind(11, nullptr);
  }
  ins.bind(12, d.rel).bind(13, d.folder).bind(14, top).bind(15, day).bind(16, v.title);
  ins.bind(17, v.title_key).bind(18, v.source).bind(19, v.pages).bind(20, v.duration_secs);
  ins.bind(21, v.body_chars).bind(22, d.main.size).bind(23, v.imported_at);
  ins.bind(24, d.main.mtime_ns).bind(25, d.main.placeholder ? 1 : 0).bind(26, v.origin);
  ins.bind(27, v.source_file).bind(28, sidecars_json(d.derived));
  ins.run();
  int64_t seq = db.last_rowid();
  title_trigram_insert(db, "items_title_tri", seq, v.title_key);
  db.cached(kItemFtsInsertSql).bind(1, seq).bind(2, v.fts_title).bind(3, v.fts_body).run();
  if (v.body_deferred) db.cached(kBodyPendingInsertSql).bind(1, seq).run();
  if (v.meta_fts) {
    Stmt m = db.cached(kItemMetaFtsInsertSql);
    m.bind(1, seq);
    for (int i = 0; i < 6; ++i) m.bind(i + 2, (*v.meta_fts)[static_cast<size_t>(i)]);
    m.run();
  }
  item_ids_insert(db, seq, v.ids);
  {
    Stmt t = db.cached(kItemTagInsertSql);
    for (const auto& tag : v.tags) {
      t.reset();
      t.bind(1, seq).bind(2, tag).run();
    }
  }
  {
    Stmt c = db.cached(kItemCollectionInsertSql);
    for (const auto& k : v.collections) {
      c.reset();
      c.bind(1, seq).bind(2, k).run();
    }
  }
  db.cached(kInitialsDeleteSql).bind(1, seq).run();
  {
    Stmt c = db.cached(kInitialInsertSql);
    for (const auto& i : v.initials) {
      c.reset();
      c.bind(1, seq).bind(2, i).run();
    }
  }
  if (v.convert_failed)
    db.cached(kItemIdInsertSql)
        .bind(1, seq)
        .bind(2, "varo_convert_failed")
        .bind(3, v.convert_failed_content)
        .run();
}

std::vector<std::string> read_strings(Db& db, const char* sql) {
  std::vector<std::string> out;
  Stmt st = db.cached(sql);
  while (st.step()) out.push_back(st.text(0));
  return out;
}

// Modification stamps of the top of the documents folder, taken before a
// scan: the time of each folder directly inside it, and one hash over the
// files lying directly in it. A stamp too close to now is kept as 0, so that a
// change within the same clock tick as the stamp is never missed.
struct TopStamps {
  uint64_t root_files = 0;
  std::map<std::string, int64_t> folders;
  // The batch ledger in docs: where its last whole line ends (-1: not known) and a hash of the bytes
  // just before that end. Every landing appends its line with its own files, before the index update
  // after it: the lines past the end an index holds name landings that index may not have seen.
  int64_t ledger_at = -1;
  uint64_t ledger_tail = 0;
};

// The batch ledger in the documents folder (kBatchLedgerName): each landing appends a line naming
// its output.
constexpr int64_t kLedgerTailBytes = 64;
// Beyond this much unread ledger a whole sync is cheaper than reading the lines.
constexpr int64_t kLedgerReadMax = 16 << 20;

uint64_t ledger_tail_hash(std::string_view bytes) { return fnv1a_update(kFnv1aBasis, bytes); }

// The bytes [from, to) of the ledger, or none when it cannot be read as far.
std::optional<std::string> ledger_read(const fs::path& docs, int64_t from, int64_t to) {
  std::ifstream in(docs / kBatchLedgerName, std::ios::binary);
  if (!in) return to == 0 ? std::optional<std::string>(std::string()) : std::nullopt;
  std::string out(static_cast<size_t>(to - from), '\0');
  in.seekg(from);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  if (in.gcount() != static_cast<std::streamsize>(out.size())) return std::nullopt;
  return out;
}

// Where the ledger's last whole line ends now (0 for no ledger), and the hash before it.
void ledger_end_take(const fs::path& docs, TopStamps& out) {
  std::error_code ec;
  const auto size = fs::file_size(docs / kBatchLedgerName, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) out.ledger_at = 0;
    return;
  }
  const auto n = static_cast<int64_t>(size);
  const int64_t from = std::max<int64_t>(0, n - 4096);
  auto last = ledger_read(docs, from, n);
  if (!last) return;
  const size_t nl = last->rfind('\n');
  // A line longer than what was read, or one still being written, is left for the next sync.
  if (nl == std::string::npos) {
    if (from == 0) out.ledger_at = 0;
    return;
  }
  out.ledger_at = from + static_cast<int64_t>(nl) + 1;
  const int64_t tail_from = std::max<int64_t>(0, out.ledger_at - kLedgerTailBytes);
  out.ledger_tail = ledger_tail_hash(std::string_view(*last).substr(
      static_cast<size_t>(tail_from - from), static_cast<size_t>(out.ledger_at - tail_from)));
}

// The folders of the landings the ledger names between the end `stored` holds and the end `fresh`
// holds; none when the ledger no longer has the bytes `stored` saw before its end (cut or rewritten).
std::optional<std::vector<std::string>> ledger_landed_folders(const fs::path& root, const TopStamps& stored,
                                                              const TopStamps& fresh) {
  if (fresh.ledger_at < stored.ledger_at || fresh.ledger_at - stored.ledger_at > kLedgerReadMax)
    return std::nullopt;
  const int64_t from = std::max<int64_t>(0, stored.ledger_at - kLedgerTailBytes);
  auto bytes = ledger_read(docs_dir_of(root), from, fresh.ledger_at);
  if (!bytes) return std::nullopt;
  const auto before = static_cast<size_t>(stored.ledger_at - from);
  if (stored.ledger_at > 0 &&
      ledger_tail_hash(std::string_view(*bytes).substr(0, before)) != stored.ledger_tail)
    return std::nullopt;
  return touched_folders(root, ledger_outputs(std::string_view(*bytes).substr(before)));
}

constexpr int64_t kRacyNs = 2'000'000'000;

std::optional<TopStamps> top_stamps_take(const fs::path& docs, platform::Clock& clock) {
  const int64_t now_ns = now_ms(clock) * 1'000'000;
  auto settled = [&](int64_t mtime_ns) { return now_ns - mtime_ns >= kRacyNs; };
  TopStamps out;
  try {
    auto fd = platform::DirFd::open(docs);
    auto names = fd.names();
    // Hidden entries (the run's own ledger and lock among them) hold no documents.
    std::erase_if(names, [](const std::string& n) { return n.starts_with("."); });
    std::sort(names.begin(), names.end());
    // A library with a thousand folders at its top pays a few microseconds a look, at the start and
    // the end of every run: the looks go side by side, the stamps are then folded in name order.
    constexpr size_t kChunk = 64;
    std::vector<platform::EntryStat> stats(names.size());
    Executor::parallel_for_shared((names.size() + kChunk - 1) / kChunk, [&](size_t c) {
      for (size_t i = c * kChunk; i < std::min(names.size(), (c + 1) * kChunk); ++i)
        stats[i] = fd.stat(names[i]);
    });
    uint64_t h = 1469598103934665603ull;
    bool files_settled = true;
    for (size_t i = 0; i < names.size(); ++i) {
      const auto& n = names[i];
      const auto& st = stats[i];
      if (st.kind == platform::EntryKind::Folder) {
        out.folders.emplace_hint(out.folders.end(), n, settled(st.mtime_ns) ? st.mtime_ns : 0);
      } else if (st.kind != platform::EntryKind::Missing) {
        if (!settled(st.mtime_ns)) files_settled = false;
        std::vector<std::string> parts{n, std::to_string(st.mtime_ns), std::to_string(st.size),
                                       std::to_string(static_cast<int>(st.kind))};
        h ^= sig_hash(parts);
        h *= 1099511628211ull;
      }
    }
    out.root_files = files_settled ? (h | 1) : 0;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  ledger_end_take(docs, out);
  return out;
}

std::string top_stamps_text(const TopStamps& t) {
  nlohmann::json j;
  j["root_files"] = t.root_files;
  j["folders"] = t.folders;
  if (t.ledger_at >= 0) {
    j["ledger_at"] = t.ledger_at;
    j["ledger_tail"] = t.ledger_tail;
  }
  return j.dump();
}

std::optional<TopStamps> top_stamps_parse(const std::string& text) {
  try {
    auto j = nlohmann::json::parse(text);
    TopStamps t;
    t.root_files = j.at("root_files").get<uint64_t>();
    t.folders = j.at("folders").get<std::map<std::string, int64_t>>();
    // Stamps kept before the ledger's end was: the lines from now on are read.
    t.ledger_at = j.value("ledger_at", int64_t{-1});
    t.ledger_tail = j.value("ledger_tail", uint64_t{0});
    return t;
  } catch (...) {
    // Corrupt stamps read as none: everything is looked at again.
    return std::nullopt;
  }
}

constexpr const char* kTopStampsKey = "top_stamps";

std::optional<std::string> meta_text_get(Db& db, std::string_view key) {
  Stmt st = db.cached(kMetaTextGetSql);
  st.bind(1, key);
  if (st.step()) return st.text(0);
  return std::nullopt;
}

void meta_text_set(Db& db, std::string_view key, const std::string& value) {
  db.cached(kMetaTextSetSql).bind(1, key).bind(2, value).run();
}

// The top folders a sync after a run must look at: those the run named and
// those whose stamp moved since the last sync. None when only a whole sync
// can vouch for the index: it is incomplete, a re-read is pending, something
// was unreadable, or files directly in the documents folder changed.
std::optional<std::vector<std::string>> sync_scope(Db& db, const fs::path& root,
                                                   const std::optional<TopStamps>& stored,
                                                   const std::optional<TopStamps>& fresh,
                                                   const std::vector<std::string>& touched) {
  if (!fresh || fresh->root_files == 0) return std::nullopt;
  if (!meta_flag_get(db, "complete") || !meta_flag_get(db, "scanned_at")) return std::nullopt;
  for (const char* k : {"ids_pending", "reread_all", "aliases_pending"})
    if (meta_flag_get(db, k)) return std::nullopt;
  {
    Stmt st = db.cached(kUnreadableCountSql);
    if (!st.step() || st.i64(0) != 0) return std::nullopt;
  }
  if (!stored || stored->root_files != fresh->root_files) return std::nullopt;
  std::set<std::string> units(touched.begin(), touched.end());
  // Landings whose update never reached the index (a run killed before it, or its log lost to a power
  // cut) are named by the ledger's lines since the end the index holds.
  if (stored->ledger_at >= 0 && fresh->ledger_at != stored->ledger_at) {
    if (fresh->ledger_at < 0) return std::nullopt;
    auto landed = ledger_landed_folders(root, *stored, *fresh);
    if (!landed) return std::nullopt;
    units.insert(landed->begin(), landed->end());
  }
  for (const auto& [name, t] : fresh->folders) {
    auto it = stored->folders.find(name);
    if (it == stored->folders.end() || it->second != t || t == 0) units.insert(name);
  }
  for (const auto& [name, t] : stored->folders)
    if (!fresh->folders.count(name)) units.insert(name);
  // A folder inside another one in scope is walked with it.
  std::vector<std::string> out;
  for (const auto& u : units) {
    bool inside = false;
    for (size_t slash = u.find('/'); slash != std::string::npos && !inside; slash = u.find('/', slash + 1))
      inside = units.count(u.substr(0, slash)) > 0;
    if (!inside) out.push_back(u);
  }
  return out;
}

// Whether the rows of the rescanned folders already match their scan.
bool scope_matches(Db& db, const DocsScan& scan, const ItemsSnapshot& snap,
                   const std::vector<std::string>& scope) {
  if (scan.docs.size() != snap.size()) return false;
  for (const auto& d : scan.docs) {
    auto it = snap.find(d.rel);
    if (it == snap.end() || !(it->second.main == d.main && it->second.item == d.item) ||
        sidecars_json(d.derived) != it->second.sidecars)
      return false;
  }
  std::set<std::string> in_scope(scope.begin(), scope.end());
  std::vector<std::string> stored;
  for (auto& n : read_strings(db, "SELECT name FROM folders"))
    if (in_scope.count(n)) stored.push_back(std::move(n));
  auto now = scan.folders;
  std::sort(stored.begin(), stored.end());
  std::sort(now.begin(), now.end());
  return stored == now;
}

// The top folders among `names` whose walk no longer matches their rows (or
// could not be read), walked a group at a time so that only one group's
// documents are held; the documents of the matching ones are added to `found`.
std::vector<std::string> folders_unlike_rows(Db& db, const fs::path& root,
                                             const std::vector<std::string>& names, uint64_t& found) {
  std::set<std::string> stored_folders;
  for (auto& n : read_strings(db, "SELECT name FROM folders")) stored_folders.insert(std::move(n));
  const fs::path docs = docs_dir_of(root);
  Stmt rows(db,
            "SELECT rel, mtime_ns, size, placeholder, item_mtime_ns, item_size, item_placeholder, sidecars "
            "FROM items WHERE rel = ?1 OR (rel >= ?2 AND rel < ?3)");
  std::vector<std::string> unlike;
  constexpr size_t kGroup = 32;
  std::vector<std::vector<std::string>> groups;
  for (size_t g = 0; g < names.size(); g += kGroup) {
    groups.emplace_back(names.begin() + static_cast<long>(g),
                        names.begin() + static_cast<long>(std::min(g + kGroup, names.size())));
    std::sort(groups.back().begin(), groups.back().end());
  }
  // The next group is walked on the pool while this one is compared with its rows; each folder of a
  // group is walked by one thread (a task per small folder cost more than the walk).
  auto walk = [&root](const std::vector<std::string>& group) {
    return [&root, &group] { return docs_scan_folders(root, group, false); };
  };
  std::optional<Executor::Task<DocsScan>> next;
  // A walk still going when this function ends early refers to its groups: it is waited for.
  struct Drain {
    std::optional<Executor::Task<DocsScan>>& task;
    ~Drain() {
      if (!task) return;
      try {
        task->get();
      } catch (const std::exception& e) {
        // The error that ended the comparison is the one that goes on; this walk's result is unused.
        spdlog::debug("索引对账：提前结束时未用的目录遍历出错：{}", e.what());
      }
    }
  } drain{next};
  if (!groups.empty()) next = Executor::shared().submit(walk(groups[0]));
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const std::vector<std::string>& group = groups[gi];
    const DocsScan scan = next->get();
    next.reset();
    if (gi + 1 < groups.size()) next = Executor::shared().submit(walk(groups[gi + 1]));
    std::set<std::string> bad;
    for (const auto& u : scan.unreadable) {
      const std::string r = fs::path(u).lexically_relative(docs).generic_string();
      bad.insert(r.substr(0, r.find('/')));
    }
    const std::set<std::string> holding(scan.folders.begin(), scan.folders.end());
    size_t at = 0;  // the walk gives the folders' documents in name order
    for (const auto& name : group) {
      size_t end = at;
      while (end < scan.docs.size() && scan.docs[end].rel.substr(0, scan.docs[end].rel.find('/')) == name)
        ++end;
      bool same = !bad.count(name) && holding.count(name) == stored_folders.count(name);
      if (same) {
        std::map<std::string, SnapshotRow> stored;
        rows.reset();
        rows.bind(1, name).bind(2, name + "/").bind(3, name + "0");
        while (rows.step()) {
          SnapshotRow r{0, {rows.i64(1), rows.i64(2), rows.i64(3) != 0}, std::nullopt, rows.text(7)};
          if (!rows.is_null(4)) r.item = FileFingerprint{rows.i64(4), rows.i64(5), rows.i64(6) != 0};
          stored.emplace(rows.text(0), std::move(r));
        }
        same = stored.size() == end - at;
        for (size_t i = at; same && i < end; ++i) {
          const ScannedDoc& d = scan.docs[i];
          auto it = stored.find(d.rel);
          same = it != stored.end() && it->second.main == d.main && it->second.item == d.item &&
                 sidecars_json(d.derived) == it->second.sidecars;
        }
      }
      if (same)
        found += end - at;
      else
        unlike.push_back(name);
      at = end;
    }
  }
  return unlike;
}

}  // namespace

void set_sync_fault_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard<std::mutex> g(hook_mu);
  fault_hook() = std::move(hook);
}

namespace {
// The full-text tables a bulk sync fills row by row.
std::vector<const char*> bulk_fts_tables() {
  std::vector<const char*> out{"items_fts", "items_meta_fts"};
  if (schema::title_trigram_supported()) out.push_back("items_title_tri");
  return out;
}
}  // namespace

namespace {
std::string fts_settings_check_sql(const char* table) {
  return fmt::format(
      "SELECT (SELECT v FROM {0}_config WHERE k = 'automerge') IS ?1, "
      "(SELECT v FROM {0}_config WHERE k = 'hashsize') IS ?2",
      table);
}
}  // namespace

void fts_tune(Db& db, bool bulk) {
  const int64_t automerge = bulk ? 0 : 4;
  const int64_t hashsize = bulk ? 67108864 : 1048576;
  for (const char* t : bulk_fts_tables()) {
    // Each setting written bumps the table's structure and costs a write; most syncs find them set.
    // The stored value is read, not a mark of ours, so an index whose settings were written some other
    // way is still set right.
    Stmt cur = db.cached(fts_settings_check_sql(t));
    cur.bind(1, automerge).bind(2, hashsize);
    const bool have = cur.step();
    const bool automerge_set = have && cur.i64(0) != 0;
    const bool hashsize_set = have && cur.i64(1) != 0;
    cur.reset();
    if (!automerge_set)
      Stmt(db, fmt::format("INSERT INTO {0}({0}, rank) VALUES ('automerge', ?1)", t))
          .bind(1, automerge)
          .run();
    if (!hashsize_set)
      Stmt(db, fmt::format("INSERT INTO {0}({0}, rank) VALUES ('hashsize', ?1)", t)).bind(1, hashsize).run();
  }
}

void fts_finish(Db& db) {
  for (const char* t : bulk_fts_tables()) db.exec(fmt::format("INSERT INTO {0}({0}) VALUES ('optimize')", t));
  fts_tune(db, false);
}

namespace {

// A whole sync, or with `touched` the sync of the top folders named there and
// of those whose stamps say they changed.
IndexSyncResult sync_run(IndexHandle& h, bool full_rebuild, const std::vector<std::string>* touched,
                         const SyncProgress& progress, platform::Clock* clock_in,
                         const std::function<void()>& before_walk = {}) {
  platform::Clock& clock = clock_in ? *clock_in : platform::system_clock();
  Db& db = h.db;
  IndexSyncResult result;
  IndexSyncSummary& sum = result.summary;
  std::optional<platform::FileLock> lock;
  if (h.lock_path && !h.unplaced) {
    lock = index_writer_lock(*h.lock_path, clock);
    if (!lock) {
      result.busy = true;
      return result;
    }
  }
  std::optional<std::string> lib_id;
  if (h.lock_path) lib_id = h.library_id;
  auto built = index_built_check(db, h.root, lib_id, &h.identity_seen);
  if (!built) {
    std::optional<std::string> file_id;
    try {
      file_id = library_identity_read(h.root);
    } catch (...) {
      // An unreadable identity is compared as none.
    }
    if (!h.lock_path || file_id == h.library_id) {
      index_schema_ensure(db, h.root);
      built = index_built_check(db, h.root, lib_id, &h.identity_seen);
    }
    if (!built) {
      result.busy = true;
      return result;
    }
  }
  // Set while the sync writes as one transaction: the steps inside it are savepoints, and whether the
  // index is still this library's is asked once for all of them, before that transaction commits.
  std::unique_ptr<Tx> whole;
  auto still_built = [&] {
    if (index_built_check(db, h.root, lib_id, &h.identity_seen) != built) throw Busy{};
  };
  auto begin = [&]() {
    auto tx = std::make_unique<Tx>(db);
    if (!whole) still_built();
    return tx;
  };
  try {
    bool changed = !meta_flag_get(db, "complete") || !meta_flag_get(db, "scanned_at");
    if (full_rebuild) {
      auto tx = begin();
      for (const char* t : {"items", "items_fts", "items_meta_fts", "body_pending", "item_ids", "item_tags",
                            "item_collections", "item_creator_initials", "notes", "notes_fts"})
        db.exec(fmt::format("DELETE FROM {}", t));
      if (schema::title_trigram_supported())
        db.exec("DELETE FROM items_title_tri; DELETE FROM notes_title_tri;");
      for (const char* k : {"complete", "done", "scanned_at", "body_total", "initials_after3"})
        meta_delete(db, k);
      tx->commit();
      changed = true;
    }
    fs::path docs = docs_dir_of(h.root);
    // Taken before the scan: what changes during it shows as a moved stamp next time.
    const auto stamps = top_stamps_take(docs, clock);
    // Stamps without the ledger's end let the next sync find no landing again from the ledger: what
    // this one commits must reach the disk at close, whatever the caller would leave unflushed.
    // The stamps the last sync kept, read once for the steps below.
    const auto stored = top_stamps_parse(meta_text_get(db, kTopStampsKey).value_or(""));
    if (stored && stored->ledger_at < 0) db.log_flush_at_close_keep();
    std::optional<std::vector<std::string>> scope;
    if (touched && !full_rebuild) scope = sync_scope(db, h.root, stored, stamps, *touched);
    if (scope && scope->empty()) {
      // Nothing changed since the last sync: no write at all, but for a ledger that moved (lines
      // naming no document).
      sum.revision = meta_int_get(db, "revision").value_or(0);
      if (stored && stored->ledger_at != stamps->ledger_at) {
        auto tx = begin();
        meta_text_set(db, kTopStampsKey, top_stamps_text(*stamps));
        tx->commit();
      }
      return result;
    }
    // A whole sync of an index that can vouch for itself walks the top folders whose stamps did not move
    // a group at a time, compares each with its rows and syncs only those that differ (in-place edits
    // that no folder stamp shows included) and those whose stamps moved: a listing of a large library at
    // rest then holds one group's documents instead of the whole library's. When most folders differ,
    // the plain whole sync below is cheaper.
    std::optional<uint64_t> whole_found;  // documents already matching their rows, in that mode
    if (!touched && !full_rebuild)
      if (auto moved = sync_scope(db, h.root, stored, stamps, {})) {
        std::set<std::string> in_scope(moved->begin(), moved->end());
        std::vector<std::string> unmoved;
        for (const auto& [name, t] : stamps->folders)
          if (!in_scope.count(name)) unmoved.push_back(name);
        uint64_t found = 0;
        for (auto& n : folders_unlike_rows(db, h.root, unmoved, found)) in_scope.insert(std::move(n));
        if (in_scope.size() <= std::max<size_t>(8, stamps->folders.size() / 2)) {
          scope = std::vector<std::string>(in_scope.begin(), in_scope.end());
          whole_found = found + static_cast<uint64_t>(
                                    db.query_i64("SELECT count(*) FROM items WHERE top IS NULL").value_or(0));
        }
      }
    // The rows change only under the writer lock this sync holds: they are read while what runs before
    // the walk is still going on.
    ItemsSnapshot snap;
    {
      auto load = [&](Stmt& st) {
        while (st.step()) {
          SnapshotRow r{st.i64(1), {st.i64(2), st.i64(3), st.i64(4) != 0}, std::nullopt, st.text(8)};
          if (!st.is_null(5)) r.item = FileFingerprint{st.i64(5), st.i64(6), st.i64(7) != 0};
          snap.emplace(st.text(0), std::move(r));
        }
      };
      if (scope) {
        // The rows of a folder: its own path (a record-only item) and all below it.
        Stmt st = db.cached(kFolderRowsSql);
        for (const auto& f : *scope) {
          st.reset();
          st.bind(1, f).bind(2, f + "/").bind(3, f + "0");
          load(st);
        }
      } else {
        Stmt st = db.cached(kRowsSql);
        load(st);
      }
    }
    if (before_walk) before_walk();
    DocsScan scan = scope ? docs_scan_folders(h.root, *scope) : docs_scan(h.root);
    bool ids_pending = meta_flag_get(db, "ids_pending");
    bool reread_all = meta_flag_get(db, "reread_all");
    if (ids_pending || reread_all) changed = true;
    std::vector<std::string> protected_docs;
    for (const auto& u : scan.unreadable) {
      fs::path r = fs::path(u).lexically_relative(docs);
      std::string s = r.generic_string();
      protected_docs.push_back(s == "." ? "" : s);
    }
    std::set<std::string> scanned_rels;
    for (const auto& d : scan.docs) scanned_rels.insert(d.rel);
    std::vector<int64_t> gone;
    for (const auto& [rel, row] : snap)
      if (!scanned_rels.count(rel) && !under_prefix(rel, protected_docs) &&
          !(std::find(protected_docs.begin(), protected_docs.end(), "") != protected_docs.end()))
        gone.push_back(row.seq);
    if (scope && !whole_found && gone.empty() && scan.unreadable.empty() &&
        scope_matches(db, scan, snap, *scope)) {
      // The rows already say what the folders hold: write nothing but stamps that settled.
      sum.found = scan.docs.size();
      sum.revision = meta_int_get(db, "revision").value_or(0);
      bool settled = false;
      for (const auto& [name, t] : stamps->folders)
        if (t != 0 && (!stored || !stored->folders.count(name) || stored->folders.at(name) != t))
          settled = true;
      if (stored) {
        for (const auto& [name, t] : stored->folders)
          if (!stamps->folders.count(name)) settled = true;
        if (stored->ledger_at != stamps->ledger_at) settled = true;
      }
      if (settled) {
        auto tx = begin();
        meta_text_set(db, kTopStampsKey, top_stamps_text(*stamps));
        tx->commit();
      }
      return result;
    }
    // A sync of the few folders a run touched writes its rows, folders and bookkeeping as one
    // transaction after the mark that a sync is under way: one commit instead of four spares the
    // rewrites of the same pages into the log, and a run killed in between leaves the mark for the
    // next sync to look again. A longer sync commits batch by batch under the mark, so that one stopped
    // halfway keeps what it did; only there is progress reported (and a caller's deadline checked)
    // between batches.
    if (touched && scope && !whole_found && scan.docs.size() <= kSyncBatch) {
      auto mark = begin();
      meta_int_set(db, "complete", 0);
      mark->commit();
      whole = begin();
    }
    {
      auto tx = begin();
      meta_int_set(db, "complete", 0);
      meta_int_set(db, "total", static_cast<int64_t>(scan.docs.size() + whole_found.value_or(0)));
      if (whole_found) meta_int_set(db, "done", static_cast<int64_t>(*whole_found));
      for (int64_t s : gone) item_rows_delete(db, s);
      if (ids_pending || reread_all)
        for (const auto& [rel, row] : snap)
          if (under_prefix(rel, protected_docs)) item_fp_invalidate(db, row.seq);
      auto stored = read_strings(db, kFolderNamesSql);
      auto now = scan.folders;
      if (scope) {
        std::set<std::string> in_scope(scope->begin(), scope->end());
        std::erase_if(stored, [&](const std::string& n) { return !in_scope.count(n); });
        Stmt del = db.cached(kFolderDeleteSql);
        for (const auto& n : *scope) {
          del.reset();
          del.bind(1, n).run();
        }
      } else {
        db.exec("DELETE FROM folders");
      }
      std::sort(stored.begin(), stored.end());
      std::sort(now.begin(), now.end());
      if (stored != now) changed = true;
      Stmt ins = db.cached(kFolderInsertSql);
      for (const auto& f : now) {
        ins.reset();
        ins.bind(1, f).run();
      }
      tx->commit();
    }
    sum.removed = gone.size();
    sum.found = scan.docs.size() + whole_found.value_or(0);
    // A whole sync of an empty index, or one that reads every row again, fills the full-text tables in
    // bulk and merges them at the end. A sync of the folders a run touched never does: merging the whole
    // of a large library's tables for the documents of one batch took longer than the batch.
    bool bulk = !scope && (snap.empty() || reread_all) && scan.docs.size() > 500;
    fts_tune(db, bulk);
    DayOf day_of(docs);
    uint64_t done = whole_found.value_or(0);
    for (size_t b = 0; b < scan.docs.size(); b += kSyncBatch) {
      fault("batch");
      std::vector<ScannedDoc> batch(
          scan.docs.begin() + static_cast<long>(b),
          scan.docs.begin() + static_cast<long>(std::min(b + kSyncBatch, scan.docs.size())));
      auto items = index_item_scan(docs, batch, snap, reread_all, bulk);
      // Identifiers of unchanged documents, when asked to refill them.
      struct IdsRead {
        int64_t seq;
        bool unreadable;
        std::vector<std::pair<std::string, std::string>> ids;
      };
      std::vector<IdsRead> ids_reads;
      if (ids_pending && !reread_all) {
        std::vector<size_t> which;
        for (size_t i = 0; i < batch.size(); ++i) {
          auto it = snap.find(batch[i].rel);
          if (it != snap.end() && it->second.main == batch[i].main && it->second.item == batch[i].item)
            which.push_back(i);
        }
        ids_reads.resize(which.size());
        parallel_for(which.size(), [&](size_t k) {
          const ScannedDoc& d = batch[which[k]];
          IdsRead r{snap.at(d.rel).seq, false, {}};
          std::set<std::pair<std::string, std::string>> all;
          if (d.item) {
            try {
              auto rec = nlohmann::json::parse(platform::read_file(d.record));
              all = item_identifiers(rec);
            } catch (...) {
              // Marked unreadable and reported.
              r.unreadable = true;
            }
          }
          if (d.has_body && !d.main.placeholder) {
            try {
              auto fm = items::front_matter_data(platform::read_file(d.body));
              auto more = front_matter_identifiers(*fm.data);
              all.insert(more.begin(), more.end());
            } catch (...) {
              // The record's own identifiers stand; the body's add only more.
            }
          }
          r.ids.assign(all.begin(), all.end());
          ids_reads[k] = std::move(r);
        });
      }
      auto tx = begin();
      if (!reread_all) {
        for (const auto& d : batch) {
          auto it = snap.find(d.rel);
          if (it == snap.end() || !(it->second.main == d.main && it->second.item == d.item)) continue;
          std::string sj = sidecars_json(d.derived);
          if (sj != it->second.sidecars) {
            db.cached("UPDATE items SET sidecars = ?1 WHERE seq = ?2")
                .bind(1, sj)
                .bind(2, it->second.seq)
                .run();
            changed = true;
          }
        }
      }
      for (const auto& r : ids_reads) {
        if (r.unreadable) {
          item_fp_invalidate(db, r.seq);
          continue;
        }
        db.cached("DELETE FROM item_ids WHERE seq = ?1 AND scheme != ?2")
            .bind(1, r.seq)
            .bind(2, "varo_convert_failed")
            .run();
        item_ids_insert(db, r.seq, r.ids);
      }
      for (const auto& si : items)
        if (si.row && !si.body_unreadable && !si.record_unreadable) item_rows_delete(db, si.row->seq);
      for (const auto& si : items) {
        if (si.body_unreadable || si.record_unreadable) {
          sum.unreadable_docs.push_back(si.record_unreadable ? batch[si.index].record.string()
                                                             : batch[si.index].body.string());
          if (reread_all && si.row) item_fp_invalidate(db, si.row->seq);
          continue;
        }
        write_item(db, batch[si.index], si, day_of);
        ++sum.written;
      }
      done += batch.size();
      meta_int_set(db, "done", static_cast<int64_t>(done));
      fault("commit");
      tx->commit();
      if (progress && !whole) progress(done, sum.found);
    }
    if (bulk) {
      {
        auto tx = begin();
        meta_int_set(db, "body_total",
                     db.query_i64("SELECT count(*) FROM body_pending WHERE seq IN "
                                  "(SELECT seq FROM items)")
                         .value_or(0));
        tx->commit();
      }
      try {
        fts_finish(db);
      } catch (const Error& e) {
        // The next sync sets the tuning again.
        spdlog::warn("全文表收尾合并没做完（下次对账再设）：{}", e.alternate());
      }
    }
    {
      // Rows waiting for a key that is free again take it, first by path.
      auto tx = begin();
      std::vector<std::pair<int64_t, std::string>> waiting;
      // "+rel": the few waiting rows come through their own index and are
      // sorted after, instead of walking every row in path order.
      Stmt st = db.cached(kIdWaitingSql);
      while (st.step()) waiting.emplace_back(st.i64(0), st.text(1));
      for (const auto& [seq, key] : waiting) {
        if (item_id_taken(db, key)) continue;
        db.cached("UPDATE items SET id = ?1, id_conflict = NULL WHERE seq = ?2")
            .bind(1, key)
            .bind(2, seq)
            .run();
        changed = true;
      }
      tx->commit();
    }
    // Notes: a sync after a run leaves them to the next whole sync.
    NotesWalk walk;
    if (!scope || whole_found) walk = knowledge_files_list(h.root);
    std::map<std::string, std::pair<int64_t, FileFingerprint>> nsnap;
    {
      Stmt st = db.cached(kNoteRowsSql);
      while (st.step())
        nsnap.emplace(st.text(0),
                      std::make_pair(st.i64(1), FileFingerprint{st.i64(2), st.i64(3), st.i64(4) != 0}));
    }
    bool aliases_pending = meta_flag_get(db, "aliases_pending");
    bool notes_changed = false;
    if (!scope || whole_found) {
      std::set<std::string> walked;
      for (const auto& n : walk.notes) walked.insert(n.rel);
      auto tx = begin();
      for (const auto& [rel, row] : nsnap) {
        if (!walked.count(rel) && !under_prefix(rel, walk.unreadable)) {
          note_rows_delete(db, row.first);
          notes_changed = true;
        } else if (under_prefix(rel, walk.unreadable) &&
                   (reread_all || (aliases_pending && rel.starts_with("cards/")))) {
          note_mtime_invalidate(db, row.first);
        }
      }
      tx->commit();
    }
    std::vector<const NoteFile*> to_read;
    for (const auto& n : walk.notes) {
      auto it = nsnap.find(n.rel);
      if (it == nsnap.end() || !(it->second.second == n.fp) || reread_all ||
          (aliases_pending && n.layer == "card"))
        to_read.push_back(&n);
    }
    for (size_t b = 0; b < to_read.size(); b += kSyncBatch) {
      size_t e = std::min(b + kSyncBatch, to_read.size());
      std::vector<std::optional<NoteValues>> vals(e - b);
      parallel_for(e - b, [&](size_t k) { vals[k] = note_read(*to_read[b + k]); });
      auto tx = begin();
      for (size_t k = 0; k < vals.size(); ++k) {
        const NoteFile& n = *to_read[b + k];
        auto it = nsnap.find(n.rel);
        if (!vals[k]) {
          sum.unreadable_notes.push_back(n.rel);
          if (it != nsnap.end() && (reread_all || (aliases_pending && n.layer == "card")))
            note_mtime_invalidate(db, it->second.first);
          continue;
        }
        if (it != nsnap.end()) note_rows_delete(db, it->second.first);
        const NoteValues& v = *vals[k];
        Stmt ins = db.cached(
            "INSERT INTO notes(rel, layer, topic, id, title, title_key, kind, aliases, "
            "sources, mtime_ns, size, placeholder) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
            "?9, ?10, ?11, ?12)");
        ins.bind(1, n.rel).bind(2, n.layer).bind(3, n.topic).bind(4, v.id).bind(5, v.title);
        ins.bind(6, v.title_key).bind(7, v.kind).bind(8, v.aliases).bind(9, v.sources);
        ins.bind(10, n.fp.mtime_ns).bind(11, n.fp.size).bind(12, n.fp.placeholder ? 1 : 0);
        ins.run();
        int64_t seq = db.last_rowid();
        title_trigram_insert(db, "notes_title_tri", seq, v.title_key);
        db.cached("INSERT INTO notes_fts(rowid, title, body) VALUES (?1, ?2, ?3)")
            .bind(1, seq)
            .bind(2, v.fts_title)
            .bind(3, v.fts_body)
            .run();
        notes_changed = true;
      }
      tx->commit();
    }
    for (const auto& u : walk.unreadable) sum.unreadable_notes.push_back(u);
    // Final transaction.
    {
      auto tx = begin();
      auto stored_unreadable = read_strings(db, kUnreadableSql);
      db.cached(kUnreadableClearSql).run();
      std::vector<std::string> unreadable = scan.unreadable;
      for (const auto& u : sum.unreadable_docs) unreadable.push_back(u);
      {
        Stmt ins = db.cached(kUnreadableInsertSql);
        for (const auto& u : unreadable) {
          ins.reset();
          ins.bind(1, u).run();
        }
      }
      auto new_unreadable = read_strings(db, kUnreadableSql);
      meta_int_set(db, "complete", 1);
      meta_int_set(db, "scanned_at", now_ms(clock) / 1000);
      if (ids_pending) meta_delete(db, "ids_pending");
      if (reread_all) meta_delete(db, "reread_all");
      meta_delete(db, "aliases_pending");
      std::vector<std::string> notes_bad = sum.unreadable_notes;
      std::sort(notes_bad.begin(), notes_bad.end());
      int64_t sig = notes_bad.empty() ? 0 : static_cast<int64_t>(sig_hash(notes_bad));
      auto old_sig = meta_int_get(db, "notes_unreadable_sig");
      if (scope && !whole_found)
        sig = old_sig.value_or(0);
      else
        meta_int_set(db, "notes_unreadable_sig", sig);
      if (sum.written || sum.removed || old_sig.value_or(0) != sig || notes_changed ||
          stored_unreadable != new_unreadable)
        changed = true;
      if (stamps)
        meta_text_set(db, kTopStampsKey, top_stamps_text(*stamps));
      else
        meta_delete(db, kTopStampsKey);
      auto stored_rev = meta_int_get(db, "revision");
      int64_t rev = stored_rev ? *stored_rev : now_ms(clock);
      if (changed && rev != INT64_MAX) ++rev;
      for (const char* k : {"initials_rev3", "initials_rev", "initials_rev2"}) {
        auto cur = meta_int_get(db, k);
        if ((cur && stored_rev && *cur == *stored_rev) || (!cur && !stored_rev)) meta_int_set(db, k, rev);
      }
      meta_int_set(db, "revision", rev);
      tx->commit();
      if (whole) {
        still_built();
        whole->commit();
      }
      sum.revision = rev;
      sum.changed = changed;
    }
  } catch (const Busy&) {
    result.busy = true;
    return result;
  }
  return result;
}

}  // namespace

void index_sync_prepare(Db& db, const std::function<bool()>& enough) {
  if (enough && enough()) return;
  index_statements_prepare(db);
  // In the order a sync of a few folders first needs them.
  static constexpr const char* kAhead[] = {kUnreadableCountSql,
                                           kRowsSql,
                                           kFolderRowsSql,
                                           kFolderNamesSql,
                                           kFolderDeleteSql,
                                           kFolderInsertSql,
                                           kItemInsertSql,
                                           kItemFtsInsertSql,
                                           kBodyPendingInsertSql,
                                           kItemMetaFtsInsertSql,
                                           kItemIdInsertSql,
                                           kItemTagInsertSql,
                                           kItemCollectionInsertSql,
                                           kInitialsDeleteSql,
                                           kInitialInsertSql,
                                           kIdWaitingSql,
                                           kNoteRowsSql,
                                           kUnreadableSql,
                                           kUnreadableClearSql,
                                           kUnreadableInsertSql,
                                           kMetaTextGetSql,
                                           kMetaTextSetSql};
  for (const char* sql : kAhead) {
    if (enough && enough()) return;
    (void)db.cached(sql);
  }
  for (const char* t : bulk_fts_tables()) {
    if (enough && enough()) return;
    (void)db.cached(fts_settings_check_sql(t));
  }
  if (schema::title_trigram_supported()) (void)db.cached(title_trigram_insert_sql("items_title_tri"));
}

IndexSyncResult index_sync(IndexHandle& h, bool full_rebuild, const SyncProgress& progress,
                           platform::Clock* clock) {
  return sync_run(h, full_rebuild, nullptr, progress, clock);
}

IndexSyncResult index_sync_touched(IndexHandle& h, const std::vector<std::string>& touched,
                                   const SyncProgress& progress, platform::Clock* clock,
                                   const std::function<void()>& before_walk) {
  return sync_run(h, false, &touched, progress, clock, before_walk);
}

std::vector<std::string> touched_folders(const fs::path& root, const std::vector<fs::path>& paths) {
  const fs::path docs = docs_dir_of(root).lexically_normal();
  std::set<std::string> out;
  for (const auto& p : paths) {
    fs::path rel = p.lexically_normal().lexically_relative(docs);
    if (rel.empty() || *rel.begin() == ".." || *rel.begin() == ".") continue;
    // Directly in docs: the stamp of the files there covers it.
    if (!rel.has_parent_path()) continue;
    out.insert(rel.parent_path().generic_string());
  }
  return std::vector<std::string>(out.begin(), out.end());
}

namespace {
template <class Sync>
IndexSyncSummary retrying(platform::Clock* clock_in, Sync sync) {
  platform::Clock& clock = clock_in ? *clock_in : platform::system_clock();
  for (int attempt = 0; attempt < 25; ++attempt) {
    auto r = sync(clock);
    if (!r.busy) return r.summary;
    if (attempt < 24) clock.sleep_for(std::chrono::milliseconds(200));
  }
  throw Error("索引正被别的进程更新，等了一阵还没好，稍后再试");
}
}  // namespace

IndexSyncSummary index_sync_retrying(IndexHandle& h, const SyncProgress& progress, platform::Clock* clock) {
  return retrying(clock, [&](platform::Clock& c) { return index_sync(h, false, progress, &c); });
}

IndexSyncSummary index_sync_touched_retrying(IndexHandle& h, const std::vector<std::string>& touched,
                                             const SyncProgress& progress, platform::Clock* clock,
                                             const std::function<void()>& before_walk) {
  return retrying(
      clock, [&](platform::Clock& c) { return index_sync_touched(h, touched, progress, &c, before_walk); });
}

}  // namespace varo::library
