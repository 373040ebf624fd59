#include "core/landing/landing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "core/landing/folders.h"
#include "core/landing/test_lib.h"
#include "core/library/item_record.h"
#include "libs/platform/files.h"

namespace varo::landing {
namespace {

using nlohmann::json;

using LandingLib = testing::TestLib;

json read_json(const fs::path& p) { return json::parse(platform::read_file(p)); }

TEST(LandingRegistry, AddRemoveAndWarnings) {
  landing_registry_clear_for_tests();
  auto h = library::LibraryWriteHandle::outside();
  const fs::path body = "/lib/docs/d/a/a.md";
  landing_registry_add(h, body, {OriginalCopy::Kind::NotApplicable, {}, 0});
  landing_registry_add(h, body, {OriginalCopy::Kind::Referenced, "/x/a.csv", 3});
  auto e = landing_entry(body);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->original.kind, OriginalCopy::Kind::Referenced);
  EXPECT_EQ(landing_bodies_under("/lib").size(), 1u);
  EXPECT_TRUE(landing_bodies_under("/other").empty());

  // No registration and no target: no key, and the entry stays.
  EXPECT_FALSE(landing_registry_remove(body));
  EXPECT_FALSE(landing_registry_remove("/lib/none.md"));
  EXPECT_TRUE(landing_entry(body));

  // An empty input path records nothing.
  landing_warning_record("", "corrupt");
  EXPECT_FALSE(landing_entry(body)->input_warning);
  landing_registry_clear_for_tests();
}

TEST(LandingFinish, BodyCompletesTheItemAndNoBodyGivesTheFolderBack) {
  LandingLib lib;
  auto in = lib.input("a.csv", "x,y\n1,2\n");
  fs::path landed = lib.begin("a", in);
  fs::path failed = lib.begin("b", lib.input("b.csv", "1\n"));
  ASSERT_TRUE(fs::exists(landed.parent_path() / "item.json"));
  ASSERT_FALSE(lib.pending_empty());
  auto entry = landing_entry(failed);
  ASSERT_TRUE(entry);
  ASSERT_EQ(entry->original.kind, OriginalCopy::Kind::Copied);
  const fs::path copy = entry->original.path;
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(landing_entry(landed)->original.path));

  platform::write_replace(landed, "---\ntitle: 表一\n---\n\n| x | y |\n");
  std::ostringstream err;
  auto finished = landings_finish(lib.root, err);
  EXPECT_EQ(finished, std::vector<fs::path>{landed}) << err.str();
  EXPECT_EQ(err.str(), "");

  json item = read_json(landed.parent_path() / "item.json");
  EXPECT_EQ(item["csl"]["title"], "表一");
  EXPECT_TRUE(library::is_item_key(item["id"].get<std::string>()));
  EXPECT_FALSE(fs::exists(failed.parent_path()));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(lib.pending_empty());
  EXPECT_TRUE(landing_bodies_under(lib.root).empty());
}

// The registrations of a run's landings go together once their writes are
// flushed: every one of them, whichever landed and whichever kept its item.
TEST(LandingFinish, EveryLandingOfARunGivesUpItsRegistration) {
  LandingLib lib;
  std::vector<fs::path> landed, kept;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "t" + std::to_string(i);
    landed.push_back(lib.begin(name, lib.input(name + ".csv", "x,y\n1," + std::to_string(i) + "\n")));
    platform::write_replace(landed.back(), "---\ntitle: 表" + std::to_string(i) + "\n---\n\nbody\n");
  }
  for (int i = 0; i < 3; ++i) {
    const std::string name = "f" + std::to_string(i);
    const fs::path in = lib.input(name + ".docx", "bytes" + std::to_string(i));
    kept.push_back(lib.begin(name, in));
    landing_warning_record(in, "corrupt");
  }
  ASSERT_FALSE(lib.pending_empty());
  std::ostringstream err;
  auto finished = landings_finish(lib.root, err);
  std::sort(finished.begin(), finished.end());
  std::sort(landed.begin(), landed.end());
  EXPECT_EQ(finished, landed) << err.str();
  for (size_t i = 0; i < landed.size(); ++i)
    EXPECT_EQ(read_json(landed[i].parent_path() / "item.json")["csl"]["title"],
              "表" + landed[i].stem().string().substr(1))
        << landed[i];
  for (const auto& b : kept) EXPECT_TRUE(fs::exists(b.parent_path() / "item.json")) << b;
  EXPECT_TRUE(lib.pending_empty());
  EXPECT_TRUE(landing_bodies_under(lib.root).empty());
}

// `n` landings whose bodies are titled 表0, 表1, …, and one that landed nothing (its folder goes back).
struct TitledLandings {
  std::vector<fs::path> landed;
  fs::path failed;
};
TitledLandings titled_landings(LandingLib& lib, const std::string& prefix, int n) {
  TitledLandings t;
  for (int i = 0; i < n; ++i) {
    const std::string name = prefix + std::to_string(i);
    t.landed.push_back(lib.begin(name, lib.input(name + ".csv", "x,y\n1," + std::to_string(i) + "\n")));
    platform::write_replace(t.landed.back(), "---\ntitle: 表" + std::to_string(i) + "\n---\n\nbody\n");
  }
  t.failed = lib.begin("gone", lib.input("gone.csv", "1\n"));
  return t;
}

// Work given to run beside the flush (the index update) reads what the
// landings settled to, and is over when the finish returns.
TEST(LandingFinish, WorkBesideTheFlushSeesTheSettledLandingsAndEndsFirst) {
  LandingLib lib;
  const auto [landed, failed] = titled_landings(lib, "s", 6);
  std::vector<std::string> titles_seen;
  bool failed_folder_seen = true, over = false;
  std::ostringstream err;
  landings_finish_beside(lib.root, err, [&](const std::function<void()>& settled) {
    settled();
    for (const auto& b : landed)
      titles_seen.push_back(read_json(b.parent_path() / "item.json")["csl"].value("title", ""));
    failed_folder_seen = fs::exists(failed.parent_path());
    over = true;
  });
  EXPECT_TRUE(over) << err.str();
  std::vector<std::string> want;
  for (int i = 0; i < 6; ++i) want.push_back("表" + std::to_string(i));
  EXPECT_EQ(titles_seen, want);
  EXPECT_FALSE(failed_folder_seen);
  EXPECT_TRUE(lib.pending_empty());
}

// Work started beside the settling reads the landings only once they have
// settled; its failure is the finish's, after the registrations went.
TEST(LandingFinish, WorkStartedBesideTheSettlingWaitsForIt) {
  for (bool fails : {false, true}) {
    LandingLib lib;
    const auto [landed, failed] = titled_landings(lib, "w", 4);
    std::vector<std::string> titles_seen;
    bool failed_folder_seen = true;
    std::ostringstream err;
    auto finish = [&] {
      return landings_finish_beside(lib.root, err, [&](const std::function<void()>& settled) {
        settled();
        for (const auto& b : landed)
          titles_seen.push_back(read_json(b.parent_path() / "item.json")["csl"].value("title", ""));
        failed_folder_seen = fs::exists(failed.parent_path());
        if (fails) throw std::runtime_error("beside failed");
      });
    };
    if (fails)
      EXPECT_THROW(finish(), std::runtime_error);
    else
      EXPECT_EQ(finish().size(), landed.size()) << err.str();
    EXPECT_EQ(titles_seen, (std::vector<std::string>{"表0", "表1", "表2", "表3"})) << fails;
    EXPECT_FALSE(failed_folder_seen) << fails;
    EXPECT_TRUE(lib.pending_empty()) << fails;
  }
}

// The settling thread is told once, when every landing has settled: before the work beside sees
// `settled` return, also when that work fails before it waits, and with no work beside at all.
TEST(LandingFinish, TheSettlingIsToldOnceBeforeTheWorkBesideReadsTheLandings) {
  enum class Beside { Waits, FailsFirst, None };
  for (Beside b : {Beside::Waits, Beside::FailsFirst, Beside::None}) {
    SCOPED_TRACE(static_cast<int>(b));
    LandingLib lib;
    const auto [landed, failed] = titled_landings(lib, "t", 3);
    std::atomic<int> told{0};
    int told_when_read = -1;
    std::string title_when_told;
    std::ostringstream err;
    std::function<void(const std::function<void()>&)> beside;
    if (b == Beside::Waits)
      beside = [&](const std::function<void()>& settled) {
        settled();
        told_when_read = told.load();
      };
    if (b == Beside::FailsFirst)
      beside = [](const std::function<void()>&) { throw std::runtime_error("early"); };
    auto finish = [&] {
      return landings_finish_beside(lib.root, err, beside, [&] {
        ++told;
        title_when_told = read_json(landed[0].parent_path() / "item.json")["csl"].value("title", "");
      });
    };
    if (b == Beside::FailsFirst)
      EXPECT_THROW(finish(), std::runtime_error);
    else
      finish();
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(title_when_told, "表0");  // the record completed by the settling
    if (b == Beside::Waits) {
      EXPECT_EQ(told_when_read, 1);
    }
  }
}

TEST(LandingFinish, FailedInputKeepsAMarkedItemUnlessTheReasonIsNoFailure) {
  struct Case {
    std::string reason;
    bool kept;
  };
  for (const Case& c : std::vector<Case>{{"corrupt", true},
                                         {"needs_ocr", false},
                                         {"paid_skipped", false},
                                         {"stopped", false},
                                         {"library_switched", false}}) {
    LandingLib lib;
    auto in = lib.input("c.docx", "bytes");
    fs::path body = lib.begin("c", in);
    landing_warning_record(in, c.reason);
    ASSERT_TRUE(landing_entry(body)->input_warning) << c.reason;
    EXPECT_EQ(landing_entry(body)->input_warning->sha256, library::sha256_hex("bytes"));
    std::ostringstream err;
    landings_finish(lib.root, err);
    EXPECT_EQ(fs::exists(body.parent_path()), c.kept) << c.reason;
    EXPECT_TRUE(lib.pending_empty()) << c.reason;
    if (c.kept) {
      json item = read_json(body.parent_path() / "item.json");
      ASSERT_TRUE(item.contains("convert_failed")) << item.dump();
      EXPECT_NE(err.str().find("这份没转成，条目留在库里，可以再转一次：" + body.parent_path().string()),
                std::string::npos)
          << err.str();
    } else {
      EXPECT_EQ(err.str(), "") << c.reason;
    }
  }
}

TEST(LandingFinish, RecordChangedElsewhereKeepsTheFolder) {
  LandingLib lib;
  fs::path body = lib.begin("d", std::nullopt);
  platform::write_replace(body.parent_path() / "item.json", "{\"edited\":true}\n");
  std::ostringstream err;
  landings_finish(lib.root, err);
  EXPECT_TRUE(fs::exists(body.parent_path()));
  EXPECT_NE(err.str().find("条目信息已被别处改过，文件夹原样留给你：" + body.parent_path().string()),
            std::string::npos)
      << err.str();
}

TEST(LandingRecovery, FoldersOfDeadRunsAreReclaimed) {
  LandingLib lib;
  std::ostringstream quiet;
  EXPECT_EQ(interrupted_landings_recover(lib.h, lib.docs, quiet).reclaimed, 0u);
  EXPECT_EQ(quiet.str(), "");

  fs::path body = lib.begin("e", std::nullopt);
  // The registration now names a process that is gone.
  fs::path entry_path = library::registration_entry_path(lib.docs, body);
  auto pe = library::pending_entry_read(entry_path);
  ASSERT_TRUE(pe);
  pe->pid = 0x7ffffffe;
  library::registration_entry_write(entry_path, *pe);
  landing_registry_clear_for_tests();

  std::ostringstream err;
  auto report = interrupted_landings_recover(lib.h, lib.docs, err);
  EXPECT_EQ(report.reclaimed, 1u);
  EXPECT_FALSE(fs::exists(body.parent_path()));
  EXPECT_EQ(err.str(), "🧹 收回了上次中断时留下的 1 个空文档文件夹\n");
}

// A registration as a run that has died left it: its file named by that
// run's process id.
fs::path as_dead_run(const LandingLib& lib, const fs::path& body, uint32_t dead_pid) {
  const fs::path mine = library::registration_entry_path(lib.docs, body);
  auto pe = library::pending_entry_read(mine);
  EXPECT_TRUE(pe);
  pe->pid = dead_pid;
  const std::string name = mine.filename().string();
  const fs::path theirs = mine.parent_path() / (std::to_string(dead_pid) + name.substr(name.find('-')));
  library::registration_entry_write(theirs, *pe);
  fs::remove(mine);
  return theirs;
}

TEST(LandingRecovery, ADeadRunsLandedBodiesAreFinishedAndItsHalfLandingsGiveTheirFoldersBack) {
  LandingLib lib;
  const uint32_t dead = 0x7ffffffd;
  // Landed: the body took its name before the run died; its record is as
  // the landing wrote it.
  fs::path landed = lib.begin("landed", lib.input("landed.csv", "1\n"));
  platform::write_replace(landed, "---\ntitle: 落下的\n---\n\nbody\n");
  // Half way: the body was still being staged beside its place.
  fs::path staged = lib.begin("staged");
  const fs::path staged_file = staged.parent_path() / ("staged.md.varo.new." + std::to_string(dead) + ".3");
  platform::write_replace(staged_file, "half");
  // Half way: the record's own atomic write had not taken its name.
  fs::path temp = lib.begin("temp");
  platform::write_replace(temp.parent_path() / ".item.json.ABCDEFGH.tmp", "{");
  // Changed by the user since: kept for good.
  fs::path edited = lib.begin("edited");
  platform::write_replace(edited.parent_path() / "item.json", "{\"id\":\"ABCDEFGH\",\"mine\":1}");
  // Half way: the registration's own write had not taken its name.
  fs::path unnamed = lib.begin("unnamed");
  const fs::path landed_entry = as_dead_run(lib, landed, dead);
  for (const auto& b : {staged, temp, edited, unnamed}) as_dead_run(lib, b, dead);
  {
    const fs::path named = library::registration_entry_path(lib.docs, unnamed);
    const std::string theirs =
        std::to_string(dead) + named.filename().string().substr(named.filename().string().find('-'));
    fs::rename(named.parent_path() / theirs,
               named.parent_path() / (theirs + ".varo.new." + std::to_string(dead) + ".0"));
  }
  // Another living process's landing is not touched.
  fs::path living = lib.begin("living");
  const fs::path living_entry = library::registration_entry_path(lib.docs, living);
  {
    auto pe = library::pending_entry_read(living_entry);
    pe->pid = 1;  // init never dies
    library::registration_entry_write(living_entry, *pe);
  }
  // Registration writes begun and never filled: a dead run's goes, a living
  // one's stays.
  const fs::path pending = library::pending_dir(lib.docs);
  const std::string d = std::to_string(dead);
  const fs::path unfilled = pending / (d + "-0123456789abcdef.json.varo.new." + d + ".7");
  const fs::path filling = pending / "1-0123456789abcdef.json.varo.new.1.7";
  platform::write_replace(unfilled, "");
  platform::write_replace(filling, "{\"pi");
  landing_registry_clear_for_tests();

  std::ostringstream err;
  auto report = interrupted_landings_recover(lib.h, lib.docs, err);
  EXPECT_FALSE(fs::exists(unfilled));
  EXPECT_TRUE(fs::exists(filling));
  fs::remove(filling);
  EXPECT_EQ(report.reclaimed, 3u) << err.str();
  EXPECT_EQ(report.changed_elsewhere, std::vector<fs::path>{edited.parent_path()});
  EXPECT_FALSE(fs::exists(staged.parent_path()));
  EXPECT_FALSE(fs::exists(temp.parent_path()));
  EXPECT_FALSE(fs::exists(unnamed.parent_path()));
  EXPECT_TRUE(fs::exists(edited.parent_path() / "item.json"));
  EXPECT_EQ(read_json(landed.parent_path() / "item.json")["csl"]["title"], "落下的");
  EXPECT_EQ(platform::read_file(landed), "---\ntitle: 落下的\n---\n\nbody\n");
  EXPECT_FALSE(fs::exists(landed_entry));
  // The landed body is named with its input, so that a rerun of that input
  // updates it instead of landing a second copy.
  ASSERT_EQ(report.landed.size(), 1u);
  EXPECT_EQ(report.landed[0].body, landed);
  EXPECT_EQ(report.landed[0].source, lib.input("landed.csv", "1\n"));
  EXPECT_EQ(report.landed[0].item_key, read_json(landed.parent_path() / "item.json")["id"]);
  EXPECT_TRUE(fs::exists(living_entry));
  EXPECT_TRUE(fs::exists(living.parent_path()));
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(library::pending_dir(lib.docs)))
    left += e.path() != living_entry;
  EXPECT_EQ(left, 0u);

  // A second recovery finds nothing more to do.
  std::ostringstream again;
  EXPECT_EQ(interrupted_landings_recover(lib.h, lib.docs, again).reclaimed, 0u);
  EXPECT_EQ(again.str(), "");
}

// A folder allocated for a new landing is registered in one write that
// already knows the item record's digest and the input: a run dying right
// after its body landed is finished by the next one, and one dying before
// the body gives its folder back.
TEST(LandingRecovery, AllocatedFoldersAreRegisteredWholeForTheNextRun) {
  LandingLib lib;
  const uint32_t dead = 0x7ffffffc;
  const fs::path input = lib.input("表.csv", "a,b\n1,2\n");
  std::ostringstream err;
  auto landed = folder_allocate(lib.h, lib.docs, "2026-12-17", std::nullopt, "表.md", input, 0, err);
  auto empty = folder_allocate(lib.h, lib.docs, "2026-12-17", std::nullopt, "表.md", input, 0, err);
  ASSERT_TRUE(landed && empty) << err.str();
  EXPECT_NE(*landed, *empty);
  for (const auto& b : {*landed, *empty}) {
    auto pe = library::pending_entry_read(library::registration_entry_path(lib.docs, b));
    ASSERT_TRUE(pe && pe->item_sha && pe->source);
    EXPECT_EQ(*pe->item_sha, library::sha256_hex(platform::read_file(library::item_record_path_of_body(b))));
    EXPECT_EQ(fs::path(*pe->source), fs::absolute(input).lexically_normal());
    EXPECT_EQ(read_json(library::item_record_path_of_body(b))["csl"]["title"], b.stem().string());
  }
  platform::write_replace(*landed, "---\ntitle: 表一\n---\n\nbody\n");
  as_dead_run(lib, *landed, dead);
  as_dead_run(lib, *empty, dead);
  landing_registry_clear_for_tests();

  std::ostringstream out;
  auto report = interrupted_landings_recover(lib.h, lib.docs, out);
  EXPECT_EQ(report.reclaimed, 1u) << out.str();
  EXPECT_FALSE(fs::exists(empty->parent_path()));
  EXPECT_EQ(read_json(landed->parent_path() / "item.json")["csl"]["title"], "表一");
  ASSERT_EQ(report.landed.size(), 1u);
  EXPECT_EQ(report.landed[0].source, fs::absolute(input).lexically_normal());
  EXPECT_TRUE(lib.pending_empty());
}

// A claimed folder is registered before anything goes into it; its record is
// written afterwards. When that write is refused (a record appeared there in
// between), nothing of the landing stays behind for a later run to settle: no
// registration, no landing entry, and the record it did not write is kept.
TEST(LandingRecovery, AClaimWhoseSeedingFailsLeavesNothingToSettle) {
  LandingLib lib;
  const fs::path input = lib.input("表.csv", "a,b\n1,2\n");
  std::ostringstream err;
  auto claim = folder_claim(lib.h, lib.docs, "2026-12-17", std::nullopt, "表.md", input, 0, err);
  ASSERT_TRUE(claim) << err.str();
  const fs::path record = library::item_record_path_of_body(claim->body);
  const fs::path entry = library::registration_entry_path(lib.docs, claim->body);
  auto pe = library::pending_entry_read(entry);
  ASSERT_TRUE(pe && pe->item_sha && pe->source);
  EXPECT_FALSE(fs::exists(record));

  const std::string theirs = "{\"id\":\"ZZZZ2345\"}\n";
  platform::write_replace(record, theirs);
  EXPECT_FALSE(folder_seed(lib.h, *claim, err));
  EXPECT_NE(err.str().find("条目信息没能写下"), std::string::npos) << err.str();
  EXPECT_FALSE(landing_entry(claim->body));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(platform::read_file(record), theirs);

  std::ostringstream out;
  auto report = interrupted_landings_recover(lib.h, lib.docs, out);
  EXPECT_EQ(report.reclaimed, 0u) << out.str();
  EXPECT_TRUE(report.landed.empty());
  EXPECT_TRUE(lib.pending_empty());
}

// A claim made while other tasks wait for their names only makes the folder;
// seeding registers it (with the record's digest and the input) before the
// record goes in. A folder that something else got into after the claim is
// handed back as above, and one whose registration cannot be written goes
// back empty.
TEST(LandingRecovery, AClaimRegisteredLaterIsRegisteredBeforeItsRecord) {
  LandingLib lib;
  const fs::path input = lib.input("表.csv", "a,b\n1,2\n");
  std::ostringstream err;

  auto claim = folder_claim(lib.h, lib.docs, "2026-12-17", std::nullopt, "表.md", input, 0, err, true);
  ASSERT_TRUE(claim) << err.str();
  const fs::path entry = library::registration_entry_path(lib.docs, claim->body);
  EXPECT_TRUE(fs::is_directory(claim->body.parent_path()));
  EXPECT_FALSE(fs::exists(entry));
  ASSERT_TRUE(folder_seed(lib.h, *claim, err)) << err.str();
  const fs::path record = library::item_record_path_of_body(claim->body);
  auto pe = library::pending_entry_read(entry);
  ASSERT_TRUE(pe && pe->item_sha && pe->source);
  EXPECT_EQ(*pe->item_sha, library::sha256_hex(platform::read_file(record)));
  EXPECT_EQ(fs::path(*pe->source), input);
  auto key = nlohmann::json::parse(platform::read_file(record))["id"].get<std::string>();
  ASSERT_TRUE(landing_entry(claim->body));
  EXPECT_EQ(landing_entry(claim->body)->original.kind, OriginalCopy::Kind::Copied);
  EXPECT_EQ(landing_entry(claim->body)->original.path, lib.root / "originals" / key / "表.csv");
  EXPECT_EQ(platform::read_file(lib.root / "originals" / key / "表.csv"), "a,b\n1,2\n");

  // Something else's record appeared in the folder after the claim.
  auto taken = folder_claim(lib.h, lib.docs, "2026-12-17", std::nullopt, "表.md", input, 0, err, true);
  ASSERT_TRUE(taken) << err.str();
  const fs::path their_record = library::item_record_path_of_body(taken->body);
  const std::string theirs = "{\"id\":\"ZZZZ2345\"}\n";
  platform::write_replace(their_record, theirs);
  EXPECT_FALSE(folder_seed(lib.h, *taken, err));
  EXPECT_FALSE(landing_entry(taken->body));
  EXPECT_FALSE(fs::exists(library::registration_entry_path(lib.docs, taken->body)));
  EXPECT_EQ(platform::read_file(their_record), theirs);

  // The registrations' folder cannot be made: the claimed folder goes back.
  auto unregistrable =
      folder_claim(lib.h, lib.docs, "2026-12-17", std::nullopt, "表.md", input, 0, err, true);
  ASSERT_TRUE(unregistrable) << err.str();
  const fs::path pending = library::registration_entry_path(lib.docs, unregistrable->body).parent_path();
  fs::remove_all(pending);
  platform::write_replace(pending, "not a folder");
  std::ostringstream seed_err;
  EXPECT_FALSE(folder_seed(lib.h, *unregistrable, seed_err));
  EXPECT_FALSE(fs::exists(unregistrable->body.parent_path()));
  EXPECT_FALSE(landing_entry(unregistrable->body));
}

}  // namespace
}  // namespace varo::landing
