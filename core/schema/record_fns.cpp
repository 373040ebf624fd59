/*
 * Turns derived-file records into JSON and back, and offers small text and JSON helpers. The
 * compact stored form keeps only file names, so reading it back needs the item's folder to rebuild
 * paths, while the listing form writes whole paths. One kind-to-name function serves both writers
 * and the reader, so a changed name also changes which stored lists can be read. Fingerprints are
 * taken over the canonical text, so member order does not affect them. The functions share no
 * mutable state and can be called in any order.
 */
#include "core/schema/record_fns.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/items/item_types.h"
#include "core/items/text_util.h"
#include "core/text/sha256.h"

namespace varo::schema {

using json = nlohmann::json;

// These names are stored data as well as labels: sidecars_read compares against them exactly,
// including letter case. T2s is written as "simplified". Export has no case of its own, so a new
// enumerator without a case would also be written as "export".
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

// Members appear in the order they are assigned because ordered_json keeps insertion order; plain
// json would sort them by name.
std::string sidecars_json(const std::vector<items::DerivedFile>& sidecars) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& s : sidecars) {
    nlohmann::ordered_json o;
    o["kind"] = sidecar_kind_name(s.kind);
    // The same member `extra` holds a language for a translation and a format for an export; for
    // other kinds it is not written.
    if (s.kind == items::DerivedKind::Translation) o["lang"] = s.extra;
    if (s.kind == items::DerivedKind::Export) o["format"] = s.extra;
    // Only the last path component is stored. A path such as "/" has none and gives an empty name.
    o["name"] = s.path.has_filename() ? s.path.filename().string() : std::string();
    a.push_back(std::move(o));
  }
  // With the replace handler, invalid UTF-8 in a name or extra becomes a replacement character
  // instead of making dump throw.
  return a.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<items::DerivedFile> sidecars_read(std::string_view stored, const std::filesystem::path& folder) {
  // Repeated keys are faults; the parser keeps only the last one, so they are caught as they are read.
  bool repeated = false;
  // One key list per object still open, innermost last, so equal keys in two sibling objects are
  // not taken for a repeat. Nested objects get their own list too, so a repeat inside an otherwise
  // ignored member still counts as a fault.
  std::vector<std::vector<std::string>> seen;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) seen.emplace_back();
    if (event == json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
    if (event == json::parse_event_t::key && !seen.empty() && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (key == "name" || key == "kind" || key == "lang" || key == "format") {
        auto& keys = seen.back();
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) repeated = true;
        keys.push_back(key);
      }
    }
    // Returning true keeps the value; false would make the parser drop it from the result.
    return true;
  };
  // The false argument turns off exceptions, so malformed text gives a discarded value, which the
  // next check turns into an empty list.
  const json list = json::parse(stored, watch, false);
  if (repeated || list.is_discarded() || !list.is_array()) return {};
  std::vector<items::DerivedFile> out;
  for (const auto& o : list) {
    if (!o.is_object()) return {};
    auto name = o.find("name");
    auto kind = o.find("kind");
    if (name == o.end() || !name->is_string() || kind == o.end()) return {};
    std::optional<items::DerivedKind> k;
    // The position in this array is the meaning of a numeric kind, whatever the enum's own values
    // are: 3 gives Lint, 5 gives Export. Reordering it would change how stored numbers are read.
    static constexpr items::DerivedKind kinds[] = {
        items::DerivedKind::Translation, items::DerivedKind::Improved, items::DerivedKind::Summary,
        items::DerivedKind::Lint,        items::DerivedKind::T2s,      items::DerivedKind::Export};
    if (kind->is_string()) {
      for (auto candidate : kinds)
        if (kind->get_ref<const std::string&>() == sidecar_kind_name(candidate)) k = candidate;
    } else if (kind->is_number_unsigned() && kind->get<std::uint64_t>() <= 5) {
      k = kinds[kind->get<std::uint64_t>()];
    }
    if (!k) return {};
    items::DerivedFile f{*k, {}, folder / name->get<std::string>()};
    // Names the one extra member this kind requires. For other kinds it is null, so a stray "lang"
    // on an improved version is ignored and `extra` stays empty.
    const char* extra = *k == items::DerivedKind::Translation ? "lang"
                        : *k == items::DerivedKind::Export    ? "format"
                                                              : nullptr;
    if (extra) {
      auto v = o.find(extra);
      if (v == o.end() || !v->is_string()) return {};
      f.extra = v->get<std::string>();
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Returns a JSON value rather than text, so a caller can embed it in a larger document before
// dumping it. An empty input gives an empty array, not null.
nlohmann::ordered_json sidecars_listing(const std::vector<items::DerivedFile>& sidecars) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& s : sidecars) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["kind"] = sidecar_kind_name(s.kind);
    if (s.kind == items::DerivedKind::Translation) o["lang"] = s.extra;
    if (s.kind == items::DerivedKind::Export) o["format"] = s.extra;
    o["path"] = s.path.string();
    a.push_back(std::move(o));
  }
  return a;
}

std::optional<std::string> csl_title(const json& record) {
  if (!record.is_object()) return std::nullopt;
  auto csl = record.find("csl");
  if (csl == record.end() || !csl->is_object()) return std::nullopt;
  auto t = csl->find("title");
  if (t == csl->end() || !t->is_string()) return std::nullopt;
  // The view points into the record's own string, so the result is copied into a new string before
  // returning.
  std::string_view s = items::trim_ws(t->get_ref<const std::string&>());
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Scans the table in order and takes the first exact match, so "JournalArticle" misses
// "journalArticle" and comes back unchanged.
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

// Array order still counts, only member order does not. Eight hexadecimal digits carry 32 bits, so
// different fingerprints prove different canonical texts, but equal ones do not prove equal
// values.
std::string json_fingerprint(const json& value) {
  return sha256_hex(canonical_json_text(value)).substr(0, 8);
}

nlohmann::ordered_json saved_search_cond_json(std::string_view field, std::string_view op,
                                              std::string_view value) {
  nlohmann::ordered_json o;
  o["field"] = std::string(field);
  o["op"] = std::string(op);
  o["value"] = std::string(value);
  return o;
}

// The items:: qualifier is needed: without it the call would find this function itself and recurse
// without end.
std::optional<items::Ident> ident_parse_any(std::string_view text) { return items::ident_parse_any(text); }

// A lone carriage return counts as a break too, not just a line feed.
bool has_line_break(std::string_view text) { return text.find_first_of("\n\r") != std::string_view::npos; }

bool looks_like_heading(std::string_view text) {
  if (text.empty() || text[0] != '#') return false;
  // A lone "#" is settled here, so the decoding below always has a byte to read at index 1.
  if (text.size() == 1) return true;
  size_t i = 1;
  // Decodes a whole character rather than one byte, so a multi-byte space such as U+3000 after the
  // "#" is recognised. For "#tag" the decoded character is "t" and the answer is false.
  char32_t c = items::utf8_next(text, i);
  return c == '#' || items::is_unicode_space(c);
}

bool single_line_unsafe(std::string_view text) { return has_line_break(text) || looks_like_heading(text); }

}  // namespace varo::schema
