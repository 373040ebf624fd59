// What the convert runner hands the recognition converter from the run: the
// signed-in account and a progress sink that writes chunk event lines.
#pragma once

#include <optional>

#include "core/pdf/recognize.h"

namespace varo {

// The active profile's account (base address and key), or none.
std::optional<CloudAccount> signed_in_account();

// Writes chunk events as event lines, then hands every event to `next`.
StageSink recognition_event_sink(StageSink next = {});

}  // namespace varo
