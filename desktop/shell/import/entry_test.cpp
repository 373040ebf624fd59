/*
 * Checks the decisions taken before inputs reach the import queue, with no window or real
 * identifier check behind them. The plan functions change the Shell in place, so their tests look
 * at both the returned plan and the page, selection and edits left in the Shell. The link tests
 * cover the trimming of pasted text first, then follow a LinkBox through a submit and the answer
 * that settles it. Those two calls share the box's last_checked, which decides whether the same
 * text is asked about again.
 */
#include "desktop/shell/import/entry.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell {
namespace {

using In = ImportPlan::Inputs;

// The guard runs before anything else in both plan functions, so a refusal returns with the Shell
// untouched. That is why the same Shell can be used for the second call below.
TEST(ImportEntry, BusyLibraryRefusesAndKeepsNothing) {
  struct Case {
    LibraryBusy busy;
    std::optional<std::string> notice;
  } cases[] = {
      {{true, false}, kImportWhileMoving},
      {{false, true}, kImportWhileTidying},
      {{true, true}, kImportWhileMoving},  // the move is told first
      {{false, false}, std::nullopt},
  };
  for (const auto& c : cases) {
    Shell s;
    // Any page other than Import will do here; a wrong switch would then be visible.
    s.page = Page::Cards;
    auto plan = import_paths_plan(s, c.busy, LibraryState::Open, true);
    EXPECT_EQ(plan.refused, c.notice);
    if (c.notice) {
      EXPECT_EQ(plan.inputs, In::Drop);
      EXPECT_FALSE(plan.go);
      EXPECT_EQ(s.page, Page::Cards);  // no switch
      auto open = open_import_plan(s, c.busy, LibraryState::Open);
      EXPECT_EQ(open.refused, c.notice);
      EXPECT_FALSE(open.pick_files);
      EXPECT_EQ(s.page, Page::Cards);
    }
  }
}

// Only Open and Other get as far as the page switch. The remaining states return earlier, so go
// stays empty and the Shell stays on Home, where a new one starts. Failed differs from Opening
// only in asking for the library to be opened again.
TEST(ImportEntry, InputsWaitDropOrGoByTheLibrarysState) {
  struct Case {
    LibraryState library;
    In inputs;
    bool reopen, switched;
  } cases[] = {
      {LibraryState::Open, In::Intake, false, true},   {LibraryState::Other, In::Intake, false, true},
      {LibraryState::Opening, In::Park, false, false}, {LibraryState::Failed, In::Park, true, false},
      {LibraryState::Unset, In::Drop, false, false},
  };
  for (const auto& c : cases) {
    Shell s;
    auto plan = import_paths_plan(s, {}, c.library, true);
    EXPECT_EQ(plan.inputs, c.inputs) << int(c.library);
    EXPECT_EQ(plan.reopen, c.reopen) << int(c.library);
    EXPECT_EQ(plan.go.has_value(), c.switched) << int(c.library);
    EXPECT_EQ(s.page, c.switched ? Page::Import : Page::Home) << int(c.library);
  }
}

TEST(ImportEntry, ADropFoldsTheTicksOfAnotherPageAndSaysSo) {
  Shell s;
  s.page = Page::Cards;
  // Values up to 2 mean that a selection exists, and 255 is what a fold leaves. The plan compares
  // the value before and after the switch, so the notice appears only if the switch really folded
  // something.
  s.pick_kind = 1;
  auto plan = import_paths_plan(s, {}, LibraryState::Open, true);
  EXPECT_EQ(s.page, Page::Import);
  EXPECT_EQ(s.pick_kind, 255);
  EXPECT_EQ(plan.notice, kPickFoldedAfterSwitch);
  EXPECT_EQ(plan.inputs, In::Intake);

  // Already on the Import page: the shorter word.
  Shell here;
  here.page = Page::Import;
  here.pick_kind = 0;
  // Going to the page already shown still folds its ticks, but nothing was switched, so the notice
  // must not speak of a switch.
  EXPECT_EQ(import_paths_plan(here, {}, LibraryState::Open, true).notice, kPickFolded);

  // Paths handed over without a gesture leave the ticks alone.
  Shell quiet;
  quiet.page = Page::Materials;
  quiet.pick_kind = 0;
  // With interactive false the page changes but pick_kind stays 0, so the comparison finds no fold
  // and no notice is given.
  auto handed = import_paths_plan(quiet, {}, LibraryState::Open, false);
  EXPECT_EQ(quiet.page, Page::Import);
  EXPECT_EQ(quiet.pick_kind, 0);
  EXPECT_FALSE(handed.notice);
}

TEST(ImportEntry, UnsavedEditsStayWithoutTheDiscardQuestion) {
  struct Case {
    Page page;
    // The index into Shell::unsaved: 0 for recipes, 1 for settings, 2 for the document. The
    // settings edits count only while pref_editor_open is set, hence the extra flag.
    int editor;
    bool pref_open;
  } cases[] = {{Page::Recipes, 0, false}, {Page::Document, 2, false}, {Page::Settings, 1, true}};
  for (const auto& c : cases) {
    Shell s;
    s.page = c.page;
    s.pref_editor_open = c.pref_open;
    s.unsaved[c.editor] = "草稿";
    // Although this is a gesture, the unsaved edits make the switch a quiet one: it goes through
    // at once and the draft stays in its slot.
    auto plan = import_paths_plan(s, {}, LibraryState::Open, true);
    EXPECT_EQ(s.page, Page::Import) << int(c.page);
    EXPECT_FALSE(s.discard_prompt) << int(c.page);
    ASSERT_TRUE(plan.go);
    EXPECT_FALSE(plan.go->parked);
    EXPECT_EQ(s.unsaved[c.editor], "草稿");
    EXPECT_EQ(plan.inputs, In::Intake);
  }
  // The open-Import command is a switch like any other: it asks first, and
  // opens no file dialog over the question.
  Shell s;
  s.page = Page::Recipes;
  s.unsaved[0] = "草稿";
  // This command never asks for a quiet switch, so the same kind of draft now parks it. The parked
  // switch keeps pick_files false even though the library is open.
  auto open = open_import_plan(s, {}, LibraryState::Open);
  ASSERT_TRUE(open.go);
  EXPECT_TRUE(open.go->parked);
  EXPECT_TRUE(s.discard_prompt);
  EXPECT_FALSE(open.pick_files);
}

// Unlike dropped files, the command switches the page whatever state the library is in; the state
// decides only about the file dialog.
TEST(ImportEntry, OpenImportChoosesFilesOnlyWithALibraryOpen) {
  for (auto [library, dialog] : {std::pair{LibraryState::Open, true},
                                 {LibraryState::Opening, false},
                                 {LibraryState::Failed, false},
                                 {LibraryState::Unset, false}}) {
    Shell s;
    auto plan = open_import_plan(s, {}, library);
    EXPECT_EQ(s.page, Page::Import) << int(library);
    EXPECT_EQ(plan.pick_files, dialog) << int(library);
  }
}

TEST(ImportEntry, LinkFromText) {
  struct Case {
    const char* text;
    std::optional<std::string> link;
  } cases[] = {
      {"https://example.org/a?b=1", "https://example.org/a?b=1"},
      {"  HTTP://Example.org/X  ", "http://Example.org/X"},  // only the scheme's case is made plain
      {"HtTpS://例子.中国/路径", "https://例子.中国/路径"},
      {"《https://example.org/书》。", "https://example.org/书"},
      {"https://en.wikipedia.org/wiki/Foo_(bar)", "https://en.wikipedia.org/wiki/Foo_(bar)"},
      {"https://en.wikipedia.org/wiki/Foo_(bar))。", "https://en.wikipedia.org/wiki/Foo_(bar)"},
      {"https://example.org/a)", "https://example.org/a"},
      {"[https://example.org/x[1]]", "https://example.org/x[1]"},
      {"https://example.org/a)).", "https://example.org/a"},  // rounds until nothing changes
      {"（https://example.org/a）", "https://example.org/a"},
      {"https://[::1]:8080/", "https://[::1]:8080/"},
      {"https://", std::nullopt},
      {"https:///x", std::nullopt},
      {"https://-x.org", std::nullopt},
      {"(见 https://example.org/a)", std::nullopt},
      {"https://example.org/a\u00a0b", std::nullopt},
      {"mailto:a@example.org", std::nullopt},
      {"(https://example.org/a).", "https://example.org/a"},
      {"「https://example.org/文章」。", "https://example.org/文章"},
      {"“https://example.org/引文”，", "https://example.org/引文"},              // curly quotes too
      {"\xe3\x80\x80https://example.org/\xe3\x80\x80", "https://example.org/"},  // ideographic spaces
      {"https://example.org/a b", std::nullopt},
      {"ftp://example.org/a", std::nullopt},
      {"10.1000/xyz123", std::nullopt},
      {"见 https://example.org/a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(link_from_text(c.text), c.link) << c.text;
  EXPECT_TRUE(link_from_text("https://e.org/" + std::string(2048 - 14, 'a')));
  EXPECT_FALSE(link_from_text("https://e.org/" + std::string(2048 - 13, 'a')));
}

TEST(ImportEntry, LinkBoxChecksATextOnce) {
  using K = LinkSubmit::Kind;
  LinkBox box;
  EXPECT_EQ(link_box_submit(box, " \t ").kind, K::Nothing);
  auto link = link_box_submit(box, "  https://example.org/p  ");
  EXPECT_EQ(link.kind, K::Link);
  EXPECT_EQ(link.text, "https://example.org/p");
  // A link returns before last_checked is written, so submitting the same link again yields it
  // again.
  EXPECT_FALSE(box.last_checked);  // links are not checked

  auto first = link_box_submit(box, " 10.1000/xyz123 ");
  EXPECT_EQ(first.kind, K::Check);
  EXPECT_EQ(first.text, "10.1000/xyz123");
  // The comparison uses the trimmed text, so the spaces around the first submit make no
  // difference.
  EXPECT_EQ(link_box_submit(box, "10.1000/xyz123").kind, K::Nothing);  // no second check
  // Only the latest text is remembered. This check replaces the earlier one, which could then be
  // asked about again.
  EXPECT_EQ(link_box_submit(box, "978-7-111-11111-1").kind, K::Check);
}

TEST(ImportEntry, LinkCheckAnswersApplyToTheTextStillInTheBox) {
  using O = LinkCheckAnswer::Outcome;
  struct Case {
    const char* name;
    O outcome;
    const char* box_text;
    bool take;
    uint8_t hint;
    bool diagnostic;
    // True where settling clears last_checked: after an identifier was taken and after a failed
    // check. A plain "no" keeps it, and so does an answer for edited text, which returns before
    // the outcome is looked at.
    bool asks_again;  // the same text submitted again starts a new check
  } cases[] = {
      {"identifier", O::Identifier, "arXiv:2101.00001", true, 0, false, true},
      {"not one", O::NotIdentifier, "arXiv:2101.00001", false, 1, false, false},
      {"failed", O::Failed, " arXiv:2101.00001 ", false, 2, true, true},
      {"edited meanwhile", O::Identifier, "arXiv:2101.0000", false, 0, false, false},
  };
  for (const auto& c : cases) {
    LinkBox box;
    ASSERT_EQ(link_box_submit(box, "arXiv:2101.00001").kind, LinkSubmit::Kind::Check);
    // The pending check is cleared before the box text is compared, so checking is empty even when
    // the answer is dropped. The failed case has spaces around its text and still matches, because
    // the comparison trims the box text.
    auto r = link_check_settle(box, {"arXiv:2101.00001", c.outcome, "超时"}, c.box_text);
    EXPECT_EQ(r.take, c.take) << c.name;
    EXPECT_EQ(box.hint, c.hint) << c.name;
    EXPECT_FALSE(box.checking) << c.name;
    EXPECT_EQ(r.diagnostic.has_value(), c.diagnostic) << c.name;
    if (r.diagnostic) {
      EXPECT_EQ(*r.diagnostic, "问不到链接框那一串是不是标识：超时");
    }
    // This submit may write last_checked and checking again but leaves the hint alone, so the hint
    // check after it still sees the settled value.
    EXPECT_EQ(link_box_submit(box, "arXiv:2101.00001").kind == LinkSubmit::Kind::Check, c.asks_again)
        << c.name;
    EXPECT_EQ(link_box_hint(box).empty(), c.hint == 0) << c.name;
  }
}

}  // namespace
}  // namespace varo_desktop::shell
