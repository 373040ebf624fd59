#pragma once

#include <functional>

namespace varo::cli {

struct NativeLaunch;

// The whole program: start-up, parsing, dispatch and the end of the run;
// returns the process exit code.
int run_main(int argc, char** argv);

// The browser's native-messaging host; runs instead of everything else when
// a browser started the program.
void set_native_host(std::function<int(const NativeLaunch&)> host);

// Set once the parent watch runs (terminal hints are then off).
bool parent_watch_active();
bool in_parent_job();
bool terminal_hints_enabled();

}  // namespace varo::cli
