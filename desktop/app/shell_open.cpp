// The working window opens for a signed-in user: its first page, then the
// standing work in its fixed order (the steps are shell/open.h), then what
// the sign-in gate handed over.
#include <algorithm>

#include "desktop/app/shell_window.h"

namespace varo_desktop {

void ShellWindow::shown(std::optional<shell::HandOver> hand_over) {
  // The first view is the Home page, loaded afresh.
  apply(shell::shell_go_to(s_, Page::Home, true));
  shell::OpenInputs in;
  in.safe_record = static_cast<bool>(hooks_.safe_count);
  in.safe_on = hooks_.safe_mode && hooks_.safe_mode();
  in.place_loaded = s_.slot(shell::Load::Place).state == shell::LoadSlot::State::Loaded;
  in.hand_over = hand_over.has_value();
  uint64_t count = 0;
  for (auto step : shell::shell_open_steps(in)) {
    switch (step) {
      case shell::OpenStep::SafeModeCount:
        count = hooks_.safe_count();
        break;
      case shell::OpenStep::StartupSettle:
        if (hooks_.startup_settle) hooks_.startup_settle(count);
        break;
      case shell::OpenStep::AccountLoad:
        start_load(shell::Load::Account);
        break;
      case shell::OpenStep::PairedWatch:
        if (hooks_.paired_watch) hooks_.paired_watch();
        break;
      case shell::OpenStep::BackupTimer:
        if (backup_) backup_->timer_start();
        break;
      case shell::OpenStep::PlaceLoad:
        start_load(shell::Load::Place);
        break;
      case shell::OpenStep::CapsLoad:
        start_load(shell::Load::Caps);
        break;
      case shell::OpenStep::AiCheck:
        ai_pickup_reload();
        break;
      case shell::OpenStep::WebclipPending:
        if (hooks_.webclip_pending) hooks_.webclip_pending();
        break;
      case shell::OpenStep::HandOver: {
        const bool free = list_handover_ready() &&
                          std::none_of(s_.unsaved.begin(), s_.unsaved.end(), [](const auto& u) { return u; });
        auto plan = shell::shell_handover_plan(*hand_over, free, s_.page);
        if (plan.to_import) go_to(Page::Import, true);
        if (plan.take_import) {
          QStringList paths;
          for (const auto& p : hand_over->import) paths << q(p);
          import_add(paths);
        }
        if (plan.to_settings) {
          go_to(Page::Settings);
          settings_section_show(0);  // the library's place is in the first section
        }
        place_notice_ = plan.place_notice ? q(*plan.place_notice) : QString();
        break;
      }
    }
  }
  tidy_check_start();
  publish();
}

}  // namespace varo_desktop
