/*
 * Exercises the move machinery from its pure parts up to whole runs on a throwaway library. The
 * first tests check path lookup, the journal's text form, front-matter edits and the
 * recently-opened rows without moving a file. The RepathRun tests then rename a folder and compare
 * the tree before and after, throwing from the step hook to stop a run at a chosen point. Throwing
 * Error stands for a failure the running process undoes itself, while throwing Crash stands for a
 * killed process that leaves its journal for repath_recover or the next repath_run. The step hook
 * is shared by the whole process, so it has to be cleared between tests.
 */
#include "core/library/edit/repath.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/error/library_kinds.h"
#include "core/library/edit/edit.h"
#include "core/library/identity.h"
#include "core/library/index/db.h"
#include "core/library/index/schema.h"
#include "core/library/test_library.h"
#include "testing/record_edits.h"

namespace varo::library {
namespace {

using testing::TestLibrary;

// Reads in binary so that line endings compare byte for byte. A file that can't be opened yields
// an empty string instead of an error, so a missing file shows up as a failed comparison in the
// caller.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file below the root (but .varo) with its content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    // Skips names that start with ".varo" at the library root, where the journal lives. Ledgers
    // such as docs/.varo-batch.jsonl stay in the snapshot because their relative path starts with
    // "docs/".
    if (rel.rfind(".varo", 0) == 0) continue;
    // Folders are recorded too, so an empty folder left behind by a rollback makes two snapshots
    // differ.
    out[rel] = it->is_directory() ? "<dir>" : slurp(it->path());
  }
  return out;
}

TEST(PathMap, LookupByWholeComponents) {
  // docs/A is given twice with different targets; the first pair wins, so docs/A maps to docs/B
  // and docs/Z never appears.
  auto m = PathMap::build({{"docs/A", "docs/B"}, {"docs/A", "docs/Z"}, {"docs/C/x.md", "docs/D/x.md"}});
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // A moved folder carries what lies below it, and leading "./" parts are dropped before the
  // lookup. docs/AB shares letters with docs/A but not a whole component, so it stays unmapped, as
  // does docs, the parent of a moved path.
  const std::vector<Case> cases = {
      {"docs/A", "docs/B"},           {"docs/A/x.md", "docs/B/x.md"}, {"././docs/A/y", "docs/B/y"},
      {"docs/AB/x.md", std::nullopt}, {"docs/C/x.md", "docs/D/x.md"}, {"docs/C/y.md", std::nullopt},
      {"docs", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(m.map(c.in), c.out) << c.in;
  Journal j;
  // A rename through a temporary name, as a change of letter case may need. With `map` empty the
  // lookup falls back to `renames` and applies one step without chaining, giving docs/.tmp/x. Once
  // `map` is filled it takes precedence and leads straight to docs/a/x, and the reverse map goes
  // from there back to docs/A/x.
  j.renames = {{"docs/A", "docs/.tmp"}, {"docs/.tmp", "docs/a"}};
  EXPECT_EQ(PathMap::of_journal(j).map("docs/A/x"), "docs/.tmp/x");
  j.map = {{"docs/A", "docs/a"}};
  EXPECT_EQ(PathMap::of_journal(j).map("docs/A/x"), "docs/a/x");
  EXPECT_EQ(PathMap::reverse_of_journal(j).map("docs/a/x"), "docs/A/x");
}

TEST(Journal, RendersAndParsesBack) {
  Journal j;
  j.committed = true;
  j.forwarded = Forwarded{true, 2};
  j.created_done = true;
  j.renames = {{"docs/A", "docs/B"}};
  j.map = {{"docs/A", "docs/B"}};
  j.created = {{"docs/B/new.md", "正文\n"}};
  // Covers both forms of an entry, absent and present, since a parse that dropped the empty one
  // would shift the entries after it.
  j.ids = {std::nullopt, std::pair<uint64_t, uint64_t>{3, 4}};
  j.made = {"docs/B"};
  j.files = {{"cards/c.md", "before", "after"}};
  const std::string text = journal_render(j);
  // Pins the start of the rendered text, including field order and spacing, not just the round
  // trip.
  EXPECT_EQ(text.rfind("{\n  \"format\": 1,\n  \"committed\": true,", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(journal_parse(text), j);
  EXPECT_THROW(journal_parse("{\"format\":1}"), std::exception);
}

// A journal left by a killed move is read back before anything is undone or finished, so a value the
// writer never writes must stop the recovery instead of being read as something else.
TEST(Journal, ReaderRefusesWhatTheWriterNeverWrites) {
  Journal j;
  j.renames = {{"docs/A", "docs/B"}};
  j.ids = {std::pair<uint64_t, uint64_t>{3, 4}};
  j.made = {"docs/B"};
  // The rows edit the rendered text by exact match, so they depend on the writer's spacing after
  // colons. The first row changes nothing and must parse back to `j`. 4294967296 is one more than
  // a uint32_t holds, so it must be refused and not wrap to 0. The null row renames the real array
  // to "x" to keep the text well-formed JSON, leaving the null as the thing to refuse.
  varo::testing::expect_record_edits<std::exception>(
      journal_render(j),
      {
          {"", "", ""},
          {"\"committed\": false,", "", "missing field `committed`"},
          {"\"format\": 1", "\"format\": -1", "invalid value: integer `-1`"},
          {"\"format\": 1", "\"format\": 4294967296", "invalid value: integer `4294967296`"},
          {"\"made\": [", "\"made\": null, \"x\": [", "invalid type: null"},
          {"\"committed\": false", "\"committed\": false, \"committed\": true",
           "duplicate field `committed`"},
          {"\"from\": \"docs/A\"", "\"from\": 7", "invalid type: integer `7`"},
      },
      [&](const std::string& text) { EXPECT_EQ(journal_parse(text), j); },
      [](const std::exception& e) { return std::string(e.what()); });
}

TEST(FrontMatterEdits, SourcesTable) {
  auto m = PathMap::build({{"docs/A", "docs/B"}});
  struct Case {
    std::string text;
    SourcesRewrite want;
    std::string after;
  };
  // A changed item is written back in double quotes, while its neighbours keep their own spelling
  // and CRLF endings survive. Inline lists, trailing comments, blank lines, a deeper indent and a
  // bare number are reported as Unrecognised, so a caller can stop instead of leaving a stale
  // path. Text without front matter is NoChange, even when its body looks like a sources list.
  const std::vector<Case> cases = {
      {"---\ntitle: x\nsources:\n  - docs/A/a.md\n  - \"docs/C/c.md\"\n---\nbody docs/A\n",
       SourcesRewrite::Changed,
       "---\ntitle: x\nsources:\n  - \"docs/B/a.md\"\n  - \"docs/C/c.md\"\n---\nbody docs/A\n"},
      {"---\r\nsources:\r\n  - 'docs/A/it''s.md'\r\n---\r\n", SourcesRewrite::Changed,
       "---\r\nsources:\r\n  - \"docs/B/it's.md\"\r\n---\r\n"},
      {"---\nsources:\n  - docs/C/c.md\n---\n", SourcesRewrite::NoChange, ""},
      {"---\nsources: [docs/A/a.md]\n---\n", SourcesRewrite::Unrecognised, ""},
      {"---\nsources:\n  - docs/A/a.md # note\n---\n", SourcesRewrite::Unrecognised, ""},
      {"---\nsources:\n\n  - docs/A/a.md\n---\n", SourcesRewrite::Unrecognised, ""},
      {"---\nsources:\n    - docs/A/a.md\n---\n", SourcesRewrite::Unrecognised, ""},
      {"---\nsources:\n  - 12\n---\n", SourcesRewrite::Unrecognised, ""},
      {"no front matter, sources:\n  - docs/A\n", SourcesRewrite::NoChange, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(fm_sources_rewrite(c.text, m, out), c.want) << c.text;
    // `out` is compared for Changed alone; the tests promise nothing about its content for the
    // other two results.
    if (c.want == SourcesRewrite::Changed) {
      EXPECT_EQ(out, c.after);
    }
  }
  // Reading stops at the next key, so `tags` is not taken as a source, and the escaped quote comes
  // back unescaped.
  EXPECT_EQ(fm_sources_read("---\nsources:\n  - a\n  - \"b\\\"q\"\ntags: x\n---\n"),
            (std::vector<std::string>{"a", "b\"q"}));
}

TEST(FrontMatterEdits, SourceFile) {
  // The body repeats the key after the closing fence, to show that reading and setting stay inside
  // the front matter.
  const std::string text = "---\ntitle: T\nsource_file: 'docs/A/source/a.pdf'\n---\nsource_file: body\n";
  EXPECT_EQ(fm_source_file_read(text), "docs/A/source/a.pdf");
  EXPECT_EQ(fm_source_file_set(text, "docs/B/source/a.pdf"),
            "---\ntitle: T\nsource_file: \"docs/B/source/a.pdf\"\n---\nsource_file: body\n");
  // Setting the value already there returns nullopt, which lets a caller skip writing the file.
  EXPECT_EQ(fm_source_file_set("---\nsource_file: \"x\"\n---\n", "x"), std::nullopt);
  EXPECT_EQ(fm_source_file_read("source_file: x\n"), std::nullopt);
  EXPECT_EQ(quote_yaml_value("a\"b\\c\td\n"), "\"a\\\"b\\\\c\\td\\n\"");
}

TEST(OpensForward, RowsFollowByWholeComponents) {
  TestLibrary lib;
  const std::string id = library_identity_load(lib.root()).id;
  Db db = Db::open(":memory:");
  index_schema_ensure(db, lib.root());
  // With A moved to B, the row A becomes B and keeps 5. A/x.md would become B/x.md, which already
  // exists, so the two collapse into one row holding 20 and not 10. AB/y.md must stay, as AB is a
  // different component.
  for (auto [rel, at] : std::vector<std::pair<std::string, int64_t>>{
           {"A/x.md", 10}, {"A", 5}, {"AB/y.md", 7}, {"B/x.md", 20}, {"C/z.md", 30}})
    Stmt(db, "INSERT INTO opens(rel, opened_at) VALUES (?1, ?2)").bind(1, rel).bind(2, at).run();
  Stmt(db, "INSERT OR REPLACE INTO meta(key, value) VALUES ('revision', 41)").run();
  EXPECT_TRUE(opens_forward(db, lib.root(), id, {{"A", "B"}}));
  std::map<std::string, int64_t> rows;
  for (Stmt q(db, "SELECT rel, opened_at FROM opens"); q.step();) rows[q.text(0)] = q.i64(1);
  EXPECT_EQ(rows, (std::map<std::string, int64_t>{{"B", 5}, {"B/x.md", 20}, {"AB/y.md", 7}, {"C/z.md", 30}}));
  EXPECT_EQ(meta_int_get(db, "revision"), 42);
  // The second call finds no rows left under A and reports no change, so forwarding the same move
  // again is harmless to the index.
  EXPECT_FALSE(opens_forward(db, lib.root(), id, {{"A", "B"}}));
  EXPECT_THROW(opens_forward(db, lib.root(), "another-library", {{"C", "D"}}), Error);
}

// Deliberately unrelated to Error and std::exception: thrown from the step hook, it passes through
// repath_run without a live rollback, and the journal stays on disk as after a kill.
struct Crash {};

class RepathRun : public ::testing::Test {
 protected:
  void SetUp() override {
    card_text = "---\ntitle: 卡\nsources:\n  - docs/项目A/Paper/Paper.md\n---\n正文\n";
    lib.doc("项目A", "Paper", "---\ntitle: P\nsource_file: docs/项目A/Paper/source/p.pdf\n---\n# P\n",
            "{\"id\":\"K1\"}");
    lib.file("docs/项目A/Paper/source/p.pdf", "%PDF");
    lib.doc("项目A", "Other", "# O\n");
    lib.file("cards/c.md", card_text);
    lib.folder("docs/2025");
    handle = std::make_shared<LibraryWriteHandle>(lib.root(), nullptr);
  }
  // The hooks capture locals of the test by reference, so one left installed would be called after
  // those locals are gone.
  void TearDown() override { set_repath_fault_hook({}); }
  // docs/2025 exists but "new" does not, so this move also has to make a folder and, on rollback,
  // remove it.
  std::vector<std::pair<fs::path, fs::path>> rename_a() const {
    return {{lib.docs() / "项目A", lib.docs() / "2025" / "new" / "项目B"}};
  }
  TestLibrary lib;
  std::string card_text;
  WriteHandle handle;
};

TEST_F(RepathRun, MovesAndRewritesReferences) {
  // orig.pdf is never created: the value is mapped by its path text, whether or not the file
  // exists.
  const std::string abs_orig = (lib.docs() / "项目A/orig.pdf").string();
  lib.file("docs/项目A/loose.md", "---\nsource_file: \"" + abs_orig + "\"\n---\n");
  lib.file("docs/项目A/outside.md", "---\nsource_file: /elsewhere/x.pdf\n---\n");
  auto r = repath_run(*handle, rename_a(), {{lib.docs() / "2025" / "readme.md", "hi"}}, {});
  // The three edits are the card, Paper.md and loose.md. outside.md names a path outside the
  // library and keeps its bytes, and the created readme.md is not counted as an edit.
  EXPECT_EQ(r.edits, 3u);
  EXPECT_EQ(fm_source_file_read(slurp(lib.docs() / "2025/new/项目B/loose.md")),
            (lib.docs() / "2025/new/项目B/orig.pdf").string());
  EXPECT_EQ(slurp(lib.docs() / "2025/new/项目B/outside.md"), "---\nsource_file: /elsewhere/x.pdf\n---\n");
  EXPECT_FALSE(fs::exists(lib.docs() / "项目A"));
  EXPECT_EQ(slurp(lib.docs() / "2025/readme.md"), "hi");
  EXPECT_EQ(slurp(lib.root() / "cards/c.md"),
            "---\ntitle: 卡\nsources:\n  - \"docs/2025/new/项目B/Paper/Paper.md\"\n---\n正文\n");
  EXPECT_EQ(fm_source_file_read(slurp(lib.docs() / "2025/new/项目B/Paper/Paper.md")),
            "docs/2025/new/项目B/Paper/source/p.pdf");
  EXPECT_FALSE(fs::exists(lib.root() / ".varo/repath.json"));
}

TEST_F(RepathRun, RefusalsBeforeAnythingChanges) {
  auto expect_refused = [&](const std::vector<std::pair<fs::path, fs::path>>& pairs,
                            const std::string& part) {
    // Taken inside the helper, so files added between two calls, such as inline.md below, belong
    // to the expected state.
    const auto before = snapshot(lib.root());
    try {
      repath_run(*handle, pairs, {}, {});
      ADD_FAILURE() << "no refusal";
    } catch (const Error& e) {
      EXPECT_NE(e.alternate().find(part), std::string::npos) << e.alternate();
    }
    EXPECT_EQ(snapshot(lib.root()), before);
  };
  expect_refused({{lib.docs() / "项目A" / "Paper", lib.docs() / "项目A" / "Other"}}, "已经有了，没有挪");
  expect_refused({{lib.docs() / "项目A", lib.root() / "cards" / "x"}}, "不在库的 docs/ 里");
  lib.file("cards/inline.md", "---\nsources: [docs/项目A/Paper/Paper.md]\n---\n");
  expect_refused(rename_a(), "来源的写法认不得");
}

TEST_F(RepathRun, MadeFoldersParentsFirst) {
  Journal seen;
  // Reads the journal at its first step, which shows that the folders to make are already listed
  // there. docs/2025 exists and is left out, since a rollback must not remove a folder the move
  // didn't make.
  set_repath_fault_hook([&](std::string_view step) {
    if (step == "journal") seen = journal_parse(slurp(lib.root() / ".varo/repath.json"));
  });
  repath_run(*handle, {{lib.docs() / "项目A/Other", lib.docs() / "2025/new/sub/Other"}}, {}, {});
  EXPECT_EQ(seen.made, (std::vector<std::string>{"docs/2025/new", "docs/2025/new/sub"}));
}

TEST_F(RepathRun, FailureAtEachStepRollsBackLive) {
  const auto before = snapshot(lib.root());
  // Includes "commit" and "forward": a failure in the live process is undone even though the
  // journal already says committed. Each round relies on the previous one having restored the
  // tree, as `before` is taken once.
  for (const char* at : {"journal", "created", "made", "rename", "files", "commit", "forward"}) {
    set_repath_fault_hook([&](std::string_view step) {
      if (step == at) throw Error("故障");
    });
    EXPECT_THROW(repath_run(*handle, rename_a(), {{lib.docs() / "2025/readme.md", "hi"}}, {}), Error) << at;
    EXPECT_EQ(snapshot(lib.root()), before) << at;
    EXPECT_FALSE(fs::exists(lib.root() / ".varo/repath.json")) << at;
  }
}

TEST_F(RepathRun, HookFailureAfterCommitIsUndone) {
  int runs = 0;
  // Order matters here: the first hook must succeed before the second throws, so that there is a
  // forwarded ledger to take back.
  std::vector<RepathHook> hooks = {{"账一", [&](const fs::path&, const PathMap&) { ++runs; }},
                                   {"账二", [&](const fs::path&, const PathMap&) { throw Error("坏了"); }}};
  const auto before = snapshot(lib.root());
  try {
    repath_run(*handle, rename_a(), {}, hooks);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(e.alternate().find("账二没改成"), std::string::npos) << e.alternate();
  }
  EXPECT_EQ(runs, 2);  // forward, then back through the reverse map
  EXPECT_EQ(snapshot(lib.root()), before);
}

TEST_F(RepathRun, CrashBeforeCommitIsUndoneByNextMove) {
  const auto before = snapshot(lib.root());
  // Stops short of "commit", because from there on recovery finishes a move instead of undoing it.
  for (const char* at : {"created", "made", "rename", "files"}) {
    set_repath_fault_hook([&](std::string_view step) {
      if (step == at) throw Crash{};
    });
    EXPECT_THROW(repath_run(*handle, rename_a(), {{lib.docs() / "2025/readme.md", "hi"}}, {}), Crash);
    ASSERT_TRUE(fs::exists(lib.root() / ".varo/repath.json")) << at;
    set_repath_fault_hook({});
    // repath_recover expects its caller to hold the lock. It is released at the end of each round,
    // otherwise the next repath_run would be refused as busy.
    auto lock = repath_lock(lib.root());
    repath_recover(*handle, {});
    auto after = snapshot(lib.root());
    // A created file is only undone once the journal says all were written.
    if (std::string(at) == "created") {
      EXPECT_EQ(after["docs/2025/readme.md"], "hi");
      after.erase("docs/2025/readme.md");
      // Removed by hand so that the next round starts from the same tree as `before`.
      fs::remove(lib.docs() / "2025/readme.md");
    }
    EXPECT_EQ(after, before) << at;
    EXPECT_FALSE(fs::exists(lib.root() / ".varo/repath.json")) << at;
  }
}

TEST_F(RepathRun, CrashAfterCommitIsFinishedByNextMove) {
  set_repath_fault_hook([&](std::string_view step) {
    if (step == "commit") throw Crash{};
  });
  EXPECT_THROW(repath_run(*handle, rename_a(), {}, {}), Crash);
  set_repath_fault_hook({});
  // The committed flag is on disk by the time the "commit" step is reported, which is what makes
  // recovery go forward from here.
  EXPECT_TRUE(journal_parse(slurp(lib.root() / ".varo/repath.json")).committed);
  {
    // Without the ledgers to forward, a committed move cannot be finished.
    auto lock = repath_lock(lib.root());
    try {
      repath_recover(*handle, {});
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_NE(e.alternate().find("运行 varo library tidy 收尾后再试"), std::string::npos) << e.alternate();
    }
  }
  // The next move recovers first, then does its own work.
  repath_run(*handle, {{lib.docs() / "2025/new/项目B/Other", lib.docs() / "2025/Other"}}, {},
             library_ledger_hooks());
  EXPECT_FALSE(fs::exists(lib.root() / ".varo/repath.json"));
  EXPECT_TRUE(fs::exists(lib.docs() / "2025/new/项目B/Paper/Paper.md"));
  EXPECT_TRUE(fs::exists(lib.docs() / "2025/Other/Other.md"));
}

TEST_F(RepathRun, UserEditAfterMoveSurvivesJournalRollback) {
  set_repath_fault_hook([&](std::string_view step) {
    if (step == "files") throw Crash{};
  });
  EXPECT_THROW(repath_run(*handle, rename_a(), {}, {}), Crash);
  set_repath_fault_hook({});
  // The user edits the card after the crash; the rollback must leave it.
  std::ofstream(lib.root() / "cards/c.md", std::ios::binary) << "mine";
  auto lock = repath_lock(lib.root());
  repath_recover(*handle, {});
  EXPECT_EQ(slurp(lib.root() / "cards/c.md"), "mine");
  EXPECT_TRUE(fs::exists(lib.docs() / "项目A/Paper/Paper.md"));
}

TEST_F(RepathRun, RecoveryRefusals) {
  auto write_journal = [&](const std::string& text) {
    std::ofstream(lib.root() / ".varo/repath.json", std::ios::binary) << text;
  };
  auto lock = repath_lock(lib.root());
  struct Case {
    std::string text;
    std::string part;
  };
  Journal two;
  // One above the format this code writes; recovery asks for an upgrade instead of interpreting
  // the fields.
  two.format = 2;
  Journal needs_hooks;
  // Uncommitted, yet two hooks are recorded as forwarded. Undoing them needs those hooks, and the
  // call below passes an empty list, so recovery must refuse.
  needs_hooks.forwarded = Forwarded{false, 2};
  const std::vector<Case> cases = {
      {journal_render(two), "请升级 varo"},
      {"{not json", "看不懂"},
      {journal_render(needs_hooks), "运行 varo library tidy 收尾后再试"},
  };
  for (const auto& c : cases) {
    write_journal(c.text);
    try {
      repath_recover(*handle, {});
      ADD_FAILURE() << c.part;
    } catch (const Error& e) {
      EXPECT_NE(e.alternate().find(c.part), std::string::npos) << e.alternate();
    }
    // A refused journal stays byte for byte, so a later run with the right version or hooks can
    // still resolve it.
    EXPECT_EQ(slurp(lib.root() / ".varo/repath.json"), c.text);
  }
}

TEST_F(RepathRun, SecondMoverIsRefusedWhileOneRuns) {
  // repath_run takes this lock itself, so unlike repath_recover it must not be called by someone
  // who already holds it, even in the same process.
  auto lock = repath_lock(lib.root());
  try {
    repath_run(*handle, rename_a(), {}, {});
    ADD_FAILURE();
  } catch (const Error& e) {
    // ASSERT ends the test here on null, before the next line dereferences the result.
    ASSERT_NE(e.find<LibraryItemError>(), nullptr);
    EXPECT_EQ(e.find<LibraryItemError>()->code(), "repath_busy");
  }
}

TEST_F(RepathRun, LedgersFollowTheMove) {
  const std::string moved = (lib.docs() / "项目A/Paper/Paper.md").string();
  // Mixes an absolute path with one relative to docs/, and each keeps its form after the move. The
  // entry pointing elsewhere and the line that isn't JSON must come through unchanged.
  const std::string batch = "{\"input\":\"/in/p.pdf\",\"output\":\"" + moved +
                            "\",\"images_dir\":\"项目A/Paper/images\",\"status\":\"done\"}\n"
                            "{\"input\":\"/in/q.pdf\",\"output\":\"/elsewhere/q.md\"}\n"
                            "not json\n";
  lib.file("docs/.varo-batch.jsonl", batch);
  // Has no final newline, and the rewrite must not add one.
  lib.file("docs/.varo-fromlist.jsonl", "{\"url\":\"https://x\",\"output\":\"项目A/Other/Other.md\"}");
  repath_run(*handle, rename_a(), {}, library_ledger_hooks());
  EXPECT_EQ(slurp(lib.docs() / ".varo-batch.jsonl"),
            "{\"input\":\"/in/p.pdf\",\"output\":\"" +
                (lib.docs() / "2025/new/项目B/Paper/Paper.md").string() +
                "\",\"images_dir\":\"2025/new/项目B/Paper/images\",\"status\":\"done\"}\n"
                "{\"input\":\"/in/q.pdf\",\"output\":\"/elsewhere/q.md\"}\n"
                "not json\n");
  EXPECT_EQ(slurp(lib.docs() / ".varo-fromlist.jsonl"),
            "{\"url\":\"https://x\",\"output\":\"2025/new/项目B/Other/Other.md\"}");
}

}  // namespace
}  // namespace varo::library
