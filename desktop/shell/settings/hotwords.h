// The hot-word table that transcription uses: the user's own tables with
// the current choice (`config transcribe-hotwords`), and the chips of the
// Settings page's AI section that change it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/settings/prefs_lists.h"

namespace varo_desktop::shell::settings {

struct HotwordTable {
  std::string name, slug;
  bool operator==(const HotwordTable&) const = default;
};
struct HotwordsInfo {
  std::vector<HotwordTable> tables;    // in the listing's order
  std::optional<std::string> current;  // slug; none: no table is used
};

// The user's own `hotwords` rows of a preference listing.
std::vector<HotwordTable> hotword_tables(const std::vector<PrefRow>& list);
std::vector<std::string> transcribe_hotwords_args();
// `--off` for none, else the table's text after `--`.
std::vector<std::string> hotwords_set_args(const std::optional<std::string>& table);
// The slug the answer names, none for null; throws records::ReadError.
std::optional<std::string> transcribe_hotwords_read(const std::string& answer);

struct HotwordChip {
  std::string id, label, table;  // table: what the chip hands to the change
  bool current = false;
};
// At most four table chips; the table in use takes the fourth place when it
// is not among the first four. Labels are cut to eight characters.
std::vector<HotwordChip> hotword_chips(const HotwordsInfo& info);

}  // namespace varo_desktop::shell::settings
