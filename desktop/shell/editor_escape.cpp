/*
 * Decides what Escape does from the current page: leave the key alone, swallow it, hand back a
 * close to run, or let the discard question hold that close. Busy editors are tested before
 * unsaved edits, so no question opens over running work. The busy text is separate and only
 * compares paths.
 */
#include "desktop/shell/editor_escape.h"

#include <algorithm>

#include "desktop/document/reader_places.h"
#include "desktop/shell/doc_actions/doc_actions.h"

namespace varo_desktop::shell {

namespace {

EscapeOutcome close_or_ask(Shell& s, int editor, const char* action) {
  ParkedAction close{action, ""};
  // True means the question now holds the close; returning it too would run it before the answer.
  if (confirm_leave_editor(s, editor, close)) return {true, std::nullopt};
  return {true, close};
}

}  // namespace

EscapeOutcome editor_escape(Shell& s, const EscapeFacts& f) {
  switch (s.page) {
    case Page::Document:
      if (!s.open_doc) return {};
      if (f.doc_busy) return {true, std::nullopt};
      return close_or_ask(s, 2, kDocCloseAction);
    case Page::Recipes:
      if (!s.recipe_editor.target) return {};
      // Writing or saving: the editor cannot be left half way.
      if (s.recipe_editor.status > 2) return {true, std::nullopt};
      return close_or_ask(s, 0, kRecipeCloseAction);
    case Page::Settings:
      if (!f.pref_editing) return {};
      if (f.pref_busy) return {true, std::nullopt};
      return close_or_ask(s, 1, kPrefCloseAction);
    default:
      return {};
  }
}

std::string busy_text(const BusyDoc& d, const std::set<std::string>& processing,
                      const std::optional<std::string>& reader_path) {
  auto same = [](const std::string& a, const std::string& b) { return document::same_doc_path(a, b); };
  // A version that is itself being processed gets the general text.
  bool source_busy = d.is_source && std::any_of(processing.begin(), processing.end(),
                                                [&](const std::string& p) { return same(p, d.path); });
  bool version_shown =
      reader_path && std::any_of(d.versions.begin(), d.versions.end(),
                                 [&](const std::string& v) { return same(v, *reader_path); });
  return source_busy && version_shown ? kBusySourceText : doc_actions::kBusyText;
}

}  // namespace varo_desktop::shell
