// The sign-in gate: the window's root, which settles the account through
// `varo auth` before the library opens. At most one gate task runs; its
// result is applied on the UI thread by `poll`.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "desktop/cli/run.h"

namespace varo_desktop::gate {

struct Verification {
  std::string verification_uri, user_code;
  std::optional<std::string> verification_uri_complete;
};

struct Legacy {
  uint64_t docs = 0;
  std::optional<std::string> modified;
};

enum class Choice : uint8_t { Claim = 0, Decline = 1, None = 2 };

struct Phase {
  enum class Kind { Checking, SigningOut, CheckFailed, SignedOut, SigningIn, LegacyChoice, LibraryOpen };
  Kind kind = Kind::Checking;
  std::string message;                       // CheckFailed
  std::optional<std::string> notice;         // SignedOut
  bool rejected = false;                     // SignedOut
  std::optional<Verification> verification;  // SigningIn
  Legacy legacy;                             // LegacyChoice
  std::optional<std::string> error;          // LegacyChoice
  Choice choice = Choice::None;              // LegacyChoice
  std::vector<std::string> library_texts;    // LibraryOpen: notices the library shows first
};

// `pending` and `legacy_vault` of an `auth` answer: the waiting library or
// none; a Shape error for anything else.
cli::Result<std::optional<Legacy>> legacy_pending_read(const std::string& answer);

struct StatusOutcome {
  std::optional<cli::RunError> failure;
  bool logged_in = false, rejected = false;
  std::optional<Legacy> legacy;
};
// Reads an `auth status --json` answer in the gate's order of decisions.
StatusOutcome status_outcome_read(const std::string& answer);

enum class LoginFailureKind { TimedOut, LegacyOwnerUnknown, Exited, RunFailed };
struct LoginOutcome {
  std::optional<LoginFailureKind> failure;
  cli::RunError error;  // Exited, RunFailed
  std::optional<Legacy> legacy;
};
// Decides a finished `auth login --json` run from its result lines.
LoginOutcome login_outcome_decide(bool owner_unknown, const cli::Result<std::vector<std::string>>& run);

enum class LegacyAnswer { Accepted, NothingPending, VaultChanged, Failed };

class Gate {
 public:
  struct Hooks {
    std::function<std::optional<std::filesystem::path>()> locate = [] { return cli::cli_locate(); };
    std::function<void(const std::string&)> open_url;    // the default browser
    std::function<void(const std::string&)> diagnostic;  // standard-error lines
  };
  explicit Gate(Hooks hooks);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  const Phase& phase() const { return phase_; }
  bool task_running() const { return task_ != nullptr; }

  // Starts the status check unless a task runs.
  void check();
  void retry() { check(); }
  void sign_in();
  void cancel_sign_in();
  void sign_out();
  void legacy_choice(Choice c);
  // The library shell signed out itself: back to the welcome card.
  void back_to_sign_in();
  // The library could not be opened after all: shown as a failed check.
  void check_failed(std::string message);

  // Takes what the running task has sent; true when the phase changed.
  // The window calls it every 150 ms.
  bool poll();

 private:
  struct Message;
  struct Task;
  void start(Phase next, std::function<void(Task&)> work);
  void drop_task();
  void open_library(std::vector<std::string> texts);
  void apply(Message m);
  void say(const std::string& line);

  Hooks hooks_;
  Phase phase_;
  std::unique_ptr<Task> task_;
};

}  // namespace varo_desktop::gate
