// POST /api/convert: one document in (an upload, or a file already in the
// staging area named by a JSON body), Markdown with its images out.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "core/serve/router.h"

namespace varo::serve {

// The most a JSON request of this route may send.
inline constexpr uint64_t kConvertJsonLimit = 1048576;

// Takes one permit of the heavy-work gate, unless the server granted it
// before the body was read (Request::permit_at).
Answer convert_route(const Request& r, ServiceState& s);

// POST /api/extract-url: a web page's Markdown, or a PDF the address leads
// to converted locally with its images in a staging folder.
Answer extract_url_route(const nlohmann::json& body, const Request& r, ServiceState& s);

}  // namespace varo::serve
