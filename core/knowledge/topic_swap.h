// Putting a new topic version in the place of the current folder without
// ever losing either: a journal under ".varo/topic-swaps" records the three
// paths and the last completed step of each swap, and the recovery of the
// next topic command finishes or rolls back what a crash left.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/knowledge/job_client.h"

namespace varo::knowledge {

// Moves one folder to the recycle bin; throws when it cannot.
using TrashOp = std::function<void(const fs::path&)>;

struct SwapJournal {
  fs::path file, root, topic, staged, backup;
  std::string step;  // "staged", "backed_up", "placed", "to_trash"
  int pid = 0;
  std::optional<std::string> trash_as;  // library-relative
};

std::string library_relative_text(const fs::path& root, const fs::path& path);
SwapJournal topic_swap_begin(const fs::path& root, const fs::path& topic, const fs::path& staged);
void swap_journal_save(const SwapJournal& j);
// Records the step; a failed save is ignored (the recovery reads the disk).
void swap_journal_set_step(SwapJournal& j, const std::string& step);
void swap_journal_close(const SwapJournal& j);

struct SwapOutcome {
  enum class Kind { Trashed, Left, WriterCopy } kind = Kind::Left;
  std::string trashed_as;  // Trashed: the name in the recycle bin
  fs::path path;           // Left, WriterCopy
};
SwapOutcome trash_or_leave(const fs::path& folder, const TrashOp& trash);
SwapOutcome topic_swap_finish(const fs::path& root, const fs::path& previous, const fs::path& topic,
                              const TrashOp& trash, SwapJournal& j);

// Every unfinished swap of the library settled; one "recovered" event (JSON
// text) per journal.
std::vector<std::string> topic_swaps_recover(const fs::path& root, const TrashOp& trash);
void swap_report_print(const KbSinks& sinks, const std::vector<std::string>& events);

}  // namespace varo::knowledge
