// The process-wide stop registry: a stop of everything (the first Ctrl+C, an
// outside stop, the parent going away) or of the work under one key.
#pragma once

#include <string>

namespace varo {

// Marks the whole run as stopping; every later question answers yes.
void stop_registry_close();
void stop_request_key(const std::string& key);
// With a key: a stop of everything or of that key; without: of everything.
bool stop_requested(const std::string& key = {});
void stop_registry_reset_for_tests();

}  // namespace varo

namespace varo {
// A command that stops itself gracefully (finishing or stopping the inputs
// in hand) installs the watch; false when a stop already arrived.
bool stop_watch_install();
// Asked by the parent watch and the background stop-file watcher: true when
// the running command handles the stop itself; false when nothing does (the
// registry is then marked stopping and the caller ends the process).
bool stop_request();
void stop_watch_reset_for_tests();
}  // namespace varo
