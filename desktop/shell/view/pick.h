// Pick mode of the three library lists (materials, cards, topics): the
// picked rows, the rules that decide which rows may be picked, and the pick
// bar's count line and buttons with their refusals, decided without the UI
// toolkit.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/records.h"

namespace varo_desktop::shell::view {

// A row of one of the lists as pick mode holds it; the path is its identity.
struct DocRef {
  std::filesystem::path path;
  uint8_t kind = 0;
  std::string title;
  std::optional<std::string> body;  // none: no Markdown body yet
  bool converting = false;
  bool synthesis = false;             // a card that is itself a synthesis
  std::optional<std::string> folder;  // a material's library folder, "" the top level
};
DocRef doc_ref_from_row(const records::Doc& d);

inline constexpr uint8_t kPickOff = 255;
inline constexpr uint32_t kTopicMin = 2;
inline constexpr size_t kSynthMax = 42;

struct PickState {
  uint8_t kind = kPickOff;              // 0 materials, 1 cards, 2 topics
  std::vector<DocRef> picked;           // in picking order
  bool for_topic = false;               // materials for a topic: they need a body
  std::optional<uint32_t> topic_limit;  // none: not limited
  // The row last ticked or unticked on its own, or the end of the last
  // range: where the next shift-click range starts.
  std::optional<std::filesystem::path> anchor;
};
// The larger of the limit and the minimum.
uint32_t topic_max(const PickState& s);
bool topic_full(const PickState& s);
bool is_picked(const PickState& s, const std::filesystem::path& p);
// Whether an unpicked row may be picked now: not while it is being
// converted, and for a topic only with a body and below the maximum.
bool row_pickable(const PickState& s, const DocRef& r);

// Enters pick mode for `kind` (a pick of another kind is dropped) and
// picks the row when it may be picked.
void pick_start(PickState& s, uint8_t kind, const DocRef& r);
// A ctrl- or shift-click: picks or unpicks the row, entering pick mode.
void pick_toggle(PickState& s, uint8_t kind, const DocRef& r);
// A click on a row of a list picked for `kind`: flips the row's mark. A row
// being converted keeps its mark as it is, ticked or not, and so does every
// row while the list is not picked for `kind`. True when the mark flipped.
bool pick_toggle_click(PickState& s, uint8_t kind, const DocRef& r);
// The newest listing's facts of the picked rows that it holds: a material
// that started converting after it was picked counts as busy for the
// bar's refusals. Rows it does not hold keep what they had.
void pick_rows_refresh(PickState& s, const std::vector<DocRef>& listed);
void pick_clear(PickState& s);
// A click on a material: while picking, shift picks the rows from the
// anchor to this one (a range never unticks) and a plain click toggles it;
// ctrl starts picking with it. False when the click is not pick mode's (the
// material opens).
bool pick_click(PickState& s, const std::vector<DocRef>& page, const DocRef& r, bool ctrl, bool shift);
// The pick-all button over the rows of the page shown.
bool page_all_picked(const PickState& s, const std::vector<DocRef>& page);
bool page_can_pick(const PickState& s, const std::vector<DocRef>& page);
// Picks every pickable row of the page (stopping at the topic maximum), or
// unpicks them all when they all are picked.
void page_pick_toggle(PickState& s, uint8_t kind, const std::vector<DocRef>& page);

std::string pick_count_label(const PickState& s, uint8_t kind);

struct PickButton {
  std::string id, label;
  bool enabled = true;
  std::string tip;  // empty: none
};
struct PickBarInputs {
  std::vector<DocRef> page;  // the rows of the page shown
  std::optional<std::string> synth_block, process_block;
  std::optional<std::string> cite_key;  // the copy-citation key's label
};
// The buttons for the list kind, left to right.
std::vector<PickButton> pick_bar_buttons(const PickState& s, uint8_t kind, const PickBarInputs& in);

// Why the picked materials cannot be processed now, or none.
struct ProcessBusy {
  bool batch_running = false, making = false, tidying = false;
};
std::optional<std::string> process_block_reason(const PickState& s, const ProcessBusy& b);
// Why the picked cards cannot go into a synthesis now, or none.
std::optional<std::string> synth_block_reason(const PickState& s, bool tidying, bool writing);
// The refusal of a synthesis over too many cards, when the button is hit.
std::optional<std::string> synth_open_refusal(const PickState& s);
// Why the picked materials cannot become a topic now; `cap_state` is the
// capability's state (0-5 refused, none: available).
std::optional<std::string> make_topic_refusal(const PickState& s, std::optional<uint8_t> cap_state,
                                              bool tidying);
// "《a》《b》《c》" or, past three, "{}等 {} 份".
std::string quoted_titles(const std::vector<std::string>& titles);

// ---- the AI dropdown over picked materials ----

struct MenuEntry {
  std::string id, label;
  bool enabled = true;
  bool separator = false;
  bool label_only = false;     // a line of text, not clickable
  std::vector<MenuEntry> sub;  // a submenu
  std::string arg;             // what a click hands on
  bool checkable = false, checked = false;
};
// Appends a separator after an entry, never first and never two in a row.
void menu_separator(std::vector<MenuEntry>& out);
struct PickAiInputs {
  std::vector<std::pair<uint8_t, bool>> actions;  // (0 translate 1 summarize 2 improve, usable)
  std::optional<std::string> process_block;
  std::array<std::optional<std::string>, 3> make_block;  // make cards, make a topic, add to a topic
};
std::vector<MenuEntry> pick_ai_menu(const PickAiInputs& in);
// The translate submenu's languages in menu order.
const std::vector<std::string>& translate_languages();

}  // namespace varo_desktop::shell::view
