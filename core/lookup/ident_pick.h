// Which identifier of an item an online lookup uses, and the stamp a fetch
// leaves in the item's provenance.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/items/fetched_stamp.h"
#include "core/items/ident.h"

namespace varo::lookup {

// The identifier of `kind` recorded in an item's "ids" object: "doi" and
// "arxiv" texts, the first parseable text of the "isbn" list.
std::optional<items::Ident> ids_ident_of_kind(const nlohmann::json& ids, items::IdentKind kind);

// The identifier to look up: the requested kind when the item has it, else
// the first of DOI, arXiv, ISBN. A converted web page (provenance via
// "url") is not looked up by an ISBN it was not asked for: a number printed
// on a page says little about the page.
std::optional<items::Ident> lookup_ident_pick(const nlohmann::json& ids,
                                              std::optional<items::IdentKind> requested,
                                              const std::optional<std::string>& via);

using items::fetched_stamp;
using items::FetchedStamp;

}  // namespace varo::lookup
