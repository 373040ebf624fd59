// 仅本地处理 in the AI section of the Settings page: the library's
// processing policy as one switch (开 / 关), with the lines under it, and
// which change a click on either half asks for. No toolkit here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varo_desktop::shell::settings {

struct LocalOnlyInputs {
  enum class Policy : uint8_t { NotLoaded, Loaded, Unreadable } policy = Policy::NotLoaded;
  bool local_only = false;           // as loaded; taken as on while unreadable
  bool pending = false;              // a load or a change is running
  bool location_known = false;       // the current library is known
  bool engine_busy = false;          // the engine section reads or switches
  std::optional<std::string> error;  // the last failed change
  uint64_t cloud_count = 0;          // import entries already with the cloud
};

struct LocalOnlySegment {
  std::string id, label;
  bool selected = false, enabled = false;
};

struct LocalOnlyCard {
  LocalOnlySegment on, off;
  std::vector<std::string> notes;  // plain lines under the switch
  std::optional<std::string> error;
};

LocalOnlyCard local_only_card(const LocalOnlyInputs& in);

// A click on "local-only-on" (true) or "local-only-off" (false): whether the
// change is to run. Not while a request runs, the engine section is busy or
// the library is unknown; not when the loaded value already is the one
// asked for, unless the policy was unreadable (then it is written again).
bool local_only_set_wanted(const LocalOnlyInputs& in, bool want_local);

// The import entries whose paid work is with the cloud now: those keep
// running (and billing) after the switch goes on.
struct FeederWork {
  bool running = false;
  uint8_t engine = 2;  // 0 local, 1 cloud, 2 undecided
};
uint64_t feeder_cloud_count(const std::vector<FeederWork>& entries);

}  // namespace varo_desktop::shell::settings
