// The opening of the working window once the user is let in: the standing
// work it starts, in a fixed order, and what a hand-over from the sign-in
// gate (a note to show, an import to take) does to the new window. No
// toolkit here; the window runs the steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell_state.h"

namespace varo_desktop::shell {

enum class OpenStep : uint8_t {
  SafeModeCount,   // one more shell on the safe-mode record
  StartupSettle,   // the start-up record is settled a minute on
  AccountLoad,     // the account's status
  PairedWatch,     // the browsers paired for web clipping
  BackupTimer,     // the automatic backup, every half hour
  PlaceLoad,       // where the library lies
  CapsLoad,        // the capability list
  AiCheck,         // AI runs left in the cloud by an earlier start
  WebclipPending,  // a web-clip request that came before the window
  HandOver,        // the gate's note and import request
};

struct OpenInputs {
  bool safe_record = false;  // a safe-mode record exists
  bool safe_on = false;      // safe mode keeps automatic work off
  bool place_loaded = false;
  bool hand_over = false;
};

std::vector<OpenStep> shell_open_steps(const OpenInputs& in);

struct HandOver {
  std::optional<std::string> note;
  std::vector<std::string> import;  // links and paths to import
};

struct HandOverPlan {
  bool to_import = false;                   // switch to the Import page, keeping its state
  bool take_import = false;                 // hand the links and paths to the import
  bool to_settings = false;                 // where the note is shown
  std::optional<std::string> place_notice;  // replaces the library-place note
};

// `free`: no dialog is open and no edit waits to be saved; otherwise the
// page stays as it is (the note is still kept for the Settings page).
HandOverPlan shell_handover_plan(const HandOver& h, bool free, Page shown);

}  // namespace varo_desktop::shell
