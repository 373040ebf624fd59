// The popup menus of one library item and of the folder filter: which
// entries a material, a card or a folder offers, in which state, and the
// request a reconversion carries, decided without the UI toolkit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/records.h"
#include "desktop/shell/view/pick.h"

namespace varo_desktop::shell::view {

// The disabled pick entry of a row: one being converted, and while
// materials are picked for a topic one that cannot join it (none: the row
// can be picked or unpicked).
std::optional<std::string> item_pick_label(const PickState& s, const DocRef& r);

struct MaterialMenuInputs {
  std::optional<std::string> pick_refusal;
  bool rename_allowed = true;  // false while materials are being picked
  bool writer_installed = false;
};
// Entry ids: menu-pick, menu-rename, menu-reveal, menu-writer, menu-open,
// menu-copy-path, menu-reconvert, menu-move, menu-trash. The reconvert
// entry's argument is its request kind (0, 1 or 2).
std::vector<MenuEntry> material_menu(const records::Doc& d, const MaterialMenuInputs& in);
// Whether the material offers 重新转换… at all.
bool reconvert_offered(const records::Doc& d);
// The request a reconversion hands on: 0 plain, 1 a counted failure with a
// body, 2 a counted failure without a body and not converting.
uint8_t reconvert_request(const records::Doc& d);

struct CardMenuInputs {
  bool has_file = false;  // a file to open in an editor
  bool writer_installed = false;
};
std::vector<MenuEntry> card_menu(const CardMenuInputs& in);

struct FolderMenuInputs {
  std::optional<uint64_t> total;
  std::vector<std::pair<std::string, uint64_t>> folders;  // path with "/" and its count
  std::optional<std::string> filter_folder, acted_folder;
};
// Entry ids: folder-pick (argument: the folder, empty for all), folder-new,
// folder-rename and folder-trash (argument: the acted folder).
std::vector<MenuEntry> folder_filter_menu(const FolderMenuInputs& in);
// The part after the last "/".
std::string folder_display_name(const std::string& path);

}  // namespace varo_desktop::shell::view
