// Bringing a Zotero entry's attachment files into the library: where each
// file lies, copying it into the item's originals (or only recording where it
// is), packing web snapshots, and the outcome of each in `item.json`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/import/zotero/plan.h"
#include "core/library/handle.h"

namespace varo::zotero {

// Outcome codes of an attachment that could not be brought in.
enum class Missing : uint8_t {
  NoPath = 0,
  BadPath,
  FileAbsent,
  LinkedBaseNeeded,
  CopyFailed,
  Unreadable,
  NotDownloaded,
  Placeholder,
  SnapshotRefused,
  SnapshotUnreadable,
  NotListed,
};
const char* missing_name(Missing m);
// Codes 3 to 10: a later run may succeed once the cause is fixed.
inline bool missing_may_pass(Missing m) { return static_cast<int>(m) >= 3; }

struct AttachmentSpot {
  enum class Kind { None, Link, File, Snapshot, Placeholder, Failed };
  Kind kind = Kind::None;
  fs::path path;
  Missing code = Missing::NoPath;
};
AttachmentSpot zotero_attachment_locate(const fs::path& data_dir, const std::optional<fs::path>& linked_base,
                                        const ZoteroItemRow& row);

// The entry's own item (when an attachment) and its child attachments, less
// web links: those that can bear a file.
std::vector<const ZoteroItemRow*> zotero_entry_attachments(const PlanEntry& e);
// Sorted keys joined by ",", ";snapshots" when one is a web snapshot.
std::string entry_files_key(const PlanEntry& e);

struct FileTallies {
  uint64_t copied = 0, copied_bytes = 0, referenced = 0, already = 0, snapshots = 0;
  std::map<std::string, uint64_t> missing;
  uint64_t entries_not_found = 0, entries_unreadable = 0;
};

// Summed over the snapshots packed by a run.
struct SnapshotTallies {
  uint64_t fell_back = 0, charset_conflicts = 0, charset_dirty = 0, inlined = 0, images_skipped = 0,
           packed_bytes = 0;
  void add(const SnapshotTallies& o) {
    fell_back += o.fell_back;
    charset_conflicts += o.charset_conflicts;
    charset_dirty += o.charset_dirty;
    inlined += o.inlined;
    images_skipped += o.images_skipped;
    packed_bytes += o.packed_bytes;
  }
};

struct FilesOptions {
  fs::path data_dir;
  std::optional<fs::path> linked_base;
  bool reference_only = false;
};

struct FilesResult {
  bool changed = false;
  bool pending = false;
  bool other_kind = false;  // the entry has attachments of the other pass
};
// Works on `record` (the item's parsed item.json) in place; copies go into
// the item's originals through the library store. A full disk throws.
// Without `snap` this is the files pass, which leaves web snapshots alone;
// with it, the snapshot pass, which packs them and leaves the rest alone.
FilesResult entry_files_import(const library::LibraryWriteHandle& h, const fs::path& body,
                               nlohmann::json& record, const FilesOptions& opt, const PlanEntry& entry,
                               FileTallies& t, SnapshotTallies* snap = nullptr);
// The same decisions without writing anything; with `examine_snapshots`
// each snapshot is read, decoded and cleaned to learn whether it would pack.
void entry_files_estimate(const FilesOptions& opt, const PlanEntry& entry, FileTallies& t,
                          bool examine_snapshots = false);

// A file of the originals folder with the same bytes as `source` under its
// name or a numbered variant of it.
std::optional<fs::path> original_find_identical(const fs::path& originals, const std::string& name,
                                                const std::function<bool(const fs::path&)>& same);

std::string snapshot_stored_name(const fs::path& html);

}  // namespace varo::zotero
