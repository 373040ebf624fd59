#include "libs/strata/order/figure_cluster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "libs/strata/order/text_util.h"

namespace strata {

// Past this many shapes inside a ground, they are a drawing's.
static constexpr size_t kInnerGrounds = 4;

size_t uf_find(std::vector<size_t>& parent, size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Filled in the paper's own white.
static bool white(const FilledShape& f) {
  return f.fill_color && ((*f.fill_color >> 16) & 0xff) >= 0xfc && ((*f.fill_color >> 8) & 0xff) >= 0xfc &&
         (*f.fill_color & 0xff) >= 0xfc;
}

// Whether `inner` stands inside `outer` clear of its sides all round: a
// panel set on a ground, not the ground's own inside (a box's halves
// filled within its border).
static bool clear_inside(const FilledShape& inner, const FilledShape& outer) {
  constexpr float clear = 2;
  return inner.x >= outer.x + clear && inner.y >= outer.y + clear &&
         inner.x + inner.width <= outer.x + outer.width - clear &&
         inner.y + inner.height <= outer.y + outer.height - clear;
}

// A picture of a page, its text over a shaded ground, has rules drawn
// across that ground: no backdrop.
bool backs_text(const FilledShape& b, const std::vector<TextItem>& items,
                const std::vector<GraphicElement>& graphics) {
  float top = std::numeric_limits<float>::infinity(), foot = -top, widest = 0;
  for (const auto& it : items) {
    if (it.height <= 0 || it.width <= 0) continue;
    // Text standing in it, in height at least half inside; a line running
    // on past its sides (a highlighted word's) counts only its part inside.
    const float t = std::max(it.y, b.y), f = std::min(it.y + it.height, b.y + b.height);
    const float across = std::min(it.x + it.width, b.x + b.width) - std::max(it.x, b.x);
    if (f - t < 0.5f * it.height || across <= 0) continue;
    top = std::min(top, t), foot = std::max(foot, f);
    widest = std::max(widest, across);
  }
  if (!(foot > top && foot - top >= 0.5f * b.height && widest >= 0.4f * b.width)) return false;
  constexpr float border = 6;  // a frame's rule drawn a little inside its ground
  // One rule straight across the ground from one side to the other parts
  // a frame's halves (a framed example's code above, its output below), as
  // a frame's border bounds them. More are a drawing's (a picture of a
  // page, the rules of its header, footer and margins across it).
  auto parts_ground = [&](const LineSegment& l) {
    const float x0 = std::min(l.x0, l.x1), x1 = std::max(l.x0, l.x1);
    const float y0 = std::min(l.y0, l.y1), y1 = std::max(l.y0, l.y1);
    if (y1 - y0 <= 0.5f) return x0 <= b.x + border && x1 >= b.x + b.width - border;
    if (x1 - x0 <= 0.5f) return y0 <= b.y + border && y1 >= b.y + b.height - border;
    return false;
  };
  // A white panel set on this ground (an example's output over the
  // listing's shading) holds its own rules, a table's: they
  // draw on that ground, not across this one. A few at most: many shapes
  // inside are a drawing's; and well inside, not this one's own inside (a
  // frame drawn as a black ground under a white one, a box's two halves).
  std::vector<const FilledShape*> inner;
  for (const auto& g : graphics)
    if (auto* f = std::get_if<FilledShape>(&g))
      if (f != &b && white(*f) && clear_inside(*f, b) && f->width * f->height <= 0.8f * b.width * b.height &&
          f->width >= 8 && f->height >= 8 && inner.size() <= kInnerGrounds)
        inner.push_back(f);
  if (inner.size() > kInnerGrounds) inner.clear();
  auto on_inner_ground = [&](const LineSegment& l) {
    return std::any_of(inner.begin(), inner.end(), [&](const FilledShape* f) {
      auto in = [&](float x, float y) {
        return x >= f->x - 0.5f && x <= f->x + f->width + 0.5f && y >= f->y - 0.5f &&
               y <= f->y + f->height + 0.5f;
      };
      return in(l.x0, l.y0) && in(l.x1, l.y1);
    });
  };
  size_t parting = 0;
  for (const auto& g : graphics)
    if (auto* l = std::get_if<LineSegment>(&g)) {
      const float mx = (l->x0 + l->x1) / 2, my = (l->y0 + l->y1) / 2;
      if (mx > b.x + border && mx < b.x + b.width - border && my > b.y + border &&
          my < b.y + b.height - border && !on_inner_ground(*l) && (!parts_ground(*l) || ++parting > 1))
        return false;
    }
  return true;
}

// Whether a text item's middle stands in the shape.
static bool holds_text(const FilledShape& f, const std::vector<TextItem>& items) {
  return std::any_of(items.begin(), items.end(), [&](const TextItem& it) {
    if (!(it.width > 0) || !(it.height > 0)) return false;
    const float cx = it.x + it.width / 2, cy = it.y + it.height / 2;
    return cx > f.x && cx < f.x + f.width && cy > f.y && cy < f.y + f.height;
  });
}

bool plain_ground(const FilledShape& b, const std::vector<TextItem>& items,
                  const std::vector<GraphicElement>& graphics) {
  if (backs_text(b, items, graphics)) return true;
  // A text frame's white ground, taller than its text (a frame of fixed
  // size laid over a coloured panel): the paper's own white, its lines of
  // prose from the frame's top. A drawn shape filled white (a circuit's
  // gate, a flip-flop's box) holds short labels, no lines across it.
  if (white(b)) {
    float top = std::numeric_limits<float>::infinity(), first = 0;
    std::vector<float> row_tops;
    for (const auto& it : items) {
      if (!(it.width > 0) || !(it.height > 0) || it.x < b.x || it.x + it.width > b.x + b.width ||
          it.y < b.y || it.y + it.height > b.y + b.height || it.width < 0.6f * b.width)
        continue;
      if (std::none_of(row_tops.begin(), row_tops.end(),
                       [&](float t) { return std::fabs(t - it.y) < 0.5f * it.height; }))
        row_tops.push_back(it.y);
      if (it.y < top) top = it.y, first = it.height;
    }
    if (row_tops.size() >= 3 && top - b.y <= 2 * first) return true;
    // Or a white panel set on a backdrop of text, an example's output on
    // the shading of its source: the paper shown through, its rules a
    // table's.
    for (const auto& g : graphics)
      if (auto* f = std::get_if<FilledShape>(&g))
        if (f != &b && !white(*f) && clear_inside(b, *f) &&
            0.8f * f->width * f->height >= b.width * b.height && backs_text(*f, items, graphics))
          return true;
  }
  // A table's shaded cell beside a cell of its row holding text, in the
  // row's colour, its top and foot the row's (a short cell centred on a
  // tall row, the head's unlabelled cell); or a framed box's body under
  // its title bar, framed alike, as wide. A drawing's shapes seldom meet
  // edge to edge so, one holding text.
  constexpr float tol = 1.5f, gap = 3;
  // Ruled down both sides, as a frame is.
  auto framed = [&](const FilledShape& f) {
    auto side = [&](float x) {
      return std::any_of(graphics.begin(), graphics.end(), [&](const GraphicElement& g) {
        auto* l = std::get_if<LineSegment>(&g);
        return l && std::fabs(l->x0 - x) <= tol && std::fabs(l->x1 - x) <= tol &&
               std::fabs(l->y1 - l->y0) >= f.height - 2 * tol && std::min(l->y0, l->y1) <= f.y + tol &&
               std::max(l->y0, l->y1) >= f.y + f.height - tol;
      });
    };
    return side(f.x) && side(f.x + f.width);
  };
  for (const auto& g : graphics) {
    auto* f = std::get_if<FilledShape>(&g);
    if (!f || f == &b) continue;
    const bool row = std::fabs(f->y - b.y) <= tol && std::fabs(f->height - b.height) <= tol &&
                     f->fill_color == b.fill_color &&
                     (std::fabs(f->x - (b.x + b.width)) <= gap || std::fabs(b.x - (f->x + f->width)) <= gap);
    const bool bar = std::fabs(f->x - b.x) <= tol && std::fabs(f->width - b.width) <= tol &&
                     std::fabs(b.y - (f->y + f->height)) <= tol && b.height >= f->height && framed(*f) &&
                     framed(b);
    if ((row || bar) && holds_text(*f, items)) return true;
  }
  return false;
}

// Whether lines of upright text stand in `r` from near its top to near
// its foot, two at least by their middles: a ground filled behind text. A
// band down a slide's edge holding its title turned up is none.
static bool grounds_text(const Rect& r, const std::vector<TextItem>& items) {
  float top = std::numeric_limits<float>::infinity(), foot = -top, first_middle = 0;
  bool rows = false, any = false;
  for (const auto& it : items) {
    if (!(it.height > 0) || !(it.width > 0) || (it.rotation > 1 && it.rotation < 359)) continue;
    const float cx = it.x + it.width / 2, cy = it.y + it.height / 2;
    if (cx <= r.x || cx >= r.x + r.width || cy <= r.y || cy >= r.y + r.height) continue;
    if (!any) first_middle = cy, any = true;
    rows = rows || std::fabs(cy - first_middle) >= 0.5f * it.height;
    top = std::min(top, it.y), foot = std::max(foot, it.y + it.height);
  }
  return rows && foot - top >= 0.5f * r.height;
}

std::vector<Rect> detect_figures(const std::vector<GraphicElement>& graphics,
                                 const std::vector<TextItem>& items, float W, float H) {
  std::vector<Rect> boxes;
  std::vector<char> filled;
  for (const auto& g : graphics) {
    if (auto* l = std::get_if<LineSegment>(&g)) {
      Rect r{std::min(l->x0, l->x1), std::min(l->y0, l->y1), std::fabs(l->x1 - l->x0),
             std::fabs(l->y1 - l->y0)};
      if (r.width >= 0.95f * W && r.height >= 0.95f * H) continue;
      if (r.height <= 2 && r.width >= 0.3f * W && l->stroke_width <= 2) continue;
      if (r.width < 4 && r.height < 4) continue;
      boxes.push_back(r);
      filled.push_back(0);
    } else {
      const auto& b = std::get<FilledShape>(g);
      if (b.width >= 0.95f * W && b.height >= 0.95f * H) continue;
      if (b.width < 2 && b.height < 2) continue;
      boxes.push_back(Rect{b.x, b.y, b.width, b.height});
      filled.push_back(1);
    }
  }
  std::vector<Rect> out;
  if (boxes.empty() || boxes.size() > kFigureMaxBoxes) return out;
  std::vector<size_t> parent(boxes.size());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  // Left to right, so that each box meets only those starting within its
  // reach: the clusters do not depend on the order the pairs are met in.
  std::vector<size_t> by_x(boxes.size());
  for (size_t i = 0; i < by_x.size(); ++i) by_x[i] = i;
  std::sort(by_x.begin(), by_x.end(), [&](size_t a, size_t b) { return total_less(boxes[a].x, boxes[b].x); });
  // Asked of few boxes, and once each.
  std::vector<signed char> grounds(boxes.size(), -1);
  auto ground_of = [&](size_t k) {
    if (grounds[k] < 0) grounds[k] = grounds_text(boxes[k], items) ? 1 : 0;
    return grounds[k] == 1;
  };
  for (size_t a = 0; a < by_x.size(); ++a)
    for (size_t b = a + 1; b < by_x.size(); ++b) {
      const size_t i = by_x[a], j = by_x[b];
      const Rect &A = boxes[i], &B = boxes[j];
      // Every later box starts further right.
      if (B.x - (A.x + A.width) > 10) break;
      float gx = std::max(A.x - (B.x + B.width), B.x - (A.x + A.width));
      float gy = std::max(A.y - (B.y + B.height), B.y - (A.y + A.height));
      // Two grounds filled behind text side by side, white between them (a
      // listing's beside the result it typesets), are two boxes, each read
      // on its own: joined, the picture they made would hide the white
      // between their columns and their lines would be read across.
      if (gx > 0 && filled[i] && filled[j] && -gy >= 0.5f * std::min(A.height, B.height) &&
          std::min(A.height, B.height) >= 30 && ground_of(i) && ground_of(j))
        continue;
      if (gx <= 10 && gy <= 10) {
        size_t ri = uf_find(parent, i), rj = uf_find(parent, j);
        if (ri != rj) parent[ri] = rj;
      }
    }
  struct Cluster {
    Rect r;
    size_t count;
    size_t order;
  };
  std::unordered_map<size_t, Cluster> clusters;
  for (size_t i = 0; i < boxes.size(); ++i) {
    size_t root = uf_find(parent, i);
    auto it = clusters.find(root);
    if (it == clusters.end()) {
      clusters.emplace(root, Cluster{boxes[i], 1, clusters.size()});
    } else {
      unite_box(it->second.r, boxes[i]);
      it->second.count++;
    }
  }
  // Visit clusters in creation order so that exact ties stay deterministic.
  std::vector<Cluster> list;
  for (auto& [root, c] : clusters) list.push_back(c);
  std::sort(list.begin(), list.end(), [](const Cluster& a, const Cluster& b) { return a.order < b.order; });
  for (const auto& c : list) {
    float x = c.r.x, y = c.r.y, w = c.r.width, h = c.r.height;
    if (w < 30 || h < 30 || w * h < 1500) continue;
    if (w >= 0.95f * W && h >= 0.95f * H) continue;
    // Nor is the ground a page's design draws from edge to edge (bands and
    // a shaded margin behind the whole text, a CV's) a figure: across the
    // page's width and nearly down its height, or the other way about.
    if (w >= 0.9f * W && h >= 0.9f * H && (w >= 0.95f * W || h >= 0.95f * H)) continue;
    if (std::max(w, h) / std::max(std::min(w, h), 0.01f) > 15) continue;
    if (c.count < 2 && w * h < 5000) continue;
    struct Ov {
      float l, t, r, b;
    };
    std::vector<Ov> ovs;
    std::vector<float> heights;
    for (const auto& it : items) {
      float l = std::max(it.x, x), t = std::max(it.y, y);
      float r = std::min(it.x + it.width, x + w), b = std::min(it.y + it.height, y + h);
      if (l < r && t < b) {
        ovs.push_back({l, t, r, b});
        float v = std::max(std::max(it.height, b - t), 0.0f);
        if (v > 0.5f) heights.push_back(v);
      }
    }
    if (ovs.empty()) {
      out.push_back(c.r);
      continue;
    }
    float tol = heights.empty() ? 4.0f : std::max(median_upper(heights, 4.0f), 4.0f) * 0.5f;
    std::stable_sort(ovs.begin(), ovs.end(),
                     [](const Ov& a, const Ov& b) { return total_less((a.t + a.b) / 2, (b.t + b.b) / 2); });
    double total = 0;
    Ov row = ovs[0];
    for (size_t k = 1; k < ovs.size(); ++k) {
      float cc = (ovs[k].t + ovs[k].b) / 2, rc = (row.t + row.b) / 2;
      if (std::fabs(cc - rc) <= tol) {
        row = Ov{std::min(row.l, ovs[k].l), std::min(row.t, ovs[k].t), std::max(row.r, ovs[k].r),
                 std::max(row.b, ovs[k].b)};
      } else {
        total += static_cast<double>(row.r - row.l) * (row.b - row.t);
        row = ovs[k];
      }
    }
    total += static_cast<double>(row.r - row.l) * (row.b - row.t);
    double coverage = std::min(total / (static_cast<double>(w) * h), 1.0);
    if (coverage > 0.55) continue;
    out.push_back(c.r);
  }
  std::stable_sort(out.begin(), out.end(), [](const Rect& a, const Rect& b) {
    if (total_less(a.y, b.y)) return true;
    if (total_less(b.y, a.y)) return false;
    return total_less(a.x, b.x);
  });
  return out;
}

}  // namespace strata
