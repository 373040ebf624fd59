// Turning a book list into single imports: the list is read, the books the
// library already holds are marked, the list is shown, the user chooses,
// and the chosen book addresses go back to the convert command.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/listpage/reader.h"

namespace varo::listpage {

struct ExpandOptions {
  uint32_t max_entries = kListMaxEntries;
  bool list_only = false;
  bool refresh = false;  // books already in the library are taken again
  std::optional<std::string> select;
  bool json = false;
  bool yes = false;
  // The library the results land in; none for `-o` / `--beside`, or when
  // there is no active library (then nothing is marked).
  std::optional<std::filesystem::path> library_root;
};

struct ExpandIo {
  ListReadIo read;
  std::istream* in = nullptr;
  std::ostream* out = nullptr;  // the JSON list only
  bool stdin_terminal = false;
};

// Which entries the library at `root` already holds (by origin address);
// all false when the index cannot be opened, synced or asked (logged).
std::vector<bool> library_marks(const ExpandedList& list, const std::filesystem::path& root,
                                const ListSite& site);

// The positions (1-based, ascending, each once) a `--select` text or a
// prompt answer names. Detail numbers (above 50) are looked up among the
// entries when `numbers` is set; those no longer listed go to `missing`.
// Throws varo::Error with the user text for a token that does not read or
// lies out of range.
std::vector<size_t> selection_parse(const std::string& text, const ExpandedList& list, bool numbers,
                                    const ListSite& site, std::vector<std::string>* missing);

// The book addresses to convert, or none when there is nothing to convert
// (the command then ends normally). Throws varo::Error when it fails.
std::optional<std::vector<std::string>> list_expand(const std::string& address, const ExpandOptions& options,
                                                    const ExpandIo& io);

}  // namespace varo::listpage
