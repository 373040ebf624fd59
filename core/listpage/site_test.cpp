/*
 * Checks how addresses on a list site are read: douban_doulist_id takes the number out of a list
 * address, list_page_recognise answers yes or no for the same address, and douban_subject_url
 * brings a book link into one fixed form. The two tables run against a default ListSite; the last
 * test uses a site built by list_site_at.
 */
#include "core/listpage/site.h"

#include <gtest/gtest.h>

namespace varo::listpage {
namespace {

TEST(ListSiteTest, ListAddressesGiveTheirNumber) {
  // An empty id means the address is not a list. The host has to be the www one, in either letter
  // case, while doubled slashes, a query and a fragment do not matter.
  struct Case {
    const char* address;
    std::optional<std::string> id;
  } cases[] = {
      {"https://www.douban.com/doulist/1234/", "1234"},
      {"http://www.douban.com/doulist/1234", "1234"},
      {"https://WWW.DOUBAN.COM//doulist//1234/?start=25#x", "1234"},
      {"https://www.douban.com/doulist/1234/more", std::nullopt},
      {"https://www.douban.com/doulist/12a4/", std::nullopt},
      {"https://www.douban.com/doulist/", std::nullopt},
      {"https://douban.com/doulist/1234/", std::nullopt},
      {"https://book.douban.com/doulist/1234/", std::nullopt},
      {"ftp://www.douban.com/doulist/1234/", std::nullopt},
      {"www.douban.com/doulist/1234/", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(douban_doulist_id(c.address, ListSite{}), c.id) << c.address;
    EXPECT_EQ(list_page_recognise(c.address, ListSite{}), c.id.has_value()) << c.address;
  }
}

// The link's own scheme is not kept: http and ftp links come back as https with one closing slash,
// so links to the same book compare equal as strings.
TEST(ListSiteTest, BookLinksTakeOneCanonicalForm) {
  struct Case {
    const char* link;
    std::optional<std::string> book;
  } cases[] = {
      {"http://book.douban.com/subject/1084336", "https://book.douban.com/subject/1084336/"},
      {"https://book.douban.com//subject/1084336//", "https://book.douban.com/subject/1084336/"},
      {"https://book.douban.com/subject/1084336/?from=list#top", "https://book.douban.com/subject/1084336/"},
      {"ftp://book.douban.com/subject/7/", "https://book.douban.com/subject/7/"},
      {"https://movie.douban.com/subject/7/", std::nullopt},
      {"https://book.douban.com/subject/7/reviews", std::nullopt},
      {"https://book.douban.com/review/7/", std::nullopt},
      {"/subject/7/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(douban_subject_url(c.link, ListSite{}), c.book) << c.link;
}

TEST(ListSiteTest, AStandInBaseHoldsBothHostsOnItsPort) {
  auto site = list_site_at("http://127.0.0.1:8080");
  ASSERT_TRUE(site);
  EXPECT_EQ(douban_doulist_id("http://127.0.0.1:8080/doulist/5/", *site), "5");
  // The port is part of the match: 9090 is turned down by a site built on 8080.
  EXPECT_FALSE(douban_doulist_id("http://127.0.0.1:9090/doulist/5/", *site));
  EXPECT_EQ(douban_subject_url("http://127.0.0.1:8080/subject/9", *site), "http://127.0.0.1:8080/subject/9/");
  EXPECT_EQ(list_address_pattern(*site), "http://127.0.0.1:8080/doulist/<编号>/");
  EXPECT_EQ(list_address_pattern(ListSite{}), "https://www.douban.com/doulist/<编号>/");
  EXPECT_FALSE(list_site_at("not a base"));
}

}  // namespace
}  // namespace varo::listpage
