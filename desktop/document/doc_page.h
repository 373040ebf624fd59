// What the Document page's header says about the open material: its
// layout class by width, the back link's label, the meta line and the one
// notice line, and the notice after copying the body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/records/records.h"
#include "desktop/shell_state.h"

namespace varo_desktop::document {

enum class DocLayout : uint8_t { Wide, Medium, Narrow };
// From the window width: min(w - 56 - 72, 1200) against 860 and 660.
DocLayout doc_layout(double window_width);
// The aside column's width; 0 for the narrow layout's icon rail.
int doc_aside_width(DocLayout l, bool unfolded);

// The label of the page the document was opened from ("素材" without one).
const char* doc_back_label(std::optional<Page> from);

// The meta items joined with " · ".
std::string doc_meta_line(const records::Doc& d, DocLayout l);

struct DocNotice {
  std::string text;
  enum class Tone : uint8_t { Muted, Warning } tone = Tone::Muted;
};
// `cut`: only the beginning of a larger body was read.
std::optional<DocNotice> doc_notice(const records::Doc& d, bool cut);

// A material without body: what its page says and offers.
enum class EmptyAction : uint8_t { None, Reconvert, ImportAfterFailure, ImportNeverConverted };
EmptyAction doc_empty_action(const records::Doc& d);
std::string doc_empty_message(const records::Doc& d);

// The notice after the body was copied.
const char* doc_copy_notice(bool cut);

// What a copy of a reader selection puts on the clipboard: trimmed of
// white space (U+3000 too), without zero-width spaces, paragraph and line
// separators as line breaks; none for a blank selection, which gets the
// notice below instead.
std::optional<std::string> reader_copy_text(const std::string& selection);
inline constexpr const char* kNothingSelected = "先拖选要复制的文字";

}  // namespace varo_desktop::document
