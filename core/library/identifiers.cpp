/*
 * Asks the items area for the identifiers of a record or a front matter and reduces both to the
 * same sorted (scheme, key) pairs, so the two can be compared directly. Input that is not an
 * object gives an empty set.
 */
#include "core/library/identifiers.h"

#include <nlohmann/json.hpp>

#include "core/items/item_record.h"

namespace varo::library {

namespace {
std::set<std::pair<std::string, std::string>> keyed(const std::vector<items::Ident>& ids) {
  std::set<std::pair<std::string, std::string>> out;
  // Identifiers that share a scheme and a key collapse into one pair here.
  for (const auto& id : ids) out.emplace(ident_scheme(id.kind), items::ident_key(id));
  return out;
}
}  // namespace

std::set<std::pair<std::string, std::string>> item_identifiers(const nlohmann::json& record) {
  if (!record.is_object()) return {};
  return keyed(items::item_ident_set(record));
}

std::set<std::pair<std::string, std::string>> front_matter_identifiers(const nlohmann::json& fm) {
  if (!fm.is_object()) return {};
  return keyed(items::front_matter_ident_set(nlohmann::ordered_json(fm)));
}

}  // namespace varo::library
