/*
 * Runs one update pass in the background: decide whether a newer release exists, stage it, and
 * swap it in for the program file. update_worker_run does the early exits and holds the worker
 * lock in the cache folder; run_locked then takes a second lock on the install folder, which the
 * install steps need. The release comes from the cached manifest while that is fresh, otherwise
 * from the server. The file on disk is asked for its version before the download and again before
 * the swap, so that a newer program is not replaced by an older one. Failures inside the locked
 * part end up in the log.
 */
#include "core/upgrade/worker.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "core/error/error.h"
#include "core/fs/safe_files.h"
#include "core/library/text.h"
#include "core/upgrade/install.h"
#include "core/upgrade/update.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::upgrade {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kFresh = 299;  // seconds a lock or a manifest stays trusted

std::string worker_path_text(const fs::path& p) { return library::utf8_lossy(p.string()); }

// The worker lock: false when another worker wrote it within five minutes.
bool worker_lock_take(const fs::path& lock, int64_t now) {
  std::error_code ec;
  std::string text;
  // A lock that cannot be read is treated as absent; the write below then decides whether the
  // worker may go on.
  bool readable = false;
  try {
    text = platform::read_file(lock);
    readable = true;
  } catch (const std::exception&) {
  }
  if (readable) {
    std::istringstream in(text);
    std::string pid, started;
    std::getline(in, pid);
    // The second line holds the start time; the process id on the first is read only to get past
    // it. An empty or non-numeric time makes the lock stale.
    std::getline(in, started);
    const std::string t = library::trim(started);
    bool fresh = false;
    if (!t.empty() && t.size() <= 19 && t.find_first_not_of("0123456789") == std::string::npos) {
      const int64_t at = static_cast<int64_t>(std::stoull(t));
      // A lock started at 1000 is fresh until 1299 and stale from 1300. A start time in the future
      // counts as age 0, so it is fresh.
      fresh = std::max<int64_t>(now - at, 0) <= kFresh;
    }
    if (fresh) return false;
    fs::remove(lock, ec);
  }
  std::ofstream out(lock, std::ios::binary | std::ios::trunc);
  out << platform::current_pid() << "\n" << now << "\n";
  out.close();
  if (!out) throw Error("无法写入 " + worker_path_text(lock)).wrap("写 lockfile 失败");
  return true;
}

// A missing or damaged cache is no obstacle: the default has checked_at 0, which makes it old and
// leads to a new fetch.
UpdateCache cache_or_default(const fs::path& path) {
  try {
    return update_cache_read(path);
  } catch (const std::exception&) {
    return {};
  }
}

// Failing to store the cache is ignored, because the update itself does not depend on it.
void cache_write(const fs::path& path, const UpdateCache& c) {
  try {
    update_cache_save(path, c);
  } catch (const std::exception&) {
  }
}

// The file on disk answers a version at least `version` (someone else updated it).
std::optional<std::string> on_disk_at_least(const fs::path& program, const std::string& version) {
  try {
    std::string v = binary_version(program);
    if (semver_compare(v, version) >= 0) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void run_locked(const WorkerSetup& s, const fs::path& folder) {
  const auto log = [&](const std::string& level, const std::string& m) {
    if (s.log) s.log(level, m);
  };
  const fs::path cache_path = s.cache_dir / "update-check.json";
  UpdateCache cache = cache_or_default(cache_path);
  // Writable install folder?
  {
    const int64_t now = s.now();
    // Writability is tested by creating a file; process id and time keep the name apart from those
    // of other workers.
    const fs::path probe =
        folder / (".varo.writable-" + std::to_string(platform::current_pid()) + "-" + std::to_string(now));
    std::ofstream p(probe, std::ios::binary);
    if (!p) {
      log("warn", "install_dir 不可写: " + worker_path_text(folder) + "，进入 1h 冷却");
      // checked_at keeps its old value here, so the failed probe does not make the cached manifest
      // look newer.
      cache.permission_denied_until = now + 3600;
      cache_write(cache_path, cache);
      return;
    }
    p.close();
    std::error_code ec;
    fs::remove(probe, ec);
  }
  auto lock = install_dir_lock(folder);
  if (!lock) {
    log("info", "另一个 varo 正在更新，退出");
    return;
  }
  try {
    install_dir_tidy(*lock, s.program);
  } catch (const std::exception&) {
  }
  UpdateRelease release;
  const int64_t now = s.now();
  // A check time ahead of the clock gives age 0 and counts as fresh.
  const int64_t age = std::max<int64_t>(now - static_cast<int64_t>(cache.checked_at), 0);
  auto cached = cache.assets.find(kPlatformAsset);
  // Even a fresh cache is passed over when it has no asset for this machine, and the manifest is
  // fetched again.
  if (age <= kFresh && cached != cache.assets.end()) {
    log("info", "命中 5min rate-limit (age=" + std::to_string(age) + "s)，跳过 CDN");
    if (!semver_newer(cache.latest_version, s.current_version)) {
      log("info", "无新版");
      return;
    }
    release = {s.current_version, cache.latest_version, cached->second.url, cached->second.sha256};
  } else {
    log("info", "拉 CDN version.json");
    const std::string origin = update_server_origin();
    const UpdateManifest m = update_manifest_parse(upgrade_check_fetch(origin, now), origin);
    // Read again so that permission_denied_until, which is not set here, keeps its stored value.
    UpdateCache fresh = cache_or_default(cache_path);
    fresh.checked_at = static_cast<uint64_t>(now);
    fresh.latest_version = m.version;
    fresh.assets = m.assets;
    // Stored before the version is compared, so a check that finds nothing new also counts for the
    // five-minute limit.
    cache_write(cache_path, fresh);
    if (!semver_newer(m.version, s.current_version)) {
      log("info", "无新版");
      return;
    }
    auto a = m.assets.find(kPlatformAsset);
    if (a == m.assets.end()) throw Error(std::string("version.json 缺少 ") + kPlatformAsset + " 平台资产");
    release = {s.current_version, m.version, a->second.url, a->second.sha256};
  }
  if (auto v = on_disk_at_least(s.program, release.version)) {
    log("info", "target v" + *v + " >= v" + release.version + "，跳过下载");
    return;
  }
  log("info", "发现新版 v" + release.version + "（current v" + s.current_version + "），开始下载");
  InstallHooks hooks;
  hooks.warn = [&](const std::string& m) { log("warn", m); };
  StagedUpdateFiles staged = install_release(*lock, s.program, release, hooks);
  // The download can take long, and the program file may have been replaced meanwhile; swapping
  // without this second look could lower its version.
  if (auto v = on_disk_at_least(s.program, release.version)) {
    log("info", "下载期间 target binary 升到 v" + *v + " >= v" + release.version + "，跳过 swap（防降级）");
    return;  // the staged files go with `staged`
  }
  try {
    swap_with_sidecar(*lock, staged, s.program, release.version);
  } catch (const Error& e) {
    throw e.with("swap_release 失败 (target=" + worker_path_text(s.program) + ")");
  }
  // The swap is already done here, so a note that cannot be written must not turn success into
  // failure.
  try {
    write_atomic(
        s.last_install,
        nlohmann::ordered_json{{"from", s.current_version}, {"to", release.version}, {"at", s.now()}}.dump());
  } catch (const std::exception&) {
  }
  log("info", "swap 成功: v" + s.current_version + " → v" + release.version);
}

}  // namespace

// `s.now` must be set, as it is called without a test; `s.log` may be empty, and messages are then
// dropped.
void update_worker_run(const WorkerSetup& s) {
  const auto log = [&](const std::string& level, const std::string& m) {
    if (s.log) s.log(level, m);
  };
  log("info", "worker started, current=" + s.current_version);
  if (desktop_bundled(s.program)) {
    log("info", "随桌面端打包的 CLI 不自升级，退出");
    return;
  }
  if (s.program.empty()) {
    log("warn", "无法定位 current_exe，退出");
    return;
  }
  const fs::path folder = s.program.parent_path();
  if (folder.empty()) {
    log("warn", "无法定位 install_dir，退出");
    return;
  }
  std::error_code ec;
  fs::create_directories(s.cache_dir, ec);
  if (ec) throw Error(ec.message()).wrap("创建缓存目录失败");
  const fs::path lock = s.cache_dir / ".update.lock";
  if (!worker_lock_take(lock, s.now())) {
    log("info", "另一个 worker 已活跃，退出");
    return;
  }
  // Exceptions derived from std::exception are caught here so that the lock file is still removed
  // below; otherwise the next worker would be turned away until the lock went stale.
  try {
    run_locked(s, folder);
  } catch (const Error& e) {
    log("error", "worker 失败: " + e.alternate());
  } catch (const std::exception& e) {
    log("error", std::string("worker 失败: ") + e.what());
  }
  fs::remove(lock, ec);
}

}  // namespace varo::upgrade
