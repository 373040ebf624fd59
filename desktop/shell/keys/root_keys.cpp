/*
 * Turns one key press and a snapshot of the window into a KeyPlan, without acting on anything
 * itself. The steps of root_key_plan run in a fixed order and the first that takes the key
 * returns; a key may also fall through to a later step, as Enter does from the Materials list to
 * the open dialog. The busy codes are positions in the list in busy_reason, and the Enter and
 * Escape code compares with the same numbers, so they must change together.
 */
#include "desktop/shell/keys/root_keys.h"

#include <algorithm>
#include <cmath>

#include "desktop/cli/library_list.h"

namespace varo_desktop::shell::keys {

// The position in `order` is the code returned: with tidy and ops both set the result is 2, not 5.
// Moving or inserting an entry renumbers those after it.
uint8_t busy_reason(const BusyInputs& in) {
  const bool order[] = {in.leave, in.move,         in.tidy,          in.backup,     in.discard,
                        in.ops,   in.recipe_write, in.pref_question, in.recipe_run, in.job_dialog};
  for (uint8_t i = 0; i < std::size(order); ++i)
    if (order[i]) return i;
  return kNotBusy;
}

// ---- reading views ----

std::optional<ReadMove> reading_move(const KeyPress& k) {
  if (k.control || k.alt || k.platform || k.function) return std::nullopt;
  // Space comes before the shift test because shift turns it into page up; with shift held, the
  // other keys are no scroll keys.
  if (k.key == "space") return k.shift ? ReadMove::PageUp : ReadMove::PageDown;
  if (k.shift) return std::nullopt;
  if (k.key == "pagedown") return ReadMove::PageDown;
  if (k.key == "pageup") return ReadMove::PageUp;
  if (k.key == "down") return ReadMove::LineDown;
  if (k.key == "up") return ReadMove::LineUp;
  if (k.key == "home") return ReadMove::Top;
  if (k.key == "end") return ReadMove::Bottom;
  return std::nullopt;
}

std::optional<double> reading_target(ReadMove m, const ReadingView& v) {
  if (v.viewport <= 0) return std::nullopt;
  // Zero when the content is shorter than the view, which keeps the bounds of the clamp below in
  // order.
  const double max = std::max(0.0, v.content - v.viewport);
  // A page keeps 48 of the old view visible but is at least half the view: 600 gives 552, while 80
  // gives 40 rather than 32.
  const double page = std::max(v.viewport - 48, v.viewport * 0.5);
  double target = v.position;
  switch (m) {
    case ReadMove::PageDown:
      target += page;
      break;
    case ReadMove::PageUp:
      target -= page;
      break;
    case ReadMove::LineDown:
      target += 40;
      break;
    case ReadMove::LineUp:
      target -= 40;
      break;
    case ReadMove::Top:
      target = 0;
      break;
    case ReadMove::Bottom:
      target = max;
      break;
  }
  // From 4399.8 with a maximum of 4400, a line down is clamped to 4400; the 0.2 left is under half
  // a pixel, so there is no move.
  target = std::clamp(target, 0.0, max);
  if (std::fabs(target - v.position) < 0.5) return std::nullopt;
  return target;
}

// ---- the Materials list ----

double scroll_into_view(const LayoutRow& row, std::pair<double, double> viewport) {
  const auto [top, bottom] = viewport;
  if (row.top < top) return row.top - top;
  // A row taller than the view is lined up by its top; by its bottom, its start would be pushed
  // out of view.
  if (row.height > bottom - top) return row.top - top;
  if (row.top + row.height > bottom) return row.top + row.height - bottom;
  return 0;
}

MarkMove materials_arrow(const MaterialsLayout& layout, const std::optional<std::string>& mark,
                         const std::string& key) {
  MarkMove out;
  const auto& rows = layout.rows;
  const bool sideways = key == "left" || key == "right";
  if (rows.empty()) return out;
  // Stays empty also when the marked path is not in the list, and the key then acts as if nothing
  // were marked.
  std::optional<size_t> k;
  if (mark)
    for (size_t i = 0; i < rows.size(); ++i)
      if (cli::same_path(rows[i].path, *mark)) {
        k = i;
        break;
      }
  if (sideways && layout.grid == 0) return out;
  size_t target = 0;
  if (k) {
    // Lines: runs of rows with exactly the same top.
    std::vector<size_t> starts;
    size_t line = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      // Exact comparison: tiles of one line must carry the identical top, or a new line starts
      // between them.
      if (i == 0 || rows[i].top != rows[i - 1].top) starts.push_back(i);
      if (i == *k) line = starts.size() - 1;
    }
    // Last index of a line, used to cap the column. With seven rows and lines starting at 0, 3 and
    // 6, down from 4 aims at 4 + 6 - 3 = 7 and is held to 6.
    auto line_end = [&](size_t l) { return l + 1 < starts.size() ? starts[l + 1] - 1 : rows.size() - 1; };
    // Stays put when no line lies that way; the key is consumed all the same.
    target = *k;
    if (key == "up" && line > 0)
      target = std::min(*k + starts[line - 1] - starts[line], line_end(line - 1));
    else if (key == "down" && line + 1 < starts.size())
      target = std::min(*k + starts[line + 1] - starts[line], line_end(line + 1));
    else if (key == "left")
      target = *k == 0 ? 0 : *k - 1;
    else if (key == "right")
      target = std::min(*k + 1, rows.size() - 1);
  } else if (layout.viewport) {
    // The first row still in view.
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].top + rows[i].height > layout.viewport->first) {
        target = i;
        break;
      }
  }
  out.consumed = true;
  out.index = target;
  if (layout.viewport) out.scroll_by = scroll_into_view(rows[target], *layout.viewport);
  return out;
}

// Just the sign of `step` is read. The ends are tested first because an unsigned index below 0
// would wrap.
std::optional<size_t> neighbour_row(const std::vector<std::string>& paths, const std::string& open,
                                    int step) {
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!cli::same_path(paths[i], open)) continue;
    if (step < 0 && i == 0) return std::nullopt;
    if (step > 0 && i + 1 >= paths.size()) return std::nullopt;
    return step < 0 ? i - 1 : i + 1;
  }
  return std::nullopt;
}

bool pick_on_page(uint8_t pick_kind, Page page, bool cards_item_open) {
  return (pick_kind == 0 && page == Page::Materials) || (pick_kind == 2 && page == Page::Topics) ||
         (pick_kind == 1 && page == Page::Cards && !cards_item_open);
}

// ---- the plan ----

namespace {

KeyPlan plan(KeyAct a) {
  KeyPlan p;
  p.act = a;
  return p;
}

KeyPlan dialog_enter(const KeyContext& c) {
  switch (c.busy) {
    case 5:
      // Left unconsumed, so that the key can go on to the input that claims it. The synthesis form
      // below swallows it instead.
      if (!c.ops_enter || c.dialog_input_claims) return {};
      return plan(KeyAct::OpsConfirm);
    case 8:
      if (c.dialog_input_claims) return {};
      return plan(KeyAct::RunNext);
    case 9:
      if (c.synth_shown) {
        if (c.dialog_input_claims) return plan(KeyAct::Swallow);
        if (c.synth_phase == 2) return plan(KeyAct::SynthContinue);
        if (c.synth_phase == 0 && !c.synth_topic_empty) return plan(KeyAct::SynthBegin);
        return plan(KeyAct::Swallow);
      }
      if (c.topic_remove_open) return plan(KeyAct::TopicRemoveConfirm);
      if (c.topic_add_open) return plan(KeyAct::TopicAddConfirm);
      // Without a topic's make job, Enter can only be meant for the open document, so both the
      // page and the open row are required.
      if (!c.topic_make_job) {
        if (c.page == Page::Document && c.open_row) {
          if (c.doc_make_confirm && !c.local_only) return plan(KeyAct::MakeConfirm);
          if (c.ai_row_ready) return plan(KeyAct::AiRunStart);
        }
        return plan(KeyAct::Swallow);
      }
      if (c.topic_make_confirm && !c.local_only) return plan(KeyAct::MakeConfirm);
      return plan(KeyAct::Swallow);
    default:
      return {};
  }
}

// Past the input check every path returns an act, so Escape is then consumed, with GoBack as the
// last resort.
KeyPlan escape(const KeyContext& c) {
  // A text input keeps its own Escape.
  if (c.input_focus) return {};
  if (c.busy < 10) {
    KeyPlan p;
    if (c.busy == 9) {
      p.act = c.synth_shown                                                 ? KeyAct::SynthDrop
              : c.topic_remove_open || c.topic_add_open || c.topic_make_job ? KeyAct::TopicDialogClose
                                                                            : KeyAct::AiRowDismiss;
    } else {
      p.act = KeyAct::DialogEscape;
    }
    // DialogEscape serves the codes 0 to 8, so the plan has to carry which one is meant.
    p.busy = c.busy;
    return p;
  }
  if (c.feeder_question) return plan(KeyAct::FeederEscape);
  if (c.page == Page::Import && c.activity_open) return plan(KeyAct::ActivityClose);
  if (c.page == Page::Search) return plan(KeyAct::SearchLeave);
  if (c.find_applies) return plan(KeyAct::FindClose);
  if (c.editor_open) return plan(KeyAct::EditorEscape);
  if (c.ai_row_dismissable) return plan(KeyAct::AiRowDismiss);
  if (pick_on_page(c.pick_kind, c.page, c.cards_item_open)) return plan(KeyAct::PickClear);
  return plan(KeyAct::GoBack);
}

}  // namespace

KeyPlan root_key_plan(const KeyPress& k, const KeyContext& c) {
  // Select all (the key map's select-all binding reaches the root here).
  if (k.control && k.key == "a" && !k.alt && !k.shift && !k.platform && !k.function) {
    // Control+A has to be settled before the general control check below, which would let it go.
    const bool list_page =
        c.page == Page::Materials || c.page == Page::Topics || (c.page == Page::Cards && !c.cards_item_open);
    if (list_page && c.keys_active && c.pick_available &&
        pick_on_page(c.pick_kind, c.page, c.cards_item_open))
      return plan(KeyAct::PickAllToggle);
    const bool reading_page =
        c.page == Page::Document || c.page == Page::Topic || (c.page == Page::Cards && c.cards_item_open);
    // The root must hold the focus itself: `keys_active` is also true with the focus in a reading
    // view.
    if (c.focus_root && reading_page && c.reader_views && c.keys_active) return plan(KeyAct::ReaderSelectAll);
    return {};  // text inputs keep their own select-all
  }
  // 1. Control keys belong to the key map.
  if (k.control) return {};

  // 2. Reading scroll keys.
  if (auto move = reading_move(k)) {
    // On other pages a scroll key falls through, so up and down still reach the Materials list.
    const bool reading_page =
        c.page == Page::Document || c.page == Page::Topic || (c.page == Page::Cards && c.cards_item_open);
    if (reading_page && c.reader_views && c.keys_active) {
      // Starts as consumed without a move and is upgraded when there is a target, so a scroll key
      // at the end of the text is not passed on. End sets `follow_end` even when no scroll is
      // needed.
      KeyPlan p = plan(KeyAct::ReadingMark);
      p.follow_end = *move == ReadMove::Bottom;
      if (c.reading)
        if (auto target = reading_target(*move, *c.reading)) {
          p.act = KeyAct::ReadingScroll;
          p.target = *target;
        }
      return p;
    }
  }

  // 3. The previous and next material, from the Document page.
  if (k.alt && !k.shift && !k.platform && !k.function && (k.key == "down" || k.key == "up") &&
      c.page == Page::Document) {
    if ((c.doc_back && c.doc_back->first != Page::Materials) || !c.keys_active) return {};
    if (!c.layout || !c.open_row || !c.materials_loaded) return plan(KeyAct::Swallow);
    std::vector<std::string> paths;
    // Copied in layout order, so the neighbour's index is valid for the layout rows as well.
    for (const auto& r : c.layout->rows) paths.push_back(r.path);
    auto i = neighbour_row(paths, *c.open_row, k.key == "down" ? 1 : -1);
    if (!i) return plan(KeyAct::Swallow);
    KeyPlan p = plan(KeyAct::OpenNeighbour);
    p.index = *i;
    return p;
  }

  // 4. Everything below is for keys without modifiers.
  if (k.any_modifier()) return {};

  // 5. Chapters of the Topic page.
  if ((k.key == "left" || k.key == "right") && c.page == Page::Topic && c.keys_active) {
    KeyPlan p = plan(KeyAct::ChapterStep);
    p.step = k.key == "left" ? -1 : 1;
    return p;
  }

  // 6. The Materials list.
  static const char* const kListKeys[] = {"up", "down", "left", "right", "enter", "delete", "f2"};
  const bool list_key = std::find(std::begin(kListKeys), std::end(kListKeys), k.key) != std::end(kListKeys);
  if (c.page == Page::Materials && list_key) {
    const bool ok = c.materials_loaded && c.busy == kNotBusy && !c.feeder_question && c.focus_root;
    if (!ok) {
      // Enter goes on to the dialog step, as an open dialog may be waiting for it; the other list
      // keys are released.
      if (k.key != "enter") return {};
    } else if (k.key == "enter") {
      if (c.mark && c.mark_row_loaded) return plan(KeyAct::OpenMarked);
    } else if (k.key == "delete") {
      if (c.pick_kind == 0) {
        if (c.picked_busy || !c.picked_any) return plan(KeyAct::Swallow);
        return plan(KeyAct::ReconvertPicked);
      }
      if (c.mark && c.mark_row_loaded && !c.mark_busy) return plan(KeyAct::ReconvertMarked);
      return plan(KeyAct::Swallow);
    } else if (k.key == "f2") {
      if (c.pick_kind != 0 && c.mark && c.mark_row_loaded) return plan(KeyAct::RenameMarked);
      return {};
    } else {
      if (!c.layout) return {};
      auto m = materials_arrow(*c.layout, c.mark, k.key);
      if (!m.consumed) return {};
      KeyPlan p = plan(KeyAct::MarkRow);
      // `index` is set whenever `consumed` is, so it can be read without a check.
      p.index = *m.index;
      p.scroll_by = m.scroll_by;
      return p;
    }
  }

  // 7. Enter for the open dialog.
  if (k.key == "enter") return dialog_enter(c);

  // 8. Escape.
  if (k.key == "escape") return escape(c);
  return {};
}

}  // namespace varo_desktop::shell::keys
