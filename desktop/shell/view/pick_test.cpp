/*
 * Checks the pick rules on plain data, without a UI. The helpers build rows and states and look
 * buttons up by id; the tests then either set a PickState directly to reach one text or refusal,
 * or drive it through a chain of clicks and listings. In those chains each step starts from the
 * picks and the anchor that the step before left, so their order matters.
 */
#include "desktop/shell/view/pick.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

// One string serves as path, title and body, so a test can tell rows apart by a single letter.
DocRef row(const std::string& p, bool body = true, bool converting = false, bool synthesis = false) {
  DocRef r;
  r.path = p;
  r.title = p;
  if (body) r.body = p;
  r.converting = converting;
  r.synthesis = synthesis;
  return r;
}

// Fills the picks directly, past row_pickable, so a state can hold more rows than its limit
// allows. The paths are p0, p1 and so on, which keeps them apart from the lettered rows that tests
// add.
PickState picking(uint8_t kind, size_t n, bool for_topic = false, std::optional<uint32_t> limit = {}) {
  PickState s;
  s.kind = kind;
  s.for_topic = for_topic;
  s.topic_limit = limit;
  for (size_t i = 0; i < n; ++i) s.picked.push_back(row("p" + std::to_string(i)));
  return s;
}

// Returns a pointer into the given vector, so the buttons must stay in a variable while it is
// read; null when no id matches.
const PickButton* button(const std::vector<PickButton>& bs, const std::string& id) {
  for (const auto& b : bs)
    if (b.id == id) return &b;
  return nullptr;
}

TEST(PickBar, CountLabel) {
  struct Case {
    uint8_t kind;
    size_t n;
    bool topic;
    std::optional<uint32_t> limit;
    const char* want;
  } cases[] = {
      {0, 0, true, std::nullopt, "勾选要放进专题的素材（至少 2 份）"},
      {1, 0, false, std::nullopt, "点一下勾选卡片"},
      {2, 0, false, std::nullopt, "点一下勾选专题"},
      {0, 1, true, std::nullopt, "已选 1 份，再选一份"},
      {0, 5, true, 5u, "已选 5 份（一个专题最多 5 份）"},
      {0, 2, true, 1u, "已选 2 份（一个专题最多 2 份）"},  // a limit below 2 counts as 2
      {0, 4, true, 5u, "已选 4 份"},
      {0, 9, true, std::nullopt, "已选 9 份"},  // no limit: nothing is full
      {1, 3, false, std::nullopt, "已选 3 张"},
      {2, 2, false, std::nullopt, "已选 2 个"},
  };
  // The kind goes in twice, once as the state's mode and once as the list that asks for the label.
  for (const auto& c : cases)
    EXPECT_EQ(pick_count_label(picking(c.kind, c.n, c.topic, c.limit), c.kind), c.want) << c.want;
}

TEST(PickBar, NothingPickedDisablesTheActions) {
  PickState s = picking(0, 0);
  PickBarInputs in;
  in.page = {row("a"), row("b")};
  // The reason is worked out first and handed in, because pick_bar_buttons does not look at the
  // busy flags itself.
  in.process_block = process_block_reason(s, {});
  in.cite_key = "Ctrl+Shift+C";
  auto bs = pick_bar_buttons(s, 0, in);
  std::vector<std::string> ids;
  for (const auto& b : bs) ids.push_back(b.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"pick-all", "pick-process", "pick-ai", "pick-cite", "pick-move",
                                           "pick-trash", "pick-cancel"}));
  // Pick-all depends on the page and not on the picks: two pickable rows are enough to enable it.
  EXPECT_TRUE(button(bs, "pick-all")->enabled);
  EXPECT_EQ(button(bs, "pick-all")->label, "全选本页");
  EXPECT_FALSE(button(bs, "pick-process")->enabled);
  EXPECT_EQ(button(bs, "pick-process")->tip, "先勾选素材");
  EXPECT_FALSE(button(bs, "pick-ai")->enabled);
  EXPECT_EQ(button(bs, "pick-ai")->tip, "先勾选素材");
  EXPECT_FALSE(button(bs, "pick-cite")->enabled);
  // This tip names the shortcut, not a reason, so it is the same whether the button is enabled or
  // not.
  EXPECT_EQ(button(bs, "pick-cite")->tip, "复制引文（Ctrl+Shift+C）");
  EXPECT_FALSE(button(bs, "pick-move")->enabled);
  EXPECT_FALSE(button(bs, "pick-trash")->enabled);
  EXPECT_TRUE(button(bs, "pick-cancel")->enabled);
}

TEST(PickBar, OneConvertingRowHoldsMoveAndTrash) {
  PickState s = picking(0, 2);
  s.picked.push_back(row("c", true, true));
  // The empty inputs carry no block reason, so only the converting row can hold a button back
  // here.
  auto bs = pick_bar_buttons(s, 0, {});
  for (const char* id : {"pick-move", "pick-trash"}) {
    EXPECT_FALSE(button(bs, id)->enabled) << id;
    EXPECT_EQ(button(bs, id)->tip, "有一份正在转换，转完再移") << id;
  }
  // The AI button asks only for a non-empty pick; its menu shows the processing refusal as its
  // first line instead.
  EXPECT_TRUE(button(bs, "pick-ai")->enabled);
  EXPECT_EQ(process_block_reason(s, {}), "有一份还没有正文、或正在转换");
}

// The synthesis button belongs to cards, and the four processing, AI, citation and move buttons to
// materials; topics keep just the shared three.
TEST(PickBar, ListsOfferTheirOwnButtons) {
  std::vector<std::string> cards, topics;
  for (const auto& b : pick_bar_buttons(picking(1, 0), 1, {})) cards.push_back(b.id);
  for (const auto& b : pick_bar_buttons(picking(2, 0), 2, {})) topics.push_back(b.id);
  EXPECT_EQ(cards, (std::vector<std::string>{"pick-all", "pick-synth", "pick-trash", "pick-cancel"}));
  EXPECT_EQ(topics, (std::vector<std::string>{"pick-all", "pick-trash", "pick-cancel"}));
}

TEST(PickBar, PickAllFollowsThePage) {
  PickState s;
  s.kind = 0;
  std::vector<DocRef> page{row("a"), row("b")};
  page_pick_toggle(s, 0, page);
  ASSERT_EQ(s.picked.size(), 2u);
  EXPECT_TRUE(page_all_picked(s, page));
  page.push_back(row("c"));  // one more pickable row on the page
  EXPECT_FALSE(page_all_picked(s, page));
  // Only c is missing, so this call adds it and skips a and b as already picked: 3 rows, not 5.
  page_pick_toggle(s, 0, page);
  EXPECT_EQ(s.picked.size(), 3u);
  page_pick_toggle(s, 0, page);  // all picked: unpicks them
  EXPECT_TRUE(s.picked.empty());
  EXPECT_FALSE(page_all_picked(s, page));  // nothing picked is not "all picked"
}

TEST(PickBar, TopicPickingSkipsRowsWithoutBodyAndStopsAtTheMaximum) {
  PickState s;
  s.kind = 0;
  s.for_topic = true;
  s.topic_limit = 3;
  std::vector<DocRef> page{row("a"), row("nobody", false), row("b"), row("c"), row("d")};
  // In page order a is picked, nobody is skipped for its missing body, then b and c bring the
  // count to the limit of 3 and d is refused.
  page_pick_toggle(s, 0, page);
  ASSERT_EQ(s.picked.size(), 3u);
  EXPECT_EQ(s.picked[2].path, "c");
  // Full: the rows left cannot be picked, so the page counts as all picked.
  EXPECT_TRUE(page_all_picked(s, page));
  // Nothing is picked here, so the topic is not full and the missing body alone disables the
  // button.
  EXPECT_FALSE(page_can_pick(PickState{0, {}, true, 3}, {row("x", false)}));
}

TEST(PickBar, ToggleAndStart) {
  PickState s;
  // The state starts at kPickOff, so the toggle goes through pick_start and sets the mode as well
  // as the mark.
  pick_toggle(s, 1, row("card"));
  EXPECT_EQ(s.kind, 1);
  pick_start(s, 0, row("doc"));  // another kind drops the cards
  ASSERT_EQ(s.picked.size(), 1u);
  EXPECT_EQ(s.picked[0].path, "doc");
  pick_start(s, 0, row("doc"));  // picked once only
  EXPECT_EQ(s.picked.size(), 1u);
  pick_toggle(s, 0, row("doc"));
  EXPECT_TRUE(s.picked.empty());
  EXPECT_EQ(s.kind, 0);  // still picking, with nothing picked
  pick_clear(s);
  EXPECT_EQ(s.kind, kPickOff);
}

TEST(PickBar, ClicksOnMaterials) {
  std::vector<DocRef> page{row("a"), row("b"), row("c"), row("d"), row("e")};
  PickState s;
  EXPECT_FALSE(pick_click(s, page, page[1], false, false));  // not picking: the material opens
  EXPECT_FALSE(pick_click(s, page, page[1], false, true));
  EXPECT_TRUE(pick_click(s, page, page[1], true, false));  // ctrl starts picking with it
  EXPECT_EQ(s.kind, 0);
  // The anchor is b at index 1 and the click is at 3. b is already picked, so c and d are added
  // behind it and d comes third.
  EXPECT_TRUE(pick_click(s, page, page[3], false, true));  // shift: b through d
  ASSERT_EQ(s.picked.size(), 3u);
  EXPECT_EQ(s.picked[2].path, "d");
  // Unticking c also makes it the anchor, which the next range depends on.
  EXPECT_TRUE(pick_click(s, page, page[2], false, false));  // a plain click unpicks
  EXPECT_EQ(s.picked.size(), 2u);
  EXPECT_FALSE(is_picked(s, "c"));
  // The next range starts at the row last clicked on its own, not at the
  // last one picked, and never unticks.
  EXPECT_TRUE(pick_click(s, page, page[4], false, true));  // c through e
  EXPECT_TRUE(is_picked(s, "c"));
  EXPECT_TRUE(is_picked(s, "e"));
  // b and d were left; the range from c to e adds c and e and passes over d, which makes 4.
  EXPECT_EQ(s.picked.size(), 4u);
  EXPECT_TRUE(pick_click(s, page, page[0], false, true));  // from e, the range's end, back to a
  EXPECT_EQ(s.picked.size(), 5u);
  // Ticking all clears the anchor: a shift-click then ticks one row.
  page_pick_toggle(s, 0, page);  // all picked: unticks the page
  EXPECT_TRUE(s.picked.empty());
  // With no anchor left, shift has no range to start from and the click simply ticks d.
  EXPECT_TRUE(pick_click(s, page, page[3], false, true));
  EXPECT_EQ(s.picked.size(), 1u);
}

TEST(PickBar, SynthesisRules) {
  PickState s;
  s.kind = 1;
  // Two cards are picked but only one is plain, so the count falls short and the text explains
  // that synthesis cards are left out.
  s.picked = {row("a"), row("s", true, false, true)};
  EXPECT_EQ(synth_block_reason(s, false, false), "至少勾 2 张卡片，综述卡不算");
  s.picked = {row("a")};
  EXPECT_EQ(synth_block_reason(s, false, false), "至少勾 2 张卡片");
  // A library being tidied is reported ahead of the card count, though one card is still too few.
  EXPECT_EQ(synth_block_reason(s, true, false), "库正在整理，整理完再试。");
  s.picked.clear();
  // 43 plain cards are one over the maximum of 42. The button's own block reason knows no upper
  // bound, so it stays empty, and the refusal comes only from synth_open_refusal.
  for (int i = 0; i < 43; ++i) s.picked.push_back(row("c" + std::to_string(i)));
  EXPECT_FALSE(synth_block_reason(s, false, false));
  EXPECT_EQ(synth_open_refusal(s), "最多 42 张，请少选几张");
  // One of the 43 turns into a synthesis card, which leaves 42 plain ones, exactly the maximum.
  s.picked.back().synthesis = true;  // synthesis cards do not count
  EXPECT_FALSE(synth_open_refusal(s));
}

// The cases follow the order of the checks: a capability state picks its text from the table, then
// tidying, too few rows and too many rows are refused in turn.
TEST(PickBar, MakeTopicRefusals) {
  struct Case {
    PickState s;
    std::optional<uint8_t> cap;
    bool tidying;
    std::optional<std::string> want;
  } cases[] = {
      {picking(0, 3), 3, false, "云端暂不支持，稍后再来"},
      {picking(0, 3), std::nullopt, true, "库正在整理，整理完再试。"},
      {picking(0, 1), std::nullopt, false, "至少选 2 份素材"},
      {picking(0, 4, true, 3), std::nullopt, false, "一个专题最多 3 份"},
      {picking(0, 3), std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(make_topic_refusal(c.s, c.cap, c.tidying), c.want);
  auto s = picking(0, 2);
  s.picked.push_back(row("x", false));
  EXPECT_EQ(make_topic_refusal(s, std::nullopt, false), "有一份还没有正文");
  // The row still has no body, yet the answer changes, because conversion is tested first.
  s.picked.back().converting = true;
  EXPECT_EQ(make_topic_refusal(s, std::nullopt, false), "有一份正在转换");
}

TEST(PickBar, QuotedTitles) {
  EXPECT_EQ(quoted_titles({"甲", "乙"}), "《甲》《乙》");
  // The closing number counts all four titles, not the one left out.
  EXPECT_EQ(quoted_titles({"甲", "乙", "丙", "丁"}), "《甲》《乙》《丙》等 4 份");
}

TEST(PickAiMenu, RefusalsAndTheTranslateSubmenu) {
  PickAiInputs in;
  in.actions = {{0, true}, {1, true}, {2, true}};
  in.make_block[2] = "先选一个专题";
  auto m = pick_ai_menu(in);
  // Three actions, one separator and three make entries.
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[0].label, "AI 翻译");
  ASSERT_EQ(m[0].sub.size(), 8u);
  EXPECT_EQ(m[0].sub[1].label, "英文");
  EXPECT_EQ(m[0].sub[1].arg, "1");
  EXPECT_EQ(m[2].arg, "writing_master");
  EXPECT_TRUE(m[3].separator);
  EXPECT_TRUE(m[4].enabled);
  // The reason in brackets takes the place of the label's trailing ellipsis.
  EXPECT_EQ(m[6].label, "加进专题（先选一个专题）");
  EXPECT_FALSE(m[6].enabled);

  in.process_block = "上一批还在做";
  // The refusal takes the first line and shifts the rest down by one: actions at 1 to 3, the
  // separator at 4, make entries from 5.
  m = pick_ai_menu(in);
  EXPECT_TRUE(m[0].label_only);
  EXPECT_EQ(m[0].label, "上一批还在做");
  EXPECT_TRUE(m[1].sub.empty());  // a plain, disabled 翻译
  for (size_t i = 1; i <= 3; ++i) EXPECT_FALSE(m[i].enabled) << i;
  EXPECT_TRUE(m[5].enabled);  // making is not the processing's to refuse
}

TEST(PickToggleClick, ABusyRowOrAListNotPickedKeepsTheMark) {
  struct Case {
    const char* what;
    uint8_t list_kind;  // what the list is picked for
    bool picked_before, busy;
    bool flips, picked_after;
  } cases[] = {
      {"a plain row is ticked", 0, false, false, true, true},
      {"a picked row is unticked", 0, true, false, true, false},
      {"a converting row is not ticked", 0, false, true, false, false},
      {"a picked row that became busy stays ticked", 0, true, true, false, true},
      {"not picking: nothing is ticked", kPickOff, false, false, false, false},
      {"cards picked: a material is not ticked", 1, false, false, false, false},
  };
  for (const auto& c : cases) {
    PickState s;
    s.kind = c.list_kind;
    DocRef r = row("m", true, c.busy);
    // The held copy is never busy, while the clicked row r may be. That shows the toggle judging
    // by the row as it is listed now, not by the copy taken when it was picked.
    if (c.picked_before) s.picked.push_back(row("m"));
    EXPECT_EQ(pick_toggle_click(s, 0, r), c.flips) << c.what;
    EXPECT_EQ(is_picked(s, "m"), c.picked_after) << c.what;
    EXPECT_EQ(s.kind, c.list_kind) << c.what << ": the click does not change the list's mode";
  }
}

TEST(PickToggleClick, RangesPickAllAndStartsLeaveConvertingRowsOut) {
  std::vector<DocRef> page{row("a"), row("busy", false, true), row("c")};
  PickState s;
  // The busy row is refused, but the mode is on and the anchor is set to it.
  EXPECT_TRUE(pick_click(s, page, page[1], true, false));  // ctrl: picking starts, without the busy row
  EXPECT_EQ(s.kind, 0);
  EXPECT_TRUE(s.picked.empty());
  // pick_click reports that it took the click, not that a mark flipped, so the material does not
  // open even though nothing changed.
  EXPECT_TRUE(pick_click(s, page, page[1], false, false));  // the click is pick mode's; the mark stays
  EXPECT_TRUE(s.picked.empty());
  EXPECT_TRUE(pick_click(s, page, page[0], false, false));
  EXPECT_TRUE(pick_click(s, page, page[2], false, true));  // a through c, the busy row left out
  ASSERT_EQ(s.picked.size(), 2u);
  EXPECT_FALSE(is_picked(s, "busy"));
  EXPECT_TRUE(page_all_picked(s, page)) << "the busy row cannot be picked, so the page is all picked";
  pick_clear(s);
  // pick_clear left the mode off; setting it by hand lets pick-all run on a list already in pick
  // mode.
  s.kind = 0;
  page_pick_toggle(s, 0, page);
  EXPECT_EQ(s.picked.size(), 2u);
  EXPECT_FALSE(is_picked(s, "busy"));
  EXPECT_FALSE(page_can_pick(s, {row("x", false, true)}));
  // Cards and topics follow the same rule through pick_toggle.
  PickState cards;
  pick_toggle(cards, 1, row("card"));
  // The mode is already cards, so this goes to pick_toggle_click, which refuses the converting row
  // although it has a body.
  pick_toggle(cards, 1, row("other", true, true));
  ASSERT_EQ(cards.picked.size(), 1u);
  EXPECT_EQ(cards.picked[0].path, "card");
}

TEST(PickToggleClick, RowsThatBecameBusyAfterBeingPickedHoldTheBar) {
  PickState s;
  s.kind = 0;
  ASSERT_TRUE(pick_toggle_click(s, 0, row("a")));
  // A missing body does not stop this pick, because the materials are not being picked for a
  // topic.
  ASSERT_TRUE(pick_toggle_click(s, 0, row("b", false)));  // no body yet, not converting
  // Builds the bar anew on each call, so it sees what the refresh in between has changed.
  auto ready = [&] {
    auto bs = pick_bar_buttons(s, 0, {});
    return button(bs, "pick-move")->enabled && button(bs, "pick-trash")->enabled;
  };
  ASSERT_TRUE(ready());
  // The next listing: b converts now; a row it does not hold keeps its facts.
  DocRef b = row("b", false, true);
  b.title = "乙（新名）";
  // The listing leaves out a and brings a row that was never picked: the first must keep its facts
  // and the second must not join the picks.
  pick_rows_refresh(s, {b, row("unpicked", true, true)});
  ASSERT_EQ(s.picked.size(), 2u);
  EXPECT_TRUE(s.picked[1].converting);
  EXPECT_EQ(s.picked[1].title, "乙（新名）");
  EXPECT_FALSE(s.picked[0].converting);
  EXPECT_FALSE(is_picked(s, "unpicked"));
  auto bs = pick_bar_buttons(s, 0, {});
  for (const char* id : {"pick-move", "pick-trash"}) {
    EXPECT_FALSE(button(bs, id)->enabled) << id;
    EXPECT_EQ(button(bs, id)->tip, "有一份正在转换，转完再移") << id;
  }
  EXPECT_EQ(process_block_reason(s, {}), "有一份还没有正文、或正在转换");
  // Its mark stays until the conversion ends; then it unticks again.
  EXPECT_FALSE(pick_toggle_click(s, 0, s.picked[1]));
  EXPECT_TRUE(is_picked(s, "b"));
  // The finished row has a body and no conversion, so one refresh clears the move, trash and
  // processing refusals together.
  DocRef done = row("b");
  pick_rows_refresh(s, {done});
  EXPECT_TRUE(ready());
  EXPECT_EQ(process_block_reason(s, {}), std::nullopt);
  EXPECT_TRUE(pick_toggle_click(s, 0, s.picked[1]));
  EXPECT_FALSE(is_picked(s, "b"));
}

}  // namespace
}  // namespace varo_desktop::shell::view
