// `varo upgrade` against the cloud stand-in's update server: up to date, a
// signed newer release put in place of a copy of the program (with its PDF
// engine library), releases that fail a check left out, and the refusals
// that come before any download.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/grammar/cli.h"
#include "core/upgrade/install.h"
#include "core/upgrade/test_release.h"
#include "core/upgrade/update.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace varo::upgrade;

// A "new program" that answers `--version` with 999.0.0; when
// `fail_in_place`, only under its staging name.
std::string new_program(bool fail_in_place) {
  std::string s = "#!/bin/sh\n";
  if (fail_in_place) s += "case \"$0\" in *.varo.new.exe) ;; *) exit 3;; esac\n";
  return s + "echo \"varo 999.0.0\"\n";
}

struct UpgradeRig {
  standin::testing::StandIn cloud;
  varo::testing::VaroEnv env;
  platform::TempDir releases, install;
  fs::path program;
  std::string program_bytes;
  std::pair<std::string, std::string> key = varo::upgrade::testing::key_pair();

  UpgradeRig() {
    cloud.service->set_releases_dir(releases.path().string());
    env.env["ORAV_UPDATE_URL"] = cloud.stub.base_url();
    env.env["ORAV_UPDATE_PUBLIC_KEY"] = key.second;
    program = install.path() / "varo";
    fs::copy_file(varo::testing::varo_program(), program);
    fs::permissions(program, fs::perms::owner_all);
    program_bytes = platform::read_file(program);
    std::ofstream(install.path() / kLibraryName) << "OLD LIB";
    fs::create_directories(env.work());
  }
  void release(const std::string& version, const std::string& package, const std::string& sha,
               const std::string& asset = kPlatformAsset) {
    std::ofstream(releases.path() / "varo-pkg.tar.gz", std::ios::binary) << package;
    json m = {{"version", version},
              {asset, {{"url", "/varo/varo-pkg.tar.gz"}, {"sha256", sha}}},
              {"desktop_win_x64", {{"version", "1.0.0"}, {"url", "/varo/d.exe"}, {"sha256", "00"}}}};
    std::ofstream(releases.path() / "version.json") << m.dump();
  }
  // Publishes 999.0.0 as a real package signed by `signer`; `sha` replaces
  // its digest in the manifest and the signature.
  void signed_release(bool fail_in_place, const std::string& signer,
                      std::optional<std::string> sha = std::nullopt) {
    const fs::path pkg = releases.path() / "varo-pkg.tar.gz";
    ASSERT_TRUE(varo::upgrade::testing::pack(
        pkg, {{"varo", new_program(fail_in_place)}, {kLibraryName, "NEW LIB"}}, false));
    const std::string digest = sha.value_or(file_sha256_hex(pkg));
    std::ofstream(releases.path() / "varo-pkg.tar.gz.sig")
        << varo::upgrade::testing::sign(signer, release_signed_text(kPlatformAsset, "999.0.0", digest));
    json m = {{"version", "999.0.0"},
              {kPlatformAsset, {{"url", "/varo/varo-pkg.tar.gz"}, {"sha256", digest}}}};
    std::ofstream(releases.path() / "version.json") << m.dump();
  }
  varo::testing::RunResult upgrade() const {
    return varo::testing::run_process({program.string(), "upgrade"}, env.env, std::nullopt, env.work());
  }
  // The program, its library and its folder are as they were: nothing
  // swapped, no work files (but a package whose digest differs, when
  // `package_left`, which the next upgrade clears).
  void expect_untouched(bool package_left = false) const {
    EXPECT_EQ(platform::read_file(program), program_bytes);
    EXPECT_EQ(platform::read_file(install.path() / kLibraryName), "OLD LIB");
    for (const auto& e : fs::directory_iterator(install.path())) {
      const std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "varo" || n == kLibraryName || n == kInstallLock || n == "varo-desktop" ||
                  (package_left && n == kStagedArchive))
          << n;
    }
  }
};

std::string current() { return std::string(varo::cli::program_version()); }

TEST(UpgradeEndToEnd, UpToDateRefreshesTheCache) {
  UpgradeRig rig;
  rig.release(current(), "pkg", varo::upgrade::file_sha256_hex(varo::testing::varo_program()));
  auto r = rig.upgrade();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("当前版本: v" + current() + "\n检查更新...\n已是最新版本 (v" + current() + ")\n"),
            std::string::npos)
      << r.err;
  const auto cache = json::parse(
      platform::read_file(rig.env.root() / "profiles" / "default" / "cache" / "update-check.json"));
  EXPECT_EQ(cache["latest_version"], current());
  EXPECT_GT(cache["checked_at"].get<uint64_t>(), 0u);
  EXPECT_EQ(cache["assets"][varo::upgrade::kPlatformAsset]["url"],
            rig.cloud.stub.base_url() + "/varo/varo-pkg.tar.gz");
  rig.expect_untouched();
}

TEST(UpgradeEndToEnd, ASignedNewerReleaseReplacesTheProgramAndItsLibrary) {
  UpgradeRig rig;
  rig.signed_release(false, rig.key.first);
  auto r = rig.upgrade();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("发现新版本: v" + current() +
                       " → v999.0.0\n下载 v999.0.0...\n校验完整性...\n解压...\n替换...\n"
                       "升级完成！请重新运行 varo 使用新版本。\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(platform::read_file(rig.program), new_program(false));
  EXPECT_EQ(platform::read_file(rig.install.path() / kLibraryName), "NEW LIB");
  // No work file is left; the old program stays as a backup for a rollback.
  size_t backups = 0;
  for (const auto& e : fs::directory_iterator(rig.install.path())) {
    const std::string n = e.path().filename().string();
    if (is_backup_of("varo", n)) {
      ++backups;
      EXPECT_EQ(platform::read_file(e.path()), rig.program_bytes);
    }
    EXPECT_TRUE(n != kStagedArchive && n != kStagedProgram && n != kStagedLibrary && n != kSwapMarker) << n;
  }
  EXPECT_EQ(backups, 1u);
}

TEST(UpgradeEndToEnd, AReleaseThatFailsACheckLeavesTheProgramAsItWas) {
  for (const auto& c : varo::upgrade::testing::release_faults()) {
    SCOPED_TRACE(c.what);
    UpgradeRig rig;
    const auto other = varo::upgrade::testing::key_pair();
    rig.signed_release(c.fail_in_place, c.wrong_signer ? other.first : rig.key.first,
                       c.wrong_digest ? std::optional<std::string>(std::string(64, '0')) : std::nullopt);
    if (c.no_key) rig.env.env["ORAV_UPDATE_PUBLIC_KEY"] = "";
    auto r = rig.upgrade();
    EXPECT_NE(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("升级完成"), std::string::npos) << r.err;
    rig.expect_untouched(c.wrong_digest);
    if (c.no_key) {
      EXPECT_TRUE(rig.cloud.stub.requests_of("GET", "/varo/varo-pkg").empty());
    }
    if (c.wrong_digest) {
      const size_t verify = r.err.find("校验完整性...");
      ASSERT_NE(verify, std::string::npos) << r.err;
      EXPECT_NE(r.err.find("期望: " + std::string(64, '0'), verify), std::string::npos) << r.err;
    }
  }
}

// What an interrupted earlier upgrade left is cleared first; a mark that
// cannot be read is told and does not stop this upgrade.
TEST(UpgradeEndToEnd, AnInterruptedEarlierUpgradeIsToldAndTheUpgradeGoesOn) {
  UpgradeRig rig;
  rig.signed_release(false, rig.key.first);
  std::ofstream(rig.install.path() / kStagedProgram) << "half a program";
  std::ofstream(rig.install.path() / kSwapMarker) << "garbage\n";
  auto r = rig.upgrade();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("⚠️  "
                       "上次升级没收拾完，本次照常升级：换装标记格式不对：garbage\n下载 "
                       "v999.0.0..."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(platform::read_file(rig.program), new_program(false));
  EXPECT_FALSE(fs::exists(rig.install.path() / kStagedProgram));
}

TEST(UpgradeEndToEnd, RefusalsBeforeAnyDownload) {
  {  // No asset for this machine.
    UpgradeRig rig;
    rig.release("999.0.0", "x", std::string(64, '0'), "win_x64");
    auto r = rig.upgrade();
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(std::string("version.json 缺少 ") + varo::upgrade::kPlatformAsset + " 平台资产"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(rig.cloud.stub.requests_of("GET", "/varo/varo-pkg").empty());
  }
  {  // Installed with the desktop program: refused before the network.
    UpgradeRig rig;
    rig.release("999.0.0", "x", std::string(64, '0'));
    std::ofstream(rig.install.path() / "varo-desktop") << "";
    auto r = rig.upgrade();
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("这份 varo 命令行随 varo 桌面端安装，会随桌面端一起升级（当前 v" + current() + "）"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(rig.cloud.stub.requests_of("GET", "/").empty());
    rig.expect_untouched();
  }
  {  // Another upgrade holds the install folder.
    UpgradeRig rig;
    rig.release("999.0.0", "x", std::string(64, '0'));
    auto held = platform::FileLock::try_acquire(rig.install.path() / ".varo.install.lock");
    ASSERT_TRUE(held);
    auto r = rig.upgrade();
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("更新已在进行（另一个 varo），请稍后再试"), std::string::npos) << r.err;
    EXPECT_TRUE(rig.cloud.stub.requests_of("GET", "/varo/varo-pkg").empty());
  }
}

}  // namespace
