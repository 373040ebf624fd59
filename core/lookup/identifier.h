// Bibliographic metadata for one identifier: DOI (resolver, then Crossref),
// arXiv (query service) and ISBN (cache, then a race of book sources).
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>

#include "core/items/ident.h"
#include "core/lookup/client.h"

namespace varo::lookup {

struct LookupResult {
  std::string type;  // Zotero item type name
  std::string via;   // crossref, arxiv, openlibrary, loc, douban, or the resolver's host
  std::shared_ptr<const nlohmann::json> csl;  // CSL variables (an object)
  std::shared_ptr<const nlohmann::json> ids;  // "arxiv" text or "isbn" array
};

using IdentifierOutcome = std::variant<LookupResult, LookupFailure>;

IdentifierOutcome lookup_identifier(const LookupClient& client, const items::Ident& id);

// The CSL variables of a source's CSL-JSON object that an item keeps.
nlohmann::json csl_from_answer(const nlohmann::json& answer);
// Crossref work type to CSL type (others unchanged).
std::string crossref_type_to_csl(const std::string& type);
// Zotero item type for a CSL type ("document" when none fits).
std::string item_type_for_csl(const std::string& csl_type);
// True when the answer's Content-Type names JSON (ASCII case ignored).
bool json_content_type(const std::optional<std::string>& content_type);

// The ISBN road (13-digit ISBN).
IdentifierOutcome lookup_isbn(const LookupClient& client, const std::string& isbn);

}  // namespace varo::lookup
