/*
 * Checks the transfer helpers without downloading anything. Curl arguments are compared as lists,
 * run errors are built by hand and mapped, and file tests work in a temporary folder of their own.
 * The probe result outlives a single test, so the argument test clears it before it starts.
 */
#include "desktop/updater/transfer.h"

#include <gtest/gtest.h>

#include <fstream>

#include <set>

#include "libs/platform/files.h"

namespace varo_desktop::updater {
namespace {

namespace fs = std::filesystem;
using EK = UpdateError::Kind;

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// next line reads the file. Binary mode keeps them unchanged.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The rows 7.69.1 and 7.70.0 sit on either side of the limit. The others show that the leading
// word is case-sensitive, that extra spaces before the number are skipped, and that a missing or
// non-numeric minor part means no support.
TEST(UpdateTransfer, TheRevocationOptionByCurlVersion) {
  struct Case {
    std::string out;
    bool supported;
  };
  const Case cases[] = {
      {"curl 7.69.1 (Windows) libcurl/7.69.1\nRelease-Date: x\n", false},
      {"curl 7.70.0 (Windows)\n", true},
      {"curl 8.1.2 (x86_64-pc-linux-gnu)\n", true},
      {"curl 8 (x)\n", false},
      {"CURL 8.1.2\n", false},
      {"curl", false},
      {"", false},
      {"curl  8.1.2", true},
      {"curl 8.x.2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(curl_revoke_supported(c.out), c.supported) << c.out;
}

TEST(UpdateTransfer, BaseArgumentsKeepTheirOrderAndHttpsOnly) {
  // An earlier successful probe in this process would otherwise add the revocation option and
  // break the exact comparison.
  curl_probe_forget();
  // A program that cannot start: no revocation option, and the next call probes again.
  auto a = curl_base_args(UpdateSource{"https://u.example/"}, "/nonexistent/curl");
  const std::vector<std::string> expected = {
      "-q",     "--fail",        "--silent", "--show-error", "--location", "--proto",
      "=https", "--proto-redir", "=https",   "--max-redirs", "5",          "--connect-timeout",
      "15",     "--speed-limit", "1024",     "--speed-time", "60"};
  EXPECT_EQ(a, expected);
  auto loop = curl_base_args(UpdateSource{"http://127.0.0.1:9/"}, "/nonexistent/curl");
  // Positions 6 and 8 hold the values of --proto and --proto-redir. Both must change together, or
  // a loopback source could not follow its own plain HTTP redirects.
  EXPECT_EQ(loop[6], "=http");
  EXPECT_EQ(loop[8], "=http");
  // Asks the system's curl, so the rest of the list depends on the machine. Only the first
  // argument is checked, which holds even if that program is absent.
  auto real = curl_base_args(UpdateSource{"https://u.example/"}, system_curl_path());
  EXPECT_EQ(real.front(), "-q") << "curl honours -q only first";
}

// The wrapped exit 22 must still give ServerError, which shows that the mapping looks through
// cleanup errors. An exit without a code gives Network. TooLarge gives InstallFailed here, because
// installer_download handles the size limit before it calls this function.
TEST(UpdateTransfer, RunFailuresBecomeUpdateErrors) {
  using RK = cli::RunError::Kind;
  struct Case {
    cli::RunError run;
    EK kind;
  };
  const Case cases[] = {
      {cli::RunError::timed_out(std::chrono::seconds(20)), EK::Network},
      {cli::RunError::simple(RK::Cancelled), EK::Cancelled},
      {cli::RunError::simple(RK::ShuttingDown), EK::Cancelled},
      {cli::RunError::exit(22, std::nullopt, "curl: (22) 404"), EK::ServerError},
      {cli::RunError::exit(7, std::nullopt, "curl: (7) refused"), EK::Network},
      {cli::RunError::exit(std::nullopt, std::nullopt, ""), EK::Network},
      {cli::RunError::with_cleanup(cli::RunError::exit(22, std::nullopt, ""), cli::IoError{"x", 5}),
       EK::ServerError},
      {cli::RunError::spawn("/usr/bin/curl", cli::IoError{"missing", 2}), EK::InstallFailed},
      {cli::RunError::simple(RK::TooLarge), EK::InstallFailed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(curl_update_error(c.run).kind, c.kind) << static_cast<int>(c.run.kind);
  EXPECT_EQ(curl_update_error(cli::RunError::timed_out(std::chrono::seconds(20))).text.rfind("curl ", 0), 0u);

  struct Io {
    int code;
    EK kind;
  };
  // EDQUOT and ENOENT stand for the codes without a kind of their own. They fall back to
  // InstallFailed and keep the context in front of the system's message.
  for (const auto& c :
       {Io{EACCES, EK::NoWritePermission}, Io{EROFS, EK::ReadOnlyDisk}, Io{ENOSPC, EK::DiskFull},
        Io{EDQUOT, EK::InstallFailed}, Io{ENOENT, EK::InstallFailed}}) {
    auto e = io_update_error(std::error_code(c.code, std::generic_category()), "建不了下载文件 /x");
    EXPECT_EQ(e.kind, c.kind) << c.code;
    EXPECT_EQ(e.text.rfind("建不了下载文件 /x：", 0), 0u) << e.text;
  }
}

TEST(UpdateTransfer, ChecksumOfAFile) {
  platform::TempDir dir;
  write(dir.path() / "a", "abc");
  // The published SHA-256 test value for the three bytes "abc", so the check does not depend on
  // the hash code under test.
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(std::holds_alternative<Done>(sha256_file_matches(dir.path() / "a", abc)));
  auto wrong = sha256_file_matches(dir.path() / "a", std::string(64, '0'));
  ASSERT_TRUE(std::holds_alternative<UpdateError>(wrong));
  EXPECT_EQ(std::get<UpdateError>(wrong).kind, EK::ChecksumMismatch);
  // Upper case never matches: the manifest's text is lower-cased before.
  std::string upper = abc;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(std::holds_alternative<UpdateError>(sha256_file_matches(dir.path() / "a", upper)));
  EXPECT_TRUE(std::holds_alternative<UpdateError>(sha256_file_matches(dir.path() / "missing", abc)));
}

// Of the seven files two go: the 1.3.0 installer and its ".part". The 1.2.0 installer is kept by
// name, and "Varo-desktop-x" survives because the prefix is case-sensitive.
TEST(UpdateTransfer, TheSweepKeepsTheWaitingInstallerAndForeignFiles) {
  platform::TempDir dir;
  const fs::path s = dir.path();
  for (const char* name :
       {"varo-desktop-1.2.0-setup.exe", "varo-desktop-1.3.0-setup.exe.part", "varo-desktop-1.3.0-setup.exe",
        ".lock", "updating.json", "setup.log", "Varo-desktop-x"})
    write(s / name, "x");
  ASSERT_TRUE(std::holds_alternative<Done>(staging_sweep(s, s / "varo-desktop-1.2.0-setup.exe")));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(s)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"varo-desktop-1.2.0-setup.exe", ".lock", "updating.json",
                                         "setup.log", "Varo-desktop-x"}));

  // The folder matches the prefix but must not be deleted, so the sweep reports an error.
  // Directory order is not fixed, so the 1.2.0 installer, no longer kept, may or may not be gone
  // by then; the test does not look.
  fs::create_directory(s / "varo-desktop-folder");
  auto stuck = staging_sweep(s, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<UpdateError>(stuck));
  EXPECT_EQ(std::get<UpdateError>(stuck).kind, EK::InstallFailed);
  EXPECT_EQ(std::get<UpdateError>(stuck).text.rfind("清不掉上次留下的 ", 0), 0u);
  // A staging folder that does not exist is an error, not an empty sweep.
  EXPECT_TRUE(std::holds_alternative<UpdateError>(staging_sweep(s / "absent", std::nullopt)));
}

TEST(UpdateTransfer, InstallMarkerAge) {
  platform::TempDir dir;
  // The file's time is set explicitly and the current time is passed in, so the 600-second limit
  // is tested without waiting. The row of -3600 puts the marker an hour ahead of the clock.
  const auto at = fs::file_time_type::clock::now() - std::chrono::hours(5);
  EXPECT_EQ(install_marker_fresh(dir.path(), at), MarkerAge::Absent);
  write(dir.path() / "updating.json", "{}");
  fs::last_write_time(dir.path() / "updating.json", at);
  struct Case {
    std::chrono::seconds later;
    MarkerAge age;
  };
  for (const auto& c :
       {Case{std::chrono::seconds(599), MarkerAge::Fresh}, Case{std::chrono::seconds(600), MarkerAge::Stale},
        Case{std::chrono::seconds(-3600), MarkerAge::Fresh}, Case{std::chrono::seconds(0), MarkerAge::Fresh}})
    EXPECT_EQ(install_marker_fresh(dir.path(), at + c.later), c.age) << c.later.count();
}

}  // namespace
}  // namespace varo_desktop::updater
