// Page geometry over the engine's page objects: device mapping, picture
// boxes, vector paths, dark filled boxes and the structure-tree walk.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "libs/strata/page_text.h"
#include "libs/strata/pdfium/library.h"

namespace strata {

using Matrix = std::array<float, 6>;  // a, b, c, d, e, f
inline constexpr Matrix kIdentity{1, 0, 0, 1, 0, 0};

struct Box {
  float x = 0, y = 0, width = 0, height = 0;
};

struct PathPoint {
  float x = 0, y = 0;
  uint8_t kind = 0;  // 0 move-to, 1 line-to, 2 curve-to
  bool close = false;
};

struct PagePath {
  std::vector<PathPoint> points;
  std::array<float, 4> bbox{0, 0, 0, 0};  // min x, min y, max x, max y (display space)
  float stroke_width = 0;
  std::optional<std::array<uint8_t, 4>> stroke_color;  // r, g, b, a
  std::optional<std::array<uint8_t, 4>> fill_color;
  bool fill = false;
  bool stroke = false;
};

// child applied first.
Matrix compose(const Matrix& parent, const Matrix& child);

// The page's user-space to display-space mapping, through FPDF_PageToDevice.
PageTransform page_transform(const PdfPage& page);
std::array<float, 2> page_to_device(const PdfPage& page, const std::array<float, 4>& box, float x, float y);

std::vector<Box> image_boxes(const PdfPage& page, float max_cover);
void collect_paths(FPDF_PAGEOBJECT object, const Matrix& ctm, const PageTransform& transform, uint32_t depth,
                   std::vector<PagePath>& out);
void dark_filled_boxes(FPDF_PAGEOBJECT object, const std::optional<Matrix>& ctm, float page_width,
                       float page_height, uint32_t depth, std::vector<Box>& out);
// Depth first, parents before children; bounded by a depth limit.
void struct_elements(FPDF_STRUCTELEMENT element, uint32_t depth,
                     const std::map<int32_t, std::array<float, 4>>& boxes, std::vector<StructElement>& out);

// Filled shapes and line segments for the layout, from the page's paths.
std::vector<GraphicElement> graphics_from_paths(const std::vector<PagePath>& paths);
// The same, added to `out`: the paths of one object at a time.
void add_graphics_from_paths(const std::vector<PagePath>& paths, std::vector<GraphicElement>& out);
// 0xAARRGGBB from r, g, b, a.
uint32_t argb_color(const std::array<uint8_t, 4>& rgba);

}  // namespace strata
