#include "desktop/app/probe.h"

#include <QtQuickTest/quicktest.h>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <QtTest/QTest>

#include <functional>

#include <algorithm>
#include <vector>

namespace varo_desktop {

namespace {

// Visible items with an id, in drawing order.
void collect(QQuickItem* item, QJsonArray& out) {
  if (!item || !item->isVisible()) return;
  if (!item->objectName().isEmpty() && item->width() > 0 && item->height() > 0) {
    QPointF p = item->mapToScene(QPointF(0, 0));
    QJsonObject o{{"name", item->objectName()},
                  {"x", p.x()},
                  {"y", p.y()},
                  {"w", item->width()},
                  {"h", item->height()}};
    QVariant text = item->property("text");
    if (!text.isValid()) text = item->property("displayText");  // a choice box shows its choice
    if (text.isValid()) o["text"] = text.toString();
    // A text box tells what it asks for.
    if (QVariant hint = item->property("placeholderText"); hint.isValid()) o["placeholder"] = hint.toString();
    // A chip or toggle tells whether it is chosen.
    if (QVariant checked = item->property("checked"); checked.isValid()) o["checked"] = checked.toBool();
    // A control that takes no clicks says so.
    if (!item->isEnabled()) o["enabled"] = false;
    out.append(o);
  }
  for (QQuickItem* child : item->childItems()) collect(child, out);
}

QQuickItem* find_shown(QQuickItem* item, const QString& name) {
  if (!item || !item->isVisible()) return nullptr;
  if (item->objectName() == name && item->width() > 0) return item;
  for (QQuickItem* child : item->childItems())
    if (auto* f = find_shown(child, name)) return f;
  return nullptr;
}

}  // namespace

WindowProbe::WindowProbe(QQuickWindow* window, QString folder) : w_(window), dir_(std::move(folder)) {
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
  timer_.start(50);
}

void WindowProbe::poll() {
  QDir d(dir_);
  for (const QString& name : d.entryList({"*.cmd"}, QDir::Files, QDir::Name)) {
    QFile f(d.filePath(name));
    if (!f.open(QIODevice::ReadOnly)) continue;
    QString line = QString::fromUtf8(f.readAll()).trimmed();
    f.close();
    f.remove();
    QString answer = run(line);
    QSaveFile out(d.filePath(name.chopped(4) + ".out"));
    if (out.open(QIODevice::WriteOnly)) {
      out.write(answer.toUtf8());
      out.commit();
    }
  }
}

QString WindowProbe::run(const QString& line) {
  QString verb = line.section(' ', 0, 0), rest = line.section(' ', 1);
  // Rows and columns place their children at the next polish, just before a
  // frame is drawn; until then a child just made sits at its parent's corner,
  // over what the page shows there (a tile over the filter box). A person
  // only ever sees laid-out frames: so does the probe, before it reads a
  // place or clicks one. A window that is not shown draws nothing to wait for.
  // A polish still pending after the wait leaves the probe with the frame as it stands.
  if (w_->isExposed()) (void)QTest::qWaitFor([this] { return !QQuickTest::qIsPolishScheduled(w_); }, 2000);
  if (verb == "dump") {
    QJsonArray items;
    collect(w_->contentItem(), items);
    QJsonObject o{{"page", w_->property("page").toInt()},
                  {"phase", w_->property("phase").toString()},
                  {"frames", w_->property("frames").toInt()},
                  {"items", items}};
    // Where typed keys go: the item with the keyboard focus, and whether the
    // window itself takes keys at all.
    QQuickItem* focus = w_->activeFocusItem();
    o["focus"] = focus ? focus->objectName() : QString();
    o["active"] = w_->isActive();
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
  }
  if (verb == "tray" || verb == "trayact") {
    // The tray icon's menu: listed, or one of its items chosen.
    QMenu* menu = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<QMenu*>(w); m && m->objectName() == "tray-menu") menu = m;
    if (!menu) return "no tray";
    std::function<QJsonArray(QMenu*)> list = [&](QMenu* m) {
      QJsonArray out;
      for (QAction* a : m->actions()) {
        QJsonObject o{{"text", a->isSeparator() ? "-" : a->text()},
                      {"id", a->objectName()},
                      {"enabled", a->isEnabled()}};
        if (a->menu()) o["children"] = list(qobject_cast<QMenu*>(a->menu()));
        out.append(o);
      }
      return out;
    };
    if (verb == "tray") return QString::fromUtf8(QJsonDocument(list(menu)).toJson(QJsonDocument::Compact));
    std::function<QAction*(QMenu*)> find = [&](QMenu* m) -> QAction* {
      for (QAction* a : m->actions()) {
        if (a->objectName() == rest) return a;
        if (a->menu())
          if (QAction* f = find(qobject_cast<QMenu*>(a->menu()))) return f;
      }
      return nullptr;
    };
    QAction* a = find(menu);
    if (!a || !a->isEnabled()) return "no " + rest;
    a->trigger();
    return "ok";
  }
  if (verb == "pick") {
    // The next open dialog of the window answers with this path.
    w_->setProperty("probePick", rest);
    return "ok";
  }
  if (verb == "resize") {
    // "resize W H": the window's size, as a user dragging its edge.
    QStringList wh = rest.split(' ');
    if (wh.size() != 2) return "resize W H";
    w_->resize(wh[0].toInt(), wh[1].toInt());
    return "ok";
  }
  if (verb == "act") {
    // "act ID ARG": the window's action as a hand-over from outside the
    // window (the web-clip service's list page) would start it.
    bool ok = QMetaObject::invokeMethod(w_, "act", Q_ARG(QString, rest.section(' ', 0, 0)),
                                        Q_ARG(QString, rest.section(' ', 1)));
    return ok ? "ok" : "no act";
  }
  if (verb == "clipboard") return QGuiApplication::clipboard()->text();  // what a copy left
  if (verb == "shot") return w_->grabWindow().save(rest) ? "ok" : "not saved";
  if (verb == "click") {
    QQuickItem* item = find_shown(w_->contentItem(), rest);
    if (!item) return "no " + rest;
    QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(w_, Qt::LeftButton, Qt::NoModifier, c.toPoint());
    return "ok";
  }
  if (verb == "key") {
    // Shortcuts of the window need it to be the active one.
    if (!w_->isActive()) {
      w_->requestActivate();
      if (!QTest::qWaitForWindowActive(w_, 3000)) return "not active";
    }
    QTest::keySequence(w_, QKeySequence(rest));
    return "ok";
  }
  if (verb == "type") {
    for (QChar c : rest) QTest::sendKeyEvent(QTest::Click, w_, Qt::Key_unknown, QString(c), Qt::NoModifier);
    return "ok";
  }
  if (verb == "reveal") {
    // Scrolls the nearest scrolling area around the element so that it shows.
    QQuickItem* item = find_shown(w_->contentItem(), rest);
    if (!item) return "no " + rest;
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
      if (!p->inherits("QQuickFlickable")) continue;
      QQuickItem* content = p->property("contentItem").value<QQuickItem*>();
      if (!content) break;
      qreal top = item->mapToItem(content, QPointF(0, 0)).y();
      qreal most = std::max<qreal>(0, p->property("contentHeight").toReal() - p->height());
      p->setProperty("contentY", std::clamp<qreal>(top - p->height() / 3, 0, most));
      return "ok";
    }
    return "not in a scrolling area";
  }
  if (verb == "scrollbench") {
    // "scrollbench NAME FRAMES PX": moves the named list PX down on every
    // frame for FRAMES frames and tells the frame intervals, in ms.
    QStringList a = rest.split(' ');
    QQuickItem* list = a.size() == 3 ? find_shown(w_->contentItem(), a[0]) : nullptr;
    if (!list) return "no list";
    int frames = a[1].toInt();
    qreal step = a[2].toDouble();
    std::vector<double> gaps;
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    QEventLoop loop;
    auto c = QObject::connect(w_, &QQuickWindow::frameSwapped, &loop, [&] {
      qint64 now = clock.nsecsElapsed();
      if (last >= 0) gaps.push_back(double(now - last) / 1e6);
      last = now;
      if (static_cast<int>(gaps.size()) >= frames) {
        loop.quit();
        return;
      }
      list->setProperty("contentY", list->property("contentY").toReal() + step);
      w_->update();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    w_->update();
    loop.exec();
    QObject::disconnect(c);
    if (gaps.empty()) return "no frames";
    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    auto at = [&](double q) { return sorted[std::min(sorted.size() - 1, size_t(q * sorted.size()))]; };
    double sum = 0;
    for (double g : gaps) sum += g;
    QJsonObject o{
        {"frames", int(gaps.size())},
        {"mean_ms", sum / gaps.size()},
        {"p50_ms", at(0.5)},
        {"p95_ms", at(0.95)},
        {"max_ms", sorted.back()},
        {"max_at", int(std::max_element(gaps.begin(), gaps.end()) - gaps.begin())},
        {"content_y", list->property("contentY").toReal()},
        {"delegates", list->property("contentItem").value<QQuickItem*>()
                          ? int(list->property("contentItem").value<QQuickItem*>()->childItems().size())
                          : -1}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
  }
  if (verb == "clickpaint") {
    // "clickpaint A B": clicks A and tells the ms until the first frame
    // drawn with B shown.
    QStringList a = rest.split(' ');
    QQuickItem* item = a.size() == 2 ? find_shown(w_->contentItem(), a[0]) : nullptr;
    if (!item) return "no " + rest;
    QElapsedTimer clock;
    QEventLoop loop;
    double ms = -1;
    auto c = QObject::connect(w_, &QQuickWindow::frameSwapped, &loop, [&] {
      if (!find_shown(w_->contentItem(), a[1])) return;
      ms = double(clock.nsecsElapsed()) / 1e6;
      loop.quit();
    });
    QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    clock.start();
    QTest::mouseClick(w_, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    w_->update();
    if (ms < 0) loop.exec();
    QObject::disconnect(c);
    return ms < 0 ? "not shown" : QString::number(ms, 'f', 1);
  }
  if (verb == "textdoc") {
    // "textdoc NAME": what a text element lays out: its plain text and how
    // many headings, list items, tables and pictures its document holds.
    QQuickItem* item = find_shown(w_->contentItem(), rest);
    auto* qdoc = item ? item->property("textDocument").value<QQuickTextDocument*>() : nullptr;
    QTextDocument* doc = qdoc ? qdoc->textDocument() : nullptr;
    if (!doc) return "no " + rest;
    int headings = 0, items = 0, images = 0, tables = 0, bold = 0;
    int marks = 0, current = 0;  // find marks: the shown hit is the stronger one
    QJsonArray image_names;      // where each picture is read from
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      if (b.layout())
        for (const auto& f : b.layout()->formats())
          if (f.format.hasProperty(QTextFormat::BackgroundBrush)) {
            ++marks;
            if (f.format.background().color().alphaF() > 0.3) ++current;
          }
      if (b.blockFormat().headingLevel() > 0) ++headings;
      if (b.textList()) ++items;
      for (auto it = b.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isImageFormat()) {
          ++images;
          image_names.append(it.fragment().charFormat().toImageFormat().name());
        } else if (it.fragment().charFormat().fontWeight() >= QFont::Bold)
          ++bold;
    }
    for (QTextFrame* f : doc->rootFrame()->childFrames())
      if (qobject_cast<QTextTable*>(f)) ++tables;
    QJsonObject o{{"plain", doc->toPlainText()},
                  {"base", item->property("baseUrl").toUrl().toString()},
                  {"headings", headings},
                  {"marks", marks},
                  {"current", current},
                  {"items", items},
                  {"images", images},
                  {"imageNames", image_names},
                  {"tables", tables},
                  {"bold", bold}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
  }
  if (verb == "quit") {
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    return "ok";
  }
  return "unknown " + verb;
}

}  // namespace varo_desktop
