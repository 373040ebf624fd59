// The recognition routes of the local engine: one image to Markdown, and
// the lease that keeps the engine's recognition model loaded.
#pragma once

#include "core/serve/multipart.h"
#include "core/serve/router.h"

namespace varo::serve {

// The largest image the engine is sent (25 MiB).
inline constexpr uint64_t kOcrImageLimit = 26214400;

// POST /api/ocr: a multipart form with `file` and the page hints.
Answer ocr_route(MultipartReader& form, const Request& r, ServiceState& s);
// POST /api/ocr/hold: {"model"?, "ttl_secs"}.
Response ocr_hold_route(const nlohmann::json& body, const Request& r, ServiceState& s);

}  // namespace varo::serve
