// Recognising an input as the source of a library item whose conversion
// failed, so that converting it again fills that item instead of adding a
// second one: by being the item's kept original, or by the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/library_records.h"

namespace varo::library {

namespace fs = std::filesystem;

struct IndexHandle;

struct FailedItem {
  std::string id;
  fs::path folder;  // the document's place: docs joined with its index path
  bool has_body = false;
  records::ConvertFailed failure;  // default when the record could not be read
  bool failure_known = false;      // the index said what the failure is matched by
};

struct FailedItemsSnapshot {
  fs::path originals;
  std::optional<fs::path> originals_resolved;  // its links resolved, when it exists
  fs::path docs;
  std::vector<FailedItem> items;
};

// The items of the index that carry the failed-conversion marker; with `inputs`, only those that one
// of them may belong to.
FailedItemsSnapshot failed_items_snapshot(IndexHandle& index, const std::vector<fs::path>* inputs = nullptr);
std::vector<FailedItem> failed_items_for_input(const FailedItemsSnapshot& snapshot, const fs::path& input);
// For an item folder (or a Markdown file in one) holding a failed item that
// `source` belongs to: the item and its body path.
std::optional<std::pair<FailedItem, std::optional<fs::path>>> failed_item_of_path(
    const FailedItemsSnapshot& snapshot, const fs::path& path, const fs::path& source);
std::optional<uint64_t> regular_file_size(const fs::path& path);

}  // namespace varo::library
