// The memory of a library's Zotero imports in `.varo/imports`: the import
// lock, the batch ledger, the import journal with its fingerprints, and the
// running marker of a writing run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/records/json_box.h"
#include "libs/platform/file_lock.h"

namespace varo::zotero {

namespace fs = std::filesystem;

fs::path imports_dir_of(const fs::path& root);
inline fs::path journal_path(const fs::path& imports) { return imports / "zotero.jsonl"; }
inline fs::path ledger_path(const fs::path& imports) { return imports / "zotero-batches.jsonl"; }
inline fs::path running_path(const fs::path& imports) { return imports / "zotero.running"; }
inline fs::path lock_path(const fs::path& imports) { return imports / "zotero.lock"; }

// Exclusive, never waited for; another holder is the `import_busy` refusal.
platform::FileLock zotero_import_lock(const fs::path& lock_file);

std::vector<nlohmann::json> import_batches_read(const fs::path& imports);
// One compact line, a torn last line closed first, flushed to the disk.
void import_batches_append(const fs::path& imports, const nlohmann::json& line);

struct Batch {
  std::string batch;
  std::optional<std::string> started, finished;
  std::optional<uint64_t> created;
  uint64_t undone = 0;
};
std::vector<Batch> zotero_batches_list(const fs::path& root);
std::vector<nlohmann::json> batch_added(const nlohmann::json& line, const std::string& key);

struct ImportJournal {
  std::map<std::string, std::string> ids;
  std::map<std::string, std::string> files;
  std::map<std::string, std::optional<std::string>> bodies;
  struct Synced {
    std::string fingerprint;
    records::JsonBox base;
  };
  std::map<std::string, Synced> synced;
  uint64_t records = 0, bad_lines = 0;
};
// Never fails: a missing or unreadable journal is empty.
ImportJournal import_journal_load(const fs::path& path);
// Merges the lines per reference when the file has grown to twice their
// number or had broken lines; a failure leaves the old file.
void journal_compact(const fs::path& path, uint64_t bad_lines);
// Every line that is an object with a text "zotero", merged per reference in
// the order of first sight.
std::vector<nlohmann::json> journal_merged(const fs::path& path);

// Keeps Zotero's locate/engines.json as it was, with a manifest, in
// imports/zotero/<batch>/raw. Throws on a failure after something was read.
// Returns the warning text when the source could not be looked at.
std::optional<std::string> raw_copy(const fs::path& imports, const std::string& batch,
                                    const fs::path& data_dir);

// The journal line of an entry whose attachment files are all handled.
std::string files_done_record(const std::string& ref, const std::string& keys);

std::string entry_fingerprint(const nlohmann::json& planned_record);
std::string batch_id_new();
std::string size_mb_text(uint64_t n);
// Creates the folder when missing; refuses a link or a file in its place.
void ensure_real_dir(const fs::path& p);
// Appends lines (each with its line feed) after closing a torn last line,
// then flushes them to the disk.
void jsonl_append(const fs::path& path, const std::vector<std::string>& lines, const std::string& fail_text);

}  // namespace varo::zotero
