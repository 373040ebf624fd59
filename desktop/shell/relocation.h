// Moving the library to another place: the plan of a dry run, the move
// itself with its progress, the clean-up after a move that did not finish,
// and the check of where the library really is afterwards. `varo` does the
// moving; the desktop only starts it and asks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"

namespace varo_desktop::shell {

// "library" "move-to" and the destination's parent, or "--default".
std::vector<std::string> move_to_args(const std::optional<std::filesystem::path>& dest);

struct MovePlan {
  std::filesystem::path to;
  uint64_t files = 0, bytes = 0;
  bool to_default = false;
  // Only the recorded place changes: the library's folder is gone and the
  // destination is a library of its own (or the default place).
  bool repoint = false;
  // A switch's target already holds a library (the default place may not
  // hold one yet: the switch then opens an empty library there).
  bool holds_library = true;
};
// The dry run's answer (type "plan"); throws records::ReadError.
MovePlan move_plan_read(const std::string& answer);
// With `repoint`, the plan of switching to the library at `dest` instead of
// moving one (the open library's folder no longer holds it).
cli::Result<MovePlan> move_dry_run(const std::optional<std::filesystem::path>& dest,
                                   const cli::CancelHandle& token,
                                   const std::optional<std::filesystem::path>& program = std::nullopt,
                                   bool repoint = false);

// A move left half done that the switch gave up (its files stay as they are).
struct DroppedMove {
  std::string from, to, staging;
};
struct Repointed {
  std::filesystem::path to;
  std::optional<DroppedMove> dropped_move;
};
// The switch's result line; throws records::ReadError.
Repointed repointed_read(const std::string& answer);
cli::Result<Repointed> repoint_run(const std::optional<std::filesystem::path>& dest,
                                   const cli::CancelHandle& token,
                                   const std::optional<std::filesystem::path>& program = std::nullopt);
std::string repoint_failure_text(const cli::RunError& e);
// The place in its display form: the home folder stripped, the known
// folders named.
std::string repoint_done_text(const std::filesystem::path& to,
                              const std::optional<std::filesystem::path>& home = std::nullopt);
std::string dropped_move_line(const DroppedMove& d);

// The latest progress line of a running move, shared with the window.
struct MoveProgress {
  mutable std::mutex mu;
  bool verifying = false;
  std::optional<std::pair<uint64_t, uint64_t>> counts;  // done, total
};

struct RelocationOutcome {
  enum class Kind : uint8_t { Moved, Stayed, Unconfirmed };
  Kind kind = Kind::Unconfirmed;
  std::filesystem::path to;
  std::optional<std::string> leftover;
  std::optional<cli::RunError> error;  // Stayed: why the move did not happen
};

struct RelocationInputs {
  std::filesystem::path old_folder;
  std::optional<std::string> library_id;
  std::optional<std::filesystem::path> dest;  // none: back to the default place
};
// The whole move; never fails, it ends in one of the three outcomes. Runs
// on a background thread.
RelocationOutcome relocation_run(const RelocationInputs& in, const cli::CancelHandle& token,
                                 const std::shared_ptr<MoveProgress>& progress,
                                 const std::optional<std::filesystem::path>& program = std::nullopt);

// The refusal of a move, first failing rule first; none lets it go on.
struct MoveInputs {
  bool library_known = true;  // the current library has its id
  bool busy = false;          // work in flight
  bool batch_open = false;    // the Materials page's batch waits or runs
  bool unsaved = false;       // edits not yet saved
};
std::optional<std::string> move_refusal(const MoveInputs& in);

// The texts of the move's dialogs and outcome.
std::string move_confirm_title(const MovePlan& plan);
// The switch's target in its display form (`home` stripped).
std::string move_confirm_body(const MovePlan& plan,
                              const std::optional<std::filesystem::path>& home = std::nullopt);
std::string move_confirm_label(const MovePlan& plan);
std::string relocation_outcome_text(const RelocationOutcome& o, bool stop_asked);

}  // namespace varo_desktop::shell
