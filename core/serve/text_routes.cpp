/*
 * Answers the text-tool requests by reading JSON members, running the lint, outline, improve or
 * translate work, and wrapping the result with its elapsed time. A body first goes through
 * as_object, so an array and an object reach the same checks, then through text_member, whose
 * refusal the route returns at once. Later failures are thrown as coded errors instead. Outlining
 * is handed back as work to run after a permit, while the other routes do their work in the call
 * itself. The card kinds come from one constant table that also supplies the required-field
 * lookup.
 */
#include "core/serve/text_routes.h"

#include <nlohmann/json.hpp>

#include <unicode/uchar.h>

#include <chrono>
#include <memory>

#include "core/aitext/runs.h"
#include "core/error/error.h"
#include "core/export/md_events.h"
#include "core/items/front_matter.h"
#include "core/lint/lint.h"
#include "core/lint/unicode.h"
#include "core/serve/ai_tasks.h"
#include "core/serve/envelope.h"
#include "core/text/utf8.h"

namespace varo::serve {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The steady clock keeps the count right when the system time is changed. Parts of a millisecond
// are cut off, so 1.9 ms gives 1.
uint64_t text_ms_since(Clock::time_point t) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Throws and does not return, so code after a check that calls it may rely on the check, as the
// routes do when they dereference the text.
[[noreturn]] void text_fail(const std::string& code, const std::string& message) {
  throw Error::of(api_error(code, message));
}

// The text after a leading YAML ("---") or TOML ("+++") metadata block.
std::string_view without_metadata(std::string_view text) {
  // YAML is tried first; the TOML scan below runs only when no YAML block was split off.
  if (auto split = items::front_matter_split(text)) return split->second;
  if (text.rfind("+++\n", 0) == 0 || text.rfind("+++\r\n", 0) == 0) {
    // `at` is the newline before the line under test, so the search starts after the opening "+++"
    // and cannot take it for the closing one.
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
      // On a last line without a newline the length becomes huge, and substr cuts it to what is
      // left.
      std::string_view line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line == "+++") {
        // The body starts after the newline that ends the closing "+++". If the text stops right
        // there, the body is empty.
        const size_t end = text.find('\n', at + 1);
        return end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      }
    }
  }
  // Text with no block, or with a "+++" that is never closed, comes back whole.
  return text;
}

// Runs of letters and digits, lower-cased, joined with "-".
std::string outline_slug(std::string_view text) {
  std::string out;
  // The dash is written when a new run starts and something is already out, not when a run ends,
  // so a slug has no leading, trailing or doubled dash. "Hello, World!" gives "hello-world", and
  // "?!" gives an empty slug.
  bool in_run = false;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    const char32_t c = lint::decode_at(text, i, &len);
    // A decoded length of zero still moves on by one byte; otherwise the loop would not end.
    i += len ? len : 1;
    if (u_isalnum(static_cast<UChar32>(c))) {
      if (!in_run && !out.empty()) out += '-';
      out += lint::encode_char(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
      in_run = true;
    } else {
      in_run = false;
    }
  }
  return out;
}

// The members of a JSON route's record: a present member of the wrong type
// refuses the body as the reader would (422).
std::optional<Response> text_member(const json& body, const char* name, bool required,
                                    std::optional<std::string>& out) {
  // `v` stays null when the member is absent. An array passes the shape check and counts as having
  // no members, though the routes here have already turned arrays into objects.
  const json* v = nullptr;
  if (body.is_object()) {
    auto it = body.find(name);
    if (it != body.end()) v = &*it;
  } else if (!body.is_array()) {
    return json_shape_refusal("invalid type: expected an object");
  }
  // An explicit null counts as absent: a required member is refused, and an optional one leaves
  // `out` untouched. An empty result means the member was accepted, so callers must return any
  // response they get.
  if (!v || v->is_null()) {
    if (required) return json_shape_refusal(std::string("missing field `") + name + "`");
    return std::nullopt;
  }
  if (!v->is_string()) return json_shape_refusal(std::string(name) + ": invalid type, expected a string");
  out = v->get<std::string>();
  return std::nullopt;
}

// A body read positionally when it is an array (the record's field order).
json as_object(const json& body, std::initializer_list<const char*> order) {
  // With the order text, preset, the array ["hi", "blog"] becomes {"text": "hi", "preset":
  // "blog"}. A shorter array leaves the later names absent, and extra elements are ignored. Other
  // shapes pass through for text_member to judge.
  if (!body.is_array()) return body;
  json o = json::object();
  size_t i = 0;
  for (const char* name : order) {
    if (i < body.size()) o[name] = body[i];
    ++i;
  }
  return o;
}

}  // namespace

// Walks the parser's events, gathering text and code between the start and end of a heading, and
// makes the node at the end event. `open` holds a value only inside a heading, so body text is
// ignored.
std::vector<OutlineNode> markdown_outline(std::string_view text) {
  exporting::ParseOptions po;
  po.heading_attributes = true;
  const exporting::Events events = exporting::md_events(without_metadata(text), po);
  std::vector<OutlineNode> nodes;
  // Open ancestors as (level, index in `nodes`), with levels strictly rising. Levels of the new
  // one or deeper are popped first, so for levels 1, 3, 2 the third heading drops the 3 and takes
  // node 0 as its parent.
  std::vector<std::pair<int, size_t>> stack;
  std::optional<std::string> open;
  std::optional<std::string> id;
  int level = 0;
  for (const auto& e : events) {
    if (e.tag == kiv::html::Tag::heading && e.kind == kiv::html::Event::Start) {
      open.emplace();
      // Assigned at each heading start, even when empty, so an id cannot carry over to the next
      // heading.
      id = e.id;
      level = e.level;
    } else if (open && e.kind == kiv::html::Event::End && e.tag == kiv::html::Tag::heading) {
      std::string heading(trim_ws(*open));
      open.reset();
      // Skipped before the stack is touched, so an empty heading neither becomes a parent nor
      // closes one.
      if (heading.empty()) continue;
      while (!stack.empty() && stack.back().first >= level) stack.pop_back();
      OutlineNode n;
      n.depth = static_cast<uint8_t>(level);
      // The slug must be taken before `heading` is moved into the node on the next line.
      n.anchor = id ? *id : outline_slug(heading);
      n.heading = std::move(heading);
      if (!stack.empty()) n.parent = stack.back().second;
      // The size before the push is the index this node is about to get.
      stack.emplace_back(level, nodes.size());
      nodes.push_back(std::move(n));
    } else if (open && (e.kind == kiv::html::Event::Text || e.kind == kiv::html::Event::Code)) {
      *open += e.text;
    }
  }
  return nodes;
}

nlohmann::ordered_json outline_json(const std::vector<OutlineNode>& nodes) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& n : nodes) {
    nlohmann::ordered_json j;
    j["depth"] = n.depth;
    j["heading"] = n.heading;
    j["anchor"] = n.anchor;
    // Index 0 is a real parent, so the test is on whether a value is present. The index counts
    // from zero in this same array, and top-level headings get null.
    j["parentIndex"] = n.parent ? nlohmann::ordered_json(*n.parent) : nlohmann::ordered_json(nullptr);
    out.push_back(std::move(j));
  }
  return out;
}

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// The order here is the order kinds_route sends, and the `required` flags also drive
// kind_required_fields.
const std::vector<KindRow>& kind_rows() {
  static const std::vector<KindRow> kinds = {
      {"basic", "基础卡", {{"content", true, "自由格式 markdown 正文，原文用 `>` 引用块，评论用普通文本"}}},
      {"action",
       "行动卡",
       {{"action", true, "具体可执行的行动步骤（可为编号列表）"},
        {"theory", false, "行动背后的原理与简要分析"}}},
      {"new_knowledge",
       "新知卡",
       {{"new", true, "作者提出的新知识或反常识观点（带原文引用）"},
        {"known", false, "大众既有认知 / 旧观念"},
        {"example", false, "具体例子说明新知"}}},
      {"term",
       "术语卡",
       {{"definition", true, "术语的原始定义（优先引用首创者原话）"},
        {"why", false, "用自己的话复述原理：为什么有效、为什么是这样而非那样"},
        {"example", false, "具体例子"}}},
      {"person",
       "人物卡",
       {{"bio", true, "小传：姓名、身份、核心贡献、代表作、思想主张（仅填原文提及或 100% 确定项）"}}},
      {"diagram",
       "图示卡",
       {{"figure", true, "图示结构描述（文字、列表、流程、矩阵），可嵌入 ASCII 示意"},
        {"caption", true, "图示说明：表示什么 / 如何解读 / 为什么重要"}}},
      {"event",
       "事件卡",
       {{"time", true, "事件发生时间（可以是具体日期或时间段）"},
        {"actor", true, "行动者：谁参与、做了什么"},
        {"space", false, "事件发生的地点 / 场景"},
        {"reaction", false, "引发的结果 / 反应 / 影响"}}},
      {"golden_sentence",
       "金句卡",
       {{"quote", true, "金句原文（10-50 字最佳，不超 100 字）"},
        {"comment", false, "编者评论或仿写：这句话精髓何在"}}},
      {"new_word",
       "新词卡",
       {{"new_word", true, "新异词汇本身"},
        {"source_sentence", true, "包含该词的原文句子"},
        {"target_sentence", false, "用该词造一个新句子"}}},
      {"index",
       "索引卡",
       {{"topic", true, "索引类型：主题索引 / 时间索引 / 人物索引 等"},
        {"entries", true, "索引条目列表（每条：主题或时间段 + 相关卡片标题）"}}},
      {"synthesis",
       "综述卡",
       {{"dimension", true, "LLM 推断的整理维度（时间线 / 主题 / 地点 / 人物关系 / ...）"},
        {"dimension_reason", false, "选择该维度的一句话理由（≤ 50 字）"},
        {"groups", true, "4±3 组 [{label, items: [{card_id, card_title, card_kind, key_points}]}]"}}},
  };
  return kinds;
}

// The code must match in full, case included. "event" gives time and actor, while "Event" gives no
// value, which differs from a known kind with an empty list.
std::optional<std::vector<std::string>> kind_required_fields(std::string_view code) {
  for (const auto& k : kind_rows()) {
    if (code != k.code) continue;
    std::vector<std::string> out;
    for (const auto& f : k.fields)
      if (f.required) out.emplace_back(f.name);
    return out;
  }
  return std::nullopt;
}

// Ordered JSON keeps the members in the order they are written here.
Response kinds_route(const Request&, ServiceState&) {
  nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
  for (const auto& k : kind_rows()) {
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    for (const auto& f : k.fields)
      fields.push_back({{"name", f.name}, {"required", f.required}, {"desc", f.desc}});
    kinds.push_back({{"code", k.code}, {"name_zh", k.name_zh}, {"fields", std::move(fields)}});
  }
  nlohmann::ordered_json data;
  data["kinds"] = std::move(kinds);
  return success_response(data);
}

Answer lint_route(const json& raw, const Request&, ServiceState&) {
  const json body = as_object(raw, {"text", "preset"});
  std::optional<std::string> text, preset;
  if (auto refused = text_member(body, "text", true, text)) return std::move(*refused);
  if (auto refused = text_member(body, "preset", false, preset)) return std::move(*refused);
  if (text->empty()) text_fail("BAD_REQUEST", "缺少 text 字段");
  const auto start = Clock::now();
  // Zero stands for no preset and also for a name not in the list, so an unknown preset is not
  // refused.
  int number = 0;
  if (preset) {
    // The position plus one is cast to LintStyle, so "wechat" is 1 and "paper" is 5. Reordering
    // the names changes which style runs.
    const char* names[] = {"wechat", "blog", "book", "talk", "paper"};
    for (int i = 0; i < 5; ++i)
      if (*preset == names[i]) number = i + 1;
  }
  TextResult r;
  r.text = lint::lint_fix_safe(*text, static_cast<lint::LintStyle>(number));
  r.elapsed_ms = text_ms_since(start);
  return success_response(to_json(r));
}

Answer outline_route(const json& raw, const Request&, ServiceState& s) {
  const json body = as_object(raw, {"markdown"});
  // Shared because the work below runs after this function has returned, when `body` is gone.
  auto markdown = std::make_shared<std::optional<std::string>>();
  if (auto refused = text_member(body, "markdown", true, *markdown)) return std::move(*refused);
  if ((*markdown)->empty()) text_fail("BAD_REQUEST", "缺少 markdown 字段");
  return AfterPermits{s.heavy.get(), 1, [markdown] {
                        // Started inside the deferred work, so the wait for the permit is not
                        // counted.
                        const auto start = Clock::now();
                        nlohmann::ordered_json data;
                        data["nodes"] = outline_json(markdown_outline(**markdown));
                        data["elapsed_ms"] = text_ms_since(start);
                        return success_response(data);
                      }};
}

Answer improve_route(const json& raw, const Request&, ServiceState& s) {
  const json body = as_object(raw, {"markdown", "prompt_template", "template_key", "json_mode"});
  std::optional<std::string> markdown, prompt, key;
  if (auto refused = text_member(body, "markdown", true, markdown)) return std::move(*refused);
  if (auto refused = text_member(body, "prompt_template", false, prompt)) return std::move(*refused);
  if (auto refused = text_member(body, "template_key", false, key)) return std::move(*refused);
  bool json_mode = false;
  // The presence check must come first, since reading a missing key of a const object with [] is
  // not allowed. Absent and null both leave the mode off.
  if (body.contains("json_mode") && !body["json_mode"].is_null()) {
    if (!body["json_mode"].is_boolean())
      return json_shape_refusal("json_mode: invalid type, expected a boolean");
    json_mode = body["json_mode"].get<bool>();
  }
  const auto start = Clock::now();
  aitext::TextResult r;
  // Building the caller is inside the try as well, so its Errors also get the IMPROVE_FAILED code.
  // Other exception types pass through.
  try {
    r = aitext::improve_run(endpoint_caller(s.ai), *markdown, key, prompt, json_mode);
  } catch (const Error& e) {
    text_fail("IMPROVE_FAILED", e.message());
  }
  nlohmann::ordered_json data;
  data["markdown"] = r.text;
  data["elapsed_ms"] = text_ms_since(start);
  data["input_tokens"] = r.usage.input;
  data["output_tokens"] = r.usage.output;
  data["reasoning_tokens"] = r.usage.reasoning;
  data["usage_reported"] = r.usage.usage_reported;
  return success_response(data);
}

Answer translate_route(const json& raw, const Request&, ServiceState& s) {
  const json body = as_object(raw, {"text", "target"});
  std::optional<std::string> text, target;
  if (auto refused = text_member(body, "text", true, text)) return std::move(*refused);
  if (auto refused = text_member(body, "target", false, target)) return std::move(*refused);
  if (text->empty()) text_fail("BAD_REQUEST", "缺少 text 字段");
  const auto start = Clock::now();
  // Only an absent or null target becomes "auto"; an empty string is passed on as given.
  TranslateOutcome out =
      service_translate(s, *text, target ? target : std::optional<std::string>("auto"), {});
  TextResult r;
  r.text = std::move(out.text);
  r.elapsed_ms = text_ms_since(start);
  return success_response(to_json(r));
}

}  // namespace varo::serve
