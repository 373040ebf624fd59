#include "desktop/shell/open.h"

namespace varo_desktop::shell {

std::vector<OpenStep> shell_open_steps(const OpenInputs& in) {
  using S = OpenStep;
  std::vector<OpenStep> out;
  if (in.safe_record) out.push_back(S::SafeModeCount);
  out.push_back(S::StartupSettle);
  out.push_back(S::AccountLoad);
  out.push_back(S::PairedWatch);
  // Safe mode starts no automatic backup and leaves the AI runs of the
  // earlier start alone; the rest is what the window needs to show.
  if (!in.safe_on) out.push_back(S::BackupTimer);
  if (!in.place_loaded) out.push_back(S::PlaceLoad);
  out.push_back(S::CapsLoad);
  if (!in.safe_on) out.push_back(S::AiCheck);
  out.push_back(S::WebclipPending);
  if (in.hand_over) out.push_back(S::HandOver);
  return out;
}

HandOverPlan shell_handover_plan(const HandOver& h, bool free, Page shown) {
  HandOverPlan p;
  p.place_notice = h.note;
  if (!free) return p;
  if (!h.import.empty()) {
    p.to_import = shown != Page::Import;
    p.take_import = true;
  } else {
    p.to_settings = shown != Page::Settings;
  }
  return p;
}

}  // namespace varo_desktop::shell
