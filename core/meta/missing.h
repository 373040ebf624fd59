// Missing fields and sections of an item built from a page: the level that
// applies (a matched site rule may only make the type's level stricter) and
// the finding that reports the gap.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/meta/embedded.h"
#include "core/schema/item_schema.h"

namespace varo::meta {

// The stricter of the rule's level for `id` (when the rule names it) and the
// type's own level.
schema::Level requirement_level(const std::map<std::string, schema::Level>& rule_levels, std::string_view id,
                                schema::Level type_level);

// "缺{}「{}」" (label, id) for a hard or soft requirement; none for info.
// The label is "字段" for a field or creator and "节" for a section.
std::optional<Finding> missing_finding(std::string_view id, schema::Level level, std::string_view label);

}  // namespace varo::meta
