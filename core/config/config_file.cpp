#include "core/config/config_file.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error/kinds.h"
#include "core/fs/safe_files.h"
#include "core/paths/paths.h"
#include "core/text/utf8.h"
#include "libs/platform/env.h"
#include "libs/platform/folders.h"

namespace varo {
namespace fs = std::filesystem;

ConfigMigrationSeams& config_migration_seams() {
  static ConfigMigrationSeams seams;
  return seams;
}

namespace {

fs::path appdata_legacy_dir() { return platform::config_dir() / "varo"; }

void copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) throw io_error(ec, fmt::format("创建 {} 失败", to.string()));
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    fs::path target = to / entry.path().filename();
    std::error_code sec;
    if (entry.is_directory(sec) && !entry.is_symlink(sec)) {
      copy_dir_recursive(entry.path(), target);
    } else {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, sec);
      if (sec) throw io_error(sec, fmt::format("复制 {} 失败", entry.path().string()));
      if (config_migration_seams().after_file) config_migration_seams().after_file(target);
    }
  }
  if (ec) throw io_error(ec, fmt::format("列出 {} 失败", from.string()));
}

void migrate_layout() {
  if (env_nonempty("ORAV_ROOT") || user_home_override()) {
    spdlog::debug("{} 或 {} 已设，跳过旧目录布局迁移（要迁移先在不带它们的环境里跑一次）", "ORAV_ROOT",
                  "ORAV_USER_HOME");
    return;
  }
  fs::path root = data_root();
  fs::path def = root / "profiles" / "default";
  std::error_code ec;
  if (fs::exists(def, ec)) return;
  fs::path legacy = appdata_legacy_dir();
  if (fs::is_directory(legacy, ec)) {
    spdlog::info("迁移: {} → {}", legacy.string(), def.string());
    data_root_create();
    fs::create_directories(root / "profiles", ec);
    if (ec) throw io_error(ec, "创建 profile 目录失败");
    bool moved = false;
    if (!config_migration_seams().force_copy) {
      fs::rename(legacy, def, ec);
      moved = !ec;
    }
    if (!moved) {
      // Copied into a staging folder that only becomes the default profile
      // when complete: an interrupted copy leaves no default profile, so the
      // next run starts the copy again instead of keeping half of it.
      fs::path staging = root / "profiles" / ".default.migrating";
      fs::remove_all(staging, ec);
      copy_dir_recursive(legacy, staging);
      fs::rename(staging, def, ec);
      if (ec) throw io_error(ec, "创建 profile 目录失败");
    }
  }
  if (fs::exists(root / "config.toml", ec) && !fs::exists(def / "config.toml", ec)) {
    data_root_create();
    fs::create_directories(def, ec);
    if (ec) throw io_error(ec, "创建 profile 目录失败");
    fs::rename(root / "config.toml", def / "config.toml", ec);
    if (fs::exists(root / "cache", ec)) fs::rename(root / "cache", def / "cache", ec);
  }
}

AppConfig read_config_at(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return AppConfig{};
  std::optional<std::string> text;
  try {
    text = read_text_if_exists(path);
  } catch (Error& e) {
    e.context(fmt::format("无法读取配置文件: {}", path.string()));
    throw;
  }
  if (!text) return AppConfig{};
  // Text that is not UTF-8 cannot be read as a configuration at all.
  if (!is_valid_utf8(*text))
    throw Error::of(IoError::other("stream did not contain valid UTF-8"))
        .wrap(fmt::format("无法读取配置文件: {}", path.string()));
  return app_config_parse(*text);
}

bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  auto ca = fs::weakly_canonical(a, ec1), cb = fs::weakly_canonical(b, ec2);
  if (ec1 || ec2) return a.lexically_normal() == b.lexically_normal();
  return ca == cb;
}

}  // namespace

fs::path config_path(const std::string& profile) {
  migrate_layout();
  return profile_dir_create(profile) / "config.toml";
}

AppConfig app_config_load_from(const std::string& profile) { return read_config_at(config_path(profile)); }

AppConfig app_config_load() { return app_config_load_from(active_profile_name()); }

AppConfig app_config_peek(const std::string& profile) {
  std::error_code ec;
  if (!env_nonempty("ORAV_ROOT") && !user_home_override()) {
    fs::path root = data_root();
    if (!fs::exists(root / "profiles" / "default", ec) &&
        (fs::exists(appdata_legacy_dir(), ec) || fs::exists(root / "config.toml", ec)))
      throw Error(fmt::format("本机还有旧目录布局没迁移，先不读 {} 的配置", profile));
  }
  return read_config_at(profile_dir_path(profile) / "config.toml");
}

platform::FileLock config_lock(const std::string& profile) {
  profile_dir_create(profile);
  return settings_lock_at(profile_dir_path(profile) / "config.lock");
}

void config_write_locked(const std::string& profile, const AppConfig& config) {
  fs::path path = config_path(profile);
  std::string text = app_config_serialize(config);
  write_atomic_pid_temp(path, text, 0600);
}

AppConfig config_update(const std::string& profile, const std::function<void(AppConfig&)>& change) {
  auto guard = config_lock(profile);
  AppConfig c = app_config_load_from(profile);
  change(c);
  config_write_locked(profile, c);
  return c;
}

std::optional<std::string> access_token_get() {
  if (auto t = platform::get_env("ORAV_TOKEN"); t && !t->empty()) return t;
  return app_config_load().auth.access_token;
}

bool config_has_token() { return app_config_load().auth.access_token.has_value(); }

bool backup_auto_enabled(const std::string& profile) {
  try {
    return app_config_load_from(profile).backup.auto_backup;
  } catch (const Error&) {
    return false;
  }
}

std::optional<std::string> local_engine_url_env() {
  auto v = platform::get_env("ORAV_LOCAL_ENGINE_URL");
  if (!v) return std::nullopt;
  std::string t = trim_ws(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> vault_name_of(const std::string& profile, const AppConfig& c) {
  if (c.account.vault) return c.account.vault;
  if (profile == "default" && c.auth.access_token) return std::string("vault001");
  return std::nullopt;
}

std::optional<fs::path> library_default_dir(const std::string& profile, const AppConfig& c) {
  auto name = vault_name_of(profile, c);
  if (!name) return std::nullopt;
  return library_parent_dir() / *name;
}

std::optional<fs::path> library_dir_of(const std::string& profile, const AppConfig& c) {
  if (c.account.vault_dir) {
    if (c.account.vault_dir->is_absolute()) return c.account.vault_dir;
    spdlog::warn("配置里的库位置 \"{}\" 不是绝对路径，按默认位置算", c.account.vault_dir->string());
  }
  return library_default_dir(profile, c);
}

std::optional<fs::path> profile_library_dir(const std::string& profile) {
  AppConfig c = app_config_load_from(profile);
  if (!c.auth.access_token) return std::nullopt;
  return library_dir_of(profile, c);
}

std::optional<fs::path> active_library_dir() { return profile_library_dir(active_profile_name()); }

fs::path profile_library_required(const std::string& profile) {
  auto dir = library_dir_of(profile, app_config_load_from(profile));
  if (!dir) throw Error("没定下这个账号的库");
  return *dir;
}

std::optional<std::pair<fs::path, fs::path>> profile_library_pair(const std::string& profile) {
  AppConfig c = app_config_load_from(profile);
  if (!c.auth.access_token) return std::nullopt;
  auto def = library_default_dir(profile, c);
  if (!def) return std::nullopt;
  return std::make_pair(*def, library_dir_of(profile, c).value_or(*def));
}

std::vector<fs::path> profile_libraries_others(const std::string& profile) {
  std::vector<fs::path> out;
  for (const auto& name : profile_names()) {
    if (name == profile) continue;
    try {
      if (auto dir = library_dir_of(name, app_config_load_from(name))) out.push_back(*dir);
    } catch (const Error&) {
    }
  }
  return out;
}

void profile_library_set(const std::string& profile, const fs::path& folder) {
  config_update(profile, [&](AppConfig& c) {
    auto def = library_default_dir(profile, c);
    if (def && same_path(folder, *def))
      c.account.vault_dir.reset();
    else
      c.account.vault_dir = folder;
  });
}

}  // namespace varo
