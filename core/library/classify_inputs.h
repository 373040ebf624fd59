// What the desktop asks before it converts dropped things: the dropped
// folders expanded into their files, each with the library folder it would
// land in, and the lane each input belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varo::library {

struct ClassifiedEntry {
  std::string input;                  // path or text as given or as found
  std::optional<std::string> folder;  // the library folder; none for loose inputs
};

struct ClassifiedInputs {
  std::vector<ClassifiedEntry> entries;  // input order, at most `kClassifyLimit`
  uint64_t total = 0;                    // entries before the cut
  uint64_t unreadable_names = 0;         // file names that are not valid UTF-8
  uint64_t unreadable_dirs = 0;          // folders that could not be read
  bool any_folder = false;
};

inline constexpr uint64_t kClassifyLimit = 2000;

// `depth`: none = unlimited, 0 = only the folder's own level. Hidden files
// and folders are left out; package folders (*.pages …) count as files.
ClassifiedInputs classify_inputs(const std::vector<std::string>& inputs, std::optional<uint64_t> depth);

// "document", "markdown", "identifier", "audio", "image" or "unsupported".
std::string classify_lane(const std::string& input);

}  // namespace varo::library
