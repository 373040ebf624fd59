// Page records handed from extraction to reading order and layout. Geometry is
// in page units with y growing downwards; (x, y) is a box's top-left corner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace strata {

struct TextItem {
  std::string text;
  std::vector<TextItem> spans;
  // The runs a glued run was made from; empty on extracted items.
  std::vector<TextItem> components;
  std::optional<std::string> font_name;
  std::optional<std::string> fill_color;
  std::optional<std::string> stroke_color;
  std::optional<std::string> link_uri;
  std::optional<float> font_size;
  std::optional<float> rendered_size;
  std::optional<float> ascent;
  std::optional<float> descent;
  std::optional<int32_t> weight;
  std::optional<uint32_t> font_flags;
  std::optional<float> advance;
  std::optional<uint32_t> mcid;
  std::optional<float> ocr_score;
  float x = 0, y = 0, width = 0, height = 0;
  float rotation = 0;
  uint8_t symbolic = 0;
  uint8_t map_error_majority = 0;
  uint8_t struck = 0;
};

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct DrawnLine {
  std::optional<std::string> stroke_color;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float stroke_width = 1;
};

struct DrawnBox {
  std::optional<std::string> fill_color;
  std::optional<std::string> stroke_color;
  float x = 0, y = 0, width = 0, height = 0;
};

using DrawnElement = std::variant<DrawnLine, DrawnBox>;

struct StructureElement {
  std::string tag;
  std::vector<uint32_t> mcids;
  uint32_t depth = 0;
  std::optional<std::string> alt_text;
  std::optional<Rect> box;
};

struct PageImage {
  std::string name;
  float x = 0, y = 0, width = 0, height = 0;
  uint64_t index = 0;
};

struct PageText {
  std::vector<TextItem> items;
  std::vector<DrawnElement> graphics;
  std::vector<StructureElement> structures;
  std::vector<PageImage> images;
  uint32_t page_number = 1;
  float width = 0, height = 0;
};

struct OutlineEntry {
  std::string title;
  std::optional<float> target_y;  // PDF coordinates, measured upwards
  uint32_t page_index = 0;
  uint8_t level = 0;
};

}  // namespace strata
