// The original's pages beside the text (对照原件): what is rendered of the
// kept original, which batch of pages to ask `varo render-pages` for next,
// the reading of its answers and their effect on the page list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"

namespace varo_desktop::shell::pages {

// One page of the original: its image once rendered, and the proportion
// (width over height) the render reported.
struct PageSlot {
  std::optional<std::filesystem::path> image;
  std::optional<float> aspect;
};

struct PageList {
  // Set by a failed batch; while present nothing more is asked.
  std::optional<std::string> error;
  std::vector<PageSlot> page_slots;  // index 0 is page 1 (not "slots": a Qt macro)
  // Per-page proportions from the size answer; empty while unknown.
  std::vector<std::optional<float>> aspects;
  bool sizes_asked = false;
};

// The state of the compare view for the open document; it goes with the
// document.
struct OriginalPages {
  std::filesystem::path original;
  std::filesystem::path pages_dir;
  PageList list;
  // Where the list opens once the page count is known (0 top, 1 end).
  std::optional<float> restore;
  bool loading = false;  // one request at a time
};

// <temp>/varo-desktop-<pid>/pages/<document generation>: this run's and
// this opened document's own folder, below this run's root (which goes when
// the window does).
std::filesystem::path pages_root_for(const std::filesystem::path& temp, uint64_t pid);
std::filesystem::path pages_dir_for(const std::filesystem::path& temp, uint64_t pid, uint64_t generation);

// A request to start: the page sizes, or pages first..last (1-based).
struct LoadAsk {
  bool sizes = false;
  uint32_t first = 0, last = 0;
  bool operator==(const LoadAsk&) const = default;
};

// What to ask for when page `start` (1-based) wants its image: nothing
// while a request runs, after a failure or for a page already there;
// else the sizes first, then batches of at most six pages that stop before
// a page already rendered. A returned ask marks the record loading.
std::optional<LoadAsk> page_cache_load(std::optional<OriginalPages>& op, uint32_t start);

// The command lines of the two requests (144 dots per inch).
std::vector<std::string> page_sizes_args(const std::filesystem::path& original);
std::vector<std::string> page_range_args(const std::filesystem::path& original,
                                         const std::filesystem::path& pages_dir, uint32_t first,
                                         uint32_t last);
inline constexpr uint64_t kSizesSecs = 20, kRangeSecs = 90;

struct RenderedPage {
  uint32_t page = 0;
  std::filesystem::path path;
  std::optional<float> aspect;
};
struct RangeAnswer {
  std::vector<RenderedPage> pages;
  uint32_t total = 0;
};
// Each failure is Shape, with the reason in the user's words.
cli::Result<std::vector<std::optional<float>>> page_sizes_read(const std::string& answer);
cli::Result<RangeAnswer> page_range_read(const std::string& answer, uint32_t first, uint32_t last);

// What an applied answer asks of the view.
struct ListEffects {
  bool applied = false;                   // false: a stale answer, nothing changed
  bool reset = false;                     // list back to the top, item count anew
  std::optional<size_t> scroll_to;        // item at the top
  std::optional<LoadAsk> ask;             // the follow-up request, already marked loading
  std::optional<std::string> diagnostic;  // a line for standard error
};

// `current` is the open document's generation, `captured` the one the
// request started under. The caller cancels its request's token when
// `applied`.
ListEffects page_sizes_apply(std::optional<OriginalPages>& op, uint64_t current, uint64_t captured,
                             const cli::Result<std::vector<std::optional<float>>>& answer);
ListEffects page_range_apply(std::optional<OriginalPages>& op, uint64_t current, uint64_t captured,
                             const cli::Result<RangeAnswer>& answer);

// The compare view opened: the record made when there is none (only for a
// document with a body and an original that shows page by page), with the
// reading place pending; else the list brought to the page of the place.
struct OpenEffects {
  bool shown = false;  // false: the document cannot be compared
  std::optional<size_t> scroll_to;
  std::optional<LoadAsk> ask;
};
struct Comparable {
  bool has_body = false;
  std::optional<std::filesystem::path> original;
  bool pages_viewable = false;
};
OpenEffects original_pages_open(std::optional<OriginalPages>& op, const Comparable& doc,
                                std::optional<float> place, const std::filesystem::path& pages_dir);

// The one proportion all pages are drawn with: the first known size, else
// the first image's own, else an A4 page.
float compare_aspect(const PageList& list);

}  // namespace varo_desktop::shell::pages
