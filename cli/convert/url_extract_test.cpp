/*
 * Runs url_extract_run against a loopback HTTP stub and checks the adapter choice and small text
 * helpers directly. Site ties the stub, a fake clock, a scripted browser and the recorded events
 * together, so a test can compare the returned page with the requests made and the notices sent.
 * The fetch hooks, robots cache and host slots are process-wide state: Site resets them when built
 * and puts its hooks back when destroyed, and tests that set other hooks or environment variables
 * undo them at their end.
 */
#include "cli/convert/url_extract.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "cli/convert/web_page.h"
#include "cli/dispatch/url_preflight.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/web/host_pace.h"
#include "core/web/robots.h"
#include "core/web/site_adapter.h"
#include "libs/platform/clock.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"

namespace varo::cli::convert {
namespace {

using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

// The title stands only in the head and the article opens with a different heading, so getting
// "Deep Sea Notes" shows that the title did not come from the body.
const std::string kArticle =
    "<html><head><title>Deep Sea Notes</title></head><body><nav>menu</nav><article><h2>Vents</h2>"
    "<p>Hydrothermal vents host life that never sees the sun. Chemosynthesis feeds whole communities of "
    "tube worms, clams and bacteria along the ridge, far below the reach of light.</p>"
    "<p>Second paragraph about pressure and temperature near the vents, which can exceed 400 degrees."
    "</p></article></body></html>";

StubResponse answer(std::string body, std::string type = "text/html; charset=utf-8", int status = 200) {
  return {status, {{"Content-Type", std::move(type)}}, std::move(body)};
}

// A loopback site of fixed answers (path and query -> answer); anything else
// is a 404. Every run gets fresh robots and pacing state and the loopback grant.
struct Site {
  // Declared before stub because the stub's handler reads it: members are built in this order and
  // destroyed in reverse, so the handler never outlives the map.
  std::map<std::string, StubResponse> pages;
  HttpStub stub;
  // Lets a test look at the waits that were asked for instead of sitting through them.
  platform::FakeClock clock;
  std::vector<ExtractEvent> events;
  // What the browser shows; none: no browser can start.
  std::optional<browser::RenderedPage> browser_page;
  std::vector<std::string> rendered;  // the addresses given to the browser

  // The handler captures this, so a Site has to stay where it was built; the tests make each one
  // in place and never copy it.
  explicit Site(std::map<std::string, StubResponse> p)
      : pages(std::move(p)), stub([this](const StubRequest& r) {
          // The lookup is by the whole target, so "/Notes.MD?x=.html" must be listed with its
          // query. Unlisted paths, robots.txt among them, answer 404.
          auto it = pages.find(r.target);
          return it == pages.end() ? answer("missing", "text/html", 404) : it->second;
        }) {
    // These settings reach beyond this object, so two Sites should not be alive at once: the first
    // one destroyed would take the grant from the other.
    allow_loopback_targets_for_tests(true);
    set_fetch_host_filter_for_tests([](const std::string& host) { return host_is_loopback(host); });
    // Without the resets, robots rules and host waits from an earlier test could apply to this
    // one, since the stubs share the host 127.0.0.1.
    robots_cache_reset_for_tests();
    host_slots_reset_for_tests();
  }
  ~Site() {
    set_fetch_host_filter_for_tests(nullptr);
    allow_loopback_targets_for_tests(false);
  }
  std::string url(const std::string& path) const { return stub.base_url() + path; }
  // Events and rendered addresses are not cleared, so a second run on the same Site adds to the
  // counts of the first.
  ExtractedPage run(const std::string& path) {
    ExtractEnv env{&clock, true};
    // Set on every run, so a test never starts a real browser.
    env.render = [this](const std::string& u) {
      rendered.push_back(u);
      // A CoreError, as a real start failure would be, so inner_run takes the branch that keeps
      // the site's status as the cause.
      if (!browser_page)
        throw Error::of(CoreError::of(CoreError::Variant::Request, "浏览器启动失败: 没有浏览器"));
      return *browser_page;
    };
    return url_extract_run(
        url(path), [this](const ExtractEvent& e) { events.push_back(e); }, env);
  }
  // Method and target must both match exactly, which tells a HEAD probe of a twin from a GET of
  // the same path.
  size_t asked(const std::string& method, const std::string& target) const {
    size_t n = 0;
    for (const auto& q : stub.requests()) n += q.method == method && q.target == target;
    return n;
  }
  size_t count(ExtractEvent::Kind kind) const {
    size_t n = 0;
    for (const auto& e : events) n += e.kind == kind;
    return n;
  }
};

// Markdown reaches the page three ways: an address that names a Markdown
// file, a server that answers the Markdown-first request with Markdown, and
// a Markdown twin of the page next to it.
TEST(UrlExtract, MarkdownIsTakenAsItIs) {
  const StubResponse md = answer("# Field Notes\n\nLichens grow slowly.\n", "text/markdown");
  struct Case {
    std::string name;
    std::map<std::string, StubResponse> pages;
    std::string path;
    std::string method;
    std::string front_matter_url;  // path of the address written into the front matter
  };
  // In the last case both twins exist with different titles, so "Field Notes" shows that the .md
  // one was taken. "/guide/" shows the trailing slash dropped before the suffix is added.
  const std::vector<Case> cases = {
      // The suffix test is on the lower-cased path; the query is not looked at.
      {"suffix", {{"/Notes.MD?x=.html", md}}, "/Notes.MD?x=.html", "markdown-suffix", "/Notes.MD?x=.html"},
      {"negotiated", {{"/notes", md}}, "/notes", "readability+md", "/notes"},
      {"md twin",
       {{"/guide/", answer(kArticle)}, {"/guide.md", md}},
       "/guide/",
       "markdown-probe",
       "/guide.md"},
      {"mdx twin",
       {{"/guide/", answer(kArticle)}, {"/guide.mdx", md}},
       "/guide/",
       "markdown-probe",
       "/guide.mdx"},
      {"md twin wins",
       {{"/guide", answer(kArticle)},
        {"/guide.md", md},
        {"/guide.mdx", answer("# Other\n", "text/markdown")}},
       "/guide",
       "markdown-probe",
       "/guide.md"},
  };
  for (const auto& c : cases) {
    // A fresh Site per case, so that events and requests counted below belong to that case alone.
    Site site(c.pages);
    const ExtractedPage page = site.run(c.path);
    EXPECT_EQ(page.method, c.method) << c.name;
    EXPECT_EQ(page.source_kind, "md") << c.name;
    EXPECT_EQ(page.title, "Field Notes") << c.name;
    EXPECT_NE(page.markdown.find("Lichens grow slowly."), std::string::npos) << c.name << page.markdown;
    // For the twin cases this is the twin's address and not that of the page asked for.
    EXPECT_NE(page.markdown.find("source_url: \"" + site.url(c.front_matter_url) + "\""), std::string::npos)
        << c.name << page.markdown;
    // The library files a note by its kind of source.
    EXPECT_NE(page.markdown.find("\nsource: \"url\"\n"), std::string::npos) << c.name << page.markdown;
    EXPECT_EQ(site.count(ExtractEvent::Kind::Done), 1u) << c.name;
  }
}

TEST(UrlExtract, TwinsAreProbedOnlyForOrdinaryPagesOfTheDefaultAdapter) {
  const StubResponse md = answer("# Twin\n\ntext\n", "text/markdown");
  struct Case {
    std::string name;
    std::map<std::string, StubResponse> pages;
    std::string path;
    std::string probed;  // the twin target that must not have been asked for with HEAD, or that must
    bool asked;
  };
  // The upper-case "/a.HTML" shows that the page suffixes are compared with the lower-cased path.
  const std::vector<Case> cases = {
      {"page suffix", {{"/a.HTML", answer(kArticle)}, {"/a.HTML.md", md}}, "/a.HTML", "/a.HTML.md", false},
      {"php", {{"/a.php", answer(kArticle)}, {"/a.php.md", md}}, "/a.php", "/a.php.md", false},
      {"no twin", {{"/a", answer(kArticle)}}, "/a", "/a.md", true},
      // A site that answers every path with its HTML page has no Markdown.
      {"soft 404", {{"/a", answer(kArticle)}, {"/a.md", answer(kArticle)}}, "/a", "/a.md", true},
  };
  for (const auto& c : cases) {
    Site site(c.pages);
    const ExtractedPage page = site.run(c.path);
    // Each case ends in the HTML route, even where a twin is on offer or was asked for.
    EXPECT_EQ(page.method, "readability") << c.name;
    EXPECT_EQ(page.source_kind, "html") << c.name;
    EXPECT_EQ(page.title, "Deep Sea Notes") << c.name;
    // Exactly one HEAD is expected where a probe is due, so a repeated probe fails too.
    EXPECT_EQ(site.asked("HEAD", c.probed), c.asked ? 1u : 0u) << c.name;
  }
}

TEST(UrlExtract, EmptyMarkdownFails) {
  // The two paths reach the same check by different routes: "/blank.md" is downloaded for its
  // suffix, and "/blank" is answered with Markdown by negotiation.
  for (const std::string path : {"/blank.md", "/blank"}) {
    Site site({{path, answer(" \n\t\n", "text/markdown")}});
    try {
      site.run(path);
      ADD_FAILURE() << path;
    } catch (const Error& e) {
      // The code comes from the NoContent kind, which must survive the rewording in
      // url_extract_run.
      EXPECT_EQ(e.code(), std::optional<std::string>("page_empty")) << path;
      EXPECT_NE(e.message().find("未能从该页面提取到正文内容"), std::string::npos) << e.message();
    }
    EXPECT_EQ(site.count(ExtractEvent::Kind::Done), 0u);
  }
}

// 403 and 503 need a browser; with none connected the page is reported
// unreachable with one notice. Other statuses are worded by status, without
// a browser.
TEST(UrlExtract, RestrictedAndFailedPages) {
  struct Case {
    int status;
    std::string text;
    size_t advice;
  };
  // The texts are compared as prefixes, so several rows stop after the host. 418 has no wording of
  // its own and stands for the general 4xx answer.
  const std::vector<Case> cases = {
      {403, "暂时无法访问该页面（127.0.0.1）。建议：登录后将页面另存为 PDF 后用「上传文件」入口上传", 1},
      {503, "暂时无法访问该页面（127.0.0.1）。建议：登录后将页面另存为 PDF 后用「上传文件」入口上传", 1},
      {404, "链接已失效或不存在（127.0.0.1）。建议：请检查 URL 是否完整或已过期", 0},
      {410, "链接已失效或不存在（127.0.0.1）", 0},
      {401, "该页面需要登录后才能访问（127.0.0.1）", 0},
      {415, "该页面暂不支持以当前方式获取（127.0.0.1）", 0},
      {429, "访问过于频繁，请稍后再试（127.0.0.1）", 0},
      {500, "站点暂时不可用，请稍后再试（127.0.0.1）", 0},
      {418, "暂时无法获取该页面（127.0.0.1）。建议：请确认链接可在浏览器正常打开", 0},
  };
  for (const auto& c : cases) {
    Site site({{"/p", answer("no", "text/html", c.status)}});
    try {
      site.run("/p");
      ADD_FAILURE() << c.status;
    } catch (const Error& e) {
      // rfind with position 0 tries only the start of the message, which makes it a prefix test.
      EXPECT_EQ(e.message().rfind(c.text, 0), 0u) << c.status << " " << e.message();
      EXPECT_EQ(e.code(), std::optional<std::string>("site_error")) << c.status;
    }
    EXPECT_EQ(site.count(ExtractEvent::Kind::Advice), c.advice) << c.status;
    EXPECT_EQ(site.count(ExtractEvent::Kind::Done), 0u) << c.status;
    if (c.advice > 0) {
      // The notice is the last event because the error is thrown right after it and no Done
      // follows.
      EXPECT_EQ(site.events.back().text,
                "如需保留该页面（127.0.0.1），请登录后将页面另存为 PDF 再用「上传文件」入口上传");
    }
  }
}

// A page the site refuses to a plain request, or a challenge page, is read
// as the browser shows it.
TEST(UrlExtract, RestrictedPagesAreReadThroughTheBrowser) {
  const std::string challenge =
      "<html><head><title>Wait</title></head><body><p>Checking your browser before accessing the site.</p>"
      "</body></html>";
  // Two refusals by status and one page that answers 200 with a challenge: the first two reach the
  // browser from the failed request, the third from the look at its HTML.
  for (const auto& [path, reply] :
       std::vector<std::pair<std::string, StubResponse>>{{"/refused", answer("no", "text/html", 403)},
                                                         {"/busy", answer("no", "text/html", 503)},
                                                         {"/check", answer(challenge)}}) {
    Site site({{path, reply}});
    site.browser_page = browser::RenderedPage{kArticle, "Deep Sea Notes", site.url(path), {}};
    const ExtractedPage page = site.run(path);
    // The browser is given the page's address, and only once.
    EXPECT_EQ(site.rendered, std::vector<std::string>{site.url(path)}) << path;
    EXPECT_EQ(page.title, "Deep Sea Notes") << path;
    // None of the stub's own answers contain this word, so it can only have come from the rendered
    // page.
    EXPECT_NE(page.body.find("Chemosynthesis"), std::string::npos) << path << "\n" << page.body;
    EXPECT_EQ(site.count(ExtractEvent::Kind::Advice), 0u) << path;
    EXPECT_EQ(site.count(ExtractEvent::Kind::Done), 1u) << path;
  }
}

TEST(UrlExtract, AChallengePageIsStillExtractedWhenNoBrowserRendersIt) {
  // The challenge wording sits in a page with a real article, so there is something to extract
  // when the browser fails.
  const std::string challenge =
      "<html><head><title>Deep Sea Notes</title></head><body><article><p>Checking your browser before "
      "accessing the site. The notes on hydrothermal vents and the life around them follow once the check "
      "is done; tube worms, clams and bacteria live along the ridge.</p></article></body></html>";
  // browser_page stays unset, so rendering throws and the fetched HTML is used.
  Site site({{"/c", answer(challenge)}});
  const ExtractedPage page = site.run("/c");
  EXPECT_EQ(page.source_kind, "html");
  EXPECT_NE(page.body.find("tube worms"), std::string::npos) << page.body;
  // Advice and Done together: the reader is told how to keep the page, yet the run succeeds with
  // what it has.
  EXPECT_EQ(site.count(ExtractEvent::Kind::Advice), 1u);
  EXPECT_EQ(site.count(ExtractEvent::Kind::Done), 1u);
}

TEST(UrlExtract, RobotsRulesAreAskedBeforeThePage) {
  Site site({{"/robots.txt", answer("User-agent: *\nDisallow: /private\n", "text/plain")},
             {"/private/a", answer(kArticle)},
             {"/open", answer(kArticle)}});
  try {
    site.run("/private/a");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("robots.txt 不允许此页面被抓取（127.0.0.1）"), std::string::npos)
        << e.message();
  }
  // The refusal alone would not prove the order; no GET for the page shows that the rules were
  // asked first.
  EXPECT_EQ(site.asked("GET", "/private/a"), 0u);
  // The rules are read once for the site.
  const ExtractedPage page = site.run("/open");
  EXPECT_EQ(page.title, "Deep Sea Notes");
  // Two runs on one Site with a single GET: the second run used the rules kept from the first.
  EXPECT_EQ(site.asked("GET", "/robots.txt"), 1u);
}

TEST(UrlExtract, ProgressEventsOfARun) {
  Site site({{"/a", answer(kArticle)}});
  site.run("/a");
  // An ASSERT, because the index size() - 2 below would wrap on a shorter list.
  ASSERT_GE(site.events.size(), 3u);
  EXPECT_EQ(site.events.front().kind, ExtractEvent::Kind::Fetching);
  EXPECT_EQ(site.events.front().text, site.url("/a"));
  EXPECT_EQ(site.events[site.events.size() - 2].kind, ExtractEvent::Kind::Title);
  EXPECT_EQ(site.events[site.events.size() - 2].text, "Deep Sea Notes");
  EXPECT_EQ(site.events.back().kind, ExtractEvent::Kind::Done);
}

// A name that does not resolve is said so, in the user's words, and not
// offered for another try.
TEST(UrlExtract, ANameThatDoesNotResolve) {
  // No Site is used here, so the test sets its own look-up hook and clears the robots cache
  // itself.
  set_fetch_name_lookup_for_tests(
      [](const std::string&) -> std::vector<std::string> { throw Error("Name or service not known"); });
  platform::FakeClock clock;
  robots_cache_reset_for_tests();
  try {
    // The empty sink also shows that a run works with nobody listening.
    url_extract_run("https://nowhere.example/a", {}, ExtractEnv{&clock, false});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("找不到这个网站（nowhere.example）：域名解析不出来"), std::string::npos)
        << e.message();
    EXPECT_EQ(e.code(), std::optional<std::string>("host_not_found"));
    // The resolver's own wording must not reach the user.
    EXPECT_EQ(e.message().find("Name or service"), std::string::npos) << e.message();
  }
  // The first failed look-up is the answer: no waits for retries.
  EXPECT_TRUE(clock.sleeps().empty());
  // Reached even after a failed check, since EXPECT does not leave the test; otherwise later tests
  // would inherit the failing look-up.
  set_fetch_name_lookup_for_tests(nullptr);
}

TEST(UrlExtract, AdaptersArePickedBySite) {
  struct Case {
    std::string url;
    std::string name;
  };
  // Lookalike hosts such as notv2ex.com and github.com.evil.example must not match, nor the gist
  // subdomain or an ftp address, while letter case and a trailing dot in the host make no
  // difference.
  const std::vector<Case> cases = {
      {"https://www.v2ex.com/t/123456", "v2ex"},
      {"https://v2ex.com/t/1", "v2ex"},
      {"https://example.org/t/1", "readability"},
      {"https://notv2ex.com/t/1", "readability"},
      {"https://github.com/owner/repo", "github"},
      {"https://GitHub.com./owner/repo/blob/main/README.md", "github"},
      {"https://gist.github.com/owner/1", "readability"},
      {"https://github.com.evil.example/owner/repo", "readability"},
      {"https://gitee.com/owner/repo", "gitee"},
      {"https://bitbucket.org/owner/repo/src", "bitbucket"},
      {"https://dev.to/someone/a-post-1a2b", "devto"},
      {"https://reddit.com/r/cpp/comments/x/y/", "reddit"},
      {"https://www.reddit.com/r/cpp/", "reddit"},
      {"https://old.reddit.com/r/cpp/", "reddit"},
      {"ftp://github.com/owner/repo", "readability"},
  };
  for (const auto& c : cases) EXPECT_EQ(adapter_pick(c.url).name(), c.name) << c.url;
  EXPECT_TRUE(default_adapter().is_generic());
  for (const SiteAdapter* a : site_adapters()) {
    EXPECT_FALSE(a->is_generic()) << a->name();
    // A general waiting page is not an adapter's to claim; adapters answer only for their own
    // site's restrictions.
    EXPECT_FALSE(a->is_restricted_page("<html><body>Just a moment...</body></html>")) << a->name();
  }
}

// A site rule that takes the body of a code host's or forum's page wins over that site's adapter; a
// rule without a body, or one for other pages of the site, leaves the adapter in place. The forum
// adapter keeps its own extraction whatever the rules say.
TEST(UrlExtract, SiteRulesWithABodyOverrideYieldingAdapters) {
  platform::TempDir root;
  // Points the rule look-up at the temporary directory, so rules belonging to whoever runs the
  // tests play no part.
  platform::set_env("ORAV_ROOT", root.path().string());
  const std::filesystem::path rules = root.path() / "siterules";
  std::filesystem::create_directories(rules);
  auto rule = [&](const std::string& hosts, const std::string& path, bool body) {
    // The same file is truncated on each call, so a new rule replaces the last. The stream is a
    // temporary that closes at the end of the statement, which puts the text on disk before the
    // next pick.
    std::ofstream(rules / "sites.toml", std::ios::binary)
        << "schema = \"varo.siterule/2\"\nid = \"sites\"\nlabel = \"Sites\"\nmatch = { hosts = [" << hosts
        << "]" << (path.empty() ? "" : ", path = \"" + path + "\"") << " }\n[[detect]]\ntype = \"webpage\"\n"
        << "[item.webpage]\ntitle = [{ css = \"h1\" }]\n"
        << (body ? "[[sections]]\nkey = \"body\"\nfrom = [{ css = \"article\" }]\n" : "");
  };
  const std::string all = R"("github.com", "gitee.com", "bitbucket.org", "dev.to", "reddit.com", "v2ex.com")";
  struct Case {
    std::string url;
    std::string alone;      // no user rule
    std::string with_body;  // a user rule with a body for the site
  };
  const std::vector<Case> cases = {
      {"https://github.com/owner/repo", "github", "readability"},
      {"https://gitee.com/owner/repo", "gitee", "readability"},
      {"https://bitbucket.org/owner/repo", "bitbucket", "readability"},
      {"https://dev.to/someone/post", "devto", "readability"},
      {"https://old.reddit.com/r/cpp/", "reddit", "readability"},
      {"https://www.v2ex.com/t/1", "v2ex", "v2ex"},
      {"https://example.org/a", "readability", "readability"},
  };
  // The baseline, taken before any rule file exists. The later loops pick again right after each
  // rewrite, so they also need the changed rules to be noticed within one process.
  for (const auto& c : cases) EXPECT_EQ(page_adapter_pick(c.url).name(), c.alone) << c.url;
  rule(all, "", true);
  for (const auto& c : cases) EXPECT_EQ(page_adapter_pick(c.url).name(), c.with_body) << c.url;
  rule(all, "", false);
  for (const auto& c : cases) EXPECT_EQ(page_adapter_pick(c.url).name(), c.alone) << "no body: " << c.url;
  rule(all, "^/wiki/", true);
  for (const auto& c : cases) EXPECT_EQ(page_adapter_pick(c.url).name(), c.alone) << "other pages: " << c.url;
  // Shows that the path rule was really loaded; without this, the unchanged picks above would also
  // pass with a rule that was never read.
  EXPECT_EQ(page_adapter_pick("https://github.com/wiki/x").name(), "readability");
  platform::unset_env("ORAV_ROOT");
}

TEST(UrlExtract, PageShapeHelpers) {
  struct Html {
    std::string text;
    bool html;
  };
  // Leading white space and letter case do not matter, but the marker must be complete and come
  // first: "<htm" is too short, and "<html>" after a heading does not count.
  const std::vector<Html> html_cases = {
      {"  \n<!DOCTYPE html><html>", true}, {"<HTML lang=en>", true}, {"<!doctyp", false}, {"<html", true},
      {"# Title\n<html>", false},          {"<htm", false},
  };
  for (const auto& c : html_cases) EXPECT_EQ(body_looks_like_html(c.text), c.html) << c.text;

  struct Heading {
    std::string markdown;
    std::string title;
  };
  // The first heading wins whatever its level, so "## Second" beats the later "# First". Seven
  // marks or a missing space make no heading, and trailing blanks and the carriage return are cut
  // off.
  const std::vector<Heading> heading_cases = {
      {"intro\n## Second  \n# First", "Second"},
      {"####### seven\n#no space\n", ""},
      {"text only", ""},
      {"# A\r\nbody", "A"},
  };
  for (const auto& c : heading_cases) EXPECT_EQ(first_heading_text(c.markdown), c.title) << c.markdown;

  struct Twin {
    std::string url;
    std::string md;
    std::string mdx;
  };
  // The suffix goes on the path: the query "?y=1" is kept after it and the fragment "#top" is
  // dropped.
  const std::vector<Twin> twin_cases = {
      {"https://a.org/docs/guide/", "https://a.org/docs/guide.md", "https://a.org/docs/guide.mdx"},
      {"https://a.org/x?y=1#top", "https://a.org/x.md?y=1", "https://a.org/x.mdx?y=1"},
  };
  for (const auto& c : twin_cases) {
    const auto twins = markdown_twin_urls(c.url);
    // An ASSERT, because reading through an empty optional below would be undefined.
    ASSERT_TRUE(twins) << c.url;
    EXPECT_EQ(twins->first, c.md);
    EXPECT_EQ(twins->second, c.mdx);
  }
}

}  // namespace
}  // namespace varo::cli::convert
