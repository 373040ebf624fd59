// Console interrupts (SIGINT) and outside stop requests (SIGTERM), turned
// into events a thread can wait for.
#pragma once

namespace platform {

// Installs the handlers once; from then on Ctrl+C and SIGTERM no longer end
// the process by themselves. `on_signal` is called on a private thread with
// 130 for an interrupt and 143 for a terminate request.
void interrupt_handlers_install(void (*on_signal)(int code));
// Sends this process an interrupt, as Ctrl+C does (tests).
void raise_interrupt();
// Sends another process the interrupt Ctrl+C at its console would; false
// when it cannot be sent.
bool interrupt_process(int pid);

}  // namespace platform
