/*
 * Tests the install at quit, the slot of the pending installer and the reading of the marker at
 * the next start, on real files in temporary folders. The launcher is a recorder, so no program is
 * started. Ready fills the slot, which belongs to the process, and its destructor empties it again
 * so that the next test does not inherit an installer. Tests spoil one part of that good state and
 * then look at the result, the files, the slot and the Updater together.
 */
#include "desktop/updater/install.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "desktop/updater/check.h"
#include "libs/platform/files.h"
#include "libs/textkit/sha256.h"

namespace varo_desktop::updater {
namespace {

namespace fs = std::filesystem;
using EK = UpdateError::Kind;

void install_write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
// A file that is missing reads as an empty string, so a comparison with expected text fails
// without a separate check that it exists.
std::string install_read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A staging folder (with a space in its name) holding a verified installer,
// the Updater waiting for the restart, and a launcher that records its call.
struct Ready {
  // The paths below are built from this folder, so it has to be declared first.
  platform::TempDir dir;
  fs::path staging = dir.path() / "user data" / "updates";
  fs::path installer = staging / "varo-desktop-1.3.0-setup";
  Updater u;
  std::vector<std::pair<fs::path, std::vector<std::string>>> started;
  // Read at each launch, so a test can set it for one attempt and clear it for the next. Its
  // default value means the start succeeded.
  std::error_code launch_error;
  InstallerLauncher launch = [this](const fs::path& p, const std::vector<std::string>& a) {
    started.emplace_back(p, a);
    return launch_error;
  };
  // The version goes into the slot, the pending version and the state, which have to agree as they
  // do after a real check. The file name keeps 1.3.0 for any version. The digest must be that of
  // the bytes written, or the install stops at its checksum test.
  explicit Ready(std::string version = "1.3.0") {
    fs::create_directories(staging);
    install_write(installer, "installer bytes");
    pending_install_set({installer, version, textkit::sha256_hex("installer bytes")});
    u.pending_version = version;
    u.state = UpdaterState::with_version(UpdaterState::Kind::ReadyToRestart, version);
  }
  ~Ready() { pending_install_clear(); }
  // Runs an install that must fail. The launcher may have been called only when the launch itself
  // is the failure; an earlier error must stop before it.
  UpdateError failure() {
    auto r = install_ready_update(u, "1.2.6", launch);
    EXPECT_TRUE(std::holds_alternative<UpdateError>(r));
    EXPECT_EQ(u.state.kind, UpdaterState::Kind::Failed);
    EXPECT_TRUE(started.empty() || launch_error);
    // The EXPECT above does not stop the test, so a success by mistake returns an empty error here
    // and avoids the exception of std::get.
    return std::holds_alternative<UpdateError>(r) ? std::get<UpdateError>(r) : UpdateError{};
  }
};

TEST(InstallReadyUpdate, StartsTheInstallerSilentlyAndLeavesTheMarker) {
  Ready r;
  auto out = install_ready_update(r.u, "1.2.6", r.launch);
  ASSERT_TRUE(std::holds_alternative<Done>(out));
  ASSERT_EQ(r.started.size(), 1u);
  EXPECT_EQ(r.started[0].first, r.installer);
  // The log argument is one argument, its whole path between the quotes.
  const std::vector<std::string> args{"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                      "/LOG=\"" + (r.staging / "setup.log").string() + "\""};
  EXPECT_EQ(r.started[0].second, args);
  // The exact text can be compared because nlohmann::json writes the keys of an object in sorted
  // order, "from" before "to".
  EXPECT_EQ(install_read(r.staging / "updating.json"), R"({"from":"1.2.6","to":"1.3.0"})");
  // A successful start does not empty the slot.
  EXPECT_TRUE(pending_install_get().has_value());
}

// "1.3" fails is_xyz_version, so the marker is skipped but the launch goes on. The next start then
// has nothing from which to report a failed install.
TEST(InstallReadyUpdate, AVersionNotOfThreeNumbersStartsWithoutAMarker) {
  Ready r("1.3");
  ASSERT_TRUE(std::holds_alternative<Done>(install_ready_update(r.u, "1.2.6", r.launch)));
  EXPECT_EQ(r.started.size(), 1u);
  EXPECT_FALSE(fs::exists(r.staging / "updating.json"));
}

TEST(InstallReadyUpdate, EachFailureKeepsTheProgramRunningAndSaysWhy) {
  {
    Ready r;
    // Only the Updater's version is taken away. That is tested before the slot is opened, so the
    // waiting installer stays untouched.
    r.u.pending_version.reset();
    auto e = r.failure();
    EXPECT_EQ(e, UpdateError::of(EK::InstallFailed, "还没有装好的新版本"));
    EXPECT_TRUE(pending_install_get().has_value());
  }
  {
    Ready r;
    // The reverse case: the Updater believes in an installer that the slot does not hold. The
    // failure path sees the empty slot and drops the pending version too.
    pending_install_clear();
    auto e = r.failure();
    EXPECT_EQ(e, UpdateError::of(EK::InstallFailed, "还没有下好的安装包"));
    EXPECT_FALSE(r.u.pending_version.has_value());
  }
  // A missing file and a folder of the same name both fail the regular-file test and give the same
  // message. Both empty the slot, but the folder must survive.
  for (bool folder : {false, true}) {
    Ready r;
    fs::remove(r.installer);
    if (folder) fs::create_directory(r.installer);
    auto e = r.failure();
    EXPECT_EQ(e, UpdateError::of(EK::InstallFailed, "下好的安装包不见了：" + r.installer.string()));
    EXPECT_FALSE(pending_install_get().has_value());
    EXPECT_FALSE(r.u.pending_version.has_value());
    if (folder) {
      EXPECT_TRUE(fs::is_directory(r.installer)) << "a folder is not ours to remove";
    }
  }
  {
    Ready r;
    // One letter changes case and the length stays the same, so only the digest can tell the files
    // apart.
    install_write(r.installer, "installer byteS");
    EXPECT_EQ(r.failure().kind, EK::ChecksumMismatch);
    EXPECT_FALSE(fs::exists(r.installer));
    EXPECT_FALSE(pending_install_get().has_value());
    // The marker is written after the digest test, so an installer that fails it leaves none
    // behind.
    EXPECT_FALSE(fs::exists(r.staging / "updating.json"));
  }
}

TEST(InstallReadyUpdate, AnInstallerThatWillNotStartLeavesNoMarkerAndCanBeTriedAgain) {
  Ready r;
  r.launch_error = std::make_error_code(std::errc::permission_denied);
  auto e = r.failure();
  EXPECT_EQ(e.kind, EK::NoWritePermission);
  // Only the start of the text is compared, up to the path of the installer.
  EXPECT_EQ(e.text.rfind("起不了安装包 " + r.installer.string(), 0), 0u) << e.text;
  EXPECT_FALSE(fs::exists(r.staging / "updating.json"));
  // A failed launch says nothing against the file, so slot, file and pending version stay and the
  // same installer can be started again.
  EXPECT_TRUE(pending_install_get().has_value());
  EXPECT_EQ(r.u.pending_version, "1.3.0");
  r.launch_error.clear();
  // The state is still Failed from the first attempt. The install goes by the pending version and
  // the slot, not by the state.
  EXPECT_TRUE(std::holds_alternative<Done>(install_ready_update(r.u, "1.2.6", r.launch)));
}

TEST(PendingInstall, ANewInstallerDeletesTheOneHeldBefore) {
  platform::TempDir dir;
  const fs::path a = dir.path() / "a", b = dir.path() / "b";
  install_write(a, "1");
  install_write(b, "2");
  pending_install_set({a, "1.3.0", "x"});
  // The path is the same and only the digest differs. Deleting the earlier file here would delete
  // the new installer.
  pending_install_set({a, "1.3.0", "y"});
  EXPECT_TRUE(fs::exists(a)) << "the same file is kept";
  pending_install_set({b, "1.3.1", "z"});
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  // The slot must not keep a path into this folder, which is removed when the test ends.
  pending_install_clear();
}

TEST(DetectFailedInstall, ReadsAStaleMarkerOnce) {
  struct Case {
    const char* name;
    std::string marker;
    // Ages are seconds before `now`, so the larger number is the older file: a log of 800 was
    // written after a marker of 900, a log of 1000 before it.
    int marker_age_s;
    int log_age_s;  // < 0: no log
    std::string own;
    std::optional<std::string> notice;
    // The marker stays only in the fresh case. A stale one is removed before its text is judged,
    // so a broken marker is not read again at each start.
    bool with_log, marker_left;
  };
  const std::string m = R"({"from":"1.2.6","to":"1.3.0"})";
  const Case cases[] = {
      {"failed, log written after the marker", m, 900, 800, "1.2.6", "1.3.0", true, false},
      {"the update took", m, 900, 800, "1.3.0", std::nullopt, false, false},
      {"fresh: an installer may still run", m, 300, 200, "1.2.6", std::nullopt, false, true},
      {"log older than the marker", m, 900, 1000, "1.2.6", "1.3.0", false, false},
      {"no log", m, 900, -1, "1.2.6", "1.3.0", false, false},
      {"to is the running version", R"({"from":"1.2.6","to":"1.2.6"})", 900, -1, "1.2.6", std::nullopt, false,
       false},
      {"to of two numbers", R"({"from":"1.2.6","to":"1.3"})", 900, -1, "1.2.6", std::nullopt, false, false},
      {"not JSON", "{from", 900, -1, "1.2.6", std::nullopt, false, false},
      {"to not a string", R"({"from":"1.2.6","to":130})", 900, -1, "1.2.6", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TempDir dir;
    // One `now` serves for the file times and for the call, so the ages are exact however long the
    // test takes.
    const auto now = fs::file_time_type::clock::now();
    install_write(dir.path() / "updating.json", c.marker);
    // Set after the file is written, because writing would move the time back to the present.
    fs::last_write_time(dir.path() / "updating.json", now - std::chrono::seconds(c.marker_age_s));
    if (c.log_age_s >= 0) {
      install_write(dir.path() / "setup.log", "log");
      fs::last_write_time(dir.path() / "setup.log", now - std::chrono::seconds(c.log_age_s));
    }
    auto got = detect_failed_install(dir.path(), now, c.own);
    // ASSERT, because the lines below read `c.notice` whenever there is a result.
    ASSERT_EQ(got.has_value(), c.notice.has_value());
    if (got) {
      EXPECT_EQ(got->to, *c.notice);
      EXPECT_EQ(got->setup_log.has_value(), c.with_log);
      if (got->setup_log) {
        EXPECT_EQ(*got->setup_log, dir.path() / "setup.log");
      }
    }
    EXPECT_EQ(fs::exists(dir.path() / "updating.json"), c.marker_left);
  }
  // With no marker at all there is nothing to report.
  platform::TempDir empty;
  EXPECT_FALSE(detect_failed_install(empty.path(), fs::file_time_type::clock::now(), "1.2.6"));
}

}  // namespace
}  // namespace varo_desktop::updater
