// The plain keys of the main window, decided apart from the toolkit: what
// blocks the window right now, how the reading views scroll, how a mark
// moves through the Materials list, and what Enter and Escape do for the
// open dialog or the page. The window gathers the context, asks for a plan
// and carries it out; a plan that is not consumed lets the key go on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/shell_state.h"

namespace varo_desktop::shell::keys {

// A key press: the lower-case key name ("up", "pagedown", "f2", "escape")
// and its modifiers.
struct KeyPress {
  std::string key;
  bool control = false, alt = false, shift = false, platform = false, function = false;
  bool any_modifier() const { return control || alt || shift || platform || function; }
};

// ---- what blocks ----

// What holds the window now; the first that applies wins.
struct BusyInputs {
  bool leave = false;          // the leave question
  bool move = false;           // a library move pending confirmation or running
  bool tidy = false;           // a tidy pending confirmation or running
  bool backup = false;         // a backup question, or the backup run not idle
  bool discard = false;        // the discard question
  bool ops = false;            // the operation dialog holds a request
  bool recipe_write = false;   // the recipe-writing question (Recipes page)
  bool pref_question = false;  // the preference-draft question (Settings page)
  bool recipe_run = false;     // the recipe run form (Recipes page)
  bool job_dialog = false;     // synthesis, topic dialogs, a make job or AI row waiting
};
inline constexpr uint8_t kNotBusy = 255;
// 0 leave, 1 move, 2 tidy, 3 backup, 4 discard, 5 operation, 6 recipe
// writing, 7 preference draft, 8 recipe run, 9 job dialogs; 255 nothing.
uint8_t busy_reason(const BusyInputs& in);

// ---- reading views ----

enum class ReadMove : uint8_t { PageDown, PageUp, LineDown, LineUp, Top, Bottom };
// The scroll key of a press (space, page keys, arrows, Home, End), with no
// modifier or shift alone for space; none for anything else.
std::optional<ReadMove> reading_move(const KeyPress& k);
struct ReadingView {
  double viewport = 0;  // height of the reading scroll area
  double content = 0;   // height of everything it holds
  double position = 0;  // distance scrolled from the top
};
// The new position, or none when the move changes nothing (under half a
// pixel, or no viewport).
std::optional<double> reading_target(ReadMove m, const ReadingView& v);

// ---- the Materials list ----

struct LayoutRow {
  std::string path;
  double top = 0, height = 0;
};
struct MaterialsLayout {
  std::vector<LayoutRow> rows;                        // in display order
  uint64_t grid = 0;                                  // not 0 when rows stand side by side on a line
  std::optional<std::pair<double, double>> viewport;  // top, bottom
};
struct MarkMove {
  bool consumed = false;
  std::optional<size_t> index;  // the row to mark
  double scroll_by = 0;         // brings the row into view
};
// An arrow key in the list, from the marked row (by path) or, with none,
// from the first row in view.
MarkMove materials_arrow(const MaterialsLayout& layout, const std::optional<std::string>& mark,
                         const std::string& key);
// How far the list moves so that the row is in view (0 when it is).
double scroll_into_view(const LayoutRow& row, std::pair<double, double> viewport);
// The row `step` away from the open material (no wrap); none at either end
// or when the open material is not listed.
std::optional<size_t> neighbour_row(const std::vector<std::string>& paths, const std::string& open, int step);

// ---- the plan ----

enum class KeyAct : uint8_t {
  None,           // not consumed: the key goes on
  Swallow,        // consumed, nothing changes
  ReadingScroll,  // `target`, `follow_end`
  ReadingMark,    // consumed at the scroll's end: only the marks were reset
  OpenNeighbour,  // `index` into the layout rows
  ChapterStep,    // `step`
  MarkRow,        // `index`, `scroll_by`
  OpenMarked,     // the marked row acts as a plain click
  ReconvertPicked,
  ReconvertMarked,
  RenameMarked,
  // Enter for the open dialog.
  OpsConfirm,
  RunNext,
  SynthContinue,
  SynthBegin,
  TopicRemoveConfirm,
  TopicAddConfirm,
  MakeConfirm,
  AiRunStart,
  // Select all: every admissible row of the page's pick list, or the
  // whole text of the reading views.
  PickAllToggle,
  ReaderSelectAll,
  // Escape for the open dialog (`busy` says which) or the page.
  DialogEscape,
  SynthDrop,
  TopicDialogClose,
  AiRowDismiss,  // and, when that does nothing, the make dialog's set-aside
  FeederEscape,
  ActivityClose,
  SearchLeave,
  FindClose,
  EditorEscape,
  PickClear,
  GoBack,
};

struct KeyContext {
  Page page = Page::Home;
  bool keys_active = false;  // nothing blocks and the focus is on the root or a reading view
  bool focus_root = false;   // the root itself holds the focus
  bool input_focus = false;  // a text input of the page or the dialog holds the focus
  // Reading views of the Document, Topic and card-reading pages.
  bool reader_views = false;
  bool cards_item_open = false;
  std::optional<ReadingView> reading;
  // The Document page and the Materials list.
  std::optional<std::pair<Page, uint8_t>> doc_back;
  std::optional<std::string> open_row;
  bool materials_loaded = false;
  std::optional<MaterialsLayout> layout;
  std::optional<std::string> mark;
  bool mark_row_loaded = false;  // a loaded row has the mark's path
  bool mark_busy = false;        // that row is being converted
  uint8_t pick_kind = 255;       // 0 materials, 1 cards, 2 topics
  bool picked_any = false, picked_busy = false;
  bool pick_available = false;  // the page's pick list has rows that can be picked
  uint8_t busy = kNotBusy;
  bool feeder_question = false;
  // Enter for the open dialog.
  bool dialog_input_claims = false;  // one of the dialog's text inputs takes Enter
  bool ops_enter = false;            // the operation request confirms with Enter
  bool synth_shown = false;
  uint8_t synth_phase = 0;
  bool synth_topic_empty = true;
  bool topic_remove_open = false, topic_add_open = false;
  bool topic_make_job = false, topic_make_confirm = false;
  bool doc_make_confirm = false, local_only = false, ai_row_ready = false;
  // Escape on the page.
  bool activity_open = false, find_applies = false, editor_open = false, ai_row_dismissable = false;
};

struct KeyPlan {
  KeyAct act = KeyAct::None;
  double target = 0;
  bool follow_end = false;
  size_t index = 0;
  int step = 0;
  double scroll_by = 0;
  uint8_t busy = kNotBusy;
  bool consumed() const { return act != KeyAct::None; }
};
// The root's key dispatch: the first step that takes the key decides.
KeyPlan root_key_plan(const KeyPress& k, const KeyContext& c);

// Whether `pick_kind` is the pick mode of the page's own list.
bool pick_on_page(uint8_t pick_kind, Page page, bool cards_item_open);

}  // namespace varo_desktop::shell::keys
