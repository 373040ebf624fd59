// The engine broker of the convert command: which engine (the local engine
// or the metered cloud) does the AI work of one input, over core/engine.
#pragma once

#include <memory>
#include <string>

#include "cli/dispatch/engine_choice.h"

namespace varo::cli {

std::shared_ptr<EngineBroker> engine_broker_make();

// Checks a `--asr-model` id against the model list of the local engine at
// `address` ("{address}/api/models"); throws the check's message.
void asr_model_check(const std::string& address, const std::string& id);
// Installs the broker for the process (called once at start-up).
void engine_broker_install();

}  // namespace varo::cli
