/*
 * Pins what the lint engine does to text: input strings go through lint_fix_safe, lint_fix_once or
 * lint_check, and the results are compared byte for byte. The larger tests are tables of input and
 * expected output that share one helper. Many rows expect the text back unchanged, because a fix
 * that alters code, addresses or foreign prose counts as a failure just like a missed one. Later
 * tests go below the rules, to the byte stepping of LintContext, the style names and the ASCII
 * shortcuts of the character classes.
 */
#include "core/lint/lint.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace varo::lint {
namespace {

// One row of a fix table. The style comes last and has a default, so a row names one only when the
// default rule set would also apply some other rule and blur the result.
struct FixCase {
  const char* name;
  std::string in;
  std::string out;
  LintStyle style = LintStyle::Default;
};

// Uses EXPECT and not ASSERT, so a failing row prints its name and the rows after it still run.
void expect_fixes(const std::vector<FixCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(lint_fix_safe(c.in, c.style), c.out) << c.name;
}

// Many rows come in pairs that mark the border of a rule: the comma in "中文,abc" turns full-width,
// while those in "1,000" and the colon in "10:30" stay, since they sit inside a number or a time.
TEST(LintFix, ChineseTypography) {
  // Ellipsis rows all settle on exactly two "…" characters: one is doubled, three are cut to two,
  // and three ASCII stops after Chinese become the same pair. Brackets are matched as pairs within
  // a line, so an open without a close keeps its half-width form.
  expect_fixes({
      {"latin between Chinese", "中文English中文", "中文 English 中文"},
      {"full-width latin", "中文Ａ", "中文Ａ"},
      {"digits", "共3个", "共 3 个"},
      {"link", "中文[链接](x)中文", "中文 [链接](x) 中文"},
      {"spaces after full-width comma", "你好，  世界", "你好，世界"},
      {"space before line feed kept by rule 3", "你好， \n世界", "你好，\n世界", LintStyle::Talk},
      {"space after quote before latin", "“ abc", "“ abc"},
      {"space after quote before Chinese", "“ 中文", "“中文"},
      {"colon before latin", "see:Foo", "see:Foo"},
      {"comma in Chinese", "中文,abc", "中文，abc"},
      {"thousands", "中文1,000元", "中文 1,000 元"},
      {"time", "时间10:30开始", "时间 10:30 开始"},
      {"emoticon", "中文:)", "中文:)"},
      {"path after stop", "中文.see/path", "中文.see/path"},
      {"list number", "中文（1）.中文", "中文（1）.中文"},
      {"bracketed number", "中文[12].中文", "中文 [12].中文"},
      {"final stop", "中文.", "中文。"},
      {"three stops", "中文...", "中文……"},
      {"full-width open, half-width close", "（abc)", "（abc）"},
      {"Chinese in half-width brackets", "(中文)", "（中文）"},
      {"latin brackets", "(abc)", "(abc)"},
      {"nested pairs take their own close", "(a(中文)b)", "（a（中文）b）"},
      {"unmatched opens before a pair", "((x((x(中文)", "((x((x（中文）"},
      {"a close with nothing open", ")中文(中)", ")中文（中）"},
      {"pairs end at the line end", "(中文\n\n)", "(中文\n\n)"},
      {"repeated stops", "好。。。", "好。"},
      {"repeated exclamations", "好！！", "好！"},
      {"dash pair", "好——好", "好——好"},
      {"ellipsis kept", "好……", "好……"},
      {"single ellipsis", "好…", "好……"},
      {"triple ellipsis", "好………", "好……"},
      {"straight quotes", "他说\"好\"。", "他说“好”。"},
      {"apostrophe", "don't", "don't"},
      {"odd quote", "他说\"好\"和\"", "他说“好”和\""},
      {"full-width digits", "第１２章", "第 12 章"},
      {"image marker", "中文![图](x)", "中文![图](x)"},
  });
}

// The safe fix runs on every conversion: it must never change what a text
// says. Code, addresses, file names, identifiers and English runs stay as
// written; genuine Chinese prose is still fixed.
TEST(LintFix, LeavesWhatIsNotChineseProse) {
  // The same mark is expected to change or stay depending on its surroundings: "逗号,分号" gets a
  // full-width comma, "key=a,b;c" keeps its own even where it touches Chinese. A space may still
  // be put before such a run, as in "设置 key=a,b;c". Kana makes a line Japanese, and the Chinese
  // paragraph after it is still fixed.
  expect_fixes({
      // English runs.
      {"dash in English", "json — JSON", "json — JSON"},
      {"dash in Chinese", "中文—— 文字", "中文——文字"},
      {"single ellipsis in English", "Wait… what", "Wait… what"},
      {"three stops in English", "Loading...", "Loading..."},
      {"three stops before Chinese", "...然后", "……然后"},
      {"English comma spacing", "Hello,world", "Hello,world"},
      {"English in a Chinese line", "他说 json — JSON 很好", "他说 json — JSON 很好"},
      // Identifiers and assignments beside Chinese.
      {"assignment", "设置 key=a,b;c 即可", "设置 key=a,b;c 即可"},
      {"assignment touching Chinese", "设置key=a,b;c", "设置 key=a,b;c"},
      {"quoted value", "设置 key=\"值\" 即可", "设置 key=\"值\" 即可"},
      {"record key", "字段 \"名称\": 1", "字段 \"名称\": 1"},
      {"mark after a bracket in Chinese", "中文）,abc", "中文）, abc"},
      // File names and paths.
      {"file name", "见年度报告2024.xlsx", "见年度报告2024.xlsx"},
      {"file name after a space", "打开 说明.txt 即可", "打开 说明.txt 即可"},
      {"file name in a sentence", "下载report.pdf后", "下载 report.pdf 后"},
      {"path", "目录docs/说明v2", "目录docs/说明v2"},
      {"domain", "见官网.com", "见官网.com"},
      // Code and addresses.
      {"inline code", "用 `a,b;c…` 调用", "用 `a,b;c…` 调用"},
      {"autolink", "见<https://a.b/c,d>。", "见<https://a.b/c,d>。"},
      {"bare address", "见 https://a.b/x,y;z 文档", "见 https://a.b/x,y;z 文档"},
      {"fenced block", "```\n逗号,分号;冒号:\n```\n", "```\n逗号,分号;冒号:\n```\n"},
      // Still fixed.
      // Japanese: its kanji are no Chinese text (a saved Japanese news page).
      {"Japanese line", "トレンドマイクロは3月9日、Wi-Fi利用時の通信を（iOS/Android） - Yahoo!ニュース。。",
       "トレンドマイクロは3月9日、Wi-Fi利用時の通信を（iOS/Android） - Yahoo!ニュース。。"},
      {"Japanese full-width digits", "約８５％が…", "約８５％が…"},
      {"Chinese line after a Japanese one", "ニュース\n\n共3个", "ニュース\n\n共 3 个"},
      {"Chinese commas", "逗号,分号;冒号:好", "逗号，分号；冒号：好"},
      {"Chinese single ellipsis", "然后…", "然后……"},
      {"space around English word", "使用Python开发", "使用 Python 开发"},
  });
}

// Lines of saved English, Czech and Spanish web pages that the fix used to
// rewrite ("code…… but", "Aktuálně. cz", "[: emk]", "—Shay").
TEST(LintFix, SavedWebPagesInOtherLanguagesKeepTheirText) {
  // None of these lines holds Chinese, so the expected output is the input itself. A new sample
  // needs only the line, with no second string.
  const std::vector<std::string> lines = {
      "The more you write tests, the more confident you are with your code… but how much precisely?",
      "> (2) Google \"\\<noun>.js\"",
      "> — Shay Friedman (@ironshay) [August 22, "
      "2013](https://twitter.com/ironshay/statuses/370525864523743232)",
      "# Součkovu práci je snadné přehlédnout - Aktuálně.cz",
      "- Masatoshi Kimura [:emk]\n- Tim Nguyen :ntim",
      "Reproduciendo: Mira esto: Google Assistant mejora, hay más cambios en Twitter y...",
      "**Heartbeat and Status Controller (HSC)**&#79;ravBrdebdc0721a40e32ex The HSC serves RPCs",
  };
  for (const auto& line : lines) EXPECT_EQ(lint_fix_safe(line), line);
}

// Runs one document twice, with and without the data_tables option, to show that the option alone
// decides whether the cells are rewritten.
TEST(LintFix, DataTablesAreLeftAlone) {
  // The cells hold half-width marks, full-width digits, a repeated mark and unspaced Latin, so
  // several rules would fire in them. The last paragraph repeats the unspaced Latin outside the
  // table.
  const std::string table =
      "# 表\n\n| 名称 | 值 |\n|---|---|\n| 逗号,分号;冒号: | １２３ |\n| 好！！ | 中文English "
      "|\n\n中文English\n";
  // Differs from the input by one space, in the last paragraph. This proves that the option
  // shields the table and does not switch off the fix for the whole document.
  const std::string fixed_prose =
      "# 表\n\n| 名称 | 值 |\n|---|---|\n| 逗号,分号;冒号: | １２３ |\n| 好！！ | 中文English |\n\n中文 "
      "English\n";
  EXPECT_EQ(lint_fix_safe(table, LintStyle::Default, {.data_tables = true}), fixed_prose);
  // A prose document's tables are text: their Chinese is fixed.
  std::string prose = lint_fix_safe(table);
  // Searches for one row and does not compare the whole text. The space after the colon is gone
  // because no space may follow a full-width mark, so the cell ends in "：|".
  EXPECT_NE(prose.find("| 逗号，分号；冒号：| 123 |"), std::string::npos) << prose;
  // "TSV" in capitals is in the list on purpose: the format name has to match whatever its case.
  for (const char* f : {"csv", "TSV", "xls", "xlsx", "xlsb", "ods", "json", "jsonl"})
    EXPECT_TRUE(lint_data_format(f)) << f;
  for (const char* f : {"docx", "html", "md", ""}) EXPECT_FALSE(lint_data_format(f)) << f;
}

// Covers the rules on lines and blocks. Joining wrapped lines is the riskiest of them, so many
// rows show line pairs that must stay apart because a join would turn a list, heading or code
// block into something else.
TEST(LintFix, MarkdownStructure) {
  // Rows that need bare lines kept apart use Blog, which leaves out the joining rule; under
  // Default "a" and "b" would end up on one line. In the trailing space row one and three spaces
  // go, but two stay, because two spaces before a line feed are a Markdown hard break.
  expect_fixes({
      {"heading spacing", "前文\n## 标题\n后文\n", "前文\n\n## 标题\n\n后文\n"},
      {"heading on first line", "# 标题\n\n文本\n", "# 标题\n\n文本\n"},
      {"four blank lines", "a\n\n\n\n\nb\n", "a\n\n\nb\n", LintStyle::Blog},
      {"two blank lines", "a\n\n\nb\n", "a\n\n\nb\n", LintStyle::Blog},
      {"trailing spaces", "a \nb  \nc   \n", "a\nb  \nc\n", LintStyle::Blog},
      {"ideographic trailing space", "a\u3000\n", "a\n", LintStyle::Blog},
      {"list markers", "* item\n  + item\n", "- item\n  - item\n", LintStyle::Blog},
      {"wrapped lines", "第一行\n第二行\n", "第一行 第二行\n"},
      {"sentence end", "第一行。\n第二行\n", "第一行。\n第二行\n"},
      {"ordered items", "1. first\n2. second\n", "1. first\n2. second\n"},
      // Lines of saved web pages whose blocks a join would change.
      {"empty list items", "-\n-\n-\n", "-\n-\n-\n"},
      {"setext underline", "the Web — Mozilla\n===\n", "the Web — Mozilla\n===\n"},
      {"heading in a list item", "1) ### Charles M. Blow\n   Photo\n", "1) ### Charles M. Blow\n   Photo\n"},
      {"next ordered item", "By Charles M. Blow\n2) ### EDUCACIÓN FÍSICA\n",
       "By Charles M. Blow\n2) ### EDUCACIÓN FÍSICA\n"},
      {"hard break", "第一行  \n第二行\n", "第一行  \n第二行\n"},
      {"fenced lines", "```\nline one\nline two\n```\n", "```\nline one\nline two\n```\n"},
      {"carriage returns", "第一行\r\n第二行\r\n", "第一行 第二行\r\n"},
      {"broken link", "[文字]  (链接)", "[文字](链接)", LintStyle::Wechat},
      {"heading stop", "## 标题。\n", "## 标题\n"},
      {"heading double stop", "## 标题。。\n", "## 标题\n"},
      {"heading sentence stop", "## Like this.\n", "## Like this\n"},
      {"heading abbreviation", "# Havoc on What’s Underneath N.Y.C.\n",
       "# Havoc on What’s Underneath N.Y.C.\n"},
      {"heading initial", "## Jr.\n", "## Jr.\n"},
      {"heading emphasis", "## *强调*\n", "## *强调*\n"},
      {"heading code span", "## 代码 `x`\n", "## 代码 `x`\n"},
      {"zero-width space", "文\u200b字", "文字"},
      {"zero-width space in code", "`a\u200bb`", "`a\u200bb`"},
      {"ideographic space", "文\u3000字", "文 字"},
      {"front matter untouched", "---\ntitle: \"中文English\"\n---\n\n中文English\n",
       "---\ntitle: \"中文English\"\n---\n\n中文 English\n"},
  });
}

TEST(LintFix, EmptyAndCleanTexts) {
  EXPECT_EQ(lint_fix_safe("", LintStyle::Default), "");
  EXPECT_TRUE(lint_check("", LintStyle::Default).empty());
  // Already correct text must give no findings and come back the same, otherwise repeated
  // conversions would keep changing a document.
  const std::string clean = "# 标题\n\n中文 English 文本。\n";
  EXPECT_TRUE(lint_check(clean, LintStyle::Default).empty());
  EXPECT_EQ(lint_fix_safe(clean), clean);
}

// Feeds one text to several styles and compares the rule ids that fire. An absent id means
// something only because the Default run below proves that the text does trigger that rule.
TEST(LintFix, StylesChooseRules) {
  // Keeps duplicates and order, since the checks only ask whether an id occurs.
  auto rules_of = [](const std::string& text, LintStyle s) {
    std::vector<uint8_t> ids;
    for (const auto& f : lint_check(text, s)) ids.push_back(f.rule);
    return ids;
  };
  const std::string text = "# A\n### B\n中文(中文)和\"引号\"\n第\u200b一行\n第二行\n## 标题。\n";
  auto has = [](const std::vector<uint8_t>& v, uint8_t id) {
    return std::find(v.begin(), v.end(), id) != v.end();
  };
  auto talk = rules_of(text, LintStyle::Talk);
  // The cast to int in the message matters: a uint8_t would be streamed as a character and not as
  // a number.
  for (uint8_t id : {7, 10, 11}) EXPECT_FALSE(has(talk, id)) << int(id);
  auto blog = rules_of(text, LintStyle::Blog);
  for (uint8_t id : {16, 17, 19}) EXPECT_FALSE(has(blog, id)) << int(id);
  auto all = rules_of(text, LintStyle::Default);
  for (uint8_t id : {7, 10, 11, 16, 17, 19}) EXPECT_TRUE(has(all, id)) << int(id);
  // The ids run from 0 to 20, so Book's 21 is the size of the full set and Paper has three fewer.
  // Adding a rule means revisiting these counts.
  EXPECT_EQ(style_rules(LintStyle::Paper).size(), 18u);
  EXPECT_EQ(style_rules(LintStyle::Book).size(), 21u);
}

TEST(LintCheck, HeadingLevelsAreReportedNotFixed) {
  struct Case {
    std::string text;
    std::vector<size_t> lines;
  };
  const Case cases[] = {
      {"# A\n\n### B\n", {3}},
      {"# A\n\n## B\n\n# C\n\n### D\n", {7}},
      {"# A\n\n```\n### B\n```\n", {}},
  };
  for (const auto& c : cases) {
    std::vector<size_t> lines;
    for (const auto& f : lint_check(c.text, LintStyle::Default)) {
      // Other rules may fire on the same text; only rule 11 is under test here.
      if (f.rule != 11) continue;
      EXPECT_FALSE(f.fixable);
      EXPECT_EQ(f.column, 1u);
      lines.push_back(f.line);
    }
    EXPECT_EQ(lines, c.lines) << c.text;
  }
  // The right level can't be derived from the text, so the fix has to leave the jump in place.
  EXPECT_EQ(lint_fix_safe("# A\n\n### B\n"), "# A\n\n### B\n");
}

TEST(LintCheck, FindingsSortedWithPositions) {
  auto found = lint_check("好。\n中文English", LintStyle::Default);
  // ASSERT stops the test here if the count is wrong, because the lines below index the first
  // element.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line, 2u);
  // Columns count bytes from 1: the two Chinese characters take three bytes each, so "English"
  // starts at offset 6, which is column 7. Counted in characters it would be 3.
  EXPECT_EQ(found[0].column, 7u);
  EXPECT_STREQ(found[0].message, "中英文之间加空格");
  EXPECT_STREQ(rule_info(found[0].rule).code, "ZH001");
}

TEST(LintFix, OnePassAppliesTheFirstOfOverlappingFixesAndRepeats) {
  // Three spaces after a full-width comma go one per pass.
  std::string text = "你好，   世界";
  // Each space has its own finding, and these overlap, so one pass applies just the first. After
  // two passes one space is still left, which is why lint_fix_safe has to repeat until the text
  // settles.
  std::string one = lint_fix_once(text, LintStyle::Default);
  EXPECT_EQ(one, "你好，  世界");
  EXPECT_EQ(lint_fix_once(one, LintStyle::Default), "你好， 世界");
  EXPECT_EQ(lint_fix_safe(text), "你好，世界");
}

TEST(LintFix, ProtectedFragmentsSurviveOrTheInputComesBack) {
  // A repaired link adds a fragment: allowed.
  EXPECT_EQ(lint_fix_safe("看 [文字] (https://a.b/c) 吧"), "看 [文字](https://a.b/c) 吧");
  // A code span that runs over a line feed is no zone, so the rules touch
  // its content; the changed span sends the input back unchanged.
  const std::string span = "`中文,b\nc`";
  // Proves that a single pass really alters the span. Without this check the next one would also
  // hold if no rule had touched the text, and the fallback to the input would go untested.
  EXPECT_NE(lint_fix_once(span, LintStyle::Default), span);
  EXPECT_EQ(lint_fix_safe(span), span);
  // Only the prose line may gain a space: the fence shields its content, and the line before the
  // fence must not be joined to it.
  const std::string fence = "中文English\n```\n中文English\n```\n";
  EXPECT_EQ(lint_fix_safe(fence), "中文 English\n```\n中文English\n```\n");
}

// The rules step through the text by byte offset: every step must land where
// decoding from the start finds a character, bad bytes and sequences cut
// short included, or a rule reads the wrong neighbour.
TEST(LintContext, StepsMatchDecodingFromTheStart) {
  // Mixes valid text of one to four bytes per character with lone continuation bytes, sequences
  // cut off at the end or by another character, and lead bytes that valid UTF-8 never uses.
  const std::vector<std::string> texts = {
      "",
      "a",
      "中文",
      "😀𝟏",
      "\x80",
      "\xE4\xB8",
      "\xE4\xB8文",
      "a\xF0\x9F\x98",
      "\xF0\x9F\x98\x80\x80",
      "\xC3\xA3\xE3",
      "\xF8\x88\x80\x80\x80",
      "\xC0\x80\x80\x80\x80z",
      "e\xCC\x81中\r\n",
      "中\x80\x80\x80文😀\xBF",
  };
  for (const std::string& t : texts) {
    // PrintToString escapes the raw bytes, so a failure on malformed input stays readable.
    SCOPED_TRACE(::testing::PrintToString(t));
    std::vector<size_t> starts;
    std::vector<char32_t> chars;
    // Builds the reference by decoding forward from offset 0. The loop ends only because decode_at
    // reports a length of at least one, even on a bad byte.
    for (size_t pos = 0, len = 1; pos < t.size(); pos += len) {
      starts.push_back(pos);
      chars.push_back(decode_at(t, pos, &len));
    }
    LintContext ctx = lint_context_new(t, {});
    for (size_t k = 0; k < starts.size(); ++k) {
      // The last character has no successor, so its end is the size of the text.
      size_t after = k + 1 < starts.size() ? starts[k + 1] : t.size();
      EXPECT_EQ(ctx.at(starts[k]), chars[k]) << k;
      EXPECT_EQ(ctx.next(starts[k]), after) << k;
      // Stepping back from a character's end must return to its start, which makes prev the exact
      // inverse of next. This is the hard direction, as malformed bytes can be grouped differently
      // when read backwards.
      EXPECT_EQ(ctx.prev(after), starts[k]) << k;
    }
    // Reading back from offset 0 gives -1 and no character, so a rule can tell the start of the
    // text from a real neighbour. The empty text checks this too.
    EXPECT_EQ(ctx.back(0), -1);
  }
}

// Characters of one to four bytes, bad bytes, combining marks, CRLF, kana
// lines and zones beside multi-byte text: each case reads a neighbour across
// a character of another length.
TEST(LintFix, MultiByteNeighbours) {
  // The digit and emoji rows differ only in the bracketed character, both four bytes long: a digit
  // makes a list number and its stop stays, an emoji does not and the stop turns full-width. In
  // "好！\x80！" the bad byte stands between the marks, so they are no repeat to shorten.
  expect_fixes({
      {"four-byte digit closes a list number", "中文(𝟏).中文", "中文(𝟏).中文"},
      {"four-byte emoji is no list number", "中文(😀).中文", "中文(😀)。中文"},
      {"ellipsis after an emoji", "😀…中文", "😀……中文"},
      {"quotes between emoji", "😀\"中文\"😀", "😀“中文”😀"},
      {"invisible before an emoji", "中\u200b😀文", "中😀文"},
      {"combining mark", "中文e\u0301文", "中文 e\u0301文"},
      {"stray bytes around", "\x80中文English\xE3", "\x80中文 English\xE3"},
      {"sequence cut short", "中\xE4\xB8文English", "中\xE4\xB8文 English"},
      {"bad byte between marks", "好！\x80！", "好！\x80！"},
      {"kana line is Japanese", "これは日本語English\n\n中文English", "これは日本語English\n\n中文 English"},
      {"kana after Chinese on one line", "中文English。ひらがな", "中文English。ひらがな"},
      {"CRLF lines", "中文English\r\n\r\n中文123\r\n", "中文 English\r\n\r\n中文 123\r\n"},
      {"code span", "中文`代码English`中文", "中文`代码English`中文"},
      {"math", "公式$a,b$中文", "公式$a,b$中文"},
      {"front matter", "---\ntitle: 中文English\n---\n中文English",
       "---\ntitle: 中文English\n---\n中文 English"},
      {"fenced code after a long line", std::string(300, 'x') + "\n\n```\n中文English\n```\n\n中文English",
       std::string(300, 'x') + "\n\n```\n中文English\n```\n\n中文 English"},
  });
}

// Names match whatever their case, and an unknown name gives an empty result and no fallback to
// the default style. The message lists the accepted names, so a new style changes this string as
// well.
TEST(LintStyleNames, ParseAndRefuse) {
  EXPECT_EQ(lint_style_parse("WeChat"), LintStyle::Wechat);
  EXPECT_EQ(lint_style_parse("paper"), LintStyle::Paper);
  EXPECT_FALSE(lint_style_parse("novel"));
  EXPECT_EQ(lint_style_unknown_message("novel"),
            "未知预设: novel（可选: default, wechat, blog, book, talk, paper）");
}

// The ASCII answers the rules get without asking ICU are ICU's own.
TEST(LintUnicode, AsciiClassesAgreeWithIcu) {
  // Covers all 128 ASCII values, so any shortcut that disagrees with ICU is caught with its code
  // in the trace.
  for (char32_t c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(is_white_space(c), is_white_space_icu(c));
    EXPECT_EQ(is_numeric(c), is_numeric_icu(c));
    EXPECT_EQ(is_letter_or_digit(c), is_alpha_icu(c) || is_numeric_icu(c));
  }
  // These three lie outside ASCII: the ideographic space, an Arabic-Indic digit and a Chinese
  // character. They check that the functions still answer correctly past the shortcut.
  EXPECT_TRUE(is_white_space(0x3000));
  EXPECT_TRUE(is_numeric(0x0663));
  EXPECT_TRUE(is_letter_or_digit(0x4E2D));
}

}  // namespace
}  // namespace varo::lint
