// Presets the account saved on the web, beside the ones saved on this
// computer: the `--prompt list` / `--style list` listings, and the lookup of
// a web preset by its number, key, name or id.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/prefs/pref_kinds.h"

namespace varo::cli {

struct WebProfile;  // cli/prefs/prefs_cloud.h

// A `--style` / `--prompt` value: a preset's name, the text of a file or of
// standard input, or "@<id>" of a preset archived on the web.
struct PresetRef {
  enum class Form : uint8_t { Name, Inline, Archive } form = Form::Name;
  std::string text;
};
// A separator, or one of the extensions a style or prompt file has: such a
// value is read as a file and never taken for a preset's name.
bool preset_looks_like_path(const std::string& v);
// Reads the value; "-" reads `in` (null counts as a failed read).
PresetRef parse_preset_ref(const std::string& v, std::istream* in);

// "--style" for the slot "style", "--prompt" otherwise.
std::string preset_option_label(const std::string& slot);
// "@" for translate, else nothing.
std::string preset_ref_prefix(const std::string& tool);

// The web profiles of one tool and slot, in reply order.
std::vector<WebProfile> cloud_profiles_for(const std::string& tool, const std::string& slot);
// The web profile a reference names: its 1-based number among `profiles`,
// else the first exact key, name or id match.
WebProfile profile_pick(const std::vector<WebProfile>& profiles, const std::string& value, const std::string& tool,
                        const std::string& slot);
WebProfile profile_resolve(const std::string& value, const std::string& tool, const std::string& slot);
// A numeric `--prompt` becomes the key of that numbered web prompt; any other
// value passes unchanged.
std::optional<std::string> profile_ref_resolve(const std::optional<std::string>& option, const std::string& tool);
// The content of the web preset named `name` (looked up, then fetched).
std::string web_preset_by_name(const std::string& name, const std::string& tool, const std::string& slot);

// The presets saved on this computer of a kind; returns how many.
size_t local_presets_print(prefs::PrefKind kind, const std::string& option, const std::string& prefix,
                           std::ostream& out, std::ostream& err);
// The web profiles of a tool and slot (throws when they cannot be fetched).
void cloud_presets_print(const std::string& tool, const std::string& slot, const std::string& label,
                         std::ostream& out);
// Local, then web; a web failure after something was already listed
// (`listed_before` counts lines the caller printed itself) is a dim note.
int preset_list(const std::string& tool, const std::string& slot, const std::string& label, std::ostream& out,
                std::ostream& err, size_t listed_before = 0);
// The web part of a `--style list`: a failure is always a dim note.
void cloud_presets_print_or_note(const std::string& tool, const std::string& slot, const std::string& label,
                                 std::ostream& out, std::ostream& err);

}  // namespace varo::cli
