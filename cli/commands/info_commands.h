// Read-only information commands: `schema` (the item schema for people and
// tools) and `licenses` (the open-source acknowledgement).
#pragma once

#include <string>
#include <string_view>

#include "core/schema/item_schema.h"

namespace varo::cli {

void info_commands_install();

// The text and JSON forms of the schema (whole, or one type when `type` is
// given); an unknown type throws with every valid id listed.
std::string schema_text(const schema::MasterSchema& s, const std::string* type);
std::string schema_json(const schema::MasterSchema& s, const std::string* type);

// The acknowledgement printed from a licence summary (JSON text); throws when
// the summary does not parse.
std::string licenses_text(std::string_view summary_json);

}  // namespace varo::cli
