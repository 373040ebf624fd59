// 仅本地处理 on the Settings page: the library's processing policy as an
// on/off switch, changed through varo; the card shows what varo read back
// (the steps are shell/settings/local_only.h).
#include <QPointer>
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include "desktop/app/shell_window.h"
#include "desktop/shell/loads.h"
#include "desktop/shell/settings/local_only.h"

namespace varo_desktop {

// Reads the policy answer into the inputs of an on/off card and writes a changed choice back
// through varo on a pool thread. Drawing the card and handling a click both start from these
// inputs, so a click is judged by the same rules the card shows. A change occupies the policy's
// load slot, and the generation it gets there ties the worker's result to that request. The result
// is settled back on the window's thread before the pages are published again.
shell::settings::LocalOnlyInputs ShellWindow::local_only_inputs() const {
  using P = shell::settings::LocalOnlyInputs::Policy;
  shell::settings::LocalOnlyInputs in;
  const auto& slot = s_.slot(shell::Load::Policy);
  if (slot.state == shell::LoadSlot::State::Loaded) {
    // Parsing does not throw here: a malformed answer gives a value that is no object, so the
    // policy keeps its default.
    auto v = nlohmann::json::parse(slot.answer, nullptr, false);
    if (v.is_object()) {
      // The mere presence of "problem" makes the policy unreadable, even if its value is null.
      in.policy = v.contains("problem") ? P::Unreadable : P::Loaded;
      in.local_only = v.value("local_only", false);
    }
  }
  in.pending = slot.state == shell::LoadSlot::State::Loading || slot.frozen;
  in.location_known = library_.has_value();
  in.engine_busy = engine_.busy;
  in.error = policy_set_error_;
  if (feeder_) {
    std::vector<shell::settings::FeederWork> work;
    for (const auto& e : feeder_->entries())
      work.push_back({e.state.tag == feeder::EntryState::Tag::Running, e.priced_engine});
    in.cloud_count = shell::settings::feeder_cloud_count(work);
  }
  return in;
}

QVariantMap ShellWindow::local_only_view() const {
  auto card = shell::settings::local_only_card(local_only_inputs());
  auto seg = [&](const shell::settings::LocalOnlySegment& s) {
    return QVariantList{q(s.id), q(s.label), s.selected, s.enabled};
  };
  QVariantList notes;
  for (const auto& n : card.notes) notes.push_back(q(n));
  return QVariantMap{{"segments", QVariantList{seg(card.on), seg(card.off)}},
                     {"notes", notes},
                     {"error", q(card.error.value_or(""))}};
}

bool ShellWindow::local_only_act(const std::string& id) {
  if (id != "local-only-on" && id != "local-only-off") return false;
  const bool want = id == "local-only-on";
  // A click that changes nothing still counts as handled, so the result is true either way.
  if (shell::settings::local_only_set_wanted(local_only_inputs(), want)) policy_set(want);
  return true;
}

void ShellWindow::policy_set(bool local_only) {
  // The policy changes through varo and the pages show what it read back.
  if (!library_) return;
  auto& slot = s_.slot(shell::Load::Policy);
  auto gen = shell::policy_set_start(slot);
  if (!gen) return;  // a load or a change is running
  // Cleared only once the slot is won: a refused call leaves the earlier failure on the card.
  policy_set_error_.reset();
  std::string lib = library_->string();
  auto token = slot.token;
  QPointer<ShellWindow> self(this);
  // The worker gets copies of the path and token, so it reads no window members off their thread.
  QThreadPool::globalInstance()->start([self, lib, local_only, token, gen = *gen] {
    auto result = std::make_shared<cli::Result<std::string>>(shell::policy_set_run(lib, local_only, token));
    QMetaObject::invokeMethod(
        self.data(),
        [self, gen, result] {
          if (!self) return;
          std::string failure;
          if (!result->ok())
            failure = result->error().kind == cli::RunError::Kind::Shape
                          ? result->error().text
                          : shell::load_failure_text(result->error());
          // A result the slot does not accept is dropped whole: no error is stored and nothing is
          // published.
          if (!shell::policy_set_settle(self->s_.slot(shell::Load::Policy), gen, *result, failure)) return;
          if (!result->ok()) self->policy_set_error_ = failure;
          // The engine section reads its state again under the new policy.
          if (self->s_.page == Page::Settings && self->settings_section_ == 4 && !self->engine_.busy)
            self->engine_reload();
          self->publish_loads();
          self->publish();
        },
        Qt::QueuedConnection);
  });
  publish_loads();
  publish();
}

}  // namespace varo_desktop
