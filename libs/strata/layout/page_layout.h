// The Markdown layout of a page, and of a whole document's projected pages.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "libs/strata/layout/classify.h"
#include "libs/strata/layout/layout_block.h"
#include "libs/strata/layout/render.h"
#include "libs/strata/layout/repetition.h"
#include "libs/strata/layout/tables.h"
#include "libs/strata/order/projection.h"

namespace strata {

struct CrossRegionMerge {
  std::vector<uint16_t> path_prefix;
  std::vector<TableRegion> tables;
};

// Fuses side-by-side regions that form one table; at most three merges.
std::vector<CrossRegionMerge> cross_region_merge(std::vector<ProjectedLine>& lines);
bool is_prose_side(const std::vector<const ProjectedLine*>& lines, float left_x, float right_x);
std::pair<float, float> fill_ratios(const std::vector<const ProjectedLine*>& lines, float left_x,
                                    float right_x);
float median_value(std::vector<float> values);

std::vector<OutlineEntry> page_outline_filter(const std::vector<OutlineEntry>& outline, uint32_t page_number);

std::vector<LayoutBlock> layout_page(const ProjectedPage& page, const std::vector<SizeLevel>& size_table,
                                     const std::set<std::string>& running_texts,
                                     const std::vector<OutlineEntry>& outline, bool images,
                                     const std::set<size_t>& furniture_lines);

// Document-level layout: body size, heading sizes, running texts and page
// furniture, then each page's blocks and Markdown (stored in the pages).
float document_body_size(const std::vector<ProjectedPage>& pages);
std::vector<SizeLevel> font_size_heading_table(const std::vector<ProjectedPage>& pages, float body_size);
std::string layout_document(std::vector<ProjectedPage>& pages, const std::vector<OutlineEntry>& outline,
                            bool images);

}  // namespace strata
