/*
 * Covers the card kind table, the compile prompt, entity links, card weights and excerpts. The
 * prompt tests also tie the built-in text to the kind table: its example cards are parsed and
 * checked against the required fields, so a change to either side can fail here. Expected weights
 * are byte counts, while the excerpt limit is counted in characters.
 */
#include "core/knowledge/card_compile.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/library/knowledge/card_kinds.h"

namespace varo::knowledge {
namespace {

TEST(CardKinds, TableLookups) {
  EXPECT_EQ(library::kind_rows().size(), 11u);
  EXPECT_EQ(library::card_kind_label("golden_sentence"), "金句卡");
  // Label lookup is exact, so a capital letter is enough to fall back to "其他".
  for (const char* k : {"Golden_sentence", "", "nope"}) EXPECT_EQ(library::card_kind_label(k), "其他") << k;
  EXPECT_EQ(library::kind_required_fields("new_word"),
            (std::vector<std::string>{"new_word", "source_sentence"}));
  EXPECT_EQ(library::kind_required_fields("basic"), (std::vector<std::string>{"content"}));
  EXPECT_TRUE(library::kind_required_fields("unknown").empty());
  EXPECT_EQ(library::card_kind_rank("synthesis"), 10);
  // Normalizing, unlike the label lookup, accepts surrounding spaces and maps the alias "quote" to
  // a kind code.
  EXPECT_EQ(library::card_kind_normalize(" quote "), "golden_sentence");
}

TEST(CompilePrompt, TemplateChoiceAndTypeLists) {
  // An empty template is passed rather than none, to show that it too selects the built-in prompt.
  const std::string builtin = compile_system_prompt({}, {}, "");
  EXPECT_EQ(builtin.find("{{ card_types_desc }}"), std::string::npos);
  EXPECT_NE(builtin.find("`golden_sentence`"), std::string::npos);
  EXPECT_NE(compile_builtin_prompt().find("{{ relation_types_desc }}"), std::string::npos);
  EXPECT_EQ(compile_system_prompt({{"term", "术语卡", "定义"}, {"event", "事件卡", "事"}},
                                  {{"cause", "因果", "导致"}},
                                  "C:\n{{ card_types_desc }}\nR:\n{{ relation_types_desc }}"),
            "C:\n  - `term` (术语卡): 定义\n  - `event` (事件卡): 事\nR:\n  - `cause` (因果): 导致");
}

TEST(CompilePrompt, BuiltInSectionsInOrderAndExamplesThatFitTheirKinds) {
  const std::string& p = compile_builtin_prompt();
  size_t at = 0;
  for (const char* heading :
       {"## ⚠️ 事实准确性红线（最高优先级，违反即失败）", "## 卡片大法核心原则",
        "## 你的任务", "### 任务一：写卡片", "{{ card_types_desc }}", "### 任务二：提取关系",
        "{{ relation_types_desc }}", "### 任务三：生成摘要", "## 各 kind 的 content_json schema",
        "## 输出格式",
        "严格输出以下 JSON（不要包含其他内容、不要包含 markdown 字段——实体标注由系统本地完成）：",
        "## 质量要求"}) {
    // Each search starts where the previous heading was found, so a heading that has moved ahead
    // of its predecessor fails, not just a missing one.
    const size_t next = p.find(heading, at);
    ASSERT_NE(next, std::string::npos) << heading;
    at = next;
  }
  // synthesis is in the kind table but has no guide, so the prompt must not offer it a section.
  EXPECT_EQ(p.find("### `synthesis`"), std::string::npos);
  // Every example card reads as JSON and fills its kind's required fields.
  std::map<std::string, int> examples;
  std::istringstream lines(p);
  for (std::string line; std::getline(lines, line);) {
    const size_t brace = line.find("{\"kind\": \"");
    // Accepts the two layouts of example lines, inline after the label or as a list item. Other
    // lines that show a card's shape start differently and are passed over.
    if (!(line.starts_with("示例：{") || line.starts_with("- {")) || brace == std::string::npos) continue;
    // Parses from the brace to the end of the line, so an example must be a complete card with
    // nothing after it.
    const auto card = nlohmann::json::parse(line.substr(brace));
    const std::string kind = card["kind"];
    ++examples[kind];
    for (const auto& f : library::kind_required_fields(kind))
      EXPECT_TRUE(card["content_json"].contains(f)) << kind << " example lacks " << f;
  }
  // Ten kinds have a guide, one fewer than the eleven rows of the table.
  EXPECT_EQ(examples.size(), 10u);
  EXPECT_EQ(examples["person"], 2);
  EXPECT_EQ(examples["event"], 2);
}

TEST(EntityLink, FirstPlainMentionPerLine) {
  std::vector<CardOutput> cards = {{"term", "学习", "", "", ""}, {"term", "深度学习", "", "", ""}};
  EXPECT_EQ(entity_link_markdown("深度学习很重要，学习也是", cards, {}), "[[深度学习]]很重要，学习也是");
  // The first line already links 学习, so its plain mention stays; the second line starts afresh.
  // The CRs and the final line break are dropped.
  EXPECT_EQ(entity_link_markdown("已有[[学习]]和学习\r\n再学习\r\n", cards, {}),
            "已有[[学习]]和学习\n再[[学习]]");
  // A relation end that repeats a title adds no second name; a new one is linked.
  std::vector<RelationOutput> rel = {{"学习", "记忆", "cause", "", 0.5}};
  EXPECT_EQ(entity_link_markdown("记忆靠学习", cards, rel), "[[记忆]]靠[[学习]]");
  EXPECT_EQ(entity_link_markdown("a\nb\n", {}, {}), "a\nb\n");  // no names: unchanged
}

TEST(CardWeight, StructuredSizeAndFallBack) {
  const std::string long_content(500, 'x');
  CardOutput g{"golden_sentence", "t", long_content,
               R"({"quote": "一句话", "comment": "ab", "x_y": "ignored"})", ""};
  // Three characters of three UTF-8 bytes each plus the two bytes of "ab" make 11; "x_y" adds
  // nothing because its name has an underscore.
  EXPECT_EQ(card_weight(g), std::string("一句话").size() + 2);
  g.content_json = R"({"comment": "ab", "list": [1, 2], "obj": {"a": 1}})";
  // The fields sum to 2 + 64 + 16 = 82, so the 500 bytes of content win.
  EXPECT_EQ(card_weight(g), 500u);  // required quote missing: the larger size
  g.content_json = "[1]";
  EXPECT_EQ(card_weight(g), 500u);
  CardOutput u{"nokind", "t", "c", R"({"list": [1, 2], "obj": {"a": 1}})", ""};
  EXPECT_EQ(card_weight(u), 80u);
}

TEST(CardExcerpt, TrimCutAndEmpty) {
  EXPECT_EQ(card_excerpt("   "), "（无首句）");
  std::string t;
  // 121 characters are one past the limit and 363 bytes long, so a cut by bytes would give a
  // different result.
  for (int i = 0; i < 121; ++i) t += "字";
  std::string want;
  for (int i = 0; i < 120; ++i) want += "字";
  EXPECT_EQ(card_excerpt(t), want + "…");
  EXPECT_EQ(card_excerpt(" 短句 "), "短句");
}

}  // namespace
}  // namespace varo::knowledge
