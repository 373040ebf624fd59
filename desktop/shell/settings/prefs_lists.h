// The writing preferences `varo prefs` keeps: the eight kinds this desktop
// knows with their texts, and the readers of the kinds and entries lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varo_desktop::shell::settings {

struct PrefKindInfo {
  const char* kind;
  const char* title;
  const char* description;
  const char* empty_mine;
  const char* icon;
  // Placeholders of the content and name inputs, and an example of a wish
  // for having an entry drafted ("" for the kinds that are not drafted).
  const char* content_placeholder;
  const char* name_placeholder;
  const char* assist_example;
};
// The kind of an answer's id (exact match), or none.
const PrefKindInfo* pref_kind_lookup(const std::string& id);

struct PrefKindRow {
  std::string group, label;
  const PrefKindInfo* kind = nullptr;
  bool builtins = true, assist = false;
};
struct PrefRow {
  std::string name, slug;
  const PrefKindInfo* kind = nullptr;
  bool mine = false;
};
// `prefs kinds --json` and `prefs list --json`; rows of kinds this desktop
// does not know are dropped; throws records::ReadError on a wrong shape.
std::vector<PrefKindRow> pref_kinds_read(const std::string& answer);

// The overview's groups: one per group name, in the order the names first
// occur; each keeps its kinds in list order, adjacent in the list or not.
struct PrefKindGroup {
  std::string name;
  std::vector<const PrefKindRow*> kinds;
};
std::vector<PrefKindGroup> pref_kind_groups(const std::vector<PrefKindRow>& kinds);
std::vector<PrefRow> prefs_list_read(const std::string& answer);

// One entry read whole (`prefs show <kind> <slug> --json`, with `--builtin`
// for a built-in one); an answer about another entry is refused.
struct PrefEntry {
  PrefRow row;
  std::optional<std::string> content;
};
std::vector<std::string> pref_show_args(const PrefRow& r);
PrefEntry pref_entry_read(const std::string& answer, const PrefRow& asked);

}  // namespace varo_desktop::shell::settings
