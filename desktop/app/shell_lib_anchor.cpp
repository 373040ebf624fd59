// The Materials tiles and list rows keep their place across a reload of
// the same list: the positions are read from the page before the new
// answer is drawn and again once it is laid out, and the page is scrolled
// by the difference the anchor rule gives.
#include <QQuickItem>

#include <algorithm>

#include "desktop/app/quick_tree.h"
#include "desktop/app/shell_window.h"

namespace varo_desktop {

QQuickItem* find_named(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* c : item->childItems())
    if (auto* f = find_named(c, name)) return f;
  return nullptr;
}

void polish_tree(QQuickItem* item) {
  for (QQuickItem* c : item->childItems()) polish_tree(c);
  item->ensurePolished();
}

namespace {

bool tile_name(const QString& n) {
  static const QString kPrefix = "doc-tile-";
  if (!n.startsWith(kPrefix) || n.size() == kPrefix.size()) return false;
  for (qsizetype i = kPrefix.size(); i < n.size(); ++i)
    if (!n[i].isDigit()) return false;
  return true;
}

// The tiles shown, in drawing order, with their tops inside the grid.
void collect_tiles(QQuickItem* item, QQuickItem* grid, std::vector<shell::view::RowSlot>& out) {
  if (!item->isVisible()) return;
  if (tile_name(item->objectName())) {
    QPointF at = item->mapToItem(grid, QPointF(0, 0));
    out.push_back({item->property("tilePath").toString().toStdString(), static_cast<float>(at.y()),
                   static_cast<float>(item->height())});
    return;
  }
  for (QQuickItem* c : item->childItems()) collect_tiles(c, grid, out);
}

}  // namespace

void ShellWindow::materials_anchor_capture(const MaterialsShown& shown) {
  materials_anchor_.reset();
  const bool same = materials_shown_ && *materials_shown_ == shown;
  materials_shown_ = shown;
  // Only a reload of the same list on screen, in the tile view, keeps a place.
  if (!same || s_.page != Page::Materials || !w_->contentItem()) return;
  auto* main = find_named(w_->contentItem(), "main");
  auto* grid = find_named(w_->contentItem(), "materials-grid");
  if (!main || !grid || !grid->isVisible()) return;
  auto* content = main->property("contentItem").value<QQuickItem*>();
  if (!content) return;
  MaterialsAnchor a;
  a.scroll = static_cast<float>(main->property("contentY").toReal());
  a.list_top = static_cast<float>(grid->mapToItem(content, QPointF(0, 0)).y());
  collect_tiles(grid, grid, a.old_rows);
  if (a.old_rows.empty() || a.scroll <= a.list_top) return;  // the list's top is in view
  materials_anchor_ = std::move(a);
}

void ShellWindow::materials_anchor_apply() {
  if (!materials_anchor_) return;
  MaterialsAnchor a = std::move(*materials_anchor_);
  materials_anchor_.reset();
  auto* main = find_named(w_->contentItem(), "main");
  auto* grid = find_named(w_->contentItem(), "materials-grid");
  if (!main || !grid || !grid->isVisible()) return;
  auto* content = main->property("contentItem").value<QQuickItem*>();
  if (!content) return;
  polish_tree(content);
  std::vector<shell::view::RowSlot> now;
  collect_tiles(grid, grid, now);
  if (now.empty()) return;
  // New tops in the old list's frame: a line above the list that came or
  // went moves the list itself, which counts like rows above the anchor.
  const float moved = static_cast<float>(grid->mapToItem(content, QPointF(0, 0)).y()) - a.list_top;
  for (auto& r : now) r.top += moved;
  auto y = shell::view::lib_slots_anchor(a.old_rows, now, {true, a.list_top, 0}, a.scroll, true);
  if (!y) return;
  main->setProperty("contentY", static_cast<qreal>(*y));
  s_.scrolls[Page::Materials] = *y;
  w_->setProperty("pageScroll", static_cast<double>(*y));
}

namespace {

// The list view's rows on screen, in list order, with their tops in the
// list's own content (from its origin) and their old indexes.
struct ShownRow {
  shell::view::RowSlot slot;
  int index = 0;
};
std::vector<ShownRow> shown_rows(QQuickItem* list) {
  std::vector<ShownRow> out;
  auto* content = list->property("contentItem").value<QQuickItem*>();
  if (!content) return out;
  const qreal origin = list->property("originY").toReal();
  static const QString kPrefix = "lib-row-";
  for (QQuickItem* c : content->childItems()) {
    const QString n = c->objectName();
    if (!c->isVisible() || !n.startsWith(kPrefix)) continue;
    bool ok = false;
    int index = n.mid(kPrefix.size()).toInt(&ok);
    const std::string path = c->property("path").toString().toStdString();
    if (!ok || path.empty()) continue;  // a row still being read holds no place
    out.push_back({{path, static_cast<float>(c->y() - origin), static_cast<float>(c->height())}, index});
  }
  std::sort(out.begin(), out.end(),
            [](const ShownRow& a, const ShownRow& b) { return a.slot.top < b.slot.top; });
  return out;
}

}  // namespace

void ShellWindow::materials_list_anchor_capture() {
  // A reload on top of one whose rows are not back yet: the place the user
  // had is the one still waiting, not the emptied list on screen.
  if (list_anchor_) return;
  if (s_.page != Page::Materials || !w_->contentItem()) return;
  auto* list = find_named(w_->contentItem(), "materials-rows");
  if (!list || !list->isVisible()) return;
  auto shown = shown_rows(list);
  std::vector<shell::view::RowSlot> tops;
  for (const auto& r : shown) tops.push_back(r.slot);
  const float scroll =
      static_cast<float>(list->property("contentY").toReal() - list->property("originY").toReal());
  auto start = shell::view::lib_slots_anchor_start(tops, {true, 0, 0}, scroll);
  if (!start) return;  // the list's top is in view: nothing to keep
  ListAnchor a;
  a.rows.assign(tops.begin() + static_cast<std::ptrdiff_t>(*start), tops.end());
  a.scroll = scroll;
  a.want_row = shown[*start].index;
  list_anchor_ = std::move(a);
}

void ShellWindow::materials_list_anchor_apply() {
  if (!list_anchor_ || !w_->contentItem()) return;
  auto* list = find_named(w_->contentItem(), "materials-rows");
  if (!list || !list->isVisible() || s_.page != Page::Materials) {
    list_anchor_.reset();
    return;
  }
  // The first row of the anchor line onward that is still in the list.
  std::optional<int> at;
  const shell::view::RowSlot* was = nullptr;
  for (const auto& r : list_anchor_->rows)
    if ((at = materials_model_->row_of(r.path))) {
      was = &r;
      break;
    }
  if (!at) {
    // Not among the pages read so far: wait for the anchor's own page,
    // and give up once it is in and none of the rows is there.
    if (materials_model_->row_held(list_anchor_->want_row)) list_anchor_.reset();
    return;
  }
  const float old_top = was->top, scroll = list_anchor_->scroll;
  list_anchor_.reset();
  QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, *at),
                            Q_ARG(int, 0));  // ListView.Beginning
  QQuickItem* item = nullptr;
  QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, *at));
  if (!item) return;
  const qreal origin = list->property("originY").toReal();
  const float new_top = static_cast<float>(item->y() - origin);
  list->setProperty("contentY", origin + static_cast<qreal>(scroll + (new_top - old_top)));
}

}  // namespace varo_desktop
