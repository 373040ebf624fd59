/*
 * Reads the whole file and sorts the outcome into one of four states, turning read and parse
 * exceptions into a state with a problem text.
 */
#include "core/records/record_file.h"

#include <system_error>

#include "libs/platform/files.h"

namespace varo::records {

RecordRead record_file_read(const std::filesystem::path& path) {
  RecordRead out;
  std::optional<std::string> text;
  try {
    text = platform::read_file_if_exists(path);
  } catch (const std::system_error& e) {
    out.state = RecordState::Unreadable;
    out.problem = e.what();
    return out;
  }
  // No text means the file is missing, which is the state out starts with.
  if (!text) return out;
  nlohmann::json parsed;
  try {
    // Empty text and invalid UTF-8 also end as parse errors.
    parsed = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::parse_error& e) {
    out.state = RecordState::Corrupt;
    out.problem = e.what();
    return out;
  }
  if (!parsed.is_object()) {
    out.state = RecordState::Corrupt;
    out.problem = "不是 JSON 对象";
    return out;
  }
  out.state = RecordState::Ok;
  out.record = std::move(parsed);
  return out;
}

}  // namespace varo::records
