/*
 * Keeps one native-messaging manifest per browser under the data root and a link to it in that
 * browser's host folder. A pass asks the varo program for each manifest, compares it with the file
 * on disk, writes it when the text differs, and then sets the link. Files and links are both
 * replaced by renaming a temporary sibling, so a reader finds either the old or the new one.
 * NativeHostRefresh decides when passes run: requests raise a shared atomic level, and a single
 * worker swaps it back to zero before each pass until nothing is pending.
 */
#include "desktop/webclip/native_host.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "desktop/cli/live.h"
#include "desktop/clip_watch.h"
#include "libs/platform/env.h"
#include "libs/platform/process.h"

namespace fs = std::filesystem;

namespace varo_desktop::webclip {
namespace {

// Bytes outside A to Z pass through, so UTF-8 path names stay intact whatever the locale.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A file that cannot be opened gives nullopt, which differs from any text, so the pass then writes
// the manifest.
std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `text` to a temporary sibling and renames it over `target`.
std::optional<std::string> write_manifest(const fs::path& target, const std::string& text) {
  if (!target.has_parent_path()) return "清单路径没有上一层";
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return ec.message();
  // The temporary file sits in the target's own folder because a rename cannot cross file systems.
  // The process id keeps two running processes from sharing one name.
  fs::path tmp = target.parent_path() / ("." + std::string(kNativeHostName) + "." +
                                         std::to_string(platform::current_pid()) + ".tmp");
  {
    // The inner scope closes the file before the rename. The flush comes before the test because a
    // full disk may show up only once the buffer is written out.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      fs::remove(tmp, ec);
      return "写不进临时文件";
    }
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    // The cleanup gets its own error code, so the rename's message in ec survives.
    std::error_code rm;
    fs::remove(tmp, rm);
    return ec.message();
  }
  return std::nullopt;
}

}  // namespace

std::optional<HostHomes> host_homes_from_env() {
  std::optional<fs::path> home;
  // The first name with a non-empty value wins; a variable set to the empty string counts as
  // unset.
  for (const char* name : {"ORAV_USER_HOME", "HOME"})
    if (auto v = platform::get_env(name); v && !v->empty()) {
      home = fs::path(*v);
      break;
    }
  if (!home) return std::nullopt;
  auto xdg = platform::get_env("XDG_CONFIG_HOME");
  return HostHomes{*home, xdg && !xdg->empty() ? fs::path(*xdg) : *home / ".config"};
}

fs::path host_manifest_path(const fs::path& root, const std::string& browser) {
  return root / "clip" / "native-host" / (browser + ".json");
}

fs::path browser_host_entry(const HostHomes& homes, const std::string& browser) {
  const std::string name = std::string(kNativeHostName) + ".json";
  // Firefox's folder hangs off the home and ignores config_home. Any name other than firefox and
  // edge ends up in Chrome's folder.
  if (browser == "firefox") return homes.home / ".mozilla" / "native-messaging-hosts" / name;
  const char* folder = browser == "edge" ? "microsoft-edge" : "google-chrome";
  return homes.config_home / folder / "NativeMessagingHosts" / name;
}

bool native_host_registered(const HostHomes& homes, const std::string& browser, const fs::path& manifest) {
  std::error_code ec;
  // Reads the link's own text without following it. A missing entry or a plain file sets ec and
  // counts as not registered, and a relative link to the same file does not match either.
  fs::path named = fs::read_symlink(browser_host_entry(homes, browser), ec);
  return !ec && ascii_lower(named.string()) == ascii_lower(manifest.string());
}

std::optional<std::string> native_host_register(const HostHomes& homes, const std::string& browser,
                                                const fs::path& manifest) {
  const fs::path entry = browser_host_entry(homes, browser);
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return "系统没写成（" + ec.message() + "）";
  // A new link beside the entry, renamed over it: the browser never sees
  // the entry missing.
  fs::path tmp = entry.parent_path() /
                 ("." + entry.filename().string() + "." + std::to_string(platform::current_pid()) + ".tmp");
  // Creating a link fails if the name exists, so a leftover is removed first. The error from this
  // removal does not matter, since the next call sets ec anew.
  fs::remove(tmp, ec);
  fs::create_symlink(manifest, tmp, ec);
  if (!ec) fs::rename(tmp, entry, ec);
  if (ec) {
    std::error_code rm;
    fs::remove(tmp, rm);
    return "系统没写成（" + ec.message() + "）";
  }
  return std::nullopt;
}

std::vector<std::string> native_host_pass(const fs::path& root, bool check_only,
                                          const std::optional<HostHomes>& homes,
                                          const std::optional<fs::path>& program) {
  std::vector<std::string> lines;
  auto token = cli::new_token();
  if (!homes) {
    lines.push_back("浏览器插件：找不到家目录，没登记");
    return lines;
  }
  for (const char* browser : kHostBrowsers) {
    const fs::path manifest = host_manifest_path(root, browser);
    std::error_code ec;
    // symlink_status does not follow links, so a folder or a link in the manifest's place falls
    // through to a full registration. A check does not compare the manifest's text; a changed one
    // is picked up by a refresh.
    if (check_only && fs::symlink_status(manifest, ec).type() == fs::file_type::regular &&
        native_host_registered(*homes, browser, manifest))
      continue;
    // Each early return in the lambda ends the work for one browser, and the loop goes on with the
    // next.
    auto reason = [&]() -> std::optional<std::string> {
      std::optional<fs::path> prog = program ? program : cli::cli_locate();
      if (!prog) return run_error_debug(cli::RunError::simple(cli::RunError::Kind::Missing));
      auto r = cli::cli_answer_run(*prog, {"clip", "native-host", "--manifest", browser}, 30, token);
      if (!r.ok()) return run_error_debug(r.error().error);
      // With exceptions off, bad JSON yields a discarded value that is not an object. The ordered
      // type keeps the keys as printed, so the same output gives the same text on each pass.
      auto j = nlohmann::ordered_json::parse(r.value().json, nullptr, false);
      if (!j.is_object()) return "清单不是 JSON 对象";
      auto name = j.find("name");
      if (name == j.end() || !name->is_string() || name->get<std::string>() != kNativeHostName)
        return std::string("清单的 name 不是 ") + kNativeHostName;
      const std::string text = j.dump() + "\n";
      if (read_whole(manifest) != text)
        if (auto failed = write_manifest(manifest, text))
          return "写不进 " + manifest.string() + "：" + *failed;
      // The link is set after the manifest is in place, so a failed write leaves the entry as it
      // was.
      if (!native_host_registered(*homes, browser, manifest))
        return native_host_register(*homes, browser, manifest);
      return std::nullopt;
    }();
    if (reason) lines.push_back(std::string("浏览器插件：") + browser + " 没登记成：" + *reason);
  }
  return lines;
}

void NativeHostRefresh::request(uint8_t level, bool safe_mode, const std::optional<fs::path>& root) {
  if (safe_mode || !root) return;
  uint8_t seen = level_.load();
  // Raises the level to the larger value: a failed exchange reloads seen and tries again. With 2
  // pending, a request for 1 skips the loop and the 2 stays.
  while (seen < level && !level_.compare_exchange_weak(seen, level)) {
  }
  if (running_.exchange(true)) return;  // the active worker sees the raised level
  // The job holds this, so the object must outlive it. The root is copied because the job may run
  // after the caller's value is gone.
  spawn_([this, root = *root] { worker(root); });
}

void NativeHostRefresh::worker(const fs::path& root) {
  for (;;) {
    // Taking the level before the pass means a request that arrives during it leaves a non-zero
    // level and gets a pass of its own.
    uint8_t level = level_.exchange(0);
    if (level == 0) {
      running_.store(false);
      // A request between the swap and the store started no worker.
      if (level_.load() != 0 && !running_.exchange(true)) continue;
      // Either nothing is pending, or a later request has already set running_ and started its own
      // worker; going on would make two.
      return;
    }
    pass_(root, level == 1);
  }
}

void store_card_click(const std::string& link, const std::function<void(const std::string&)>& open_url,
                      NativeHostRefresh& refresh, bool safe_mode, const std::optional<fs::path>& root) {
  open_url(link);
  refresh.request(2, safe_mode, root);
}

}  // namespace varo_desktop::webclip
