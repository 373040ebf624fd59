#include "desktop/document/hit_marks.h"

#include <gtest/gtest.h>

namespace varo_desktop::document {
namespace {

using namespace std::chrono_literals;

TEST(DocFind, HitsInDocumentOrderWithTheirAnchors) {
  Reader r;
  reader_set_segments(r, {"Find find", "nothing", "FIND"});
  auto hits = find_hits(r.segments, "find");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0], (HitAnchor{"Find", 0, 1, 0}));
  EXPECT_EQ(hits[1], (HitAnchor{"find", 0, 0, 0}));
  EXPECT_EQ(hits[2], (HitAnchor{"FIND", 2, 0, 0}));
  EXPECT_TRUE(find_hits(r.segments, "").empty());
  EXPECT_TRUE(find_hits(r.segments, "\xE3\x80\x80").empty());  // an ideographic space alone
  // Each hit found again in its segment is the one it names.
  for (const auto& h : hits) {
    auto range = seek_in_segment(h, r.segments[h.segment].text);
    ASSERT_TRUE(range);
    EXPECT_EQ(r.segments[h.segment].text.substr(range->first, 4), h.text);
  }
}

// A long list of hits is cut at its cap, and says so.
TEST(DocFind, TheHitListStopsAtItsCap) {
  Reader r;
  // 6,000 matches in each of two segments: 12,000 in all.
  std::string run;
  for (int i = 0; i < 6000; ++i) run += "ab ";
  reader_set_segments(r, {run, run});
  bool cut = false;
  auto hits = find_hits(r.segments, "AB", &cut);
  EXPECT_EQ(hits.size(), kFindHitCap);
  EXPECT_TRUE(cut);
  EXPECT_EQ(hits.back().segment, 1u) << "the cap falls in the second segment";
  reader_set_segments(r, {run});
  EXPECT_EQ(find_hits(r.segments, "ab", &cut).size(), 6000u);
  EXPECT_FALSE(cut);
}

TEST(DocFind, OnlyAOneWordSearchQueryFillsANewFindBar) {
  struct Case {
    const char* query;
    std::optional<std::string> prefill;
  } cases[] = {
      {"量子", "量子"},
      {"Transformer", "Transformer"},
      {"", std::nullopt},
      {"量子 纠缠", std::nullopt},
      {"量子\xE3\x80\x80纠缠", std::nullopt},  // an ideographic space
      {"量子\xC2\xA0纠缠", std::nullopt},      // a no-break space
      {"\t量子", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_prefill(c.query), c.prefill) << c.query;
}

TEST(DocFind, TermsAreLowerCasedDistinctAndNeverBlank) {
  struct Case {
    std::vector<Quote> quotes;
    std::string anchor;
    std::vector<std::string> terms;
  } cases[] = {
      {{{"  ABC ", 0, 6}}, "x", {"  abc ", "x"}},
      {{{"\xE3\x80\x80\xE3\x80\x80", 0, 6}}, "", {}},
      {{{"AI", 0, 2}, {"ai", 0, 2}}, "Ai", {"ai"}},
      {{{"abc", 2, 1}, {"abc", 0, 9}, {"量子", 0, 1}}, "q", {"q"}},  // bad ranges skipped
  };
  for (const auto& c : cases) EXPECT_EQ(find_terms(c.quotes, {c.anchor, 0, 0, 0}), c.terms);
}

TEST(DocFind, MarksPutTheCurrentHitFirstAndNeverOverlap) {
  FindState f{{"find"}, {"FIND", 0, 1, 0}};
  auto marks = segment_marks(f, 0, "find, FIND and Find");
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0], (HitMark{{6, 10}, true}));
  EXPECT_EQ(marks[1], (HitMark{{0, 4}, false}));
  EXPECT_EQ(marks[2], (HitMark{{15, 19}, false}));
  // Another segment: no current mark.
  auto other = segment_marks(f, 3, "find");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_FALSE(other[0].current);
  // The first term to cover a span wins.
  FindState o{{"abc", "bcd"}, {"zz", 9, 0, 0}};
  auto ov = segment_marks(o, 0, "abcd");
  ASSERT_EQ(ov.size(), 1u);
  EXPECT_EQ(ov[0].range, (ByteRange{0, 3}));
  EXPECT_STREQ(hit_mark_colour(true), "#E0A94A");
  EXPECT_STREQ(hit_mark_colour(false), "#8D5F16");
}

TEST(DocFind, ShowingAHitScrollsToItsSegmentBelowTheMargin) {
  auto t0 = std::chrono::steady_clock::time_point(5s);
  Reader r;
  reader_set_segments(r, {std::string(200, 'a'), "hit", "x"});
  r.scroll_margin = 36;
  ASSERT_TRUE(find_show(r, {"hit", 1, 0, 0}, {{"HIT", 0, 3}}, t0));
  EXPECT_DOUBLE_EQ(r.scroll_y, 100 + 12 - 36);
  ASSERT_TRUE(r.find);
  EXPECT_EQ(r.find->terms, std::vector<std::string>{"hit"});
  EXPECT_EQ(r.reveal.segment, 1u);
  EXPECT_EQ(r.reveal.generation, r.generation);
  // The first segment never scrolls above the start.
  ASSERT_TRUE(find_show(r, {"a", 0, 0, 0}, {}, t0));
  EXPECT_DOUBLE_EQ(r.scroll_y, 0);
  // A segment past the end changes nothing.
  r.scroll_y = 7;
  EXPECT_FALSE(find_show(r, {"x", 3, 0, 0}, {}, t0));
  EXPECT_DOUBLE_EQ(r.scroll_y, 7);
  EXPECT_EQ(r.find->current.text, "a");
  EXPECT_TRUE(find_clear(r));
  EXPECT_FALSE(find_clear(r));
}

TEST(DocFind, CountAndSteppingWrap) {
  DocFind f;
  EXPECT_EQ(doc_find_count_text(f), "");
  f.query = "q";
  EXPECT_EQ(doc_find_count_text(f), "没找到");
  EXPECT_FALSE(doc_find_step(f, true));
  f.hits.resize(3);
  EXPECT_EQ(doc_find_step(f, false), 2u);
  EXPECT_EQ(doc_find_step(f, true), 0u);
  EXPECT_EQ(doc_find_step(f, false), 2u);
  EXPECT_EQ(doc_find_count_text(f), "第 3 / 3 处");
  // A list cut at its cap says there were more.
  std::vector<Segment> segs{{std::string(kFindHitCap + 5, 'q')}};
  f.hits = find_hits(segs, "q", &f.cut);
  f.current = 0;
  EXPECT_EQ(doc_find_count_text(f), "第 1 / 9999+ 处");
}

}  // namespace
}  // namespace varo_desktop::document
