// Checking one item record against the item schema compiled into the
// program: required and recommended fields of its type, value shapes, fields
// outside the type, languages and identifiers.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/schema/item_schema.h"

namespace varo::items {

enum class FindingLevel : uint8_t { Error = 0, Warning = 1 };

struct ItemFinding {
  FindingLevel level = FindingLevel::Warning;
  std::string code;
  std::string field;  // empty for findings about the whole record
  std::string message;
  bool operator==(const ItemFinding&) const = default;
};

struct ItemCheckReport {
  std::vector<ItemFinding> findings;
  std::optional<std::string> type;
  std::string schema_version;
  bool covered = false;  // the schema has a field table for the type
};

ItemFinding item_finding_new(FindingLevel level, std::string code, std::string field, std::string message);
ItemCheckReport item_record_check(const nlohmann::json& record);
size_t findings_count(const std::vector<ItemFinding>& findings, FindingLevel level);
// {"level","code","field","message"}
nlohmann::json finding_json(const ItemFinding& f);

// The value of a field in a record: `ext` for extension fields, `csl`
// otherwise; none when absent.
const nlohmann::json* item_field_value(const nlohmann::json& csl, const nlohmann::json& ext,
                                       const schema::Field& field);
bool item_value_present(const nlohmann::json& value);
bool item_member_kind_ok(const nlohmann::json& value, schema::MemberValue kind);
std::optional<std::string> item_rating_check(const std::string& struct_id, const nlohmann::json& value);

}  // namespace varo::items
