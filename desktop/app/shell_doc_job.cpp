// The Document page's job bar: while cards are made from the open material
// (or one of its sidecars), the page shows that run at its foot, with the
// same texts and buttons as the list pages' make panel.
#include <QVariantList>
#include <QVariantMap>

#include "desktop/app/shell_window.h"
#include "desktop/shell/make/make.h"
#include "desktop/shell/shelf/panel.h"

namespace varo_desktop {

const shell::make::MakeRecord* ShellWindow::doc_make_job() const {
  if (s_.page != Page::Document || !open_row_) return nullptr;
  std::vector<std::string> sidecars;
  // The make holds the materials' files; the row, paths in the library.
  for (const auto& sc : open_row_->sidecars) sidecars.push_back(material_file(sc.path.string()).string());
  return shell::make::card_job_for_doc(s_.make, material_file(open_row_->path.string()).string(), sidecars);
}

bool ShellWindow::make_cards_dialog_open() const {
  const auto* r = doc_make_job();
  return r && document_model_->state() == "loaded" && shell::shelf::make_cards_dialog_shown(*r);
}

// 生成卡片 in its place in the dialog chain.
QVariant ShellWindow::make_cards_dialog_view() const {
  const auto* r = doc_make_job();
  if (!r || !make_cards_dialog_open()) return {};
  auto d = shell::shelf::make_cards_dialog(*r, make_context().local_only);
  if (!d) return {};
  return QVariantMap{{"kind", "make-cards"},         {"title", q(d->title)},
                     {"body", q(d->body)},           {"error", q(d->error.value_or(""))},
                     {"cancelId", q(d->cancel.id)},  {"cancelLabel", q(d->cancel.label)},
                     {"okId", q(d->ok.id)},          {"okLabel", q(d->ok.label)},
                     {"okDisabled", !d->ok.enabled}, {"okTip", q(d->tip)}};
}

void ShellWindow::publish_doc_job() {
  QVariantMap m;
  // Before its run the make asks in the dialog chain; the bar shows the run.
  if (const auto* r = doc_make_job(); r && !make_cards_dialog_open()) {
    auto v = shell::shelf::make_job_panel_view(*r, make_context().local_only);
    QVariantList buttons;
    for (const auto& b : v.buttons)
      buttons << QVariantMap{{"id", QString::fromStdString(b.id)},
                             {"label", QString::fromStdString(b.label)},
                             {"primary", b.primary},
                             {"enabled", b.enabled},
                             {"arg", QString::number(r->counter)}};
    m = QVariantMap{{"shown", true},
                    {"text", QString::fromStdString(v.text)},
                    {"danger", v.danger},
                    {"tip", QString::fromStdString(v.tip)},
                    {"buttons", buttons}};
  }
  w_->setProperty("docJob", m);
}

}  // namespace varo_desktop
