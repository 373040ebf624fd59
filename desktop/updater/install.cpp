#include "desktop/updater/install.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "desktop/updater/check.h"
#include "desktop/updater/manifest.h"

namespace varo_desktop::updater {

namespace fs = std::filesystem;
using EK = UpdateError::Kind;

namespace {

bool names_a_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec)) && !ec;
}

fs::path folder_of(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

void remove_quietly(const fs::path& p) {
  std::error_code ignored;  // a leftover file is swept by a later check
  fs::remove(p, ignored);
}

}  // namespace

std::vector<std::string> installer_arguments(const fs::path& installer) {
  const fs::path log = folder_of(installer) / "setup.log";
  return {"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/LOG=\"" + log.string() + "\""};
}

Outcome<Done> install_ready_update(Updater& u, const std::string& own_version,
                                   const InstallerLauncher& launch) {
  auto attempt = [&]() -> Outcome<Done> {
    if (!u.pending_version || u.pending_version->empty())
      return UpdateError::of(EK::InstallFailed, "还没有装好的新版本");
    // The slot is held from the check to the start, so a finishing download
    // cannot swap the installer underneath.
    return pending_install_with([&](std::optional<PendingInstall>& slot) -> Outcome<Done> {
      if (!slot) return UpdateError::of(EK::InstallFailed, "还没有下好的安装包");
      const PendingInstall p = *slot;
      auto discard = [&] {
        slot.reset();
        std::error_code ec;
        // Only the file: a folder of that name is not ours to remove.
        if (!fs::is_directory(fs::symlink_status(p.installer, ec))) remove_quietly(p.installer);
      };
      if (!names_a_file(p.installer)) {
        discard();
        return UpdateError::of(EK::InstallFailed, "下好的安装包不见了：" + p.installer.string());
      }
      if (auto checked = sha256_file_matches(p.installer, p.sha256);
          std::holds_alternative<UpdateError>(checked)) {
        discard();
        return checked;
      }
      const fs::path marker = folder_of(p.installer) / "updating.json";
      if (is_xyz_version(p.version)) {
        const std::string text = nlohmann::json{{"from", own_version}, {"to", p.version}}.dump();
        std::ofstream out(marker, std::ios::binary | std::ios::trunc);
        // A marker that cannot be written only costs the next start its notice.
        if (out) out << text;
      }
      if (std::error_code ec = launch(p.installer, installer_arguments(p.installer))) {
        remove_quietly(marker);
        return io_update_error(ec, "起不了安装包 " + p.installer.string());
      }
      return Done{};
    });
  };
  auto result = attempt();
  if (auto* e = std::get_if<UpdateError>(&result)) {
    if (!pending_install_get()) u.pending_version.reset();
    u.state = UpdaterState::failed(*e);
  }
  return result;
}

std::optional<FailedInstall> detect_failed_install(const fs::path& staging, fs::file_time_type now,
                                                   const std::string& own_version) {
  // A fresh marker may belong to an installer that still runs.
  if (install_marker_fresh(staging, now) != MarkerAge::Stale) return std::nullopt;
  const fs::path marker = staging / "updating.json";
  std::error_code ec;
  const auto marker_time = fs::last_write_time(marker, ec);
  std::string bytes;
  {
    std::ifstream in(marker, std::ios::binary);
    if (!in) return std::nullopt;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return std::nullopt;
  }
  remove_quietly(marker);
  auto doc = nlohmann::json::parse(bytes, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto from = doc.find("from"), to = doc.find("to");
  if (from == doc.end() || to == doc.end() || !from->is_string() || !to->is_string()) return std::nullopt;
  const std::string from_v = from->get<std::string>(), to_v = to->get<std::string>();
  if (from_v != own_version || !is_xyz_version(to_v) || to_v == own_version) return std::nullopt;
  FailedInstall out{to_v, std::nullopt};
  const fs::path log = staging / "setup.log";
  std::error_code lec;
  if (names_a_file(log) && !ec) {
    const auto log_time = fs::last_write_time(log, lec);
    // A log left by an older install is not this one's.
    if (!lec && log_time >= marker_time) out.setup_log = log;
  }
  return out;
}

}  // namespace varo_desktop::updater
