// The process-wide registry of library landings: one entry per body path
// where a converted document lands (or will land) inside a library, holding
// what the run learns about it until the finishing sweep settles it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/library/handle.h"

namespace varo::landing {

namespace fs = std::filesystem;

// What became of the input's original file.
struct OriginalCopy {
  enum class Kind : uint8_t { Copied, Referenced, CopyFailed, NotApplicable };
  Kind kind = Kind::NotApplicable;
  fs::path path;      // the copy (Copied) or the original (Referenced, CopyFailed)
  uint64_t size = 0;  // Referenced only
  bool normal() const { return kind == Kind::Copied || kind == Kind::Referenced; }
};

// The input record kept when an input failed or was skipped with a warning.
struct InputWarning {
  std::string name;
  uint64_t size = 0;
  std::optional<std::string> sha256;
  std::string reason;
};

struct LandingEntry {
  std::optional<std::string> item_seed;  // JSON object text merged into the record at the end
  std::optional<std::string> page_info;  // JSON text, also in the folder's registration
  std::optional<InputWarning> input_warning;
  OriginalCopy original;
  fs::path alloc_base;  // documents folder when a folder was allocated for this landing
  std::optional<std::pair<std::string, std::string>> registration;  // item key, record path
  std::optional<std::string> target_item_key;
  // Fingerprint of the library copy when the run decided to update it in
  // place; none for new landings.
  std::optional<std::string> baseline_fp;
  uint8_t inplace_latest = 2;  // 2 no in-place update, 1 copy already latest, 0 replaced
  std::optional<std::string> body_fp;
  std::optional<fs::path> original_path;
  std::optional<std::string> reason_code;
  std::optional<std::string> placement_note;
  library::WriteHandle library;
  bool marked = false;
  bool range_part = false;
  bool superseded = false;
  // The existing item carried a failed-conversion marker: this landing
  // converts it again into its adopted folder.
  bool item_sync = false;
  // This run adopted an existing item's folder and wrote its registration.
  bool adopted = false;
  uint8_t original_by_reference = 2;  // 2 follow `original`, 1 refer, 0 copy
  // The body and the item record as they were when the record was last
  // completed from them, with the seed then known: completing it again is
  // needed only once one of them changed.
  struct FileLook {
    uint64_t id = 0;
    int64_t mtime_ns = 0;
    uint64_t size = 0;
    bool operator==(const FileLook&) const = default;
  };
  struct CompletedFrom {
    FileLook body, record;
    std::optional<std::string> item_seed;
    bool operator==(const CompletedFrom&) const = default;
  };
  std::optional<CompletedFrom> completed_from;
};

// Adds (or refreshes the original of) the landing at `body`.
void landing_registry_add(library::WriteHandle library, const fs::path& body, OriginalCopy original);
// Stores a fully formed entry, replacing any entry of the same path.
void landing_registry_put(const fs::path& body, LandingEntry entry);
void landing_mark(const fs::path& body);
// The landing's item key; the entry stays.
std::optional<std::string> landing_registry_remove(const fs::path& body);
void landing_set_body_fp(const fs::path& body, std::string fp);
void landing_set_reason_code(const fs::path& body, std::string code);
std::optional<library::WriteHandle> landing_library(const fs::path& body);
// A copy of the entry, none when there is none.
std::optional<LandingEntry> landing_entry(const fs::path& body);
// Removes the entry and gives it back.
std::optional<LandingEntry> landing_take(const fs::path& body);
// The body paths of the entries under a library root (a snapshot: callers
// work on each with fresh lookups, never while the registry is locked).
std::vector<fs::path> landing_bodies_under(const fs::path& root);
// Remembers a warning (failed or skipped input) on every landing of that
// input; an input path that cannot be made absolute records nothing.
void landing_warning_record(const fs::path& input, const std::string& reason);
// The absolute form of an input when it is an existing regular file.
std::optional<fs::path> original_regular_path(const fs::path& input);
// Changes the entry in place under the lock; false when there is none.
bool landing_modify(const fs::path& body, const std::function<void(LandingEntry&)>& change);
// What the run did to a library copy it updated in place: 0 replaced,
// 1 already the latest, 2 no in-place update.
uint8_t landing_inplace_state(const fs::path& body);
// "这份没转成，条目信息已被别处改过，文件夹原样留给你：<folder>" with its sign.
std::string item_update_report(const fs::path& body);

// Library documents rewritten in place that are not landings: the text the
// writer read, consumed by the commit of the new body.
struct InplaceBaseline {
  library::WriteHandle library;
  std::string text;
};
void inplace_baseline_put(const fs::path& body, InplaceBaseline baseline);
std::optional<InplaceBaseline> inplace_baseline_take(const fs::path& body);

// Output paths already written once through a library in this run.
bool inplace_written_contains(const fs::path& body);
void inplace_written_insert(const fs::path& body);
void inplace_written_erase(const fs::path& body);

// Moves the landing at `from` to `to` (replacing an entry there) while the
// registry's lock is held through `file_steps`, which gets a copy of the
// entry (none when there is none) and does the file work; when it throws,
// nothing moves. `adjust` then updates the moved entry.
void landing_rehome(const fs::path& from, const fs::path& to,
                    const std::function<void(const std::optional<LandingEntry>&)>& file_steps,
                    const std::function<void(LandingEntry&)>& adjust);
// Drops every entry (tests).
void landing_registry_clear_for_tests();

}  // namespace varo::landing
