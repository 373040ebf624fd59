/*
 * Picks the identifier an item is looked up by: lookup_ident_pick tries the requested kind and
 * then a fixed order through ids_ident_of_kind, where missing, mistyped and unparseable values all
 * come back as no identifier.
 */
#include "core/lookup/ident_pick.h"

#include <nlohmann/json.hpp>

#include "core/items/time_text.h"

namespace varo::lookup {

using json = nlohmann::json;
using items::Ident;
using items::IdentKind;

std::optional<Ident> ids_ident_of_kind(const json& ids, IdentKind kind) {
  if (!ids.is_object()) return std::nullopt;
  if (kind == IdentKind::Isbn) {
    auto it = ids.find("isbn");
    if (it == ids.end() || !it->is_array()) return std::nullopt;
    for (const auto& e : *it)
      if (e.is_string())
        if (auto id = items::ident_parse(IdentKind::Isbn, e.get<std::string>())) return id;
    return std::nullopt;
  }
  // Isbn has returned above, so a kind other than Doi means "arxiv" here.
  auto it = ids.find(kind == IdentKind::Doi ? "doi" : "arxiv");
  if (it == ids.end() || !it->is_string()) return std::nullopt;
  return items::ident_parse(kind, it->get<std::string>());
}

std::optional<Ident> lookup_ident_pick(const json& ids, std::optional<IdentKind> requested,
                                       const std::optional<std::string>& via) {
  std::optional<Ident> picked;
  if (requested) picked = ids_ident_of_kind(ids, *requested);
  if (!picked)
    for (IdentKind k : {IdentKind::Doi, IdentKind::Arxiv, IdentKind::Isbn})
      if ((picked = ids_ident_of_kind(ids, k))) break;
  // Tested after the pick, so a page's DOI or arXiv id still passes. A request for a DOI that fell
  // back to an ISBN is dropped too.
  if (picked && via == "url" && picked->kind == IdentKind::Isbn && requested != IdentKind::Isbn)
    return std::nullopt;
  return picked;
}

}  // namespace varo::lookup
