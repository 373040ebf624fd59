// Saved searches: named queries that varo keeps with the library. The
// window lists them on the Materials page, saves the Search page's query
// under a name, renames one, moves one to the recycle bin and takes it
// back. Each request is one varo command; the starters check the request
// and mark what is in flight, the closures apply one answer when it is
// still current (a list answer by its generation, a save by the generation
// of the box that asked) and say what the window does next.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"

namespace varo_desktop::tasks {

struct Saved {
  std::string key, name;
  std::vector<std::string> unsupported;  // as varo reports them, JSON texts
};

// ---- command bodies ----

using Program = std::optional<std::filesystem::path>;
inline constexpr uint64_t kSavedSecs = 60;

std::vector<std::string> saved_list_args(const std::string& library);
std::vector<std::string> saved_trash_restore_args(const std::string& library, const std::string& key,
                                                  bool restore);
std::vector<std::string> saved_save_args(const std::string& library, const std::string& name,
                                         const std::string& query);
std::vector<std::string> saved_rename_args(const std::string& library, const std::string& key,
                                           const std::string& name);
// The answers' readers: a list whose entry lacks its key or name fails as
// a whole; a save without a text key fails.
cli::Result<std::vector<Saved>> saved_list_parse(const std::string& answer);
cli::Result<std::string> saved_key_parse(const std::string& answer);

cli::Result<std::vector<Saved>> saved_list_read(const std::string& library, const cli::CancelHandle& token,
                                                const Program& program = {});
cli::Result<bool> saved_trash_restore_call(const std::string& library, const std::string& key, bool restore,
                                           const Program& program = {});
cli::Result<std::string> saved_save_call(const std::string& library, const std::string& name,
                                         const std::string& query, const Program& program = {});
cli::Result<bool> saved_rename_call(const std::string& library, const std::string& key,
                                    const std::string& name, const Program& program = {});

// ---- the state the window keeps ----

struct SavedState {
  enum class List : uint8_t { NotLoaded, Loaded, Failed };
  List list = List::NotLoaded;
  std::vector<Saved> items;
  std::string failure;  // the user message of a failed first load
  uint64_t list_generation = 0;
  cli::CancelHandle list_cancel;  // of the list run in flight
  bool edit_busy = false;         // a trash, restore or rename is in flight
  bool save_busy = false;
  uint64_t save_generation = 0;  // bumped whenever the save box closes
  bool save_box_open = false;
  std::optional<std::string> save_status;
  // The saved search the Materials list is filtered by (its key).
  std::optional<std::string> materials_filter;
};

// The name of the saved search with `key` in a loaded list, else empty.
std::string saved_name(const SavedState& s, const std::string& key);

struct SavedNotice {
  std::string text;
  std::optional<std::string> action;       // "取回"
  std::optional<std::string> restore_key;  // what the action takes back
  std::string restore_name;                // and its name
};
// What the window does after a closure.
struct SavedEffects {
  bool reload_list = false;
  bool materials_reload_top = false;  // the trashed search filtered the list
  std::optional<SavedNotice> notice;
  std::vector<std::string> stderr_lines;
  bool redraw = false;
};

// ---- starters ----

struct ListStart {
  uint64_t generation;
  cli::CancelHandle token;
};
// None without a library. The previous list run is cancelled.
std::optional<ListStart> saved_list_reload(SavedState& s, bool library_open);
// False (nothing runs) without a library or while another edit is in flight.
bool saved_edit_start(SavedState& s, bool library_open);
// The save box's generation for the run, or none: no library, a blank name
// or query, or a save in flight. `name` is trimmed by the caller's copy.
std::optional<uint64_t> saved_save_start(SavedState& s, bool library_open, const std::string& name,
                                         const std::string& query);
void saved_save_box_open(SavedState& s);
// Closing the box also drops the status line of its last save.
void saved_save_box_close(SavedState& s);
// Typing a name drops a failed save's message; true when it was shown.
bool saved_name_edited(SavedState& s);

// ---- closures ----

SavedEffects saved_list_apply(SavedState& s, uint64_t generation,
                              const cli::Result<std::vector<Saved>>& answer);
SavedEffects saved_trash_restore_apply(SavedState& s, const std::string& key, const std::string& name,
                                       bool restore, const cli::Result<bool>& answer);
SavedEffects saved_save_apply(SavedState& s, uint64_t generation, const cli::Result<std::string>& answer);
SavedEffects saved_rename_apply(SavedState& s, const std::string& new_name, const cli::Result<bool>& answer);

std::string trim(const std::string& s);

}  // namespace varo_desktop::tasks
