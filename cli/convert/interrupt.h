// Ctrl+C in a foreground conversion: the process still ends at once (130,
// or 143 for an outside stop), but the spinner line is cleared, the lock
// files of the run go, and the user is told what a rerun does.
#pragma once

#include <string>

namespace varo::cli::convert {

// Installs the watch once per process; does nothing when another watch (a
// background child's) already holds the interrupt. `resumable`: the run
// keeps a batch ledger, so a rerun skips what is done.
void interrupt_notice_install(bool terminal, bool resumable);

// The line printed when a conversion is interrupted.
std::string interrupt_notice_text(bool resumable);

// True once an interrupt is being reported: spinners stop drawing.
bool interrupt_reporting();

}  // namespace varo::cli::convert
