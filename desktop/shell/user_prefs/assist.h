// "AI 帮你配": a new writing-preference entry drafted by AI from one
// sentence. An estimate first (free), then, after the user accepts the
// cost, the draft run; the draft goes into the editor only when the editor
// is still as the user left it, else it is kept per kind to fill in later.
// No toolkit here: the window runs the two commands and calls these steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run_error.h"

namespace varo_desktop::shell::user_prefs {

// The editor as the checks read it when a step runs.
struct EditorNow {
  std::optional<std::string> kind;  // the selected kind's key
  bool assist_offered = false;      // the kinds listing offers drafting for it
  bool is_new = false;              // the editor writes a new entry
  uint64_t load_gen = 0;
  std::string content;  // the content box's text
};

struct AssistPending {
  std::string text, kind;
  uint64_t load_gen = 0, expected_mc = 0, prededuct_mc = 0;
  bool replaces = false;
};
struct AssistStash {
  std::string kind;
  uint64_t load_gen = 0;
  std::optional<std::string> content;
};
struct AssistArrived {
  std::optional<std::string> stashed;
  std::string name, content, kind;
  uint64_t load_gen = 0;
};
struct KeptDraft {
  std::string kind, name, content;
};
struct AssistState {
  uint8_t busy = 0;  // 0 idle, 1 estimating, 2 drafting
  uint64_t run = 0;
  std::optional<std::string> error;
  std::optional<AssistPending> pending;
  std::optional<AssistStash> stash;
  std::optional<AssistArrived> arrived;
  std::vector<KeptDraft> kept;
};

// A run to start: the command line after the program, and its run number.
struct AssistRun {
  std::vector<std::string> args;
  uint64_t run = 0;
  std::string text, kind;
  uint64_t load_gen = 0;
};
// "AI 生成": the estimate's run, or none (refused, or the reason in `error`).
std::optional<AssistRun> assist_start(AssistState& s, const EditorNow& e, const std::string& ask);
// Another kind was chosen: a late estimate is ignored.
void assist_kind_changed(AssistState& s);
// Typing in the ask box clears the reason shown under it.
void assist_ask_typed(AssistState& s);

struct Estimate {
  uint64_t expected_mc = 0, prededuct_mc = 0;
};
struct Draft {
  std::string name, content;
};
// The answers; a wrong shape throws records::ReadError with the reader's text.
Estimate assist_estimate_read(const std::string& answer);
Draft assist_draft_read(const std::string& answer, const std::string& kind);
// The user text of a failed run.
std::string assist_error_text(const cli::RunFailure& f);

// The step's outcome: either the value or the failure's user text, and
// the detail written to the diagnostic stream.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::string failure, detail;
};
// The estimate's end; a line for standard error when one is due.
std::optional<std::string> assist_estimate_done(AssistState& s, const AssistRun& r, const EditorNow& e,
                                                const Outcome<Estimate>& o);
// The confirmation while an estimate waits for it and still fits the editor.
struct AssistQuestion {
  std::string sentence;  // what the user asked for
  std::string text;
  std::optional<std::string> warning;
};
// `available` is the account's credit when known (ten-thousandths of a point).
std::optional<AssistQuestion> assist_question(const AssistState& s, const EditorNow& e,
                                              std::optional<uint64_t> available = std::nullopt);
void assist_cancel(AssistState& s);
// "pref-ask-yes": the draft's run, or none.
std::optional<AssistRun> assist_confirm(AssistState& s, const EditorNow& e);
std::optional<std::string> assist_draft_done(AssistState& s, uint64_t run, const Outcome<Draft>& o);
// Each draw of the page: an arrived draft fills the editor when it still
// fits, else it is kept for its kind.
std::optional<Draft> assist_apply(AssistState& s, const EditorNow& e);
// A draft written into the editor's name input and content area: a name the
// user has written stays (only blanks take the draft's name), the content
// is replaced, and the editor's save error goes.
void editor_fill(std::string& name, std::string& content, std::optional<std::string>& error, const Draft& d);
// The kept draft of the selected kind, filled in or dropped.
const KeptDraft* kept_for(const AssistState& s, const EditorNow& e);
std::optional<Draft> kept_fill(AssistState& s, const EditorNow& e);
void kept_drop(AssistState& s, const EditorNow& e);

}  // namespace varo_desktop::shell::user_prefs
