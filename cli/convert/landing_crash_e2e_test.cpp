// A batch into the library killed while its writes wait for the disk
// together: nothing it landed is lost or half written, and running the same
// command again finishes the batch with every input landed once and no
// registration or temporary file left behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/library/index/db.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varo::testing::signed_in_env;
using varo::testing::VaroEnv;

struct Landed {
  std::map<std::string, int> bodies_per_input;  // the input's unique cell, counted over the bodies
  std::vector<std::string> leftovers;           // temporary or staged files below docs
  std::vector<std::string> faults;              // bodies or records that are not whole
};

Landed survey(const fs::path& library, const std::vector<std::string>& cells) {
  Landed out;
  for (const auto& c : cells) out.bodies_per_input[c] = 0;
  for (const auto& e : fs::recursive_directory_iterator(library / "docs")) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file()) continue;
    if (name.ends_with(".tmp") || name.find(".varo.new.") != std::string::npos) {
      out.leftovers.push_back(e.path().string());
      continue;
    }
    if (e.path().extension() != ".md" || name != e.path().parent_path().filename().string() + ".md") continue;
    const std::string text = platform::read_file(e.path());
    int found = 0;
    for (const auto& c : cells)
      if (text.find("| " + c + " |") != std::string::npos) {
        ++out.bodies_per_input[c];
        ++found;
      }
    if (found != 1 || text.find("content_sha256:") == std::string::npos)
      out.faults.push_back(e.path().string());
    try {
      const json item = json::parse(platform::read_file(e.path().parent_path() / "item.json"));
      const std::string key = item.at("id").get<std::string>();
      // A folder name taken already gets " (2)": the original keeps the input's name.
      std::string stem = e.path().stem().string();
      if (auto cut = stem.find(" ("); cut != std::string::npos) stem.resize(cut);
      const std::string input = stem + ".csv";
      if (!fs::is_regular_file(library / "originals" / key / input))
        out.faults.push_back("no original: " + input);
    } catch (const std::exception& x) {
      out.faults.push_back(e.path().string() + ": " + x.what());
    }
  }
  return out;
}

// The profile's library: the one folder with documents under ~/varo.
fs::path library_of(const VaroEnv& env) {
  for (const auto& e : fs::directory_iterator(env.home() / "varo"))
    if (fs::is_directory(e.path() / "docs")) return e.path();
  return {};
}

// Three inputs written (first, second and third.csv, one cell each) and the first landed whole into
// a new library: the library, or none when that landing failed.
fs::path first_of_three_landed(VaroEnv& env) {
  env.write("in/first.csv", "name,n\ncell0,0\n");
  env.write("in/second.csv", "name,n\ncell1,1\n");
  env.write("in/third.csv", "name,n\ncell2,2\n");
  auto first = env.run({"in/first.csv"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  return first.exit_code == 0 ? library_of(env) : fs::path();
}

// Runs `args` with the kill point `var` set to `point` (a killed run exits 137), then clears it
// for the runs after.
varo::testing::RunResult run_killed_at(VaroEnv& env, const std::string& var, const std::string& point,
                                       const std::vector<std::string>& args) {
  env.env[var] = point;
  auto killed = env.run(args);
  env.env.erase(var);
  return killed;
}

TEST(LandingCrash, ABatchKilledWhileItsWritesWaitTogetherLosesNothingAndARerunFinishesIt) {
  struct Case {
    const char* when;
    int inputs;
  };
  // With many inputs the kill comes in the middle of the batch, while other
  // inputs are being converted; with a few it comes after every body landed,
  // before the registrations are settled.
  const Case cases[] = {{"in the middle", 60}, {"at the end", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    auto env = signed_in_env();
    std::vector<std::string> args{"batch"}, cells;
    for (int i = 0; i < c.inputs; ++i) {
      const std::string cell = "cell" + std::to_string(i);
      cells.push_back(cell);
      env.write("in/f" + std::to_string(i) + ".csv", "name,n\n" + cell + "," + std::to_string(i) + "\n");
      args.push_back("in/f" + std::to_string(i) + ".csv");
    }
    auto killed = run_killed_at(env, "ORAV_DIE_AT_SYNC_STEP", "1", args);
    ASSERT_EQ(killed.exit_code, 137) << killed.err;
    const fs::path library = library_of(env);
    ASSERT_FALSE(library.empty());
    ASSERT_TRUE(fs::exists(library / ".varo" / "pending")) << killed.err;
    EXPECT_FALSE(fs::is_empty(library / ".varo" / "pending"));
    const Landed before = survey(library, cells);
    EXPECT_EQ(before.faults, std::vector<std::string>{});
    int landed_before = 0;
    for (const auto& [cell, n] : before.bodies_per_input) {
      EXPECT_LE(n, 1) << cell;
      landed_before += n;
    }
    EXPECT_GT(landed_before, 0);

    auto rerun = env.run(args);
    ASSERT_EQ(rerun.exit_code, 0) << rerun.err;
    const Landed after = survey(library, cells);
    EXPECT_EQ(after.faults, std::vector<std::string>{});
    EXPECT_EQ(after.leftovers, std::vector<std::string>{});
    for (const auto& [cell, n] : after.bodies_per_input) EXPECT_EQ(n, 1) << cell;
    std::string pending;
    for (const auto& e : fs::directory_iterator(library / ".varo" / "pending"))
      pending += e.path().filename().string() + ": " + platform::read_file(e.path()) + "\n";
    EXPECT_EQ(pending, "") << rerun.err;
  }
}

// The files in the folder of the profile's library indexes.
std::vector<std::string> index_files(const VaroEnv& env) {
  std::vector<std::string> out;
  const fs::path folder = env.root() / "profiles" / "default" / "cache" / "library";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The documents the library's index holds as it is, without bringing it up to date first.
std::vector<std::string> indexed_titles(const VaroEnv& env, const fs::path& library) {
  auto listed = env.run({"library", "list", library.string(), "--json", "--cached"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  std::vector<std::string> out;
  try {
    const json page = json::parse(listed.out);
    for (const auto& d : page.at("docs")) out.push_back(d.at("title").get<std::string>());
  } catch (const std::exception& x) {
    ADD_FAILURE() << x.what() << ": " << listed.out;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The first landing into a new library killed just before its index (made in memory) is put in
// place, or just after: the landed document is whole either way, the index is there whole or not
// at all (never a part of it, nor a log or temporary file), and the next landing leaves an index
// holding both documents.
TEST(LandingCrash, AFirstLandingKilledAroundItsIndexPlacementLeavesNoIndexOrAWholeOne) {
  struct Case {
    const char* point;
    bool index_there;
  } const cases[] = {{"before", false}, {"after", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    auto env = signed_in_env();
    env.write("in/first.csv", "name,n\ncell0,0\n");
    env.write("in/second.csv", "name,n\ncell1,1\n");
    auto killed = run_killed_at(env, "ORAV_DIE_AT_INDEX_PLACE", c.point, {"in/first.csv"});
    ASSERT_EQ(killed.exit_code, 137) << killed.err;
    const fs::path library = library_of(env);
    ASSERT_FALSE(library.empty());
    const Landed first = survey(library, {"cell0"});
    EXPECT_EQ(first.faults, std::vector<std::string>{});
    EXPECT_EQ(first.bodies_per_input.at("cell0"), 1);
    const auto files = index_files(env);
    if (c.index_there) {
      ASSERT_EQ(files.size(), 1u);
      EXPECT_TRUE(files[0].ends_with(".sqlite")) << files[0];
      EXPECT_EQ(indexed_titles(env, library), std::vector<std::string>{"first"});
    } else {
      EXPECT_EQ(files, std::vector<std::string>{});
    }
    auto next = env.run({"in/second.csv"});
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(indexed_titles(env, library), (std::vector<std::string>{"first", "second"}));
    const Landed after = survey(library, {"cell0", "cell1"});
    EXPECT_EQ(after.faults, std::vector<std::string>{});
    EXPECT_EQ(after.leftovers, std::vector<std::string>{});
  }
}

// A landing into a library whose index is on the disk, killed once the update has committed its rows
// and before the index is closed: the log still holds them (they were never folded into the index
// file), the next run reads them back and adds its own after them, and the index holds every
// document.
TEST(LandingCrash, ALandingKilledBeforeItsIndexClosesLeavesItsRowsInTheLogForTheNext) {
  auto env = signed_in_env();
  const fs::path library = first_of_three_landed(env);
  ASSERT_FALSE(library.empty());
  const fs::path folder = env.root() / "profiles" / "default" / "cache" / "library";
  auto log_size = [&]() -> std::optional<uintmax_t> {
    for (const auto& f : index_files(env))
      if (f.ends_with(".sqlite-wal")) return fs::file_size(folder / f);
    return std::nullopt;
  };
  EXPECT_EQ(log_size().value_or(0), 0u);  // the first index is put in place whole, without a log
  auto killed = run_killed_at(env, "ORAV_DIE_AT_INDEX_PLACE", "closing", {"in/second.csv"});
  ASSERT_EQ(killed.exit_code, 137) << killed.err;
  ASSERT_TRUE(log_size().has_value());
  const uintmax_t killed_log = *log_size();
  EXPECT_GT(killed_log, 0u);
  EXPECT_EQ(indexed_titles(env, library), (std::vector<std::string>{"first", "second"}));
  auto next = env.run({"in/third.csv"});
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_GT(log_size().value_or(0), killed_log);
  EXPECT_EQ(indexed_titles(env, library), (std::vector<std::string>{"first", "second", "third"}));
  const Landed after = survey(library, {"cell0", "cell1", "cell2"});
  EXPECT_EQ(after.faults, std::vector<std::string>{});
  EXPECT_EQ(after.leftovers, std::vector<std::string>{});
  for (const char* c : {"cell0", "cell1", "cell2"}) EXPECT_EQ(after.bodies_per_input.at(c), 1) << c;
}

// A landing whose index update is lost: the run killed after its landings settled and before the
// update committed anything, or the update's log lost to a power cut (its commits are not flushed:
// the index files as they were before the landing). The document is whole in the library and missing
// from the index; the ledger's line for it makes the next landing's update look at its folder too,
// and the index then holds every document.
TEST(LandingCrash, ALandingWhoseIndexUpdateIsLostIsFoundByTheNextLanding) {
  for (bool power_cut : {false, true}) {
    SCOPED_TRACE(power_cut ? "log lost" : "killed before the update");
    auto env = signed_in_env();
    const fs::path library = first_of_three_landed(env);
    ASSERT_FALSE(library.empty());
    const fs::path folder = env.root() / "profiles" / "default" / "cache" / "library";
    const fs::path aside = env.home() / "index-before";
    if (power_cut) {
      fs::create_directories(aside);
      for (const auto& f : index_files(env))
        if (!f.ends_with(".lock") && !f.ends_with("-shm")) fs::copy_file(folder / f, aside / f);
      auto second = env.run({"in/second.csv"});
      ASSERT_EQ(second.exit_code, 0) << second.err;
      for (const auto& f : index_files(env))
        if (f.ends_with("-shm") || f.ends_with("-wal")) fs::remove(folder / f);
      for (const auto& e : fs::directory_iterator(aside))
        fs::copy_file(e.path(), folder / e.path().filename(), fs::copy_options::overwrite_existing);
    } else {
      auto killed = run_killed_at(env, "ORAV_DIE_AT_INDEX_PLACE", "settled", {"in/second.csv"});
      ASSERT_EQ(killed.exit_code, 137) << killed.err;
    }
    const Landed landed = survey(library, {"cell0", "cell1"});
    EXPECT_EQ(landed.faults, std::vector<std::string>{});
    EXPECT_EQ(landed.bodies_per_input.at("cell1"), 1);
    EXPECT_EQ(indexed_titles(env, library), std::vector<std::string>{"first"});
    auto next = env.run({"in/third.csv"});
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(indexed_titles(env, library), (std::vector<std::string>{"first", "second", "third"}));
  }
}

// The profile's index file of the library (the one there is), or none.
fs::path index_file(const VaroEnv& env) {
  for (const auto& f : index_files(env))
    if (f.ends_with(".sqlite")) return env.root() / "profiles" / "default" / "cache" / "library" / f;
  return {};
}

// The size of the index's log, 0 when there is none.
uintmax_t index_log_size(const VaroEnv& env) {
  std::error_code ec;
  const auto n = fs::file_size(index_file(env).string() + "-wal", ec);
  return ec ? 0 : n;
}

// An article page for every request, titled "A Paper".
varo::testing::StubResponse article_page(const varo::testing::StubRequest&) {
  return varo::testing::StubResponse::html(
      "<html><head><title>A Paper</title></head><body><article><p>Findings on the deep sea and its "
      "many inhabitants, described at length.</p></article></body></html>");
}

// The update after a landing into a used library leaves its commits in the log unflushed when the
// batch ledger names every landed body: its lines, on the disk with the landings, let the next update
// find them again, and the stamps the update keeps hold the ledger's end for it. A landing the ledger
// does not name (a web page takes no line) flushes the log at close. The run is killed should a close
// flush the log: a run that ends by itself flushed nothing.
TEST(LandingCrash, AnUpdateWhoseLandingsTheLedgerNamesLeavesTheLogUnflushed) {
  enum class Second { Document, WebPage };
  struct Case {
    const char* what;
    Second second;
    bool flushes;
    const char* title;
  } const cases[] = {
      {"a document the ledger names", Second::Document, false, "second"},
      {"a web page, which takes no line", Second::WebPage, true, "A Paper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto env = signed_in_env();
    varo::testing::HttpStub stub(article_page);
    // The stand-in answers as the proxy of every request: nothing leaves this computer.
    env.env["http_proxy"] = stub.base_url();
    const fs::path library = first_of_three_landed(env);
    ASSERT_FALSE(library.empty());
    const fs::path index = index_file(env);
    ASSERT_FALSE(index.empty());
    const fs::path ledger = library / "docs" / ".varo-batch.jsonl";
    ASSERT_TRUE(fs::is_regular_file(ledger));
    const uintmax_t log_before = index_log_size(env);
    const std::vector<std::string> args =
        c.second == Second::WebPage ? std::vector<std::string>{"http://doi.org/10.1000/xyz123", "-y"}
                                    : std::vector<std::string>{"in/second.csv"};
    const std::string ledger_before = platform::read_file(ledger);
    auto second = run_killed_at(env, "ORAV_DIE_AT_INDEX_PLACE", "flushing", args);
    ASSERT_EQ(second.exit_code, c.flushes ? 137 : 0) << second.err;
    // The update's frames are in the log, and the index holds both documents either way (the kill
    // came no earlier than the update's close).
    EXPECT_GT(index_log_size(env), log_before);
    std::vector<std::string> both{"first", c.title};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(indexed_titles(env, library), both);
    const std::string ledger_after = platform::read_file(ledger);
    ASSERT_TRUE(ledger_after.starts_with(ledger_before));
    const std::string added = ledger_after.substr(ledger_before.size());
    if (c.second == Second::WebPage) {
      EXPECT_EQ(added, "");
    } else {
      EXPECT_NE(added.find(c.title + std::string(".md")), std::string::npos) << added;
    }
    // The stamps hold where the ledger ends now.
    auto db = varo::library::Db::open(index.string());
    EXPECT_EQ(db.query_i64("SELECT json_extract(value, '$.ledger_at') FROM meta WHERE key = 'top_stamps'"),
              static_cast<int64_t>(ledger_after.size()));
  }
}

// Two first landings into the same new library at once: whichever index is put in place first
// stays, the other run adds its document to it, and the index holds both.
TEST(LandingCrash, TwoFirstLandingsAtOnceLeaveOneIndexHoldingBoth) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto env = signed_in_env();
    env.write("in/left.csv", "name,n\ncell0,0\n");
    env.write("in/right.csv", "name,n\ncell1,1\n");
    // The library made first, so that both runs land in the same one, then emptied with its index
    // gone (as after its cache folder was cleared): both runs make its first index again.
    env.write("in/seed.csv", "name,n\nseed,0\n");
    auto made = env.run({"in/seed.csv"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const fs::path library = library_of(env);
    ASSERT_FALSE(library.empty());
    for (const char* sub : {"docs", "originals"})
      for (const auto& e : fs::directory_iterator(library / sub))
        if (!e.path().filename().string().starts_with(".")) fs::remove_all(e.path());
    fs::remove_all(env.root() / "profiles" / "default" / "cache" / "library");
    ASSERT_EQ(index_files(env), std::vector<std::string>{});
    varo::testing::RunResult left, right;
    std::thread other([&] { right = env.run({"in/right.csv"}); });
    left = env.run({"in/left.csv"});
    other.join();
    ASSERT_EQ(left.exit_code, 0) << left.err;
    ASSERT_EQ(right.exit_code, 0) << right.err;
    EXPECT_EQ(indexed_titles(env, library), (std::vector<std::string>{"left", "right"}));
    const Landed both = survey(library, {"cell0", "cell1"});
    EXPECT_EQ(both.faults, std::vector<std::string>{});
    for (const auto& [cell, n] : both.bodies_per_input) EXPECT_EQ(n, 1) << cell;
  }
}

}  // namespace
