// The Import page's saved queue: the file record that keeps it across
// restarts, and the choice of the list a moved library left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/feeder_entry.h"

namespace varo_desktop::records {

struct FeederList {
  uint32_t format = 1;
  std::filesystem::path library;
  std::optional<std::string> library_id;
  std::vector<SavedEntry> items;
  uint64_t written_at = 0;  // nanoseconds since 1970
  std::optional<std::filesystem::path> moved_to;
};

// The whole file's bytes; throws ReadError (a repeated key, trailing text
// and out-of-range numbers included).
FeederList feeder_list_read(const std::string& bytes);
// Compact JSON; throws ReadError for a path that is not UTF-8 text.
std::string feeder_list_write(const FeederList& list);

// Stamps that strictly increase within one process.
class WrittenAtStamp {
 public:
  uint64_t next(uint64_t now_nanos);

 private:
  uint64_t last_ = 0;
};

// Of the stored lists (none for a file that did not read), the index of
// the one the library left at its previous folder: format 1, not moved
// away yet, the same library id, another folder, the newest stamp (the
// first of equal stamps).
std::optional<size_t> left_behind_list(const std::vector<std::optional<FeederList>>& lists,
                                       const std::string& library_id, const std::filesystem::path& current);

}  // namespace varo_desktop::records
