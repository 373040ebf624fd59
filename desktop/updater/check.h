// One update check, from the staging lock to the verified installer, and
// what it reports to the Updater.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop/updater/transfer.h"
#include "desktop/updater/updater.h"

namespace varo_desktop::updater {

// The installer that waits to be run when the program quits (memory only:
// a new start sweeps it and downloads again).
struct PendingInstall {
  std::filesystem::path installer;
  std::string version, sha256;
};
// Setting a new installer deletes the one held before when its file differs.
void pending_install_set(PendingInstall p);
std::optional<PendingInstall> pending_install_get();
void pending_install_clear();
// Runs `use` with the slot locked; `use` may empty it.
Outcome<Done> pending_install_with(const std::function<Outcome<Done>(std::optional<PendingInstall>&)>& use);

// A copy put there by the installer: its folder holds the program and the
// installer's uninstaller, both files.
bool installed_copy_dir(const std::filesystem::path& exe_dir);

struct CheckSetup {
  UpdateSource source;
  std::filesystem::path curl = system_curl_path();
  bool installed = false;
  // The data root, or the reason it is unknown.
  std::function<std::variant<std::filesystem::path, std::string>()> data_root;
  std::function<std::filesystem::file_time_type()> now = [] {
    return std::filesystem::file_time_type::clock::now();
  };
  // Standard-error lines of the check (the caller prints them).
  std::function<void(const std::string&)> diagnostic;
};

// Runs the check; sends OfferStarted and State messages and exactly one Done.
CheckOutcome update_check_body(const CheckInputs& in, const CheckSetup& setup);

// Writes the outcome's line once per distinct reason per process; the line,
// when one was due.
std::optional<std::string> update_check_log(const CheckOutcome& o, bool manual, const CheckSetup& setup);
// Empties the set of reasons already logged (tests).
void update_log_forget();

}  // namespace varo_desktop::updater
