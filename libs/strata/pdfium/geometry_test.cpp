#include "libs/strata/pdfium/geometry.h"

#include <gtest/gtest.h>

#include "libs/strata/test_pdf.h"

namespace strata {
namespace {

using strata::testing::make_pdf;
using strata::testing::TestPage;

// Callers hold the engine lock.
struct Loaded {
  std::string bytes;
  PdfDocument doc;
  std::optional<PdfPage> page;
  explicit Loaded(const TestPage& p) : bytes(make_pdf({p})) {
    doc = load_mem_document(bytes, std::nullopt);
    page.emplace(load_page(doc, 0));
  }
  // The page's paths, as the reading sees them.
  std::vector<PagePath> paths() const {
    auto t = page_transform(*page);
    std::vector<PagePath> out;
    const auto& api = pdfium();
    for (int i = 0, n = api.FPDFPage_CountObjects(page->get()); i < n; ++i)
      collect_paths(api.FPDFPage_GetObject(page->get(), i), kIdentity, t, 0, out);
    return out;
  }
};

TEST(PageGeometry, TransformFollowsRotation) {
  auto lock = pdfium_load();
  TestPage upright;
  Loaded a(upright);
  auto t = page_transform(*a.page);
  auto p = t.apply(72, 700);
  EXPECT_NEAR(p[0], 72, 0.01);
  EXPECT_NEAR(p[1], 92, 0.01);
  TestPage turned;
  turned.rotate = 90;
  Loaded b(turned);
  auto q = page_transform(*b.page).apply(72, 700);
  EXPECT_NEAR(q[0], 700, 0.01) << "x runs along the displayed width";
  EXPECT_NEAR(q[1], 72, 0.01);
  EXPECT_FLOAT_EQ(page_width(*b.page), 792);
}

TEST(PageGeometry, PathsBecomeShapesAndSegments) {
  TestPage p;
  p.content =
      "0 0 0 rg 100 600 200 1.5 re f\n"      // thin dark bar
      "1 1 1 rg 100 500 200 50 re f\n"       // white box
      "0.2 0.2 0.2 rg 100 300 40 40 re f\n"  // dark box
      "1 w 72 200 m 300 200 l 300 100 l h S\n";
  auto lock = pdfium_load();
  Loaded l(p);
  auto t = page_transform(*l.page);
  std::vector<PagePath> paths;
  const auto& api = pdfium();
  int n = api.FPDFPage_CountObjects(l.page->get());
  std::vector<Box> dark;
  for (int i = 0; i < n; ++i) {
    collect_paths(api.FPDFPage_GetObject(l.page->get(), i), kIdentity, t, 0, paths);
    dark_filled_boxes(api.FPDFPage_GetObject(l.page->get(), i), std::nullopt, 612, 792, 0, dark);
  }
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_TRUE(paths[0].fill);
  EXPECT_NEAR(paths[0].bbox[1], 792 - 601.5, 0.01);
  ASSERT_EQ(dark.size(), 1u) << "the bar is too thin and the white box too light";
  EXPECT_FLOAT_EQ(dark[0].x, 100);
  EXPECT_FLOAT_EQ(dark[0].y, 792 - 340);

  auto g = graphics_from_paths(paths);
  size_t shapes = 0, segments = 0;
  for (const auto& e : g) (std::holds_alternative<FilledShape>(e) ? shapes : segments)++;
  EXPECT_EQ(shapes, 3u);
  EXPECT_EQ(segments, 3u) << "two drawn pieces and the closing one";
  auto& bar = std::get<FilledShape>(g[0]);
  EXPECT_EQ(bar.fill_color, 0xff000000u);

  // Added a path at a time, as the parse reads them object by object, the
  // graphics are the same and in the same order.
  std::vector<GraphicElement> added;
  for (const auto& one : paths) add_graphics_from_paths({one}, added);
  auto fields = [](const GraphicElement& e) {
    if (auto* s = std::get_if<FilledShape>(&e))
      return std::vector<float>{0,
                                float(s->fill_color.value_or(0)),
                                float(s->stroke_color.value_or(0)),
                                s->x,
                                s->y,
                                s->width,
                                s->height};
    const auto& l = std::get<LineSegment>(e);
    return std::vector<float>{1, l.x0, l.y0, l.x1, l.y1, l.stroke_width};
  };
  ASSERT_EQ(added.size(), g.size());
  for (size_t i = 0; i < g.size(); ++i) EXPECT_EQ(fields(added[i]), fields(g[i])) << i;
}

// A shape filled and stroked by one operator is one path with both; a fill
// and then a stroke of two paths are two, however alike, and whatever else
// is drawn between them. The engine frees a painted path and may give its
// address to the next, differently from run to run: the pairing must not
// ride on that, or a box's frame reads as four rules in one run and as none
// in the next.
TEST(PageGeometry, FillAndStrokeOfOnePathIsOnePath) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += "0 0 1 rg 100 100 50 20 re f 0 0 0 RG 100 100 50 20 re S\n";
  struct Case {
    std::string content;
    size_t paths;
  } cases[] = {
      {"0 0 1 rg 100 100 50 20 re B\n", 1},
      {"0 0 1 rg 100 100 50 20 re b\n", 1},
      {"0 0 1 rg 100 100 50 20 re f 100 100 50 20 re S\n", 2},
      {"0 0 1 rg 100 100 50 20 re f 0 0 612 792 re W n 100 100 50 20 re S\n", 2},
      {"0 0 1 rg 100 100 50 20 re f 100 100 60 20 re S\n", 2},
      {many, 80},
  };
  auto lock = pdfium_load();
  for (const auto& c : cases) {
    TestPage p;
    p.content = c.content;
    Loaded l(p);
    const auto paths = l.paths();
    ASSERT_EQ(paths.size(), c.paths) << c.content.substr(0, 80);
    if (c.paths == 1) EXPECT_TRUE(paths[0].fill && paths[0].stroke) << c.content;
  }
}

// Text shown and then other text stroked or clipped is two text objects;
// the same words stroked and painted, by one operator or drawn again in
// their places (an outlined title), are one. The engine may give the
// second text the first's address, and a stroke taken for the first text's
// own left the second's words out.
TEST(PageGeometry, TextAfterOtherTextIsItsOwnObject) {
  struct Case {
    const char* content;
    int texts;
  } cases[] = {
      {"BT /F1 12 Tf 100 700 Td (Hello) Tj ET BT 1 Tr /F1 12 Tf 100 600 Td (World) Tj ET\n", 2},
      {"BT /F1 12 Tf 100 700 Td (Hello) Tj ET BT 7 Tr /F1 12 Tf 100 600 Td (World) Tj ET\n", 2},
      {"BT 2 Tr /F1 12 Tf 100 700 Td (Hello) Tj ET\n", 1},
      {"BT /F1 12 Tf 100 700 Td (Hello) Tj ET BT 1 Tr /F1 12 Tf 100 700 Td (Hello) Tj ET\n", 1},
      {"BT /F1 12 Tf 100 700 Td (Hello) Tj ET BT 1 Tr /F1 12 Tf 100 700 Td (Help) Tj ET\n", 2},
      {"BT 1 Tr /F1 12 Tf 100 700 Td (Hello) Tj ET BT /F1 12 Tf 100 700 Td (Hello) Tj ET\n", 1},
      {"BT 1 Tr /F1 12 Tf 100 700 Td (Hello) Tj ET BT /F1 12 Tf 100 700 Td (World) Tj ET\n", 2},
      {"BT /F1 12 Tf 100 700 Td (Hello) Tj ET BT 1 Tr /F1 12 Tf 101 700 Td (Hello) Tj ET\n", 2},
  };
  auto lock = pdfium_load();
  for (const auto& c : cases) {
    TestPage p;
    p.content = c.content;
    Loaded l(p);
    const auto& api = pdfium();
    int texts = 0;
    for (int i = 0, n = api.FPDFPage_CountObjects(l.page->get()); i < n; ++i)
      texts += api.FPDFPageObj_GetType(api.FPDFPage_GetObject(l.page->get(), i)) == FPDF_PAGEOBJ_TEXT;
    EXPECT_EQ(texts, c.texts) << c.content;
  }
}

TEST(PageGeometry, ComposeAppliesChildFirst) {
  Matrix scale{2, 0, 0, 2, 0, 0}, move{1, 0, 0, 1, 10, 20};
  Matrix m = compose(move, scale);  // scale, then move
  EXPECT_EQ(m, (Matrix{2, 0, 0, 2, 10, 20}));
  Matrix r = compose(scale, move);  // move, then scale
  EXPECT_EQ(r, (Matrix{2, 0, 0, 2, 20, 40}));
}

}  // namespace
}  // namespace strata
