#include "cli/commands/upgrade_command.h"

#include <chrono>
#include <iostream>

#include "cli/dispatch/dispatch.h"
#include "cli/dispatch/start_steps.h"
#include "cli/dispatch/zsh_noglob.h"
#include "core/error/error.h"
#include "core/paths/paths.h"
#include "core/upgrade/install.h"
#include "core/upgrade/update.h"
#include "core/upgrade/worker.h"
#include "libs/platform/clock.h"
#include "libs/platform/folders.h"

namespace varo::cli {

namespace fs = std::filesystem;
using namespace varo::upgrade;

namespace {

int upgrade_command(Cli&, const DispatchEnv& env) {
  std::ostream& err = env.err ? *env.err : std::cerr;
  const std::string current(program_version());
  const fs::path program = env.program;
  // A copy that came with the desktop program is upgraded with it.
  if (desktop_bundled(program))
    throw Error("这份 varo 命令行随 varo 桌面端安装，会随桌面端一起升级（当前 v" + current +
                "）：请在桌面端「检查更新」。");
  err << "当前版本: v" << current << "\n"
      << "检查更新...\n";
  err.flush();
  const std::string origin = update_server_origin();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       (env.clock ? env.clock->now() : std::chrono::system_clock::now()).time_since_epoch())
                       .count();
  const UpdateManifest manifest = update_manifest_parse(upgrade_check_fetch(origin, now), origin);
  // The cache the automatic update reads; its failures do not matter here.
  try {
    UpdateCache cache;
    try {
      cache = update_cache_read(update_cache_path());
    } catch (const Error&) {
    }
    cache.checked_at = static_cast<uint64_t>(now);
    cache.latest_version = manifest.version;
    cache.assets = manifest.assets;
    update_cache_save(update_cache_path(), cache);
  } catch (const std::exception&) {
  }
  if (!semver_newer(manifest.version, current)) {
    err << "已是最新版本 (v" << current << ")\n";
    return 0;
  }
  auto asset = manifest.assets.find(kPlatformAsset);
  if (asset == manifest.assets.end())
    throw Error(std::string("version.json 缺少 ") + kPlatformAsset + " 平台资产");
  err << "发现新版本: v" << current << " → v" << manifest.version << "\n";
  if (desktop_bundled(program)) throw Error("随桌面端打包的 varo 命令行只随桌面端升级");
  if (program.empty()) throw Error("获取当前可执行文件路径失败");
  const fs::path folder = program.parent_path();
  if (folder.empty()) throw Error("获取可执行文件目录失败");
  // One installer per install folder at a time, the background worker included.
  std::optional<InstallDirLock> lock = install_dir_lock(folder);
  if (!lock) throw Error("更新已在进行（另一个 varo），请稍后再试");
  check_in_locked_dir(folder, program);
  // The routines the background worker installs with: repair of an
  // interrupted earlier upgrade, download, digest and signature, unpacking
  // and a test run of the new program.
  const auto say = [&](const std::string& text) {
    err << text << "\n";
    err.flush();
  };
  InstallHooks hooks;
  hooks.progress = say;
  hooks.warn = [&](const std::string& text) { say("⚠️  " + text); };
  const UpdateRelease release{current, manifest.version, asset->second.url, asset->second.sha256};
  StagedUpdateFiles staged = install_release(*lock, program, release, hooks);
  // The swap: a new program that does not start in place goes back.
  say("替换...");
  swap_with_sidecar(*lock, staged, program, release.version);
  if (env.real_process) zsh_noglob_setup();
  say("升级完成！请重新运行 varo 使用新版本。");
  return 0;
}

}  // namespace

// The hidden worker the dispatcher starts now and then: it installs a newer
// release in place of this program.
static void update_worker() {
  upgrade::WorkerSetup s;
  s.current_version = std::string(program_version());
  try {
    s.program = platform::current_exe();
  } catch (const std::exception&) {
  }
  s.cache_dir = cache_dir();
  s.last_install = data_root() / "last_install.json";
  s.now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  s.log = update_worker_log;
  upgrade::update_worker_run(s);
}

void upgrade_install() {
  set_command_handler(CommandKind::Upgrade, upgrade_command);
  set_update_worker(update_worker);
}

}  // namespace varo::cli
