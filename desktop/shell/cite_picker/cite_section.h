// The body of the Settings page's citation card below the picker: the
// GB/T 7714—2025 choices, the example of the current style, removing a
// style the user added, and writing addresses for printed articles.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/cite_picker/cite_picker.h"

namespace varo_desktop::shell::cite_picker {

struct CitePreview {
  std::string style_id;
  enum class State : uint8_t { Running, Ready, Failed } state = State::Running;
  std::string text;
};

struct CiteSectionState {
  bool busy = false;
  std::optional<CitePreview> preview;
  std::optional<std::string> remove_pending;
  std::string note;  // the card's message line
};

// The GB/T style for the two choices.
std::string cite_gbt_variant_set(bool author_date, bool western);
// The card's rows as the page draws them.
nlohmann::json cite_section_view(const CiteSettings& s, const CiteSectionState& st);
// The 复制引文 card's language choices, in menu order: the code (none
// follows the material) and its label.
struct CiteLocaleOption {
  std::optional<std::string> code;
  const char* label;
};
const std::vector<CiteLocaleOption>& cite_locale_options();
// The label of a stored code; a code outside the options shows as itself.
std::string cite_locale_label(const std::optional<std::string>& code);

// One change of one citation setting and the option word its run gives:
// "--style=…", "--locale=…" ("auto" for none), "--copy-html=…", "--urls=…".
struct CiteChange {
  enum class Kind : uint8_t { Style, Locale, CopyHtml, Urls } kind = Kind::Style;
  std::optional<std::string> text;  // Style, Locale
  bool on = false;                  // CopyHtml, Urls
};
std::vector<std::string> cite_change_args(const CiteChange& c);
// Whether the change leaves the formatted example as it is: only whether
// copies carry HTML does not change how a citation reads.
bool cite_change_keeps_preview(const CiteChange& c);

// After a reload: a removal still being asked about stays only while the
// style is one of the user's own in the new list.
void cite_removal_follow(CiteSectionState& st, const CiteSettings& s);

// The example's text from `item cite --sample` (throws records::ReadError).
std::string cite_preview_read(const std::string& answer);

}  // namespace varo_desktop::shell::cite_picker
