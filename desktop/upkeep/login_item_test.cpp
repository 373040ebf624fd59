/*
 * Checks the entry on a real temporary folder: written, read back, turned off by a desktop,
 * unreadable and removed. The table tests rewrite one file per case and compare the state read
 * from it, while the quoting is checked both as literal text and by a round trip through the
 * reader. The program paths need not exist, since the reader compares text.
 */
#include "desktop/upkeep/login_item.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/platform/files.h"

namespace varo_desktop::upkeep {
namespace {
namespace fs = std::filesystem;

TEST(LoginItem, TheEntryIsWrittenReadAndRemoved) {
  platform::TempDir dir;
  const fs::path entry = autostart_entry(dir.path() / "config");
  EXPECT_EQ(entry.filename(), "varo.desktop");
  EXPECT_EQ(login_state_read(entry, "/opt/x"), kLoginOff);
  // Neither `config` nor its autostart folder exists yet, so this also needs the parent folders to
  // be created.
  auto on = login_item_set(entry, "/opt/我的 程序/varo_desktop", true);
  ASSERT_TRUE(on.state) << on.error;
  EXPECT_EQ(*on.state, kLoginOn);
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Exec=\"/opt/我的 程序/varo_desktop\"\n"), std::string::npos) << text;
  // Removal goes by the entry's path alone, so the file is deleted although `/opt/x` is not the
  // program named in it.
  auto off = login_item_set(entry, "/opt/x", false);
  ASSERT_TRUE(off.state) << off.error;
  EXPECT_EQ(*off.state, kLoginOff);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(*login_item_set(entry, "/opt/x", false).state, kLoginOff);  // already off
}

TEST(LoginItem, AnEntryTheDesktopTurnedOffReadsAsDisabled) {
  platform::TempDir dir;
  const fs::path entry = autostart_entry(dir.path());
  fs::create_directories(entry.parent_path());
  struct Case {
    const char* text;
    uint8_t want;
  } cases[] = {
      {"[Desktop Entry]\nExec=/opt/varo\nHidden=true\n", kLoginDisabled},
      {"[Desktop Entry]\nExec=/opt/varo\nX-GNOME-Autostart-enabled = false\n", kLoginDisabled},
      {"[Desktop Entry]\nExec=/opt/varo\nX-GNOME-Autostart-enabled=true\n", kLoginOn},
      // A key of another group does not count.
      {"[Desktop Action x]\nHidden=true\n[Desktop Entry]\nExec=/opt/varo\n", kLoginOn},
      // Turned off, but for another program: not this one's entry at all.
      {"[Desktop Entry]\nExec=/old/varo\nHidden=true\n", kLoginOff},
  };
  for (const auto& c : cases) {
    // The temporary stream truncates the file and closes at the end of the statement, so the read
    // below sees this case's whole text and nothing of the last one.
    std::ofstream(entry) << c.text;
    EXPECT_EQ(login_state_read(entry, "/opt/varo"), c.want) << c.text;
  }
}

// The arguments after the quoted path are ignored because reading stops at the first blank outside
// quotes. A lone quote yields no program, which counts as off, not as unknown.
TEST(LoginItem, OnlyAnEntryStartingThisVeryProgramReadsAsOn) {
  platform::TempDir dir;
  const fs::path entry = autostart_entry(dir.path());
  fs::create_directories(entry.parent_path());
  const fs::path exe = "/opt/我的 程序/varo_desktop";
  struct Case {
    const char* exec;
    uint8_t want;
  } cases[] = {
      {"\"/opt/我的 程序/varo_desktop\"", kLoginOn},
      {"  \"/opt/我的 程序/varo_desktop\"  ", kLoginOn},
      {"\"/opt/我的 程序/varo_desktop\" --hidden %U", kLoginOn},
      {"/opt/我的\\ 程序/varo_desktop", kLoginOn},
      {"\"/opt/old/varo_desktop\"", kLoginOff},        // an older copy elsewhere
      {"\"/opt/我的 程序/VARO_DESKTOP\"", kLoginOff},  // file names keep their case here
      {"\"", kLoginOff},                               // one quote alone
      {"", kLoginOff},
  };
  for (const auto& c : cases) {
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=" << c.exec << "\n";
    EXPECT_EQ(login_state_read(entry, exe), c.want) << c.exec;
  }
  // The entry as written for a program reads back as that program.
  std::ofstream(entry) << autostart_text("/home/u/a$b`c\"d\\e%f/varo_desktop");
  // The four escaped characters and the percent sign are all in this path, so a mismatch between
  // writing and reading any of them would give off.
  EXPECT_EQ(login_state_read(entry, "/home/u/a$b`c\"d\\e%f/varo_desktop"), kLoginOn);
}

TEST(LoginItem, AnEntryThatCannotBeReadIsUnknown) {
  platform::TempDir dir;
  const fs::path entry = autostart_entry(dir.path());
  // The path exists but is not a regular file, so the state is unknown; off would claim that there
  // is no entry.
  fs::create_directories(entry);  // a folder where the file should be
  EXPECT_EQ(login_state_read(entry, "/opt/varo"), kLoginUnknown);
  fs::remove(entry);
  std::ofstream(entry) << "[Desktop Entry]\nExec=/opt/varo\n";
  EXPECT_EQ(login_state_read(entry, ""), kLoginUnknown) << "own path not known";
  EXPECT_EQ(startup_apps_target(dir.path()), entry.parent_path());
  // Without its own path the program writes no entry at all.
  fs::remove(entry);
  auto c = login_item_set(entry, "", true);
  // An empty state together with an error text is how a failure is told from a finished change.
  EXPECT_FALSE(c.state);
  EXPECT_EQ(c.error, "找不到 varo 自己在哪：读不出程序自己的路径");
  EXPECT_FALSE(fs::exists(entry));
}

TEST(LoginItem, ExecQuotesWhatTheDesktopEntryReserves) {
  auto text = autostart_text("/home/u/a$b`c\"d\\e%f/varo_desktop");
  EXPECT_NE(text.find("Exec=\"/home/u/a\\$b\\`c\\\"d\\\\e%%f/varo_desktop\"\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace varo_desktop::upkeep
