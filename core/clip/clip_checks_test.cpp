/*
 * Pins down the clip service's behaviour with worked numbers: signature bytes, the one-minute rate
 * window, the folder listing, the stored request table and the pre-check of signed headers. The
 * cases that need files build them in a fresh temporary folder and call the same functions the
 * service calls. Where time matters it is handed in as plain seconds, so limits are tested to the
 * second without waiting and without a running server.
 */
#include "core/clip/clip_checks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/clip/clip_service.h"
#include "core/error/error.h"
#include "core/text/sha256.h"
#include "libs/platform/files.h"

namespace {

namespace fs = std::filesystem;
namespace clip = varo::clip;

TEST(ClipSigning, HmacFollowsTheStandardVectors) {
  // RFC 4231, test cases 1, 2 and 6 (a key longer than the block).
  EXPECT_EQ(clip::hmac_sha256_hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(clip::hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(clip::hmac_sha256_hex(std::string(131, '\xaa'),
                                  "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(ClipSigning, TheMessageIsTheLabelAndFiveLengthPrefixedParts) {
  const std::string sha = varo::sha256_hex("");
  EXPECT_EQ(sha, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string m = clip::signing_message("GET", "/clip/folders", "ab", 7, sha);
  // The sizes are given because a plain literal would end at its first zero byte: 4 length bytes
  // and "GET" make 7, and 4 with the 13 characters of the path make 17. Two literals are split
  // after their length because the hex escape would otherwise take in the "ab" or "7" that
  // follows.
  const std::string expected = std::string("varo-clip-v1") + std::string("\0\0\0\x03GET", 7) +
                               std::string("\0\0\0\x0d/clip/folders", 17) +
                               std::string(
                                   "\0\0\0\x02"
                                   "ab",
                                   6) +
                               std::string(
                                   "\0\0\0\x01"
                                   "7",
                                   5) +
                               std::string("\0\0\0\x40", 4) + sha;
  EXPECT_EQ(m, expected);
  // Leading zeros of the header are not part of what is signed.
  EXPECT_EQ(clip::signing_message("GET", "/p", "ab", 7, sha),
            clip::signing_message("GET", "/p", "ab", 0007, sha));
}

TEST(ClipRateWindow, AMinuteHoldsTheLimitAndThenFreesUp) {
  clip::RateWindow w;
  EXPECT_FALSE(w.full("p", 1000, 30));
  // The notes fall at 1000 to 1029; asking whether the window is full adds nothing to it.
  for (int i = 0; i < 30; ++i) w.note("p", 1000 + i);
  EXPECT_TRUE(w.full("p", 1030, 30));
  EXPECT_FALSE(w.full("other", 1030, 30));
  EXPECT_TRUE(w.full("p", 1059, 30));
  // 60 s after the first one it has left the window.
  EXPECT_FALSE(w.full("p", 1060, 30));
}

TEST(ClipFolders, DocumentFoldersLinksAndDepthAreLeftOut) {
  platform::TempDir tmp;
  const fs::path docs = tmp.path() / "docs";
  fs::create_directories(docs / "A" / "B");
  fs::create_directories(docs / "A" / "Doc");
  // A file named after its folder makes that folder a document, so neither A/Doc nor Inner below
  // it may be listed.
  std::ofstream(docs / "A" / "Doc" / "Doc.md") << "# d\n";
  fs::create_directories(docs / "A" / "Doc" / "Inner");
  fs::create_directories(docs / "Item");
  std::ofstream(docs / "Item" / "item.json") << "{}";
  fs::create_directories(docs / "images");
  fs::create_directories(docs / ".varo");
  // Followed, this link would list the contents of A a second time.
  fs::create_directory_symlink(docs / "A", docs / "Link");
  std::string deep = "L1";
  // Seventeen levels are made and sixteen expected, so the deepest folder checks the depth limit.
  for (int i = 2; i <= 17; ++i) deep += "/L" + std::to_string(i);
  fs::create_directories(docs / deep);

  std::vector<std::string> names;
  for (const auto& f : clip::folders_walk(docs)) {
    names.push_back(f.name);
    EXPECT_EQ(f.id, clip::folder_id_of(f.name));
    EXPECT_EQ(f.id.size(), 16u);
  }
  std::vector<std::string> expected = {"A", "A/B"};
  std::string at = "L1";
  expected.push_back(at);
  for (int i = 2; i <= 16; ++i) expected.push_back(at += "/L" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST(ClipFolders, TheListingStopsAtTwoThousand) {
  platform::TempDir tmp;
  for (int i = 0; i < 2100; ++i) fs::create_directories(tmp.path() / ("f" + std::to_string(i)));
  // Which 2000 are kept depends on directory order, so only the count is checked.
  EXPECT_EQ(clip::folders_walk(tmp.path()).size(), 2000u);
}

TEST(ClipRequests, ADayOldEntryIsDroppedAndABrokenFileRefused) {
  platform::TempDir tmp;
  const fs::path file = tmp.path() / "requests.json";
  EXPECT_TRUE(clip::requests_load(file, 100000).empty());
  const uint64_t now = 200000;
  nlohmann::json records = nlohmann::json::array();
  // Against a now of 200000 these were saved at 113600, 113601 and 200000; only the first has
  // reached the full day and goes.
  for (uint64_t age : {86400u, 86399u, 0u})
    records.push_back({{"id", std::string(31, 'a') + std::to_string(age % 10)},
                       {"body_sha", std::string(64, 'b')},
                       {"at", now - age},
                       {"saved", {{"path", "x.md"}}}});
  std::ofstream(file) << nlohmann::json{{"records", records}}.dump();
  const auto kept = clip::requests_load(file, now);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].at, now - 86399);
  EXPECT_EQ(kept[1].at, now);
  // The loader hands the saved part back as JSON text, so it is parsed before comparing and
  // spacing does not matter.
  EXPECT_EQ(nlohmann::json::parse(kept[0].saved), nlohmann::json({{"path", "x.md"}}));

  std::ofstream(file, std::ios::trunc) << "{not json";
  try {
    clip::requests_load(file, now);
    FAIL() << "a broken file was read";
  } catch (const varo::Error& e) {
    EXPECT_EQ(e.message(), "读不懂 " + file.string());
  }
}

TEST(ClipSignedHeaders, TwoMinutesEitherWayAndTheOriginDecide) {
  platform::TempDir tmp;
  const auto issued =
      *clip::pairing_claim(tmp.path(), 1000, {"firefox:addon", "", "firefox", std::string("native-host"), 1});
  clip::PairingCache cache;
  const std::string id(32, 'c');
  // The leading zeros on the time must not change the number read, which the helper below checks.
  // The signature only has the right shape, since this pre-check does not compare it.
  auto headers = [&](uint64_t ts, std::optional<std::string> origin) {
    std::map<std::string, std::string> h{{"x-varo-clip-id", id},
                                         {"x-varo-clip-ts", "00" + std::to_string(ts)},
                                         {"x-varo-clip-sig", std::string(64, '0')},
                                         {"x-varo-clip-pairing", issued.id}};
    if (origin) h["origin"] = *origin;
    return h;
  };
  const std::string moz = "moz-extension://0123abcd-0000-4000-8000-000000000000";
  // Folds the result into one word: the error code, or "record" when the pairing has no origin yet
  // and this one should be stored, or "ok".
  auto code = [&](uint64_t ts, uint64_t now, std::optional<std::string> origin,
                  const std::string& method = "POST", const std::string& path = "/clip/save") -> std::string {
    auto got = clip::signed_headers_check(cache, tmp.path(), method, path, headers(ts, origin), now);
    if (auto* e = std::get_if<clip::ClipError>(&got)) return e->code;
    const auto& ok = std::get<clip::SignedHeaders>(got);
    EXPECT_EQ(ok.timestamp, ts);
    return ok.origin_to_record ? "record" : "ok";
  };
  // 5120 and 4880 are both exactly 120 seconds off and pass; 121 is stale. The pre-check stores
  // nothing, so the second call answers "record" again.
  EXPECT_EQ(code(5000, 5120, moz), "record");
  EXPECT_EQ(code(5000, 4880, moz), "record");
  EXPECT_EQ(code(5000, 5121, moz), "stale");
  EXPECT_EQ(code(5000, 4879, moz), "stale");
  // Only the folder listing may come without an Origin.
  EXPECT_EQ(code(5000, 5000, std::nullopt), "not_paired");
  EXPECT_EQ(code(5000, 5000, std::nullopt, "GET", "/clip/folders"), "ok");
  EXPECT_EQ(code(5000, 5000, std::string("moz-extension://0123ABCD-0000-4000-8000-000000000000")),
            "not_paired");
  auto beyond = headers(0, moz);
  // Twenty digits that exceed 18446744073709551615, the largest 64-bit value: the header is
  // refused as unsigned, not wrapped to a small number.
  beyond["x-varo-clip-ts"] = "99999999999999999999";
  auto got = clip::signed_headers_check(cache, tmp.path(), "POST", "/clip/save", beyond, 5000);
  ASSERT_TRUE(std::holds_alternative<clip::ClipError>(got));
  EXPECT_EQ(std::get<clip::ClipError>(got).code, "unsigned");
}

}  // namespace
