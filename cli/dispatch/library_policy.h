// A library's processing policy: a library marked local only keeps its
// documents on this computer, so cloud steps for it are refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varo {
class Error;
}

namespace varo::cli {

struct LibraryPolicy {
  std::filesystem::path library;
  std::optional<std::string> note;  // why the file could not be understood
  bool local_only = false;
};

// Reads `.varo/policy.json`; never fails: an unusable file counts as local only.
LibraryPolicy library_policy_read(const std::filesystem::path& library);
// The library folder holding a path (a `.varo/library.json` beside it), or none.
std::optional<std::filesystem::path> library_root_of(const std::filesystem::path& path);

// The step that would send content out.
enum class CloudPurpose : uint8_t {
  Recognition = 0,
  Transcription = 1,
  Generation = 2,
  HotWords = 3,
  Lookup = 4,
  Backup = 5
};

// The refusal of a cloud step under a local-only policy; none otherwise.
std::optional<Error> local_only_refusal(CloudPurpose purpose, const LibraryPolicy& policy,
                                        const std::optional<std::string>& caller_message);
// The refusal when the active library or the library of any input is local only.
std::optional<Error> cloud_allowed_check(CloudPurpose purpose,
                                         const std::vector<std::filesystem::path>& inputs,
                                         const std::optional<std::filesystem::path>& active_library,
                                         const std::optional<std::string>& caller_message = std::nullopt);

}  // namespace varo::cli
