// A test seam for driving the window from outside: when the person running
// the program names a folder in VARO_DESKTOP_PROBE_DIR, commands written
// there as files ("N.cmd") are carried out in order and answered in
// "N.out": click an element by its id, type keys, list the elements shown
// with their places, save a picture of the window.
#pragma once

#include <QObject>
#include <QQuickWindow>
#include <QString>
#include <QTimer>

namespace varo_desktop {

class WindowProbe : public QObject {
  Q_OBJECT
 public:
  WindowProbe(QQuickWindow* window, QString folder);

 private:
  void poll();
  QString run(const QString& line);
  QQuickWindow* w_;
  QString dir_;
  QTimer timer_;
};

}  // namespace varo_desktop
