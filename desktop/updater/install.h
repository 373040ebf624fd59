// Installing the ready update when the program quits, and reading at the
// next start whether that install took.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "desktop/updater/transfer.h"
#include "desktop/updater/updater.h"

namespace varo_desktop::updater {

// The installer's own command line after its path: silent, no questions,
// no restart, its log beside it. The log argument carries its two double
// quotes as part of the text.
std::vector<std::string> installer_arguments(const std::filesystem::path& installer);

// Starts a program without waiting for it, its standard streams on the null
// device; an error when it could not be started.
using InstallerLauncher = std::function<std::error_code(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args)>;

// Checks the pending installer once more, leaves the install marker for the
// next start and starts the installer. On success the caller quits; on
// failure the Updater shows the error (its state is Failed) and the program
// keeps running.
Outcome<Done> install_ready_update(Updater& u, const std::string& own_version,
                                   const InstallerLauncher& launch);

// At start, in a copy the installer put there: a stale marker is consumed;
// a notice when the program still runs the version the install was to replace.
std::optional<FailedInstall> detect_failed_install(const std::filesystem::path& staging,
                                                   std::filesystem::file_time_type now,
                                                   const std::string& own_version);

}  // namespace varo_desktop::updater
