// The service's image preparation: an uploaded picture made ready for
// recognition; when it had to be converted, the PNG is stored in the
// staging area's "ready/transcoded" folder for the other routes to take.
#pragma once

#include <cstdint>
#include <string>

#include "core/serve/router.h"

namespace varo::serve {

// "<process id>-<nanoseconds since the epoch>-<counter>.png".
std::string transcoded_png_name(int pid, uint64_t nanos, uint64_t counter);

// POST /api/image-pages: a multipart form with `file`; one heavy-work permit.
Answer image_pages_route(const Request& r, ServiceState& s);

}  // namespace varo::serve
