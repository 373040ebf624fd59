#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace varo::cli {

struct NativeLaunch;

// A bare `--version` (or `-V`) of a plain run is answered here and ends the
// process; any other call returns at once. Runs started by the desktop or as
// a background child (their variables set) go the whole way, which binds and
// records them first.
void answer_bare_version(int argc, char** argv);

// The file of a plain one-PDF conversion (`varo FILE.pdf`, with `-o OUT` or
// `--output OUT` before or after it, and nothing else), when it is a short
// file (at most 1 MB): its parse child is then worth starting before the run
// is set up. Anything else answers nothing.
std::optional<std::filesystem::path> single_pdf_input(int argc, char** argv);

// The whole program: start-up, parsing, dispatch and the end of the run;
// returns the process exit code. `install_commands` sets up the commands'
// handlers and hooks; it is called once the command line names something to
// run (a help or version request or a parse error needs none), and before the
// browser's host runs.
int run_main(int argc, char** argv, void (*install_commands)());

// The browser's native-messaging host; runs instead of everything else when
// a browser started the program.
void set_native_host(std::function<int(const NativeLaunch&)> host);

// Set once the parent watch runs (terminal hints are then off).
bool parent_watch_active();
bool in_parent_job();
bool terminal_hints_enabled();

}  // namespace varo::cli
