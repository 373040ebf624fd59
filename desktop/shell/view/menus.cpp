/*
 * Builds the popup menus as plain lists of entries from a record and a few inputs, so what is
 * offered can be decided without a window. An action that cannot run now is either left out or
 * kept as a disabled line, and the material menu uses both. Its reconvert entry joins two separate
 * decisions: whether to offer it, and which request number it carries as text. The functions keep
 * no state, so a menu reflects its inputs at the moment it was built.
 */
#include "desktop/shell/view/menus.h"

namespace varo_desktop::shell::view {

namespace {

MenuEntry entry(std::string id, std::string label, bool enabled = true, std::string arg = {}) {
  MenuEntry e;
  e.id = std::move(id);
  e.label = std::move(label);
  e.enabled = enabled;
  e.arg = std::move(arg);
  return e;
}

// A failure recorded without a reason is not an interruption, since an empty optional never equals
// "stopped".
bool stopped(const records::Doc& d) { return d.convert_failed && d.convert_failed->reason == "stopped"; }
// A failure that counts: none recorded, or any reason but an interruption.
bool counted_failure(const records::Doc& d) { return d.convert_failed && !stopped(d); }

}  // namespace

std::optional<std::string> item_pick_label(const PickState& s, const DocRef& r) {
  // A material being converted is picked once it is done; one picked before
  // keeps its mark.
  if (r.converting) return "选择（正在转换，转完再选）";
  // A picked row gets no refusal even when the topic is full; otherwise it could not be unpicked.
  if (s.kind != 0 || is_picked(s, r.path) || !s.for_topic) return std::nullopt;
  if (!r.body) return "选择（没有正文，放不进专题）";
  if (topic_full(s)) return "选择（已选满，一个专题放不下更多）";
  return std::nullopt;
}

// Web pages and clips never offer it. Otherwise a body is enough, and without one there must be a
// recorded failure that is not an interruption and no conversion under way.
bool reconvert_offered(const records::Doc& d) {
  if (d.source == records::SourceKind::Web || d.source == records::SourceKind::Clip) return false;
  if (!d.convert_failed) return d.has_body;
  if (!d.convert_failed->reason) return d.has_body || !d.converting;
  return d.has_body || (!d.converting && !stopped(d));
}

// Judges the failure alone and not whether the entry is offered: a failed clip without a body
// gives 2 here although its menu has no such entry.
uint8_t reconvert_request(const records::Doc& d) {
  if (!counted_failure(d)) return 0;
  if (d.has_body) return 1;
  return d.converting ? 0 : 2;
}

std::vector<MenuEntry> material_menu(const records::Doc& d, const MaterialMenuInputs& in) {
  std::vector<MenuEntry> out;
  if (in.pick_refusal)
    out.push_back(entry("menu-pick", *in.pick_refusal, false));
  else
    out.push_back(entry("menu-pick", "选择"));
  menu_separator(out);
  if (in.rename_allowed) out.push_back(entry("menu-rename", "重命名…"));
  out.push_back(entry("menu-reveal", "在资源管理器中显示"));
  if (in.writer_installed) out.push_back(entry("menu-writer", "用砚笺打开", d.has_body));
  out.push_back(entry("menu-open", "用默认编辑器打开", d.has_body));
  out.push_back(entry("menu-copy-path", "复制路径"));
  menu_separator(out);
  // With a body the entry stays visible during a conversion but disabled. A PDF with a body that
  // failed on "timeout" carries "1".
  if (reconvert_offered(d))
    out.push_back(entry("menu-reconvert", "重新转换…", !d.converting, std::to_string(reconvert_request(d))));
  out.push_back(entry("menu-move", "移到文件夹…", !d.converting));
  out.push_back(entry("menu-trash", "移到回收站", !d.converting));
  return out;
}

std::vector<MenuEntry> card_menu(const CardMenuInputs& in) {
  std::vector<MenuEntry> out;
  out.push_back(entry("menu-pick", "选择"));
  menu_separator(out);
  out.push_back(entry("menu-reveal", "在资源管理器中显示"));
  // An installed writer is not enough: without a file neither editor entry is added.
  if (in.has_file && in.writer_installed) out.push_back(entry("menu-writer", "用砚笺打开"));
  if (in.has_file) out.push_back(entry("menu-open", "用默认编辑器打开"));
  menu_separator(out);
  out.push_back(entry("menu-trash", "移到回收站"));
  return out;
}

// "期刊/2024" gives "2024"; a path without a slash comes back whole.
std::string folder_display_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<MenuEntry> folder_filter_menu(const FolderMenuInputs& in) {
  std::vector<MenuEntry> out;
  // Tests whether a total is known, so a known total of 0 is still shown.
  auto all = entry("folder-pick", in.total ? "所有文件夹  " + std::to_string(*in.total) : "所有文件夹");
  all.checkable = true;
  all.checked = !in.filter_folder;
  out.push_back(all);
  for (const auto& [path, count] : in.folders) {
    // The label has the count appended, so the bare path travels as the argument.
    auto e = entry("folder-pick", path + "  " + std::to_string(count), true, path);
    e.checkable = true;
    // Whole paths are compared, so filtering by a sub-folder does not check its parent. With no
    // filter this is false for each folder.
    e.checked = in.filter_folder == path;
    out.push_back(e);
  }
  menu_separator(out);
  out.push_back(entry("folder-new", "＋ 新建文件夹"));
  if (in.acted_folder) {
    // The short name is only for the label; the argument keeps the full path, because two folders
    // can end in the same name.
    const std::string name = folder_display_name(*in.acted_folder);
    menu_separator(out);
    out.push_back(entry("folder-rename", "重命名「" + name + "」…", true, *in.acted_folder));
    out.push_back(entry("folder-trash", "把「" + name + "」移到回收站…", true, *in.acted_folder));
  }
  return out;
}

}  // namespace varo_desktop::shell::view
