/*
 * Runs one update check and reports it through a channel. An installed copy locks the staging
 * directory, sweeps it, judges the manifest and downloads the installer, which then waits in a
 * process-wide slot; any other copy judges the manifest and at most reports that a newer version
 * exists. Both ways end in update_check_body, which logs the outcome, sends Done and closes the
 * channel. The slot and the set of logged details outlive a check and each have their own mutex.
 */
#include "desktop/updater/check.h"

#include <mutex>
#include <set>

#include "desktop/support.h"
#include "libs/platform/file_lock.h"

namespace varo_desktop::updater {

namespace fs = std::filesystem;
using EK = UpdateError::Kind;
using OK = CheckOutcome::Kind;

namespace {

std::mutex pending_mu;
std::optional<PendingInstall> pending_slot;

std::mutex logged_mu;
std::set<std::string> logged;

CheckOutcome failed(UpdateError e) { return {OK::Failed, {}, std::move(e)}; }

bool is_file(const fs::path& p) {
  std::error_code ec;
  // With an error code given, status does not throw on a file system error, and a missing or
  // unreadable path counts as no file.
  return fs::is_regular_file(fs::status(p, ec));
}

// The manifest judged for this copy; none when it asks for a download.
std::optional<CheckOutcome> judge(const CheckInputs& in, const CheckSetup& s,
                                  std::optional<UpdateOffer>& offer) {
  auto text = curl_fetch_text(s.source, in.token, s.curl);
  if (auto* e = std::get_if<UpdateError>(&text)) return failed(*e);
  auto m = manifest_check(std::get<std::string>(text), in.local_version, s.source.base);
  if (auto* e = std::get_if<UpdateError>(&m)) return failed(*e);
  const auto& o = std::get<ManifestOutcome>(m);
  if (o.kind == ManifestOutcome::Kind::UpToDate) return CheckOutcome{OK::UpToDate, {}, {}};
  if (o.kind == ManifestOutcome::Kind::NoDesktopBuild)
    return CheckOutcome{OK::NoDesktopBuild, o.top_version, {}};
  if (in.skipped && update_offer_equal(*in.skipped, o.offer)) return CheckOutcome{OK::Unchanged, {}, {}};
  // Set only on the way that returns none, so callers may dereference offer once no outcome came
  // back.
  offer = o.offer;
  return std::nullopt;
}

CheckOutcome installed_check(const CheckInputs& in, const CheckSetup& s) {
  auto root = s.data_root();
  if (auto* why = std::get_if<std::string>(&root)) return failed(UpdateError::of(EK::NoDataDir, *why));
  const fs::path staging = std::get<fs::path>(root) / "updates";
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return failed(io_update_error(ec));
  const fs::path lock_path = staging / ".lock";
  if (auto link = refuse_link(lock_path))
    return failed(UpdateError::of(EK::InstallFailed, "打不开暂存目录的锁文件：" + *link));
  std::optional<platform::FileLock> lock;
  try {
    lock = platform::FileLock::try_acquire(lock_path);
  } catch (const std::system_error& e) {
    return failed(
        UpdateError::of(EK::InstallFailed, std::string("打不开暂存目录的锁文件：") + e.code().message()));
  }
  // An empty lock means another holder is at work. Once taken, the lock stays until this function
  // returns and so covers the sweep and the download.
  if (!lock) return failed(UpdateError::of(EK::Busy));
  // An installer started less than ten minutes ago may still be running.
  if (install_marker_fresh(staging, s.now()) == MarkerAge::Fresh) return {OK::UpToDate, {}, {}};
  auto pending = pending_install_get();
  // The sweep comes after the fresh-marker return above, so the staging files are left alone while
  // an installer may be running.
  auto swept = staging_sweep(staging, pending ? std::optional<fs::path>(pending->installer) : std::nullopt);
  if (auto* e = std::get_if<UpdateError>(&swept)) return failed(*e);
  std::optional<UpdateOffer> offer;
  if (auto end = judge(in, s, offer)) return *end;
  in.channel->send({CheckMessage::Kind::OfferStarted, {}, *offer, {}});
  auto forward = [&](const DownloadProgress& p) {
    in.channel->send(
        {CheckMessage::Kind::State, UpdaterState::downloading(p.size_known, p.total, p.received), {}, {}});
  };
  auto got = installer_download(*offer, staging, s.source, in.token, forward, s.curl);
  if (auto* e = std::get_if<UpdateError>(&got)) return failed(*e);
  pending_install_set({std::get<fs::path>(got), offer->version, offer->sha256});
  return {OK::Ready, offer->version, {}};
}

}  // namespace

void pending_install_set(PendingInstall p) {
  std::optional<fs::path> old;
  {
    std::lock_guard lk(pending_mu);
    if (pending_slot && pending_slot->installer != p.installer) old = pending_slot->installer;
    pending_slot = std::move(p);
  }
  // The file is removed after the lock is released. When the new installer has the same path, old
  // stays empty, as deleting it would remove the new download.
  if (old) {
    std::error_code ignored;  // a file left behind is swept by the next check
    fs::remove(*old, ignored);
  }
}

// use runs with pending_mu held, so the slot cannot change under it. It must not call the other
// pending_install functions, because std::mutex is not recursive.
Outcome<Done> pending_install_with(const std::function<Outcome<Done>(std::optional<PendingInstall>&)>& use) {
  std::lock_guard lk(pending_mu);
  return use(pending_slot);
}

std::optional<PendingInstall> pending_install_get() {
  std::lock_guard lk(pending_mu);
  return pending_slot;
}

void pending_install_clear() {
  std::lock_guard lk(pending_mu);
  pending_slot.reset();
}

bool installed_copy_dir(const fs::path& exe_dir) {
  return is_file(exe_dir / "varo") && is_file(exe_dir / "unins000.exe");
}

CheckOutcome update_check_body(const CheckInputs& in, const CheckSetup& setup) {
  CheckOutcome out;
  if (setup.installed) {
    out = installed_check(in, setup);
  } else {
    // A copy the installer did not put there only says that there is more.
    std::optional<UpdateOffer> offer;
    if (auto end = judge(in, setup, offer))
      out = *end;
    else
      out = {OK::Blocked, offer->version, UpdateError::of(EK::NotSelfUpdating)};
  }
  update_check_log(out, in.manual, setup);
  in.channel->send({CheckMessage::Kind::Done, {}, {}, out});
  in.channel->close_sender();
  return out;
}

// Returns the line it reported, or none for outcomes that get no line and for details already
// logged. Failures of kind DevBuild, Busy and Cancelled are passed over.
std::optional<std::string> update_check_log(const CheckOutcome& o, bool manual, const CheckSetup& s) {
  std::string key, line;
  if (o.kind == OK::Failed && o.error.kind != EK::DevBuild && o.error.kind != EK::Busy &&
      o.error.kind != EK::Cancelled) {
    key = update_error_detail(o.error);
    line = "自动更新没成：" + key;
  } else if (o.kind == OK::Blocked) {
    key = update_error_detail(o.error);
    line = "有新版 v" + o.version + "，但这份不能自动更新：" + key;
  } else {
    return std::nullopt;
  }
  {
    // The lock covers only the lookup, not the diagnostic call or the write to the log file.
    std::lock_guard lk(logged_mu);
    if (logged.count(key)) return std::nullopt;
  }
  if (s.diagnostic) s.diagnostic(line);
  // Without a data_root function the variant holds a string, so the line goes to the diagnostic at
  // most.
  auto root = s.data_root ? s.data_root() : std::variant<fs::path, std::string>(std::string());
  if (auto* dir = std::get_if<fs::path>(&root)) {
    // A line that did not reach the log is tried again by the next check.
    if (!desktop_log(*dir, log_timestamp(), manual ? "手动" : "后台", line)) {
      std::lock_guard lk(logged_mu);
      logged.insert(key);
    }
  }
  return line;
}

void update_log_forget() {
  std::lock_guard lk(logged_mu);
  logged.clear();
}

}  // namespace varo_desktop::updater
