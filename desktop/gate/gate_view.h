// What the sign-in gate's welcome card shows in each phase: its texts,
// buttons (by id) and the footnote; the window only lays these out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/gate/gate.h"
#include "desktop/updater/updater.h"

namespace varo_desktop::gate {

// Input formats the desktop knows, named in the first feature line.
inline constexpr int kFormatsCount = 100;

struct CardLine {
  std::string text;
  bool heading = false;  // the question's title, in the foreground colour
};
struct CardButton {
  std::string id, label;
  bool enabled = true, loading = false;
};
struct GateCard {
  std::vector<std::string> features;  // empty while the earlier library is asked about
  std::vector<CardLine> lines;
  std::vector<std::vector<CardButton>> rows;
  std::vector<CardLine> after;  // lines below the buttons
  std::optional<std::string> update_notice;
  bool footnote = false;
};

// "{} 年 {} 月 {} 日" of a year-month-day text; none for anything else.
std::optional<std::string> date_cn(const std::string& text);
// Nothing when the library is open: the shell is drawn instead.
std::optional<GateCard> gate_card(const Phase& p, const updater::Updater& u);

}  // namespace varo_desktop::gate
