/*
 * Keeps the fixed palette table and looks palettes up by name, slug or alias. The table is built
 * on first use and lives until the program ends, so returned pointers and references stay valid.
 */
#include "core/assets/palettes.h"

#include <algorithm>

namespace varo {

const std::vector<Palette>& palettes() {
  static const std::vector<Palette> p = {
      {"朱砂", "zhusha", {}, "#c1452f", "#c1452f", "热情明快，适合科普 / 教程 / 干货长文"},
      {"海蓝", "hailan", {}, "#4761e4", "#4761e4", "理性专业，适合产品 / 技术 / 商业文档"},
      {"竹青", "zhuqing", {}, "#00774b", "#00774b", "沉静温和，适合人文 / 成长 / 笔记"},
      {"暖橙", "nuancheng", {}, "#e2692a", "#a24103", "活力醒目，适合创作 / 分享 / 活动"},
      {"藤黄", "tenghuang", {}, "#b07a12", "#855a00", "温润古朴，适合历史 / 读书 / 随笔"},
      {"淡紫", "danzi", {}, "#8e6fb3", "#6f558d", "柔和雅致，适合生活 / 艺术 / 情感"},
      {"月白", "yuebai", {"极简灰", "minimal-gray"}, "#595959", "#595959", "极简素雅，弱化色彩聚焦内容"},
      {"墨黑",
       "mohei",
       {"经典黑", "classic-black"},
       "#1a1a1a",
       "#1a1a1a",
       "黑白克制的通用默认，适合任何题材"},
  };
  return p;
}

// Surrounding blanks are dropped, then the match is exact and case-sensitive: " mohei " is found,
// "Mohei" gives null, as does blank text.
const Palette* palette_find(std::string_view text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return nullptr;
  std::string t(text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1));
  for (const auto& p : palettes()) {
    if (p.name == t || p.slug == t) return &p;
    if (std::find(p.aliases.begin(), p.aliases.end(), t) != p.aliases.end()) return &p;
  }
  return nullptr;
}

// Dereferenced unchecked, so the table must keep an entry answering to "mohei".
const Palette& palette_default() { return *palette_find("mohei"); }

}  // namespace varo
