#include "cli/dispatch/zsh_noglob.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/paths/paths.h"
#include "libs/platform/terminal.h"

namespace varo::cli {
namespace fs = std::filesystem;

namespace {

constexpr const char* kComment = "# varo: 防止 URL 中的 ? 和 % 被 zsh 当通配符展开";
constexpr const char* kAlias = "alias varo=\"noglob varo\"";
constexpr const char* kDetect = "noglob varo";

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool marker_create(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return false;
  std::ofstream f(root / ".noglob_configured", std::ios::binary | std::ios::app);
  return static_cast<bool>(f);
}

}  // namespace

void zsh_noglob_setup(const ZshSetupEnv& env) {
  try {
    if (!env.shell || !ends_with(*env.shell, "/zsh")) return;
    if (!env.data_root || !env.home || env.data_root->empty() || env.home->empty()) return;
    if (!env.stderr_terminal) return;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*env.data_root / ".noglob_configured", ec))) return;
    const fs::path rc = *env.home / ".zshrc";
    std::string text;
    {
      std::ifstream in(rc, std::ios::binary);
      if (in) {
        std::ostringstream ss;
        ss << in.rdbuf();
        text = ss.str();
      }
    }
    if (text.find(kDetect) != std::string::npos) {
      marker_create(*env.data_root);
      return;
    }
    std::ofstream out(rc, std::ios::binary | std::ios::app);
    if (!out) return;
    if (text.find(kComment) != std::string::npos)
      out << '\n' << kAlias << '\n';
    else
      out << '\n' << kComment << '\n' << kAlias << '\n';
    out.flush();
    if (!out) return;
    out.close();
    if (!marker_create(*env.data_root)) return;
    if (env.err) *env.err << "\033[32m✓\033[0m 已配置 zsh noglob（URL 不再需要引号，重新打开终端生效）\n";
  } catch (...) {
    // A convenience for zsh users: a failure changes nothing else.
  }
}

void zsh_noglob_setup() {
  ZshSetupEnv env;
  if (const char* s = std::getenv("SHELL")) env.shell = s;
  try {
    env.data_root = data_root();
    env.home = core_user_home();
  } catch (...) {
    // No data root or home: nothing to configure.
    return;
  }
  env.stderr_terminal = platform::is_terminal(platform::Stream::Err);
  env.err = &std::cerr;
  zsh_noglob_setup(env);
}

}  // namespace varo::cli
