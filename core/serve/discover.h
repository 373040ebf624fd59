// POST /api/discover-assets: the documents and paper links of one web page,
// with their bibliographic context completed from Crossref on request.
#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/serve/router.h"
#include "core/web/discovery.h"

namespace varo::serve {

Answer discover_site_route(const nlohmann::json& body, const Request& r, ServiceState& s);
Answer discover_assets_route(const nlohmann::json& body, const Request& r, ServiceState& s);

// Fills what the page did not give (title, authors, journal, year, DOI) of
// the assets whose context has a DOI from Crossref's record of it; the list
// keeps its order and length, and a failed lookup changes nothing.
void crossref_enrich(std::vector<DiscoveredAsset>& assets);

// Crossref's record ("message") as a context for this DOI; none when it
// gives nothing usable.
std::optional<PaperContext> crossref_context(const nlohmann::json& message, const std::string& doi);

}  // namespace varo::serve
