// The tray icon and its menu, built from the menu's entries and brought up
// to date in place when they change; a chosen item becomes its command.
#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/tray/tray_menu.h"

namespace varo_desktop {

class TrayWindow : public QObject {
  Q_OBJECT
 public:
  std::function<void(const tray::TrayCommand&)> on_command;
  std::function<void()> on_click;
  // Shows or removes the icon.
  void sync(bool wanted);
  // New entries: changed ones are updated in place.
  void refresh(const std::vector<tray::TrayMenuEntry>& model);
  bool shown() const { return icon_ != nullptr; }

 private:
  struct Native {
    QAction* action = nullptr;
    QMenu* sub = nullptr;
  };
  std::vector<Native> build_into(QMenu* menu, const std::vector<tray::TrayMenuEntry>& entries);
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QMenu> menu_;
  std::vector<tray::TrayMenuEntry> model_;
  std::vector<Native> items_;  // one per top-level entry
};

}  // namespace varo_desktop
