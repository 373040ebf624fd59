// Applies one answer of the paired-browser query to the browser-extension
// page: the list it shows, the "已连上" notice for a browser that has just
// connected, the web-clip service kept running while one is, how far the
// user has been told, and the count of failures while Safari is awaited.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/records/answers.h"

namespace varo_desktop {

struct BrowserExtPage {
  enum class List : uint8_t { NotLoaded, Loaded, Failed };
  enum class SafariWait : uint8_t { None, Unlimited, Limited };
  List list = List::NotLoaded;
  std::vector<records::PairedBrowser> browsers;
  std::string failure;
  std::optional<std::vector<std::string>> previous_ids;
  uint64_t latest_request = 0, latest_applied = 0;
  bool request_pending = false;
  bool stop_mark = false;  // stop the service when no browser is connected any more
  SafariWait safari_wait = SafariWait::None;
  uint8_t safari_failures = 0;
  bool safari_flow = false;             // the page's Safari steps are under way
  bool safari_request_pending = false;  // a Safari request of the page is out
  std::optional<std::string> safari_failed;
  std::vector<std::string> pending_log;  // lines for the desktop log, tag "Safari"
  bool retry = false;
};

// What the shell does after an answer.
struct WatchEffects {
  std::vector<std::string> stderr_lines;
  std::optional<uint64_t> told_until;  // the new `clip_told_until` to save
  bool start_service = false;
  bool stop_service = false;
  std::optional<std::string> notice;
  bool flush_safari_log = false;
  bool redraw = false;
};

struct WatchContext {
  std::optional<uint64_t> told_until;     // `clip_told_until` now
  bool service_needs_no_start = false;    // the service already runs or is starting
  std::function<bool()> page_retry_rule;  // the page's own rule for its retry flag
};

WatchEffects browser_answer_apply(BrowserExtPage& page, uint64_t generation,
                                  const cli::Result<std::vector<records::PairedBrowser>>& answer,
                                  const WatchContext& ctx);

// When `paired.json` last changed, as the watch sees it every two seconds.
struct PairedStamp {
  enum class Kind : uint8_t { Unknown, Absent, Modified };
  Kind kind = Kind::Unknown;
  std::filesystem::file_time_type at{};
  bool operator==(const PairedStamp&) const = default;
};
// `<data root>/clip/paired.json`'s time; Absent when it is missing or its
// time cannot be read.
PairedStamp paired_stamp_read(const std::filesystem::path& data_root);
// Stores the new stamp; true when it changed (always at the first check).
bool paired_stamp_update(PairedStamp& seen, const PairedStamp& now);

// The watch between passes: the stamp last seen, and whether a change came
// while a read was out (that read may have missed it).
struct PairedWatch {
  PairedStamp seen;
  bool owed = false;
};
// One pass with the file's stamp now: true when the paired list is to be
// read now. Never while a read is out; a change seen then is read on the
// first pass after it.
bool paired_watch_pass(PairedWatch& w, const PairedStamp& now, bool read_in_flight);

// The run error's debug form: its case name and fields.
std::string run_error_debug(const cli::RunError& e);

}  // namespace varo_desktop
