/*
 * Keeps the update state that the views show in step with one check at a time. updater_begin_check
 * claims the running slot and hands out inputs that share its channel and token; messages sent
 * into that channel come back through updater_receive, which folds them into the Updater until a
 * Done or a closed channel ends the check. updater_apply_outcome then frees the slot and picks the
 * resting state, where a pending version outranks what a later check reports. The channel has its
 * own mutex but the Updater has none, so calls on one Updater must not overlap.
 */
#include "desktop/updater/updater.h"

namespace varo_desktop::updater {

using SK = UpdaterState::Kind;
using OK = CheckOutcome::Kind;
using EK = UpdateError::Kind;

void CheckChannel::send(CheckMessage m) {
  std::lock_guard lk(mu_);
  q_.push_back(std::move(m));
}

std::vector<CheckMessage> CheckChannel::take() {
  std::lock_guard lk(mu_);
  std::vector<CheckMessage> out;
  while (!q_.empty()) {
    out.push_back(std::move(q_.front()));
    q_.pop_front();
    if (out.back().kind == CheckMessage::Kind::Done) break;
  }
  return out;
}

void CheckChannel::close_sender() {
  std::lock_guard lk(mu_);
  closed_ = true;
}

bool CheckChannel::sender_closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

std::optional<CheckInputs> updater_begin_check(Updater& u, bool manual, const std::string& own_version) {
  if (u.running) {
    if (manual) u.running->manual = true;
    return std::nullopt;
  }
  CheckInputs in;
  in.manual = manual;
  in.local_version = own_version;
  // Offers are judged against what already waits to be installed: with 1.2.6 running and 1.3.0
  // pending, the check is told 1.3.0. A pending version that doesn't parse changes nothing.
  if (u.pending_version) {
    auto p = parse_xyz_version(*u.pending_version);
    auto own = parse_xyz_version(own_version);
    if (p && (!own || *p > *own)) in.local_version = *u.pending_version;
  }
  if (!manual) in.skipped = u.failed_offer;
  in.channel = std::make_shared<CheckChannel>();
  in.token = cli::new_token();
  // Only background checks keep the shown state to return to.
  if (!manual) u.state_before_check = u.state;
  if (u.state.kind != SK::Blocked && !u.pending_version) u.state = UpdaterState::of(SK::Checking);
  u.running = Updater::Running{in.channel, in.token, manual};
  return in;
}

bool updater_receive(Updater& u, const std::vector<CheckMessage>& taken, bool channel_closed) {
  bool done = false;
  for (const auto& m : taken) {
    if (m.kind == CheckMessage::Kind::State) {
      // Progress of a later check must not hide the restart button for the version already
      // downloaded.
      if (u.pending_version) continue;
      if (u.state.kind == SK::Blocked && m.state.kind == SK::Checking) continue;
      u.state = m.state;
    } else if (m.kind == CheckMessage::Kind::OfferStarted) {
      u.downloading = m.offer;
    } else {
      updater_apply_outcome(u, m.outcome);
      done = true;
      break;
    }
  }
  if (!done && channel_closed) {
    // A sender that closed without a Done would otherwise leave running set, and later checks
    // would be refused.
    updater_apply_outcome(u, CheckOutcome{OK::Failed, {}, UpdateError::of(EK::Cancelled)});
    done = true;
  }
  return done;
}

namespace {

// These two kinds fault the download itself; after the others the same offer may still work next
// time.
bool records_failed_offer(const CheckOutcome& o) {
  return o.kind == OK::Failed && (o.error.kind == EK::ChecksumMismatch || o.error.kind == EK::BadPackage);
}

}  // namespace

void updater_apply_outcome(Updater& u, const CheckOutcome& o) {
  u.running.reset();
  std::optional<UpdaterState> saved = std::move(u.state_before_check);
  // A moved-from optional still holds a value, so without the reset a later manual check would
  // find a saved state it never stored.
  u.state_before_check.reset();
  std::optional<UpdateOffer> offer = std::move(u.downloading);
  u.downloading.reset();
  // A background check that can't reach the server puts back what was shown, say UpToDate, instead
  // of an error. Passing states such as Downloading are not restored, as no check is left to move
  // them on.
  if (saved && !u.pending_version && saved->kind != SK::Checking && saved->kind != SK::Downloading &&
      saved->kind != SK::Installing && saved->kind != SK::ReadyToRestart && o.kind == OK::Failed &&
      (o.error.kind == EK::Network || o.error.kind == EK::ServerError)) {
    u.state = *saved;
    return;
  }
  if (o.kind == OK::Ready) {
    u.failed_offer.reset();
    if (u.last_install_failed && u.last_install_failed->to == o.version) u.last_install_failed.reset();
    u.pending_version = o.version;
    u.state = UpdaterState::with_version(SK::ReadyToRestart, o.version);
    return;
  }
  if (records_failed_offer(o)) {
    // Background checks are handed this offer to skip; it is empty if no OfferStarted came first.
    u.failed_offer = offer;
    u.failed_offer_error = o.error;
  }
  // Comes after the recording above, so a broken newer offer is remembered even though the ready
  // version stays shown.
  if (u.pending_version) {
    u.state = UpdaterState::with_version(SK::ReadyToRestart, *u.pending_version);
    return;
  }
  switch (o.kind) {
    case OK::UpToDate:
      u.state = UpdaterState::of(SK::UpToDate);
      break;
    case OK::Unchanged:
      u.state = UpdaterState::failed(u.failed_offer ? u.failed_offer_error : UpdateError::of(EK::Cancelled));
      break;
    case OK::NoDesktopBuild:
      u.state = UpdaterState::with_version(SK::Preparing, o.version);
      break;
    case OK::Blocked:
      u.state = UpdaterState::with_version(SK::Blocked, o.version);
      u.state.error = o.error;
      break;
    case OK::Failed:
      u.state = UpdaterState::failed(o.error);
      break;
    case OK::Ready:
      break;
  }
}

void updater_dismiss_failed_install(Updater& u) { u.last_install_failed.reset(); }

std::string update_blocked_text(const std::string& version, const UpdateError& reason) {
  std::string hint = "请到官网下载新版";
  if (reason.kind == EK::NoPermission || reason.kind == EK::Unsigned) hint = "请到官网下载新版，重新安装";
  if (reason.kind == EK::NotInApplications)
    hint = "请把 varo 拖进「应用程序」，再从那里打开；或到官网下载新版";
  if (reason.kind == EK::NotSelfUpdating) hint = "请到官网下载新版安装";
  return "varo 有新版本 v" + version + "，但这份不能自动更新：" + hint;
}

UpdateRow update_row(const UpdaterState& s) {
  const std::string check = "检查更新";
  switch (s.kind) {
    case SK::Idle:
      return {std::nullopt, check};
    case SK::Checking:
      return {"正在检查…", std::nullopt};
    case SK::Downloading:
      // Guards the division, which rounds down: 99 of 200 shows 49%.
      if (s.size_known && s.total != 0)
        return {"正在下载 " + std::to_string(s.received * 100 / s.total) + "%", std::nullopt};
      return {"正在下载…", std::nullopt};
    case SK::Installing:
      return {"正在安装 v" + s.version + "…", std::nullopt};
    case SK::ReadyToRestart:
      return {"v" + s.version + " 已下载好，重启时安装", "重启以完成更新"};
    case SK::UpToDate:
      return {"已是最新版本", check};
    case SK::Preparing:
      return {"新版本 v" + s.version + " 正在准备，稍后再查", check};
    case SK::Failed:
      return {update_error_user_text(s.error),
              s.error.kind == EK::MountFailed ? "在访达中打开安装包" : check};
    case SK::Blocked:
      return {update_blocked_text(s.version, s.error), "去官网下载"};
  }
  return {};
}

bool update_blocked_banner_shown(const Updater& u) {
  // An empty dismissed_version differs from any version, so the banner shows; closing it for 2.0.0
  // does not hide 2.1.0.
  return u.state.kind == SK::Blocked && u.dismissed_version != u.state.version;
}

}  // namespace varo_desktop::updater
