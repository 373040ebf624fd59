// What the Materials page shows, decided without the UI toolkit: the
// filter, the arrange menu's entries and label, the format chips, the
// type, date and folder choices, the card grid's measures, the tile's
// lines and the texts that stand in for a list.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/library_list.h"
#include "desktop/records/records.h"

namespace varo_desktop::shell::view {

// The Materials filter the Shell keeps. `kind` is a format kind 0-6.
struct MaterialsFilter {
  std::string search;
  std::optional<std::string> folder, item_type, day, saved;
  std::optional<uint8_t> kind;
  bool empty() const { return search.empty() && !folder && !item_type && !day && !saved && !kind; }
  bool operator==(const MaterialsFilter&) const = default;
};
// The list query of a filter (a format kind as the engine's source word).
cli::LibraryQuery materials_query(const MaterialsFilter& f);

// ---- the arrange menu ----

struct ArrangeEntry {
  std::string label;
  uint8_t value = 0;
  std::optional<std::string> reason;  // set: shown disabled, with the reason
  bool chosen = false;
};
// Relevance counts as imported while nothing is searched.
uint8_t effective_sort(uint8_t saved, const std::string& search);
// Grouping by format counts as none while one format is chosen.
uint8_t effective_group(uint8_t saved, std::optional<uint8_t> kind);
std::vector<ArrangeEntry> materials_sort_entries(uint8_t saved, const std::string& search);
std::vector<ArrangeEntry> materials_group_entries(uint8_t saved, std::optional<uint8_t> kind);
// "{sort} · {group}", one of them, or "排列"; the first grouping entry
// (no grouping) never shows.
std::string arrange_label(const std::vector<ArrangeEntry>& sorts, const std::vector<ArrangeEntry>& groups);
// The widest label any choice could give, so the button keeps its size.
int arrange_width(const std::vector<ArrangeEntry>& sorts, const std::vector<ArrangeEntry>& groups);
// 36 px plus 14 px per character (0.6 of that for ASCII).
double text_width_estimate(const std::string& text);

// ---- the filter bar ----

const char* format_kind_label(uint8_t kind);
struct FormatChip {
  std::string label;
  std::optional<uint8_t> kind;  // none: 全部
  uint64_t count = 0;
  bool chosen = false;
};
std::vector<FormatChip> format_chips(const std::map<records::SourceKind, uint64_t>& counts,
                                     std::optional<uint8_t> chosen);
struct Choice {
  std::string label;
  std::optional<std::string> value;
};
std::string type_button_label(const std::vector<records::TypeCount>& types,
                              const std::optional<std::string>& chosen);
std::vector<Choice> type_choices(const std::vector<records::TypeCount>& types);
std::string day_button_label(const std::optional<std::string>& chosen);
// The dated folders, each followed by its sub-folders; a chosen value the
// page no longer lists comes second with a count of 0.
std::vector<Choice> day_choices(const std::vector<records::Month>& dated, uint64_t undated,
                                const std::optional<std::string>& chosen);
std::string folder_button_label(const std::optional<std::string>& chosen);
struct FolderChoice {
  std::string name;
  uint64_t count = 0;
};
std::vector<FolderChoice> folder_choices(const std::vector<records::Folder>& folders,
                                         const std::optional<std::string>& chosen);

// ---- the body ----

struct GridLayout {
  int usable = 0, columns = 1, tile = 0, nav_columns = 1;
};
GridLayout grid_layout(double window_width);
// The library holds nothing at all (not merely nothing that matches).
bool library_is_empty(const MaterialsFilter& f, const cli::Library& l);
// The line in place of the tiles when nothing matches.
std::string materials_none_text(const MaterialsFilter& f);

struct TileLines {
  std::string summary;
  bool failed = false;  // the "没转成" pill
  std::string byline;
  uint64_t time = 0;  // 0: no time label
  std::string version_chip;
  uint32_t more_versions = 0;
};
// `search` and `sort` of the listing in force (none: no listing yet).
TileLines tile_lines(const records::Doc& d, std::optional<uint8_t> sort, const std::string& search);
// "MM-DD HH:MM" in the current year, else "YYYY-MM-DD" (local time);
// empty when the time cannot be shown.
std::string local_time_label(uint64_t secs, int64_t now);
// The engine writes some file times in nanoseconds; a count too large to
// be seconds of any plausible date is read as nanoseconds.
uint64_t unix_seconds(uint64_t t);
// "{} 字" with thousands separators.
std::string body_chars_label(uint64_t n);
std::string byline_text(const std::vector<std::string>& authors, std::optional<int32_t> year);

// One row of the long list, in the words it is drawn with.
struct MaterialRow {
  std::string title, summary, byline, time, path, group;
  bool failed = false;
  // What the row's menu and pick mark read of the material.
  records::SourceKind source = records::SourceKind::Other;
  bool has_body = true, converting = false;
  std::optional<records::Failed> convert_failed;
};
// The rows of one answer; `group_titles` of the answer name the groups.
std::vector<MaterialRow> material_rows(const cli::Library& l, uint8_t sort, const std::string& search,
                                       bool grouped, int64_t now);

struct MaterialGroup {
  std::optional<std::string> key;
  std::string title;
  std::optional<uint64_t> count;
  std::vector<size_t> rows;  // indexes into the page's rows
};
// Consecutive rows with the same group key form one group; the titles and
// counts come from the answer's group list.
std::vector<MaterialGroup> materials_groups(const cli::Library& l, uint8_t grouping);

// A version's label: "优化版", "摘要", "版式优化 · 书籍", "译文 · 英文", …
std::string sidecar_label_of(const records::Sidecar& s);

}  // namespace varo_desktop::shell::view
