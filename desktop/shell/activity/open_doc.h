// Opening a document named only by its path (an activity row, a link in
// the reader, the tray's recent list): its library row found among the rows
// already loaded, else looked up in the library; the bibliographic record
// fetched ahead at a row's mouse press; and the reader's pending work
// dropped when the page changes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/records/records.h"

namespace varo_desktop::shell::activity {

// The first loaded row whose path equals `path` component by component.
const records::Doc* loaded_row(const std::vector<records::Doc>& rows, const std::string& path);

inline constexpr const char* kLookupNone = "没找到这份素材，可能已移走或删除";
// The notice of a lookup that found no row (none) or failed (the message).
std::string lookup_notice(const std::optional<std::string>& failure);

// The outcome of a bibliographic prefetch, written once by its run.
class PrefetchSlot {
 public:
  void put(cli::Result<std::string> outcome);
  // Waits until the outcome is there.
  cli::Result<std::string> wait();
  bool ready() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<cli::Result<std::string>> outcome_;
};

struct PrefetchRecord {
  std::string path;
  std::optional<std::string> library;
  std::chrono::steady_clock::time_point start;
  std::shared_ptr<PrefetchSlot> slot;
  cli::CancelHandle token;
};
inline constexpr std::chrono::seconds kPrefetchFresh{2};

// A press on a row: true when a run is to start (the record is then the
// new one, and the one it replaced is cancelled); a second press on the
// same row within 2 s starts nothing.
bool prefetch_press(std::optional<PrefetchRecord>& r, const std::optional<std::string>& library,
                    const std::string& path, std::chrono::steady_clock::time_point now);
// The document `path` opens: its prefetch's slot when the record is for it;
// any other record is dropped and its run cancelled.
std::shared_ptr<PrefetchSlot> prefetch_take(std::optional<PrefetchRecord>& r, const std::string& path);

// The reader's work tied to the page shown, dropped on every page switch:
// two tasks, a pending record, the scroll target and the stick-to-end flag.
struct PendingRecord {
  std::string text;
  std::vector<std::string> entries;
};
inline constexpr uint32_t kNoScrollTarget = UINT32_MAX;
struct TransientWork {
  cli::CancelHandle task_a, task_b;
  std::optional<PendingRecord> record;
  uint32_t scroll_target = kNoScrollTarget;
  bool stick_to_end = false;
};
void shell_transient_reset(TransientWork& w);

// One lookup at a time: a new one cancels the one before; a late answer of
// an older one is ignored, as is one whose token a page switch cleared (the
// lookup is the reader's first task slot).
struct LookupStart {
  uint64_t generation = 0;
  cli::CancelHandle token;
};
LookupStart lookup_begin(uint64_t& generation, TransientWork& w);
// True when the answer of `started` is to be applied (its token is then
// cleared, so the same answer never applies twice).
bool lookup_settle(uint64_t generation, TransientWork& w, uint64_t started);

}  // namespace varo_desktop::shell::activity
