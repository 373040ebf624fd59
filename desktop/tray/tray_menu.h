// The tray icon's menu as plain data: what the Shell publishes for it (the
// work in progress and the documents added last), the nine entries built
// from that and the updater's state, the ids the menu items carry and the
// commands read back from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/updater/updater.h"

namespace varo_desktop::tray {

struct TrayWorkEntry {
  std::string key, title;
  bool operator==(const TrayWorkEntry&) const = default;
};
struct TrayRecentEntry {
  std::string title;
  std::filesystem::path path;
  bool operator==(const TrayRecentEntry&) const = default;
};
struct RecentLoading {
  bool operator==(const RecentLoading&) const = default;
};
struct RecentFailed {
  bool operator==(const RecentFailed&) const = default;
};
using RecentState = std::variant<RecentLoading, RecentFailed, std::vector<TrayRecentEntry>>;

struct TrayMenuState {
  std::vector<TrayWorkEntry> work;
  RecentState recent = std::vector<TrayRecentEntry>{};
  bool operator==(const TrayMenuState&) const = default;
};

struct TrayCommand {
  enum class Kind : uint8_t { Clipboard, Import, Activity, Recent, Open, Update, Quit };
  Kind kind = Kind::Open;
  std::optional<std::string> key;  // Activity
  std::filesystem::path path;      // Recent
  bool operator==(const TrayCommand&) const = default;
};
std::string tray_command_id(const TrayCommand& c);
std::optional<TrayCommand> tray_command_parse(const std::string& id);

struct TrayMenuEntry {
  enum class Kind : uint8_t { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string text;
  std::optional<TrayCommand> id;
  bool enabled = true;
  std::vector<TrayMenuEntry> children;
  bool operator==(const TrayMenuEntry&) const = default;
};

// A title of at most 32 characters, else its first 32 and "…".
std::string tray_menu_label(const std::string& title);
std::string tray_update_text(const updater::UpdaterState& u);
std::vector<TrayMenuEntry> tray_menu_model(const std::optional<TrayMenuState>& state,
                                           const updater::UpdaterState& u);

// The five newest documents of `library list --cached`: those with a body
// and a title. Throws records::ReadError.
std::vector<TrayRecentEntry> tray_recent_read(const std::string& answer);
std::vector<std::string> tray_recent_args(const std::filesystem::path& library);

// The recent list's load: a newer one drops an older one's answer.
struct RecentLoads {
  uint64_t generation = 0;
  cli::CancelHandle token;
};
// Where the library stands: being found, found, failed, or none.
enum class LibraryPlace : uint8_t { Locating, Located, Failed, None };
// The state to show at once, and whether a listing must start (with the
// generation to hand it).
struct RecentStart {
  std::optional<RecentState> now;
  std::optional<uint64_t> generation;
  cli::CancelHandle token;
};
RecentStart tray_recent_reload(RecentLoads& l, LibraryPlace place);
// An answer of generation `g`: the new state (none: nothing changes) and
// the line for the error stream.
struct RecentSettled {
  std::optional<RecentState> state;
  std::optional<std::string> log;
};
RecentSettled tray_recent_settle(RecentLoads& l, uint64_t g, const RecentState& shown,
                                 const std::variant<std::vector<TrayRecentEntry>, std::string>& r);

}  // namespace varo_desktop::tray
