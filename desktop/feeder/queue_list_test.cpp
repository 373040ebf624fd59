#include "desktop/feeder/queue_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "desktop/feeder/feeder.h"
#include "desktop/feeder/restore.h"
#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"

namespace fs = std::filesystem;
using Tag = varo_desktop::feeder::EntryState::Tag;
using ST = varo_desktop::records::SavedState::Tag;

namespace varo_desktop::feeder {
namespace {

// Read in binary so that set-aside and conflict copies can be compared byte for byte with what was
// written.
std::string queue_list_read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

records::SavedEntry item(const fs::path& path, ST tag = ST::Failed) {
  records::SavedEntry s;
  s.path = path;
  s.state.tag = tag;
  return s;
}

// Returns void because a fatal gtest assertion may only be used in such a function. The write
// reports its error text, so an empty optional means success.
void put_list(const fs::path& file, const fs::path& library, std::optional<std::string> id,
              std::vector<records::SavedEntry> items, uint64_t written_at) {
  records::FeederList l;
  l.library = library;
  l.library_id = std::move(id);
  l.items = std::move(items);
  l.written_at = written_at;
  ASSERT_FALSE(queue_list_write(file, l));
}

// The sink captures this object by address, so a Lines must outlive each call that may still
// report to it.
struct Lines {
  std::vector<std::string> got;
  DiagSink sink() {
    return [this](const std::string& s) { got.push_back(s); };
  }
};

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& d : fs::directory_iterator(dir)) out.insert(d.path().filename().string());
  return out;
}

TEST(QueueList, PathsSameByComponentsOrWhereTheyLead) {
  varo::testing::VaroEnv env;
  fs::create_directories(env.dir() / "真的" / "夹");
  // The link gives one folder two spellings that only resolving can match. The last two cases use
  // it: "夹" exists and the canonical forms agree, while "无" does not exist and the differing texts
  // decide.
  fs::create_symlink(env.dir() / "真的", env.dir() / "链");
  struct Case {
    fs::path a, b;
    bool same;
  } cases[] = {
      {"/no/such/Lib/", "/no/such/Lib", true},
      {"/no/such/Lib", "\\no\\such\\Lib", true},
      {"/no//such/./Lib", "/no/such/Lib", true},
      {"/no/such/lib", "/no/such/Lib", false},
      {env.dir() / "链" / "夹", env.dir() / "真的" / "夹", true},   // both resolve
      {env.dir() / "链" / "无", env.dir() / "真的" / "无", false},  // one does not: as given
  };
  for (const auto& c : cases) EXPECT_EQ(paths_same(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(QueueList, StampsIncreaseAndListNamesAreExact) {
  // The two declarators are initialised from left to right, so `a` is certainly the earlier stamp.
  uint64_t a = stamp_next(), b = stamp_next();
  EXPECT_GT(b, a);
  fs::path own = "/r/desktop/feeder/path-0123456789abcdef.json";
  EXPECT_FALSE(feeder_list_file_candidate(own, own));
  // Hex digits of either case are accepted.
  EXPECT_TRUE(feeder_list_file_candidate(own, "/r/desktop/feeder/path-0123456789ABCDEF.json"));
  // Near misses of the exact form, one per line: 15 digits, so 25 characters in place of 26; the
  // right length with a "g" that is no hex digit; an extension in capitals; and a set-aside copy,
  // which is too long.
  EXPECT_FALSE(feeder_list_file_candidate(own, "/r/desktop/feeder/path-0123456789abcde.json"));
  EXPECT_FALSE(feeder_list_file_candidate(own, "/r/desktop/feeder/path-0123456789abcdeg.json"));
  EXPECT_FALSE(feeder_list_file_candidate(own, "/r/desktop/feeder/path-0123456789abcdef.JSON"));
  EXPECT_FALSE(feeder_list_file_candidate(own, "/r/desktop/feeder/path-0123456789abcdef.unreadable-5.json"));
}

// Which list a library left elsewhere may be taken over.
TEST(QueueList, AListElsewhereIsTakenOverOnlyWhenItIsTheLibrarysAndNewer) {
  varo::testing::VaroEnv env;
  fs::path cur = env.dir() / "now", old = env.dir() / "before";
  // The text is put together by hand so that the cases can hold what the test varies freely, such
  // as a format other than 1 or a given stamp, without going through the writer.
  auto list_text = [](const fs::path& lib, const std::string& id, uint64_t at, bool moved, int format = 1) {
    return "{\"format\":" + std::to_string(format) + ",\"library\":\"" + lib.string() +
           "\",\"library_id\":\"" + id + "\",\"items\":[],\"written_at\":" + std::to_string(at) +
           ",\"moved_to\":" + (moved ? "\"" + lib.string() + "x\"" : std::string("null")) + "}";
  };
  // The refused cases each break one condition of the first, accepted case. "moved away" has a
  // high stamp and no reference time, which shows that the mark alone is enough to refuse it.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<uint64_t> after;
    bool taken;
  } cases[] = {
      {"newer, elsewhere", list_text(old, "id-1", 20, false), 10, true},
      {"no reference time", list_text(old, "id-1", 20, false), std::nullopt, true},
      {"written at the same time", list_text(old, "id-1", 10, false), 10, false},
      {"older", list_text(old, "id-1", 5, false), 10, false},
      {"moved away", list_text(old, "id-1", 99, true), std::nullopt, false},
      {"another library", list_text(old, "id-2", 20, false), 10, false},
      {"the current folder itself", list_text(cur, "id-1", 20, false), 10, false},
      {"another format", list_text(old, "id-1", 20, false, 2), 10, false},
      {"not a list", "{", std::nullopt, false},
  };
  fs::path file = env.dir() / "path-0123456789abcdef.json";
  for (const auto& c : cases) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read.
    std::ofstream(file, std::ios::trunc) << c.bytes;
    auto l = feeder_list_take_over("id-1", cur, c.after, file);
    EXPECT_EQ(l.has_value(), c.taken) << c.name;
  }
  // A file that is not there gives none, just like a broken one, with no exception.
  EXPECT_FALSE(feeder_list_take_over("id-1", cur, std::nullopt, env.dir() / "none.json")) << "unreadable";
}

TEST(QueueList, AMissingListLoadsEmptyAndAnUnusableOneIsSetAside) {
  varo::testing::VaroEnv env;
  fs::path lib = env.dir() / "lib";
  fs::create_directories(lib);
  // The identity is given so that the "id-9" case below has something to disagree with; without
  // one on both sides, identities are not compared.
  LibraryPlace place{lib, lib, "id-1"};
  auto file = list_path(env.root(), lib);
  Lines lines;
  auto none = queue_list_load(env.root(), place, lines.sink());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->list, file);
  EXPECT_TRUE(none->items.empty());
  // Loading alone does not create the list; the file appears with the first save.
  EXPECT_FALSE(fs::exists(file));

  // Each text makes the list unusable for a different reason: wrong format, an identity other than
  // ours, a library folder other than ours, and a parse failure.
  struct Case {
    std::string why, bytes;
  } cases[] = {
      {"format 2", R"({"format":2,"library":")" + lib.string() + R"(","items":[]})"},
      {"another library's id",
       R"({"format":1,"library":")" + lib.string() + R"(","library_id":"id-9","items":[]})"},
      {"another folder", R"({"format":1,"library":"/elsewhere","items":[]})"},
      {"not JSON", "{"},
  };
  fs::create_directories(file.parent_path());
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    auto r = queue_list_load(env.root(), place, lines.sink());
    ASSERT_TRUE(r) << c.why;
    EXPECT_TRUE(r->items.empty()) << c.why;
    // The name must be free again after each load, otherwise the next round would not start from a
    // fresh file.
    EXPECT_FALSE(fs::exists(file)) << c.why;
  }
  // Four set aside, the three newest kept, each with what the file held.
  std::vector<std::string> kept;
  for (const auto& n : names_in(file.parent_path())) {
    // This also proves that nothing else stays in the folder, such as a temporary file or the list
    // itself.
    ASSERT_EQ(n.rfind(file.stem().string() + ".unreadable-", 0), 0u) << n;
    kept.push_back(queue_list_read_all(file.parent_path() / n));
  }
  EXPECT_EQ(kept.size(), 3u);
  // The "format 2" text was set aside first, so it has the lowest number and is the one pruned
  // when the fourth copy arrives.
  EXPECT_EQ(std::count(kept.begin(), kept.end(), cases[0].bytes), 0);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), "{"), 1);
  // Setting a list aside successfully is silent; the sink hears only of failures.
  EXPECT_TRUE(lines.got.empty());
}

TEST(QueueList, AMovedLibraryCarriesItsQueueOver) {
  varo::testing::VaroEnv env;
  // Only the new folder is created. The old one no longer exists, as after a real move, so its
  // path is compared as written.
  fs::path old_lib = env.dir() / "A", new_lib = env.dir() / "B";
  fs::create_directories(new_lib);
  auto old_file = list_path(env.root(), old_lib);
  // The two entries cover the three paths a takeover may rewrite: the source and the partial
  // output of the first, and the landing folder of the second, whose own source lies outside the
  // library.
  auto partial = item(old_lib / "x.pdf", ST::Partial);
  partial.state.output = old_lib / "docs" / "x.md";
  partial.state.failed_pages = {{2, std::nullopt}};
  auto outside = item("/elsewhere/y.pdf");
  outside.land_in = old_lib / "docs" / "夹";
  put_list(old_file, old_lib, "id-1", {partial, outside}, stamp_next());
  // A library without an identity never looks at other lists.
  auto anonymous = queue_list_load(env.root(), LibraryPlace{new_lib, new_lib, std::nullopt});
  ASSERT_TRUE(anonymous);
  EXPECT_TRUE(anonymous->items.empty());

  Lines lines;
  LibraryPlace place{new_lib, new_lib, "id-1"};
  // The new folder has no list yet, so there is no stamp of ours and the list at A qualifies on
  // identity alone.
  auto r = queue_list_load(env.root(), place, lines.sink());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].path, new_lib / "x.pdf");
  EXPECT_EQ(r->items[0].state.output, new_lib / "docs" / "x.md");
  EXPECT_EQ(r->items[1].path, "/elsewhere/y.pdf");  // outside the library: as it was
  EXPECT_EQ(r->items[1].land_in, new_lib / "docs" / "夹");
  EXPECT_TRUE(lines.got.empty());
  // Written under the new folder's name; the old list says where it went.
  auto mine = records::feeder_list_read(queue_list_read_all(r->list));
  // What was returned and what was written must agree, or the next start would show another queue.
  EXPECT_EQ(mine.items, r->items);
  EXPECT_EQ(mine.library_id, "id-1");
  auto left = records::feeder_list_read(queue_list_read_all(old_file));
  EXPECT_TRUE(left.items.empty());
  EXPECT_EQ(left.moved_to, new_lib);
  // The next start does not take it again, and reads its own.
  auto again = queue_list_load(env.root(), place, lines.sink());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->items, r->items);
  // At its old folder a carried-over list reads as an empty queue.
  auto back = queue_list_load(env.root(), LibraryPlace{old_lib, old_lib, std::nullopt});
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->items.empty());
}

TEST(QueueList, MergingKeepsTheCloudTaskThatPaysAndCopiesAConflict) {
  varo::testing::VaroEnv env;
  fs::path old_lib = env.dir() / "A", new_lib = env.dir() / "B";
  fs::create_directories(new_lib);
  auto old_file = list_path(env.root(), old_lib), new_file = list_path(env.root(), new_lib);
  auto task = [](records::SavedEntry s, const std::string& id) {
    s.task_id = id;
    return s;
  };
  // Ours is older, so theirs is taken and ours merged in.
  put_list(new_file, new_lib, "id-1",
           {task(item(new_lib / "a.wav"), "t-ours"), task(item(new_lib / "b.wav"), "t-b2"),
            item(new_lib / "only-ours.pdf")},
           stamp_next());
  // Written second and therefore stamped later, which is what makes this list the one to take
  // over. The pairs then cover each outcome: "a" has a task only on our side, "b" has two
  // different tasks, "c" exists only there and "only-ours" only here.
  put_list(old_file, old_lib, "id-1",
           {item(old_lib / "a.wav"), task(item(old_lib / "b.wav"), "t-b1"), item(old_lib / "c.pdf")},
           stamp_next());
  // Taken before the load, because the load replaces this file with the merged list and the
  // conflict copy must hold the earlier bytes.
  std::string ours_before = queue_list_read_all(new_file);
  Lines lines;
  auto r = queue_list_load(env.root(), LibraryPlace{new_lib, new_lib, "id-1"}, lines.sink());
  ASSERT_TRUE(r);
  std::vector<std::pair<fs::path, std::optional<std::string>>> got;
  for (const auto& s : r->items) got.emplace_back(s.path, s.task_id);
  // Their three entries keep their order and ours without a counterpart follows at the end.
  EXPECT_EQ(got, (std::vector<std::pair<fs::path, std::optional<std::string>>>{
                     {new_lib / "a.wav", "t-ours"},  // theirs had no task: ours takes its place
                     {new_lib / "b.wav", "t-b1"},    // two tasks: theirs stays
                     {new_lib / "c.pdf", std::nullopt},
                     {new_lib / "only-ours.pdf", std::nullopt}}));
  ASSERT_EQ(lines.got,
            std::vector<std::string>{"投料台两处列表里同一份文件各有云端任务号，这里那份另存了一份"});
  size_t copies = 0;
  for (const auto& n : names_in(new_file.parent_path()))
    if (n.find(".conflict-") != std::string::npos) {
      ++copies;
      // The copy is a hard link made before the replacement, so it must still show our list with
      // "t-b2", the id that the merge dropped.
      EXPECT_EQ(queue_list_read_all(new_file.parent_path() / n), ours_before);
    }
  EXPECT_EQ(copies, 1u);
}

TEST(QueueList, ANewerListHereIsNotReplacedByAnOlderOneThere) {
  varo::testing::VaroEnv env;
  fs::path old_lib = env.dir() / "A", new_lib = env.dir() / "B";
  fs::create_directories(new_lib);
  // The same setup as a takeover but with the stamps the other way round: the list at A is written
  // first and so is the older one.
  put_list(list_path(env.root(), old_lib), old_lib, "id-1", {item(old_lib / "old.pdf")}, stamp_next());
  put_list(list_path(env.root(), new_lib), new_lib, "id-1", {item(new_lib / "new.pdf")}, stamp_next());
  auto r = queue_list_load(env.root(), LibraryPlace{new_lib, new_lib, "id-1"});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].path, new_lib / "new.pdf");
  // A list that was passed over is left as it was, without a moved mark, so its entries are not
  // lost.
  EXPECT_FALSE(records::feeder_list_read(queue_list_read_all(list_path(env.root(), old_lib))).moved_to);
}

TEST(QueueList, AStaleSnapshotNeverOverwritesANewerOne) {
  varo::testing::VaroEnv env;
  fs::path lib = env.dir() / "lib";
  LibraryPlace place{lib, lib, "id-1"};
  auto file = list_path(env.root(), lib);
  // Both numbers are taken first and then used in reverse, as when a background save is overtaken.
  // Saving `newer` raises the mark, and `older` falls below it.
  uint64_t older = save_sequence_next(), newer = save_sequence_next();
  Lines lines;
  EXPECT_EQ(queue_list_save(file, place, {item(lib / "new.pdf")}, newer, lines.sink()), SaveOutcome::Written);
  EXPECT_EQ(queue_list_save(file, place, {item(lib / "old.pdf")}, older, lines.sink()), SaveOutcome::Skipped);
  auto saved = records::feeder_list_read(queue_list_read_all(file));
  ASSERT_EQ(saved.items.size(), 1u);
  EXPECT_EQ(saved.items[0].path, lib / "new.pdf");
  EXPECT_EQ(saved.library_id, "id-1");
  // A write that cannot be made leaves the list as it was and says so.
  fs::path blocked = env.dir() / "blocked" / "path-0123456789abcdef.json";
  fs::create_directories(blocked.parent_path().parent_path());
  // A regular file takes the place of the folder, so create_directories fails before any list is
  // written.
  std::ofstream(blocked.parent_path()) << "a file where the folder should be";
  std::string error;
  EXPECT_EQ(queue_list_save(blocked, place, {}, save_sequence_next(), lines.sink(), &error),
            SaveOutcome::Failed);
  EXPECT_FALSE(error.empty());
  // One line in all: the skipped save above reported nothing, since being overtaken is no failure.
  ASSERT_EQ(lines.got.size(), 1u);
  EXPECT_EQ(lines.got[0], "投料台列表没存上：" + error);
}

TEST(QueueRestore, AFailedSaveIsTriedAgainAtTheNextTick) {
  varo::testing::VaroEnv env;
  fs::path lib = env.dir() / "lib";
  fs::create_directories(lib);
  auto a = env.write("a.pdf", "x");
  // No program exists at this path. The restore must still finish, as the check on list_file below
  // requires.
  Feeder f(env.root(), env.dir() / "no-program");
  f.set_paused(true);
  f.set_library(lib);
  f.await_restore(std::nullopt);
  ASSERT_TRUE(f.list_file());
  fs::path folder = f.list_file()->parent_path();
  fs::create_directories(folder.parent_path());
  // The list's folder is swapped for a plain file, so the next save cannot create its path and
  // fails.
  fs::remove_all(folder);
  std::ofstream(folder) << "in the way";
  // An intake answer is handed in directly, which puts an entry in the queue without running the
  // program.
  Report r;
  r.kind = Report::Kind::Intake;
  r.id = 1;
  r.intake.classified = {{a.string(), EntryKind::Document, std::nullopt}};
  f.report(std::move(r));
  f.pump_tick();
  // The save runs in the background, so its result can be read only after the join.
  f.join();
  EXPECT_TRUE(f.save_error());
  fs::remove(folder);
  f.pump_tick();  // nothing changed, but the last write failed
  f.join();
  EXPECT_FALSE(f.save_error());
  // The entry must be on disk after the second tick, although nothing was added to the queue since
  // the first.
  auto saved = records::feeder_list_read(queue_list_read_all(*f.list_file()));
  ASSERT_EQ(saved.items.size(), 1u);
  EXPECT_EQ(saved.items[0].path, a);
}

TEST(QueueRestore, SavedStatesComeBackStoppedOrFailedWhenGone) {
  varo::testing::VaroEnv env;
  fs::path lib = env.dir() / "lib";
  auto here = env.write("在.wav", "x");
  // Five entries, one per rule. The first two were in flight and their files exist, but only the
  // audio one carries paid work, so only it comes back with the interrupted note. The third has
  // lost its file. The last two are an identifier and a web address, which must not be taken for
  // missing files.
  auto talk = item(here, ST::InFlight);
  talk.kind = records::FeederEntryKind::Audio;
  talk.paid = records::PaidWork::Transcribe;
  auto plain = item(env.write("在.pdf", "x"), ST::InFlight);
  auto gone = item(env.dir() / "没了.pdf", ST::Partial);
  gone.state.output = lib / "docs" / "没了.md";
  gone.state.failed_pages = {{1, 1}};
  auto doi = item("10.1000/xyz", ST::AwaitingConsent);
  doi.kind = records::FeederEntryKind::Identifier;
  auto web = item("https://example.org/a", ST::NeedsOcr);
  fs::create_directories(lib);
  put_list(list_path(env.root(), lib), lib, std::nullopt, {talk, plain, gone, doi, web}, stamp_next());
  int asked = 0;
  // The callback stands in for the question about tidy moves and counts how often it is asked.
  auto v = queue_restore(env.root(), LibraryPlace{lib, lib, std::nullopt}, [&](const fs::path&) {
    ++asked;
    return cli::Result<std::vector<PathMove>>(std::vector<PathMove>{});
  });
  ASSERT_EQ(v.state, RestoreValue::State::List);
  ASSERT_EQ(v.entries.size(), 5u);
  struct Expect {
    Tag tag;
    std::optional<records::SavedNoteValue::Tag> note;
    std::optional<std::string> reason;
  } expect[] = {{Tag::Stopped, records::SavedNoteValue::Tag::Interrupted, std::nullopt},
                {Tag::Stopped, std::nullopt, std::nullopt},
                {Tag::Failed, std::nullopt, "not_found"},
                {Tag::AwaitingConsent, std::nullopt, std::nullopt},
                {Tag::NeedsOcr, std::nullopt, std::nullopt}};
  for (size_t i = 0; i < v.entries.size(); ++i) {
    const auto& e = v.entries[i];
    EXPECT_EQ(e.state.tag, expect[i].tag) << e.path;
    EXPECT_EQ(e.state.note ? std::optional(e.state.note->tag) : std::nullopt, expect[i].note) << e.path;
    EXPECT_EQ(e.state.reason, expect[i].reason) << e.path;
    EXPECT_FALSE(e.run_id) << e.path;
  }
  EXPECT_EQ(asked, 0);  // the missing output lies in a library without a tidy record
}

TEST(QueueRestore, PathsATidyMovedAreFollowed) {
  varo::testing::VaroEnv env;
  fs::path lib = env.dir() / "lib";
  // Only the folder after the move is created, so the saved path under "2024" leads nowhere until
  // the move is applied.
  fs::path before = lib / "docs" / "2024" / "a", after = lib / "docs" / "archive" / "a";
  fs::create_directories(after);
  std::ofstream(after / "a.md") << "# a\n";
  auto outside = item(env.dir() / "外面没了.pdf");
  auto moved = item(before / "a.md");
  // Relative to the place's folders_base, here the library itself, hence the leading "docs/".
  moved.into = "docs/2024/a";
  put_list(list_path(env.root(), lib), lib, std::nullopt, {outside, moved}, stamp_next());
  std::vector<PathMove> moves{{before, after}};
  int asked = 0;
  auto tidy = [&](const fs::path& l) {
    ++asked;
    EXPECT_EQ(l, lib);
    return cli::Result<std::vector<PathMove>>(moves);
  };
  LibraryPlace place{lib, lib, std::nullopt};
  // Without a tidy record nothing is asked, and the file counts as gone.
  auto plain = queue_restore(env.root(), place, tidy);
  EXPECT_EQ(asked, 0);
  ASSERT_EQ(plain.entries.size(), 2u);
  EXPECT_EQ(plain.entries[1].state.reason, "not_found");

  fs::create_directories(lib / ".varo");
  // Only the name of this file counts in tidy_record_present; the moves themselves come from the
  // callback.
  std::ofstream(lib / ".varo" / "tidy-1.json") << "{}";
  auto v = queue_restore(env.root(), place, tidy);
  // Two files are missing but a single question is asked, for the library as a whole.
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(v.entries.size(), 2u);
  EXPECT_EQ(v.entries[0].state.reason, "not_found");  // outside the library: never asked about
  EXPECT_EQ(v.entries[1].path, (after / "a.md").string());
  EXPECT_EQ(v.entries[1].into, "docs/archive/a");
  // The entry was saved as failed and stays so. Once the moved file is found, the failure just no
  // longer reads as a missing file.
  EXPECT_EQ(v.entries[1].state.tag, Tag::Failed);
  EXPECT_NE(v.entries[1].state.reason, "not_found");

  // A failed question costs only the repair.
  Lines lines;
  // The same list and tidy record as before, but the question fails: one line goes to the sink,
  // all entries still come back, and the moved file counts as gone.
  auto failed = queue_restore(
      env.root(), place,
      [](const fs::path&) { return cli::Result<std::vector<PathMove>>(cli::RunError::shape("坏了")); },
      lines.sink());
  ASSERT_EQ(lines.got.size(), 1u);
  EXPECT_EQ(lines.got[0].rfind("没问到整理挪过的路径：", 0), 0u) << lines.got[0];
  EXPECT_EQ(failed.entries[1].state.reason, "not_found");
}

// The real program's answers: a library without tidy moves lists none, and
// the signed-in library's identity is read when it is this folder.
TEST(QueueRestore, TheProgramAnswersTheRestoresQuestions) {
  testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  // The program is started with the test library's environment, so these settings must stay in
  // place until the last query has returned.
  testing::ScopedEnv scoped(t.env.env);
  auto moves = tidy_moves_query(varo::testing::varo_program(), t.lib, cli::new_token());
  ASSERT_TRUE(moves.ok()) << cli::run_error_detail(moves.error());
  EXPECT_TRUE(moves.value().empty());
  auto id = library_id_query(varo::testing::varo_program(), t.lib, cli::new_token());
  ASSERT_TRUE(id);
  EXPECT_FALSE(id->empty());
  // Asking about another folder gives none, so the identity of the signed-in library is not
  // attached to a folder that is not its own.
  EXPECT_FALSE(library_id_query(varo::testing::varo_program(), t.env.dir() / "别处", cli::new_token()));
}

// A program that answers nothing until the test lets it: the restore is
// held for exactly as long as the test wants.
struct HeldProgram {
  fs::path script, fifo;
  explicit HeldProgram(const fs::path& dir) : script(dir / "held.sh"), fifo(dir / "gate") {
    // A non-fatal check, since fatal gtest assertions cannot be used in a constructor.
    EXPECT_EQ(varo::testing::run_process({"/usr/bin/mkfifo", fifo.string()}, {}).exit_code, 0);
    // Only the identity question waits; other runs (a first-page preview)
    // fail at once.
    std::ofstream(script) << "#!/bin/sh\n[ \"$1\" = config ] && read x < '" << fifo.string() << "'\nexit 1\n";
    // The script is run directly as the program and needs the execute permission.
    fs::permissions(script, fs::perms::owner_all);
  }
  // Opening the FIFO for writing also waits until a reader is there, so this returns only once the
  // script has reached its read.
  void release() { std::ofstream(fifo) << "go\n"; }
};

TEST(QueueRestore, TheFeederTakesTheRestoreOverOnceAndLiveEntriesWin) {
  varo::testing::VaroEnv env;
  fs::path lib = env.dir() / "lib";
  auto a = env.write("a.pdf", "x"), b = env.write("b.pdf", "x");
  fs::create_directories(lib);
  put_list(list_path(env.root(), lib), lib, std::nullopt, {item(a, ST::NeedsOcr), item(b, ST::NeedsOcr)},
           stamp_next());
  HeldProgram held(env.dir());
  Feeder f(env.root(), held.script);
  f.set_paused(true);
  f.set_library(lib);
  ASSERT_TRUE(f.restore_pending());
  // Not there yet: a call that does not wait leaves it pending, and a quit
  // now would save nothing.
  EXPECT_FALSE(f.await_restore(std::chrono::milliseconds(0)));
  EXPECT_TRUE(f.restore_pending());
  EXPECT_FALSE(f.list_file());
  // The bytes are kept to show that a save during the pending restore does not replace the stored
  // queue with an empty one.
  std::string before = queue_list_read_all(list_path(env.root(), lib));
  f.save_now();  // a quit now waits a moment, then writes nothing
  EXPECT_TRUE(f.restore_pending());
  EXPECT_EQ(queue_list_read_all(list_path(env.root(), lib)), before);
  // The user's own entry for b arrives before the saved one.
  Report r;
  r.kind = Report::Kind::Intake;
  r.id = 1;
  r.intake.classified = {{b.string(), EntryKind::Document, std::nullopt}};
  f.report(std::move(r));
  f.pump_tick();
  // Only the live entry is there, as the saved ones are still held back.
  ASSERT_EQ(f.entries().size(), 1u);
  held.release();
  EXPECT_TRUE(f.await_restore(std::nullopt));
  EXPECT_FALSE(f.restore_pending());
  EXPECT_FALSE(f.await_restore(std::nullopt));  // once only
  // Three candidates make two entries: the saved "b" gives way to the live one, which keeps its
  // place at the front, and the saved "a" is added after it.
  ASSERT_EQ(f.entries().size(), 2u);
  EXPECT_EQ(f.entries()[0].path, b.string());
  EXPECT_NE(f.entries()[0].state.tag, Tag::NeedsOcr);  // the live one
  EXPECT_EQ(f.entries()[1].path, a.string());
  EXPECT_EQ(f.entries()[1].state.tag, Tag::NeedsOcr);
  ASSERT_TRUE(f.list_file());
  f.join();
}

TEST(QueueRestore, EntriesFollowMovedFoldersAndTheQueueIsSavedAtOnce) {
  varo::testing::VaroEnv env;
  fs::path lib = env.dir() / "lib";
  fs::create_directories(lib);
  // The source file exists, so the entry comes back as it was. Its output is only a path here,
  // since no "p.md" is written.
  auto part = item(env.write("p.pdf", "x"), ST::Partial);
  part.into = "旧";
  part.state.output = lib / "docs" / "旧" / "p.md";
  part.state.failed_pages = {{3, std::nullopt}};
  put_list(list_path(env.root(), lib), lib, std::nullopt, {part}, stamp_next());
  Feeder f(env.root(), env.dir() / "no-program");
  f.set_paused(true);
  f.set_library(lib);
  f.await_restore(std::nullopt);
  ASSERT_EQ(f.entries().size(), 1u);
  // The base is the "docs" folder, so `into` is the bare folder name "旧", and one move has to
  // change both this relative text and the full output path.
  EXPECT_FALSE(f.apply_tidy_moves(lib / "docs", {{lib / "docs" / "旧", lib / "docs" / "新"}}));
  const QueueEntry& e = f.entries()[0];
  EXPECT_EQ(e.into, "新");
  EXPECT_EQ(e.state.done.output, (lib / "docs" / "新" / "p.md").string());
  // Read with no tick or join in between: the call itself must have written the list.
  auto saved = records::feeder_list_read(queue_list_read_all(*f.list_file()));
  ASSERT_EQ(saved.items.size(), 1u);
  EXPECT_EQ(saved.items[0].into, "新");
  EXPECT_EQ(saved.items[0].state.output, lib / "docs" / "新" / "p.md");
  f.join();
}

}  // namespace
}  // namespace varo_desktop::feeder
