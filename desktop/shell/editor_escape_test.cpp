/*
 * Drives the Escape decision on a bare Shell whose fields are set by hand, then checks both the
 * returned outcome and the discard question left in the Shell. A second test carries on to the
 * answer, where dropping the edits releases the parked close. The busy text is tested apart, on
 * path spellings that differ while naming the same document.
 */
#include "desktop/shell/editor_escape.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell {
namespace {

using RS = recipes::RecipesState;

TEST(EditorEscape, EachPageClosesAsksOrHoldsItsEditor) {
  // Close and Hold both take the key without a question; what tells them apart is whether a close
  // comes back. Ask differs from Hold by the question left in the Shell.
  enum class Want { NotTaken, Close, Ask, Hold };
  struct Case {
    const char* name;
    Page page;
    bool doc_open = false, recipe_open = false;
    uint8_t recipe_status = 0;
    EscapeFacts facts{};
    // Index into Shell::unsaved: 0 for the recipe editor, 1 for the writing preference, 2 for the
    // document. -1 means no edits.
    int unsaved = -1;  // the editor holding unsaved edits
    Want want;
    const char* close = "";
  };
  // The home row sets every editor open to show that the page alone decides. The busy document row
  // has unsaved edits too, proving that busy is tested before asking, and the recipe rows with 2,
  // 3 and 4 fix the border between closing and holding.
  const Case cases[] = {
      {"home has no editor", Page::Home, true, true, 0, {true, true, false}, 0, Want::NotTaken},
      {"document page without a document", Page::Document, false, false, 0, {}, -1, Want::NotTaken},
      {"document closes", Page::Document, true, false, 0, {}, -1, Want::Close, kDocCloseAction},
      {"busy document stays", Page::Document, true, false, 0, {true, false, false}, 2, Want::Hold},
      {"changed record asks", Page::Document, true, false, 0, {}, 2, Want::Ask},
      {"another editor's edits do not count",
       Page::Document,
       true,
       false,
       0,
       {},
       0,
       Want::Close,
       kDocCloseAction},
      {"recipes page without the editor", Page::Recipes, false, false, 0, {}, 0, Want::NotTaken},
      {"unchanged recipe closes", Page::Recipes, false, true, 0, {}, -1, Want::Close, kRecipeCloseAction},
      {"changed recipe asks", Page::Recipes, false, true, 0, {}, 0, Want::Ask},
      {"estimating recipe may still close",
       Page::Recipes,
       false,
       true,
       2,
       {},
       -1,
       Want::Close,
       kRecipeCloseAction},
      {"generating recipe holds", Page::Recipes, false, true, 3, {}, 0, Want::Hold},
      {"saving recipe holds", Page::Recipes, false, true, 4, {}, -1, Want::Hold},
      {"settings without an entry open",
       Page::Settings,
       false,
       false,
       0,
       {false, false, false},
       1,
       Want::NotTaken},
      {"unchanged entry closes",
       Page::Settings,
       false,
       false,
       0,
       {false, true, false},
       -1,
       Want::Close,
       kPrefCloseAction},
      {"changed entry asks", Page::Settings, false, false, 0, {false, true, false}, 1, Want::Ask},
      {"saving entry holds", Page::Settings, false, false, 0, {false, true, true}, 1, Want::Hold},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Shell per row, because a question left open by one row would spoil the next.
    Shell s;
    s.page = c.page;
    if (c.doc_open) s.open_doc = "/lib/docs/a/a.md";
    if (c.recipe_open) s.recipe_editor.target = std::make_pair(RS::Edit, std::string("日报"));
    s.recipe_editor.status = c.recipe_status;
    // The test for -1 must come before the cast, which would turn it into a huge index.
    if (c.unsaved >= 0) s.unsaved[static_cast<size_t>(c.unsaved)] = "改过的";
    auto out = editor_escape(s, c.facts);
    switch (c.want) {
      case Want::NotTaken:
        EXPECT_FALSE(out.taken);
        EXPECT_FALSE(out.close);
        EXPECT_FALSE(s.discard_prompt);
        break;
      case Want::Close:
        EXPECT_TRUE(out.taken);
        // ASSERT, because the next line reads through the optional.
        ASSERT_TRUE(out.close);
        EXPECT_EQ(out.close->id, c.close);
        EXPECT_FALSE(s.discard_prompt);
        break;
      case Want::Ask:
        EXPECT_TRUE(out.taken);
        EXPECT_FALSE(out.close) << "the editor stays open behind the question";
        ASSERT_TRUE(s.discard_prompt);
        // The question must name the editor and the item of the unsaved edits, and still carry an
        // action to run later.
        EXPECT_EQ(s.discard_prompt->editor, c.unsaved);
        EXPECT_EQ(s.discard_prompt->item, "改过的");
        ASSERT_TRUE(s.discard_prompt->action);
        break;
      case Want::Hold:
        EXPECT_TRUE(out.taken);
        EXPECT_FALSE(out.close);
        EXPECT_FALSE(s.discard_prompt);
        break;
    }
  }
}

// Covers the way from the question to its answer: Escape parks the close, dropping the edits
// returns it.
TEST(EditorEscape, DroppingTheEditsRunsTheParkedClose) {
  Shell s;
  s.page = Page::Recipes;
  s.recipe_editor.target = std::make_pair(RS::New, std::string());
  s.unsaved[0] = "新建的编排";
  // No close yet, since the new recipe holds unsaved edits.
  ASSERT_FALSE(editor_escape(s, {}).close);
  // Gives back the parked action and clears the edits that caused the question, as the checks
  // below confirm.
  auto a = discard_drop_action(s);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, kRecipeCloseAction);
  EXPECT_FALSE(s.unsaved[0]);
  // With a question already open a second escape changes nothing.
  s.unsaved[0] = "新建的编排";
  editor_escape(s, {});
  // A copy, so it keeps the question as it stood before the second Escape.
  auto first = s.discard_prompt;
  auto again = editor_escape(s, {});
  // The key is still taken, and the close stays behind the question instead of slipping through.
  EXPECT_TRUE(again.taken);
  EXPECT_FALSE(again.close);
  EXPECT_EQ(s.discard_prompt->item, first->item);
}

TEST(BusyText, SourceTextOnlyWhileAVersionOfABusySourceShows) {
  // Backslashes here against forward slashes in the lists below, so a match cannot come from equal
  // strings.
  const std::string src = "C:\\lib\\docs\\论文\\论文.md";
  const std::vector<std::string> versions = {"C:/lib/docs/论文/论文.lint-blog.md",
                                             "C:/lib/docs/论文/论文.zh-en.md"};
  struct Case {
    const char* name;
    bool is_source;
    std::set<std::string> processing;
    std::optional<std::string> reader;
    const char* want;
  };
  // The general text is the fallback, so each of the later rows breaks one condition: a version in
  // the reader, the source among the running paths, or the source flag. The last row lists the
  // very same path as running, leaving the flag as the only reason.
  const Case cases[] = {
      {"version shown while the source runs",
       true,
       {"C:/lib/docs/论文/论文.md"},
       "C:\\lib\\docs\\论文\\论文.zh-en.md",
       kBusySourceText},
      {"repeated and trailing separators",
       true,
       {"C:/lib//docs/论文/论文.md/"},
       "C:/lib/docs/论文//论文.lint-blog.md",
       kBusySourceText},
      {"the body itself shown", true, {"C:/lib/docs/论文/论文.md"}, src, doc_actions::kBusyText},
      {"nothing in the reader", true, {"C:/lib/docs/论文/论文.md"}, std::nullopt, doc_actions::kBusyText},
      {"another document runs",
       true,
       {"C:/lib/docs/别的/别的.md"},
       "C:/lib/docs/论文/论文.zh-en.md",
       doc_actions::kBusyText},
      {"not the source record", false, {src}, "C:/lib/docs/论文/论文.zh-en.md", doc_actions::kBusyText},
  };
  for (const auto& c : cases) {
    BusyDoc d{src, c.is_source, versions};
    // busy_text returns a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(busy_text(d, c.processing, c.reader), c.want) << c.name;
  }
}

}  // namespace
}  // namespace varo_desktop::shell
