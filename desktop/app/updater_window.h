// The Updater bound to the window: runs a check on a thread of its own,
// applies the check's messages every 200 ms, and publishes the software-
// update row as the window's "updateRow" property.
#pragma once

#include <QObject>
#include <QQuickWindow>
#include <QString>
#include <QTimer>

#include <functional>
#include <thread>

#include "desktop/shell/shell.h"
#include "desktop/updater/check.h"
#include "desktop/updater/updater.h"

namespace varo_desktop {

class UpdaterWindow : public QObject {
  Q_OBJECT
 public:
  UpdaterWindow(QQuickWindow* window, updater::Updater& updates);
  ~UpdaterWindow() override;
  // After every change (the gate redraws its notice from the same global).
  std::function<void()> on_change;
  // Quits the program for good (the install has started).
  std::function<void()> quit_now;
  void check(bool manual);
  // At start, in a copy the installer put there: whether the last install took.
  void detect_failed_install();
  // The update bars of the shell and their buttons.
  void banners(shell::BannerInputs& in) const;
  bool banner_act(const std::string& id);

 public slots:
  // The row's button "upd-act".
  void act();

 private:
  void publish();
  void install_and_quit();
  QQuickWindow* w_;
  updater::Updater& u_;
  std::thread worker_;
  QTimer receiver_;
};

}  // namespace varo_desktop
