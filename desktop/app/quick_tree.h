// Walking the window's visual tree from C++: an item found by its id, and
// a subtree laid out now rather than on the next frame.
#pragma once

#include <QQuickItem>
#include <QString>

namespace varo_desktop {

// Through the visual tree: an item's object parent need not be the item it
// is drawn in.
QQuickItem* find_named(QQuickItem* item, const QString& name);
// Positioners lay out on the next frame; the new places are wanted now.
void polish_tree(QQuickItem* item);

}  // namespace varo_desktop
