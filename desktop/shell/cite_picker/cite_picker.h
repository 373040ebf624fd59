// The citation-style picker of the Settings page: the default rows (recent,
// common and the user's own styles, and the row that adds a style file),
// the rows of a search that varo answers, the current style and its title,
// and what choosing a row does. Which styles match a search is varo's
// decision; the picker only shows the groups as they come.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace varo_desktop::shell::cite_picker {

struct CiteRowValue {
  enum class Kind : uint8_t { Style, AddStyleFile, Info };
  Kind kind = Kind::Style;
  std::string id;  // Style
  bool operator==(const CiteRowValue&) const = default;
};

struct CiteStyleRow {
  std::string label;
  std::optional<std::string> detail;
  std::optional<CiteRowValue> value;
};

struct CiteGroup {
  std::optional<std::string> heading;
  std::vector<CiteStyleRow> rows;
};

// One entry of varo's style lists.
struct CiteEntry {
  std::string id, name;
  std::optional<std::string> uses_name;
};
struct CslStyle {
  std::string id, name;
  std::optional<std::string> group;
  bool custom = false;
};

// The Shell's citation settings as `config cite`, `config csl list` and
// `cite styles` give them.
struct CiteSettings {
  std::string style_id, style_name;
  // The language of formatted citations; none follows each material's own
  // ("auto" in varo's answer, in any letter case).
  std::optional<std::string> locale;
  bool copy_html = false, include_urls = true;
  std::vector<CslStyle> files;
  std::vector<CiteEntry> recent, common;
};
// Each throws records::ReadError with the messages of the lists.
CiteEntry cite_entry_read(const std::string& item_json, const std::string& key);
std::vector<CiteEntry> cite_items_read(const std::string& object_json, const std::string& key);
CslStyle csl_style_read(const std::string& entry_json);
// Reads the three answers into the record; the recent and common lists stay
// empty (with the text returned) when that answer does not read.
std::optional<std::string> cite_settings_read(CiteSettings& s, const std::string& config_cite,
                                              const std::string& csl_list, const std::string& styles);

// The picker's shared cells.
struct CitePickerShared {
  std::string query;
  std::string picked;
  std::optional<CiteRowValue> current;
  std::optional<std::string> current_title;
  bool add_file_requested = false;
};

bool same_value(const std::optional<CiteRowValue>& a, const std::optional<CiteRowValue>& b);
void cite_picker_set_current(CitePickerShared& sh, const std::string& id, const std::string& title);
std::vector<CiteGroup> cite_default_groups(const CiteSettings& s);
void cite_ensure_listed(std::vector<CiteGroup>& groups, const CiteStyleRow& row);

// A search's answer: its groups and note, or the failure's message.
struct SearchAnswer {
  std::vector<CiteGroup> groups;
  std::optional<std::string> note;
};
SearchAnswer cite_search_read(const std::string& answer);  // throws records::ReadError
// The matched rows for a search's outcome.
std::vector<CiteGroup> cite_search_rows(const std::variant<SearchAnswer, std::string>& outcome);

struct CitePicker {
  CitePickerShared shared;
  std::vector<CiteGroup> full, matched;
  std::string matched_query;
  std::optional<std::string> last_query;
  std::optional<std::pair<size_t, size_t>> selected;  // section, row
};
CitePicker cite_picker_create(const CiteSettings& s);
// A new query text: true when varo is to be asked (after the wait).
bool cite_set_query(CitePicker& p, const std::string& query);
// An answer for `query`; dropped unless it is still the query.
bool cite_search_apply(CitePicker& p, const CiteSettings& s, const std::string& query,
                       const std::variant<SearchAnswer, std::string>& outcome);
// Chooses a row; what the page must do follows from the shared cells.
void cite_pick_confirm(CitePicker& p, size_t section, size_t row);
// The trigger's text.
std::string cite_trigger_text(const CitePicker& p);

}  // namespace varo_desktop::shell::cite_picker
