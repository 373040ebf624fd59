/*
 * Turns a list of menu entries into a native menu on a system tray icon and keeps the two in step.
 * refresh records the newest entries even while no icon is shown, and sync builds the menu from
 * that record, so either may be called first. items_ runs parallel to model_, which lets a changed
 * entry find its action by position.
 */
#include "desktop/app/tray_window.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace varo_desktop {

namespace {

// The mark: a rounded square with a "v" cut out, in one colour whose shape is
// its alpha, tinted #2E8079.
QIcon mark() {
  QImage img(36, 36, QImage::Format_RGBA8888);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2E, 0x80, 0x79));
  p.drawRoundedRect(QRectF(2, 2, 32, 32), 8, 8);
  // Clear mode erases what the pen covers, so the black pen leaves transparency and not a colour.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  QPen cut(Qt::black, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(cut);
  p.drawPolyline(QPolygonF({QPointF(11, 12), QPointF(18, 25), QPointF(25, 12)}));
  p.end();
  return QIcon(QPixmap::fromImage(img));
}

}  // namespace

std::vector<TrayWindow::Native> TrayWindow::build_into(QMenu* menu,
                                                       const std::vector<tray::TrayMenuEntry>& entries) {
  using K = tray::TrayMenuEntry::Kind;
  std::vector<Native> out;
  for (const auto& e : entries) {
    if (e.kind == K::Separator) {
      // A separator takes a slot too, or the entries after it would sit at the wrong index.
      out.push_back({menu->addSeparator(), nullptr});
    } else if (e.kind == K::Submenu) {
      QMenu* sub = menu->addMenu(QString::fromStdString(e.text));
      // The children's handles are dropped, since refresh rebuilds a submenu's contents as a
      // whole.
      build_into(sub, e.children);
      out.push_back({sub->menuAction(), sub});
    } else {
      QAction* a = menu->addAction(QString::fromStdString(e.text));
      a->setEnabled(e.enabled);
      std::string id = e.id ? tray::tray_command_id(*e.id) : "";
      a->setObjectName(QString::fromStdString(id));
      // on_command is read at the click, so it may be set after the menu is built; an id that does
      // not parse does nothing.
      connect(a, &QAction::triggered, this, [this, id] {
        if (auto c = tray::tray_command_parse(id); c && on_command) on_command(*c);
      });
      out.push_back({a, nullptr});
    }
  }
  return out;
}

void TrayWindow::sync(bool wanted) {
  wanted = wanted && QSystemTrayIcon::isSystemTrayAvailable();
  if (!wanted) {
    // The icon goes first because it points at the menu without owning it. model_ stays, so a
    // later sync can build the menu again.
    icon_.reset();
    menu_.reset();
    items_.clear();
    return;
  }
  if (icon_) return;
  menu_ = std::make_unique<QMenu>();
  menu_->setObjectName("tray-menu");
  items_ = build_into(menu_.get(), model_);
  icon_ = std::make_unique<QSystemTrayIcon>(mark());
  icon_->setToolTip("varo");
  icon_->setContextMenu(menu_.get());
  connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger && on_click) on_click();
  });
  icon_->show();
}

void TrayWindow::refresh(const std::vector<tray::TrayMenuEntry>& model) {
  if (model == model_) return;
  bool same_shape = model.size() == model_.size() && items_.size() == model.size();
  // Item, Separator against Item, Item is another shape, though both have two entries.
  for (size_t i = 0; same_shape && i < model.size(); ++i) same_shape = model[i].kind == model_[i].kind;
  if (!menu_) {
    model_ = model;
    return;
  }
  if (!same_shape) {
    // Another shape: a new menu in place of the old one.
    auto fresh = std::make_unique<QMenu>();
    fresh->setObjectName("tray-menu");
    model_ = model;
    auto items = build_into(fresh.get(), model_);
    // The icon moves to the new menu before the assignment below destroys the old one.
    if (icon_) icon_->setContextMenu(fresh.get());
    menu_ = std::move(fresh);
    items_ = std::move(items);
    return;
  }
  for (size_t i = 0; i < model.size(); ++i) {
    if (model[i] == model_[i]) continue;
    const Native& n = items_[i];
    if (model[i].kind == tray::TrayMenuEntry::Kind::Item) {
      n.action->setText(QString::fromStdString(model[i].text));
      n.action->setEnabled(model[i].enabled);
    } else if (model[i].kind == tray::TrayMenuEntry::Kind::Submenu && n.sub) {
      n.sub->setTitle(QString::fromStdString(model[i].text));
      n.sub->clear();
      build_into(n.sub, model[i].children);
    }
  }
  model_ = model;
}

}  // namespace varo_desktop
