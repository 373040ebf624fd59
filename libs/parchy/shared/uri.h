// Package references, percent-decoding, link targets and field codes.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "libs/parchy/model/document.h"

namespace parchy {

struct ResolvedReference {
  std::string part;
  std::optional<std::string> fragment;
};

// Resolves a target written in the part `base` (empty for the package root). Throws Malformed on
// percent-encoded separators or traversal.
ResolvedReference resolve_reference(std::string_view base, std::string_view target);
std::optional<ResolvedReference> resolve_reference_opt(std::string_view base, std::string_view target);
std::string percent_decode(std::string_view s);

bool has_uri_scheme(std::string_view s);
// A "#name" target gives an InternalLink, others a Link of tag 0 (scheme) or 1.
Inline classify_link_target(std::string_view target, std::vector<Inline> children);
// The inlines that replace a field: its result, wrapped in a link for HYPERLINK fields.
std::vector<Inline> field_to_inlines(std::string_view instruction, std::vector<Inline> result);

class Relationships;
void collect_slide_parts(const Relationships& rels, std::string_view part,
                         const std::set<std::string>& candidates, std::set<std::string>& out);

}  // namespace parchy
