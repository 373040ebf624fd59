/*
 * Checks the forum adapter and the record setters on fixed strings, with no network involved. The
 * first test covers host matching and the metadata added after extraction, the second the
 * normalising and the first-value-wins rule of the setters, and the third runs `extract` over a
 * table of JSON and HTML pages. Records are passed through several calls in a row, so the order of
 * the calls inside a test matters.
 */
#include "core/web/forum_topic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varo {
namespace {

TEST(ForumTopic, AddressesAndTopicMetadata) {
  const ForumTopicAdapter adapter;
  EXPECT_EQ(adapter.name(), "v2ex");
  struct Case {
    const char* url;
    bool matches;
  };
  // Subdomains, upper case and a trailing dot in the host all match. The domain must begin at a
  // label boundary and end the host, so "notv2ex.com" and "v2ex.com.evil.org" do not.
  for (const Case& c : {Case{"https://www.v2ex.com/t/123", true}, Case{"https://V2EX.COM./t/1", true},
                        Case{"https://v2ex.com", true}, Case{"https://notv2ex.com/t/1", false},
                        Case{"https://v2ex.com.evil.org/t/1", false}, Case{"not an address", false}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(adapter.matches(c.url), c.matches);
  }
  // An empty domain setting matches nothing, rather than everything.
  EXPECT_FALSE(ForumTopicAdapter("").matches("https://v2ex.com/t/1"));

  BiblioDraft fresh;
  // The fragment is not part of the path, so a link to a single reply still counts as a topic.
  adapter.after_hook("https://www.v2ex.com/t/123#reply5", fresh);
  EXPECT_EQ(fresh.type, "forumPost");
  EXPECT_EQ(fresh.fields.at("container-title"), "V2EX");

  // Both values are already set, so the hook must leave them alone.
  BiblioDraft kept{"webpage", {{"container-title", "Elsewhere"}}};
  adapter.after_hook("https://v2ex.com/t/9", kept);
  EXPECT_EQ(kept.type, "webpage");
  EXPECT_EQ(kept.fields.at("container-title"), "Elsewhere");

  // A member page is on the same host but outside "/t/", so the record stays empty.
  BiblioDraft member;
  adapter.after_hook("https://v2ex.com/member/someone", member);
  EXPECT_TRUE(member.type.empty());
  EXPECT_TRUE(member.fields.empty());
}

TEST(ForumTopic, FieldSetters) {
  BiblioDraft r;
  // The refused name leaves the type empty, which is why "blogPost" can be set next; "forumPost"
  // then comes too late.
  meta_set_type(r, "noSuchType");
  EXPECT_TRUE(r.type.empty());
  meta_set_type(r, "blogPost");
  meta_set_type(r, "forumPost");
  EXPECT_EQ(r.type, "blogPost");

  // Each tag turns into a space and the runs are collapsed. The ">" in "2 > 1" survives, as only a
  // "<" opens a run.
  meta_set_field(r, "abstract", std::string("<p>First  <b>bold</b>\n line</p> 2 > 1"));
  EXPECT_EQ(r.fields.at("abstract"), "First bold line 2 > 1");
  meta_set_field(r, "abstract", std::string("replaced?"));
  EXPECT_EQ(r.fields.at("abstract"), "First bold line 2 > 1");
  // Neither blank text nor a missing value creates an entry, so the title set at the end of this
  // sequence is still accepted.
  meta_set_field(r, "title", std::string("  \n "));
  EXPECT_FALSE(r.fields.count("title"));
  meta_set_field(r, "title", std::nullopt);
  EXPECT_FALSE(r.fields.count("title"));
  // Fields other than the abstract keep their angle brackets; just the white space is changed.
  meta_set_field(r, "title", std::string("A\t\ttitle <kept>"));
  EXPECT_EQ(r.fields.at("title"), "A title <kept>");

  EXPECT_EQ(strip_tags("before <unclosed tag and the rest"), "before");
  // Cut on a character boundary: 20,000 bytes of a three-byte character.
  std::string long_text;
  while (long_text.size() < 20000) long_text += "长";
  // 16384 is 3 × 5461 + 1, so the last whole character ends at 16383.
  const auto abstract = meta_field_value("abstract", long_text);
  ASSERT_TRUE(abstract);
  EXPECT_EQ(abstract->size(), 16383u);
  // The smaller limit applies to other fields: 4096 is 3 × 1365 + 1, which gives 4095.
  const auto other = meta_field_value("note", long_text);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->size(), 4095u);
}

TEST(ForumTopic, Extraction) {
  const ForumTopicAdapter adapter;
  std::string many;
  // 45 replies exceed the limit of 30, and the second holds nothing but spaces, so one page tests
  // both the cap and the skipping.
  for (int i = 1; i <= 45; ++i)
    many += "<div class=\"cell\"><strong><a class=\"dark\">user" + std::to_string(i) +
            "</a></strong><div class=\"reply_content\">" + (i == 2 ? std::string("  ") : "reply " + std::to_string(i)) +
            "</div></div>";
  struct Case {
    const char* name;
    std::string page;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // The list case has "content" but no "content_rendered", hence its empty second value. The
  // `nullopt` of "topic page" is not an expectation: that case is checked separately in the loop.
  const std::vector<Case> cases = {
      {"json result", R"({"result": {"title": "T", "content_rendered": "<p>body</p>"}})",
       std::pair<std::string, std::string>{"T", "<p>body</p>"}},
      {"json list", R"( [{"title": "First", "content": "x"}, {"title": "Second"}])",
       std::pair<std::string, std::string>{"First", ""}},
      {"json without a title", R"({"result": {"content_rendered": "<p>body</p>"}})", std::nullopt},
      {"broken json", "{not json", std::nullopt},
      {"topic page",
       "<html><head><title>Tab</title><script>var x = '<h1>no</h1>';</script></head><body>"
       "<h1>Topic title</h1><div class=\"topic_content\"><p>The topic body.</p></div>" +
           many + "</body></html>",
       std::nullopt},
      {"short body, title only",
       "<html><body><h1>Only a title</h1><div class=\"topic_content\">tiny</div></body></html>",
       std::pair<std::string, std::string>{"Only a title", ""}},
      {"title from the page head", "<html><head><title> Head </title></head><body></body></html>",
       std::pair<std::string, std::string>{"Head", ""}},
      {"nothing", "<html><body><p>plain</p></body></html>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = adapter.extract(c.page);
    // The content is too long to spell out in the table, so its start, its last reply and the
    // absent ones are checked one by one.
    if (std::string(c.name) == "topic page") {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->first, "Topic title");
      const std::string& body = got->second;
      // The "<h1>" quoted in the script did not become the title, and user3 follows user1 with its
      // own text, which shows that names and replies stay paired after a skip.
      EXPECT_TRUE(body.starts_with("<p>The topic body.</p>\n<h2>回复</h2>\n<p><strong>user1</strong>: reply 1</p>\n"
                                   "<p><strong>user3</strong>: reply 3</p>\n"))
          << body;
      // The whitespace-only second reply is skipped but counts: 29 shown, the last being the 30th.
      EXPECT_NE(body.find("<p><strong>user30</strong>: reply 30</p>\n"), std::string::npos);
      EXPECT_EQ(body.find("user31"), std::string::npos);
      // The "<" is needed: plain "user2" would also be found in user20 to user29.
      EXPECT_EQ(body.find("user2<"), std::string::npos);
      continue;
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace varo
