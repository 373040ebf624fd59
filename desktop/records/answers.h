// Records of varo's answers about inputs, recipes, browsers and Zotero, and
// of the library tidy's event lines, read strictly like the other records.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/records.h"

namespace varo_desktop::records {

// ---- `classify --json` ----

struct Classified {
  std::vector<Classification> inputs;
};
Classified classified_read(const nlohmann::json& v);
// null gives none.
std::optional<ScanCount> scan_count_read(const nlohmann::json& v);

// ---- the sources of the card listing ----

struct CardSource {
  std::string doc;  // the body file relative to the library, as `--source=` takes it
  std::string title;
  uint64_t count = 0;
};
std::vector<CardSource> card_sources_read(const nlohmann::json& v);

// ---- recipe steps ----

// Where a step's input comes from; `text` is the step id, parameter name or
// literal value.
struct InputRef {
  enum class Kind : uint8_t { Input, Step, Param, Literal };
  Kind kind = Kind::Input;
  std::string text;
  bool operator==(const InputRef&) const = default;
};
InputRef input_ref_from_value(const nlohmann::json& v);

struct ArgValue {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const ArgValue&) const = default;
};
std::vector<ArgValue> arg_value_list_read(const nlohmann::json& v);

struct Fields {
  std::string id;
  std::string run;
  std::optional<InputRef> input;
  std::vector<ArgValue> args;
  std::optional<std::string> produces;
  bool billed = false;
};
// null gives none.
std::optional<Fields> fields_read(const nlohmann::json& v);

// One step of the recipe editor: its working fields, or the id of the form
// step it was made from.
struct EditorStep {
  std::optional<Fields> fields;
  std::optional<std::string> form_id;
};
bool step_id_taken(const std::vector<EditorStep>& steps, std::string_view wanted);
// The wanted id, or the first of "wanted-2", "wanted-3", ... that is free.
std::string unique_step_id(const std::vector<EditorStep>& steps, std::string_view wanted = "step");

// ---- the library tidy's event lines ----

struct MoveLine {
  std::filesystem::path from, to;
};
struct Stop {
  std::filesystem::path path;
  std::string reason;
};
MoveLine move_line_read(const nlohmann::json& v);
Stop stop_read(const nlohmann::json& v);

// ---- `clip paired --json` ----

struct PairedBrowser {
  std::string id;
  std::string browser;
  std::string origin;
  uint64_t paired_at = 0;
  std::optional<uint64_t> last_used;
  std::optional<std::string> via;
  bool revoked = false;
};
std::vector<PairedBrowser> paired_browsers_read(const nlohmann::json& v);
// "Chrome", "Edge", "Firefox", "Safari" or "别的浏览器".
std::string browser_display_name(std::string_view browser);
// The web-clip service is worth starting only for a browser still paired.
bool any_browser_paired(const std::vector<PairedBrowser>& list);

// ---- Zotero library counts ----

struct ZoteroCounts {
  uint64_t entries = 0, attachments = 0, notes = 0, collections = 0, group_libraries = 0;
  bool operator==(const ZoteroCounts&) const = default;
};
ZoteroCounts counts_from_value(const nlohmann::json& v);

}  // namespace varo_desktop::records
