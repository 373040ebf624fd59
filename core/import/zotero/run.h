// The Zotero import: read, plan, and either count what an import would do or
// write the entries with their files and notes, journalled so that a later
// run only does what is new and finishes what an interrupted run began.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/import/zotero/attach.h"

namespace varo::zotero {

struct ZoteroImportOptions {
  std::optional<fs::path> linked_base;
  std::function<bool()> stop;  // asked between entries
  bool dry_run = false;
  bool reference_only = false;
  bool probe = false;
  bool readd_deleted = false;
};

struct LibrarySelection {
  bool write = false;
  std::optional<fs::path> library;
};

struct Report {
  bool dry_run = false;
  std::optional<std::string> batch;
  std::optional<int64_t> schema_version;
  uint64_t zotero_items = 0, group_libraries = 0, entries = 0, created = 0, readded = 0, already_imported = 0,
           key_reissued = 0;
  std::map<std::string, uint64_t> by_type, unknown_types, parts, link_modes, leftover_fields,
      leftover_creator_roles;
  uint64_t collections = 0, saved_searches = 0, tag_color_libraries = 0;
  uint64_t trashed_items = 0, trashed_collections = 0, trashed_searches = 0, foreign_items = 0, orphans = 0;
  std::vector<nlohmann::json> not_imported;
  struct Failed {
    std::string library, key, error;
  };
  std::vector<Failed> failed;
  FileTallies files;
  SnapshotTallies snapshot_notes;
  uint64_t note_bodies = 0, empty_folders_swept = 0, adopted = 0;
  uint64_t synced = 0, legacy_kept = 0, note_bodies_synced = 0, notes_cleared_in_zotero = 0;
  std::map<std::string, uint64_t> kept_local;
  uint64_t gone_deleted = 0, gone_trashed = 0;
  struct Stopped {
    std::string stage;
    uint64_t remaining = 0;
  };
  std::optional<Stopped> stopped;
};
nlohmann::json report_json(const Report& r);

// (done, total, snapshot stage)
using ImportProgress = std::function<void(uint64_t, uint64_t, bool)>;

Report zotero_import_run(const LibrarySelection& sel, const fs::path& data_dir,
                         const ZoteroImportOptions& opt, const ImportProgress& progress = {});

// What a batch changed in entries imported before it, kept so that taking
// the batch back can put them as they were: imports/zotero/<batch>/synced.jsonl.
fs::path batch_synced_path(const fs::path& imports, const std::string& batch);

// Test seam: called with a step name at the import's fault points
// ("entry-written", "files-copied", "commit", "committed", "finish").
void set_import_fault_hook(std::function<void(std::string_view)> hook);

// The comparable values of a record: its whole type, tags, collections,
// relations and ids, and each member of csl and ext as "csl.<name>".
nlohmann::json record_base(const nlohmann::json& record);

}  // namespace varo::zotero
