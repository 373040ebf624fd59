/*
 * Works out each path anew on every call, caching nothing and creating no folder. The XDG folders
 * go through env_abs and fall back to a path under home_dir; font_folders builds on both.
 * runtime_dir has no fallback, so its callers must handle an empty result.
 */
#include "libs/platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace fs = std::filesystem;

namespace {
std::optional<fs::path> env_abs(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  // The XDG rules ignore relative values.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}
}  // namespace

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  // getpwuid's record may be overwritten by a later call, so the path is copied out at once.
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/");
}

fs::path config_dir() { return env_abs("XDG_CONFIG_HOME").value_or(home_dir() / ".config"); }
fs::path data_dir() { return env_abs("XDG_DATA_HOME").value_or(home_dir() / ".local/share"); }
fs::path cache_dir() { return env_abs("XDG_CACHE_HOME").value_or(home_dir() / ".cache"); }
fs::path state_dir() { return env_abs("XDG_STATE_HOME").value_or(home_dir() / ".local/state"); }

std::vector<fs::path> font_folders() {
  const fs::path home = home_dir();
  std::vector<fs::path> out = {"/etc/fonts",    "/usr/share/fonts",          "/usr/local/share/fonts",
                               home / ".fonts", home / ".local/share/fonts", home / ".config/fontconfig"};
  // With the XDG variables unset both paths are already listed and nothing is added;
  // XDG_DATA_HOME=/d adds /d/fonts.
  for (const fs::path& p : {data_dir() / "fonts", config_dir() / "fontconfig"})
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  return out;
}

std::optional<fs::path> runtime_dir() {
  auto p = env_abs("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (p && fs::is_directory(*p, ec)) return p;
  return std::nullopt;
}

fs::path current_exe() {
  std::error_code ec;
  // Linux appends " (deleted)" to the link's text once the running file is unlinked.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

}  // namespace platform
