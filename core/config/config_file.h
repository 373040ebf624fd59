// Where a profile's config.toml lives (moving older layouts into the
// "default" profile on the way), reading and writing it, and the small
// readers most of the program uses.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/app_config.h"
#include "libs/platform/file_lock.h"

namespace varo {

// The profile's config.toml; creates the profile folder, migrating older
// layouts first.
std::filesystem::path config_path(const std::string& profile);
// Missing file: the default record. Unreadable or invalid: an error (the
// file is never replaced by defaults).
AppConfig app_config_load_from(const std::string& profile);
AppConfig app_config_load();
// Reads another profile's configuration without migrating or creating.
AppConfig app_config_peek(const std::string& profile);
// The profile's config.lock (waits while another process holds it).
platform::FileLock config_lock(const std::string& profile);
// Writes the record; the caller holds config_lock of the same profile. The
// file is readable by the user only: it holds the sign-in token and keys.
void config_write_locked(const std::string& profile, const AppConfig& config);
// config_lock, load, change, write, unlock.
AppConfig config_update(const std::string& profile, const std::function<void(AppConfig&)>& change);

// ORAV_TOKEN when set, else the stored access token.
std::optional<std::string> access_token_get();
// Whether a token is stored (ORAV_TOKEN does not count).
bool config_has_token();
bool backup_auto_enabled(const std::string& profile);
std::optional<std::string> local_engine_url_env();

std::optional<std::string> vault_name_of(const std::string& profile, const AppConfig& config);
std::optional<std::filesystem::path> library_default_dir(const std::string& profile, const AppConfig& config);
std::optional<std::filesystem::path> library_dir_of(const std::string& profile, const AppConfig& config);
// None when the profile is not signed in.
std::optional<std::filesystem::path> profile_library_dir(const std::string& profile);
std::optional<std::filesystem::path> active_library_dir();
// "没定下这个账号的库" when there is none.
std::filesystem::path profile_library_required(const std::string& profile);
// The profile's default library folder and the folder in use; none when the
// profile is not signed in or has no default library.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> profile_library_pair(
    const std::string& profile);
std::vector<std::filesystem::path> profile_libraries_others(const std::string& profile);
void profile_library_set(const std::string& profile, const std::filesystem::path& folder);

// Test seams of the layout migration: force the copy path and observe (or
// break) it after each copied file.
struct ConfigMigrationSeams {
  bool force_copy = false;
  std::function<void(const std::filesystem::path&)> after_file;
};
ConfigMigrationSeams& config_migration_seams();

}  // namespace varo
