// The read-only routes about the service and the local engine behind it:
// health, the engine's models and abilities, its speech lanes and what it
// is working on.
#pragma once

#include "core/serve/router.h"

namespace varo::serve {

// The one route that answers without the service token.
inline constexpr const char* kHealthPath = "/api/health";

Response health_route(const Request& r, ServiceState& s);
Response models_route(const Request& r, ServiceState& s);
Response abilities_route(const Request& r, ServiceState& s);
Response asr_lanes_route(const Request& r, ServiceState& s);
Response engine_progress_route(const Request& r, ServiceState& s);

}  // namespace varo::serve
