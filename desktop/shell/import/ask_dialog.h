// The dialog that asks before priced work starts: what it costs in AI
// points, which engine takes each kind of work the settings leave to the
// user, and whether the balance pays for it. Everything shown is computed
// from the Feeder's open ask on every draw; the dialog keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/feeder/feeder.h"

namespace varo_desktop::shell::ask {

struct Entry {
  std::string path;
  bool audio = false;  // transcribe work; all else is recognise work
};
struct Line {
  std::string key;  // the input's path
  std::optional<double> quantity;
  std::string unit_label;
  std::optional<std::string> unit;    // "pdf_pages" or "audio_minutes" price the line
  std::optional<std::string> engine;  // "ask", "cloud" or "kestrel"; anything else is none
};
struct Account {
  uint64_t balance = 0;  // ten-thousandths of a point
  double pages_rate = 0, minutes_rate = 0;
};
struct Ask {
  std::vector<Entry> entries;
  std::vector<Line> lines;  // at most one per entry
  std::optional<Account> account;
  uint8_t choice[2] = {2, 2};  // recognise, transcribe: 0 local, 1 cloud, 2 unset
  bool recharge_note = false;
  std::optional<std::string> pages;  // "3,5,7": a re-recognition of those pages only
};

struct Chip {
  std::string id, text, tooltip;
  uint8_t option = 0;  // 0 local, 1 cloud
  bool clickable = true, selected = false;
};
struct EngineRow {
  uint8_t kind = 0;  // 0 recognise, 1 transcribe
  std::string name;
  bool forced = false;
  Chip local, cloud;
};
struct ListRow {
  std::string name, right;
};

struct View {
  std::string title_word, header, notes;
  std::optional<std::string> cost_line, balance_line;
  std::vector<std::string> warnings;  // the local-only warning first
  bool reestimate = false, reestimate_enabled = false, short_of_points = false, needs_choice = false;
  bool choice_hint_row = false;
  std::string choice_hint;  // empty once every kind is chosen: the row keeps its place
  std::vector<EngineRow> rows;
  std::vector<ListRow> list;  // empty with one line or none
  std::optional<size_t> fit;  // "只做够用的 N 份"
  std::string fit_label, cancel_label, ok_label;
  bool ok_enabled = false;
};

View ask_view(const Ask& a, bool local_only, bool in_flight);

// One 28 px row of the list: the input's file name and its price ("不计费"
// for local work, the amount rounded up with its unit, else "无法确认"; an
// estimate that is not a number or below zero is no amount either).
ListRow cost_item_row(const Ask& a, const Line& l);

// The Feeder's consent request read as the dialog's ask.
Ask ask_from_consent(const feeder::ConsentRequest& r, const std::optional<feeder::AccountSnapshot>& account);

// "1.24" for 12345 ten-thousandths: rounded up to the hundredth.
std::string points_up(uint64_t credits);
// "0.99" for 9999: cut, never rounded up.
std::string points_cut(uint64_t credits);

inline constexpr const char* kTopUpPath = "/subscription";

}  // namespace varo_desktop::shell::ask
