// The hidden background update worker against the cloud stand-in's update
// server: a signed newer release replaces a copy of the program (with its
// PDF engine library), and every check that can refuse it leaves the
// program as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/grammar/cli.h"
#include "core/upgrade/install.h"
#include "core/upgrade/test_release.h"
#include "core/upgrade/update.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace varo::upgrade;

// The version linked into this test. The log lines and last_install.json of the copied program are
// compared with it, so both must come from one build.
std::string current() { return std::string(varo::cli::program_version()); }

// A "new program": answers `--version` with 999.0.0; when `fail_in_place`,
// only under its staging name (it does not start where it is installed).
std::string new_program(bool fail_in_place) {
  std::string s = "#!/bin/sh\n";
  // The script tells the two places apart by its own path. Run as `<dir>/.varo.new.exe` it matches
  // the first pattern and goes on to print the version; run as `<dir>/varo` it exits 3. A check of
  // the staged file alone would therefore pass.
  if (fail_in_place) s += "case \"$0\" in *.varo.new.exe) ;; *) exit 3;; esac\n";
  return s + "echo \"varo 999.0.0\"\n";
}

// Each case builds its own rig, since the log, the cache, the lock and the install folder all
// outlive a worker run and would affect the next one.
struct WorkerRig {
  standin::testing::StandIn cloud;
  varo::testing::VaroEnv env;
  platform::TempDir releases, install;
  fs::path program;
  std::string program_bytes;
  // `first` is what release() signs with; `second` goes to the worker through its environment.
  std::pair<std::string, std::string> key = varo::upgrade::testing::key_pair();

  WorkerRig() {
    cloud.service->set_releases_dir(releases.path().string());
    env.env["ORAV_UPDATE_URL"] = cloud.stub.base_url();
    env.env["ORAV_UPDATE_WORKER"] = "1";
    env.env["ORAV_UPDATE_PUBLIC_KEY"] = key.second;
    program = install.path() / "varo";
    // The worker replaces the file it was started from, so it must run from a copy and not from
    // the built program.
    fs::copy_file(varo::testing::varo_program(), program);
    fs::permissions(program, fs::perms::owner_all);
    // Read before any run: both expect_untouched() and the backup check compare with these bytes.
    program_bytes = platform::read_file(program);
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // worker starts.
    std::ofstream(install.path() / kLibraryName) << "OLD LIB";
    fs::create_directories(env.work());
  }
  // Publishes 999.0.0: the package, its digest (or `sha` instead) in the
  // manifest, and its signature made with `signer`.
  void release(bool fail_in_place, const std::string& signer, std::optional<std::string> sha = std::nullopt) {
    const fs::path pkg = releases.path() / "varo-pkg.tar.gz";
    // A failed ASSERT returns from this function only, and it needs the function to return void.
    ASSERT_TRUE(varo::upgrade::testing::pack(
        pkg, {{"varo", new_program(fail_in_place)}, {kLibraryName, "NEW LIB"}}, false));
    const std::string digest = file_sha256_hex(pkg);
    // The signed text holds the platform, the version and the same digest as the manifest. With
    // `sha` given, signature and manifest still agree, and only the comparison with the downloaded
    // package can fail.
    std::ofstream(releases.path() / "varo-pkg.tar.gz.sig") << varo::upgrade::testing::sign(
        signer, release_signed_text(kPlatformAsset, "999.0.0", sha.value_or(digest)));
    json m = {{"version", "999.0.0"},
              {kPlatformAsset, {{"url", "/varo/varo-pkg.tar.gz"}, {"sha256", sha.value_or(digest)}}}};
    std::ofstream(releases.path() / "version.json") << m.dump();
  }
  fs::path cache() const { return env.root() / "profiles" / "default" / "cache"; }
  // A missing log reads as empty, so a test fails on the text it looks for and not on an exception
  // from reading the file.
  std::string log() const {
    std::error_code ec;
    return fs::exists(cache() / "update-worker.log", ec) ? platform::read_file(cache() / "update-worker.log")
                                                         : "";
  }
  varo::testing::RunResult work() const {
    return varo::testing::run_process({program.string(), "__internal-update-worker"}, env.env, std::nullopt,
                                      env.work());
  }
  // `package_left`: a package whose digest differs stays for the next tidy.
  void expect_untouched(bool package_left = false) const {
    EXPECT_EQ(platform::read_file(program), program_bytes);
    EXPECT_EQ(platform::read_file(install.path() / kLibraryName), "OLD LIB");
    EXPECT_FALSE(fs::exists(env.root() / "last_install.json"));
    // A list of what may be there, not of what may not: a leftover staged file or a backup under
    // any other name fails too. The install lock file may remain after a run.
    for (const auto& e : fs::directory_iterator(install.path())) {
      const std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "varo" || n == kLibraryName || n == kInstallLock ||
                  (package_left && n == kStagedArchive))
          << n;
    }
  }
};

TEST(UpdateWorkerEndToEnd, ASignedNewerReleaseReplacesTheProgramAndItsLibrary) {
  WorkerRig rig;
  rig.release(false, rig.key.first);
  auto r = rig.work();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A worker in the background has nobody to read its output; what it did is told in the log.
  EXPECT_TRUE(r.out.empty() && r.err.empty()) << "the worker never prints: " << r.out << r.err;
  const std::string log = rig.log();
  EXPECT_NE(log.find("发现新版 v999.0.0（current v" + current() + "），开始下载"), std::string::npos) << log;
  EXPECT_NE(log.find("swap 成功: v" + current() + " → v999.0.0"), std::string::npos) << log;
  EXPECT_EQ(platform::read_file(rig.program), new_program(false));
  EXPECT_EQ(platform::read_file(rig.install.path() / kLibraryName), "NEW LIB");
  // The old program stays beside it for a rollback; the next tidy removes it.
  size_t backups = 0;
  // A backup is known by its name, and its bytes must be those of the program before the swap.
  for (const auto& e : fs::directory_iterator(rig.install.path()))
    if (is_backup_of("varo", e.path().filename().string())) {
      ++backups;
      EXPECT_EQ(platform::read_file(e.path()), rig.program_bytes);
    }
  EXPECT_EQ(backups, 1u);
  const json note = json::parse(platform::read_file(rig.env.root() / "last_install.json"));
  EXPECT_EQ(note["from"], current());
  EXPECT_EQ(note["to"], "999.0.0");
  // A lock left here could make the next worker think another one is active, as the last test
  // shows.
  EXPECT_FALSE(fs::exists(rig.cache() / ".update.lock"));
}

TEST(UpdateWorkerEndToEnd, AReleaseThatFailsACheckIsNeverSwappedIn) {
  for (const auto& c : varo::upgrade::testing::release_faults()) {
    SCOPED_TRACE(c.what);
    WorkerRig rig;
    // A valid pair, but not the one whose public half the worker is given, so its signature is
    // well formed and still must not match.
    const auto other = varo::upgrade::testing::key_pair();
    rig.release(c.fail_in_place, c.wrong_signer ? other.first : rig.key.first,
                c.wrong_digest ? std::optional<std::string>(std::string(64, '0')) : std::nullopt);
    // Replaces the key set by the rig's constructor, so it has to come before work() hands the
    // environment to the child.
    if (c.no_key) rig.env.env["ORAV_UPDATE_PUBLIC_KEY"] = "";
    auto r = rig.work();
    // A failed check is no failed exit for the worker: the reason is only in the log. `varo
    // upgrade` exits non-zero for the same faults.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string log = rig.log();
    EXPECT_NE(log.find("[error] pid="), std::string::npos) << log;
    EXPECT_NE(log.find("worker 失败: "), std::string::npos) << log;
    EXPECT_NE(log.find(c.told), std::string::npos) << log;
    EXPECT_EQ(log.find("swap 成功"), std::string::npos) << log;
    // Only the wrong digest case may leave the downloaded package in the install folder.
    rig.expect_untouched(c.wrong_digest);
    if (c.no_key) {
      EXPECT_TRUE(rig.cloud.stub.requests_of("GET", "/varo/varo-pkg").empty());
    }
  }
}

TEST(UpdateWorkerEndToEnd, AFreshCheckOrAFreshWorkerKeepsItFromTheServer) {
  {  // Checked a minute ago, nothing newer: the server is not asked.
    WorkerRig rig;
    rig.release(false, rig.key.first);
    UpdateCache cache;
    // 60 seconds is inside the 5 minute limit named in the log. The server does offer 999.0.0, so
    // a worker that asked anyway would find it and swap.
    cache.checked_at = static_cast<uint64_t>(std::time(nullptr)) - 60;
    cache.latest_version = current();
    cache.assets[kPlatformAsset] = {rig.cloud.stub.base_url() + "/varo/varo-pkg.tar.gz",
                                    std::string(64, '0')};
    update_cache_save(rig.cache() / "update-check.json", cache);
    auto r = rig.work();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string log = rig.log();
    EXPECT_NE(log.find("命中 5min rate-limit (age="), std::string::npos) << log;
    EXPECT_NE(log.find("无新版"), std::string::npos) << log;
    EXPECT_TRUE(rig.cloud.stub.requests_of("GET", "/varo/").empty());
    rig.expect_untouched();
  }
  {  // Another worker started a moment ago.
    WorkerRig rig;
    rig.release(false, rig.key.first);
    // No worker has run yet in this rig, and an ofstream does not create folders.
    fs::create_directories(rig.cache());
    // The second line is the present time in seconds, which makes the lock a fresh one.
    std::ofstream(rig.cache() / ".update.lock") << "1\n" << std::time(nullptr) << "\n";
    auto r = rig.work();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(rig.log().find("另一个 worker 已活跃，退出"), std::string::npos) << rig.log();
    EXPECT_TRUE(rig.cloud.stub.requests_of("GET", "/varo/").empty());
    // A worker that backs off must leave a lock it did not take, or a third worker could start
    // beside the first.
    EXPECT_TRUE(fs::exists(rig.cache() / ".update.lock")) << "another worker's lock stays";
    rig.expect_untouched();
  }
}

}  // namespace
