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

// What the document-wide steps decide before any page is laid out.
struct DocumentLayoutPlan {
  float body = 0;
  std::vector<SizeLevel> table;
  std::set<std::string> running;
  std::vector<std::set<size_t>> edge_lines;  // per page: running heads found by number or heading
  size_t page_count = 0;
};
// The plan over every page; the pages may be digests (`layout_digest`).
DocumentLayoutPlan plan_document_layout(const std::vector<ProjectedPage>& pages);
// A page as small as the plan can take it: its lines' texts, boxes, sizes
// and flags (rotation and weight kept in the digest), and its structure.
ProjectedPage layout_digest(const ProjectedPage& page);
// Lays out page `index` of the plan: sets its blocks, returns its Markdown.
std::string layout_planned_page(ProjectedPage& page, size_t index, const DocumentLayoutPlan& plan,
                                const std::vector<OutlineEntry>& outline, bool images);

}  // namespace strata
