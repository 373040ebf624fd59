// What the program knows of its own updates: the release manifest
// "version.json" on the update server, semantic-version order, the
// update-check cache, the package download and its SHA-256 check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/text/sha256.h"

namespace varo::upgrade {

// The asset of the command-line program for this machine.
extern const char* const kPlatformAsset;

struct PlatformAsset {
  std::string url;  // full address
  std::string sha256;
};

struct UpdateManifest {
  std::string version;
  std::map<std::string, PlatformAsset> assets;
};

struct UpdateCache {
  uint64_t checked_at = 0;
  std::string latest_version;
  std::map<std::string, PlatformAsset> assets;
  std::optional<int64_t> permission_denied_until;
};

// The update server: ORAV_UPDATE_URL when set (local runs and tests point it
// at the cloud stand-in), else the maker's update host; no trailing slash.
std::string update_server_origin();

// Fetches "<origin>/varo/version.json?t=<now>" (at most 1 MiB).
std::string upgrade_check_fetch(const std::string& origin, int64_t now);
// Reads the manifest; asset paths are joined to `origin`.
UpdateManifest update_manifest_parse(const std::string& text, const std::string& origin);

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};
std::optional<SemVer> semver_parse(const std::string& text);
// -1, 0, 1 by semantic-versioning precedence, build metadata last; a text
// that does not parse counts as 0.0.0.
int semver_compare(const std::string& a, const std::string& b);
// True when `a` is not empty and newer than `b`.
bool semver_newer(const std::string& a, const std::string& b);

// "update-check.json" in the active profile's cache folder (nothing created).
std::filesystem::path update_cache_path();
// Throws Error "读取缓存失败" / "解析缓存失败".
UpdateCache update_cache_read(const std::filesystem::path& path);
// Writes the cache whole (temporary file, then rename); throws Error.
void update_cache_save(const std::filesystem::path& path, const UpdateCache& cache);

// Streams `url` into `target` piece by piece (never whole in memory). A
// reply larger than `cap` bytes (200 MiB) deletes the file and fails; an
// error reply leaves no file. Throws Error.
void upgrade_download(const std::string& url, const std::filesystem::path& target,
                      uint64_t cap = 209'715'200);
// Lower-case hexadecimal SHA-256 of a file, read in pieces; throws Error.
using varo::file_sha256_hex;
// Throws Error "SHA256 校验失败\n  期望: {}\n  实际: {}" on a mismatch.
void archive_sha256_verify(const std::filesystem::path& archive, const std::string& expected);

// Installed together with the desktop program: "varo-desktop" lies in the
// program's own folder.
bool desktop_bundled(const std::filesystem::path& program);

// n when `candidate` is "<program name>.old.<n>".
std::optional<uint64_t> old_binary_number(const std::string& program_name, const std::string& candidate);

// A program file missing after an interrupted swap: the newest backup
// "<name>.old.<n>" goes back under its name. Throws Error.
void program_backup_restore(const std::filesystem::path& program);

}  // namespace varo::upgrade
