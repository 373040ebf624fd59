// Loopback ports.
#pragma once

#include <cstdint>

namespace platform {

// True when a listening socket can be bound on 127.0.0.1 at the port; the
// socket is closed again at once.
bool loopback_port_bindable(uint16_t port);

}  // namespace platform
