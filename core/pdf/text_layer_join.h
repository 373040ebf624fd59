// Joins a recognition run's pages into one document: runs of pages taken
// from the text layer are laid out again (headings, tables, pictures) when
// the layout keeps at least 85 % of each page's characters, else they stay
// as plain text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/pdf/local_recognize.h"

namespace varo {

inline constexpr size_t kMaxLayoutRuns = 64;

struct PageRun {
  bool text_layer = false;
  uint64_t first = 0, last = 0;
  std::vector<std::string> texts;
};
std::vector<PageRun> page_runs(const std::vector<RecognizedPage>& pages);

struct LowCoverage {
  size_t position = 0;  // page within the run, from 0
  double ratio = 0;
};
// Pages of a run whose characters the layout Markdown does not keep.
std::vector<LowCoverage> layout_coverage_check(const std::vector<std::string>& page_texts,
                                               const std::string& layout_markdown);
std::map<char32_t, uint64_t> char_histogram(const std::string& text);
std::string layout_fallback_note(uint64_t first, const std::vector<LowCoverage>& low);

// Lays out pages `range` ("3-5" or "7") of the PDF, writing pictures into
// `images_dir`; answers the Markdown body. Throws on failure.
using LayoutExtract =
    std::function<std::string(const std::string& range, const std::filesystem::path& images_dir)>;

struct JoinedText {
  std::string markdown;
  uint64_t fallbacks = 0;
};
// Throws varo::Error only when pictures cannot be listed or moved.
JoinedText text_layer_join(const std::vector<RecognizedPage>& pages, const std::filesystem::path& images_dir,
                           const std::filesystem::path& layout_work, const LayoutExtract& extract);

// The default layout extraction: the local text-layer engine on those pages.
LayoutExtract pdf_layout_extract(const std::filesystem::path& pdf);

}  // namespace varo
