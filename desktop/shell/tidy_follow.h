// After a tidy moved the library's folders: what still names the old
// places follows the moves. On disk, the pending records of processing runs
// and of AI results left in the cloud (so 取回 finds its document); in the
// window, the open document, the picked materials and the make job shown.
// The window keeps its state through a tidy, so each of these is repaired
// in place instead of being read back afresh.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ai_tickets.h"
#include "desktop/cli/run.h"
#include "desktop/pending.h"
#include "desktop/records/answers.h"
#include "desktop/shell/make/make.h"
#include "desktop/shell/view/pick.h"

namespace varo_desktop::shell {

std::vector<pending::Move> tidy_move_pairs(const std::vector<records::MoveLine>& moves);

// Each rewrites what lies under a moved folder; true (or the count) when
// something moved.
bool tidy_follow(std::string& path, const std::vector<pending::Move>& moves);
bool tidy_follow(std::filesystem::path& path, const std::vector<pending::Move>& moves);
size_t tidy_follow(std::vector<view::DocRef>& refs, const std::vector<pending::Move>& moves);
size_t tidy_follow(make::MakeRecord& record, const std::vector<pending::Move>& moves);
// The AI results waiting in the cloud, keyed by their document's path: the
// key, the ticket's document and its output follow; a fetch under way keeps
// its state.
size_t tidy_follow(std::map<std::string, AiRunState>& runs, const std::vector<pending::Move>& moves);

// The pending records of the data root for this library, rewritten.
struct PendingFollowed {
  size_t make = 0, ai = 0;            // paths rewritten in each record
  std::vector<std::string> problems;  // a diagnostic line per record left as it was
  std::vector<pending::Move> moves;   // what was followed, for the window's own state
  bool operator==(const PendingFollowed& o) const {
    return make == o.make && ai == o.ai && problems == o.problems;
  }
};
PendingFollowed tidy_pending_follow(const std::filesystem::path& data_root,
                                    const std::filesystem::path& library,
                                    const std::vector<pending::Move>& moves);

// At a library load, the moves of a tidy made while the desktop was not
// looking (another window, the command line): when a pending record names
// a document inside the library that is gone and the library keeps a tidy
// record, the moves are asked for and the records follow them. A failed
// question leaves the records as they were ("没问到整理挪过的路径：" in
// `problems`); the next load asks again.
using TidyMovesAsk =
    std::function<cli::Result<std::vector<pending::Move>>(const std::filesystem::path& library)>;
PendingFollowed tidy_repath_pending(const std::optional<std::filesystem::path>& data_root,
                                    const std::filesystem::path& library, const TidyMovesAsk& ask);

}  // namespace varo_desktop::shell
