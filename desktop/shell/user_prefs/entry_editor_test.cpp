/*
 * Drives the preference editor through its state functions, without widgets, and checks what each
 * one returns and leaves in EntryEditor. An opening either fills at once (New) or asks for a read,
 * whose answer must come back with the load_gen of that opening. A save runs in steps:
 * pref_save_plan decides, pref_write_command builds the arguments, pref_write_check verifies the
 * printed row, and pref_save_done settles the editor. The last test sends those commands to the
 * real program. Within a test one editor is reused, so each block depends on the state the block
 * before it left.
 */
#include "desktop/shell/user_prefs/entry_editor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/records/records.h"
#include "desktop/shell/test_library.h"

namespace varo_desktop::shell::user_prefs {
namespace {

using EntryEditorK = PrefTarget::Kind;
const PrefKindInfo* improve() { return settings::pref_kind_lookup("improve"); }

// The slug is "s" whatever target a test has opened. Answers built here are still accepted for
// targets such as "b", so it is the load number that pairs an answer with its opening, not the
// slug.
PrefEntry entry(const std::string& name, std::optional<std::string> content, bool mine = true) {
  return PrefEntry{{name, "s", improve(), mine}, std::move(content)};
}

// Covers one editor's life in order: open, toggle, overtaken reads, read-only and failed entries,
// then the lock while saving.
TEST(PrefEditor, OpeningTogglesAndDropsLateReads) {
  EntryEditor e;
  // Without a kind there is no list to add to, so even New leaves the target empty.
  EXPECT_EQ(pref_open(e, nullptr, {EntryEditorK::New}), OpenStep::Nothing);  // no kind open
  EXPECT_FALSE(e.target);
  EXPECT_EQ(pref_open(e, improve(), {EntryEditorK::New}), OpenStep::Opened);
  // The fill holds texts still to be put into the inputs. It is asserted first because the next
  // line dereferences it.
  ASSERT_TRUE(e.fill);
  EXPECT_TRUE(e.fill->focus);
  // A new entry has nothing to read, so it is Ready without a pref_open_apply.
  EXPECT_EQ(e.loaded.state, EntryLoaded::State::Ready);
  EXPECT_EQ(pref_open(e, improve(), {EntryEditorK::New}),
            OpenStep::Closed);  // the second click folds it away
  EXPECT_FALSE(e.target);

  EXPECT_EQ(pref_open(e, improve(), {EntryEditorK::Edit, "a"}), OpenStep::Read);
  // Keep the number now: opening "b" replaces load_gen, and the late answer has to be played back
  // with the old one.
  uint64_t a = e.load_gen;
  EXPECT_EQ(pref_open(e, improve(), {EntryEditorK::Edit, "b"}), OpenStep::Read);
  uint64_t b = e.load_gen;
  // The return value says whether the answer was taken. A's is refused, and the state stays
  // Loading because B's read is still awaited.
  EXPECT_FALSE(pref_open_apply(e, improve(), a, entry("甲", "A")));  // A's late answer
  EXPECT_EQ(e.loaded.state, EntryLoaded::State::Loading);
  EXPECT_TRUE(pref_open_apply(e, improve(), b, entry("乙", "B")));
  EXPECT_EQ(e.loaded.name, "乙");
  EXPECT_EQ(e.fill->content, "B");
  // The open target is "b". If slugs were compared without case, "B" would count as a second click
  // and give Closed instead of Read.
  EXPECT_EQ(pref_open(e, improve(), {EntryEditorK::Edit, "B"}),
            OpenStep::Read);  // slugs compare byte for byte

  // A built-in entry without content opens read-only with an empty one.
  pref_open(e, improve(), {EntryEditorK::View, "x"});
  // The final false marks the entry as not the user's own, and nullopt stands for content the
  // program did not give.
  pref_open_apply(e, improve(), e.load_gen, entry("内置", std::nullopt, false));
  EXPECT_EQ(e.fill->content, "");
  // A viewed entry takes no typing, so unlike New it does not ask for the focus.
  EXPECT_FALSE(e.fill->focus);
  pref_open(e, improve(), {EntryEditorK::View, "y"});
  // A plain string in place of an entry is the failure text of the read. It carries the current
  // number, so it is applied and ends in Failed.
  pref_open_apply(e, improve(), e.load_gen, std::string("等待超时，已停止，请重试"));
  EXPECT_EQ(e.loaded.state, EntryLoaded::State::Failed);

  // While saving nothing switches or closes.
  e.saving = true;
  // "y" is the open target, so without the saving flag this click would fold the editor away.
  EXPECT_EQ(pref_open(e, improve(), {EntryEditorK::View, "y"}), OpenStep::Nothing);
  EXPECT_EQ(pref_open(e, improve(), {EntryEditorK::New}), OpenStep::Nothing);
  EXPECT_EQ(e.target->slug, "y");
  // Nor does 取消; once the save is over it empties the editor, and an
  // answer of the read before is dropped.
  uint64_t before = e.load_gen;
  // The load number must also stay as it was, because the outcome of the running save is matched
  // by it.
  EXPECT_FALSE(prefs_editor_reset_click(e));
  EXPECT_TRUE(e.target);
  EXPECT_EQ(e.load_gen, before);
  e.saving = false;
  EXPECT_TRUE(prefs_editor_reset_click(e));
  EXPECT_FALSE(e.target);
  // The number was current until the reset. Taking this answer would fill an editor the user has
  // already closed.
  EXPECT_FALSE(pref_open_apply(e, improve(), before, entry("晚到", "x")));
}

TEST(PrefEditor, SavePlansAndCommandLines) {
  EntryEditor e;
  // Saving an edit is planned against the loaded entry, so the read has to be applied before any
  // plan is asked for.
  pref_open(e, improve(), {EntryEditorK::Edit, "oral"});
  pref_open_apply(e, improve(), e.load_gen, entry("口语", "改 {{text}}"));
  // Only what differs goes on the command line: a new name as --name, new content as --bytes with
  // "-" and the text as input. 改 takes 3 bytes, the space 1 and {{text}} 8, which is 12, and the
  // trailing space makes 13.
  struct Case {
    const char* name;
    const char* content;
    SavePlan::Step step;
    std::vector<std::string> args;
    std::optional<std::string> input;
  } cases[] = {
      // only surrounding spaces differ: nothing to write
      {"  口语 ", "改 {{text}}", SavePlan::Step::Close, {}, {}},
      {"口语二",
       "改 {{text}}",
       SavePlan::Step::Write,
       {"prefs", "set", "--json", "--name=口语二", "--", "improve", "oral"},
       std::nullopt},
      // a trailing space changes the content
      {"口语",
       "改 {{text}} ",
       SavePlan::Step::Write,
       {"prefs", "set", "--json", "--bytes=13", "--", "improve", "oral", "-"},
       "改 {{text}} "},
  };
  for (const auto& c : cases) {
    auto p = pref_save_plan(e, improve(), c.name, c.content);
    EXPECT_EQ(p.step, c.step) << c.name;
    // A Close plan has nothing to write, so no command is built from it.
    if (p.step != SavePlan::Step::Write) continue;
    auto cmd = pref_write_command(p.write);
    EXPECT_EQ(cmd.args, c.args) << c.name;
    EXPECT_EQ(cmd.input, c.input) << c.name;
  }
  // While the fill waits it stands for the inputs.
  EXPECT_FALSE(pref_unsaved_name(e, "口语二", "改 {{text}}"));
  // Dropping the fill plays the part of the view having copied it into the inputs. From here the
  // passed texts count as what the user typed.
  e.fill.reset();
  EXPECT_EQ(pref_unsaved_name(e, "口语二 ", "改 {{text}}"), "口语二") << "the typed name, trimmed";
  EXPECT_EQ(pref_unsaved_name(e, "  ", "改 {{text}}"), "口语") << "an emptied name: the entry's";
  // The name is compared after trimming and the content is the loaded one, so leaving now would
  // lose nothing.
  EXPECT_FALSE(pref_unsaved_name(e, " 口语", "改 {{text}}"));

  // New: as typed, bytes of UTF-8, an empty content still announced.
  pref_open(e, improve(), {EntryEditorK::New});
  e.fill.reset();  // the inputs have taken the opening texts
  // Blank name and blank content together count as an untouched new entry.
  EXPECT_FALSE(pref_unsaved_name(e, " ", "\n"));
  // Content alone is worth a warning, and with no name typed a fixed label stands in for it.
  EXPECT_EQ(pref_unsaved_name(e, "", "内容"), "新建的偏好");
  // The name goes out with its spaces, unlike the trimmed comparison used for an edit. The content
  // is three characters of 3 bytes each, hence --bytes=9.
  auto p = pref_save_plan(e, improve(), " 新的 ", "三个字");
  ASSERT_EQ(p.step, SavePlan::Step::Write);
  auto cmd = pref_write_command(p.write);
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"prefs", "new", "--json", "--bytes=9", "--", "improve",
                                                " 新的 ", "-"}));
  // Index 3 is the place after prefs, new and --json.
  EXPECT_EQ(pref_write_command(pref_save_plan(e, improve(), "n", "").write).args[3], "--bytes=0");
  // Removing needs only the target's kind and slug, so no read is applied and the two texts are
  // left empty.
  pref_open(e, improve(), {EntryEditorK::Delete, "oral"});
  EXPECT_EQ(pref_write_command(pref_save_plan(e, improve(), "", "").write).args,
            (std::vector<std::string>{"prefs", "rm", "--json", "--", "improve", "oral"}));
  // A read-only entry has nothing to save, so the button just closes it.
  pref_open(e, improve(), {EntryEditorK::View, "b"});
  EXPECT_EQ(pref_save_plan(e, improve(), "", "").step, SavePlan::Step::Close);
  // The same view that gave Close now gives Nothing: the saving flag outranks the kind of target.
  e.saving = true;
  EXPECT_EQ(pref_save_plan(e, improve(), "", "").step, SavePlan::Step::Nothing);
}

// Covers what happens after the command ran: checking the row it printed, wording a failure, and
// settling the editor.
TEST(PrefEditor, AnswersAndFailureTexts) {
  PrefWrite w{PrefWrite::Kind::Change, improve(), "a"};
  const char* row = R"({"kind":"improve","source":"mine","name":"n","slug":"a"})";
  EXPECT_EQ(pref_write_check(row, w).slug, "a");
  // Each answer departs from the requested write in one field: an unknown kind, another known
  // kind, the wrong source, or a slug in other case. The texts are fragments of the error message.
  struct Bad {
    const char* answer;
    const char* text;
  } bad[] = {
      {R"({"kind":"md2docx","source":"mine","name":"n","slug":"a"})", "写回的条目是认不出的类"},
      {R"({"kind":"summarize","source":"mine","name":"n","slug":"a"})",
       "要写的是 improve 里我的，CLI 报的是 summarize 里的 Mine"},
      {R"({"kind":"improve","source":"builtin","name":"n","slug":"a"})", "CLI 报的是 improve 里的 Builtin"},
      {R"({"kind":"improve","source":"mine","name":"n","slug":"A"})", "要写的是 a，CLI 报的是 A"},
  };
  for (const auto& b : bad) {
    try {
      pref_write_check(b.answer, w);
      // Reached only when the check accepted a wrong answer, since a refusal leaves the try block
      // by exception.
      ADD_FAILURE() << b.answer;
    } catch (const records::ReadError& e) {
      EXPECT_NE(std::string(e.what()).find(b.text), std::string::npos) << e.what();
    }
  }
  // The write still carries the slug "a", yet "zz" passes: for a creation the returned slug is
  // news, not something to compare.
  w.kind = PrefWrite::Kind::Create;  // varo chooses a new entry's slug
  EXPECT_EQ(pref_write_check(R"({"kind":"improve","source":"mine","name":"n","slug":"zz"})", w).slug, "zz");

  // Pairs the error object the program printed, if any, with how the run ended.
  auto failed = [](std::optional<std::string> object, cli::RunError err) {
    return cli::RunFailure{std::move(object), std::move(err)};
  };
  auto exit1 = cli::RunError::exit(1, std::nullopt, "");
  // name_taken gets its own sentence, io_failed shows its trimmed message alone, and the code
  // "pref" puts 没存上： before the message. An empty message or no object gives the general text. A
  // shape error means the answer did not fit, so its details give way to the advice to update.
  struct Text {
    cli::RunFailure f;
    const char* text;
  } texts[] = {
      {failed(R"({"code":"name_taken","message":"x"})", exit1), "这一类里已经有一条叫这个名字了，换个名字。"},
      {failed(R"({"code":"io_failed","message":" 磁盘满了 "})", exit1), "磁盘满了"},
      {failed(R"({"code":"pref","message":"模板必须包含 {{text}} 占位符"})", exit1),
       "没存上：模板必须包含 {{text}} 占位符"},
      {failed(R"({"code":"pref","message":""})", exit1), "没存上，再试一次。"},
      {failed(std::nullopt, exit1), "没存上，再试一次。"},
      {failed(std::nullopt, cli::RunError::shape("要写的是 a，CLI 报的是 A")),
       "可能版本不匹配，请将 varo 更新到最新版"},
  };
  for (const auto& t : texts) EXPECT_EQ(pref_write_failure_text(t.f), t.text);

  EntryEditor e;
  pref_open(e, improve(), {EntryEditorK::New});
  e.saving = true;
  // The save's outcome is tagged with the load number of the opening it was started from.
  uint64_t g = e.load_gen;
  pref_save_done(e, g, std::string("没存上，再试一次。"));
  EXPECT_FALSE(e.saving);
  EXPECT_EQ(e.error, "没存上，再试一次。");
  // The failure before left the number valid, so a second try from the same opening can still be
  // settled with g.
  e.saving = true;
  pref_save_done(e, g, std::nullopt);
  EXPECT_FALSE(e.target);  // success closes
  pref_open(e, improve(), {EntryEditorK::New});
  e.saving = true;
  // The editor was opened again in between, so g no longer fits. Were it taken, the success would
  // close an entry whose own save is still running.
  pref_save_done(e, g, std::nullopt);  // an outcome of an earlier opening is dropped
  EXPECT_TRUE(e.saving);
}

// Create, change and remove against the program itself.
TEST(PrefEditor, WritesRoundTripThroughTheProgram) {
  varo::testing::VaroEnv env;
  EntryEditor e;
  // Runs the planned command directly, so e.saving stays false and the editor can move to the next
  // target between steps.
  auto run = [&](const PrefWrite& w) {
    auto c = pref_write_command(w);
    return env.run(c.args, c.input);
  };
  pref_open(e, improve(), {EntryEditorK::New});
  auto create = pref_save_plan(e, improve(), "我的改写", "改成口语：{{text}}");
  auto made = run(create.write);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The program picks the slug at creation. The steps below reach the entry through this row.
  PrefRow row = pref_write_check(made.out, create.write);
  EXPECT_EQ(row.name, "我的改写");

  pref_open(e, improve(), {EntryEditorK::Edit, row.slug});
  auto shown = env.run(settings::pref_show_args(row));
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  // Without this the editor would still be loading, and the change below would have no entry to be
  // compared with.
  pref_open_apply(e, improve(), e.load_gen, settings::pref_entry_read(shown.out, row));
  EXPECT_EQ(e.loaded.content, "改成口语：{{text}}");
  // Name and content both change here, so one command carries both. The added newline is there to
  // show that trailing white space survives the trip.
  auto change = pref_save_plan(e, improve(), "口语版", "改成口语：{{text}}\n");
  auto changed = run(change.write);
  ASSERT_EQ(changed.exit_code, 0) << changed.err;
  EXPECT_EQ(pref_write_check(changed.out, change.write).name, "口语版");
  // Read back with the row from the creation, which still has the old name, to see what the
  // program really stored.
  auto again = settings::pref_entry_read(env.run(settings::pref_show_args(row)).out, row);
  EXPECT_EQ(again.content, "改成口语：{{text}}\n");

  // The program's refusal reaches the user as its message.
  pref_open(e, improve(), {EntryEditorK::New});
  // The plan does not look for {{text}} in the content; the program does, and refuses.
  auto refused = run(pref_save_plan(e, improve(), "坏的", "没有占位").write);
  EXPECT_NE(refused.exit_code, 0);
  // The error object is on the last line printed, and only its "error" part is handed on.
  auto line = varo::testing::json_lines(refused.out).back();
  cli::RunFailure f{line["error"].dump(), cli::RunError::exit(1, std::nullopt, "")};
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // program's wording free.
  EXPECT_EQ(pref_write_failure_text(f).rfind("没存上：", 0), 0u) << pref_write_failure_text(f);

  pref_open(e, improve(), {EntryEditorK::Delete, row.slug});
  auto remove = pref_save_plan(e, improve(), "", "");
  auto removed = run(remove.write);
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(pref_write_check(removed.out, remove.write).slug, row.slug);
  // Nothing of the user's may remain: the created entry was removed and the refused one must not
  // have been stored.
  for (const auto& r : settings::prefs_list_read(env.run({"prefs", "list", "--json"}).out))
    EXPECT_FALSE(r.mine) << r.slug;
}

}  // namespace
}  // namespace varo_desktop::shell::user_prefs
