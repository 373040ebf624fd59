// The shared page area's offset as the view holds it: a card opened over
// the Cards list is read from its top, and the way back finds the list's
// place, even where the kept offset was never reported by a drag.
#include <QQuickItem>

#include "desktop/app/quick_tree.h"
#include "desktop/app/shell_window.h"

namespace varo_desktop {

namespace {

QQuickItem* page_area(QQuickWindow* w) { return w ? find_named(w->contentItem(), "main") : nullptr; }

}  // namespace

double ShellWindow::main_scroll() const {
  auto* main = page_area(w_);
  return main ? main->property("contentY").toDouble() : s_.scroll(s_.page);
}

void ShellWindow::set_main_scroll(double y) {
  auto* main = page_area(w_);
  if (!main) return;
  // A page that has just changed what it shows is laid out first, so that
  // the offset is not cut to the height it had.
  if (auto* content = main->property("contentItem").value<QQuickItem*>()) polish_tree(content);
  main->setProperty("contentY", y);
}

}  // namespace varo_desktop
