/*
 * Runs short sample texts through detection, the two readers (rules file and mapping table), the
 * name search and the reconciliation, and compares what comes back with literal strings. Findings
 * are mostly flattened by one helper, so label, matched text and order are checked in a single
 * comparison. Tests of refused input look for a fragment of the error message, so the wording
 * around it may change. Where bytes and characters differ, the expected values rely on a Chinese
 * character taking three bytes in UTF-8.
 */
#include "core/text/pii_redact.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "core/error/error.h"

namespace varo::redact {
namespace {

// Every built-in detector id. A test that passes {} instead runs custom patterns alone.
const std::set<int> kAll = {kPhone, kIdCard, kEmail, kBankCard, kUrl};

// Joins findings as rule=text with commas, in the order given. No findings give "", which is how a
// case states that nothing may be found.
std::string rules_of(const std::vector<Finding>& f) {
  std::string s;
  for (const auto& x : f) s += (s.empty() ? "" : ",") + x.rule + "=" + x.text;
  return s;
}

// All five detectors run on every case, so a number refused by one rule must not come back under
// another: 440304199001011234 has to fail both as an identity card and as a bank card.
TEST(PiiRedact, DetectsNumbersByTheirChecks) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"电话 13812345678 结束", "phone=13812345678"},
      {"电话 138 1234 5678。", "phone=138 1234 5678"},
      {"电话 138-1234-5678", "phone=138-1234-5678"},
      {"12812345678", ""},  // second digit 2 is no mobile number
      {"身份证 11010519491231002X。", "id-card=11010519491231002X"},
      {"身份证 11010519491231002x", "id-card=11010519491231002x"},
      {"11010519491231002Xa", ""},  // the X belongs to a word
      {"440304199001011233", "id-card=440304199001011233"},
      {"440304199001011234", ""},  // wrong check character; fails Luhn too
      {"卡号 6222021234567890128", "bank-card=6222021234567890128"},
      {"卡号 6222021234567890127", ""},
      {"6217 0012 3456 7893", "bank-card=6217 0012 3456 7893"},
      {"13812345678-13987654321", "phone=13812345678,phone=13987654321"},
      {"tel +86 139-8765-4321.", "phone=139-8765-4321"},  // a country code in front
      {"2024 13812345678 15", "phone=13812345678"},
      {"mail: zhang.san+x@example.com.cn!", "email=zhang.san+x@example.com.cn"},
      {"见 https://a.example/u?tel=13812345678) 后", "url=https://a.example/u?tel=13812345678"},
      // Typed with a Chinese input method: full-width digits, hyphens, spaces,
      // X and @ are found, and the finding is the text as written.
      {"电话１３８１２３４５６７８。", "phone=１３８１２３４５６７８"},
      {"电话 １３８－１２３４－５６７８ 止", "phone=１３８－１２３４－５６７８"},
      {"电话 138　1234　5678", "phone=138　1234　5678"},
      {"身份证１１０１０５１９４９１２３１００２Ｘ", "id-card=１１０１０５１９４９１２３１００２Ｘ"},
      {"卡号６２２２０２１２３４５６７８９０１２８", "bank-card=６２２２０２１２３４５６７８９０１２８"},
      {"邮箱 ｚｈａｎｇ＠ｅｘａｍｐｌｅ．ｃｏｍ", "email=ｚｈａｎｇ＠ｅｘａｍｐｌｅ．ｃｏｍ"},
      {"１２８１２３４５６７８", ""},  // folding does not make non-numbers numbers
  };
  for (const auto& c : cases) EXPECT_EQ(rules_of(detect(c.text, kAll, {})), c.want) << c.text;
}

// With one rule id in the set, the phone number in the same text goes unreported. A custom finding
// carries the rule's own name where a built-in one has its label.
TEST(PiiRedact, RuleSelectionAndCustomRules) {
  EXPECT_EQ(rules_of(detect("13812345678 a@b.cn", {kEmail}, {})), "email=a@b.cn");
  auto re = std::make_shared<RE2>("工号[0-9]{4}");
  EXPECT_EQ(rules_of(detect("员工 工号1234", {}, {{"staff", re}})), "staff=工号1234");
  // Takes the whole path for custom rules: YAML text in, compiled patterns out, passed straight to
  // detect.
  auto r = rules_load("rules:\n  - name: staff\n    pattern: 'E[0-9]+'\n");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(rules_of(detect("E42", {}, r)), "staff=E42");
}

TEST(PiiRedact, RulesFileRefusals) {
  // A null list, an empty list and a missing key all mean no rules. Wholly empty text is different
  // and is among the refusals below.
  for (const char* ok : {"rules:\n", "rules: []\n", "{}\n"}) EXPECT_TRUE(rules_load(ok).empty()) << ok;
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"rules:\n  - name: '   '\n    pattern: a\n", "规则文件含空 name"},
      {"rules:\n  - name: x\n", "missing field `pattern`"},
      {"rules:\n  - name: bad\n    pattern: '([a'\n", "规则 `bad` 正则非法："},
      {"", "EOF while parsing a value"},
      {"rules: 3\n", "invalid type"},
      {"rules:\n  - name: a\n    name: b\n    pattern: c\n", "duplicate field `name`"},
  };
  for (const auto& c : cases) {
    try {
      rules_load(c.text);
      // Reached when nothing was thrown. ADD_FAILURE records the failure without leaving the test,
      // so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// The heading and separator rows give no entry, nor do a row with an empty code (王五) and one
// mapped to itself (丙). A slash separates names sharing a code, and bracketed notes and bold marks
// are stripped.
TEST(PiiRedact, MarkdownTableAndKeepSection) {
  auto t = map_parse(
      "# 映射\n\n| 真实信息 | 代号 |\n|---|:--:|\n| 张三（化名）/老张 | 甲 |\n| **李四** | 乙 |\n| 王五 | |\n"
      "| 丙 | 丙 |\n\n## 公众人物（保留真名）\n\n- **鲁迅**\n* 胡适 (作家)\n",
      0);
  // All three names are six bytes long, so length cannot order them; the expected order is that of
  // their bytes.
  std::vector<std::pair<std::string, std::string>> want = {{"张三", "甲"}, {"李四", "乙"}, {"老张", "甲"}};
  EXPECT_EQ(t.entries, want);
  EXPECT_EQ(t.keep, (std::set<std::string>{"鲁迅", "胡适"}));
}

TEST(PiiRedact, YamlTableAndFormDecision) {
  auto t = map_parse("entries:\n  - real: Zhang San\n    aliases: [Zhang, ' 老张 ']\n    replace: A\nkeep: [Lu Xun]\n", 2);
  // Longest first counts bytes: Zhang San has 9, 老张 has 6 although it is two characters, and Zhang
  // has 5. The blanks around the alias are gone.
  std::vector<std::pair<std::string, std::string>> want = {{"Zhang San", "A"}, {"老张", "A"}, {"Zhang", "A"}};
  EXPECT_EQ(t.entries, want);
  EXPECT_EQ(t.keep.count("Lu Xun"), 1u);
  // A line starting with "|" makes it a Markdown table, YAML keys or not.
  EXPECT_EQ(map_parse("entries:\n| 张三 | 甲 | x |\n", 2).entries.size(), 1u);
  struct Case {
    const char* text;
    int form;
    const char* says;
  } cases[] = {
      {"entries:\n  - real: 张三\n    replace: '  '\n", 1, "映射条目 `张三` 缺少 replace（脱敏代号）"},
      {"entries:\n  - real: 张三\n", 1, "映射表 YAML 解析失败（检查 entries/keep 字段）"},
      {"| 张三 | 甲 |\n| 张三 | 乙 |\n", 0, "映射表冲突：`张三` 同时映射到不同代号（`甲` 与 `乙`）；请统一"},
      {"just words\n", 2, "映射表 YAML 解析失败"},
  };
  for (const auto& c : cases) {
    try {
      map_parse(c.text, c.form);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // A name repeated with the same code collapses into one entry; the conflict above needs two
  // different codes.
  EXPECT_EQ(map_parse("| 张三 | 甲 |\n| 张三 | 甲 |\n", 0).entries.size(), 1u);
}

TEST(PiiRedact, NameOccurrencesAndOverlaps) {
  RedactTable t = map_parse("| 张三丰 | 甲 |\n| 张三 | 乙 |\n| Li | L |\n", 0);
  // The 张三 inside 张三丰 gives no hit because the longer name has taken those bytes. Li matches li
  // and LI but not Lisa, and a Chinese character directly before li does not stop it from being a
  // whole word.
  auto s = map_spans("张三丰说：张三和li、Lisa、LI。", t);
  std::vector<std::string> names;
  for (const auto& h : s.hits) names.push_back(h.name + "→" + h.code);
  EXPECT_EQ(names, (std::vector<std::string>{"张三丰→甲", "张三→乙", "Li→L", "Li→L"}));
  EXPECT_TRUE(s.overlaps.empty());

  // Both names want the 三 in the middle: 张三 covers bytes 0 to 6 and 三丰 bytes 3 to 9. 三丰 is
  // accepted although it comes second in the table and in the text, and 张三 is reported as the
  // overlap.
  RedactTable crossing = map_parse("| 张三 | 甲 |\n| 三丰 | 乙 |\n", 0);
  auto c = map_spans("张三丰", crossing);
  ASSERT_EQ(c.hits.size(), 1u);
  ASSERT_EQ(c.overlaps.size(), 1u);
  EXPECT_EQ(c.overlaps[0].first + "∩" + c.overlaps[0].second, "三丰∩张三");

  // A name that is both mapped and listed as kept stays as it is.
  RedactTable kept = map_parse("| 鲁迅 | 甲 |\n## 公众人物\n- 鲁迅\n", 0);
  EXPECT_TRUE(map_spans("鲁迅", kept).hits.empty());
}

TEST(PiiRedact, ReconcileKeepsNumbersOverPartialNames) {
  std::string text = "号码13812345678";
  // 号码 ends at byte 6, where the phone number starts. Ends are exclusive, so touching is no
  // crossing and that hit stays, while 1381 covers part of the number and is dropped.
  std::vector<MapHit> hits = {{"号码", "X", 0, 6}, {"1381", "Y", 6, 10}};
  auto f = detect(text, kAll, {});
  reconcile(hits, f);
  ASSERT_EQ(f.size(), 1u);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].name, "号码");

  // The opposite case: the mapped name covers the whole address, so the finding goes and the name
  // remains.
  std::vector<MapHit> whole = {{"a@b.cn", "X", 0, 6}};
  auto g = detect("a@b.cn", kAll, {});
  reconcile(whole, g);
  EXPECT_TRUE(g.empty());
  EXPECT_EQ(whole.size(), 1u);
}

TEST(PiiRedact, FullWidthFindingsPointAtTheOriginalBytes) {
  // Offsets are into the text as written, so masking cuts exactly the number
  // and the characters around it survive.
  std::string text = "张三：１３８１２３４５６７８，李四：13987654321。";
  auto f = detect(text, kAll, {});
  ASSERT_EQ(f.size(), 2u);
  // 张三： takes 9 bytes and the eleven full-width digits 33, so the first finding spans bytes 9 to
  // 42. Offsets into a folded copy of the text would cut elsewhere.
  EXPECT_EQ(text.substr(0, f[0].start), "张三：");
  EXPECT_EQ(text.substr(f[0].start, f[0].end - f[0].start), "１３８１２３４５６７８");
  EXPECT_EQ(text.substr(f[0].end, 3), "，");
  EXPECT_EQ(text.substr(f[1].start, f[1].end - f[1].start), "13987654321");
  // The user's own patterns see the text as written.
  auto re = std::make_shared<const re2::RE2>("工号[0-9]+");
  // The pattern asks for ASCII digits, so the full-width １２３ does not match; custom patterns get
  // no folding.
  EXPECT_EQ(rules_of(detect("工号１２３ 工号456", {}, {{"staff", re}})), "staff=工号456");
}

TEST(PiiRedact, LineAndColumnCountCharacters) {
  std::string text = "第一行\n张三 13812345678\n";
  auto starts = line_starts(text);
  auto f = detect(text, kAll, {});
  ASSERT_EQ(f.size(), 1u);
  // The number follows two Chinese characters and a space, so it is at column 4, though seven
  // bytes into its line.
  EXPECT_EQ(line_col_of(starts, text, f[0].start), (std::pair<size_t, size_t>{2, 4}));
  EXPECT_EQ(line_col_of(starts, text, 0), (std::pair<size_t, size_t>{1, 1}));
}

}  // namespace
}  // namespace varo::redact
