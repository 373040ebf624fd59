// The Feeder's run packing, pricing and consent rules, and the Import
// page's texts, on hand-made queues; and one priced image end to end with
// the built `varo` against the cloud stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "desktop/feeder/feeder.h"
#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"

namespace fs = std::filesystem;
using Tag = varo_desktop::feeder::EntryState::Tag;

namespace varo_desktop::feeder {
namespace {

QueueEntry entry(const std::string& path, EntryKind kind = EntryKind::Document) {
  return entry_new(path, kind);
}

std::vector<std::string> with_dir(std::vector<std::string> a) { return a; }

TEST(FeederBatchArgs, PricedAndPlainConvertRuns) {
  BatchJob priced;
  priced.inputs = {"/d/a.pdf", "/d/b.png"};
  priced.paid_kinds = {0, 1};
  priced.quotes = {"/d/a.pdf=q1", "/d/b.png=q2"};
  priced.library = "/lib";
  priced.into = "论文";
  priced.engine = 1;
  priced.consent_priced = true;
  EXPECT_EQ(*batch_args(priced),
            with_dir({"/d/a.pdf", "/d/b.png", "--ocr=smart", "-y", "--progress", "ndjson", "--engine",
                      "cloud", "--into=论文", "--expect-library", "/lib", "--expect-quote", "/d/a.pdf=q1",
                      "--expect-quote", "/d/b.png=q2"}));
  EXPECT_EQ(batch_limit_secs(priced), 86400u);
  // Without consent: no -y and no quotes, whatever the batch holds.
  priced.consent_priced = false;
  priced.consent_plain = true;  // read only by batches without paid work
  auto a = *batch_args(priced);
  EXPECT_EQ(std::count(a.begin(), a.end(), "-y"), 0);
  EXPECT_EQ(std::count(a.begin(), a.end(), "--expect-quote"), 0);

  BatchJob plain;
  plain.inputs = {"/d/c.docx"};
  plain.library = "/lib";
  plain.consent_plain = true;
  plain.pages = "2-3";
  plain.engine = 0;
  plain.stop_on_block = "list";
  plain.retry_entry = fs::path("/lib/docs/c.md");
  EXPECT_EQ(*batch_args(plain),
            with_dir({"/d/c.docx", "--pages", "2-3", "-y", "--progress", "ndjson", "--stop-on-block",
                      "--engine", "local", "--retry-entry=/lib/docs/c.md", "--expect-library", "/lib"}));
  EXPECT_EQ(batch_limit_secs(plain), 14400u);
  plain.retry_entry = fs::path("/lib/\xff.md");
  EXPECT_FALSE(batch_args(plain));  // refused, never run against an unreadable path
}

TEST(FeederPacking, BatchesByKindFolderAndLanding) {
  std::vector<QueueEntry> docs;
  for (int i = 0; i < 450; ++i) docs.push_back(entry("/d/" + std::to_string(i) + ".pdf"));
  std::vector<const QueueEntry*> ptrs;
  for (const auto& e : docs) ptrs.push_back(&e);
  auto b = plain_batches(ptrs);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].inputs.size(), 200u);
  EXPECT_EQ(b[1].inputs.size(), 200u);
  EXPECT_EQ(b[2].inputs.size(), 50u);
  EXPECT_EQ(b[2].inputs.front(), "/d/400.pdf");

  // Conversions first, then additions without and with lookup.
  auto md = entry("/d/n.md", EntryKind::Markdown);
  auto id = entry("10.1000/x", EntryKind::Identifier);
  id.no_fetch = true;
  auto doc = entry("/d/a.pdf");
  b = plain_batches({&md, &id, &doc});
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].inputs, std::vector<std::string>{"/d/a.pdf"});
  EXPECT_EQ(b[0].action, 2);
  EXPECT_EQ(b[1].action, 0);
  EXPECT_EQ(b[2].action, 1);

  // Entries with a landing place go alone, before the rest of their folder.
  std::vector<QueueEntry> same(5);
  for (int i = 0; i < 5; ++i) {
    same[i] = entry("/d/s" + std::to_string(i) + ".pdf");
    same[i].into = "夹";
  }
  same[1].land_in = fs::path("/lib/docs/s1.md");
  same[3].land_in = fs::path("/lib/docs/s3.md");
  b = plain_batches({&same[0], &same[1], &same[2], &same[3], &same[4]});
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].retry_entry, fs::path("/lib/docs/s1.md"));
  EXPECT_EQ(b[1].retry_entry, fs::path("/lib/docs/s3.md"));
  EXPECT_EQ(b[2].inputs.size(), 3u);
  for (const auto& x : b) EXPECT_EQ(x.into, "夹");

  // Links picked from one listing run together, stopping when blocked.
  auto l1 = entry("https://e.org/1"), l2 = entry("https://e.org/2");
  l1.block_group = l2.block_group = "列表";
  b = plain_batches({&l1, &doc, &l2});
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1].inputs.size(), 2u);
  EXPECT_EQ(b[1].stop_on_block, "列表");
  EXPECT_EQ(b[1].action, 4);
}

TEST(FeederLanes, StartsQueueOnTwoLanesAndStops) {
  varo::testing::VaroEnv env;
  // Entries come from an intake in real use; a restored queue is the same.
  records::SavedEntry a, b, c;
  a.path = "/d/a.pdf";
  b.path = "/d/b.png";
  b.kind = records::FeederEntryKind::Image;
  c.path = "/d/c.pdf";
  for (auto* s : {&a, &b, &c}) s->state.tag = records::SavedState::Tag::Failed;
  fs::create_directories(env.dir() / "lib");
  {
    Feeder g(env.root(), varo::testing::varo_program());
    g.set_paused(true);
    list_write(list_path(env.root(), env.dir() / "lib"), env.dir() / "lib", {a, b, c});
    g.set_library(env.dir() / "lib");
    g.await_restore(std::nullopt);
    ASSERT_EQ(g.entries().size(), 3u);
    uint64_t before = g.run_counter();
    g.start_entries({"/d/a.pdf", "/d/b.png"}, {0, 255}, std::nullopt, true);
    // Paid work among them: each input is a run of its own on the priced lane.
    ASSERT_EQ(g.priced_lane().queue.size(), 2u);
    EXPECT_EQ(g.priced_lane().queue[0].paid_kinds, std::vector<uint8_t>{0});
    EXPECT_TRUE(g.priced_lane().queue[1].paid_kinds.empty());
    EXPECT_EQ(g.run_counter(), before + 2);
    g.start_entries({"/d/c.pdf", "/d/a.pdf"}, {255, 255}, std::nullopt, false);
    // a.pdf already holds a run: only c.pdf is queued.
    ASSERT_EQ(g.batch_lane().queue.size(), 1u);
    EXPECT_EQ(g.batch_lane().queue[0].inputs, std::vector<std::string>{"/d/c.pdf"});
    EXPECT_EQ(g.find("/d/c.pdf")->state.tag, Tag::Waiting);
    // A batch still queued is stopped at once, nothing ran.
    EXPECT_TRUE(g.stop("/d/c.pdf"));
    EXPECT_EQ(g.find("/d/c.pdf")->state.tag, Tag::Stopped);
    EXPECT_FALSE(g.find("/d/c.pdf")->run_id);
    EXPECT_TRUE(g.batch_lane().queue.empty());
    g.start_entries({"/d/c.pdf"}, {255}, std::nullopt, false);
    g.stop_lane();
    EXPECT_EQ(g.find("/d/c.pdf")->state.tag, Tag::Stopped);
    // The priced lane is not the batch lane's to stop.
    EXPECT_EQ(g.find("/d/a.pdf")->state.tag, Tag::Waiting);
    EXPECT_EQ(g.priced_lane().queue.size(), 2u);
  }
}

TEST(FeederPricing, GroupsOfTwoHundredByFolder) {
  std::vector<QueueEntry> entries;
  std::vector<EstimateItem> items;
  for (int i = 0; i < 450; ++i) {
    entries.push_back(entry("/d/" + std::to_string(i) + ".png", EntryKind::Image));
    items.push_back({entries.back().path, 1});
  }
  auto g = estimate_groups(items, entries);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].inputs.size(), 200u);
  EXPECT_EQ(g[2].inputs.size(), 50u);
  auto args = estimate_args(g[2], std::nullopt);
  EXPECT_EQ(std::count(args.begin(), args.end(), "--ocr=smart"), 0);
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
            with_dir({"--estimate", "--progress", "ndjson"}));

  // Two folders and none: three groups in order of first use.
  std::vector<QueueEntry> e3 = {entry("/d/a.pdf"), entry("/d/b.pdf"), entry("/d/c.pdf"), entry("/d/d.pdf")};
  e3[0].into = "甲";
  e3[1].into = "乙";
  e3[3].into = "甲";
  g = estimate_groups({{"/d/a.pdf", 0}, {"/d/b.pdf", 0}, {"/d/c.pdf", 0}, {"/d/d.pdf", 1}}, e3);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].into, "甲");
  EXPECT_EQ(g[0].inputs, with_dir({"/d/a.pdf", "/d/d.pdf"}));
  EXPECT_EQ(g[1].into, "乙");
  EXPECT_FALSE(g[2].into);
  args = estimate_args(g[0], std::string("1-3"));
  EXPECT_EQ(args, with_dir({"/d/a.pdf", "/d/d.pdf", "--ocr=smart", "--pages", "1-3", "--into=甲",
                            "--estimate", "--progress", "ndjson"}));
}

cli::Estimate est(const std::string& input, std::optional<std::string> engine,
                  std::optional<double> units = 1, std::string quota = "pdf_pages") {
  cli::Estimate e;
  e.input = input;
  e.engine = std::move(engine);
  e.units = units;
  e.quota = quota;
  e.unit = quota == "pdf_pages" ? "页" : "分钟";
  e.quote = "q-" + input;
  return e;
}

TEST(FeederConsent, EnginesByEstimateAndChoice) {
  struct Case {
    std::vector<EstimateItem> items;
    std::vector<cli::Estimate> estimates;
    uint8_t choices[2];
    std::optional<std::vector<uint8_t>> engines;
  } cases[] = {
      // All cloud: no choice needed, every entry to the cloud.
      {{{"a", 0}, {"b", 1}}, {est("a", "cloud"), est("b", "cloud")}, {2, 2}, std::vector<uint8_t>{1, 1}},
      // An audio input that asks waits for the audio choice.
      {{{"t", 2}}, {est("t", "ask")}, {1, 2}, std::nullopt},
      {{{"t", 2}}, {est("t", "ask")}, {1, 0}, std::vector<uint8_t>{0}},
      // One input the local engine takes makes the class local.
      {{{"a", 0}, {"b", 1}}, {est("a", "kestrel"), est("b", "ask")}, {2, 2}, std::vector<uint8_t>{0, 0}},
      // No engine named: varo decides.
      {{{"a", 1}}, {est("a", std::nullopt)}, {2, 2}, std::vector<uint8_t>{2}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ConsentRequest r;
    r.items = cases[i].items;
    r.estimates = cases[i].estimates;
    r.choices[0] = cases[i].choices[0];
    r.choices[1] = cases[i].choices[1];
    EXPECT_EQ(consent_engines(r), cases[i].engines) << "case " << i;
    EXPECT_EQ(consent_needs_choice(r).empty(), cases[i].engines.has_value()) << "case " << i;
  }
  // Asked once, a class keeps its choice row, chosen or not.
  {
    ConsentRequest r;
    r.items = {{"t", 2}, {"a", 0}};
    r.estimates = {est("t", "ask"), est("a", "cloud")};
    EXPECT_EQ(consent_choice_classes(r), std::vector<uint8_t>{1});
    r.choices[1] = 1;
    EXPECT_EQ(consent_choice_classes(r), std::vector<uint8_t>{1});
    EXPECT_TRUE(consent_needs_choice(r).empty());
  }
}

// The balance pays for the first items only: how many of them.
TEST(FeederConsent, HowManyLeadingItemsTheBalanceCovers) {
  // One point buys 10 pages; every item is 10 pages, so one point each.
  AccountSnapshot account{0, 10, 1};
  struct Case {
    uint64_t available;
    std::vector<std::optional<std::string>> engines;
    std::optional<size_t> fit;
  } cases[] = {
      {30000, {"cloud", "cloud", "cloud"}, std::nullopt},  // all paid for
      {25000, {"cloud", "cloud", "cloud"}, 2},
      {10000, {"cloud", "cloud", "cloud"}, 1},
      {5000, {"cloud", "cloud", "cloud"}, std::nullopt},  // not even the first
      {20000, {"cloud", "cloud", std::nullopt, "cloud"}, 2},
      {0, {"cloud"}, std::nullopt},  // one item: nothing to cut
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ConsentRequest r;
    for (size_t k = 0; k < cases[i].engines.size(); ++k) {
      std::string p = "p" + std::to_string(k);
      r.items.push_back({p, 0});
      r.estimates.push_back(est(p, cases[i].engines[k], 10));
    }
    account.available = cases[i].available;
    EXPECT_EQ(consent_fit_count(r, account), cases[i].fit) << "case " << i;
  }
  EXPECT_EQ(consent_fit_count(ConsentRequest{}, std::nullopt), std::nullopt);
}

TEST(FeederConsent, ChangedInputsAreSeen) {
  varo::testing::VaroEnv env;
  auto f = env.write("a.pdf", "1234").string();
  EXPECT_TRUE(stamps_unchanged({}));
  auto s = stamp_input(f);
  EXPECT_TRUE(s.known);
  EXPECT_EQ(s.size, 4u);
  EXPECT_TRUE(stamps_unchanged({s}));
  auto missing = stamp_input((env.dir() / "gone.pdf").string());
  EXPECT_FALSE(missing.known);
  EXPECT_TRUE(stamps_unchanged({missing}));  // still unreadable: no change
  std::ofstream(f, std::ios::app) << "5";
  EXPECT_FALSE(stamps_unchanged({s}));
  fs::remove(f);
  EXPECT_FALSE(stamps_unchanged({s}));
}

TEST(FeederPageTexts, SummaryLineByClassAndNotice) {
  auto with = [](const std::string& p, EntryKind k, Tag t) {
    QueueEntry e = entry(p, k);
    e.state = {};
    e.state.tag = t;
    return e;
  };
  QueueEntry partial = with("/d/p.pdf", EntryKind::Document, Tag::Done);
  partial.state.done.failed_pages = {{3, 4}};
  std::vector<QueueEntry> q = {with("/d/a.pdf", EntryKind::Document, Tag::Done), partial,
                               with("/d/f.pdf", EntryKind::Document, Tag::Failed)};
  std::map<std::string, cli::Estimate> none;
  SummaryInput in;
  in.entries = &q;
  in.estimates = &none;
  EXPECT_EQ(summary_line(in), "1 份完成 · 1 份部分完成 · 1 份没转成");

  std::vector<QueueEntry> m = {with("/d/i.png", EntryKind::Image, Tag::AwaitingEngine),
                               with("/d/t.mp3", EntryKind::Audio, Tag::AwaitingEngine)};
  in.entries = &m;
  in.limit = {{200, 1000}};
  in.already = 2;
  in.unreadable = true;
  EXPECT_EQ(summary_line(in),
            "2 份待识别 / 转录 · 一次最多导入 1000 份，200 份未导入 · 部分文件夹无法读取 · 2 "
            "份已经在下面的列表里了，没有再加");
  EXPECT_EQ(paid_all_text(m), "识别 / 转录全部…");
  EXPECT_FALSE(paid_all_text({m[0]}));  // one entry: no bulk button
  EXPECT_FALSE(stop_shows(m));

  // Two PDFs of 10 and 25 pages at 100 pages a point.
  std::vector<QueueEntry> scans = {with("/d/a.pdf", EntryKind::Document, Tag::NeedsOcr),
                                   with("/d/b.pdf", EntryKind::Document, Tag::NeedsOcr)};
  std::map<std::string, cli::Estimate> prices = {{"/d/a.pdf", est("/d/a.pdf", "cloud", 10)},
                                                 {"/d/b.pdf", est("/d/b.pdf", "cloud", 25)}};
  AccountSnapshot acct{123456, 100, 0};
  EXPECT_EQ(metered_estimate(scans, prices, acct), 3500u);
  SummaryInput priced;
  priced.entries = &scans;
  priced.estimates = &prices;
  priced.account = acct;
  EXPECT_EQ(summary_line(priced), "2 份要用点数（约 0.35 点，可用 12.34 点）");
  // A fraction of a page counts whole; the cost rounds up.
  prices["/d/a.pdf"].units = 0.2;
  prices["/d/b.pdf"].engine = "kestrel";
  EXPECT_EQ(metered_estimate(scans, prices, {0, 3, 0}), 3334u);
  EXPECT_EQ(points_text(3334), "0.34 点");
  // Only the local engine, an open question or a missing price: unknown.
  prices["/d/a.pdf"].engine = "kestrel";
  EXPECT_FALSE(metered_estimate(scans, prices, acct));
  prices["/d/a.pdf"].engine = "ask";
  EXPECT_FALSE(metered_estimate(scans, prices, acct));
  prices.erase("/d/a.pdf");
  EXPECT_FALSE(metered_estimate(scans, prices, acct));

  QueueEntry w = with("/d/t.mp3", EntryKind::Audio, Tag::Waiting);
  w.paid = 2;
  EXPECT_FALSE(stop_shows({w}));
  w.paid = 255;
  EXPECT_TRUE(stop_shows({w}));
}

TEST(FeederPageTexts, PointsAndEngineLine) {
  EXPECT_EQ(points_text(0), "");
  EXPECT_EQ(points_text(12345), "1.24 点");
  EXPECT_EQ(points_text(10000), "1.00 点");
  struct Case {
    bool local;
    uint8_t a, b;
    const char* text;
  } cases[] = {
      {false, 1, 1, "扫描件、图片、录音 → 本地引擎"},
      {false, 0, 3, "扫描件、图片 → 云端引擎 · 录音 → 优先本地"},
      {false, 255, 255, "扫描件、图片、录音 → AI 引擎"},
      {true, 0, 3, "扫描件、图片、录音 → 本地引擎"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_line_text(c.local, c.a, c.b), c.text);
}

TEST(FeederPageTexts, AccountFromStatusAnswer) {
  auto a = account_snapshot(
      R"({"logged_in":true,"quota":{},"points":{"available_mc":1200000,"monthly_mc":2000000,"topup_mc":0,)"
      R"("topup_usable":false,"rates":{"tokens_per_point":1000,"pages_per_point":10,"minutes_per_point":2}}})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->available, 1200000u);
  EXPECT_EQ(a->pages_per_point, 10);
  EXPECT_EQ(a->minutes_per_point, 2);
  // An answer without balances gives none: the page shows no cost then.
  EXPECT_FALSE(account_snapshot(R"({"logged_in":true,"quota":{"pdf_pages":{"limit":0}}})"));
  EXPECT_FALSE(account_snapshot("nonsense"));
}

bool pump_until(Feeder& f, const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(90)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    f.pump_tick();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A dropped picture waits for its engine, is priced at once, is offered
// only when the user asks, and converts once confirmed with its quote.
TEST(FeederPricedRun, AnImageIsPricedConfirmedAndConverted) {
  varo::testing::VaroEnv env = varo::testing::signed_in_env();
  testing::CloudProcess cloud(env.dir());
  ASSERT_FALSE(cloud.url.empty());
  auto lib = env.dir() / "lib";
  cloud.sign_in(env, lib);
  testing::ScopedEnv scoped(env.env);
  auto png = env.dir() / "图.png";
  fs::copy_file(varo::testing::source_dir() / "desktop/testdata/reader-picture.png", png);
  Feeder f(env.root(), varo::testing::varo_program());
  f.set_library(lib);
  f.await_restore(std::nullopt);
  f.intake({png.string()});
  ASSERT_TRUE(pump_until(f, [&] { return f.find(png.string()) && !f.pricing(); }));
  const QueueEntry* e = f.find(png.string());
  EXPECT_EQ(e->state.tag, Tag::AwaitingEngine);
  EXPECT_EQ(entry_status(*e).text, "待识别");
  // Priced on the drop, but nothing is offered until the user asks.
  ASSERT_EQ(f.estimates().count(png.string()), 1u);
  EXPECT_TRUE(f.estimates().at(png.string()).quote);
  EXPECT_FALSE(f.consent());
  ASSERT_TRUE(f.price_entry(png.string()));
  ASSERT_TRUE(pump_until(f, [&] { return f.consent().has_value(); }));
  ASSERT_EQ(f.consent()->items.size(), 1u);
  EXPECT_EQ(f.consent()->items[0].paid_kind, 1);
  // Coming back to the window reads the balance again for the waiting
  // request; leaving it reads nothing.
  uint64_t runs = f.run_counter();
  auto before = f.account();
  f.refresh_account_on_activation(false);
  EXPECT_EQ(f.run_counter(), runs);
  f.refresh_account_on_activation(true);
  EXPECT_EQ(f.run_counter(), runs + 1);
  ASSERT_EQ(f.consent()->account_read, runs + 1);
  ASSERT_TRUE(pump_until(f, [&] { return !f.consent()->account_read; }));
  EXPECT_TRUE(!before || f.account());  // an answer without balances keeps the known ones
  f.confirm_priced_run();
  EXPECT_FALSE(f.consent());
  ASSERT_TRUE(pump_until(f, [&] { return f.find(png.string())->state.tag == Tag::Done; }))
      << entry_status(*f.find(png.string())).note.value_or("");
  e = f.find(png.string());
  EXPECT_EQ(e->paid, 1);
  EXPECT_TRUE(fs::exists(e->state.done.output)) << e->state.done.output;
  EXPECT_EQ(e->state.done.output.rfind((lib / "docs").string(), 0), 0u);
  f.join();
}

// A file rewritten between its price and the consent is priced again, not
// converted at the old price.
TEST(FeederPricedRun, AFileChangedAfterItsPriceIsPricedAgain) {
  varo::testing::VaroEnv env = varo::testing::signed_in_env();
  testing::CloudProcess cloud(env.dir());
  ASSERT_FALSE(cloud.url.empty());
  auto lib = env.dir() / "lib";
  cloud.sign_in(env, lib);
  testing::ScopedEnv scoped(env.env);
  auto png = env.dir() / "图.png";
  fs::copy_file(varo::testing::source_dir() / "desktop/testdata/reader-picture.png", png);
  Feeder f(env.root(), varo::testing::varo_program());
  f.set_library(lib);
  f.await_restore(std::nullopt);
  f.intake({png.string()});
  // Asked while its drop-time price is still coming: that price is offered.
  ASSERT_TRUE(pump_until(f, [&] { return f.find(png.string()) != nullptr; }));
  EXPECT_TRUE(f.pricing());
  ASSERT_TRUE(f.price_entry(png.string()));
  ASSERT_TRUE(pump_until(f, [&] { return f.consent().has_value(); }));
  std::ofstream(png, std::ios::app) << "more";
  f.confirm_priced_run();
  // The check finds the change and asks the price again: a new offer.
  ASSERT_TRUE(pump_until(f, [&] { return f.consent().has_value() && !f.pricing(); }));
  EXPECT_EQ(f.find(png.string())->state.tag, Tag::AwaitingEngine);
  EXPECT_FALSE(f.find(png.string())->run_id);
  f.dismiss_priced_run();
  EXPECT_FALSE(f.consent());
  f.join();
}

TEST(FeederPreRead, WhichPdfsAreAskedAndWhichAreScans) {
  std::vector<IntakeEntry> in = {
      {"/d/Report.PDF", EntryKind::Document, {}},  {"/d/report.Pdf", EntryKind::Document, {}},
      {"/d/report.pdfx", EntryKind::Document, {}}, {"/d/.pdf", EntryKind::Document, {}},
      {"/d/noext", EntryKind::Document, {}},       {"https://e.org/a.pdf", EntryKind::Document, {}},
      {"/d/pic.pdf", EntryKind::Image, {}},        {"/d/x.pdf", EntryKind::Unsupported, {}},
  };
  EXPECT_EQ(scan_candidates(in), with_dir({"/d/Report.PDF", "/d/report.Pdf"}));
  std::vector<IntakeEntry> many;
  for (int i = 0; i < 450; ++i) many.push_back({"/d/" + std::to_string(i) + ".pdf", EntryKind::Document, {}});
  auto asked = scan_candidates(many);
  ASSERT_EQ(asked.size(), 200u);  // one run; the rest are never asked
  EXPECT_EQ(asked.back(), "/d/199.pdf");

  std::vector<std::string> three = {"/d/a.pdf", "/d/b.pdf", "/d/c.pdf"};
  EXPECT_EQ(
      scans_from_answer(three, R"({"inputs":[{"scan":{"pages":10,"ocr_pages":10}},)"
                               R"({"scan":{"pages":10,"ocr_pages":9}},{"scan":{"pages":0,"ocr_pages":0}}]})"),
      with_dir({"/d/a.pdf"}));
  EXPECT_TRUE(scans_from_answer(three, R"({"inputs":[{},{},{"kind":"document"}]})").empty());
  try {
    scans_from_answer(three, R"({"inputs":[{},{}]})");
    ADD_FAILURE() << "a short answer reads";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "classify 问了 3 份、答了 2 份");
  }
}

// A PDF page of one grey square and no text: what a scanner gives.
std::string textless_pdf() {
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"};
  std::string content = "0.5 g 20 20 160 160 re f";
  objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offs;
  for (size_t i = 0; i < objs.size(); ++i) {
    offs.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offs) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A dropped scan goes to recognition with its price; a PDF with text
// beside it converts as usual.
TEST(FeederPreRead, ADroppedScanWaitsForRecognitionAndIsPriced) {
  varo::testing::VaroEnv env = varo::testing::signed_in_env();
  testing::CloudProcess cloud(env.dir());
  ASSERT_FALSE(cloud.url.empty());
  auto lib = env.dir() / "lib";
  cloud.sign_in(env, lib);
  testing::ScopedEnv scoped(env.env);
  auto scan = env.write("扫描.pdf", textless_pdf()).string();
  auto text = env.dir() / "正文.pdf";
  fs::copy_file(varo::testing::source_dir() / "desktop/testdata/reader-sample.pdf", text);
  Feeder f(env.root(), varo::testing::varo_program());
  f.set_library(lib);
  f.await_restore(std::nullopt);
  f.intake({scan, text.string()});
  ASSERT_TRUE(pump_until(f, [&] { return f.entries().size() == 2 && !f.busy(); }));
  const QueueEntry* s = f.find(scan);
  EXPECT_EQ(s->state.tag, Tag::NeedsOcr);
  EXPECT_FALSE(s->run_id);  // nothing ran for it
  EXPECT_EQ(f.estimates().count(scan), 1u);
  EXPECT_EQ(f.find(text.string())->state.tag, Tag::Done)
      << entry_status(*f.find(text.string())).note.value_or("");
  EXPECT_NE(f.summary().find("1 份待识别"), std::string::npos) << f.summary();
  // Both rows show their first page, drawn into a folder of their own.
  ASSERT_TRUE(pump_until(f, [&] { return f.find(scan)->thumb && f.find(text.string())->thumb; }));
  for (const QueueEntry* e : {f.find(scan), f.find(text.string())}) {
    ASSERT_TRUE(e->thumb) << e->path;
    EXPECT_TRUE(fs::exists(*e->thumb)) << *e->thumb;
    EXPECT_NE(e->thumb->find("varo-desktop-"), std::string::npos) << *e->thumb;
  }
  EXPECT_NE(*f.find(scan)->thumb, *f.find(text.string())->thumb);
  f.join();
}

TEST(FeederPreview, FirstPageAnswersAreChecked) {
  EXPECT_EQ(first_page_image(R"({"total_pages":3,"pages":[{"page":1,"path":"/t/p1.png"}]})"), "/t/p1.png");
  struct Case {
    const char* answer;
    const char* message;
  } cases[] = {
      {R"({"pages":[{"page":1,"path":"/t/p1.png"}]})", "缺少总页数"},
      {R"({"total_pages":3,"pages":[]})", "pages 与总页数对不上"},
      {R"({"total_pages":3,"pages":[{"page":2,"path":"/t/p2.png"}]})", "render-pages：1 页号不对"},
      {R"({"total_pages":3,"pages":[{"page":1}]})", "缺 path"},
  };
  for (const auto& c : cases) {
    try {
      first_page_image(c.answer);
      ADD_FAILURE() << c.answer;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.answer;
    }
  }
}

// A transcription cut off with the program is fetched from the cloud at
// the next start; removing an entry whose task cannot be reached keeps it,
// marked, so nothing the user paid for is dropped unseen.
TEST(FeederCloudTasks, AnInterruptedTranscriptionIsFetchedAfterARestart) {
  varo::testing::VaroEnv env = varo::testing::signed_in_env();
  testing::CloudProcess cloud(env.dir());
  ASSERT_FALSE(cloud.url.empty());
  auto lib = env.dir() / "lib";
  cloud.sign_in(env, lib);
  testing::ScopedEnv scoped(env.env);
  auto wav = env.dir() / "访谈.wav";
  ASSERT_EQ(varo::testing::run_process({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                        "sine=frequency=440:duration=2", "-ar", "16000", wav.string()},
                                       env.env)
                .exit_code,
            0);
  // The cloud got the recording; the program went before it landed.
  auto first = env.run({wav.string(), "-y", "--engine", "cloud", "--progress", "ndjson", "-o",
                        (env.dir() / "elsewhere").string() + "/"});
  auto at = first.out.find("\"taskId\":\"");
  ASSERT_NE(at, std::string::npos) << first.out << first.err;
  std::string task = first.out.substr(at + 10, first.out.find('"', at + 10) - at - 10);
  records::SavedEntry s, lost;
  s.path = wav;
  s.kind = records::FeederEntryKind::Audio;
  s.state.tag = records::SavedState::Tag::InFlight;
  s.paid = records::PaidWork::Transcribe;
  s.task_id = task;
  lost = s;
  lost.path = env.dir() / "丢了.wav";
  lost.task_id = "task-999";
  fs::copy_file(wav, lost.path);  // a file that is gone would come back failed, not asked about
  fs::create_directories(lib);
  list_write(list_path(env.root(), lib), lib, {s, lost});
  EXPECT_EQ(task_resume_args(lib, task, wav.string()),
            with_dir({"--expect-library", lib.string(), "tasks", "resume", task, "--json", "--input",
                      wav.string()}));

  Feeder f(env.root(), varo::testing::varo_program());
  f.set_library(lib);
  f.await_restore(std::nullopt);
  ASSERT_TRUE(pump_until(f, [&] { return !f.busy(); }));
  const QueueEntry* e = f.find(wav.string());
  ASSERT_TRUE(e);
  ASSERT_EQ(e->state.tag, Tag::Done) << entry_status(*e).text;
  EXPECT_EQ(e->state.done.output.rfind((lib / "docs").string(), 0), 0u) << e->state.done.output;
  EXPECT_TRUE(fs::exists(e->state.done.output));
  EXPECT_FALSE(e->task_id);
  // The task the cloud no longer knows: asked, not found, kept as interrupted.
  const QueueEntry* l = f.find(lost.path.string());
  ASSERT_TRUE(l);
  EXPECT_EQ(l->state.tag, Tag::Stopped);
  EXPECT_TRUE(l->task_id);
  EXPECT_TRUE(cloud_task_open(*l));
  // Its removal is asked about first: keeping it (or Escape) changes nothing.
  EXPECT_FALSE(f.pending_removal());
  EXPECT_TRUE(f.remove_ask(lost.path.string()));
  ASSERT_TRUE(f.pending_removal());
  EXPECT_EQ(*f.pending_removal(), lost.path.string());
  auto question = removal_question(*f.pending_removal());
  EXPECT_EQ(question.title, "移除「丢了.wav」？");
  EXPECT_EQ(question.body, "云端还在转这一份。移除会同时停掉它，这一份不扣点数。");
  EXPECT_TRUE(f.removal_keep());
  EXPECT_FALSE(f.pending_removal());
  EXPECT_FALSE(f.removal_confirm()) << "nothing asked any more";
  EXPECT_TRUE(f.remove_ask(lost.path.string()));
  EXPECT_TRUE(f.escape());
  EXPECT_FALSE(f.pending_removal());
  EXPECT_FALSE(f.escape()) << "no question left for Escape";
  ASSERT_TRUE(f.find(lost.path.string()));
  // Confirmed, it tries to cancel the task first; the cancel fails, the entry stays.
  EXPECT_TRUE(f.remove_ask(lost.path.string()));
  EXPECT_TRUE(f.removal_confirm());
  EXPECT_FALSE(f.pending_removal());
  ASSERT_TRUE(pump_until(f, [&] { return !f.busy(); }));
  ASSERT_TRUE(f.find(lost.path.string()));
  EXPECT_TRUE(f.find(lost.path.string())->stop_failed);
  // An entry with nothing left in the cloud goes at once, unasked.
  EXPECT_TRUE(f.remove_ask(wav.string()));
  EXPECT_FALSE(f.pending_removal());
  EXPECT_FALSE(f.find(wav.string()));
  f.join();
}

TEST(FeederStopNotes, HowAStopEndedForTheCloud) {
  using NT = records::SavedNoteValue::Tag;
  struct Case {
    const char* event;
    std::optional<NT> tag;
    uint64_t pages, minutes, points;
    bool retry_free;
  } cases[] = {
      {R"({"type":"stopped"})", std::nullopt, 0, 0, 0, false},
      {R"({"type":"stopped","tasks":[]})", NT::NothingInFlight, 0, 0, 0, false},
      {R"({"type":"stopped","tasks":[{"outcome":"cancelled","refunded":{"pdfPages":3,"points":2}},)"
       R"({"outcome":"cancelled","refunded":{"audioMinutes":4,"points":1}}]})",
       NT::Refunded, 3, 4, 3, false},
      {R"({"type":"stopped","tasks":[{"outcome":"cancelled"},{"outcome":"charged","retryFree":true}]})",
       NT::Charged, 0, 0, 0, true},
      {R"({"type":"stopped","tasks":[{"outcome":"charged","retryFree":true},{"outcome":"charged"}]})",
       NT::Charged, 0, 0, 0, false},
      {R"({"type":"stopped","tasks":[{"outcome":"charged"},{"outcome":"lost"}]})", NT::Unknown, 0, 0, 0,
       false},
  };
  for (const auto& c : cases) {
    auto n = stop_note_from_event(c.event);
    ASSERT_EQ(n.has_value(), c.tag.has_value()) << c.event;
    if (!n) continue;
    EXPECT_EQ(n->tag, *c.tag) << c.event;
    EXPECT_EQ(n->pages, c.pages) << c.event;
    EXPECT_EQ(n->minutes, c.minutes) << c.event;
    EXPECT_EQ(n->points, c.points) << c.event;
    EXPECT_EQ(n->retry_free, c.retry_free) << c.event;
  }
}

// Pricing all offers every waiting entry in one request; keeping only the
// first of them runs that one and leaves the other waiting.
TEST(FeederPricedRun, PricingAllAndKeepingTheFirst) {
  varo::testing::VaroEnv env = varo::testing::signed_in_env();
  testing::CloudProcess cloud(env.dir());
  ASSERT_FALSE(cloud.url.empty());
  auto lib = env.dir() / "lib";
  cloud.sign_in(env, lib);
  testing::ScopedEnv scoped(env.env);
  auto one = env.dir() / "一.png", two = env.dir() / "二.png";
  for (const auto& p : {one, two})
    fs::copy_file(varo::testing::source_dir() / "desktop/testdata/reader-picture.png", p);
  Feeder f(env.root(), varo::testing::varo_program());
  f.set_library(lib);
  f.await_restore(std::nullopt);
  f.intake({one.string(), two.string()});
  ASSERT_TRUE(pump_until(f, [&] { return f.entries().size() == 2 && !f.pricing(); }));
  EXPECT_EQ(paid_all_text(f.entries()), "识别全部…");
  f.price_all();
  ASSERT_TRUE(pump_until(f, [&] { return f.consent().has_value(); }));
  ASSERT_EQ(f.consent()->items.size(), 2u);
  f.confirm_priced_run(2);  // keeping all is no cut: nothing happens
  ASSERT_TRUE(f.consent());
  f.confirm_priced_run(1);
  EXPECT_FALSE(f.consent());
  ASSERT_TRUE(pump_until(f, [&] { return f.find(one.string())->state.tag == Tag::Done; }))
      << entry_status(*f.find(one.string())).note.value_or("");
  ASSERT_TRUE(pump_until(f, [&] { return !f.busy(); }));
  EXPECT_EQ(f.find(two.string())->state.tag, Tag::AwaitingEngine);
  EXPECT_FALSE(f.find(two.string())->run_id);
  f.join();
}

TEST(FeederStatus, FailuresSayWhyByKind) {
  auto failed = [](EntryKind k, std::optional<std::string> reason) {
    QueueEntry e = entry(k == EntryKind::Identifier ? "10.1000/x" : "/d/x", k);
    e.state = {};
    e.state.tag = Tag::Failed;
    e.state.reason = std::move(reason);
    return e;
  };
  struct Case {
    QueueEntry e;
    std::string note;
    bool entry_only;
  } cases[] = {
      {failed(EntryKind::Identifier, "not_found"), "没查到这一条的信息，可以只建条目，信息以后再补", true},
      {failed(EntryKind::Identifier, "offline"), "这一条的信息没取到，可以稍后重试，或只建条目", true},
      {failed(EntryKind::Identifier, "already_in_library"), "库里已经有这一条了", false},
      {failed(EntryKind::Identifier, std::nullopt), "没有加进库", false},
      {failed(EntryKind::Audio, std::nullopt), "没有转换成功", false},
      {failed(EntryKind::Document, "bad_name"), "文件名里有无法识别的字符，请改名后再拖进来", false},
      {failed(EntryKind::Document, "some_new_code"), "没有转换成功", false},
      {failed(EntryKind::Document, "文件坏了"), "文件坏了", false},  // a run's own sentence
  };
  for (const auto& c : cases) {
    auto st = entry_status(c.e);
    EXPECT_EQ(st.text, "") << c.note;
    EXPECT_EQ(st.note, c.note);
    EXPECT_EQ(entry_only_offered(c.e), c.entry_only) << c.note;
  }
}

TEST(FeederLanes, AnIdentifierIsAddedWithoutItsLookupOnRequest) {
  varo::testing::VaroEnv env;
  records::SavedEntry id;
  id.path = "10.1000/xyz";
  id.kind = records::FeederEntryKind::Identifier;
  id.state.tag = records::SavedState::Tag::Failed;
  id.state.reason = "offline";
  fs::create_directories(env.dir() / "lib");
  list_write(list_path(env.root(), env.dir() / "lib"), env.dir() / "lib", {id});
  Feeder f(env.root(), varo::testing::varo_program());
  f.set_paused(true);
  f.set_library(env.dir() / "lib");
  f.await_restore(std::nullopt);
  ASSERT_TRUE(f.find("10.1000/xyz"));
  EXPECT_FALSE(f.add_without_lookup("/d/none"));
  ASSERT_TRUE(f.add_without_lookup("10.1000/xyz"));
  const QueueEntry* e = f.find("10.1000/xyz");
  EXPECT_TRUE(e->no_fetch);
  EXPECT_EQ(entry_status(*e).text, "等待加进库");
  ASSERT_EQ(f.batch_lane().queue.size(), 1u);
  EXPECT_EQ(f.batch_lane().queue[0].action, 0);  // library add --no-fetch
}

// The local engine's notes show while they belong to the run, and a note
// that named its retry delay goes once that delay and 3 s have passed.
TEST(FeederEngineNotes, NotesOfTheRunShowAndExpire) {
  varo::testing::VaroEnv env;
  records::SavedEntry a;
  a.path = "/d/talk.mp3";
  a.kind = records::FeederEntryKind::Audio;
  a.state.tag = records::SavedState::Tag::Failed;
  fs::create_directories(env.dir() / "lib");
  list_write(list_path(env.root(), env.dir() / "lib"), env.dir() / "lib", {a});
  auto t0 = std::chrono::steady_clock::now();
  auto now = t0;
  Feeder f(env.root(), varo::testing::varo_program());
  f.set_paused(true);
  f.set_clock([&] { return now; });
  f.set_library(env.dir() / "lib");
  f.await_restore(std::nullopt);
  f.start_entries({"/d/talk.mp3"}, {255}, std::nullopt, false);
  uint64_t run = *f.find("/d/talk.mp3")->run_id;
  auto event = [&](uint64_t id, const std::string& line) {
    Report r;
    r.kind = Report::Kind::Event;
    r.id = id;
    r.event = line;
    r.type = nlohmann::json::parse(line)["type"];
    f.report(std::move(r));
    f.pump_tick();
    return entry_status(*f.find("/d/talk.mp3")).text;
  };
  EXPECT_EQ(event(run, R"({"type":"waiting","input":"/d/talk.mp3","reason":"engine_busy","retry_in":10})"),
            "本地引擎正忙着别的活，空出来就接着转");
  EXPECT_EQ(f.find("/d/talk.mp3")->state.tag, Tag::Running);
  // A note of another run is not this entry's.
  EXPECT_EQ(event(run + 50, R"({"type":"waiting","input":"/d/talk.mp3","reason":"engine_restarting"})"),
            "本地引擎正忙着别的活，空出来就接着转");
  now = t0 + std::chrono::seconds(12);
  f.pump_tick();
  EXPECT_TRUE(f.find("/d/talk.mp3")->engine_wait);
  now = t0 + std::chrono::seconds(13);
  f.pump_tick();
  EXPECT_FALSE(f.find("/d/talk.mp3")->engine_wait);
  EXPECT_EQ(entry_status(*f.find("/d/talk.mp3")).text, "正在转换…");
  // Without a delay a note stays until the next one, or until cleared.
  EXPECT_EQ(event(run, R"({"type":"waiting","input":"/d/talk.mp3","reason":"engine_retry","attempt":3})"),
            "本地引擎没有回应，正在重试（第 3 次）");
  now = t0 + std::chrono::hours(1);
  f.pump_tick();
  EXPECT_EQ(entry_status(*f.find("/d/talk.mp3")).text, "本地引擎没有回应，正在重试（第 3 次）");
  EXPECT_EQ(event(run, R"({"type":"waiting","input":"/d/talk.mp3","reason":"engine_restarting"})"),
            "本地引擎暂时连不上（可能正在更新），稍候");
  EXPECT_EQ(event(run, R"({"type":"waiting","input":"/d/talk.mp3","cleared":true})"), "正在转换…");
  // Progress of the run shows once the note is gone.
  EXPECT_EQ(
      event(run, R"({"type":"chunk_done","input":"/d/talk.mp3","unit":"segment","index":3,"total":12})"),
      "正在转换（第 3/12 段）…");
}

}  // namespace
}  // namespace varo_desktop::feeder
