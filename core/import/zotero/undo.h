// Taking one Zotero import batch back out of a library: the item folders it
// made go to the recycle bin with their originals, and the collections,
// saved searches and tag colours it added are removed, unless the user has
// touched them since.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace varo::zotero {

namespace fs = std::filesystem;

struct UndoReport {
  bool dry_run = true;
  std::string batch;
  uint64_t created = 0, undone = 0;
  std::map<std::string, uint64_t> kept;
  uint64_t not_found = 0, originals = 0, originals_bytes = 0;
  // Entries imported earlier that the batch changed, put back as they were.
  uint64_t restored = 0;
  uint64_t collections = 0, searches = 0, colors = 0;
};
nlohmann::json undo_report_json(const UndoReport& r);
// The text shown beside a keep reason.
std::string undo_kept_label(const std::string& reason);

UndoReport zotero_undo(const fs::path& root, const std::optional<std::string>& batch, bool dry_run);

}  // namespace varo::zotero
