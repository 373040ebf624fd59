#include "core/pdf/cloud_pages.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "core/error/kinds.h"
#include "core/pdf/ocr_segment_cache.h"
#include "core/work/inflight.h"
#include "libs/platform/files.h"

namespace varo {
namespace {
namespace fs = std::filesystem;

std::string text_of(const SegmentEntry& e) { return std::get<std::string>(e); }
FailedRange range_of(const SegmentEntry& e) { return std::get<FailedRange>(e); }

TEST(CloudPagesParts, RunsAndLabels) {
  using R = std::vector<std::pair<uint64_t, uint64_t>>;
  using P = std::vector<uint64_t>;
  EXPECT_EQ(page_runs(P{}), R{});
  EXPECT_EQ(page_runs(P{3, 4, 5, 9}), (R{{3, 5}, {9, 9}}));
  EXPECT_EQ(page_range_label(3, 5), "3-5");
  EXPECT_EQ(page_range_label(7, 7), "7");
}

TEST(CloudPagesParts, PartialFailureMarkersMapToPages) {
  const std::vector<uint64_t> run = {3, 4, 5};
  struct Case {
    const char* marker;
    bool known;
    FailedRange want;
  } cases[] = {
      {"<!-- mineru:partial-failure:pages-2-3 -->", true, {4, 5}},
      {"<!-- mineru:partial-failure:pages-7-9 -->", true, {3, 5}},  // beyond the list
      {"<!-- mineru:partial-failure:pages-7-9 -->", false, {7, std::nullopt}},
      {"<!-- mineru:partial-failure:pages-2 -->", true, {4, 5}},  // open end
      {"<!-- mineru:partial-failure:pages-2 -->", false, {4, std::nullopt}},
      {"<!-- mineru:partial-failure:x:pages-0-1 -->", true, {3, 3}},  // position 0 is 1
      {"<!-- mineru:partial-failure:oops -->", true, {3, 5}},
  };
  for (const auto& c : cases) {
    auto entries =
        partial_failure_parse(std::string("前文\n") + c.marker + "\n> 说明\n\n后文\n", run, c.known);
    ASSERT_EQ(entries.size(), 3u) << c.marker;
    EXPECT_EQ(text_of(entries[0]), "前文\n");
    EXPECT_EQ(range_of(entries[1]), c.want) << c.marker;
    EXPECT_EQ(text_of(entries[2]), "后文\n");
  }
}

TEST(CloudPagesParts, MarkerBlockRules) {
  const std::vector<uint64_t> run = {1, 2, 3, 4};
  // A blank line right after the marker is dropped but the block goes on.
  auto a =
      partial_failure_parse("<!-- mineru:partial-failure:pages-1-1 -->\n\n> q\n> r\n\nkeep\n", run, true);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(text_of(a[1]), "keep\n");
  // The first other line ends the block and is kept.
  auto b =
      partial_failure_parse("<!-- mineru:partial-failure:pages-1-2 -->\nnext\n> not dropped\n", run, true);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(range_of(b[0]), (FailedRange{1, 2}));
  EXPECT_EQ(text_of(b[1]), "next\n> not dropped\n");
  // Scattered positions become separate runs.
  auto c = partial_failure_parse("  <!-- mineru:partial-failure:pages-2-4 -->", {1, 5, 6, 9}, true);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(range_of(c[0]), (FailedRange{5, 6}));
  EXPECT_EQ(range_of(c[1]), (FailedRange{9, 9}));
}

TEST(CloudPagesParts, MarkersRender) {
  std::vector<SegmentEntry> e = {std::string("A\n\n"), FailedRange{4, 5}, std::string("  \n"),
                                 FailedRange{9, std::nullopt}, std::string("B")};
  EXPECT_EQ(ocr_failure_markers_render(e, true),
            "A\n\n<!-- varo:ocr-failed:pages-4-5 -->\n> ⚠️ **第 4-5 "
            "页识别失败**，再次识别只为这些页计费\n\n"
            "<!-- varo:ocr-failed:pages-9-unknown -->\n> ⚠️ **第 9 "
            "页起识别失败**（读不出总页数，终点不明），"
            "再次识别只为这些页计费\n\nB");
  EXPECT_NE(
      ocr_failure_markers_render({FailedRange{1, 1}}, false).find("可再次识别；已识别的页重跑时也会再计费"),
      std::string::npos);
}

TEST(CloudPagesParts, ChargeNotices) {
  std::string tail =
      "\n  如果这份文件反复失败，可以用 `--ocr=off` 先拿到能直接提取的部分，\n  或缩小 `--pages` "
      "范围分批处理。";
  EXPECT_EQ(ocr_charge_notice(3, 5, 4, 0),
            "第 3-5 页处理失败，本次**没有**产出文件。\n  本次已新识别 4 "
            "页并计入配额，结果已保存：**直接重跑同一命令**"
            "不会再为它们计费（只为还没完成的页计费；保存 7 天）。" +
                tail);
  EXPECT_NE(ocr_charge_notice(1, 1, 2, 3)
                .find("本次已新识别 5 页并计入配额。其中 2 页的结果已保存、重跑不再计费；另有 3 页"),
            std::string::npos);
  EXPECT_NE(ocr_charge_notice(1, 1, 0, 3).find("本次已新识别 3 页并计入配额，但结果**没能保存**"),
            std::string::npos);
  EXPECT_NE(ocr_charge_notice(1, 1, 0, 0).find("本次尚未产生新的配额消耗。"), std::string::npos);
}

NeededPagesPlan plan_of(uint64_t count, std::vector<uint64_t> needed) {
  NeededPagesPlan p;
  p.page_count = count;
  for (uint64_t i = 1; i <= count; ++i) {
    p.pages.push_back(i);
    p.needs.push_back(std::find(needed.begin(), needed.end(), i) != needed.end());
  }
  return p;
}

TEST(CloudPagesParts, RunsOverTheSelection) {
  auto runs = cloud_runs(plan_of(10, {3, 4, 5, 9}));
  std::vector<std::tuple<bool, uint64_t, uint64_t>> got;
  for (auto& r : runs) got.emplace_back(r.recognise, r.first, r.last);
  EXPECT_EQ(got, (std::vector<std::tuple<bool, uint64_t, uint64_t>>{
                     {false, 1, 2}, {true, 3, 5}, {false, 6, 8}, {true, 9, 9}, {false, 10, 10}}));
  std::vector<uint64_t> scattered;
  for (uint64_t p = 1; p <= 41; p += 2) scattered.push_back(p);
  try {
    cloud_runs(plan_of(42, scattered));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "需要识别的 21 页分散在 21 处，超过一次最多 20 段。\n               "
              "拆这么多次请求的开销会盖过省下的配额。"
              "请用 `--ocr=force` 整份识别，\n               或用 `--pages` 分批处理。");
  }
}

TEST(CloudPagesParts, PageTextUsable) {
  EXPECT_FALSE(page_text_usable(U""));
  EXPECT_FALSE(page_text_usable(std::u32string(49, U'a')));
  EXPECT_FALSE(page_text_usable(std::u32string(60, U' ')));
  std::u32string words;
  while (words.size() < 60) words += U"plain words ";
  EXPECT_TRUE(page_text_usable(words));
}

// The needed-pages run with a fake cloud and layout.
class NeededPages : public ::testing::Test {
 protected:
  void SetUp() override {
    input = dir.path() / "doc.pdf";
    platform::write_replace(input, "%PDF pretend bytes");
    in.input = input;
    in.cache_root = dir.path() / "cache" / kOcrCloudRoot;
    in.images_dir = dir.path() / "images";
    in.version = "1.2.6";
    in.clock = &clock;
    deps.layout = [&](const std::string& label, const fs::path&) {
      layouts.push_back(label);
      return "text " + label;
    };
    deps.recognise = [&](const std::string& label, const fs::path& folder) {
      calls.push_back(label);
      if (auto it = failures.find(label); it != failures.end()) throw it->second;
      platform::write_replace(folder / "body.md", replies.count(label) ? replies[label] : "ocr " + label);
      fs::create_directories(folder / "images");
      platform::write_replace(folder / "images" / ("p" + label + ".png"), "img");
    };
    deps.quote_check = [&] { ++quote_checks; };
    deps.sink = [&](const StageEvent& e) { events.push_back(e.kind + ":" + std::to_string(e.index)); };
  }
  platform::TempDir dir;
  fs::path input;
  platform::FakeClock clock;
  NeededPagesInput in;
  NeededPagesDeps deps;
  std::vector<std::string> layouts, calls, events;
  std::map<std::string, Error> failures;
  std::map<std::string, std::string> replies;
  int quote_checks = 0;
};

TEST_F(NeededPages, TwoCloudCallsAndTextRunsInOrder) {
  auto out = cloud_needed_pages(in, plan_of(10, {3, 4, 5, 9}), deps);
  EXPECT_EQ(calls, (std::vector<std::string>{"3-5", "9"}));
  EXPECT_EQ(layouts, (std::vector<std::string>{"1-2", "6-8", "10"}));
  EXPECT_EQ(out.markdown, "text 1-2\n\nocr 3-5\n\ntext 6-8\n\nocr 9\n\ntext 10");
  EXPECT_EQ(out.saved, 4u);
  EXPECT_TRUE(out.failed.empty());
  EXPECT_EQ(quote_checks, 1);
  EXPECT_TRUE(fs::exists(in.images_dir / "p3-5.png"));
  EXPECT_TRUE(fs::exists(in.images_dir / "p9.png"));
  EXPECT_FALSE(fs::exists(*in.cache_root) && !fs::is_empty(*in.cache_root))
      << "a complete conversion releases its cache";
  EXPECT_EQ(events.front(), "chunk_started:1");
  EXPECT_EQ(events.back(), "chunk_done:5");
}

TEST_F(NeededPages, RerunTakesSavedRunsWithoutCloudCalls) {
  failures.emplace("9", Error("网络断了"));
  auto first = cloud_needed_pages(in, plan_of(10, {3, 4, 5, 9}), deps);
  EXPECT_EQ(first.failed, (std::vector<FailedRange>{{9, 9}}));
  EXPECT_NE(first.markdown.find("<!-- varo:ocr-failed:pages-9-9 -->"), std::string::npos);
  EXPECT_NE(first.markdown.find("再次识别只为这些页计费"), std::string::npos) << "3-5 was saved";
  calls.clear();
  failures.clear();
  fs::remove_all(in.images_dir);
  auto second = cloud_needed_pages(in, plan_of(10, {3, 4, 5, 9}), deps);
  EXPECT_EQ(calls, (std::vector<std::string>{"9"}));
  EXPECT_EQ(second.markdown, "text 1-2\n\nocr 3-5\n\ntext 6-8\n\nocr 9\n\ntext 10");
  EXPECT_TRUE(fs::exists(in.images_dir / "p3-5.png")) << "images of a saved run come back";
  EXPECT_EQ(second.saved, 1u);
}

TEST_F(NeededPages, ServiceMarkerInARunReply) {
  replies["3-5"] = "A\n<!-- mineru:partial-failure:pages-2-3 -->\n> 没认出\n\nB\n";
  auto out = cloud_needed_pages(in, plan_of(6, {3, 4, 5}), deps);
  EXPECT_EQ(out.failed, (std::vector<FailedRange>{{4, 5}}));
  EXPECT_EQ(out.unsaved, 3u);
  EXPECT_EQ(out.markdown.find("没认出"), std::string::npos);
  EXPECT_NE(out.markdown.find("<!-- varo:ocr-failed:pages-4-5 -->"), std::string::npos);
  EXPECT_NE(out.markdown.find("可再次识别；已识别的页重跑时也会再计费"), std::string::npos);
  auto key = fs::directory_iterator(*in.cache_root)->path();
  EXPECT_FALSE(ocr_segment_saved(key, 3, 5)) << "a partial reply is not saved";
}

TEST_F(NeededPages, EverySavedRunStartsAndEndsItsChunk) {
  failures.emplace("9", Error("网络断了"));
  cloud_needed_pages(in, plan_of(10, {3, 4, 5, 9}), deps);
  failures.clear();
  events.clear();
  cloud_needed_pages(in, plan_of(10, {3, 4, 5, 9}), deps);
  EXPECT_EQ(events,
            (std::vector<std::string>{"chunk_started:1", "chunk_done:1", "chunk_started:2", "chunk_done:2",
                                      "chunk_started:3", "chunk_done:3", "chunk_started:4", "chunk_done:4",
                                      "chunk_started:5", "chunk_done:5"}));
}

// Whatever kind of failure a run raises, pages already billed are named in
// the charge notice, and a failed cloud run becomes a marked range.
TEST_F(NeededPages, FailuresOfAnyKindKeepTheChargeNotice) {
  struct Case {
    const char* what;
    std::function<void()> layout_failure;     // thrown by the layout of pages 3
    std::function<void()> recognise_failure;  // thrown by the cloud call of page 4
    std::string want_prefix;                  // of the conversion's error; empty: converts
  } cases[] = {
      {"layout raises a system error", [] { throw std::runtime_error("disk gone"); }, nullptr,
       "第 3-3 页处理失败，本次**没有**产出文件。\n  本次已新识别 2 页并计入配额，结果已保存"},
      {"cloud call raises a system error", nullptr, [] { throw std::runtime_error("socket gone"); }, ""},
  };
  for (const auto& c : cases) {
    platform::TempDir fresh;
    in.cache_root = fresh.path() / kOcrCloudRoot;
    deps.layout = [&](const std::string& label, const fs::path&) -> std::string {
      if (label == "3" && c.layout_failure) c.layout_failure();
      return "text " + label;
    };
    auto recognise = deps.recognise;
    deps.recognise = [&](const std::string& label, const fs::path& folder) {
      if (label == "4" && c.recognise_failure) c.recognise_failure();
      recognise(label, folder);
    };
    try {
      auto out = cloud_needed_pages(in, plan_of(5, {1, 2, 4}), deps);
      EXPECT_TRUE(c.want_prefix.empty()) << c.what;
      EXPECT_EQ(out.failed, (std::vector<FailedRange>{{4, 4}})) << c.what;
      EXPECT_NE(out.markdown.find("<!-- varo:ocr-failed:pages-4-4 -->"), std::string::npos) << c.what;
    } catch (const Error& e) {
      EXPECT_EQ(e.message().rfind(c.want_prefix, 0), 0u) << c.what << ": " << e.message();
      EXPECT_FALSE(c.want_prefix.empty()) << c.what;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.what << ": escaped without the notice: " << e.what();
    }
    deps.recognise = recognise;
  }
}

TEST_F(NeededPages, StoppingErrorSkipsLaterCallsButKeepsSavedRuns) {
  auto plan = plan_of(8, {1, 3, 5, 7});
  // A first attempt saves run 5.
  failures.emplace("1", Error("x"));
  failures.emplace("3", Error("x"));
  failures.emplace("7", Error("x"));
  cloud_needed_pages(in, plan, deps);
  calls.clear();
  failures.clear();
  failures.emplace("1", Error::of(QuotaExceeded{"额度用完"}));
  auto out = cloud_needed_pages(in, plan, deps);
  EXPECT_EQ(calls, (std::vector<std::string>{"1"}));
  EXPECT_EQ(out.failed, (std::vector<FailedRange>{{1, 1}, {3, 3}, {7, 7}}));
  EXPECT_NE(out.markdown.find("ocr 5"), std::string::npos);
  EXPECT_EQ(layouts.size(), 8u) << "text runs still run";
}

// A stop of the run ends the document at once: no document with markers
// for the stopped pages, the billed pages named, the saved run kept.
TEST_F(NeededPages, AStopEndsTheDocument) {
  const Error stops[] = {Error::of(Stopped{}), Error::of(CloudStopping{})};
  for (const auto& stop : stops) {
    platform::TempDir fresh;
    in.cache_root = fresh.path() / kOcrCloudRoot;
    calls.clear();
    failures.clear();
    failures.emplace("3", stop);
    try {
      cloud_needed_pages(in, plan_of(5, {1, 3, 5}), deps);
      ADD_FAILURE() << stop.message() << ": a document came out of a stopped run";
    } catch (const Error& e) {
      EXPECT_TRUE(e.find<Stopped>() || e.find<CloudStopping>()) << e.alternate();
      EXPECT_EQ(
          e.message().rfind(
              "第 3-3 页处理失败，本次**没有**产出文件。\n  本次已新识别 1 页并计入配额，结果已保存", 0),
          0u)
          << e.message();
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"1", "3"})) << "nothing sent after the stop";
    auto key = fs::directory_iterator(*in.cache_root)->path();
    EXPECT_TRUE(ocr_segment_saved(key, 1, 1)) << "the billed run stays for the rerun";
  }
}

TEST_F(NeededPages, NothingProducedFailsWithTheChargeNotice) {
  failures.emplace("2", Error("坏了"));
  failures.emplace("4", Error("也坏了"));
  try {
    cloud_needed_pages(in, plan_of(4, {2, 4}), deps);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message().rfind("第 2-2 页处理失败，本次**没有**产出文件。\n  本次尚未产生新的配额消耗。", 0),
              0u);
    EXPECT_NE(e.alternate().find("坏了"), std::string::npos);
  }
}

TEST_F(NeededPages, NoCacheFolderStillConverts) {
  platform::write_replace(dir.path() / "blocker", "x");
  in.cache_root = dir.path() / "blocker" / "ocr-segments";
  auto out = cloud_needed_pages(in, plan_of(2, {2}), deps);
  EXPECT_EQ(out.markdown, "text 1\n\nocr 2");
  EXPECT_EQ(out.unsaved, 1u);
}

TEST_F(NeededPages, NoPageNeedsRecognition) {
  auto out = cloud_needed_pages(in, plan_of(3, {}), deps);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(layouts, (std::vector<std::string>{"1-3"}));
  EXPECT_EQ(quote_checks, 0);
  EXPECT_EQ(out.markdown, "text 1-3");
}

TEST_F(NeededPages, QuoteRefusalUploadsNothing) {
  deps.quote_check = [] { throw Error::of(QuoteChanged{}); };
  EXPECT_THROW(cloud_needed_pages(in, plan_of(3, {2}), deps), Error);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace varo
