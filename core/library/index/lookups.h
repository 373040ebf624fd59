// The index's answers to the questions the rest of the program asks it:
// which item holds an identifier, a document's title, when it was opened,
// whether an item key is taken, which addresses documents came from, the
// failed-conversion markers, the recently-opened rows after a move, and a
// read-only snapshot of a whole index. Every SQL text on the index lives
// under this folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/library/index/db.h"

namespace varo::library {

struct IdentifiedItem {
  std::string id, rel;  // rel: the document folder, relative to docs/
};
// The first item in index order holding this identifier; with `with_body`
// only one that has a converted body.
std::optional<IdentifiedItem> item_by_identifier(Db& db, std::string_view scheme, std::string_view value,
                                                 bool with_body);

// The title the index holds for a document (path relative to docs/).
std::optional<std::string> doc_title(Db& db, std::string_view rel);

// Records that a document was opened now, raising the index's revision, in
// one transaction.
void doc_opened_record(Db& db, std::string_view rel, int64_t opened_at);

// How many items carry this key, as their id or as the id they clash with.
int64_t items_with_key(Db& db, std::string_view key);

// The source addresses that start with `prefix`, in index order.
std::vector<std::string> origins_with_prefix(Db& db, std::string_view prefix);

// The failed-conversion markers: whether any is indexed, every one with its
// item's row, or only the markers (seq, content) and an item's row by seq.
bool failed_markers_exist(Db& db);
struct MarkedItem {
  int64_t seq = 0;
  std::string id, rel;
  bool has_body = false;
  std::string marker;  // the marker's indexed content
};
void failed_markers_each(Db& db, const std::function<void(MarkedItem)>& each);
void failed_marker_contents_each(Db& db, const std::function<void(int64_t seq, std::string content)>& each);
// Fills a marker indexed without its content (markers written before the
// index kept it).
void failed_marker_fill(Db& db, int64_t seq, std::string_view content);
struct ItemRow {
  std::string id, rel;
  bool has_body = false;
};
std::optional<ItemRow> item_row(Db& db, int64_t seq);

// The root the index was built for, as stored.
std::optional<std::string> index_root_stored(Db& db);
// Moves the recently-opened rows of `from` (a document or a folder of them)
// to `to`, keeping the later time where both had one; the rows changed.
int64_t opens_repath(Db& db, std::string_view from, std::string_view to);
// One more revision, carrying the name-initial caches that were current.
void revision_bump_keeping_initials(Db& db);

// "file:" URI of an index opened read-only as an unchanging file.
std::string sqlite_immutable_uri(const std::filesystem::path& path);

// What a whole index holds, read from its file without writing to it. Each
// part is its value or the database's message when it could not be read.
template <class T>
using IndexRead = std::variant<T, std::string>;
struct IndexedDoc {
  int64_t mtime_ns = 0, size = 0;
  bool placeholder = false;
  std::optional<int64_t> item_mtime_ns, item_size;
};
struct IndexSnapshot {
  IndexRead<std::optional<int64_t>> complete, scanned_at, unreadable, placeholders;
  IndexRead<std::map<std::string, IndexedDoc>> docs;
  IndexRead<std::map<std::string, std::pair<int64_t, int64_t>>> notes;  // mtime_ns, size
};
// The snapshot, or the message when the file cannot be opened.
std::variant<IndexSnapshot, std::string> index_snapshot_read_only(const std::filesystem::path& file);

}  // namespace varo::library
