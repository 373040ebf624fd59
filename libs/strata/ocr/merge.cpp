#include "libs/strata/ocr/merge.h"

#include <algorithm>
#include <cmath>

#include "libs/strata/quality.h"
#include "libs/strata/text_helpers.h"

namespace strata {
namespace {

std::string trim_ascii_ws(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

}  // namespace

float polygon_rotation(const std::array<std::array<float, 2>, 4>& p) {
  float e1x = p[1][0] - p[0][0], e1y = p[1][1] - p[0][1];
  float e2x = p[2][0] - p[1][0], e2y = p[2][1] - p[1][1];
  float l1 = std::hypot(e1x, e1y), l2 = std::hypot(e2x, e2y);
  if (std::max(l1, l2) < 1) return 0;
  bool first = l2 <= l1;
  float dx = first ? e1x : e2x, dy = first ? e1y : e2y;
  float longer = std::max(l1, l2), shorter = std::min(l1, l2);
  if (shorter > 0 && longer / shorter < 1.3f) return 0;
  double angle = std::atan2(double(dy), double(dx)) * -57.29578;
  angle = std::fmod(angle, 360.0);
  if (angle < 0) angle += 360;
  long k = std::lround(angle / 90);
  return float((90 * k) % 360);
}

std::string ocr_word_text(const std::string& text) {
  std::string trimmed = trim_ascii_ws(text);
  if (trimmed.empty()) return "";
  size_t b = 0, e = trimmed.size();
  auto noise = [](char c) {
    return c == '|' || c == '[' || c == ']' || c == '(' || c == ')' || c == '{' || c == '}';
  };
  while (b < e && noise(trimmed[b])) ++b;
  while (e > b && noise(trimmed[e - 1])) --e;
  std::string bare = trim_ascii_ws(trimmed.substr(b, e - b));
  if (bare.empty()) return trimmed;
  bool numeric = true;
  for (char c : bare)
    numeric = numeric && ((c >= '0' && c <= '9') || c == ' ' || c == '%' || c == '*' || c == '+' ||
                          c == ',' || c == '-' || c == '.' || c == '/');
  if (numeric || bare == "N/A" || bare == "Z" || bare == "-") return bare;
  return trimmed;
}

void merge_ocr_words(PageText& page, const std::vector<OcrWord>& words, float s) {
  if (page_text_garbled(page.items)) {
    page.items.clear();
  } else {
    page.items.erase(std::remove_if(page.items.begin(), page.items.end(),
                                    [](const TextItem& t) { return item_text_garbled(t); }),
                     page.items.end());
  }
  const size_t native = page.items.size();
  for (const auto& w : words) {
    if (w.confidence <= 0.1f) continue;
    float x, y, wd, ht, rot = 0;
    if (w.polygon) {
      float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
      for (auto [px, py] : *w.polygon) {
        minx = std::min(minx, px), maxx = std::max(maxx, px);
        miny = std::min(miny, py), maxy = std::max(maxy, py);
      }
      x = s * minx, y = s * miny, wd = s * (maxx - minx), ht = s * (maxy - miny);
      rot = polygon_rotation(*w.polygon);
    } else {
      x = s * w.box[0], y = s * w.box[1], wd = s * (w.box[2] - w.box[0]), ht = s * (w.box[3] - w.box[1]);
    }
    bool overlaps = false;
    for (size_t i = 0; i < native && !overlaps; ++i) {
      const TextItem& r = page.items[i];
      overlaps = x < r.x + r.width + 2 && y < r.y + r.height + 2 && x + wd > r.x - 2 && y + ht > r.y - 2;
    }
    if (overlaps) continue;
    std::string text = ocr_word_text(w.text);
    if (text.empty()) continue;
    TextItem t;
    t.text = text;
    t.font_name = "OCR";
    t.font_size = (rot == 90 || rot == 270) ? std::max(wd, 1.0f) : ht;
    t.ocr_score = std::round(w.confidence * 1000) / 1000;
    t.x = x, t.y = y, t.width = wd, t.height = ht;
    t.rotation = rot;
    page.items.push_back(std::move(t));
  }
}

}  // namespace strata
