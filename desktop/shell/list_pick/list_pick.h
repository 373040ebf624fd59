// A link that may be a list page (a reading list, say): varo lists it, the
// Import page offers its entries for picking, and a link that is no list
// goes to the queue as one link. Several listings may run; only the newest
// may fill the list or the hint. Plain state and functions; the window runs
// the listing and the queue.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/cli/run_error.h"

namespace varo_desktop::shell::list_pick {

struct ListEntry {
  std::string url, title;
  bool in_library = false;
};

struct ListPage {
  std::optional<uint64_t> total, stopped_page;
  std::string link;  // the link that was listed
  std::vector<ListEntry> entries;
  std::optional<std::string> title;
  uint64_t skipped_other = 0;
  bool truncated = false;
};

struct NotAList {};
using Outcome = std::variant<ListPage, NotAList, cli::RunError>;

std::vector<std::string> list_pick_args(const std::string& link);
inline constexpr uint64_t kListSecs = 120;
// The answer (JSON text) of a listing of `link`: the page, or a Shape
// failure ("不是列表结果", "没有 entries").
Outcome list_page_read(const std::string& answer, const std::string& link);
// Runs the listing: the located varo unless `program` is given.
Outcome list_pick_job(const std::string& link, const cli::CancelHandle& token,
                      const std::optional<std::filesystem::path>& program = std::nullopt);

using Clock = std::chrono::steady_clock;

struct Run {
  std::string link;
  Clock::time_point started;
  cli::CancelHandle token;
  uint64_t generation = 0;
};

struct State {
  std::vector<Run> runs;  // in start order
  uint64_t generation = 0;
  std::optional<ListPage> page;
  std::vector<bool> checked;  // one per entry of `page`
  // The hint under the link box after a failed newest listing.
  std::optional<std::string> hint;
};

// A listing to run, or none when that link is being listed already.
std::optional<Run> list_pick_start(State& s, const std::string& link, Clock::time_point now);

struct Applied {
  bool found = false;              // false: the run was gone, nothing changed
  bool link_box = false;           // the link box still holding the listed text may be emptied
  bool to_queue = false;           // the link is no list: queue it as one link
  std::optional<std::string> log;  // a line for standard error
};
// `box_text`: what the link box holds now when the listing came from it.
Applied list_pick_apply(State& s, uint64_t generation, const Outcome& outcome,
                        const std::optional<std::string>& submitted,
                        const std::optional<std::string>& box_text);

// "取消": every listing ends, cancelled.
void list_pick_stop(State& s);
// The source of the list pick: the link of the list shown, else that of the
// newest listing still running; none when there is neither. A switch to
// another library lists it afresh there.
std::optional<std::string> list_pick_source(const State& s);
// "不导了": the listings end and the list goes.
void list_pick_dismiss(State& s);
// A click on an entry row; an entry already in the library keeps its tick.
bool list_pick_toggle(State& s, size_t index);
// "导入 N 条": the list goes; the chosen entries not in the library yet, in
// list order.
std::vector<ListEntry> list_pick_take(State& s);

// The list slot as the page draws it: "reading" (a listing running for 0.3 s
// or more), or "card" with the title, summary, entries and the import label,
// or nothing (null).
nlohmann::json list_slot_view(const State& s, Clock::time_point now);

}  // namespace varo_desktop::shell::list_pick
