// Drawn rules of a page and the grids they form.
#pragma once

#include <vector>

#include "libs/strata/order/page_model.h"

namespace strata {

struct RuleSegment {
  float lo = 0, hi = 0, pos = 0;
};

struct RuleGrid {
  std::vector<size_t> h_rules;
  std::vector<size_t> v_rules;
};

struct RuleLists {
  std::vector<RuleSegment> horizontal;
  std::vector<RuleSegment> vertical;
};

// Above this many horizontal-by-vertical rule pairs a page's rules form no
// grids (the touch test is quadratic); a warning says so.
inline constexpr size_t kMaxRulePairs = 25'000'000;

RuleLists extract_rules(const std::vector<GraphicElement>& elements);
std::vector<RuleSegment> normalize_rules(std::vector<RuleSegment> rules);
std::vector<RuleGrid> find_rule_grids(const std::vector<RuleSegment>& h, const std::vector<RuleSegment>& v);

// A page's rules, each way joined (`normalize_rules`), and the grids they
// form: read once a page for every search over them, as a drawing's
// strokes make the reading cost more than the rest of the page.
struct PageRules {
  std::vector<RuleSegment> h, v;
  std::vector<RuleGrid> grids;
};
PageRules page_rules(const std::vector<GraphicElement>& elements);

// The outer rules' places of a grid: its top and bottom rules' heights,
// its leftmost and rightmost rules' x.
struct GridSpan {
  float top = 0, bottom = 0, left = 0, right = 0;
};
GridSpan grid_span(const RuleGrid& grid, const std::vector<RuleSegment>& h,
                   const std::vector<RuleSegment>& v);
std::vector<float> column_boundaries(const RuleGrid& grid, const std::vector<RuleSegment>& v);
std::vector<float> row_boundaries_from(const std::vector<RuleSegment>& rules,
                                       const std::vector<float>& columns, bool page_switch);

}  // namespace strata
