// The inbox of paths handed to the desktop (its own command line, or a later
// launch over the wake socket), drained by the UI every 150 ms.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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

// What the shell is doing with its library, as far as taking files in
// depends on it: files wait while the library moves or is tidied, and are
// dropped when there is no library to take them.
struct LibraryWork {
  bool relocating = false;
  bool tidying = false;  // running, or left unfinished
  std::optional<std::filesystem::path> library;
};

inline constexpr const char* kDeliverRelocating = "正在搬库，搬完再导入。";
inline constexpr const char* kDeliverTidying = "库正在整理，整理完再试。";
inline constexpr const char* kDeliverNoLibrary = "还没有库，这些文件没有导入。";
// "一次最多收 1000 项，多出的没收".
std::string open_files_overflow_text();

struct DeliverHooks {
  std::function<void()> show_main_window;
  std::function<void(const std::string&)> notice;
  // Queues the paths on the Import page and shows it.
  std::function<void(const std::vector<std::filesystem::path>&)> import_paths;
};
// The hand-over of one drain pass to the shell: Taken (imported, or dropped
// with a notice) or MustWait (the library is busy; the notice only when
// `announce`, so a batch is told once).
DrainOutcome open_files_deliver(const LibraryWork& work, const std::vector<std::filesystem::path>& existing,
                                bool announce, bool overflowed, const DeliverHooks& hooks);

// The paths on the clipboard, for a paste outside any text input: one a
// line, either a local file URL (percent-decoded; host empty or
// "localhost") or an absolute path, quotes around it dropped; other lines
// are not paths. Each path once, in order.
std::vector<std::filesystem::path> clipboard_paths(std::string_view text);

}  // namespace varo_desktop
