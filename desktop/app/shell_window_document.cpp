// The Document page's side of the window: opening a material in the
// reader, its right column's item record, the copy of its body and the
// aside toggle.
#include <QClipboard>
#include <QGuiApplication>
#include <QVariantList>
#include <QVariantMap>

#include "desktop/app/shell_window.h"
#include "desktop/document/aside.h"
#include "desktop/document/doc_page.h"

namespace varo_desktop {

namespace {
QVariantList rows_of(const std::vector<document::AsideRow>& rows) {
  QVariantList out;
  for (const auto& r : rows)
    out << QVariantMap{{"label", QString::fromStdString(r.label)},
                       {"value", QString::fromStdString(r.value)}};
  return out;
}
}  // namespace

void ShellWindow::document_open(const std::string& path) {
  document_model_->open(QString::fromStdString(path));
  w_->setProperty("docSourceView", false);  // a material opens in its preview
  w_->setProperty("docBack", QString::fromUtf8(document::doc_back_label(
                                 s_.doc_back ? std::optional<Page>(s_.doc_back->first) : std::nullopt)));
  w_->setProperty("docAsideShown", store_ ? store_->prefs().doc_aside : true);
  w_->setProperty("docAside", QVariantMap{{"state", "loading"}});
  uint64_t gen = ++aside_gen_;
  aside_answer_.reset();
  engine_run({"item", "show", path, "--json"}, 30, [this, gen](std::optional<std::string> a, std::string f) {
    if (gen != aside_gen_) return;  // another material was opened since
    aside_answer_ = std::make_pair(std::move(a), std::move(f));
    aside_publish();
  });
}

void ShellWindow::aside_publish() {
  if (!aside_answer_) return;
  // The word count waits for the body.
  if (document_model_->state() == "loading") return;
  const auto& [a, f] = *aside_answer_;
  QVariantMap m;
  if (!a) {
    m = {{"state", "failed"}, {"error", QString::fromStdString(f)}};
  } else {
    try {
      uint64_t chars = 0;
      for (const auto& seg : document_model_->reader().segments) chars += seg.chars;
      auto aside = document::doc_aside_read(*a, document_model_->front_matter(), chars);
      QVariantList notes;
      for (const auto& n : aside.notes)
        notes << QVariantMap{{"title", QString::fromStdString(n.title)},
                             {"attachment", QString::fromStdString(n.attachment)}};
      m = {{"state", "loaded"},
           {"info", rows_of(aside.info)},
           {"biblio", rows_of(aside.biblio)},
           {"notes", notes}};
    } catch (const std::exception& e) {
      m = {{"state", "failed"}, {"error", QString::fromUtf8(e.what())}};
    }
  }
  w_->setProperty("docAside", m);
}

bool ShellWindow::document_act(const std::string& id, const std::string&) {
  if (id == "doc-copy") {
    QString text = document_model_->bodyText();
    if (text.isEmpty()) return true;  // nothing loaded: nothing to copy
    QGuiApplication::clipboard()->setText(text);
    if (hooks_.notice) hooks_.notice(document_model_->copyNotice().toStdString());
    return true;
  }
  if (id == "doc-preview" || id == "doc-source") {
    w_->setProperty("docSourceView", id == "doc-source");
    return true;
  }
  if (id == "doc-aside") {
    bool shown = !(store_ ? store_->prefs().doc_aside : w_->property("docAsideShown").toBool());
    if (store_) store_->update_prefs([shown](prefs::DesktopPrefs& p) { p.doc_aside = shown; });
    w_->setProperty("docAsideShown", shown);
    return true;
  }
  return false;
}

}  // namespace varo_desktop
