#include "libs/strata/order/two_up.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "libs/strata/order/line_formation.h"

namespace strata {

namespace {

constexpr size_t kMinRowsPerHalf = 5;
constexpr float kMinSheetHeight = 500;

bool placed(const TextItem& it) {
  return !it.text.empty() && std::isfinite(it.x) && std::isfinite(it.y) && std::isfinite(it.width) &&
         std::isfinite(it.height);
}

float middle_x(const TextItem& it) { return it.x + std::max(it.width, 0.0f) / 2; }

// Distinct row tops, those within a point of each other one row.
std::vector<float> row_tops(std::vector<float> tops) {
  std::sort(tops.begin(), tops.end());
  std::vector<float> rows;
  for (float t : tops)
    if (rows.empty() || t - rows.back() > 1.0f) rows.push_back(t);
  return rows;
}

void shift_item(TextItem& it, float dx, float dy) {
  it.x += dx;
  it.y += dy;
  for (auto& w : it.words) {
    w.x += dx;
    w.y += dy;
  }
  for (auto& s : it.spans) shift_item(s, dx, dy);
}

}  // namespace

std::optional<float> two_up_cut(const PageText& page) {
  const float w = page.width, h = page.height;
  // Two portrait pages (1.2 to 1.6 times as high as wide) side by side, on
  // a sheet as tall as a page: a slide is not one.
  if (!(w > 0 && h >= kMinSheetHeight) || w < 1.25f * h || w > 1.65f * h) return std::nullopt;
  std::vector<std::pair<float, float>> spans;
  for (const auto& it : page.items)
    if (placed(it)) spans.push_back({it.x, it.x + std::max(it.width, 0.0f)});
  if (spans.size() < 2 * kMinRowsPerHalf) return std::nullopt;
  std::sort(spans.begin(), spans.end());
  // The white around the middle that no text crosses.
  const float mid = w / 2;
  float lo = -1, hi = -1, reach = spans[0].second;
  for (size_t k = 1; k < spans.size(); ++k) {
    if (spans[k].first > reach && reach <= 0.55f * w && spans[k].first >= 0.45f * w &&
        spans[k].first - reach > hi - lo) {
      lo = reach;
      hi = spans[k].first;
    }
    reach = std::max(reach, spans[k].second);
  }
  if (!(hi - lo >= 0.04f * w)) return std::nullopt;
  const float cut = (lo <= mid && mid <= hi) ? mid : (lo + hi) / 2;
  struct Side {
    float top = INFINITY, bottom = -INFINITY, left = INFINITY, right = -INFINITY;
    size_t items = 0;
    std::vector<float> tops;
  } side[2];
  for (const auto& it : page.items) {
    if (!placed(it)) continue;
    Side& s = side[middle_x(it) < cut ? 0 : 1];
    ++s.items;
    s.top = std::min(s.top, it.y);
    s.bottom = std::max(s.bottom, it.y + std::max(it.height, 0.0f));
    s.left = std::min(s.left, it.x);
    s.right = std::max(s.right, it.x + std::max(it.width, 0.0f));
    if (normalize_rotation(it.rotation) == 0) s.tops.push_back(it.y);
  }
  std::vector<float> rows[2];
  for (int k = 0; k < 2; ++k) {
    const Side& s = side[k];
    rows[k] = row_tops(s.tops);
    // A page's text: over half the sheet's height, or a quarter of the
    // sheet's text at least (two short pages: an exam's head and first
    // questions); a fifth of the sheet's width, not a column of numbers.
    bool tall = s.bottom - s.top >= 0.5f * h;
    bool share = 4 * s.items >= spans.size();
    if (!(tall || share) || !(s.right - s.left >= 0.2f * w) || rows[k].size() < kMinRowsPerHalf)
      return std::nullopt;
  }
  // A wide table parted by a broad column gap meets itself on every row; two
  // pages side by side share only some of their baselines.
  const auto& fewer = rows[0].size() <= rows[1].size() ? rows[0] : rows[1];
  const auto& more = rows[0].size() <= rows[1].size() ? rows[1] : rows[0];
  size_t paired = 0;
  for (float t : fewer) {
    auto at = std::lower_bound(more.begin(), more.end(), t - 1.0f);
    if (at != more.end() && *at <= t + 1.0f) ++paired;
  }
  if (5 * paired >= 4 * fewer.size()) return std::nullopt;
  return cut;
}

void stack_two_up_halves(PageText& page, float cut) {
  const float h = page.height;
  for (auto& it : page.items)
    if (middle_x(it) >= cut) shift_item(it, -cut, h);
  std::vector<GraphicElement> kept;
  kept.reserve(page.graphics.size());
  for (auto& g : page.graphics) {
    if (auto* f = std::get_if<FilledShape>(&g)) {
      if (f->x < cut && f->x + f->width > cut) continue;
      if (f->x >= cut) {
        f->x -= cut;
        f->y += h;
      }
    } else if (auto* l = std::get_if<LineSegment>(&g)) {
      bool a = l->x0 >= cut, b = l->x1 >= cut;
      if (a != b) continue;
      if (a) {
        l->x0 -= cut;
        l->x1 -= cut;
        l->y0 += h;
        l->y1 += h;
      }
    }
    kept.push_back(std::move(g));
  }
  page.graphics = std::move(kept);
  for (auto& img : page.images)
    if (img.x + img.width / 2 >= cut) {
      img.x -= cut;
      img.y += h;
    }
  for (auto& e : page.structure)
    if (e.has_bbox && (e.bbox[0] + e.bbox[2]) / 2 >= cut) {
      e.bbox[0] -= cut;
      e.bbox[2] -= cut;
      e.bbox[1] += h;
      e.bbox[3] += h;
    }
  page.width = std::max(cut, page.width - cut);
  page.height = 2 * h;
}

}  // namespace strata
