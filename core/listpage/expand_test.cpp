/*
 * Runs list_expand against a scripted list page and checks the chosen book addresses, the terminal
 * text and the JSON line. Expansion bundles the site, the typed answer, the output stream and the
 * options, so a test sets the members first and then calls run(). A returned vector names the
 * books to import, an empty optional means there is nothing to import, and a thrown Error carries
 * the text for the user. The terminal text is collected in the err stream of the scripted site,
 * which the page reader writes to as well.
 */
#include "core/listpage/expand.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/listpage/list_fixture.h"

namespace varo::listpage {
namespace {

using namespace test;

// A list of four books, the third numbered 1084336, and one item that is no book.
struct Expansion {
  ScriptedSite site;
  std::istringstream in;
  std::ostringstream out;
  ExpandOptions options;
  bool terminal = false;

  // The film sits between the third and the fourth book, so positions count books and not items:
  // position 4 is book number 4 although it is the fifth item. The label "(5)" counts the film
  // too.
  explicit Expansion(const std::string& answer = "") : in(answer) {
    auto items = books(1, 2);
    items.push_back({"https://book.douban.com/subject/1084336/", "第三本"});
    items.push_back({"https://movie.douban.com/subject/5/", "电影"});
    items.push_back({"https://book.douban.com/subject/4/", "书 4"});
    site.pages[page_url("7")] = list_html(items, "", "书单", "(5)");
  }
  std::optional<std::vector<std::string>> run() {
    ExpandIo io;
    // The io structs hold plain pointers into this object, so they are built anew for the call and
    // must not outlive it.
    io.read = site.io();
    io.in = &in;
    io.out = &out;
    io.stdin_terminal = terminal;
    return list_expand(page_url("7"), options, io);
  }
  std::string err() const { return site.err.str(); }
};

std::string book(int n) { return "https://book.douban.com/subject/" + std::to_string(n) + "/"; }

TEST(ListExpandTest, ShowsTheListAndTakesEveryBookWithoutATerminal) {
  Expansion x;
  const auto got = x.run();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{book(1), book(2), book(1084336), book(4)}));
  // The whole text is compared, so the order of the messages is checked along with their wording.
  EXPECT_EQ(x.err(),
            "正在读列表（只读列表页，同一网站每页间隔 5 秒）…\n"
            "《书单》共 5 条，读出 4 本书：\n"
            "   1. 书 1\n   2. 书 2\n   3. 第三本\n   4. 书 4\n"
            "另有 1 条不是图书，不导入。\n"
            "开始逐本导入 4 本（一本一本取，同一网站间隔 5 秒）：\n"
            "   1. 书 1\n   2. 书 2\n   3. 第三本\n   4. 书 4\n");
  EXPECT_TRUE(x.out.str().empty());
}

TEST(ListExpandTest, ListOnlyPrintsTheJsonListAndConvertsNothing) {
  Expansion x;
  x.options.list_only = true;
  x.options.json = true;
  EXPECT_FALSE(x.run());
  const std::string line = x.out.str();
  // back() on an empty string is undefined, so the test has to end here if nothing was printed.
  ASSERT_FALSE(line.empty());
  // The prefix is compared on the raw line because parsing would lose the key order:
  // nlohmann::json sorts object keys itself. rfind with position 0 can match at the start only,
  // which makes the result 0 mean "begins with".
  EXPECT_EQ(line.back(), '\n');
  // Keys in ascending byte order.
  EXPECT_EQ(
      line.rfind("{\"entries\":[{\"in_library\":false,\"title\":\"书 1\",\"url\":\"" + book(1) + "\"}", 0),
      0u)
      << line;
  const auto j = nlohmann::json::parse(line);
  EXPECT_EQ(j["type"], "expand");
  EXPECT_EQ(j["list"], page_url("7"));
  EXPECT_EQ(j["title"], "书单");
  EXPECT_EQ(j["total"], 5);
  EXPECT_EQ(j["entries"].size(), 4u);
  // The film is the one item left out: 5 on the label, 4 entries, 1 skipped.
  EXPECT_EQ(j["skipped_other"], 1);
  EXPECT_EQ(j["truncated"], false);
  EXPECT_TRUE(j["stopped"].is_null());
  EXPECT_EQ(x.err().find("开始逐本导入"), std::string::npos);
}

TEST(ListExpandTest, SelectChoosesPositionsRangesAndBookNumbers) {
  // "3,1,3" gives books 1 and 3 once each in list order, whatever the order typed. 1084336 lies
  // far beyond the four positions and is matched as a book number. The ideographic and the
  // full-width comma separate like the ASCII one, and spaces around a number are ignored.
  struct Case {
    std::string select;
    std::vector<std::string> books;
    std::string notice;
  } cases[] = {
      {"3,1,3", {book(1), book(1084336)}, ""},
      {"2-4", {book(2), book(1084336), book(4)}, ""},
      {"1084336、1", {book(1), book(1084336)}, ""},
      {" 4 ，999999", {book(4)}, "列表里已经没有编号 999999 的书（可能刚被移出列表），跳过。\n"},
  };
  for (const auto& c : cases) {
    Expansion x;
    x.options.select = c.select;
    const auto got = x.run();
    ASSERT_TRUE(got) << c.select;
    EXPECT_EQ(*got, c.books) << c.select;
    if (!c.notice.empty()) {
      EXPECT_NE(x.err().find(c.notice), std::string::npos) << x.err();
    }
  }
  // When no named book is left the result is an empty optional and not an empty vector.
  Expansion gone;
  gone.options.select = "999999";
  EXPECT_FALSE(gone.run());
  EXPECT_NE(gone.err().find("点名的书都已在库里或已不在列表里，什么都没导入。\n"), std::string::npos);
}

TEST(ListExpandTest, BadSelectionsFailWithNothingImported) {
  // A range that leaves 1–4 is refused as a whole: "2-9" does not shrink to 2-4. This differs from
  // an unknown book number, which is skipped with a notice.
  struct Case {
    std::string select;
    std::string message;
  } cases[] = {
      {"5-3", "序号「5-3」超出 1–4；什么都没导入"},
      {"0", "序号「0」超出 1–4；什么都没导入"},
      {"2-9", "序号「2-9」超出 1–4；什么都没导入"},
      {"x", "认不出「x」：写序号，如 3,5 或 3-5；什么都没导入"},
      {"1-", "认不出「1-」：写序号，如 3,5 或 3-5；什么都没导入"},
      {" ,、", "--select 要写序号或详情页编号，如 1,3、2-5 或 1084336；什么都没导入"},
  };
  for (const auto& c : cases) {
    Expansion x;
    x.options.select = c.select;
    try {
      x.run();
      ADD_FAILURE() << "accepted " << c.select;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(ListExpandTest, TheTerminalPromptDropsCancelsOrKeeps) {
  // Numbers typed here are taken out, the reverse of --select: "2, 4" leaves positions 1 and 3.
  // Dropping all four ends like a cancel, with an empty optional but another notice.
  struct Case {
    std::string answer;
    std::optional<std::vector<std::string>> books;
    std::string notice;
  } cases[] = {
      {"\n", std::vector<std::string>{book(1), book(2), book(1084336), book(4)}, ""},
      {"2, 4\n", std::vector<std::string>{book(1), book(1084336)}, ""},
      {"No\n", std::nullopt, "已取消，什么都没导入。\n"},
      {"1-4\n", std::nullopt, "一本都没选，什么都没导入。\n"},
  };
  for (const auto& c : cases) {
    Expansion x(c.answer);
    x.terminal = true;
    EXPECT_EQ(x.run(), c.books) << c.answer;
    EXPECT_NE(
        x.err().find(
            "将导入 4 本（序号 1、2、3、4）。回车确认；要去掉几本就输入它们的序号（如 3,5）；输入 n 取消："),
        std::string::npos)
        << x.err();
    if (!c.notice.empty()) {
      EXPECT_NE(x.err().find(c.notice), std::string::npos) << x.err();
    }
  }
  // Book numbers are no positions at the prompt.
  Expansion x("1084336\n");
  x.terminal = true;
  EXPECT_THROW(x.run(), Error);
  // With --yes nobody is asked.
  Expansion yes("n\n");
  yes.terminal = true;
  yes.options.yes = true;
  EXPECT_TRUE(yes.run());
  EXPECT_EQ(yes.err().find("将导入"), std::string::npos);
}

TEST(ListExpandTest, TheSitesTextsReachTheTerminalWithoutControlCharacters) {
  Expansion x;
  // Without list_only one run gives both the terminal text and the JSON line, so the two can be
  // compared.
  x.options.json = true;
  // list_html inserts titles unescaped, so the HTML parser decodes these character references and
  // the real control characters reach the program.
  x.site.pages[page_url("7")] =
      list_html({{book(1), "甲&#27;[2J乙"}, {book(2), "&#x202E;gpj.exe"}}, "", "书单&#x9b;31m&#7;", "(2)");
  ASSERT_TRUE(x.run());
  EXPECT_EQ(x.err().find('\x1b'), std::string::npos) << x.err();
  EXPECT_EQ(x.err().find('\a'), std::string::npos) << x.err();
  EXPECT_EQ(x.err().find("\xc2\x9b"), std::string::npos) << x.err();
  EXPECT_EQ(x.err().find("\xe2\x80\xae"), std::string::npos) << x.err();
  // A removed character leaves a space: "甲 [2J乙" has one where the escape stood, and the second
  // row has two spaces, one after the number and one for the direction override.
  EXPECT_NE(x.err().find("   1. 甲 [2J乙\n   2.  gpj.exe\n"), std::string::npos) << x.err();
  // The JSON line keeps the texts as they are; JSON escapes them.
  const auto j = nlohmann::json::parse(x.out.str());
  EXPECT_EQ(j["entries"][0]["title"], "甲\x1b[2J乙");
}

TEST(ListExpandTest, AnEmptyOrBlockedListSaysWhy) {
  Expansion empty;
  empty.site.pages[page_url("7")] = list_html({{"https://movie.douban.com/subject/5/", "电影"}});
  EXPECT_FALSE(empty.run());
  EXPECT_NE(empty.err().find("《这个列表》读出 0 本书：\n"), std::string::npos) << empty.err();
  EXPECT_NE(empty.err().find("列表里没有可导入的图书。\n"), std::string::npos) << empty.err();

  Expansion truncated;
  truncated.site.pages = paged_list("7", 4, 2);
  // Page 2 would answer 403, but the maximum of 2 is reached on page 1, so the reading ends as
  // truncated and the block is never met.
  truncated.site.special[page_url("7", 2)] = []() -> FetchedText {
    throw Error::of(HttpStatusFailure{403, "HTTP 403"});
  };
  truncated.options.max_entries = 2;
  const auto got = truncated.run();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 2u);
  EXPECT_NE(truncated.err().find("列表后面还有，这次只读了前 2 本（一次最多 50 本）。\n"), std::string::npos)
      << truncated.err();

  Expansion later;
  later.site.pages = paged_list("7", 4, 2);
  later.site.special[page_url("7", 2)] = []() -> FetchedText {
    throw Error::of(HttpStatusFailure{403, "HTTP 403"});
  };
  // Here page 2 is requested and refused. The books of page 1 are still returned, and the message
  // names the page where reading stopped.
  ASSERT_TRUE(later.run());
  EXPECT_NE(later.err().find("读到第 2 页时网站回了 HTTP 403，停在这里，后面的没读。稍后可以再试。\n"),
            std::string::npos)
      << later.err();
}

}  // namespace
}  // namespace varo::listpage
