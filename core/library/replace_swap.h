// Putting a document converted again in the place of the old one: the new
// body and images move into the old item folder (which keeps its key, its
// record, its originals and sidecars), the old body and images go to the
// recycle bin, and the record's derived members follow the new body.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/handle.h"

namespace varo::library {

using TrashFn = std::function<void(const fs::path&)>;

// The journal of a swap in progress, inside the old item folder.
inline constexpr const char* kSwapJournal = ".varo-swap.jsonl";

// A swap that was cut off in `folder` (the old item folder) is undone, or
// finished when it had already been made; nothing when there is none.
void swap_recover(const LibraryWriteHandle& h, const fs::path& folder, const TrashFn& trash = {});

// Test seam: called with a step name after each step of a swap.
void set_swap_fault_hook(std::function<void(std::string_view step)> hook);

struct SwapResult {
  fs::path body;                             // the old body's path, now holding the new result
  fs::path draft;                            // the folder the old body and images went into
  fs::path result_folder;                    // the new result's own folder
  std::optional<fs::path> leftover;          // the new result's folder, when it stayed
  std::optional<std::string> refresh_error;  // the record could not follow the new body
};

// Swaps `new_body` into the place of `old_body`. With `expected_old` the
// old body must still hold that text. Every move before the old draft is
// gone is undone on failure, so a refusal or failure leaves both documents
// as they were. `trash` defaults to the system recycle bin.
SwapResult reconvert_swap(const LibraryWriteHandle& h, const fs::path& old_body, const fs::path& new_body,
                          const std::optional<std::string>& expected_old, const TrashFn& trash = {});

// After a body changed: record members that still hold what the old body
// gave (`type` and the members of `csl` derived from the front matter) take
// what the new body gives, and a recorded body fingerprint of `old_text`
// becomes that of the new body. A body without a record file is left alone.
void item_record_refresh(const LibraryWriteHandle& h, const fs::path& body, const nlohmann::json& old_seed,
                         const std::optional<std::string>& old_text = std::nullopt);

struct ReplaceResult {
  fs::path doc;
  std::vector<fs::path> trashed;
  std::optional<fs::path> leftover;
  std::optional<std::string> item_error;
};
// The library's replace operation: the swap with the old body as read now
// as the expected text. Stopping half way fails with PartlyReplaced.
ReplaceResult document_replace(const LibraryWriteHandle& h, const fs::path& old_body,
                               const fs::path& new_body, const TrashFn& trash = {});

}  // namespace varo::library
