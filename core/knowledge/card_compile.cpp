/*
 * Builds the prompt for compiling a document into cards, and does the local work on what comes
 * back. The prompt path runs from kind_guides through kind_sections into the built-in text, whose
 * two type-list placeholders compile_system_prompt fills on each call. entity_link_markdown
 * gathers names from cards and relations and passes the document through link_line one line at a
 * time. card_weight and card_excerpt stand apart and look at a single card or text. Apart from the
 * two texts built once and kept in statics, no state is shared.
 */
#include "core/knowledge/card_compile.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/knowledge/curate_prompts.h"
#include "core/library/knowledge/card_kinds.h"
#include "core/text/utf8.h"

namespace varo::knowledge {

namespace {

// When each kind is the right one, and worked example cards (two for the
// kinds whose fields are easiest to get wrong).
struct KindGuide {
  // These views do not own their text; the guides below point them at string literals, which live
  // as long as the program.
  std::string_view code, when;
  std::vector<std::string_view> examples;  // one card object each
};

// Each example is a raw string, so a \n inside it stays as two characters, as JSON needs, and the
// card remains on one line of the prompt.
const std::vector<KindGuide>& kind_guides() {
  static const std::vector<KindGuide> guides = {
      {"basic",
       "其他 kind 都不合适时的兜底",
       {R"({"kind": "basic", "title": "番茄工作法的 25 分钟", "content_json": {"content": "> 每个番茄钟 25 分钟，之后休息 5 分钟。\n\n作者把时间切成固定小段，用来对抗拖延。"}, "reference": "第二节"})"}},
      {"action",
       "文中给出可以照做的方法、步骤",
       {R"({"kind": "action", "title": "写作前先列三个问题", "content_json": {"action": "1. 写下读者最想知道的三个问题\n2. 每个问题一段回答", "theory": "先想读者，再动笔，结构自然清楚。"}, "reference": "第三段"})"}},
      {"new_knowledge",
       "作者提出的新观点、反常识的结论",
       {R"({"kind": "new_knowledge", "title": "遗忘有助于记忆", "content_json": {"new": "> 适度遗忘后的再次回忆，会让记忆更牢。", "known": "通常认为遗忘只是记忆的损失。", "example": "间隔复习比集中复习记得久。"}, "reference": "第一章"})"}},
      {"term",
       "文中定义或反复使用的概念、软件、产品、机构",
       {R"({"kind": "term", "title": "熵（热力学）", "content_json": {"definition": "> 熵是系统无序程度的量度。", "why": "孤立系统自发地走向更无序的状态，所以熵只增不减。", "example": "冰块在室温下融化。"}, "reference": "第 2 节"})"}},
      {"person",
       "文中有具体言行的真实人物（软件、公司、机构不算）",
       {R"({"kind": "person", "title": "鲁迅", "content_json": {"bio": "中国现代作家，原名周树人。代表作《呐喊》《彷徨》（仅写原文提到的内容）。"}, "reference": "引言"})",
        R"({"kind": "person", "title": "玛丽·居里", "content_json": {"bio": "物理学家、化学家，研究放射性，两次获得诺贝尔奖（原文所述）。"}, "reference": "第四段"})"}},
      {"diagram",
       "文中的结构、流程、对比可以画成图",
       {R"({"kind": "diagram", "title": "PDCA 循环", "content_json": {"figure": "计划 → 执行 → 检查 → 处理 → 计划", "caption": "四步首尾相接，每转一圈改进一次。"}, "reference": "图 1 附近"})"}},
      {"event",
       "文中有时间、有人物的具体事件",
       {R"({"kind": "event", "title": "1919 年五四运动", "content_json": {"time": "1919 年 5 月 4 日", "actor": "北京学生集会游行", "space": "北京", "reaction": "运动扩展到全国"}, "reference": "第二章"})",
        R"({"kind": "event", "title": "阿波罗 11 号登月", "content_json": {"time": "1969 年 7 月", "actor": "阿姆斯特朗与奥尔德林登上月面", "reaction": "人类第一次踏上月球"}, "reference": "第 5 节"})"}},
      {"new_word",
       "文中少见、新颖、值得学的词",
       {R"({"kind": "new_word", "title": "踯躅", "content_json": {"new_word": "踯躅", "source_sentence": "> 他在门口踯躅良久。", "target_sentence": "她在路口踯躅，不知该往哪走。"}, "reference": "第三段"})"}},
      {"golden_sentence",
       "值得摘抄的句子",
       {R"({"kind": "golden_sentence", "title": "路是走出来的", "content_json": {"quote": "> 其实地上本没有路，走的人多了，也便成了路。", "comment": "以路喻希望：做的人多了，事就成了。"}, "reference": "结尾"})"}},
      {"index",
       "本篇已有五张以上卡片时，为它们做一张索引",
       {R"({"kind": "index", "title": "本篇人物索引", "content_json": {"topic": "人物索引", "entries": "- 鲁迅：[[鲁迅]]\n- 居里：[[玛丽·居里]]"}, "reference": "全文"})"}},
  };
  return guides;
}

// Joins two sources by kind code: the guides give the advice and examples, and library::kind_rows
// gives the label and fields. The order is that of the guides, and a row without a guide gets no
// section.
std::string kind_sections() {
  std::string out;
  for (const auto& g : kind_guides()) {
    const auto row = std::find_if(library::kind_rows().begin(), library::kind_rows().end(),
                                  [&](const auto& k) { return k.code == g.code; });
    // A guide whose code is not in the kind table is left out, since there would be no label or
    // fields to print.
    if (row == library::kind_rows().end()) continue;
    out += "### `" + std::string(g.code) + "`（" + std::string(row->label) + "）\n";
    out += "何时用：" + std::string(g.when) + "\n";
    for (const auto& f : row->fields)
      out += "- `" + std::string(f.name) + "`" + (f.required ? "（必填）" : "（可选）") + "：" +
             std::string(f.description) + "\n";
    // A single example follows the heading on the same line; two or more become a list with one
    // card per line.
    out += g.examples.size() > 1 ? "示例：\n" : "示例：";
    for (const auto& e : g.examples) out += (g.examples.size() > 1 ? "- " : "") + std::string(e) + "\n";
    out += "\n";
  }
  return out;
}

// Counts matches that do not overlap, since the search resumes after the whole needle: "[[[" holds
// one "[[". An empty needle would never advance, so callers must pass some text.
size_t count_of(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size()))
    ++n;
  return n;
}

// Links at most one mention of each name and depends on the order of `names`. With 深度学习 before 学习,
// the line "深度学习很重要，学习也是" first gets [[深度学习]]. The first 学习 then lies inside that link and is left
// alone, and the later plain 学习 is not tried, because only the first occurrence is looked at.
std::string link_line(std::string line, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    // A line that already links this name, from the source text or an earlier pass, gets no second
    // link.
    if (line.find("[[" + name + "]]") != std::string::npos) continue;
    const size_t at = line.find(name);
    if (at == std::string::npos) continue;
    const std::string_view before(line.data(), at);
    // More "[[" than "]]" before the mention means it sits inside an open link, where new brackets
    // would nest. In "[[深度" the counts are 1 and 0, so the line stays as it is.
    if (count_of(before, "]]") >= count_of(before, "[[")) line.replace(at, name.size(), "[[" + name + "]]");
  }
  return line;
}

}  // namespace

const std::string& compile_builtin_prompt() {
  // Built on the first call and reused. The kind sections are fixed at that point, but the
  // placeholders for the type lists stay in the text for compile_system_prompt to fill.
  static const std::string prompt =
      "你是一名知识编译器：按卡片大法，把用户给出的文档编译成结构化的知识卡片、卡片之间的关系和一段摘要。\n\n"
      "## ⚠️ 事实准确性红线（最高优先级，违反即失败）\n"
      "1. 宁缺毋滥：原文没有说、或你不能百分之百确定的内容，一律不写，留空该字段，绝不补全、推测或编造。\n"
      "2. 高风险字段格外小心：人物的生卒年、中间名、国籍、学历、任职机构；具体年份；合作者与发表年份；"
      "理论的首创者及提出时间。这些只照原文写。\n"
      "3. 每个字段只在原文有对应内容时才填。\n"
      "4. 回答之前逐卡自查：每个事实能否在原文中找到出处？找不到的删掉。\n\n"
      "## 卡片大法核心原则\n"
      "- 一卡一事：一张卡片只讲一件事。\n"
      "- 原文与评论分开：引用原文放在字段里的 `>` 引用块中，逐字照录；编者的评论写成普通文本。\n"
      "- 有编者的洞见：卡片不只是摘抄，要写出你对这件事的理解。\n"
      "- 自成一体：离开原文也能读懂每一张卡片。\n\n"
      "## 你的任务\n\n"
      "### 任务一：写卡片\n"
      "可用的卡片类型：\n{{ card_types_desc }}\n\n"
      "每张卡片是一个对象：`{\"kind\": \"类型代码\", \"title\": \"标题\", \"content_json\": {各字段}, "
      "\"reference\": \"出处\"}`。\n\n"
      "按文本类型选卡：\n"
      "- 信息类文本（论述、科普、报告）：多用 `new_knowledge` 和 `term`。\n"
      "- 叙事类文本（故事、历史、传记）：多用 `event` 和 `person`。\n"
      "- 文学类文本（诗歌、散文、小说）：多用 `golden_sentence` 和 `new_word`。\n"
      "- `index` 只在另外已有至少五张卡片时才写，每篇一到两张。\n"
      "- `basic` 只在其他类型都不合适时才用。\n"
      "- 软件、产品、工具、品牌、公司和机构绝不是 `person`，它们是 `term`。\n\n"
      "### 任务二：提取关系\n"
      "可用的关系类型：\n{{ relation_types_desc }}\n\n"
      "每条关系是一个对象：`{\"src\": \"源卡片标题\", \"dst\": \"目标卡片标题\", \"kind\": \"关系代码\", "
      "\"quote\": \"原文证据\", \"confidence\": 0.8}`；`src` 和 `dst` 必须是你写出的卡片标题，"
      "`confidence` 取 0.0 到 1.0。\n\n"
      "### 任务三：生成摘要\n"
      "用两到三句话概括全文。\n\n"
      "## 各 kind 的 content_json schema\n"
      "所有字段的值都是 Markdown 字符串。\n\n" +
      kind_sections() +
      "## 输出格式\n"
      "严格输出以下 JSON（不要包含其他内容、不要包含 markdown 字段——实体标注由系统本地完成）：\n"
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
      "}\n\n"
      "## 质量要求\n"
      "1. 标题唯一且具体，不用“要点一”“概述”之类编号式、泛泛的标题。\n"
      "2. `reference` 写明出处在原文的位置（章节、段落）。\n"
      "3. `content_json` 严格按该 kind 的 schema 填写。\n"
      "4. 原文引用与编者评论分开。\n"
      "5. 不编造任何内容。\n"
      "6. 卡片数量适中：短文三到五张，长文八到十五张。\n";
  return prompt;
}

std::string compile_system_prompt(const std::vector<CardTypeDesc>& card_types,
                                  const std::vector<RelationTypeDesc>& relation_types,
                                  const std::optional<std::string>& template_text) {
  // Both branches are existing strings, so this binds a reference without a copy. An empty
  // template counts as no template.
  const std::string& tmpl =
      template_text && !template_text->empty() ? *template_text : compile_builtin_prompt();
  std::string cards, relations;
  // The line break goes before every entry but the first, so the list ends without one and the
  // template decides what follows it. An empty list replaces its placeholder with nothing.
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
  // Drops empty names, which would match everywhere, and repeats, such as a relation end that is
  // also a card title.
  auto add = [&](const std::string& n) {
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  for (const auto& c : cards) add(c.title);
  for (const auto& r : relations) {
    add(r.src);
    add(r.dst);
  }
  // Leaves before the line loop, so without names the text keeps its CRs and its final line break.
  if (names.empty()) return text;
  // Longer names must be linked first, or 学习 would be bracketed inside 深度学习 and the longer name no
  // longer found. Length is in bytes, and names of equal length keep the order in which they were
  // added.
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string out;
  size_t from = 0;
  bool first = true;
  // The <= lets a text that ends in a line break reach one last empty line, which is then dropped:
  // "a\n" gives "a", and "a\n\n" gives "a\n". An empty text passes once and gives an empty result.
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

// Estimates how much a card says, from its structured fields where they are usable. Strings count
// their bytes, arrays 32 per element and objects 16 per member; numbers, booleans and null add
// nothing. For example, {"list": [1, 2], "obj": {"a": 1}} weighs 64 + 16 = 80.
uint64_t card_weight(const CardOutput& card) {
  const auto j = nlohmann::json::parse(card.content_json, nullptr, false);
  // The parse above does not throw; broken JSON comes back discarded. That and any value other
  // than an object fall back to the byte size of the plain content.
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
  // One required field that is missing, blank after trimming or an empty container makes the
  // structured sum unreliable, so the larger of it and the content size is used. A kind without
  // required fields keeps the sum.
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
  // The sizes are in bytes, and a shorter head means that something was cut. A text that fits gets
  // no ellipsis.
  return head.size() < t.size() ? head + "…" : t;
}

}  // namespace varo::knowledge
