/*
 * Checks how a web address turns into Markdown, pictures and a file name, with a local HTTP stub
 * standing in for the sites. Most tests open the loopback seam through a scoped guard, run a
 * conversion or an extraction on a fake clock, then compare the result with the requests the stub
 * recorded and the sleeps the clock recorded. The loopback seam, host filter, name lookup, proxy
 * facts and site slots live outside the tests, so a test that sets a hook has to clear it before
 * its own locals go away.
 */
#include "cli/convert/web_page.h"

#include "cli/convert/url_extract.h"
#include "core/web/target_rules.h"

#include <curl/curl.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <regex>

#include "cli/dispatch/url_preflight.h"
#include "core/error/error.h"
#include "core/run/retry.h"
#include "core/web/host_pace.h"
#include "core/work/events.h"
#include "libs/platform/clock.h"
#include "testing/http_stub.h"

namespace varo::cli::convert {
namespace {

using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

// The title and the opening words of the first paragraph are matched literally in several tests,
// and the text must stay long enough for the check of more than 100 characters. The nav element
// sits outside the article.
const std::string kWebPageArticle =
    "<html><head><title>Deep Sea Notes</title></head><body><nav>menu</nav><article><h2>Vents</h2>"
    "<p>Hydrothermal vents host life that never sees the sun. Chemosynthesis feeds whole communities of "
    "tube worms, clams and bacteria along the ridge, far below the reach of light.</p>"
    "<p>Second paragraph about pressure and temperature near the vents, which can exceed 400 degrees."
    "</p></article></body></html>";

// The type carries the charset, which the GBK page overrides, and the status lets the same helper
// build error answers such as 404 and 429.
StubResponse html(std::string body, std::string type = "text/html; charset=utf-8", int status = 200) {
  return {status, {{"Content-Type", std::move(type)}}, std::move(body)};
}

// Opens loopback for one scope. The destructor runs on an early return from an ASSERT or FAIL too,
// so the seam does not stay open for the next test. It sets the seam to false instead of restoring
// an earlier value, so an inner guard would close it for an outer one.
struct LoopbackAllowed {
  LoopbackAllowed() { allow_loopback_targets_for_tests(true); }
  ~LoopbackAllowed() { allow_loopback_targets_for_tests(false); }
};

// Transfer failures read in the user's words, and an address whose name does
// not resolve is not fetched again after a back-off.
TEST(WebPageTest, TransferFailuresAreWordedAndResolutionIsNotRepeated) {
  // One transfer result, with a fragment the message must contain, the error code it maps to, and
  // whether a repeat is allowed.
  struct Case {
    CURLcode rc;
    const char* text;
    const char* code;
    bool repeated;
  };
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, "找不到这个网站（no-such.example）：域名解析不出来", "host_not_found",
       false},
      {CURLE_COULDNT_RESOLVE_PROXY, "代理服务器的名字解析不出来", "proxy_not_found", false},
      {CURLE_COULDNT_CONNECT, "连不上该网站（no-such.example）", "site_unreachable", true},
      {CURLE_RECV_ERROR, "中途断开了连接", "site_unreachable", true},
  };
  for (const auto& c : cases) {
    // The error is built straight from the result code, so no transfer takes place and the stub is
    // not needed. The host shown in some of the expected texts has to be taken from this address.
    const Error e = transfer_failure(c.rc, "https://no-such.example/a");
    EXPECT_NE(e.message().find(c.text), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("https://no-such.example/a"), std::string::npos) << e.message();
    // Comparing whole optionals makes an error without a code fail the check instead of being
    // dereferenced.
    EXPECT_EQ(error_code_of(e), std::optional<std::string>(c.code));
    // A value means the fetch may be repeated. Both resolution failures must give none, while the
    // refused connection and the broken read must give one.
    EXPECT_EQ(error_retry_code(e, 0).has_value(), c.repeated) << c.code;
    // No English words of the transfer library reach the user.
    EXPECT_EQ(e.message().find(curl_easy_strerror(c.rc)), std::string::npos) << e.message();
  }
}

TEST(WebPageTest, FetchFollowsRedirectsAndReportsFailures) {
  LoopbackAllowed allow;
  HttpStub stub([](const StubRequest& r) {
    if (r.target == "/moved") return StubResponse{302, {{"Location", "/article"}}, ""};
    if (r.target == "/loop") return StubResponse{302, {{"Location", "/loop"}}, ""};
    if (r.target == "/away") return StubResponse{302, {{"Location", "http://10.0.0.7/secret"}}, ""};
    if (r.target == "/mapped")
      return StubResponse{302, {{"Location", "http://[::ffff:10.0.0.7]/secret"}}, ""};
    // 64:ff9b:: is the NAT64 prefix and its last 32 bits hold an IPv4 address: a00:7 is 0a00 0007,
    // which reads 10.0.0.7.
    if (r.target == "/nat64") return StubResponse{301, {{"Location", "http://[64:ff9b::a00:7]/"}}, ""};
    // 2002: is the 6to4 prefix, and the IPv4 address follows it directly: a00:7 is again 10.0.0.7.
    if (r.target == "/6to4") return StubResponse{307, {{"Location", "https://[2002:a00:7::1]/"}}, ""};
    if (r.target == "/article") return html(kWebPageArticle);
    if (r.target == "/busy") return html("slow down", "text/plain", 429);
    // Any other target ends here, which is what the /nothing case relies on.
    return html("missing", "text/html", 404);
  });
  const std::string base = stub.base_url();
  platform::FakeClock clock;
  // The second member is the grant of the run. It needs the guard above as well, as the test of
  // the loopback seam shows.
  ExtractEnv env{&clock, true};
  const ExtractedPage page = url_extract_run(base + "/moved", {}, env);
  // The Location header was the relative /article, so the final address shows that it was resolved
  // against the stub's base.
  EXPECT_EQ(page.final_url, base + "/article");
  EXPECT_EQ(page.title, "Deep Sea Notes");
  EXPECT_NE(page.body.find("Hydrothermal vents host life"), std::string::npos) << page.body;

  struct Case {
    std::string path;
    std::string code;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"/nothing", "site_error", "链接已失效或不存在（127.0.0.1）"},
      {"/busy", "site_error", "访问过于频繁，请稍后再试（127.0.0.1）"},
      {"/loop", "site_unreachable", "这个网站跳转次数过多（超过 10 次）"},
      // A redirect to a private address is refused before it is followed.
      {"/away", "site_unreachable", "这个网站把请求指向（或跳转到）本机或内网地址"},
      {"/mapped", "site_unreachable", "这个网站把请求指向（或跳转到）本机或内网地址"},
      {"/nat64", "site_unreachable", "这个网站把请求指向（或跳转到）本机或内网地址"},
      {"/6to4", "site_unreachable", "这个网站把请求指向（或跳转到）本机或内网地址"},
  };
  // Nothing but the stub may be contacted: a refused target never gets here.
  std::vector<std::string> asked;
  // The filter records every host it is asked about and accepts loopback alone, so a redirect that
  // slipped past the address check would show up in the list. It holds a reference to asked and
  // must be cleared before that vector is destroyed.
  set_fetch_host_filter_for_tests([&asked](const std::string& host) {
    asked.push_back(host);
    return host_is_loopback(host);
  });
  for (const auto& c : cases) {
    try {
      url_extract_run(base + c.path, {}, env);
      // ADD_FAILURE lets the loop go on, so the filter is still cleared below. FAIL would return
      // with the filter pointing at a dead vector.
      ADD_FAILURE() << c.path;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), std::optional<std::string>(c.code)) << c.path << " " << e.message();
      EXPECT_NE(e.message().find(c.message_part), std::string::npos) << e.message();
    }
  }
  set_fetch_host_filter_for_tests(nullptr);
  // Without this check the loop on the next line would pass on an empty list and prove nothing.
  EXPECT_FALSE(asked.empty());
  for (const auto& host : asked) EXPECT_TRUE(host_is_loopback(host)) << host;
  // The busy site was asked three times in all, its waits on the test's clock.
  size_t busy = 0;
  // The comparison adds 0 or 1 for each recorded request.
  for (const auto& q : stub.requests()) busy += q.target == "/busy";
  EXPECT_EQ(busy, 3u);
}

TEST(WebPageTest, LoopbackNeedsTheSeamOfThePersonRunningTheProgram) {
  HttpStub stub([](const StubRequest&) { return html(kWebPageArticle); });
  // No LoopbackAllowed guard is taken in this test, so the seam stays closed for both values of
  // the grant.
  for (bool env_grant : {false, true}) {
    // The grant of the run alone does not open loopback: the address check
    // asks the person running the program too.
    try {
      url_extract_run(stub.base_url() + "/", {}, ExtractEnv{nullptr, env_grant});
      FAIL();
    } catch (const Error& e) {
      EXPECT_NE(e.message().find("暂时无法访问本机 / 私网地址（127.0.0.1）"), std::string::npos)
          << e.message();
    }
  }
  // The refusal has to come before any connection, so the stub must have seen no request in either
  // round.
  EXPECT_TRUE(stub.requests().empty());
}

TEST(WebPageTest, PagesBecomeMarkdownWithTheirAddressAndTitle) {
  LoopbackAllowed allow;
  // The /gbk page has no meta tag, so its charset is given by the Content-Type header alone.
  HttpStub stub([](const StubRequest& r) {
    if (r.target == "/gbk")
      return html(
          "<html><head><title>\xD6\xD0\xCE\xC4</title></head><body><article><p>"
          "\xD5\xE2\xCA\xC7\xD2\xBB\xC6\xAA\xD6\xD0\xCE\xC4\xCE\xC4\xD5\xC2\xA1\xA3</p></article></body></"
          "html>",
          "text/html; charset=gbk");
    if (r.target == "/paper.pdf") return html("%PDF-1.4", "application/pdf");
    return html(kWebPageArticle);
  });
  platform::FakeClock clock;
  ConvertContext ctx;
  ctx.clock = &clock;
  // The label is the address that gets fetched.
  ctx.label = stub.base_url() + "/notes";
  ctx.input = ctx.label;
  ConvertedDocument doc = web_page_convert(ctx);
  EXPECT_EQ(doc.title, "Deep Sea Notes");
  // The key and the address are looked for separately, which leaves open how the value is written
  // between them.
  EXPECT_NE(doc.markdown.find("source_url: "), std::string::npos) << doc.markdown;
  EXPECT_NE(doc.markdown.find(ctx.label), std::string::npos);
  EXPECT_NE(doc.markdown.find("# Deep Sea Notes\n\n"), std::string::npos) << doc.markdown;
  EXPECT_NE(doc.markdown.find("Hydrothermal vents host life"), std::string::npos);
  EXPECT_GT(doc.outcome.char_count, 100u);

  // Only the label changes here while input still holds /notes, yet the GBK page has to come back.
  ctx.label = stub.base_url() + "/gbk";
  doc = web_page_convert(ctx);
  EXPECT_NE(doc.markdown.find("这是一篇中文文章。"), std::string::npos) << doc.markdown;
  EXPECT_EQ(doc.title, "中文");

  ctx.label = stub.base_url() + "/paper.pdf";
  try {
    web_page_convert(ctx);
    FAIL();
  } catch (const Error& e) {
    // A PDF answer must end in an error with its own code, not in a document made from the raw
    // bytes.
    EXPECT_EQ(e.code(), std::optional<std::string>("not_a_page"));
  }
}

TEST(WebPageTest, PageFetchesKeepTheirSitesSpacing) {
  LoopbackAllowed allow;
  // Site slots outlive a test. One left over from an earlier test could make the first fetch wait
  // and break the check for no sleeps.
  host_slots_reset_for_tests();
  HttpStub stub([](const StubRequest&) { return html(kWebPageArticle); });
  platform::FakeClock clock;
  ConvertContext ctx;
  ctx.clock = &clock;
  ctx.label = stub.base_url() + "/notes";
  ctx.input = ctx.label;
  web_page_convert(ctx);
  EXPECT_TRUE(clock.sleeps().empty());
  // The next page of the same site waits for the site's interval…
  web_page_convert(ctx);
  // The whole list is compared, so there must be exactly one sleep and it must last 1000 ms.
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)}));
  // …and one asked for after it has passed goes at once.
  clock.advance(std::chrono::seconds(5));
  web_page_convert(ctx);
  // The count is still 1, so the third fetch added no sleep: five seconds had passed against an
  // interval of one.
  EXPECT_EQ(clock.sleeps().size(), 1u);
  size_t pages = 0;
  // Filtering on method and target keeps any other request to the stub out of the count of three.
  for (const auto& q : stub.requests()) pages += q.method == "GET" && q.target == "/notes";
  EXPECT_EQ(pages, 3u);
}

TEST(WebPageTest, TheDocumentProbeKeepsTheSitesSpacingToo) {
  LoopbackAllowed allow;
  host_slots_reset_for_tests();
  HttpStub stub([](const StubRequest&) { return html(kWebPageArticle); });
  platform::FakeClock clock;
  // A page is not a document: nothing is downloaded, but each probe is a
  // request to the site and waits its turn like the page fetches.
  EXPECT_FALSE(remote_document_fetch(stub.base_url() + "/a", &clock));
  // The path differs from the first probe but the site is the same, so the wait depends on the
  // site and not on the full address.
  EXPECT_FALSE(remote_document_fetch(stub.base_url() + "/b", &clock));
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)}));
  // Two probes make two requests, so a probe that finds a page does not go on to a second request
  // for it.
  EXPECT_EQ(stub.requests().size(), 2u);
}

TEST(WebPageTest, PicturesAreDownloadedOrKeepTheirLinks) {
  LoopbackAllowed allow;
  // The length is passed because the literal contains zero bytes: 8 bytes of signature, 4 of chunk
  // length and 4 of IHDR make 16. Without it the string would end at the first zero, after 8
  // bytes.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0DIHDR", 16) + "pixels";
  // The default page names a.png twice and a missing picture once. The /private page has one
  // picture of the stub and three on private addresses, two of them written as IPv6.
  HttpStub stub([&png](const StubRequest& r) {
    if (r.target == "/pics/a.png") return StubResponse{200, {{"Content-Type", "image/png"}}, png};
    if (r.target == "/pics/gone.png") return html("missing", "text/html", 404);
    if (r.target == "/private")
      return html(
          "<html><head><title>Private</title></head><body><article><p>Lichens grow on bark and rock in "
          "almost every climate; some of the pictures below sit on private networks.</p>"
          "<p><img src=\"/pics/a.png\" alt=\"ours\"></p><p><img src=\"http://10.1.1.1/p.png\" alt=\"a\"></p>"
          "<p><img src=\"http://[::ffff:192.168.1.9]/p.png\" alt=\"b\"></p>"
          "<p><img src=\"http://[64:ff9b::a00:9]/p.png\" alt=\"c\"></p></article></body></html>");
    return html(
        "<html><head><title>Pictures</title></head><body><article><p>Lichens grow on bark and rock in "
        "almost every climate; the pictures below show two common kinds.</p>"
        "<p><img src=\"/pics/a.png\" alt=\"first\"></p><p>And a second one that is gone.</p>"
        "<p><img src=\"/pics/gone.png\" alt=\"second\"></p><p><img src=\"/pics/a.png\" alt=\"again\">"
        "</p></article></body></html>");
  });
  platform::FakeClock clock;
  ConvertContext ctx;
  ctx.clock = &clock;
  ctx.label = stub.base_url() + "/page";
  ConvertedDocument doc = web_page_convert(ctx);
  // ASSERT is needed because images[0] is read next. Two references to a.png must give one stored
  // picture.
  ASSERT_EQ(doc.images.size(), 1u) << doc.markdown;
  // Stored under a name taken from the content.
  EXPECT_TRUE(std::regex_match(doc.images[0].name, std::regex("images/[0-9a-f]{16}\\.png")))
      << doc.images[0].name;
  EXPECT_EQ(doc.images[0].bytes, png);
  // The leading bracket pair ties the stored name to a link target, so the name turning up
  // elsewhere in the text is not enough.
  EXPECT_NE(doc.markdown.find("](" + doc.images[0].name), std::string::npos) << doc.markdown;
  // The page had the relative /pics/gone.png. The link that is kept must be absolute, or it would
  // lead nowhere once the Markdown leaves the site.
  EXPECT_NE(doc.markdown.find(stub.base_url() + "/pics/gone.png"), std::string::npos) << doc.markdown;
  ASSERT_EQ(doc.warnings.size(), 1u);
  EXPECT_EQ(doc.warnings[0].first, "images_kept_remote");
  // One picture is counted: gone.png. The repeated a.png was stored and adds nothing.
  EXPECT_EQ(doc.warnings[0].second, "有 1 张图没存下来，保留了网上链接");
  // The same picture twice is fetched once.
  size_t fetched = 0;
  for (const auto& q : stub.requests()) fetched += q.target == "/pics/a.png";
  EXPECT_EQ(fetched, 1u);
  // A picture on a private address is never requested: it keeps its link.
  std::vector<std::string> asked;
  set_fetch_host_filter_for_tests([&asked](const std::string& host) {
    asked.push_back(host);
    return host_is_loopback(host);
  });
  ctx.label = stub.base_url() + "/private";
  doc = web_page_convert(ctx);
  set_fetch_host_filter_for_tests(nullptr);
  // The stub's own a.png is still stored, so one refused picture does not stop the others on the
  // page.
  EXPECT_EQ(doc.images.size(), 1u) << doc.markdown;
  // The links must survive in the spelling of the page, including the bracketed forms.
  for (const auto& src :
       {"http://10.1.1.1/p.png", "http://[::ffff:192.168.1.9]/p.png", "http://[64:ff9b::a00:9]/p.png"})
    EXPECT_NE(doc.markdown.find(src), std::string::npos) << src << doc.markdown;
  ASSERT_EQ(doc.warnings.size(), 1u);
  EXPECT_EQ(doc.warnings[0].second, "有 3 张图没存下来，保留了网上链接");
  for (const auto& host : asked) EXPECT_TRUE(host_is_loopback(host)) << host;
  // Without images nothing is downloaded.
  ctx.label = stub.base_url() + "/page";
  // With export off, a.png and gone.png are not tried, so there is no picture left to warn about
  // either.
  ctx.images_exported = false;
  doc = web_page_convert(ctx);
  EXPECT_TRUE(doc.images.empty());
  EXPECT_TRUE(doc.warnings.empty());
}

// Behind a proxy the client never sees the addresses: the names of the
// user's address, of redirects and of pictures are resolved and judged first.
TEST(WebPageTest, BehindAProxyNamesAreCheckedBeforeTheyAreRequested) {
  LoopbackAllowed allow;
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0DIHDR", 16) + "pixels";
  HttpStub stub([&png](const StubRequest& r) {
    auto ends = [&r](const std::string& s) {
      return r.target.size() >= s.size() && r.target.compare(r.target.size() - s.size(), s.size(), s) == 0;
    };
    // The stub would answer /p.png for the private names too, so a picture missing from the result
    // was refused and did not merely fail to load.
    if (ends("/pics/a.png") || ends("/p.png")) return StubResponse{200, {{"Content-Type", "image/png"}}, png};
    if (ends("/hop")) return StubResponse{302, {{"Location", "http://intranet.example/x"}}, ""};
    return html(
        "<html><head><title>Proxied</title></head><body><article><p>Lichens grow on bark and rock in "
        "almost every climate; the pictures below come from several hosts.</p>"
        "<p><img src=\"/pics/a.png\" alt=\"ours\"></p>"
        "<p><img src=\"http://intranet.example/p.png\" alt=\"a\"></p>"
        "<p><img src=\"http://mixed.example/p.png\" alt=\"b\"></p>"
        "<p><img src=\"http://public.example/p.png\" alt=\"c\"></p></article></body></html>");
  });
  // Stands in for name resolution: one name is private, one public, and one has a public address
  // beside a mapped private one. Other names throw, as an unresolvable name would.
  set_fetch_name_lookup_for_tests([](const std::string& name) -> std::vector<std::string> {
    if (name == "intranet.example") return {"10.0.0.5"};
    if (name == "mixed.example") return {"93.184.216.34", "::ffff:10.0.0.6"};
    if (name == "public.example") return {"93.184.216.34"};
    throw Error("no such name");
  });
  std::vector<std::string> asked;
  set_fetch_host_filter_for_tests([&asked](const std::string& host) {
    asked.push_back(host);
    return host_is_loopback(host);
  });
  // The stub plays the proxy as well as the site. The override stays in force until it is reset to
  // nullopt below.
  ProxyFacts facts;
  facts.candidates = {stub.base_url()};
  facts.system_proxy_present = true;
  facts.proxy_hosts = {"127.0.0.1"};
  proxy_facts_override_for_tests(facts);

  platform::FakeClock clock;
  struct Refused {
    std::string url;
    std::string text;
  };
  // The wording depends on who supplied the address: the first text blames the site's redirect,
  // the second the address the user typed.
  const std::vector<Refused> refused = {
      {stub.base_url() + "/hop", "这个网站把请求指向（或跳转到）本机或内网地址"},
      {"http://intranet.example/", "这个网址的域名指向本机或内网地址"},
  };
  for (const auto& c : refused) {
    try {
      url_extract_run(c.url, {}, ExtractEnv{&clock, true});
      ADD_FAILURE() << c.url;
    } catch (const Error& e) {
      EXPECT_NE(e.message().find(c.text), std::string::npos) << e.message();
    }
  }
  ConvertContext ctx;
  ctx.clock = &clock;
  ctx.label = stub.base_url() + "/page";
  ConvertedDocument doc = web_page_convert(ctx);

  // All three hooks are cleared before the checks, so nothing after this point can leave them set
  // for another test.
  proxy_facts_override_for_tests(std::nullopt);
  set_fetch_host_filter_for_tests(nullptr);
  set_fetch_name_lookup_for_tests(nullptr);

  // Only the stub's a.png is stored. public.example passes the name check, but the filter above
  // accepts loopback alone and turns it away.
  EXPECT_EQ(doc.images.size(), 1u) << doc.markdown;
  EXPECT_NE(doc.markdown.find("http://intranet.example/p.png"), std::string::npos) << doc.markdown;
  EXPECT_NE(doc.markdown.find("http://mixed.example/p.png"), std::string::npos) << doc.markdown;
  // Pictures go direct, pinned to the public addresses of their name: a name
  // with no public address never gets as far as a request.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "public.example"), 1);
  // One of its two addresses is public, which is enough for the name to reach the filter once.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "mixed.example"), 1);
  // Zero covers all three ways in: the redirect of /hop, the address given directly and the
  // picture on the page.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "intranet.example"), 0);
}

TEST(WebPageTest, ArxivAddressesMapToTheirPdf) {
  struct Case {
    std::string address;
    std::optional<std::string> pdf;
  };
  const std::vector<Case> cases = {
      {"https://arxiv.org/abs/2401.01234", "https://arxiv.org/pdf/2401.01234"},
      {"https://export.arxiv.org/abs/2401.01234v2/", "https://arxiv.org/pdf/2401.01234v2"},
      {"http://arxiv.org/pdf/hep-th/9901001.pdf", "https://arxiv.org/pdf/hep-th/9901001"},
      {"https://arxiv.org/html/2312.12345v1", "https://arxiv.org/pdf/2312.12345v1"},
      {"https://arxiv.org/abs/12.34", std::nullopt},
      {"https://notarxiv.org/abs/2401.01234", std::nullopt},
      {"https://arxiv.org/list/cs.AI/recent", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(arxiv_pdf_url(c.address), c.pdf) << c.address;
}

TEST(WebPageTest, OutputNames) {
  // Runs of blanks and line breaks shrink to one space, and the ends are trimmed.
  EXPECT_EQ(page_output_name("  Deep \n Sea  Notes ", "https://x.org/a"), "Deep Sea Notes");
  // Each character that cannot stand in a file name becomes one underscore.
  EXPECT_EQ(page_output_name("a/b:c", "https://x.org/a"), "a_b_c");
  // Without a title the last path segment serves: %20 is decoded and the .html ending dropped.
  EXPECT_EQ(page_output_name("", "https://x.org/papers/deep%20sea.html"), "deep sea");
  // A title of blanks counts as no title, and a path without a segment leaves the host.
  EXPECT_EQ(page_output_name(" ", "https://x.org/"), "x.org");
  // The directory 2024 is not taken as a name, so the host is used here too.
  EXPECT_EQ(page_output_name("", "https://x.org/2024/"), "x.org");
}

}  // namespace
}  // namespace varo::cli::convert
