// The note a stopped feeder entry keeps about its points, and the Import
// page's status line for it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace varo_desktop::records {

struct SavedNoteValue {
  enum class Tag : uint8_t { None, Refunded, Charged, Unknown, NothingInFlight, Interrupted, Unfinished };
  Tag tag = Tag::None;
  uint64_t pages = 0, minutes = 0, points = 0;  // Refunded
  bool retry_free = false;                      // Charged
  bool operator==(const SavedNoteValue&) const = default;
};

// Reads the note (an object tagged by `note`, or the array form); throws
// ReadError.
SavedNoteValue saved_note_read(const nlohmann::json& v);
// Compact JSON: the tag first, then the variant's fields.
std::string saved_note_write(const SavedNoteValue& n);
// The receipt of a `stopped` line: how the cloud side of the stopped run
// ended (its `tasks`: none in flight, all cancelled with the refunded
// amounts summed, charged, or mixed); none for a line without a task list.
std::optional<SavedNoteValue> stop_receipt_read(const nlohmann::json& line);
// "已停止" and, where the note says more, a second line.
std::pair<std::string, std::optional<std::string>> stopped_status(const SavedNoteValue& n);

}  // namespace varo_desktop::records
