// Escape on a page with an open editor backs out of it (asking first when
// it holds unsaved edits), and the text shown when a document cannot be
// acted on because it is being processed.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/shell/shell.h"

namespace varo_desktop::shell {

// What the window knows of the editors beside the Shell's own state.
struct EscapeFacts {
  bool doc_busy = false;  // the open document is being processed
  // The writing-preference editor is the open section with an entry being
  // edited, and whether a save or removal of it runs.
  bool pref_editing = false, pref_busy = false;
};

// The window's actions that close each editor.
inline constexpr const char* kDocCloseAction = "doc-back";
inline constexpr const char* kRecipeCloseAction = "recipe-cancel";
inline constexpr const char* kPrefCloseAction = "pref-cancel";

struct EscapeOutcome {
  bool taken = false;  // the page's editor took the key (closed or not)
  // The close to run now; none when the discard question opened or the
  // editor is busy.
  std::optional<ParkedAction> close;
};
// Decides by the current page: the Document page with a document open, the
// Recipes page with its editor open, the Settings page with an entry of the
// writing-preference editor open. Unsaved edits open the discard question
// with the close parked behind it.
EscapeOutcome editor_escape(Shell& s, const EscapeFacts& f);

// The document as `busy_text` reads it.
struct BusyDoc {
  std::string path;
  bool is_source = false;  // the material itself, not one of its versions
  std::vector<std::string> versions;
};
inline constexpr const char* kBusySourceText = "原稿正在处理，做完再来";
// "原稿正在处理，做完再来" when the source is processed while the reader shows
// one of its versions; "这一份正在处理，做完再来" otherwise. Paths compare
// component by component.
std::string busy_text(const BusyDoc& d, const std::set<std::string>& processing,
                      const std::optional<std::string>& reader_path);

}  // namespace varo_desktop::shell
