// What the desktop knows and offers about its own updates: the states the
// views show, the messages a running check sends, and how they change it.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/updater/manifest.h"
#include "desktop/updater/update_error.h"

namespace varo_desktop::updater {

struct UpdaterState {
  enum class Kind {
    Idle,
    Checking,
    Downloading,
    Installing,
    ReadyToRestart,
    UpToDate,
    Preparing,
    Failed,
    Blocked
  };
  Kind kind = Kind::Idle;
  bool size_known = false;  // Downloading
  uint64_t total = 0, received = 0;
  std::string version;  // Installing, ReadyToRestart, Preparing, Blocked
  UpdateError error;    // Failed; Blocked's reason
  static UpdaterState of(Kind k) { return {k, false, 0, 0, {}, {}}; }
  static UpdaterState with_version(Kind k, std::string v) { return {k, false, 0, 0, std::move(v), {}}; }
  static UpdaterState failed(UpdateError e) { return {Kind::Failed, false, 0, 0, {}, std::move(e)}; }
  static UpdaterState downloading(bool known, uint64_t total, uint64_t received) {
    return {Kind::Downloading, known, total, received, {}, {}};
  }
  bool operator==(const UpdaterState&) const = default;
};

struct CheckOutcome {
  enum class Kind { UpToDate, Unchanged, NoDesktopBuild, Ready, Blocked, Failed };
  Kind kind = Kind::UpToDate;
  std::string version;  // NoDesktopBuild, Ready, Blocked
  UpdateError error;    // Blocked's reason, Failed's error
};

struct CheckMessage {
  enum class Kind { State, OfferStarted, Done };
  Kind kind = Kind::State;
  UpdaterState state;
  UpdateOffer offer;
  CheckOutcome outcome;
};

// The check's channel: unbounded, one sender, one receiver.
class CheckChannel {
 public:
  void send(CheckMessage m);
  // Everything waiting, in order, up to and including a Done.
  std::vector<CheckMessage> take();
  void close_sender();
  bool sender_closed() const;

 private:
  mutable std::mutex mu_;
  std::deque<CheckMessage> q_;
  bool closed_ = false;
};

struct FailedInstall {
  std::string to;
  std::optional<std::filesystem::path> setup_log;
};

struct Updater {
  std::optional<std::string> pending_version;
  std::optional<UpdateOffer> downloading;
  std::optional<UpdateOffer> failed_offer;
  UpdateError failed_offer_error;
  std::optional<std::string> dismissed_version;
  std::optional<FailedInstall> last_install_failed;
  UpdaterState state;
  std::optional<UpdaterState> state_before_check;
  // Present while a check runs.
  struct Running {
    std::shared_ptr<CheckChannel> channel;
    cli::CancelHandle token;
    bool manual = false;
  };
  std::optional<Running> running;
};

// What a check is told when it starts.
struct CheckInputs {
  std::string local_version;
  std::optional<UpdateOffer> skipped;
  bool manual = false;
  std::shared_ptr<CheckChannel> channel;
  cli::CancelHandle token;
};

// Starts the bookkeeping of a check, or none when one already runs (a
// manual request then makes the running one count as manual).
std::optional<CheckInputs> updater_begin_check(Updater& u, bool manual, const std::string& own_version);

// Applies what the receiver took from the channel; true when the check has
// ended (a Done, or the channel closed without one).
bool updater_receive(Updater& u, const std::vector<CheckMessage>& taken, bool channel_closed);
void updater_apply_outcome(Updater& u, const CheckOutcome& outcome);

void updater_dismiss_failed_install(Updater& u);

// The software-update row: its status text and its button's label.
struct UpdateRow {
  std::optional<std::string> status;
  std::optional<std::string> button;
};
UpdateRow update_row(const UpdaterState& s);
// "varo 有新版本 v{}，但这份不能自动更新：{}", also the Shell's banner.
std::string update_blocked_text(const std::string& version, const UpdateError& reason);
// The Shell shows the Blocked banner until it is closed for that version.
bool update_blocked_banner_shown(const Updater& u);

}  // namespace varo_desktop::updater
