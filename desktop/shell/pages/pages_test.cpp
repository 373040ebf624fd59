/*
 * Checks the page list logic by feeding hand-built records and JSON text through the readers and
 * apply functions, with no process started and no file read. The helpers build a record in a known
 * state and well-formed answers, and the tests compare the resulting asks, effects and record
 * fields. Tests that apply an answer set loading by hand first, standing in for the request that
 * page_cache_load would have marked. Generations are plain numbers: 3 and 3 is a current answer, 4
 * and 3 a stale one.
 */
#include "desktop/shell/pages/pages.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::pages {
namespace {

namespace fs = std::filesystem;

// A record whose sizes request is already behind it, so page_cache_load goes straight to page
// batches; tests about the sizes clear sizes_asked again. Numbers in rendered are 1-based and must
// not exceed pages, as they index the slots directly.
std::optional<OriginalPages> record(size_t pages, std::vector<uint32_t> rendered = {}) {
  std::optional<OriginalPages> op = OriginalPages{};
  op->original = "/lib/originals/a.pdf";
  op->pages_dir = "/tmp/varo-desktop-7/pages/3";
  op->list.sizes_asked = true;
  op->list.page_slots.resize(pages);
  for (uint32_t p : rendered) op->list.page_slots[p - 1].image = "/tmp/p" + std::to_string(p) + ".png";
  return op;
}

// A valid size answer for n pages, numbered from 1 without gaps as page_sizes_read demands.
std::string sizes_json(size_t n) {
  std::string s = "{\"input\":\"a.pdf\",\"total_pages\":" + std::to_string(n) + ",\"dpi\":144,\"pages\":[";
  for (size_t k = 1; k <= n; ++k)
    s += (k > 1 ? "," : "") + std::string("{\"page\":") + std::to_string(k) +
         ",\"width\":1190,\"height\":1684}";
  return s + "]}";
}

// Writes the page numbers exactly as given, repeated or out of order too, so the same helper
// builds good and bad answers. Each page measures 200 by 100, a proportion of 2.0, and its path
// carries its number.
std::string range_json(uint32_t total, std::vector<uint32_t> pages) {
  std::string s = "{\"total_pages\":" + std::to_string(total) + ",\"pages\":[";
  for (size_t k = 0; k < pages.size(); ++k)
    s += (k ? "," : "") + std::string("{\"page\":") + std::to_string(pages[k]) + ",\"path\":\"/tmp/pp/" +
         std::to_string(pages[k]) + ".png\",\"width\":200,\"height\":100}";
  return s + "]}";
}

// The two paths are pinned together because the document's folder has to lie below the root of the
// run.
TEST(OriginalPages, FolderIsTheRunsAndTheDocuments) {
  EXPECT_EQ(pages_dir_for("/tmp", 4242, 17), fs::path("/tmp/varo-desktop-4242/pages/17"));
  EXPECT_EQ(pages_root_for("/tmp", 4242), fs::path("/tmp/varo-desktop-4242"));
}

// Each row gives a page count, the pages already rendered and the page wanted. With page 12
// rendered, a start at 10 could reach 15 but stops at 11.
TEST(OriginalPages, WhatToLoadForAStartPage) {
  struct Case {
    const char* name;
    size_t pages;
    std::vector<uint32_t> rendered;
    uint32_t start;
    std::optional<LoadAsk> want;
  };
  const Case cases[] = {
      {"three pages from the top", 3, {}, 1, LoadAsk{false, 1, 3}},
      {"a hundred pages: six at a time", 100, {}, 1, LoadAsk{false, 1, 6}},
      {"the next batch", 100, {1, 2, 3, 4, 5, 6}, 7, LoadAsk{false, 7, 12}},
      {"stops before a rendered page", 100, {12}, 10, LoadAsk{false, 10, 11}},
      {"the last page alone", 40, {}, 40, LoadAsk{false, 40, 40}},
      {"near the end", 40, {}, 37, LoadAsk{false, 37, 40}},
      {"page 0", 10, {}, 0, std::nullopt},
      {"beyond the count", 10, {}, 11, std::nullopt},
      {"already rendered", 10, {4}, 4, std::nullopt},
  };
  // A fresh record per row is needed, because a returned ask leaves loading set and would silence
  // the next one.
  for (const auto& c : cases) {
    auto op = record(c.pages, c.rendered);
    auto ask = page_cache_load(op, c.start);
    EXPECT_EQ(ask, c.want) << c.name;
    // The flag must follow the ask both ways: a refusal that set it would block every later
    // request.
    EXPECT_EQ(op->loading, c.want.has_value()) << c.name;
  }
}

// Walks through the states before a page count exists: sizes not asked, request running, and sizes
// asked without a count.
TEST(OriginalPages, SizesFirstThenPageOneWithoutThem) {
  auto op = record(0);
  op->list.sizes_asked = false;
  EXPECT_EQ(page_cache_load(op, 1), (LoadAsk{true, 0, 0}));
  // One request at a time: a second ask while it runs is dropped.
  EXPECT_EQ(page_cache_load(op, 1), std::nullopt);
  // Set by hand to reach the state where the sizes were asked for but left no slots. The start of
  // 5 is then ignored and page 1 alone is requested, since its answer brings the count.
  op->loading = false;
  op->list.sizes_asked = true;
  EXPECT_EQ(page_cache_load(op, 5), (LoadAsk{false, 1, 1}));
  // After a failed batch nothing more is asked; without a record neither.
  auto failed = record(10);
  failed->list.error = "原件打不开";
  EXPECT_EQ(page_cache_load(failed, 1), std::nullopt);
  std::optional<OriginalPages> none;
  EXPECT_EQ(page_cache_load(none, 1), std::nullopt);
}

// The argument order is compared as well, and the range has to appear as one "7-12" argument.
TEST(OriginalPages, CommandLines) {
  EXPECT_EQ(page_sizes_args("/lib/a.pdf"),
            (std::vector<std::string>{"render-pages", "/lib/a.pdf", "--sizes", "--dpi", "144", "--json"}));
  EXPECT_EQ(page_range_args("/lib/a.pdf", "/tmp/d", 7, 12),
            (std::vector<std::string>{"render-pages", "/lib/a.pdf", "-o", "/tmp/d", "--pages", "7-12",
                                      "--dpi", "144", "--json"}));
}

// A page without a usable width and height keeps its entry with an unknown proportion; only a
// wrong count or numbering fails the whole answer.
TEST(OriginalPages, SizeAnswers) {
  auto ok = page_sizes_read(
      R"({"total_pages":3,"pages":[{"page":1,"width":200,"height":100},{"page":2,"width":0,"height":100},{"page":3}]})");
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok.value().size(), 3u);
  EXPECT_FLOAT_EQ(*ok.value()[0], 2.0f);
  EXPECT_FALSE(ok.value()[1]);  // a width of 0 still counts, its proportion unknown
  EXPECT_FALSE(ok.value()[2]);

  struct Bad {
    const char* answer;
    const char* text;
  };
  // The list, the zero, the negative count and the text that is no JSON all end in total_of and
  // share one message. The swapped pages fail at the first entry, where 2 stands in place of 1.
  const Bad bad[] = {
      {"[]", "render-pages --sizes：缺少总页数"},
      {R"({"total_pages":0,"pages":[]})", "render-pages --sizes：缺少总页数"},
      {R"({"total_pages":-2,"pages":[]})", "render-pages --sizes：缺少总页数"},
      {R"({"total_pages":2,"pages":[{"page":1}]})", "render-pages --sizes：pages 与总页数对不上"},
      {R"({"total_pages":2})", "render-pages --sizes：pages 与总页数对不上"},
      {R"({"total_pages":2,"pages":[{"page":2},{"page":1}]})", "render-pages --sizes：页号不按顺序"},
      {"not json", "render-pages --sizes：缺少总页数"},
  };
  for (const auto& b : bad) {
    auto r = page_sizes_read(b.answer);
    ASSERT_FALSE(r.ok()) << b.answer;
    // Shape is the kind for an answer that arrived but does not have the expected form.
    EXPECT_EQ(r.error().kind, cli::RunError::Kind::Shape) << b.answer;
    EXPECT_EQ(r.error().text, b.text) << b.answer;
  }
}

// The good answer covers 3 to 5 of 9 pages, so index 1 must be page 4 with its own path and
// proportion.
TEST(OriginalPages, RangeAnswers) {
  auto ok = page_range_read(range_json(9, {3, 4, 5}), 3, 5);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().total, 9u);
  ASSERT_EQ(ok.value().pages.size(), 3u);
  EXPECT_EQ(ok.value().pages[1].page, 4u);
  EXPECT_EQ(ok.value().pages[1].path, fs::path("/tmp/pp/4.png"));
  EXPECT_FLOAT_EQ(*ok.value().pages[1].aspect, 2.0f);

  struct Bad {
    std::string answer;
    const char* text;
  };
  // Every row is read as an answer to pages 3 to 5. {3, 4, 6} has the right length but the wrong
  // last number. {3, 3, 4, 5} passes the order check, since equal is not lower, and fails on its
  // length. {4, 3, 5} stops inside the loop, before the exact check, and so gets the order
  // message.
  const Bad bad[] = {
      {R"({"pages":[]})", "render-pages：缺少总页数"},
      {R"({"total_pages":4})", "render-pages：缺 pages"},
      {R"({"total_pages":4,"pages":[{"page":5,"path":"/x"}]})", "render-pages：页号不对"},
      {R"({"total_pages":4,"pages":[{"page":0,"path":"/x"}]})", "render-pages：页号不对"},
      {R"({"total_pages":4,"pages":[{"page":3}]})", "render-pages：缺 path"},
      {range_json(9, {3, 4, 6}), "render-pages：要第 3–5 页，给回的页对不上"},
      {range_json(9, {3, 4}), "render-pages：要第 3–5 页，给回的页对不上"},
      {range_json(9, {3, 3, 4, 5}), "render-pages：要第 3–5 页，给回的页对不上"},
      {range_json(9, {4, 3, 5}), "render-pages：页号不按顺序"},
  };
  for (const auto& b : bad) {
    auto r = page_range_read(b.answer, 3, 5);
    ASSERT_FALSE(r.ok()) << b.answer;
    EXPECT_EQ(r.error().text, b.text) << b.answer;
  }
}

// The sizes of 40 pages arrive while a place is pending. The item is 0-based and the batch
// 1-based, so item 20 asks from page 21.
TEST(OriginalPages, SizesRestoreThePendingPlace) {
  struct Case {
    float place;
    size_t item;
    LoadAsk batch;
  };
  // Places outside the list are covered too: -0.2 opens at the top, and 1.0 must stay on item 39,
  // where only page 40 is left to ask for.
  const Case cases[] = {
      {0.5f, 20, {false, 21, 26}},
      {1.0f, 39, {false, 40, 40}},  // the last item, not one past it
      {-0.2f, 0, {false, 1, 6}},
  };
  for (const auto& c : cases) {
    auto op = record(0);
    op->list.sizes_asked = false;
    op->restore = c.place;
    op->loading = true;
    auto fx = page_sizes_apply(op, 3, 3, page_sizes_read(sizes_json(40)));
    ASSERT_TRUE(fx.applied);
    EXPECT_TRUE(fx.reset);
    EXPECT_EQ(op->list.page_slots.size(), 40u);
    EXPECT_EQ(fx.scroll_to, c.item) << c.place;
    EXPECT_EQ(fx.ask, c.batch) << c.place;
    // The place must be used up, or a later change of count would move the reader again.
    EXPECT_FALSE(op->restore);
    EXPECT_TRUE(op->loading);  // the follow-up is in flight
  }
}

// Even with a place pending and no pages known, a failed read must not fall back to the request
// for page 1.
TEST(OriginalPages, AFailedSizeReadIsShownAndAsksForNothingMore) {
  // Each way the size answer can fail stops the view at its failure.
  const char* answers[] = {R"({"total_pages":2,"pages":[]})", R"({"pages":[]})",
                           R"({"total_pages":2,"pages":[{"page":2},{"page":1}]})", "not json"};
  for (const char* a : answers) {
    auto op = record(0);
    op->list.sizes_asked = false;
    op->restore = 0.5f;
    op->loading = true;
    auto fx = page_sizes_apply(op, 3, 3, page_sizes_read(a));
    ASSERT_TRUE(fx.applied) << a;
    EXPECT_FALSE(fx.ask) << a;  // not page 1 either
    // The request is over and none follows, so the flag has to be down; the error alone is what
    // blocks the later fetch.
    EXPECT_FALSE(op->loading) << a;
    EXPECT_TRUE(op->list.page_slots.empty()) << a;
    ASSERT_TRUE(op->list.error) << a;
    EXPECT_FALSE(op->list.error->empty()) << a;
    ASSERT_TRUE(fx.diagnostic) << a;
    // Only the lead is compared, because the rest is the detail of each particular failure.
    EXPECT_EQ(fx.diagnostic->rfind("原件各页尺寸没读出来：", 0), 0u) << *fx.diagnostic;
    // Later fetches start nothing until the view is opened again.
    EXPECT_FALSE(page_cache_load(op, 1)) << a;
  }
}

// The answers themselves are valid, so only the generations, 4 open against 3 captured, can be the
// reason for refusing them.
TEST(OriginalPages, StaleAnswersChangeNothing) {
  auto op = record(0);
  op->list.sizes_asked = false;
  op->loading = true;
  auto fx = page_sizes_apply(op, 4, 3, page_sizes_read(sizes_json(5)));
  EXPECT_FALSE(fx.applied);
  EXPECT_TRUE(op->list.page_slots.empty());
  // Still set, because the running request it stands for is not the one this answer came from.
  EXPECT_TRUE(op->loading);
  auto r = page_range_apply(op, 4, 3, page_range_read(range_json(5, {1}), 1, 1));
  EXPECT_FALSE(r.applied);
  std::optional<OriginalPages> none;
  // The generations match here, so this covers the other half of the check: there is no record to
  // write to.
  EXPECT_FALSE(page_range_apply(none, 3, 3, page_range_read(range_json(5, {1}), 1, 1)).applied);
}

// Two batches on one record: the first changes the count, the second leaves it alone.
TEST(OriginalPages, RangeFillsSlotsAndFollowsANewCount) {
  // Sizes said 10 pages; the render counts 12: the list resizes and the
  // proportions from the sizes go.
  auto op = record(10);
  op->list.aspects.assign(10, 0.7f);
  op->loading = true;
  op->restore = 0.5f;
  auto fx = page_range_apply(op, 3, 3, page_range_read(range_json(12, {1, 2}), 1, 2));
  ASSERT_TRUE(fx.applied);
  EXPECT_TRUE(op->loading);  // the follow-up batch is in flight
  EXPECT_EQ(op->list.page_slots.size(), 12u);
  EXPECT_TRUE(op->list.aspects.empty());
  EXPECT_TRUE(fx.reset);
  // Place 0.5 is measured against the new 12 pages, which gives item 6; against the old 10 it
  // would not. The batch then starts at page 7 and ends at 12, both the sixth page and the last.
  EXPECT_EQ(fx.scroll_to, 6u);
  EXPECT_EQ(fx.ask, (LoadAsk{false, 7, 12}));
  ASSERT_TRUE(op->list.page_slots[1].image);
  // The image must survive the resize, which holds only if the slots are rebuilt before the batch
  // is stored.
  EXPECT_EQ(*op->list.page_slots[1].image, fs::path("/tmp/pp/2.png"));

  // The same count: no reset; a repeated page takes its new image.
  op->loading = true;
  // An older image for page 2, so the test can tell replacing from keeping when the second batch
  // brings that page again.
  op->list.page_slots[1].image = "/old.png";
  auto again = page_range_apply(op, 3, 3, page_range_read(range_json(12, {2, 3}), 2, 3));
  ASSERT_TRUE(again.applied);
  EXPECT_FALSE(again.reset);
  // With the count unchanged no follow-up is chosen, so loading stays down after this answer.
  EXPECT_FALSE(again.ask);
  EXPECT_FALSE(op->loading);
  EXPECT_EQ(*op->list.page_slots[1].image, fs::path("/tmp/pp/2.png"));
  EXPECT_FLOAT_EQ(*op->list.page_slots[2].aspect, 2.0f);
}

// Pages 1 and 3 answer a request for 1 to 2: the length fits but the second number does not, so
// the reader gives a Shape error.
TEST(OriginalPages, AFailedBatchStopsTheRequests) {
  auto op = record(10);
  op->loading = true;
  auto fx = page_range_apply(op, 3, 3, page_range_read(range_json(10, {1, 3}), 1, 2));
  ASSERT_TRUE(fx.applied);
  ASSERT_TRUE(op->list.error);
  // The record keeps the message worded for the user, while the diagnostic has its own lead and
  // goes out separately.
  EXPECT_EQ(*op->list.error, "可能版本不匹配，请将 varo 更新到最新版");
  ASSERT_TRUE(fx.diagnostic);
  EXPECT_EQ(fx.diagnostic->rfind("原件页图渲染失败：", 0), 0u);
  EXPECT_FALSE(op->loading);
  // Page 5 exists and has no image, so only the stored error can hold this request back.
  EXPECT_EQ(page_cache_load(op, 5), std::nullopt);
}

// Covers the three outcomes of opening: refused, a new record, and an existing record with known
// pages.
TEST(OriginalPages, OpeningTheCompareView) {
  const Comparable pdf{true, fs::path("/lib/originals/a.pdf"), true};
  struct Refused {
    const char* name;
    Comparable doc;
  };
  // Each row breaks exactly one of the three conditions, so a dropped check shows up under its own
  // name.
  const Refused refused[] = {
      {"no body", {false, fs::path("/lib/a.pdf"), true}},
      {"no original", {true, std::nullopt, true}},
      {"not page by page", {true, fs::path("/lib/a.docx"), false}},
  };
  for (const auto& r : refused) {
    std::optional<OriginalPages> op;
    EXPECT_FALSE(original_pages_open(op, r.doc, 0.3f, "/tmp/d").shown) << r.name;
    // A refusal must not leave a half-made record behind, as the next opening would take it for an
    // existing one.
    EXPECT_FALSE(op) << r.name;
  }

  std::optional<OriginalPages> op;
  auto first = original_pages_open(op, pdf, 0.5f, "/tmp/d/pages/1");
  ASSERT_TRUE(first.shown);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->pages_dir, fs::path("/tmp/d/pages/1"));
  // No count is known yet, so the place waits in the record and the first request is for the
  // sizes.
  EXPECT_EQ(op->restore, 0.5f);
  EXPECT_EQ(first.ask, (LoadAsk{true, 0, 0}));

  // Known pages: back from the text, the list goes to the place's page.
  op = record(10);
  auto back = original_pages_open(op, pdf, 1.0f, "/tmp/other");
  // Place 1.0 of 10 pages is item 9, the last one, so the batch is page 10 alone.
  EXPECT_EQ(back.scroll_to, 9u);
  EXPECT_EQ(back.ask, (LoadAsk{false, 10, 10}));
  EXPECT_EQ(op->pages_dir, fs::path("/tmp/varo-desktop-7/pages/3"));  // the record stays
}

// Starts from an empty list and adds one source at a time, each outranking the one before: the A4
// fallback, then the first image's 1.5, then 0.75 from the sizes. The 2.0 of page 2 must not be
// picked.
TEST(OriginalPages, OneProportionForAllPages) {
  PageList l;
  EXPECT_FLOAT_EQ(compare_aspect(l), 210.0f / 297.0f);
  l.page_slots.resize(2);
  l.page_slots[0].aspect = 1.5f;
  EXPECT_FLOAT_EQ(compare_aspect(l), 1.5f);
  l.aspects = {0.75f, 2.0f};
  EXPECT_FLOAT_EQ(compare_aspect(l), 0.75f);
}

}  // namespace
}  // namespace varo_desktop::shell::pages
