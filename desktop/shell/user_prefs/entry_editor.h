// The writing-preference entry editor: which entry it shows, the guards of
// opening and saving it, and the `varo prefs new|set|rm` writes it makes.
// No toolkit here: the window holds an `EntryEditor` and runs what it plans.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/cli/run_error.h"
#include "desktop/shell/settings/prefs_lists.h"

namespace varo_desktop::shell::user_prefs {

using settings::PrefEntry;
using settings::PrefKindInfo;
using settings::PrefRow;

struct PrefTarget {
  enum class Kind : uint8_t { New, Edit, View, Delete } kind = Kind::New;
  std::string slug;  // empty for New
  bool operator==(const PrefTarget&) const = default;
};

struct EntryLoaded {
  enum class State : uint8_t { Loading, Ready, Failed } state = State::Loading;
  std::string name;
  std::optional<std::string> content;
  std::string failure;  // user text of Failed
};

// A one-shot request to put texts into the name input and the content area.
struct PrefFill {
  std::string name, content, name_placeholder, content_placeholder;
  bool focus = false;
};

struct EntryEditor {
  std::optional<PrefTarget> target;  // none: closed
  std::optional<std::string> error;  // of a failed save
  EntryLoaded loaded;
  uint64_t load_gen = 0;
  bool saving = false;
  std::optional<PrefFill> fill;
};

// What opening asks of its caller.
enum class OpenStep : uint8_t { Nothing, Closed, Opened, Read };

// Toggle on the same target, start on another; refused while saving. The
// fill request is set on every start. `Read` asks for `prefs show`.
OpenStep pref_open(EntryEditor& e, const PrefKindInfo* kind, const PrefTarget& t);
// Empties the editor (target none, counter plus one).
void pref_reset(EntryEditor& e);
// 取消 of the entry editor: resets it unless a save or removal runs (false).
bool prefs_editor_reset_click(EntryEditor& e);
// The read answer of the opening with counter `gen`: stored only while the
// counter is unchanged. `entry` or the user text of the failure.
bool pref_open_apply(EntryEditor& e, const PrefKindInfo* kind, uint64_t gen,
                     const std::variant<PrefEntry, std::string>& result);
// The user text of a failed read, and its diagnostic line.
std::string pref_read_failure_text(const cli::RunFailure& f);

// The name shown in "未保存的改动" when the inputs differ from what was
// loaded (for a new entry: the name or the content is not blank).
std::optional<std::string> pref_unsaved_name(const EntryEditor& e, const std::string& name,
                                             const std::string& content);

struct PrefWrite {
  enum class Kind : uint8_t { Create, Change, Remove } kind = Kind::Create;
  const PrefKindInfo* pref_kind = nullptr;
  std::string slug;                          // Change, Remove
  std::optional<std::string> name, content;  // Create carries both
};
// What saving does with the inputs' texts: nothing (no kind, saving, not
// ready), close the editor (nothing to write) or run a write.
struct SavePlan {
  enum class Step : uint8_t { Nothing, Close, Write } step = Step::Nothing;
  PrefWrite write;
};
SavePlan pref_save_plan(const EntryEditor& e, const PrefKindInfo* kind, const std::string& name,
                        const std::string& content);

// The command line (after the program) and the standard input of a write.
struct WriteCommand {
  std::vector<std::string> args;
  std::optional<std::string> input;
};
WriteCommand pref_write_command(const PrefWrite& w);
// Checks the answer against what was asked; a mismatch throws
// records::ReadError with its detail.
PrefRow pref_write_check(const std::string& answer, const PrefWrite& w);
// The user text of a failed write.
std::optional<std::string> pref_write_error_text(const std::string& code);
std::string pref_write_failure_text(const cli::RunFailure& f);
// The save's end, on the counter of its start: clears saving; a failure
// keeps the editor open with the text, success closes it.
void pref_save_done(EntryEditor& e, uint64_t gen, const std::optional<std::string>& failure);

}  // namespace varo_desktop::shell::user_prefs
