#include "cli/commands/upgrade_command.h"

#include <chrono>
#include <iostream>

#include "cli/dispatch/dispatch.h"
#include "cli/dispatch/start_steps.h"
#include "core/error/error.h"
#include "core/library/text.h"
#include "core/paths/paths.h"
#include "core/upgrade/update.h"
#include "core/upgrade/worker.h"
#include "libs/platform/clock.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/folders.h"

namespace varo::cli {

namespace fs = std::filesystem;
using namespace varo::upgrade;

namespace {

const char* const kArchive = ".varo.update.archive";
const char* const kNewProgram = ".varo.new.exe";
const char* const kNewPdfium = ".varo.new.pdfiumlib";

std::string text_of(const fs::path& p) { return library::utf8_lossy(p.string()); }

int upgrade_command(Cli&, const DispatchEnv& env) {
  std::ostream& err = env.err ? *env.err : std::cerr;
  const std::string current(program_version());
  const fs::path program = env.program;
  // 1. A copy that came with the desktop program is upgraded with it.
  if (desktop_bundled(program))
    throw Error("这份 varo 命令行随 varo 桌面端安装，会随桌面端一起升级（当前 v" + current +
                "）：请在桌面端「检查更新」。");
  err << "当前版本: v" << current << "\n"
      << "检查更新...\n";
  err.flush();
  // 3. The manifest.
  const std::string origin = update_server_origin();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       (env.clock ? env.clock->now() : std::chrono::system_clock::now()).time_since_epoch())
                       .count();
  const UpdateManifest manifest = update_manifest_parse(upgrade_check_fetch(origin, now), origin);
  // 4. The cache the automatic update reads; its failures do not matter here.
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
  // 5. Newer?
  if (!semver_newer(manifest.version, current)) {
    err << "已是最新版本 (v" << current << ")\n";
    return 0;
  }
  auto asset = manifest.assets.find(kPlatformAsset);
  if (asset == manifest.assets.end())
    throw Error(std::string("version.json 缺少 ") + kPlatformAsset + " 平台资产");
  err << "发现新版本: v" << current << " → v" << manifest.version << "\n";
  // 6-7.
  if (desktop_bundled(program)) throw Error("随桌面端打包的 varo 命令行只随桌面端升级");
  if (program.empty()) throw Error("获取当前可执行文件路径失败");
  const fs::path folder = program.parent_path();
  if (folder.empty()) throw Error("获取可执行文件目录失败");
  // 8. One upgrade per install folder at a time.
  const fs::path lock_path = folder / ".varo.install.lock";
  std::optional<platform::FileLock> lock;
  try {
    lock = platform::FileLock::try_acquire(lock_path);
  } catch (const std::system_error&) {
    throw Error("没能锁定安装目录（打开 " + text_of(lock_path) + " 失败）");
  }
  if (!lock) throw Error("更新已在进行（另一个 varo），请稍后再试");
  // 9. The work files sit directly in the locked folder.
  const fs::path archive = folder / kArchive;
  for (const fs::path& p : {archive, folder / kNewProgram, folder / kNewPdfium})
    if (p.parent_path() != folder)
      throw Error("换装目标 " + text_of(p) + " 不在已锁定的安装目录 " + text_of(folder) + " 里");
  // 10. Tidy after an interrupted earlier upgrade; never stops this one.
  try {
    program_backup_restore(program);
  } catch (const Error& e) {
    err << "⚠️  上次升级没收拾完，本次照常升级：" << e.alternate() << "\n";
  }
  // 11.
  std::error_code ec;
  for (const char* name : {kNewProgram, kNewPdfium, kArchive}) fs::remove(folder / name, ec);
  // 12-13. Download and verify against the manifest's digest.
  err << "下载 v" << manifest.version << "...\n";
  err.flush();
  try {
    upgrade_download(asset->second.url, archive);
    err << "校验完整性...\n";
    err.flush();
    archive_sha256_verify(archive, asset->second.sha256);
  } catch (...) {
    fs::remove(archive, ec);
    throw;
  }
  // 14. Installing is not done here: nothing downloaded is unpacked or run.
  fs::remove(archive, ec);
  throw Error(
      "v" + manifest.version +
      " 的升级包已下载并校验通过，但在这个系统上 varo 不自己换装（程序由系统的软件包管理安装和升级）："
      "当前的 v" +
      current + " 没有改动。请用安装 varo 的方式升级。");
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
