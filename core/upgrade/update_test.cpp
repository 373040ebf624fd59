// Release manifest, version order, the update cache and backup names.
#include "core/upgrade/update.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/error/error.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"

namespace {
namespace fs = std::filesystem;
using namespace varo::upgrade;

// Runs upgrade_download against a local stub server: a body of 1000 bytes, an empty body, and
// status 500 for any other path.
TEST(Update, ArchiveDownloadStreamsWithinTheCapAndLeavesNothingOnFailure) {
  const std::string body(1000, 'z');
  varo::testing::HttpStub stub([&](const varo::testing::StubRequest& q) {
    if (q.target == "/pkg") return varo::testing::StubResponse{200, {}, body};
    if (q.target == "/empty") return varo::testing::StubResponse{200, {}, ""};
    return varo::testing::StubResponse::text("broken", 500);
  });
  platform::TempDir dir;
  const fs::path file = dir.path() / "pkg.tar.gz";
  upgrade_download(stub.base_url() + "/pkg", file, 1000);  // exactly the cap
  EXPECT_EQ(platform::read_file(file), body);
  // Removed so that the existence check after the next download speaks for that download alone.
  fs::remove(file);
  try {
    // One byte under the body's size. The sink opens the file before it counts, so the file does
    // exist for a moment and upgrade_download has to delete it.
    upgrade_download(stub.base_url() + "/pkg", file, 999);
    FAIL();
  } catch (const varo::Error& e) {
    EXPECT_EQ(e.message(), "tarball 过大 (> 999 bytes)");
  }
  EXPECT_FALSE(fs::exists(file));
  try {
    upgrade_download(stub.base_url() + "/fail", file);
    FAIL();
  } catch (const varo::Error& e) {
    EXPECT_EQ(e.message(), "下载失败 (500): " + stub.base_url() + "/fail");
  }
  // The error page's bytes are accepted but dropped before the sink opens the file, so none is
  // created.
  EXPECT_FALSE(fs::exists(file));
  // An empty body may bring no piece at all; upgrade_download then creates the file itself.
  upgrade_download(stub.base_url() + "/empty", file);
  EXPECT_EQ(platform::read_file(file), "");
}

TEST(Update, SemanticVersionOrder) {
  struct Case {
    const char *a, *b;
    int cmp;
  };
  // "rc.11" above "rc.2" shows numeric order, "alpha.beta" above "alpha.1" that text outranks
  // numbers, and "alpha.1" above "alpha" that the longer list wins. "1.2" has two parts, counts as
  // 0.0.0 and so falls below 0.0.1.
  const Case cases[] = {
      {"1.2.10", "1.2.9", 1},
      {"1.10.0", "1.9.9", 1},
      {"2.0.0", "2.0.0", 0},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha", 1},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", 1},
      {"1.0.0-rc.11", "1.0.0-rc.2", 1},
      {"v1.2.3", "1.2.3", 0},
      {"1.2.3+b2", "1.2.3+b1", 1},
      {"junk", "0.0.0", 0},
      {"1.2", "0.0.1", -1},  // not a version: 0.0.0
  };
  // Each pair is also compared the other way round, where the sign must flip.
  for (const auto& c : cases) {
    EXPECT_EQ(semver_compare(c.a, c.b), c.cmp) << c.a << " vs " << c.b;
    EXPECT_EQ(semver_compare(c.b, c.a), -c.cmp) << c.b << " vs " << c.a;
  }
  EXPECT_TRUE(semver_newer("0.2.0", "0.1.9"));
  EXPECT_FALSE(semver_newer("", "0.0.0"));
  EXPECT_FALSE(semver_newer("0.1.0", "0.1.0"));
}

TEST(Update, ManifestParse) {
  auto m = update_manifest_parse(
      R"({"version":"1.4.0","linux_x64":{"url":"/varo/v1.4.0/varo.tar.gz","sha256":"ab"},)"
      R"("win_x64":{"url":"varo/w.zip","sha256":"cd"},"notes":"x","broken":{"url":"u"}})",
      "https://up.example");
  EXPECT_EQ(m.version, "1.4.0");
  // "version" and "notes" are not objects and "broken" has no sha256, so two of the five keys
  // remain.
  ASSERT_EQ(m.assets.size(), 2u);
  EXPECT_EQ(m.assets.at("linux_x64").url, "https://up.example/varo/v1.4.0/varo.tar.gz");
  // This path came without a leading slash and the linux_x64 one with it; both get a single slash
  // after the origin.
  EXPECT_EQ(m.assets.at("win_x64").url, "https://up.example/varo/w.zip");
  EXPECT_EQ(m.assets.at("linux_x64").sha256, "ab");

  // In order: a parse failure, an array instead of an object, a version that is a number, and a
  // valid version whose one asset lacks its digest.
  const std::pair<const char*, const char*> bad[] = {
      {"not json", "解析 version.json 失败"},
      {R"(["1.0.0"])", "version.json 缺少 version 字段"},
      {R"({"version":1})", "version.json 缺少 version 字段"},
      {R"({"version":"1.0.0","x":{"url":"a"}})", "version.json 无任何平台资产"},
  };
  for (const auto& [text, message] : bad) {
    try {
      update_manifest_parse(text, "https://up.example");
      // ADD_FAILURE lets the loop go on to the remaining texts, while FAIL would leave the test.
      ADD_FAILURE() << text;
    } catch (const varo::Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
    }
  }
}

TEST(Update, CacheRoundTripAndErrors) {
  platform::TempDir dir;
  // The "cache" folder does not exist yet; update_cache_save has to create it.
  const fs::path file = dir.path() / "cache" / "update-check.json";
  UpdateCache c;
  c.checked_at = 1700000000;
  c.latest_version = "1.2.3";
  c.assets["linux_x64"] = {"https://up.example/a", "ff"};
  update_cache_save(file, c);
  // Comparing the start of the file fixes the key order too: with sorted keys "assets" would come
  // first.
  EXPECT_EQ(
      platform::read_file(file).rfind(R"({"checked_at":1700000000,"latest_version":"1.2.3","assets":)", 0),
      0u);
  auto back = update_cache_read(file);
  EXPECT_EQ(back.latest_version, "1.2.3");
  EXPECT_EQ(back.assets.at("linux_x64").sha256, "ff");
  // The unset time is written as null and must come back as unset, not as 0.
  EXPECT_FALSE(back.permission_denied_until);

  // The inner catch checks the message and rethrows, so that EXPECT_THROW can check the type.
  EXPECT_THROW(
      {
        try {
          update_cache_read(dir.path() / "missing.json");
        } catch (const varo::Error& e) {
          EXPECT_EQ(std::string(e.what()).rfind("读取缓存失败", 0), 0u);
          throw;
        }
      },
      varo::Error);
  // Valid JSON without checked_at, so it is the missing key that fails, not the syntax. The
  // temporary stream closes at the end of the statement, before the file is read.
  std::ofstream(dir.path() / "bad.json") << R"({"latest_version":"1"})";
  try {
    update_cache_read(dir.path() / "bad.json");
    ADD_FAILURE();
  } catch (const varo::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("解析缓存失败", 0), 0u);
  }
}

TEST(Update, DigestAndBackupNames) {
  platform::TempDir dir;
  // Three bytes with no line end; a newline would change the digest.
  std::ofstream(dir.path() / "f", std::ios::binary) << "abc";
  EXPECT_EQ(file_sha256_hex(dir.path() / "f"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NO_THROW(archive_sha256_verify(dir.path() / "f",
                                        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  try {
    archive_sha256_verify(dir.path() / "f", "00");
    ADD_FAILURE();
  } catch (const varo::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "SHA256 校验失败\n  期望: 00\n  实际: "
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
  EXPECT_EQ(old_binary_number("varo", "varo.old.3"), 3u);
  // No digits, a trailing letter, another program's name and an empty program name are all
  // refused. The last is refused although ".old.3" does start with ".old.".
  EXPECT_FALSE(old_binary_number("varo", "varo.old."));
  EXPECT_FALSE(old_binary_number("varo", "varo.old.3x"));
  EXPECT_FALSE(old_binary_number("varo", "other.old.3"));
  EXPECT_FALSE(old_binary_number("", ".old.3"));
}

}  // namespace

namespace {
namespace fs = std::filesystem;
using namespace varo::upgrade;

// Backup 3 must win over 2, and "varo.old.x" must be passed over because its suffix is not a
// number.
TEST(Update, MissingProgramTakesBackTheNewestBackup) {
  platform::TempDir dir;
  const fs::path program = dir.path() / "varo";
  std::ofstream(dir.path() / "varo.old.2") << "two";
  std::ofstream(dir.path() / "varo.old.3") << "three";
  std::ofstream(dir.path() / "varo.old.x") << "not a backup";
  program_backup_restore(program);
  EXPECT_EQ(platform::read_file(program), "three");
  // The backup is renamed, not copied, so its old name is gone while the older backup stays.
  EXPECT_FALSE(fs::exists(dir.path() / "varo.old.3"));
  EXPECT_TRUE(fs::exists(dir.path() / "varo.old.2"));
  // Present: nothing changes.
  program_backup_restore(program);
  EXPECT_EQ(platform::read_file(program), "three");
  // Backup 2 would be the candidate now, but the function returns as soon as it sees the program
  // file.
  EXPECT_TRUE(fs::exists(dir.path() / "varo.old.2"));
}

}  // namespace
