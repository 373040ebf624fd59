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
