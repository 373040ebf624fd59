/*
 * Maps codes of refused recipe operations to the texts shown to the user. Each of the three public
 * functions searches its own constant table through look_up. For an unknown code, the rule lookup
 * falls back to a general text, while the other two return nothing and leave the choice to the
 * caller.
 */
#include "desktop/records/recipe_texts.h"

#include <string_view>
#include <utility>

namespace varo_desktop::records {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

// Scans from the top and returns a copy of the first match. The table size N is deduced, so a row
// can be added without changing a count. A code listed twice would only ever give its first text.
template <size_t N>
std::optional<std::string> look_up(const Row (&table)[N], const std::string& code) {
  for (const auto& [k, v] : table)
    if (code == k) return std::string(v);
  return std::nullopt;
}

// Several codes may share a text, as `yaml` and `invalid` do, or `bad_run` and `unknown_tool`. A
// change of wording must then be made in both rows.
constexpr Row kRules[] = {
    {"yaml", "写法不对，对照上下几行的缩进与冒号改一下。"},
    {"invalid", "写法不对，对照上下几行的缩进与冒号改一下。"},
    {"bad_run", "有一步要做的动作认不出，换一个。"},
    {"unknown_tool", "有一步要做的动作认不出，换一个。"},
    {"bad_ref", "引用别处的写法不对。"},
    {"not_text", "内容不是纯文本，请改成纯文本。"},
    {"no_steps", "还没有步骤，至少加一步。"},
    {"dup_step", "有两步同名，改掉其中一步的名字。"},
    {"self_ref", "一步不能用自己的结果，改接前面某一步。"},
    {"no_input", "有一步不接输入，去掉它的输入。"},
    {"arg_once", "有个选项只能填一次，删掉重复的那一项。"},
    {"dup_param", "有两个参数同名，改掉其中一个。"},
    {"name_empty", "名称还空着。"},
    {"later_step", "引用的那一步排在后面，调一下次序。"},
    {"input_dash", "输入不能以「-」开头。"},
    {"bad_step_id", "步骤的名字只能用字母、数字、「-」和「_」。"},
    {"dup_top_key", "步骤里又写了一遍名称或说明，删掉那一行。"},
    {"unknown_arg", "有一步用了它没有的选项，删掉那一项。"},
    {"arg_is_flag", "有个开关不用填值，清空它。"},
    {"name_symbols", "名称里不能有 / \\ : * ? \" < > | 这几个符号。"},
    {"name_leading", "名称不能以「-」或「@」开头。"},
    {"no_such_step", "引用了不存在的步骤，核对一下名字。"},
    {"cannot_split", "步骤原文拆不开了，请在原文里改。"},
    {"name_edge_dot", "名称开头和结尾不能是点。"},
    {"name_reserved", "这个名称是 Windows 保留的，换一个。"},
    {"name_too_long", "名称太长，改短一些。"},
    {"name_invisible", "名称里不能有换行、制表符这类看不见的字符。"},
    {"acquire_output", "获取那一步不用写输出位置，删掉那一项。"},
    {"name_edge_space", "名称开头和结尾不能是空格。"},
    {"arg_needs_value", "有个选项还没填值。"},
    {"undeclared_param", "用到了没有定义的参数。"},
};

// Kept apart from kSave because `too_long` is in both with different texts: here it speaks of the
// description, there of the content.
constexpr Row kAssist[] = {
    {"too_long", "描述太长了，最多 300 字。"},
    {"invalid_content", "先写一句要它做什么。"},
    {"maybe_charged", "服务端这次没按预估回复，已停下。可能已经扣了点数，可以在账号里看一眼。"},
    {"estimate_unsupported", "现在还估不出这一次要用多少点数，没有开始，也没有扣，稍后再试。"},
};

constexpr Row kSave[] = {
    {"too_long", "内容太长了，删短一些再存。"},
    {"name_taken", "这台电脑上已经有一份编排叫这个名字了，改一下名称再存。"},
    {"not_found", "这份编排已经不在了，可能刚在别处删掉。"},
    {"name_builtin", "内置的编排不能删，也不能在这里改；想改就「改一份」。"},
    {"size_mismatch", "内容没传完整，没有存上，再点一次保存。"},
};

}  // namespace

// value_or supplies the general text, so the result is never empty, even for an empty code.
std::string recipe_rule_text(const std::string& rule) { return look_up(kRules, rule).value_or("写法不对。"); }
std::optional<std::string> recipe_assist_error_text(const std::string& code) {
  return look_up(kAssist, code);
}
std::optional<std::string> recipe_save_error_text(const std::string& code) { return look_up(kSave, code); }

}  // namespace varo_desktop::records
