// The hidden `render-pages` command behind the desktop's proofreading view:
// the pages of a PDF (or one picture) as image files, or only their pixel
// sizes. It writes only into the folder it is given and deletes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varo::cli {

struct RenderedPage {
  uint64_t page = 0;
  std::optional<std::filesystem::path> path;  // export only
  std::optional<uint32_t> width, height;
};

struct RenderPagesResult {
  std::vector<RenderedPage> pages;
  uint64_t total_pages = 0;
  std::optional<uint32_t> dpi;  // none for a picture
};

RenderPagesResult render_pages_sizes(const std::filesystem::path& input, uint32_t dpi);
RenderPagesResult render_pages_export(const std::filesystem::path& input, const std::filesystem::path& folder,
                                      const std::optional<std::string>& pages, uint32_t dpi);

void render_pages_install();

}  // namespace varo::cli
