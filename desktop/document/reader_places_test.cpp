#include "desktop/document/reader_places.h"

#include <gtest/gtest.h>

namespace varo_desktop::document {
namespace {

using namespace std::chrono_literals;

TEST(ReaderSeek, OnlyAsciiLettersFold) {
  struct Case {
    std::string text, needle;
    size_t hits;
  } cases[] = {
      {"Straße", "strasse", 0}, {"abc ABC", "abc", 2}, {"ＡＢＣ", "abc", 0}, {"量子比特，量子门", "量子", 2},
      {"aaaa", "aa", 2},  // non-overlapping
      {"abc", "", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_starts(ascii_lower(c.text), ascii_lower(c.needle)).size(), c.hits) << c.text;
}

TEST(ReaderSeek, QuotesBecomeAnchorsInTheirSegment) {
  std::string src = "first para Quantum here.\n\nquantum one, QUANTUM two, quantum three.";
  std::vector<ByteRange> segs{{0, 26}, {26, src.size()}};
  // The context's first occurrence decides; case does not matter for ASCII.
  auto a = seek_from_quotes(src, segs, {{"one, quantum", 5, 12}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text, "QUANTUM");
  EXPECT_EQ(a->segment, 1u);
  EXPECT_EQ(a->later, 1u);
  // A quote that is not found gives way to the next one.
  auto b = seek_from_quotes(src, segs, {{"nowhere", 0, 3}, {"Quantum", 0, 7}});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->segment, 0u);
  EXPECT_EQ(b->later, 0u);
  // Empty context, inverted range, no segments: nothing.
  EXPECT_FALSE(seek_from_quotes(src, segs, {{"", 0, 1}, {"para", 3, 2}}));
  EXPECT_FALSE(seek_from_quotes(src, {}, {{"para", 0, 4}}));
  // Later occurrences inside hidden ranges are counted apart.
  auto h = seek_from_quotes(src, segs, {{"quantum one", 0, 7}}, {{src.rfind("quantum"), src.size()}});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->later, 2u);
  EXPECT_EQ(h->later_hidden, 1u);
}

TEST(ReaderSeek, AnAnchorFindsItsOccurrenceByWhatFollowsIt) {
  std::string seg = "x ab y ab z ab";
  struct Case {
    size_t later, hidden;
    bool omit;
    size_t start;
  } cases[] = {
      {1, 0, false, 7},  // the second of three
      {5, 0, false, 2},  // more than there are: the first
      {0, 0, false, 12},
      {2, 2, true, 12},  // every later one hidden: the last shown
  };
  for (const auto& c : cases) {
    auto r = seek_in_segment({"AB", 0, c.later, c.hidden}, seg, c.omit);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, c.start) << c.later;
    EXPECT_EQ(r->second, c.start + 2);
  }
  EXPECT_FALSE(seek_in_segment({"zz", 0, 0, 0}, seg));
}

TEST(ReaderSeek, ViewOffsetsCountInsertedSpaces) {
  ViewOffsets m{10, {4, 8}};
  EXPECT_EQ(to_view_range(m, {4, 8}),
            (ByteRange{10 + 4 + 3, 10 + 8 + 3}));  // one at the start, one at the end
  EXPECT_EQ(to_view_range(m, {5, 9}), (ByteRange{10 + 5 + 3, 10 + 9 + 6}));
  EXPECT_EQ(to_view_range({}, {2, 3}), (ByteRange{2, 3}));
}

TEST(ReaderPlaces, PathsCompareByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/l/docs/a.md", "\\l\\docs\\a.md", true},
      {"/l//docs/./a.md", "/l/docs/a.md", true},
      {"/l/docs/", "/l/docs", true},
      {"/l/Docs/a.md", "/l/docs/a.md", false},
      {"l/a.md", "/l/a.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_doc_path(c.a, c.b), c.same) << c.a << " " << c.b;
}

Reader laid_out(std::vector<std::string> texts, std::vector<float> heights) {
  Reader r;
  reader_set_segments(r, std::move(texts));
  for (size_t i = 0; i < heights.size(); ++i) reader_measured(r, i, heights[i]);
  return r;
}

TEST(ReaderPlaces, ThePlaceIsWeightedByCharacters) {
  // 10 and 30 characters, 100 and 300 px tall, 12 px apart.
  auto r = laid_out({std::string(10, 'a'), std::string(30, 'b')}, {100, 300});
  struct Case {
    double y;
    float place;
  } cases[] = {{0, 0}, {50, 0.125f}, {112, 0.25f}, {262, 0.625f}, {5000, 1.0f}};
  for (const auto& c : cases) {
    r.scroll_y = c.y;
    ASSERT_TRUE(reader_place(r));
    EXPECT_FLOAT_EQ(*reader_place(r), c.place) << c.y;
  }
  Reader none;
  EXPECT_FALSE(reader_place(none));
  none.pending_place = 0.4f;  // nothing laid out yet: what waits to be restored
  EXPECT_EQ(reader_place(none), 0.4f);
}

TEST(ReaderPlaces, LeavingRemembersAndReturningRestores) {
  auto r = laid_out({std::string(10, 'a'), std::string(10, 'b')}, {100, 100});
  r.path = "/l/a.md";
  r.scroll_y = 112;
  reader_set_document(r, "/l/b.md");
  ASSERT_EQ(r.memos.size(), 1u);
  EXPECT_FLOAT_EQ(r.memos[0].place, 0.5f);
  EXPECT_FALSE(r.pending_place);
  reader_set_document(r, "\\l\\a.md");  // the same document by components
  ASSERT_TRUE(r.pending_place);
  EXPECT_FLOAT_EQ(*r.pending_place, 0.5f);
  reader_set_segments(r, {std::string(10, 'a'), std::string(10, 'b')});
  EXPECT_EQ(reader_take_pending_place(r), (SegmentPlace{1, 0}));
  EXPECT_FALSE(r.pending_place);
  // What the view reports comes back as the same place.
  reader_measured(r, 0, 100);
  reader_measured(r, 1, 60);
  reader_scrolled_to(r, 1, 0.5);
  EXPECT_DOUBLE_EQ(r.scroll_y, 112 + 30);
  EXPECT_FLOAT_EQ(*reader_place(r), 0.75f);
  // Left at the very top, the document is forgotten.
  reader_measured(r, 0, 100);
  reader_measured(r, 1, 100);
  r.scroll_y = 0;
  reader_set_document(r, "/l/c.md");
  EXPECT_TRUE(std::none_of(r.memos.begin(), r.memos.end(), [](auto& m) { return m.path == "\\l\\a.md"; }));
  reader_set_document(r, "/l/a.md");
  EXPECT_FALSE(r.pending_place);
}

// A version opens where the document was being read, whatever place the
// version itself was left at; the document keeps its own memo for later.
TEST(ReaderPlaces, AVersionOpensAtThePlaceBeingRead) {
  auto r = laid_out({std::string(10, 'a'), std::string(10, 'b')}, {100, 100});
  r.path = "/l/b.md";
  r.scroll_y = 50;  // the version was left a quarter in
  reader_set_document(r, "/l/a.md");
  reader_set_segments(r, {std::string(10, 'a'), std::string(10, 'b')});
  reader_measured(r, 0, 100);
  reader_measured(r, 1, 100);
  r.scroll_y = 112;  // the document read half way
  reader_show_variant(r, "/l/b.md");
  ASSERT_TRUE(r.pending_place);
  EXPECT_FLOAT_EQ(*r.pending_place, 0.5f);
  ASSERT_TRUE(std::any_of(r.memos.begin(), r.memos.end(), [](auto& m) { return m.path == "/l/a.md"; }));
  // Nothing laid out: what waits to be restored carries over.
  Reader fresh;
  fresh.path = "/l/a.md";
  fresh.pending_place = 0.3f;
  reader_show_variant(fresh, "/l/b.md");
  EXPECT_EQ(fresh.pending_place, 0.3f);
  Reader none;
  reader_show_variant(none, "/l/b.md");
  EXPECT_FALSE(none.pending_place);
}

// The pending place waits for the Document page and a ready document, and
// is applied once.
TEST(ReaderPlaces, ThePendingPlaceIsAppliedOnceWhenThePageIsReady) {
  struct Case {
    bool page, ready, pending;
    bool applied;
  };
  const Case cases[] = {
      {true, true, true, true},    {false, true, true, false}, {true, false, true, false},
      {false, false, true, false}, {true, true, false, false},
  };
  for (const auto& c : cases) {
    auto r = laid_out({std::string(10, 'a'), std::string(30, 'b')}, {100, 300});
    if (c.pending) r.pending_place = 0.625f;
    std::vector<SegmentPlace> scrolled;
    auto scroll = [&](const SegmentPlace& p) { scrolled.push_back(p); };
    EXPECT_EQ(doc_scroll_apply_pending(r, c.page, c.ready, scroll), c.applied);
    if (c.applied) {
      ASSERT_EQ(scrolled.size(), 1u);
      EXPECT_EQ(scrolled[0].segment, 1u);
      EXPECT_DOUBLE_EQ(scrolled[0].fraction, 0.5);
      EXPECT_FALSE(doc_scroll_apply_pending(r, true, true, scroll)) << "at most once";
      EXPECT_EQ(scrolled.size(), 1u);
    } else {
      EXPECT_TRUE(scrolled.empty());
      // Not applied: it still waits (when there was one).
      EXPECT_EQ(r.pending_place.has_value(), c.pending);
    }
  }
}

TEST(ReaderPlaces, HalfAPixelOrLessKeepsTheMeasuredHeight) {
  Reader r;
  reader_set_document(r, "/l/a.md");
  reader_set_segments(r, {std::string(10, 'a'), std::string(10, 'b')});
  struct Step {
    float height;
    bool changed;
    float kept;
  } steps[] = {{120.0f, true, 120.0f},
               {120.4f, false, 120.0f},
               {119.5f, false, 120.0f},
               {120.6f, true, 120.6f},
               {80.0f, true, 80.0f}};
  for (const auto& s : steps) {
    EXPECT_EQ(reader_measured(r, 1, s.height), s.changed) << s.height;
    EXPECT_FLOAT_EQ(r.segments[1].height, s.kept) << s.height;
    EXPECT_FLOAT_EQ(*r.measured[1], s.kept) << s.height;
  }
  // A segment past the end (the document changed since) changes nothing.
  EXPECT_FALSE(reader_measured(r, 2, 50.0f));
  EXPECT_FALSE(r.measured[0]);
}

// A new reading of the shown document: nothing read keeps what is shown;
// new texts come with every measure empty and the place kept.
TEST(ReaderPlaces, ANewReadingReplacesTheSegmentsUnlessItIsEmpty) {
  auto r = laid_out({std::string(10, 'a'), std::string(10, 'b')}, {100, 100});
  r.path = "/l/a.md";
  r.scroll_y = 112;
  const uint64_t generation = r.generation;
  EXPECT_FALSE(segments_replace(r, {}));
  ASSERT_EQ(r.segments.size(), 2u);
  EXPECT_EQ(r.segments[1].text, std::string(10, 'b'));
  EXPECT_TRUE(r.measured[0]) << "the measures stay with the texts they are of";
  EXPECT_EQ(r.scroll_y, 112);
  EXPECT_EQ(r.generation, generation);

  ASSERT_TRUE(segments_replace(r, {"one", "two", std::string(10, 'c')}));
  ASSERT_EQ(r.segments.size(), 3u);
  EXPECT_EQ(r.measured.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(r.measured[i]) << i;
    EXPECT_FALSE(r.segments[i].laid_out) << i;
  }
  EXPECT_GT(r.generation, generation) << "a find reveal of the old texts goes stale";
  ASSERT_TRUE(r.pending_place);
  EXPECT_FLOAT_EQ(*r.pending_place, 0.5f) << "the place waits for the new layout";
  EXPECT_EQ(r.path, std::optional<std::string>("/l/a.md"));
}

TEST(ReaderPlaces, TheSixtyFifthDocumentDropsTheOldestMemo) {
  Reader r;
  for (int i = 0; i < 65; ++i) {
    reader_set_document(r, "/d/" + std::to_string(i));
    reader_set_segments(r, {"xxxx", "yyyy"});
    reader_measured(r, 0, 10);
    reader_measured(r, 1, 10);
    r.scroll_y = 15;
  }
  reader_set_document(r, std::nullopt);
  ASSERT_EQ(r.memos.size(), 64u);
  EXPECT_EQ(r.memos.front().path, "/d/1");
  EXPECT_EQ(r.memos.back().path, "/d/64");
}

TEST(ReaderReveal, WaitsForTheLayoutAndDropsAStaleRequest) {
  auto t0 = std::chrono::steady_clock::time_point(100s);
  auto r = laid_out({"intro", "one hit here"}, {40, 40});
  r.segments[1].view_ready = true;
  r.find = FindState{{"hit"}, {"hit", 1, 0, 0}};
  auto request = [&] { r.reveal = {t0, 1, r.generation, false}; };
  request();
  // Height still changing by 2 px: waits, the request is not used up.
  r.measured[1] = 42;
  EXPECT_FALSE(reveal_hit(r, 1, t0 + 300ms));
  EXPECT_FALSE(r.reveal.done);
  r.measured[1] = 40;
  auto range = reveal_hit(r, 1, t0 + 300ms);
  ASSERT_TRUE(range);
  EXPECT_EQ(*range, (ByteRange{4, 7}));
  EXPECT_FALSE(reveal_hit(r, 1, t0 + 310ms));  // carried out once
  request();
  EXPECT_FALSE(reveal_hit(r, 1, t0 + 1500ms));  // too late: dropped
  EXPECT_FALSE(r.reveal.requested_at);
  request();
  reader_set_segments(r, {"intro", "one hit here"});  // a new generation makes it inert
  reader_measured(r, 1, 40);
  r.segments[1].view_ready = true;
  EXPECT_FALSE(reveal_hit(r, 1, t0));
}

}  // namespace
}  // namespace varo_desktop::document
