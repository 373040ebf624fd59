// The prompts and names of the AI text tools: the built-in improve templates
// and summary prompts, the choice between them, the product tags that name
// the results, and the translation prompt with its glossary block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo::aitext {

// ---- improve ----

// The built-in improve template of a key (plain or with "improve_"), or none.
std::optional<std::string> improve_builtin_template(std::string_view key);

// An improve template split at its first "{{text}}".
struct ImprovePlan {
  std::string system_prompt;  // the part before, trimmed
  std::string instructions;   // the part after
  bool structured = false;    // correction table plus revised text
};
// Picks the template: a non-empty inline template wins, else the built-in
// of `key`. Throws "未提供 prompt_template 且内嵌模板 '{}' 不存在" and
// "模板必须包含 {{text}} 占位符".
ImprovePlan improve_plan(const std::optional<std::string>& key,
                         const std::optional<std::string>& inline_template, bool json_mode);

inline constexpr const char* kTableInstruction =
    "\n\n请将需要修改的地方按原文次序整理成一个 Markdown 表格，表头固定为：| 序号 | 改前内容 | 改后内容 | "
    "修改理由 |。表格单元格内的文字无需加引号；若原文含竖线 | "
    "请在单元格内改写为全角｜以免破坏表格。只输出这一个表格本身，不要输出标题、修订后的全文或任何额外说明。";
inline constexpr const char* kRevisionInstruction =
    "\n\n请直接输出修订后的完整文章（已修正错别字、语法规范与事实性错误），保持原文段落结构，不要输出任何清单"
    "、表"
    "格或额外说明。";
inline constexpr const char* kTruncationNote =
    "\n\n> ⚠️ 内容较长，本次结果可能未完整生成，建议缩短输入后分次重试。";

// The user message of one improve call: the chunk, then the trimmed
// instructions on their own line when there are any.
std::string improve_user_message(const std::string& chunk, const std::string& instructions);

// ---- summarize ----

// The system prompt of a summary: the user's prompt (trimmed) when it has
// text, else the built-in by (academic, detailed); only the part before
// "{{text}}", trimmed.
std::string summarize_prompt(const std::optional<std::string>& user_prompt, bool academic, bool detailed);
// The built-in summary prompt's template name, e.g. "summarize_general_concise".
std::optional<std::string> summarize_builtin_prompt(std::string_view name);

// ---- names ----

// The template key of a saved prompt: "mine-{slug}-{16 hex digits of the
// SHA-256 of its content}".
std::string saved_template_key(const std::string& slug, const std::string& content);
// A key safe in a file name, else "h_" and its FNV-1a hash (with a warning
// on `warn` when it had to be replaced).
std::string summary_key_safe(const std::string& key, std::string* warning = nullptr);
// "zh" for "中文" or "zh", else the target as given.
std::string translate_output_suffix(const std::string& target);
// "improved-{key}" or "improved-{key}-json"; a built-in key loses its
// "improve_" prefix. None without a key.
std::optional<std::string> improve_product_tag(const std::string& key, bool json,
                                               std::string* warning = nullptr);
// "summary", then "-" and each of type, depth and the safe key when set.
std::string summary_product_tag(const std::optional<std::string>& type,
                                const std::optional<std::string>& depth,
                                const std::optional<std::string>& key, std::string* warning = nullptr);
// The debug form of an optional text: None, or Some("…") with quotes and
// backslashes escaped.
std::string debug_optional(const std::optional<std::string>& v);

// ---- translate ----

struct GlossaryTerm {
  std::string term;
  std::vector<std::pair<std::string, std::string>> translations;  // (language tag, text)
  std::vector<std::string> aliases;
  bool no_translate = false;
  bool case_sensitive = false;
};

// The two-letter code of a target-language name from the fixed table.
std::optional<std::string> language_code(std::string_view name);
// The glossary block put in front of a unit, or empty when no entry matches.
std::string glossary_block(const std::vector<GlossaryTerm>& glossary, const std::string& unit,
                           const std::string& target);
// The answer, or the source unit when the answer lost its table shape, its
// math dollars or its backticks (or is empty).
std::string translation_shape_guard(const std::string& source, const std::string& answer);

enum class ModelFamily : uint8_t { Default, Dedicated, Other };
ModelFamily mt_model_family(const std::optional<std::string>& model);

// The system prompt of one unit translation.
std::string translate_system_prompt(const std::string& target, const std::optional<std::string>& style,
                                    const std::string& glossary);
// Seconds a unit of `bytes` may take: 60, or bytes/100 + 30 from 3100 bytes.
uint64_t translate_timeout_secs(uint64_t bytes);

}  // namespace varo::aitext
