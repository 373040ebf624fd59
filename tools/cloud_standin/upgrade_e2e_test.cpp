// `varo upgrade` against the cloud stand-in's update server: up to date,
// a newer release downloaded and verified (but not installed here), a
// package whose digest differs, a manifest without this machine's asset,
// and the refusals that come before any download.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/grammar/cli.h"
#include "core/upgrade/update.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

struct UpgradeRig {
  standin::testing::StandIn cloud;
  varo::testing::VaroEnv env;
  platform::TempDir releases, install;
  fs::path program;
  std::string program_bytes;

  UpgradeRig() {
    cloud.service->set_releases_dir(releases.path().string());
    env.env["ORAV_UPDATE_URL"] = cloud.stub.base_url();
    program = install.path() / "varo";
    fs::copy_file(varo::testing::varo_program(), program);
    fs::permissions(program, fs::perms::owner_all);
    program_bytes = platform::read_file(program);
    fs::create_directories(env.work());
  }
  void release(const std::string& version, const std::string& package, const std::string& sha,
               const std::string& asset = varo::upgrade::kPlatformAsset) {
    std::ofstream(releases.path() / "varo-pkg.tar.gz", std::ios::binary) << package;
    json m = {{"version", version},
              {asset, {{"url", "/varo/varo-pkg.tar.gz"}, {"sha256", sha}}},
              {"desktop_win_x64", {{"version", "1.0.0"}, {"url", "/varo/d.exe"}, {"sha256", "00"}}}};
    std::ofstream(releases.path() / "version.json") << m.dump();
  }
  varo::testing::RunResult upgrade() const {
    return varo::testing::run_process({program.string(), "upgrade"}, env.env, std::nullopt, env.work());
  }
  // The program and its folder are as they were: nothing swapped, no work files.
  void expect_untouched() const {
    EXPECT_EQ(platform::read_file(program), program_bytes);
    for (const auto& e : fs::directory_iterator(install.path())) {
      const std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "varo" || n == ".varo.install.lock" || n == "varo-desktop") << n;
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

TEST(UpgradeEndToEnd, NewerReleaseIsDownloadedAndVerifiedButNotInstalled) {
  UpgradeRig rig;
  const std::string package = "a package the test made";
  rig.release("999.0.0", package, varo::upgrade::file_sha256_hex([&] {
                const fs::path p = rig.releases.path() / "probe";
                std::ofstream(p, std::ios::binary) << package;
                return p;
              }()));
  auto r = rig.upgrade();
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("发现新版本: v" + current() + " → v999.0.0\n下载 v999.0.0...\n校验完整性...\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("v999.0.0 的升级包已下载并校验通过，但在这个系统上 varo 不自己换装"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(rig.cloud.stub.requests_of("GET", "/varo/varo-pkg.tar.gz").empty());
  rig.expect_untouched();
}

TEST(UpgradeEndToEnd, DigestMismatchIsRefused) {
  UpgradeRig rig;
  rig.release("999.0.0", "tampered bytes", std::string(64, '0'));
  auto r = rig.upgrade();
  EXPECT_NE(r.exit_code, 0);
  const size_t verify = r.err.find("校验完整性...");
  ASSERT_NE(verify, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("SHA256 校验失败", verify), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("期望: " + std::string(64, '0')), std::string::npos) << r.err;
  rig.expect_untouched();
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
