// The inbox of paths handed to the desktop (its own command line, or a later
// launch over the wake socket), drained by the UI every 150 ms.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

namespace varo_desktop {

inline constexpr size_t kOpenFilesLimit = 1000;

// Equal as paths: repeated separators, "." components and a trailing
// separator do not count; letter case does.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

struct PendingOpens {
  std::vector<std::filesystem::path> paths;
  bool overflowed = false;
  bool window_requested = false;
  bool notice_shown = false;
};

// Hand-over outcomes of one drain pass.
enum class DrainOutcome { Taken = 0, MustWait = 1, Unreachable = 2, NoShell = 3, NoneExist = 4 };

class OpenFilesInbox {
 public:
  // Adds each path not yet waiting, up to the limit.
  void push(const std::vector<std::filesystem::path>& paths);
  std::vector<std::filesystem::path> copy() const;
  PendingOpens snapshot() const;
  // Applies a pass's outcome for the copied paths; true when the caller
  // must bring the main window forward (first NoShell of a batch).
  bool apply(DrainOutcome outcome, const std::vector<std::filesystem::path>& copied);

 private:
  mutable std::mutex mu_;
  PendingOpens rec_;
};

// The process-wide inbox.
OpenFilesInbox& open_files();
inline void open_files_push(const std::vector<std::filesystem::path>& paths) { open_files().push(paths); }
// The paths that exist (links followed), in order.
std::vector<std::filesystem::path> open_files_check(std::vector<std::filesystem::path> paths);

// The paths on the clipboard, for a paste outside any text input: one a
// line, either a local file URL (percent-decoded; host empty or
// "localhost") or an absolute path, quotes around it dropped; other lines
// are not paths. Each path once, in order.
std::vector<std::filesystem::path> clipboard_paths(std::string_view text);

}  // namespace varo_desktop
