// The batch download run over stand-in services: names, claims, limits,
// failures and their report, whole-site scans; and the command's small
// helpers.
#include "cli/tools/download_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "cli/tools/download_command.h"
#include "core/error/error.h"
#include "libs/platform/files.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;

// Collects progress events for later comparison. The sink keeps a pointer to this object, so it
// must outlive the run.
struct Recorded {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  // Texts of one key in order of arrival, copied under the lock because a run may still be
  // reporting from another thread.
  std::vector<std::string> texts(const std::string& key) {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& [k, t] : events)
      if (k == key) out.push_back(t);
    return out;
  }
  DownloadProgress sink() {
    return [this](const std::string& k, const std::string& t) {
      std::lock_guard lk(mu);
      events.emplace_back(k, t);
    };
  }
};

// A site: pages with their resources, files with their bodies; an address
// without a body fails with "HTTP 404", one under /private/ is refused by
// robots.
struct FakeSite {
  std::map<std::string, std::vector<std::string>> pages;
  std::map<std::string, std::string> files;
  std::vector<std::string> index;
  std::atomic<int> fetches{0};
  // The closures point back to this object, so it must outlive them, and entries added later are
  // still seen. Workers only look things up in the maps; the counter they change is atomic.
  DownloadServices services() {
    DownloadServices s;
    s.site_pages = [this](const std::string&, std::size_t limit) {
      SitePages p{"sitemap.xml", index};
      // Honours the limit as an index reader would, which lets a test see that max_pages arrives
      // here.
      if (p.pages.size() > limit) p.pages.resize(limit);
      return p;
    };
    s.page_resources = [this](const std::string& page, ResourceKind, int) {
      auto it = pages.find(page);
      if (it == pages.end()) throw Error("HTTP 500: " + page);
      return it->second;
    };
    s.robots_check = [](const std::string& a) {
      if (a.find("/private/") != std::string::npos) throw Error("robots.txt 不允许抓取: " + a);
    };
    s.fetch = [this](const std::string& a, const fs::path& p, std::uint64_t cap) -> std::uint64_t {
      // Counted before the lookup, so a 404 counts as a fetch while a robots refusal does not.
      ++fetches;
      auto it = files.find(a);
      if (it == files.end()) throw Error("HTTP 404: " + a);
      // Writes up to cap bytes before the size check throws, leaving a partial file that the run
      // has to remove. The stream is a temporary object, so the file is closed by the end of this
      // statement.
      std::ofstream(p, std::ios::binary) << it->second.substr(0, cap);
      if (it->second.size() > cap) throw Error("下载流超过上限: " + a);
      return it->second.size();
    };
    return s;
  }
};

// Sorted because directory order is unspecified. Dot files are included, so a leftover temporary
// file would show up in the comparison.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DownloadNames, FromTheAddressPath) {
  struct Case {
    const char* address;
    ResourceKind kind;
    const char* name;
  } cases[] = {
      {"https://example.org/papers/report.pdf", ResourceKind::Pdf, "report.pdf"},
      {"https://example.org/", ResourceKind::Pdf, "example.org.pdf"},
      {"https://example.org/docs/", ResourceKind::Pdf, "docs.pdf"},
      {"https://example.org/get?id=7", ResourceKind::Pdf, "get.pdf"},
      {"https://example.org/a/file.verylongext", ResourceKind::Pdf, "file.verylongext.pdf"},
      {"https://example.org/a/data.tar.gz", ResourceKind::Zip, "data.tar.gz"},
      {"https://example.org/%E5%B9%B4%E6%8A%A5%202023.pdf", ResourceKind::Pdf, "年报_2023.pdf"},
      {"https://example.org/..%2F..%2Fetc%2Fpasswd", ResourceKind::Pdf, "etc_passwd.pdf"},
      {"https://example.org/-._x_.-", ResourceKind::Pdf, "x.pdf"},
      {"https://example.org/%20%20", ResourceKind::Img, "download.img"},
      {"not an address", ResourceKind::Pdf, "download.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.address, c.kind), c.name) << c.address;
  // Once with one-byte letters and once with a three-byte character: the limit counts characters,
  // so 130 of the latter keep 120, which is 360 bytes.
  const std::string long_name(200, 'a');
  EXPECT_EQ(download_name_clean(long_name), std::string(120, 'a'));
  std::string chinese;
  for (int i = 0; i < 130; ++i) chinese += "字";
  EXPECT_EQ(download_name_clean(chinese).size(), 120u * 3);
}

TEST(DownloadRun, SavesWhatItCanAndReportsEachFailure) {
  platform::TempDir tmp;
  FakeSite site;
  const std::string page = "https://example.org/papers/";
  // Five links, one of them repeated, so four downloads remain. The order is mixed on purpose to
  // show the sorting.
  site.pages[page] = {"https://example.org/b/report.pdf", "https://example.org/a/report.pdf",
                      "https://example.org/gone.pdf", "https://example.org/private/secret.pdf",
                      "https://example.org/a/report.pdf"};
  // The private file has a body, so it would be saved if the robots check were skipped. gone.pdf
  // has none and fails with 404.
  site.files = {{"https://example.org/a/report.pdf", "%PDF-1 a"},
                {"https://example.org/b/report.pdf", "%PDF-1 bb"},
                {"https://example.org/private/secret.pdf", "%PDF-1 s"}};
  // A file already in the folder is never overwritten.
  std::ofstream(tmp.path() / "gone.pdf") << "old";
  DownloadTask t;
  t.output_dir = tmp.path();
  // A single worker makes name claims and the order of events predictable, which the exact
  // comparisons below depend on.
  t.concurrency = 1;
  Recorded rec;
  const DownloadOutcome o = download_task_run(page, t, site.services(), rec.sink());
  EXPECT_EQ(o.saved, 2u);
  EXPECT_EQ(o.failed, 2u);
  // "%PDF-1 a" has 8 bytes and "%PDF-1 bb" has 9; failed downloads add nothing.
  EXPECT_EQ(o.bytes, 8u + 9u);
  // Sorted by address: a/report.pdf first, so it keeps the plain name.
  EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"gone.pdf", "report.pdf", "report_1.pdf"}));
  EXPECT_EQ(platform::read_file(tmp.path() / "report.pdf"), "%PDF-1 a");
  EXPECT_EQ(platform::read_file(tmp.path() / "report_1.pdf"), "%PDF-1 bb");
  // The failed download had claimed gone_1.pdf, as gone.pdf was already there, so the old content
  // is untouched.
  EXPECT_EQ(platform::read_file(tmp.path() / "gone.pdf"), "old");
  EXPECT_EQ(rec.texts("download.discover"), std::vector<std::string>{"正在发现资源: " + page});
  EXPECT_EQ(rec.texts("download.start"),
            std::vector<std::string>{"开始下载 4 个文件（并发 1）→ " + tmp.path().string()});
  EXPECT_EQ(rec.texts("download.item"),
            (std::vector<std::string>{
                "[1/4] ✅ report.pdf", "[2/4] ✅ report_1.pdf",
                "[3/4] ❌ https://example.org/gone.pdf — HTTP 404: https://example.org/gone.pdf",
                "[4/4] ❌ https://example.org/private/secret.pdf — robots.txt 不允许抓取: "
                "https://example.org/private/secret.pdf"}));
  // The three are both reports and gone.pdf.
  EXPECT_EQ(site.fetches.load(), 3);  // robots refused one before any transfer
  EXPECT_EQ(rec.texts("download.summary"),
            std::vector<std::string>{"完成: 2 成功 / 2 失败，输出: " + tmp.path().string()});
  ASSERT_EQ(rec.texts("download.fail_detail").size(), 1u);
  // Two failures are fewer than the five-line limit, so the heading says 2. With one worker,
  // gone.pdf fails first and is listed first.
  EXPECT_EQ(rec.texts("download.fail_detail")[0].rfind(
                "失败详情（前 2 条）：\n  - https://example.org/gone.pdf — ", 0),
            0u);
}

TEST(DownloadRun, CapsTheListAndShortensTheFailureDetails) {
  platform::TempDir tmp;
  FakeSite site;
  const std::string page = "https://example.org/";
  for (int i = 0; i < 25; ++i) {
    // Numbers from 100 to 124 all have three digits, so sorting as text equals sorting by number.
    const std::string a = "https://example.org/f" + std::to_string(100 + i) + ".pdf";
    site.pages[page].push_back(a);
    site.files[a] = "0123456789";
  }
  DownloadTask t;
  t.output_dir = tmp.path();
  t.max_files = 10;
  // Reduced to 32, which is the width the start message shows, although ten files occupy only ten
  // workers.
  t.concurrency = 100;
  // Each body has 10 bytes, so every fetch writes 3 and then throws.
  t.max_file_bytes = 3;
  Recorded rec;
  // Every file is over the size limit after a part was written: ten
  // attempts, five listed.
  const DownloadOutcome o = download_task_run(page, t, site.services(), rec.sink());
  EXPECT_EQ(o.failed, 10u);
  EXPECT_EQ(o.saved, 0u);
  EXPECT_EQ(site.fetches.load(), 10);
  EXPECT_EQ(rec.texts("download.cap"),
            std::vector<std::string>{"发现 25 个，超过单次上限 10 → 截断后下载前 10 个（丢弃 15）"});
  EXPECT_EQ(rec.texts("download.start"),
            std::vector<std::string>{"开始下载 10 个文件（并发 32）→ " + tmp.path().string()});
  EXPECT_EQ(rec.texts("download.summary"),
            std::vector<std::string>{"完成: 0 成功 / 10 失败（截断 15 个），输出: " + tmp.path().string()});
  const std::string detail = rec.texts("download.fail_detail").at(0);
  // Five failure lines and the closing line each begin with a line break, which makes six. Which
  // five are listed depends on thread timing, so only the count and the ending are checked.
  EXPECT_EQ(std::count(detail.begin(), detail.end(), '\n'), 6);
  EXPECT_TRUE(detail.ends_with("\n  ...还有 5 条")) << detail;
  // No temporary file is left behind by a failed download.
  EXPECT_TRUE(listing(tmp.path()).empty());
  EXPECT_EQ(download_concurrency(0), 8u);
  EXPECT_EQ(download_concurrency(5), 5u);
  EXPECT_EQ(download_concurrency(100), 32u);
}

TEST(DownloadRun, WholeSiteScansEveryIndexedPageOnce) {
  platform::TempDir tmp;
  FakeSite site;
  // "broken" has no entry in `pages`, so reading it throws; the run must skip it and carry on.
  site.index = {"https://example.org/p1", "https://example.org/p2", "https://example.org/broken",
                "https://example.org/p3"};
  site.pages["https://example.org/p1"] = {"https://example.org/x.pdf", "https://example.org/y.pdf"};
  site.pages["https://example.org/p2"] = {"https://example.org/y.pdf"};
  site.pages["https://example.org/p3"] = {"https://example.org/z.pdf"};
  // z.pdf has no body on purpose: if p3 were scanned, the run would report one failure.
  site.files = {{"https://example.org/x.pdf", "x"}, {"https://example.org/y.pdf", "yy"}};
  DownloadTask t;
  t.output_dir = tmp.path();
  t.whole_site = true;
  t.max_pages = 3;  // the last page of the index is not scanned
  Recorded rec;
  const DownloadOutcome o = download_task_run("https://example.org/", t, site.services(), rec.sink());
  // y.pdf is linked from p1 and p2 but downloaded once. The unreadable page does not count as a
  // failed download.
  EXPECT_EQ(o.saved, 2u);
  EXPECT_EQ(o.failed, 0u);
  EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"x.pdf", "y.pdf"}));
  // The skipped page goes to the log, not to the progress events.
  EXPECT_EQ(rec.texts("download.discover"),
            (std::vector<std::string>{"正在探测站点索引: https://example.org/", "发现方式: sitemap.xml",
                                      "发现 3 个页面"}));
}

TEST(DownloadRun, RefusesWithoutAFolderAndSaysWhenNothingIsFound) {
  platform::TempDir tmp;
  FakeSite site;
  site.pages["https://example.org/"] = {};
  DownloadTask t;
  Recorded rec;
  try {
    download_task_run("https://example.org/", t, site.services(), rec.sink());
    ADD_FAILURE() << "no error without a folder";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "DownloadTask 需要显式 output_dir");
  }
  // A missing folder is an error and is not created, as the check on the next lines confirms.
  t.output_dir = tmp.path() / "missing";
  EXPECT_THROW(download_task_run("https://example.org/", t, site.services(), rec.sink()), Error);
  EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
  t.output_dir = tmp.path();
  // This page is unknown to the fake site, so discovery itself throws and ends a single-page run.
  EXPECT_THROW(download_task_run("https://example.org/elsewhere", t, site.services(), rec.sink()), Error);
  const DownloadOutcome o = download_task_run("https://example.org/", t, site.services(), rec.sink());
  EXPECT_EQ(o.saved + o.failed, 0u);
  // The recorder is shared by all four runs, so a single summary also shows that the three
  // throwing runs emitted none.
  EXPECT_EQ(rec.texts("download.summary"), std::vector<std::string>{"未发现可下载资源"});
}

TEST(DownloadRun, AStopClearsThePartialFilesOfDownloadsInFlight) {
  platform::TempDir tmp;
  FakeSite site;
  site.pages["https://example.org/"] = {"https://example.org/done.pdf", "https://example.org/slow.pdf"};
  site.files["https://example.org/done.pdf"] = "%PDF done";
  DownloadServices s = site.services();
  // Two signals fix the timing: `writing` hands over the path once the partial file is on disk,
  // and `release` holds the worker inside the transfer until the test has removed that file.
  std::promise<fs::path> writing;
  std::promise<void> release;
  // Copied before s.fetch is replaced, so the wrapper calls the original and not itself.
  auto fetch = s.fetch;
  s.fetch = [&](const std::string& a, const fs::path& p, std::uint64_t cap) -> std::uint64_t {
    if (a.ends_with("done.pdf")) return fetch(a, p, cap);
    std::ofstream(p, std::ios::binary) << "%PDF part";
    writing.set_value(p);
    release.get_future().wait();
    return 9;
  };
  DownloadTask t;
  t.output_dir = tmp.path();
  // With one worker and sorted addresses, done.pdf is finished and no longer tracked when slow.pdf
  // blocks. That is why exactly one file is removed below.
  t.concurrency = 1;
  Recorded rec;
  auto run = std::async(std::launch::async,
                        [&] { return download_task_run("https://example.org/", t, s, rec.sink()); });
  const fs::path partial = writing.get_future().get();
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_EQ(partial.filename().string().rfind(".varo.tmp.", 0), 0u) << partial;
  EXPECT_EQ(download_temps_remove(), 1u);
  EXPECT_FALSE(fs::exists(partial));
  // Must come before run.get(), which would otherwise wait forever for the blocked worker.
  release.set_value();
  const DownloadOutcome o = run.get();
  // The slow transfer returns normally, but its rename finds no temporary file, so it counts as
  // failed and only done.pdf remains.
  EXPECT_EQ(o.saved, 1u);
  EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"done.pdf"});
}

TEST(DownloadCommandHelpers, SizesAnswersAndKinds) {
  EXPECT_EQ(download_total_text(0), "0.0 KB");
  // 1 MiB exactly is still shown in KB; one byte more switches to MB.
  EXPECT_EQ(download_total_text(1048576), "1024.0 KB");
  EXPECT_EQ(download_total_text(1048577), "1.0 MB");
  EXPECT_EQ(download_total_text(5 * 1048576ULL + 524288), "5.5 MB");
  // Covers surrounding blanks, a trailing carriage return and mixed case; "yess" below shows that
  // a mere prefix match is not enough.
  for (const char* yes : {"y", "Y", "yes", " yes ", "YES\r", "\tYeS"})
    EXPECT_TRUE(consent_answer_yes(yes)) << yes;
  for (const char* no : {"", " ", "n", "no", "yess", "是"}) EXPECT_FALSE(consent_answer_yes(no)) << no;
  EXPECT_EQ(megabytes_to_bytes(500), 524288000u);
  // The largest count whose product still fits in 64 bits; one more overflows and gives the
  // maximum.
  EXPECT_EQ(megabytes_to_bytes(UINT64_MAX / 1048576), (UINT64_MAX / 1048576) * 1048576);
  EXPECT_EQ(megabytes_to_bytes(UINT64_MAX / 1048576 + 1), UINT64_MAX);
  EXPECT_EQ(asset_kind_parse("PDF"), AssetKindChoice::Pdf);
  EXPECT_EQ(asset_kind_parse("all"), AssetKindChoice::All);
  try {
    asset_kind_parse("video");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "未知资源类型: video，支持: pdf, image, archive, ebook, doc, preprint, all");
  }
}

}  // namespace
}  // namespace varo::cli
