// An input whose work the library already holds (same DOI, arXiv number or
// ISBN): whether its new document may update the library's copy in place,
// or why it is skipped.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/run/placement.h"

namespace varo::landing {

namespace fs = std::filesystem;

// The input was skipped, not failed: the library or an earlier input of the
// run already holds the same work. Codes: "already_in_library",
// "kept_your_edits", "kept_existing".
struct AlreadyInLibrary {
  std::string code_text;
  std::string text;
  std::optional<fs::path> place;  // the library's copy
  std::string message() const { return text; }
  std::string code() const { return code_text; }
};

// Whether a reason code is one of the already-in-library codes above.
bool already_in_library_code(std::string_view code);

// The item the library holds for the same work, as its index knows it.
struct FoundItem {
  fs::path body;     // the item's document
  std::string key;   // the item id the index recorded; empty when unknown
  std::string same;  // what matched, as shown to the user: "DOI", "arXiv 编号", "ISBN"
};

// An earlier input of this run already has the same work.
Error already_in_run(const std::string& same);

// Decides for a new document of the work that `found` holds. Gives the
// target that updates the found item in place: its document is still as it
// was landed, it came from a web address, and the new document (when it is
// known already) differs from it. Otherwise throws AlreadyInLibrary:
// - "already_in_library" when the item cannot take a new body (with the
//   reason), or when the new document is the one it holds;
// - "kept_your_edits" when its document was edited since it was landed;
// - "kept_existing" when that cannot be told, or when its document was
//   converted from a file (a page never replaces such a document).
// `docs` is the library's documents folder.
ItemTarget already_in_library_decide(const fs::path& docs, const FoundItem& found,
                                     const std::optional<std::string>& new_markdown);

}  // namespace varo::landing
