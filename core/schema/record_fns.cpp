#include "core/schema/record_fns.h"

#include <nlohmann/json.hpp>

#include "core/items/item_types.h"
#include "core/items/text_util.h"
#include "core/library/landing.h"

namespace varo::schema {

using json = nlohmann::json;

const char* sidecar_kind_name(items::DerivedKind k) {
  switch (k) {
    case items::DerivedKind::Translation:
      return "translation";
    case items::DerivedKind::Improved:
      return "improved";
    case items::DerivedKind::Summary:
      return "summary";
    case items::DerivedKind::Lint:
      return "lint";
    case items::DerivedKind::T2s:
      return "simplified";
    default:
      return "export";
  }
}

std::string sidecars_json(const std::vector<items::DerivedFile>& sidecars) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& s : sidecars) {
    nlohmann::ordered_json o;
    o["kind"] = sidecar_kind_name(s.kind);
    if (s.kind == items::DerivedKind::Translation) o["lang"] = s.extra;
    if (s.kind == items::DerivedKind::Export) o["format"] = s.extra;
    o["name"] = s.path.has_filename() ? s.path.filename().string() : std::string();
    a.push_back(std::move(o));
  }
  return a.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> csl_title(const json& record) {
  if (!record.is_object()) return std::nullopt;
  auto csl = record.find("csl");
  if (csl == record.end() || !csl->is_object()) return std::nullopt;
  auto t = csl->find("title");
  if (t == csl->end() || !t->is_string()) return std::nullopt;
  std::string_view s = items::trim_ws(t->get_ref<const std::string&>());
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::string item_type_label(std::string_view zotero_type) {
  for (const auto& r : items::item_type_table())
    if (r.zotero == zotero_type) return std::string(r.label);
  return std::string(zotero_type);
}

std::string canonical_json_text(const json& value) {
  // nlohmann::json keeps object members in byte order of their names, so its
  // compact text is already canonical.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string json_fingerprint(const json& value) {
  return library::sha256_hex(canonical_json_text(value)).substr(0, 8);
}

nlohmann::ordered_json saved_search_cond_json(std::string_view field, std::string_view op,
                                              std::string_view value) {
  nlohmann::ordered_json o;
  o["field"] = std::string(field);
  o["op"] = std::string(op);
  o["value"] = std::string(value);
  return o;
}

std::optional<items::Ident> ident_parse_any(std::string_view text) { return items::ident_parse_any(text); }

bool has_line_break(std::string_view text) { return text.find_first_of("\n\r") != std::string_view::npos; }

bool looks_like_heading(std::string_view text) {
  if (text.empty() || text[0] != '#') return false;
  if (text.size() == 1) return true;
  size_t i = 1;
  char32_t c = items::utf8_next(text, i);
  return c == '#' || items::is_unicode_space(c);
}

bool single_line_unsafe(std::string_view text) { return has_line_break(text) || looks_like_heading(text); }

}  // namespace varo::schema
