// The folder pickers of the Settings page's location card: where the
// library moves to (the move flow asks first, as for a typed folder) and
// where exports go (`config export-dir`).
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/shell_window.h"

namespace varo_desktop {

void ShellWindow::folder_dialog(const std::string& title, const std::string& accept,
                                const std::optional<std::filesystem::path>& start,
                                std::function<void(std::string)> chosen) {
  // Tests answer the dialog through the window's probe.
  if (auto picked = probe_pick_take()) {
    const QString probed = *picked;
    QTimer::singleShot(0, this, [chosen, p = probed.toStdString()] { chosen(p); });
    return;
  }
  auto* d = new QFileDialog(nullptr, q(title), start ? q(start->string()) : QString());
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setFileMode(QFileDialog::Directory);
  d->setOption(QFileDialog::ShowDirsOnly, true);
  d->setLabelText(QFileDialog::Accept, q(accept));
  connect(d, &QFileDialog::fileSelected, this, [chosen](const QString& p) { chosen(p.toStdString()); });
  d->open();
}

void ShellWindow::export_place_reload() {
  export_place_.state = 0;
  uint64_t gen = ++export_place_.gen;
  engine_run(
      {"config", "export-dir", "--json"}, 30, [this, gen](std::optional<std::string> a, std::string f) {
        if (gen != export_place_.gen) return;
        auto o = a ? QJsonDocument::fromJson(QByteArray::fromStdString(*a)).object() : QJsonObject();
        if (!a || !o.value("export_dir").isString()) {
          std::fprintf(stderr, "导出目录没读到：%s\n", (a ? *a : f).c_str());
          export_place_.state = 2;
          export_place_.error = a ? "可能版本不匹配，请将 varo 更新到最新版" : f;
          return;
        }
        export_place_.state = 1;
        export_place_.path = o.value("export_dir").toString().toStdString();
        export_place_.is_default = o.value("is_default").toBool(true);
        // The word tables' save dialog starts there too.
        export_dir_ = export_place_.is_default ? std::nullopt
                                               : std::optional<std::filesystem::path>(export_place_.path);
      });
}

void ShellWindow::publish_places() {
  if (s_.page == Page::Settings && settings_section_ == 0 && export_place_.state == 255)
    export_place_reload();
  w_->setProperty("exportPlace", QVariantMap{{"state", int(export_place_.state)},
                                             {"path", q(export_place_.path)},
                                             {"kind", export_place_.is_default ? "桌面" : "自定义"},
                                             {"isDefault", export_place_.is_default},
                                             {"busy", export_place_.busy},
                                             {"error", q(export_place_.error)}});
}

bool ShellWindow::places_act(const std::string& id, const std::string&) {
  if (id == "lib-place-pick") {
    if (location_busy_ || s_.move_running || s_.move_pending || !library_) return true;
    folder_dialog("把库搬到哪里", "搬到这里", library_->parent_path(), [this](std::string path) {
      if (path.empty()) return;
      // The picked folder goes the typed folder's way: a plan, then the question.
      move_dest_ = path;
      move_start(false);
      publish();
    });
  } else if (id == "export-place-pick" || id == "export-place-home") {
    if (export_place_.busy || s_.move_running) return true;
    auto set = [this](std::vector<std::string> args) {
      export_place_.busy = true;
      export_place_.error.clear();
      engine_run(std::move(args), 30, [this](std::optional<std::string> a, std::string f) {
        export_place_.busy = false;
        if (!a) export_place_.error = "导出位置没改成：" + f;
        export_place_reload();
      });
    };
    if (id == "export-place-home") {
      set({"config", "export-dir", "--default", "--json"});
    } else {
      std::optional<std::filesystem::path> start;
      if (!export_place_.path.empty()) start = std::filesystem::path(export_place_.path);
      folder_dialog("导出到哪里", "放在这里", start, [set](std::string path) {
        if (!path.empty()) set({"config", "export-dir", path, "--json"});
      });
    }
  } else {
    return false;
  }
  publish_places();
  return true;
}

}  // namespace varo_desktop
