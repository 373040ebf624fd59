#include "libs/strata/layout/rule_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <vector>

#include "libs/strata/diagnostics.h"
#include "libs/strata/order/figure_cluster.h"
#include "libs/strata/order/text_util.h"

namespace strata {

namespace {
// A filled bar up to this thick, this many times as long as it is thick,
// may be a rule.
constexpr float kHairline = 1;
constexpr float kThickRule = 3;
constexpr float kBarLength = 4;
// Beyond this many such bars a page is a drawing or a chart: none is a rule.
constexpr size_t kMaxBars = 2000;

// A rule thicker than a hairline is drawn as a filled bar (a table's rules
// set two points wide). Such bars are rules where they make a table's grid
// of their own: bars as thick and of one colour meeting one another, each
// two of the other way (a row's upright its rules above and below, a rule
// across the uprights at the table's sides), in two rows and two columns
// or more. A box framed by thick rules (a definition's frame) has only its
// four sides and stays as it reads unframed; a barcode's bars, an underline
// or an axis's arrows meet none or one.
void add_bar_rules(const std::vector<const FilledShape*>& bars, RuleLists& out) {
  if (bars.size() > kMaxBars) return;
  auto across = [](const FilledShape& b) { return b.width >= b.height; };
  auto thick = [](const FilledShape& b) { return fmin_nan(b.width, b.height); };
  auto meet = [&](const FilledShape& a, const FilledShape& b) {
    constexpr float kReach = 1;
    return across(a) != across(b) && std::fabs(thick(a) - thick(b)) <= 0.5f && a.fill_color == b.fill_color &&
           a.x <= b.x + b.width + kReach && b.x <= a.x + a.width + kReach && a.y <= b.y + b.height + kReach &&
           b.y <= a.y + a.height + kReach;
  };
  // An upright that a rule meets between its ends runs past a row: a page's
  // frame down its side past the title block's rules, no table's row.
  auto crosses = [&](const FilledShape& a, const FilledShape& b) {
    const FilledShape& up = across(a) ? b : a;
    const FilledShape& rule = across(a) ? a : b;
    const float mid = rule.y + rule.height / 2, inset = 1 + 1.5f * thick(up);
    return mid > up.y + inset && mid < up.y + up.height - inset;
  };
  const size_t n = bars.size();
  std::vector<size_t> met(n, 0), parent(n);
  std::vector<char> past_a_row(n, 0);
  for (size_t k = 0; k < n; ++k) parent[k] = k;
  // Two bars that meet: counted on each, one piece of the grid.
  auto link = [&](size_t a, size_t b) {
    ++met[a], ++met[b];
    size_t ra = uf_find(parent, a), rb = uf_find(parent, b);
    if (ra != rb) parent[ra] = rb;
  };
  auto join = [&](size_t a, size_t b) {
    if (!meet(*bars[a], *bars[b])) return;
    if (crosses(*bars[a], *bars[b])) past_a_row[a] = past_a_row[b] = 1;
    link(a, b);
  };
  // Only a rule across and an upright meet, where the upright reaches the
  // rule's height: each upright is weighed against the rules across within
  // its height, those taken by their tops (none taller than the tallest of
  // them), not against every bar. A bar at no finite place is weighed
  // against all the others.
  auto finite = [](const FilledShape& b) {
    return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height);
  };
  std::vector<size_t> rules, uprights, unplaced;
  float tallest = 0;
  for (size_t k = 0; k < n; ++k) {
    const FilledShape& b = *bars[k];
    if (!finite(b)) {
      unplaced.push_back(k);
    } else if (across(b)) {
      rules.push_back(k);
      tallest = std::max(tallest, b.height);
    } else {
      uprights.push_back(k);
    }
  }
  std::sort(rules.begin(), rules.end(), [&](size_t a, size_t b) { return bars[a]->y < bars[b]->y; });
  for (size_t u : uprights) {
    const FilledShape& up = *bars[u];
    constexpr float kReach = 1;
    const float slack = 1 + 1e-4f * (std::fabs(up.y) + std::fabs(up.height) + tallest);
    const float lo = up.y - tallest - kReach - slack, hi = up.y + up.height + kReach + slack;
    for (auto r = std::partition_point(rules.begin(), rules.end(), [&](size_t k) { return bars[k]->y < lo; });
         r != rules.end() && bars[*r]->y <= hi; ++r)
      join(std::min(u, *r), std::max(u, *r));
  }
  for (size_t a : unplaced)
    for (size_t b = 0; b < n; ++b)
      if (b != a && (finite(*bars[b]) || b > a)) join(std::min(a, b), std::max(a, b));
  // A row of two lines or more draws its uprights a line at a time, the
  // pieces end to end: each piece meets one rule across only, the one over
  // the row or the one under it, and the piece under it. Counted as
  // meeting, the pieces keep the rows over and under the tall row in one
  // grid; apart, the table's grid broke at every such row. Only a row of
  // two lines or three, its inner uprights drawn so too (three uprights at
  // least), down uprights that rows of one line meet at both ends: where
  // every row is two lines (a script's letters over their
  // transliterations) the rows are read line by line, as before, and so
  // are a table's rows set under one rule without rules between them and
  // a framed box's lines over a ruled row.
  {
    // Every run is found before any of its pieces are linked (below): the
    // meetings read are those of the rules across with the uprights.
    std::vector<size_t> by_x = uprights;
    std::sort(by_x.begin(), by_x.end(), [&](size_t a, size_t b) {
      const float xa = bars[a]->x + bars[a]->width / 2, xb = bars[b]->x + bars[b]->width / 2;
      return xa < xb || (xa == xb && bars[a]->y < bars[b]->y);
    });
    constexpr float kReach = 0.5f;
    struct Run {
      std::vector<size_t> pieces;  // top down
      float top, foot;
    };
    std::vector<Run> runs;
    for (size_t s = 0; s < by_x.size();) {
      const float x = bars[by_x[s]]->x + bars[by_x[s]]->width / 2;
      size_t e = s;
      while (e < by_x.size() && bars[by_x[e]]->x + bars[by_x[e]]->width / 2 - x <= kReach) ++e;
      std::vector<size_t> line(by_x.begin() + static_cast<long>(s), by_x.begin() + static_cast<long>(e));
      s = e;
      std::sort(line.begin(), line.end(), [&](size_t a, size_t b) { return bars[a]->y < bars[b]->y; });
      if (std::none_of(line.begin(), line.end(), [&](size_t k) { return met[k] >= 2; })) continue;
      auto follows = [&](size_t k) {
        const FilledShape &up = *bars[line[k - 1]], &down = *bars[line[k]];
        if (!(met[line[k - 1]] < 2 && met[line[k]] < 2 && std::fabs(down.y - (up.y + up.height)) <= kReach &&
              std::fabs(thick(up) - thick(down)) <= 0.25f && up.fill_color == down.fill_color))
          return false;
        // Not where a rule across parts them: two tall rows, one over the other.
        const float joint = down.y, mid = down.x + down.width / 2;
        for (auto r = std::partition_point(rules.begin(), rules.end(),
                                           [&](size_t q) { return bars[q]->y + tallest < joint - 1; });
             r != rules.end() && bars[*r]->y <= joint + 1; ++r)
          if (const FilledShape& rule = *bars[*r];
              rule.y + rule.height >= joint - 1 && rule.x <= mid + 1 && rule.x + rule.width >= mid - 1)
            return false;
        return true;
      };
      for (size_t a = 0; a < line.size();) {
        size_t b = a + 1;
        while (b < line.size() && follows(b)) ++b;
        if (b - a == 2 || b - a == 3) {
          Run run{{line.begin() + static_cast<long>(a), line.begin() + static_cast<long>(b)},
                  bars[line[a]]->y,
                  0};
          run.foot = bars[line[b - 1]]->y + bars[line[b - 1]]->height;
          runs.push_back(std::move(run));
        }
        a = b;
      }
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.top < b.top; });
    for (size_t a = 0; a < runs.size();) {
      // The runs of one tall row: the same top and foot.
      size_t b = a + 1;
      while (b < runs.size() && runs[b].top - runs[a].top <= 1) ++b;
      const auto level = [&](const Run& r) { return std::fabs(r.foot - runs[a].foot) <= 1; };
      if (std::count_if(runs.begin() + static_cast<long>(a), runs.begin() + static_cast<long>(b), level) >= 3)
        for (size_t q = a; q < b; ++q) {
          if (!level(runs[q])) continue;
          const auto& p = runs[q].pieces;
          for (size_t k = 1; k < p.size(); ++k) link(p[k - 1], p[k]);
        }
      a = b;
    }
  }
  // The places of each group's rules across and uprights, one a place.
  std::map<size_t, std::pair<std::vector<float>, std::vector<float>>> places;
  for (size_t k = 0; k < n; ++k) {
    if (met[k] < 2) continue;
    const FilledShape& b = *bars[k];
    auto& [rows, columns] = places[uf_find(parent, k)];
    if (across(b))
      rows.push_back(b.y + b.height / 2);
    else
      columns.push_back(b.x + b.width / 2);
  }
  auto distinct = [](std::vector<float> v) {
    std::sort(v.begin(), v.end(), total_less);
    size_t d = 0;
    for (size_t k = 0; k < v.size(); ++k) d += k == 0 || v[k] - v[k - 1] > 2;
    return d;
  };
  // A table's columns stand where its fullest row's uprights do: rows
  // boxed each on its own (a line's words framed one by one, their frames
  // set edge to edge) put their uprights anywhere.
  // Uprights of one row start within two of one another: each is weighed
  // against those whose tops stand near its own, taken by their tops.
  std::vector<size_t> met_uprights;
  for (size_t k = 0; k < n; ++k)
    if (met[k] >= 2 && !across(*bars[k]) && !std::isnan(bars[k]->y)) met_uprights.push_back(k);
  std::sort(met_uprights.begin(), met_uprights.end(),
            [&](size_t a, size_t b) { return bars[a]->y < bars[b]->y; });
  std::map<size_t, size_t> fullest_row;
  for (size_t a = 0; a < n; ++a) {
    if (met[a] < 2 || across(*bars[a])) continue;
    const FilledShape& up = *bars[a];
    const float slack = 3 + 1e-4f * std::fabs(up.y);
    size_t in_row = 0;
    for (auto b = std::partition_point(met_uprights.begin(), met_uprights.end(),
                                       [&](size_t k) { return bars[k]->y < up.y - slack; });
         b != met_uprights.end() && bars[*b]->y <= up.y + slack; ++b)
      in_row += std::fabs(bars[*b]->y - up.y) <= 2 &&
                std::fabs(bars[*b]->y + bars[*b]->height - (up.y + up.height)) <= 2;
    auto& most = fullest_row[uf_find(parent, a)];
    most = std::max(most, in_row);
  }
  std::map<size_t, bool> table;
  for (const auto& [root, p] : places) {
    const size_t columns = distinct(p.second);
    table[root] = distinct(p.first) >= 3 && columns >= 3 && columns <= fullest_row[root];
  }
  for (size_t k = 0; k < n; ++k)
    if (past_a_row[k]) table[uf_find(parent, k)] = false;
  for (size_t k = 0; k < n; ++k) {
    if (met[k] < 2 || !table[uf_find(parent, k)]) continue;
    const FilledShape& b = *bars[k];
    if (across(b))
      out.horizontal.push_back({b.x, b.x + b.width, b.y + b.height / 2});
    else
      out.vertical.push_back({b.y, b.y + b.height, b.x + b.width / 2});
  }
}
}  // namespace

RuleLists extract_rules(const std::vector<GraphicElement>& elements) {
  RuleLists out;
  std::vector<const FilledShape*> bars;
  for (const auto& e : elements) {
    if (auto* l = std::get_if<LineSegment>(&e)) {
      float dx = std::fabs(l->x0 - l->x1), dy = std::fabs(l->y0 - l->y1);
      if (dx > 1 && dy <= 1)
        out.horizontal.push_back({fmin_nan(l->x0, l->x1), fmax_nan(l->x0, l->x1), (l->y0 + l->y1) * 0.5f});
      else if (dx <= 1 && dy > 1)
        out.vertical.push_back({fmin_nan(l->y0, l->y1), fmax_nan(l->y0, l->y1), (l->x0 + l->x1) * 0.5f});
    } else {
      const auto& b = std::get<FilledShape>(e);
      if (!b.stroke_color) {
        const float thick = fmin_nan(b.width, b.height), length = fmax_nan(b.width, b.height);
        // Hairlines too: a page that never sets a stroke colour (a table
        // distilled from PostScript) fills its thin rules so, and no
        // stroke stands for them.
        if (thick > 0 && thick <= kThickRule && length >= kBarLength * thick) bars.push_back(&b);
        continue;
      }
      if (b.width > 1) {
        out.horizontal.push_back({b.x, b.x + b.width, b.y});
        out.horizontal.push_back({b.x, b.x + b.width, b.y + b.height});
      }
      if (b.height > 1) {
        out.vertical.push_back({b.y, b.y + b.height, b.x});
        out.vertical.push_back({b.y, b.y + b.height, b.x + b.width});
      }
    }
  }
  // Too many bars with the hairlines is a drawing's hatching or a chart's
  // strokes: the thicker bars are still read, as they were before hairlines
  // were, so that a ruled table beside such a drawing keeps its rules.
  if (bars.size() > kMaxBars)
    std::erase_if(bars, [](const FilledShape* b) { return fmin_nan(b->width, b->height) <= kHairline; });
  add_bar_rules(bars, out);
  return out;
}

std::vector<RuleSegment> normalize_rules(std::vector<RuleSegment> rules) {
  // By place, those with none after the rest, each in its order.
  stable_sort_by_key(rules, [](const RuleSegment& r) { return r.pos; });
  // Segments on one line (within 2 units) join where they touch or nearly
  // so (cells' borders drawn one by one); two frames stacked on one page
  // keep their sides apart, or the text between them would fall inside one
  // grid.
  constexpr float kJoinGap = 6;
  std::vector<RuleSegment> out, line;
  for (size_t a = 0; a < rules.size();) {
    size_t b = a + 1;
    while (b < rules.size() && std::fabs(rules[a].pos - rules[b].pos) <= 2) ++b;
    line.assign(rules.begin() + static_cast<long>(a), rules.begin() + static_cast<long>(b));
    stable_sort_by_key(line, [](const RuleSegment& r) { return r.lo; });
    size_t first = out.size();
    for (const auto& r : line) {
      if (out.size() > first && !(r.lo > out.back().hi + kJoinGap)) {
        out.back().hi = fmax_nan(out.back().hi, r.hi);
      } else {
        out.push_back(r);
        out.back().pos = rules[a].pos;
      }
    }
    a = b;
  }
  return out;
}

GridSpan grid_span(const RuleGrid& grid, const std::vector<RuleSegment>& h,
                   const std::vector<RuleSegment>& v) {
  float inf = std::numeric_limits<float>::infinity();
  GridSpan s{inf, -inf, inf, -inf};
  for (size_t i : grid.h_rules) {
    s.top = fmin_nan(s.top, h[i].pos);
    s.bottom = fmax_nan(s.bottom, h[i].pos);
  }
  for (size_t i : grid.v_rules) {
    s.left = fmin_nan(s.left, v[i].pos);
    s.right = fmax_nan(s.right, v[i].pos);
  }
  return s;
}

std::vector<RuleGrid> find_rule_grids(const std::vector<RuleSegment>& h, const std::vector<RuleSegment>& v) {
  size_t H = h.size(), V = v.size();
  if (V != 0 && H > kMaxRulePairs / V) {
    diagnostic_printf(
        "[strata] %zu horizontal and %zu vertical rules on one page; ruled tables are not searched\n", H, V);
    return {};
  }
  std::vector<size_t> parent(H + V);
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  std::vector<bool> touched(H + V, false);
  // The uprights by place, so that each rule meets only those within its
  // reach; the grids do not depend on the order the pairs are met in.
  std::vector<size_t> by_pos;
  for (size_t b = 0; b < V; ++b)
    if (!std::isnan(v[b].pos)) by_pos.push_back(b);  // a NaN meets nothing
  std::sort(by_pos.begin(), by_pos.end(), [&](size_t x, size_t y) { return v[x].pos < v[y].pos; });
  for (size_t a = 0; a < H; ++a) {
    const auto& hr = h[a];
    auto from = std::partition_point(by_pos.begin(), by_pos.end(),
                                     [&](size_t b) { return !(v[b].pos >= hr.lo - 3); });
    for (auto it = from; it != by_pos.end(); ++it) {
      const size_t b = *it;
      const auto& vr = v[b];
      if (!(hr.hi + 3 >= vr.pos)) break;
      // Within the rule's reach by the search; it touches if the rule is within the upright's.
      if (hr.pos >= vr.lo - 3 && vr.hi + 3 >= hr.pos) {
        size_t ra = uf_find(parent, a), rb = uf_find(parent, H + b);
        if (ra != rb) parent[ra] = rb;
        touched[a] = touched[H + b] = true;
      }
    }
  }
  std::map<size_t, RuleGrid> groups;
  for (size_t i = 0; i < H + V; ++i) {
    if (!touched[i]) continue;
    auto& g = groups[uf_find(parent, i)];
    if (i < H)
      g.h_rules.push_back(i);
    else
      g.v_rules.push_back(i - H);
  }
  std::vector<RuleGrid> out;
  for (auto& [root, g] : groups)
    if (!g.h_rules.empty() && !g.v_rules.empty()) out.push_back(std::move(g));
  std::stable_sort(out.begin(), out.end(),
                   [](const RuleGrid& a, const RuleGrid& b) { return a.h_rules[0] < b.h_rules[0]; });
  return out;
}

PageRules page_rules(const std::vector<GraphicElement>& elements) {
  PageRules out;
  auto rules = extract_rules(elements);
  out.h = normalize_rules(std::move(rules.horizontal));
  out.v = normalize_rules(std::move(rules.vertical));
  if (out.h.size() >= 2 && out.v.size() >= 2) out.grids = find_rule_grids(out.h, out.v);
  return out;
}

std::vector<float> column_boundaries(const RuleGrid& grid, const std::vector<RuleSegment>& v) {
  std::vector<float> xs;
  for (size_t i : grid.v_rules) xs.push_back(v[i].pos);
  std::stable_sort(xs.begin(), xs.end(), total_less);
  if (xs.size() < 2) return xs;
  std::vector<float> out;
  double sum = xs[0];
  size_t n = 1;
  for (size_t k = 1; k < xs.size(); ++k) {
    if (xs[k] - xs[k - 1] <= 6) {
      sum += xs[k];
      ++n;
    } else {
      out.push_back(static_cast<float>(sum / n));
      sum = xs[k];
      n = 1;
    }
  }
  out.push_back(static_cast<float>(sum / n));
  return out;
}

static std::vector<float> boundaries_of(const std::vector<RuleSegment>& rules) {
  std::vector<float> ys;
  for (const auto& r : rules) ys.push_back(r.pos);
  std::stable_sort(ys.begin(), ys.end(), total_less);
  if (ys.size() < 2) return ys;
  std::vector<float> out;
  for (float y : ys)
    if (out.empty() || std::fabs(y - out.back()) > 2) out.push_back(y);
  return out;
}

std::vector<float> row_boundaries_from(const std::vector<RuleSegment>& rules,
                                       const std::vector<float>& columns, bool page_switch) {
  if (page_switch && columns.size() >= 2) {
    float left = columns.front(), right = columns.back();
    float span = std::max(right - left, 1.0f);
    std::vector<RuleSegment> in_scope;
    for (const auto& r : rules)
      if (std::max(0.0f, std::min(r.hi, right) - std::max(r.lo, left)) / span >= 0.5f) in_scope.push_back(r);
    auto b = boundaries_of(in_scope);
    if (b.size() >= 3) return b;
  }
  return boundaries_of(rules);
}

}  // namespace strata
