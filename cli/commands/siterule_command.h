// `varo siterule`: the rule writer's tool for site rules — list, check, the
// catalogue of fields and sections, a rule's own tests, a step-by-step run on
// one saved page, and conversion of a format-1 file.
#pragma once

#include <string>

namespace varo::cli {

// The `list` line of one rule and the `schema` catalogue, as printed.
std::string siterule_schema_markdown();

void siterule_install();

}  // namespace varo::cli
