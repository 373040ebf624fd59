// The per-machine index database of a library: its tables, their creation,
// in-place upgrade, re-rooting after a library move, and full rebuild.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/index/db.h"

namespace varo::library {

namespace fs = std::filesystem;

inline constexpr int64_t kIndexSchema = 8;
inline constexpr int64_t kIndexLayout = 1;

// Modification time (ns since 1970), size and cloud-placeholder flag.
struct FileFingerprint {
  int64_t mtime_ns = 0;
  int64_t size = 0;
  bool placeholder = false;
  bool operator==(const FileFingerprint&) const = default;
};
// None for a missing file, a folder or a link.
std::optional<FileFingerprint> file_fingerprint(const fs::path& p);

// The options of the full-text tables: contentless with deletion by rowid
// where the SQLite at run time supports it, else storing their content
// (older SQLite cannot delete rows of a contentless table).
std::string fts_table_options(std::string_view tokenizer = "unicode61");

std::string index_root_text(const fs::path& root);

enum class IndexState { Current, Upgrade, Rebuild };
struct IndexStateRead {
  IndexState state;
  bool same_root;
};
IndexStateRead index_state_read(Db& db, const fs::path& root);
void index_schema_ensure(Db& db, const fs::path& root);
// Which identity file last named the library, by what a look at it shows; a
// handle keeps one so that its checks read the file again only when it moved.
struct IdentitySeen {
  uint64_t file_id = 0;  // 0: nothing seen yet
  int64_t mtime_ns = 0;
  uint64_t size = 0;
};
// The build identity when the index is built for this root (and, given a
// library id, the identity file still names it); none otherwise. With `seen`,
// an identity file that looks as it did when it last named the library is not
// read again.
std::optional<int64_t> index_built_check(Db& db, const fs::path& root,
                                         const std::optional<std::string>& library_id,
                                         IdentitySeen* seen = nullptr);

// Prepares the bookkeeping statements (kept with the connection) now, for a caller with time to
// spare before a sync.
void index_statements_prepare(Db& db);

bool meta_flag_get(Db& db, std::string_view key);
std::optional<int64_t> meta_int_get(Db& db, std::string_view key);
void meta_int_set(Db& db, std::string_view key, int64_t value);
void meta_delete(Db& db, std::string_view key);

void item_rows_delete(Db& db, int64_t seq);
void note_rows_delete(Db& db, int64_t seq);
void item_fp_invalidate(Db& db, int64_t seq);
void note_mtime_invalidate(Db& db, int64_t seq);
bool item_id_taken(Db& db, std::string_view id);

// The documents saved from a web address (their `source_url`), oldest
// first: the path relative to the documents folder and the item id.
struct AddressedDoc {
  std::string rel;
  std::string id;
};
std::vector<AddressedDoc> docs_by_address(Db& db, std::string_view url);

// A ready-made empty index, so that a new index file is a copy instead of being made statement by
// statement (about 30 of them, five full-text tables): `index_template_write` makes one at `file`
// with the code that makes every index, stamped with what that code is; the program is handed the
// bytes at its start. A new index takes them only while the stamp matches this build's schema.
void index_template_write(const fs::path& file);
void index_template_provide(const unsigned char* bytes, size_t size);

// Opens an index file with the connection settings every user relies on,
// retrying busy and locked databases for about 30 seconds. Its log keeps its
// frames between openings (`Db::log_keep`); one of `kLogFoldOpenFrames` or
// more is folded into the index file by the opening.
inline constexpr int64_t kLogFoldOpenFrames = 500;
Db index_connect(const std::string& path, const fs::path& root);

// An index handle: the connection, the library, its id, the lock-file path
// (none for a throw-away in-memory index) and a problem note.
struct IndexHandle {
  Db db;
  fs::path root;
  std::string library_id;
  std::optional<fs::path> db_path;
  std::optional<fs::path> lock_path;
  std::optional<std::string> problem;
  IdentitySeen identity_seen;
  // Held in memory until `index_place` puts it at `db_path`, where no index is yet: nobody else can
  // reach it meanwhile, so its syncs take no writer lock.
  bool unplaced = false;
};
// The index of the library at `root`, kept as "<id>.sqlite" under
// `<cache_dir>/library`; an in-memory index when the identity cannot be
// stored in the library.
IndexHandle index_open(const fs::path& root, const fs::path& cache_dir);
// The same in the active profile's cache folder.
IndexHandle index_open(const fs::path& root);

// A library's first index, made from the built-in empty one and held in memory (no file, log or
// shared memory until it is placed), growing to at most `max_bytes`; none when an index file (or
// the log of one) is there already, the identity cannot be stored, or no built-in index fits this
// build. Its first sync then writes into memory, and `index_place` puts the whole of it on the disk
// once.
std::optional<IndexHandle> index_open_unplaced(const fs::path& root, const fs::path& cache_dir,
                                               int64_t max_bytes = int64_t{64} << 20);
// Puts an unplaced index (as it stands after its last commit) at its path, whole, its bytes flushed
// before its name is linked (the name follows with the folder's write-back), only where no index is yet;
// false, leaving the disk as it was, when another process made one meanwhile: that one is then to be opened
// and brought up to date the ordinary way. The handle is spent either way. Throws what SQLite or the disk
// reports.
bool index_place(IndexHandle& h);
// Fault points for tests: called with "before" just before an unplaced index is put in place, with
// "after" once it is, with "settled" (`index_fault_point`) when an update after a landing has seen the
// landings settle and committed nothing yet, with "closing" when it has committed to the index on
// the disk and its handle is about to close, and with "flushing" when a connection's close is about to
// flush the log of its commits.
void set_index_place_fault_hook(void (*hook)(const char* step));
void index_fault_point(const char* step);

}  // namespace varo::library
