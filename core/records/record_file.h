// Reading a record file (an item's item.json and the library's other JSON
// records): one answer that tells a sound record from a missing, unreadable
// or corrupt one, so that no caller has to tell them apart by exception type.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace varo::records {

enum class RecordState { Ok, Missing, Unreadable, Corrupt };

struct RecordRead {
  RecordState state = RecordState::Missing;
  nlohmann::json record;  // the JSON object when Ok, null otherwise
  std::string problem;    // why not, when Unreadable or Corrupt

  bool ok() const { return state == RecordState::Ok; }
};

// Missing: the file, or a folder on its way, does not exist. Unreadable: any
// other failure to read it (a folder in its place, no permission). Corrupt:
// not JSON, or JSON that is not an object.
RecordRead record_file_read(const std::filesystem::path& path);

}  // namespace varo::records
