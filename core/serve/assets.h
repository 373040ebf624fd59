// POST /api/process-assets: the PDFs among discovered assets downloaded,
// converted locally and answered as JSON lines (one per finished asset,
// progress after each, a summary at the end).
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "core/serve/router.h"

namespace varo::serve {

inline constexpr uint64_t kAssetDownloadLimit = 524288000;  // 500 MiB
inline constexpr uint32_t kAssetsInFlight = 8;

Answer process_assets_route(const nlohmann::json& body, const Request& r, ServiceState& s);

}  // namespace varo::serve
