// Pages laid out as they come (set aside on disk, the document-wide steps
// taken a page at a time, the body written piece by piece) give the same
// Markdown as laying out every page held in memory at once.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>

#include "libs/kiv-doc-md/md_writer.h"
#include "libs/strata/layout/page_layout.h"
#include "libs/strata/layout/page_spill.h"
#include "libs/strata/layout/pdf_markdown.h"
#include "libs/strata/parser.h"
#include "testing/run_varo.h"

namespace strata {
namespace {

std::vector<PageText> read_pages(const std::string& name, std::vector<OutlineEntry>& outline) {
  auto path = varo::testing::source_dir() / "libs/strata/testdata/tex" / (name + ".pdf");
  ParseOptions o;
  o.quiet = true;
  o.output_format = 2;
  o.assemble_text = false;
  auto doc = strata_parse(ParseInput::path(path), o);
  outline = doc.outline;
  return std::move(doc.pages);
}

// Every page in memory: projected, laid out together, one tree, one text.
std::string held_whole(std::vector<PageText> pages, const std::vector<OutlineEntry>& outline) {
  std::vector<ProjectedPage> projected;
  for (auto& p : pages) projected.push_back(project_page(std::move(p)));
  layout_document(projected, outline, false);
  auto tree = build_document_tree(projected);
  std::string md = kiv::md::doc_md_write_nodes(std::move(tree.nodes), kiv::md::MdWriteOptions{0, 0, 1, 1});
  if (!md.empty() && md.back() == '\n') md.pop_back();
  return md;
}

TEST(PdfMarkdownStream, SameMarkdownAsEveryPageHeld) {
  // Running heads, a table over a page break, heading levels over a book,
  // lists, a CJK table, notes: each leans on a document-wide step. A link's
  // border, which keeps an address at a page's top, is set aside with its
  // page too.
  for (const char* name :
       {"05-running-header-glued", "06-longtable", "07-cjk-table", "08-nested-list", "09-book-heading-levels",
        "14-outline-heading", "15-ieee-paragraphs", "2820-framed-link-over-the-first-page"}) {
    SCOPED_TRACE(name);
    std::vector<OutlineEntry> outline;
    auto pages = read_pages(name, outline);
    ASSERT_FALSE(pages.empty());
    std::string whole = held_whole(pages, outline);
    PdfMarkdownStream stream;
    for (auto& p : pages) stream.add_page(std::move(p));
    auto md = stream.finish(outline, {}, {});
    EXPECT_FALSE(md.body.empty());
    EXPECT_EQ(md.body, whole);
    // Handed out piece by piece, the body is the same and is not held.
    std::vector<OutlineEntry> again;
    PdfMarkdownStream sunk;
    for (auto& p : read_pages(name, again)) sunk.add_page(std::move(p));
    std::string pieces;
    size_t count = 0;
    PdfMarkdownOptions o;
    o.body_sink = [&](std::string_view piece) {
      pieces += piece;
      ++count;
    };
    auto sunk_md = sunk.finish(again, {}, o);
    EXPECT_TRUE(sunk_md.body.empty());
    EXPECT_EQ(pieces, whole);
    EXPECT_GE(count, 1u);
    EXPECT_EQ(sunk_md.char_count, md.char_count);
    EXPECT_EQ(sunk_md.first_heading, md.first_heading);
    // Laid out once: no page and no second layout after.
    EXPECT_THROW(stream.add_page(PageText{}), StrataError);
    EXPECT_THROW(stream.finish(outline, {}, {}), StrataError);
  }
}

TEST(PdfMarkdownStream, ThreadsGiveTheSameMarkdown) {
  // Pages projected beside the reader and laid out several at once are
  // taken in page order: a long document (more pages than one spread) and
  // short ones, on a few threads and on more threads than pages, the page
  // count told ahead or not.
  std::vector<OutlineEntry> outline;
  auto once = read_pages("06-longtable", outline);
  std::vector<PageText> long_doc;
  for (int copy = 0; copy < 20; ++copy)
    for (const auto& p : once) {
      long_doc.push_back(p);
      long_doc.back().page_number = uint32_t(long_doc.size());
    }
  struct Doc {
    std::string name;
    std::vector<PageText> pages;
    std::vector<OutlineEntry> outline;
  };
  std::vector<Doc> docs = {{"06-longtable x20", long_doc, {}}};
  // Pages of a drawing, whose records are large: a spread holds fewer of
  // them, and they still come in page order.
  std::vector<PageText> drawn;
  for (int copy = 0; copy < 4; ++copy)
    for (const auto& p : once) {
      drawn.push_back(p);
      drawn.back().page_number = uint32_t(drawn.size());
      float x = 520, y = 700;
      for (int k = 0; k < 20000; ++k) {
        const float nx = 520 + float((k * 7919) % 60), ny = 700 + float((k * 104729) % 60);
        drawn.back().graphics.push_back(LineSegment{x, y, nx, ny, 0.2f});
        x = nx, y = ny;
      }
    }
  // Three of these records pass what a spread holds (512 KB).
  ASSERT_GT(encode_page(project_page(drawn[0])).size(), size_t(200) << 10) << "a drawing's record";
  docs.push_back({"06-longtable x4 drawn", drawn, {}});
  for (const char* name : {"05-running-header-glued", "09-book-heading-levels", "14-outline-heading"}) {
    Doc d{name, {}, {}};
    d.pages = read_pages(name, d.outline);
    docs.push_back(std::move(d));
  }
  for (const auto& d : docs) {
    std::string whole = held_whole(d.pages, d.outline);
    // Told the page count first, the helper takes the first page too.
    for (bool told : {false, true})
      for (size_t threads : {2, 3, 16}) {
        SCOPED_TRACE(d.name + ", threads " + std::to_string(threads) + (told ? ", pages told" : ""));
        PdfMarkdownStream stream;
        stream.set_threads([threads] { return threads; });
        if (told) stream.expect_pages(d.pages.size());
        for (auto p : d.pages) stream.add_page(std::move(p));
        auto md = stream.finish(d.outline, {}, {});
        EXPECT_FALSE(md.body.empty());
        EXPECT_EQ(md.body, whole);
      }
  }
}

TEST(PdfMarkdownStream, PageRecordsComeBackWhole) {
  std::vector<OutlineEntry> outline;
  auto pages = read_pages("06-longtable", outline);
  ASSERT_GE(pages.size(), 2u);
  std::vector<std::string> put;
  for (auto& p : pages) {
    ProjectedPage projected = project_page(std::move(p));
    projected.graphics.push_back(FilledShape{0xff00ff00u, std::nullopt, 1, 2, 3, 4});
    projected.structure.push_back(StructElement{"H1", "alt", {3, 4}, 1, true, {1, 2, 3, 4}});
    projected.images.push_back(ImageBox{"p1_0", 5, 6, 7, 8, 9});
    put.push_back(encode_page(projected));
  }
  // Held in memory, set aside from the first record, and set aside after
  // the first: the records come back the same and in order.
  struct Case {
    size_t memory_limit;
    bool on_disk;
  };
  for (const Case& c : {Case{RecordSpill::kMemoryLimit, false}, Case{0, true}, Case{put[0].size(), true}}) {
    SCOPED_TRACE(c.memory_limit);
    RecordSpill spill(c.memory_limit);
    for (const auto& rec : put) spill.put(rec);
    ASSERT_EQ(spill.size(), put.size());
    EXPECT_EQ(spill.on_disk(), c.on_disk);
    for (size_t i = 0; i < put.size(); ++i) {
      ProjectedPage back = decode_page(spill.next());
      EXPECT_EQ(encode_page(back), put[i]) << i;
      ASSERT_FALSE(back.lines.empty());
      EXPECT_FALSE(back.lines[0].items.empty());
      EXPECT_EQ(back.structure.back().kind, "H1");
      EXPECT_EQ(back.images.back().index, 9u);
    }
    // Past the last page is an error, never a page made up; read again from
    // the start, the pages come back as before.
    EXPECT_THROW(spill.next(), StrataError);
    spill.restart();
    for (size_t i = 0; i < put.size(); ++i) EXPECT_EQ(spill.next(), put[i]) << i;
    // Nothing is added while the records are read.
    EXPECT_THROW(spill.put(put[0]), StrataError);
  }
  // So is a record cut short.
  EXPECT_THROW(decode_page(std::string_view(put[0]).substr(0, put[0].size() / 2)), StrataError);
}

TEST(PdfMarkdownStream, StrokesComeBackBitForBit) {
  // A stroke that goes on from the one before is kept by its end: every
  // stroke still comes back with the very bits it had, whatever broke the
  // line (another width, a start elsewhere, a shape between, a zero of
  // another sign, a value that is no number).
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<GraphicElement> graphics;
  };
  const std::vector<Case> cases = {
      {"one line",
       {LineSegment{1, 2, 3, 4, 0.5f}, LineSegment{3, 4, 5, 6, 0.5f}, LineSegment{5, 6, 1, 2, 0.5f}}},
      {"another width",
       {LineSegment{1, 2, 3, 4, 0.5f}, LineSegment{3, 4, 5, 6, 0.7f}, LineSegment{5, 6, 7, 8, 0.7f}}},
      {"a start elsewhere",
       {LineSegment{1, 2, 3, 4, 0}, LineSegment{3, 5, 5, 6, 0}, LineSegment{5, 6, 7, 8, 0}}},
      {"a shape between",
       {LineSegment{1, 2, 3, 4, 0}, FilledShape{0xff000000u, std::nullopt, 3, 4, 1, 1},
        LineSegment{3, 4, 5, 6, 0}, FilledShape{std::nullopt, 0x80ff0000u, 0, 0, 0, 0}}},
      {"zeros of either sign",
       {LineSegment{1, 2, 0.0f, -0.0f, 0}, LineSegment{-0.0f, 0.0f, 5, 6, 0}, LineSegment{5, 6, 7, 8, -0.0f},
        LineSegment{7, 8, 9, 9, 0.0f}}},
      {"no numbers",
       {LineSegment{1, 2, nan, inf, 0}, LineSegment{nan, inf, 5, 6, 0}, LineSegment{5, 6, 7, 8, nan},
        LineSegment{7, 8, 9, 9, nan}}},
  };
  auto bits = [](float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectedPage page;
    page.graphics = c.graphics;
    ProjectedPage back = decode_page(encode_page(page));
    ASSERT_EQ(back.graphics.size(), c.graphics.size());
    for (size_t i = 0; i < c.graphics.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(back.graphics[i].index(), c.graphics[i].index());
      if (const auto* s = std::get_if<LineSegment>(&c.graphics[i])) {
        const auto& b = std::get<LineSegment>(back.graphics[i]);
        EXPECT_EQ(bits(b.x0), bits(s->x0));
        EXPECT_EQ(bits(b.y0), bits(s->y0));
        EXPECT_EQ(bits(b.x1), bits(s->x1));
        EXPECT_EQ(bits(b.y1), bits(s->y1));
        EXPECT_EQ(bits(b.stroke_width), bits(s->stroke_width));
      } else {
        const auto& f = std::get<FilledShape>(c.graphics[i]);
        const auto& b = std::get<FilledShape>(back.graphics[i]);
        EXPECT_EQ(b.fill_color, f.fill_color);
        EXPECT_EQ(b.stroke_color, f.stroke_color);
        EXPECT_EQ((std::array<float, 4>{b.x, b.y, b.width, b.height}),
                  (std::array<float, 4>{f.x, f.y, f.width, f.height}));
      }
    }
  }
  // A line of a thousand strokes takes less than half its room stroke by stroke.
  ProjectedPage line, apart;
  for (int k = 0; k < 1000; ++k) {
    line.graphics.push_back(LineSegment{float(k), float(k % 7), float(k + 1), float((k + 1) % 7), 0.3f});
    apart.graphics.push_back(
        LineSegment{float(k), float(k % 7), float(k + 1), float((k + 1) % 7) + 0.5f, 0.3f});
  }
  EXPECT_LT(2 * encode_page(line).size(), encode_page(apart).size());
}

TEST(PdfMarkdownStream, RulesReadByTheProjectionAreThoseOfTheGraphicsKept) {
  // The layout takes the projection's rules rather than reading the page's
  // strokes again: they must be the rules of the graphics the page keeps,
  // and come back with its record: ruled tables, plain pages, a drawing of
  // strokes.
  auto same = [](const PageRules& a, const PageRules& b) {
    auto rules_equal = [](const std::vector<RuleSegment>& x, const std::vector<RuleSegment>& y) {
      return x.size() == y.size() &&
             (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(RuleSegment)) == 0);
    };
    if (!rules_equal(a.h, b.h) || !rules_equal(a.v, b.v) || a.grids.size() != b.grids.size()) return false;
    for (size_t g = 0; g < a.grids.size(); ++g)
      if (a.grids[g].h_rules != b.grids[g].h_rules || a.grids[g].v_rules != b.grids[g].v_rules) return false;
    return true;
  };
  std::vector<PageText> pages;
  for (const char* name : {"06-longtable", "07-cjk-table", "05-running-header-glued"}) {
    std::vector<OutlineEntry> outline;
    for (auto& p : read_pages(name, outline)) pages.push_back(std::move(p));
  }
  PageText drawn = pages[0];
  float x = 520, y = 700;
  for (int k = 0; k < 3000; ++k) {
    const float nx = 500 + float((k * 7919) % 60), ny = 700 + float((k * 104729) % 3);
    drawn.graphics.push_back(LineSegment{x, y, nx, ny, 0.2f});
    x = nx, y = ny;
  }
  pages.push_back(std::move(drawn));
  size_t ruled = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    ProjectedPage p = project_page(pages[i]);
    ASSERT_TRUE(p.rules.has_value());
    EXPECT_TRUE(same(*p.rules, page_rules(p.graphics)));
    ProjectedPage back = decode_page(encode_page(p));
    ASSERT_TRUE(back.rules.has_value());
    EXPECT_TRUE(same(*back.rules, *p.rules));
    if (!p.rules->grids.empty()) ++ruled;
  }
  EXPECT_GE(ruled, 1u) << "a page with a ruled grid among them";
  // A page made without the projection has none, and its record says so.
  ProjectedPage bare;
  bare.graphics.push_back(LineSegment{1, 2, 30, 2, 0.5f});
  EXPECT_FALSE(decode_page(encode_page(bare)).rules.has_value());
}

TEST(PdfMarkdownStream, LaidOutPagesComeBackWhole) {
  std::vector<OutlineEntry> outline;
  auto pages = read_pages("08-nested-list", outline);
  std::vector<ProjectedPage> projected;
  for (auto& p : pages) projected.push_back(project_page(std::move(p)));
  layout_document(projected, outline, false);
  for (const auto& p : projected) {
    LaidPage laid = laid_page_of(p);
    ASSERT_FALSE(laid.blocks.empty());
    laid.blocks.back().kind.header = std::vector<std::string>{"a", "b"};
    laid.blocks.back().kind.language = "text";
    laid.blocks.back().kind.line_break_after = true;
    ASSERT_FALSE(laid.stats.empty());
    // Each measure set apart, so a field dropped or read into another shows.
    auto& st = laid.stats.front();
    st.first_size = 9.5f, st.last_size = 10.25f, st.first_x0 = 72.5f, st.last_x1 = 523.75f;
    st.approximate = true, st.turned_at_edge = true;
    std::string bytes = encode_laid_page(laid);
    LaidPage back = decode_laid_page(bytes);
    EXPECT_EQ(encode_laid_page(back), bytes);
    ASSERT_EQ(back.blocks.size(), laid.blocks.size());
    EXPECT_EQ(back.blocks[0].kind.text, laid.blocks[0].kind.text);
    EXPECT_EQ(back.blocks[0].runs.size(), laid.blocks[0].runs.size());
    EXPECT_EQ(back.blocks.back().kind.header, laid.blocks.back().kind.header);
    EXPECT_TRUE(back.blocks.back().kind.line_break_after);
    ASSERT_EQ(back.stats.size(), laid.stats.size());
    const auto& bs = back.stats.front();
    EXPECT_EQ(bs.line_count, st.line_count);
    EXPECT_EQ(bs.in_region_count, st.in_region_count);
    EXPECT_EQ(bs.in_grid_count, st.in_grid_count);
    EXPECT_EQ(bs.max_size, st.max_size);
    EXPECT_EQ(bs.first_size, 9.5f);
    EXPECT_EQ(bs.last_size, 10.25f);
    EXPECT_EQ(bs.first_x0, 72.5f);
    EXPECT_EQ(bs.last_x1, 523.75f);
    EXPECT_TRUE(bs.approximate);
    EXPECT_TRUE(bs.turned_at_edge);
    EXPECT_THROW(decode_laid_page(std::string_view(bytes).substr(0, bytes.size() - 1)), StrataError);
  }
}

}  // namespace
}  // namespace strata
