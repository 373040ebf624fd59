/*
 * Turns recipe YAML into a validated Recipe or throws an Error holding a RecipeError. parse_recipe
 * drives it: read_yaml fills the struct and reports trouble as a ReadFailure, which parse_recipe
 * converts, so that type stays inside. Then the name, the params, the steps in order and the
 * output are checked, and the first problem ends the work. What depends on the command line comes
 * in through RecipeRules. The remaining functions give labels, billing answers and error details
 * for a recipe or an error already at hand.
 */
#include "core/recipe/recipe.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <map>

#include "core/error/error.h"
#include "core/items/text_util.h"

namespace varo::recipe {

namespace {

// A failure of the YAML reading, with the place it was found.
struct ReadFailure {
  std::string detail;
  YAML::Mark mark;
};

[[noreturn]] void read_fail(const YAML::Node& at, std::string detail) {
  throw ReadFailure{std::move(detail), at.Mark()};
}

// Every key of the mapping once; a key written twice is refused.
std::map<std::string, YAML::Node> mapping_of(const YAML::Node& node, std::string_view what) {
  if (!node.IsMap()) read_fail(node, fmt::format("{} 应是键值表", what));
  std::map<std::string, YAML::Node> keys;
  for (auto it = node.begin(); it != node.end(); ++it) {
    if (!it->first.IsScalar()) read_fail(it->first, "键应是文字");
    const std::string key = it->first.Scalar();
    // Iterating a YAML map hands over both entries of a repeated key, so the check is made here;
    // the mark is that of the second one. Unknown keys enter the map too, but nobody looks them
    // up, which is how they are ignored.
    if (keys.count(key)) read_fail(it->first, fmt::format("duplicate field `{}`", key));
    keys.emplace(key, it->second);
  }
  return keys;
}

// The pointer leads into the map, so the map must outlive it; read_yaml keeps its maps in named
// locals for that reason.
const YAML::Node* key_of(const std::map<std::string, YAML::Node>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

const YAML::Node& required_key(const std::map<std::string, YAML::Node>& m, const YAML::Node& owner,
                               const std::string& key) {
  const YAML::Node* n = key_of(m, key);
  // A missing key has no place of its own, so the error points at the mapping that should hold it.
  if (!n) read_fail(owner, fmt::format("missing field `{}`", key));
  return *n;
}

std::string text_of(const YAML::Node& n, const std::string& key) {
  if (!n.IsScalar()) read_fail(n, fmt::format("`{}` 应是文字", key));
  // The scalar is taken as written, without typing: `3` gives "3" and `true` gives "true". A null
  // is not a scalar, so `name:` with nothing after it is refused.
  return n.Scalar();
}

std::optional<std::string> optional_text(const std::map<std::string, YAML::Node>& m, const std::string& key) {
  const YAML::Node* n = key_of(m, key);
  // A key with a null value counts as absent: `default:` gives no default, while `default: ""`
  // gives an empty one.
  if (!n || n->IsNull()) return std::nullopt;
  return text_of(*n, key);
}

// YAML's own booleans only (the core schema's spellings).
bool bool_of(const std::map<std::string, YAML::Node>& m, const std::string& key) {
  const YAML::Node* n = key_of(m, key);
  if (!n) return false;
  // yaml-cpp tags quoted scalars with "!", so `"true"` in quotes is refused, as are plain `yes`
  // and an empty value. An absent key means false.
  if (n->IsScalar() && n->Tag() != "!") {
    const std::string& s = n->Scalar();
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
  }
  read_fail(*n, fmt::format("`{}` 应是 true 或 false", key));
}

std::vector<YAML::Node> sequence_of(const std::map<std::string, YAML::Node>& m, const YAML::Node& owner,
                                    const std::string& key, bool required) {
  const YAML::Node* n = required ? &required_key(m, owner, key) : key_of(m, key);
  // An absent optional list is empty, but a key that is present must hold a list: `with:` with no
  // value fails below. `steps: []` passes here and is refused by parse_recipe as no_steps.
  if (!n) return {};
  if (!n->IsSequence()) read_fail(*n, fmt::format("`{}` 应是列表", key));
  std::vector<YAML::Node> out;
  for (const auto& item : *n) out.push_back(item);
  return out;
}

Recipe read_yaml(const std::string& text) {
  std::vector<YAML::Node> docs;
  try {
    // LoadAll rather than Load, so that a second document is seen and can be refused below.
    docs = YAML::LoadAll(text);
  } catch (const YAML::Exception& e) {
    throw ReadFailure{e.msg, e.mark};
  }
  if (docs.empty() || (docs.size() == 1 && docs[0].IsNull())) throw ReadFailure{"内容是空的", YAML::Mark()};
  if (docs.size() > 1) throw ReadFailure{"只能有一份 YAML 文档", docs[1].Mark()};
  const YAML::Node& root = docs[0];
  auto top = mapping_of(root, "recipe");
  Recipe r;
  r.name = text_of(required_key(top, root, "name"), "name");
  r.description = optional_text(top, "description").value_or("");
  for (const auto& pn : sequence_of(top, root, "params", false)) {
    auto pm = mapping_of(pn, "params 的一项");
    Param p;
    p.name = text_of(required_key(pm, pn, "name"), "name");
    p.description = optional_text(pm, "description").value_or("");
    p.default_value = optional_text(pm, "default");
    p.required = bool_of(pm, "required");
    r.params.push_back(std::move(p));
  }
  for (const auto& sn : sequence_of(top, root, "steps", true)) {
    auto sm = mapping_of(sn, "steps 的一项");
    RecipeStep s;
    s.id = text_of(required_key(sm, sn, "id"), "id");
    s.run = text_of(required_key(sm, sn, "run"), "run");
    for (const auto& w : sequence_of(sm, sn, "with", false)) s.with.push_back(text_of(w, "with"));
    s.produces = optional_text(sm, "produces");
    s.billed = bool_of(sm, "billed");
    r.steps.push_back(std::move(s));
  }
  r.output = optional_text(top, "output");
  // Unlike the optional texts, `deliver:` with a null value is an error; without the key the
  // struct's default, Output, stays.
  if (const YAML::Node* d = key_of(top, "deliver")) {
    const std::string v = text_of(*d, "deliver");
    if (v == "output")
      r.deliver = DeliverMode::Output;
    else if (v == "all")
      r.deliver = DeliverMode::All;
    else
      read_fail(*d, fmt::format("unknown variant `{}`, expected `output` or `all`", v));
  }
  return r;
}

// Leaves the step empty, since the helpers calling it do not know it; the loop in parse_recipe
// adds the id through rethrow_in_step.
[[noreturn]] void fail(std::string code, std::string message) {
  throw Error::of(RecipeError{std::move(code), std::move(message), {}, std::nullopt});
}

// Lays the step id over a step's failure; the code stays the inner one and
// the message takes in the causes.
[[noreturn]] void rethrow_in_step(const Error& e, const std::string& step) {
  const RecipeError* inner = e.find<RecipeError>();
  RecipeError w{inner ? inner->code_text : "invalid", e.alternate(), step,
                inner ? inner->line : std::nullopt};
  throw Error::of(std::move(w));
}

// Cuts these four ASCII characters alone. An ideographic space inside the braces therefore stays,
// and the reference is refused as unknown.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool is_reserved_device(std::string_view name) {
  // Windows looks at the part before the first dot, whatever the case: `con.backup` gives CON and
  // is reserved. COM and LPT need exactly one digit from 1 to 9 behind them, so `COM10` and `COM0`
  // pass.
  std::string head(name.substr(0, name.find('.')));
  head = std::string(items::trim_ws_end(head));
  std::string up;
  for (char c : head) up += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  if (up.size() == 4 && (up.compare(0, 3, "COM") == 0 || up.compare(0, 3, "LPT") == 0))
    return up[3] >= '1' && up[3] <= '9';
  return false;
}

// Checks the references of one text against what exists at that place. `earlier` holds the steps
// already validated, `self` is the id of the step being read, or empty for the recipe's output,
// and `place` goes into messages only. Input needs no check; malformed references fail earlier, in
// parse_references.
void check_refs(const Recipe& r, const std::string& text, const std::string& place,
                const std::set<std::string>& earlier, const std::string& self) {
  for (const auto& ref : parse_references(text)) {
    switch (ref.kind) {
      case TemplateRef::Kind::Input:
        break;
      case TemplateRef::Kind::Param: {
        bool declared = false;
        for (const auto& p : r.params) declared = declared || p.name == ref.name;
        if (!declared)
          fail("undeclared_param",
               fmt::format("recipe `{}` 在 {} 引用了未声明参数 `{}`", r.name, place, ref.name));
        break;
      }
      case TemplateRef::Kind::Step: {
        if (earlier.count(ref.name)) break;
        if (!self.empty() && ref.name == self)
          fail("self_ref",
               fmt::format("recipe `{}` 在 {} 引用了这一步自己的产物（只能引用前面的步骤）", r.name, place));
        // The whole step list is searched just to pick the code: from step a, a reference to b
        // further down gives later_step, and one to an id found nowhere gives no_such_step.
        bool later = false;
        for (const auto& s : r.steps) later = later || s.id == ref.name;
        fail(later ? "later_step" : "no_such_step",
             fmt::format("recipe `{}` 在 {} 引用了步骤 `{}` 的产物，但它不在此步之前（或不存在）", r.name,
                         place, ref.name));
      }
    }
  }
}

}  // namespace

std::string_view source_word(RecipeSource s) {
  switch (s) {
    case RecipeSource::Builtin:
      return "builtin";
    case RecipeSource::User:
      return "user";
    case RecipeSource::Cloud:
      return "cloud";
  }
  // Reached only for a value outside the three enumerators, which an enum with a fixed underlying
  // type can hold.
  return "user";
}

std::string_view source_label(RecipeSource s) {
  switch (s) {
    case RecipeSource::Builtin:
      return "内置";
    case RecipeSource::User:
      return "自定义";
    case RecipeSource::Cloud:
      return "云端";
  }
  return "自定义";
}

Error recipe_error(std::string code, std::string message) {
  return Error::of(RecipeError{std::move(code), std::move(message), {}, std::nullopt});
}

std::optional<std::string> recipe_error_code(const Error& e) {
  if (const auto* r = e.find<RecipeError>()) return r->code_text;
  return std::nullopt;
}

std::optional<std::string> recipe_error_step(const Error& e) {
  // The walk goes on past a RecipeError with an empty step to the next one that names a step;
  // taking the first match would lose it. The type test is what makes the static_cast below valid.
  for (const auto& el : e.chain())
    if (el.type == typeid(RecipeError)) {
      const auto* r = static_cast<const RecipeError*>(el.value.get());
      if (!r->step.empty()) return r->step;
    }
  return std::nullopt;
}

std::vector<TemplateRef> parse_references(std::string_view text) {
  std::vector<TemplateRef> refs;
  const std::string whole(text);
  // fail throws, so the code after a call of bad runs only for a well-formed reference.
  auto bad = [&](const std::string& why) { fail("bad_ref", fmt::format("{}（在 `{}` 中）", why, whole)); };
  size_t pos = 0;
  while (true) {
    const size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    const size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) fail("bad_ref", fmt::format("插值缺少闭合 `}}}}`：{}", whole));
    // For `{{ input }}` open is 0 and close is 9, so 7 characters are cut out and trimmed to
    // `input`. The first `}}` ends a reference; single braces are plain text.
    const std::string inside(trim_ascii(text.substr(open + 2, close - open - 2)));
    if (inside == "input") {
      refs.push_back({TemplateRef::Kind::Input, {}});
    } else if (inside.rfind("params.", 0) == 0) {
      std::string name = inside.substr(7);
      if (name.empty()) bad("`{{ params. }}` 缺少参数名");
      refs.push_back({TemplateRef::Kind::Param, std::move(name)});
    } else if (inside.rfind("steps.", 0) == 0) {
      const std::string rest = inside.substr(6);
      const std::string suffix = ".output";
      // The length test keeps the subtraction from wrapping around. `steps.a.output` leaves rest
      // `a.output` and id `a`; `steps..output` leaves the bare suffix, so the id is empty and is
      // refused next.
      if (rest.size() < suffix.size() ||
          rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) != 0)
        bad(fmt::format("步骤引用仅支持 `.output`：`{{{{ steps.{} }}}}`", rest));
      std::string id = rest.substr(0, rest.size() - suffix.size());
      if (id.empty()) bad("`{{ steps..output }}` 缺少步骤 id");
      refs.push_back({TemplateRef::Kind::Step, std::move(id)});
    } else {
      // Here the text is a format string, so `{{{{` prints as `{{`. The plain literals given to
      // bad above are arguments and keep their braces as written.
      bad(fmt::format("未知插值 `{{{{ {} }}}}`（仅支持 input / params.<名> / steps.<id>.output）", inside));
    }
    pos = close + 2;
  }
  return refs;
}

// Looks at the shape alone and does not judge the inside: `{{ a }}` gives `a`, and `{{ }}` gives
// an empty string, not none.
std::optional<std::string> whole_reference(std::string_view text) {
  const std::string_view t = trim_ascii(text);
  if (t.size() < 4 || t.substr(0, 2) != "{{" || t.substr(t.size() - 2) != "}}") return std::nullopt;
  const std::string_view inside = t.substr(2, t.size() - 4);
  // `{{ a }}{{ b }}` also begins and ends with the right braces; the inner pairs show that it is
  // more than one reference.
  if (inside.find("{{") != std::string_view::npos || inside.find("}}") != std::string_view::npos)
    return std::nullopt;
  return std::string(trim_ascii(inside));
}

StepAction step_action(const std::string& run) {
  if (run == "acquire") return {true, {}};
  // The size test refuses a bare `tools.`, which has 6 characters. Whether the tool exists is not
  // asked here; parse_recipe looks it up in the rules.
  if (run.rfind("tools.", 0) == 0 && run.size() > 6) return {false, run.substr(6)};
  fail("bad_run", fmt::format("步骤 run `{}` 非法（仅支持 `acquire` 或 `tools.<工具名>`）", run));
}

void acquire_output_check(const std::vector<std::string>& with, const RecipeRules& rules) {
  auto hit = [](const std::string& item) {
    fail("acquire_output", fmt::format("获取步的输出位置由编排管理，请去掉 -o（`{}`）", item));
  };
  for (const auto& item : with) {
    // After a bare `--` the items are positional, so `-o` there is no option.
    if (item == "--") break;
    if (item.rfind("--", 0) == 0) {
      // `--output=x.md` has its `=` at 8, so 6 characters from position 2 give `output`; without a
      // `=` the rest of the item is the name.
      std::string name =
          item.substr(2, item.find('=') == std::string::npos ? std::string::npos : item.find('=') - 2);
      if (rules.output_longs.count(name)) hit(item);
    } else if (item.size() > 1 && item[0] == '-') {
      // Letters may be clustered. `-vo` reaches o and is refused, while `-jo` stops at j when j
      // takes a value, because o is that value. The output test must come first: a letter in both
      // sets would otherwise end the loop unnoticed.
      for (size_t i = 1; i < item.size(); ++i) {
        if (rules.output_shorts.count(item[i])) hit(item);
        if (rules.value_shorts.count(item[i])) break;
      }
    }
  }
}

bool step_is_billed(const RecipeStep& step, const RecipeRules& rules) {
  if (step.billed) return true;
  try {
    StepAction a = step_action(step.run);
    // An unset tool_billed counts as not billed; calling an empty std::function would throw.
    return !a.acquire && rules.tool_billed && rules.tool_billed(a.tool);
  } catch (const Error&) {
    return false;  // an action that does not parse costs nothing
  }
}

bool recipe_is_billed(const Recipe& recipe, const RecipeRules& rules) {
  for (const auto& s : recipe.steps)
    if (step_is_billed(s, rules)) return true;
  return false;
}

std::string action_label(const std::string& run) {
  static const std::map<std::string, std::string> labels = {
      {"translate", "AI 翻译"},    {"summarize", "AI 摘要"},     {"improve", "AI 优化"},
      {"lint", "版式优化"},        {"t2s", "繁体转简体"},        {"hotwords", "AI 热词"},
      {"md2pdf", "导出 PDF"},      {"md2epub", "导出 EPUB"},     {"md2docx", "导出 Word"},
      {"md2zip", "连图片打包"},    {"md2md", "连图导出"},        {"md2html", "导出 HTML"},
      {"md2wechat", "公众号排版"}, {"download", "批量下载 PDF"}, {"screenshot", "网页截图"},
      {"merge", "合并成一份"},     {"split", "拆成多份"},        {"scan", "扫描发现文件"},
      {"inspect", "源文件体检"},   {"compress", "源文件瘦身"},   {"redact", "本地脱敏"}};
  if (run == "acquire") return "获取（转 Markdown）";
  // A tool without a label is shown by its bare name, and a run that is neither form is returned
  // unchanged, so the function has no failure case.
  if (run.rfind("tools.", 0) == 0 && run.size() > 6) {
    const std::string tool = run.substr(6);
    auto it = labels.find(tool);
    return it == labels.end() ? tool : it->second;
  }
  return run;
}

std::string step_failure_text(size_t number, const std::string& label,
                              const std::optional<std::string>& reason) {
  std::string tail;
  // Comparing an empty optional with a literal is false, so no reason, like an unknown one, leaves
  // the tail empty. The number is printed as passed, without adding 1.
  if (reason == "confirm_required")
    tail = "：要先确认点数";
  else if (reason == "quota")
    tail = "：点数不够";
  else if (reason == "auth")
    tail = "：要先登录";
  else if (reason == "stopped")
    tail = "：被停下了";
  return fmt::format("第 {} 步「{}」没跑完{}", number, label, tail);
}

std::optional<std::pair<std::string, std::string>> recipe_name_problem(std::string_view name) {
  // Must stay first, as front and back below need a character. The order of the rules decides the
  // code: `nul ` is reported for its trailing blank, not as a reserved name.
  if (name.empty()) return std::pair<std::string, std::string>{"name_empty", "不能是空的"};
  const auto cps = items::utf8_decode(name);
  for (char32_t c : cps)
    if (std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos)
      return std::pair<std::string, std::string>{"name_symbols", "不能有 / \\ : * ? \" < > | 这几个符号"};
  for (char32_t c : cps)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      return std::pair<std::string, std::string>{"name_invisible", "不能有换行、制表符这类看不见的字符"};
  // U+FEFF is not white space in Unicode but is just as invisible at an edge, so it is added by
  // hand.
  auto edge_space = [](char32_t c) { return items::is_unicode_space(c) || c == 0xFEFF; };
  if (edge_space(cps.front()) || edge_space(cps.back()))
    return std::pair<std::string, std::string>{"name_edge_space", "开头和结尾不能是空格"};
  if (cps.front() == U'.' || cps.back() == U'.')
    return std::pair<std::string, std::string>{"name_edge_dot", "开头和结尾不能是点"};
  if (cps.front() == U'-' || cps.front() == U'@')
    return std::pair<std::string, std::string>{"name_leading", "不能以 - 或 @ 开头"};
  if (is_reserved_device(name))
    return std::pair<std::string, std::string>{"name_reserved", "这个名字是 Windows 保留的，换一个"};
  return std::nullopt;
}

Recipe parse_recipe(const std::string& text, RecipeSource source, const RecipeRules& rules) {
  Recipe r;
  try {
    r = read_yaml(text);
  } catch (const ReadFailure& f) {
    // The reader's marks count from 0; people count lines from 1.
    std::optional<uint64_t> line;
    std::string where;
    if (f.mark.line >= 0) {
      line = uint64_t(f.mark.line) + 1;
      where = fmt::format("第 {} 行第 {} 列：", f.mark.line + 1, f.mark.column + 1);
    }
    // The general sentence is the message and the place with its detail is the cause, so message()
    // stays the same for all reader failures while alternate() shows where it happened.
    throw Error::of(RecipeError{"yaml", "recipe YAML 解析失败（检查缩进 / 字段名）", {}, line},
                    Error(where + f.detail));
  }
  if (auto problem = recipe_name_problem(r.name))
    fail(problem->first, fmt::format("编排名「{}」不能用：{}", r.name, problem->second));
  if (r.steps.empty()) fail("no_steps", fmt::format("recipe `{}` 没有任何步骤", r.name));
  {
    std::set<std::string> names;
    for (const auto& p : r.params)
      if (!names.insert(p.name).second) fail("dup_param", fmt::format("recipe `{}` 有重名参数", r.name));
  }
  std::set<std::string> earlier;
  for (size_t i = 0; i < r.steps.size(); ++i) {
    const RecipeStep& s = r.steps[i];
    const size_t n = i + 1;
    try {
      bool id_ok = !s.id.empty();
      // The test goes byte by byte, so the bytes of a non-ASCII id fall outside the ranges and are
      // refused.
      for (char c : s.id)
        id_ok = id_ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_');
      if (!id_ok)
        fail("bad_step_id",
             fmt::format("recipe `{}` 第 {} 步 id `{}` 非法（仅字母/数字/`-`/`_`）", r.name, n, s.id));
      if (earlier.count(s.id)) fail("dup_step", fmt::format("recipe `{}` 步骤 id `{}` 重复", r.name, s.id));
      const std::string prefix = fmt::format("recipe `{}` 第 {} 步：", r.name, n);
      StepAction a;
      try {
        a = step_action(s.run);
      } catch (const Error& e) {
        // step_action knows neither recipe nor position, so its message is rebuilt with the
        // prefix; the code stays bad_run. The acquire check below is wrapped the same way.
        fail("bad_run", prefix + e.message());
      }
      if (!a.acquire && !rules.tools.count(a.tool))
        fail("unknown_tool",
             fmt::format("recipe `{}` 第 {} 步调用了未知工具 `tools.{}`（可调动作见 `varo recipe verbs`）",
                         r.name, n, a.tool));
      if (a.acquire) {
        try {
          acquire_output_check(s.with, rules);
        } catch (const Error& e) {
          fail("acquire_output", prefix + e.message());
        }
      }
      for (const auto& item : s.with) check_refs(r, item, s.id, earlier, s.id);
    } catch (const Error& e) {
      // With an empty id there is no step to name, so the error goes on as it is.
      if (s.id.empty()) throw;
      rethrow_in_step(e, s.id);
    }
    // Inserted after the checks, so that a step referring to itself is not found among the earlier
    // ones and gets self_ref.
    earlier.insert(s.id);
  }
  // All steps are in `earlier` by now, so the output may refer to any of them. Being outside the
  // loop, a failure here carries no step id.
  if (r.output) check_refs(r, *r.output, "<output>", earlier, {});
  r.source_text = text;
  r.source = source;
  return r;
}

}  // namespace varo::recipe
