// The start steps every run shares before its command: the internal child
// commands, the last-install notice and the automatic update decision.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

// What the update decision reads of the update-check cache.
struct UpdateCacheView {
  int64_t checked_at = 0;  // seconds since the Unix epoch
  std::string latest_version;
  std::optional<int64_t> permission_denied_until;
};

struct UpdateFacts {
  std::filesystem::path program;         // empty when unknown
  bool desktop_bundled = false;          // installed beside the desktop program
  bool in_container = false;             // /.dockerenv or /run/.containerenv
  std::optional<UpdateCacheView> cache;  // none when unreadable
  int64_t now = 0;                       // seconds since the Unix epoch
  std::string version;                   // the running version
};

// Whether a text version is newer than another ("1.2.10" > "1.2.9").
bool version_newer(const std::string& candidate, const std::string& current);

// The automatic update decision, in its fixed order of checks.
bool auto_update_decision(std::optional<CommandKind> kind, const DispatchEnv& env, const UpdateFacts& facts);
// The same, with the facts read from this machine.
bool auto_update_should_start(std::optional<CommandKind> kind, const DispatchEnv& env);
// Starts the detached update worker; failures are ignored.
void start_update_worker(const DispatchEnv& env);

// Whether the command keeps the account's credential current before it runs.
bool credential_upkeep_applies(const Cli& cli);

// The data root: ORAV_ROOT, else <home>/.varo.
std::filesystem::path dispatch_data_root(const DispatchEnv& env);

// Prints the notice of an automatic update that installed this version and
// removes its record; leaves any other record alone.
void last_install_notice(const DispatchEnv& env);

// Turns a legacy workbook into Markdown; throws varo::Error.
using XlsRenderer = std::function<std::string(const std::filesystem::path&)>;
void set_xls_renderer(XlsRenderer renderer);
int run_xls_render(const Cli& cli, const DispatchEnv& env);

// Appends "{seconds} [{level}] pid={pid} {message}" to the update worker's
// log (`update-worker.log` in the cache folder); a log over 1 MiB is emptied
// before the first line of a process. Failures are ignored.
void update_worker_log(const std::string& level, const std::string& message);
void update_worker_log_to(const std::filesystem::path& file, const std::string& level,
                          const std::string& message);

// The background update worker (installed by the updater's module).
void set_update_worker(std::function<void()> worker);
int run_update_worker(const Cli& cli, const DispatchEnv& env);
// Runs `work` on a thread of its own and waits at most `limit`. When the
// limit comes first, `overrun` is called while the work still runs (the update
// worker ends the process there); once it returns, the work is waited for.
// False when the limit came first; the work's own failure is thrown.
bool run_within_limit(const std::function<void()>& work, std::chrono::milliseconds limit,
                      const std::function<void()>& overrun);

}  // namespace varo::cli
