/*
 * Turns PDFium's page objects into the plain boxes, paths and graphics the rest of the program
 * works on. page_transform samples the engine's own page-to-device mapping, and collect_paths
 * walks forms down to their paths and puts those into display space with it. graphics_from_paths
 * then reduces the paths to filled rectangles and straight segments. image_boxes and
 * dark_filled_boxes stay apart from that chain and flip y against the page height instead. The
 * calls go through pdfium(), so the library has to be loaded before them.
 */
#include "libs/strata/pdfium/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace strata {
namespace {

// Thousandths of a point as a whole number: 612 gives 612000. FPDF_PageToDevice answers in
// integers, so this scale is what keeps three decimals in its result. NaN becomes 0 and large
// values are clamped, since casting an out-of-range double to int32_t is undefined.
int32_t device_extent(float v) {
  double r = std::round(double(v) * 1000.0);
  if (std::isnan(r)) return 0;
  if (r >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (r <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(r);
}

std::array<float, 2> apply(const Matrix& m, float x, float y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// An object whose matrix can't be read counts as untransformed, so its content is still placed by
// the matrices around it.
Matrix object_matrix(FPDF_PAGEOBJECT o) {
  FS_MATRIX m;
  if (!pdfium().FPDFPageObj_GetMatrix(o, &m)) return kIdentity;
  return {m.a, m.b, m.c, m.d, m.e, m.f};
}

// An element at depth 256 is still read; its children are not.
constexpr uint32_t kMaxStructDepth = 256;

}  // namespace

Matrix compose(const Matrix& p, const Matrix& c) {
  // With a parent that doubles and a child that moves by (10, 20), e is 10 * 2 + 20 * 0 + 0 = 20
  // and f is 40: the child's move is doubled too. Swapping the arguments would leave the move at
  // (10, 20).
  return {c[0] * p[0] + c[1] * p[2], c[0] * p[1] + c[1] * p[3],        c[2] * p[0] + c[3] * p[2],
          c[2] * p[1] + c[3] * p[3], c[4] * p[0] + c[5] * p[2] + p[4], c[4] * p[1] + c[5] * p[3] + p[5]};
}

std::array<float, 2> page_to_device(const PdfPage& page, const std::array<float, 4>& box, float x, float y) {
  // The box is left, top, right, bottom with y running up, hence top minus bottom for the height.
  // Odd quarter turns lay the page on its side, so the two extents change places below.
  float w = box[2] - box[0], h = box[1] - box[3];
  int rot = page_rotation(page);
  int32_t sx = device_extent(rot % 2 ? h : w), sy = device_extent(rot % 2 ? w : h);
  int dx = 0, dy = 0;
  pdfium().FPDF_PageToDevice(page.get(), 0, 0, sx, sy, 0, x, y, &dx, &dy);
  return {dx / 1000.f, dy / 1000.f};
}

PageTransform page_transform(const PdfPage& page) {
  FS_RECTF r{0, 0, 0, 0};
  pdfium().FPDF_GetPageBoundingBox(page.get(), &r);
  std::array<float, 4> box{r.left, r.top, r.right, r.bottom};
  // Three points fix an affine map: the image of the origin is the translation, and the steps to
  // the images of (1, 0) and (0, 1) are its columns. An upright page of 612 by 792 with its corner
  // at the origin maps them to (0, 792), (1, 792) and (0, 791), which gives a = 1, d = -1, f =
  // 792.
  auto o = page_to_device(page, box, 0, 0);
  auto x = page_to_device(page, box, 1, 0);
  auto y = page_to_device(page, box, 0, 1);
  PageTransform t;
  t.e = o[0], t.f = o[1];
  t.a = x[0] - o[0], t.b = x[1] - o[1];
  t.c = y[0] - o[0], t.d = y[1] - o[1];
  return t;
}

// Looks at the page's top-level objects only; pictures nested in forms are not visited.
std::vector<Box> image_boxes(const PdfPage& page, float max_cover) {
  const auto& api = pdfium();
  std::vector<Box> out;
  float pw = page_width(page), ph = page_height(page);
  int n = api.FPDFPage_CountObjects(page.get());
  for (int i = 0; i < n; ++i) {
    FPDF_PAGEOBJECT o = api.FPDFPage_GetObject(page.get(), i);
    if (!o || api.FPDFPageObj_GetType(o) != FPDF_PAGEOBJ_IMAGE) continue;
    float l, b, r, t;
    if (!api.FPDFPageObj_GetBounds(o, &l, &b, &r, &t)) continue;
    float w = r - l, h = t - b;
    if (w < 25 || h < 25) continue;
    // Both sides must exceed the share before a picture is dropped as a page-wide one. With
    // max_cover 0.9 on 612 by 792, a banner of 612 by 100 stays.
    if (w > pw * max_cover && h > ph * max_cover) continue;
    out.push_back({l, ph - t, w, h});
  }
  return out;
}

// `ctm` is the product of the enclosing forms' matrices and leaves out the object's own, which is
// composed in here. `depth` counts forms entered, and results are appended, so one vector can
// gather a whole page.
void collect_paths(FPDF_PAGEOBJECT object, const Matrix& ctm, const PageTransform& transform, uint32_t depth,
                   std::vector<PagePath>& out) {
  const auto& api = pdfium();
  int type = api.FPDFPageObj_GetType(object);
  if (type == FPDF_PAGEOBJ_FORM) {
    if (depth > 5) return;
    Matrix m = compose(ctm, object_matrix(object));
    int n = api.FPDFFormObj_CountObjects(object);
    for (int i = 0; i < n; ++i)
      if (FPDF_PAGEOBJECT c = api.FPDFFormObj_GetObject(object, unsigned(i)))
        collect_paths(c, m, transform, depth + 1, out);
    return;
  }
  if (type != FPDF_PAGEOBJ_PATH) return;
  Matrix m = compose(ctm, object_matrix(object));
  float l, b, r, t;
  if (!api.FPDFPageObj_GetBounds(object, &l, &b, &r, &t)) return;
  float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  // All four corners are mapped because a rotation or a mirror can make any of them the new
  // minimum or maximum. The bounds take `ctm` alone, as they already include the object's own
  // matrix; the raw segment points further down need `m`.
  for (auto [x, y] : {std::pair{l, b}, std::pair{l, t}, std::pair{r, b}, std::pair{r, t}}) {
    auto p = apply(ctm, x, y);
    minx = std::min(minx, p[0]), maxx = std::max(maxx, p[0]);
    miny = std::min(miny, p[1]), maxy = std::max(maxy, p[1]);
  }
  PagePath path;
  auto d = transform.apply_box(minx, miny, maxx, maxy);
  path.bbox = {d[0], d[1], d[2], d[3]};
  int fill_mode = 0, stroke = 0;
  // If the mode can't be read, both flags stay false: the path is still returned, but it yields no
  // graphics.
  if (api.FPDFPath_GetDrawMode(object, &fill_mode, &stroke)) {
    path.fill = fill_mode != 0;
    path.stroke = stroke != 0;
  }
  unsigned cr, cg, cb, ca;
  if (api.FPDFPageObj_GetStrokeColor(object, &cr, &cg, &cb, &ca))
    path.stroke_color = std::array<uint8_t, 4>{uint8_t(cr), uint8_t(cg), uint8_t(cb), uint8_t(ca)};
  if (api.FPDFPageObj_GetFillColor(object, &cr, &cg, &cb, &ca))
    path.fill_color = std::array<uint8_t, 4>{uint8_t(cr), uint8_t(cg), uint8_t(cb), uint8_t(ca)};
  float width = 0;
  api.FPDFPageObj_GetStrokeWidth(object, &width);
  path.stroke_width = width;
  int segs = api.FPDFPath_CountSegments(object);
  for (int i = 0; i < segs; ++i) {
    FPDF_PATHSEGMENT s = api.FPDFPath_GetPathSegment(object, i);
    if (!s) continue;
    float x, y;
    if (!api.FPDFPathSegment_GetPoint(s, &x, &y)) continue;
    int kind = api.FPDFPathSegment_GetType(s);
    if (kind == FPDF_SEGMENT_UNKNOWN) continue;
    auto u = apply(m, x, y);
    auto dp = transform.apply(u[0], u[1]);
    // PDFium lists a Bezier curve as three points, two controls and the end, so one curve adds
    // three entries of kind 2.
    uint8_t k = kind == FPDF_SEGMENT_MOVETO ? 0 : kind == FPDF_SEGMENT_LINETO ? 1 : 2;
    path.points.push_back({dp[0], dp[1], k, api.FPDFPathSegment_GetClose(s) != 0});
  }
  out.push_back(std::move(path));
}

void dark_filled_boxes(FPDF_PAGEOBJECT object, const std::optional<Matrix>& ctm, float page_width,
                       float page_height, uint32_t depth, std::vector<Box>& out) {
  const auto& api = pdfium();
  int type = api.FPDFPageObj_GetType(object);
  if (type == FPDF_PAGEOBJ_FORM) {
    if (depth > 3) return;
    FS_MATRIX fm;
    std::optional<Matrix> own;
    if (api.FPDFPageObj_GetMatrix(object, &fm)) own = Matrix{fm.a, fm.b, fm.c, fm.d, fm.e, fm.f};
    // No matrix at all stays nullopt, and the bounds are then used as they come.
    std::optional<Matrix> m = own && ctm ? compose(*ctm, *own) : own ? own : ctm;
    int n = api.FPDFFormObj_CountObjects(object);
    for (int i = 0; i < n; ++i)
      if (FPDF_PAGEOBJECT c = api.FPDFFormObj_GetObject(object, unsigned(i)))
        dark_filled_boxes(c, m, page_width, page_height, depth + 1, out);
    return;
  }
  if (type != FPDF_PAGEOBJ_PATH) return;
  int fill_mode = 0, stroke = 0;
  if (!api.FPDFPath_GetDrawMode(object, &fill_mode, &stroke) || fill_mode == 0) return;
  unsigned r, g, b, a;
  // A fill whose colour can't be read passes as dark. Otherwise it must be at least about half
  // opaque with a weighted brightness of at most 140 of 255: a grey of 51 passes, white does not.
  if (api.FPDFPageObj_GetFillColor(object, &r, &g, &b, &a)) {
    if (a < 128 || 0.299 * r + 0.587 * g + 0.114 * b > 140) return;
  }
  float l, bo, ri, t;
  if (!api.FPDFPageObj_GetBounds(object, &l, &bo, &ri, &t)) return;
  if (ctm) {
    float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
    for (auto [x, y] : {std::pair{l, bo}, std::pair{l, t}, std::pair{ri, bo}, std::pair{ri, t}}) {
      auto p = apply(*ctm, x, y);
      minx = std::min(minx, p[0]), maxx = std::max(maxx, p[0]);
      miny = std::min(miny, p[1]), maxy = std::max(maxy, p[1]);
    }
    l = minx, bo = miny, ri = maxx, t = maxy;
  }
  float w = ri - l, h = t - bo;
  if (w < 3 || h < 3) return;
  // Only a box over nine tenths of the page both ways is taken for a background; a full-width band
  // stays.
  if (w > page_width * 0.9f && h > page_height * 0.9f) return;
  out.push_back({l, page_height - t, w, h});
}

void struct_elements(FPDF_STRUCTELEMENT element, uint32_t depth,
                     const std::map<int32_t, std::array<float, 4>>& boxes, std::vector<StructElement>& out) {
  if (!element || depth > kMaxStructDepth) return;
  const auto& api = pdfium();
  StructElement e;
  e.depth = depth;
  e.kind = utf16_text([&](void* b, unsigned long n) {
             return api.FPDF_StructElement_GetType(element, b, n);
           }).value_or("");
  auto alt =
      utf16_text([&](void* b, unsigned long n) { return api.FPDF_StructElement_GetAltText(element, b, n); });
  if (alt && !alt->empty()) e.alt_text = alt;
  // Negative ids mean there is none. The same id can be reported by the element and again by its
  // children, hence the search.
  auto add = [&](int id) {
    if (id >= 0 && std::find(e.mcids.begin(), e.mcids.end(), id) == e.mcids.end()) e.mcids.push_back(id);
  };
  int count = api.FPDF_StructElement_GetMarkedContentIdCount(element);
  for (int i = 0; i < count; ++i) {
    int id = api.FPDF_StructElement_GetMarkedContentIdAtIndex(element, i);
    if (id >= 0) e.mcids.push_back(id);
  }
  add(api.FPDF_StructElement_GetMarkedContentID(element));
  int kids = api.FPDF_StructElement_CountChildren(element);
  for (int i = 0; i < kids; ++i) add(api.FPDF_StructElement_GetChildMarkedContentID(element, i));
  for (int id : e.mcids) {
    auto it = boxes.find(id);
    if (it == boxes.end()) continue;
    // The first box is copied, not merged: a union with an unset bbox could stretch it to the
    // origin. Ids without a box are passed over, so has_bbox may stay false.
    if (!e.has_bbox) {
      e.bbox = it->second;
      e.has_bbox = true;
    } else {
      e.bbox = {std::min(e.bbox[0], it->second[0]), std::min(e.bbox[1], it->second[1]),
                std::max(e.bbox[2], it->second[2]), std::max(e.bbox[3], it->second[3])};
    }
  }
  // Pushed before the recursion to keep parents ahead of children. `e` is moved from here on and
  // must not be read below.
  out.push_back(std::move(e));
  for (int i = 0; i < kids; ++i)
    if (FPDF_STRUCTELEMENT c = api.FPDF_StructElement_GetChildAtIndex(element, i))
      struct_elements(c, depth + 1, boxes, out);
}

uint32_t argb_color(const std::array<uint8_t, 4>& c) {
  // Widened before the shift, as a byte promotes to int and an alpha of 128 or more shifted by 24
  // would not fit it. {255, 0, 0, 128} gives 0x80ff0000.
  return uint32_t{c[3]} << 24 | uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
}

// A stroke drawn well under half opaque in a light colour leaves next to no
// ink on the page (a CV's fan of rays behind its columns, grey a quarter
// opaque): no reader sees a rule or a figure there, and its lines, taken
// for a drawing, kept the columns beside it from parting.
static bool faint_stroke(const PagePath& p) {
  if (!p.stroke_color) return false;
  const auto& c = *p.stroke_color;
  const float alpha = c[3] / 255.0f;
  const float light = (0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]) / 255.0f;
  // Opacity times darkness is the ink left. Grey 200 at alpha 64 gives 0.25 * 0.22, about 0.05,
  // and is faint; black at the same alpha gives 0.25 and is kept.
  return alpha < 0.5f && alpha * (1 - light) < 0.08f;
}

std::vector<GraphicElement> graphics_from_paths(const std::vector<PagePath>& paths) {
  std::vector<GraphicElement> out;
  add_graphics_from_paths(paths, out);
  return out;
}

void add_graphics_from_paths(const std::vector<PagePath>& paths, std::vector<GraphicElement>& out) {
  // Counted first: a drawing's page gives a million segments, and a vector
  // grown by doubling holds half as many again while it moves. Added to
  // again and again, it grows by doubling still, never by what each adds.
  size_t n = 0;
  // The conditions must match the loop that pushes. The count may run high, since a close that
  // needs no line is counted too.
  for (const auto& p : paths) {
    n += p.fill;
    if (p.stroke && !faint_stroke(p))
      for (const auto& pt : p.points) n += (pt.kind == 1) + pt.close;
  }
  if (out.capacity() - out.size() < n) out.reserve(std::max(out.size() + n, 2 * out.capacity()));
  for (const auto& p : paths) {
    if (p.fill) {
      // The shape is the path's bounding box, whatever its outline, and it comes before the same
      // path's segments.
      FilledShape s;
      if (p.fill_color) s.fill_color = argb_color(*p.fill_color);
      if (p.stroke_color) s.stroke_color = argb_color(*p.stroke_color);
      s.x = p.bbox[0], s.y = p.bbox[1], s.width = p.bbox[2] - p.bbox[0];
      s.height = p.bbox[3] - p.bbox[1];
      out.push_back(s);
    }
    if (p.stroke && !faint_stroke(p)) {
      float cx = 0, cy = 0, sx = 0, sy = 0;
      for (const auto& pt : p.points) {
        if (pt.kind == 0) {
          sx = cx = pt.x, sy = cy = pt.y;
        } else {
          if (pt.kind == 1) out.push_back(LineSegment{cx, cy, pt.x, pt.y, p.stroke_width});
          // The pen moves on curve points too, though they draw nothing, so a line after a curve
          // starts at the curve's end.
          cx = pt.x, cy = pt.y;
        }
        // The closing line is added only if the pen is away from the start. A path of two lines
        // and a close gives three segments; one that already drew back to its start gets no
        // zero-length extra.
        if (pt.close && std::hypot(cx - sx, cy - sy) > 0.01f) {
          out.push_back(LineSegment{cx, cy, sx, sy, p.stroke_width});
          cx = sx, cy = sy;
        }
      }
    }
  }
}

}  // namespace strata
