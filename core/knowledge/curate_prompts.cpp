/*
 * Supplies the prompt texts and the text tools that turn request data into prompts.
 * curate_prompt_lookup returns the caller's template for a key or falls back to a built-in table,
 * whose seven chapter templates are assembled from shared pieces and one frame per topic type.
 * placeholders_fill then replaces the {{ ... }} names, often with essay blocks rendered by the two
 * functions at the end. The reply formats written into the templates must stay in step with the
 * readers in curate.cpp, which look members up by these names.
 */
#include "core/knowledge/curate_prompts.h"

#include <spdlog/spdlog.h>

#include <array>

#include "core/error/error.h"
#include "core/text/utf8.h"
#include "libs/textkit/utf8.h"

namespace varo::knowledge {

namespace {

// ---- the shared pieces of the chapter templates ----

constexpr std::string_view kStance =
    "【策展人立场】\n"
    "- 你是策展人，不是原文作者。引用原文时写“作者在《X》中写道：……”，绝不以作者的第一人称冒充作者。\n"
    "- "
    "不编造任何时间、地点、对话和场景；引用的事实都要能在原文素材里找到，并注明“来自《XXX》(YYYY-MM-DD)”。\n";

// Shared by the seven chapter templates. The ban on # and ## headings goes with the clean-up in
// curate.cpp, which lowers a ## that appears anyway to ###.
constexpr std::string_view kQuoteRules =
    "【引用格式】\n"
    "引用原文一律用引用块，引文之后单独一行只写“>”，再写出处：\n"
    "> 原文句子\n"
    ">\n"
    "> —— 来自《文章名》(YYYY-MM-DD)\n\n"
    "【空洞连接词】“值得注意的是”“总而言之”“换句话说”“不难发现”每章各最多出现一次。\n\n"
    "【绝对禁止】冒充作者、编造事实、使用 `#` 或 `##` 标题、“让我们一起来看看”之类的套话。\n";

// The parts in which one chapter template differs from the next. The views point at string
// literals, so they stay valid for the whole run.
struct ChapterFrame {
  std::string_view key, role, type_name, readers_hard, curator_answer, chapter_template, forbidden, closing;
};

// A key is "phase2_" plus the style code, the form in which curate_later_phases asks for it. A new
// topic type needs a row and a larger size here, its code in the Phase 0 prompt, and a style rule
// in the request. The row order is also the order of these keys in curate_prompt_keys.
constexpr std::array<ChapterFrame, 7> kChapters{{
    {"phase2_popular", "科普编辑——把复杂知识讲清", "大众科普", "概念抽象、术语多、看完就忘。",
     "用画面和故事引入，用案例佐证原理，章末留下防忘录。",
     "【大众科普章节模板】全章 2500-3000 字：\n"
     "1. 画面感开头（400-600 字）：一个具体的画面或细节把读者带进问题。\n"
     "2. 核心原理（800-1000 字）：把原理讲清，配原文引用。\n"
     "3. 案例佐证（500-800 字）：一到两个原文中的案例。\n"
     "4. 章末“防忘录”：依次写出\n"
     "### 本章新知\n（三到五条要点）\n"
     "### 本章术语\n- [[术语 A]]：一句话定义\n"
     "### 本章人物\n- [[人物 X]]：一句话介绍 + 主要贡献\n",
     "### 画面感开头、### 核心原理、### 案例佐证", "严格执行【大众科普】的章节模板，不要偷懒省略章末小节。"},
    {"phase2_monograph", "学术编辑——构建大理论 / 中理论 / 小理论的层次", "学术专著",
     "论证层次不清，分不出主干和枝叶。", "先陈述问题，再由大理论到中理论到小理论层层展开。",
     "【学术专著章节模板】全章 2500-3500 字：\n"
     "1. 问题陈述（300-400 字）\n2. 大理论（500-700 字）\n"
     "3. 中理论（800-1200 字，每个子理论一个 ### 小标题）\n4. 小理论 / 案例（400-600 字）\n"
     "5. 应用与启示（300-400 字）\n6. 章末小结（100-200 字），最后写\n"
     "### 本章三层论证\n- **大理论**：……\n- **中理论**：……\n- **小理论**：……\n",
     "### 问题陈述、### 大理论、### 中理论、### 章末小结",
     "严格执行【学术专著】的章节模板，不要偷懒省略章末小节。"},
    {"phase2_anthology", "文集编选人——保留原文，给出脉络", "文选", "原文散落，读者找不到它们之间的脉络。",
     "保留原文精华，用引子和点评把它们串起来。",
     "【文选式章节模板】全章 2500-3500 字：\n"
     "1. 章首引子（200-300 字）\n"
     "2. 原文精选（2000-2500 字）：4-6 段原文逐字摘录，每段一个 ### 小标题，段末写“—— "
     "来自《XXX》(YYYY-MM-DD)”。\n"
     "3. 章末点评（200-300 字）\n4. 章末小结，最后写\n"
     "### 本章核心命题\n（一句话，不超过 30 字）\n",
     "### 章首引子、### 原文精选、### 章末点评", "严格执行【文选】的章节模板，不要偷懒省略章末小节。"},
    {"phase2_manual", "实用编辑——把方法变成可执行的清单", "手册", "知道道理却不知道第一步做什么。",
     "把方法拆成步骤，给出示范、陷阱和速查清单。",
     "【手册式章节模板】全章 2500-3000 字：\n"
     "1. 方法导言（200-300 字）\n"
     "2. 核心步骤（800-1200 字）：3-7 步的编号列表，每步一个加粗的关键动作。\n"
     "3. 案例示范（400-600 字）\n4. 常见陷阱（200-300 字，3-5 条）\n"
     "5. 章末速查清单（100-200 字），最后写\n"
     "### 速查清单\n- [ ] 步骤 1：...\n- [ ] 步骤 2：...\n⚠️ 注意：...\n",
     "### 方法导言、### 核心步骤、### 常见陷阱", "严格执行【手册】的章节模板，不要偷懒省略章末速查清单。"},
    {"phase2_novel", "叙事评论家——分析人性的灰色地带，揭示叙事的双重结构", "小说",
     "只看到情节，看不到人物的复杂和叙事的结构。", "先讲梗概，再用四句分析法拆解人性的双重面。",
     "【小说式章节模板】全章 2500-3500 字：\n"
     "1. 故事梗概（300-500 字）\n"
     "2. 人性的双重面（800-1000 字）：四句分析——A、非A、A且非A、非A非非A。\n"
     "3. 叙事结构分析（600-800 字）\n4. 三色叙事归类（200-300 字）\n"
     "5. 章末“事件卡”，最后写\n"
     "### 本章核心事件\n（三个事件）\n### 叙事色调\n**黑暗 / 光明 / 灰色**：一句话理由\n",
     "### 故事梗概、### 人性的双重面、### 叙事结构分析",
     "严格执行【小说】的章节模板，不要偷懒省略章末小节。"},
    {"phase2_biography", "多视角评传作家——从正反两面勾勒立体的真实形象", "传记",
     "人物被写成完人或恶人，看不到真实的人。", "按生平节点展开，正反两面都写，再写重要他人。",
     "【传记式章节模板】全章 2500-3500 字：\n"
     "1. 生平节点（400-500 字）\n2. 正面视角（600-800 字）\n"
     "3. 反面视角（600-800 字，必须写）\n4. 重要他人（300-400 字）\n5. 章末小结，最后写\n"
     "### 本章人物卡\n- **传主**：……\n- **重要他人**：……\n- **本章关键判断**：……\n",
     "### 生平节点、### 正面视角、### 反面视角", "严格执行【传记】的章节模板，不要偷懒省略章末小节。"},
    {"phase2_poetry", "诗歌鉴赏家——同时分析形式与实质，让原文自己说话", "诗集", "读不出诗的好处，只会背诵。",
     "让诗完整呈现，再分别分析形式和实质。",
     "【诗集式章节模板】全章 2500-3500 字：\n"
     "1. 章首引子（300-400 字）\n2. 诗歌呈现（800-1200 字，每首诗完整放在自己的 ### 小标题下）\n"
     "3. 形式分析（500-700 字）\n4. 实质分析（500-700 字）\n5. 章末小结，最后写\n"
     "### 本章诗艺要点\n- **形式特征**：……\n- **实质亮点**：……\n- **可学之处**：……\n",
     "### 诗歌呈现、### 形式分析、### 实质分析", "严格执行【诗集】的章节模板，不要偷懒省略章末小节。"},
}};

// Joins a frame with the shared rules but leaves the {{ ... }} names in place for chapter_prompt
// to fill. The names must match those in chapter_prompt to the character, spaces included; one
// that differs would reach the model unfilled.
std::string chapter_template(const ChapterFrame& f) {
  std::string t;
  t += "你是【" + std::string(f.role) + "】，正在撰写《{{ book_title }}》的第 {{ chapter_number }} 章。\n\n";
  t += "{{ chapter_context }}\n\n";
  t += "**专题类型：" + std::string(f.type_name) + "**\n**你的角色：" + std::string(f.role) + "**\n\n";
  t += "读者难点：" + std::string(f.readers_hard) + "\n策展应对：" + std::string(f.curator_answer) + "\n\n";
  t += std::string(kStance) + "\n";
  t += std::string(f.chapter_template) + "\n";
  t += "【通用规则】\n- 小节只用 ### 标题，绝不用 ##。\n- {{ transition_hint }}\n\n";
  t += "【小标题】每个 ### 小标题 5-15 "
       "字，用一个问题、一个反常识的判断或一个取自本章原文的具体画面，不要平铺直叙。\n\n";
  // Names some of the template's own section titles as forbidden headings; chapter_clean removes
  // such headings if the model writes them regardless.
  t += "【模板小节名只是指引】上面模板里的小节名不能直接当标题，例如 " + std::string(f.forbidden) +
       " 这样的标题都不要出现。\n\n";
  t += "【开头方式】第 {{ chapter_number }} 章的开头方式（{{ opening_style "
       "}}）。禁止用“在上一章我们看到...”这类开头。\n\n";
  t += std::string(kQuoteRules) + "\n";
  t += std::string(f.closing) + "\n\n";
  // write_chapter reads these two members: "content" must be a string, while "title" may be
  // missing.
  t += "输出 JSON：\n{\n  \"title\": \"{{ chapter_title }}\",\n  \"content\": \"本章正文 "
       "markdown（严格按专题类型模板）\"\n}\n\n";
  // The material stands at the end, after all the instructions; its count is that of the essays
  // found, not of those planned.
  t += "以下是本章可用的原文素材（{{ essays_count }} 篇）：\n\n{{ essays_text }}";
  return t;
}

// The seven codes must agree with the phase2_ keys and with the request's style rules, since the
// returned code is looked up in both. The reply's "reason" is not read.
const std::string kPhase0 =
    "你是专题分类专家。根据以下候选素材的标题、摘要和核心卡片，判断这批素材最适合策展为哪种类型的知识专题。\n"
    "\n"
    "专题类型：\n"
    "1. "
    "**popular**"
    "（大众科普）：把复杂知识讲给普通读者。特征：概念多、有原理有案例。适合：科普、知识分享类文章。\n"
    "2. "
    "**monograph**"
    "（学术专著）：围绕一个理论框架层层论证。特征：有清晰的理论框架。适合：研究、评论、深度分析。\n"
    "3. **anthology**（文选）：保留原文，按脉络编选。特征：主题分散、篇篇独立。适合：随笔、专栏合集。\n"
    "4. **manual**（手册）：把方法变成步骤。特征：实操性强、有步骤。适合：教程、方法论、经验总结。\n"
    "5. **novel**（小说）：分析故事与人性。特征：以叙事为主。适合：小说、故事、剧情评论。\n"
    "6. **biography**（传记）：多视角讲一个人。特征：围绕一个或几个人物。适合：人物记述、回忆录。\n"
    "7. **poetry**（诗集）：呈现并鉴赏诗歌。特征：以诗歌为主。适合：诗作、诗评。\n\n"
    "判断规则：\n"
    "- 看整批素材，不看单篇。\n"
    "- 理论和方法都有时，选占比更大的那一种。\n"
    "- 多主题、分散的随笔倾向 anthology；有清晰理论框架的倾向 monograph；一步步的实操材料倾向 manual。\n\n"
    "输出 JSON：\n"
    "{\n"
    "  \"recommended_style\": \"popular|monograph|anthology|manual|novel|biography|poetry\",\n"
    "  \"reason\": \"一句话说明判断依据\"\n"
    "}\n\n"
    "候选素材（{{ essays_count }} 篇）：\n{{ essays_list }}";

// structure_read takes core_value, thread, excluded_essays and chapters from this reply and
// ignores the other members. The essay numbers the model returns are those printed by
// essays_list_render, which is how a plan finds its sources again.
const std::string kPhase1 =
    "你是【{{ curator_role }}】，正在为以下专题策展章节结构。\n\n"
    "专题名：《{{ book_title }}》\n"
    "副标题：{{ book_subtitle }}\n"
    "主题：{{ book_description }}\n"
    "**专题类型：{{ style_name }}**\n"
    "**你的角色：{{ curator_role }}**\n\n"
    "{{ reader_pain }}\n\n"
    "{{ reader_aid }}\n\n"
    "候选文章共 {{ essays_count }} 篇。\n\n"
    "任务一：剔除与专题无关的文章，写进 excluded_essays，并在 exclusion_reasons 里说明理由。\n\n"
    "任务二：设计专题结构。\n{{ structure_rules }}\n\n"
    "通用规则：\n"
    "- 共 6-7 章。\n"
    "- 章节标题要抓人，绝不能是“第一章 引论”这一类。\n"
    "- 每章至少用到 3 篇文章。\n\n"
    "【跨章节思想推进】全书要有一条逐章推进的思想线：第 1 章提出问题，第 2 章追到根源，第 3-5 "
    "章每章推进一层、"
    "打破一个误解，第 6 章给出综合的答案，第 7 章走得更远。每章的 narrative_outline "
    "要写明它比上一章推进了什么。\n\n"
    "【明确读者付费动机】读者愿意为这本专题付 ¥20 的三个理由：新视角、可执行、金句。"
    "本专题的核心价值是 {{ core_value_hint }}。\n\n"
    "⚠️ 严格按以下 JSON schema "
    "输出（字段值是你要填的真实内容，不要复制示例文字）：\n"
    "{\n"
    "  \"title\": \"{{ book_title }}\",\n"
    "  \"subtitle\": \"{{ book_subtitle }}\",\n"
    "  \"style\": \"{{ style_code }}\",\n"
    "  \"core_value\": \"<一句话写出本专题的核心价值>\",\n"
    "  \"thread\": \"<贯穿全书的思想线>\",\n"
    "  \"excluded_essays\": [<被剔除文章的编号>],\n"
    "  \"exclusion_reasons\": \"<剔除理由>\",\n"
    "  \"chapters\": [\n"
    "    {\n"
    "      \"number\": 1,\n"
    "      \"title\": \"<抓人的章节标题>\",\n"
    "      \"focus\": \"<本章焦点>\",\n"
    "      \"advance_point\": \"<本章推进了什么>\",\n"
    "      \"narrative_outline\": \"<200-300 字的叙事大纲>\",\n"
    "      \"source_essays\": [<本章用到的文章编号>]\n"
    "    }\n"
    "  ]\n"
    "}\n"
    "不要照抄尖括号里的描述，要填真实内容。\n\n"
    "候选文章列表：\n{{ essays_list }}";

// Asks for "intro", though intro_read also copes with a bare string or a long text under another
// name. The style name occurs twice, and placeholders_fill replaces both.
const std::string kPhase15 =
    "你是策展人，请为以下知识专题撰写引言。\n\n"
    "专题名：《{{ book_title }}》\n"
    "副标题：{{ book_subtitle }}\n"
    "专题类型：{{ style_name }}\n"
    "全文结构：\n{{ chapters_list }}\n\n" +
    std::string(kStance) +
    "\n任务：写一篇 800-1200 字的 Markdown 引言：\n"
    "1. 用一个反常识的问题开头；\n"
    "2. 接着给出原文素材中的一个具体场景；\n"
    "3. 说明这本专题能给读者什么；\n"
    "4. 说明怎样读这本【{{ style_name }}】；\n"
    "5. 最后写素材说明：本专题基于作者的 {{ essays_count }} 篇博客文章，由 AI 辅助策展。\n"
    "全文共 1000-1500 字。正文里不要用 # 或 ## 标题，只能用 ### 或不用标题。\n"
    "禁止这四种开头：“在这个信息爆炸的时代”“你是否曾经”“众所周知”“本书将带你”。\n\n"
    "输出 JSON：\n"
    "{ \"intro\": \"引言全文\" }\n"
    "严格只输出上述 JSON，不要添加任何额外字段或解释。\n\n"
    "参考原文素材：\n{{ essays_text }}";

// The four member names are those of the strict pass in golden_read; a reply that strays from them
// gets the lenient pass.
const std::string kPhase3 =
    "你是金句猎手。从以下原作者的博客文章中，挑选最有传播力、最值得分享、最经得住时间考验的 15-20 "
    "句金句。\n\n"
    "挑选规则：\n"
    "- 句子必须逐字出自原文，不能改写；\n"
    "- 脱离上下文也能独立成立；\n"
    "- 10-50 字最佳，绝不超过 100 字；\n"
    "- 反常识、有判断或有画面感；\n"
    "- 经得起转发。\n\n"
    "避免：空泛的口号、需要上下文才懂的句子、纯粹的事实陈述。\n\n"
    "输出 JSON：\n"
    "{\n"
    "  \"golden_sentences\": [\n"
    "    {\n"
    "      \"text\": \"金句原文\",\n"
    "      \"source\": \"《文章名》\",\n"
    "      \"date\": \"YYYY-MM-DD\",\n"
    "      \"context\": \"一句话说明这句话的精髓\"\n"
    "    }\n"
    "  ]\n"
    "}\n\n"
    "文章原文：\n{{ essays_text }}";

// Built on the first call and then shared. Initialisation of a local static is thread-safe in C++,
// which matters because the introduction, chapter and golden branches may look up their templates
// at the same moment.
const std::map<std::string, std::string>& builtin_table() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    t["phase0_classify"] = kPhase0;
    t["phase1_structure"] = kPhase1;
    t["phase15_intro"] = kPhase15;
    for (const auto& f : kChapters) t[std::string(f.key)] = chapter_template(f);
    t["phase3_golden"] = kPhase3;
    return t;
  }();
  return table;
}

// The same set of characters that kWs matches in curate.cpp, so trimming and heading clean-up
// agree on what a space is. The zero-width space U+200B is not in it.
bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The character starting at `i` and its length; a stray byte counts alone.
std::pair<char32_t, size_t> char_at(std::string_view s, size_t i) {
  // The loops in unicode_trim move on by this length, so it must be at least 1 for them to end.
  const textkit::Utf8Char c = textkit::utf8_char_or_byte(s, i);
  return {c.cp, c.len};
}

}  // namespace

// Works on byte offsets that fall between characters. For a full-width space, "金句" and a newline,
// the start is 3 and the end 9, so 6 bytes are kept. A text made up of spaces gives an empty
// string.
std::string unicode_trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    auto [c, len] = char_at(s, b);
    if (!unicode_space(c)) break;
    b += len;
  }
  // Scan forward for the end of the last non-space character.
  size_t e = b;
  // The end moves when a non-space character has been passed, so inner spaces are kept and
  // trailing ones are not. Going forward avoids having to find character starts from the back.
  for (size_t i = b; i < s.size();) {
    auto [c, len] = char_at(s, i);
    i += len;
    if (!unicode_space(c)) e = i;
  }
  return std::string(s.substr(b, e - b));
}

// Gives 11 keys in phase order, the same set that builtin_table fills; a key added to one must be
// added to the other.
const std::vector<std::string>& curate_prompt_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k = {"phase0_classify", "phase1_structure", "phase15_intro"};
    for (const auto& f : kChapters) k.emplace_back(f.key);
    k.emplace_back("phase3_golden");
    return k;
  }();
  return keys;
}

// An override wins whatever it holds, even an empty text. A key found in neither place throws the
// same message as an unknown topic type.
std::string curate_prompt_lookup(const PromptOverrides& overrides, const std::string& key) {
  if (auto it = overrides.find(key); it != overrides.end()) return it->second;
  const auto& table = builtin_table();
  if (auto it = table.find(key); it != table.end()) {
    spdlog::info("[curate] 使用内嵌模板兜底: {}", key);
    return it->second;
  }
  spdlog::error("[curate] 缺少 prompt 模板: {}（worker 未传入且无内嵌兜底）", key);
  throw Error("策展配置缺失");
}

// Makes one pass over the text per pair, in the order given. A value is not searched again for its
// own name, but later names are found inside it: with a -> b and then b -> c, "a b" becomes "b b"
// and then "c c". Callers therefore put free text such as essays last.
std::string placeholders_fill(std::string text,
                              const std::vector<std::pair<std::string_view, std::string>>& values) {
  for (const auto& [name, value] : values) {
    // An empty name would be found at the same position again and again, and the loop below would
    // not end.
    if (name.empty()) continue;
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(name, from)) != std::string::npos; from = at + name.size()) {
      out.append(text, from, at - from);
      out += value;
    }
    // After a hit `from` is at least the length of the name, so 0 can mean nothing else than no
    // hit.
    if (from == 0) continue;  // no occurrence: the text stays as it is
    out.append(text, from, std::string::npos);
    text = std::move(out);
  }
  return text;
}

// Prints an essay's own `index`, not its position, because the model's answers refer to it. An
// entry ends in a newline and the next starts after two more, which leaves two empty lines between
// them.
std::string essays_list_render(const std::vector<CandidateEssay>& essays) {
  std::string out;
  for (size_t i = 0; i < essays.size(); ++i) {
    const auto& e = essays[i];
    if (i) out += "\n\n";
    std::string cards;
    for (size_t c = 0; c < e.top_cards.size(); ++c) cards += (c ? "、" : "") + e.top_cards[c];
    out += std::to_string(e.index) + ". 【" + e.title + "】(" + e.date + ")\n   摘要：" + e.summary +
           "\n   核心卡片：" + cards + "\n";
  }
  return out;
}

// Sets a header line with label, index, title and date over each raw text, so the model can cite
// its source. The raw text goes through utf8_prefix with a limit of 5500, which bounds what one
// essay adds to the prompt. An empty list gives an empty string.
std::string essays_source_text(const std::vector<CandidateEssay>& essays, std::string_view label) {
  static const std::string separator = "\n\n" + std::string(40, '=') + "\n\n";
  std::string out;
  for (size_t i = 0; i < essays.size(); ++i) {
    const auto& e = essays[i];
    if (i) out += separator;
    out += "── " + std::string(label) + " " + std::to_string(e.index) + "：《" + e.title + "》(" + e.date +
           ") ──\n" + utf8_prefix(e.raw, 5500);
  }
  return out;
}

}  // namespace varo::knowledge
