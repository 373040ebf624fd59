/*
 * Computes what the card list displays (filter chips, tile sizes, sections, labels and empty-state
 * messages) as plain values derived from the arguments. The functions keep no state and can be
 * called in any order. Sections refer to cards by index into the key list, so the caller must keep
 * its cards in that same order.
 */
#include "desktop/cards/cards_page.h"

#include <algorithm>
#include <cmath>

#include "libs/textkit/utf8.h"

namespace varo_desktop::cards {

KindChips kind_chips(const std::vector<records::GroupCount>& kinds, const std::optional<KindFilter>& filter) {
  KindChips c;
  std::vector<KindChip> chips;
  uint64_t sum = 0;
  for (const auto& k : kinds) {
    chips.push_back({"cards-chip-" + k.key, k.label, k.key, k.count, filter && filter->key == k.key});
    sum += k.count;
  }
  // A chosen kind the answer no longer counts keeps its chip, with 0.
  if (filter && std::none_of(kinds.begin(), kinds.end(), [&](const auto& k) { return k.key == filter->key; }))
    chips.push_back({"cards-chip-" + filter->key, filter->label, filter->key, 0, true});
  c.all = {"cards-chip-all", "全部", "", sum, !filter};
  // Chips past the limit move to the overflow list. If the chosen one lands there, its label and
  // count replace the overflow button's text, so the active filter stays visible.
  for (size_t i = 0; i < chips.size(); ++i) (i < kChipsShown ? c.shown : c.more).push_back(chips[i]);
  if (!c.more.empty()) {
    auto chosen = std::find_if(c.more.begin(), c.more.end(), [](const KindChip& k) { return k.selected; });
    if (chosen != c.more.end()) {
      c.more_label = chosen->label + "  " + std::to_string(chosen->count);
      c.more_selected = true;
    } else {
      c.more_label = "更多 " + std::to_string(c.more.size());
    }
  }
  return c;
}

CardsGrid cards_grid(double viewport_width) {
  // Each column needs 190 plus a 16 gap, and adding one gap to the width makes the division exact.
  // A viewport of 1000 leaves 872: 888 / 206 gives 4 columns, and (872 - 48) / 4 gives tiles of
  // 206. The minimum of one column also keeps the tile division from hitting zero.
  double w = std::min(viewport_width - 56 - 72, 1200.0);
  CardsGrid g;
  g.columns = std::max(1, static_cast<int>(std::floor((w + 16) / 206)));
  g.tile = static_cast<int>(std::min(std::floor((w - (g.columns - 1) * 16) / g.columns), 237.0));
  return g;
}

CardsEmpty cards_empty(std::optional<bool> local_only, bool capabilities_loaded, bool checking) {
  // Order matters: the local-only setting wins even while capabilities are unknown or being
  // checked.
  if (local_only && *local_only)
    return {"卡片由素材生成，需云端。已设为仅本地处理，可在设置中关闭。", "", ""};
  if (!capabilities_loaded && checking) return {"卡片由素材生成。正在检查能否生成…", "", ""};
  if (!capabilities_loaded)
    return {"卡片由素材生成。暂时确认不了能否生成，点「重试」再问一次。", "cards-empty-retry", "重试"};
  return {"打开一份素材，在页头「AI ▾」里点「生成卡片」。", "cards-empty-go", "去素材页"};
}

std::string cards_no_match(const std::string& search) {
  return search.empty() ? "没有符合条件的卡片" : "没有找到「" + search + "」";
}

std::string cards_unreadable(uint64_t n) { return std::to_string(n) + " 处无法读取，未列出"; }

std::vector<CardSection> card_sections(const std::vector<std::optional<std::string>>& keys,
                                       const std::vector<records::GroupCount>& groups) {
  std::vector<CardSection> out;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Only neighbouring equal keys merge, so keys a, a, b give members {0, 1} and {2}, while a, b,
    // a gives three sections. Cards without a key form an untitled section.
    if (out.empty() || out.back().key != keys[i]) {
      CardSection s;
      s.key = keys[i];
      if (s.key) {
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.key == *s.key; });
        s.title = g != groups.end() ? g->label : *s.key;
        s.count = g != groups.end() ? g->count : 0;
      }
      out.push_back(std::move(s));
    }
    out.back().members.push_back(i);
  }
  // A keyed section whose group is absent or counted as 0 falls back to the number of its members
  // in the key list.
  for (auto& s : out)
    if (s.key && s.count == 0) s.count = s.members.size();
  return out;
}

std::string title_cut(const std::string& title, size_t n) {
  std::u32string u = textkit::utf8_decode(title);
  // Length is measured in code points, so a multibyte character is never split. The ellipsis takes
  // one place: 15 characters cut to 14 become 13 plus the ellipsis. Zero returns the title whole,
  // which also keeps n - 1 from wrapping.
  if (u.size() <= n || n == 0) return title;
  return textkit::utf8_encode(u.substr(0, n - 1)) + "…";
}

std::string source_chip_text(const std::optional<std::pair<std::string, std::string>>& filter) {
  return filter ? title_cut(filter->second, 14) : "全部来源";
}

std::vector<SourceEntry> source_entries(std::vector<SourceEntry> listed,
                                        const std::optional<std::pair<std::string, std::string>>& filter) {
  // A chosen source absent from the list goes first with count 0, so the current choice can still
  // be displayed.
  if (filter &&
      std::none_of(listed.begin(), listed.end(), [&](const auto& e) { return e.doc == filter->first; }))
    listed.insert(listed.begin(), {filter->first, filter->second, 0});
  return listed;
}

std::string arrange_label(uint8_t sort, uint8_t group, bool topics) {
  static const char* const kSorts[] = {"最近修改", "标题"};
  static const char* const kGroups[] = {"不分组", "按来源素材", "按卡法"};
  static const char* const kTopicGroups[] = {"不分组", "按月份"};
  // Out-of-range values fall back to the first label. Topics have two groupings, so group 2 reads
  // as ungrouped there.
  std::string s = kSorts[sort > 1 ? 0 : sort];
  return s + " · " + (topics ? kTopicGroups[group > 1 ? 0 : group] : kGroups[group > 2 ? 0 : group]);
}

}  // namespace varo_desktop::cards
