/*
 * Checks the Bitbucket and Weibo helpers and the raw-file functions against literal addresses,
 * content types and HTML. Where one function meets many forms of input, a table is walked and the
 * failing address is printed with the mismatch. The Bitbucket test then goes through adapter_pick,
 * to show that the chosen adapter gives the same raw link. The quoted-post test parses a small
 * page and checks author, body and time together.
 */
#include "core/web/adapter_pieces.h"

#include <gtest/gtest.h>

#include "core/web/site_adapter.h"

namespace varo {
namespace {

TEST(AdapterPieces, BitbucketSourceViewsBecomeRawLinks) {
  struct Case {
    std::string url;
    bool matches;
    std::optional<std::string> raw;
  };
  // The two functions are judged apart. bitbucket_raw_url goes by the path, so the example.org row
  // still yields a bitbucket.org link while bitbucket_matches says no: the host has to be asked
  // about separately. Nor does a match promise a raw link, as the two rows with true and no value
  // show.
  const std::vector<Case> cases = {
      {"https://bitbucket.org/team/repo/src/main/docs/guide/intro.md?at=main", true,
       "https://bitbucket.org/team/repo/raw/main/docs/guide/intro.md"},
      {"https://Bitbucket.org/team/repo/src/4f2a9c1/setup.py", true,
       "https://bitbucket.org/team/repo/raw/4f2a9c1/setup.py"},
      {"https://bitbucket.org/team/repo", false, std::nullopt},
      {"https://bitbucket.org/team/repo/src/", true, std::nullopt},     // nothing after /src/
      {"https://bitbucket.org/team/src/main/a.c", true, std::nullopt},  // no repository part
      {"https://example.org/team/repo/src/main/a.c", false, "https://bitbucket.org/team/repo/raw/main/a.c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bitbucket_matches(c.url), c.matches) << c.url;
    EXPECT_EQ(bitbucket_raw_url(c.url), c.raw) << c.url;
  }
  // The adapter asks for the raw file only for source views of its own host.
  const SiteAdapter& a = adapter_pick("https://bitbucket.org/team/repo/src/main/a.c");
  EXPECT_EQ(a.name(), "bitbucket");
  EXPECT_EQ(a.api_url("https://bitbucket.org/team/repo/src/main/a.c"),
            "https://bitbucket.org/team/repo/raw/main/a.c");
  EXPECT_EQ(a.api_url("https://bitbucket.org/team/repo"), std::nullopt);
  EXPECT_EQ(adapter_pick("https://github.com/o/r/src/x").api_url("https://github.com/o/r/src/x"),
            std::nullopt);
}

TEST(AdapterPieces, RawFilesReadAsPages) {
  // A missing type counts as a raw file; the two HTML types do not.
  EXPECT_TRUE(raw_file_answer("text/plain; charset=utf-8"));
  EXPECT_TRUE(raw_file_answer(""));
  EXPECT_FALSE(raw_file_answer("text/html"));
  EXPECT_FALSE(raw_file_answer("application/xhtml+xml"));
  // The extension is matched whatever its case, and Markdown passes through without heading or
  // fence.
  EXPECT_EQ(raw_file_markdown("https://bitbucket.org/t/r/raw/main/README.MD", "# Guide\n"), "# Guide\n");
  // The heading is the last path segment, the fence label the extension. This body lacks a final
  // newline, so one is added before the closing fence; the Makefile body below has its own and
  // gets no second.
  EXPECT_EQ(raw_file_markdown("https://bitbucket.org/t/r/raw/main/src/a.py", "print(1)"),
            "# a.py\n\n```py\nprint(1)\n```\n");
  // A file that holds a fence of its own is not cut short by it.
  EXPECT_EQ(raw_file_markdown("https://bitbucket.org/t/r/raw/main/notes.txt", "x\n````\ny\n"),
            "# notes.txt\n\n`````txt\nx\n````\ny\n`````\n");
  EXPECT_EQ(raw_file_markdown("https://bitbucket.org/t/r/raw/main/Makefile", "all:\n"),
            "# Makefile\n\n```\nall:\n```\n");
}

TEST(AdapterPieces, WeiboUserLinks) {
  struct Case {
    std::optional<std::string> href;
    std::optional<std::string> id;
  };
  // A lone segment passes as a handle, but not detail, status or u. After /u/ the rest must be a
  // number, so 12a fails.
  const std::vector<Case> cases = {
      {"/u/1234567890", "1234567890"},
      {"https://weibo.com/u/42", "42"},
      {"//www.weibo.com/some_name", "some_name"},
      {"https://weibo.com/some_name?refer=x", "some_name"},
      {"/detail", std::nullopt},
      {"/status", std::nullopt},
      {"/u", std::nullopt},
      {"/u/12a", std::nullopt},
      {"/a/b/c", std::nullopt},
      {"/名字", std::nullopt},
      {"https://example.com/u/42", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(weibo_user_id(c.href), c.id) << c.href.value_or("(none)");
}

TEST(AdapterPieces, WeiboQuotedPost) {
  // The first card has no author link and the second an author name of blanks, so the third is
  // taken; the fourth, though complete, comes too late.
  const meta::HtmlDoc doc(R"HTML(<html><body>
    <div class="card"><div class="text">no author link here</div></div>
    <div class="card"><div class="text"><a usercard="">  </a><span class="_colon_">:</span>empty name</div></div>
    <div class="card">
      <div class="text"><a usercard="id=1" href="javascript:void(0)">  小王 </a><span class="a_colon_b">：</span>
        今天<br>读了 <a href="https://example.com/p">一篇文章</a><img alt="[笑]"><span class="expand">展开</span> &amp; 笔记
      </div>
      <div class="info"><span>24-03-05</span> <span>09:07</span> 来自 网页</div>
    </div>
    <div class="card"><div class="text"><a usercard="77" href="/u/88">后一个</a><span class="_colon_">:</span>x</div></div>
  </body></html>)HTML");
  const auto post = weibo_quoted_post(doc.select(".card"));
  ASSERT_TRUE(post);
  EXPECT_EQ(post->author_name, "小王");
  EXPECT_EQ(post->author_id, std::nullopt);  // neither the link nor "id=1" names a user
  // The body begins with the colon element itself, so the colon stays. The br becomes a newline,
  // the picture its alt text, the expand label is dropped and the entity is decoded.
  EXPECT_EQ(post->text, "：\n        今天\n读了 一篇文章[笑] & 笔记");
  EXPECT_EQ(post->html,
            "：\n        今天<br>读了 <a href=\"https://example.com/p\">一篇文章</a>[笑] &amp; 笔记");
  EXPECT_EQ(post->time, "2024-03-05 09:07");

  // The href names no user here, so the id comes from the digits in usercard.
  const meta::HtmlDoc numeric(
      R"(<div class="c"><div class="text"><a usercard="5566" href="javascript:;">甲</a>正文</div></div>)");
  const auto by_card = weibo_quoted_post(numeric.select(".c"));
  ASSERT_TRUE(by_card);
  EXPECT_EQ(by_card->author_id, "5566");
  EXPECT_EQ(by_card->text, "");  // no colon element: nothing of the text is the quoted body
  EXPECT_EQ(by_card->time, std::nullopt);
  EXPECT_FALSE(weibo_quoted_post(doc.select(".nothing")));
}

TEST(AdapterPieces, WeiboTimes) {
  EXPECT_EQ(weibo_time_read(" 2023-11-30 23:59 来自"), "2023-11-30 23:59");
  // A two-digit year is always counted from 2000, so 99 is 2099 and not 1999.
  EXPECT_EQ(weibo_time_read("99-01-02 03:04"), "2099-01-02 03:04");
  EXPECT_EQ(weibo_time_read("昨天 12:00"), std::nullopt);
}

}  // namespace
}  // namespace varo
