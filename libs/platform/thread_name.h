// The name a thread shows in debuggers and process listings.
#pragma once

#include <string>

namespace platform {

// Names the calling thread; the system keeps at most 15 bytes of it.
// Naming is a help for whoever inspects the process: a failure is ignored.
void name_this_thread(const std::string& name);
// The calling thread's name as the system keeps it ("" when unknown).
std::string this_thread_name();

}  // namespace platform
