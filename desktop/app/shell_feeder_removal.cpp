// The question asked before an import entry whose cloud task may still run
// leaves the queue: removing it stops that task too, and nothing is charged
// for it; keeping it changes nothing.
#include <QVariantMap>

#include "desktop/app/shell_window.h"
#include "desktop/feeder/feeder.h"

namespace varo_desktop {

bool ShellWindow::feeder_removal_act(const std::string& id, const std::string& arg) {
  if (!feeder_) return false;
  if (id == "import-remove")
    feeder_->remove_ask(arg);
  else if (id == "removing-ok")
    feeder_->removal_confirm();
  else if (id == "removing-keep")
    feeder_->removal_keep();
  else
    return false;
  publish_feeder();
  return true;
}

void ShellWindow::publish_feeder_removal() {
  QVariantMap m;
  if (feeder_ && feeder_->pending_removal()) {
    auto question = feeder::removal_question(*feeder_->pending_removal());
    m = QVariantMap{{"shown", true},
                    {"title", QString::fromStdString(question.title)},
                    {"body", QString::fromStdString(question.body)}};
  }
  w_->setProperty("feederRemoval", m);
}

}  // namespace varo_desktop
