// `varo tools download` end to end: a loopback site with PDFs (one missing,
// one behind robots rules), the consent kept by the stand-in cloud, the
// address and type checks, a whole-site run and a stop in the middle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/signals.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::HttpStub;
using varo::testing::RunResult;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

bool download_has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

const std::string kPdfA = "%PDF-1.4\n% paper a\n";
const std::string kPdfB = "%PDF-1.4\n% report b, a little longer\n";
const std::string kPdfD = "%PDF-1.4\n% slides d\n";

StubResponse html(const std::string& body) {
  return StubResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, body};
}
StubResponse pdf(const std::string& body) {
  return StubResponse{200, {{"Content-Type", "application/pdf"}}, body};
}

// A small documentation site: /papers/ links two PDFs, one that is gone and
// one under a path robots.txt closes; /more/ links one more; /llms.txt
// lists both pages. /slow/ links a PDF that answers only once released.
struct Site {
  std::atomic<bool> release{false};
  HttpStub stub{[this](const StubRequest& r) { return answer(r); }};
  std::string url(const std::string& path) const { return stub.base_url() + path; }

  StubResponse answer(const StubRequest& r) {
    const std::string& t = r.target;
    if (t == "/robots.txt") return StubResponse::text("User-agent: *\nDisallow: /private/\n");
    if (t == "/papers/")
      return html(
          "<html><body><ul>"
          "<li><a href=\"a.pdf\">Paper A</a></li><li><a href=\"b.pdf\">PDF</a></li>"
          "<li><a href=\"broken.pdf\">Broken</a></li><li><a href=\"/private/c.pdf\">Closed</a></li>"
          "<li><a href=\"/more/\">more</a></li></ul></body></html>");
    if (t == "/more/")
      return html(
          "<html><body><p><a href=\"d.pdf\">Slides</a> <a "
          "href=\"/papers/a.pdf\">again</a></p></body></html>");
    if (t == "/empty/") return html("<html><body><p>No documents here.</p></body></html>");
    if (t == "/slow/")
      return html("<html><body><a href=\"a.pdf\">a</a> <a href=\"b.pdf\">b</a></body></html>");
    if (t == "/papers/a.pdf" || t == "/slow/a.pdf") return pdf(kPdfA);
    if (t == "/papers/b.pdf") return pdf(kPdfB);
    if (t == "/more/d.pdf") return pdf(kPdfD);
    if (t == "/private/c.pdf") return pdf("%PDF-1.4 closed");
    if (t == "/slow/b.pdf") {
      for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return pdf(kPdfB);
    }
    if (t == "/llms.txt")
      return StubResponse::text("# Docs\n\n- [Papers](" + url("/papers/") + ")\n- [More](" + url("/more/") +
                                ")\n");
    return StubResponse::text("not found", 404);
  }
};

struct DownloadCloud : standin::testing::SignedIn {
  Site site;
  DownloadCloud() { env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1"; }
  RunResult dl(std::vector<std::string> args, const std::optional<std::string>& input = std::nullopt) const {
    args.insert(args.begin(), {"tools", "download"});
    return env.run(args, input);
  }
  size_t consent_records() const {
    return standin.stub.requests_of("POST", "/v1/consent/asset-extract").size();
  }
  size_t site_requests() const { return site.stub.requests().size(); }
};

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DownloadEndToEnd, FirstRunAsksForConsentThenSavesThePagesPdfs) {
  DownloadCloud c;
  const std::string page = c.site.url("/papers/");
  auto r = c.dl({page, "-o", "out", "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(download_has(r.err,
                  "\n⚠️  首次使用「PDF 批量获取」需要确认合规须知\n\n"
                  "  - varo 会以 varo-bot User-Agent 访问目标站点，按 robots.txt 规则进行\n"))
      << r.err;
  EXPECT_TRUE(download_has(r.err, "✓ 已记录同意（与 webapp 共享，下次免确认）\n\n单次抓取上限：420 篇\n")) << r.err;
  EXPECT_FALSE(download_has(r.err, "是否继续"));
  ASSERT_EQ(c.consent_records(), 1u);
  EXPECT_EQ(c.standin.stub.requests_of("POST", "/v1/consent/asset-extract")[0].headers.at("x-api-key"),
            "vk-standin-e2e");
  // Two saved, the missing one and the closed one reported, nothing else
  // left in the folder.
  const fs::path out = c.env.work() / "out";
  EXPECT_EQ(listing(out), (std::vector<std::string>{"a.pdf", "b.pdf"}));
  EXPECT_EQ(varo::testing::run_process({"/bin/cat", (out / "a.pdf").string()}, {}).out, kPdfA);
  EXPECT_EQ(varo::testing::run_process({"/bin/cat", (out / "b.pdf").string()}, {}).out, kPdfB);
  EXPECT_TRUE(download_has(r.err, "开始下载 4 个文件（并发 8）→ out\n")) << r.err;
  EXPECT_TRUE(download_has(r.err, "❌ " + c.site.url("/papers/broken.pdf") + " — ")) << r.err;
  EXPECT_TRUE(download_has(r.err, "❌ " + c.site.url("/private/c.pdf") + " — ")) << r.err;
  EXPECT_TRUE(download_has(r.err, "完成: 2 成功 / 2 失败，输出: out\n")) << r.err;
  EXPECT_TRUE(download_has(r.err, "失败详情（前 2 条）：\n  - ")) << r.err;
  EXPECT_TRUE(c.site.stub.requests_of("GET", "/private/").empty());
  EXPECT_EQ(c.site.stub.requests_of("GET", "/papers/a.pdf")[0].headers.at("user-agent").rfind("varo-bot/", 0),
            0u);
  EXPECT_TRUE(r.err.ends_with("  总计 0.1 KB 写入 out\n")) << r.err;

  // The consent is kept by the account: no notice, no question, no second
  // record; earlier files are not overwritten.
  auto again = c.dl({page, "-o", "out", "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_FALSE(download_has(again.err, "合规须知")) << again.err;
  EXPECT_EQ(c.consent_records(), 1u);
  EXPECT_EQ(listing(out), (std::vector<std::string>{"a.pdf", "a_1.pdf", "b.pdf", "b_1.pdf"}));
  EXPECT_EQ(again.out, "{\"bytes\":" + std::to_string(kPdfA.size() + kPdfB.size()) +
                           ",\"failed\":2,\"output\":\"out\",\"saved\":2}\n");
}

TEST(DownloadEndToEnd, TheConsentAnswerDecides) {
  DownloadCloud c;
  const std::string page = c.site.url("/empty/");
  struct Case {
    std::optional<std::string> input;
    const char* error;
  } refusals[] = {
      {std::nullopt, "无法读取确认输入（非交互终端请使用 -y 参数 或 先在 webapp 同意）"},
      {"n\n", "已取消（未确认合规须知）"},
      {"\n", "已取消（未确认合规须知）"},
      {"yes please\n", "已取消（未确认合规须知）"},
  };
  for (const auto& k : refusals) {
    auto r = c.dl({page, "-o", "out"}, k.input);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(download_has(r.err, "是否继续？[y/N]: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(std::string("✗ ") + k.error + "\n")) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(c.consent_records(), 0u);
  EXPECT_EQ(c.site_requests(), 0u);  // nothing fetched before the consent
  EXPECT_FALSE(fs::exists(c.env.work() / "out"));

  auto yes = c.dl({page}, "  Yes \n");
  ASSERT_EQ(yes.exit_code, 0) << yes.err;
  EXPECT_EQ(c.consent_records(), 1u);
  EXPECT_TRUE(download_has(yes.err, "未发现可下载资源\n  总计 0.0 KB 写入 _assets/")) << yes.err;
  // The default folder: _assets/<YYYYMMDD_HHMMSS>.
  const auto made = listing(c.env.work() / "_assets");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].size(), 15u);
  EXPECT_EQ(made[0][8], '_');
}

TEST(DownloadEndToEnd, CloudTroubleStopsBeforeAnyFetch) {
  DownloadCloud c;
  const std::string page = c.site.url("/papers/");
  // The account may not consent: the record is refused.
  c.standin.service->set_consent_refused(true);
  auto refused = c.dl({page, "-y"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.ends_with("✗ 上报合规须知失败: HTTP 403\n")) << refused.err;
  c.standin.service->set_consent_refused(false);

  // A key the cloud does not know.
  c.env.env["ORAV_TOKEN"] = "not-a-key";
  auto unknown = c.dl({page, "-y"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_TRUE(unknown.err.ends_with("✗ 查询合规须知状态失败: HTTP 401\n")) << unknown.err;

  // Not signed in.
  c.env.env.erase("ORAV_TOKEN");
  auto signed_out = c.dl({page, "-y"});
  EXPECT_EQ(signed_out.exit_code, 1);
  EXPECT_TRUE(download_has(signed_out.err, "✗ 需要登录后才能使用合规须知。\n\n请先运行: varo auth")) << signed_out.err;
  c.env.env["ORAV_TOKEN"] = "vk-standin-e2e";

  // A cloud that cannot be reached, and one whose answer is not JSON.
  std::string closed;
  {
    HttpStub gone([](const StubRequest&) { return StubResponse::text("x"); });
    closed = gone.base_url();
  }
  c.env.env["ORAV_CLOUD_URL"] = closed;
  auto unreachable = c.dl({page, "-y"});
  EXPECT_EQ(unreachable.exit_code, 1);
  EXPECT_TRUE(download_has(unreachable.err, "✗ 查询合规须知状态失败: ")) << unreachable.err;
  HttpStub odd([](const StubRequest&) { return html("<html>maintenance</html>"); });
  c.env.env["ORAV_CLOUD_URL"] = odd.base_url();
  auto unreadable = c.dl({page, "-y"});
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_TRUE(download_has(unreadable.err, "✗ 解析合规须知响应失败: ")) << unreadable.err;

  EXPECT_EQ(c.site_requests(), 0u);
  // Only the refused record was sent; the account holds no consent.
  EXPECT_EQ(c.consent_records(), 1u);
  const auto status = c.standin.call("GET", "/v1/consent", "", {{"x-api-key", "vk-standin-e2e"}});
  EXPECT_EQ(status.body, "{\"data\":{\"consents\":[]}}");
}

TEST(DownloadEndToEnd, AddressAndTypeAreCheckedFirst) {
  DownloadCloud c;
  auto file = c.dl({"报告.pdf", "-y"});
  EXPECT_EQ(file.exit_code, 1);
  EXPECT_EQ(file.err, "✗ 仅支持 URL 输入：报告.pdf\n");
  auto image = c.dl({c.site.url("/papers/"), "--type", "image", "-y"});
  EXPECT_EQ(image.exit_code, 1);
  EXPECT_EQ(image.err,
            "✗ --type image 还未开放\n\n  目前支持：--type pdf\n  其它资源：\n"
            "    单网页转 Markdown：varo <网址>\n    单文件下载：用浏览器或 curl 直接保存\n");
  EXPECT_EQ(c.standin.stub.requests().size(), 0u);
  // Loopback pages are refused unless the person running the program allows them.
  c.env.env.erase("ORAV_ALLOW_LOOPBACK_FETCH");
  auto local = c.dl({c.site.url("/papers/"), "-y"});
  EXPECT_EQ(local.exit_code, 1);
  EXPECT_EQ(local.err.rfind("✗ ", 0), 0u) << local.err;
  EXPECT_EQ(c.site_requests(), 0u);
  c.env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  // The type's letter case does not matter.
  auto upper = c.dl({c.site.url("/empty/"), "--type", "PDF", "-y", "-o", "up"});
  EXPECT_EQ(upper.exit_code, 0) << upper.err;
  EXPECT_TRUE(download_has(upper.err, "未发现可下载资源")) << upper.err;
}

TEST(DownloadEndToEnd, WholeSiteRunFollowsTheSiteIndex) {
  DownloadCloud c;
  auto r = c.dl({c.site.url("/"), "--site", "-o", "site", "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(download_has(r.err, "首次使用「整站 PDF 批量获取」需要确认合规须知")) << r.err;
  EXPECT_TRUE(download_has(r.err, "发现方式: llms.txt\n发现 2 个页面\n")) << r.err;
  EXPECT_EQ(listing(c.env.work() / "site"), (std::vector<std::string>{"a.pdf", "b.pdf", "d.pdf"}));
  EXPECT_EQ(c.site.stub.requests_of("GET", "/papers/a.pdf").size(), 1u);  // linked twice, fetched once
  EXPECT_TRUE(download_has(r.err, "完成: 3 成功 / 2 失败，输出: site\n")) << r.err;

  // --site-limit caps the pages taken from the index.
  auto one = c.dl({c.site.url("/"), "--site", "--site-limit", "1", "-o", "one"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_TRUE(download_has(one.err, "发现 1 个页面\n")) << one.err;
  EXPECT_EQ(listing(c.env.work() / "one"), (std::vector<std::string>{"a.pdf", "b.pdf"}));
}

TEST(DownloadEndToEnd, EveryDownloadFailingIsAFailedRun) {
  DownloadCloud c;
  // A page whose every PDF link is broken.
  HttpStub broken([](const StubRequest& r) {
    if (r.target == "/") return html("<a href=\"x.pdf\">x</a><a href=\"y.pdf\">y</a>");
    return StubResponse::text("gone", 404);
  });
  auto r = c.dl({broken.base_url() + "/", "-y", "-o", "b"});
  EXPECT_NE(r.exit_code, 0) << r.err;
  EXPECT_TRUE(download_has(r.err, "完成: 0 成功 / 2 失败，输出: b\n")) << r.err;
  EXPECT_TRUE(download_has(r.err, "2 个文件都没有下载成功")) << r.err;
  EXPECT_TRUE(listing(c.env.work() / "b").empty());
}

TEST(DownloadEndToEnd, FilesOverTheSizeLimitAreSkipped) {
  DownloadCloud c;
  const std::string big = "%PDF-1.4\n" + std::string(2 * 1048576, 'x');
  HttpStub sized([&](const StubRequest& r) {
    if (r.target == "/") return html("<a href=\"big.pdf\">big</a><a href=\"small.pdf\">small</a>");
    if (r.target == "/big.pdf") return pdf(big);
    if (r.target == "/small.pdf") return pdf(kPdfA);
    return StubResponse::text("gone", 404);
  });
  auto r = c.dl({sized.base_url() + "/", "-y", "-o", "s", "--max-file-size", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(download_has(r.err, "❌ " + sized.base_url() + "/big.pdf — ")) << r.err;
  EXPECT_TRUE(download_has(r.err, "文件过大（2MB > 1MB 上限）")) << r.err;
  EXPECT_EQ(listing(c.env.work() / "s"), std::vector<std::string>{"small.pdf"});
  // The limit is a whole number of megabytes.
  auto bad = c.dl({sized.base_url() + "/", "-y", "--max-file-size", "1.5"});
  EXPECT_EQ(bad.exit_code, 2) << bad.err;
}

TEST(DownloadEndToEnd, AStopKeepsWhatWasSaved) {
  DownloadCloud c;
  // The consent first, so that the stopped run goes straight to the site.
  c.standin.call("POST", "/v1/consent/asset-extract", "{}", {{"x-api-key", "vk-standin-e2e"}});
  const fs::path err = c.env.dir() / "err.txt";
  fs::create_directories(c.env.work());
  platform::SpawnOptions o;
  o.env = c.env.env;
  o.cwd = c.env.work().string();
  o.stderr_path = err.string();
  const int pid = platform::spawn_detached(
      {varo::testing::varo_program().string(), "tools", "download", c.site.url("/slow/"), "-o", "out"}, o);
  // Only waits for the program to get there, with a generous limit.
  const fs::path saved = c.env.work() / "out" / "a.pdf";
  for (int i = 0; i < 3000 && (!fs::exists(saved) || c.site.stub.requests_of("GET", "/slow/b.pdf").empty());
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(saved)) << platform::read_file(err);
  ASSERT_FALSE(c.site.stub.requests_of("GET", "/slow/b.pdf").empty()) << platform::read_file(err);
  ASSERT_TRUE(platform::interrupt_process(pid));
  std::optional<platform::ChildExit> end;
  for (int i = 0; i < 3000 && !(end = platform::child_try_wait(pid)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  c.site.release = true;
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 130);
  const std::string text = platform::read_file(err);
  EXPECT_TRUE(download_has(text, "⏹  已中断：下载好的文件都留在 out，没下完的已清掉")) << text;
  EXPECT_EQ(listing(c.env.work() / "out"), std::vector<std::string>{"a.pdf"});
  EXPECT_EQ(platform::read_file(saved), kPdfA);
}

}  // namespace
