#include "cli/dispatch/start_steps.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "core/convert/spreadsheet.h"
#include "core/error/error.h"
#include "core/paths/paths.h"
#include "core/upgrade/update.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/platform/folders.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"

namespace varo::cli {

namespace {

std::mutex g_start_mu;
XlsRenderer& g_xls() {
  static XlsRenderer value;
  return value;
}
std::function<void()>& g_worker() {
  static std::function<void()> value;
  return value;
}

std::vector<uint64_t> version_parts(const std::string& v) {
  std::vector<uint64_t> parts;
  std::stringstream ss(v);
  std::string p;
  while (std::getline(ss, p, '.')) {
    uint64_t n = 0;
    for (char c : p) {
      if (c < '0' || c > '9') break;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    parts.push_back(n);
  }
  return parts;
}

bool starts_worker(std::optional<CommandKind> kind) {
  if (!kind) return true;
  switch (*kind) {
    case CommandKind::Batch:
    case CommandKind::Tools:
    case CommandKind::Recipe:
    case CommandKind::Backup:
    case CommandKind::Log:
    case CommandKind::Postprocess:
    case CommandKind::RenderPages:
      return true;
    default:
      return false;
  }
}

// A development build: a path component "target" followed by "debug" or "release".
bool in_build_folder(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] == "target" && (parts[i + 1] == "debug" || parts[i + 1] == "release")) return true;
  return false;
}

std::optional<UpdateCacheView> read_update_cache(const std::filesystem::path& path) {
  try {
    auto text = platform::read_file_if_exists(path);
    if (!text) return std::nullopt;
    auto j = nlohmann::json::parse(*text);
    UpdateCacheView v;
    v.checked_at = j.at("checked_at").get<int64_t>();
    v.latest_version = j.value("latest_version", "");
    if (j.contains("permission_denied_until") && !j["permission_denied_until"].is_null())
      v.permission_denied_until = j["permission_denied_until"].get<int64_t>();
    return v;
  } catch (...) {
    // A corrupt update cache reads as none and is rewritten by the next check.
    return std::nullopt;
  }
}

int64_t unix_now(const DispatchEnv& env) {
  auto now = env.clock ? env.clock->now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

}  // namespace

bool version_newer(const std::string& candidate, const std::string& current) {
  auto a = version_parts(candidate);
  auto b = version_parts(current);
  size_t n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  return a > b;
}

bool auto_update_decision(std::optional<CommandKind> kind, const DispatchEnv& env, const UpdateFacts& f) {
  for (const char* name : {"ORAV_NO_AUTO_UPDATE", "NO_UPDATE_CHECK", "CI", "ORAV_UPDATE_WORKER"})
    if (env.getenv && env.getenv(name)) return false;
  if (!starts_worker(kind)) return false;
  if (f.desktop_bundled) return false;
  if (f.program.empty() || in_build_folder(f.program.string())) return false;
  if (f.in_container || (env.getenv && env.getenv("KUBERNETES_SERVICE_HOST"))) return false;
  if (!f.cache) return true;
  if (f.cache->permission_denied_until && *f.cache->permission_denied_until > f.now) return false;
  int64_t age = f.now - f.cache->checked_at;
  if (age < 0) age = 0;
  if (age >= 300) return true;
  return version_newer(f.cache->latest_version, f.version);
}

bool credential_upkeep_applies(const Cli& cli) {
  if (!cli.command) return true;
  const std::string sub = cli.command->args.sub();
  switch (cli.command->kind) {
    case CommandKind::Batch:
    case CommandKind::Tools:
    case CommandKind::Recipe:
    case CommandKind::Prefs:
    case CommandKind::Backup:
    case CommandKind::Postprocess:
    case CommandKind::RenderPages:
    case CommandKind::Tasks:
    case CommandKind::Jobs:
      return true;
    case CommandKind::Kb:
      return sub != "search" && sub != "switch-topic";
    case CommandKind::Config:
      return sub != "cite" && sub != "csl";
    default:
      return false;
  }
}

std::filesystem::path dispatch_data_root(const DispatchEnv& env) {
  if (env.getenv)
    if (auto r = env.getenv("ORAV_ROOT"); r && !r->empty()) return *r;
  if (env.getenv)
    if (auto h = env.getenv("HOME"); h && !h->empty()) return std::filesystem::path(*h) / ".varo";
  return platform::home_dir() / ".varo";
}

bool auto_update_should_start(std::optional<CommandKind> kind, const DispatchEnv& env) {
  UpdateFacts f;
  f.program = env.program;
  std::error_code ec;
  if (!f.program.empty())
    f.desktop_bundled = std::filesystem::exists(f.program.parent_path() / "varo-desktop", ec);
  f.in_container =
      std::filesystem::exists("/.dockerenv", ec) || std::filesystem::exists("/run/.containerenv", ec);
  // The cache the update check and `varo upgrade` keep in the profile's cache folder.
  try {
    f.cache = read_update_cache(upgrade::update_cache_path());
  } catch (const std::exception&) {
    f.cache.reset();
  }
  f.now = unix_now(env);
  f.version = std::string(program_version());
  return auto_update_decision(kind, env, f);
}

void start_update_worker(const DispatchEnv& env) {
  if (env.program.empty()) return;
  try {
    platform::SpawnOptions o;
    o.env["ORAV_UPDATE_WORKER"] = "1";
    platform::spawn_detached({env.program.string(), "__internal-update-worker"}, o);
  } catch (...) {
    // The update worker is optional; the next run starts it again.
  }
}

void last_install_notice(const DispatchEnv& env) {
  auto path = dispatch_data_root(env) / "last_install.json";
  std::string text;
  try {
    auto bytes = platform::read_file_if_exists(path);
    if (!bytes) return;
    text = std::move(*bytes);
  } catch (...) {
    // An unreadable notice file is no notice.
    return;
  }
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("from") || !j.contains("to") || !j.contains("at") ||
      !j["from"].is_string() || !j["to"].is_string() || !j["at"].is_number_unsigned())
    return;
  if (j["to"].get<std::string>() != program_version()) return;
  *env.err << "\033[32m✓\033[0m 已自动升级 " << j["from"].get<std::string>() << " → "
           << j["to"].get<std::string>() << "（重启 varo 即生效）\n";
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

void set_xls_renderer(XlsRenderer renderer) {
  std::lock_guard lk(g_start_mu);
  g_xls() = std::move(renderer);
}

int run_xls_render(const Cli& cli, const DispatchEnv& env) {
  XlsRenderer render;
  {
    std::lock_guard lk(g_start_mu);
    render = g_xls();
  }
  const auto input = cli.command->args.get("input").value_or("");
  const auto output = cli.command->args.get("output").value_or("");
  std::string markdown;
  try {
    markdown = render ? render(input) : spreadsheet_to_markdown(input);
  } catch (const std::exception& e) {
    *env.err << e.what() << "\n";
    return 3;
  }
  try {
    platform::write_replace(output, markdown);
  } catch (const std::exception& e) {
    throw Error(std::string(".xls 渲染产物写入失败: ") + e.what());
  }
  return 0;
}

void set_update_worker(std::function<void()> worker) {
  std::lock_guard lk(g_start_mu);
  g_worker() = std::move(worker);
}

void update_worker_log_to(const std::filesystem::path& file, const std::string& level,
                          const std::string& message) {
  static std::once_flag trimmed;
  std::call_once(trimmed, [&] {
    std::error_code ec;
    if (std::filesystem::file_size(file, ec) > (1u << 20) && !ec) std::filesystem::resize_file(file, 0, ec);
  });
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << now.count() << " [" << level << "] pid=" << platform::current_pid() << " " << message << "\n";
}

void update_worker_log(const std::string& level, const std::string& message) {
  try {
    update_worker_log_to(cache_dir() / "update-worker.log", level, message);
  } catch (const std::exception&) {
  }
}

int run_update_worker(const Cli&, const DispatchEnv&) {
  std::function<void()> worker;
  {
    std::lock_guard lk(g_start_mu);
    worker = g_worker();
  }
  if (!worker) throw Error("程序里没有装上后台更新的模块，什么都没做");
  // A worker still running after 300 seconds is not waited for: the process ends there.
  run_within_limit(worker, std::chrono::seconds(300), [] {
    update_worker_log("error", "worker 总超时 300s，强制退出");
    platform::exit_now(0);
  });
  return 0;
}

bool run_within_limit(const std::function<void()>& work, std::chrono::milliseconds limit,
                      const std::function<void()>& overrun) {
  std::packaged_task<void()> task(work);
  auto fut = task.get_future();
  std::jthread runner(std::move(task));
  const bool in_time = fut.wait_for(limit) != std::future_status::timeout;
  if (!in_time) overrun();
  runner.join();
  fut.get();
  return in_time;
}

}  // namespace varo::cli
