/*
 * Runs whole update checks against a local server process and temporary folders, with a real
 * download and digest. Each test but the last builds a Rig, whose check() begins a check on an
 * Updater, runs the body on its own thread and then feeds the channel's messages back to that
 * Updater. The tests then compare the outcome, the Updater's state, the files in the staging
 * folder and the logged lines. The pending installer and the set of logged reasons belong to the
 * process, so the Rig empties both before it starts. Within a test the checks build on each other,
 * so their order matters.
 */
#include "desktop/updater/check.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "desktop/shell/test_library.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"

namespace varo_desktop::updater {
namespace {

namespace fs = std::filesystem;
using OK = CheckOutcome::Kind;
using EK = UpdateError::Kind;

// Digest of the bytes in memory, apart from the file reader under test.
std::string sha256_of(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    static const char* hex = "0123456789abcdef";
    // The high half of the byte comes first and a leading zero is kept: 0x0f gives "0f". The 32
    // bytes of SHA-256 thus give 64 digits.
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// The cloud stand-in serving a releases folder.
struct UpdateServer {
  // Members are built in this order and destroyed in reverse: the process needs the folder's path
  // to start and is gone before the folder is.
  platform::TempDir dir;
  varo_desktop::testing::CloudProcess cloud{dir.path(), dir.path() / "releases"};
  const std::string& url = cloud.url;
  fs::path releases() const { return dir.path() / "releases"; }
  // Replaces the release served before it. The digest is passed in, not computed, so that a test
  // can publish a wrong one. Both files are closed when their statement ends, before a check can
  // ask for them.
  void release(const std::string& version, const std::string& installer, const std::string& sha) {
    std::ofstream(releases() / "d.exe", std::ios::binary) << installer;
    nlohmann::json m = {{"version", version},
                        {"desktop_win_x64", {{"version", version}, {"url", "/varo/d.exe"}, {"sha256", sha}}}};
    std::ofstream(releases() / "version.json") << m.dump();
  }
};

// The callbacks in `setup` capture `this`, so a Rig must stay where it was built and not be copied
// or moved.
struct Rig {
  UpdateServer server;
  platform::TempDir root;
  CheckSetup setup;
  std::vector<std::string> diagnostics;
  std::string installer = std::string(300000, 'i') + "end";
  std::string digest;
  Rig() {
    update_log_forget();
    pending_install_clear();
    setup.source = update_source_from(server.url);
    setup.installed = true;
    setup.data_root = [this] { return std::variant<fs::path, std::string>(root.path()); };
    setup.diagnostic = [this](const std::string& l) { diagnostics.push_back(l); };
    digest = sha256_of(installer);
  }
  fs::path staging() const { return root.path() / "updates"; }
  // One check as the window runs it, the Updater fed from the channel.
  CheckOutcome check(Updater& u, bool manual, std::vector<CheckMessage>* seen = nullptr) {
    auto in = updater_begin_check(u, manual, "1.2.6");
    EXPECT_TRUE(in);
    // EXPECT_TRUE does not stop the function, and the ASSERT macros need one that returns void, so
    // a refused check has to leave by hand before `*in` is read.
    if (!in) return {};
    CheckOutcome out;
    std::thread body([&] { out = update_check_body(*in, setup); });
    // The body has ended before the channel is read, so nothing more can be sent and one take() is
    // enough.
    body.join();
    auto taken = in->channel->take();
    if (seen) *seen = taken;
    EXPECT_TRUE(updater_receive(u, taken, in->channel->sender_closed()));
    return out;
  }
};

TEST(UpdateCheck, ANewerReleaseIsDownloadedAndVerified) {
  Rig rig;
  ASSERT_FALSE(rig.server.url.empty());
  ASSERT_EQ(rig.digest.size(), 64u);
  rig.server.release("1.3.0", rig.installer, rig.digest);
  // No check has run yet, so the test makes the staging folder itself to hold the old installer.
  fs::create_directories(rig.staging());
  std::ofstream(rig.staging() / "varo-desktop-1.1.0-setup.exe") << "old";
  Updater u;
  std::vector<CheckMessage> seen;
  auto out = rig.check(u, true, &seen);
  ASSERT_EQ(out.kind, OK::Ready) << update_error_detail(out.error);
  EXPECT_EQ(u.state, UpdaterState::with_version(UpdaterState::Kind::ReadyToRestart, "1.3.0"));
  const fs::path got = rig.staging() / "varo-desktop-1.3.0-setup.exe";
  EXPECT_EQ(platform::read_file_if_exists(got), rig.installer);
  EXPECT_FALSE(fs::exists(rig.staging() / "varo-desktop-1.1.0-setup.exe")) << "swept";
  EXPECT_FALSE(fs::exists(got.string() + ".part"));
  ASSERT_TRUE(pending_install_get());
  EXPECT_EQ(pending_install_get()->installer, got);
  EXPECT_EQ(pending_install_get()->sha256, rig.digest);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().kind, CheckMessage::Kind::OfferStarted);
  // The manifest names "/varo/d.exe". Its leading slash is dropped when it is joined to the base,
  // which already ends with one.
  EXPECT_EQ(seen.front().offer.url, rig.setup.source.base + "varo/d.exe");
  EXPECT_EQ(seen[1].kind, CheckMessage::Kind::State);
  EXPECT_EQ(seen[1].state.kind, UpdaterState::Kind::Downloading);
  EXPECT_TRUE(rig.diagnostics.empty());

  // The next check keeps the waiting installer and ends ready again.
  Updater again;
  // This Updater knows nothing of the first check. With the pending version set by hand, the
  // offered 1.3.0 is no longer newer; against the running 1.2.6 it would be offered again.
  again.pending_version = "1.3.0";
  EXPECT_EQ(rig.check(again, false).kind, OK::UpToDate) << "judged against the pending 1.3.0";
  EXPECT_TRUE(fs::exists(got));
}

TEST(UpdateCheck, AWrongChecksumLeavesNothingAndIsNotFetchedAgainInTheBackground) {
  Rig rig;
  std::string wrong = rig.digest;
  // Changing one digit to another keeps 64 valid digits, so the manifest is still accepted and the
  // failure comes from comparing the downloaded file.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  rig.server.release("1.3.0", rig.installer, wrong);
  Updater u;
  auto out = rig.check(u, true);
  ASSERT_EQ(out.kind, OK::Failed);
  EXPECT_EQ(out.error.kind, EK::ChecksumMismatch);
  EXPECT_EQ(u.state, UpdaterState::failed(UpdateError::of(EK::ChecksumMismatch)));
  ASSERT_TRUE(u.failed_offer);
  // rfind with position 0 is a prefix test, and npos means the name does not begin that way. This
  // covers the installer and its ".part" file together, while other files such as the lock may
  // stay.
  for (const auto& e : fs::directory_iterator(rig.staging()))
    EXPECT_EQ(e.path().filename().string().rfind("varo-desktop-", 0), std::string::npos) << e.path();
  EXPECT_FALSE(pending_install_get());
  ASSERT_EQ(rig.diagnostics.size(), 1u);
  EXPECT_EQ(rig.diagnostics[0], "自动更新没成：下载的安装包校验不通过，已丢弃");
  auto log = platform::read_file_if_exists(rig.root.path() / "logs" / "desktop.log");
  ASSERT_TRUE(log);
  // The line in the log file also carries the manual mark, which the diagnostic line above does
  // not have.
  EXPECT_NE(log->find("[手动] 自动更新没成：下载的安装包校验不通过，已丢弃"), std::string::npos) << *log;

  // The same offer is still served, but this check is not manual, so the remembered failed offer
  // ends it as Unchanged and the checksum error stays on show.
  EXPECT_EQ(rig.check(u, false).kind, OK::Unchanged);
  EXPECT_EQ(u.state.error.kind, EK::ChecksumMismatch);
  EXPECT_EQ(rig.diagnostics.size(), 1u) << "each reason is logged once";
}

TEST(UpdateCheck, OutcomesWithoutADownload) {
  Rig rig;
  Updater u;
  // No manifest on the server: an HTTP error.
  auto none = rig.check(u, true);
  EXPECT_EQ(none.kind, OK::Failed);
  EXPECT_EQ(none.error.kind, EK::ServerError);

  // The release equals the running version, which is enough for UpToDate; the digest and the
  // address play no part.
  rig.server.release("1.2.6", rig.installer, rig.digest);
  EXPECT_EQ(rig.check(u, true).kind, OK::UpToDate);

  // A copy the installer did not put there only reports.
  rig.server.release("1.4.0", rig.installer, rig.digest);
  rig.setup.installed = false;
  auto blocked = rig.check(u, true);
  EXPECT_EQ(blocked.kind, OK::Blocked);
  EXPECT_EQ(blocked.version, "1.4.0");
  EXPECT_EQ(u.state.kind, UpdaterState::Kind::Blocked);
  EXPECT_FALSE(fs::exists(rig.staging() / "varo-desktop-1.4.0-setup.exe"));
  // Earlier checks in this test may have logged their own lines, so only the last one is compared.
  EXPECT_EQ(rig.diagnostics.back(),
            "有新版 v1.4.0，但这份不能自动更新：这份 varo 不自己换新版，要到官网下载安装包");
  rig.setup.installed = true;

  // Another copy holds the staging lock.
  {
    // The lock lasts until the end of this block, so the check inside must find it taken and the
    // later ones find it free.
    auto held = platform::FileLock::try_acquire(rig.staging() / ".lock");
    ASSERT_TRUE(held);
    Updater busy;
    EXPECT_EQ(rig.check(busy, true).error.kind, EK::Busy);
  }
  // An installer started a minute ago may still run.
  std::ofstream(rig.staging() / "updating.json") << R"({"from":"1.2.6","to":"1.4.0"})";
  // The marker was written just now, so its age counts as fresh. The check then answers UpToDate
  // although 1.4.0 is on offer, and downloads nothing.
  Updater fresh;
  EXPECT_EQ(rig.check(fresh, true).kind, OK::UpToDate);
  EXPECT_FALSE(fs::exists(rig.staging() / "varo-desktop-1.4.0-setup.exe"));

  // std::string is spelled out because a bare literal could become either alternative of the
  // variant. The text comes back as the text of the error.
  rig.setup.data_root = [] { return std::variant<fs::path, std::string>(std::string("没有回答")); };
  Updater nodir;
  auto e = rig.check(nodir, true);
  EXPECT_EQ(e.error, UpdateError::of(EK::NoDataDir, "没有回答"));
}

TEST(UpdateCheck, InstalledCopyNeedsBothFiles) {
  platform::TempDir d;
  EXPECT_FALSE(installed_copy_dir(d.path()));
  std::ofstream(d.path() / "varo") << "x";
  EXPECT_FALSE(installed_copy_dir(d.path()));
  fs::create_directory(d.path() / "unins000.exe");
  EXPECT_FALSE(installed_copy_dir(d.path())) << "a folder of that name is no uninstaller";
  // The folder has to go first: a file cannot be opened for writing under a name that a folder
  // holds.
  fs::remove(d.path() / "unins000.exe");
  std::ofstream(d.path() / "unins000.exe") << "x";
  EXPECT_TRUE(installed_copy_dir(d.path()));
}

}  // namespace
}  // namespace varo_desktop::updater
