/*
 * Drives the updater's bookkeeping without a network or a real check: the tests play the check's
 * part by sending messages into the channel from updater_begin_check and passing what take returns
 * to updater_receive. run_check does that round trip in one go and expects the check to end; tests
 * that look at states in between make the calls themselves. Everything runs on one thread, so the
 * channel's locking is not put under load. State carries over between checks on the same Updater,
 * and several tests depend on that order.
 */
#include "desktop/updater/updater.h"

#include <gtest/gtest.h>

namespace varo_desktop::updater {
namespace {

using SK = UpdaterState::Kind;
using OK = CheckOutcome::Kind;
using EK = UpdateError::Kind;

const UpdateOffer kOffer{"1.3.0", "https://u.example/varo/d.exe", std::string(64, 'b')};

CheckMessage state_msg(UpdaterState s) { return {CheckMessage::Kind::State, std::move(s), {}, {}}; }
CheckMessage offer_msg(UpdateOffer o) { return {CheckMessage::Kind::OfferStarted, {}, std::move(o), {}}; }
CheckMessage done_msg(CheckOutcome o) { return {CheckMessage::Kind::Done, {}, {}, std::move(o)}; }
CheckOutcome failed(EK k, std::string t = {}) { return {OK::Failed, {}, UpdateError::of(k, std::move(t))}; }

// Runs one check from start to end with the given messages.
void run_check(Updater& u, bool manual, std::vector<CheckMessage> msgs, bool close = false) {
  auto in = updater_begin_check(u, manual, "1.2.6");
  // A failed ASSERT_TRUE leaves just this helper; the calling test goes on.
  ASSERT_TRUE(in);
  for (auto& m : msgs) in->channel->send(std::move(m));
  if (close) in->channel->close_sender();
  EXPECT_TRUE(updater_receive(u, in->channel->take(), in->channel->sender_closed()));
  // Holds after a Done as well as after a bare close, so the next check on this Updater can start.
  EXPECT_FALSE(u.running);
}

// The table pairs each state with its whole row, where nullopt stands for no text or no button. 99
// of 200 bytes gives 49 because the division rounds down, and a total of zero or an unknown size
// drops the percentage.
TEST(UpdaterState, RowTextsForEveryState) {
  struct Case {
    UpdaterState state;
    std::optional<std::string> status, button;
  };
  UpdaterState blocked = UpdaterState::with_version(SK::Blocked, "2.0.0");
  blocked.error = UpdateError::of(EK::NotSelfUpdating);
  const Case cases[] = {
      {UpdaterState::of(SK::Idle), std::nullopt, "检查更新"},
      {UpdaterState::of(SK::Checking), "正在检查…", std::nullopt},
      {UpdaterState::downloading(true, 200, 99), "正在下载 49%", std::nullopt},
      {UpdaterState::downloading(true, 0, 99), "正在下载…", std::nullopt},
      {UpdaterState::downloading(false, 200, 99), "正在下载…", std::nullopt},
      {UpdaterState::with_version(SK::Installing, "1.3.0"), "正在安装 v1.3.0…", std::nullopt},
      {UpdaterState::with_version(SK::ReadyToRestart, "1.3.0"), "v1.3.0 已下载好，重启时安装",
       "重启以完成更新"},
      {UpdaterState::of(SK::UpToDate), "已是最新版本", "检查更新"},
      {UpdaterState::with_version(SK::Preparing, "2.0.0"), "新版本 v2.0.0 正在准备，稍后再查", "检查更新"},
      {UpdaterState::failed(UpdateError::of(EK::Network, "x")), "连不上更新服务器，请检查网络后重试",
       "检查更新"},
      {UpdaterState::failed(UpdateError::of(EK::MountFailed, "p")),
       "没能自动装上新版：可以在访达中打开安装包，把 varo 拖进「应用程序」", "在访达中打开安装包"},
      {blocked, "varo 有新版本 v2.0.0，但这份不能自动更新：请到官网下载新版安装", "去官网下载"},
  };
  for (const auto& c : cases) {
    auto row = update_row(c.state);
    EXPECT_EQ(row.status, c.status) << static_cast<int>(c.state.kind);
    EXPECT_EQ(row.button, c.button) << static_cast<int>(c.state.kind);
  }
}

TEST(UpdaterState, DetailTextsCarryTheirPayload) {
  EXPECT_EQ(update_error_detail(UpdateError::of(EK::Network, "curl 超时")), "连不上更新服务器：curl 超时");
  EXPECT_EQ(update_error_detail(UpdateError::of(EK::NoPermission, "/opt/varo")),
            "没有权限更新 /opt/varo，请用安装它的账号更新");
  UpdateError mount = UpdateError::of(EK::MountFailed, "/tmp/a.dmg");
  mount.more = "忙";
  EXPECT_EQ(update_error_detail(mount), "安装包挂载失败（安装包在 /tmp/a.dmg）：忙");
  EXPECT_EQ(update_error_detail(UpdateError::of(EK::ChecksumMismatch)), "下载的安装包校验不通过，已丢弃");
  struct Hint {
    EK reason;
    std::string hint;
  };
  // Busy stands for the kinds without a hint of their own, which fall back to the plain download
  // text.
  for (const auto& h :
       {Hint{EK::NoPermission, "请到官网下载新版，重新安装"},
        Hint{EK::Unsigned, "请到官网下载新版，重新安装"},
        Hint{EK::NotInApplications, "请把 varo 拖进「应用程序」，再从那里打开；或到官网下载新版"},
        Hint{EK::Busy, "请到官网下载新版"}})
    EXPECT_EQ(update_blocked_text("1.0.0", UpdateError::of(h.reason)),
              "varo 有新版本 v1.0.0，但这份不能自动更新：" + h.hint);
}

TEST(UpdaterState, MessagesMoveTheShownState) {
  Updater u;
  auto in = updater_begin_check(u, true, "1.2.6");
  ASSERT_TRUE(in);
  EXPECT_EQ(u.state.kind, SK::Checking);
  EXPECT_FALSE(updater_begin_check(u, false, "1.2.6")) << "one check at a time";
  in->channel->send(offer_msg(kOffer));
  in->channel->send(state_msg(UpdaterState::downloading(true, 10, 5)));
  EXPECT_FALSE(updater_receive(u, in->channel->take(), false));
  EXPECT_EQ(u.state, UpdaterState::downloading(true, 10, 5));
  EXPECT_EQ(u.downloading, kOffer);
  // A Done ends the take; what follows it is never looked at.
  in->channel->send(done_msg({OK::Ready, "1.3.0", {}}));
  in->channel->send(state_msg(UpdaterState::of(SK::Checking)));
  EXPECT_TRUE(updater_receive(u, in->channel->take(), false));
  EXPECT_EQ(u.state, UpdaterState::with_version(SK::ReadyToRestart, "1.3.0"));
  EXPECT_EQ(u.pending_version, "1.3.0");
  // Finishing takes the offer out, so it can't be blamed for a later check's failure.
  EXPECT_FALSE(u.downloading);
}

// Messages are handed straight to updater_receive here, past the channel. Starting a check and a
// Checking message both leave Blocked in place, while a download has real progress to show and
// replaces it.
TEST(UpdaterState, BlockedKeepsAgainstCheckingButNotDownloading) {
  Updater u;
  u.state = UpdaterState::with_version(SK::Blocked, "2.0.0");
  auto in = updater_begin_check(u, true, "1.2.6");
  EXPECT_EQ(u.state.kind, SK::Blocked);
  updater_receive(u, {state_msg(UpdaterState::of(SK::Checking))}, false);
  EXPECT_EQ(u.state.kind, SK::Blocked);
  updater_receive(u, {state_msg(UpdaterState::downloading(false, 0, 1))}, false);
  EXPECT_EQ(u.state.kind, SK::Downloading);
}

// The queue is empty and the sender closed, so updater_receive makes up a Cancelled failure, which
// still has a text for the row.
TEST(UpdaterState, AClosedChannelWithoutAnAnswerIsCancelled) {
  Updater u;
  run_check(u, true, {}, true);
  EXPECT_EQ(u.state, UpdaterState::failed(UpdateError::of(EK::Cancelled)));
  EXPECT_EQ(*update_row(u.state).status, "更新已中止");
}

// The first two cases restore the earlier state: a background check that fails with Network or
// ServerError. The others each break one condition: a manual check saves no state, BadManifest is
// not a failure to reach the server, and an outcome other than Failed shows its own result.
TEST(UpdaterState, BackgroundNetworkFailuresRestoreWhatWasShown) {
  struct Case {
    UpdaterState before;
    bool manual;
    CheckOutcome outcome;
    UpdaterState after;
  };
  const Case cases[] = {
      {UpdaterState::of(SK::UpToDate), false, failed(EK::Network, "x"), UpdaterState::of(SK::UpToDate)},
      {UpdaterState::of(SK::Idle), false, failed(EK::ServerError, "x"), UpdaterState::of(SK::Idle)},
      {UpdaterState::of(SK::UpToDate), true, failed(EK::Network, "x"),
       UpdaterState::failed(UpdateError::of(EK::Network, "x"))},
      {UpdaterState::of(SK::UpToDate), false, failed(EK::BadManifest, "x"),
       UpdaterState::failed(UpdateError::of(EK::BadManifest, "x"))},
      {UpdaterState::of(SK::Idle),
       false,
       {OK::NoDesktopBuild, " v2.0.0", {}},
       UpdaterState::with_version(SK::Preparing, " v2.0.0")},
      {UpdaterState::of(SK::Idle), false, {OK::UpToDate, {}, {}}, UpdaterState::of(SK::UpToDate)},
  };
  for (const auto& c : cases) {
    Updater u;
    u.state = c.before;
    run_check(u, c.manual, {done_msg(c.outcome)});
    EXPECT_EQ(u.state, c.after) << static_cast<int>(c.outcome.error.kind) << " manual " << c.manual;
  }
}

// One Updater goes through three checks. The first fails on its checksum, which records the offer;
// the background check is then told to skip it, and its Unchanged answer shows the recorded error
// again; the manual check gets no skipped offer, and its Ready clears the record.
TEST(UpdaterState, ABrokenOfferIsSkippedInTheBackgroundAndRetriedByHand) {
  Updater u;
  run_check(u, true, {offer_msg(kOffer), done_msg(failed(EK::ChecksumMismatch))});
  EXPECT_EQ(u.failed_offer, kOffer);
  EXPECT_EQ(u.state, UpdaterState::failed(UpdateError::of(EK::ChecksumMismatch)));

  auto background = updater_begin_check(u, false, "1.2.6");
  ASSERT_TRUE(background);
  EXPECT_EQ(background->skipped, kOffer);
  background->channel->send(done_msg({OK::Unchanged, {}, {}}));
  updater_receive(u, background->channel->take(), false);
  EXPECT_EQ(u.state, UpdaterState::failed(UpdateError::of(EK::ChecksumMismatch)));

  auto manual = updater_begin_check(u, true, "1.2.6");
  ASSERT_TRUE(manual);
  EXPECT_FALSE(manual->skipped) << "by hand the offer is fetched again";
  manual->channel->send(done_msg({OK::Ready, "1.3.0", {}}));
  updater_receive(u, manual->channel->take(), false);
  EXPECT_FALSE(u.failed_offer);
}

// Once 1.3.0 is pending, neither progress nor a failure of a later check replaces ReadyToRestart.
// The later check starts from 1.3.0 although the program is still 1.2.6, since the pending version
// is the higher one.
TEST(UpdaterState, APendingInstallerOutlivesLaterChecks) {
  Updater u;
  u.last_install_failed = FailedInstall{"1.3.0", std::nullopt};
  run_check(u, true, {done_msg({OK::Ready, "1.3.0", {}})});
  EXPECT_FALSE(u.last_install_failed) << "the notice about 1.3.0 goes";
  auto in = updater_begin_check(u, false, "1.2.6");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->local_version, "1.3.0") << "judged against the pending version";
  EXPECT_EQ(u.state.kind, SK::ReadyToRestart) << "stays while checking";
  in->channel->send(state_msg(UpdaterState::downloading(true, 1, 1)));
  in->channel->send(done_msg(failed(EK::NoDataDir, "x")));
  updater_receive(u, in->channel->take(), false);
  EXPECT_EQ(u.state, UpdaterState::with_version(SK::ReadyToRestart, "1.3.0"));
}

// The dismissal stores a version rather than a flag: closing for 2.0.0 hides that banner, and a
// check that blocks on 2.1.0 shows it again without anyone clearing dismissed_version.
TEST(UpdaterState, TheBlockedBannerStaysClosedForItsVersion) {
  Updater u;
  run_check(u, true, {done_msg({OK::Blocked, "2.0.0", UpdateError::of(EK::NotSelfUpdating)})});
  EXPECT_TRUE(update_blocked_banner_shown(u));
  u.dismissed_version = "2.0.0";
  EXPECT_FALSE(update_blocked_banner_shown(u));
  run_check(u, true, {done_msg({OK::Blocked, "2.1.0", UpdateError::of(EK::NotSelfUpdating)})});
  EXPECT_TRUE(update_blocked_banner_shown(u));
}

}  // namespace
}  // namespace varo_desktop::updater
