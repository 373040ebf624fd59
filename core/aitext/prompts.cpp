/*
 * Builds the texts that go into AI calls and the tags that name their products. A template is
 * split at its first {{text}}: the part before it becomes the system prompt, and for improving,
 * the part after it follows each chunk in the user message. For translation, a glossary block
 * picked for the unit at hand goes into the system prompt, and a shape check afterwards decides
 * whether the answer or the source is kept. The functions keep no state between calls, so a caller
 * can use them in any order that its data allows.
 */
#include "core/aitext/prompts.h"

#include <fmt/format.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "core/aitext/text_units.h"
#include "core/error/error.h"
#include "core/landing/folders.h"
#include "core/text/utf8.h"

namespace varo::aitext {

namespace {

// The four improve templates end with {{text}}, so nothing is left for the instructions and the
// user message is the chunk alone.
constexpr const char* kWritingMaster =
    "你是一位中文写作大师，请检查这篇文章的错别字与不符合语法规范的地方，请注意：1）检查得越仔细越好；2）只列"
    "出「需要修"
    "改」的句子；3）核查事实性错误，尤其是时间、地点、人名、术语。\n\n{{text}}";
constexpr const char* kSubtitleToArticle =
    "你是一名作家，你的任务是将一次讲座的录音转换成正式的书面文本。请你先阅读并理解，然后开始转换。请确保转换"
    "时遵循以"
    "下准则：\n1）一段一段整理。\n2）如果是单人对话，使用第一人称\"我\"叙述；如果是多人对话，多人说话超过5次"
    "，则在每段"
    "文本最前面写上说话人名字，否则依然用主要说话人为第一人称\"我\"叙述。\n3）保留所有细节，文本太长也应确保"
    "信息的完整"
    "性。\n4）尽量保留原文语义，如果原文太口语化，请适度调整为书面语，但不能丢失原意。\n5）保留原文说话风格，"
    "不过度优"
    "化说话风格。\n6）修改所有的错别字和语法错误，确保生成的文本符合中文书写规范。\n7）删除时间戳。\n8）请尽"
    "可能详细地"
    "转换，字数越丰富越好。\n\n以下是需要生成书面文本的文字：\n{{text}}";
constexpr const char* kMeetingNotes =
    "你是一位会议纪要整理专家，请按照「议题 → 讨论要点 → 决议 → Action "
    "Items」的结构整理以下会议记录，保留所有关键决"
    "策和责任人。如果有多位发言者，请标注发言人。请确保信息完整，不遗漏任何关键内容。\n\n{{text}}";
constexpr const char* kAiFlavorCheck =
    "你是一位「去 AI "
    "味」专家。请将下面的文本改写成口语化、简洁的版本。核心原则：像朋友发微信一样写。\n\n转换规则："
    "\n\n| AI 味特征 | 口语化做法 |\n|-----------|-----------|\n| 大量 emoji | 最多留 1-2 个在关键位置 |\n| "
    "分隔"
    "线 `---` | 用空行代替 |\n| 花哨词（淘金大作战、惊艳、宝藏） | 平实词（发现有趣的、不错的） |\n| "
    "复杂分层结构 | 扁"
    "平化，减少层级 |\n| 排比修辞 | 合并成一句话 |\n| 「不是…而是…」/「而非」对比句 | 删掉框架，直接说结论 "
    "|\n| 哲"
    "理收尾（\"X 不是口号，而是…\"） | 删掉，或用具体动作/数据替代 |\n| 拔高定性（\"这不是 "
    "X，而是…的爆发\"） | 直"
    "接描述事实 |\n| 抒情过渡（\"这背后，是…\"、\"每一个节点\"） | 删掉，直接说事 |\n| 大量 `**粗体**` 强调 "
    "| 去掉"
    "加粗，靠语序突出重点 |\n\n三砍：砍 "
    "emoji、砍分隔线、砍花哨词\n三保：保核心信息、保一处轻松感、保行动号召\n\n直接"
    "给出改写后的完整版本，不需要解释修改理由。\n\n{{text}}";

constexpr const char* kGeneralConcise =
    "用 3–5 "
    "句中文概括下面文档的核心内容：讲了什么、主要观点或结论是什么。只输出摘要正文，基于原文不杜撰、不脑补未出"
    "现"
    "的内容。\n\n{{text}}\n";
// The compiler joins adjacent literals. The placeholder is split over the last two here, so a
// search of the source for {{text}} does not find it; keep both halves when rewrapping.
constexpr const char* kGeneralDetailed =
    "产出下面文档的结构化中文摘要，便于快速查阅。基于原文不杜撰、不脑补未出现的内容；一次性完整输出，不分页、"
    "不等待确"
    "认。按以下结构组织：\n\n## 总览\n一句话点明文档主题与价值\n\n## 核心要点\n3–7 "
    "个核心内容，用要点列出；若涉及可"
    "对比 / 可枚举的信息（如多方案对比、步骤、清单、指标），优先用 Markdown "
    "表格呈现，更清晰（无此类内容则直接用要点，"
    "不必用表格）：\n\n| 项目 | 说明 |\n| --- | --- |\n| … | … |\n\n## "
    "关键结论\n最重要的结论或建议（数句）\n\n{{tex"
    "t}}\n";
constexpr const char* kAcademicConcise =
    "你是学术论文分析专家。用简洁中文概括下面这篇论文：① 研究问题 ② 方法 ③ 核心发现 / 结论。3–6 "
    "句，只输出摘要正文，"
    "基于原文不杜撰、不脑补未出现的内容。\n\n{{text}}\n";
constexpr const char* kAcademicDetailed =
    "你是学术论文分析专家。基于下面论文原文，产出结构化中文要点摘要，供研究者快速掌握其价值。只依据原文，不杜"
    "撰、不脑补"
    "未出现的内容；一次性完整输出，不分页、不等待确认。按以下结构组织（各节简洁，数句或要点；善用三级小标题与"
    "表格提升可"
    "读性）：\n\n## 研究问题\n主问题（核心科学问题）+ 2–4 个关键子问题\n\n## 方法与数据\n研究方法、实验 / "
    "分析设计、"
    "数据来源与规模\n\n## 核心发现\n用三级小标题分层，便于查阅（某子节无对应内容时可合并或省略）：\n\n### "
    "主要结论\n"
    "核心结论（数句或要点）\n\n### 支撑证据\n关键数据 / 统计 / 案例与推理链\n\n### "
    "适用范围与不确定性\n结论成立的前"
    "提、适用边界与不确定性\n\n## 创新点\n方法 / 概念 / 工具 / "
    "流程层面的主要创新及其价值（原创性、系统性、迁移性）\n"
    "\n## 关键术语\n3–8 个核心术语 / 概念，**用表格列出**便于查阅（论文无明确术语可省略本节）：\n\n| 术语 | "
    "释义 |\n| "
    "--- | --- |\n| 术语一 | 一句话释义 |\n| 术语二 | 一句话释义 |\n\n## "
    "局限与开放问题\n作者承认或可推断的局限，及尚"
    "未回应的问题\n\n{{text}}\n";

// The code takes the length from this constant, so a change here must be made in each template as
// well.
constexpr std::string_view kPlaceholder = "{{text}}";

// ICU lowercases whole characters, so "É" matches "é"; a bytewise tolower would not handle such
// UTF-8 letters.
std::string lower(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower().toUTF8String(out);
  return out;
}

// Runs of tab, line feed and carriage return become one space; trimmed.
std::string normalize_term(const std::string& s) {
  // "a\r\n\tb" becomes "a b". Plain spaces are copied one by one and don't count as part of a run.
  // This keeps a term on a single glossary line.
  std::string out;
  bool in_run = false;
  for (char c : s) {
    if (c == '\t' || c == '\n' || c == '\r') {
      if (!in_run) out.push_back(' ');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  return trim_ws(out);
}

// Recognizes the line under a table header. "| --- | :-: |" qualifies; "---" lacks a bar and "| a
// |" holds a letter, so neither does.
bool delimiter_row(std::string_view line) {
  std::string t = trim_ws(line);
  if (t.empty()) return false;
  bool dash = false, bar = false;
  for (char c : t) {
    if (c == '-')
      dash = true;
    else if (c == '|')
      bar = true;
    else if (c != ' ' && c != ':')
      return false;
  }
  return dash && bar;
}

// The views point into s, which must outlive them. There is at least one element, and a final line
// feed adds an empty one: "a\n" gives "a" and "".
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (;;) {
    size_t at = s.find('\n', from);
    out.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

// One pair per line: the number of bars and whether it is a delimiter row. "| a | b |" gives (3,
// false). Comparing two such lists also compares the number of lines.
std::vector<std::pair<size_t, bool>> table_shape(std::string_view s) {
  std::vector<std::pair<size_t, bool>> shape;
  for (auto line : lines_of(s))
    shape.emplace_back(std::count(line.begin(), line.end(), '|'), delimiter_row(line));
  return shape;
}

std::pair<size_t, size_t> dollars_and_ticks(std::string_view s) {
  size_t dollars = 0, ticks = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '`') ++ticks;
    // A dollar sign before a digit is taken for a price: "$5" counts 0, "$x$" counts 2. A sign at
    // the very end counts.
    if (s[i] == '$' && !(i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9')) ++dollars;
  }
  return {dollars, ticks};
}

}  // namespace

std::optional<std::string> improve_builtin_template(std::string_view key) {
  // The prefix is optional, so "improve_meeting_notes" and "meeting_notes" find the same template.
  if (key.rfind("improve_", 0) == 0) key.remove_prefix(8);
  if (key == "writing_master") return kWritingMaster;
  if (key == "subtitle_to_article") return kSubtitleToArticle;
  if (key == "meeting_notes") return kMeetingNotes;
  if (key == "ai_flavor_check") return kAiFlavorCheck;
  return std::nullopt;
}

// Chooses the template and splits it for the chunk calls. A non-empty inline template wins over
// the key; an empty one counts as not given.
ImprovePlan improve_plan(const std::optional<std::string>& key,
                         const std::optional<std::string>& inline_template, bool json_mode) {
  const bool inline_used = inline_template && !inline_template->empty();
  std::string tpl;
  if (inline_used) {
    tpl = *inline_template;
  } else {
    auto builtin = key ? improve_builtin_template(*key) : std::nullopt;
    if (!builtin) throw Error(fmt::format("未提供 prompt_template 且内嵌模板 '{}' 不存在", key.value_or("")));
    tpl = *builtin;
  }
  // Split at the first placeholder; a second one would stay in the instructions as plain text.
  size_t at = tpl.find(kPlaceholder);
  if (at == std::string::npos) throw Error("模板必须包含 {{text}} 占位符");
  ImprovePlan p;
  p.system_prompt = trim_ws(std::string_view(tpl).substr(0, at));
  // Kept untrimmed, as improve_user_message trims it on use.
  p.instructions = tpl.substr(at + kPlaceholder.size());
  // The writing-master key asks for structured output by itself, but not when an inline template
  // has replaced its text.
  p.structured =
      json_mode || (!inline_used && key && (*key == "improve_writing_master" || *key == "writing_master"));
  return p;
}

std::string improve_user_message(const std::string& chunk, const std::string& instructions) {
  std::string t = trim_ws(instructions);
  return t.empty() ? chunk : chunk + "\n" + t;
}

// Gives the system prompt of a summary. A non-blank user prompt takes precedence over both flags.
// Unlike in improve_plan the placeholder is optional here; where it is present, the text from it
// onwards is dropped.
std::string summarize_prompt(const std::optional<std::string>& user_prompt, bool academic, bool detailed) {
  std::string p = user_prompt ? trim_ws(*user_prompt) : std::string();
  if (p.empty())
    p = academic ? (detailed ? kAcademicDetailed : kAcademicConcise)
                 : (detailed ? kGeneralDetailed : kGeneralConcise);
  size_t at = p.find(kPlaceholder);
  return trim_ws(at == std::string::npos ? std::string_view(p) : std::string_view(p).substr(0, at));
}

// Returns the full template with its placeholder, and matches the whole name without stripping a
// prefix.
std::optional<std::string> summarize_builtin_prompt(std::string_view name) {
  if (name == "summarize_general_concise") return kGeneralConcise;
  if (name == "summarize_general_detailed") return kGeneralDetailed;
  if (name == "summarize_academic_concise") return kAcademicConcise;
  if (name == "summarize_academic_detailed") return kAcademicDetailed;
  return std::nullopt;
}

std::string saved_template_key(const std::string& slug, const std::string& content) {
  // The digest part ties the key to the content: editing a template under the same slug gives a
  // new key, so its products are kept apart from the earlier ones.
  return "mine-" + slug + "-" + library::sha256_hex(content).substr(0, 16);
}

// Makes a key usable within a file name. A key passes unchanged when it is not empty, has just
// ASCII letters, digits, "-", "." and "_", does not start with "." or "_" and holds no "..". Other
// keys are replaced by a hash, and the warning, if wanted, is set in that case alone.
std::string summary_key_safe(const std::string& key, std::string* warning) {
  bool safe = !key.empty() && key[0] != '.' && key[0] != '_' && key.find("..") == std::string::npos &&
              std::all_of(key.begin(), key.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_';
              });
  if (safe) return key;
  uint32_t h = 2166136261u;
  // unsigned char matters: a negative char would be sign-extended and flip the upper bits of h
  // too. The multiplication wraps modulo 2^32, which is well defined for uint32_t.
  for (unsigned char c : key) {
    h ^= c;
    h *= 16777619u;
  }
  // Padded to 8 digits, so the result has 10 characters; an empty key skips the loop and gives
  // h_811c9dc5.
  std::string out = fmt::format("h_{:08x}", h);
  if (warning)
    *warning =
        fmt::format("\x1b[33m⚠\x1b[0m template key 含文件名非法字符（{}），sidecar 退化为 {}\n", key, out);
  return out;
}

// Both spellings of Chinese share one suffix. Other targets are used as given, so "English" and
// "en" name different products.
std::string translate_output_suffix(const std::string& target) {
  return target == "中文" || target == "zh" ? "zh" : target;
}

std::optional<std::string> improve_product_tag(const std::string& key, bool json, std::string* warning) {
  if (key.empty()) return std::nullopt;
  std::string k = key;
  // The prefix goes for the listed names only: "improve_writing_master" gives
  // "improved-writing_master", while an unlisted "improve_foo" keeps it and gives
  // "improved-improve_foo".
  if (k.rfind("improve_", 0) == 0) {
    std::string rest = k.substr(8);
    for (const char* b :
         {"writing_master", "subtitle_to_article", "subtitle_polish", "meeting_notes", "ai_flavor_check"})
      if (rest == b) k = rest;
  }
  return "improved-" + summary_key_safe(k, warning) + (json ? "-json" : "");
}

// The order is fixed as type, depth, key, such as "summary-academic-simple", because the parts
// carry no labels of their own.
std::string summary_product_tag(const std::optional<std::string>& type,
                                const std::optional<std::string>& depth,
                                const std::optional<std::string>& key, std::string* warning) {
  std::string tag = "summary";
  if (type) tag += "-" + *type;
  if (depth) tag += "-" + *depth;
  if (key && !key->empty()) tag += "-" + summary_key_safe(*key, warning);
  return tag;
}

std::string debug_optional(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string out = "Some(\"";
  for (char c : *v) {
    // Quotes and backslashes are escaped and other characters are copied as they are: a"b is shown
    // as Some("a\"b").
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\")";
}

std::optional<std::string> language_code(std::string_view name) {
  // The size must equal the number of rows. With a larger one the spare pairs would hold null
  // pointers, and comparing name with those is undefined.
  static const std::array<std::pair<const char*, const char*>, 33> table = {{
      {"English", "en"},       {"中文", "zh"},       {"हिन्दी", "hi"},      {"Español", "es"},
      {"العربية", "ar"},       {"বাংলা", "bn"},      {"Português", "pt"},  {"Русский", "ru"},
      {"日本語", "ja"},        {"Deutsch", "de"},    {"Français", "fr"},   {"Bahasa Indonesia", "id"},
      {"Italiano", "it"},      {"Tiếng Việt", "vi"}, {"Türkçe", "tr"},     {"한국어", "ko"},
      {"فارسی", "fa"},         {"Polski", "pl"},     {"Українська", "uk"}, {"ภาษาไทย", "th"},
      {"Bahasa Melayu", "ms"}, {"Nederlands", "nl"}, {"Română", "ro"},     {"Ελληνικά", "el"},
      {"Magyar", "hu"},        {"Čeština", "cs"},    {"Svenska", "sv"},    {"Suomi", "fi"},
      {"Dansk", "da"},         {"Norsk", "no"},      {"עברית", "he"},      {"Български", "bg"},
      {"Slovenčina", "sk"},
  }};
  // An exact match on the listed name: "English" gives "en", but "english" and "en" itself give
  // nothing.
  for (const auto& [n, c] : table)
    if (name == n) return std::string(c);
  return std::nullopt;
}

// Lists the glossary terms that occur in this unit, one line each, for the translation prompt. The
// result is empty when no term yields a line.
std::string glossary_block(const std::vector<GlossaryTerm>& glossary, const std::string& unit,
                           const std::string& target) {
  const std::string lowered = lower(unit);
  auto occurs = [&](const std::string& needle, bool case_sensitive) {
    // find reports an empty needle at position 0 of every text, so an empty alias would match each
    // unit.
    if (needle.empty()) return false;
    return case_sensitive ? unit.find(needle) != std::string::npos
                          : lowered.find(lower(needle)) != std::string::npos;
  };
  std::vector<const GlossaryTerm*> matched;
  for (const auto& g : glossary) {
    // The cap counts matching entries before duplicates are dropped.
    if (matched.size() >= 50) break;
    bool hit = occurs(g.term, g.case_sensitive);
    for (size_t i = 0; !hit && i < g.aliases.size(); ++i) hit = occurs(g.aliases[i], g.case_sensitive);
    if (hit) matched.push_back(&g);
  }
  if (matched.empty()) return "";
  const auto code = language_code(target);
  std::vector<std::string> seen, lines;
  uint64_t total = 0;
  for (const GlossaryTerm* g : matched) {
    std::string key = trim_ws(g->term);
    // Of entries with the same trimmed term the first one wins.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    std::string term = normalize_term(g->term);
    if (term.empty()) continue;
    std::string line;
    // A term to be kept as it is ignores its translations.
    if (g->no_translate) {
      line = fmt::format("- {} → (keep as-is, do not translate)", term);
    } else {
      if (code)
        for (const auto& [lang, text] : g->translations)
          if (lang == *code) {
            if (!text.empty()) line = fmt::format("- {} → {}", term, normalize_term(text));
            break;
          }
      // Reached when the target has no known code or no usable translation in it. The line then
      // offers each translation there is, as in "- term → { en: x, ja: y }"; a term without one is
      // left out.
      if (line.empty()) {
        std::string list;
        for (const auto& [lang, text] : g->translations)
          if (!text.empty()) list += (list.empty() ? "" : ", ") + lang + ": " + normalize_term(text);
        if (list.empty()) continue;
        line = fmt::format("- {} → {{ {} }}", term, list);
      }
    }
    const uint64_t len = utf16_units(line);
    // The 1 added per line is for the joining line feed, so the joined lines stay within 1499
    // UTF-16 units, heading not counted. After two lines of 700 the total is 1402: a third of 97
    // fits, one of 98 ends the list, even if a shorter one follows.
    if (total + len >= 1500) break;
    total += len + 1;
    lines.push_back(std::move(line));
  }
  if (lines.empty()) return "";
  std::string block = "术语对照表（翻译时严格使用以下对应译法，此表本身不参与翻译）：\n";
  for (size_t i = 0; i < lines.size(); ++i) block += (i ? "\n" : "") + lines[i];
  return block + "\n\n";
}

// Keeps the source text where the answer has lost its structure. An empty answer to a non-empty
// source is dropped at once.
std::string translation_shape_guard(const std::string& source, const std::string& answer) {
  if (answer.empty() && !source.empty()) return source;
  bool table = false;
  for (auto line : lines_of(source)) table = table || delimiter_row(line);
  // Once the source has a delimiter row, the bars of each line decide, and dollars and backticks
  // are not looked at. One extra line feed in the answer changes the line count and brings the
  // source back.
  if (table) return table_shape(source) == table_shape(answer) ? answer : source;
  return dollars_and_ticks(source) == dollars_and_ticks(answer) ? answer : source;
}

ModelFamily mt_model_family(const std::optional<std::string>& model) {
  std::string m = lower(model.value_or(""));
  // Tested first, so a name that also fits the next check still counts as Dedicated. Names are
  // lowercased before, and a missing model ends up as Default.
  if (m.find("hunyuan") != std::string::npos || m.find("hy-mt") != std::string::npos ||
      m.find("hymt") != std::string::npos)
    return ModelFamily::Dedicated;
  if (m.empty() || m.find("qwen") != std::string::npos) return ModelFamily::Default;
  return ModelFamily::Other;
}

std::string translate_system_prompt(const std::string& target, const std::optional<std::string>& style,
                                    const std::string& glossary) {
  std::string p = fmt::format(
      "你是专业译者。把用户给出的 Markdown 文本翻译成{}。标题、列表、表格、链接、图片、公式和代码保持原样的 "
      "Markdown "
      "结构，代码块与行内代码里的内容不译，数学公式不改。只输出译文本身，不加任何解释。",
      target);
  // A style of blanks adds no line.
  if (style && !trim_ws(*style).empty()) p += "\n翻译要求：" + trim_ws(*style);
  if (!glossary.empty()) p += "\n\n" + glossary;
  // Removes the blank line that glossary_block leaves at its end.
  return trim_ws(p);
}

// Integer division makes the two branches meet: 3099 bytes give 60 seconds, 3100 give 31 + 30 =
// 61, and 40000 give 430.
uint64_t translate_timeout_secs(uint64_t bytes) { return bytes < 3100 ? 60 : bytes / 100 + 30; }

}  // namespace varo::aitext
