/*
 * Turns the library's location, the export folder and the state of running work into plain row,
 * note and line values. library_location_read parses the CLI's answer once, and its optional
 * result then feeds the library row, the picker's button and the notes; an empty optional means
 * the location is not known. Apart from place_gear_flip, which changes the flags it is given, the
 * functions keep no state and depend only on their arguments.
 */
#include "desktop/shell/settings/place_rows.h"

#include <nlohmann/json.hpp>

namespace varo_desktop::shell::settings {

bool place_gear_flip(PlaceGears& g, std::string_view id) {
  if (id == "lib-place-gear") {
    g.library = !g.library;
    return true;
  }
  if (id == "export-place-gear") {
    g.exports = !g.exports;
    return true;
  }
  return false;
}

std::optional<LibraryLocation> library_location_read(const std::string& answer) {
  // With exceptions turned off, text that is not JSON yields a discarded value, which is not an
  // object and so fails the next test.
  auto j = nlohmann::json::parse(answer, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto path = j.find("path");
  auto is_default = j.find("is_default");
  if (path == j.end() || !path->is_string() || is_default == j.end() || !is_default->is_boolean())
    return std::nullopt;
  LibraryLocation l;
  l.path = path->get<std::string>();
  l.is_default = is_default->get<bool>();
  // Older answers lack the two flags: a library that is there, moved whole.
  if (auto it = j.find("is_library"); it != j.end() && it->is_boolean()) l.is_library = it->get<bool>();
  if (auto it = j.find("pending"); it != j.end() && it->is_boolean()) l.pending = it->get<bool>();
  return l;
}

PlaceRow library_place_row(const std::optional<LibraryLocation>& loc, const std::string& shown_path,
                           bool enabled, bool expanded) {
  PlaceRow r;
  r.title = "库位置";
  r.open_id = "lib-place-open";
  r.gear_id = "lib-place-gear";
  r.pick_id = "lib-place-pick";
  r.home_id = "lib-place-home";
  r.path = loc ? loc->path : shown_path;
  if (loc) r.tag = loc->is_default ? "默认" : "自定义";
  // An unknown location offers no way back, as nothing tells whether it is already the default.
  r.restore = loc && !loc->is_default;
  r.enabled = enabled;
  r.expanded = expanded;
  return r;
}

PlaceRow export_place_row(const std::string& path, bool is_default, bool enabled, bool expanded) {
  PlaceRow r;
  r.title = "导出位置";
  r.open_id = "export-place-open";
  r.gear_id = "export-place-gear";
  r.pick_id = "export-place-pick";
  r.home_id = "export-place-home";
  r.path = path;
  r.tag = is_default ? "桌面" : "自定义";
  r.restore = !is_default;
  r.enabled = enabled;
  r.expanded = expanded;
  return r;
}

std::string library_pick_accept(const std::optional<LibraryLocation>& loc) {
  // The null test must come first; an unknown location takes the move wording.
  return loc && !loc->is_library ? "选择" : "搬到这里";
}

TidyRow tidy_row(uint8_t needed, bool kept, bool running, bool blocked) {
  TidyRow r;
  // needed 1 shows the row whatever kept says. needed 0 shows it only with kept true, and 2 hides
  // it even then.
  r.shown = needed == 1 || (needed == 0 && kept);
  r.enabled = r.shown && !running && !blocked;
  return r;
}

std::vector<std::string> place_notes(const std::optional<LibraryLocation>& loc,
                                     const std::optional<std::string>& move_blocked,
                                     const std::optional<std::string>& tidy_blocked) {
  std::vector<std::string> out;
  // The order is fixed: lost library, blocked move, blocked tidy, unfinished move. Several can
  // appear together.
  if (loc && !loc->is_library)
    out.push_back(loc->is_default
                      ? "找不到库：这个位置已经没有库的内容。挪过文件夹的话，点「换位置…」指出它现在在哪。"
                        "这不会搬动或删除文件。"
                      : "找不到库：这个位置已经没有库的内容。挪过文件夹的话，点「换位置…」指出它现在在哪；"
                        "也可以恢复默认。两种都不会搬动或删除文件。");
  if (move_blocked) out.push_back(*move_blocked);
  if (tidy_blocked) out.push_back(*tidy_blocked);
  if (loc && loc->pending) out.push_back("上次换位置没做完，库照常可用。");
  return out;
}

std::optional<PlaceLine> place_line(LibraryOpen state, bool has_library, const std::string& reason,
                                    size_t parked_drops) {
  PlaceLine l;
  switch (state) {
    case LibraryOpen::Opening:
      l.text = "正在读库…";
      return l;
    case LibraryOpen::Ready:
      // An open library needs no line; the empty result tells the caller so.
      if (has_library) return std::nullopt;
      l.text = "还没有库";
      return l;
    case LibraryOpen::Unreadable:
      l.text = "库无法读取：" + reason;
      l.error = true;
      l.retry_id = "place-retry";
      if (parked_drops > 0)
        l.parked = "库无法读取，拖进来的 " + std::to_string(parked_drops) + " 份先放着，库好了自动放进去。";
      return l;
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return std::nullopt;
}

}  // namespace varo_desktop::shell::settings
