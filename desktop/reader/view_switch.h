// The Document page's three views and the switch between them: entering the
// original's pages carries the reading place over to the matching page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace varo_desktop::reader {

enum class DocView : uint8_t { Preview = 0, Source = 1, Original = 2 };

// The list of the original's page images.
struct PageList {
  std::filesystem::path folder;  // <temp>/varo-desktop-<pid>/pages/<n>
  std::filesystem::path original;
  size_t count = 0;               // 0 while unknown
  std::optional<size_t> top;      // the page scrolled to the top
  std::optional<double> pending;  // a place to apply once the count is known
};

struct DocViewState {
  DocView mode = DocView::Preview;
  std::optional<PageList> pages;
};

struct ViewSwitchEffects {
  std::optional<size_t> load_from;  // pages_load from this page, counted from 1
  bool reload_reader = false;
  bool redraw = false;
};

// `place` none: the reader has no place (0). `original` none: the document
// has no original that can be shown page by page. `known_count` is the
// original's page count when already known.
ViewSwitchEffects view_switch(DocViewState& state, DocView to, std::optional<double> place,
                              const std::optional<std::filesystem::path>& original,
                              const std::filesystem::path& pages_folder, size_t known_count = 0);

}  // namespace varo_desktop::reader
