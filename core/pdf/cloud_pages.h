// Cloud recognition of only the pages that need it: runs of pages without a
// usable text layer go to the cloud one run at a time, saved runs come back
// from the segment cache, pages the cloud could not recognise are marked in
// the Markdown, and the user is told what was billed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/error/error.h"
#include "core/pdf/local.h"
#include "core/pdf/text_layer_join.h"

namespace varo {

inline constexpr size_t kMaxCloudRuns = 20;
inline constexpr const char* kServiceFailureMarker = "<!-- mineru:partial-failure:";
inline constexpr const char* kNoteAllSaved = "再次识别只为这些页计费";
inline constexpr const char* kNoteRebill = "可再次识别；已识别的页重跑时也会再计费";

struct FailedRange {
  uint64_t first = 0;
  std::optional<uint64_t> last;  // none: the end is unknown
  bool operator==(const FailedRange&) const = default;
};
using SegmentEntry = std::variant<std::string, FailedRange>;

// Runs of consecutive numbers of a sorted list, as (first, last).
std::vector<std::pair<uint64_t, uint64_t>> page_runs(const std::vector<uint64_t>& sorted);
// "3-5", or "7" when first == last.
std::string page_range_label(uint64_t first, uint64_t last);

// Splits the service's Markdown at its partial-failure markers: the text
// between them and the failed ranges, mapped from positions in `pages` (the
// pages the service saw) to page numbers.
std::vector<SegmentEntry> partial_failure_parse(const std::string& markdown,
                                                const std::vector<uint64_t>& pages, bool page_count_known);
// The document with a marker and a visible note per failed range.
std::string ocr_failure_markers_render(const std::vector<SegmentEntry>& entries, bool all_saved);
// The failure message of a run that produced nothing, with what was billed.
std::string ocr_charge_notice(uint64_t first, uint64_t last, uint64_t saved, uint64_t unsaved);

struct NeededPagesPlan {
  uint64_t page_count = 0;
  std::vector<uint64_t> pages;  // selected, ascending
  std::vector<bool> needs;      // per selected page: needs recognition
};
// Opens the PDF and classifies every selected page. Throws varo::Error.
NeededPagesPlan needed_pages_plan(const std::string& pdf_bytes, const std::optional<std::string>& pages);
// Whether a page's text layer is usable (at least 50 characters, not blank,
// not garbled).
bool page_text_usable(const std::u32string& chars);

struct CloudRun {
  bool recognise = false;
  uint64_t first = 0, last = 0;
};
// Runs over the selected pages; throws the "分散在 … 处" message when more
// than 20 recognition runs would be needed.
std::vector<CloudRun> cloud_runs(const NeededPagesPlan& plan);

// Chunk events of the runs: (index from 1, total, the event's kind).
struct NeededPagesDeps {
  // Recognises pages `label` into `folder` (body.md, images/); throws.
  std::function<void(const std::string& label, const std::filesystem::path& folder)> recognise;
  // Lays out text-layer pages `label`, pictures into the images folder.
  LayoutExtract layout;
  // Whether an error ends the needed-pages run at once.
  std::function<bool(const Error&)> stopping;
  // The pre-charge check; throws its refusal.
  std::function<void()> quote_check;
  StageSink sink;
};

struct NeededPagesInput {
  std::filesystem::path input;
  std::optional<std::filesystem::path> cache_root;  // "ocr-segments" root
  std::optional<std::filesystem::path> key_source;  // the file the cache key hashes (default: input)
  std::filesystem::path images_dir;
  std::string version;  // program version, part of the cache key
  platform::Clock* clock = nullptr;
};

struct NeededPagesOutcome {
  std::string markdown;  // body, no front matter
  std::vector<FailedRange> failed;
  uint64_t saved = 0, unsaved = 0;
  uint64_t cloud_calls = 0;
};

// Throws varo::Error (the charge notice when nothing was produced).
NeededPagesOutcome cloud_needed_pages(const NeededPagesInput& in, const NeededPagesPlan& plan,
                                      const NeededPagesDeps& deps);

// The errors that make later runs pointless: sign-in, quota, stop, changed
// input, a refused service.
bool cloud_stopping_error(const Error& e);

}  // namespace varo
