/*
 * Turns the listed writing preferences into the chips of the AI panel and turns a clicked chip
 * back into options. A chip's id holds its position in the list, so a click must be resolved
 * against the same lists the row was drawn from. The panel is read but not changed here:
 * ai_chip_pick returns new options for the caller to apply, and ai_lists_apply edits the choice it
 * is given.
 */
#include "desktop/shell/view/ai_choices.h"

#include "desktop/shell/settings/prefs_lists.h"

namespace varo_desktop::shell::view {

AiLists ai_lists_read(const std::string& prefs_list_answer) {
  AiLists l;
  for (const auto& row : settings::prefs_list_read(prefs_list_answer)) {
    // The slug doubles as the label when an entry has no name, so no chip is blank.
    AiStyle s{row.name.empty() ? row.slug : row.name, row.slug};
    const std::string& kind = row.kind->kind;
    // The three kinds exclude one another, so the entry is moved at most once. Rows of other
    // kinds, such as export ones, are left out.
    if (kind == "translate") l.translate_styles.push_back(std::move(s));
    if (kind == "summarize") l.summary_styles.push_back(std::move(s));
    if (kind == "improve") l.templates.push_back(std::move(s));
  }
  return l;
}

std::vector<AiChip> ai_style_choices(std::string_view prefix, const std::vector<AiStyle>& entries,
                                     const std::optional<std::string>& current, bool busy) {
  std::vector<AiChip> out;
  // For the prefix "ai-style-" the second entry gets the id "ai-style-1". Names are compared
  // exactly, and without a current name no chip is selected.
  for (size_t i = 0; i < entries.size(); ++i)
    out.push_back({std::string(prefix) + std::to_string(i), entries[i].label,
                   current && *current == entries[i].name, !busy});
  return out;
}

std::vector<AiChip> ai_style_row(const ai_panel::Panel& p, const AiLists& l) {
  const bool busy = ai_panel::ai_busy(p);
  std::vector<AiChip> out;
  auto append = [&](std::vector<AiChip> more) {
    for (auto& c : more) out.push_back(std::move(c));
  };
  switch (p.choice.kind) {
    case AiKind::Translate:
      // Selected only while no style is chosen. A chosen style missing from the list therefore
      // leaves the whole row without a selection.
      out.push_back({"ai-style-default", "默认", !p.choice.prompt, !busy});
      append(ai_style_choices("ai-style-", l.translate_styles, p.choice.prompt, busy));
      break;
    case AiKind::Summarize:
      out.push_back({"ai-summary-style-auto", "自动", !p.choice.prompt, !busy});
      append(ai_style_choices("ai-summary-style-", l.summary_styles, p.choice.prompt, busy));
      break;
    case AiKind::Improve:
      // Without a list the stored template is used, shown as the default.
      if (l.templates.empty())
        out.push_back({"ai-template-default", "默认模板", true, false});
      else
        append(
            ai_style_choices("ai-template-", l.templates, p.choice.prompt.value_or("writing_master"), busy));
      break;
  }
  return out;
}

namespace {

bool listed(const std::vector<AiStyle>& l, const std::string& name) {
  for (const auto& s : l)
    if (s.name == name) return true;
  return false;
}

// The entry at the number after `prefix` in `id`.
const AiStyle* entry_of(std::string_view id, std::string_view prefix, const std::vector<AiStyle>& l) {
  // Accepts only plain digits after the prefix: "ai-style-1" gives the second entry, while
  // "ai-style-default" and "ai-summary-style-0" give null. The pointer leads into `l` and lasts
  // only as long as that list is unchanged.
  if (id.substr(0, prefix.size()) != prefix) return nullptr;
  std::string_view n = id.substr(prefix.size());
  // Nine digits stay below 1,000,000,000, so the sum cannot overflow even a 32-bit size_t.
  if (n.empty() || n.size() > 9) return nullptr;
  size_t i = 0;
  for (char c : n) {
    if (c < '0' || c > '9') return nullptr;
    i = i * 10 + static_cast<size_t>(c - '0');
  }
  return i < l.size() ? &l[i] : nullptr;
}

}  // namespace

bool ai_lists_apply(AiChoice& c, const AiLists& l) {
  // Kept to tell at the end whether the options really differ, since a choice may pass through
  // untouched.
  AiChoice before = c;
  if (c.kind == AiKind::Summarize && c.prompt && !listed(l.summary_styles, *c.prompt)) c.prompt.reset();
  // No prompt counts as "writing_master". If that is listed the prompt stays unset, and otherwise
  // the first template is written in. A translation style is not checked at all.
  if (c.kind == AiKind::Improve && !l.templates.empty() &&
      !listed(l.templates, c.prompt.value_or("writing_master")))
    c.prompt = l.templates.front().name;
  return !ai_panel::same_options(before, c);
}

std::optional<AiChoice> ai_chip_pick(const ai_panel::Panel& p, const AiLists& l, std::string_view id) {
  // Chips are drawn disabled during a run, but the id may come from a row drawn before it began,
  // so the state is tested again.
  if (ai_panel::ai_busy(p)) return std::nullopt;
  AiChoice c = p.choice;
  switch (c.kind) {
    case AiKind::Translate:
      if (id == "ai-style-default") {
        c.prompt.reset();
        return c;
      }
      if (const auto* e = entry_of(id, "ai-style-", l.translate_styles)) {
        c.prompt = e->name;
        return c;
      }
      return std::nullopt;
    case AiKind::Summarize:
      if (id == "ai-summary-style-auto") {
        c.prompt.reset();
        return c;
      }
      if (const auto* e = entry_of(id, "ai-summary-style-", l.summary_styles)) {
        c.prompt = e->name;
        return c;
      }
      return std::nullopt;
    case AiKind::Improve:
      // Templates have no unset state to return to: the lone "ai-template-default" chip ends in
      // letters, matches no entry and does nothing.
      if (const auto* e = entry_of(id, "ai-template-", l.templates)) {
        c.prompt = e->name;
        return c;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

bool ai_requote_after_account(const ai_panel::Panel& p) {
  // While a new price is being asked the state is no longer Quoted, so a second account read does
  // not ask twice.
  return p.state == ai_panel::State::Quoted && p.short_of_points;
}

}  // namespace varo_desktop::shell::view
