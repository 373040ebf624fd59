// The data root, profiles, their folders and lock files, and the names of
// the paths inside a library folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/file_lock.h"

namespace varo {

class Error;

// The variable's value, or none when unset or empty.
std::optional<std::string> env_nonempty(const std::string& name);
// Fails with "{name} 必须是绝对路径：{value}" unless the value is absolute.
void require_absolute_path(const std::string& name, const std::string& value);
// The home folder never comes from the environment in this build; a set
// ORAV_USER_HOME is noted once on standard error and ignored.
std::optional<std::filesystem::path> user_home_override();
// "system" (always: the override is never in effect).
std::string home_source_label();

// The user's home folder; "无法获取用户主目录" when there is none.
std::filesystem::path core_user_home();
// ORAV_ROOT (absolute) or the home folder's ".varo"; not created.
std::filesystem::path data_root();
// Creates the data root (private to the user) with its missing parents.
std::filesystem::path data_root_create();
// The home folder's "varo": the parent of the default library folders.
std::filesystem::path library_parent_dir();

// Active profile: pinned name, else the trimmed active_profile file, else
// "default".
std::string active_profile_name();
// Pins this process to a profile; refuses invalid names and a second,
// different pin.
void active_profile_pin(const std::string& name);
// Writes root/active_profile atomically (exactly the name's bytes).
void active_profile_set(const std::string& name);
platform::FileLock active_profile_lock();
// Names of the profile folders under root/profiles that are valid profile
// names, sorted.
std::vector<std::string> profile_names();

std::filesystem::path profile_dir_path(const std::string& name);
std::filesystem::path profile_dir_create(const std::string& name);
std::filesystem::path active_profile_dir();
std::filesystem::path cache_dir();
std::filesystem::path library_move_journal_path(const std::string& name);
// The preference folders of the active profile and of every other profile.
std::pair<std::filesystem::path, std::vector<std::pair<std::string, std::filesystem::path>>>
profiles_listing();

// Takes an exclusive lock on a settings lock file, waiting for it.
platform::FileLock settings_lock_at(const std::filesystem::path& lock_path);
extern const char* const kSettingsLockMessage;

// Paths inside a library folder (plain joins).
std::filesystem::path library_meta_path(const std::filesystem::path& library);
std::filesystem::path tidy_plan_path(const std::filesystem::path& library);
std::filesystem::path tidy_lock_path(const std::filesystem::path& library);
// The error when the library's lock cannot be taken: an unfinished tidy when
// `check` and its plan exists, else the lock's failure with the lock file.
Error library_lock_failed(bool check, const std::filesystem::path& library, const Error& lock_failure);
std::filesystem::path cards_dir(const std::filesystem::path& library);
std::filesystem::path topics_dir(const std::filesystem::path& library);

}  // namespace varo
