/*
 * Works out where settings, profiles, caches and library files live, and creates the folders that
 * callers are about to use. Paths start from data_root, which takes ORAV_ROOT or a folder in the
 * user's home; profile paths hang below it. The active profile comes from a process-wide pin if
 * there is one, otherwise from a file in the data root. Functions ending in _path only build a
 * path, while active_profile_dir and cache_dir also create what they return.
 */
#include "core/paths/paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/error/kinds.h"
#include "core/fs/safe_files.h"
#include "core/text/utf8.h"
#include "core/work/console.h"
#include "libs/platform/env.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/folders.h"

namespace varo {
namespace fs = std::filesystem;

// Shared by active_profile_lock and settings_lock_at, so a failure to create the folder and a
// failure to take the lock read the same to the user.
const char* const kSettingsLockMessage =
    "没能锁定 varo 的设置文件，为免和另一个 varo 同时改设置互相覆盖，这次没有保存，请稍后再试";

namespace {

// Guards pinned, which is set at most once and not cleared again in this process.
std::mutex pin_mu;
std::optional<std::string> pinned;

std::string quoted_escaped(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A folder that already exists is no error; other failures are thrown with the given context.
void create_dirs(const fs::path& p, const char* context) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) throw io_error(ec, context);
}

}  // namespace

// A variable set to an empty string counts as not set.
std::optional<std::string> env_nonempty(const std::string& name) {
  auto v = platform::get_env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

void require_absolute_path(const std::string& name, const std::string& value) {
  if (!fs::path(value).is_absolute()) throw Error(fmt::format("{} 必须是绝对路径：{}", name, value));
}

// Gives no override on either path. If the variable is set, the user is told once per process that
// it is ignored, however often this is called.
std::optional<fs::path> user_home_override() {
  if (env_nonempty("ORAV_USER_HOME")) {
    static std::once_flag once;
    std::call_once(once, [] { console_line("已忽略 ORAV_USER_HOME（只在开发构建里生效）"); });
  }
  return std::nullopt;
}

std::string home_source_label() { return user_home_override() ? "ORAV_USER_HOME" : "system"; }

fs::path core_user_home() {
  fs::path home = platform::home_dir();
  // An empty home would turn the joins below into paths relative to the working directory, so it
  // is an error.
  if (home.empty()) throw Error("无法获取用户主目录");
  return home;
}

fs::path data_root() {
  if (auto root = env_nonempty("ORAV_ROOT")) {
    // A relative root would point to a different place whenever the working directory changed.
    require_absolute_path("ORAV_ROOT", *root);
    return fs::path(*root);
  }
  return core_user_home() / ".varo";
}

fs::path data_root_create() {
  fs::path root = data_root();
  std::error_code ec;
  // Must be read before create_dirs; afterwards a new folder would look like an old one and not
  // get its mode. An existing folder keeps the mode it has.
  bool existed = fs::is_directory(root, ec);
  create_dirs(root, "创建数据目录失败");
  // The data root holds sign-in tokens and keys: only the user may enter.
  if (!existed) {
    try {
      platform::set_mode(root, 0700);
    } catch (const std::system_error&) {
    }
  }
  return root;
}

// Starts from the user's home, so ORAV_ROOT does not move it.
fs::path library_parent_dir() { return core_user_home() / "varo"; }

// The pin wins over the file. A missing, empty or unreadable file gives "default". The mutex is
// released before the file is read.
std::string active_profile_name() {
  {
    std::lock_guard lk(pin_mu);
    if (pinned) return *pinned;
  }
  fs::path file = data_root() / "active_profile";
  std::string text;
  try {
    text = read_text_if_exists(file).value_or("");
  } catch (const Error&) {
    text.clear();
  }
  text = trim_ws(text);
  return text.empty() ? "default" : text;
}

// The first pin stays for the life of the process. Pinning the same name again does nothing;
// another name throws, so paths cannot switch profile midway.
void active_profile_pin(const std::string& name) {
  if (!is_slug(name) || name.front() == '-') throw Error(fmt::format("profile 名「{}」不对", name));
  std::lock_guard lk(pin_mu);
  if (!pinned) pinned = name;
  if (*pinned != name)
    throw Error(fmt::format("本进程已钉在 profile「{}」，不能再改钉「{}」", *pinned, name));
}

// Changes the stored choice, not the pin: a process already pinned keeps its profile. It takes no
// lock itself; active_profile_lock is a separate call.
void active_profile_set(const std::string& name) {
  if (!is_slug(name) || name.front() == '-')
    throw Error(fmt::format("profile 名不合法：{}", quoted_escaped(name)));
  fs::path root = data_root_create();
  write_atomic_pid_temp(root / "active_profile", name, 0600);
}

platform::FileLock active_profile_lock() {
  fs::path root = data_root();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) throw io_error(ec, kSettingsLockMessage);
  return settings_lock_at(root / "active_profile.lock");
}

// Lists profile folders whose names pass the same rule as in active_profile_set; stray files are
// skipped. A missing folder gives an empty list. The result is sorted because directory iteration
// has no defined order.
std::vector<std::string> profile_names() {
  std::vector<std::string> names;
  fs::path dir = data_root() / "profiles";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return names;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string n = entry.path().filename().string();
    if (entry.is_directory(ec) && is_slug(n) && n.front() != '-') names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

fs::path profile_dir_path(const std::string& name) { return data_root() / "profiles" / name; }

fs::path profile_dir_create(const std::string& name) {
  // Comes first so that a new data root gets its mode there, and is not created as a mere parent
  // by create_dirs.
  data_root_create();
  fs::path p = profile_dir_path(name);
  create_dirs(p, "创建 profile 目录失败");
  return p;
}

fs::path active_profile_dir() { return profile_dir_create(active_profile_name()); }

fs::path cache_dir() {
  fs::path p = active_profile_dir() / "cache";
  create_dirs(p, "创建缓存目录失败");
  return p;
}

fs::path library_move_journal_path(const std::string& name) {
  return profile_dir_path(name) / "library-move.json";
}

// Returns the active profile's prefs path and those of the others, sorted by name. The active
// profile's folder is created on the way, but no prefs entry is. If listing throws an Error, the
// others are left empty and the active path is still returned.
std::pair<fs::path, std::vector<std::pair<std::string, fs::path>>> profiles_listing() {
  std::string active = active_profile_name();
  fs::path mine = active_profile_dir() / "prefs";
  std::vector<std::pair<std::string, fs::path>> others;
  try {
    for (const auto& n : profile_names())
      if (n != active) others.emplace_back(n, profile_dir_path(n) / "prefs");
  } catch (const Error&) {
    others.clear();
  }
  return {mine, others};
}

platform::FileLock settings_lock_at(const fs::path& lock_path) {
  return file_lock_exclusive(lock_path, kSettingsLockMessage);
}

fs::path library_meta_path(const fs::path& library) { return library / ".varo" / "library.json"; }
fs::path tidy_plan_path(const fs::path& library) { return library / ".varo" / "tidy.json"; }
fs::path tidy_lock_path(const fs::path& library) { return library / ".varo" / "tidy.lock"; }
// Chooses the error to report and returns it without throwing. With check set and a plan file
// present, the cause is a tidy run left unfinished. Otherwise the lock failure is copied and given
// context, so the caller's object stays unchanged.
Error library_lock_failed(bool check, const fs::path& library, const Error& lock_failure) {
  std::error_code ec;
  if (check && fs::exists(tidy_plan_path(library), ec))
    return Error::of(TidyStateError{TidyStateError::Variant::Unfinished});
  Error e = lock_failure;
  e.context(fmt::format("锁不住 {}，看不出这个库是不是正在整理，没有写", tidy_lock_path(library).string()));
  return e;
}

fs::path cards_dir(const fs::path& library) { return library / "cards"; }
fs::path topics_dir(const fs::path& library) { return library / "topics"; }

}  // namespace varo
