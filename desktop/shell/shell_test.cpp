/*
 * Drives the Shell's decisions without a window: each test sets up a Shell, a load slot or a plain
 * input value, calls one function and then checks both the returned answer and the state left
 * behind. Page switches, rail clicks and filter typing share that one Shell, so many cases assign
 * `page` directly to reach a starting point without running a switch first. Load slots are
 * followed through the generation number that a start hands out and a settle must bring back.
 * Parked switches and actions are followed from the question to either answer, keep or drop. The
 * later tests compare chosen banners, dialogs and texts against tables of expected values.
 */
#include "desktop/shell/shell.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace varo_desktop::shell {
namespace {

// Membership alone, for checks where other loads may be listed too. The tables compare whole
// vectors instead, and so fix the order of the loads as well.
bool has(const std::vector<Load>& loads, Load l) {
  return std::find(loads.begin(), loads.end(), l) != loads.end();
}

// The labels and ids are collected in table order and compared as whole vectors, so a moved, added
// or renamed entry fails here.
TEST(ShellRail, TableOrderIdsAndActiveEntries) {
  const auto& t = nav_table();
  std::vector<std::string> labels, ids;
  for (const auto& r : t) {
    labels.push_back(r.label);
    ids.push_back(nav_id(r.page));
  }
  EXPECT_EQ(labels,
            (std::vector<std::string>{"首页", "搜索", "导入", "素材", "卡片", "专题", "编排", "设置"}));
  EXPECT_EQ(ids, (std::vector<std::string>{"nav-home", "nav-search", "nav-import", "nav-library", "nav-cards",
                                           "nav-topics", "nav-recipes", "nav-settings"}));
  std::vector<size_t> seps;
  // The loop runs one index past the last row: with eight entries it also asks about index 8. The
  // function therefore has to accept the row count itself and answer false for it.
  for (size_t i = 0; i < t.size() + 1; ++i)
    if (nav_separator_before(i)) seps.push_back(i);
  EXPECT_EQ(seps, (std::vector<size_t>{3, 6}));  // before 素材 and 编排, none after 设置
  // The detail pages light their list's entry; the Account page lights none.
  struct Case {
    // A page is tested against all rows, and the lit ones are gathered in rail order. Two entries
    // lit at once would give a longer vector and fail, as would a detail page that lights nothing.
    Page current;
    std::vector<Page> lit;
  } cases[] = {{Page::Document, {Page::Materials}},
               {Page::Topic, {Page::Topics}},
               {Page::Account, {}},
               {Page::Cards, {Page::Cards}}};
  for (const auto& c : cases) {
    std::vector<Page> lit;
    for (const auto& r : t)
      if (nav_active(r.page, c.current)) lit.push_back(r.page);
    EXPECT_EQ(lit, c.lit) << static_cast<int>(c.current);
  }
  // The binding lists two alternatives split by a bar. The tooltip shows the ctrl one, written as
  // a key label.
  EXPECT_EQ(search_entry_tip("cmd-k|ctrl-k"), "搜索  Ctrl+K");
}

TEST(ShellRail, SearchEntryTakesItsScopeFromThePageLeft) {
  struct Case {
    Page from;
    uint8_t scope;
  } cases[] = {{Page::Home, 3},     {Page::Import, 3}, {Page::Materials, 0}, {Page::Document, 0},
               {Page::Cards, 1},    {Page::Topics, 2}, {Page::Topic, 2},     {Page::Recipes, 3},
               {Page::Settings, 3}, {Page::Account, 3}};
  for (const auto& c : cases) {
    Shell s;
    s.page = c.from;
    // Pretends that results for scope 3 are already there. From Materials the scope becomes 0,
    // which differs from 3, so the results must follow; from Home it stays 3 and the old results
    // still fit.
    s.search_scope_done = 3;
    auto click = nav_click(s, Page::Search);
    EXPECT_EQ(s.search_scope, c.scope) << static_cast<int>(c.from);
    // The page left is stored as the number of its enum value. 255 is kept for "none", so no page
    // may take that value.
    EXPECT_EQ(s.search_back_page, static_cast<uint8_t>(c.from));
    EXPECT_TRUE(s.search_focus_request);
    EXPECT_EQ(s.page, Page::Search);
    // The results follow only when the scope changed.
    EXPECT_EQ(click.search_refresh, c.scope != 3) << static_cast<int>(c.from);
  }
  // A second click on the Search page only asks for the box's focus.
  Shell s;
  // The scope last searched is still 255 in this Shell, so a plain comparison with scope 1 would
  // ask for a refresh. A click made on the Search page itself has to stop before that comparison,
  // and before the scope is picked anew.
  s.page = Page::Search;
  s.search_scope = 1;
  auto again = nav_click(s, Page::Search);
  EXPECT_FALSE(again.search_refresh);
  EXPECT_EQ(s.search_scope, 1);
  EXPECT_TRUE(s.search_focus_request);
}

// Leaving the Search page: back where it was opened from, a detail page
// exactly as it was (no switch, nothing reloaded), else Home.
TEST(ShellRail, SearchLeaveGoesBackToWhereItCameFrom) {
  // `back` holds raw Page numbers: 3 is Materials, 4 Document, 5 Cards and 7 Topic. Reordering the
  // Page enum changes what these rows mean. Caps leads the loads of the rows that switch because
  // the slot of a fresh Shell was never asked.
  struct Case {
    const char* name;
    uint8_t back;
    bool reader_open;
    Page lands;
    bool direct;
    std::vector<Load> loads;
  } cases[] = {
      {"opened from the rail at start", 255, false, Page::Home, false, {Load::Caps, Load::Home}},
      {"from the Materials list", 3, false, Page::Materials, false, {Load::Caps, Load::Materials}},
      {"from a document", 4, false, Page::Document, true, {}},
      {"from a topic", 7, false, Page::Topic, true, {}},
      {"from a card being read", 5, true, Page::Cards, true, {}},
      {"from the Cards list", 5, false, Page::Cards, false, {Load::Caps, Load::Cards}},
  };
  for (const auto& c : cases) {
    Shell s;
    s.page = Page::Search;
    s.search_back_page = c.back;
    s.card_reader_open = c.reader_open;
    // The kept topic and the document's way back are set for every row, so the rows differ only in
    // the page to return to and in the open card reader.
    s.kept_topic = "/l/topics/t";
    s.doc_back = std::make_pair(Page::Materials, uint8_t{0});
    // The direct return cannot go through shell_go_to: entering Cards there closes the reading
    // pane, and entering a page other than Search may drop `doc_back`. Number 5 thus gives two
    // results, direct with the reader open and a normal switch with it closed.
    auto leave = search_leave(s);
    EXPECT_EQ(s.page, c.lands) << c.name;
    EXPECT_EQ(leave.direct, c.direct) << c.name;
    EXPECT_EQ(leave.go.loads, c.loads) << c.name;
    // The remembered page is used up by the return. Were it left in place, a later leave could go
    // back to a page from an earlier visit.
    EXPECT_EQ(s.search_back_page, 255) << c.name;
    EXPECT_EQ(s.card_reader_open, c.reader_open) << c.name << ": the card stays open when it was";
    if (c.direct) {
      EXPECT_TRUE(s.doc_back) << c.name << ": the document keeps where it goes back to";
    }
  }
}

// Opening a material over unsaved edits asks first; the question holds the
// opening itself, so that dropping the edits opens that very material.
TEST(ShellPageSwitch, OpeningAMaterialWaitsForUnsavedEdits) {
  // Only the editor that belongs to the current page counts. Edits under index 2 hold the Document
  // page but not the Materials page, and those under index 1 count only while the preference
  // editor is open.
  struct Case {
    const char* name;
    Page page;
    int unsaved;  // the editor with edits, -1 none
    bool pref_editor_open;
    bool waits;
  } cases[] = {
      {"the record editor, another material opened beside it", Page::Document, 2, false, true},
      {"a recipe being written", Page::Recipes, 0, false, true},
      {"a writing preference being edited", Page::Settings, 1, true, true},
      {"the preference editor closed", Page::Settings, 1, false, false},
      {"nothing unsaved", Page::Document, -1, false, false},
      {"a list page", Page::Materials, 2, false, false},
  };
  for (const auto& c : cases) {
    Shell s;
    s.page = c.page;
    s.pref_editor_open = c.pref_editor_open;
    if (c.unsaved >= 0) s.unsaved[static_cast<size_t>(c.unsaved)] = "量子导论";
    EXPECT_EQ(doc_open_guard(s, "/l/docs/b/b.md"), c.waits) << c.name;
    EXPECT_EQ(s.page, c.page) << c.name << ": nothing moves while the question is open";
    ASSERT_EQ(s.discard_prompt.has_value(), c.waits) << c.name;
    // Rows that do not wait must stop here. They have no prompt to read, and an `unsaved` of -1
    // cast to size_t would index far outside the array.
    if (!c.waits) continue;
    EXPECT_EQ(s.discard_prompt->item, "量子导论") << c.name;
    ASSERT_TRUE(s.discard_prompt->action) << c.name;
    EXPECT_EQ(*s.discard_prompt->action, (ParkedAction{"doc-open", "/l/docs/b/b.md"})) << c.name;
    // Dropping the edits hands the opening back.
    auto again = discard_drop_action(s);
    // An assertion rather than an expectation, since the next line dereferences the optional.
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(again->arg, "/l/docs/b/b.md") << c.name;
    // The edits have to be forgotten together with the prompt. Otherwise the replayed opening
    // would meet the same edits and ask again, without end.
    EXPECT_FALSE(s.unsaved[static_cast<size_t>(c.unsaved)]) << c.name;
    EXPECT_FALSE(doc_open_guard(s, "/l/docs/b/b.md")) << c.name << ": then it goes ahead";
  }
  // A question already open holds any further opening.
  Shell s;
  // The leave question alone is enough to hold the opening. The answer is true yet nothing is
  // parked, so this opening is lost rather than replayed later.
  s.leave_prompt = LeaveDialog{};
  EXPECT_TRUE(doc_open_guard(s, "/l/docs/b/b.md"));
  EXPECT_FALSE(s.discard_prompt);
}

TEST(ShellPageSwitch, EachPageStartsItsLoads) {
  struct Case {
    Page target;
    std::vector<Load> loads;
  } cases[] = {
      {Page::Search, {}},
      {Page::Home, {Load::Home}},
      {Page::Import, {}},
      {Page::Materials, {Load::Materials}},
      {Page::Document, {}},
      {Page::Cards, {Load::Cards}},
      {Page::Topics, {Load::Topics}},
      {Page::Recipes, {Load::Recipes}},
      {Page::Settings, {Load::Place, Load::Originals, Load::Backup}},
      {Page::Account, {Load::Account, Load::Caps, Load::Backup, Load::Engine, Load::Policy}},
  };
  for (const auto& c : cases) {
    Shell s;
    // Every row starts from Import, which makes the Import row a switch to the page already shown.
    // Even there the page is set and no load is listed.
    s.page = Page::Import;
    // With the capability list loaded, the general request for it drops out and each row shows
    // only the page's own loads. Account still names Caps, because that page asks for it whatever
    // the slot holds.
    s.slot(Load::Caps).state = LoadSlot::State::Loaded;  // asked before
    auto g = shell_go_to(s, c.target);
    EXPECT_EQ(g.loads, c.loads) << static_cast<int>(c.target);
    EXPECT_EQ(s.page, c.target);
  }
  // The capability list is asked on the first switch, once.
  Shell s;
  auto first = shell_go_to(s, Page::Materials);
  EXPECT_EQ(first.loads, (std::vector<Load>{Load::Caps, Load::Materials}));
  auto account = shell_go_to(s, Page::Account);
  // Two rules can ask for Caps here: the one for a list not asked yet and the Account page's own.
  // The result must name it once, or the second start would cancel the first.
  EXPECT_EQ(std::count(account.loads.begin(), account.loads.end(), Load::Caps), 1);
  // The Topic page loads only a kept topic.
  EXPECT_FALSE(has(shell_go_to(s, Page::Topic).loads, Load::Topic));
  // A kept topic is what makes the Topic load possible. The page is set by hand so that the switch
  // below is a real one, from the list to its topic.
  s.kept_topic = "/lib/topics/t";
  s.page = Page::Topics;
  EXPECT_TRUE(has(shell_go_to(s, Page::Topic).loads, Load::Topic));
}

TEST(ShellPageSwitch, ScrollPositionsAndTheWayBack) {
  Shell s;
  s.page = Page::Materials;
  // The three offsets are stored up front, so any change seen below comes from the switches.
  // Materials and Cards are each left and entered without losing theirs.
  s.scrolls[Page::Materials] = 300;
  s.scrolls[Page::Cards] = 120;
  s.scrolls[Page::Home] = 80;
  shell_go_to(s, Page::Cards);
  shell_go_to(s, Page::Materials);
  EXPECT_EQ(s.scroll(Page::Materials), 300);  // lists keep their place
  EXPECT_EQ(s.scroll(Page::Cards), 120);
  shell_go_to(s, Page::Home);
  EXPECT_EQ(s.scroll(Page::Home), 0);  // Home always from the top
  // Search keeps the way back of a detail page; any other page drops it.
  s.doc_back = std::make_pair(Page::Materials, uint8_t{0});
  // The trip through Search must keep `doc_back`, since search_leave can return straight to the
  // document, which still needs to know where its own way back leads.
  shell_go_to(s, Page::Search);
  EXPECT_TRUE(s.doc_back.has_value());
  shell_go_to(s, Page::Cards);
  EXPECT_FALSE(s.doc_back.has_value());
}

TEST(ShellPageSwitch, PickModeImportAndCards) {
  Shell s;
  s.page = Page::Cards;
  // Kind 1 is picking cards. Going from Cards to Cards leaves it on, while going to Topics puts it
  // back to 255 and reports that through `pick_cleared`.
  s.pick_kind = 1;
  EXPECT_FALSE(shell_go_to(s, Page::Cards).pick_cleared);  // same page keeps it
  EXPECT_EQ(s.pick_kind, 1);
  EXPECT_TRUE(shell_go_to(s, Page::Topics).pick_cleared);
  EXPECT_EQ(s.pick_kind, 255);
  // Entering Import closes the drawer and brings its list to the top.
  s.activity_open = true;
  s.activity_focus_item = "x";
  s.activity_scroll = 40;
  s.import_list_scroll = 90;
  auto g = shell_go_to(s, Page::Import);
  EXPECT_TRUE(g.feeder_refresh);
  EXPECT_FALSE(s.activity_open);
  EXPECT_FALSE(s.activity_focus_item);
  EXPECT_EQ(s.activity_scroll, 0);
  EXPECT_EQ(s.import_list_scroll, 0);
  // A switch with `keep` leaves pick mode alone and asks no editor.
  s.page = Page::Document;
  s.pick_kind = 0;
  // Edits under index 2 would park a normal switch away from the Document page. With `keep` the
  // leave check is skipped, so the switch runs and pick kind 0 survives it.
  s.unsaved[2] = "论文";
  auto kept = shell_go_to(s, Page::Import, true);
  EXPECT_FALSE(kept.parked);
  EXPECT_EQ(s.pick_kind, 0);
  // Entering Cards closes a card's reading pane.
  s.card_reader_open = true;
  // Entering Cards asks for the list anyway, so a refresh still owed is settled by the entry and
  // its flag must fall. Left set, it would call for a second load of the same list.
  s.cards_refresh_due = true;
  shell_go_to(s, Page::Cards, true);
  EXPECT_FALSE(s.card_reader_open);
  EXPECT_FALSE(s.cards_refresh_due);
}

// The Cards page fetches a job stopped with its cards in the cloud, unless
// the job carries a notice the user has still to read.
TEST(ShellPageSwitch, TheCardsPageFetchesAJobLeftInTheCloud) {
  // An empty `state` means no job at all. Only the job left in the cloud with an empty notice,
  // entered on the Cards page, gives true; each of the other rows changes one of those conditions.
  struct Case {
    const char* name;
    std::optional<make::MakeState> state;
    std::string notice;
    Page target;
    bool fetch;
  };
  const Case cases[] = {
      {"no job", std::nullopt, "", Page::Cards, false},
      {"left in the cloud", make::MakeState::StoppedLeft, "", Page::Cards, true},
      {"left, with a notice", make::MakeState::StoppedLeft, "网络断了", Page::Cards, false},
      {"running", make::MakeState::Running, "", Page::Cards, false},
      {"another page", make::MakeState::StoppedLeft, "", Page::Topics, false},
  };
  for (const auto& c : cases) {
    Shell s;
    s.page = Page::Home;
    if (c.state) {
      // The job is created first because its state and message live inside the optional.
      s.make.make.emplace();
      s.make.make->state = *c.state;
      s.make.make->message = c.notice;
    }
    EXPECT_EQ(shell_go_to(s, c.target).make_fetch, c.fetch) << c.name;
  }
}

// The 仅本地处理 switch works from the policy as read: not while it is being
// read or changed, and a load started meanwhile does not drop the change.
TEST(ShellPolicy, TheSwitchWaitsForThePolicyAndItsChange) {
  LoadSlot p;
  EXPECT_FALSE(policy_toggle_target(p)) << "never read";
  auto load = load_slot_start(p);
  EXPECT_FALSE(policy_toggle_target(p)) << "being read";
  // The switch offers the opposite of what was read: `local_only` false gives the target true, and
  // after the change is settled with true the target is false.
  load_slot_settle(p, *load, std::string(R"({"lines":[],"local_only":false})"));
  EXPECT_EQ(policy_toggle_target(p), std::optional<bool>(true));
  auto set = policy_set_start(p);
  ASSERT_TRUE(set);
  EXPECT_FALSE(policy_toggle_target(p)) << "being changed";
  // The frozen slot hands out no generation. If a load could start here it would raise the
  // generation, and the answer to the change would then be dropped as late.
  EXPECT_FALSE(load_slot_start(p)) << "a page switch's load waits for the change";
  EXPECT_TRUE(policy_set_settle(p, *set, std::string(R"({"lines":[],"local_only":true})"), ""));
  EXPECT_EQ(policy_toggle_target(p), std::optional<bool>(false));
  EXPECT_TRUE(load_slot_start(p)) << "loads run again";
  // A failed change leaves the policy unread, and the switch waits for a load.
  LoadSlot q;
  load_slot_settle(q, *load_slot_start(q), std::string(R"({"local_only":true})"));
  auto g = policy_set_start(q);
  // One above the current generation belongs to no running change. It must be refused without
  // thawing the slot, because the real answer is still to come.
  EXPECT_FALSE(policy_set_settle(q, *g + 1, std::string("{}"), "")) << "not its answer";
  EXPECT_TRUE(q.frozen);
  // A failed change has to thaw the slot too. Otherwise the slot would refuse each later load and
  // the policy could not be read again.
  EXPECT_TRUE(policy_set_settle(q, *g, cli::RunError::shape("坏了"), "坏了"));
  EXPECT_FALSE(q.frozen);
  EXPECT_EQ(q.state, LoadSlot::State::Failed);
  // After a failure nobody knows which value holds, so there is nothing to take the opposite of.
  EXPECT_FALSE(policy_toggle_target(q));
}

TEST(ShellOpen, TheAccountThePlaceAndTheCapabilitiesAreReadAtOnce) {
  Shell s;
  // The order is part of the check: the account, the place, then the capability list. Page is left
  // at its default, as the result does not depend on it.
  EXPECT_EQ(shell_open_loads(s), (std::vector<Load>{Load::Account, Load::Place, Load::Caps}));
  // Known already: not asked again; the account is always read afresh.
  load_slot_settle(s.slot(Load::Place), *load_slot_start(s.slot(Load::Place)), std::string("{}"));
  // Started but not answered. Loading is already enough to count as asked, so the capability list
  // is left out below while its first request is still running.
  load_slot_start(s.slot(Load::Caps));
  EXPECT_EQ(shell_open_loads(s), std::vector<Load>{Load::Account});
}

// The capability list that was had stays when a reload fails; the first
// failure leaves it unread.
TEST(ShellLoadSlot, TheCapabilityListStaysWhenAReloadFails) {
  LoadSlot c;
  // Asking to keep the shown answer has no effect on an empty slot: there is none to keep, and the
  // failure that follows leaves the slot Failed.
  auto g = load_slot_start(c, true);
  EXPECT_TRUE(load_slot_settle_keeping(c, *g, cli::RunError::shape("断网"), "断网"));
  EXPECT_EQ(c.state, LoadSlot::State::Failed) << "nothing to keep";
  g = load_slot_start(c, true);
  load_slot_settle_keeping(c, *g, std::string(R"({"capabilities":["topic_direct"]})"), "");
  g = load_slot_start(c, true);
  EXPECT_EQ(c.state, LoadSlot::State::Loaded) << "shown while asked again";
  // A wrong generation changes nothing here either, not even the stored error, although this kind
  // of settle would keep the answer.
  EXPECT_FALSE(load_slot_settle_keeping(c, *g + 1, cli::RunError::shape("x"), "x")) << "not its answer";
  EXPECT_TRUE(load_slot_settle_keeping(c, *g, cli::RunError::shape("断网"), "断网"));
  EXPECT_EQ(c.state, LoadSlot::State::Loaded);
  EXPECT_EQ(c.answer, R"({"capabilities":["topic_direct"]})");
  // State Loaded and an error can stand side by side after this settle. Code that reads the slot
  // cannot take a present error to mean that the answer is gone.
  EXPECT_EQ(c.error, std::optional<std::string>("断网"));
  // The token belongs to the load in flight, so settling lets it go even when the load failed. A
  // later start then has no finished run to cancel.
  EXPECT_FALSE(c.token);
}

TEST(ShellPageSwitch, AnActionOverUnsavedEditsWaitsBehindTheDiscardQuestion) {
  Shell s;
  s.page = Page::Recipes;
  const ParkedAction open_other{"recipe-edit-周报", ""};
  EXPECT_FALSE(confirm_leave_editor(s, 0, open_other)) << "nothing unsaved: go on";
  s.unsaved[0] = "日报";
  ASSERT_TRUE(confirm_leave_editor(s, 0, open_other));
  ASSERT_TRUE(s.discard_prompt);
  EXPECT_EQ(s.discard_prompt->item, "日报");
  // The return is still true, so the caller stops, but the first parked action stays in place.
  // There is room for one waiting action, and a later click does not replace it.
  EXPECT_TRUE(confirm_leave_editor(s, 0, {"recipe-pick-blank", ""})) << "a second one is dropped";
  EXPECT_EQ(s.discard_prompt->action, open_other);
  // A switch parked by the page, not an action: the action reader says none.
  EXPECT_FALSE(discard_drop(s)) << "the parked action is not a page switch";
  // The page-switch reader above must leave the prompt untouched when it holds an action. That is
  // why the action can still be taken out here.
  EXPECT_EQ(discard_drop_action(s), open_other);
  EXPECT_FALSE(s.unsaved[0]);
  EXPECT_FALSE(s.discard_prompt);
  EXPECT_EQ(s.page, Page::Recipes);
  // Keeping the edits forgets the action.
  s.unsaved[0] = "日报";
  confirm_leave_editor(s, 0, open_other);
  // Keeping the edits clears only the prompt. The unsaved mark remains, so the next action over
  // this editor asks again.
  discard_keep(s);
  EXPECT_FALSE(discard_drop_action(s));
  EXPECT_EQ(s.unsaved[0], "日报");
}

TEST(ShellRecipeLeave, EditsAskFirstAndAWritingEditorStays) {
  using RS = recipes::RecipesState;
  // The status numbers follow the row names: 2 is an estimate, 3 the AI writing and 4 a save. Only
  // the last two block the click; during an estimate the edits can still be dropped.
  struct Case {
    const char* what;
    RS::Target target;
    const char* typed;  // the name typed, "" none
    uint8_t status;
    RecipeLeave leave;
    bool still_open;
  } cases[] = {
      {"a blank new recipe closes", RS::New, "", 0, RecipeLeave::Closed, false},
      {"a typed new recipe asks", RS::New, "周报", 0, RecipeLeave::Parked, true},
      {"a removal's 取消 closes", RS::Remove, "", 0, RecipeLeave::Closed, false},
      {"an estimate under way: edits still ask", RS::New, "周报", 2, RecipeLeave::Parked, true},
      {"the AI writing: nothing", RS::New, "周报", 3, RecipeLeave::Nothing, true},
      {"a save running: nothing", RS::New, "周报", 4, RecipeLeave::Nothing, true},
  };
  for (const auto& c : cases) {
    Shell s;
    s.page = Page::Recipes;
    recipes::recipe_open(s.recipe_editor, c.target, c.target == RS::Remove ? "日报" : "");
    // An empty name means nothing was typed, and then the input call is skipped. `unsaved` is
    // never filled in this test, so the edits are found in the recipe editor's own state.
    if (*c.typed) recipes::recipe_input_changed(s.recipe_editor, 0, c.typed);
    s.recipe_editor.status = c.status;
    EXPECT_EQ(recipe_leave_click(s, {"recipe-cancel", ""}), c.leave) << c.what;
    EXPECT_EQ(s.recipe_editor.target.has_value(), c.still_open) << c.what;
    EXPECT_EQ(s.discard_prompt.has_value(), c.leave == RecipeLeave::Parked) << c.what;
    if (c.leave == RecipeLeave::Parked) {
      EXPECT_EQ(s.discard_prompt->item, c.typed) << c.what;
      EXPECT_EQ(s.discard_prompt->editor, 0) << c.what;
      // Dropping the edits replays the click, which then closes the editor.
      auto again = discard_drop_action(s);
      ASSERT_TRUE(again) << c.what;
      EXPECT_EQ(again->id, "recipe-cancel");
      // The editor is closed by hand before the replay. The replayed click finds no edits and
      // answers Closed, which it must also do when no recipe is open any more.
      recipes::recipe_editor_close(s.recipe_editor);
      EXPECT_EQ(recipe_leave_click(s, *again), RecipeLeave::Closed) << c.what;
    }
  }
  // A question already open takes the click: it is dropped, the edits stay.
  Shell s;
  recipes::recipe_open(s.recipe_editor, RS::New, "");
  recipes::recipe_input_changed(s.recipe_editor, 0, "周报");
  s.leave_prompt = LeaveDialog{};
  // Parked tells the caller that the click was taken, not that it will be replayed. With the leave
  // question open no discard prompt is made.
  EXPECT_EQ(recipe_leave_click(s, {"recipe-cancel", ""}), RecipeLeave::Parked);
  EXPECT_FALSE(s.discard_prompt);
  EXPECT_TRUE(s.recipe_editor.target);
}

TEST(ShellGroups, AHeadingClickTogglesItsGroupInItsOwnList) {
  Shell s;
  // All steps run on one Shell, so `after` is the whole list so far. A new group joins at the end
  // and a removed one leaves the order of the rest unchanged; a group with an empty name is
  // toggled like any other.
  struct Step {
    uint8_t kind;
    const char* name;
    std::vector<std::pair<uint8_t, std::string>> after;
  } steps[] = {
      {0, "2024", {{0, "2024"}}},
      {1, "2024", {{0, "2024"}, {1, "2024"}}},  // the same name in the Cards list is its own group
      {2, "", {{0, "2024"}, {1, "2024"}, {2, ""}}},
      {0, "2024", {{1, "2024"}, {2, ""}}},  // a second click opens it again
      {2, "", {{1, "2024"}}},
  };
  for (const auto& st : steps) {
    group_toggle_click(s, st.kind, st.name);
    EXPECT_EQ(s.toggled_groups, st.after) << int(st.kind) << " " << st.name;
  }
}

TEST(ShellPageSwitch, UnsavedEditsParkTheSwitchBehindTheDiscardQuestion) {
  Shell s;
  s.page = Page::Recipes;
  s.unsaved[0] = "周报";
  auto g = shell_go_to(s, Page::Home);
  EXPECT_TRUE(g.parked);
  EXPECT_TRUE(g.loads.empty());
  EXPECT_EQ(s.page, Page::Recipes);
  ASSERT_TRUE(s.discard_prompt);
  // The parked switch also has to reach the dialog chain, or the page would stay put with no
  // question on screen.
  EXPECT_EQ(dialog_pick(dialog_candidates(s)), Dialog::Discard);
  EXPECT_EQ(discard_body(s.discard_prompt->item), "「周报」改过还没存。");
  discard_keep(s);
  EXPECT_EQ(s.page, Page::Recipes);
  EXPECT_FALSE(s.discard_prompt);
  // Dropping the edits runs the parked switch.
  shell_go_to(s, Page::Home);
  // Dropping must forget the edits before it runs the switch again. In the other order shell_go_to
  // would find them still there and park a second time.
  auto dropped = discard_drop(s);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(s.page, Page::Home);
  // Only the last load is compared, because in this Shell the capability list was never asked and
  // comes before the Home load.
  EXPECT_EQ(dropped->loads.back(), Load::Home);
  EXPECT_FALSE(s.unsaved[0]);
  EXPECT_FALSE(discard_drop(s));  // nothing parked any more
  // Settings asks its editor even for a switch to itself, and only while
  // the editor is open; without edits the switch closes the editor.
  s.page = Page::Settings;
  s.pref_editor_open = true;
  s.unsaved[1] = "写作偏好";
  // A switch to the same page is not harmless here, since entering Settings closes the preference
  // editor. It therefore needs the same question as leaving.
  EXPECT_TRUE(shell_go_to(s, Page::Settings).parked);
  s.unsaved[1].reset();
  s.settings_subview = 2;
  s.scrolls[Page::Settings] = 50;
  EXPECT_FALSE(shell_go_to(s, Page::Settings).parked);
  EXPECT_FALSE(s.pref_editor_open);
  EXPECT_EQ(s.settings_subview, 0);
  EXPECT_EQ(s.scroll(Page::Settings), 0);
}

TEST(ShellFilters, TypingAbandonsTheLoadAndOnlyTheLastChangeReloads) {
  for (Page list : {Page::Materials, Page::Cards, Page::Topics}) {
    Shell s;
    s.page = list;
    s.materials_page_no = s.cards_page_no = s.topics_page_no = 4;
    s.scrolls[list] = 300;
    // A reference into the Shell's own array, so the checks below see what filter_typed does to
    // the slot.
    auto& slot = s.slot(list_load(list));
    auto g = load_slot_start(slot);
    // Takes its own handle to the token before typing. The slot may let go of its handle when the
    // load is abandoned, and the cancelled state could not be read through it then.
    auto running = slot.token;
    auto first = filter_typed(s, list, "量");
    ASSERT_TRUE(first);
    EXPECT_EQ(running->state.load(), cli::CancelToken::Cancel) << "the load in flight is abandoned at once";
    EXPECT_FALSE(load_slot_settle(slot, *g, std::string("{}"), "")) << "and its answer is dropped";
    EXPECT_EQ(s.scroll(list), 0);
    uint32_t page_no = list == Page::Materials ? s.materials_page_no
                       : list == Page::Cards   ? s.cards_page_no
                                               : s.topics_page_no;
    EXPECT_EQ(page_no, 1u);
    auto second = filter_typed(s, list, "量子");
    ASSERT_TRUE(second);
    // Each accepted change returns a newer generation. When the pause after "量" ends, "量子" has
    // already been typed, so the first timer finds itself outdated and only the second one
    // reloads.
    EXPECT_FALSE(filter_settled(s, list, *first));  // typing on within the pause
    EXPECT_TRUE(filter_settled(s, list, *second));
    EXPECT_FALSE(filter_typed(s, list, "量子")) << "the same text changes nothing";
  }
  Shell s;
  EXPECT_FALSE(filter_typed(s, Page::Home, "x"));
}

TEST(ShellLoadSlot, ARetryWaitsForTheLoadRunning) {
  using St = LoadSlot::State;
  // Only Loading refuses the click. A loaded slot may be read again, just like a failed or an
  // untouched one.
  for (auto [state, starts] :
       {std::pair{St::Absent, true}, {St::Loading, false}, {St::Loaded, true}, {St::Failed, true}}) {
    LoadSlot slot;
    slot.state = state;
    EXPECT_EQ(library_load_click(slot), starts) << int(state);
  }
}

TEST(ShellLoadSlot, LateAnswersAreDropped) {
  LoadSlot slot;
  auto g1 = load_slot_start(slot);
  ASSERT_TRUE(g1);
  // Kept aside because the second start puts a new token in the slot; the old one is needed to see
  // that its run was cancelled.
  auto first_token = slot.token;
  auto g2 = load_slot_start(slot);
  ASSERT_TRUE(g2);
  EXPECT_EQ(*g2, *g1 + 1);
  EXPECT_EQ(first_token->state.load(), cli::CancelToken::Cancel);  // the superseded run is abandoned
  EXPECT_FALSE(load_slot_settle(slot, *g1, std::string("old"), ""));
  // A refused answer must leave the state as it is, because the newer load is still on its way.
  EXPECT_EQ(slot.state, LoadSlot::State::Loading);
  EXPECT_TRUE(load_slot_settle(slot, *g2, std::string("new"), ""));
  EXPECT_EQ(slot.answer, "new");
  EXPECT_EQ(slot.state, LoadSlot::State::Loaded);
  // A reset drops the answer on the way; the next start is one higher.
  auto g3 = load_slot_start(slot);
  loader_reset(slot);
  EXPECT_FALSE(load_slot_settle(slot, *g3, std::string("late"), ""));
  EXPECT_EQ(slot.state, LoadSlot::State::Absent);
  // The reset takes a generation of its own. If g3 is 3, the reset moves the slot to 4 and the
  // next start returns 5, so the late answer with 3 matches neither.
  EXPECT_EQ(*load_slot_start(slot), *g3 + 2);
  // A failure keeps its text; a frozen slot starts nothing.
  auto g5 = slot.generation;
  EXPECT_TRUE(load_slot_settle(slot, g5, cli::RunError::simple(cli::RunError::Kind::Timeout), "超时了"));
  EXPECT_EQ(slot.state, LoadSlot::State::Failed);
  EXPECT_EQ(slot.error, "超时了");
  slot.frozen = true;
  EXPECT_FALSE(load_slot_start(slot));
  // A refused start must not raise the generation either. If it did, the answer that the frozen
  // slot waits for would no longer match.
  EXPECT_EQ(slot.generation, g5);
  EXPECT_EQ(slot.state, LoadSlot::State::Failed);
}

TEST(ShellLoadSlot, HomeKeepsItsOverviewUntilTheNewAnswer) {
  LoadSlot slot;
  auto g = load_slot_start(slot, true);
  load_slot_settle(slot, *g, std::string("{\"a\":1}"), "");
  load_slot_start(slot, true);
  EXPECT_EQ(slot.state, LoadSlot::State::Loaded);
  EXPECT_EQ(slot.answer, "{\"a\":1}");
  // A failed one goes back to loading.
  load_slot_settle(slot, slot.generation, cli::RunError::simple(cli::RunError::Kind::Timeout), "x");
  load_slot_start(slot, true);
  EXPECT_EQ(slot.state, LoadSlot::State::Loading);
  EXPECT_FALSE(slot.error);
}

TEST(ShellBanners, ChoiceOrderAndTexts) {
  struct Case {
    const char* name;
    BannerInputs in;
    std::vector<std::string> ids;
  };
  BannerInputs failed_and_blocked;
  failed_and_blocked.failed_version = "2.0";
  failed_and_blocked.blocked = std::make_pair(std::string("2.1"), 2);
  BannerInputs blocked_dismissed;
  blocked_dismissed.blocked = std::make_pair(std::string("2.0"), 1);
  blocked_dismissed.dismissed_version = "2.0";
  // The copy keeps the dismissal of 2.0 while the blocked version becomes 2.1. A dismissal covers
  // just the version it names, so the bar returns.
  BannerInputs blocked_newer = blocked_dismissed;
  blocked_newer.blocked->first = "2.1";
  BannerInputs update_and_tidy = blocked_newer;
  update_and_tidy.tidy_offer = 1;
  update_and_tidy.tidy_unfinished = true;
  BannerInputs safe_and_tidy;
  safe_and_tidy.safe_mode = true;
  safe_and_tidy.tidy_offer = 1;
  safe_and_tidy.tidy_offer_shown = true;
  // Only the unfinished flag is set and `tidy_offer` stays at 2. Until a check has answered, even
  // an unfinished tidy shows no bar.
  BannerInputs tidy_no_answer;
  tidy_no_answer.tidy_unfinished = true;
  BannerInputs tidy_busy;
  // Here the check has answered, unlike in the case above, so the empty result comes from the
  // running operation.
  tidy_busy.tidy_offer = 0;
  tidy_busy.tidy_unfinished = true;
  tidy_busy.operation_running = true;
  const Case cases[] = {
      {"nothing", {}, {}},
      {"failed wins over blocked", failed_and_blocked, {"update-failed"}},
      {"dismissed version", blocked_dismissed, {}},
      {"a newer version shows again", blocked_newer, {"update-blocked"}},
      {"update hides tidy", update_and_tidy, {"update-blocked"}},
      {"safe mode and one more", safe_and_tidy, {"safe-mode", "tidy-offer"}},
      {"no tidy answer yet", tidy_no_answer, {}},
      {"operation running", tidy_busy, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& b : banners_choose(c.in)) ids.push_back(b.id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  // `auto` copies the banner out of the temporary vector. A reference would dangle after this
  // statement.
  auto failed = banners_choose(failed_and_blocked).front();
  EXPECT_EQ(failed.text, "上次更新到 v2.0 没装上。再试一次；还不行就到官网下载安装包。");
  EXPECT_EQ(failed.actions.size(), 1u);  // no installer log, no "看安装日志"
  failed_and_blocked.install_log = true;
  EXPECT_EQ(banners_choose(failed_and_blocked).front().actions.back().label, "看安装日志");
  struct Tail {
    // Kinds 2 and 3 share one ending, while the others each have their own. The text before the
    // ending is the same for all of them, apart from the version.
    int kind;
    const char* tail;
  } tails[] = {{1, "请把 varo 拖进「应用程序」，再从那里打开；或到官网下载新版"},
               {2, "请到官网下载新版，重新安装"},
               {3, "请到官网下载新版，重新安装"},
               {18, "请到官网下载新版安装"},
               {7, "请到官网下载新版"}};
  for (const auto& t : tails) {
    BannerInputs in;
    in.blocked = std::make_pair(std::string("3.0"), t.kind);
    EXPECT_EQ(banners_choose(in).front().text,
              std::string("varo 有新版本 v3.0，但这份不能自动更新：") + t.tail);
  }
  // Safe mode takes the first place, so the tidy bar is the last of the two banners.
  auto tidy = banners_choose(safe_and_tidy).back();
  EXPECT_EQ(tidy.text, "库里有以前收的文档还没按年月分好。");
  ASSERT_TRUE(tidy.close);
  EXPECT_EQ(tidy.close->id, "tidy-later");
  EXPECT_EQ(tidy.close->label, "知道了");
}

TEST(ShellActivity, ChipLabelSectionsAndToggle) {
  struct Case {
    // The number is shown up to 99 and then stays at "99+"; with no items the label has no number
    // at all.
    size_t n;
    const char* label;
  } cases[] = {{0, "任务"}, {1, "任务 1"}, {99, "任务 99"}, {100, "任务 99+"}, {250, "任务 99+"}};
  for (const auto& c : cases) EXPECT_EQ(activity_chip_label(c.n), c.label);
  // The waiting item comes first in the list on purpose. The running section must still lead, with
  // b before c as they came, and a section without items is left out altogether.
  std::vector<ActivityItem> items = {
      {"a", "a.pdf", "", true, {}}, {"b", "b.pdf", "", false, 0.5}, {"c", "c.pdf", "", false, {}}};
  auto sections = activity_sections(items);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].title, "进行中");
  EXPECT_EQ(sections[0].items.size(), 2u);
  EXPECT_EQ(sections[0].items[0].key, "b");
  EXPECT_EQ(sections[1].title, "待处理");
  EXPECT_TRUE(activity_sections({}).empty());
  EXPECT_EQ(activity_sections({items[0]}).size(), 1u);
  Shell s;
  activity_toggle(s);
  EXPECT_TRUE(s.activity_open);
  s.activity_scroll = 200;
  s.activity_focus_item = "b";
  activity_toggle(s);  // closing resets the list to the top
  EXPECT_FALSE(s.activity_open);
  EXPECT_EQ(s.activity_scroll, 0);
  EXPECT_FALSE(s.activity_focus_item);
}

TEST(ShellDialogs, ChainOrderAndTexts) {
  // The candidates are switched off one by one in chain order, so each check shows the next in
  // line. Adding a dialog to the chain must not disturb this order.
  DialogCandidates all;
  all.leave = all.move_running = all.move_pending = all.tidy_plan = all.discard = all.recipe_run = true;
  EXPECT_EQ(dialog_pick(all), Dialog::Leave);
  all.leave = false;
  EXPECT_EQ(dialog_pick(all), Dialog::MoveProgress);
  all.move_running = false;
  EXPECT_EQ(dialog_pick(all), Dialog::MoveConfirm);
  all.move_pending = false;
  EXPECT_EQ(dialog_pick(all), Dialog::TidyConfirm);
  all.tidy_plan = false;
  EXPECT_EQ(dialog_pick(all), Dialog::Discard);
  all.discard = false;
  EXPECT_EQ(dialog_pick(all), Dialog::RecipeRun);
  EXPECT_EQ(dialog_pick({}), Dialog::None);
  // Both a leave and a discard prompt: only the leave dialog shows.
  Shell s;
  s.leave_prompt = LeaveDialog{};
  s.discard_prompt = DiscardPrompt{"x", Page::Home};
  EXPECT_EQ(dialog_pick(dialog_candidates(s)), Dialog::Leave);

  EXPECT_EQ(move_progress_text(std::nullopt, std::nullopt), "正在搬…");
  EXPECT_EQ(move_progress_text(std::make_pair(3, 10), std::nullopt), "正在搬…第 3/10 个");
  EXPECT_EQ(move_progress_text(std::nullopt, std::make_pair(9, 10)), "正在核对…第 9/10 个");
  EXPECT_EQ(tidy_progress_text(0), "正在整理库…");
  EXPECT_EQ(tidy_progress_text(2), "正在整理库…（第 2 步，共 5 步）");
  // The step is limited to the five there are, so 9 reads as step 5. Step 0 means that none has
  // been reported, and the bracket is left out.
  EXPECT_EQ(tidy_progress_text(9), "正在整理库…（第 5 步，共 5 步）");
  struct Body {
    // A count of zero removes its part of the sentence. With 4 and 0 only the folders are named,
    // with 0 and 2 only the originals, and with both zero a general sentence stands in. `left`
    // adds a closing sentence only when it is above zero.
    uint64_t dates, originals, left;
    const char* text;
  } bodies[] = {
      {4, 2, 0,
       "会把 4 个日期文件夹按年、月分好，2 "
       "份原件挪进「原件」文件夹；用不上的原件移进回收站，能找回。中途可以停，再点一次接着做。"},
      {4, 0, 0,
       "会把 4 个日期文件夹按年、月分好；用不上的原件移进回收站，能找回。中途可以停，再点一次接着做。"},
      {0, 2, 1,
       "会把 2 份原件挪进「原件」文件夹；用不上的原件移进回收站，能找回。中途可以停，再点一次接着做。有 1 "
       "处先不动，整理完告诉你原因。"},
      {0, 0, 0, "会把剩下的几步做完；用不上的原件移进回收站，能找回。中途可以停，再点一次接着做。"}};
  for (const auto& b : bodies) EXPECT_EQ(tidy_confirm_body(b.dates, b.originals, b.left), b.text);
  struct Size {
    // Units change at 1024, so 1023 is still given in bytes. 1536 / 1024 gives 1.5 with one
    // decimal, while 150 KB is shown without one.
    uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 字节"},    {1023, "1023 字节"},    {1024, "1.0 KB"},
               {1536, "1.5 KB"}, {150 * 1024, "150 KB"}, {5ull << 30, "5.0 GB"}};
  for (const auto& z : sizes) EXPECT_EQ(size_text(z.bytes), z.text);
}

TEST(ShellLeaveList, BriefListsFiveThenCountsTheRest) {
  EXPECT_EQ(list_brief({}), "");
  EXPECT_EQ(list_brief({"甲", "乙"}), "甲、乙");
  // Seven names give the first five and then 7 - 5 = 2 as the rest. The leave text below must
  // shorten its list in the same way.
  EXPECT_EQ(list_brief({"1", "2", "3", "4", "5", "6", "7"}), "1、2、3、4、5，另有 2 项");
  LeaveDialog d;
  d.reason = LeaveReason::SignOut;
  d.unsaved = {"a", "b", "c", "d", "e", "f", "g"};
  EXPECT_EQ(leave_unsaved_text(d), "这些改过还没存：a、b、c、d、e，另有 2 项。现在退出登录会丢掉这些改动。");
}

TEST(ShellTopics, LayoutArithmetic) {
  // The rows fit a margin of 128 and a content limit of 1200: 800 gives 672, and 1500 stops at
  // 1200. With gaps of 16, two columns are (672 - 16) / 2 = 328 wide and three are (1200 - 32) / 3
  // = 389, rounded down. A single column stops at 390. A window narrower than the margin gives
  // negative sizes but still one column.
  struct Case {
    double width;
    double content;
    int columns, tile;
  } cases[] = {{600, 472, 1, 390}, {1500, 1200, 3, 389}, {800, 672, 2, 328}, {100, -28, 1, -28}};
  for (const auto& c : cases) {
    auto l = topics_layout(c.width);
    EXPECT_EQ(l.content_width, c.content) << c.width;
    EXPECT_EQ(l.columns, c.columns) << c.width;
    EXPECT_EQ(l.tile_width, c.tile) << c.width;
  }
}

TEST(ShellTopics, GroupsPagerAndTexts) {
  using K = std::optional<std::string>;
  // The same key apart in the list makes two groups; an unknown key is its
  // own label and counts its members on the page.
  auto g = topics_group({K("2026-01"), K("2026-01"), K("2025-12"), K("2026-01"), K(), K()},
                        {{"2026-01", "2026 年 1 月", 7}});
  // Groups are runs of neighbouring equal keys: indexes 0-1, 2, 3 and 4-5 make four. Sorting or
  // merging them would break the order of the page.
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].label, "2026 年 1 月");
  // The count comes from the label and covers more than this page: 7 against the two members
  // listed here. Only a key without a label counts its own members.
  EXPECT_EQ(g[0].count, 7u);
  EXPECT_EQ(g[0].members, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(g[1].label, "2025-12");
  EXPECT_EQ(g[1].count, 1u);
  EXPECT_EQ(g[2].label, "2026 年 1 月");
  EXPECT_FALSE(g[3].key);
  EXPECT_FALSE(g[3].count);
  EXPECT_EQ(g[3].members.size(), 2u);
  EXPECT_TRUE(topics_group({}, {}).empty());
  EXPECT_EQ(unreadable_notice(0), "");
  EXPECT_EQ(unreadable_notice(3), "3 处无法读取，未列出");
  EXPECT_FALSE(pager_page(1, 1));
  // Four pages limit the current page to 1 through 4, so 0 becomes 1 and 9 becomes 4. A single
  // page gives no pager at all.
  EXPECT_EQ(pager_page(4, 0), 1u);
  EXPECT_EQ(pager_page(4, 9), 4u);
  EXPECT_EQ(topics_empty_hint(CapAnswer::Unknown),
            "专题由素材做成。暂时确认不了能否做专题，点「重试」再问一次。");
  EXPECT_EQ(topics_empty_hint(CapAnswer::LocalOnly), "专题需云端生成。已设为仅本地处理，可在设置中关闭。");
  // Before the list is loaded the counts passed in are ignored, so no number is shown that might
  // be wrong. Once loaded, even a zero is written out.
  EXPECT_EQ(recipe_tab_labels(false, 3, 4), std::make_pair(std::string("我的"), std::string("内置")));
  EXPECT_EQ(recipe_tab_labels(true, 0, 4), std::make_pair(std::string("我的 (0)"), std::string("内置 (4)")));
}

// The topic choice dialog is one of the chain's dialogs, and a page switch
// drops a pre-run update of a topic the switch leaves.
TEST(ShellDialogs, ATopicUpdateShowsOnItsTopicsPageOnly) {
  Shell s;
  s.page = Page::Topic;
  s.kept_topic = "/lib/topics/书";
  make::BlockContext c;
  c.local_only = false;
  c.caps = {true, false, {"topic_update_direct"}};
  // The remake must really start, or the dialog checks below would have no topic run to show.
  ASSERT_TRUE(make::topic_remake(s.make, c, s.kept_topic).counter);
  EXPECT_EQ(dialog_pick(dialog_candidates(s)), Dialog::TopicDialogs);
  s.leave_prompt = LeaveDialog{};
  EXPECT_EQ(dialog_pick(dialog_candidates(s)), Dialog::Leave) << "the leave question comes first";
  s.leave_prompt.reset();
  shell_go_to(s, Page::Topic, true);
  EXPECT_TRUE(s.make.make) << "the same topic keeps it";
  // Leaving the topic drops the waiting update together with its dialog. Left behind, the dialog
  // would ask about a topic that is no longer on screen.
  shell_go_to(s, Page::Cards);
  EXPECT_FALSE(s.make.make);
  EXPECT_EQ(dialog_pick(dialog_candidates(s)), Dialog::None);
}

// 撤掉这次导入: with something to remove it can go ahead; when every entry
// was changed only 好 closes it and 移到回收站 stays disabled.
TEST(ShellDialogs, MigrationUndoTextsFollowTheCounts) {
  struct Case {
    // `removable` decides the outcome. At zero the body changes, the cancel button reads 好 and the
    // other is disabled; a `kept` of zero is still written into the normal sentence.
    uint64_t removable, kept;
    std::string body, cancel;
    bool ok;
  } cases[] = {
      {3005, 0, "将移到回收站 3005 条，你改过的 0 条留着", "取消", true},
      {2, 3, "将移到回收站 2 条，你改过的 3 条留着", "取消", true},
      {0, 4, "这次导入的 4 条你都改过，都留着", "好", false},
  };
  for (const auto& c : cases) {
    auto t = migrate_undo_dialog_text(c.removable, c.kept);
    EXPECT_EQ(t.title, "撤掉这次导入");
    EXPECT_EQ(t.body, c.body);
    EXPECT_EQ(t.cancel_label, c.cancel);
    EXPECT_EQ(t.ok_label, "移到回收站");
    EXPECT_EQ(t.ok_enabled, c.ok) << c.body;
  }
}

}  // namespace
}  // namespace varo_desktop::shell
