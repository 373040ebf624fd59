// The jobs strip under the page: the one job of the list page shown now
// (the AI batch, a make started from the list, the synthesis being
// written), drawn from the Shell's records each time they change, and the
// batch's 重试失败项 (the texts and the choice are shell/shelf/job_strip.h).
#include <QVariantList>
#include <QVariantMap>

#include "desktop/app/shell_window.h"
#include "desktop/shell/shelf/job_strip.h"
#include "desktop/shell/synth/synth.h"

namespace varo_desktop {

void ShellWindow::publish_job_strip() {
  using shell::shelf::PanelContent;
  const auto* make = s_.make.make ? &*s_.make.make : nullptr;
  auto synth = shell::synth::synth_bar(synth_);
  auto strip = shell::shelf::job_strip(s_.page, pick_.kind, make, batch_ ? &*batch_ : nullptr,
                                       synth ? &*synth : nullptr, make_context().local_only);
  QVariantMap m;
  if (strip) {
    const char* kind = strip->content == PanelContent::MakeJob     ? "make"
                       : strip->content == PanelContent::Synthesis ? "synth"
                                                                   : "batch";
    QVariantList buttons, list;
    for (const auto& b : strip->view.buttons)
      buttons << QVariantMap{
          {"id", q(b.id)},
          {"label", q(b.label)},
          {"primary", b.primary},
          {"enabled", b.enabled},
          {"arg", strip->content == PanelContent::MakeJob ? QString::number(strip->run) : QString()}};
    for (const auto& l : strip->view.list) list << q(l);
    m = QVariantMap{{"shown", true},
                    {"kind", kind},
                    {"text", q(strip->view.text)},
                    {"danger", strip->view.danger},
                    {"tip", q(strip->view.tip)},
                    {"buttons", buttons},
                    {"list", list}};
  }
  w_->setProperty("jobStrip", m);
}

bool ShellWindow::job_strip_act(const std::string& id, const std::string&) {
  if (id != "batch-retry") return false;
  if (!batch_) return true;
  if (s_.tidying || s_.tidy_pending) {
    if (hooks_.notice) hooks_.notice("库正在整理，整理完再试。");
    return true;
  }
  // The batch's own inputs are not "in use" by the batch being replaced.
  auto old = std::move(*batch_);
  batch_.reset();
  auto retry = shell::batch_retry(
      old, [this](const std::string& p) { return batch_doc_in_use(p); },
      [this](const std::string& p) { return batch_doc_in_cloud(p); });
  if (!retry) {
    batch_ = std::move(old);
    return true;
  }
  batch_ = std::move(*retry);
  batch_estimate_run();
  publish();
  return true;
}

}  // namespace varo_desktop
