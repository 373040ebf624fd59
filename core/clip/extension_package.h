// The unpacked Chromium extension in the data root: its version, the
// release package named by the update manifest, checked and unpacked entry
// by entry, then swapped in whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varo::clip {

struct ExtensionPrepared {
  std::filesystem::path dir;
  std::string version;
  std::optional<std::string> previous;
};

// One to four dot-separated parts of one to nine digits.
bool extension_version_ok(const std::string& v);
// The installed version in `dir`/manifest.json, when well formed.
std::optional<std::string> extension_installed_version(const std::filesystem::path& dir);

// Brings `<root>/browser-extension/chromium` to the version the update
// manifest lists; offline, an installed copy serves. Throws Error.
ExtensionPrepared extension_prepare(const std::filesystem::path& root);

// Unpacks the package at `zip_path` into the new folder `into` under the
// package rules (a flat folder plus `icons/`, safe names, bounded size).
void extension_unpack(const std::filesystem::path& zip_path, const std::filesystem::path& into);

}  // namespace varo::clip
