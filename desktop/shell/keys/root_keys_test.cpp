/*
 * Drives the key decisions with hand-built contexts and compares the resulting plans, with no
 * window involved. Several tests start from a helper context that meets the conditions of one
 * step, then change a field or two and ask again, so an expectation depends on the fields set
 * before it. The Enter and Escape tables apply a setter to a fresh context for each case instead.
 * The seven-tile grid is shared by the arrow, scrolling and Alt-step tests, and its tops and
 * heights give their expected numbers.
 */
#include "desktop/shell/keys/root_keys.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::keys {
namespace {

// Control is not a parameter: tests that need it set the field on the result.
KeyPress key(std::string name, bool shift = false, bool alt = false) {
  KeyPress k;
  k.key = std::move(name);
  k.shift = shift;
  k.alt = alt;
  return k;
}

// Meets all conditions of the scroll step, and has the root focus that select all needs, so one
// changed field shows its own effect.
KeyContext reading_page(double viewport, double content, double position) {
  KeyContext c;
  c.page = Page::Document;
  c.keys_active = c.focus_root = c.reader_views = true;
  c.reading = ReadingView{viewport, content, position};
  return c;
}

// Three tiles a line: tops 0, 0, 0, 200, 200, 200, 400.
MaterialsLayout grid_of_seven() {
  MaterialsLayout l;
  l.grid = 1;
  for (int i = 0; i < 7; ++i) l.rows.push_back({"/lib/docs/m" + std::to_string(i), double(i / 3 * 200), 180});
  return l;
}

TEST(RootKeysBusy, FirstBlockerWinsInItsOrder) {
  EXPECT_EQ(busy_reason({}), kNotBusy);
  BusyInputs all;
  all.leave = all.move = all.tidy = all.backup = all.discard = all.ops = all.recipe_write =
      all.pref_question = all.recipe_run = all.job_dialog = true;
  // Pointers to members in the order of the codes, so that the index `i` is the code expected.
  bool BusyInputs::*order[] = {&BusyInputs::leave,        &BusyInputs::move,          &BusyInputs::tidy,
                               &BusyInputs::backup,       &BusyInputs::discard,       &BusyInputs::ops,
                               &BusyInputs::recipe_write, &BusyInputs::pref_question, &BusyInputs::recipe_run,
                               &BusyInputs::job_dialog};
  for (uint8_t i = 0; i < std::size(order); ++i) {
    // The flags before `i` are already cleared while the later ones are still set, so this shows
    // that `i` beats all that follow.
    EXPECT_EQ(busy_reason(all), i);
    all.*order[i] = false;
  }
  EXPECT_EQ(busy_reason(all), kNotBusy);
}

TEST(RootKeysReading, ScrollStepsClampsAndFollowEnd) {
  // The maximum position is content less viewport, 4400 for 5000 and 600. Shift+space from 1000
  // gives 1000 - 552 = 448, and page down from 4300 would reach 4852 and is held at 4400. Up from
  // 10 stops at 0.
  struct Case {
    KeyPress k;
    double viewport, content, position;
    std::optional<double> target;  // none: consumed without a move
  } cases[] = {
      {key("space"), 600, 5000, 0, 552},  // viewport − 48 wins
      {key("space"), 80, 5000, 0, 40},    // half the viewport wins
      {key("space", true), 600, 5000, 1000, 448},
      {key("pagedown"), 600, 5000, 4300, 4400},  // clamped to the end
      {key("pageup"), 600, 5000, 0, std::nullopt},
      {key("down"), 600, 5000, 100, 140},
      {key("up"), 600, 5000, 10, 0},
      {key("home"), 600, 5000, 700, 0},
      {key("end"), 600, 5000, 0, 4400},
      {key("end"), 600, 400, 0, std::nullopt},  // shorter than the view
      {key("down"), 0, 5000, 0, std::nullopt},  // no viewport yet
      {key("down"), 600, 5000, 4399.8, std::nullopt},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.k.key + " at " + std::to_string(t.position));
    auto p = root_key_plan(t.k, reading_page(t.viewport, t.content, t.position));
    // Consumed even in the cases without a target: a key that cannot scroll must not go on to
    // something else.
    ASSERT_TRUE(p.consumed());
    if (t.target) {
      EXPECT_EQ(p.act, KeyAct::ReadingScroll);
      EXPECT_DOUBLE_EQ(p.target, *t.target);
    } else {
      EXPECT_EQ(p.act, KeyAct::ReadingMark);
    }
    // Follows the key, not the movement: End in the short text gives no scroll but still sets it.
    EXPECT_EQ(p.follow_end, t.k.key == "end");
  }
}

TEST(RootKeysReading, OnlyOnReadingPagesWithTheKeys) {
  auto c = reading_page(600, 5000, 0);
  EXPECT_EQ(root_key_plan(key("down", true), c).act, KeyAct::None);  // shift+down is no scroll key
  // The context otherwise still qualifies, so the loss of `keys_active` alone lets space go.
  c.keys_active = false;
  EXPECT_EQ(root_key_plan(key("space"), c).act, KeyAct::None);
  c = reading_page(600, 5000, 0);
  // The Cards page is a reading page just while a card is open.
  c.page = Page::Cards;
  EXPECT_EQ(root_key_plan(key("space"), c).act, KeyAct::None);
  c.cards_item_open = true;
  EXPECT_EQ(root_key_plan(key("space"), c).act, KeyAct::ReadingScroll);
  c.page = Page::Topic;
  EXPECT_EQ(root_key_plan(key("space"), c).act, KeyAct::ReadingScroll);
  c.page = Page::Home;
  EXPECT_EQ(root_key_plan(key("space"), c).act, KeyAct::None);
  // A control key is never the root's.
  KeyPress ctrl = key("down");
  ctrl.control = true;
  EXPECT_EQ(root_key_plan(ctrl, reading_page(600, 5000, 0)).act, KeyAct::None);
}

TEST(RootKeysMaterials, ArrowsInAGridAndInRows) {
  // Lines start at 0, 3 and 6. Down from 1 is 1 + 3 - 0 = 4; down from 5 is 5 + 6 - 3 = 8, held to
  // 6; up from 6 is 6 + 3 - 6 = 3. Left and right follow the index and cross lines, so 3 goes to
  // 2.
  struct Case {
    std::optional<int> mark;
    const char* key;
    std::optional<size_t> to;  // none: not consumed
  } cases[] = {
      {1, "down", 4},  // second tile of the next line
      {4, "down", 6},  // the last line holds one tile
      {6, "up", 3},
      {2, "up", 2},  // the first line stays
      {5, "down", 6},
      {0, "left", 0},
      {6, "right", 6},
      {3, "left", 2},
      {std::nullopt, "down", 0},  // no mark, no viewport: the first row
  };
  auto layout = grid_of_seven();
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(t.key) + " from " + (t.mark ? std::to_string(*t.mark) : "none"));
    std::optional<std::string> mark;
    if (t.mark) mark = layout.rows[*t.mark].path;
    auto m = materials_arrow(layout, mark, t.key);
    ASSERT_EQ(m.consumed, t.to.has_value());
    if (t.to) {
      EXPECT_EQ(m.index, t.to);
    }
  }
  // Rows one under the other: left and right are not the list's.
  MaterialsLayout rows;
  // `grid` stays 0 and the tops all differ, so each row is a line of its own.
  for (int i = 0; i < 3; ++i) rows.rows.push_back({"/r" + std::to_string(i), i * 52.0, 52});
  EXPECT_FALSE(materials_arrow(rows, std::string("/r1"), "left").consumed);
  EXPECT_FALSE(materials_arrow(rows, std::nullopt, "right").consumed);
  EXPECT_EQ(materials_arrow(rows, std::string("/r1"), "down").index, 2u);
  EXPECT_FALSE(materials_arrow(MaterialsLayout{}, std::nullopt, "down").consumed);
  // A mark written with another spelling of the same path is found.
  EXPECT_EQ(materials_arrow(rows, std::string("/r1/"), "up").index, 0u);
}

TEST(RootKeysMaterials, TheMarkedRowIsScrolledIntoView) {
  auto layout = grid_of_seven();
  layout.viewport = std::make_pair(250.0, 550.0);
  // No mark: the first row whose bottom is below the viewport top (line 2).
  auto m = materials_arrow(layout, std::nullopt, "down");
  EXPECT_EQ(m.index, 3u);
  EXPECT_DOUBLE_EQ(m.scroll_by, -50);  // its top is 50 px above the view
  m = materials_arrow(layout, layout.rows[3].path, "down");
  EXPECT_EQ(m.index, 6u);
  EXPECT_DOUBLE_EQ(m.scroll_by, 30);  // bottom 580 past 550
  EXPECT_DOUBLE_EQ(scroll_into_view({"x", 300, 100}, {250, 550}), 0);
  // Aligned by the top, 300 - 250. By the bottom it would be 700 - 550 = 150 and hide the row's
  // start.
  EXPECT_DOUBLE_EQ(scroll_into_view({"x", 300, 400}, {250, 550}), 50);  // taller than the view
}

// Everything the list step asks for: rows loaded, nothing busy, root focus and a mark on tile 1 of
// the grid. `pick_kind` stays 255, so no picking is on.
KeyContext materials_page() {
  KeyContext c;
  c.page = Page::Materials;
  c.materials_loaded = c.focus_root = c.keys_active = true;
  c.layout = grid_of_seven();
  c.mark = c.layout->rows[1].path;
  c.mark_row_loaded = true;
  return c;
}

TEST(RootKeysMaterials, EnterDeleteAndF2OnTheMark) {
  auto c = materials_page();
  EXPECT_EQ(root_key_plan(key("enter"), c).act, KeyAct::OpenMarked);
  EXPECT_EQ(root_key_plan(key("delete"), c).act, KeyAct::ReconvertMarked);
  EXPECT_EQ(root_key_plan(key("f2"), c).act, KeyAct::RenameMarked);
  auto p = root_key_plan(key("right"), c);
  EXPECT_EQ(p.act, KeyAct::MarkRow);
  EXPECT_EQ(p.index, 2u);
  c.mark_busy = true;  // being converted: delete does nothing
  EXPECT_EQ(root_key_plan(key("delete"), c).act, KeyAct::Swallow);
  // From here picking is on and the mark no longer counts: F2 is released, and delete looks at the
  // picked rows.
  c.pick_kind = 0;
  EXPECT_EQ(root_key_plan(key("f2"), c).act, KeyAct::None);
  EXPECT_EQ(root_key_plan(key("delete"), c).act, KeyAct::Swallow);  // nothing picked
  c.picked_any = true;
  EXPECT_EQ(root_key_plan(key("delete"), c).act, KeyAct::ReconvertPicked);
  c.picked_busy = true;
  EXPECT_EQ(root_key_plan(key("delete"), c).act, KeyAct::Swallow);
  // A focused filter box keeps the keys; Enter goes on to the dialog step.
  c = materials_page();
  c.focus_root = false;
  EXPECT_EQ(root_key_plan(key("down"), c).act, KeyAct::None);
  EXPECT_EQ(root_key_plan(key("enter"), c).act, KeyAct::None);
  c = materials_page();
  // A dialog over the Materials page: the list step gives Enter up to the dialog step, while down
  // is released and moves no mark.
  c.busy = 5;
  c.ops_enter = true;
  EXPECT_EQ(root_key_plan(key("enter"), c).act, KeyAct::OpsConfirm);
  EXPECT_EQ(root_key_plan(key("down"), c).act, KeyAct::None);
}

TEST(RootKeysDocument, AltArrowsStepThroughTheMaterials) {
  KeyContext c = reading_page(600, 5000, 0);
  c.materials_loaded = true;
  c.layout = grid_of_seven();
  c.open_row = c.layout->rows[6].path;
  EXPECT_EQ(root_key_plan(key("down", false, true), c).act, KeyAct::Swallow);  // the last: still taken
  auto p = root_key_plan(key("up", false, true), c);
  EXPECT_EQ(p.act, KeyAct::OpenNeighbour);
  EXPECT_EQ(p.index, 5u);
  // Coming from Materials acts like having no origin at all; coming from the Search page turns the
  // step off.
  c.doc_back = std::make_pair(Page::Materials, uint8_t{0});
  EXPECT_EQ(root_key_plan(key("up", false, true), c).act, KeyAct::OpenNeighbour);
  c.doc_back = std::make_pair(Page::Search, uint8_t{0});  // opened from the Search page
  EXPECT_EQ(root_key_plan(key("up", false, true), c).act, KeyAct::None);
  c.doc_back.reset();
  // Without a layout there is nothing to step through, yet on this page the key is still taken.
  c.layout.reset();
  EXPECT_EQ(root_key_plan(key("up", false, true), c).act, KeyAct::Swallow);
  EXPECT_EQ(neighbour_row({"/a", "/b"}, "/c", 1), std::nullopt);
  EXPECT_EQ(neighbour_row({"/a", "/b"}, "/a", -1), std::nullopt);
  // Alt elsewhere is not the root's.
  c.page = Page::Home;
  EXPECT_EQ(root_key_plan(key("down", false, true), c).act, KeyAct::None);
}

TEST(RootKeysTopic, ChapterSteps) {
  KeyContext c;
  c.page = Page::Topic;
  c.keys_active = true;
  // The context sets no reading view: the chapter step needs just the page and `keys_active`.
  auto p = root_key_plan(key("left"), c);
  EXPECT_EQ(p.act, KeyAct::ChapterStep);
  EXPECT_EQ(p.step, -1);
  EXPECT_EQ(root_key_plan(key("right"), c).step, 1);
  c.keys_active = false;
  EXPECT_EQ(root_key_plan(key("right"), c).act, KeyAct::None);
}

TEST(RootKeysSelectAll, PickListFirstThenTheReadingText) {
  KeyPress ctrl_a = key("a");
  ctrl_a.control = true;
  auto c = materials_page();
  EXPECT_EQ(root_key_plan(ctrl_a, c).act, KeyAct::None);  // not picking: the key goes on
  // Both fields are needed: the mode must match the page, and the list must have a row that can be
  // picked.
  c.pick_kind = 0;
  c.pick_available = true;
  EXPECT_EQ(root_key_plan(ctrl_a, c).act, KeyAct::PickAllToggle);
  c.keys_active = false;  // the filter box holds the focus: its own select-all
  EXPECT_EQ(root_key_plan(ctrl_a, c).act, KeyAct::None);
  auto r = reading_page(600, 5000, 0);
  EXPECT_EQ(root_key_plan(ctrl_a, r).act, KeyAct::ReaderSelectAll);
  // `keys_active` is still true here, so the root focus is what decides.
  r.focus_root = false;  // a reading view itself handles it
  EXPECT_EQ(root_key_plan(ctrl_a, r).act, KeyAct::None);
  r = reading_page(600, 5000, 0);
  // The same context serves as list and as reading page; the open card alone switches between
  // them.
  r.page = Page::Cards;
  r.pick_kind = 1;
  r.pick_available = true;
  EXPECT_EQ(root_key_plan(ctrl_a, r).act, KeyAct::PickAllToggle);
  r.cards_item_open = true;  // the open card's text, not the list
  EXPECT_EQ(root_key_plan(ctrl_a, r).act, KeyAct::ReaderSelectAll);
}

TEST(RootKeysDialogs, EnterConfirmsOnlyWhatMayBeConfirmed) {
  // Codes without an Enter action (0 and 4 here) release the key, and code 5 also needs
  // `ops_enter`. Inside code 9 an Enter with nothing to confirm is swallowed, so it goes no
  // further.
  struct Case {
    const char* name;
    void (*set)(KeyContext&);
    KeyAct act;
  } cases[] = {
      {"nothing open", [](KeyContext&) {}, KeyAct::None},
      {"leave question", [](KeyContext& c) { c.busy = 0; }, KeyAct::None},
      {"discard question", [](KeyContext& c) { c.busy = 4; }, KeyAct::None},
      {"rename", [](KeyContext& c) { c.busy = 5, c.ops_enter = true; }, KeyAct::OpsConfirm},
      {"rename box takes it", [](KeyContext& c) { c.busy = 5, c.ops_enter = c.dialog_input_claims = true; },
       KeyAct::None},
      {"trash", [](KeyContext& c) { c.busy = 5; }, KeyAct::None},
      {"run form", [](KeyContext& c) { c.busy = 8; }, KeyAct::RunNext},
      {"synth topic", [](KeyContext& c) { c.busy = 9, c.synth_shown = true, c.synth_topic_empty = false; },
       KeyAct::SynthBegin},
      {"synth empty topic", [](KeyContext& c) { c.busy = 9, c.synth_shown = true; }, KeyAct::Swallow},
      {"synth estimate", [](KeyContext& c) { c.busy = 9, c.synth_shown = true, c.synth_phase = 2; },
       KeyAct::SynthContinue},
      {"synth estimating", [](KeyContext& c) { c.busy = 9, c.synth_shown = true, c.synth_phase = 1; },
       KeyAct::Swallow},
      {"topic remove", [](KeyContext& c) { c.busy = 9, c.topic_remove_open = true; },
       KeyAct::TopicRemoveConfirm},
      {"topic add", [](KeyContext& c) { c.busy = 9, c.topic_add_open = true; }, KeyAct::TopicAddConfirm},
      {"doc make",
       [](KeyContext& c) {
         c.busy = 9, c.page = Page::Document, c.open_row = "/m", c.doc_make_confirm = true;
       },
       KeyAct::MakeConfirm},
      {"doc make local only",
       [](KeyContext& c) {
         c.busy = 9, c.page = Page::Document, c.open_row = "/m", c.doc_make_confirm = c.local_only = true;
       },
       KeyAct::Swallow},
      {"doc ai row",
       [](KeyContext& c) { c.busy = 9, c.page = Page::Document, c.open_row = "/m", c.ai_row_ready = true; },
       KeyAct::AiRunStart},
      {"topic make", [](KeyContext& c) { c.busy = 9, c.topic_make_job = c.topic_make_confirm = true; },
       KeyAct::MakeConfirm},
      {"topic make estimating", [](KeyContext& c) { c.busy = 9, c.topic_make_job = true; }, KeyAct::Swallow},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    KeyContext c;
    // Neither Materials nor Document, so the list step stays out and the document cases must set
    // their page themselves.
    c.page = Page::Recipes;
    t.set(c);
    EXPECT_EQ(root_key_plan(key("enter"), c).act, t.act);
  }
}

TEST(RootKeysEscape, DialogsFirstThenThePage) {
  // Cases with two fields set can show precedence: input focus beats the leave question, the find
  // bar beats the editor, and the editor beats the AI row. Where nothing on the page applies, the
  // result is GoBack, not an unconsumed key.
  struct Case {
    const char* name;
    void (*set)(KeyContext&);
    KeyAct act;
  } cases[] = {
      {"input keeps it", [](KeyContext& c) { c.input_focus = true, c.busy = 0; }, KeyAct::None},
      {"leave", [](KeyContext& c) { c.busy = 0; }, KeyAct::DialogEscape},
      {"run form", [](KeyContext& c) { c.busy = 8; }, KeyAct::DialogEscape},
      {"synthesis", [](KeyContext& c) { c.busy = 9, c.synth_shown = true; }, KeyAct::SynthDrop},
      {"topic dialog", [](KeyContext& c) { c.busy = 9, c.topic_add_open = true; }, KeyAct::TopicDialogClose},
      {"make set-aside", [](KeyContext& c) { c.busy = 9; }, KeyAct::AiRowDismiss},
      {"feeder question", [](KeyContext& c) { c.feeder_question = true, c.activity_open = true; },
       KeyAct::FeederEscape},
      {"drawer", [](KeyContext& c) { c.page = Page::Import, c.activity_open = true; }, KeyAct::ActivityClose},
      {"drawer elsewhere", [](KeyContext& c) { c.activity_open = true; }, KeyAct::GoBack},
      {"search", [](KeyContext& c) { c.page = Page::Search; }, KeyAct::SearchLeave},
      {"find bar", [](KeyContext& c) { c.find_applies = c.editor_open = true; }, KeyAct::FindClose},
      {"editor", [](KeyContext& c) { c.editor_open = c.ai_row_dismissable = true; }, KeyAct::EditorEscape},
      {"ai row", [](KeyContext& c) { c.ai_row_dismissable = true, c.pick_kind = 0; }, KeyAct::AiRowDismiss},
      {"pick", [](KeyContext& c) { c.page = Page::Materials, c.pick_kind = 0; }, KeyAct::PickClear},
      {"pick of another list", [](KeyContext& c) { c.page = Page::Topics, c.pick_kind = 1; }, KeyAct::GoBack},
      {"cards pick under an open card",
       [](KeyContext& c) { c.page = Page::Cards, c.pick_kind = 1, c.cards_item_open = true; },
       KeyAct::GoBack},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    KeyContext c;
    // A page with no Escape rule of its own; cases that test a page rule replace it.
    c.page = Page::Document;
    t.set(c);
    auto p = root_key_plan(key("escape"), c);
    EXPECT_EQ(p.act, t.act);
    if (p.act == KeyAct::DialogEscape) {
      EXPECT_EQ(p.busy, c.busy);
    }
  }
  // Escape counts just without modifiers: shift stops it before the dialog step, even with the
  // leave question open.
  KeyPress shifted = key("escape", true);
  KeyContext c;
  c.busy = 0;
  EXPECT_EQ(root_key_plan(shifted, c).act, KeyAct::None);
}

}  // namespace
}  // namespace varo_desktop::shell::keys
