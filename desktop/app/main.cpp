// varo_desktop: settles the data root, the single instance and the
// preferences, then runs the Qt Quick window with the sign-in gate. Every
// operation is a run of `varo`.
#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "desktop/app/gate_window.h"
#include "desktop/app/probe.h"
#include "desktop/app/shell_window.h"
#include "desktop/app/tray_window.h"
#include "desktop/app/updater_window.h"
#include "desktop/app/view_callbacks.h"
#include "desktop/cli/answer_calls.h"
#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "desktop/cli/runners.h"
#include "desktop/clip_watch.h"
#include "desktop/find_bar.h"
#include "desktop/keymap.h"
#include "desktop/leave.h"
#include "desktop/open_files.h"
#include "desktop/prefs.h"
#include "desktop/safe_mode.h"
#include "desktop/services.h"
#include "desktop/shell_state.h"
#include "desktop/startup.h"
#include "desktop/support.h"
#include "desktop/system_open.h"
#include "desktop/upkeep/browser_ext.h"
#include "desktop/webclip/clip_service.h"
#include "desktop/webclip/native_host.h"
#include "libs/platform/child_group.h"
#include "libs/platform/env.h"

namespace fs = std::filesystem;
using namespace varo_desktop;

namespace {

// Runs `job` on the background pool and `done` with its result on the UI
// thread.
template <class T>
void in_background(QObject* ctx, std::function<T()> job, std::function<void(T)> done) {
  QThreadPool::globalInstance()->start([ctx, job = std::move(job), done = std::move(done)] {
    auto result = std::make_shared<T>(job());
    QMetaObject::invokeMethod(
        ctx, [done, result] { done(std::move(*result)); }, Qt::QueuedConnection);
  });
}

}  // namespace

// The gate's and the shell frame's actions reach C++ through these slots.
class GateActions : public QObject {
  Q_OBJECT
 public:
  std::function<void()> on_retry, on_leave_safe_mode, on_go_back, on_notice_action, on_leave_cancel,
      on_leave_ok;
  std::function<void(int)> on_go_to;
  std::function<void(QString)> on_copy, on_find_query;
  std::function<void()> on_find_close, on_find_texts;
  std::function<void(bool)> on_find_step;
  std::function<void()> on_find_open;
 public slots:
  void leaveCancel() {
    if (on_leave_cancel) on_leave_cancel();
  }
  void leaveOk() {
    if (on_leave_ok) on_leave_ok();
  }
  void noticeAction() {
    if (on_notice_action) on_notice_action();
  }
  void retry() {
    if (on_retry) on_retry();
  }
  void leaveSafeMode() {
    if (on_leave_safe_mode) on_leave_safe_mode();
  }
  void goTo(int page) {
    if (on_go_to) on_go_to(page);
  }
  void goBack() {
    if (on_go_back) on_go_back();
  }
  void copyText(QString text) {
    if (on_copy) on_copy(text);
  }
  void findQuery(QString text) {
    if (on_find_query) on_find_query(text);
  }
  void findClose() {
    if (on_find_close) on_find_close();
  }
  void findTexts() {
    if (on_find_texts) on_find_texts();
  }
  void findStep(bool forward) {
    if (on_find_step) on_find_step(forward);
  }
  void findOpen() {
    if (on_find_open) on_find_open();
  }
};

namespace {

// The window's key bindings, taken before the focused element sees the key.
// (Shortcut objects on a Qt Quick window never match under QApplication,
// whose matcher only knows widget windows.)
class KeyFilter : public QObject {
 public:
  struct Binding {
    QKeySequence keys;
    bool not_in_input;  // a text field keeps the key
    std::function<void()> run;
  };
  std::vector<Binding> bindings;
  // The root's plain keys (Escape before the bindings, the rest after).
  std::function<bool(QKeyEvent*)> root;
  // The system's colours changed (a "follow the system" appearance follows).
  std::function<void()> palette_changed;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ApplicationPaletteChange && palette_changed) palette_changed();
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* ke = static_cast<QKeyEvent*>(event);
    QKeySequence pressed(ke->keyCombination());
    QObject* focus = QGuiApplication::focusObject();
    bool in_input = focus && (focus->inherits("QQuickTextInput") || focus->inherits("QQuickTextEdit"));
    const bool esc = ke->key() == Qt::Key_Escape;
    if (esc && root && root(ke)) return true;
    for (const auto& b : bindings)
      if (b.keys.count() == 1 && b.keys[0] == pressed[0] && !(b.not_in_input && in_input)) {
        b.run();
        return true;
      }
    if (!esc && root && root(ke)) return true;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_broken_pipe();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto handover = desktop_prepare(args);
  if (!handover) return 0;  // handed over to the running instance

  QApplication app(argc, argv);
  app.setApplicationName("varo");
  app.setOrganizationName("varo");
  {
    // Chinese texts in a sans face where the system has one.
    QFont f = app.font();
    f.setFamilies({"Noto Sans CJK SC", f.family()});
    app.setFont(f);
  }

  // The in-app start.
  prefs::Store store(handover->preferences, handover->prefs_folder,
                     [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); });
  auto sm = std::make_shared<safe_mode::SafeMode>(safe_mode_install(handover->owned_root));
  // The browsers' registration of varo's native-messaging host, kept in
  // place in the background (safe mode keeps it off).
  webclip::NativeHostRefresh host_refresh(
      [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); },
      [](const fs::path& root, bool check_only) {
        for (const auto& line : webclip::native_host_pass(root, check_only, webclip::host_homes_from_env()))
          std::fprintf(stderr, "%s\n", line.c_str());
      });
  auto clip_host_refresh = [&, sm](uint8_t level) { host_refresh.request(level, sm->on, store.folder()); };
  if (!sm->on) background_parts_start(handover->owned_root);
  clip_host_refresh(2);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [sm] {
    app_quit_hook(*sm);
    // The hook ended every child run; let the background jobs (preference
    // saves among them) finish while the application still exists.
    QThreadPool::globalInstance()->waitForDone(5000);
  });
  replay_leftovers();

  QQmlApplicationEngine engine;
  engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
  auto* window =
      engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  if (!window) {
    app_quit_hook(*sm);  // the window could not open: quit quietly
    return 0;
  }

  auto dark = [&] {
    switch (store.prefs().appearance) {
      case prefs::Appearance::Dark:
        return true;
      case prefs::Appearance::Light:
        return false;
      default:
        // Qt 6.4 has no colour-scheme query: a dark system palette tells.
        return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    }
  };
  window->setProperty("dark", dark());
  window->setProperty("safeMode", sm->on);

  // Placement from the primary display and the remembered size.
  auto display = [&]() -> std::optional<prefs::Rect> {
    QScreen* s = app.primaryScreen();
    if (!s) return std::nullopt;
    QRect g = s->availableGeometry();
    return prefs::Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
  };
  auto first = display();
  auto b = prefs::window_fit_bounds(first, first && first->w > 0 && first->h > 0 ? std::nullopt : display(),
                                    store.prefs());
  window->setMinimumSize(QSize(int(b.min_w), int(b.min_h)));
  window->setGeometry(int(b.x), int(b.y), int(b.w), int(b.h));
  window->show();
  sm->window_opened = true;
  window->requestActivate();

  // Remember a changed size 500 ms after the last change.
  auto resize_gen = std::make_shared<uint64_t>(0);
  auto on_resize = [&, resize_gen] {
    auto st = window->windowStates();
    if (st & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    auto size = prefs::window_size_to_remember(window->width(), window->height());
    uint64_t gen = ++*resize_gen;
    QTimer::singleShot(500, window, [&, gen, size, resize_gen] {
      if (gen != *resize_gen) return;
      if (store.prefs().window == size) return;
      store.update_prefs([size](prefs::DesktopPrefs& p) { p.window = size; });
    });
  };
  QObject::connect(window, &QWindow::widthChanged, window, on_resize);
  QObject::connect(window, &QWindow::heightChanged, window, on_resize);

  // Each time the window becomes the active one, the registration is checked.
  QObject::connect(window, &QWindow::activeChanged, window, [&] {
    if (window->isActive()) clip_host_refresh(1);
  });

  auto show_main_window = [window] {
    window->show();
    window->raise();
    window->requestActivate();
  };

  // Another launch asked us to come forward.
  QTimer wake_watch;
  if (handover->wake_flag) {
    QObject::connect(&wake_watch, &QTimer::timeout, [flag = handover->wake_flag, show_main_window] {
      if (flag->exchange(false)) show_main_window();
    });
    wake_watch.start(150);
  }

  {
    QStringList titles;
    for (int i = 0; i < kPageCount; ++i) titles << QString::fromUtf8(page_title(static_cast<Page>(i)));
    window->setProperty("pageTitles", titles);
  }
  auto signed_in = [&] { return window->property("phase").toString() == "signedIn"; };

  // What the shell knows of its library: the account's library from the
  // gate's answer; whether it is moved or tidied, from the window.
  LibraryWork library_work;

  // Transient notices of the shell; one may carry an action.
  Notice notice;
  auto notice_action = std::make_shared<std::function<void()>>();
  auto show_notice = [&, notice_action](std::string text, std::optional<std::string> action = std::nullopt,
                                        std::function<void()> on_action = {}) {
    auto shown = notice_show(notice, std::move(text), std::move(action));
    *notice_action = std::move(on_action);
    window->setProperty("notice", QString::fromStdString(notice.text));
    window->setProperty("noticeAction", QString::fromStdString(notice.action.value_or("")));
    QTimer::singleShot(shown.clear_after_ms, window, [&, gen = shown.generation] {
      if (notice_expire(notice, gen)) {
        window->setProperty("notice", QString());
        window->setProperty("noticeAction", QString());
      }
    });
  };

  // The shell frame: its pages, loads, banners, drawer and dialogs.
  ShellWindow::Hooks shell_hooks;
  shell_hooks.notice = [&](std::string t) { show_notice(std::move(t)); };
  shell_hooks.notice_with_action = [&](std::string t, std::string action, std::function<void()> on_action) {
    show_notice(std::move(t), std::move(action), std::move(on_action));
  };
  shell_hooks.safe_mode = [sm] { return sm->on; };
  shell_hooks.appearance_now = [&] {
    switch (store.prefs().appearance) {
      case prefs::Appearance::Light:
        return std::string("light");
      case prefs::Appearance::Dark:
        return std::string("dark");
      default:
        return std::string("system");
    }
  };
  shell_hooks.appearance = [&](std::string a) {
    auto v = a == "light"  ? prefs::Appearance::Light
             : a == "dark" ? prefs::Appearance::Dark
                           : prefs::Appearance::System;
    store.update_prefs([v](prefs::DesktopPrefs& p) { p.appearance = v; });
  };
  ShellWindow shell_window(window, shell_hooks);
  shell_window.set_store(&store);
  // The Import page's queue lives under the data root; asking `varo` for it
  // must not hold up the window.
  if (handover->owned_root)
    shell_window.set_data_root(*handover->owned_root);
  else
    in_background<std::optional<fs::path>>(
        &app, [] { return find_data_root().path; },
        [&](std::optional<fs::path> root) {
          if (root) shell_window.set_data_root(*root);
        });

  // Files handed to the desktop wait behind the gate; once the shell shows,
  // they go to the Import page's list and the window comes forward, or wait
  // while the library is busy.
  auto import_list = std::make_shared<QStringList>();
  QTimer drain;
  auto draining = std::make_shared<bool>(false);
  QObject::connect(&drain, &QTimer::timeout, [&, draining] {
    if (*draining) return;
    auto copy = open_files().copy();
    window->setProperty("waitingFiles", int(copy.size()));
    if (copy.empty()) return;
    *draining = true;
    in_background<std::vector<fs::path>>(
        &app, [copy] { return open_files_check(copy); },
        [&, copy, draining](std::vector<fs::path> existing) {
          *draining = false;
          DrainOutcome outcome = !signed_in()       ? DrainOutcome::NoShell
                                 : existing.empty() ? DrainOutcome::NoneExist
                                                    : DrainOutcome::Taken;
          if (outcome == DrainOutcome::Taken) {
            auto snap = open_files().snapshot();
            DeliverHooks hooks;
            hooks.show_main_window = show_main_window;
            hooks.notice = [&](const std::string& t) { show_notice(t); };
            hooks.import_paths = [&](const std::vector<fs::path>& paths) {
              for (const auto& p : paths) {
                QString q = QString::fromStdString(p.string());
                if (!import_list->contains(q)) import_list->append(q);
              }
              shell_window.import_paths(*import_list, false);
              import_list->clear();
              log_or_stderr(handover->owned_root, "导入",
                            "导入页收下 " + std::to_string(paths.size()) + " 个交给桌面的文件");
            };
            // A move or a tidy of the window's holds the files back.
            LibraryWork work = shell_window.library_work();
            work.library = library_work.library;
            outcome = open_files_deliver(work, existing, !snap.notice_shown, snap.overflowed, hooks);
          }
          if (open_files().apply(outcome, copy)) show_main_window();
          window->setProperty("waitingFiles", int(open_files().copy().size()));
        });
  });
  drain.start(150);

  // The sign-in gate settles the account; once it opens the library, the
  // account's answer is read again for the library's folder.
  updater::Updater updates;
  GateWindow gate_window(window, updates);
  QObject::connect(window, SIGNAL(gateAction(QString)), &gate_window, SLOT(act(QString)));
  // Update checks: on request from the 软件更新 row; a copy put there by
  // the installer also checks a minute after start and every four hours.
  UpdaterWindow updater_window(window, updates);
  updater_window.on_change = [&] { gate_window.refresh(); };
  QObject::connect(window, SIGNAL(updateActRequested()), &updater_window, SLOT(act()));
  QTimer update_schedule;
  if (updater::installed_copy_dir(QCoreApplication::applicationDirPath().toStdString())) {
    // Whether the install the last run started took.
    updater_window.detect_failed_install();
    QObject::connect(&update_schedule, &QTimer::timeout, [&] {
      update_schedule.setInterval(4 * 3600 * 1000);
      updater_window.check(false);
    });
    update_schedule.start(60 * 1000);
  }

  auto generation = std::make_shared<uint64_t>(0);
  auto check_account = [&, generation] {
    uint64_t gen = ++*generation;
    window->setProperty("phase", "checking");
    in_background<cli::Result<cli::AccountStatus>>(
        &app, [] { return cli::auth_status_read(cli::new_token()); },
        [&, gen, generation](cli::Result<cli::AccountStatus> r) {
          if (gen != *generation) return;  // a newer check is under way
          if (!r.ok()) {
            window->setProperty("phase", "failed");
            window->setProperty("message", QString::fromStdString(cli::run_error_message(r.error(), 2)));
            gate_window.check_failed(cli::run_error_message(r.error(), 3));
            return;
          }
          library_work.library.reset();
          if (r.value().vault && !r.value().vault->empty()) library_work.library = fs::path(*r.value().vault);
          shell_window.set_library(library_work.library);
          window->setProperty("phase", r.value().logged_in ? "signedIn" : "signedOut");
          if (!r.value().logged_in) return;
          // What the gate hands over: the note of a library left as it was.
          std::optional<shell::HandOver> hand_over;
          if (const auto& texts = gate_window.library_texts(); !texts.empty()) {
            std::string note;
            for (const auto& t : texts) note += (note.empty() ? "" : "\n") + t;
            hand_over = shell::HandOver{note, {}};
          }
          shell_window.shown(std::move(hand_over));
        });
  };
  GateActions actions;
  actions.on_notice_action = [notice_action] {
    if (*notice_action) (*notice_action)();
  };
  QObject::connect(window, SIGNAL(noticeActionRequested()), &actions, SLOT(noticeAction()));
  actions.on_retry = [&] { gate_window.check(); };
  gate_window.on_library_open = check_account;
  actions.on_leave_safe_mode = [&, sm] {
    if (!sm->on) return;
    if (sm->path) safe_mode::startup_record_reset(*sm->path);
    sm->on = false;
    background_parts_start(handover->owned_root);
    clip_host_refresh(2);
    window->setProperty("safeMode", false);
    shell_window.act("refresh", "");
  };
  shell_window.hooks().leave_safe_mode = actions.on_leave_safe_mode;
  actions.on_go_to = [&](int page) {
    if (page < 0 || page >= kPageCount) return;
    shell_window.go_to(static_cast<Page>(page));
  };
  actions.on_go_back = [&] { shell_window.go_back(); };
  actions.on_copy = [&](QString text) {
    if (!clipboard_copy_text(text)) std::fprintf(stderr, "没能放进剪贴板\n");
  };
  QObject::connect(window, SIGNAL(goToRequested(int)), &actions, SLOT(goTo(int)));
  QObject::connect(window, SIGNAL(goBackRequested()), &actions, SLOT(goBack()));
  QObject::connect(window, SIGNAL(copyRequested(QString)), &actions, SLOT(copyText(QString)));
  QObject::connect(window, SIGNAL(retryRequested()), &actions, SLOT(retry()));
  QObject::connect(window, SIGNAL(leaveSafeModeRequested()), &actions, SLOT(leaveSafeMode()));
  gate_window.check();

  // The web-clip service runs while a browser is paired with it; safe mode
  // keeps it off. A failed query leaves it stopped, with a log line.
  webclip::ClipService clip_service;
  // The receiver leaves its port and the extension's list pages here.
  if (handover->owned_root) clip_service.set_clip_dir(*handover->owned_root / "clip");
  auto clip_port = [&] { return store.prefs().clip_port.value_or(webclip::kDefaultClipPort); };
  auto clip_seen = std::make_shared<std::optional<webclip::ClipState>>();
  auto clip_seen_starts = std::make_shared<uint64_t>(0);
  QTimer clip_poll;
  QObject::connect(&clip_poll, &QTimer::timeout, [&, clip_seen, clip_seen_starts] {
    auto st = clip_service.poll();
    // A list page the extension handed over is offered for picking once
    // no dialog or running move holds the window; until then it waits.
    if (shell_window.list_handover_ready())
      if (auto link = clip_service.take_list_page()) shell_window.webclip_take_pending(*link);
    // A start that failed between two polls is still told as a start first.
    if (clip_service.starts() != *clip_seen_starts) {
      *clip_seen_starts = clip_service.starts();
      if (st != webclip::ClipState::Starting)
        log_or_stderr(handover->owned_root, "收藏",
                      webclip::clip_state_text(webclip::ClipState::Starting, clip_service.port(), ""));
      clip_seen->reset();
    }
    if (*clip_seen == st || clip_service.starts() == 0) return;
    *clip_seen = st;
    shell_window.clip_changed();
    log_or_stderr(handover->owned_root, "收藏",
                  webclip::clip_state_text(st, clip_service.port(), clip_service.failure()));
  });
  clip_poll.start(250);
  if (!sm->on) {
    using Paired = cli::Result<std::vector<records::PairedBrowser>>;
    in_background<Paired>(
        &app, [] { return cli::paired_browsers_query(cli::new_token()); },
        [&](Paired r) {
          auto d = cli::clip_start_decision(r);
          if (d.log_line) log_or_stderr(handover->owned_root, "收藏", *d.log_line);
          if (d.start) clip_service.start(clip_port());
        });
  }
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { clip_service.shutdown(2000); });
  // The 插件 section shows the service and drives it.
  shell_window.hooks().clip_case = [&] { return upkeep::clip_case_of(clip_service.state()); };
  shell_window.hooks().clip_start = [&] { clip_service.start(clip_port()); };
  shell_window.hooks().clip_port_apply = [&](const std::string& text) {
    bool refused = false;
    webclip::clip_port_submit(store, text, clip_service, refused);
    return !refused;
  };
  shell_window.hooks().open_url = open_captured_url;
  shell_window.hooks().clip_host_refresh = clip_host_refresh;

  // The browser connection watch: while the shell shows, the paired
  // browsers are asked for from time to time; a browser that has just
  // connected is announced and gets the service running.
  BrowserExtPage ext_page;
  uint64_t ext_generation = 0;
  auto browser_list_request = [&] {
    if (sm->on || !signed_in() || ext_page.request_pending) return;
    uint64_t gen = ++ext_generation;
    ext_page.latest_request = gen;
    ext_page.request_pending = true;
    using Paired = cli::Result<std::vector<records::PairedBrowser>>;
    in_background<Paired>(
        &app, [] { return cli::paired_browsers_query(cli::new_token()); },
        [&, gen](Paired r) {
          WatchContext ctx;
          ctx.told_until = store.prefs().clip_told_until;
          ctx.service_needs_no_start = webclip::clip_state_needs_no_start(clip_service.poll());
          auto fx = browser_answer_apply(ext_page, gen, r, ctx);
          for (const auto& line : fx.stderr_lines) std::fprintf(stderr, "%s\n", line.c_str());
          if (fx.told_until)
            store.update_prefs([v = *fx.told_until](prefs::DesktopPrefs& p) { p.clip_told_until = v; });
          if (fx.start_service) clip_service.start(clip_port());
          if (fx.stop_service) clip_service.stop();
          if (fx.notice) {
            log_or_stderr(handover->owned_root, "收藏", *fx.notice);
            show_notice(*fx.notice);
          }
          if (fx.flush_safari_log) {
            for (const auto& line : ext_page.pending_log) log_or_stderr(handover->owned_root, "Safari", line);
            ext_page.pending_log.clear();
          }
        });
  };
  // Whether the editor 砚笺 is installed, asked in the background each time
  // the shell is built; only the latest check's answer is stored.
  auto writer_generation = std::make_shared<uint64_t>(0);
  auto writer_check = [&, writer_generation] {
    if (sm->on) return;
    uint64_t gen = ++*writer_generation;
    in_background<bool>(
        &app, [] { return editor_installed(); },
        [&, gen, writer_generation](bool installed) {
          prefs::set_writer_installed(store, installed, gen, *writer_generation);
        });
  };
  shell_window.hooks().writer_probe = writer_check;
  // The paired list is read again whenever `paired.json` changes (a browser
  // pairing, a revoke from elsewhere); its time is looked at every 2 s.
  QTimer browser_watch;
  auto paired_seen = std::make_shared<PairedWatch>();
  auto stamp_pending = std::make_shared<bool>(false);
  QObject::connect(&browser_watch, &QTimer::timeout, [&, paired_seen, stamp_pending] {
    auto root = store.folder();
    if (sm->on || !root || *stamp_pending) return;
    *stamp_pending = true;
    in_background<PairedStamp>(
        &app, [root = *root] { return paired_stamp_read(root); },
        [&, paired_seen, stamp_pending](PairedStamp now) {
          *stamp_pending = false;
          if (!paired_watch_pass(*paired_seen, now, ext_page.request_pending)) return;
          browser_list_request();
          shell_window.paired_changed();
        });
  });
  browser_watch.start(2000);
  // The first request as soon as the shell shows.
  auto was_signed_in = std::make_shared<bool>(false);
  QTimer shell_watch;
  QObject::connect(&shell_watch, &QTimer::timeout, [&, was_signed_in] {
    bool now = signed_in();
    if (now && !*was_signed_in) writer_check();
    *was_signed_in = now;
  });
  // The window's opening steps that live here: a shell still up a minute
  // after it was built is a clean start.
  shell_window.hooks().safe_count = [sm] { return safe_mode::shell_built(*sm); };
  shell_window.hooks().startup_settle = [&app, sm](uint64_t held) {
    QTimer::singleShot(safe_mode::kShellHealthMs, &app,
                       [sm, held] { safe_mode::shell_health_check(*sm, held); });
  };
  shell_window.hooks().paired_watch = browser_list_request;
  shell_window.hooks().webclip_pending = [&] {
    if (shell_window.list_handover_ready())
      if (auto link = clip_service.take_list_page()) shell_window.webclip_take_pending(*link);
  };
  shell_watch.start(250);

  // The find bar over the texts the current page shows.
  FindBar find;
  auto find_show = [&] {
    window->setProperty("findOpen", find.open);
    window->setProperty("findCount", QString::fromStdString(find_count_text(find)));
    auto hit = find.current ? std::optional<FindHit>(find.hits[*find.current]) : std::nullopt;
    window->setProperty("findText", hit ? int(hit->text) : -1);
    window->setProperty("findStart", hit ? int(hit->start) : -1);
    window->setProperty("findLength", hit ? int(hit->length) : 0);
  };
  auto page_texts = [&] {
    std::vector<std::string> texts;
    for (const auto& t : window->property("findTexts").toStringList()) texts.push_back(t.toStdString());
    return texts;
  };
  actions.on_find_query = [&](QString q) {
    find_set_query(find, q.toStdString());
    find_show();
  };
  actions.on_find_close = [&] {
    find_close(find);
    find_show();
  };
  actions.on_find_texts = [&] {
    if (!find.open) return;
    find_set_texts(find, page_texts());
    find_show();
  };
  // The find key and the find button: nothing while a dialog holds the
  // window; on the Materials page its filter box.
  auto find_key = [&] {
    switch (shell_window.find_key_target()) {
      case 0:
        return;
      case 1:
        QMetaObject::invokeMethod(window, "materialsFilterFocusRequested");
        return;
      default:
        break;
    }
    const bool was_open = find.open;
    find_open(find, page_texts());
    find_show();
    QString prefill = was_open ? QString() : QString::fromStdString(shell_window.find_prefill_now());
    QMetaObject::invokeMethod(window, "focusFind", Q_ARG(QVariant, prefill));
  };
  actions.on_find_open = find_key;
  actions.on_find_step = [&](bool forward) {
    find_step(find, forward);
    find_show();
  };
  QObject::connect(window, SIGNAL(findQueryChanged(QString)), &actions, SLOT(findQuery(QString)));
  QObject::connect(window, SIGNAL(findCloseRequested()), &actions, SLOT(findClose()));
  QObject::connect(window, SIGNAL(findStepRequested(bool)), &actions, SLOT(findStep(bool)));
  // The Document page's find button opens the same bar.
  QObject::connect(window, SIGNAL(findOpenRequested()), &actions, SLOT(findOpen()));
  // A page switch or new texts on the page: the hits again.
  QObject::connect(window, SIGNAL(findTextsChanged()), &actions, SLOT(findTexts()));

  // The tray, where the platform has one and the user wants the desktop to
  // keep running there (`stay_in_menubar`); without it closing the window
  // quits. Rebuilt after every change of the preferences.
  TrayWindow tray;
  auto quit_confirmed = std::make_shared<std::atomic<bool>>(false);
  auto quit_request = std::make_shared<std::function<void()>>();
  auto tray_state = std::make_shared<std::optional<tray::TrayMenuState>>();
  auto tray_refresh = [&, tray_state] { tray.refresh(tray::tray_menu_model(*tray_state, updates.state)); };
  shell_window.hooks().tray_state = [tray_state, tray_refresh](const tray::TrayMenuState& s) {
    *tray_state = s;
    tray_refresh();
  };
  tray.on_click = show_main_window;
  tray.on_command = [&, quit_request](const tray::TrayCommand& c) {
    using K = tray::TrayCommand::Kind;
    if (c.kind == K::Quit) {
      // The same quit step as ctrl-q, once this menu's event is over: it
      // asks first when work would be cut short.
      QTimer::singleShot(0, &app, [quit_request] {
        if (*quit_request) (*quit_request)();
      });
      return;
    }
    if (c.kind != K::Clipboard) show_main_window();
    shell_window.tray_command(c);
    if (c.kind == K::Update) updater_window.act();
  };
  tray_refresh();
  // The update item follows the updater.
  updater_window.on_change = [&gate_window, &shell_window, tray_refresh] {
    gate_window.refresh();
    tray_refresh();
    shell_window.update_changed();
  };
  shell_window.hooks().update_banners = [&updater_window](shell::BannerInputs& bi) {
    updater_window.banners(bi);
  };
  shell_window.hooks().update_banner_act = [&updater_window](const std::string& id) {
    return updater_window.banner_act(id);
  };
  auto tray_init = [&] { tray.sync(store.prefs().stay_in_menubar); };
  tray_init();
  store.observe([&] { QMetaObject::invokeMethod(&app, tray_init, Qt::QueuedConnection); });
  // A changed appearance takes effect at once.
  store.observe([&] { window->setProperty("dark", dark()); });

  // The shell's quit and sign-out steps: they go ahead at once when nothing
  // would be cut short, else ask in the leave dialog of the dialog chain.
  // Before sign-in there is no shell to ask.
  auto quit_now = [quit_confirmed] {
    *quit_confirmed = true;
    QCoreApplication::quit();
  };
  // The install of a ready update has started: quit without asking again.
  updater_window.quit_now = quit_now;
  auto leave_reason = std::make_shared<LeaveReason>(LeaveReason::Quit);
  auto signing_out = std::make_shared<bool>(false);
  auto sign_out_now = [&, signing_out] {
    // Once, and never under a library move, which needs the account's library.
    if (*signing_out || shell_window.library_moving()) return;
    *signing_out = true;
    in_background<cli::Result<cli::Answer>>(
        &app,
        [] {
          return cli::cli_run_json({"auth", "logout", "--json"}, 60, cli::new_token());
        },
        [&, signing_out](cli::Result<cli::Answer> r) {
          *signing_out = false;
          if (!r.ok()) {
            show_notice("没能退出登录：" + cli::run_error_message(r.error(), 2));
            return;
          }
          window->setProperty("phase", "signedOut");
          gate_window.back_to_sign_in();
        });
  };
  auto leave_step = [&, quit_now, sign_out_now, leave_reason, signing_out](LeaveReason reason) {
    if (!signed_in()) return quit_now();
    LeaveInputs in;
    in.busy = shell_window.running_work();
    in.clip_running = clip_service.poll() == webclip::ClipState::Running;
    in.clip_saves = clip_service.live() ? clip_service.live()->saves.load() : 0;
    in.dialog_pending = shell_window.leave_open();
    in.signing_out = *signing_out;
    in.shown_page = static_cast<int>(shell_window.page());
    auto d = leave_request(reason, in);
    switch (d.kind) {
      case LeaveDecision::Kind::Proceed:
        if (reason == LeaveReason::SignOut) return sign_out_now();
        return quit_now();
      case LeaveDecision::Kind::Notice:
        show_main_window();
        show_notice(*d.notice);
        return;
      case LeaveDecision::Kind::Raise:
        show_main_window();
        if (d.go_to) shell_window.go_to(static_cast<Page>(*d.go_to));
        return;
      case LeaveDecision::Kind::Ask:
        *leave_reason = reason;
        show_main_window();
        shell_window.leave_show(d.dialog);
        return;
    }
  };
  auto quit_step = [leave_step] { leave_step(LeaveReason::Quit); };
  *quit_request = quit_step;
  shell_window.hooks().sign_out = [leave_step] { leave_step(LeaveReason::SignOut); };
  shell_window.hooks().leave_ok = [leave_reason, quit_now, sign_out_now] {
    if (*leave_reason == LeaveReason::SignOut)
      sign_out_now();
    else
      quit_now();
  };

  // Keys: quitting, closing and minimising the window, and the page
  // switches of the shell frame (only once the shell shows).
  KeyFilter key_filter;
  for (const auto& b : build_key_map(false)) {
    std::function<void()> handler;
    if (b.action == "orav::Quit") handler = quit_step;
    if (b.action == "orav::CloseWindow")
      handler = [&, quit_confirmed] {
        switch (close_decision(tray.shown(), *quit_confirmed)) {
          case CloseDecision::HideToTray:
            window->hide();
            break;
          case CloseDecision::QuitNow:
            quit_now();
            break;
          case CloseDecision::QuitStep:
            quit_step();
            break;
        }
      };
    if (b.action == "orav::Minimize") handler = [window] { window->showMinimized(); };
    if (auto page = page_of_action(b.action))
      handler = [&, page = *page] {
        if (!signed_in()) return;
        // The open-Import command also offers the file dialog.
        if (page == Page::Import)
          shell_window.open_import();
        else
          shell_window.navClicked(static_cast<int>(page));
      };
    if (b.action == "orav::GoBack")
      handler = [&] {
        if (signed_in()) shell_window.go_back();
      };
    if (b.action == "input::Paste")
      handler = [&] {
        QObject* focus = QGuiApplication::focusObject();
        if (focus && (focus->inherits("QQuickTextInput") || focus->inherits("QQuickTextEdit"))) {
          QMetaObject::invokeMethod(focus, "paste");  // the input takes the paste
          return;
        }
        if (!signed_in()) return;
        const QMimeData* m =
            QGuiApplication::clipboard() ? QGuiApplication::clipboard()->mimeData() : nullptr;
        if (!m) return;
        std::string text;
        for (const QUrl& u : m->urls())
          if (u.isLocalFile()) text += u.toString(QUrl::FullyEncoded).toStdString() + "\n";
        if (m->hasText()) text += m->text().toStdString();
        // The paths go the way of files handed to the desktop: to the
        // Import page once they are found to exist.
        if (auto paths = clipboard_paths(text); !paths.empty()) open_files_push(paths);
      };
    if (b.action == "orav::FindInDoc")
      handler = [&] {
        if (!signed_in()) return;
        find_key();
      };
    if (b.action == "orav::FindNext" || b.action == "orav::FindPrev")
      handler = [&, forward = b.action == "orav::FindNext"] {
        if (shell_window.find_key_target() == 0) return;  // a dialog holds the window
        // The Document page steps through the hits in the material itself.
        if (window->property("page").toInt() == 4) {
          QMetaObject::invokeMethod(window, "docFindStep", Q_ARG(QVariant, forward));
          return;
        }
        if (find_step(find, forward)) find_show();
      };
    if (!handler) continue;
    key_filter.bindings.push_back({QKeySequence(QString::fromStdString(keystroke_sequence(b.keystroke))),
                                   b.context == std::optional<std::string>("!Input"),
                                   [handler] { QTimer::singleShot(0, handler); }});
  }
  key_filter.palette_changed = [&] { window->setProperty("dark", dark()); };
  key_filter.root = [&](QKeyEvent* ke) {
    static const std::pair<int, const char*> kNames[] = {
        {Qt::Key_Up, "up"},         {Qt::Key_Down, "down"},     {Qt::Key_Left, "left"},
        {Qt::Key_Right, "right"},   {Qt::Key_PageUp, "pageup"}, {Qt::Key_PageDown, "pagedown"},
        {Qt::Key_Home, "home"},     {Qt::Key_End, "end"},       {Qt::Key_Space, "space"},
        {Qt::Key_Return, "enter"},  {Qt::Key_Enter, "enter"},   {Qt::Key_Escape, "escape"},
        {Qt::Key_Delete, "delete"}, {Qt::Key_F2, "f2"},         {Qt::Key_A, "a"}};
    shell::keys::KeyPress k;
    for (const auto& [code, name] : kNames)
      if (ke->key() == code) k.key = name;
    if (k.key.empty() || (k.key == "a" && !(ke->modifiers() & Qt::ControlModifier))) return false;
    const auto mods = ke->modifiers();
    k.control = mods & Qt::ControlModifier;
    k.alt = mods & Qt::AltModifier;
    k.shift = mods & Qt::ShiftModifier;
    k.platform = mods & Qt::MetaModifier;
    QObject* focus = QGuiApplication::focusObject();
    auto kind = ShellWindow::KeyFocus::Other;
    bool composing = false;
    const QString name = focus ? focus->objectName() : QString();
    if (!focus || focus == window || focus == window->contentItem() || name == "shell")
      kind = ShellWindow::KeyFocus::Root;
    else if (name.startsWith("doc-seg-") || name == "doc-body-scroll")
      kind = ShellWindow::KeyFocus::Reading;
    else if (focus->inherits("QQuickTextInput") || focus->inherits("QQuickTextEdit")) {
      kind = ShellWindow::KeyFocus::Input;
      composing = !focus->property("preeditText").toString().isEmpty();
    } else {
      // An open menu or popup keeps its own keys.
      for (auto* it = qobject_cast<QQuickItem*>(focus); it; it = it->parentItem())
        if (it->inherits("QQuickPopupItem")) kind = ShellWindow::KeyFocus::Popup;
    }
    // A button or list entry takes focus when clicked here, where the
    // window's own design leaves it on the root: such an element keeps only
    // the keys it acts on itself.
    if (kind == ShellWindow::KeyFocus::Other && k.key != "enter" && k.key != "space")
      kind = ShellWindow::KeyFocus::Root;
    return shell_window.root_key(k, kind, composing);
  };
  window->installEventFilter(&key_filter);

  // A screenshot of the display once the window has drawn (for the start-up
  // test): VARO_DESKTOP_SCREENSHOT names the file; the program then quits.
  if (auto shot = platform::get_env("VARO_DESKTOP_SCREENSHOT"); shot && !shot->empty()) {
    QTimer::singleShot(1500, &app, [&app, shot = *shot] {
      QPixmap pm = app.primaryScreen()->grabWindow(0);
      bool saved = pm.toImage().convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(shot));
      if (!saved) std::fprintf(stderr, "截图没存上：%s\n", shot.c_str());
      app.quit();
    });
  }
  // Tests drive the window through files in a folder they name.
  std::unique_ptr<WindowProbe> probe;
  if (auto dir = platform::get_env("VARO_DESKTOP_PROBE_DIR"); dir && !dir->empty())
    probe = std::make_unique<WindowProbe>(window, QString::fromStdString(*dir));
  // Tests end a run after a while the same way a user's quit does.
  if (auto after = platform::get_env("VARO_DESKTOP_QUIT_AFTER_MS"); after && !after->empty()) {
    QTimer::singleShot(std::stoi(*after), &app, [&app] { app.quit(); });
  }
  return app.exec();
}

#include "main.moc"
