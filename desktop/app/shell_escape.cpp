// Escape with no dialog open backs out of the current page's editor, and the
// busy text of the open document.
#include <QString>

#include "desktop/app/shell_window.h"
#include "desktop/shell/editor_escape.h"

namespace varo_desktop {

bool ShellWindow::editor_escape() {
  // A dialog of a page (the AI panel, the synthesis) owns the key first.
  if (dialog_open() || ai_panel_ || shell::synth::synth_dialog_shown(synth_)) return false;
  shell::EscapeFacts f;
  f.doc_busy = !biblio_.path.empty() && (processing_.count(biblio_.path) > 0 || exporting_now());
  f.pref_editing = settings_section_ == 1 && prefs_.editor.target.has_value();
  f.pref_busy = prefs_.editor.saving;
  auto out = shell::editor_escape(s_, f);
  if (out.close) act(QString::fromStdString(out.close->id), QString::fromStdString(out.close->arg));
  return out.taken;
}

std::string ShellWindow::doc_busy_text() const {
  shell::BusyDoc d{biblio_.path, open_row_.has_value(), {}};
  if (open_row_)
    for (const auto& c : open_row_->sidecars) d.versions.push_back(c.path.string());
  std::optional<std::string> shown;
  if (shown_version_) shown = shown_version_->string();
  return shell::busy_text(d, processing_, shown);
}

}  // namespace varo_desktop
