/*
 * Carries the desktop through its launch before a window exists, and through its shutdown.
 * desktop_prepare turns the arguments into paths, finds the data root and tries to lock it; it
 * then either passes the launch to the lock holder and returns none, or returns what the later
 * steps need. The owned root in that result decides whether safe_mode_install touches a file, and
 * app_quit_hook takes a SafeMode in turn. The lock and the wake server sit in one process-wide
 * Keep.
 */
#include "desktop/startup.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "desktop/cli/live.h"
#include "desktop/open_files.h"
#include "desktop/pending.h"
#include "desktop/support.h"
#include "libs/platform/env.h"
#include "libs/platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace varo_desktop {

std::vector<fs::path> launch_paths(const std::vector<std::string>& args, const std::optional<fs::path>& cwd) {
  std::vector<fs::path> out;
  for (const auto& a : args) {
    if (a.empty()) continue;
    fs::path p(a);
    if (p.is_absolute())
      out.push_back(p);
    else if (cwd)
      out.push_back(*cwd / p);
  }
  return out;
}

DataRootAnswer config_data_root(uint64_t limit_secs) {
  auto r = cli::cli_run_json({"config", "paths", "--json"}, limit_secs, cli::new_token());
  if (!r.ok()) return {std::nullopt, cli::run_error_detail(r.error())};
  // The false argument turns parse exceptions off: malformed output becomes a discarded value,
  // which is not an object and so ends in the error text below.
  auto j = nlohmann::json::parse(r.value().json, nullptr, false);
  if (j.is_object()) {
    auto it = j.find("data_root");
    if (it != j.end() && it->is_string() && !it->get<std::string>().empty())
      return {fs::path(it->get<std::string>()), {}};
  }
  return {std::nullopt, "未取得库位置"};
}

std::optional<fs::path> user_home() {
  for (const char* name : {"ORAV_USER_HOME", "HOME"}) {
    auto v = platform::get_env(name);
    if (v && !v->empty()) return fs::path(*v);
  }
  return std::nullopt;
}

DataRoot find_data_root() {
  // Only an answer from the CLI counts as confirmed. The fallbacks still give a root to lock and
  // log under, but desktop_prepare reads no preferences from them.
  if (auto r = config_data_root(2); r.root) return {r.root, true};
  if (auto env = platform::get_env("ORAV_ROOT"); env && !env->empty()) return {fs::path(*env), false};
  if (auto home = user_home()) return {*home / ".varo", false};
  return {};
}

namespace {

// What must live as long as the process: the lock and the wake server.
struct Keep {
  std::optional<platform::FileLock> lock;
  std::unique_ptr<WakeServer> wake;
};
Keep& keep() {
  // Never deleted, so no destructor runs at exit: the lock is still held while app_quit_hook
  // works, and the server needs the explicit reset there.
  static Keep* k = new Keep;
  return *k;
}

}  // namespace

std::optional<StartHandOver> desktop_prepare(const std::vector<std::string>& args) {
  std::optional<fs::path> cwd;
  std::error_code ec;
  auto c = fs::current_path(ec);
  if (!ec) cwd = c;
  auto paths = launch_paths(args, cwd);
  DataRoot root = find_data_root();

  StartHandOver h;
  bool held = false;
  if (root.path) {
    std::optional<std::string> failure;
    fs::create_directories(*root.path, ec);
    if (ec) {
      failure = ec.message();
    } else {
      auto lock = instance_lock(*root.path);
      // Leaving here keeps the paths out of this process's own open-files list and starts no wake
      // server.
      if (lock.kind == LockOutcome::Kind::HeldElsewhere) {
        (void)wake_hand_off(*root.path, paths, args);
        return std::nullopt;
      }
      if (lock.kind == LockOutcome::Kind::Held) {
        keep().lock = std::move(lock.lock);
        held = true;
        owner_record_write(*root.path);
      } else {
        failure = lock.error;
      }
    }
    if (failure) log_or_stderr(root.path, "启动", "没取得单实例锁，照常启动：" + *failure);
  }

  try {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    keep().wake = std::make_unique<WakeServer>(wake_socket_path(root.path, platform::current_pid()), flag);
    keep().wake->start();
    // Assigned after start() has returned, so a throw leaves the flag null and the launch goes on
    // without a server.
    h.wake_flag = flag;
  } catch (const std::exception&) {
    keep().wake.reset();
  }

  open_files_push(paths);

  if (root.path && root.confirmed) {
    if (auto bytes = read_small_file(*root.path / "desktop.toml", 16u << 20))
      h.preferences = prefs::load_prefs(*bytes);
    h.prefs_folder = root.path;
  }
  // After a lock failure the launch continues, but with no owned root, so startup.json is left
  // alone.
  if (held) h.owned_root = root.path;
  return h;
}

safe_mode::SafeMode safe_mode_install(const std::optional<fs::path>& owned_root) {
  safe_mode::SafeMode sm;
  if (!owned_root) return sm;
  sm.path = *owned_root / "startup.json";
  sm.on = safe_mode::safe_mode_decide(*sm.path);
  return sm;
}

bool replay_leftovers() {
  auto r = pending::TicketQueue::instance().call(pending::Replay{pending::leftover_dir()});
  if (r.index() == 1) {
    std::fprintf(stderr, "取回凭据的后台队列不可用，上次没做完的这次不补\n");
    return false;
  }
  return true;
}

void app_quit_hook(const safe_mode::SafeMode& sm) {
  if (sm.window_opened && sm.path) safe_mode::startup_record_mark_clean(*sm.path);
  // What is still queued is copied and saved before the queue stops; the temporary folder goes
  // last, after the child runs are ended.
  auto left = pending::TicketQueue::instance().drain_copy(2s);
  (void)pending::leftover_save(pending::leftover_dir(), left);
  pending::TicketQueue::instance().stop();
  cli::groups_close();
  (void)cli::groups_terminate_all(500ms);
  keep().wake.reset();  // its socket file goes with it
  std::error_code ec;
  fs::remove_all(process_temp_dir(), ec);
}

}  // namespace varo_desktop
