/*
 * Exercises slugs, the index address, the offer rule, the hand-over check and the claim or decline
 * that follows it. The fixture builds a home folder and a data root in a temporary directory and
 * points the environment at them, so the real functions run on real files. Tests that need a
 * positive answer first index the library with file times set an hour back, then change one thing
 * and compare the exact refusal text. The claim tests add an offer and make its profile active
 * before they call in.
 */
#include "core/account/legacy.h"

#include "core/library/index/lookups.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "core/account/profile_switch.h"
#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/landing/folders.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/paths/paths.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

// The digest part is computed from the trimmed, lower-cased name, so "  张三 " and "张三" get the same
// folder. Names without ASCII letters or digits fall back to "account-".
TEST(AccountSlug, FolderSafeNames) {
  const std::string cn = library::sha256_hex("张三").substr(0, 12);
  EXPECT_EQ(account_slug("张三"), "account-" + cn);
  EXPECT_EQ(account_slug("  张三 "), "account-" + cn);
  EXPECT_EQ(account_slug("John Smith (张三)"),
            "john-smith-" + library::sha256_hex("john smith (张三)").substr(0, 12));
  EXPECT_EQ(account_slug("--Ann__Lee--"), "ann-lee-" + library::sha256_hex("--ann__lee--").substr(0, 12));
  // Cut to 40 bytes, and a "-" left at the cut goes.
  const std::string long_name = std::string(39, 'a') + " b" + std::string(10, 'c');
  // The slug before cutting is 39 "a", "-", "b" and ten "c", 51 bytes. Cutting to 40 leaves the
  // "-" last, and it is dropped. The 13 characters removed below are the joining "-" and the 12
  // digits.
  const std::string slug = account_slug(long_name);
  EXPECT_EQ(slug.substr(0, slug.size() - 13), std::string(39, 'a'));
}

// With immutable=1 SQLite takes the file as unchanging and does not look at its log, which is why
// the check folds the log in beforehand. Bytes outside the unreserved set are encoded one by one,
// so one Chinese character becomes three escapes, and a drive path gets a leading slash.
TEST(ImmutableUri, PercentEncodesAllButSafeBytes) {
  EXPECT_EQ(library::sqlite_immutable_uri("/a b/库.sqlite"),
            "file:/a%20b/%E5%BA%93.sqlite?mode=ro&immutable=1");
  EXPECT_EQ(library::sqlite_immutable_uri("C:\\x\\y.sqlite"), "file:/C:/x/y.sqlite?mode=ro&immutable=1");
}

TEST(DefaultOffersLegacy, ByProfileTokenOwnerAndOffer) {
  struct Case {
    const char* profile;
    bool token;
    bool owner;
    bool vault;
    bool pending;
    bool offers;
  };
  // The second row is the state profile_switch leaves behind, vault001 recorded and an offer
  // waiting, and it still offers. The third has the same vault without an offer and does not. The
  // last row shows that another profile does not offer even when signed in.
  for (const Case& c :
       {Case{"default", true, false, false, false, true}, Case{"default", true, false, true, true, true},
        Case{"default", true, false, true, false, false}, Case{"default", true, true, false, false, false},
        Case{"default", false, false, false, false, false},
        Case{"alice", true, false, false, false, false}}) {
    AppConfig cfg;
    if (c.token) cfg.auth.access_token = "t";
    if (c.owner) cfg.account.legacy_owner = "someone";
    if (c.vault) cfg.account.vault = "vault001";
    if (c.pending) cfg.account.legacy_pending = LegacyPending{"alice", 3, std::nullopt};
    EXPECT_EQ(default_offers_legacy(c.profile, cfg), c.offers)
        << c.profile << c.token << c.owner << c.vault << c.pending;
  }
}

// Sets up the least that gets as far as the index comparison: a vault001 with an identity,
// recorded by a signed-in default profile. There is no index yet, so each test that wants
// agreement has to build one.
class LegacyCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_env("ORAV_ROOT", (dir.path() / "root").string());
    // Saved before it is replaced, so TearDown can restore it or unset it, depending on whether it
    // existed. Tests later in the same process would otherwise see a home folder that is gone.
    saved_home = platform::get_env("HOME");
    platform::set_env("HOME", home().string());
    fs::create_directories(home() / "varo" / "vault001" / ".varo");
    std::ofstream(home() / "varo" / "vault001" / ".varo" / "library.json") << R"({"id":"lib-1","format":2})";
    config_update("default", [](AppConfig& c) {
      c.auth.access_token = "t";
      c.account.vault = "vault001";
    });
  }
  void TearDown() override {
    platform::unset_env("ORAV_ROOT");
    if (saved_home)
      platform::set_env("HOME", *saved_home);
    else
      platform::unset_env("HOME");
  }
  fs::path home() const { return dir.path() / "home"; }
  // Gives a fixed text when the check succeeds, so a test expecting a refusal fails with a
  // readable difference instead of an exception from std::get.
  std::string refusal() {
    auto r = legacy_library_check();
    if (auto* no = std::get_if<LegacyRefusal>(&r)) return no->text;
    return "(handed over)";
  }
  platform::TempDir dir;
  std::optional<std::string> saved_home;
};

// Works from the last condition to the first: each step adds a problem that is judged earlier than
// the ones before it, and the new one must win.
TEST_F(LegacyCheckTest, RefusalsInOrder) {
  // Without the default profile's index nothing can vouch for the library.
  EXPECT_EQ(refusal(), "本机没有这间库的索引");

  fs::create_directories(home() / "OneDrive");
  fs::rename(home() / "varo", home() / "OneDrive" / "varo");
  // The library's path stays the same but now leads through a link into a sync folder, so the
  // refusal shows that the resolved path is what counts. The move is undone afterwards, because
  // the next steps need the ordinary place.
  fs::create_directory_symlink(home() / "OneDrive" / "varo", home() / "varo");
  EXPECT_EQ(refusal(), "库在网盘的同步目录里");
  fs::remove(home() / "varo");
  fs::rename(home() / "OneDrive" / "varo", home() / "varo");

  // Stays in place for the rest of the test; the refusals that follow are judged before it.
  fs::create_directories(home() / "varo" / "vault002");
  EXPECT_EQ(refusal(), "库的上级目录里还有 vault002");

  // Bob's configuration records a library while the vault002 folder is still there, and the
  // recorded library is reported first.
  config_update("bob", [](AppConfig& c) {
    c.auth.access_token = "b";
    c.account.vault = "vault002";
  });
  EXPECT_EQ(refusal(), "账号 bob 也记着库");

  fs::create_directories(dir.path() / "root" / "profiles" / "carol");
  // An unfinished table header is not valid TOML, so loading this profile fails. Carol sorts after
  // bob, yet is reported ahead of him, because unreadable profiles are judged before recorders.
  std::ofstream(dir.path() / "root" / "profiles" / "carol" / "config.toml") << "[auth\n";
  EXPECT_EQ(refusal(), "读不懂 carol 的设置");
}

// Again from late conditions to early ones: no identity, then no folder, then a different recorded
// location, which is judged before the folder is looked for.
TEST_F(LegacyCheckTest, MovedOrMissingLibraryAndNoIdentity) {
  fs::remove(home() / "varo" / "vault001" / ".varo" / "library.json");
  EXPECT_EQ(refusal(), "库里没有身份");
  fs::remove_all(home() / "varo" / "vault001");
  EXPECT_EQ(refusal(), "库目录不在");
  config_update("default", [&](AppConfig& c) { c.account.vault_dir = dir.path() / "elsewhere"; });
  EXPECT_EQ(refusal(), "库换过位置");
}

TEST_F(LegacyCheckTest, AgreeingIndexHandsTheLibraryOverUntilANoteAppears) {
  const fs::path lib = home() / "varo" / "vault001";
  fs::create_directories(lib / "docs" / "a");
  std::ofstream(lib / "docs" / "a" / "a.md") << "# a\n";
  fs::create_directories(lib / "cards");
  std::ofstream(lib / "cards" / "c.md") << "card";
  fs::create_directories(lib / "topics" / "t");
  std::ofstream(lib / "topics" / "t" / "_index.md") << "---\ntitle: t\n---\n";
  std::ofstream(lib / "topics" / "t" / "p.md") << "page";
  // Index sync stamps its time in whole seconds: let the files be older.
  for (auto& e : fs::recursive_directory_iterator(lib))
    fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::last_write_time(lib, fs::file_time_type::clock::now() - std::chrono::hours(1));
  {
    // The cache directory must be the default profile's own, since that is where the check looks
    // for the index. The block closes the handle before the check opens the same file.
    auto h = library::index_open(lib, dir.path() / "root" / "profiles" / "default" / "cache");
    library::index_sync(h, true);
  }
  auto r = legacy_library_check();
  // The text after << is evaluated only when the assertion fails, so reading the refusal from the
  // variant does not throw on success.
  ASSERT_TRUE(std::holds_alternative<LegacySnapshot>(r)) << std::get<LegacyRefusal>(r).text;
  // Counts documents under docs only; the card and the topic pages add nothing to it.
  EXPECT_EQ(std::get<LegacySnapshot>(r).docs, 1u);
  EXPECT_TRUE(std::get<LegacySnapshot>(r).modified.has_value());

  // Adding the file also renews the time of the cards folder, but notes are compared before the
  // latest change, so the refusal names the new note.
  std::ofstream(lib / "cards" / "new.md") << "new";
  fs::last_write_time(lib / "cards" / "new.md", fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(refusal(), "本机上次看过以后多了 cards/new.md");
}

// The index keeps its writes in its log between openings: the check folds them into the index file
// and then vouches as the file alone says. Another connection holding the log in use keeps them
// from being folded, and the check refuses as for writes not in the file.
TEST_F(LegacyCheckTest, WritesStillInTheIndexLogAreFoldedInUnlessAnotherConnectionHoldsTheLog) {
  const fs::path lib = home() / "varo" / "vault001";
  fs::create_directories(lib / "docs" / "a");
  std::ofstream(lib / "docs" / "a" / "a.md") << "# a\n";
  for (auto& e : fs::recursive_directory_iterator(lib))
    fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::last_write_time(lib, fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::path db_path;
  {
    auto h = library::index_open(lib, dir.path() / "root" / "profiles" / "default" / "cache");
    library::index_sync(h, true);
    db_path = *h.db_path;
  }
  const std::string log = db_path.string() + "-wal";
  ASSERT_GT(fs::file_size(log), 0u);  // the sync's rows are in the log only

  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // BEGIN alone takes no snapshot in SQLite; the SELECT starts the read. While that read is open,
  // a truncating checkpoint cannot reset the log.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM items;", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(refusal(), "本机索引还有没并回主文件的写入");
  EXPECT_GT(fs::file_size(log), 0u);
  // Ends the read and frees the log, so the next check can fold it. The closing assertion expects
  // the log file to be still there but empty, which is what a truncating checkpoint leaves.
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(reader);

  auto r = legacy_library_check();
  ASSERT_TRUE(std::holds_alternative<LegacySnapshot>(r)) << std::get<LegacyRefusal>(r).text;
  EXPECT_EQ(std::get<LegacySnapshot>(r).docs, 1u);
  EXPECT_EQ(fs::file_size(log), 0u);
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// A library that the default profile's index vouches for, as the check
// above wants it.
LegacySnapshot vouched_library(const fs::path& home, const fs::path& root) {
  const fs::path lib = home / "varo" / "vault001";
  fs::create_directories(lib / "docs" / "a");
  std::ofstream(lib / "docs" / "a" / "a.md") << "# a\n";
  // Sets the times after all files are written, since creating an entry renews its folder's time.
  // An hour is well clear of the whole-second stamp of the sync.
  for (auto& e : fs::recursive_directory_iterator(lib))
    fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::last_write_time(lib, fs::file_time_type::clock::now() - std::chrono::hours(1));
  {
    auto h = library::index_open(lib, root / "profiles" / "default" / "cache");
    library::index_sync(h, true);
  }
  auto r = legacy_library_check();
  EXPECT_TRUE(std::holds_alternative<LegacySnapshot>(r));
  // A failed check has already been recorded by the expectation above; the empty snapshot lets the
  // calling test go on instead of throwing.
  return std::holds_alternative<LegacySnapshot>(r) ? std::get<LegacySnapshot>(r) : LegacySnapshot{};
}

// Turns the outcome of a call into text, so success, an error without a code and the expected code
// can be told apart in one comparison.
std::string code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.code().value_or("(no code) " + e.message());
  }
  return "(no error)";
}

// Writes the offer straight into the configuration instead of going through profile_switch, so a
// test can offer a snapshot that does not match the library. The sign-in is needed because
// legacy_vault_pending ignores a profile without one, and the profile is made active because claim
// and decline act on the active profile.
void offer_to(const std::string& profile, const LegacySnapshot& s) {
  config_update(profile, [](AppConfig& c) { c.auth.access_token = "p"; });
  config_update("default", [&](AppConfig& c) {
    c.account.legacy_pending = LegacyPending{profile, s.docs, s.modified};
  });
  active_profile_set(profile);
}

TEST_F(LegacyCheckTest, ClaimHandsTheUnchangedLibraryToTheProfileOnce) {
  const LegacySnapshot s = vouched_library(home(), dir.path() / "root");
  offer_to("alice", s);
  config_update("default", [](AppConfig& c) { c.auth.access_token = "vk-default"; });
  // After the claim the library is recorded by alice, while the default profile has lost its offer
  // and its sign-in and names alice as owner.
  EXPECT_EQ(legacy_vault_claim(), home() / "varo" / "vault001");
  EXPECT_FALSE(app_config_load_from("default").auth.access_token);
  EXPECT_EQ(app_config_load_from("alice").account.vault, std::optional<std::string>("vault001"));
  const AppConfig d = app_config_load_from("default");
  EXPECT_FALSE(d.account.legacy_pending);
  EXPECT_EQ(d.account.legacy_owner, std::optional<std::string>("alice"));
  EXPECT_FALSE(default_offers_legacy("default", d));
  // Alice now has a vault and the offer is gone, so a second claim or a late decline finds nothing
  // waiting.
  EXPECT_EQ(code_of([] { legacy_vault_claim(); }), "no_pending_legacy_vault");
  EXPECT_EQ(code_of([] { legacy_vault_decline(); }), "no_pending_legacy_vault");
}

TEST_F(LegacyCheckTest, AChangedLibraryOrADeclineGivesTheProfileANewOne) {
  LegacySnapshot s = vouched_library(home(), dir.path() / "root");
  // The check counts 1 document and the offer says 2, so the snapshots differ although no file was
  // touched.
  s.docs += 1;  // the library changed since the offer
  offer_to("bob", s);
  EXPECT_EQ(code_of([] { legacy_vault_claim(); }), "legacy_vault_changed");
  // The error is thrown after bob has been given a folder. vault001 exists on disk, so the search
  // passes over it and takes the next free number.
  const auto bob = app_config_load_from("bob").account.vault;
  ASSERT_TRUE(bob);
  EXPECT_NE(*bob, "vault001");
  EXPECT_TRUE(fs::is_directory(home() / "varo" / *bob));
  EXPECT_FALSE(app_config_load_from("default").account.legacy_pending);
  EXPECT_TRUE(fs::exists(home() / "varo" / "vault001" / "docs" / "a" / "a.md"));  // left as it was

  // The default profile still records vault001 and has no owner, so the same library can be
  // offered again. Carol's decline has to avoid both vault001 and bob's new folder.
  offer_to("carol", s);
  const fs::path carol = legacy_vault_decline();
  EXPECT_NE(carol, home() / "varo" / "vault001");
  EXPECT_NE(carol.filename(), *bob);
  EXPECT_FALSE(app_config_load_from("default").account.legacy_pending);
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// Documents are compared with the index before the notes.
TEST_F(LegacyCheckTest, ADocumentChangedAddedOrGoneSinceTheIndexRefuses) {
  vouched_library(home(), dir.path() / "root");
  const fs::path docs = home() / "varo" / "vault001" / "docs";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Both the size and the time differ from the indexed stamps here; either one would be enough to
  // refuse.
  std::ofstream(docs / "a" / "a.md") << "# a, edited\n";
  fs::last_write_time(docs / "a" / "a.md", old);
  EXPECT_EQ(refusal(), "本机上次看过以后 docs/a/a.md 变了");
  fs::remove_all(docs / "a");
  // With no documents on disk the loop over them does nothing, and the row left over from the
  // index is reported as missing.
  EXPECT_EQ(refusal(), "本机上次看过以后少了 docs/a/a.md");
  // The row for a/a.md is still left over, but a document unknown to the index is found inside the
  // loop, before leftovers are looked at, so the addition is reported.
  fs::create_directories(docs / "b");
  std::ofstream(docs / "b" / "b.md") << "# b\n";
  fs::last_write_time(docs / "b" / "b.md", old);
  EXPECT_EQ(refusal(), "本机上次看过以后多了 docs/b/b.md");
}

}  // namespace
}  // namespace varo
