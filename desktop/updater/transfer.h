// Update transfers through the system curl: its argument vector, the
// manifest fetch, the installer download with its limits and SHA-256 check,
// and the staging folder the installers wait in.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/updater/manifest.h"
#include "desktop/updater/update_error.h"

namespace varo_desktop::updater {

inline constexpr uint64_t kManifestMaxBytes = 1048576;
inline constexpr uint64_t kInstallerMaxBytes = 1073741824;
inline constexpr std::chrono::seconds kMarkerFresh{600};

template <class T>
using Outcome = std::variant<T, UpdateError>;
struct Done {};

// The system's own curl, by absolute path: never looked up on the search path.
std::filesystem::path system_curl_path();
// From `curl -q --version`'s output: whether --ssl-revoke-best-effort is known.
bool curl_revoke_supported(const std::string& version_output);
// Shared by every transfer. Probes the curl program once per process
// (again after a failed probe); `curl` is the program to ask.
std::vector<std::string> curl_base_args(const UpdateSource& source, const std::filesystem::path& curl);
// Forgets the probe's decision (tests probe different programs).
void curl_probe_forget();

UpdateError curl_update_error(const cli::RunError& e);
UpdateError io_update_error(const std::error_code& ec, const std::string& context = {});

Outcome<std::string> curl_fetch_text(const UpdateSource& source, const cli::CancelHandle& token,
                                     const std::filesystem::path& curl = system_curl_path());

struct DownloadProgress {
  uint64_t received = 0;
  bool size_known = false;
  uint64_t total = 0;
};
using ProgressSink = std::function<void(const DownloadProgress&)>;

std::string installer_file_name(const std::string& version);
// Downloads, sizes and verifies; only a verified file gets its final name.
Outcome<std::filesystem::path> installer_download(const UpdateOffer& offer,
                                                  const std::filesystem::path& staging,
                                                  const UpdateSource& source, const cli::CancelHandle& token,
                                                  const ProgressSink& progress,
                                                  const std::filesystem::path& curl = system_curl_path());

Outcome<Done> sha256_file_matches(const std::filesystem::path& file, const std::string& expected);
// Deletes leftovers named "varo-desktop-…" except the installer to keep.
Outcome<Done> staging_sweep(const std::filesystem::path& staging,
                            const std::optional<std::filesystem::path>& keep);

enum class MarkerAge { Absent, Fresh, Stale };
MarkerAge install_marker_fresh(const std::filesystem::path& staging, std::filesystem::file_time_type now);

}  // namespace varo_desktop::updater
