// The sign-in gate bound to the window: publishes the welcome card as the
// window's "gateCard" property, runs the card's buttons, and polls the
// gate's running task every 150 ms.
#pragma once

#include <QObject>
#include <QQuickWindow>
#include <QString>
#include <QTimer>

#include <functional>

#include "desktop/gate/gate.h"
#include "desktop/updater/updater.h"

namespace varo_desktop {

class GateWindow : public QObject {
  Q_OBJECT
 public:
  GateWindow(QQuickWindow* window, const updater::Updater& updates);
  // The library opened: the shell takes over the window.
  std::function<void()> on_library_open;
  void check();
  void back_to_sign_in();
  void check_failed(const std::string& message);
  // The notes the library shows first once open (a library left as it was).
  const std::vector<std::string>& library_texts() const { return gate_.phase().library_texts; }
  // Draws the card again (the update notice follows the Updater).
  void refresh() { publish(); }

 public slots:
  void act(QString id);

 private:
  void publish();
  QQuickWindow* w_;
  const updater::Updater& updates_;
  gate::Gate gate_;
  QTimer timer_;
  bool was_open_ = false;
};

}  // namespace varo_desktop
