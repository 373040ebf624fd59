// Why an update check, download or install did not get anywhere, with the
// log's detail text and the user's text for each kind.
#pragma once

#include <cstdint>
#include <string>

namespace varo_desktop::updater {

struct UpdateError {
  // The order is fixed: views and logs number the kinds this way.
  enum class Kind : uint8_t {
    DevBuild,
    NotInApplications,
    NoPermission,
    Unsigned,
    Busy,
    Cancelled,
    NoDataDir,
    Network,
    ServerError,
    BadManifest,
    UnsafeUrl,
    ChecksumMismatch,
    BadPackage,
    MountFailed,
    InstallFailed,
    DiskFull,
    NoWritePermission,
    ReadOnlyDisk,
    NotSelfUpdating
  };
  Kind kind = Kind::Cancelled;
  std::string text;  // the path for NoPermission and the installer path for MountFailed
  std::string more;  // MountFailed's detail

  static UpdateError of(Kind k, std::string text = {}) { return {k, std::move(text), {}}; }
  bool operator==(const UpdateError&) const = default;
};

// The text for logs and for use inside other texts.
std::string update_error_detail(const UpdateError& e);
// What the software-update row shows for a failure of this kind.
std::string update_error_user_text(const UpdateError& e);

}  // namespace varo_desktop::updater
