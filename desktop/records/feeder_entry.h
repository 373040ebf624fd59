// The feeder's saved queue entries: their state, their note and the entry
// itself, read from JSON text (a repeated key is an error there) and
// written as compact JSON.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/feeder_note.h"
#include "desktop/records/records.h"

namespace varo_desktop::records {

struct PageRange {
  uint64_t first = 0;
  std::optional<uint64_t> last;
  bool operator==(const PageRange&) const = default;
};

struct SavedState {
  enum class Tag : uint8_t { InFlight, NeedsOcr, AwaitingPaid, AwaitingConsent, Failed, Stopped, Partial };
  Tag tag = Tag::InFlight;
  std::optional<std::string> reason;  // Failed
  SavedNoteValue note;                // Stopped
  std::filesystem::path output;       // Partial
  std::optional<uint64_t> chars, pages;
  std::vector<PageRange> failed_pages;
  bool operator==(const SavedState&) const = default;
};

enum class PaidWork : uint8_t { ScanOcr, ImageOcr, Transcribe };

struct SavedEntry {
  std::filesystem::path path;
  FeederEntryKind kind = FeederEntryKind::Document;
  SavedState state;
  std::optional<PaidWork> paid;
  std::optional<std::string> task_id, into;
  std::optional<std::filesystem::path> land_in;
  bool no_fetch = false;
  bool operator==(const SavedEntry&) const = default;
};

// Throw ReadError.
SavedState saved_state_from_json(const std::string& text);
std::vector<SavedEntry> saved_entries_from_json(const std::string& text);
std::string saved_state_write(const SavedState& s);
std::string saved_entries_write(const std::vector<SavedEntry>& entries);
// "{} 页没识别出来" or "第 {} 页起没识别出来".
std::string partial_pages_text(const std::vector<PageRange>& ranges);

}  // namespace varo_desktop::records
