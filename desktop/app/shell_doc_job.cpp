// The Document page's job bar: while cards are made from the open material
// (or one of its sidecars), the page shows that run at its foot, with the
// same texts and buttons as the list pages' make panel.
#include <QVariantList>
#include <QVariantMap>

#include "desktop/app/shell_window.h"
#include "desktop/shell/make/make.h"
#include "desktop/shell/shelf/panel.h"

namespace varo_desktop {

void ShellWindow::publish_doc_job() {
  QVariantMap m;
  if (s_.page == Page::Document && open_row_) {
    std::vector<std::string> sidecars;
    // The make holds the materials' files; the row, paths in the library.
    for (const auto& sc : open_row_->sidecars) sidecars.push_back(material_file(sc.path.string()).string());
    if (const auto* r = shell::make::card_job_for_doc(
            s_.make, material_file(open_row_->path.string()).string(), sidecars)) {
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
  }
  w_->setProperty("docJob", m);
}

}  // namespace varo_desktop
