// A book list given to the program: read from a stand-in site on this
// computer, shown, and its books converted one by one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "libs/platform/files.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::HttpStub;
using varo::testing::json_lines;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

StubResponse html(std::string body, int status = 200) {
  return {status, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
}

// The title here is also what the converted file is named after: "River Notes" becomes River
// Notes.md. The list shows other titles for the same books, so a check can tell the list's wording
// from the page's own.
std::string book_page(const std::string& title, const std::string& text) {
  return "<html><head><title>" + title + "</title></head><body><article><h1>" + title + "</h1><p>" + text +
         "</p><p>" + text + "</p></article></body></html>";
}

// A list of two books and a film, and the two book pages.
struct ListSite {
  // Declared before the stub so that it exists before the handler can read it and outlives the
  // stub. It is atomic because a test sets it while the stub may be answering.
  std::atomic<bool> blocked{false};
  // The handler holds this object's address, so a ListSite has to stay where it was constructed.
  HttpStub stub{[this](const StubRequest& r) {
    if (r.target == "/doulist/7/") {
      if (blocked) return html("no", 403);
      // The three entries differ on purpose: a relative link with a closing slash, a link to
      // another host that is no book, and a relative link without the slash.
      return html(
          "<html><body><h1>秋天读的书</h1>"
          "<div class=\"doulist-filter\"><a class=\"active\" href=\"#\">全部<span>(3)</span></a></div>"
          "<div class=\"doulist-item\"><div class=\"doulist-subject\"><div class=\"title\">"
          "<a href=\"/subject/101/\">河流 笔记</a></div></div></div>"
          "<div class=\"doulist-item\"><div class=\"doulist-subject\"><div class=\"title\">"
          "<a href=\"https://movie.example/subject/5/\">一部电影</a></div></div></div>"
          "<div class=\"doulist-item\"><div class=\"doulist-subject\"><div class=\"title\">"
          "<a href=\"/subject/102\">山林 笔记</a></div></div></div>"
          "</body></html>");
    }
    if (r.target == "/subject/101/")
      return html(book_page("River Notes", "Rivers carve valleys slowly over many thousands of years."));
    // Only the form with the closing slash is served, so the list's "/subject/102" has to be
    // completed before it is fetched, or the book gets the 404 below.
    if (r.target == "/subject/102/")
      return html(
          book_page("Forest Notes", "Forests hold water in their soil and release it through the year."));
    return html("missing", 404);
  }};
  std::string list() const { return stub.base_url() + "/doulist/7/"; }
  // Counts exact targets only; a request with a query or without the closing slash is not
  // included.
  size_t gets(const std::string& target) const {
    size_t n = 0;
    for (const auto& q : stub.requests()) n += q.method == "GET" && q.target == target;
    return n;
  }
};

varo::testing::VaroEnv list_env(const ListSite& site) {
  auto env = varo::testing::signed_in_env();
  // The stub listens on this computer, and fetching from loopback addresses has to be allowed for
  // that.
  env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  varo::testing::url_notice_accept(env);
  // Makes the stub's address count as the list site, so its /doulist/7/ is recognised as a list
  // page.
  env.env["VARO_LIST_SITE_BASE_URL"] = site.stub.base_url();
  return env;
}

TEST(ListPageEndToEnd, AListIsExpandedAndItsBooksConverted) {
  ListSite site;
  auto env = list_env(site);
  auto r = env.run({site.list(), "-o", "out/", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Numbers run over the books alone: the film is the second entry on the page, yet the third
  // entry is book 2. The counts add up as 3 entries = 2 books + 1 other.
  EXPECT_NE(r.err.find("《秋天读的书》共 3 条，读出 2 本书：\n   1. 河流 笔记\n   2. 山林 笔记\n"
                       "另有 1 条不是图书，不导入。\n"
                       "开始逐本导入 2 本（一本一本取，同一网站间隔 5 秒）："),
            std::string::npos)
      << r.err;
  auto lines = json_lines(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0]["type"], "expand");
  EXPECT_EQ(lines[0]["entries"][1]["url"], site.stub.base_url() + "/subject/102/");
  EXPECT_EQ(lines[0]["entries"][1]["in_library"], false);
  EXPECT_TRUE(fs::is_regular_file(env.work() / "out" / "River Notes.md")) << r.err;
  EXPECT_TRUE(fs::is_regular_file(env.work() / "out" / "Forest Notes.md")) << r.err;
  const std::string md = platform::read_file(env.work() / "out" / "Forest Notes.md");
  EXPECT_NE(md.find("release it through the year"), std::string::npos) << md;
  // The list page was asked for as the crawler.
  for (const auto& q : site.stub.requests())
    if (q.target == "/doulist/7/") {
      // rfind from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(q.headers.at("user-agent").rfind("varo-bot/1.2.6 (+", 0), 0u);
    }

  // `batch --expand … --list-only` only lists.
  auto listed = env.run({"batch", "--expand", site.list(), "--list-only", "-o", "out2/"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.err.find("读出 2 本书"), std::string::npos) << listed.err;
  EXPECT_EQ(listed.err.find("开始逐本导入"), std::string::npos) << listed.err;
  EXPECT_FALSE(fs::exists(env.work() / "out2"));
  // Still the one fetch of the converting run: listing does not open the book pages.
  EXPECT_EQ(site.gets("/subject/101/"), 1u);

  // `--expand-max` bounds the books read; a count outside 1 to 50 reads nothing.
  auto one = env.run({"batch", "--expand", site.list(), "--expand-max", "1", "--list-only", "--json"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  const auto one_list = json_lines(one.out);
  ASSERT_EQ(one_list.size(), 1u) << one.out;
  EXPECT_EQ(one_list[0]["entries"].size(), 1u) << one.out;
  // Two books with a limit of 1 leave one unread, which the event has to report.
  EXPECT_EQ(one_list[0]["truncated"], true) << one.out;
  // Taken after the runs that do read the list, so the comparison below sees only what the refused
  // counts add.
  const size_t list_reads = site.gets("/doulist/7/");
  for (const char* count : {"0", "51"}) {
    auto refused = env.run({"batch", "--expand", site.list(), "--expand-max", count, "--list-only"});
    EXPECT_NE(refused.exit_code, 0) << count;
    EXPECT_NE(refused.err.find("--expand-max 要在 1 到 50 之间（一次最多展开这么多本）"), std::string::npos)
        << refused.err;
  }
  EXPECT_EQ(site.gets("/doulist/7/"), list_reads);

  // `batch --expand` with something that is no list page.
  auto wrong = env.run({"batch", "--expand", site.stub.base_url() + "/subject/101/", "-o", "out3/"});
  // The address is on the list site itself, so the host alone does not make a list page.
  EXPECT_NE(wrong.exit_code, 0);
  EXPECT_NE(wrong.err.find("这个网址不是认得出的列表页。目前只认豆瓣豆列（" + site.stub.base_url() +
                           "/doulist/<编号>/）"),
            std::string::npos)
      << wrong.err;
}

// The runs share one environment and its library, and each builds on what the earlier ones landed,
// so their order matters.
TEST(ListPageEndToEnd, BooksInTheLibraryAreMarkedAndABlockedListFails) {
  ListSite site;
  auto env = list_env(site);
  // Without -o the result lands in the library. Number 2 is the second book, /subject/102/, not
  // the second entry on the page.
  auto first = env.run({site.list(), "--select", "2"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(site.gets("/subject/101/"), 0u);
  EXPECT_EQ(site.gets("/subject/102/"), 1u);

  auto listed = env.run({site.list(), "--list-only", "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto lines = json_lines(listed.out);
  ASSERT_EQ(lines.size(), 1u) << listed.out;
  EXPECT_EQ(lines[0]["entries"][0]["in_library"], false);
  EXPECT_EQ(lines[0]["entries"][1]["in_library"], true);
  EXPECT_NE(listed.err.find("   2. 山林 笔记  （已在库里）\n"), std::string::npos) << listed.err;

  // Only the book not yet held is converted.
  auto rest = env.run({site.list()});
  ASSERT_EQ(rest.exit_code, 0) << rest.err;
  EXPECT_NE(rest.err.find("开始逐本导入 1 本"), std::string::npos) << rest.err;
  // Up from 0, while the held book below stays at the 1 fetch of the first run.
  EXPECT_EQ(site.gets("/subject/101/"), 1u);
  EXPECT_EQ(site.gets("/subject/102/"), 1u);
  auto none = env.run({site.list()});
  // Nothing left to import is a success, not a failure.
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_NE(none.err.find("列出的书都已在库里，不用再导入（要重新取、原地更新，加 --refresh）。"),
            std::string::npos)
      << none.err;

  // Results going to a folder are not compared with the library.
  auto elsewhere = env.run({site.list(), "--list-only", "--json", "-o", "out/"});
  // The library still holds book 2, but with an output folder given no library root is passed to
  // the list reader, so nothing is marked.
  ASSERT_EQ(elsewhere.exit_code, 0) << elsewhere.err;
  EXPECT_EQ(json_lines(elsewhere.out).at(0)["entries"][1]["in_library"], false);
  // `--refresh` takes a held book again, still marked as held.
  auto refreshed = env.run({site.list(), "--refresh", "--select", "2"});
  ASSERT_EQ(refreshed.exit_code, 0) << refreshed.err;
  EXPECT_NE(refreshed.err.find("（已在库里）"), std::string::npos) << refreshed.err;
  // One fetch from the first run and one from this refresh; the runs between added none.
  EXPECT_EQ(site.gets("/subject/102/"), 2u);

  // Only the list page answers 403 from here on, and the flag is never cleared, so this run comes
  // last.
  site.blocked = true;
  auto blocked = env.run({site.list(), "-o", "out/"});
  EXPECT_NE(blocked.exit_code, 0);
  EXPECT_NE(blocked.err.find("豆瓣要求验证或拒绝了访问（网站回了 HTTP 403），没有展开。稍后再试"),
            std::string::npos)
      << blocked.err;
}

}  // namespace
