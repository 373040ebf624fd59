/*
 * Pins the validators to exact problem texts, so a moved limit or a reworded message fails here.
 * Single values, steps and conditions are checked by direct calls. The two whole-rule tests start
 * from a small valid rule, hand a fresh copy to each table entry's change function and compare the
 * problems that come back. Cases share nothing but constants and step values that are only read,
 * so entries can be added or reordered freely.
 */
#include "core/siterule/rule_check.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace varo::siterule {
namespace {

// Compares whole texts, path prefix included; a problem that merely contains the wanted words
// doesn't count as found.
bool has(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& p : v) s += p + "\n";
  return s;
}

TEST(SiteRuleValueChecks, IdsHostsDatesFixtures) {
  // An id may end in a hyphen but not begin with one, and 64 characters is the longest that
  // passes, with 65 tried below.
  EXPECT_TRUE(rules_check_id("a"));
  EXPECT_TRUE(rules_check_id(std::string(64, 'a')));
  EXPECT_TRUE(rules_check_id("a-"));
  for (const char* bad : {"", "-a", "A", "a_b"}) EXPECT_FALSE(rules_check_id(bad)) << bad;
  EXPECT_FALSE(rules_check_id(std::string(65, 'a')));

  EXPECT_TRUE(rules_check_host("example.org"));
  EXPECT_TRUE(rules_check_host("xn--fiqs8s.cn"));
  for (const char* bad :
       {"localhost", "-a.org", "a-.org", "Example.org", "a.org.", "a.org:80", "*.a.org", "a.org/x"})
    EXPECT_FALSE(rules_check_host(bad)) << bad;
  // A single label of 64 characters is one over the DNS limit of 63, though the whole name is
  // short.
  EXPECT_FALSE(rules_check_host(std::string(64, 'a') + ".org"));

  // 2024 is a leap year, so February 29 parses; the same day in 2023 must fail instead of rolling
  // over to March 1.
  EXPECT_EQ(rules_parse_date("2024-02-29"), (Ymd{2024, 2, 29}));
  for (const char* bad : {"2023-02-29", "2025-13-01", "2025-00-10", "2025-1-01", "2025/01/01", "2025-01-1x"})
    EXPECT_FALSE(rules_parse_date(bad)) << bad;
  EXPECT_TRUE(rules_date_after({2025, 1, 2}, {2025, 1, 1}));
  EXPECT_FALSE(rules_date_after({2025, 1, 1}, {2025, 1, 1}));

  EXPECT_TRUE(rules_check_fixture_name("bbc-1.html"));
  for (const char* bad : {"dir/a.html", ".a.html", "A.html", "a.htm", "a..b.html"})
    EXPECT_FALSE(rules_check_fixture_name(bad)) << bad;
  EXPECT_TRUE(rules_check_attr_name("data-x"));
  EXPECT_FALSE(rules_check_attr_name("1x"));
}

TEST(SiteRuleValueChecks, Urls) {
  const std::vector<std::string> hosts{"example.org"};
  re2::RE2 path("^/news/");
  struct Case {
    const char* url;
    const char* problem;  // empty: accepted
  };
  const Case cases[] = {
      {"https://example.org/news/1", ""},
      {"https://www.example.org/news/1", ""},
      {"ftp://example.org/news/1", "「ftp://example.org/news/1」要是 http(s) 网址"},
      {"https://u:p@example.org/news/1", "「https://u:p@example.org/news/1」不能带账号密码"},
      {"https://badexample.org/news/1", "「https://badexample.org/news/1」的主机不在 match.hosts 里"},
      {"https://example.org/blog/1", "「https://example.org/blog/1」的路径对不上 match.path"},
      {"not a url", "「not a url」不是合法的网址"},
  };
  for (const auto& c : cases) {
    auto r = rules_check_url(c.url, hosts, &path);
    EXPECT_EQ(r.value_or(""), c.problem) << c.url;
  }
}

TEST(SiteRuleValueChecks, SelectorsRegexesSplitsDrops) {
  // 1 + 199 makes 200 bytes, the longest selector allowed; EXPECT_FALSE here means that no problem
  // was returned.
  EXPECT_FALSE(rules_check_css_selector("a" + std::string(199, 'b')));
  EXPECT_EQ(rules_check_css_selector(std::string(201, 'a')).value_or(""),
            "选择器不能为空，最长 200 字节（现在 201 字节）");
  // Blanks alone count as empty, yet the message gives the length as written, 2 bytes.
  EXPECT_EQ(rules_check_css_selector("  ").value_or(""), "选择器不能为空，最长 200 字节（现在 2 字节）");
  EXPECT_EQ(rules_check_css_selector("a[").value_or("").rfind("选择器「a[」解析不了：", 0), 0u);

  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<re2::RE2>>(rules_check_regex(std::string(200, 'a'))));
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<re2::RE2>>(rules_check_regex("   ")));
  EXPECT_EQ(std::get<std::string>(rules_check_regex(std::string(201, 'a'))),
            "正则不能为空，最长 200 字节（现在 201 字节）");
  EXPECT_EQ(std::get<std::string>(rules_check_regex("(")).rfind("正则「(」编不过：", 0), 0u);

  EXPECT_TRUE(std::holds_alternative<std::vector<char32_t>>(rules_check_split("，、")));
  // Each text but the last starts with an allowed comma, so the message must name the second
  // character, the one at fault. The last holds 9 commas, 27 bytes in UTF-8, and the limit of 8
  // counts characters.
  const std::pair<std::string, std::string> split_cases[] = {
      {"，a", "split 里的「a」是字母、数字或汉字：分隔符只写标点，免得把人名本身切开"},
      {"，\t",
       "split 里的「\\t」是空白或控制字符：按空白切写 split_whitespace = true（全角空格可以写进 split，写成 "
       "\\u3000）"},
      {"，-", "split 里的「-」是人名中间常有的标点（间隔号、连字符、点、撇号），不能当分隔符"},
      {"，:", "split 里的「:」不是认得的分隔符：只许写 ，,、；;/／|｜&＆+＋\\u{3000}"},
      {"，，，，，，，，，", "split「，，，，，，，，，」要写 1 到 8 个分隔字符（现在 9 个）"},
  };
  for (const auto& [text, msg] : split_cases) {
    auto r = rules_check_split(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << text;
    EXPECT_EQ(std::get<std::string>(r), msg);
  }
  EXPECT_FALSE(rules_check_drop({"等"}));
  EXPECT_EQ(rules_check_drop({}).value_or(""), "drop 要列 1 到 16 项（现在 0 项）");
  EXPECT_EQ(rules_check_drop({"a", " b", "c d"}).value_or(""),
            "drop 的「 b」要非空、不带首尾空白，最多 8 个字");
  EXPECT_EQ(std::get<std::vector<std::string>>(rules_check_jsonld_path("publisher.name")),
            (std::vector<std::string>{"publisher", "name"}));
  EXPECT_TRUE(std::holds_alternative<std::string>(rules_check_jsonld_path("a..b")));
}

TEST(SiteRuleStepChecks, CombinationsOfKeys) {
  // Hides siterule::Case inside this test. section, multi and people are the three flags of
  // rules_check_step, in that order.
  struct Case {
    const char* name;
    Step step;
    bool section, multi, people;
    std::vector<std::string> problems;
  };
  Step css_heading;
  css_heading.css = "p";
  css_heading.after_heading = "摘要";
  Step two_sources = css_heading;
  two_sources.meta = "x";
  Step section_attr;
  section_attr.css = "p";
  section_attr.attr = "href";
  Step lines_no_css;
  lines_no_css.meta = "m";
  lines_no_css.lines = true;
  // The repeated 等 is the one fault in this step on a multi-valued people field; on a
  // single-valued field its split is refused as well.
  Step strip;
  strip.meta = "author";
  strip.split = "，";
  strip.strip_last = std::vector<std::string>{"等", "等"};
  Step et_al = strip;
  et_al.strip_last = std::vector<std::string>{"et al"};
  // Breaks two rules at once, as nothing splits the text and the item begins with a blank, to show
  // that the check goes on after its first problem.
  Step drop_only;
  drop_only.meta = "k";
  drop_only.drop = std::vector<std::string>{" x"};
  Step literal;
  literal.meta = "a";
  literal.literal = true;
  const Case cases[] = {
      {"css with after_heading is one source", css_heading, false, false, false, {}},
      {"css, after_heading and meta are two",
       two_sources,
       false,
       false,
       false,
       {"meta、css、jsonld、info、after_heading（配 css）要写且只写一种"}},
      {"attr in a section", section_attr, true, false, false, {"节的取法不能写 attr（节取的是元素的内容）"}},
      {"attr in a field", section_attr, false, false, false, {}},
      {"lines on a field without css",
       lines_no_css,
       false,
       false,
       false,
       {"lines、remove 只能写在节（[[sections]]）的取法里",
        "lines、remove 只能配 css 或 after_heading 写（要对着页面上的元素）"}},
      {"strip_last repeated", strip, false, true, true, {"strip_last 里的「等」写了两遍"}},
      {"et al without the full stop",
       et_al,
       false,
       true,
       true,
       {"strip_last 里的「et al」不是认得的尾缀：只许写 等、等人、et al."}},
      {"drop without splitting",
       drop_only,
       false,
       true,
       false,
       {"drop 只能配 split、split_whitespace 或 split_words 写",
        "drop 的「 x」要非空、不带首尾空白，最多 8 个字"}},
      {"split on a single-valued field",
       strip,
       false,
       false,
       true,
       {"split、split_whitespace、split_words 只能写在多值字段（人名、关键词……）上",
        "strip_last 里的「等」写了两遍"}},
      {"literal off a people field",
       literal,
       false,
       true,
       false,
       {"literal 只能写在人名字段上（作者、编者、译者……）"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rules_check_step(c.step, c.section, c.multi, c.people), c.problems) << c.name;
  EXPECT_EQ(rules_check_steps({}, false, false), std::vector<std::string>{"要有 1 到 8 种取法"});
  EXPECT_EQ(rules_check_steps({drop_only}, true, false)[0],
            "[0] drop 只能配 split、split_whitespace 或 split_words 写");
}

When leaf() {
  When w;
  w.kind = When::CssExists;
  w.text = "h1";
  return w;
}

// Wraps the condition in `levels` AllOf nodes with one child each: nest(leaf(), 3) puts the leaf
// at depth 4, the deepest that passes.
When nest(When inner, int levels) {
  for (int i = 0; i < levels; ++i) {
    When w;
    w.kind = When::AllOf;
    w.children = {inner};
    inner = w;
  }
  return inner;
}

TEST(SiteRuleConditionChecks, DepthAndLeaves) {
  // all > all > all > all > css_exists: the leaf stands at depth 5.
  EXPECT_EQ(rules_check_when(nest(leaf(), 4), 1), std::vector<std::string>{"最多套 4 层"});
  EXPECT_TRUE(rules_check_when(nest(leaf(), 3), 1).empty());
  When empty;
  empty.kind = When::AnyOf;
  EXPECT_EQ(rules_check_when(empty, 1), std::vector<std::string>{"all / any 要列 1 到 8 项"});
  When meta;
  meta.kind = When::MetaEquals;
  meta.name = "og type";
  meta.value = "x";
  EXPECT_EQ(rules_check_when(meta, 1).size(), 1u);
  When eleven;
  eleven.kind = When::AnyOf;
  // Eleven children exceed the 8 a list may hold, but counting doesn't depend on that limit and
  // still gives 11.
  eleven.children.assign(11, leaf());
  EXPECT_EQ(when_leaf_count(eleven, 1), 11);
  // The leaf at depth 5 lies beyond the nesting limit and isn't counted, so a tree nested too
  // deeply adds nothing to the total here.
  EXPECT_EQ(when_leaf_count(nest(leaf(), 4), 1), 0);
}

TEST(SiteRuleTypedValues, LiteralsByKind) {
  // A whole number given for a Decimal member comes back as text, the alternative that decimals
  // are held in.
  auto v = typed_value_from_literal(MemberSpec(int64_t{5}), schema::MemberValue::Decimal);
  EXPECT_EQ(v.state, TypedValue::Value);
  EXPECT_EQ(std::get<std::string>(v.value), "5");
  // 12.5 isn't cut down to 12 for an Int member; it is an error that quotes the text.
  v = typed_value_from_literal(MemberSpec(std::string("12.5")), schema::MemberValue::Int);
  EXPECT_EQ(v.state, TypedValue::Error);
  EXPECT_EQ(v.error, "认不出：12.5");
  v = typed_value_from_literal(MemberSpec(std::string("   ")), schema::MemberValue::Text);
  EXPECT_EQ(v.state, TypedValue::Blank);
  v = typed_value_from_literal(MemberSpec(std::string(" a   b ")), schema::MemberValue::Text);
  EXPECT_EQ(std::get<std::string>(v.value), "a b");
  v = typed_value_from_literal(MemberSpec(std::string("2025-01-02T03:04:05Z")),
                               schema::MemberValue::Datetime);
  EXPECT_EQ(v.state, TypedValue::Value);
  // Both are identifiers and differ just in the id kind, which is enough to make them unequal; the
  // structs below differ in the same way by their name.
  schema::ValueKind doi{schema::ValueKind::Ident, schema::IdKind::Doi, {}},
      isbn{schema::ValueKind::Ident, schema::IdKind::Isbn, {}};
  EXPECT_FALSE(field_value_eq(doi, isbn));
  EXPECT_FALSE(
      field_value_eq({schema::ValueKind::Struct, {}, "money"}, {schema::ValueKind::Struct, {}, "rating"}));
  EXPECT_TRUE(field_value_eq({schema::ValueKind::Name, {}, {}}, {schema::ValueKind::Name, {}, {}}));
  EXPECT_FALSE(schema::item_schema_find_type("Book"));
}

// A valid user rule to vary.
SiteRule base_rule() {
  // The detected type book and the item table of the same name go together; either one alone is a
  // problem. A built-in rule would need [source] and tests as well.
  SiteRule r;
  r.schema = "varo.siterule/2";
  r.id = "ex";
  r.label = "Example";
  r.match.hosts = {"example.org"};
  Detect d;
  d.type = "book";
  r.detect = {d};
  Step title;
  title.css = "h1";
  r.item["book"]["title"].steps = {title};
  return r;
}

// A fixed day keeps the date checks free of the clock; the cases use the day after it as a date in
// the future.
const Ymd kToday{2025, 6, 1};

TEST(SiteRuleValidate, FormatTwoChecks) {
  EXPECT_TRUE(site_rule_validate(base_rule(), "ex", true, kToday).empty())
      << joined(site_rule_validate(base_rule(), "ex", true, kToday));
  // expect is matched by presence and count by number, so an entry can pin one message among
  // several. An entry with an empty expect wants no problem at all.
  struct Case {
    const char* name;
    std::function<void(SiteRule&)> change;
    bool is_user;
    std::vector<std::string> expect;  // each must be among the problems
    size_t count;                     // 0: not checked
  };
  // Shared by the lambdas that capture by reference; it is declared before the table and outlives
  // each call.
  Step steps;
  steps.css = ".p";
  const Case cases[] = {
      {"format 1 schema tag",
       [](SiteRule& r) { r.schema = "varo.siterule/1"; },
       true,
       {"schema：要写成「varo.siterule/2」"},
       1},
      {"id beginning with a hyphen",
       [](SiteRule& r) { r.id = "-ex"; },
       true,
       {"id：「-ex」只能用小写字母、数字和横线，并且要和文件名「-ex.toml」去掉扩展名后一样"},
       0},
      {"label of 101 characters as written",
       [](SiteRule& r) { r.label = "  " + std::string(99, 'x'); },
       true,
       {"label：不能为空，最多 100 个字"},
       1},
      {"priority -1",
       [](SiteRule& r) { r.priority = -1; },
       true,
       {"priority：要在 0 到 1000 之间（数小的先用）"},
       1},
      {"priority 1001",
       [](SiteRule& r) { r.priority = 1001; },
       true,
       {"priority：要在 0 到 1000 之间（数小的先用）"},
       1},
      {"priority 1000", [](SiteRule& r) { r.priority = 1000; }, true, {}, 0},
      {"33 hosts",
       [](SiteRule& r) {
         // h0.org to h32.org are valid and distinct, so the number of hosts is the one thing
         // wrong.
         r.match.hosts.clear();
         for (int i = 0; i < 33; ++i) r.match.hosts.push_back("h" + std::to_string(i) + ".org");
       },
       true,
       {"match.hosts：要列 1 到 32 个主机"},
       1},
      {"upper-case and repeated hosts",
       [](SiteRule& r) {
         // The first b.org is accepted at index 1 and its repeat is reported at index 2; A.org
         // fails for its capital.
         r.match.hosts = {"A.org", "b.org", "b.org"};
       },
       true,
       {"match.hosts[0]：「A.org」不是主机名或重复了", "match.hosts[2]：「b.org」不是主机名或重复了"},
       2},
      {"built-in without source and tests",
       [](SiteRule&) {},
       false,
       {"source：内置规则必须写 [source]", "tests：内置规则至少要有一条 [[tests]]"},
       2},
      {"built-in checked tomorrow",
       [](SiteRule& r) {
         // One day after kToday. The count is left open because this rule lacks tests, which is a
         // problem of its own for a built-in.
         r.source = Source{"https://example.org/", "2025-06-02", "a"};
       },
       false,
       {"source.checked：「2025-06-02」晚于今天"},
       0},
      {"user checked tomorrow",
       [](SiteRule& r) {
         r.source = Source{"https://example.org/", "2025-06-02", "a"};
       },
       true,
       {},
       0},
      {"detect type in other case",
       [](SiteRule& r) { r.detect[0].type = "Book"; },
       true,
       {"detect[0].type：「Book」在总 schema 里还没有字段表（`varo schema` 列出可用的类型）",
        "item.book：没有哪条 [[detect]] 判出这种类型"},
       2},
      {"33 leaves",
       [](SiteRule& r) {
         // Four groups of 8 leaves and a single one make 4 × 8 + 1 = 33. Each list stays within 8
         // items and the nesting within 4 levels, so just the total is over.
         When any;
         any.kind = When::AnyOf;
         any.children.assign(8, leaf());
         When big;
         big.kind = When::AllOf;
         big.children = {any, any, any, any, leaf()};
         r.detect[0].when = big;
       },
       true,
       {"detect：判型条件的叶子一共最多 32 个，写了 33 个"},
       1},
      {"section key not in the schema",
       [&](SiteRule& r) {
         r.sections = {SectionSpec{"nope", {steps}, {}}};
       },
       true,
       {"sections[0].key：「nope」不是总 schema 里的节"},
       1},
      {"fallback on a non-webpage",
       [](SiteRule& r) { r.detect[0].fallback = true; },
       true,
       {"detect[0].fallback：fallback 只能配 type = \"webpage\"（判不出来时先当网页）"},
       1},
      {"a detected type without its table",
       [](SiteRule& r) {
         Detect d;
         d.type = "webpage";
         r.detect.push_back(d);
       },
       true,
       {"item.webpage：判出了这种类型，就要有这张表（可以是空的）"},
       1},
      {"a field the type lacks",
       [&](SiteRule& r) { r.item["book"]["headline"].steps = {steps}; },
       true,
       {"item.book.headline：不是类型 book 在总 schema 里的字段（大小写照总 schema）"},
       1},
      {"money with raw and currency",
       [&](SiteRule& r) {
         // raw is the member that a money struct can't do without, as the next case shows;
         // currency may stand beside it.
         r.item["book"]["price"].is_struct = true;
         r.item["book"]["price"].members = {{"raw", std::vector<Step>{steps}},
                                            {"currency", std::vector<Step>{steps}}};
       },
       true,
       {},
       0},
      {"money with only amount",
       [&](SiteRule& r) {
         r.item["book"]["price"].is_struct = true;
         r.item["book"]["price"].members = {{"amount", std::vector<Step>{steps}}};
       },
       true,
       {"item.book.price：结构体 money 缺子键 raw"},
       0},
      {"merge of accessed",
       [](SiteRule& r) { r.merge["accessed"] = "site_only"; },
       true,
       {"merge.accessed：这个字段由 varo 自己写（收藏那天），不经合并"},
       1},
      {"merge of a DOI",
       [](SiteRule& r) { r.merge["DOI"] = "site_only"; },
       true,
       {"merge.DOI：标识各层必须一致，不能只取规则取到的"},
       1},
      {"enrich by issn",
       [](SiteRule& r) { r.enrich = Enrich{"issn"}; },
       true,
       {"enrich.by：只能是 doi、isbn、arxiv 之一"},
       1},
      {"a case with golden and reject",
       [](SiteRule& r) {
         // The qualified name is needed, as the test's own Case hides it.
         siterule::Case c;
         c.fixture = "a.html";
         c.url = "https://example.org/";
         c.golden = "a.md";
         c.reject = "page_empty";
         r.tests = {c};
       },
       true,
       {"tests[0]：正例写 expect / golden，负例只写 reject，二者选一"},
       1},
      {"a case with only reject",
       [](SiteRule& r) {
         siterule::Case c;
         c.fixture = "a.html";
         c.url = "https://example.org/";
         c.reject = "page_empty";
         r.tests = {c};
       },
       true,
       {},
       0},
      {"a case without url and no source",
       [](SiteRule& r) {
         // Gathers four separate faults: a golden name with an inner .html, no url to fall back
         // on, an item field the type lacks and a section the rule doesn't have.
         siterule::Case c;
         c.fixture = "a.html";
         c.golden = "a.html.md";
         c.expect = CaseExpect{};
         c.expect->item["nope"] = "x";
         c.expect->sections["body"] = SectionExpect{};
         r.tests = {c};
       },
       true,
       {"tests[0].golden：「a.html.md」要是 fixtures/ 下的一个 .md 文件名",
        "tests[0].url：没写 [source] 时用例要自己写 url", "tests[0].expect.item.nope：不是判出的类型里的字段",
        "tests[0].expect.sections.body：本规则没有这一节"},
       4},
  };
  for (const auto& c : cases) {
    SiteRule r = base_rule();
    c.change(r);
    // r.id is passed as the expected id, so a changed id still agrees with it. The case "-ex"
    // therefore gets its message from the leading hyphen, not from a mismatch.
    auto problems = site_rule_validate(r, r.id, c.is_user, kToday);
    for (const auto& e : c.expect) EXPECT_TRUE(has(problems, e)) << c.name << "\n" << joined(problems);
    if (c.count) {
      EXPECT_EQ(problems.size(), c.count) << c.name << "\n" << joined(problems);
    }
    if (c.expect.empty()) {
      EXPECT_TRUE(problems.empty()) << c.name << "\n" << joined(problems);
    }
  }
}

// Format 1 keeps the type on the rule itself and the steps in a flat field table, where format 2
// has detect and item tables.
RuleFile base_v1() {
  RuleFile r;
  r.id = "ex";
  r.name = "Example";
  r.type = "book";
  r.match.hosts = {"example.org"};
  Step s;
  s.css = "h1";
  r.fields["title"] = {s};
  return r;
}

// The name case holds 101 characters with its trailing blank and passes, while format 2 counts a
// label's outer blanks and refuses 101.
TEST(RuleFileValidate, FormatOneChecks) {
  EXPECT_TRUE(rule_file_validate(base_v1(), "ex", true, kToday).empty());
  // problems is the full list in order, empty for a rule that must pass; an extra message fails
  // the entry.
  struct Case {
    const char* name;
    std::function<void(RuleFile&)> change;
    std::vector<std::string> problems;  // exactly
  };
  const Case cases[] = {
      {"bad id that also differs",
       [](RuleFile& r) { r.id = "Ex"; },
       {"id：「Ex」只能用小写字母、数字和横线，以字母或数字开头，最长 64 个",
        "id：「Ex」要和文件名「ex.toml」去掉扩展名后一样"}},
      {"bad and repeated host",
       [](RuleFile& r) {
         // The second B.org is reported twice, once as a bad name and once as a repeat, because
         // the two checks are separate in this format.
         r.match.hosts = {"B.org", "B.org"};
       },
       {"match.hosts[0]：「B.org」不是主机名：只写小写的域名（至少两段，如 "
        "example.org），不带协议、端口、路径、通配符",
        "match.hosts[1]：「B.org」不是主机名：只写小写的域名（至少两段，如 "
        "example.org），不带协议、端口、路径、通配符",
        "match.hosts[1]：「B.org」重复了"}},
      {"name of 100 characters and a trailing space",
       [](RuleFile& r) { r.name = std::string(100, 'x') + " "; },
       {}},
      {"type not in the table",
       [](RuleFile& r) { r.type = "Book"; },
       {"type：「Book」不在条目类型表里（用 Zotero 类型名，如 journalArticle、book）"}},
      {"field named accessed",
       [](RuleFile& r) { r.fields["accessed"] = r.fields["title"]; },
       {"fields.accessed：不是可以写的 CSL 变量名（type、accessed、custom 不能写；大小写照 CSL，如 "
        "DOI、ISBN、container-title）"}},
      {"split on keyword",
       [](RuleFile& r) {
         // keyword may be split like the name variables, although it holds no names; title may
         // not.
         Step s;
         s.meta = "keywords";
         s.split = "，";
         r.fields["keyword"] = {s};
       },
       {}},
      {"split on title",
       [](RuleFile& r) { r.fields["title"][0].split = "，"; },
       {"fields.title[0]：split、split_whitespace 只能写在人名变量（author、editor、translator……）与 keyword "
        "上"}},
      {"drop without split",
       [](RuleFile& r) { r.fields["title"][0].drop = std::vector<std::string>{""}; },
       {"fields.title[0]：drop 只能配 split 或 split_whitespace 写",
        "fields.title[0]：drop 的「」要非空、不带首尾空白，最多 8 个字"}},
      {"attr without css",
       [](RuleFile& r) {
         r.fields["title"][0].css.reset();
         r.fields["title"][0].meta = "t";
         r.fields["title"][0].attr = "content";
       },
       {"fields.title[0]：attr 只能和 css 一起写"}},
      {"empty expectations",
       [](RuleFile& r) {
         // author fails twice: the rule has no such field, and its second value is blank. title
         // fails for having no value at all. The problems come in field order, author before
         // title, not in the order of insertion.
         CaseV1 c;
         c.fixture = "a.html";
         c.url = "https://example.org/";
         c.expect["title"] = ExpectV1{false, {}};
         c.expect["author"] = ExpectV1{false, {"A", " "}};
         r.tests = {c};
       },
       {"tests[0].expect.author：只能写 type 或本规则 [fields] 里有的字段",
        "tests[0].expect.author：期望值不能为空", "tests[0].expect.title：期望值不能为空"}},
  };
  for (const auto& c : cases) {
    RuleFile r = base_v1();
    c.change(r);
    // The expected id stays "ex" here, so a changed id is also reported as differing from the
    // name.
    EXPECT_EQ(rule_file_validate(r, "ex", true, kToday), c.problems) << c.name;
  }
}

}  // namespace
}  // namespace varo::siterule
