/*
 * Holds the table of card kinds and answers lookups by scanning it. Normalizing turns free text
 * into a code, while the other lookups compare codes exactly and expect that step to have run. The
 * fallback "other" has no row, so it ranks last, gets the fallback label and has no field
 * specification.
 */
#include "core/library/knowledge/card_kinds.h"

#include "core/items/text_util.h"

namespace varo::library {

std::string card_kind_normalize(std::string_view kind) {
  std::string_view k = items::trim_ws(kind);
  // Aliases are replaced before the scan, since the table does not hold them. Case counts: "quote"
  // becomes "golden_sentence", but "Quote" ends as "other".
  if (k == "insight") k = "new_knowledge";
  if (k == "quote") k = "golden_sentence";
  if (k == "neologism") k = "new_word";
  for (const auto& row : kind_rows())
    if (k == row.code || k == row.label) return std::string(row.code);
  return "other";
}

// Aliases and labels are not resolved here: "quote" ranks 11, its normalized form
// "golden_sentence" 7.
int card_kind_rank(std::string_view kind) {
  const auto& rows = kind_rows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].code == kind) return static_cast<int>(i);
  // One past the last row, so unknown kinds sort after the known ones.
  return static_cast<int>(rows.size());
}

std::string card_kind_label(std::string_view kind) {
  for (const auto& row : kind_rows())
    if (row.code == kind) return std::string(row.label);
  return "其他";
}

const std::vector<KindRow>& kind_rows() {
  // Built once, on the first call, and shared from then on. The views point at string literals,
  // which live as long as the program. Row order is the rank, so a row inserted in the middle
  // shifts the ranks of those after it.
  static const std::vector<KindRow> rows = {
      {"basic", "基础卡", {{"content", "自由格式 markdown 正文，原文用 `>` 引用块，评论用普通文本", true}}},
      {"action",
       "行动卡",
       {{"action", "具体可执行的行动步骤（可为编号列表）", true},
        {"theory", "行动背后的原理与简要分析", false}}},
      {"new_knowledge",
       "新知卡",
       {{"new", "作者提出的新知识或反常识观点（带原文引用）", true},
        {"known", "大众既有认知 / 旧观念", false},
        {"example", "具体例子说明新知", false}}},
      {"term",
       "术语卡",
       {{"definition", "术语的原始定义（优先引用首创者原话）", true},
        {"why", "用自己的话复述原理：为什么有效、为什么是这样而非那样", false},
        {"example", "具体例子", false}}},
      {"person",
       "人物卡",
       {{"bio", "小传：姓名、身份、核心贡献、代表作、思想主张（仅填原文提及或 100% 确定项）", true}}},
      {"diagram",
       "图示卡",
       {{"figure", "图示结构描述（文字、列表、流程、矩阵），可嵌入 ASCII 示意", true},
        {"caption", "图示说明：表示什么 / 如何解读 / 为什么重要", true}}},
      {"event",
       "事件卡",
       {{"time", "事件发生时间（可以是具体日期或时间段）", true},
        {"actor", "行动者：谁参与、做了什么", true},
        {"space", "事件发生的地点 / 场景", false},
        {"reaction", "引发的结果 / 反应 / 影响", false}}},
      {"golden_sentence",
       "金句卡",
       {{"quote", "金句原文（10-50 字最佳，不超 100 字）", true},
        {"comment", "编者评论或仿写：这句话精髓何在", false}}},
      {"new_word",
       "新词卡",
       {{"new_word", "新异词汇本身", true},
        {"source_sentence", "包含该词的原文句子", true},
        {"target_sentence", "用该词造一个新句子", false}}},
      {"index",
       "索引卡",
       {{"topic", "索引类型：主题索引 / 时间索引 / 人物索引 等", true},
        {"entries", "索引条目列表（每条：主题或时间段 + 相关卡片标题）", true}}},
      {"synthesis",
       "综述卡",
       {{"dimension", "LLM 推断的整理维度（时间线 / 主题 / 地点 / 人物关系 / ...）", true},
        {"dimension_reason", "选择该维度的一句话理由（≤ 50 字）", false},
        {"groups", "4±3 组 [{label, items: [{card_id, card_title, card_kind, key_points}]}]", true}}},
  };
  return rows;
}

std::optional<KindRow> kind_spec(std::string_view code) {
  // Returns a copy of the row with its own field vector.
  for (const auto& k : kind_rows())
    if (k.code == code) return k;
  return std::nullopt;
}

// For "event" this gives time and actor, in table order; space and reaction are optional.
std::vector<std::string> kind_required_fields(std::string_view code) {
  std::vector<std::string> out;
  if (auto k = kind_spec(code))
    for (const auto& f : k->fields)
      if (f.required) out.emplace_back(f.name);
  return out;
}

}  // namespace varo::library
