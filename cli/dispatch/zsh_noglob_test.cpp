#include "cli/dispatch/zsh_noglob.h"

#include <gtest/gtest.h>

#include <sstream>

#include "libs/platform/files.h"

namespace varo::cli {
namespace {
namespace fs = std::filesystem;

const std::string kNotice = "\033[32m✓\033[0m 已配置 zsh noglob（URL 不再需要引号，重新打开终端生效）\n";
const std::string kBlock = "\n# varo: 防止 URL 中的 ? 和 % 被 zsh 当通配符展开\nalias varo=\"noglob varo\"\n";

struct Case {
  const char* name;
  const char* shell;
  bool terminal;
  std::optional<std::string> zshrc_before;  // none: no file
  bool marker_before;
  std::optional<std::string> zshrc_after;
  bool marker_after;
  bool notice;
};

TEST(ZshNoglob, SetsUpOnceAndOnlyForInteractiveZsh) {
  const Case cases[] = {
      {"fresh zsh user", "/bin/zsh", true, std::nullopt, false, kBlock, true, true},
      {"existing rc keeps its text", "/usr/bin/zsh", true, "export A=1\n", false, "export A=1\n" + kBlock,
       true, true},
      {"alias written by hand", "/bin/zsh", true, "alias varo=\"noglob varo\"\n", false,
       "alias varo=\"noglob varo\"\n", true, false},
      {"comment already there", "/bin/zsh", true, "# varo: 防止 URL 中的 ? 和 % 被 zsh 当通配符展开\n", false,
       "# varo: 防止 URL 中的 ? 和 % 被 zsh 当通配符展开\n\nalias varo=\"noglob varo\"\n", true, true},
      {"marker present: never touched again", "/bin/zsh", true, "x\n", true, "x\n", true, false},
      {"bash", "/bin/bash", true, "x\n", false, "x\n", false, false},
      {"not a terminal", "/bin/zsh", false, "x\n", false, "x\n", false, false},
  };
  for (const auto& c : cases) {
    platform::TempDir tmp;
    const fs::path home = tmp.path() / "home", root = tmp.path() / "root";
    fs::create_directories(home);
    if (c.zshrc_before) platform::write_replace(home / ".zshrc", *c.zshrc_before);
    if (c.marker_before) {
      fs::create_directories(root);
      platform::write_replace(root / ".noglob_configured", "");
    }
    std::ostringstream err;
    zsh_noglob_setup({c.shell, root, home, c.terminal, &err});
    std::optional<std::string> after;
    if (fs::exists(home / ".zshrc")) after = platform::read_file(home / ".zshrc");
    EXPECT_EQ(after, c.zshrc_after) << c.name;
    EXPECT_EQ(fs::exists(root / ".noglob_configured"), c.marker_after) << c.name;
    EXPECT_EQ(err.str(), c.notice ? kNotice : "") << c.name;
  }
}

TEST(ZshNoglob, AnUnwritableRcLeavesNoMarkerAndSaysNothing) {
  platform::TempDir tmp;
  const fs::path home = tmp.path() / "home", root = tmp.path() / "root";
  fs::create_directories(home / ".zshrc");  // a folder: cannot be appended to
  std::ostringstream err;
  zsh_noglob_setup({"/bin/zsh", root, home, true, &err});
  EXPECT_FALSE(fs::exists(root / ".noglob_configured"));
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace varo::cli
