// Reading the library folder for the index: the walk of the documents tree,
// the values of one document's rows, and the knowledge notes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/items/docs_scan.h"
#include "core/library/index/schema.h"
#include "core/schema/record_fns.h"

namespace varo::library {

using items::DerivedFile;

struct ScannedDoc {
  fs::path body;       // body file, or the item folder of a record-only item
  std::string rel;     // below docs, "/" separated
  std::string folder;  // folder holding the document, below docs
  fs::path record;
  std::vector<DerivedFile> derived;
  FileFingerprint main;
  std::optional<FileFingerprint> item;
  bool has_body = true;
};

struct DocsScan {
  std::vector<ScannedDoc> docs;
  std::vector<std::string> folders;     // folders directly inside docs that hold documents
  std::vector<std::string> unreadable;  // paths that could not be listed
};
DocsScan docs_scan(const fs::path& root);
// The same for the named folders below docs only ("/" separated, none inside
// another; missing ones give nothing); `folders` lists those of them directly
// inside docs that are not item folders.
// With `each_on_pool` false each folder is walked by one thread.
DocsScan docs_scan_folders(const fs::path& root, const std::vector<std::string>& folders,
                           bool each_on_pool = true);

// Whether the documents folder holds nothing a walk would read (only hidden
// entries at its top and folders holding nothing else, or no folder at all):
// a library into which nothing has landed, or emptied again.
bool docs_hold_nothing(const fs::path& root);

using schema::sidecars_json;

struct SnapshotRow {
  int64_t seq;
  FileFingerprint main;
  std::optional<FileFingerprint> item;
  std::string sidecars;
};
using ItemsSnapshot = std::map<std::string, SnapshotRow>;

// The values of one items row and its full-text and child rows.
struct ItemValues {
  std::optional<std::string> record_key;
  std::string type;
  std::optional<int64_t> year;
  std::optional<std::string> doi, isbn, citekey;
  std::string title, title_key, source;
  std::optional<int64_t> pages, duration_secs, body_chars;
  int64_t imported_at = 0;
  std::optional<std::string> origin, source_file;
  std::string fts_title, fts_body;
  bool body_deferred = false;
  std::optional<std::array<std::string, 6>> meta_fts;
  std::vector<std::pair<std::string, std::string>> ids;
  std::vector<std::string> tags, collections, initials;
  bool convert_failed = false;
  // What a batch matches its inputs against, kept so that it need not read the record:
  // "<sha256>/<size>", "<sha256>", or "-" when the failure names no digest.
  std::string convert_failed_content;
};

struct ScannedItem {
  size_t index;  // position in the batch
  std::optional<SnapshotRow> row;
  bool body_unreadable = false;
  // The item record exists but cannot be read or is not JSON: nothing of the
  // item is rewritten from a guess.
  bool record_unreadable = false;
  ItemValues values;
};

std::vector<ScannedItem> index_item_scan(const fs::path& docs, const std::vector<ScannedDoc>& batch,
                                         const ItemsSnapshot& snapshot, bool reread_all, bool bulk);
// Reads one document (exposed for tests).
ScannedItem item_read(const fs::path& docs, const ScannedDoc& d, bool bulk);

std::optional<int64_t> duration_parse(std::string_view text);
std::vector<std::string> creator_initials(const nlohmann::json& record);

// Knowledge notes.
struct NoteFile {
  fs::path path;
  std::string rel;    // relative to the root
  std::string layer;  // card, topic, chapter
  std::optional<std::string> topic;
  FileFingerprint fp;
};
struct NotesWalk {
  std::vector<NoteFile> notes;
  std::vector<std::string> unreadable;  // relative to the root
};
NotesWalk knowledge_files_list(const fs::path& root);

struct NoteValues {
  std::optional<std::string> id;
  std::string title, title_key;
  std::optional<std::string> kind, aliases;
  int64_t sources = 0;
  std::string fts_title, fts_body;
};
std::optional<NoteValues> note_read(const NoteFile& n);

// Runs fn(i) for i in [0, n) on the worker threads.
void parallel_for(size_t n, const std::function<void(size_t)>& fn);

}  // namespace varo::library
