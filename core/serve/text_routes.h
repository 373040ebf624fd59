// The text-tool routes (lint, outline, improve, translate) and the card
// kinds table with its route.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/serve/router.h"

namespace varo::serve {

struct OutlineNode {
  uint8_t depth = 1;
  std::string heading;
  std::string anchor;
  std::optional<uint64_t> parent;
};
// The headings of a Markdown text in order (front matter skipped, empty
// headings dropped), each with its explicit id or a slug of its letters
// and digits, and the nearest earlier heading of a smaller depth.
std::vector<OutlineNode> markdown_outline(std::string_view text);
nlohmann::ordered_json outline_json(const std::vector<OutlineNode>& nodes);

struct FieldSpec {
  const char* name;
  bool required;
  const char* desc;
};
struct KindRow {
  const char* code;
  const char* name_zh;
  std::vector<FieldSpec> fields;
};
// The eleven card kinds and their fields, in table order.
const std::vector<KindRow>& kind_rows();
// The required fields of a kind (exact code); none for an unknown kind.
std::optional<std::vector<std::string>> kind_required_fields(std::string_view code);

Response kinds_route(const Request& r, ServiceState& s);
Answer lint_route(const nlohmann::json& body, const Request& r, ServiceState& s);
Answer outline_route(const nlohmann::json& body, const Request& r, ServiceState& s);
Answer improve_route(const nlohmann::json& body, const Request& r, ServiceState& s);
Answer translate_route(const nlohmann::json& body, const Request& r, ServiceState& s);

}  // namespace varo::serve
