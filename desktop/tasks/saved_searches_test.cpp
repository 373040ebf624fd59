/*
 * Checks how varo's answers are parsed and how SavedState moves between starters and closures. The
 * state tests run no program: they call a starter, keep the generation it hands out, and pass an
 * invented answer to the matching apply function. That lets a test settle runs late, out of order
 * or with an error, and then look at both the state and the returned effects. The end-to-end test
 * instead sends the blocking command bodies to the real varo program on a test library.
 */
#include "desktop/tasks/saved_searches.h"

#include <gtest/gtest.h>

#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"

namespace varo_desktop::tasks {
namespace {

using cli::RunError;

// Each row is parsed on its own; `count` is compared only for rows that parse. Unknown fields such
// as "x" are ignored, while a missing list, a list of the wrong type or a non-text key refuses the
// whole answer.
TEST(SavedSearchAnswers, ListAndSaveAnswersRead) {
  struct Case {
    const char* answer;
    bool ok;
    size_t count;
  } cases[] = {
      {R"({"searches":[]})", true, 0},
      {R"({"searches":[{"key":"K1","name":"量子"}]})", true, 1},
      {R"({"searches":[{"key":"K1","name":"a","unsupported":["year",{"f":1}]},{"key":"K2","name":"b","x":1}]})",
       true, 2},
      {R"({"searches":[{"key":"K1","name":"a"},{"key":"K2"}]})", false, 0},  // no partial list
      {R"({"searches":[{"key":3,"name":"a"}]})", false, 0},
      {R"({"searches":{}})", false, 0},
      {R"({})", false, 0},
      {R"(not json)", false, 0},
  };
  for (const auto& c : cases) {
    auto r = saved_list_parse(c.answer);
    ASSERT_EQ(r.ok(), c.ok) << c.answer;
    if (!r.ok()) {
      // Bad JSON and well-formed JSON of the wrong shape end in the same error kind, so the user
      // reads one message about mismatched versions for both.
      EXPECT_EQ(r.error().kind, RunError::Kind::Shape) << c.answer;
      EXPECT_EQ(cli::run_error_message(r.error(), 3), "可能版本不匹配，请将 varo 更新到最新版");
      continue;
    }
    EXPECT_EQ(r.value().size(), c.count);
  }
  auto with = saved_list_parse(cases[2].answer).value();
  // Entries stay JSON texts: the string year keeps its quotes and the object stays an object, so a
  // reader can tell the two apart.
  EXPECT_EQ(with[0].unsupported, (std::vector<std::string>{R"("year")", R"({"f":1})"}));
  EXPECT_TRUE(with[1].unsupported.empty());

  // The reader asks only that the key is text, so an empty one passes here; the end-to-end test
  // checks separately that a real save gives a non-empty key.
  EXPECT_EQ(saved_key_parse(R"({"key":""})").value(), "");
  EXPECT_EQ(saved_key_parse(R"({"key":"AB12","where":{}})").value(), "AB12");
  for (const char* bad : {R"({"key":7})", R"({"name":"x"})", "[1]", "12"}) {
    auto r = saved_key_parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text, "saved-search save 没回 key");
  }
  // The argument builder passes the name exactly as given, with its spaces; trimming has to happen
  // before this call.
  EXPECT_EQ(saved_save_args("/l", " 名 ", "a b"),
            (std::vector<std::string>{"library", "saved-search", "save", "/l", "--name", " 名 ", "--search",
                                      "a b", "--json"}));
  EXPECT_EQ(saved_trash_restore_args("/l", "K", true),
            (std::vector<std::string>{"library", "saved-search", "restore", "/l", "K", "--json"}));
  EXPECT_EQ(saved_list_args("/l"),
            (std::vector<std::string>{"library", "saved-search", "list", "/l", "--cached", "--json"}));
}

// Builds a list answer from key and name pairs, with `unsupported` left empty.
std::vector<Saved> list_of(std::initializer_list<std::pair<const char*, const char*>> rows) {
  std::vector<Saved> v;
  for (auto [k, n] : rows) v.push_back({k, n, {}});
  return v;
}

TEST(SavedSearchState, TwoReloadsSettledInReverseOrderKeepTheNewer) {
  SavedState s;
  // Without a library the starter returns none, so there is no generation to settle.
  EXPECT_FALSE(saved_list_reload(s, false));
  auto first = saved_list_reload(s, true);
  auto second = saved_list_reload(s, true);
  ASSERT_TRUE(first && second);
  // Starting the second run cancels the first one's token. Cancelling alone is not enough, because
  // the first answer may already be on its way; the generation check below covers that case.
  EXPECT_EQ(first->token->state.load(), cli::CancelToken::Cancel);
  EXPECT_NE(second->token->state.load(), cli::CancelToken::Cancel);
  // The newer answer comes first and is kept; the older one, late, is dropped.
  auto fx = saved_list_apply(s, second->generation, list_of({{"B", "新的"}}));
  EXPECT_TRUE(fx.redraw);
  fx = saved_list_apply(s, first->generation, list_of({{"A", "旧的"}}));
  // No redraw shows that the stale answer was dropped before it touched the state, not applied and
  // then overwritten.
  EXPECT_FALSE(fx.redraw);
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.items[0].name, "新的");
  // The cancelled run's failure of an old generation is never shown either.
  fx = saved_list_apply(s, first->generation, RunError::simple(RunError::Kind::Cancelled));
  EXPECT_EQ(s.list, SavedState::List::Loaded);
  EXPECT_TRUE(fx.stderr_lines.empty());
}

TEST(SavedSearchState, FailuresKeepAShownListOrShowTheMessage) {
  SavedState s;
  auto g = saved_list_reload(s, true);
  auto fx = saved_list_apply(s, g->generation, RunError::simple(RunError::Kind::Timeout));
  EXPECT_EQ(s.list, SavedState::List::Failed);
  EXPECT_EQ(s.failure, "等待超时，已停止，请重试");
  ASSERT_EQ(fx.stderr_lines.size(), 1u);
  // rfind with position 0 tests for a prefix; the error detail that follows it is left open.
  EXPECT_EQ(fx.stderr_lines[0].rfind("保存的搜索没列出来：", 0), 0u);
  g = saved_list_reload(s, true);
  saved_list_apply(s, g->generation, list_of({{"A", "甲"}}));
  // From here a list is already shown, so the same timeout that gave Failed above must leave the
  // state Loaded with its item and use a different stderr line.
  g = saved_list_reload(s, true);
  fx = saved_list_apply(s, g->generation, RunError::simple(RunError::Kind::Timeout));
  EXPECT_EQ(s.list, SavedState::List::Loaded);
  EXPECT_EQ(s.items.size(), 1u);
  EXPECT_EQ(fx.stderr_lines[0].rfind("保存的搜索重问没成，留着上一份：", 0), 0u);
  // The token is released once its run has settled, even when the run failed.
  EXPECT_FALSE(s.list_cancel);
}

TEST(SavedSearchState, TrashRestoreAndTheFilterTheyTouch) {
  SavedState s;
  auto g = saved_list_reload(s, true);
  saved_list_apply(s, g->generation, list_of({{"A", "甲"}, {"B", "乙"}}));
  s.materials_filter = "A";
  EXPECT_FALSE(saved_edit_start(s, false));
  EXPECT_TRUE(saved_edit_start(s, true));
  EXPECT_FALSE(saved_edit_start(s, true)) << "one edit at a time, nothing queued";
  // The name is looked up while the list still holds the search. A plain `true` stands for a
  // successful answer.
  auto fx = saved_trash_restore_apply(s, "A", saved_name(s, "A"), false, true);
  EXPECT_FALSE(s.edit_busy);
  EXPECT_FALSE(s.materials_filter);
  EXPECT_TRUE(fx.materials_reload_top);
  EXPECT_TRUE(fx.reload_list);
  ASSERT_TRUE(fx.notice);
  EXPECT_EQ(fx.notice->text, "「甲」已放进回收站");
  // Comparing an optional with a text also fails when the optional is empty, so this checks that
  // the action exists.
  EXPECT_EQ(fx.notice->action, "取回");
  EXPECT_EQ(fx.notice->restore_key, "A");
  EXPECT_EQ(fx.notice->restore_name, "甲");
  // Another search's trash leaves the filter; an unknown key has no name.
  s.materials_filter = "B";
  fx = saved_trash_restore_apply(s, "Z", saved_name(s, "Z"), false, true);
  EXPECT_EQ(s.materials_filter, "B");
  EXPECT_FALSE(fx.materials_reload_top);
  EXPECT_EQ(fx.notice->text, "「」已放进回收站");
  // The name is passed in instead of looked up: after a reload the trashed search is no longer
  // listed, which is why the notice carries restore_name along with the key.
  fx = saved_trash_restore_apply(s, "A", "甲", true, true);
  EXPECT_EQ(fx.notice->text, "「甲」已取回");
  EXPECT_FALSE(fx.notice->action);
  fx = saved_trash_restore_apply(s, "A", "甲", true, RunError::simple(RunError::Kind::Timeout));
  EXPECT_EQ(fx.notice->text, "等待超时，已停止，请重试");
  // A failed edit reloads as well. A run stopped by the timeout may or may not have made its
  // change, and the fresh list shows which.
  EXPECT_TRUE(fx.reload_list);
}

TEST(SavedSearchState, SavesFollowTheirBox) {
  SavedState s;
  saved_save_box_open(s);
  // Names and queries made only of spaces or tabs count as blank. These refusals must not mark a
  // save as in flight, or the valid start below would fail.
  EXPECT_FALSE(saved_save_start(s, true, "  ", "量子"));
  EXPECT_FALSE(saved_save_start(s, true, "名字", " \t"));
  EXPECT_FALSE(saved_save_start(s, false, "名字", "量子"));
  auto g = saved_save_start(s, true, "名字", "量子");
  ASSERT_TRUE(g);
  EXPECT_FALSE(saved_save_start(s, true, "别的", "量子")) << "a save in flight";
  auto fx = saved_save_apply(s, *g, std::string("K"));
  EXPECT_FALSE(s.save_box_open);
  EXPECT_EQ(s.save_status, "已保存，在素材页「保存的搜索」里打开");
  EXPECT_TRUE(fx.reload_list);
  // A failure for the open box shows in its status line.
  saved_save_box_open(s);
  g = saved_save_start(s, true, "名字", "量子");
  saved_save_apply(s, *g, RunError::shape("saved-search save 没回 key"));
  // The status line shows the user message for the error kind, not the technical text given to
  // RunError::shape.
  EXPECT_EQ(s.save_status, "可能版本不匹配，请将 varo 更新到最新版");
  EXPECT_TRUE(s.save_box_open);
  // Typing in the box takes the message away, once.
  EXPECT_TRUE(saved_name_edited(s));
  EXPECT_FALSE(s.save_status);
  EXPECT_FALSE(saved_name_edited(s)) << "nothing left to take away";
  EXPECT_TRUE(s.save_box_open);
  // Closing the box takes a failed save's message with it.
  g = saved_save_start(s, true, "名字", "量子");
  saved_save_apply(s, *g, RunError::simple(RunError::Kind::Timeout));
  ASSERT_TRUE(s.save_status);
  saved_save_box_close(s);
  EXPECT_FALSE(s.save_status);
  EXPECT_FALSE(s.save_box_open);
  saved_save_box_open(s);
  // The box closed before the answer: success reloads only, failure is a line.
  g = saved_save_start(s, true, "名字", "量子");
  saved_save_box_close(s);
  s.save_status.reset();
  // Closing the box bumped save_generation, so *g is out of date here. The search was still saved,
  // so the list reloads, but no status is written for a box that is gone.
  fx = saved_save_apply(s, *g, std::string("K2"));
  EXPECT_FALSE(s.save_status);
  EXPECT_TRUE(fx.reload_list);
  saved_save_box_open(s);
  // This start succeeds only if the outdated answer above also cleared save_busy; otherwise g
  // would be empty and could not be dereferenced below.
  g = saved_save_start(s, true, "名字", "量子");
  saved_save_box_close(s);
  fx = saved_save_apply(s, *g, RunError::simple(RunError::Kind::Timeout));
  EXPECT_FALSE(s.save_status);
  ASSERT_EQ(fx.stderr_lines.size(), 1u);
  EXPECT_EQ(fx.stderr_lines[0].rfind("保存这次搜索没成（名字框已收起）：", 0), 0u);
}

// Against the real program: save, list, rename, trash, restore.
TEST(SavedSearchEndToEnd, SaveRenameTrashAndRestore) {
  varo_desktop::testing::TestLibrary l;
  ASSERT_TRUE(l.ready());
  varo_desktop::testing::ScopedEnv env(l.env.env);
  auto program = varo::testing::varo_program();
  std::string lib = l.lib.string();
  // The returned key is used for each later step, so the rename and the trip through the recycle
  // bin must keep it unchanged.
  auto key = saved_save_call(lib, "量子笔记", "量子", program);
  ASSERT_TRUE(key.ok()) << cli::run_error_detail(key.error());
  ASSERT_FALSE(key.value().empty());
  auto list = saved_list_read(lib, cli::new_token(), program);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), 1u);
  EXPECT_EQ(list.value()[0].name, "量子笔记");
  EXPECT_EQ(list.value()[0].key, key.value());
  ASSERT_TRUE(saved_rename_call(lib, key.value(), "量子计算", program).ok());
  EXPECT_EQ(saved_list_read(lib, cli::new_token(), program).value()[0].name, "量子计算");
  ASSERT_TRUE(saved_trash_restore_call(lib, key.value(), false, program).ok());
  // A trashed search leaves the list but can still be restored by its key.
  EXPECT_TRUE(saved_list_read(lib, cli::new_token(), program).value().empty());
  ASSERT_TRUE(saved_trash_restore_call(lib, key.value(), true, program).ok());
  EXPECT_EQ(saved_list_read(lib, cli::new_token(), program).value().size(), 1u);
  // The saved search narrows the listing.
  auto listed = l.env.run({"library", "list", lib, "--cached", "--saved", key.value(), "--json"});
  // The listing's total of 1 comes from the test library's own contents and the saved query.
  EXPECT_NE(listed.out.find("\"total\":1"), std::string::npos) << listed.out;
  // An unknown key is varo's error, with its message.
  auto bad = saved_trash_restore_call(lib, "NOSUCHKEY", false, program);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, RunError::Kind::Exit);
}

}  // namespace
}  // namespace varo_desktop::tasks
