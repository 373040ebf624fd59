/*
 * Pins down how manifest text turns into an update decision. Tables of inputs go through the
 * version parser, the address resolver, the full manifest check and the choice of update source,
 * and the rows give the result or error text expected. The JSON for most manifest rows comes from
 * one helper that puts a desktop section beside a top-level version. The tests share only
 * constants, so they can run in any order.
 */
#include "desktop/updater/manifest.h"

#include <gtest/gtest.h>

namespace varo_desktop::updater {
namespace {

// Ends in a slash, so a relative path can be appended directly: "varo/d.exe" and "/varo/d.exe"
// both resolve to kBase followed by "varo/d.exe".
const std::string kBase = "https://update.example.org/";
// Sixty-four hex digits, the length of a SHA-256 in hex. Only the shape matters, as no file is
// hashed in these tests.
const std::string kSha(64, 'a');

// Both arguments are pasted in as raw JSON, so a string must bring its own quotes, and "[]" gives
// a section of the wrong type. With the default top 1.0.0, a section of 1.3.0 and 1.2.6 running,
// the check makes an offer, so it is the section's version that gets compared.
std::string with_section(const std::string& section, const std::string& top = "\"1.0.0\"") {
  return "{\"version\": " + top + ", \"desktop_win_x64\": " + section + "}";
}

// The two functions answer differently. Parsing tolerates outer spaces and leading lower-case v's,
// which the shape check refuses. The shape check in turn ignores range: 4294967296.0.0 is one
// above the uint32_t maximum, so it has the shape but does not parse.
TEST(UpdateManifest, VersionTexts) {
  struct Case {
    std::string text;
    std::optional<Version> parsed;
    bool shape;
  };
  const Case cases[] = {
      {"1.2.3", Version{1, 2, 3}, true},
      {"01.002.3", Version{1, 2, 3}, true},
      {" vv1.10.0 ", Version{1, 10, 0}, false},
      {"V1.2.3", std::nullopt, false},
      {"1.2", std::nullopt, false},
      {"1.2.3.4", std::nullopt, false},
      {"1.-2.3", std::nullopt, false},
      {"1..3", std::nullopt, false},
      {"1.2 .3", std::nullopt, false},
      {"4294967295.0.0", Version{4294967295u, 0, 0}, true},
      {"4294967296.0.0", std::nullopt, true},
      {"", std::nullopt, false},
      {"v1.2.3", Version{1, 2, 3}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_xyz_version(c.text), c.parsed) << c.text;
    EXPECT_EQ(is_xyz_version(c.text), c.shape) << c.text;
  }
}

// An absolute address must start with the base exactly, so another host, plain HTTP or a host in
// capitals is refused. One leading slash is dropped, while two or more are refused because "//"
// can introduce a host. A scheme inside the query is enough to refuse a relative path.
TEST(UpdateManifest, DownloadAddresses) {
  struct Case {
    std::string url;
    std::optional<std::string> resolved;  // none: refused with `refused`
    // The address as the error reports it, after trimming: three spaces come back as an empty
    // text.
    std::string refused;
  };
  const Case cases[] = {
      {"varo/d.exe", kBase + "varo/d.exe", ""},
      {"//varo/d.exe", std::nullopt, "//varo/d.exe"},
      {"/varo/d.exe", kBase + "varo/d.exe", ""},
      {"///varo/d.exe", std::nullopt, "///varo/d.exe"},
      {"  " + kBase + "x.exe ", kBase + "x.exe", ""},
      {"https://elsewhere.example.org/x.exe", std::nullopt, "https://elsewhere.example.org/x.exe"},
      {"http://update.example.org/x.exe", std::nullopt, "http://update.example.org/x.exe"},
      {"https://UPDATE.example.org/x.exe", std::nullopt, "https://UPDATE.example.org/x.exe"},
      {"a/b?u=ftp://x", std::nullopt, "a/b?u=ftp://x"},
      {"   ", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = resolve_update_url(c.url, kBase);
    if (c.resolved) {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.url;
      EXPECT_EQ(std::get<std::string>(r), *c.resolved);
    } else {
      ASSERT_TRUE(std::holds_alternative<UpdateError>(r)) << c.url;
      EXPECT_EQ(std::get<UpdateError>(r), UpdateError::of(UpdateError::Kind::UnsafeUrl, c.refused)) << c.url;
    }
  }
}

TEST(UpdateManifest, OutcomesAndFaults) {
  using K = ManifestOutcome::Kind;
  struct Case {
    std::string name, manifest, running;
    std::optional<K> kind;  // none: BadManifest or UnsafeUrl
    // An offer carries the cleaned version, so " v1.10.0 " becomes "1.10.0", whereas
    // NoDesktopBuild keeps the manifest's text as written, leading space included. It is not
    // compared for UpToDate.
    std::string detail;     // the offer's version, NoDesktopBuild's text or the error's
  };
  const std::string sec_newer =
      "{\"version\": \"1.3.0\", \"url\": \"varo/d.exe\", \"sha256\": \"" + kSha + "\"}";
  const Case cases[] = {
      {"equal", with_section(sec_newer), "1.3.0", K::UpToDate, ""},
      {"downgrade", with_section(sec_newer), "2.0.0", K::UpToDate, ""},
      {"not newer, no url nor sha", with_section("{\"version\": \"1.0.0\"}"), "1.2.6", K::UpToDate, ""},
      {"newer", with_section(sec_newer), "1.2.6", K::Offer, "1.3.0"},
      {"numeric compare",
       with_section("{\"version\": \" v1.10.0 \", \"url\": \"x\", \"sha256\": \"" + kSha + "\"}"), "1.9.9",
       K::Offer, "1.10.0"},
      {"sha of 63",
       with_section("{\"version\": \"9.0.0\", \"url\": \"x\", \"sha256\": \"" + std::string(63, 'a') + "\"}"),
       "1.0.0", std::nullopt, "桌面段缺 sha256 或形状不对"},
      {"sha of 65",
       with_section("{\"version\": \"9.0.0\", \"url\": \"x\", \"sha256\": \"" + std::string(65, 'a') + "\"}"),
       "1.0.0", std::nullopt, "桌面段缺 sha256 或形状不对"},
      {"sha with g",
       with_section("{\"version\": \"9.0.0\", \"url\": \"x\", \"sha256\": \"" + std::string(63, 'a') +
                    "g\"}"),
       "1.0.0", std::nullopt, "桌面段缺 sha256 或形状不对"},
      {"sha missing", with_section("{\"version\": \"9.0.0\", \"url\": \"x\"}"), "1.0.0", std::nullopt,
       "桌面段缺 sha256 或形状不对"},
      {"url missing", with_section("{\"version\": \"9.0.0\", \"sha256\": \"" + kSha + "\"}"), "1.0.0",
       std::nullopt, "桌面段缺 url"},
      {"two parts", with_section("{\"version\": \"1.3\"}"), "1.0.0", std::nullopt,
       "桌面段的 version 不是 x.y.z"},
      {"four parts", with_section("{\"version\": \"1.3.0.1\"}"), "1.0.0", std::nullopt,
       "桌面段的 version 不是 x.y.z"},
      {"minus", with_section("{\"version\": \"1.-3.0\"}"), "1.0.0", std::nullopt,
       "桌面段的 version 不是 x.y.z"},
      {"too big", with_section("{\"version\": \"4294967296.0.0\"}"), "1.0.0", std::nullopt,
       "桌面段的 version 不是 x.y.z"},
      {"number version", with_section("{\"version\": 3}"), "1.0.0", std::nullopt,
       "桌面段的 version 不是 x.y.z"},
      {"section not an object", with_section("[]"), "1.0.0", std::nullopt, "Windows 桌面段缺段内 version"},
      {"section without version", with_section("{}"), "1.0.0", std::nullopt, "Windows 桌面段缺段内 version"},
      {"top a number", "{\"version\": 2}", "1.0.0", std::nullopt, "缺顶层 version"},
      {"top an array", "[1]", "1.0.0", std::nullopt, "缺顶层 version"},
      {"top of two parts", with_section(sec_newer, "\"1.4\""), "1.0.0", std::nullopt,
       "顶层 version 不是 x.y.z"},
      {"running bad", with_section(sec_newer), "dev", std::nullopt, "本机版本号不是 x.y.z"},
      {"no section, newer top", "{\"version\": \" v2.0.0\"}", "1.2.6", K::NoDesktopBuild, " v2.0.0"},
      {"no section, same top", "{\"version\": \"1.2.6\"}", "1.2.6", K::UpToDate, ""},
      {"unsafe url",
       with_section("{\"version\": \"9.0.0\", \"url\": \"http://evil.example/x\", \"sha256\": \"" + kSha +
                    "\"}"),
       "1.0.0", std::nullopt, "http://evil.example/x"},
  };
  for (const auto& c : cases) {
    auto r = manifest_check(c.manifest, c.running, kBase);
    if (c.kind) {
      // gtest evaluates the streamed message only when the assertion fails. On success
      // std::get<UpdateError> would throw, as r then holds the outcome.
      ASSERT_TRUE(std::holds_alternative<ManifestOutcome>(r))
          << c.name << ": " << std::get<UpdateError>(r).text;
      const auto& o = std::get<ManifestOutcome>(r);
      EXPECT_EQ(o.kind, *c.kind) << c.name;
      if (o.kind == K::Offer) {
        EXPECT_EQ(o.offer.version, c.detail) << c.name;
      }
      if (o.kind == K::NoDesktopBuild) {
        EXPECT_EQ(o.top_version, c.detail) << c.name;
      }
    } else {
      ASSERT_TRUE(std::holds_alternative<UpdateError>(r)) << c.name;
      EXPECT_EQ(std::get<UpdateError>(r).text, c.detail) << c.name;
    }
  }
}

// The lower-casing matters later: sha256_file_matches compares text exactly against a lower-case
// digest, so a checksum left in capitals would reject a good download.
TEST(UpdateManifest, OfferCarriesTheResolvedAddressAndALowerCaseChecksum) {
  const std::string upper(64, 'A');
  auto r = manifest_check(
      with_section("{\"version\": \"2.0.0\", \"url\": \"/varo/d.exe\", \"sha256\": \"  " + upper + " \"}"),
      "1.2.6", kBase);
  ASSERT_TRUE(std::holds_alternative<ManifestOutcome>(r));
  const auto& o = std::get<ManifestOutcome>(r).offer;
  EXPECT_EQ(o, (UpdateOffer{"2.0.0", kBase + "varo/d.exe", kSha}));
}

// The running version is valid, so the refusal can only come from the text. The first text starts
// with a byte order mark, which is valid UTF-8 and so gets past curl_fetch_text; it has to be
// refused at this stage.
TEST(UpdateManifest, TextsThatAreNotJson) {
  for (const std::string& text :
       {std::string("\xEF\xBB\xBF{\"version\": \"1.0.0\"}"), std::string("{\"version\""), std::string("")}) {
    auto r = manifest_check(text, "1.0.0", kBase);
    ASSERT_TRUE(std::holds_alternative<UpdateError>(r)) << text;
    EXPECT_EQ(std::get<UpdateError>(r).kind, UpdateError::Kind::BadManifest);
    EXPECT_NE(std::get<UpdateError>(r).text.find("1"), std::string::npos) << "names where: " << text;
  }
}

// A missing, empty or refused setting falls back to the built-in source. The host is judged whole:
// a name that merely begins with the loopback number does not count as loopback. A missing final
// slash is added, which manifest_url relies on when it appends its path.
TEST(UpdateManifest, TheSourceSpeaksPlainHttpOnlyToLoopback) {
  struct Case {
    std::optional<std::string> setting;
    std::string base;
  };
  const Case cases[] = {
      {std::nullopt, "https://update.varo.app/"},
      {"", "https://update.varo.app/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"https://mirror.example.org/u/", "https://mirror.example.org/u/"},
      {"http://mirror.example.org", "https://update.varo.app/"},
      {"http://127.0.0.1.evil.example", "https://update.varo.app/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update_source_from(c.setting).base, c.base) << c.setting.value_or("-");
  EXPECT_EQ(update_source_from(std::string("http://localhost:9")).manifest_url(),
            "http://localhost:9/varo/version.json");
}

}  // namespace
}  // namespace varo_desktop::updater
