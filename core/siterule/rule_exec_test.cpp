/*
 * Runs rule texts written in the tests through compiling, matching, execution and assembly, using
 * HTML strings held in memory. Two helpers carry the early tests: one compiles a text or records a
 * failure, the other wraps the steps of a single field in a small complete rule and returns the
 * values taken. Later tests build whole rules to check detection order, the fallback type, host
 * and path matching, and which rule is locked when several are tried. The last ones cover the
 * built-in table and the conversion of a page to Markdown, with its refusals and size limit.
 */
#include "core/siterule/rule_exec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/siterule/page_convert.h"
#include "libs/platform/clock.h"

namespace varo::siterule {
namespace {

// A refused text records a non-fatal failure and yields null, so callers must check the pointer
// before use. The streamed std::get is evaluated only when the expectation fails, which is exactly
// when the variant holds the problem text.
CompiledRulePtr compile(const std::string& text, const std::string& name = "ex") {
  auto c = site_rule_compile(name, text, true);
  EXPECT_TRUE(std::holds_alternative<CompiledRulePtr>(c)) << std::get<std::string>(c);
  return std::holds_alternative<CompiledRulePtr>(c) ? std::get<CompiledRulePtr>(c) : nullptr;
}

// The same facts appear with different values on purpose for the assertions: the h1 says 书名 while
// JSON-LD says 书名 JSON, and the info block names 人民出版社 while JSON-LD names 某出版社. The result
// therefore shows which source a step read, so keep these values distinct when editing the page.
const char* kPage = R"html(<!doctype html><html><head>
<title>页面标题 - 某社</title>
<meta name="author" content="张三，李四等">
<meta property="og:type" content="book">
<meta name="keywords" content="a; b;  ; c">
<script type="application/ld+json">{"@context":"https://schema.org","@type":"Book","name":"书名 JSON",
 "publisher":{"@type":"Organization","name":"某出版社"},"isbn":"9787111111111"}</script>
</head><body>
<h1 class="t">书名</h1>
<div id="info"><span>出版社:</span> 人民出版社<br><p>页数：320</p><p><b>定价</b></p><p>￥58.00</p></div>
<h2>内容简介</h2><div class="intro"><p>第一段。</p><p>第二段。</p><aside>广告</aside></div>
<a class="pdf" href="/a.pdf">PDF</a>
<ul class="tags"><li>x</li><li>y</li></ul>
</body></html>)html";

// Holds only top-level keys, so it has to come before the first table header; a key written after
// a header would belong to that table. Its id equals the default name in compile().
const std::string kHead =
    "schema = \"varo.siterule/2\"\nid = \"ex\"\nlabel = \"Ex\"\nmatch = { hosts = [\"example.org\"], path = "
    "\"^/book/\" }\n";

// A rule that takes no title yields no item, so steps for another field are added below a fixed h1
// title. For "title" itself the steps replace that line in a second rule, because one table cannot
// define a key twice. A title that takes nothing returns an empty list quietly, while a missing
// item for another field is a test failure.
std::vector<std::string> field(const std::string& steps, const std::string& name = "title") {
  auto rule = compile(kHead + "[[detect]]\ntype = \"book\"\n[item.book]\ntitle = [{ css = \"h1\" }]\n" +
                      (name == "title" ? "" : name + " = " + steps + "\n"));
  if (!rule) return {};
  // RulePage keeps a reference to the tags, so they need a named variable that outlives the page;
  // a temporary would leave it dangling.
  auto tags = meta::html_meta_tags(kPage);
  RulePage page(tags);
  if (name == "title") {
    auto c = compile(kHead + "[[detect]]\ntype = \"book\"\n[item.book]\ntitle = " + steps + "\n");
    if (!c) return {};
    auto got = site_rule_run(*c, page);
    if (std::holds_alternative<std::string>(got)) return {};
    return std::get<RuleItem>(got).capture.fields["title"];
  }
  auto got = site_rule_run(*rule, page);
  if (auto* why = std::get_if<std::string>(&got)) {
    ADD_FAILURE() << *why;
    return {};
  }
  // Indexing instead of at() gives an empty list for an absent key, so a field without values
  // compares equal to {}.
  return std::get<RuleItem>(got).capture.fields[name];
}

TEST(SiteRuleExecutor, StepsTakeValuesFromThePage) {
  struct Case {
    const char* name;
    std::string field, steps;
    std::vector<std::string> want;
  };
  // Worked values: "张三，李四等" splits into 张三 and 李四等, then strip_last cuts 等 from the last piece.
  // "a; b;  ; c" splits into a, b, a blank and c; the blank vanishes and drop removes b, leaving a
  // and c. The four backslashes in the 页数 case become two in the rule text and one in the
  // expression. Info labels are given without their colon, whether the page writes ":" or "：".
  const Case cases[] = {
      {"css text", "title", "[{ css = \"h1.t\" }]", {"书名"}},
      {"first step without value falls through",
       "title",
       "[{ css = \"h5\" }, { jsonld = \"name\" }]",
       {"书名 JSON"}},
      {"jsonld path through an object", "publisher", "[{ jsonld = \"publisher.name\" }]", {"某出版社"}},
      {"meta with split, strip_last",
       "author",
       "[{ meta = \"author\", split = \"，\", strip_last = [\"等\"] }]",
       {"张三", "李四"}},
      {"split with drop", "keyword", "[{ meta = \"keywords\", split = \";\", drop = [\"b\"] }]", {"a", "c"}},
      {"info label followed by its value",
       "publisher",
       "[{ info = \"出版社\", within = \"#info\" }]",
       {"人民出版社"}},
      {"info with a regular expression",
       "number-of-pages",
       "[{ info = [\"页数\"], re = \"(\\\\d+)\" }]",
       {"320"}},
      {"attr of an element", "URL", "[{ css = \"a.pdf\", attr = \"href\" }]", {"/a.pdf"}},
      {"all matches", "keyword", "[{ css = \".tags li\", all = true }]", {"x", "y"}},
      {"only the first without all", "keyword", "[{ css = \".tags li\" }]", {"x"}},
      {"re without a match drops the value", "keyword", "[{ css = \".tags li\", re = \"^z\" }]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(field(c.steps, c.field), c.want) << c.name;
}

TEST(SiteRuleExecutor, DetectionSectionsAndRecognition) {
  // The page has no .doi element, so the first entry fails, and the second holds because both
  // parts of its "all" do. The webpage entry has no condition and serves as the fallback.
  auto rule = compile(kHead +
                      "[[detect]]\ntype = \"journalArticle\"\nwhen = { css_exists = \".doi\" }\n"
                      "[[detect]]\ntype = \"book\"\nwhen = { all = [{ meta_equals = { name = \"og:type\", "
                      "value = \"book\" } }, "
                      "{ jsonld_type = \"Book\" }] }\n"
                      "[[detect]]\ntype = \"webpage\"\nfallback = true\n"
                      "[item.journalArticle]\ntitle = [{ css = \"h1\" }]\n"
                      "[item.book]\ntitle = [{ css = \"h1\" }]\n"
                      "[item.book.price]\nraw = [{ after_heading = \"定价\", css = \"p\" }]\n"
                      "[item.webpage]\ntitle = [{ css = \"h1\" }]\n"
                      "[[sections]]\nkey = \"abstract\"\nfield = \"abstract\"\n"
                      "from = [{ after_heading = \"内容简介\", css = \"div\", remove = [\"aside\"] }]\n");
  ASSERT_TRUE(rule);
  auto tags = meta::html_meta_tags(kPage);
  RulePage page(tags);
  auto got = site_rule_run(*rule, page);
  ASSERT_TRUE(std::holds_alternative<RuleItem>(got)) << std::get<std::string>(got);
  const auto& item = std::get<RuleItem>(got);
  EXPECT_EQ(item.type, "book");
  EXPECT_FALSE(item.fallback);
  EXPECT_EQ(item.sections.at("abstract"), "第一段。\n\n第二段。");
  // The section names a field, so its text is also captured as that field's single value.
  EXPECT_EQ(item.capture.fields.at("abstract"), std::vector<std::string>{"第一段。\n\n第二段。"});
  // The price heading is a <b>, not a heading: nothing is taken for it.
  EXPECT_FALSE(item.capture.structs.count("price"));

  auto plain_tags = meta::html_meta_tags("<html><body><h1>T</h1></body></html>");
  RulePage plain(plain_tags);
  auto fallback = site_rule_run(*rule, plain);
  ASSERT_TRUE(std::holds_alternative<RuleItem>(fallback));
  EXPECT_EQ(std::get<RuleItem>(fallback).type, "webpage");
  EXPECT_TRUE(std::get<RuleItem>(fallback).fallback);

  // Without an h1 even the fallback type has no title, so the run returns its reason instead of an
  // item.
  auto empty_tags = meta::html_meta_tags("<html><body><p>x</p></body></html>");
  RulePage empty(empty_tags);
  auto none = site_rule_run(*rule, empty);
  ASSERT_TRUE(std::holds_alternative<std::string>(none));
  EXPECT_EQ(std::get<std::string>(none), "没取到 title");
}

TEST(SiteRuleExecutor, MatchingByHostAndPath) {
  auto rule = compile(kHead + "[[detect]]\ntype = \"book\"\n[item.book]\ntitle = [{ css = \"h1\" }]\n");
  ASSERT_TRUE(rule);
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org/book/1", true},     {"https://www.example.org/book/1", true},
      {"https://EXAMPLE.org./book/1", true},    {"https://example.org/news/1", false},
      {"https://badexample.org/book/1", false}, {"https://example.org.evil.com/book/1", false},
      {"https://example.org/x/book/1", false},
  };
  // The parse result is dereferenced unchecked, so an added address must be one that url_parse
  // accepts.
  for (const auto& [url, want] : cases)
    EXPECT_EQ(site_rule_matches_url(*rule, *items::url_parse(url)), want) << url;
}

TEST(SiteRuleExecutor, ApplyTriesInOrderAndLocksTheFirstItem) {
  auto other = compile(
      "schema = \"varo.siterule/2\"\nid = \"other\"\nlabel = \"O\"\nmatch = { hosts = [\"other.org\"] }\n"
      "[[detect]]\ntype = \"book\"\n[item.book]\ntitle = [{ css = \"h1\" }]\n",
      "other");
  // Matches the host and sets no path, but the page has no h6, so it is tried and gives NoItem
  // rather than NotMatched.
  auto empty = compile(
      "schema = \"varo.siterule/2\"\nid = \"empty\"\nlabel = \"E\"\nmatch = { hosts = [\"example.org\"] }\n"
      "[[detect]]\ntype = \"book\"\n[item.book]\ntitle = [{ css = \"h6\" }]\n",
      "empty");
  auto good = compile(kHead +
                      "[[detect]]\ntype = \"book\"\n[item.book]\ntitle = [{ css = \"h1\" }]\n"
                      "publisher = [{ jsonld = \"publisher.name\" }]\n[merge]\ntitle = \"site_only\"\n");
  ASSERT_TRUE(other && empty && good);
  auto tags = meta::html_meta_tags(kPage);
  auto url = *items::url_parse("https://example.org/book/1");
  auto r = site_rule_apply({other, empty, good}, tags, url);
  ASSERT_EQ(r.tried.size(), 3u);
  EXPECT_EQ(r.tried[0], (std::pair<std::string, RuleOutcome>{"other", RuleOutcome::NotMatched}));
  EXPECT_EQ(r.tried[1], (std::pair<std::string, RuleOutcome>{"empty", RuleOutcome::NoItem}));
  EXPECT_EQ(r.tried[2], (std::pair<std::string, RuleOutcome>{"ex", RuleOutcome::Produced}));
  EXPECT_EQ(r.locked, "ex");
  EXPECT_EQ(r.detected_type, "book");
  auto item = site_item_assemble(tags, url, r);
  EXPECT_EQ(item.meta.item_type, "book");
  // The page's own title, 页面标题 - 某社, must not appear here, as the rule's merge entry marks title
  // "site_only".
  EXPECT_EQ(assembled_field_texts(item, "title"), std::vector<std::string>{"书名"});
  EXPECT_EQ(assembled_field_texts(item, "publisher"), std::vector<std::string>{"某出版社"});
  EXPECT_EQ(assembled_field_texts(item, "type"), std::vector<std::string>{"book"});
}

TEST(SiteRuleExecutor, CompileRefusesAnInvalidRule) {
  auto c = site_rule_compile("ex", kHead + "[[detect]]\ntype = \"Book\"\n", true);
  ASSERT_TRUE(std::holds_alternative<std::string>(c));
  EXPECT_NE(std::get<std::string>(c).find("detect[0].type：「Book」"), std::string::npos);
  // rfind with position 0 tests for a prefix: the result is 0 only if the message starts with that
  // text.
  EXPECT_EQ(std::get<std::string>(site_rule_compile("ex", "schema = ", true)).rfind("读不了：", 0), 0u);
}

TEST(SiteRuleBuiltins, EveryBuiltinRuleIsValidAndCompiled) {
  // The compiled list holds only valid rules, so a built-in that fails to compile makes it shorter
  // than the table.
  EXPECT_EQ(builtin_site_rules().size(), builtin_rule_table().size());
  // The strict comparison of neighbours checks the id order and also rules out duplicate ids.
  for (size_t i = 1; i < builtin_rule_table().size(); ++i)
    EXPECT_LT(builtin_rule_table()[i - 1].first, builtin_rule_table()[i].first);
  EXPECT_EQ(builtin_rule_label("bbc"), "BBC");
}

TEST(ClipPageConvert, RuleBodyOrRefusal) {
  auto rule = compile(kHead +
                      "[[detect]]\ntype = \"book\"\n[item.book]\ntitle = [{ css = \"h1\" }]\n"
                      "[[sections]]\nkey = \"body\"\nfrom = [{ css = \".intro\", remove = [\"aside\"] }]\n");
  ASSERT_TRUE(rule);
  platform::FakeClock clock;
  auto md = clip_page_convert(kPage, *items::url_parse("https://example.org/book/1"), {rule}, clock);
  ASSERT_TRUE(std::holds_alternative<std::string>(md)) << std::get<PageRefusal>(md).text;
  const std::string& text = std::get<std::string>(md);
  EXPECT_NE(text.find("extract_method: \"siterule:ex\""), std::string::npos) << text;
  EXPECT_NE(text.find("# 书名\n\n第一段。\n\n第二段。"), std::string::npos) << text;
  EXPECT_EQ(text.find("广告"), std::string::npos);
  auto empty = clip_page_convert("<html><body></body></html>",
                                 *items::url_parse("https://example.org/book/1"), {rule}, clock);
  ASSERT_TRUE(std::holds_alternative<PageRefusal>(empty));
  EXPECT_EQ(std::get<PageRefusal>(empty).reason, "page_empty");
  // The limit is inclusive: 20 × 1024 × 1024 = 20971520 bytes pass, and one byte more is refused
  // with a text that says about 21 MB.
  EXPECT_EQ(clip_size_check(20971520), std::nullopt);
  EXPECT_EQ(clip_size_check(20971521).value_or(""),
            "这一页太大（约 21 MB），超过收藏的上限 20 MB，没有收。建议：用浏览器打印成 PDF 后导入");
}

}  // namespace
}  // namespace varo::siterule
