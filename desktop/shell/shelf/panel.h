// The bar at the foot of the Materials, Cards and Topics pages: which one
// thing it shows (the AI batch, a make started from a list page, the pick
// bar or a synthesis), and the texts and buttons of the batch and the
// synthesis panels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/ai_runs.h"
#include "desktop/shell/make/make.h"
#include "desktop/shell_state.h"

namespace varo_desktop::shell::shelf {

enum class PanelContent : uint8_t { None, Batch, BatchWithList, MakeJob, PickBar, Synthesis };

// The AI batch over picked materials as the panel reads it.
struct BatchItem {
  std::string path, title;
};
struct BatchEntry {
  enum class Kind : uint8_t { Priced, Local, Unpriced } kind = Kind::Priced;
};
struct BatchOutcome {
  enum class Kind : uint8_t { Succeeded, NotFetched, Failed, Other } kind = Kind::Other;
  std::string path, message;
};
struct Unpriced {
  std::string title, reason;
};
struct BatchPanel {
  std::vector<BatchItem> items;
  AiKind kind = AiKind::Translate;
  uint8_t lang = 0;
  uint64_t already = 0;                                      // already have a result
  std::vector<std::string> left_in_cloud, busy, over_limit;  // lists A, B, C
  std::vector<Unpriced> unpriced;                            // list D
  make::BatchPhase phase = make::BatchPhase::Estimating;
  std::vector<BatchEntry> entries;
  uint64_t total = 0;  // ten-thousandths of a point
  std::vector<BatchOutcome> outcomes;
  enum class Stop : uint8_t { No, Stopped, StoppedMidItem, Refunded } stop = Stop::No;
  uint64_t refunded = 0;
  std::optional<std::string> unfinished;
};
inline constexpr size_t kBatchLimit = 50;

struct SynthesisPanel {
  uint8_t state = 0;  // 3 writing, 4 written, 5 failed
  std::string title, path, message;
  uint64_t picked = 0, summaries = 0;
  bool retry = false, show_failure = false;
};

// The make record counts when it belongs to a list page.
PanelContent panel_choose(Page page, uint8_t pick_kind, const make::MakeRecord* make, const BatchPanel* batch,
                          const SynthesisPanel* synth);

struct PanelButton {
  std::string id, label;
  bool primary = false, enabled = true;
  PanelButton(std::string i, std::string l, bool p = false, bool e = true)
      : id(std::move(i)), label(std::move(l)), primary(p), enabled(e) {}
  bool operator==(const PanelButton&) const = default;
};
struct PanelView {
  std::string text;
  bool danger = false;
  std::vector<PanelButton> buttons;
  std::vector<std::string> list;  // the left-out lines over the row
  std::string tip;                // why a disabled button is disabled
};
std::string titles_preview(const std::vector<std::string>& titles);
std::string batch_skip_notes(const BatchPanel& b);
// The title listed with the item, else the file name without its extension.
std::string batch_item_title(const std::vector<BatchItem>& items, const std::string& path);
PanelView batch_panel_view(const BatchPanel& b, bool with_list);
PanelView synthesis_panel_view(const SynthesisPanel& s);

inline constexpr const char* kLocalOnlyTip = "已设为仅本地处理，此项需云端。可在设置中关闭「仅本地处理」。";

// 生成卡片 of the Document page, a dialog of the window's chain while the
// make of the open material is priced, waits for 开始, or failed before its
// run started (later states show in the page's job bar).
struct MakeCardsDialog {
  std::string title = "生成卡片";
  std::string body;
  std::optional<std::string> error;  // the failure, in the danger colour
  PanelButton cancel{"make-cancel", "取消"}, ok{"make-start", "开始", true};
  std::string tip;  // on the primary button
};
bool make_cards_dialog_shown(const make::MakeRecord& r);
std::optional<MakeCardsDialog> make_cards_dialog(const make::MakeRecord& r, std::optional<bool> local_only);

// The make record on a list page's bar: its estimate, confirmation,
// progress, outcome or failure with the make buttons. While the engine
// settings say local only, the buttons that would bill are disabled.
PanelView make_job_panel_view(const make::MakeRecord& r, std::optional<bool> local_only);
// Where "make-view" leads once the record is closed: none for "知道了".
std::optional<Page> make_view_target(const make::MakeRecord& r);

}  // namespace varo_desktop::shell::shelf
