// The shared page area's offset as the view holds it: a card opened over
// the Cards list is read from its top, and the way back finds the list's
// place, even where the kept offset was never reported by a drag.
#include <QQuickItem>

#include "desktop/app/shell_window.h"

namespace varo_desktop {

namespace {

QQuickItem* page_area(QQuickWindow* w) {
  if (!w || !w->contentItem()) return nullptr;
  return w->contentItem()->findChild<QQuickItem*>("main");
}

}  // namespace

double ShellWindow::main_scroll() const {
  auto* main = page_area(w_);
  return main ? main->property("contentY").toDouble() : s_.scroll(s_.page);
}

void ShellWindow::set_main_scroll(double y) {
  if (auto* main = page_area(w_)) main->setProperty("contentY", y);
}

}  // namespace varo_desktop
