// The shell's doors into the Import queue: files dropped anywhere in the
// window or handed to the program, the open-Import command and the link
// box. They decide whether importing is possible now, switch to the Import
// page when needed and say why not; the window then hands the inputs on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shell/shell.h"

namespace varo_desktop::shell {

inline constexpr const char* kImportWhileMoving = "正在搬库，搬完再导入。";
inline constexpr const char* kImportWhileTidying = "库正在整理，整理完再试。";
inline constexpr const char* kPickFoldedAfterSwitch = "已切到「导入」，刚才的勾选已收起";
inline constexpr const char* kPickFolded = "刚才的勾选已收起";
inline constexpr const char* kLinkBoxPlaceholder = "粘贴网页链接，或 DOI / ISBN / arXiv 号";

// What the window knows of its library, as far as taking inputs depends on
// it: open (a library folder), still opening, the last open failed, no
// library at all (unset), or a library the shell cannot name (other).
enum class LibraryState : uint8_t { Open, Opening, Failed, Unset, Other };

struct LibraryBusy {
  bool moving = false;   // the library is being moved to another place
  bool tidying = false;  // a tidy runs
};
// The notice that refuses every import now; none when importing may go on.
std::optional<std::string> import_guard(const LibraryBusy& busy);

struct ImportPlan {
  // Refused: the window comes forward, the notice shows, the inputs are
  // dropped (nothing is kept, the user drops them again).
  std::optional<std::string> refused;
  enum class Inputs : uint8_t { Drop, Park, Intake } inputs = Inputs::Drop;
  bool reopen = false;  // a failed library is opened again (the inputs wait)
  std::optional<GoTo> go;
  std::optional<std::string> notice;  // a pick selection was folded by the switch
};

// Files dropped (`interactive`) or handed over without a gesture. Changes
// the page when the inputs go to the intake; a switch made without a
// gesture, or over an editor with unsaved edits, asks nothing and folds no
// selection of another page.
ImportPlan import_paths_plan(Shell& s, const LibraryBusy& busy, LibraryState library, bool interactive);

struct OpenImportPlan {
  std::optional<std::string> refused;
  std::optional<GoTo> go;
  bool pick_files = false;  // the file dialog opens (only with a library open)
};
OpenImportPlan open_import_plan(Shell& s, const LibraryBusy& busy, LibraryState library);

// One web link in the text: leading opening marks and trailing punctuation
// trimmed, at most 2048 bytes, no white space, beginning with "http://" or
// "https://" in any letter case.
std::optional<std::string> link_from_text(std::string_view text);
// The text without the white space, opening marks and trailing punctuation
// a sentence puts around a link or a path (closing brackets only when they
// close nothing inside it).
std::string strip_surrounding_marks(std::string_view text);

struct LinkBox {
  std::optional<std::string> last_checked;  // the last text sent to the identifier check
  std::optional<std::string> checking;      // the text whose check is out
  uint8_t hint = 0;                         // 0 none, 1 not an identifier, 2 the check failed
};
struct LinkSubmit {
  enum class Kind : uint8_t { Nothing, Link, Check } kind = Kind::Nothing;
  std::string text;  // the link for Link, the trimmed text for Check
};
// A submit of the box's text: a web link goes to the queue as it is; other
// text is asked about once (the same text submitted again starts no second
// check); white space alone does nothing.
LinkSubmit link_box_submit(LinkBox& box, std::string_view text);

struct LinkCheckAnswer {
  std::string text;
  enum class Outcome : uint8_t { Identifier, NotIdentifier, Failed } outcome = Outcome::Failed;
  std::string failure;  // Failed: what went wrong
};
struct LinkSettle {
  bool take = false;  // the text goes to the queue and the box is emptied
  bool hint_changed = false;
  std::optional<std::string> diagnostic;  // a line for standard error
};
// The check's answer, against what the box holds now: an answer for a text
// the box no longer holds is dropped.
LinkSettle link_check_settle(LinkBox& box, const LinkCheckAnswer& answer, std::string_view box_text);
// The hint under the box for its state; empty when none.
std::string link_box_hint(const LinkBox& box);

}  // namespace varo_desktop::shell
