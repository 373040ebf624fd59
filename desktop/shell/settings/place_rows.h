// The two place rows of the Settings page's location card (the library's
// folder and the export folder): what each row shows, whether its gear
// part is open, and the notes under the card, decided without the UI
// toolkit. The rows change nothing themselves; their buttons go to the
// move and export-folder flows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo_desktop::shell::settings {

// The open flags of the two rows' gear parts, one per row.
struct PlaceGears {
  bool library = false;
  bool exports = false;
};
// "lib-place-gear" and "export-place-gear" flip their row's flag; any
// other id changes nothing and answers false.
bool place_gear_flip(PlaceGears& g, std::string_view id);

// Where the library is, from `varo library where --json`.
struct LibraryLocation {
  std::string path;
  bool is_default = true;
  bool is_library = true;  // the folder holds a library
  bool pending = false;    // the last move did not finish
};
// Nothing for an answer without a text `path` and a boolean `is_default`.
std::optional<LibraryLocation> library_location_read(const std::string& answer);

struct PlaceRow {
  std::string title;
  std::string open_id, gear_id, pick_id, home_id;
  std::string path;     // the folder line; empty when not known
  std::string tag;      // after the title; empty: none
  bool enabled = true;  // the gear part's two buttons take clicks
  bool expanded = false;
  bool restore = false;  // the gear part offers 恢复默认
};
// `shown_path`: the library folder the window has open, shown while the
// location has not been read.
PlaceRow library_place_row(const std::optional<LibraryLocation>& loc, const std::string& shown_path,
                           bool enabled, bool expanded);
PlaceRow export_place_row(const std::string& path, bool is_default, bool enabled, bool expanded);

// The one line that stands for the library while it is not open and
// known: "正在读库…" while its place is read, "还没有库" without one, and
// for a library that cannot be read the reason with a retry (id
// "place-retry") and, with inputs parked, what happens to them.
enum class LibraryOpen : uint8_t { Opening, Ready, Unreadable };
struct PlaceLine {
  std::string text;
  bool error = false;  // in the error colour, with the retry button
  std::string retry_id;
  std::optional<std::string> parked;  // the second line, quiet
};
std::optional<PlaceLine> place_line(LibraryOpen state, bool has_library, const std::string& reason = {},
                                    size_t parked_drops = 0);

// The confirm button of the library's folder picker: a known folder that
// holds no library is pointed at again ("选择"); otherwise it is a move.
std::string library_pick_accept(const std::optional<LibraryLocation>& loc);

// The tidy row: shown while the library holds documents from before the
// dated folders (`needed` 1), and kept after a run that started then
// (`needed` 0 and `kept`); hidden while that is not known (2).
struct TidyRow {
  bool shown = false;
  bool enabled = false;  // not while a tidy runs or one cannot start
};
TidyRow tidy_row(uint8_t needed, bool kept, bool running, bool blocked);
inline constexpr const char* kTidyHint =
    "此前导入的文档尚未按年、月、日归档。整理时原文件移入库中的「原件」文件夹，一个不删。";

// The notes under the card, in their order, each only when it applies;
// `tidy_blocked` only while the tidy row shows and no tidy plan is open.
std::vector<std::string> place_notes(const std::optional<LibraryLocation>& loc,
                                     const std::optional<std::string>& move_blocked,
                                     const std::optional<std::string>& tidy_blocked = std::nullopt);

}  // namespace varo_desktop::shell::settings
