#include "core/knowledge/card_compile.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/knowledge/curate_prompts.h"
#include "core/library/knowledge/card_kinds.h"
#include "core/text/utf8.h"

namespace varo::knowledge {

namespace {

std::string kind_sections() {
  std::string out;
  for (const auto& k : library::kind_rows()) {
    out += "### `" + std::string(k.code) + "`（" + std::string(k.label) + "）\n";
    for (const auto& f : k.fields)
      out += "- `" + std::string(f.name) + "`" + (f.required ? "（必填）" : "（可选）") + "：" +
             std::string(f.description) + "\n";
    out += "\n";
  }
  return out;
}

size_t count_of(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size()))
    ++n;
  return n;
}

std::string link_line(std::string line, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (line.find("[[" + name + "]]") != std::string::npos) continue;
    const size_t at = line.find(name);
    if (at == std::string::npos) continue;
    const std::string_view before(line.data(), at);
    if (count_of(before, "]]") >= count_of(before, "[[")) line.replace(at, name.size(), "[[" + name + "]]");
  }
  return line;
}

}  // namespace

const std::string& compile_builtin_prompt() {
  static const std::string prompt =
      "你是一名知识编译器，按卡片笔记法把一篇文档编译成知识卡片、卡片之间的关系和一段摘要。\n\n"
      "## 事实规则（严格遵守）\n"
      "1. 不编造任何事实：卡片里的每一个事实都必须出自原文。\n"
      "2. 引用原文一律放在 `>` 引用块里，逐字照录。\n"
      "3. 你的评论和解释写成普通文本，不要放进引用块。\n"
      "4. 回答之前自查一遍：每张卡的事实能否在原文中找到？引用是否逐字？标题是否唯一且具体？\n\n"
      "## 任务一：写卡片\n"
      "可用的卡片类型：\n{{ card_types_desc }}\n\n"
      "卡片数量：短文 3-5 张，长文 8-15 张。标题必须唯一、具体，不能是“概述”“总结”之类的泛称。\n\n"
      "各类型 `content_json` 的字段：\n\n" +
      kind_sections() +
      "## 按文本类型选卡\n"
      "- 信息类文本（论述、科普、报告）：优先 new_knowledge、term、action、diagram、person。\n"
      "- 叙事类文本（故事、历史、传记）：优先 event、person、golden_sentence。\n"
      "- 审美类文本（诗歌、散文、评论）：优先 golden_sentence、new_word。\n"
      "- `index` 只在另外已有五张或更多卡片时才写，每篇最多一到两张。\n"
      "- `basic` 只作兜底：其他类型都不合适时才用。\n"
      "- 软件、产品、品牌、公司和机构绝不是 `person`。\n\n"
      "## 任务二：抽取关系\n"
      "可用的关系类型：\n{{ relation_types_desc }}\n\n"
      "每条关系写出源卡片标题 `src`、目标卡片标题 `dst`、关系类型 `kind`、原文证据 `quote` 和 0.0 到 1.0 "
      "的置信度 "
      "`confidence`。\n\n"
      "## 任务三：写摘要\n"
      "用两到三句话概括全文。\n\n"
      "## 实体标注\n"
      "实体标注（把卡片标题在原文中标成链接）由系统在本地完成，你不需要改写原文。\n\n"
      "## 输出格式\n"
      "只输出一个 JSON 对象，不要输出其他任何内容：\n"
      "{\n"
      "  \"summary\": \"两到三句话的摘要\",\n"
      "  \"cards\": [\n"
      "    {\"kind\": \"类型代码\", \"title\": \"唯一且具体的标题\", \"content_json\": {\"字段\": \"内容\"}, "
      "\"reference\": \"出自原文哪一部分\"}\n"
      "  ],\n"
      "  \"relations\": [\n"
      "    {\"src\": \"源卡片标题\", \"dst\": \"目标卡片标题\", \"kind\": \"关系代码\", \"quote\": "
      "\"原文证据\", "
      "\"confidence\": 0.8}\n"
      "  ]\n"
      "}\n";
  return prompt;
}

std::string compile_system_prompt(const std::vector<CardTypeDesc>& card_types,
                                  const std::vector<RelationTypeDesc>& relation_types,
                                  const std::optional<std::string>& template_text) {
  const std::string& tmpl =
      template_text && !template_text->empty() ? *template_text : compile_builtin_prompt();
  std::string cards, relations;
  for (size_t i = 0; i < card_types.size(); ++i)
    cards += (i ? "\n" : "") + ("  - `" + card_types[i].code + "` (" + card_types[i].name_zh +
                                "): " + card_types[i].description);
  for (size_t i = 0; i < relation_types.size(); ++i)
    relations += (i ? "\n" : "") + ("  - `" + relation_types[i].code + "` (" + relation_types[i].label_zh +
                                    "): " + relation_types[i].description);
  return placeholders_fill(tmpl,
                           {{"{{ card_types_desc }}", cards}, {"{{ relation_types_desc }}", relations}});
}

std::string entity_link_markdown(const std::string& text, const std::vector<CardOutput>& cards,
                                 const std::vector<RelationOutput>& relations) {
  std::vector<std::string> names;
  auto add = [&](const std::string& n) {
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  for (const auto& c : cards) add(c.title);
  for (const auto& r : relations) {
    add(r.src);
    add(r.dst);
  }
  if (names.empty()) return text;
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string out;
  size_t from = 0;
  bool first = true;
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (last && line.empty() && !first) break;  // the final line break is not kept
    out += (first ? "" : "\n") + link_line(std::move(line), names);
    first = false;
    if (last) break;
    from = end + 1;
  }
  return out;
}

uint64_t card_weight(const CardOutput& card) {
  const auto j = nlohmann::json::parse(card.content_json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return card.content.size();
  uint64_t s = 0;
  for (const auto& [name, v] : j.items()) {
    if (name.find('_') != std::string::npos) continue;
    if (v.is_string())
      s += v.get_ref<const std::string&>().size();
    else if (v.is_array())
      s += 32 * v.size();
    else if (v.is_object())
      s += 16 * v.size();
  }
  for (const auto& f : library::kind_required_fields(card.kind)) {
    auto it = j.find(f);
    const bool filled =
        it != j.end() && ((it->is_string() && !unicode_trim(it->get<std::string>()).empty()) ||
                          ((it->is_array() || it->is_object()) && !it->empty()));
    if (!filled) return std::max<uint64_t>(s, card.content.size());
  }
  return s;
}

std::string card_excerpt(const std::string& text) {
  const std::string t = unicode_trim(text);
  if (t.empty()) return "（无首句）";
  const std::string head = utf8_prefix(t, 120);
  return head.size() < t.size() ? head + "…" : t;
}

}  // namespace varo::knowledge
