/*
 * Checks the parser on single pages and list_read on scripted multi-page lists. ScriptedSite
 * answers the requests and records addresses and agents, while its fake clock records the waits.
 * The cases cover the limits, duplicates and foreign next links, blocks on the first and on later
 * pages, and input that is refused before anything is fetched. paged_list numbers its books from 1
 * without gaps, so the expected entries follow from the position alone.
 */
#include "core/listpage/reader.h"

#include <gtest/gtest.h>

#include "core/listpage/list_fixture.h"

namespace varo::listpage {
namespace {

using namespace test;

// A failure that is no HTTP status itself, used to wrap one as its cause.
struct Retried {
  std::string message() const { return "重试后仍失败"; }
};

TEST(ListPageParseTest, ReadsTitleCountBooksAndNextPage) {
  // Two of the five items are books: number 11 gains https and the final slash, and number 14
  // takes its scheme from the page. The film, the item without a link and the link that resolves
  // to the main host make up the three skipped.
  const std::string html = list_html(
      {
          {"http://book.douban.com/subject/11", "  红楼梦\n\t（全两册） "},
          {"https://movie.douban.com/subject/12/", "电影"},
          {"", ""},
          {"/subject/13/", "主站上的链接"},
          {"//book.douban.com/subject/14/", "协议相对"},
      },
      "?start=25", "  我的 \n 书单 ", "(120)");
  const ListPage page = list_page_parse(html, page_url("7"), ListSite{});
  EXPECT_EQ(page.title, "我的 书单");
  EXPECT_EQ(page.total, 120u);
  ASSERT_EQ(page.books.size(), 2u);
  EXPECT_EQ(page.books[0].url, "https://book.douban.com/subject/11/");
  EXPECT_EQ(page.books[0].title, "红楼梦 （全两册）");
  EXPECT_EQ(page.books[1].url, "https://book.douban.com/subject/14/");
  EXPECT_EQ(page.skipped_other, 3u);
  EXPECT_EQ(page.next, "https://www.douban.com/doulist/7/?start=25");

  // A count label without a number leaves the total unset and does not fail the page.
  const ListPage bare = list_page_parse(list_html({}, "", "", "共几条"), page_url("7"), ListSite{});
  EXPECT_FALSE(bare.title);
  EXPECT_FALSE(bare.total);
  EXPECT_FALSE(bare.next);
}

TEST(ListReadTest, LongListsStopAtTheMaximumOrTheTenthPage) {
  // With 25 a page, 25 + 25 meets the maximum at a page end, and the waiting next link makes it
  // truncated. With 30 a page, the 21st book of page 2 is the one that does not fit. The 50-book
  // list has no next link after page 2, so it is complete.
  struct Case {
    int books;
    int per_page;
    uint32_t max;
    size_t entries;
    bool truncated;
    size_t pages_fetched;
  } cases[] = {
      {120, 25, 50, 50, true, 2},  // the maximum reached with a further page waiting
      {120, 30, 50, 50, true, 2},  // the maximum reached inside a page
      {50, 25, 50, 50, false, 2},  // exactly the maximum, and the list ends there
      {11, 1, 50, 10, true, 10},   // an 11th page exists
      {3, 2, 2, 2, true, 1},       // a smaller maximum asked
  };
  for (const auto& c : cases) {
    ScriptedSite site;
    site.pages = paged_list("7", c.books, c.per_page);
    const ExpandedList got = list_read(page_url("7"), c.max, site.io());
    EXPECT_EQ(got.entries.size(), c.entries) << c.books << "/" << c.per_page;
    EXPECT_EQ(got.truncated, c.truncated) << c.books << "/" << c.per_page;
    EXPECT_EQ(site.fetched.size(), c.pages_fetched) << c.books << "/" << c.per_page;
    // The total comes from the label on the page, so it stays at 120 when 50 books were read.
    EXPECT_EQ(got.total, static_cast<uint64_t>(c.books));
    EXPECT_EQ(got.title, "豆列");
    EXPECT_FALSE(got.stopped);
    for (size_t i = 0; i < got.entries.size(); ++i)
      EXPECT_EQ(got.entries[i].url, "https://book.douban.com/subject/" + std::to_string(i + 1) + "/");
  }
}

TEST(ListReadTest, PagesAreCanonicalPacedAndCarryTheCrawlerAgent) {
  // Two pages of two books, of which the second is replaced: it repeats book 1, adds book 3 and
  // links on to list 8.
  ScriptedSite site;
  site.pages = paged_list("7", 4, 2);
  // A book seen on an earlier page is listed once; a link to another list is not followed.
  site.pages[page_url("7", 2)] = list_html(
      {{"https://book.douban.com/subject/1/", "again"}, {"https://book.douban.com/subject/3/", "三"}},
      "https://www.douban.com/doulist/8/");
  // The http scheme, the missing slash and the start value are all dropped; the first request goes
  // to the plain https address.
  const ExpandedList got = list_read("http://www.douban.com/doulist/7?start=50", 50, site.io());
  EXPECT_EQ(got.list_id, "7");
  EXPECT_EQ(site.fetched, (std::vector<std::string>{page_url("7"), page_url("7", 2)}));
  ASSERT_EQ(got.entries.size(), 3u);
  EXPECT_EQ(got.entries[2].url, "https://book.douban.com/subject/3/");
  // A next link to another list counts as the end of this one, not as more to read.
  EXPECT_FALSE(got.truncated);
  // The second page waited for the site's 5 s slot.
  EXPECT_EQ(site.clock.sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(5000)});
  // The agents include the one sent for robots.txt, so that request is checked too.
  for (const auto& ua : site.agents) EXPECT_EQ(ua, crawler_user_agent());
  EXPECT_EQ(site.err.str(), "正在读列表（只读列表页，同一网站每页间隔 5 秒）…\n");
}

TEST(ListReadTest, BlocksEndTheReadingOrFailTheFirstPage) {
  // With two books a page, the third page starts at 4.
  const std::string p1 = page_url("7"), p2 = page_url("7", 2), p3 = page_url("7", 4);
  // The status is captured by value because the returned function runs long after this call has
  // ended.
  auto status = [](int s) { return [s]() -> FetchedText { throw Error::of(HttpStatusFailure{s, "HTTP"}); }; };
  // A failure of another kind whose cause is the status.
  auto inner = [](int s) {
    return [s]() -> FetchedText { throw Error::of(Retried{}, Error::of(HttpStatusFailure{s, "HTTP"})); };
  };
  // A case sets either `error` or `stop`: a first page that fails gives no list, while a block on
  // a later page gives a partial one.
  struct Case {
    std::string blocked_page;
    std::function<FetchedText()> answer;
    std::optional<std::string> error;  // the reading failed with this
    std::optional<ListStop> stop;
  } cases[] = {
      {p1, status(403), "豆瓣要求验证或拒绝了访问（网站回了 HTTP 403），没有展开。稍后再试", {}},
      {p1,
       [] {
         return FetchedText{"https://sec.douban.com/b?r=1", "<html>ok</html>"};
       },
       "豆瓣要求验证或拒绝了访问（网站要求验证），没有展开。稍后再试",
       {}},
      {p1,
       [] {
         return FetchedText{page_url("7"), "<title>Just a moment...</title>"};
       },
       "豆瓣要求验证或拒绝了访问（网站要求验证），没有展开。稍后再试",
       {}},
      {p1, status(404), "HTTP", {}},
      {p1, []() -> FetchedText { throw Error("连不上"); }, "连不上", {}},
      {p2, status(429), {}, ListStop{2, "网站回了 HTTP 429"}},
      {p2, inner(403), {}, ListStop{2, "网站拒绝了访问"}},
      {p3,
       [] {
         return FetchedText{"https://sec.douban.com/", ""};
       },
       {},
       ListStop{3, "网站要求验证"}},
  };
  for (const auto& c : cases) {
    ScriptedSite site;
    site.pages = paged_list("7", 6, 2);
    // Only this page is overridden, so the pages before it still deliver their books.
    site.special[c.blocked_page] = c.answer;
    if (c.error) {
      try {
        list_read(p1, 50, site.io());
        ADD_FAILURE() << "no failure for " << *c.error;
      } catch (const Error& e) {
        EXPECT_EQ(e.message(), *c.error);
      }
      continue;
    }
    const ExpandedList got = list_read(p1, 50, site.io());
    // Cases with an error have left the loop body above, so c.stop holds a value from here on.
    ASSERT_TRUE(got.stopped) << c.stop->reason;
    EXPECT_EQ(got.stopped->page, c.stop->page);
    EXPECT_EQ(got.stopped->reason, c.stop->reason);
    // What the pages before it gave stays.
    EXPECT_EQ(got.entries.size(), (c.stop->page - 1) * 2u);
    EXPECT_FALSE(got.truncated);
  }
}

TEST(ListReadTest, RefusesOtherAddressesBadMaximaAndForbiddenPages) {
  ScriptedSite site;
  site.pages = paged_list("7", 2, 2);
  // Gives the error text, or "(read)" when nothing was thrown, so refusals and success can be
  // compared alike.
  auto message_of = [&](const std::string& address, uint32_t max) {
    try {
      list_read(address, max, site.io());
    } catch (const Error& e) {
      return e.message();
    }
    return std::string("(read)");
  };
  EXPECT_EQ(message_of("https://book.douban.com/subject/1/", 50),
            "这个网址不是认得出的列表页。目前只认豆瓣豆列（https://www.douban.com/doulist/<编号>/）");
  EXPECT_EQ(message_of(page_url("7"), 0), "--expand-max 要在 1 到 50 之间（一次最多展开这么多本）");
  EXPECT_EQ(message_of(page_url("7"), 51), "--expand-max 要在 1 到 50 之间（一次最多展开这么多本）");
  // Address and maximum are checked before the first request, so nothing has been fetched yet.
  EXPECT_TRUE(site.fetched.empty());
  EXPECT_EQ(message_of(page_url("7"), 50), "(read)");
  // The successful read above has already looked up the rules of this host; without the reset the
  // new robots.txt would not be asked for.
  robots_cache_reset_for_tests();
  site.pages["https://www.douban.com/robots.txt"] = "User-agent: *\nDisallow: /doulist/\n";
  EXPECT_EQ(message_of(page_url("7"), 50),
            "该站点的 robots.txt "
            "不允许此页面被抓取（www.douban.com）。建议：请确认您拥有抓取权限，或选择其他公开页面");
  // The one page fetched belongs to the earlier successful read; the forbidden page was never
  // requested.
  EXPECT_EQ(site.fetched.size(), 1u);
}

}  // namespace
}  // namespace varo::listpage
