// The window's views on their own, without varo: the root QML given the
// properties the Shell publishes, checked for what each state draws and
// for the actions its controls send back.
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QVariantList>
#include <QVariantMap>
#include <QtTest/QtTest>

// One window serves the whole run. Tests play the Shell's part: they set properties on the root,
// wait for the named items to appear, and read the act and navClicked signals the controls send.
// Qt Test runs the private slots in the order they are declared, and a property set by one test is
// still set in the next, which is why many tests end by putting the page, dialog or notice back.
class ViewsTest : public QObject {
  Q_OBJECT
  QQmlApplicationEngine engine_;
  QQuickWindow* w_ = nullptr;

  // Searches depth first and gives the first match. A hidden item cuts off its whole subtree,
  // while an item of zero width is passed over but its children are still searched. Null therefore
  // means not on screen, which the tests use to assert absence.
  static QQuickItem* find(QQuickItem* item, const QString& name) {
    if (!item || !item->isVisible()) return nullptr;
    if (item->objectName() == name && item->width() > 0) return item;
    for (QQuickItem* c : item->childItems())
      if (auto* f = find(c, name)) return f;
    return nullptr;
  }
  QQuickItem* shown(const QString& name) { return find(w_->contentItem(), name); }
  // QML creates and lays out items as events are processed, so a new state is polled for up to 3 s
  // instead of being looked up once.
  bool waits_for(const QString& name) {
    return QTest::qWaitFor([&] { return shown(name) != nullptr; }, 3000);
  }
  // A file that cannot be opened gives an empty string, so a wrong path shows up later as an icon
  // that does not appear.
  static QString svg_of(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // toMap gives a copy, so the changed map has to be written back whole. The slots of the other
  // pages are kept.
  void set_load(const QString& name, const QVariantMap& slot) {
    auto loads = w_->property("loads").toMap();
    loads[name] = slot;
    w_->setProperty("loads", loads);
  }
  // Presses the centre of the item in scene coordinates: an item 100 by 40 placed at (20, 10) is
  // clicked at (70, 30). A missing item marks the test as failed, but QVERIFY2 returns from this
  // helper alone and the caller runs on.
  void click(const QString& name) {
    QQuickItem* item = shown(name);
    QVERIFY2(item, qPrintable(name));
    QTest::mouseClick(w_, Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }

 private slots:
  // Qt Test calls this once before the tests.
  void initTestCase() {
    engine_.load(QUrl(QStringLiteral("qrc:/main.qml")));
    // A QML file that fails to load throws nothing; it shows as an empty list of root objects.
    QVERIFY(!engine_.rootObjects().isEmpty());
    w_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
    QVERIFY(w_);
    w_->setProperty("phase", "signedIn");
    w_->resize(1200, 800);
    w_->show();
    // Clicks and focus need a window that is really on screen, so the tests wait for its exposure.
    QVERIFY(QTest::qWaitForWindowExposed(w_));
  }

  // Walks the materials page through no library, loading, failed, loaded and empty. It has to stay
  // ahead of the tests that set libraryPath, because the first step relies on no library having
  // been set.
  void pageStatesDrawWhatTheirLoadHolds() {
    w_->setProperty("page", 3);
    // Without a library nothing loads, and the page says why.
    QVERIFY(waits_for("no-library"));
    w_->setProperty("libraryPath", "/l");
    set_load("materials", {{"state", "loading"}});
    QVERIFY(waits_for("loading"));
    QCOMPARE(shown("loading")->property("text").toString(), QString("正在读库…"));
    // Absence is checked after a wait for something in the same state, so it is the new state that
    // is being looked at.
    QVERIFY(!shown("library-retry"));
    set_load("materials", {{"state", "failed"}, {"error", "操作未完成，请重试"}});
    QVERIFY(waits_for("library-retry"));
    QVERIFY(!shown("loading"));
    QSignalSpy acts(w_, SIGNAL(act(QString, QString)));
    click("library-retry");
    QCOMPARE(acts.count(), 1);
    QCOMPARE(acts.at(0).at(0).toString(), QString("library-retry"));
    // Builds one row of the list. The tile with index 1 is marked failed, so the click on
    // doc-tile-1 below also shows that a failed tile still reacts.
    auto tile = [](int i, const char* title, const char* path) {
      return QVariantMap{{"index", i},   {"title", title},        {"summary", "PDF · 3 页"},
                         {"byline", ""}, {"time", "12-19 10:00"}, {"version", ""},
                         {"more", 0},    {"failed", i == 1},      {"path", path}};
    };
    QVariantList members{tile(0, "甲", "a/a.md"), tile(1, "乙", "b/b.md")};
    QVariantList chips{QVariantMap{{"label", "全部"}, {"kind", -1}, {"count", 2}, {"chosen", true}},
                       QVariantMap{{"label", "PDF"}, {"kind", 0}, {"count", 2}, {"chosen", false}}};
    QVariantMap view{{"total", 2},
                     {"page", 1},
                     {"pages", 1},
                     {"chips", chips},
                     {"groups", QVariantList{QVariantMap{
                                    {"key", QVariant()}, {"title", ""}, {"count", 2}, {"members", members}}}},
                     {"empty_library", false},
                     {"problem", ""}};
    set_load("materials", {{"state", "loaded"}, {"view", view}});
    QVERIFY(waits_for("doc-tile-1"));
    QVERIFY(shown("chip-PDF"));
    QVERIFY(shown("lib-arrange"));
    QVERIFY(!shown("lib-pages"));  // one page: no pager
    // The pointer's marks of the rows it passes are told apart from clicks.
    int marks = 0;
    auto drop_marks = [&] {
      // Goes from the back, since removing an entry shifts the ones after it.
      for (qsizetype i = acts.size() - 1; i >= 0; --i)
        if (acts.at(i).at(0).toString().startsWith("lib-mark-")) {
          acts.removeAt(i);
          ++marks;
        }
    };
    click("doc-tile-1");
    drop_marks();
    QVERIFY(marks > 0);
    // Entry 0 is the library-retry from above; the press and the click on the tile add entries 1
    // and 2.
    QCOMPARE(acts.count(), 3);
    // The press fetches the record ahead; the click goes to the Shell with
    // the row, which opens it unless pick mode takes it.
    QCOMPARE(acts.at(1).at(0).toString(), QString("biblio-prefetch"));
    QCOMPARE(acts.at(1).at(1).toString(), QString("b/b.md"));
    QCOMPARE(acts.at(2).at(0).toString(), QString("tile-click"));
    // The argument is the row as JSON text, of which the path alone is checked.
    QVERIFY(acts.at(2).at(1).toString().contains("\"path\":\"b/b.md\""));
    // With a modifier held the press picks rather than opens: nothing fetched.
    {
      QQuickItem* t0 = shown("doc-tile-0");
      QVERIFY(t0);
      QTest::mouseClick(w_, Qt::LeftButton, Qt::ControlModifier,
                        t0->mapToScene(QPointF(t0->width() / 2, t0->height() / 2)).toPoint());
      drop_marks();
      // One more entry and not two: the click arrived without a prefetch before it.
      QCOMPARE(acts.count(), 4);
      QCOMPARE(acts.at(3).at(0).toString(), QString("tile-click"));
      // Taken out again so that the chip and list clicks below land on entries 3 and 4.
      acts.removeLast();
    }
    click("chip-PDF");
    drop_marks();
    QCOMPARE(acts.at(3).at(0).toString(), QString("lib-chip"));
    // The argument is the chip's kind, 0 for PDF, sent as text.
    QCOMPARE(acts.at(3).at(1).toString(), QString("0"));
    click("lib-view-list");
    drop_marks();
    QCOMPARE(acts.at(4).at(0).toString(), QString("lib-view"));
    QCOMPARE(acts.at(4).at(1).toString(), QString("1"));
    // A library with nothing in it shows the way to Import instead.
    view["empty_library"] = true;
    view["groups"] = QVariantList{};
    // The slot holds its own copy of the view, so the edits above reach the page by publishing it
    // again.
    set_load("materials", {{"state", "loaded"}, {"view", view}});
    QVERIFY(waits_for("empty-go-import"));
    QVERIFY(!shown("lib-filter-bar"));
  }

  // Checks the tabs and the general section, then moves to the AI section and presses its engine
  // buttons, and ends on the section with the version line.
  void settingsSectionsAndTheEngineSwitch() {
    w_->setProperty("page", 9);
    w_->setProperty("settingsSection", 0);
    QVERIFY(waits_for("settings-system"));
    for (const char* name :
         {"settings-通用", "settings-偏好", "settings-引用", "settings-插件", "settings-AI", "settings-关于",
          "mb-on", "mb-off", "ap-light", "ap-dark", "ap-sys"})
      QVERIFY2(shown(name), name);
    QSignalSpy acts(w_, SIGNAL(act(QString, QString)));
    click("settings-AI");
    QCOMPARE(acts.at(0).at(0).toString(), QString("settings-section"));
    // Sections count from 0 in the order of the names above, so AI is 4 and 关于 is 5.
    QCOMPARE(acts.at(0).at(1).toString(), QString("4"));
    // The test publishes the new section itself, as the click is merely a request to the Shell.
    w_->setProperty("settingsSection", 4);
    // detect follows selected, so the chosen cloud card gets a detect button and the local card
    // gets none.
    auto card = [](const char* side, bool selected, const char* status) {
      return QVariantMap{{"side", side},    {"title", side},      {"selected", selected},  {"status", status},
                         {"tone", "faint"}, {"detect", selected}, {"detectEnabled", true}, {"wayId", ""},
                         {"wayLabel", ""},  {"wayEnabled", false}};
    };
    // The confirmation is already part of this map, so its OK button is on screen together with
    // the cards.
    w_->setProperty(
        "engineSection",
        QVariantMap{{"summary", "正在用：云端引擎"},
                    {"description", "云端处理，节省本地算力。"},
                    {"cards", QVariantList{card("cloud", true, "未检测"), card("local", false, "")}},
                    {"message", ""},
                    {"retry", false},
                    {"confirm", QVariantMap{{"first", "即将改用本地引擎"}, {"second", ""}, {"ok", true}}}});
    QVERIFY(waits_for("engine-summary"));
    QCOMPARE(shown("engine-summary")->property("text").toString(), QString("正在用：云端引擎"));
    QVERIFY(shown("engine-detect-cloud"));
    QVERIFY(!shown("engine-detect-local"));
    click("engine-pick-local");
    QCOMPARE(acts.last().at(0).toString(), QString("engine-pick-local"));
    click("engine-switch-ok");
    QCOMPARE(acts.last().at(0).toString(), QString("engine-switch-ok"));
    QVERIFY(!shown("settings-system"));
    w_->setProperty("settingsSection", 5);
    QVERIFY(waits_for("version-line"));
  }

  // Publishes the home view as preparing, empty, filled and failed in turn. The recent entry is in
  // the data from the start, so its absence in the first two states comes from the flags and not
  // from missing rows.
  void homeShowsItsWayInAndWhatTheLibraryHolds() {
    w_->setProperty("page", 1);
    QVariantList recent{
        QVariantMap{{"title", "甲"}, {"source", "PDF"}, {"when", "打开 12-19 10:00"}, {"path", "a/a.md"}}};
    QVariantMap view{{"overview", ""},
                     {"preparing", "正在准备库（3,400 / 12,500）"},
                     {"empty", false},
                     {"recent", recent},
                     {"interests", QVariantList{}}};
    set_load("home", {{"state", "loaded"}, {"view", view}});
    QVERIFY(waits_for("home-preparing"));
    // An empty overview is drawn with a dash in place of each count.
    QCOMPARE(shown("home-overview")->property("text").toString(), QString("素材 — · 卡片 — · 专题 —"));
    QVERIFY(!shown("home-recent-0"));  // nothing else while the library is prepared
    view["preparing"] = "";
    view["empty"] = true;
    set_load("home", {{"state", "loaded"}, {"view", view}});
    QVERIFY(waits_for("home-start"));
    QVERIFY(!shown("home-recent-0"));
    view["empty"] = false;
    view["overview"] = "素材 1 · 卡片 0 · 专题 0";
    view["interests"] = QVariantList{QVariantMap{{"title", "量子"}, {"count", 2}}};
    set_load("home", {{"state", "loaded"}, {"view", view}});
    QVERIFY(waits_for("home-recent-0"));
    QSignalSpy nav(w_, SIGNAL(navClicked(int)));
    QSignalSpy acts(w_, SIGNAL(act(QString, QString)));
    // This step leaves through navClicked with a page number, while the interest further down
    // leaves through act with its title.
    click("home-step-cards");
    QCOMPARE(nav.count(), 1);
    QCOMPARE(nav.at(0).at(0).toInt(), 5);
    // Puts the home page back, whether or not the click moved the window off it.
    w_->setProperty("page", 1);
    QVERIFY(waits_for("home-interest-0"));
    click("home-interest-0");
    QCOMPARE(acts.last().at(0).toString(), QString("home-interest"));
    QCOMPARE(acts.last().at(1).toString(), QString("量子"));
    // The failed slot carries no view, so what is still drawn cannot depend on loaded data.
    set_load("home", {{"state", "failed"}, {"error", "超时"}});
    QVERIFY(waits_for("home-retry"));
    QVERIFY(shown("home-step-import"));  // the ways in stay
  }

  // The same empty list reads differently with and without a filter: without one the page explains
  // how topics come about and offers a retry, with one it names the text that was not found.
  void topicsEmptyStateAndNotFound() {
    w_->setProperty("page", 6);
    w_->setProperty("topicsEmptyHint", "专题由素材做成。暂时确认不了能否做专题，点「重试」再问一次。");
    w_->setProperty("topicsEmptyRetry", true);
    set_load("topics", {{"state", "loaded"}, {"view", QVariantMap{{"total", 0}, {"unreadable_count", 0}}}});
    QVERIFY(waits_for("topics-empty"));
    QVERIFY(shown("topics-empty-retry"));
    // The load is left as it is; the filter alone turns the empty state into the not-found line.
    w_->setProperty("topicsFilter", "量子");
    QVERIFY(waits_for("topics-not-found"));
    QVERIFY(!shown("topics-empty"));
    QCOMPARE(shown("topics-not-found")->property("text").toString(), QString("没有找到「量子」"));
    // Cleared before the failure, and so that the filter does not reach later tests.
    w_->setProperty("topicsFilter", "");
    set_load("topics", {{"state", "failed"}, {"error", "超时"}});
    QVERIFY(waits_for("topics-retry"));
  }

  // The AI dialog's footer and status row follow the panel's state: short
  // of points, 补充点数 stands in for 开始; the local engine's way out shows
  // with the label the state gives it.
  void theAiDialogOffersTopUpAndTheLocalEngineWayOut() {
    w_->setProperty("page", 4);
    QSignalSpy acts(w_, SIGNAL(act(QString, QString)));
    // click is both the object name of the button and the id it must send. go_shown tells whether
    // the start button stands beside it: not in the top-up case, but in both way-out cases.
    struct Case {
      QVariantMap panel;
      const char* click;  // the button the case presses
      bool go_shown;
    } cases[] = {
        {{{"open", true}, {"kind", 0}, {"topUp", true}, {"status", "预扣 12.00 点"}}, "ai-top-up", false},
        {{{"open", true}, {"kind", 0}, {"localWayOut", "打开"}, {"retry", true}}, "ai-local-way-out", true},
        {{{"open", true}, {"kind", 0}, {"localWayOut", "去官网下载"}, {"retry", true}},
         "ai-local-way-out",
         true},
    };
    for (const auto& c : cases) {
      // Replaces the whole map, so topUp from the first case is gone in the second.
      w_->setProperty("aiPanel", c.panel);
      QVERIFY2(waits_for(c.click), c.click);
      QCOMPARE(shown("ai-go") != nullptr, c.go_shown);
      if (c.panel.contains("localWayOut")) {
        QCOMPARE(shown("ai-local-way-out")->property("text").toString(), c.panel["localWayOut"].toString());
        QVERIFY(!shown("ai-top-up"));
      } else {
        QVERIFY(!shown("ai-local-way-out"));
      }
      // The spy lives across the loop and is emptied before each press, so the count of 1 holds
      // for every case.
      acts.clear();
      click(c.click);
      QCOMPARE(acts.count(), 1);
      QCOMPARE(acts.at(0).at(0).toString(), QString(c.click));
    }
    // An empty map closes the panel, and the wait keeps it from covering the next test's page.
    w_->setProperty("aiPanel", QVariantMap{});
    QVERIFY(QTest::qWaitFor([&] { return !shown("ai-panel"); }, 3000));
  }

  // Opens the drawer with one running task, then changes the page and nothing else.
  void theActivityChipAndDrawerStandOnlyOnImport() {
    w_->setProperty("activityOpen", true);
    w_->setProperty("activityChip", "任务 1");
    w_->setProperty("activityCount", 1);
    // The fraction 0.25 agrees with the 3 of 12 in the detail text.
    w_->setProperty("activitySections", QVariantList{QVariantMap{
                                            {"title", "进行中"},
                                            {"items", QVariantList{QVariantMap{{"key", "k"},
                                                                               {"title", "a.pdf"},
                                                                               {"detail", "正在转换…第 3/12"},
                                                                               {"running", true},
                                                                               {"fraction", 0.25}}}}}});
    w_->setProperty("page", 2);
    QVERIFY(waits_for("activity-drawer"));
    QVERIFY(shown("activity-chip"));
    QVERIFY(shown("activity-progress"));
    QVERIFY(!shown("activity-empty"));
    w_->setProperty("page", 1);
    // activityOpen is still true here, so it is the page that hides the drawer and the chip.
    QVERIFY(QTest::qWaitFor([&] { return !shown("activity-drawer") && !shown("activity-chip"); }, 3000));
    w_->setProperty("activityOpen", false);
  }

  // Shows a notice without and then with its action button, and opens a dialog while the notice is
  // still up so that their stacking can be compared.
  void oneDialogOverTheNoticeWithItsButtons() {
    w_->setProperty("page", 1);
    w_->setProperty("notice", "导入好了 1 份");
    w_->setProperty("noticeAction", "");
    QVERIFY(waits_for("notice"));
    QVERIFY(!shown("toast-act"));
    w_->setProperty("noticeAction", "看看");
    QVERIFY(waits_for("toast-act"));
    // The buttons take their object names and the ids they send from cancelId and okId, so the map
    // decides what a press reports.
    w_->setProperty("dialog", QVariantMap{{"kind", "leave"},
                                          {"title", "还有事没做完"},
                                          {"body", "这些还没做完：转换 1 份文件。"},
                                          {"cancelId", "leave-cancel"},
                                          {"cancelLabel", "不退出"},
                                          {"okId", "leave-ok"},
                                          {"okLabel", "仍然退出"},
                                          {"okDanger", true}});
    QVERIFY(waits_for("leave-dialog"));
    QCOMPARE(shown("leave-cancel")->property("text").toString(), QString("不退出"));
    QVERIFY(shown("dialog-overlay")->z() > shown("notice")->z());
    QSignalSpy acts(w_, SIGNAL(act(QString, QString)));
    click("leave-ok");
    QCOMPARE(acts.count(), 1);
    QCOMPARE(acts.at(0).at(0).toString(), QString("leave-ok"));
    // An invalid QVariant takes the dialog away.
    w_->setProperty("dialog", QVariant());
    QVERIFY(QTest::qWaitFor([&] { return !shown("dialog-overlay"); }, 3000));
    w_->setProperty("notice", "");
  }

  // Follows the keyboard focus through two dialogs, one with an input and one without. The search
  // box holds it beforehand and must get it back after both.
  void theDialogTakesTheFocusAndGivesItBack() {
    w_->setProperty("page", 0);
    QVERIFY(waits_for("search-box"));
    shown("search-box")->forceActiveFocus();
    QVERIFY(shown("search-box")->hasActiveFocus());
    // A dialog with an input: the focus goes into its first input.
    w_->setProperty(
        "dialog",
        QVariantMap{
            {"kind", "synth"},
            {"title", "知识综述"},
            {"body", ""},
            {"fields", QVariantList{QVariantMap{{"id", "synth-theme"}, {"label", "主题"}, {"value", ""}}}},
            {"cancelId", "synth-cancel"},
            {"cancelLabel", "取消"}});
    // The field's id becomes the object name of its input, which is how the test finds it.
    QVERIFY(QTest::qWaitFor([&] { return shown("synth-theme") && shown("synth-theme")->hasActiveFocus(); },
                            3000));
    // The same dialog published again leaves the focus where the user put it.
    shown("synth-cancel")->forceActiveFocus();
    // Publishes the same dialog with another body, as happens when an estimate arrives while the
    // user is already in it.
    auto again = w_->property("dialog").toMap();
    again["body"] = "正在估算点数…";
    w_->setProperty("dialog", again);
    // Nothing visible marks that the focus stayed, so a short fixed wait gives a wrong move time
    // to happen.
    QTest::qWait(50);
    QVERIFY(shown("synth-cancel")->hasActiveFocus());
    // The focus has moved twice inside the dialog by now, yet it must return to the item that had
    // it before the dialog opened.
    w_->setProperty("dialog", QVariant());
    // The message names the item that holds the focus instead, or says none.
    QVERIFY2(
        QTest::qWaitFor([&] { return shown("search-box") && shown("search-box")->hasActiveFocus(); }, 3000),
        qPrintable(w_->activeFocusItem() ? w_->activeFocusItem()->objectName() + " " +
                                               w_->activeFocusItem()->metaObject()->className()
                                         : QString("none")));
    // A dialog without inputs gives the root the keys.
    w_->setProperty("dialog", QVariantMap{{"kind", "leave"},
                                          {"title", "还有没存的改动"},
                                          {"body", ""},
                                          {"cancelId", "leave-cancel"},
                                          {"cancelLabel", "不退出"}});
    // The item named shell is the one that receives keys when a dialog has nothing to type into.
    QVERIFY(QTest::qWaitFor([&] { return shown("shell") && shown("shell")->hasActiveFocus(); }, 3000));
    w_->setProperty("dialog", QVariant());
    QVERIFY(QTest::qWaitFor([&] { return shown("search-box")->hasActiveFocus(); }, 3000));
    w_->setProperty("page", 1);
  }

  // Starts with the focus in the search box, clicks beside it and then into it, and checks where
  // the keys go after both clicks.
  void aClickOnEmptySpaceGivesTheRootTheKeys() {
    w_->setProperty("page", 0);
    QVERIFY(waits_for("search-box"));
    QQuickItem* box = shown("search-box");
    box->forceActiveFocus();
    QVERIFY(box->hasActiveFocus());
    // Below the box, where the page draws nothing that takes clicks.
    QPointF below = box->mapToScene(QPointF(box->width() + 40, box->height() / 2));
    // The point lies 40 px past the right edge at half the box's height: for a box 300 wide and 40
    // high it is (340, 20) in the box's own coordinates.
    QTest::mouseClick(w_, Qt::LeftButton, Qt::NoModifier, below.toPoint());
    QVERIFY(QTest::qWaitFor([&] { return shown("shell")->hasActiveFocus(); }, 3000));
    // A click into the box keeps it focused.
    click("search-box");
    QVERIFY(QTest::qWaitFor([&] { return shown("search-box")->hasActiveFocus(); }, 3000));
    w_->setProperty("page", 1);
  }

  // Scrolls the list down, closes and reopens the drawer, and expects the list back at its start.
  void theDrawerOpensAtTheTopOfItsList() {
    QVariantList items;
    // Thirty rows make the list taller than its view, without which there would be nothing to
    // scroll.
    for (int i = 0; i < 30; ++i)
      items << QVariantMap{{"key", QString("k%1").arg(i)},
                           {"title", QString("第 %1 份.pdf").arg(i)},
                           {"detail", "等你处理"},
                           {"waiting", true},
                           {"running", false},
                           {"fraction", 0}};
    w_->setProperty("activitySections", QVariantList{QVariantMap{{"title", "待处理"}, {"items", items}}});
    w_->setProperty("activityScroll", 0);
    w_->setProperty("activityOpen", true);
    w_->setProperty("page", 2);
    QVERIFY(waits_for("activity-list"));
    QQuickItem* list = shown("activity-list");
    // The rows must overflow by more than 300 px, or the position set below would lie past the
    // end. A list 500 high needs over 800 of content.
    QVERIFY(QTest::qWaitFor([&] { return list->property("contentHeight").toDouble() > list->height() + 300; },
                            3000));
    list->setProperty("contentY", 300);  // as a flick of the user leaves it
    w_->setProperty("activityOpen", false);
    QVERIFY(QTest::qWaitFor([&] { return !shown("activity-drawer"); }, 3000));
    w_->setProperty("activityOpen", true);
    QVERIFY(waits_for("activity-list"));
    // Looks the list up again, because reopening the drawer may have created a new item.
    QCOMPARE(shown("activity-list")->property("contentY").toDouble(), 0.0);
    w_->setProperty("activityOpen", false);
    // An empty list of sections keeps these rows out of later tests.
    w_->setProperty("activitySections", QVariantList{});
    w_->setProperty("page", 1);
  }

  // Checks what the page box displays for page 0, then types one page inside the range and one
  // beyond it.
  void thePagerBoxShowsAtLeastOneAndTakesATypedPage() {
    w_->setProperty("libraryPath", "/l");
    w_->setProperty("materialsView", 0);
    // The page is 0 out of 4, a value below the first page, and the box must still read 1.
    set_load("materials",
             {{"state", "loaded"},
              {"view", QVariantMap{{"total", 30}, {"pages", 4}, {"page", 0}, {"groups", QVariantList{}}}}});
    w_->setProperty("page", 3);
    QVERIFY(waits_for("lib-pages-box"));
    QCOMPARE(shown("lib-pages-box")->property("text").toString(), QString("1"));
    QSignalSpy acts(w_, SIGNAL(act(QString, QString)));
    QQuickItem* box = shown("lib-pages-box");
    box->forceActiveFocus();
    // Emptied first: typed after the 1 already there, a 3 could make 13.
    box->setProperty("text", "");
    QTest::keyClick(w_, Qt::Key_3);
    QTest::keyClick(w_, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return acts.count() > 0; }, 3000));
    QCOMPARE(acts.last().at(0).toString(), QString("lib-pages"));
    // The typed number goes out as text, for the Shell to turn the page.
    QCOMPARE(acts.last().at(1).toString(), QString("3"));
    // A page past the last one does not get through the box.
    box->setProperty("text", "");
    QTest::keyClick(w_, Qt::Key_9);
    QTest::keyClick(w_, Qt::Key_Return);
    // No signal is expected, so there is nothing to wait for but time; the last entry must still
    // be the 3 from before.
    QTest::qWait(50);
    QCOMPARE(acts.last().at(1).toString(), QString("3"));
    // Takes the keys away from the box before its page is left.
    shown("shell")->forceActiveFocus();
    // Drops the four-page view from the materials slot so that it does not linger.
    set_load("materials", {{"state", "absent"}});
    w_->setProperty("page", 1);
  }

  // While the library's place is first read, its row says so instead of
  // showing a folder that is not confirmed yet.
  void theLibraryPlaceSaysWhileItIsRead() {
    w_->setProperty("page", 9);
    w_->setProperty("settingsSection", 0);
    w_->setProperty("libraryPath", "/l");
    QVariantMap lib{
        {"gearId", "lib-place-gear"}, {"openId", "lib-place-open"}, {"title", "库"}, {"path", "/l"}};
    // The library's row data is already filled in here, so it is the non-empty line that holds the
    // row back.
    w_->setProperty("placeRows", QVariantMap{{"line", "正在读库…"}, {"hasLibrary", true}, {"library", lib}});
    QVERIFY(waits_for("place-line"));
    QCOMPARE(shown("place-line")->property("text").toString(), QString("正在读库…"));
    QVERIFY(!shown("lib-place"));
    // The same library with an empty line: now the row is drawn and the line is gone.
    w_->setProperty("placeRows", QVariantMap{{"line", ""}, {"hasLibrary", true}, {"library", lib}});
    QVERIFY(waits_for("lib-place"));
    QVERIFY(!shown("place-line"));
  }

  // The priced-work dialog: 420 px at most, a long title cut on one line,
  // the list of inputs only with several.
  void theCostDialogKeepsItsBoxAndCutsItsTitle() {
    w_->setProperty("page", 2);
    w_->setProperty("libraryPath", "/l");
    // Six characters repeated 20 times make 120, far too many for one line of a 420 px dialog.
    const QString header = "识别「" + QString("很长的文件名").repeated(20) + ".pdf」";
    QVariantMap consent{{"header", header},
                        {"notes", "中途可以停止。"},
                        {"costLine", ""},
                        {"balanceLine", ""},
                        {"warnings", QVariantList{}},
                        {"rows", QVariantList{}},
                        {"okLabel", "开始识别"},
                        {"cancelLabel", "取消"},
                        {"okEnabled", true},
                        {"list", QVariantList{QVariantMap{{"name", "a.pdf"}, {"right", "13 页"}},
                                              QVariantMap{{"name", "b.pdf"}, {"right", "无法确认"}}}}};
    // This dialog hangs on the import view and not on the dialog property that the other tests
    // use.
    w_->setProperty("importView", QVariantMap{{"empty", false}, {"consent", consent}});
    QVERIFY(waits_for("consent-dialog"));
    QVERIFY(shown("consent-dialog")->width() <= 420);
    auto* title = shown("dialog-title");
    QVERIFY(title);
    // Truncated together with a line count of 1 means the title was cut and not wrapped.
    QVERIFY(title->property("truncated").toBool());
    QCOMPARE(title->property("lineCount").toInt(), 1);
    QVERIFY(waits_for("dialog-list-right-1"));
    // Rows are numbered from 0, so this is the second file, whose page count is unknown.
    QCOMPARE(shown("dialog-list-right-1")->property("text").toString(), QString("无法确认"));
    // A view without a consent entry closes the dialog.
    w_->setProperty("importView", QVariantMap{{"empty", true}});
    QVERIFY(QTest::qWaitFor([&] { return !shown("consent-dialog"); }, 3000));
    w_->setProperty("page", 9);
  }

  // Checks a banner with its button first, then the navigation rail with one entry that has an
  // icon and one that has none.
  void bannersAndTheRail() {
    w_->setProperty(
        "banners",
        QVariantList{QVariantMap{
            {"id", "safe-mode"},
            {"text", "上次没能正常打开，这次先只开主要功能。"},
            {"actions", QVariantList{QVariantMap{{"id", "safe-mode-open-all"}, {"label", "全部打开"}}}}}});
    // The banner is found by the id in its map, and its button by the id of the action.
    QVERIFY(waits_for("safe-mode"));
    QSignalSpy acts(w_, SIGNAL(act(QString, QString)));
    click("safe-mode-open-all");
    QCOMPARE(acts.count(), 1);
    QCOMPARE(acts.at(0).at(0).toString(), QString("safe-mode-open-all"));
    w_->setProperty("banners", QVariantList{});
    QVERIFY(QTest::qWaitFor([&] { return !shown("safe-mode"); }, 3000));
    // The home row leaves out svg and the library row carries the icon's source text; the checks
    // below depend on this difference.
    w_->setProperty("navRows", QVariantList{QVariantMap{{"label", "首页"},
                                                        {"page", 1},
                                                        {"id", "nav-home"},
                                                        {"active", true},
                                                        {"sep", false},
                                                        {"glyph", "⌂"},
                                                        {"tip", ""}},
                                            QVariantMap{{"label", "素材"},
                                                        {"page", 3},
                                                        {"id", "nav-library"},
                                                        {"active", false},
                                                        {"sep", true},
                                                        {"glyph", "▤"},
                                                        {"svg", svg_of(":/icons/library-big.svg")},
                                                        {"tip", ""}}});
    QVERIFY(waits_for("nav-library"));
    // The entry with its line icon draws the icon, the other its glyph; the
    // mark of the program is its own picture.
    QVERIFY(QTest::qWaitFor(
        [&] {
          // Status 1 is Image.Ready in QML. An image may still be loading when its item appears,
          // so the status is polled too.
          return shown("nav-library-icon") && shown("nav-library-icon")->property("status").toInt() == 1;
        },
        3000));
    QVERIFY(!shown("nav-home-icon"));
    QVERIFY(QTest::qWaitFor(
        [&] { return shown("app-icon") && shown("app-icon")->property("status").toInt() == 1; }, 3000));
    QSignalSpy nav(w_, SIGNAL(navClicked(int)));
    click("nav-library");
    QCOMPARE(nav.count(), 1);
    // The signal carries the page number of the row, 3, and not its position in the rail.
    QCOMPARE(nav.at(0).at(0).toInt(), 3);
    // The account entry is not among the published rows but is on the rail all the same, and it
    // leads to page 10. Its signal is the second on this spy.
    click("nav-account");
    QCOMPARE(nav.at(1).at(0).toInt(), 10);
  }

  // 导出 and 加工 held back still open: the menu's first line says why and
  // nothing in it can be chosen.
  void refusedDocumentMenusSayWhy() {
    w_->setProperty("page", 4);
    set_load("document", QVariantMap{{"state", "loaded"}, {"view", QVariantMap{{"title", "甲"}}}});
    // The menu opens with a label giving the reason and a separator; the six formats are added
    // after these two.
    QVariantList off{QVariantMap{{"id", ""},
                                 {"label", "有了正文才能导出"},
                                 {"enabled", false},
                                 {"separator", false},
                                 {"labelOnly", true},
                                 {"checkable", false},
                                 {"checked", false},
                                 {"arg", ""},
                                 {"sub", QVariantList{}}},
                     QVariantMap{{"id", ""},
                                 {"label", ""},
                                 {"enabled", false},
                                 {"separator", true},
                                 {"labelOnly", false},
                                 {"checkable", false},
                                 {"checked", false},
                                 {"arg", ""},
                                 {"sub", QVariantList{}}}};
    // The argument is the list's size before the row is added, less the two rows at the top, so
    // the formats get 0 to 5. With the id it makes the names doc-export-off-0 to doc-export-off-5
    // looked up below.
    for (const char* f : {"PDF", "Word", "EPUB", "HTML", "公众号", "Markdown + 图片"})
      off << QVariantMap{{"id", "doc-export-off"}, {"label", f},
                         {"enabled", false},       {"separator", false},
                         {"labelOnly", false},     {"checkable", false},
                         {"checked", false},       {"arg", QString::number(off.size() - 2)},
                         {"sub", QVariantList{}}};
    // Both refusals are set at once, so the two menus can be checked one after the other without
    // publishing again.
    w_->setProperty("docActions", QVariantMap{{"exportRefusal", "有了正文才能导出"},
                                              {"exportUnavailable", off},
                                              {"processRefusal", "这一份正在处理，做完再来"},
                                              {"reconvertOffered", true},
                                              {"reconvertBlocked", true}});
    QVERIFY(waits_for("doc-export"));
    click("doc-export");
    QVERIFY(waits_for("doc-export-off-5"));
    QCOMPARE(shown("doc-export-off-0")->property("text").toString(), QString("PDF"));
    for (int i = 0; i < 6; ++i)
      QVERIFY(!shown("doc-export-off-" + QString::number(i))->property("enabled").toBool());
    // The open menu is closed, and seen to be closed, before the other button is clicked.
    QTest::keyClick(w_, Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !shown("doc-export-off-5"); }, 3000));
    click("doc-process");
    QVERIFY(waits_for("doc-process-why"));
    QCOMPARE(shown("doc-process-why")->property("text").toString(), QString("这一份正在处理，做完再来"));
    // The entries are found and then seen to be disabled: a refusal greys them out and does not
    // remove them.
    QVERIFY(!shown("doc-process-t2s")->property("enabled").toBool());
    QVERIFY(!shown("doc-process-reconvert")->property("enabled").toBool());
    QTest::keyClick(w_, Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !shown("doc-process-why"); }, 3000));
    // Allowed, the menu has no such line.
    w_->setProperty("docActions", QVariantMap{{"reconvertOffered", false}});
    click("doc-process");
    QVERIFY(waits_for("doc-process-t2s"));
    QVERIFY(shown("doc-process-t2s")->property("enabled").toBool());
    // The new map has no processRefusal, and since it replaced the old one the reason is gone with
    // it.
    QVERIFY(!shown("doc-process-why"));
    QTest::keyClick(w_, Qt::Key_Escape);
  }
};

// Supplies the main function, which creates the application object and runs the slots. The moc
// include below it is needed because a class with Q_OBJECT is defined in a source file and not in
// a header.
QTEST_MAIN(ViewsTest)
#include "views_test.moc"
