// The cloud-backup question as the dialog chain shows it: what switching
// automatic backup on or off, deleting the cloud copy or restoring it into a
// new folder does, and the button that goes ahead.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/upkeep/backup_ops.h"

namespace varo_desktop::shell::view {

struct BackupAskView {
  std::string title;
  std::vector<std::string> lines;  // one paragraph each
  std::string ok_label;
  bool ok_danger = false;  // the confirming button throws something away
  bool busy = false;       // the delete runs: neither button acts
};
// `quota` is the account's backup space in words, when the status tells it.
BackupAskView backup_ask_view(const upkeep::BackupAsk& ask, const std::optional<std::string>& quota,
                              bool deleting);

// A restore under way or ended, in the same place of the chain: its lines,
// 停下 while it runs, the folder shown and 关闭 once it has ended.
struct RestoreView {
  std::string title;
  std::vector<std::string> lines;
  struct Button {
    std::string id, label;
    bool enabled = true;
    bool operator==(const Button&) const = default;
  };
  std::optional<Button> cancel, ok;  // the plain button, the primary one
};
RestoreView restore_view(const upkeep::RestoreRun& r);

}  // namespace varo_desktop::shell::view
