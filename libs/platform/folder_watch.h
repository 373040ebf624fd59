// A file-system watcher over folders, recursive or not: change events with
// their kind and paths are handed to a handler on the watcher's own thread,
// which the watcher owns and joins when it is dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct WatchEvent {
  enum class Kind : uint8_t {
    Create,
    Remove,
    ModifyAny,
    ModifyData,
    ModifyMetadata,
    ModifyRename,
    ModifyOther,
    Access,
    Other
  };
  Kind kind = Kind::Other;
  std::vector<std::filesystem::path> paths;
};

class FolderWatcher {
 public:
  // An event, or (when `error` is not empty) a failure of the watcher such
  // as an overflowed queue.
  using Handler = std::function<void(const WatchEvent& event, const std::string& error)>;
  // Starts the watcher's thread; empty text on success, else why not.
  static std::unique_ptr<FolderWatcher> create(Handler handler, std::string& error);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Watches a folder; `recursive` also watches every folder below it, and
  // folders created below it later. Empty text on success.
  std::string watch(const std::filesystem::path& folder, bool recursive);

 private:
  struct Impl;
  explicit FolderWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
