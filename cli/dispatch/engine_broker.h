// The engine broker of the convert command: which engine (the local engine
// or the metered cloud) does the AI work of one input, over core/engine.
#pragma once

#include <memory>

#include "cli/dispatch/engine_choice.h"

namespace varo::cli {

std::shared_ptr<EngineBroker> engine_broker_make();
// Installs the broker for the process (called once at start-up).
void engine_broker_install();

}  // namespace varo::cli
