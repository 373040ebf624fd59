#include "core/knowledge/card_compile.h"

#include <gtest/gtest.h>

#include "core/library/knowledge/card_kinds.h"

namespace varo::knowledge {
namespace {

TEST(CardKinds, TableLookups) {
  EXPECT_EQ(library::kind_rows().size(), 11u);
  EXPECT_EQ(library::card_kind_label("golden_sentence"), "金句卡");
  for (const char* k : {"Golden_sentence", "", "nope"}) EXPECT_EQ(library::card_kind_label(k), "其他") << k;
  EXPECT_EQ(library::kind_required_fields("new_word"),
            (std::vector<std::string>{"new_word", "source_sentence"}));
  EXPECT_EQ(library::kind_required_fields("basic"), (std::vector<std::string>{"content"}));
  EXPECT_TRUE(library::kind_required_fields("unknown").empty());
  EXPECT_EQ(library::card_kind_rank("synthesis"), 10);
  EXPECT_EQ(library::card_kind_normalize(" quote "), "golden_sentence");
}

TEST(CompilePrompt, TemplateChoiceAndTypeLists) {
  const std::string builtin = compile_system_prompt({}, {}, "");
  EXPECT_EQ(builtin.find("{{ card_types_desc }}"), std::string::npos);
  EXPECT_NE(builtin.find("`golden_sentence`"), std::string::npos);
  EXPECT_NE(compile_builtin_prompt().find("{{ relation_types_desc }}"), std::string::npos);
  EXPECT_EQ(compile_system_prompt({{"term", "术语卡", "定义"}, {"event", "事件卡", "事"}},
                                  {{"cause", "因果", "导致"}},
                                  "C:\n{{ card_types_desc }}\nR:\n{{ relation_types_desc }}"),
            "C:\n  - `term` (术语卡): 定义\n  - `event` (事件卡): 事\nR:\n  - `cause` (因果): 导致");
}

TEST(EntityLink, FirstPlainMentionPerLine) {
  std::vector<CardOutput> cards = {{"term", "学习", "", "", ""}, {"term", "深度学习", "", "", ""}};
  EXPECT_EQ(entity_link_markdown("深度学习很重要，学习也是", cards, {}), "[[深度学习]]很重要，学习也是");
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
  EXPECT_EQ(card_weight(g), std::string("一句话").size() + 2);
  g.content_json = R"({"comment": "ab", "list": [1, 2], "obj": {"a": 1}})";
  EXPECT_EQ(card_weight(g), 500u);  // required quote missing: the larger size
  g.content_json = "[1]";
  EXPECT_EQ(card_weight(g), 500u);
  CardOutput u{"nokind", "t", "c", R"({"list": [1, 2], "obj": {"a": 1}})", ""};
  EXPECT_EQ(card_weight(u), 80u);
}

TEST(CardExcerpt, TrimCutAndEmpty) {
  EXPECT_EQ(card_excerpt("   "), "（无首句）");
  std::string t;
  for (int i = 0; i < 121; ++i) t += "字";
  std::string want;
  for (int i = 0; i < 120; ++i) want += "字";
  EXPECT_EQ(card_excerpt(t), want + "…");
  EXPECT_EQ(card_excerpt(" 短句 "), "短句");
}

}  // namespace
}  // namespace varo::knowledge
