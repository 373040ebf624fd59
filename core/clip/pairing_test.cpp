/*
 * Exercises the pairing store on real files in temporary folders: claiming, revoking,
 * reconnecting, loading, the cached lookup and the last-use stamp. Times are passed in as plain
 * numbers and the cache runs on a fake clock, so no test waits. Most store tests change the file
 * through the public functions and then read it back with paired_load, while raw text written with
 * write_replace stands for content those functions would not produce. Comparing the file's bytes
 * before and after shows that a refused operation wrote nothing. The browser kind, origin form and
 * origin match checks are pure and need no folder.
 */
#include "core/clip/pairing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clip/extension_ids.h"
#include "core/error/error.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"

namespace fs = std::filesystem;

namespace varo::clip {
namespace {

// Two ids of 32 letters, the length Chromium uses, that differ and so count as separate
// identities.
const std::string kChromeA = "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kChromeB = "chrome-extension://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// The origin serves as identity and origin both, as for a Chromium caller, whose origin is what
// names the extension.
PairingClaim chromium_claim(const std::string& origin, const std::string& hint) {
  return PairingClaim{origin, origin, hint, "native-host", 1};
}

// The length check also rules out the empty string, in which find_first_not_of finds nothing to
// object to.
bool lower_hex(const std::string& s, size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(PairingStore, ClaimWritesPrivateRecordAndReplacesSameIdentityAndKind) {
  platform::TempDir dir;
  // The spaces and the capital letter in the hint must be gone from the stored kind, checked below
  // as "chrome".
  auto first = pairing_claim(dir.path(), 1000, chromium_claim(kChromeA, " Chrome "));
  ASSERT_TRUE(first);
  EXPECT_TRUE(lower_hex(first->id, 16));
  EXPECT_TRUE(lower_hex(first->key, 64));
  // The mask leaves only the permission bits; 0600 is read and write for the owner and nothing for
  // others, which matters because the file holds the keys.
  EXPECT_EQ(platform::file_mode(paired_path(dir.path())) & 0777, 0600);

  auto store = paired_load(dir.path());
  ASSERT_EQ(store.browsers.size(), 1u);
  const Browser& b = store.browsers[0];
  EXPECT_EQ(b.id, first->id);
  EXPECT_EQ(b.key, first->key);
  EXPECT_EQ(b.origin, kChromeA);
  EXPECT_EQ(b.browser, "chrome");
  EXPECT_EQ(b.paired_at, 1000u);
  EXPECT_EQ(b.last_used, std::nullopt);
  EXPECT_EQ(b.source, kChromeA);

  // Same extension, other Chromium browser: a second record.
  auto edge = pairing_claim(dir.path(), 1001, chromium_claim(kChromeA, "edge"));
  // Another extension in Chrome: untouched by the replacement below.
  auto other = pairing_claim(dir.path(), 1002, chromium_claim(kChromeB, "chrome"));
  // Same extension, same kind again: replaces the first.
  auto again = pairing_claim(dir.path(), 1003, chromium_claim(kChromeA, "chrome"));
  ASSERT_TRUE(edge && other && again);
  // A replacement gets a new id and a new key, so a copy of the earlier key is of no use after the
  // extension has claimed again.
  EXPECT_NE(again->id, first->id);
  EXPECT_NE(again->key, first->key);
  std::vector<std::string> ids;
  for (const auto& r : paired_load(dir.path()).browsers) ids.push_back(r.id);
  // The replaced record's place is not reused: it is erased and the new one appended, which puts
  // `again` last.
  EXPECT_EQ(ids, (std::vector<std::string>{edge->id, other->id, again->id}));
}

TEST(PairingStore, RevocationRefusesClaimsUntilReconnected) {
  platform::TempDir dir;
  auto chrome = pairing_claim(dir.path(), 10, chromium_claim(kChromeA, "chrome"));
  auto edge = pairing_claim(dir.path(), 11, chromium_claim(kChromeA, "edge"));
  auto other = pairing_claim(dir.path(), 12, chromium_claim(kChromeB, "chrome"));
  ASSERT_TRUE(chrome && edge && other);

  // Names only the Chrome record, yet the Edge record has the same source and must go with it.
  pairing_revoke(dir.path(), chrome->id, 50);
  auto store = paired_load(dir.path());
  ASSERT_EQ(store.browsers.size(), 1u);  // every pairing of that extension went
  EXPECT_EQ(store.browsers[0].id, other->id);
  ASSERT_EQ(store.revoked.size(), 1u);
  // The entry keeps the id that was named in the call, not that of the Edge record removed
  // alongside; reconnecting below relies on it.
  EXPECT_EQ(store.revoked[0].id, chrome->id);
  EXPECT_EQ(store.revoked[0].source, kChromeA);
  EXPECT_EQ(store.revoked[0].revoked_at, 50u);

  // Refused claims and unknown ids must all leave these bytes unchanged, so the comparison is made
  // after each group.
  const std::string before = platform::read_file(paired_path(dir.path()));
  EXPECT_FALSE(pairing_claim(dir.path(), 60, chromium_claim(kChromeA, "chrome")));
  EXPECT_FALSE(pairing_claim(dir.path(), 60, chromium_claim(kChromeA, "edge")));
  EXPECT_EQ(platform::read_file(paired_path(dir.path())), before);

  EXPECT_THROW(pairing_revoke(dir.path(), "0000000000000000", 70), Error);
  EXPECT_THROW(pairing_reconnect(dir.path(), "0000000000000000"), Error);
  EXPECT_EQ(platform::read_file(paired_path(dir.path())), before);

  // Removes the refusal only. The pairings do not come back, which is why the extension claims
  // once more below.
  pairing_reconnect(dir.path(), chrome->id);
  EXPECT_TRUE(paired_load(dir.path()).revoked.empty());
  EXPECT_TRUE(pairing_claim(dir.path(), 80, chromium_claim(kChromeA, "chrome")));
}

TEST(PairingStore, LoadAcceptsMissingPartsAndRefusesBadShapes) {
  platform::TempDir dir;
  EXPECT_TRUE(paired_load(dir.path()).browsers.empty());  // no file yet

  // Tolerated here: an unknown member at the top, no "revoked" list, and a record without "via" or
  // "last_used".
  const std::string good =
      R"({"extra":1,"browsers":[{"id":"0123456789abcdef","key":"k","origin":"","browser":"firefox",)"
      R"("protocol":1,"paired_at":5,"source":"firefox:x"}]})";
  platform::write_replace(paired_path(dir.path()), good);
  auto store = paired_load(dir.path());
  ASSERT_EQ(store.browsers.size(), 1u);
  EXPECT_EQ(store.browsers[0].via, std::nullopt);
  EXPECT_EQ(store.browsers[0].last_used, std::nullopt);
  EXPECT_TRUE(store.revoked.empty());

  // Written back: declared key order, absent values as null, two-space indent.
  paired_write(dir.path(), store);
  const std::string text = platform::read_file(paired_path(dir.path()));
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("\n  \"browsers\": ["), std::string::npos);
  // Parsed as ordered_json because plain nlohmann::json would sort the keys and make the order
  // check below meaningless.
  const auto written = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : written["browsers"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "key", "origin", "browser", "protocol", "paired_at",
                                            "last_used", "via", "source"}));
  EXPECT_TRUE(nlohmann::json::parse(text)["browsers"][0]["via"].is_null());

  // Each row breaks one rule: not JSON, a top level that is no object, a list that is no array,
  // protocol missing, negative or one past 32 bits, "via" as a number, and a revocation without
  // its time.
  const char* bad[] = {
      "not json",
      "[]",
      R"({"browsers":{}})",
      R"({"browsers":[{"id":"a","key":"k","origin":"","browser":"chrome","paired_at":1}]})",
      R"({"browsers":[{"id":"a","key":"k","origin":"","browser":"chrome","protocol":-1,"paired_at":1}]})",
      R"({"browsers":[{"id":"a","key":"k","origin":"","browser":"chrome","protocol":4294967296,"paired_at":1}]})",
      R"({"browsers":[{"id":"a","key":"k","origin":"","browser":"chrome","protocol":1,"paired_at":1,"via":3}]})",
      R"({"revoked":[{"id":"a","source":"s","browser":"chrome","origin":""}]})",
  };
  for (const char* content : bad) {
    platform::write_replace(paired_path(dir.path()), content);
    try {
      paired_load(dir.path());
      // Reached only when the load did not throw. It records the failure without leaving the loop,
      // so the remaining rows still run.
      ADD_FAILURE() << content;
    } catch (const Error& e) {
      // The message is compared whole: parse errors and shape faults share one headline, and the
      // parser's own text must not leak into it.
      EXPECT_EQ(e.message(), "读不懂 " + paired_path(dir.path()).string()) << content;
    }
  }
}

TEST(PairingStore, BrowserKind) {
  struct Case {
    const char* hint;
    std::optional<std::string> via;
    const char* kind;
  };
  // The rows that surprise: "chromium" is not taken for "chrome", a hint of "safari" does not make
  // a pairing Safari, and "safari-app" overrides even a valid hint.
  const Case cases[] = {
      {"Chrome", std::nullopt, "chrome"},   {" EDGE\n", "native-host", "edge"},
      {"firefox", std::nullopt, "firefox"}, {"chromium", std::nullopt, "other"},
      {"", std::nullopt, "other"},          {"chrome", "safari-app", "safari"},
      {"safari", "native-host", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_kind(c.hint, c.via), c.kind) << c.hint;
}

TEST(PairingStore, MozExtensionOrigin) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Each refused row differs from the first in one respect: upper case, a trailing "/", the last
  // dash missing, a last group of 11, a trailing dash, the letter g, and another scheme.
  const Case cases[] = {
      {"moz-extension://0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b", true},
      {"moz-extension://0F1E2D3C-4B5A-6978-8A9B-0C1D2E3F4A5B", false},
      {"moz-extension://0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b/", false},
      {"moz-extension://0f1e2d3c-4b5a-6978-8a9b0c1d2e3f4a5b", false},
      {"moz-extension://0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5", false},
      {"moz-extension://0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b-", false},
      {"moz-extension://0g1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b", false},
      {"https://0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_moz_extension_origin(c.text), c.ok) << c.text;
}

TEST(PairingStore, IdentityAndOriginMatch) {
  const std::string moz = "moz-extension://0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b";
  // Fills in only the two fields that pairing_source and origin_match look at.
  auto at = [](std::string origin, std::optional<std::string> source = std::nullopt) {
    Browser b;
    b.origin = std::move(origin);
    b.source = std::move(source);
    return b;
  };
  Browser chrome = at(kChromeA);
  Browser legacy_moz = at(moz);
  Browser safari = at("safari-web-extension://" + safari_bundle_id());
  Browser web = at("https://example.org");
  Browser firefox_new = at("", "firefox:" + firefox_addon_id());
  EXPECT_EQ(pairing_source(chrome), kChromeA);
  // The record has no source, so the identity is derived; it carries the add-on id and not the
  // UUID of the origin.
  EXPECT_EQ(pairing_source(legacy_moz), "firefox:" + firefox_addon_id());
  EXPECT_EQ(pairing_source(safari), "safari:" + safari_bundle_id());
  EXPECT_EQ(pairing_source(web), std::nullopt);
  EXPECT_EQ(pairing_source(firefox_new), firefox_new.source);

  EXPECT_EQ(origin_match(chrome, kChromeA), OriginMatch::Match);
  EXPECT_EQ(origin_match(chrome, kChromeA + "/"), OriginMatch::Mismatch);
  EXPECT_EQ(origin_match(firefox_new, moz), OriginMatch::Record);
  EXPECT_EQ(origin_match(firefox_new, kChromeA), OriginMatch::Mismatch);
  // An empty origin is not enough: the source is a Chromium one, so even a well-formed Firefox
  // origin is refused.
  EXPECT_EQ(origin_match(at("", kChromeA), moz), OriginMatch::Mismatch);
}

TEST(PairingStore, LookupCacheSeesChangesBySizeTimeOrAge) {
  platform::TempDir dir;
  // Time moves only through advance(), which makes the one-second limit testable to the
  // millisecond.
  platform::FakeClock clock;
  PairingCache cache(clock);
  // Fills the cache with "no file", the state that the next lookup has to notice has changed.
  EXPECT_EQ(pairing_lookup(cache, dir.path(), "0000000000000000"), std::nullopt);

  // A file appearing is seen at once.
  auto a = pairing_claim(dir.path(), 1, chromium_claim(kChromeA, "chrome"));
  ASSERT_TRUE(a);
  // The clock has not moved since the first lookup, so it is the file's appearance and not age
  // that forces the read.
  auto found = pairing_lookup(cache, dir.path(), a->id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key, a->key);

  // Rewritten with the same length and modification time: the cache holds
  // until a second has passed.
  const fs::path path = paired_path(dir.path());
  auto mtime = fs::last_write_time(path);
  std::string text = platform::read_file(path);
  // Changes one character, so the id surely differs while the length of the file stays equal.
  const std::string renamed = (a->id[0] == '0' ? "1" : "0") + a->id.substr(1);
  text.replace(text.find(a->id), a->id.size(), renamed);
  platform::write_replace(path, text);
  // Has to follow the write, which gives the file a new modification time.
  fs::last_write_time(path, mtime);
  clock.advance(std::chrono::milliseconds(999));
  // The old id is no longer in the file; finding it proves that the answer came from the cache.
  EXPECT_TRUE(pairing_lookup(cache, dir.path(), a->id));
  clock.advance(std::chrono::milliseconds(1));
  // One more millisecond makes exactly 1000, which already counts as stale.
  EXPECT_FALSE(pairing_lookup(cache, dir.path(), a->id));
  EXPECT_TRUE(pairing_lookup(cache, dir.path(), renamed));

  // A change of length is seen at once.
  auto b = pairing_claim(dir.path(), 2, chromium_claim(kChromeB, "chrome"));
  ASSERT_TRUE(b);
  // Again without moving the clock: the second record makes the file longer, and that alone
  // triggers the read.
  EXPECT_TRUE(pairing_lookup(cache, dir.path(), b->id));
}

TEST(PairingStore, LastUsedStampsOncePerMinute) {
  platform::TempDir dir;
  auto a = pairing_claim(dir.path(), 1, chromium_claim(kChromeA, "chrome"));
  ASSERT_TRUE(a);
  // Reads the file afresh at each call, so the checks see what was stored and not a copy in
  // memory.
  auto last_used = [&] { return paired_load(dir.path()).browsers.at(0).last_used; };
  // Pairs of call time and expected stamp. 1059 is still within 59 seconds of 1000 and changes
  // nothing; 1060 is the first time that replaces it.
  const std::pair<uint64_t, uint64_t> steps[] = {{1000, 1000}, {1030, 1000}, {1059, 1000}, {1060, 1060}};
  for (auto [now, expected] : steps) {
    last_used_touch(dir.path(), a->id, now);
    EXPECT_EQ(last_used(), expected) << now;
  }
  last_used_touch(dir.path(), "ffffffffffffffff", 5000);  // unknown id: nothing changes
  EXPECT_EQ(last_used(), 1060u);
}

}  // namespace
}  // namespace varo::clip
