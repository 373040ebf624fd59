// The web-clip service as a long-lived child: `varo clip serve --port N`,
// its live counters from its event lines, and one final status.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/cli/run.h"

namespace varo_desktop::webclip {

// What the receiver left in `service.json` after it found another one
// serving: its port, none when the file does not say.
std::optional<uint16_t> service_json_port(const std::string& bytes);

// A list page the extension handed over (`list_page.json`).
struct ListPageRequest {
  std::string url;
  uint64_t at = 0;
  bool operator==(const ListPageRequest&) const = default;
};
inline constexpr size_t kListPageMaxBytes = 65536;
// None when the file is unreadable, longer than the limit, or names no page.
std::optional<ListPageRequest> list_page_read(const std::filesystem::path& file);

struct ClipLive {
  std::atomic<uint64_t> saves{0};
  std::atomic<uint64_t> list_pages{0};
  std::atomic<uint32_t> port{0};
};

struct ClipServiceStatus {
  enum class Kind { Stopped, PortTaken, AlreadyServing, Failed };
  Kind kind = Kind::Stopped;
  std::string text;  // Failed
};

struct CompletionSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<ClipServiceStatus> status;
  bool finished = false;
  // Waits until the run has ended; its status (none after a fault).
  std::optional<ClipServiceStatus> wait();
};

struct ClipShared {
  std::atomic<bool> done{false};
  // The receiver's `clip` folder (none: its files are not read). The run's
  // thread reads them, off the owner's thread: the list page after each
  // list_page event, the other receiver's port after an exit 21.
  std::optional<std::filesystem::path> clip_dir;
  std::mutex mu;
  std::optional<ListPageRequest> list_page;  // the latest read, under mu
  std::optional<uint16_t> other_port;        // set before done
  CompletionSlot slot;
  cli::CancelHandle token = cli::new_token();
  ClipLive live;
};

inline constexpr uint16_t kDefaultClipPort = 42042;

// The thread body: one run of the child until it ends or the token stops
// it. `program` none: the located varo.
void clip_serve_run(std::shared_ptr<ClipShared> shared, uint16_t port,
                    std::optional<std::filesystem::path> program = std::nullopt,
                    std::vector<std::string> args = {});

}  // namespace varo_desktop::webclip
