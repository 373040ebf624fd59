// The browsers' native-messaging registration of `varo`: for Chrome, Edge
// and Firefox the manifest that `varo clip native-host` prints is kept
// under the data root, and the browser's host folder names it. Requests
// come with a level (1 check, 2 refresh) and merge while a pass runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varo_desktop::webclip {

// The host name the browser extension asks for.
inline constexpr const char* kNativeHostName = "app.varo.clip";
inline constexpr const char* kHostBrowsers[] = {"chrome", "edge", "firefox"};

// Where the folders of one user are.
struct HostHomes {
  std::filesystem::path home;         // the user's home
  std::filesystem::path config_home;  // XDG_CONFIG_HOME, else home/.config
};
// The homes from the environment: ORAV_USER_HOME, else HOME; none when
// neither is set.
std::optional<HostHomes> host_homes_from_env();

// `<data root>/clip/native-host/<browser>.json`.
std::filesystem::path host_manifest_path(const std::filesystem::path& root, const std::string& browser);
// The entry in the browser's own host folder that names the manifest (a
// link to it), where the browser looks for `<host>.json`.
std::filesystem::path browser_host_entry(const HostHomes& homes, const std::string& browser);
// The browser's entry names `manifest` (letters compared without regard to
// ASCII case).
bool native_host_registered(const HostHomes& homes, const std::string& browser,
                            const std::filesystem::path& manifest);
// Points the browser's entry at `manifest`; the failure's text, none on
// success.
std::optional<std::string> native_host_register(const HostHomes& homes, const std::string& browser,
                                                const std::filesystem::path& manifest);

// One pass over the three browsers; a check leaves a browser alone whose
// manifest is there and named by its entry. Returns the lines for standard
// error. `program` none: the varo beside the desktop.
std::vector<std::string> native_host_pass(const std::filesystem::path& root, bool check_only,
                                          const std::optional<HostHomes>& homes,
                                          const std::optional<std::filesystem::path>& program = std::nullopt);

// The requests and the one worker. `spawn` runs a job in the background.
class NativeHostRefresh {
 public:
  using Spawn = std::function<void(std::function<void()>)>;
  using Pass = std::function<void(const std::filesystem::path& root, bool check_only)>;
  NativeHostRefresh(Spawn spawn, Pass pass) : spawn_(std::move(spawn)), pass_(std::move(pass)) {}
  // Nothing in safe mode or without a data root; else the level is raised
  // and a worker starts unless one is active (it sees the raised level).
  void request(uint8_t level, bool safe_mode, const std::optional<std::filesystem::path>& root);
  uint8_t requested_level() const { return level_.load(); }
  bool worker_running() const { return running_.load(); }

 private:
  void worker(const std::filesystem::path& root);
  Spawn spawn_;
  Pass pass_;
  std::atomic<uint8_t> level_{0};
  std::atomic<bool> running_{false};
};

// The extension's pages in the Chrome, Edge and Firefox stores (the same
// addresses the engine lists for its extension).
struct StoreLink {
  const char* id;
  const char* title;
  const char* url;
};
inline constexpr StoreLink kStoreLinks[] = {
    {"clip-ext-chrome", "Chrome",
     "https://chromewebstore.google.com/detail/kmhlbbnmaaclggcoeikfnlkhdpnhdgib"},
    {"clip-ext-edge", "Edge",
     "https://microsoftedge.microsoft.com/addons/detail/fjdlpmnogkjhjcigckbphlmenffbpmbe"},
    {"clip-ext-firefox", "Firefox", "https://addons.mozilla.org/firefox/addon/varo-clip/"},
};

// The store card of the browser-extension page ("从商店安装，装好后会自己连上
// varo。"): opens its link in the browser, then asks for a refresh, so the
// newly installed extension finds its host.
void store_card_click(const std::string& link, const std::function<void(const std::string&)>& open_url,
                      NativeHostRefresh& refresh, bool safe_mode,
                      const std::optional<std::filesystem::path>& root);

}  // namespace varo_desktop::webclip
