/*
 * Pins down the logic behind the word-table controls in settings: reading command answers,
 * building argument lists, wording notes and failures, and sharing one operation slot among the
 * tables. A claim fills the slot with a table, its revision and the kind of operation; a release
 * or a finished re-read empties it. Two counters tie late results to the right place: the revision
 * says which contents a read saw, and the load number says which opening of the editor a note
 * belongs to. The last test covers the related choice of a hotword table for transcription.
 */
#include "desktop/shell/settings/word_tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/records/records.h"
#include "desktop/shell/settings/hotwords.h"

namespace varo_desktop::shell::settings {
namespace {

namespace fs = std::filesystem;
using user_prefs::EntryEditor;
using user_prefs::EntryLoaded;
using user_prefs::PrefTarget;
using K = WordTableOpKind;

// The tests pass this as the kind whose page is open. Putting "translate" or "improve" in its
// place checks that the controls stay off for other kinds.
const PrefKindInfo* hotwords() { return pref_kind_lookup("hotwords"); }

// The editor on an own table, read and idle.
EntryEditor editing(const std::string& slug) {
  EntryEditor e;
  e.target = PrefTarget{PrefTarget::Kind::Edit, slug};
  e.loaded.state = EntryLoaded::State::Ready;
  e.loaded.name = "表";
  // The opening number that later cases count on: a note or a re-read carrying 7 belongs to this
  // editor, while 6 or 9 stands for another opening.
  e.load_gen = 7;
  return e;
}

// The first argument is the JSON error object that the failure texts are read from, the second the
// reason within the exit error. With nullopt for both there is nothing to read, and the text must
// fall back to a plain "try again".
cli::RunFailure failed(std::optional<std::string> object, std::optional<std::string> reason = "pref") {
  return {object, cli::RunError::exit(1, reason, "")};
}

TEST(WordTables, ListKeepsOnlyOwnWellFormedRowsAndTheLaterDuplicate) {
  // One broken row must not cost the user the others, so rows are dropped singly: another kind, a
  // built-in source, a missing active flag, a negative or fractional count, a blank slug, a bare
  // string. The slug " f " is kept with its spaces, since it is a key and not a label. Of the two
  // "a" rows the later wins, giving 12345 and false.
  auto rows = word_tables_read(R"([
    {"kind":"hotwords","source":"mine","slug":"a","entries":3,"active":true},
    {"kind":"translate","source":"mine","slug":"t","entries":1,"active":false},
    {"kind":"hotwords","source":"builtin","slug":"b","entries":1,"active":false},
    {"kind":"hotwords","source":"mine","slug":"c","entries":1},
    {"kind":"hotwords","source":"mine","slug":"d","entries":-1,"active":false},
    {"kind":"hotwords","source":"mine","slug":"e","entries":1.5,"active":false},
    {"kind":"hotwords","source":"mine","slug":"   ","entries":1,"active":false},
    {"kind":"hotwords","source":"mine","slug":" f ","entries":0,"active":false},
    "not a row",
    {"kind":"hotwords","source":"mine","slug":"a","entries":12345,"active":false}])");
  std::map<std::string, WordTableRow> want{{"a", {12345, false}}, {" f ", {0, false}}};
  EXPECT_EQ(rows, want);
  // A top level that is no array is an error, not an empty list; otherwise a changed answer would
  // look like a user without tables.
  EXPECT_THROW(word_tables_read(R"({"rows":[]})"), records::ReadError);
  // Counts are grouped by thousands and the suffix appears just for the active table. A slug that
  // is not listed gives an empty line instead of "0 个词".
  WordTables w{.rows = {{"a", {12345, true}}, {"b", {0, false}}}};
  EXPECT_EQ(word_table_count_line(w, "a"), "12,345 个词 · 翻译时用");
  EXPECT_EQ(word_table_count_line(w, "b"), "0 个词");
  EXPECT_EQ(word_table_count_line(w, "c"), "");
  EXPECT_EQ(word_tables_list_args(),
            (std::vector<std::string>{"prefs", "list", "--kind", "hotwords", "--json"}));
}

TEST(WordTables, TheSlotClaimsOnceAndOnlyImportsMoveRevisions) {
  WordTables w;
  w.note = WordTableNote{"旧", 1, true, K::Switch};
  ASSERT_TRUE(word_table_op_claim(w, "a", K::Switch));
  EXPECT_FALSE(w.note);  // a claim clears the note
  // One slot serves all tables, so "b" is refused while "a" holds it, and the refusal must leave
  // the holder untouched.
  EXPECT_FALSE(word_table_op_claim(w, "b", K::Export));
  EXPECT_EQ(w.op->slug, "a");
  word_table_op_release(w);
  EXPECT_EQ(word_table_rev_of(w, "a"), 0u);  // a switch moves nothing

  // An import moves the revision twice, at the claim and at the release: 0 to 1 to 2. A read begun
  // before or during the import therefore carries a lower number than the finished table and can
  // be told apart as stale. The export that follows just records 2 and leaves it there.
  ASSERT_TRUE(word_table_op_claim(w, "a", K::Import));
  EXPECT_EQ(w.op->revision, 1u);  // bumped before the snapshot
  word_table_op_release(w);
  EXPECT_EQ(word_table_rev_of(w, "a"), 2u);
  ASSERT_TRUE(word_table_op_claim(w, "a", K::Export));
  EXPECT_EQ(w.op->revision, 2u);
  word_table_op_release(w);
  EXPECT_EQ(word_table_rev_of(w, "a"), 2u);
  EXPECT_EQ(word_table_rev_of(w, "never"), 0u);
}

TEST(WordTables, GuardsOfTheSwitchAndTheImportExportButtons) {
  // Each case changes one thing in a state where both guards pass, so a wrong result points to a
  // single condition.
  struct Case {
    const char* name;
    std::function<void(WordTables&, EntryEditor&, const PrefKindInfo*&, bool&)> change;
    bool can_switch, ready;
  };
  // The two guards differ in two rows. A table missing from the list cannot be switched but can
  // still be imported or exported; unsaved edits block import and export but not the switch.
  const Case cases[] = {
      {"idle own table", [](auto&, auto&, auto&, auto&) {}, true, true},
      {"an operation runs",
       [](WordTables& w, auto&, auto&, auto&) {
         // The running operation belongs to another table on purpose: the slot is shared, so it
         // blocks "a" as well.
         w.op = WordTableOp{"other", 0, K::Export};
       },
       false, false},
      {"still reading",
       [](auto&, EntryEditor& e, auto&, auto&) { e.loaded.state = EntryLoaded::State::Loading; }, false,
       false},
      {"saving", [](auto&, EntryEditor& e, auto&, auto&) { e.saving = true; }, false, false},
      {"another kind", [](auto&, auto&, const PrefKindInfo*& k, auto&) { k = pref_kind_lookup("translate"); },
       false, false},
      {"a built-in table",
       [](auto&, EntryEditor& e, auto&, auto&) { e.target->kind = PrefTarget::Kind::View; }, false, false},
      {"not in the list", [](WordTables& w, auto&, auto&, auto&) { w.rows.clear(); }, false, true},
      {"unsaved edits", [](auto&, auto&, auto&, bool& u) { u = true; }, true, false},
  };
  for (const auto& c : cases) {
    // Built anew for each case, because the change function alters all four values in place.
    WordTables w;
    w.rows["a"] = {2, false};
    EntryEditor e = editing("a");
    const PrefKindInfo* open = hotwords();
    bool unsaved = false;
    c.change(w, e, open, unsaved);
    EXPECT_EQ(word_table_can_switch(w, e, open), c.can_switch) << c.name;
    EXPECT_EQ(word_table_ready(w, e, open, unsaved), c.ready) << c.name;
  }
}

TEST(WordTables, TheEditorShowsTheLineOfThisOpeningOnly) {
  struct Case {
    const char* name;
    std::optional<WordTableOp> op;
    std::optional<WordTableNote> note;
    bool unsaved;
    const char* line;
    const char* switch_note;
    bool error;
  };
  // The cases fix an order of precedence for the import and export line. A running operation on
  // this table comes first, then a note of this opening, then the hint about unsaved edits; the
  // first import case and the import note both have unsaved edits and still don't show the hint.
  // The note with load 6 is silent because the editor is at 7. A failed switch goes to its own
  // field and leaves io_error false.
  const Case cases[] = {
      {"nothing to say", std::nullopt, std::nullopt, false, "", "", false},
      {"unsaved edits", std::nullopt, std::nullopt, true, "先保存改动，再导入或导出", "", false},
      {"importing here", WordTableOp{"a", 1, K::Import}, std::nullopt, true, "正在导入…", "", false},
      {"exporting here", WordTableOp{"a", 0, K::Export}, std::nullopt, false, "正在导出…", "", false},
      // Another table's import: no progress here, and no hint while it runs.
      {"importing elsewhere", WordTableOp{"b", 1, K::Import}, std::nullopt, true, "", "", false},
      {"import note", std::nullopt, WordTableNote{"导入了 1 个新词。", 7, false, K::Import}, true,
       "导入了 1 个新词。", "", false},
      {"failed export", std::nullopt, WordTableNote{"没导出，再试一次。", 7, true, K::Export}, false,
       "没导出，再试一次。", "", true},
      {"an earlier opening", std::nullopt, WordTableNote{"导入了 1 个新词。", 6, false, K::Import}, false, "",
       "", false},
      {"failed switch", std::nullopt, WordTableNote{"没改成，再试一次。", 7, true, K::Switch}, false, "",
       "没改成，再试一次。", false},
      {"a switch note that is no error", std::nullopt, WordTableNote{"x", 7, false, K::Switch}, false, "", "",
       false},
  };
  for (const auto& c : cases) {
    // The table is listed as active in each case, which is why the state checked below is 1
    // throughout.
    WordTables w{.rows = {{"a", {2, true}}}, .op = c.op, .note = c.note};
    auto v = word_table_editor_view(w, editing("a"), hotwords(), c.unsaved);
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(v->io_line, c.line) << c.name;
    EXPECT_EQ(v->switch_note, c.switch_note) << c.name;
    EXPECT_EQ(v->io_error, c.error) << c.name;
    // Worked out from the case itself: true just for an import on "a", so neither the export here
    // nor the import on "b" may set it.
    EXPECT_EQ(v->importing, c.op && c.op->slug == "a" && c.op->kind == K::Import) << c.name;
    EXPECT_EQ(v->state, 1) << c.name;
  }
  WordTables none;
  EXPECT_EQ(word_table_editor_view(none, editing("a"), hotwords(), false)->state,
            -1);  // not listed: neither chosen
  EntryEditor fresh;
  fresh.target = PrefTarget{PrefTarget::Kind::New, ""};
  EXPECT_FALSE(
      word_table_editor_view(none, fresh, hotwords(), false));  // a new table has no switch or buttons
  // Another kind yields no view at all, even with an own table open for editing.
  EXPECT_FALSE(word_table_editor_view(none, editing("a"), pref_kind_lookup("improve"), false));
}

TEST(WordTables, SwitchAnswerIsCheckedAgainstTheTableAsked) {
  // The result is the active flag from the answer, not a sign of success: false on the next line
  // is a valid reply to switching off, and a bad answer throws instead.
  EXPECT_TRUE(word_switch_read(R"({"active":true,"table":"a"})", "a"));
  EXPECT_FALSE(word_switch_read(R"({"active":false,"table":"a"})", "a"));
  // A table that is not a string, such as 3, reads like a missing one and is reported as None. In
  // the same way "yes" is not accepted as a flag and counts as no active.
  struct Case {
    const char* answer;
    const char* text;
  } cases[] = {{R"({"active":true,"table":"b"})", "要的是 \"a\"，回的是 Some(\"b\")"},
               {R"({"active":true})", "要的是 \"a\"，回的是 None"},
               {R"({"active":true,"table":3})", "要的是 \"a\"，回的是 None"},
               {R"({"table":"a"})", "没有 active"},
               {R"({"table":"a","active":"yes"})", "没有 active"}};
  for (const auto& c : cases) {
    try {
      word_switch_read(c.answer, "a");
      // Reached only if the reader accepted the bad answer; without this line a reader that
      // stopped throwing would pass the test.
      ADD_FAILURE() << c.answer;
    } catch (const records::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.answer;
    }
  }
  // The "--" ends the options, so a slug that begins with a dash, like "-x", is taken as a name
  // and not as a flag.
  EXPECT_EQ(word_switch_args("-x", false),
            (std::vector<std::string>{"prefs", "words", "off", "--json", "--", "-x"}));
}

TEST(WordTables, SwitchFailureTexts) {
  // Codes are compared after trimming, as " too_long " shows, and messages are trimmed before
  // display. A message under io_failed is shown bare, one under pref gets the prefix "没改成：", and a
  // blank or missing one falls back to the retry text. An answer of the wrong shape points to a
  // version mismatch and hides the technical detail.
  struct Case {
    cli::RunFailure f;
    const char* text;
  } cases[] = {
      {failed(R"({"code":" too_long ","message":"x"})"), "翻译时用的表已满 20 张，先在别的表上关掉一张。"},
      {failed(R"({"code":"not_found","message":"x"})"), "这张表已经不在了，可能刚在别处删掉。"},
      {failed(R"({"code":"unreadable"})"), "这张表存坏了，删掉重建。"},
      {failed(R"({"code":"io_failed","message":" 磁盘满了 "})"), "磁盘满了"},
      {failed(R"({"code":"io_failed","message":"  "})"), "没改成，再试一次。"},
      {failed(R"({"code":"pref","message":"没找到「a」"})"), "没改成：没找到「a」"},
      {failed(R"({"code":"pref"})"), "没改成，再试一次。"},
      {failed(std::nullopt, std::nullopt), "没改成，再试一次。"},
      {{std::nullopt, cli::RunError::shape("要的是 a")}, "可能版本不匹配，请将 varo 更新到最新版"},
  };
  for (const auto& c : cases) EXPECT_EQ(word_switch_failure_text(c.f), c.text) << c.text;
}

TEST(WordTables, ExportAnswerAndNote) {
  // Non-strings in omitted are dropped, so the 3 between the two names vanishes. Of skipped and
  // lossy just the lengths matter: two entries and one entry become the "2 个" and "1 处" of the
  // note.
  auto a = word_export_read(
      R"({"path":"/h/x.csv","words":1234567,"omitted":["别名",3,"标签"],"skipped":[1,2],"lossy":[{}]})");
  EXPECT_EQ(a.path, "/h/x.csv");
  EXPECT_EQ(a.omitted, (std::vector<std::string>{"别名", "标签"}));
  // The path in the text is the second argument, not a.path, so the caller can pass a shortened
  // form for display.
  EXPECT_EQ(word_export_note(a, "桌面/x.csv"),
            "已导出到 桌面/x.csv（1,234,567 个词）。有 2 个词写不进这种文件，没有导出。"
            "有 1 处再导入时会和现在不同。这种文件不带：别名、标签。");
  // skipped and lossy may be absent and then add no sentence, whereas omitted must be present even
  // when empty, as the bad answers below show.
  auto plain = word_export_read(R"({"path":"p","words":2,"omitted":[]})");
  EXPECT_EQ(word_export_note(plain, "p"), "已导出到 p（2 个词）。");
  struct Case {
    const char* answer;
    const char* text;
  } bad[] = {{R"({"words":2,"omitted":[]})", "没有 path"},
             {R"({"path":"","words":2,"omitted":[]})", "没有 path"},
             {R"({"path":"p","words":-2,"omitted":[]})", "没有 words"},
             {R"({"path":"p","words":2})", "没有 omitted"},
             {R"([1])", "没有 path"}};
  for (const auto& c : bad) {
    try {
      word_export_read(c.answer);
      ADD_FAILURE() << c.answer;
    } catch (const records::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.answer;
    }
  }
  EXPECT_EQ(
      word_export_args("s", "/p.csv", true),
      (std::vector<std::string>{"prefs", "words", "export", "--json", "--replace", "--", "s", "/p.csv"}));
  // Eight arguments with the flag, seven without: leaving out --replace must not shift or drop
  // anything else.
  EXPECT_EQ(word_export_args("s", "/p.csv", false).size(), 7u);
}

TEST(WordTables, ExportFailureTexts) {
  // Unlike the switch, an export answers io_failed with fixed advice to pick another place and
  // does not show the message it was given. Just the pref case passes the message on, behind its
  // own prefix.
  struct Case {
    cli::RunFailure f;
    const char* text;
  } cases[] = {
      {failed(R"({"code":"output_exists","message":"已有"})", "output_exists"),
       "那里已经有同名的文件了，换个名字再导出。"},
      {failed(R"({"code":"io_failed","message":"写不了"})"), "没能写到那里：换个位置再导出试试。"},
      {failed(R"({"code":"invalid_content","message":"x"})"),
       "认不出要存成什么格式：文件名要以 .txt、.csv、.tsv 或 .json 结尾。"},
      {failed(R"({"code":"too_long"})"), "这张热词表太大，没能导出。"},
      {failed(R"({"code":"pref","message":"没找到"})"), "没导出：没找到"},
      {failed(std::nullopt, std::nullopt), "没导出，再试一次。"},
  };
  for (const auto& c : cases) EXPECT_EQ(word_export_failure_text(c.f), c.text) << c.text;
}

TEST(WordTables, SaveDialogNameAndStartFolder) {
  // The table name is trimmed before the extension is added; a blank name leaves the bare
  // extension.
  EXPECT_EQ(word_export_suggested_name("  我的表 "), "我的表.csv");
  EXPECT_EQ(word_export_suggested_name("   "), ".csv");
  auto home = fs::temp_directory_path() /
              ("wt-home-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // The folder name is built from the test seed, which can repeat between runs, so leftovers go
  // first; an old Desktop folder would break the first check.
  fs::remove_all(home);
  fs::create_directories(home);
  // Order of choice: a configured folder, then Desktop under home if it exists, then home itself.
  // The configured folder is returned as given, and with neither a setting nor a home there is no
  // start folder.
  EXPECT_EQ(word_export_start_folder(std::nullopt, home), home);  // no Desktop folder
  fs::create_directories(home / "Desktop");
  EXPECT_EQ(word_export_start_folder(std::nullopt, home), home / "Desktop");
  EXPECT_EQ(word_export_start_folder(fs::path("/exports"), home), fs::path("/exports"));
  EXPECT_EQ(word_export_start_folder(fs::path(), home), std::nullopt);  // an empty setting: no folder
  EXPECT_EQ(word_export_start_folder(std::nullopt, std::nullopt), std::nullopt);
  fs::remove_all(home);

  // The default directory is reported as no setting, which lets the start folder fall through to
  // Desktop. That needs is_default, so an answer without it throws.
  EXPECT_EQ(export_dir_read(R"({"export_dir":"/home/u","is_default":true})"), std::nullopt);
  EXPECT_EQ(export_dir_read(R"({"export_dir":"/data/out","is_default":false})"), fs::path("/data/out"));
  EXPECT_THROW(export_dir_read(R"({"export_dir":"/data/out"})"), records::ReadError);
  EXPECT_THROW(export_dir_read("[]"), records::ReadError);

  std::string sep(1, fs::path::preferred_separator);
  // Just the first folder under home gets its Chinese name, and a trailing slash on home makes no
  // difference. A Desktop deeper down keeps its name. Home is matched by whole path parts:
  // "/home/uv" begins with the same letters as "/home/u" but is left in full.
  EXPECT_EQ(friendly_path("/home/u/Desktop/a.csv", fs::path("/home/u")), "桌面" + sep + "a.csv");
  EXPECT_EQ(friendly_path("/home/u/Documents/x/a.csv", fs::path("/home/u/")),
            "文档" + sep + "x" + sep + "a.csv");
  EXPECT_EQ(friendly_path("/home/u/a/Desktop", fs::path("/home/u")), "a" + sep + "Desktop");
  EXPECT_EQ(friendly_path("/home/uv/a.csv", fs::path("/home/u")), "/home/uv/a.csv");
  EXPECT_EQ(friendly_path("/tmp/a.csv", std::nullopt), "/tmp/a.csv");
}

TEST(WordTables, ImportTallyAndNote) {
  // The rest is pasted right behind the entries array, so it has to bring its own leading comma.
  auto tally = [](const std::string& entries, const std::string& rest = "") {
    return word_import_read(R"({"table":"a","entries":[)" + entries + "]" + rest + "}", "a");
  };
  // A skip without a reason is worded like the reason "empty", so three such entries give one
  // count of 3. In the last case the blank warning and the number 7 are dropped, leaving a, b, c,
  // d and e: the first three are shown, the closing 。 of "a" is cut, and "等 5 处" gives the total.
  struct Case {
    std::string entries, rest;
    const char* note;
  } cases[] = {
      {R"({"outcome":"same"},{"outcome":"same"})", "", "文件里的词表里都有了。"},
      {"", "", "文件里没有词。"},
      {R"({"outcome":"skipped"},{"outcome":"skipped","reason":"empty"},{"outcome":"skipped"})", "",
       "有 3 个没导入：词是空的或有换行。"},
      {R"({"outcome":"added"},{"outcome":"added"},{"outcome":"skipped"},{"outcome":"skipped"},{"outcome":"skipped"})",
       "", "导入了 2 个新词。另有 3 个没导入：词是空的或有换行。"},
      {R"({"outcome":"kept_local","filled":["x"]},{"outcome":"repeated","conflicts":[1]},)"
       R"({"outcome":"repeated"},{"outcome":"skipped","reason":"library_full"})",
       "", "补上了 1 个词缺的内容；有 2 个词和表里写法不同，留了表里的。另有 1 个没导入：这张表满了。"},
      {R"({"outcome":"repeated","filled":[1]})",
       R"(,"warnings":[" a。 ","b",""],"notes":["c","d。。","e",7])",
       "补上了 1 个词缺的内容。a；b；c等 5 处。"},
  };
  for (const auto& c : cases) EXPECT_EQ(word_import_note(tally(c.entries, c.rest)), c.note) << c.entries;

  // Shows how the parts are joined: added and filled share a clause with a comma, conflicts follow
  // after a semicolon, and skipped words get a sentence of their own. That sentence opens with
  // "另有" here, but with plain "有" when nothing comes before it.
  WordTableImportTally mixed{.added = 12, .filled = 3, .conflicts = 2, .library_full = 1};
  EXPECT_EQ(word_import_note(mixed),
            "导入了 12 个新词，补上了 3 个词缺的内容；有 2 个词和表里写法不同，留了表里的。另有 1 "
            "个没导入：这张表满了。");
  EXPECT_EQ(word_import_note({.added = 1234}), "导入了 1,234 个新词。");

  // An unknown outcome rejects the whole answer; skipping such an entry would make the tally
  // quietly too low. An entry without an outcome, or one that is no object, reads as None.
  struct Bad {
    std::string answer;
    const char* text;
  } bad[] = {{R"({"table":"b","entries":[]})", "要的是 \"a\"，回的是 Some(\"b\")"},
             {R"({"table":"a"})", "没有 entries"},
             {R"({"table":"a","entries":[{"outcome":"merged"}]})", "认不出的结果：Some(\"merged\")"},
             {R"({"table":"a","entries":[{"term":"x"}]})", "认不出的结果：None"},
             {R"({"table":"a","entries":[3]})", "认不出的结果：None"}};
  for (const auto& c : bad) {
    try {
      word_import_read(c.answer, "a");
      ADD_FAILURE() << c.answer;
    } catch (const records::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.answer;
    }
  }
  EXPECT_EQ(word_import_args("a", "/f.txt"),
            (std::vector<std::string>{"prefs", "words", "import", "--json", "--", "a", "/f.txt"}));
}

TEST(WordTables, ImportFailureTexts) {
  // The rule narrows the code. With too_long, the rule "entries" means the table is full, while an
  // absent or empty rule means the file is too big. The limit comes from the answer, 50000 giving
  // "50,000", and a missing or negative one falls back to 42,000.
  struct Case {
    cli::RunFailure f;
    const char* text;
  } cases[] = {
      {failed(R"({"code":"invalid_content","rule":"encoding","message":"x"})"),
       "这份文件的编码认不出，用文本编辑器另存为 UTF-8 再导入"},
      {failed(R"({"code":"too_long","rule":"entries","limit":50000})"),
       "这张热词表最多 50,000 个词，已经满了。"},
      {failed(R"({"code":"too_long","rule":"entries"})"), "这张热词表最多 42,000 个词，已经满了。"},
      {failed(R"({"code":"too_long","rule":"entries","limit":-1})"),
       "这张热词表最多 42,000 个词，已经满了。"},
      {failed(R"({"code":"too_long"})"), "这个文件太大了，不像一份词表。"},
      {failed(R"({"code":"too_long","rule":""})"), "这个文件太大了，不像一份词表。"},
      {failed(R"({"code":"invalid_content","message":"x"})"),
       "这个文件导不进来：格式不对。先导出一份看看该怎么写，照着改。"},
      {failed(R"({"code":"pref","message":"没找到"})"), "没导入：没找到"},
      {{std::nullopt, cli::RunError::shape("没有 entries")}, "可能版本不匹配，请将 varo 更新到最新版"},
  };
  for (const auto& c : cases) EXPECT_EQ(word_import_failure_text(c.f), c.text) << c.text;
}

TEST(WordTables, RereadAppliesRestartsOrDrops) {
  // An import held on "a", its re-read started with the revision then.
  auto held = [] {
    WordTables w;
    word_table_op_claim(w, "a", K::Import);
    w.note = WordTableNote{"导入了 1 个新词。", 7, false, K::Import};
    return w;
  };
  {
    WordTables w = held();
    EntryEditor e = editing("a");
    // Revision, slug and opening all match, so the read is applied. It also releases the slot, and
    // releasing an import bumps the revision from 1 to 2.
    EXPECT_EQ(word_table_reread_done(w, e, hotwords(), "a", 1, 7), RereadStep::Apply);
    EXPECT_FALSE(w.op);
    EXPECT_EQ(word_table_rev_of(w, "a"), 2u);
  }
  {
    // The table was left and reopened: read again, the slot stays held.
    WordTables w = held();
    EntryEditor e = editing("a");
    e.load_gen = 9;
    EXPECT_EQ(word_table_reread_done(w, e, hotwords(), "a", 1, 7), RereadStep::Restart);
    EXPECT_TRUE(w.op);
    // The restarted read comes back: the import's note follows the reopened table.
    EXPECT_EQ(word_table_reread_done(w, e, hotwords(), "a", 1, 9), RereadStep::Apply);
    // Notes are shown by opening number, so the note must move from 7 to 9 or the reopened table
    // would not show what the import did.
    EXPECT_EQ(w.note->entry_load, 9u);
  }
  {
    // Another entry is open: release without applying.
    WordTables w = held();
    EntryEditor e = editing("b");
    // The revision still matches, yet the contents belong to "a" and must not land in the editor
    // of "b". The slot is freed all the same, or it would block later operations on other tables
    // too.
    EXPECT_EQ(word_table_reread_done(w, e, hotwords(), "a", 1, 7), RereadStep::Release);
    EXPECT_FALSE(w.op);
  }
  {
    // A stale read (revision moved) drops, and frees only a slot of its table's current revision.
    WordTables w = held();
    EntryEditor e = editing("a");
    // The read saw revision 0 while "a" is at 1. The slot's own snapshot is 1, equal to the
    // current revision, so it is freed, which moves "a" to 2. In the second round the snapshot is
    // 3 against a current 4, so the slot is left to its holder.
    EXPECT_EQ(word_table_reread_done(w, e, hotwords(), "a", 0, 7), RereadStep::Release);
    EXPECT_FALSE(w.op);
    word_table_op_claim(w, "a", K::Import);  // revision 3
    word_table_rev_bump(w, "a");             // 4: the slot's snapshot is older
    EXPECT_EQ(word_table_reread_done(w, e, hotwords(), "a", 0, 7), RereadStep::Drop);
    EXPECT_TRUE(w.op);
  }
}

TEST(Hotwords, TablesAnswersAndChips) {
  const PrefKindInfo* hw = hotwords();
  // The row marked false and the translate row must both fall out, and the two that remain keep
  // the order of the list.
  std::vector<PrefRow> list{{"甲", "jia", hw, true},
                            {"内置", "b", hw, false},
                            {"译", "t", pref_kind_lookup("translate"), true},
                            {"乙", "yi", hw, true}};
  EXPECT_EQ(hotword_tables(list), (std::vector<HotwordTable>{{"甲", "jia"}, {"乙", "yi"}}));
  EXPECT_TRUE(hotword_tables({{"内置", "b", hw, false}}).empty());

  // An explicit null is a proper answer meaning that no table is chosen; a missing key is an
  // error, as the third bad answer shows.
  EXPECT_EQ(transcribe_hotwords_read(R"({"hotwords":null})"), std::nullopt);
  EXPECT_EQ(transcribe_hotwords_read(R"({"hotwords":{"name":"甲","slug":"jia"}})"), "jia");
  // The texts quote the whole answer after the missing field, and a plain string in place of the
  // object is reported as lacking its slug.
  struct Bad {
    const char* answer;
    const char* text;
  } bad[] = {
      {R"({"hotwords":{"name":"甲"}})", "transcribe-hotwords 缺 slug：{\"hotwords\":{\"name\":\"甲\"}}"},
      {R"({"hotwords":"jia"})", "transcribe-hotwords 缺 slug：{\"hotwords\":\"jia\"}"},
      {R"({"other":1})", "transcribe-hotwords 缺 hotwords：{\"other\":1}"},
      {R"([1])", "transcribe-hotwords 缺 hotwords：[1]"}};
  for (const auto& c : bad) {
    try {
      transcribe_hotwords_read(c.answer);
      ADD_FAILURE() << c.answer;
    } catch (const records::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.answer;
    }
  }
  EXPECT_EQ(hotwords_set_args(std::nullopt),
            (std::vector<std::string>{"config", "transcribe-hotwords", "--off", "--json"}));
  EXPECT_EQ(hotwords_set_args("-t"),
            (std::vector<std::string>{"config", "transcribe-hotwords", "--json", "--", "-t"}));

  HotwordsInfo info;
  for (const char* n : {"一", "二", "三", "四", "五"}) info.tables.push_back({n, n});
  // Nine characters, one over the limit: the label keeps eight and adds "…". The cut counts
  // characters, not bytes, since each of these takes three bytes in UTF-8. The slug stays "一".
  info.tables[0].name = "一二三四五六七八九";
  info.current = "五";
  auto chips = hotword_chips(info);
  ASSERT_EQ(chips.size(), 4u);
  EXPECT_EQ(chips[0].label, "一二三四五六七八…");
  EXPECT_EQ(chips[3].table, "五");  // the table in use takes the fourth place
  EXPECT_TRUE(chips[3].current);
  EXPECT_EQ(chips[3].id, "engine-hotwords3");
  // "二" is already among the first four, so no place is given up and "四" returns to the last chip.
  info.current = "二";
  chips = hotword_chips(info);
  EXPECT_EQ(chips[3].table, "四");
  EXPECT_TRUE(chips[1].current);
  info.current.reset();
  for (const auto& c : hotword_chips(info)) EXPECT_FALSE(c.current);
}

}  // namespace
}  // namespace varo_desktop::shell::settings
