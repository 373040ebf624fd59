// A synthesis of picked cards: the user gives a theme, `varo kb synthesize`
// is asked for its price, and on the user's word writes one synthesis card.
// Here the command lines, the reading of their event lines and the panel's
// states; the window runs the commands and hands their lines back. Every
// start raises the counter, so an answer of a superseded run is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/shell/shelf/panel.h"

namespace varo_desktop::shell::synth {

struct SynthQuote {
  std::optional<uint64_t> points;  // held in advance, ten-thousandths of a point
  std::string text;
  bool cloud = true;
};

enum class State : uint8_t { Fresh = 0, Quoting = 1, Quoted = 2, Writing = 3, Written = 4, Failed = 5 };

struct Panel {
  std::vector<std::string> cards;  // the picked cards, in picking order
  uint64_t picked = 0, summaries = 0;
  std::string theme;
  uint8_t engine = 1;  // 0 the local engine, 1 the cloud
  std::optional<SynthQuote> quote;
  State state = State::Fresh;
  std::string path;  // Written
  bool existing = false;
  std::string message;  // Failed
  bool write_failed = false, retry = false;
  uint64_t generation = 0;
  cli::CancelHandle token;
};

struct Synth {
  std::optional<Panel> panel;
  uint64_t counter = 0;  // only grows
};

// The words after the program: mode 0 write locally, 1 write in the cloud,
// 2 ask the price.
std::vector<std::string> synth_args(const std::vector<std::string>& cards, const std::string& theme,
                                    uint8_t mode);

// What the price run's lines say: the quote, the card already written for
// these cards and theme, or why neither could be read.
struct QuoteRead {
  std::optional<SynthQuote> quote;
  std::optional<std::string> existing;
  std::optional<std::string> shape;  // the answer had not the expected shape
};
QuoteRead quote_read(const std::vector<std::string>& events);
struct WriteRead {
  std::string path;
  bool existing = false;
  std::optional<std::string> shape;
};
WriteRead write_read(const std::vector<std::string>& events);
// What the user sees of an answer of the wrong shape.
inline constexpr const char* kShapeMessage = "可能版本不匹配，请将 varo 更新到最新版";

// A card picked for the synthesis.
struct PickedCard {
  std::string path;
  bool synthesis = false;  // a synthesis card is not synthesised again
};
// Opens the panel for the picked cards, or the refusal to show.
std::optional<std::string> synth_start(Synth& s, const std::vector<PickedCard>& picked);
// The theme box changed: a quote for the old theme no longer holds.
// True when the panel's state changed with it (a redraw is due).
bool synth_theme_set(Synth& s, std::string theme);
// 下一步 (the estimate): the counter the price run carries, or none when nothing starts.
std::optional<uint64_t> synth_quote(Synth& s);
// 开始 (the writing): only with a quote; the caller empties the card picks.
std::optional<uint64_t> synth_write(Synth& s);

// A settled run. `failure` is the run's user message; an answer for another
// run or state changes nothing (false).
struct QuoteSettle {
  bool applied = false;
  std::optional<std::string> open;  // the card written before: open it
};
QuoteSettle synth_quote_apply(Synth& s, uint64_t generation, const std::vector<std::string>& events,
                              const std::optional<std::string>& failure);
struct WriteSettle {
  bool applied = false;
  std::optional<std::string> path;  // the card written (or found)
  bool existing = false;
};
// On the Cards page the panel closes and the card opens; elsewhere it
// stays written for the bar to tell.
WriteSettle synth_write_apply(Synth& s, uint64_t generation, const std::vector<std::string>& events,
                              const std::optional<std::string>& failure, bool on_cards_page);

// 知道了 / 取消: removes the panel unless a write runs.
bool synth_close(Synth& s);
// 重试 of a failed run: a failed write writes again with its quote, a
// failed quote asks again.
struct Retry {
  std::optional<uint64_t> quote, write;
};
Retry synth_retry(Synth& s);

// The bar's record (writing, written, a failed write) or none.
std::optional<shelf::SynthesisPanel> synth_bar(const Synth& s);

// The dialog that asks the theme and shows the price (states Fresh,
// Quoting, Quoted and a failed quote).
struct DialogView {
  std::string title, body, error;
  std::string ok_id, ok_label;
  bool ok_enabled = false;
  bool ok_needs_topic = false;  // the primary waits for a topic in the box
};
bool synth_dialog_shown(const Synth& s);
// `available` is the account's credit when known (ten-thousandths of a point).
DialogView synth_dialog_view(const Synth& s, std::optional<uint64_t> available = std::nullopt);

}  // namespace varo_desktop::shell::synth
