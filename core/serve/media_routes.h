// Small media routes: the page count of an uploaded PDF and the playing
// time of a staged audio file.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/serve/multipart.h"
#include "core/serve/router.h"

namespace varo::serve {

// Both take one heavy-work permit, granted before the body is read when the
// server does so (Request::permit_at).
Answer pdf_pages_route(const Request& r, ServiceState& s);
Answer audio_duration_route(const nlohmann::json& body, const Request& r, ServiceState& s);

}  // namespace varo::serve
