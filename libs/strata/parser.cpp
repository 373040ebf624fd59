#include "libs/strata/parser.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/strata/conversion.h"
#include "libs/strata/diagnostics.h"
#include "libs/strata/extract.h"
#include "libs/strata/glyph_font_db.h"
#include "libs/strata/layout/pdf_markdown.h"
#include "libs/strata/layout/repetition.h"
#include "libs/strata/ocr/http_ocr.h"
#include "libs/strata/ocr/merge.h"
#include "libs/strata/order/figure_cluster.h"
#include "libs/strata/order/projection.h"
#include "libs/strata/pdfium/geometry.h"
#include "libs/strata/pdfium/library.h"
#include "libs/strata/png.h"
#include "libs/strata/quality.h"
#include "libs/strata/text_helpers.h"
#include "libs/strata/xref_repair.h"

namespace strata {
namespace {

constexpr size_t kTargetPageLimit = 100000;

std::string parser_trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

std::optional<uint32_t> parse_u32(const std::string& s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return uint32_t(v);
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// The runs of `need` or more values at one pitch among the sorted values
// (values within a point of each other are one), as [first, last] pairs.
std::vector<std::pair<float, float>> regular_runs(std::vector<float> v, size_t need) {
  std::vector<std::pair<float, float>> out;
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end(), [](float a, float b) { return b - a < 1; }), v.end());
  for (size_t k = 0; k + 1 < v.size();) {
    float pitch = v[k + 1] - v[k];
    float tol = std::max(0.05f * pitch, 0.5f);
    size_t j = k + 1;
    while (j + 1 < v.size() && std::fabs(v[j + 1] - v[j] - pitch) <= tol) ++j;
    if (j - k + 1 >= need && pitch >= 2) out.push_back({v[k], v[j]});
    k = j;
  }
  return out;
}

// Upright thin lines, with `filled` thin filled bars too, left to right.
struct Upright {
  float x, y0, y1;
};
static std::vector<Upright> uprights_of(const std::vector<GraphicElement>& graphics, bool filled) {
  std::vector<Upright> out;
  for (const auto& g : graphics) {
    if (auto* s = filled ? std::get_if<FilledShape>(&g) : nullptr) {
      if (s->width <= 2 && s->height > s->width) out.push_back({s->x + s->width / 2, s->y, s->y + s->height});
    } else if (auto* l = std::get_if<LineSegment>(&g)) {
      float dy = std::fabs(l->y1 - l->y0), dx = std::fabs(l->x1 - l->x0);
      if (dx <= 2 && dx < dy && l->stroke_width <= 2)
        out.push_back({(l->x0 + l->x1) / 2, std::min(l->y0, l->y1), std::max(l->y0, l->y1)});
    }
  }
  std::erase_if(out, [](const Upright& u) { return !std::isfinite(u.x); });
  std::sort(out.begin(), out.end(), [](const Upright& a, const Upright& b) { return a.x < b.x; });
  return out;
}

// Horizontal rules of a drawn grid: three or more rows of one extent at one
// pitch, crossed from the first to the last by five or more upright lines
// at one pitch (a box's squared background). Too few rows for a family of
// rules of their own, they still cross text by design.
std::vector<bool> grid_rule_flags(const std::vector<GraphicElement>& graphics) {
  std::vector<bool> flags(graphics.size(), false);
  // By place, so that each row family looks only at the uprights within it.
  const std::vector<Upright> uprights = uprights_of(graphics, false);
  if (uprights.size() < 5) return flags;
  std::map<std::pair<long, long>, std::vector<std::pair<float, size_t>>> rows;
  for (size_t k = 0; k < graphics.size(); ++k) {
    auto* l = std::get_if<LineSegment>(&graphics[k]);
    if (!l || l->stroke_width > 2) continue;
    float dy = std::fabs(l->y1 - l->y0), dx = std::fabs(l->x1 - l->x0);
    if (dy <= 2 && dy < dx)
      rows[{std::lround(std::min(l->x0, l->x1) / 2), std::lround(std::max(l->x0, l->x1) / 2)}].push_back(
          {(l->y0 + l->y1) / 2, k});
  }
  for (const auto& [extent, members] : rows) {
    if (members.size() < 3) continue;
    std::vector<float> ys;
    for (const auto& m : members) ys.push_back(m.first);
    float left = 2.0f * float(extent.first) - 2, right = 2.0f * float(extent.second) + 2;
    for (auto [top, bottom] : regular_runs(ys, 3)) {
      std::vector<float> xs;
      auto u = std::partition_point(uprights.begin(), uprights.end(),
                                    [&](const Upright& v) { return v.x < left; });
      for (; u != uprights.end() && u->x <= right; ++u)
        if (u->y0 <= top + 2 && u->y1 >= bottom - 2) xs.push_back(u->x);
      if (regular_runs(xs, 5).empty()) continue;
      for (const auto& m : members)
        if (m.first >= top - 1 && m.first <= bottom + 1) flags[m.second] = true;
    }
  }
  return flags;
}

// A strike lies level; a drawing's edge a few degrees off it (a brick's
// side drawn in perspective) crosses its labels on a slant.
bool level_stroke(const LineSegment& l) {
  return std::fabs(l.y1 - l.y0) <= 0.05f * std::fabs(l.x1 - l.x0) + 0.1f;
}

// Whether the stroke at k goes on, at one of its ends, into the next or the
// previous stroke of its path: an edge of a drawing (a dependency arc's top,
// a polytope's side, an axis drawn there and back), which passes through
// the labels set on it rather than striking them. A strike is a path of one
// stroke, or pieces of one going on the same way (a word's piece of a
// struck line meeting the next space's). A rounded corner's curve, which
// the graphics leave out, parts two strokes by a few points, more in a
// drawing scaled up.
bool goes_on_at_an_end(const std::vector<GraphicElement>& graphics, size_t k) {
  constexpr float kJoined = 0.5f;
  const auto& l = std::get<LineSegment>(graphics[k]);
  const float rounded = 15 + 0.1f * std::fabs(l.x1 - l.x0);
  auto meets = [&](const LineSegment& o, float dx, float dy) {
    float gap = std::hypot(dx, dy);
    if (!level_stroke(o)) return o.stroke_width == l.stroke_width && gap <= rounded;
    const bool back = (o.x1 - o.x0) * (l.x1 - l.x0) < 0;
    return back && gap <= kJoined;
  };
  if (k > 0)
    if (auto* o = std::get_if<LineSegment>(&graphics[k - 1]))
      if (meets(*o, o->x1 - l.x0, o->y1 - l.y0)) return true;
  if (k + 1 < graphics.size())
    if (auto* o = std::get_if<LineSegment>(&graphics[k + 1]))
      if (meets(*o, o->x0 - l.x1, o->y0 - l.y1)) return true;
  return false;
}

// Whether a run is a radical sign alone: the rule at its top is its own
// vinculum or a fraction's bar over it, never a strike.
bool radical_sign_alone(std::string_view text) {
  bool any = false;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // U+221A to U+221C: the square, cube and fourth roots.
    if (text.compare(i, 2, "\xe2\x88") != 0 || i + 2 >= text.size() ||
        (uint8_t(text[i + 2]) < 0x9a || uint8_t(text[i + 2]) > 0x9c))
      return false;
    any = true;
    i += 3;
  }
  return any;
}

// Strike-through: a thin horizontal rule across the middle of an item.
// Rules of a regular family (form lines, the row rules of a grid) cross
// text by design and strike nothing.
void mark_struck(PageText& page) {
  struct Rule {
    float y, x0, x1;
    uint32_t graphic;
  };
  // Text turned a quarter runs across the rules: one over its middle
  // crosses it, as a drawing's grid does a label written down the page.
  auto strikable = [](const TextItem& it) {
    return it.width > 0 && it.height > 0 && !parser_trim(it.text).empty() &&
           std::fabs(std::remainder(it.rotation, 180.0f)) < 45.0f && !radical_sign_alone(it.text);
  };
  // A rule strikes a text only along most of its width, so one shorter than
  // that share of the narrowest text strikes none: a drawing's strokes go.
  float narrowest = INFINITY;
  for (const auto& it : page.items)
    if (strikable(it)) narrowest = std::min(narrowest, it.width);
  if (narrowest == INFINITY) return;
  std::vector<Rule> rules;
  for (size_t k = 0; k < page.graphics.size(); ++k) {
    const auto& g = page.graphics[k];
    Rule r{};
    if (auto* s = std::get_if<FilledShape>(&g)) {
      if (!(s->height <= 2 && s->width > s->height)) continue;
      r = {s->y + s->height / 2, s->x, s->x + s->width, uint32_t(k)};
    } else if (auto* l = std::get_if<LineSegment>(&g)) {
      if (!(std::fabs(l->y1 - l->y0) <= 2 && level_stroke(*l) && l->stroke_width <= 2)) continue;
      if (goes_on_at_an_end(page.graphics, k)) continue;
      r = {(l->y0 + l->y1) / 2, std::min(l->x0, l->x1), std::max(l->x0, l->x1), uint32_t(k)};
    }
    if (!std::isfinite(r.y) || r.x1 - r.x0 < 0.6f * narrowest) continue;
    rules.push_back(r);
  }
  // A side of a box strikes nothing: a rule whose two ends each meet the end
  // of an upright one (a corner, rounded ones a few points off) closes a
  // frame, and a text line it passes near sits inside or under the frame.
  // A formula's short strokes (a radical's, a fraction's) close no frame.
  // By place, so that a rule's end looks only at the uprights beside it;
  // gathered once a rule first crosses a text's middle, as most pages'
  // rules cross none.
  std::optional<std::vector<Upright>> upright_list;
  auto corner_at = [&](float x, float y) {
    constexpr float kCorner = 6;
    if (!upright_list) upright_list = uprights_of(page.graphics, true);
    const std::vector<Upright>& uprights = *upright_list;
    auto u = std::partition_point(uprights.begin(), uprights.end(),
                                  [&](const Upright& v) { return v.x < x - kCorner; });
    for (; u != uprights.end() && u->x <= x + kCorner; ++u)
      if (u->y1 - u->y0 >= 2 * kCorner && (std::fabs(u->y0 - y) <= kCorner || std::fabs(u->y1 - y) <= kCorner))
        return true;
    return false;
  };
  // A shaded box's border lies along the top or the bottom of its fill, of
  // one width with it, uprights or none.
  std::optional<std::vector<const FilledShape*>> fill_list;
  auto edge_of_fill = [&](const Rule& r) {
    if (!fill_list) {
      fill_list.emplace();
      for (const auto& g : page.graphics)
        if (auto* s = std::get_if<FilledShape>(&g); s && s->height > 2 && std::isfinite(s->x))
          fill_list->push_back(s);
      std::sort(fill_list->begin(), fill_list->end(),
                [](const FilledShape* a, const FilledShape* b) { return a->x < b->x; });
    }
    auto f = std::partition_point(fill_list->begin(), fill_list->end(),
                                  [&](const FilledShape* s) { return s->x < r.x0 - 2; });
    for (; f != fill_list->end() && (*f)->x <= r.x0 + 2; ++f)
      if (std::fabs((*f)->x + (*f)->width - r.x1) <= 2 &&
          (std::fabs((*f)->y - r.y) <= 1 || std::fabs((*f)->y + (*f)->height - r.y) <= 1))
        return true;
    return false;
  };
  auto box_side = [&](const Rule& r) {
    return (corner_at(r.x0, r.y) && corner_at(r.x1, r.y)) || edge_of_fill(r);
  };
  // A line drawn through a frame round a text (a circuit's wire through a
  // gate's box, a matrix's entries far inside it) crosses an upright on
  // either side of it; a strike stays inside whatever frames its text.
  auto through_frame = [&](const TextItem& it, const Rule& r) {
    if (!upright_list) upright_list = uprights_of(page.graphics, true);
    const std::vector<Upright>& uprights = *upright_list;
    auto crossed = [&](float from, float to) {
      auto u = std::partition_point(uprights.begin(), uprights.end(),
                                    [&](const Upright& v) { return v.x < from; });
      for (; u != uprights.end() && u->x <= to; ++u)
        if (u->y0 < r.y - 1 && u->y1 > r.y + 1) return true;
      return false;
    };
    return crossed(r.x0 + 1, it.x + 1) && crossed(it.x + it.width - 1, r.x1 - 1);
  };
  // Text that three rules of one extent or more pass near, closer to each
  // other than the text is high, sits on a staff's lines; the rules of a
  // paragraph struck line by line stand a line apart.
  auto on_staff = [&](const TextItem& it, const Rule& r, const std::vector<Rule>& rules) {
    const float reach = 0.7f * it.height;
    auto q =
        std::partition_point(rules.begin(), rules.end(), [&](const Rule& o) { return o.y < r.y - reach; });
    int n = 0;
    for (; q != rules.end() && q->y <= r.y + reach; ++q)
      if (std::fabs(q->x0 - r.x0) <= 1 && std::fabs(q->x1 - r.x1) <= 1 && ++n >= 3) return true;
    return false;
  };
  // By height, so that each text looks only at the rules across its middle:
  // a drawing's page holds a hundred thousand short strokes.
  std::sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) { return a.y < b.y; });
  // Whether rule r runs across the middle of text it.
  auto across_middle = [](const TextItem& it, const Rule& r) {
    // Where the box is the font's own ascent and descent, the baseline is
    // known: a strike crosses the letters' middle, between the baseline
    // and the capitals' top. A font whose box reaches far above its
    // letters puts a table's rule between tight rows inside the box.
    const float fs = it.font_size.value_or(0);
    float rel = r.y - it.y;
    if (rel < 0.2f * it.height || rel > 0.65f * it.height) return false;
    if (const auto base = font_baseline(it); base && (*base - r.y < 0.05f * fs || *base - r.y > 0.6f * fs))
      return false;
    return true;
  };
  // A strike runs along the text it strikes, overshooting its ends a little
  // if at all: a rule more than three times as long as all the text across
  // whose middle it passes, running on past both its ends by two ems and
  // more, is a drawing's or a frame's line that text happens to sit on.
  // Found once a rule: every text under a long rule asks the same.
  std::vector<int8_t> longer(page.graphics.size(), -1);
  auto much_longer = [&](const Rule& r) {
    int8_t& known = longer[r.graphic];
    if (known >= 0) return known == 1;
    float lo = INFINITY, hi = -INFINITY, em = 0;
    for (const auto& o : page.items) {
      if (!strikable(o) || o.x + o.width <= r.x0 || o.x >= r.x1 || !across_middle(o, r)) continue;
      lo = std::min(lo, std::max(o.x, r.x0));
      hi = std::max(hi, std::min(o.x + o.width, r.x1));
      em = std::max(em, o.font_size.value_or(o.height));
    }
    // One ten times as long as its text and more runs past at one end only
    // where the text stands at the other (a table's row rule under its
    // closing dots).
    known = hi > lo && ((r.x1 - r.x0 > 3 * (hi - lo) && lo - r.x0 >= 2 * em && r.x1 - hi >= 2 * em) ||
                        (r.x1 - r.x0 > 10 * (hi - lo) && (lo - r.x0 >= 2 * em || r.x1 - hi >= 2 * em)));
    return known == 1;
  };
  auto struck_by = [&](const TextItem& it, const std::vector<Rule>& rules) {
    // The same sum as the test below, so the search skips no rule it takes.
    auto from = std::partition_point(rules.begin(), rules.end(),
                                     [&](const Rule& r) { return r.y - it.y < 0.2f * it.height; });
    for (auto r_it = from; r_it != rules.end(); ++r_it) {
      const Rule& r = *r_it;
      if (r.y - it.y > 0.65f * it.height) break;
      if (!across_middle(it, r)) continue;
      float cover = std::min(r.x1, it.x + it.width) - std::max(r.x0, it.x);
      if (cover >= 0.6f * it.width && !box_side(r) && !much_longer(r) && !through_frame(it, r) &&
          !on_staff(it, r, rules))
        return true;
    }
    return false;
  };
  // The families are sought only where a rule would strike a text: over a
  // drawing's strokes they cost more than all the rest of the page.
  if (std::none_of(page.items.begin(), page.items.end(),
                   [&](const TextItem& it) { return strikable(it) && struck_by(it, rules); }))
    return;
  const std::vector<bool> lattice = rule_lattice_flags(page.graphics);
  const std::vector<bool> grid = grid_rule_flags(page.graphics);
  std::erase_if(rules, [&](const Rule& r) { return lattice[r.graphic] || grid[r.graphic]; });
  for (auto& it : page.items)
    if (strikable(it) && struck_by(it, rules)) it.struck = 1;
}

std::vector<PageLink> page_links(const PdfPage& page, const PageTransform& t) {
  const auto& api = pdfium();
  std::vector<PageLink> out;
  int pos = 0;
  FPDF_LINK link = nullptr;
  while (api.FPDFLink_Enumerate(page.get(), &pos, &link)) {
    FPDF_ACTION a = api.FPDFLink_GetAction(link);
    if (!a) continue;
    auto uri = byte_text(
        [&](void* b, unsigned long n) { return api.FPDFAction_GetURIPath(page.document(), a, b, n); });
    if (!uri || uri->empty()) continue;
    FS_RECTF r;
    if (!api.FPDFLink_GetAnnotRect(link, &r)) continue;
    auto d = t.apply_box(r.left, r.bottom, r.right, r.top);
    float border = 0;
    if (!api.FPDFLink_GetBorderWidth(link, &border)) border = 0;
    out.push_back({uri_from_bytes(*uri), d[0], d[1], d[2], d[3], border});
  }
  return out;
}

// Whether a page's own text needs help from OCR.
bool page_wants_ocr(const PdfPage& page, const PageText& pt) {
  const TextCover cover = text_cover(pt);
  if (cover.bytes < 20) return true;
  if (cover.bytes < 2000 && cover.coverage < 0.15) return true;
  for (const auto& b : image_boxes(page, std::numeric_limits<float>::infinity()))
    if (!(b.width > 0.9f * pt.width && b.height > 0.9f * pt.height)) return true;
  if (page_text_garbled(pt.items)) return true;
  const auto& api = pdfium();
  std::vector<Box> dark;
  int n = api.FPDFPage_CountObjects(page.get());
  for (int k = 0; k < n; ++k)
    if (FPDF_PAGEOBJECT o = api.FPDFPage_GetObject(page.get(), k))
      dark_filled_boxes(o, std::nullopt, pt.width, pt.height, 0, dark);
  double uncovered = 0;
  for (const auto& b : dark) {
    double a = double(b.width) * b.height;
    if (a <= 0) continue;
    double covered = 0;
    for (const auto& it : pt.items) {
      double ix = std::min(b.x + b.width, it.x + it.width) - std::max(b.x, it.x);
      double iy = std::min(b.y + b.height, it.y + it.height) - std::max(b.y, it.y);
      if (ix > 0 && iy > 0) covered += ix * iy;
      if (covered >= a) break;
    }
    uncovered += std::max(0.0, a - covered);
  }
  return uncovered >= 400;
}

// The page's pictures as PNG files.
void extract_page_images(const PdfDocument& doc, const PdfPage& page, PageText& pt,
                         std::vector<PageImage>& out) {
  const auto& api = pdfium();
  int n = api.FPDFPage_CountObjects(page.get());
  float ph = pt.height;
  size_t next = 0;
  for (int k = 0; k < n && next < pt.images.size(); ++k) {
    FPDF_PAGEOBJECT o = api.FPDFPage_GetObject(page.get(), k);
    if (!o || api.FPDFPageObj_GetType(o) != FPDF_PAGEOBJ_IMAGE) continue;
    float l, b, r, t;
    if (!api.FPDFPageObj_GetBounds(o, &l, &b, &r, &t)) continue;
    const ImageBox& box = pt.images[next];
    if (std::fabs(box.x - l) > 0.01f || std::fabs(box.y - (ph - t)) > 0.01f) continue;
    ++next;
    // A picture the engine cannot decode is left out and counted, so that
    // the result can say so.
    FPDF_BITMAP bm = api.FPDFImageObj_GetRenderedBitmap(doc.get(), page.get(), o);
    if (!bm) {
      ++pt.unreadable_images;
      continue;
    }
    PdfBitmap bitmap(bm);
    int w = bitmap.width(), h = bitmap.height(), stride = bitmap.stride();
    if (w <= 0 || h <= 0) {
      ++pt.unreadable_images;
      continue;
    }
    std::vector<uint8_t> rgba = strata::bgra_to_rgba(bitmap.pixels(), w, h, stride);
    try {
      out.push_back({box.name, "png", encode_png(rgba.data(), uint32_t(w), uint32_t(h), 4), box.x, box.y,
                     box.width, box.height, pt.page_number});
    } catch (const std::exception&) {
      // An image that cannot be encoded is left out, and counted.
      ++pt.unreadable_images;
    }
  }
}

// A drawing made of paths (an included vector graphic, a plot) has no
// picture object. A figure region the finder sees that holds more than
// straight rules (a filled area, a slanted stroke) becomes a picture of its
// own, rendered from the page, so that the figure is kept where it stands.
// Rules alone are tables and frames, and stay text, as do grounds filled
// behind text alone and the plain grounds of tables and boxes.
void add_drawn_figures(const PdfPage& page, PageText& pt, bool render, std::vector<PageImage>& out) {
  if (pt.graphics.empty() || pt.width <= 0 || pt.height <= 0) return;
  auto inside = [](float x, float y, const Rect& r) {
    return x >= r.x - 0.5f && x <= r.x + r.width + 0.5f && y >= r.y - 0.5f && y <= r.y + r.height + 0.5f;
  };
  size_t raster = pt.images.size();
  for (const Rect& f : detect_figures(pt.graphics, pt.items, pt.width, pt.height)) {
    bool drawn = false;
    for (const auto& g : pt.graphics) {
      if (auto* l = std::get_if<LineSegment>(&g)) {
        drawn = std::fabs(l->x1 - l->x0) > 1 && std::fabs(l->y1 - l->y0) > 1 && inside(l->x0, l->y0, f) &&
                inside(l->x1, l->y1, f);
      } else {
        const auto& b = std::get<FilledShape>(g);
        drawn = b.width > 3 && b.height > 3 && b.width * b.height >= 0.1f * f.width * f.height &&
                inside(b.x, b.y, f) && inside(b.x + b.width, b.y + b.height, f) &&
                !plain_ground(b, pt.items, pt.graphics);
      }
      if (drawn) break;
    }
    if (!drawn) continue;
    bool over_picture = false;
    for (size_t k = 0; k < raster; ++k) {
      const ImageBox& i = pt.images[k];
      if (i.x < f.x + f.width && f.x < i.x + i.width && i.y < f.y + f.height && f.y < i.y + i.height)
        over_picture = true;
    }
    if (over_picture) continue;
    size_t k = pt.images.size();
    ImageBox box{
        "p" + std::to_string(pt.page_number) + "_" + std::to_string(k), f.x, f.y, f.width, f.height, k};
    if (render) {
      try {
        PdfBitmap bitmap = render_page_region(page, f.x, f.y, f.width, f.height, 150);
        int w = bitmap.width(), h = bitmap.height();
        std::vector<uint8_t> rgba = strata::bgra_to_rgba(bitmap.pixels(), w, h, bitmap.stride());
        out.push_back({box.name, "png", encode_png(rgba.data(), uint32_t(w), uint32_t(h), 4), box.x, box.y,
                       box.width, box.height, pt.page_number});
      } catch (const std::exception&) {
        // A region that cannot be rendered or encoded is left out, and counted.
        ++pt.unreadable_images;
        continue;
      }
    }
    pt.images.push_back(std::move(box));
  }
}

// Renders one page for OCR as packed RGB or grayscale.
std::vector<uint8_t> ocr_rendering(const PdfPage& page, float dpi, bool grayscale, uint32_t& w, uint32_t& h) {
  PdfBitmap bm = render_page(page, dpi);
  w = uint32_t(bm.width()), h = uint32_t(bm.height());
  int stride = bm.stride();
  const uint8_t* px = bm.pixels();
  std::vector<uint8_t> out(size_t(w) * h * (grayscale ? 1 : 3));
  size_t o = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* s = px + size_t(y) * stride + size_t(x) * 4;
      if (grayscale) {
        out[o++] = uint8_t((77 * s[2] + 150 * s[1] + 29 * s[0]) >> 8);
      } else {
        out[o++] = s[2], out[o++] = s[1], out[o++] = s[0];
      }
    }
  return out;
}

// Renders the chosen pages a few at a time (the document is opened again
// for each window, under the engine lock), recognises each window's pages
// with at most num_workers requests at once, and merges the words in page
// order. Memory holds one window of renderings, not the whole document.
template <typename Open, typename Line>
void run_ocr_stage(std::vector<PageText>& pages, const std::vector<size_t>& chosen, OcrEngine& engine,
                   bool grayscale, const ParseOptions& options, Open& open_document, Line& line) {
  using clock = std::chrono::steady_clock;
  const size_t workers = std::max<uint64_t>(options.num_workers, 1);
  const size_t window = std::max<size_t>(workers * 2, 4);
  const float scale = 72.0f / options.dpi;
  size_t total = chosen.size(), failed = 0;
  bool needed_failed = false;
  std::optional<std::string> first_error;
  double render_ms = 0;
  for (size_t start = 0; start < chosen.size(); start += window) {
    size_t end = std::min(chosen.size(), start + window);
    struct Job {
      size_t page;
      std::vector<uint8_t> pixels;
      uint32_t w = 0, h = 0;
      std::optional<std::vector<OcrWord>> words;
      std::optional<std::string> error;
    };
    std::vector<Job> jobs;
    {
      auto t = clock::now();
      PdfiumLock lock = pdfium_load();
      PdfDocument doc = open_document();
      for (size_t k = start; k < end; ++k) {
        Job j;
        j.page = chosen[k];
        PdfPage page = load_page(doc, int(pages[j.page].page_number - 1));
        j.pixels = ocr_rendering(page, options.dpi, grayscale, j.w, j.h);
        jobs.push_back(std::move(j));
      }
      render_ms += ms_since(t);
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::min(workers, jobs.size()); ++t)
      threads.emplace_back([&] {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
          try {
            jobs[i].words = engine.recognize(jobs[i].pixels, jobs[i].w, jobs[i].h, options.ocr_language);
          } catch (const std::exception& e) {
            jobs[i].error = e.what();
          }
          jobs[i].pixels = {};
        }
      });
    for (auto& t : threads) t.join();
    for (auto& j : jobs) {
      PageText& pt = pages[j.page];
      if (j.error) {
        ++failed;
        needed_failed = needed_failed || page_needs_ocr(pt);
        if (!first_error) {
          first_error = j.error;
          diagnostic_printf("[ocr] failed for page %llu: %s\n", (unsigned long long)pt.page_number,
                            j.error->c_str());
        }
      } else if (j.words && !j.words->empty()) {
        merge_ocr_words(pt, *j.words, scale);
      }
    }
  }
  line("[strata] ocr render: %.1fms (%lld pages)", render_ms, (long long)total);
  if (total > 0 && failed == total && needed_failed) {
    std::string msg = first_error.value_or("unknown error");
    if (options.ocr_failure_fatal)
      throw StrataError::ocr("OCR failed for all " + std::to_string(total) + " page(s): " + msg);
    diagnostic_printf(
        "[ocr] OCR failed for all %zu page(s): %s — continuing with partial "
        "(native-text) results (ocr_failure_fatal=false)\n",
        total, msg.c_str());
  }
  if (failed > 0)
    diagnostic_printf("[ocr] %zu/%zu page(s) failed OCR; continuing with partial results\n", failed, total);
}

}  // namespace

std::vector<uint32_t> parse_target_pages(const std::string& text) {
  std::vector<uint32_t> pages;
  auto fail = [](const std::string& m) { return StrataError::other("invalid --target-pages: " + m); };
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string piece =
        parser_trim(text.substr(start, comma == std::string::npos ? text.npos : comma - start));
    auto dash = piece.find('-');
    if (dash != std::string::npos) {
      auto a = parse_u32(parser_trim(piece.substr(0, dash)));
      auto b = parse_u32(parser_trim(piece.substr(dash + 1)));
      if (!a || !b) throw fail("invalid page number: " + piece);
      if (*b < *a) throw fail("invalid range: " + std::to_string(*a) + "-" + std::to_string(*b));
      if (pages.size() + (uint64_t(*b) - *a + 1) > kTargetPageLimit)
        throw fail("too many target pages: " + std::to_string(*a) + "-" + std::to_string(*b) +
                   " exceeds the limit of " + std::to_string(kTargetPageLimit));
      for (uint64_t p = *a; p <= *b; ++p) pages.push_back(uint32_t(p));
    } else {
      auto n = parse_u32(piece);
      if (!n) throw fail("invalid page number: " + piece);
      if (pages.size() >= kTargetPageLimit)
        throw fail("too many target pages: exceeds the limit of " + std::to_string(kTargetPageLimit));
      pages.push_back(*n);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

ParsedDocument strata_parse(ParseInput input, const ParseOptions& options) {
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  auto line = [&](const char* fmt, double ms, long long n = -1) {
    if (options.quiet) return;
    if (n >= 0)
      diagnostic_printf(fmt, ms, n);
    else
      diagnostic_printf(fmt, ms);
    diagnostic_printf("\n");
  };

  // Other inputs become a PDF first; the converted file lives as long as
  // `converted` (and the staging folder of byte inputs).
  std::optional<ConvertedInput> converted;
  std::unique_ptr<platform::TempDir> staging;
  if (auto* p = std::get_if<std::filesystem::path>(&input.value)) {
    std::string ext = p->extension().string();
    for (auto& c : ext) c = char(std::tolower((unsigned char)c));
    if (ext != ".pdf") {
      converted = convert_to_pdf_external(options.password, *p);
      input.value = converted->pdf_path;
    }
  } else {
    const std::string& bytes = std::get<std::string>(input.value);
    auto kind = sniff_extension(bytes);
    if (kind.value_or("") != "pdf") {
      try {
        staging = std::make_unique<platform::TempDir>(std::filesystem::path(), "strata-staging-");
        platform::write_create_new(staging->path() / ("input." + kind.value_or("bin")), bytes, 0600);
      } catch (const std::exception& e) {
        throw StrataError::io(e.what());
      }
      converted =
          convert_to_pdf_external(options.password, staging->path() / ("input." + kind.value_or("bin")));
      input.value = converted->pdf_path;
    }
  }
  std::optional<std::vector<uint32_t>> selection;
  if (options.target_pages) selection = parse_target_pages(*options.target_pages);
  if (options.ocr_enabled && !options.ocr_server_url && !options.ocr_engine)
    throw StrataError::other(
        "OCR enabled but no --ocr-server-url provided and tesseract feature is disabled");

  std::shared_ptr<OcrEngine> engine = options.ocr_enabled ? options.ocr_engine : nullptr;
  if (options.ocr_enabled && !engine)
    engine = std::make_shared<HttpOcrEngine>(*options.ocr_server_url, options.ocr_headers,
                                             OcrRetryPolicy{options.ocr_hedge_delays_ms});
  const bool grayscale = engine && engine->wants_grayscale();

  // Glyph repair from a font database, when one is configured.
  std::shared_ptr<GlyphFontDb> glyph_db = GlyphFontDb::from_environment();

  ParsedDocument out;
  std::string repaired;  // a repaired copy of the file; outlives every open document
  bool use_repaired = false;
  auto open_document = [&]() -> PdfDocument {
    if (use_repaired) return load_mem_document(repaired, options.password);
    try {
      if (auto* p = std::get_if<std::filesystem::path>(&input.value))
        return load_document(*p, options.password);
      return load_mem_document(std::get<std::string>(input.value), options.password);
    } catch (const StrataError& e) {
      if (e.pdfium() != PdfiumError::InvalidFormat) throw;
      std::string mem;
      std::string_view data;
      if (auto* p = std::get_if<std::filesystem::path>(&input.value)) {
        std::error_code ec;
        auto size = std::filesystem::file_size(*p, ec);
        if (ec || size > kXrefRepairMaxBytes) throw;
        std::ifstream f(*p, std::ios::binary);
        mem.assign(std::istreambuf_iterator<char>(f), {});
        data = mem;
      } else {
        data = std::get<std::string>(input.value);
      }
      auto fixed = xref_repair(data);
      if (!fixed) throw;
      repaired = std::move(*fixed);
      use_repaired = true;
      return load_mem_document(repaired, options.password);
    }
  };
  std::vector<size_t> ocr_pages;  // indexes into out.pages
  {
    PdfiumLock lock = pdfium_load();
    PdfDocument doc = open_document();

    const auto& api = pdfium();
    outline(doc, api.FPDFBookmark_GetFirstChild(doc.get(), nullptr), 0, out.outline);
    out.outline.erase(std::remove_if(out.outline.begin(), out.outline.end(),
                                     [](const OutlineEntry& e) { return !e.has_page || e.title.empty(); }),
                      out.outline.end());
    int count = std::max(page_count(doc), 0);
    out.total_pages = uint64_t(count);
    std::set<uint32_t> chosen;
    if (selection) chosen.insert(selection->begin(), selection->end());
    uint64_t read = 0;
    uint64_t to_read = uint64_t(count);
    if (selection)
      to_read = uint64_t(
          std::count_if(chosen.begin(), chosen.end(), [&](uint32_t n) { return n <= uint32_t(count); }));
    to_read = std::min<uint64_t>(to_read, options.max_pages);
    if (options.on_pages_to_read) options.on_pages_to_read(to_read, uint64_t(count));
    for (int i = 0; i < count; ++i) {
      uint32_t n = uint32_t(i + 1);
      if (selection && !chosen.count(n)) continue;
      if (read >= options.max_pages) break;
      if (options.cancel && options.cancel->load()) throw StrataError::pdf(PdfiumError::OperationFailed);
      PageText pt;
      {
        PdfPage page = load_page(doc, i);
        PdfTextPage tp = load_text_page(page);
        FS_RECTF r{0, 0, 0, 0};
        api.FPDF_GetPageBoundingBox(page.get(), &r);
        PageTransform transform = page_transform(page);
        std::vector<PageLink> links;
        if (options.extract_links && options.output_format == 2) links = page_links(page, transform);
        pt.page_number = n;
        pt.width = page_width(page);
        pt.height = page_height(page);
        size_t unmapped = 0;
        std::vector<std::array<float, 4>> pictured;
        pt.items = extract_text_pages(page, tp, {r.left, r.top, r.right, r.bottom}, links, glyph_db.get(),
                                      options.extraction_switch, &unmapped, &pictured);
        pt.unmapped_glyphs = unmapped;
        // An object's paths become graphics before the next object is read:
        // a drawing's page holds a million segments, and its paths all at
        // once held as much again as the engine's page beside them.
        std::vector<PagePath> paths;
        int objects = api.FPDFPage_CountObjects(page.get());
        std::map<int32_t, std::array<float, 4>> mc_boxes;
        for (int k = 0; k < objects; ++k) {
          FPDF_PAGEOBJECT o = api.FPDFPage_GetObject(page.get(), k);
          if (!o) continue;
          paths.clear();
          collect_paths(o, kIdentity, transform, 0, paths);
          add_graphics_from_paths(paths, pt.graphics);
          int mc = api.FPDFPageObj_GetMarkedContentID(o);
          float l, b, rr, t;
          if (mc >= 0 && api.FPDFPageObj_GetBounds(o, &l, &b, &rr, &t)) {
            auto d = transform.apply_box(l, b, rr, t);
            auto it = mc_boxes.find(mc);
            if (it == mc_boxes.end())
              mc_boxes[mc] = d;
            else
              it->second = {std::min(it->second[0], d[0]), std::min(it->second[1], d[1]),
                            std::max(it->second[2], d[2]), std::max(it->second[3], d[3])};
          }
        }
        std::vector<PagePath>().swap(paths);
        // A drawing set as a glyph is drawn ink to the layout, as a path
        // across its box would be, so that a figure is seen there.
        for (const auto& g : pictured) pt.graphics.push_back(LineSegment{g[0], g[1], g[2], g[3], 0});
        // Grown by doubling, the graphics may hold twice what they need
        // while the page goes on to the layout.
        pt.graphics.shrink_to_fit();
        if (FPDF_STRUCTTREE tree = api.FPDF_StructTree_GetForPage(page.get())) {
          int kids = api.FPDF_StructTree_CountChildren(tree);
          for (int k = 0; k < kids; ++k)
            struct_elements(api.FPDF_StructTree_GetChildAtIndex(tree, k), 0, mc_boxes, pt.structure);
          api.FPDF_StructTree_Close(tree);
        }
        auto boxes = image_boxes(page, 0.9f);
        for (size_t k = 0; k < boxes.size(); ++k)
          pt.images.push_back({"p" + std::to_string(n) + "_" + std::to_string(k), boxes[k].x, boxes[k].y,
                               boxes[k].width, boxes[k].height, k});
        if (engine && page_wants_ocr(page, pt)) ocr_pages.push_back(out.pages.size());
        size_t pictures_before = out.images.size();
        if (options.image_mode == 2) extract_page_images(doc, page, pt, out.images);
        add_drawn_figures(page, pt, options.image_mode == 2, out.images);
        // A picture's raster, freed once encoded, is kept by the allocator.
        if (out.images.size() != pictures_before) platform::memory_release();
      }  // The page closes before its text is laid out: a drawing's holds much.
      mark_struck(pt);
      if (options.on_page_text && !engine)
        options.on_page_text(std::move(pt));
      else
        out.pages.push_back(std::move(pt));
      ++read;
      if (options.on_page) options.on_page(read, to_read);
    }
  }
  line("[strata] extract: %.1fms (%lld pages)", ms_since(t0), (long long)out.pages.size());
  auto t1 = clock::now();
  if (engine) run_ocr_stage(out.pages, ocr_pages, *engine, grayscale, options, open_document, line);
  line("[strata] ocr: %.1fms", ms_since(t1));
  auto t2 = clock::now();
  line("[strata] project: %.1fms", ms_since(t2));
  auto t3 = clock::now();

  if (!options.assemble_text) {
    // The caller lays the pages out itself.
  } else if (options.output_format == 2) {
    out.page_markdown = assemble_page_markdown(out.pages, out.outline, options.image_mode);
    for (size_t i = 0; i < out.page_markdown.size(); ++i) {
      if (i) out.text += "\n\n-----\n\n";
      out.text += out.page_markdown[i];
    }
    line("[strata] markdown: %.1fms", ms_since(t3));
  } else {
    for (size_t i = 0; i < out.pages.size(); ++i) {
      if (i) out.text += "\n\n";
      out.text += project_page(out.pages[i]).text;
    }
  }
  line("[strata] total: %.1fms", ms_since(t0));
  return out;
}

}  // namespace strata
