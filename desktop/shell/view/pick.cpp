/*
 * Keeps the picked rows of the material, card and topic lists in one PickState and derives the
 * bar's texts, buttons and refusals from it. Clicks and pick-all add a row only after is_picked,
 * which compares paths, and row_pickable have both been asked. Picks are copies, so a newer
 * listing has to go through pick_rows_refresh before the refusals can see a conversion that
 * started later. The reasons that block an action reach pick_bar_buttons and pick_ai_menu as ready
 * text.
 */
#include "desktop/shell/view/pick.h"

#include <algorithm>

#include "desktop/ai_runs.h"

namespace varo_desktop::shell::view {
namespace fs = std::filesystem;

namespace {

const char* noun(uint8_t kind) { return kind == 1 ? "卡片" : kind == 2 ? "专题" : "素材"; }
const char* unit(uint8_t kind) { return kind == 1 ? "张" : kind == 2 ? "个" : "份"; }

bool any_converting(const PickState& s) {
  return std::any_of(s.picked.begin(), s.picked.end(), [](const DocRef& r) { return r.converting; });
}

std::vector<PickedRow> picked_rows(const PickState& s) {
  std::vector<PickedRow> rows;
  for (const auto& r : s.picked)
    rows.push_back({r.body ? std::optional<fs::path>(r.path) : std::nullopt, r.kind, r.converting});
  return rows;
}

size_t plain_cards(const PickState& s) {
  return static_cast<size_t>(
      std::count_if(s.picked.begin(), s.picked.end(), [](const DocRef& r) { return !r.synthesis; }));
}

}  // namespace

DocRef doc_ref_from_row(const records::Doc& d) {
  DocRef r;
  r.path = d.path;
  r.kind = static_cast<uint8_t>(d.source);
  r.title = d.title.empty() ? d.path.filename().string() : d.title;
  if (d.has_body) r.body = d.path.string();
  r.converting = d.converting;
  r.folder = d.folder;
  return r;
}

// Without a limit this gives 2, which is no maximum, so topic_full and the texts that name the
// maximum test topic_limit first. A limit of 1 also gives 2, the least a topic needs.
uint32_t topic_max(const PickState& s) { return std::max(s.topic_limit.value_or(kTopicMin), kTopicMin); }

bool topic_full(const PickState& s) { return s.topic_limit && s.picked.size() >= topic_max(s); }

bool is_picked(const PickState& s, const fs::path& p) {
  return std::any_of(s.picked.begin(), s.picked.end(), [&](const DocRef& r) { return r.path == p; });
}

bool row_pickable(const PickState& s, const DocRef& r) {
  if (r.converting) return false;
  if (s.kind == 0 && s.for_topic) return r.body.has_value() && !topic_full(s);
  return true;
}

void pick_start(PickState& s, uint8_t kind, const DocRef& r) {
  if (s.kind != kind) {
    s.picked.clear();
    s.for_topic = false;
  }
  // The kind is set before row_pickable runs, because that reads it. The anchor moves even when
  // the row is then refused, so a shift-click can still start a range there.
  s.kind = kind;
  s.anchor = r.path;
  if (!is_picked(s, r.path) && row_pickable(s, r)) s.picked.push_back(r);
}

void pick_toggle(PickState& s, uint8_t kind, const DocRef& r) {
  if (s.kind == kind)
    pick_toggle_click(s, kind, r);
  else
    pick_start(s, kind, r);
}

bool pick_toggle_click(PickState& s, uint8_t kind, const DocRef& r) {
  if (s.kind != kind || r.converting) return false;
  s.anchor = r.path;
  // Unpicking comes before row_pickable is asked, or a full topic could not give a row back.
  if (is_picked(s, r.path)) {
    std::erase_if(s.picked, [&](const DocRef& x) { return x.path == r.path; });
    return true;
  }
  if (!row_pickable(s, r)) return false;
  s.picked.push_back(r);
  return true;
}

void pick_rows_refresh(PickState& s, const std::vector<DocRef>& listed) {
  for (auto& p : s.picked)
    for (const auto& r : listed)
      if (r.path == p.path) {
        // Synthesis and the kind come from the list the row was picked in.
        p.converting = r.converting;
        p.body = r.body;
        p.title = r.title;
        if (r.folder) p.folder = r.folder;
        break;
      }
}

bool pick_click(PickState& s, const std::vector<DocRef>& page, const DocRef& r, bool ctrl, bool shift) {
  if (s.kind != 0) {
    if (!ctrl) return false;
    pick_start(s, 0, r);
    return true;
  }
  auto at = [&](const fs::path& p) -> std::optional<size_t> {
    for (size_t i = 0; i < page.size(); ++i)
      if (page[i].path == p) return i;
    return std::nullopt;
  };
  auto to = at(r.path);
  std::optional<size_t> from;
  if (shift && s.anchor) from = at(*s.anchor);
  // A range needs both ends on this page. With no anchor, or one on another page, shift is ignored
  // and the click toggles the one row.
  if (!shift || !to || !from) {
    pick_toggle_click(s, 0, r);
    return true;
  }
  // minmax returns references into from and to, so both must outlive the loop. An anchor at 4 and
  // a click at 0 give lo 0 and hi 4, the same rows as the other way round.
  auto [lo, hi] = std::minmax(*from, *to);
  for (size_t i = lo; i <= hi; ++i)
    if (!is_picked(s, page[i].path) && row_pickable(s, page[i])) s.picked.push_back(page[i]);
  s.anchor = r.path;
  return true;
}

void pick_clear(PickState& s) {
  s.kind = kPickOff;
  s.anchor.reset();
  s.picked.clear();
  s.for_topic = false;
}

// Rows that cannot be picked are passed over, so one picked row beside a converting one counts as
// all. The flag keeps an empty page, or one with only refused rows, from counting.
bool page_all_picked(const PickState& s, const std::vector<DocRef>& page) {
  bool some = false;
  for (const auto& r : page) {
    if (is_picked(s, r.path))
      some = true;
    else if (row_pickable(s, r))
      return false;
  }
  return some;
}

// Picked rows count too, so the button stays usable for unpicking when a full topic refuses the
// other rows.
bool page_can_pick(const PickState& s, const std::vector<DocRef>& page) {
  return std::any_of(page.begin(), page.end(),
                     [&](const DocRef& r) { return is_picked(s, r.path) || row_pickable(s, r); });
}

void page_pick_toggle(PickState& s, uint8_t kind, const std::vector<DocRef>& page) {
  s.anchor.reset();
  // The mode is switched before page_all_picked is asked, since its answer rests on the kind and
  // for_topic.
  if (s.kind != kind) {
    s.picked.clear();
    s.for_topic = false;
    s.kind = kind;
  }
  if (page_all_picked(s, page)) {
    // Only paths of this page go; picks made on other pages stay.
    std::erase_if(s.picked, [&](const DocRef& x) {
      return std::any_of(page.begin(), page.end(), [&](const DocRef& r) { return r.path == x.path; });
    });
    return;
  }
  for (const auto& r : page)
    if (!is_picked(s, r.path) && row_pickable(s, r)) s.picked.push_back(r);
}

std::string pick_count_label(const PickState& s, uint8_t kind) {
  const size_t n = s.picked.size();
  const bool topic = kind == 0 && s.for_topic;
  if (n == 0 && topic) return "勾选要放进专题的素材（至少 " + std::to_string(kTopicMin) + " 份）";
  if (n == 0) return std::string("点一下勾选") + noun(kind);
  if (n == 1 && topic) return "已选 1 份，再选一份";
  if (topic && s.topic_limit && n >= topic_max(s))
    return "已选 " + std::to_string(n) + " 份（一个专题最多 " + std::to_string(topic_max(s)) + " 份）";
  return "已选 " + std::to_string(n) + " " + unit(kind);
}

// A block reason both disables its button and becomes its tip. With nothing picked, move and trash
// are disabled without a tip, since a conversion is the one reason they put into words.
std::vector<PickButton> pick_bar_buttons(const PickState& s, uint8_t kind, const PickBarInputs& in) {
  std::vector<PickButton> out;
  const bool none = s.picked.empty();
  const bool converting = any_converting(s);
  out.push_back(
      {"pick-all", page_all_picked(s, in.page) ? "取消全选" : "全选本页", page_can_pick(s, in.page), ""});
  if (kind == 1) out.push_back({"pick-synth", "综述", !in.synth_block, in.synth_block.value_or("")});
  if (kind == 0) {
    out.push_back({"pick-process", "加工", !in.process_block, in.process_block.value_or("")});
    out.push_back({"pick-ai", "AI", !none, none ? "先勾选素材" : ""});
    out.push_back(
        {"pick-cite", "复制引文", !none, in.cite_key ? "复制引文（" + *in.cite_key + "）" : "复制引文"});
    out.push_back(
        {"pick-move", "移到文件夹…", !none && !converting, converting ? "有一份正在转换，转完再移" : ""});
  }
  out.push_back(
      {"pick-trash", "移到回收站", !none && !converting, converting ? "有一份正在转换，转完再移" : ""});
  out.push_back({"pick-cancel", "完成", true, ""});
  return out;
}

std::optional<std::string> process_block_reason(const PickState& s, const ProcessBusy& b) {
  if (s.picked.empty()) return "先勾选素材";
  if (!rows_doc_refs(picked_rows(s))) return "有一份还没有正文、或正在转换";
  if (b.batch_running) return "上一批还在做";
  if (b.making) return "生成卡片 / 做成专题还在做，做完再加工";
  if (b.tidying) return "库正在整理，整理完再试。";
  return std::nullopt;
}

std::optional<std::string> synth_block_reason(const PickState& s, bool tidying, bool writing) {
  if (tidying) return "库正在整理，整理完再试。";
  if (writing) return "上一份综述还没写完";
  // One plain card and one synthesis card give 1 against 2 picked, which adds the note that
  // synthesis cards do not count. With nothing picked, 0 equals 0 and the note is left off.
  if (plain_cards(s) <= 1) {
    bool synth_among = plain_cards(s) != s.picked.size();
    return "至少勾 2 张卡片" + std::string(synth_among ? "，综述卡不算" : "");
  }
  return std::nullopt;
}

std::optional<std::string> synth_open_refusal(const PickState& s) {
  if (plain_cards(s) > kSynthMax) return "最多 " + std::to_string(kSynthMax) + " 张，请少选几张";
  return std::nullopt;
}

std::optional<std::string> make_topic_refusal(const PickState& s, std::optional<uint8_t> cap_state,
                                              bool tidying) {
  static const char* const kCap[] = {"已设为仅本地处理，此项需云端。可在设置中关闭「仅本地处理」。",
                                     "正在检查…",
                                     "暂时确认不了",
                                     "云端暂不支持，稍后再来",
                                     "另一项加工还在跑，做完再来",
                                     "上一项加工还有卡片没取回，先点「取回」"};
  // The bound matches the six texts above, so a higher state falls through to the checks below
  // instead of reading past the table.
  if (cap_state && *cap_state < 6) return kCap[*cap_state];
  if (tidying) return "库正在整理，整理完再试。";
  if (s.picked.size() < kTopicMin) return "至少选 " + std::to_string(kTopicMin) + " 份素材";
  if (s.topic_limit && s.picked.size() > topic_max(s))
    return "一个专题最多 " + std::to_string(topic_max(s)) + " 份";
  // Tested before rows_doc_refs so that a converting row gets its own message, not the one about a
  // missing body.
  if (any_converting(s)) return "有一份正在转换";
  if (!rows_doc_refs(picked_rows(s))) return "有一份还没有正文";
  return std::nullopt;
}

std::string quoted_titles(const std::vector<std::string>& titles) {
  std::string out;
  for (size_t i = 0; i < titles.size() && i < 3; ++i) out += "《" + titles[i] + "》";
  if (titles.size() > 3) out += "等 " + std::to_string(titles.size()) + " 份";
  return out;
}

// An entry's position here is the arg its submenu line hands on, so reordering the list changes
// what a click means.
const std::vector<std::string>& translate_languages() {
  static const std::vector<std::string> k{"中文", "英文", "日文", "韩文", "法文", "德文", "西班牙文", "俄文"};
  return k;
}

std::vector<MenuEntry> pick_ai_menu(const PickAiInputs& in) {
  static const char* const kAi[] = {"AI 翻译", "AI 摘要", "AI 优化"};
  static const char* const kMake[] = {"生成卡片", "做成专题", "加进专题…"};
  std::vector<MenuEntry> out;
  if (in.process_block) {
    MenuEntry e;
    e.label = *in.process_block;
    e.enabled = false;
    e.label_only = true;
    out.push_back(e);
  }
  const bool allowed = !in.process_block;
  for (const auto& [kind, usable] : in.actions) {
    if (kind > 2) continue;
    MenuEntry e;
    e.id = "pick-ai-" + std::to_string(kind);
    e.label = kAi[kind];
    if (kind == 0 && usable && allowed) {
      const auto& langs = translate_languages();
      for (size_t i = 0; i < langs.size(); ++i)
        e.sub.push_back({"pick-ai-0", langs[i], true, false, false, {}, std::to_string(i)});
    } else {
      // Translation needs a language from the submenu, so kind 0 is disabled whenever that submenu
      // is not built.
      e.enabled = kind != 0 && usable && allowed;
      if (kind == 2) e.arg = "writing_master";
    }
    out.push_back(e);
  }
  menu_separator(out);
  for (uint8_t k = 0; k < 3; ++k) {
    MenuEntry e;
    e.id = "pick-make-" + std::to_string(k);
    if (!in.make_block[k]) {
      e.label = kMake[k];
    } else {
      std::string label = kMake[k];
      // The ellipsis takes 3 bytes in UTF-8, so cutting 3 removes exactly it before the reason
      // follows in brackets.
      if (label.size() >= 3 && label.compare(label.size() - 3, 3, "…") == 0) label.resize(label.size() - 3);
      e.label = label + "（" + *in.make_block[k] + "）";
      e.enabled = false;
    }
    out.push_back(e);
  }
  return out;
}

void menu_separator(std::vector<MenuEntry>& out) {
  if (out.empty() || out.back().separator) return;
  MenuEntry e;
  e.separator = true;
  e.enabled = false;
  out.push_back(e);
}

}  // namespace varo_desktop::shell::view
