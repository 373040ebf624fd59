// The window's side of exports: the Document page's export menu starts a
// `varo` export of the open document in the background; its settle tells
// the outcome as a notice, with the way to the file or to the settings.
#include <QPointer>
#include <QThreadPool>
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/shell_window.h"
#include "desktop/startup.h"
#include "desktop/system_open.h"

namespace fs = std::filesystem;

namespace varo_desktop {

void ShellWindow::export_publish() {
  QVariantMap v;
  bool running = false;
  if (s_.open_doc)
    if (auto* e = exports_.find(*s_.open_doc)) running = !e->outcome;
  v["running"] = running;
  w_->setProperty("docExport", v);
  publish_doc_actions();  // 导出 refuses while this one runs
}

bool ShellWindow::export_act(const std::string& id, const std::string& arg) {
  // "format" or, from the menu, "format\nstyle key".
  if (id != "doc-export" && id != "doc-export-go") return false;
  auto nl = arg.find('\n');
  int f = std::atoi(arg.substr(0, nl).c_str());
  std::optional<std::string> style;
  if (nl != std::string::npos && nl + 1 < arg.size()) style = arg.substr(nl + 1);
  if (!s_.open_doc || f < 0 || f > 6) return true;
  std::string target = *s_.open_doc;
  auto token = cli::new_token();
  auto run_id = shell::export_begin(exports_, target, token);
  if (!run_id) return true;  // this document is exporting already
  auto format = static_cast<shell::ExportFormat>(f);
  auto job = shell::doc_export_job(format, target, style);
  export_publish();
  QPointer<ShellWindow> self(this);
  uint64_t id_copy = *run_id;
  QThreadPool::globalInstance()->start([self, job, token, target, id_copy] {
    auto answer = std::make_shared<cli::Result<shell::ExportOutcome>>(shell::export_run(job, token));
    QMetaObject::invokeMethod(
        self.data(),
        [self, answer, target, id_copy] {
          if (!self) return;
          auto outcome = shell::export_settle(
              self->exports_, target, id_copy, *answer,
              [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
          if (!outcome) return;
          // The page has told it; a new export of the document may start.
          shell::export_forget(self->exports_, target);
          self->export_publish();
          auto n = shell::export_notice(*outcome, user_home().value_or(fs::path()));
          if (!n.action || !self->hooks_.notice_with_action) {
            if (self->hooks_.notice) self->hooks_.notice(n.text);
            return;
          }
          std::function<void()> act;
          if (outcome->kind == shell::ExportOutcome::Kind::Done) {
            fs::path out = outcome->output;
            act = [out] {
              if (auto err = shell_reveal_path(out))
                std::fprintf(stderr, "显示不了导出的文件：%s\n", err->c_str());
            };
          } else {
            act = [self] {
              if (!self) return;
              self->go_to(Page::Settings);
              self->settings_section_show(0);
            };
          }
          self->hooks_.notice_with_action(n.text, *n.action, act);
        },
        Qt::QueuedConnection);
  });
  return true;
}

}  // namespace varo_desktop
