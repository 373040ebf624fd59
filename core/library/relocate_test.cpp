/*
 * Runs the library move on real folders in temporary directories and checks what is left on disk,
 * what is reported and which error variant comes out. Lib builds a small library, and Move puts a
 * target, a staging folder and a journal path beside it, with hooks that store what the run tells
 * them. A test can set the step hook, which the run calls with a step name, to read the journal,
 * change files or throw at that point. The recovery tests hand the journal left by such a throw to
 * relocate_recover.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/library/relocate.h"
#include "core/library/relocate_run.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "testing/record_edits.h"

namespace varo::library {
namespace {

using RV = RelocateError::Variant;

// Creates missing parent folders first, so a test can name a deep path in one call. An existing
// file is truncated, and binary mode keeps the byte counts exact.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The trailing slash lets an expected list tell a folder named .DS_Store from a file of that name.
// Entries keep the survey's order, so comparing the lists checks the order too.
std::vector<std::string> relocate_rels(const std::vector<SurveyEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.rel + (e.folder ? "/" : ""));
  return out;
}

// Gives nullopt both when fn returns and when its Error carries no RelocateError, so a comparison
// with a variant fails in either case. Exceptions of other types pass through, and path is written
// only when a RelocateError is found.
std::optional<RV> variant_of(const std::function<void()>& fn, std::string* path = nullptr) {
  try {
    fn();
  } catch (const Error& e) {
    auto k = e.find<RelocateError>();
    if (!k) return std::nullopt;
    if (path) *path = k->path.string();
    return k->variant;
  }
  return std::nullopt;
}

struct Lib {
  // Must stay declared before root: members are initialised in this order, and root's initialiser
  // calls tmp.path().
  platform::TempDir tmp;
  fs::path root = tmp.path() / "vault";
  Lib() {
    // The four files hold 10, 4, 3000 and 4 bytes, 3018 in all. Later tests expect counts built on
    // this set, so a file added here changes their numbers.
    put(root / ".varo/library.json", "{\"id\":\"x\"}");
    put(root / "docs/2024-03-01/A/A.md", "# A\n");
    put(root / "docs/2024-03-01/A/images/1.png", std::string(3000, 'p'));
    put(root / "cards/c.md", "card");
  }
};

// The move journal is read by the record's own rules, in the record reader's words.
TEST(RelocateJournalRead, RefusesWhatTheWriterNeverWrites) {
  // A row gives a piece of the record, what to put in its place and the words expected in the
  // error. The first row edits nothing, so the record must parse as it stands.
  varo::testing::expect_record_edits<Error>(
      R"({"from":"/a","to":"/b","staging":"/s","token":"t","files":1,"bytes":2})",
      {
          {"", "", ""},
          {R"("token":"t",)", "", "missing field `token`"},
          {R"("files":1)", R"("files":-1)", "invalid value: integer `-1`"},
          {R"("bytes":2)", R"("bytes":null)", "invalid type: null"},
          {R"("to":"/b",)", R"("to":"/b","to":"/c",)", "duplicate field `to`"},
          {R"("from":"/a")", R"("from":"")", "记录里有空的项"},
      },
      [](const std::string& text) { EXPECT_EQ(relocate_journal_parse(text).bytes, 2u); },
      [](const Error& e) { return e.message(); });
}

TEST(RelocationSurvey, ListsWhatIsCopiedAndSkipsOnlyTheLeftovers) {
  Lib lib;
  // The skipped entries have twins that must be listed: a .DS_Store file is left out but a folder
  // of that name is not, and a .varo-moving file is left out at the root but not inside docs/c.
  put(lib.root / "docs/a/.DS_Store", "x");
  fs::create_directories(lib.root / "docs/b/.DS_Store");
  put(lib.root / ".varo-moving", "old token");
  put(lib.root / "docs/c/.varo-moving", "kept");
  fs::create_directories(lib.root / "docs/.varo-moving");
  const auto scan = relocation_survey(lib.root);
  const std::vector<std::string> want = {".varo/",
                                         ".varo/library.json",
                                         "cards/",
                                         "cards/c.md",
                                         "docs/",
                                         "docs/.varo-moving/",
                                         "docs/2024-03-01/",
                                         "docs/2024-03-01/A/",
                                         "docs/2024-03-01/A/A.md",
                                         "docs/2024-03-01/A/images/",
                                         "docs/2024-03-01/A/images/1.png",
                                         "docs/a/",
                                         "docs/b/",
                                         "docs/b/.DS_Store/",
                                         "docs/c/",
                                         "docs/c/.varo-moving"};
  EXPECT_EQ(relocate_rels(scan), want);
  // The four files of Lib and docs/c/.varo-moving make 5 files and 3022 bytes; the two skipped
  // files add to neither number.
  EXPECT_EQ(relocation_file_count(scan), 5u);
  EXPECT_EQ(relocation_byte_total(scan), 10u + 4 + 3000 + 4 + 4);
  // The same tree surveys the same; a touched file does not.
  EXPECT_EQ(relocation_survey(lib.root), scan);
  // The text grows from 4 to 5 bytes, so the surveys differ even if the clock is too coarse to
  // show a new write time.
  put(lib.root / "cards/c.md", "card!");
  EXPECT_NE(relocation_survey(lib.root), scan);
}

TEST(RelocationSurvey, RefusesWhatCannotBeCopiedFaithfully) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    RV want;
    // Path expected in the error, relative to the library root. For the inner library it is the
    // folder that holds .varo, not the file that was written.
    const char* names;
  };
  const Case cases[] = {
      {"file link", [](const fs::path& r) { fs::create_symlink("/etc/hostname", r / "docs/l.md"); },
       RV::Symlink, "docs/l.md"},
      {"folder link deep down",
       [](const fs::path& r) { fs::create_directory_symlink(r / "cards", r / "docs/2024-03-01/A/j"); },
       RV::Symlink, "docs/2024-03-01/A/j"},
      {"library inside", [](const fs::path& r) { put(r / "docs/inner/.varo/library.json", "{}"); },
       RV::HoldsLibrary, "docs/inner"},
      {"pipe", [](const fs::path& r) { ASSERT_TRUE(platform::make_fifo(r / "docs/p")); }, RV::Special,
       "docs/p"},
  };
  for (const auto& c : cases) {
    // A new library for each case, so an entry refused in one case cannot be what stops the next.
    Lib lib;
    c.make(lib.root);
    std::string path;
    EXPECT_EQ(variant_of([&] { relocation_survey(lib.root); }, &path), c.want) << c.name;
    EXPECT_EQ(path, (lib.root / c.names).string()) << c.name;
  }
}

TEST(RelocationSurvey, StopTokenAndAncestors) {
  EXPECT_EQ(variant_of([] { relocation_stop_check(true); }), RV::Cancelled);
  EXPECT_NO_THROW(relocation_stop_check(false));
  const std::string t = relocation_token();
  // Ends the test when there is no dash, because the next line parses what stands before it as the
  // process id.
  ASSERT_NE(t.find('-'), std::string::npos);
  EXPECT_EQ(std::stoll(t.substr(0, t.find('-'))), static_cast<long long>(platform::current_pid()));
  // These paths are not created by the test, so the answer has to come from the folder names
  // alone; library_ancestor below is given a real tree.
  EXPECT_EQ(staging_ancestor("/a/.varo-moving-vault/docs/x"), fs::path("/a/.varo-moving-vault"));
  EXPECT_EQ(staging_ancestor("/a/b"), std::nullopt);
  Lib lib;
  EXPECT_EQ(library_ancestor(lib.root / "docs/2024-03-01"), lib.root);
  EXPECT_EQ(library_ancestor(lib.tmp.path()), std::nullopt);
}

TEST(StagingRemove, RemovesOnlyWhatIsProvablyAStagingFolder) {
  platform::TempDir tmp;
  struct Case {
    const char* name;
    const char* folder;
    std::optional<std::string> marker;
    bool extra;
    bool removed;
  };
  // The call is made with T1. A matching marker allows removal whatever the folder is called or
  // holds; without a match the folder needs a staging name and nothing in it besides a marker.
  const Case cases[] = {
      {"own token with content", ".varo-moving-v", "T1", true, true},
      {"own token under the final name", "v", "T1", true, true},
      {"other token with content", ".varo-moving-v", "T0", true, false},
      {"other token, nothing else", ".varo-moving-v", "T0", false, true},
      {"no marker, empty", ".varo-moving-v", std::nullopt, false, true},
      {"not a staging name", "v", "T0", false, false},
  };
  for (const auto& c : cases) {
    const fs::path f = tmp.path() / c.folder;
    fs::create_directories(f);
    if (c.marker) put(f / ".varo-moving", *c.marker);
    if (c.extra) put(f / "docs/a.md", "a");
    if (c.removed) {
      EXPECT_NO_THROW(staging_remove(f, "T1")) << c.name;
    } else {
      try {
        staging_remove(f, "T1");
        ADD_FAILURE() << c.name;
      } catch (const Error& e) {
        EXPECT_EQ(e.message(), "收拾 " + f.string() + " 没删干净") << c.name;
      }
    }
    EXPECT_EQ(fs::exists(f), !c.removed) << c.name;
    // The cases share two folder names, so what a refused case leaves behind has to go before the
    // next one starts.
    fs::remove_all(f);
  }
  // A folder that is already gone counts as removed, so the cleanup can be repeated.
  EXPECT_NO_THROW(staging_remove(tmp.path() / "missing", "T1"));
}

// The member order matters, since the later paths are built from lib and parent. The hooks capture
// this, so a Move has to be used where it was built; the hooks of a copy would still write to the
// first object.
struct Move {
  Lib lib;
  fs::path parent = lib.tmp.path() / "new";
  fs::path to = parent / "vault";
  fs::path staging = parent / ".varo-moving-vault";
  fs::path journal = lib.tmp.path() / "library-move.json";
  std::optional<fs::path> recorded, trashed;
  std::vector<std::string> warnings;
  std::vector<RelocateProgress> progress;
  RelocateHooks hooks;
  Move() {
    fs::create_directories(parent);
    hooks.record = [this](const fs::path& p) { recorded = p; };
    hooks.trash = [this](const fs::path& p) {
      trashed = p;
      // Renaming into the same temporary folder makes the old root really disappear, which the
      // checks on m.lib.root rely on.
      fs::rename(p, lib.tmp.path() / "bin");
    };
    hooks.warn = [this](const std::string& w) { warnings.push_back(w); };
    hooks.progress = [this](const RelocateProgress& p) { progress.push_back(p); };
  }
  // The survey is taken just before the run starts, so anything a step hook edits in the source
  // comes after it and counts as a change during the move.
  RelocateOutcome run() {
    return relocate_run(lib.root, to, staging, relocation_survey(lib.root), journal, hooks);
  }
};

TEST(RelocateRun, CopiesVerifiesSwitchesAndRetires) {
  Move m;
  const auto before = relocation_survey(m.lib.root);
  std::optional<std::string> journal_seen;
  // The journal is gone once the run returns, so its text has to be caught while the run is going.
  m.hooks.step = [&](std::string_view s) {
    if (s == "staged") journal_seen = platform::read_file(m.journal);
  };
  auto out = m.run();
  EXPECT_EQ(out.to, m.to);
  EXPECT_EQ(out.leftover, std::nullopt);
  EXPECT_EQ(out.files, 4u);
  EXPECT_EQ(out.bytes, relocation_byte_total(before));
  EXPECT_EQ(relocation_survey(m.to), before);  // sizes and times too
  EXPECT_EQ(platform::read_file(m.to / "docs/2024-03-01/A/A.md"), "# A\n");
  EXPECT_FALSE(fs::exists(m.to / ".varo-moving"));
  EXPECT_FALSE(fs::exists(m.staging));
  EXPECT_FALSE(fs::exists(m.journal));
  EXPECT_FALSE(fs::exists(m.lib.root));
  EXPECT_EQ(m.recorded, m.to);
  EXPECT_EQ(m.trashed, m.lib.root);
  ASSERT_TRUE(journal_seen);
  auto j = relocate_journal_parse(*journal_seen);
  EXPECT_EQ(j.from, m.lib.root);
  EXPECT_EQ(j.staging, m.staging);
  EXPECT_EQ(j.files, 4u);
  // rfind with position 0 can match only at the start, so this checks that from is the first
  // member written.
  EXPECT_EQ(journal_seen->rfind("{\"from\":", 0), 0u);
  // Copy lines count up to the total, then the verify lines.
  ASSERT_FALSE(m.progress.empty());
  EXPECT_FALSE(m.progress.front().verify);
  EXPECT_TRUE(m.progress.back().verify);
  EXPECT_EQ(m.progress.back().done, 4u);
}

TEST(RelocateRun, FailuresLeaveTheLibraryWhereItWas) {
  struct Case {
    const char* name;
    const char* at;  // the step after which the fault is made
    std::function<void(Move&)> fault;
    RV want;
    // Path expected in the error, relative to the library; an empty string skips that check.
    const char* names;
  };
  const Case cases[] = {
      {"source changed", "verified", [](Move& m) { put(m.lib.root / "cards/c.md", "edited"); }, RV::Changed,
       ""},
      {"copy lost bytes", "copied", [](Move& m) { put(m.staging / "cards/c.md", "ca"); }, RV::Mismatch,
       "cards/c.md"},
      {"copy altered, same size and time", "copied",
       [](Move& m) {
         // The new text has the same 4 bytes of length and the old write time is put back, so a
         // check of size and time would pass it; only comparing contents finds it.
         const fs::path p = m.staging / "cards/c.md";
         auto t = fs::last_write_time(p);
         put(p, "CARD");
         fs::last_write_time(p, t);
       },
       RV::Mismatch, "cards/c.md"},
      {"stopped", "copied", [](Move& m) { m.hooks.stop = [] { return true; }; }, RV::Cancelled, ""},
  };
  for (const auto& c : cases) {
    Move m;
    const auto before = relocation_survey(m.lib.root);
    // The fault runs inside the callback and so lands between two steps of one run. The stopped
    // case sets hooks.stop there, which works only if the run consults it again afterwards.
    m.hooks.step = [&](std::string_view s) {
      if (s == c.at) c.fault(m);
    };
    std::string path;
    EXPECT_EQ(variant_of([&] { m.run(); }, &path), c.want) << c.name;
    if (*c.names) {
      EXPECT_EQ(path, c.names) << c.name;
    }
    EXPECT_FALSE(fs::exists(m.staging)) << c.name;
    EXPECT_FALSE(fs::exists(m.to)) << c.name;
    EXPECT_FALSE(fs::exists(m.journal)) << c.name;
    EXPECT_EQ(m.recorded, std::nullopt) << c.name;
    EXPECT_TRUE(fs::exists(m.lib.root / "docs/2024-03-01/A/A.md")) << c.name;
  }
}

TEST(RelocateRun, UnprovableStagingKeepsTheJournal) {
  Move m;
  m.hooks.step = [&](std::string_view s) {
    if (s == "copied") {
      // The foreign marker beside copied files makes the staging folder unremovable under the
      // token rule, and the edited source makes the run fail and try the cleanup. The caller must
      // still get Changed, with the failed cleanup only as a warning.
      put(m.staging / ".varo-moving", "someone else");
      put(m.lib.root / "cards/c.md", "changed");
    }
  };
  EXPECT_EQ(variant_of([&] { m.run(); }), RV::Changed);
  EXPECT_TRUE(fs::exists(m.staging));
  EXPECT_TRUE(fs::exists(m.journal));
  ASSERT_EQ(m.warnings.size(), 1u);
  EXPECT_EQ(m.warnings[0].rfind("收拾没删干净，下次换位置前再收拾：", 0), 0u) << m.warnings[0];
}

TEST(RelocateRun, OldFolderThatCannotGoStaysAsLeftover) {
  {
    Move m;
    // By this time the new place is already in use, so a failing trash hook must not fail the run;
    // the old folder is reported as leftover instead.
    m.hooks.trash = [](const fs::path&) { throw Error("回收站满了"); };
    auto out = m.run();
    EXPECT_EQ(out.leftover, m.lib.root);
    EXPECT_TRUE(fs::exists(m.lib.root / "cards/c.md"));
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_NE(m.warnings[0].find("放不进废纸篓，留在原处：回收站满了"), std::string::npos);
  }
  {
    Move m;  // touched after the switch: never thrown away
    m.hooks.step = [&](std::string_view s) {
      if (s == "recorded") put(m.lib.root / "docs/new.md", "late");
    };
    auto out = m.run();
    EXPECT_EQ(out.leftover, m.lib.root);
    // The hook of Move would have set trashed, so an empty value shows that it was not called for
    // a folder that no longer matches its survey.
    EXPECT_EQ(m.trashed, std::nullopt);
    EXPECT_EQ(m.recorded, m.to);
  }
}

TEST(RelocateRun, EmptyLibraryHasNoProgress) {
  platform::TempDir tmp;
  // One folder and no file: the survey has an entry, yet both totals are 0. The record and warn
  // hooks stay unset, so the run must also manage without them.
  fs::create_directories(tmp.path() / "v" / ".varo");
  fs::create_directories(tmp.path() / "n");
  std::vector<RelocateProgress> seen;
  RelocateHooks h;
  h.progress = [&](const RelocateProgress& p) { seen.push_back(p); };
  h.trash = [](const fs::path& p) { fs::remove_all(p); };
  std::string journal;
  h.step = [&](std::string_view s) {
    if (s == "journal") journal = platform::read_file(tmp.path() / "j.json");
  };
  auto scan = relocation_survey(tmp.path() / "v");
  auto out = relocate_run(tmp.path() / "v", tmp.path() / "n/v", tmp.path() / "n/.varo-moving-v", scan,
                          tmp.path() / "j.json", h);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(out.files, 0u);
  EXPECT_NE(journal.find("\"files\":0,\"bytes\":0"), std::string::npos) << journal;
  EXPECT_TRUE(fs::is_directory(tmp.path() / "n/v/.varo"));
}

TEST(RelocateRecover, FinishesOrUndoesWhatTheJournalSays) {
  enum class Crash { Staged, Renamed, Recorded };
  for (Crash crash : {Crash::Staged, Crash::Renamed, Crash::Recorded}) {
    Move m;
    const char* at = crash == Crash::Staged ? "staged" : crash == Crash::Renamed ? "renamed" : "recorded";
    // Shares no base with Error or std::exception, so handlers for those let it pass and the disk
    // stays much as a killed process would leave it.
    struct Died {};
    m.hooks.step = [&](std::string_view s) {
      if (s == at) throw Died{};
    };
    EXPECT_THROW(m.run(), Died);
    // The record hook has stored the new path only if the run got that far; otherwise the old root
    // is still the recorded library.
    const fs::path recorded = m.recorded.value_or(m.lib.root);
    auto r = relocate_recover(m.journal, recorded, {});
    EXPECT_FALSE(fs::exists(m.journal));
    // Once the new place is recorded, the copy is the library and the old folder is merely
    // reported. Before that the old folder is still the library, so the copy is removed, whether
    // it sits in staging or already under its final name.
    if (crash == Crash::Recorded) {
      EXPECT_EQ(r.kind, Recovered::Kind::Leftover);
      EXPECT_EQ(r.from, m.lib.root);
      EXPECT_EQ(r.to, m.to);
      EXPECT_FALSE(fs::exists(m.to / ".varo-moving"));
      EXPECT_TRUE(fs::exists(m.to / "cards/c.md"));
    } else {
      EXPECT_EQ(r.kind, Recovered::Kind::RolledBack);
      EXPECT_FALSE(fs::exists(m.staging));
      EXPECT_FALSE(fs::exists(m.to));
    }
    EXPECT_TRUE(fs::exists(m.lib.root / "cards/c.md"));
  }
}

TEST(RelocateRecover, RefusesWhatItCannotTieToTheJournal) {
  Move m;
  struct Died {};
  m.hooks.step = [&](std::string_view s) {
    if (s == "staged") throw Died{};
  };
  EXPECT_THROW(m.run(), Died);
  // Recorded somewhere else entirely.
  try {
    // This path is neither the from nor the to of the journal. The refusal has to leave the
    // journal in place, because the next call reads it again.
    relocate_recover(m.journal, "/elsewhere", {});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message().rfind("上次换位置（" + m.lib.root.string() + " → ", 0), 0u) << e.message();
  }
  // The old folder is not what it was when the copy began.
  put(m.lib.root / "docs/new.md", "new");
  // The added file makes the source differ from what was surveyed, so the staged copy may not be
  // thrown away; both it and the journal must survive the refusal.
  try {
    relocate_recover(m.journal, m.lib.root, {});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message().rfind("上次换位置没收完尾。库原来的位置 " + m.lib.root.string(), 0), 0u);
  }
  EXPECT_TRUE(fs::exists(m.staging));
  EXPECT_TRUE(fs::exists(m.journal));
  // Garbage in the journal: dropped with a warning.
  put(m.journal, "{\"from\":1}");
  std::vector<std::string> warned;
  // Here from is a number, so the parse fails. Dropping the file also sets up the last check,
  // which needs the journal to be absent.
  auto r = relocate_recover(m.journal, m.lib.root, [&](const std::string& w) { warned.push_back(w); });
  EXPECT_EQ(r.kind, Recovered::Kind::Nothing);
  EXPECT_FALSE(fs::exists(m.journal));
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("读不懂，丢掉"), std::string::npos);
  // No journal at all.
  EXPECT_EQ(relocate_recover(m.journal, m.lib.root, {}).kind, Recovered::Kind::Nothing);
}

}  // namespace
}  // namespace varo::library
