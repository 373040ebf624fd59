// The Document page's action menus: 导出 (the formats with their styles
// and the 按上次 shortcut), 加工 (layout profiles, 转成简体, 重新转换…) and
// 更多; what each may offer of the open material, why it refuses and the
// `varo tools` run a processing item starts. The export run is the export
// flow's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/records.h"

namespace varo_desktop::shell::doc_actions {

// What the menus know of the open material.
struct DocFacts {
  bool has_body = false;
  bool converting = false;
  std::string source;  // "web", "clip", "audio", … ("" unknown)
  std::string type;    // the item type
  // Absent: no failure; present without a reason; with a reason ("stopped").
  std::optional<std::optional<std::string>> convert_failed;
  std::vector<std::filesystem::path> lint_sidecars;  // layout-optimised versions
};

// From the material's library row.
DocFacts doc_facts_of(const records::Doc& d);

// "转完才能{}" while a material without body converts, else "有了正文才能{}".
std::string not_ready_text(const std::string& action, const DocFacts& d);
inline constexpr const char* kBusyText = "这一份正在处理，做完再来";

// ---- 导出 ----

// Codes 0-5: md2pdf, md2docx, md2epub, md2html, md2wechat, md2zip.
const char* export_target(uint8_t format);
const char* export_label(uint8_t format);
std::optional<uint8_t> export_code(const std::string& target);
bool export_styled(uint8_t format);

struct ExportStyle {
  std::string name, key, target;
  bool apart = false;  // shown in a group of its own, after the others
};
struct ExportEntry {
  uint8_t format = 0;
  // Empty for the formats without styles; the built-in "默认样式" is one
  // style with an empty key.
  std::vector<std::vector<ExportStyle>> groups;
  std::optional<std::string> chosen;
};
struct ExportShortcut {
  uint8_t format = 0;
  std::optional<std::string> style_name, style_key;
};
struct ExportMenu {
  std::vector<ExportEntry> entries;
  std::optional<ExportShortcut> last;
};
ExportMenu export_menu_model(const std::vector<ExportStyle>& styles,
                             const std::optional<std::string>& export_last,
                             const std::map<std::string, std::string>& export_styles,
                             const std::vector<uint8_t>& formats);
// "按上次：PDF" or "按上次：PDF · 学术".
std::string shortcut_label(const ExportShortcut& s);
// The export's refusal in place of the menu, none when it may run.
std::optional<std::string> export_refusal(const DocFacts& d, bool exporting);
// ---- 加工 ----

// 0 通用, 1 博客, 2 公众号, 3 书籍, 4 字幕转录, 5 PDF 论文.
const char* profile_label(uint8_t p);
// The word `tools lint --style` takes.
const char* profile_word(uint8_t p);
uint8_t default_profile(const std::optional<uint8_t>& remembered, const DocFacts& d,
                        const std::optional<std::string>& lint_preset);
// The default first, then the others in code order.
std::vector<uint8_t> profile_list(uint8_t first);
bool reconvert_offered(const DocFacts& d);
// Text A: the layout items' refusal.
std::optional<std::string> layout_refusal(const DocFacts& d);
// Text B: the whole menu's refusal.
std::optional<std::string> process_refusal(const DocFacts& d, bool busy);
// `tools lint --style` with a profile, `tools t2s` for 255; an existing
// version is kept, never overwritten.
std::vector<std::string> process_args(uint8_t profile, const std::string& path);

// ---- 版本与旁件 ----

struct VersionChip {
  std::string id, label, note;
  std::filesystem::path path;  // empty for 原稿
  bool current = false;
  bool outside = false;  // not Markdown: opens in its own program
};
// 原稿 first ("sidecar-0"), then each version in stored order; the shown
// one is noted "当前", the others by their file name.
std::vector<VersionChip> version_chips(const std::vector<records::Sidecar>& sidecars,
                                       const std::optional<std::filesystem::path>& shown);
// The label of the shown version for the header, none when no version of
// the list is shown (also when it has been removed since).
std::optional<std::string> shown_version_label(const std::vector<records::Sidecar>& sidecars,
                                               const std::optional<std::filesystem::path>& shown);

}  // namespace varo_desktop::shell::doc_actions
