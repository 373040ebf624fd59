// Web snapshots from Zotero's storage made into one self-contained page:
// decoded, cleaned of scripts and what a reader never sees, the local
// stylesheets and pictures beside it inlined within a budget, and packed
// with zstd. Nothing else of the snapshot's folder comes into the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/import/zotero/attach.h"
#include "core/records/json_box.h"

namespace varo::zotero {

namespace fs = std::filesystem;

inline constexpr uint64_t kSnapshotFileLimit = 8ull * 1024 * 1024;
inline constexpr uint64_t kSnapshotInlineBudget = 32ull * 1024 * 1024;
inline constexpr int kSnapshotZstdLevel = 19;

struct CleanedPage {
  std::string html;
  uint64_t visible_before = 0, visible_after = 0;
  bool fell_back = false;
};
// Scripts, frames, event handlers, script addresses and tracking pixels go
// always; hidden elements go too unless that takes more than 2 % of the
// visible text, in which case the page is cleaned again without that step.
// None when the page is over the parser's guards.
std::optional<CleanedPage> snapshot_clean(std::string_view html);

// The snapshot's bytes, or the outcome code when it cannot be taken.
std::variant<std::string, Missing> snapshot_read(const fs::path& html);

struct PackedSnapshot {
  std::string packed;      // zstd
  records::JsonBox notes;  // {"fell_back","encoding","visible_before","visible_after"}
  SnapshotTallies tallies;
};
// Steps up to the packed bytes; storing is the caller's. `charset`: the
// character set Zotero recorded for the attachment.
std::variant<PackedSnapshot, Missing> snapshot_pack(const fs::path& html,
                                                    const std::optional<std::string>& charset);

// Read, decode, clean and look for cloud placeholders without packing: the
// estimate's look into a snapshot. None when it would pack.
std::optional<Missing> snapshot_check(const fs::path& html, const std::optional<std::string>& charset);

}  // namespace varo::zotero
