// Records of varo's answers about inputs, recipes, browsers and Zotero, and
// of the library tidy's event lines, read strictly like the other records.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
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

// ---- the topic change a pending make job carries ----

struct TopicEdit {
  std::filesystem::path dir;
  std::vector<std::string> remove;
};
// null gives none.
std::optional<TopicEdit> topic_edit_read(const nlohmann::json& v);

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

// ---- recipe verbs ----

// One argument an action accepts (`recipe verbs --json`).
struct VerbArg {
  std::string name;
  std::string kind;  // "flag", "option" or "positional"
  std::optional<std::string> role;
  std::string help;
  bool required = false;
  std::vector<std::string> default_values;
  std::vector<std::string> choices;
  bool multiple = false;
  bool value_optional = false;
  std::vector<std::string> default_missing;
  std::optional<std::string> value_name;
  bool primary = false;
};
std::vector<VerbArg> verb_arg_list_from_value(const nlohmann::json& v);
std::vector<ArgValue> arg_value_list_from_value(const nlohmann::json& v);
InputRef::Kind input_ref_tag_from_value(const nlohmann::json& v);
// What the editor offers for the recipe's own input, by the role of the
// action's first positional argument.
std::string initial_input_label(const std::vector<VerbArg>& args);

// ---- the account's rates ----

struct Rates {
  uint64_t tokens_per_point = 0, pages_per_point = 0, minutes_per_point = 0;
  bool operator==(const Rates&) const = default;
};
Rates rates_read(const nlohmann::json& v);

// ---- Zotero import report and the progress of imports and moves ----

struct Gone {
  uint64_t deleted = 0, trashed = 0;
  bool operator==(const Gone&) const = default;
};
struct Files {
  uint64_t copied = 0, referenced = 0;
  std::map<std::string, uint64_t> missing;  // reason code to count
};
enum class ImportStage : uint8_t { Items, Snapshots, Index };
enum class MovePhase : uint8_t { Copy, Verify };
Gone gone_from_value(const nlohmann::json& v);
Files files_from_value(const nlohmann::json& v);
ImportStage import_stage_from_value(const nlohmann::json& v);
MovePhase move_phase_from_value(const nlohmann::json& v);

// ---- the outcome of `library move-to --recover` ----

struct Recovered {
  enum class Kind : uint8_t { Nothing, RolledBack, Leftover };
  Kind kind = Kind::Nothing;
  std::filesystem::path to;                       // Leftover
  std::optional<std::filesystem::path> leftover;  // Leftover
};
// The line must be of type "recovered"; other lines throw LineTypeError.
struct LineTypeError : ReadError {
  using ReadError::ReadError;
};
Recovered recovered_read(const nlohmann::json& line);

}  // namespace varo_desktop::records
