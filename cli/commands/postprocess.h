// The hidden `postprocess` tool: cleans a folder of per-page OCR Markdown
// (page numbers, running heads, &nbsp; runs, footnote marks, blank lines)
// and joins the pages into one document that keeps split sentences,
// tables, code and formulas whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/clock.h"

namespace varo::cli {

// The number of a "page-<n>.md" file name.
std::optional<uint32_t> page_file_number(std::string_view name);

struct HeaderInfo {
  std::string representative;
  std::vector<std::string> variants;  // distinct raw lines
  double coverage = 0;
  size_t key = 0;  // characters of the normalised line
};

// The running heads of a page set (after page numbers were stripped),
// highest coverage first.
std::vector<HeaderInfo> headers_detect(const std::map<uint32_t, std::string>& pages);
std::string headers_report(const std::vector<HeaderInfo>& headers);
// The page without the detected heads at its top; adds removed lines to
// `removed`.
std::string headers_remove(const std::string& page, const std::vector<HeaderInfo>& headers,
                           uint64_t& removed);

// "_merged.md": pages joined with page markers, blocks kept whole.
std::string pages_merge(const std::vector<std::pair<uint32_t, std::string>>& pages);

struct ProofreadConfig {
  std::filesystem::path pages_dir = "pages-800";
  std::string api_base;
  std::string token;  // sent as it is when not empty
  uint64_t workers = 8;
};
struct ProofreadOutcome {
  uint64_t considered = 0;
  uint64_t changed = 0;
};
// Has a vision model correct every page file of `folder` against its page
// image; a page that cannot be proofread stays as it was. Waits between
// attempts go through `clock`.
// `progress` is told (pages done, pages) after every page.
ProofreadOutcome proofread_pages(const std::filesystem::path& folder, const ProofreadConfig& config,
                                 platform::Clock& clock,
                                 const std::function<void(uint64_t, uint64_t)>& progress = {});

void postprocess_install();

}  // namespace varo::cli
