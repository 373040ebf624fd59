/*
 * Turns a recipe text into data for an editing form and edited form data back into text.
 * recipe_form first lifts the name and description lines out; steps_split then cuts what remains
 * into a head, one piece per step and a tail. Both parse their pieces again and give none unless
 * the result equals the parse of the whole text. form_steps reads each piece into a row of fields
 * or a reason code, checked against the caller's `verbs`. steps_from_form splits the same base
 * text again, so kept rows are copied by index and edited ones are written anew.
 */
#include "cli/recipe/recipe_forms.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <variant>

#include "core/error/error.h"
#include "core/items/front_matter.h"
#include "core/recipe/recipe.h"

namespace varo::cli {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

// Lines with their line breaks kept, so that joining them gives the text back.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    // A last line without a break is kept as it is: "a\r\nb" gives "a\r\n" and "b". Empty text
    // gives no lines.
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// A line without its line break.
std::string_view bare(const std::string& line) {
  // The result is a view into `line`, so that string must outlive it.
  std::string_view v = line;
  // The "\n" goes first; only then is the "\r" of a CRLF ending last and can go too.
  if (!v.empty() && v.back() == '\n') v.remove_suffix(1);
  if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
  return v;
}

bool is_blank(std::string_view v) { return v.find_first_not_of(" \t") == std::string_view::npos; }

// True just for lines that are nothing but a comment; a "#" after other text does not count.
bool is_comment(std::string_view v) {
  const size_t p = v.find_first_not_of(" \t");
  return p != std::string_view::npos && v[p] == '#';
}

// Counts spaces and stops at a tab, because YAML does not allow tabs as indentation.
size_t leading_blanks(std::string_view v) {
  size_t n = 0;
  while (n < v.size() && v[n] == ' ') ++n;
  return n;
}

// Joins the half-open range [from, to); an empty range gives an empty string.
std::string joined(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) s += lines[i];
  return s;
}

// The empty text reads as null; a mapping with nothing left compares equal to it.
bool same_mapping(const std::optional<ordered_json>& a, const ordered_json& b) {
  // A text that gave no parse result matches nothing, not even an empty mapping.
  if (!a) return false;
  if (a->is_null()) return b.is_null() || (b.is_object() && b.empty());
  return *a == b;
}

// "key", then blanks or tabs, then ":" followed by nothing or white space.
bool is_key_line(std::string_view v, std::string_view key) {
  // The key must stand at column 0, so an indented or quoted key does not match. "name:x" fails as
  // well, since YAML needs white space after the colon.
  if (v.substr(0, key.size()) != key) return false;
  size_t p = key.size();
  while (p < v.size() && (v[p] == ' ' || v[p] == '\t')) ++p;
  if (p >= v.size() || v[p] != ':') return false;
  return p + 1 == v.size() || v[p + 1] == ' ' || v[p + 1] == '\t';
}

// Scans characters without parsing, and so errs towards yes: "&v" after a space counts even inside
// quotes. "a&b" passes because a letter stands before the sign, "a & b" because a space follows
// it.
bool uses_anchor_or_alias(const std::string& text) {
  static const std::string_view before = "\t\n\r ,-:[{";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&' && text[i] != '*') continue;
    if (i > 0 && before.find(text[i - 1]) == std::string_view::npos) continue;
    if (i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '\t' && text[i + 1] != '\n' &&
        text[i + 1] != '\r')
      return true;
  }
  return false;
}

// The result points into `verbs`, so `verbs` must outlive it. Null means no verb has this name.
const json* find_verb(const json& verbs, const std::string& run) {
  for (const auto& v : verbs)
    if (v.value("run", "") == run) return &v;
  return nullptr;
}

bool has_positional(const json& verb) {
  // The verb must have an "args" key, since operator[] on a const json does not handle a missing
  // one.
  for (const auto& a : verb["args"])
    if (a.value("kind", "") == "positional") return true;
  return false;
}

// Flags and options with values are both found here; positionals are skipped, so "--name" can
// never hit one.
const json* find_option(const json& verb, const std::string& name) {
  for (const auto& a : verb["args"])
    if (a.value("kind", "") != "positional" && a.value("name", "") == name) return &a;
  return nullptr;
}

const json* find_short(const json& verb, char letter) {
  for (const auto& a : verb["args"])
    if (a.value("kind", "") != "positional" && a.value("short", "") == std::string(1, letter)) return &a;
  return nullptr;
}

// Writes the one spelling the form uses for a reference; the name lang gives "{{ params.lang }}".
// step_fields compares items with this spelling, so changing it changes which rows stay raw. A
// kind not listed here falls back to its "value".
std::string input_ref_text(const json& ref) {
  const std::string kind = ref.value("kind", "");
  if (kind == "input") return "{{ input }}";
  if (kind == "param") return fmt::format("{{{{ params.{} }}}}", ref.value("name", ""));
  if (kind == "step") return fmt::format("{{{{ steps.{}.output }}}}", ref.value("id", ""));
  return ref.value("value", "");
}

// The input item of a step as an InputRef, or none for a reference the form
// has no kind for.
std::optional<json> input_ref(const std::string& item) {
  auto inside = recipe::whole_reference(item);
  if (!inside) return json{{"kind", "literal"}, {"value", item}};
  if (*inside == "input") return json{{"kind", "input"}};
  // The prefix has 7 characters, so the size test demands at least one character of name after it.
  if (inside->rfind("params.", 0) == 0 && inside->size() > 7)
    return json{{"kind", "param"}, {"name", inside->substr(7)}};
  const std::string_view out = ".output";
  // For "steps.a.output", 14 characters long, the id starts at 6 and is 14 - 6 - 7 = 1 long, which
  // gives "a". The size test refuses an empty id.
  if (inside->rfind("steps.", 0) == 0 && inside->size() > 6 + out.size() &&
      std::string_view(*inside).substr(inside->size() - out.size()) == out)
    return json{{"kind", "step"}, {"id", inside->substr(6, inside->size() - 6 - out.size())}};
  return std::nullopt;
}

// One step item read on its own, or none when it does not read.
std::optional<YAML::Node> item_node(const std::string& item) {
  try {
    // The item goes under a "steps:" line of its own, so that its indentation is valid just as it
    // was cut. Exactly one list entry must come out.
    YAML::Node n = YAML::Load("steps:\n" + item);
    if (!n.IsMap() || !n["steps"].IsSequence() || n["steps"].size() != 1) return std::nullopt;
    return n["steps"][0];
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

// The fields of one step, or the reason the row stays raw.
std::variant<json, std::string> step_fields(const YAML::Node& n, const json& verbs) {
  if (!n.IsMap()) return std::string("unknown_key");
  // steps_from_form writes these five keys and no others, so a step with any other key stays raw
  // instead of losing it.
  static const std::vector<std::string> known = {"id", "run", "with", "produces", "billed"};
  for (const auto& kv : n)
    if (!kv.first.IsScalar() || std::find(known.begin(), known.end(), kv.first.Scalar()) == known.end())
      return std::string("unknown_key");
  if (!n["id"].IsScalar() || !n["run"].IsScalar()) return std::string("unknown_key");
  std::vector<std::string> with;
  if (n["with"]) {
    if (!n["with"].IsSequence()) return std::string("unknown_key");
    for (const auto& w : n["with"]) {
      if (!w.IsScalar()) return std::string("unknown_key");
      with.push_back(w.Scalar());
    }
  }
  // Null means the step has no such key, which differs from an empty string.
  json produces = nullptr;
  if (n["produces"]) {
    if (!n["produces"].IsScalar()) return std::string("unknown_key");
    produces = n["produces"].Scalar();
  }
  bool billed = false;
  if (n["billed"]) {
    try {
      // The conversion throws for a value that is not a YAML boolean; the row then stays raw.
      billed = n["billed"].as<bool>();
    } catch (const YAML::Exception&) {
      return std::string("unknown_key");
    }
  }
  const std::string run = n["run"].Scalar();
  const json* verb = find_verb(verbs, run);
  if (!verb) return std::string("unknown_run");
  json args = json::array();
  json input = nullptr;
  std::vector<std::string> seen;
  // Reads the `with` items as a command line: one optional input first, then options. `i` also
  // moves inside the loop when an option takes the next item as its value.
  for (size_t i = 0; i < with.size(); ++i) {
    const std::string& item = with[i];
    // Tested first, because further down "--" would read as an option with an empty name.
    if (item == "--") return std::string("double_dash");
    if (item.find("{{") != std::string::npos && !recipe::whole_reference(item))
      return std::string("embedded_ref");
    const json* arg = nullptr;
    std::optional<std::string> eq_value;
    if (item.rfind("--", 0) == 0) {
      const size_t eq = item.find('=');
      // For "--target=en" the "=" is at 8, so the name is the 8 - 2 = 6 characters from 2 and the
      // value is "en". "--target=" gives an empty value, which is not the same as none.
      const std::string name = item.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (eq != std::string::npos) eq_value = item.substr(eq + 1);
      arg = find_option(*verb, name);
    } else if (item.size() == 2 && item[0] == '-') {
      arg = find_short(*verb, item[1]);
    } else if (item.rfind("-", 0) == 0) {
      // Takes what is left with a leading dash, such as grouped letters like "-ab" or a lone "-".
      return std::string("unknown_option");
    } else {
      // A verb that takes no positional gives this same code for its first plain item.
      if (!input.is_null() || !has_positional(*verb)) return std::string("many_inputs");
      // Rebuilding puts the input ahead of all options, so an input found after one would move.
      if (!args.empty()) return std::string("input_not_first");
      auto ref = input_ref(item);
      // The reference must be written back exactly as it stood. "{{input}}" would return as "{{
      // input }}", so that row stays raw.
      if (!ref || input_ref_text(*ref) != item) return std::string("embedded_ref");
      input = *ref;
      continue;
    }
    if (!arg) return std::string("unknown_option");
    const std::string name = arg->value("name", "");
    json value = nullptr;
    if (arg->value("kind", "") == "flag") {
      if (eq_value) return std::string("unknown_option");
    } else if (eq_value) {
      value = *eq_value;
    } else if (arg->value("value_optional", false) && arg->value("require_equals", false)) {
      // no value
    } else if (i + 1 < with.size() && with[i + 1].rfind("-", 0) != 0) {
      // Moving `i` on keeps the value from being read again as an input. An item with a leading
      // dash is not taken as a value; it has to be written as "--name=-x".
      value = with[++i];
    } else if (!arg->value("value_optional", false)) {
      return std::string("missing_value");
    }
    // Compares the long names, so "-w" and "--workers" count as the same option given twice.
    if (!arg->value("multiple", false) && std::find(seen.begin(), seen.end(), name) != seen.end())
      return std::string("repeated_option");
    seen.push_back(name);
    args.push_back({{"name", name}, {"value", value}});
  }
  return json{{"id", n["id"].Scalar()}, {"run", run},           {"args", args},
              {"input", input},         {"produces", produces}, {"billed", billed}};
}

// Errs towards yes: " #" inside a quoted value is flagged too.
bool has_comment(const std::string& item) {
  for (const auto& line : split_lines(item)) {
    const std::string_view v = bare(line);
    if (is_comment(v) || v.find(" #") != std::string_view::npos || v.find("\t#") != std::string_view::npos)
      return true;
  }
  return false;
}

// Because this never returns, callers may use a pointer or split right after the check that calls
// it.
[[noreturn]] void form_fail(std::string code, std::string message, std::string step = {}) {
  throw Error::of(recipe::RecipeError{std::move(code), std::move(message), std::move(step), std::nullopt});
}

// A JSON string can stand as a double-quoted YAML scalar, so quotes, line breaks and values like
// "yes" survive as text. dump() throws on invalid UTF-8.
std::string json_quoted(const std::string& s) { return json(s).dump(); }

// A last line without a break counts too: "a\nb" has 2 lines, "a\n" has 1 and "" has 0.
size_t line_count(const std::string& s) {
  size_t n = static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
  if (!s.empty() && s.back() != '\n') ++n;
  return n;
}

}  // namespace

std::optional<RecipeForm> recipe_form(const std::string& text) {
  // A byte order mark would stand before a key on the first line and hide it from is_key_line.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
  const auto lines = split_lines(text);
  for (const auto& l : lines)
    if (l.rfind("---", 0) == 0 || l.rfind("...", 0) == 0 || l.rfind("%", 0) == 0) return std::nullopt;
  const auto whole = items::yaml_parse_value(text);
  if (!whole || !whole->is_object()) return std::nullopt;
  RecipeForm form;
  std::vector<size_t> drop;
  for (const char* key : {"name", "description"}) {
    auto it = whole->find(key);
    // A missing key leaves its field empty and drops no line.
    if (it == whole->end()) continue;
    std::string value;
    if (it->is_string())
      value = it->get<std::string>();
    else if (!(it->is_null() && std::string_view(key) == "description"))
      return std::nullopt;
    std::optional<size_t> at;
    for (size_t i = 0; i < lines.size(); ++i)
      if (is_key_line(bare(lines[i]), key)) {
        // With two lines that look like the key, it is unclear which one holds the value.
        if (at) return std::nullopt;
        at = i;
      }
    if (!at) return std::nullopt;
    // The line must give the same value alone as in the whole text. A value that goes on over the
    // next lines fails here, since cutting one line would leave the rest behind.
    const auto alone = items::yaml_parse_value(lines[*at]);
    if (!alone || !alone->is_object() || alone->size() != 1 || !alone->contains(key) || (*alone)[key] != *it)
      return std::nullopt;
    const auto hashes = [](std::string_view s) { return std::count(s.begin(), s.end(), '#'); };
    // Equal numbers of "#" show that no comment stands on the line, which the form would lose.
    // "name: f # x" has one against none in the value, while a quoted "my #1" has one in both.
    if (hashes(bare(lines[*at])) != hashes(value)) return std::nullopt;
    (std::string_view(key) == "name" ? form.name : form.description) = value;
    drop.push_back(*at);
  }
  for (size_t i = 0; i < lines.size(); ++i)
    if (std::find(drop.begin(), drop.end(), i) == drop.end()) form.steps += lines[i];
  ordered_json rest = *whole;
  rest.erase("name");
  rest.erase("description");
  // The lines left over must still mean the same without the two keys; this catches a cut that
  // changes how its neighbours read.
  if (!same_mapping(items::yaml_parse_value(form.steps), rest)) return std::nullopt;
  return form;
}

std::optional<StepsSplit> steps_split(const std::string& text) {
  StepsSplit split;
  // Blank text is a recipe with no steps yet: it gets a head to add steps to, no items and the
  // default indent.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    split.head = "steps:\n";
    return split;
  }
  // Items are parsed one by one and may be reordered or removed, which would part an alias from
  // its anchor.
  if (uses_anchor_or_alias(text)) return std::nullopt;
  const auto lines = split_lines(text);
  std::optional<size_t> steps_line;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view v = bare(lines[i]);
    if (v.rfind("steps:", 0) != 0) continue;
    const std::string_view after = v.substr(6);
    const size_t p = after.find_first_not_of(' ');
    // Something other than a comment after the colon, as in "steps: []", means no block list
    // follows, so the line does not count.
    if (p != std::string_view::npos && after[p] != '#') continue;
    if (steps_line) return std::nullopt;
    steps_line = i;
  }
  if (!steps_line) return std::nullopt;
  const size_t block_from = *steps_line + 1;
  size_t block_to = block_from;
  while (block_to < lines.size()) {
    const std::string_view v = bare(lines[block_to]);
    // The block ends at the first line of content at column 0. A list whose dashes stand at column
    // 0 therefore has an empty block and is not split. is_blank runs first, so v[0] is never read
    // from an empty view.
    if (!is_blank(v) && !is_comment(v) && v[0] != ' ' && v[0] != '\t') break;
    ++block_to;
  }
  std::optional<size_t> indent;
  for (size_t i = block_from; i < block_to && !indent; ++i) {
    const std::string_view v = bare(lines[i]);
    if (!is_blank(v) && !is_comment(v)) indent = leading_blanks(v);
  }
  if (!indent) return std::nullopt;
  std::vector<size_t> starts;
  for (size_t i = block_from; i < block_to; ++i) {
    const std::string_view v = bare(lines[i]);
    // Dashes of nested lists are indented deeper than the first content line and so do not start a
    // step.
    if (leading_blanks(v) != *indent) continue;
    const std::string_view rest = v.substr(*indent);
    if (rest == "-" || rest.rfind("- ", 0) == 0) starts.push_back(i);
  }
  if (starts.empty()) return std::nullopt;
  for (size_t i = block_from; i < starts[0]; ++i) {
    const std::string_view v = bare(lines[i]);
    if (!is_blank(v) && !is_comment(v)) return std::nullopt;
  }
  // Blank and comment lines directly above an item start belong to it.
  auto lead_in = [&](size_t start, size_t floor) {
    while (start > floor && (is_blank(bare(lines[start - 1])) || is_comment(bare(lines[start - 1])))) --start;
    return start;
  };
  // The floor for a later item is the line after the previous start, so an item keeps at least its
  // own "-" line.
  std::vector<size_t> begins;
  for (size_t k = 0; k < starts.size(); ++k)
    begins.push_back(lead_in(starts[k], k == 0 ? block_from : starts[k - 1] + 1));
  // Blank and comment lines after the last step go to the tail, and so stay at the end when steps
  // are reordered or removed.
  size_t tail_from = block_to;
  while (tail_from > starts.back() + 1 &&
         (is_blank(bare(lines[tail_from - 1])) || is_comment(bare(lines[tail_from - 1]))))
    --tail_from;
  split.head = joined(lines, 0, begins[0]);
  for (size_t k = 0; k < begins.size(); ++k)
    split.items.push_back(joined(lines, begins[k], k + 1 < begins.size() ? begins[k + 1] : tail_from));
  split.tail = joined(lines, tail_from, lines.size());
  split.indent = *indent;
  // Proof that nothing was lost or moved.
  const auto whole = items::yaml_parse_value(text);
  if (!whole || !whole->is_object() || !whole->contains("steps") || !(*whole)["steps"].is_array())
    return std::nullopt;
  const ordered_json& steps = (*whole)["steps"];
  ordered_json rest = *whole;
  // Head and tail together leave a bare "steps:", which reads as null. Assigning in place keeps
  // the key's position, which matters because ordered_json compares key order too.
  rest["steps"] = nullptr;
  const auto outer = items::yaml_parse_value(split.head + split.tail);
  if (!outer || *outer != rest) return std::nullopt;
  // Equal counts also keep steps[k] in range in the loop below.
  if (split.items.size() != steps.size()) return std::nullopt;
  for (size_t k = 0; k < split.items.size(); ++k) {
    const auto one = items::yaml_parse_value("steps:\n" + split.items[k]);
    if (!one || !one->is_object() || !one->contains("steps")) return std::nullopt;
    const ordered_json& list = (*one)["steps"];
    if (!list.is_array() || list.size() != 1 || list[0] != steps[k]) return std::nullopt;
  }
  return split;
}

json form_steps(const std::string& steps_text, const json& verbs) {
  const auto split = steps_split(steps_text);
  if (!split) return nullptr;
  json rows = json::array();
  for (size_t k = 0; k < split->items.size(); ++k) {
    const std::string& item = split->items[k];
    // "index" is the number steps_from_form expects back in "keep"; it holds as long as the base
    // text is the same.
    json row = {{"index", k}, {"raw", item}, {"comments", has_comment(item)}, {"id", nullptr}};
    const auto node = item_node(item);
    // The id is given for raw rows too, so they can still be named.
    if (node && node->IsMap() && (*node)["id"] && (*node)["id"].IsScalar())
      row["id"] = (*node)["id"].Scalar();
    auto fields =
        node ? step_fields(*node, verbs) : std::variant<json, std::string>(std::string("unknown_key"));
    // Exactly one of "fields" and "only_raw" is set; the other is null.
    if (auto* f = std::get_if<json>(&fields)) {
      row["fields"] = *f;
      row["only_raw"] = nullptr;
    } else {
      row["fields"] = nullptr;
      row["only_raw"] = std::get<std::string>(fields);
    }
    rows.push_back(row);
  }
  return rows;
}

json recipe_form_json(const std::string& text) {
  const auto f = recipe_form(text);
  if (!f) return nullptr;
  return {{"name", f->name}, {"description", f->description}, {"steps", f->steps}};
}

json recipe_steps_form_json(const std::string& text, const json& verbs) {
  const auto f = recipe_form(text);
  // Null can come from either stage: the name and description lines may split while the steps do
  // not.
  if (!f) return nullptr;
  return form_steps(f->steps, verbs);
}

std::vector<std::string> param_names(const std::string& text) {
  std::vector<std::string> names;
  try {
    YAML::Node n = YAML::Load(text);
    if (!n.IsMap() || !n["params"] || !n["params"].IsSequence()) return names;
    for (const auto& p : n["params"])
      if (p.IsMap() && p["name"] && p["name"].IsScalar()) {
        const std::string name = p["name"].Scalar();
        // The search keeps the first of equal names and the order of the text.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      }
  } catch (const YAML::Exception&) {
    // not YAML: no params to offer
  }
  return names;
}

RebuiltSteps steps_from_form(const std::string& document, const json& verbs) {
  json doc;
  try {
    doc = json::parse(document);
  } catch (const json::exception& e) {
    // Keeps the parser's own message and adds the general one to it.
    throw Error(e.what()).with("逐步表单交来的内容读不懂。");
  }
  if (!doc.is_object() || !doc.contains("base") || !doc["base"].is_string() || !doc.contains("steps") ||
      !doc["steps"].is_array())
    throw Error("要有 base（文字）和 steps（列表）").with("逐步表单交来的内容读不懂。");
  const std::string base = doc["base"].get<std::string>();
  const auto split = steps_split(base);
  if (!split) form_fail("cannot_split", "步骤原文拆不开了，请在原文里改。");
  // One CRLF anywhere in the base makes the newly written lines end in CRLF; kept pieces are not
  // touched.
  const std::string E = base.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  const std::string I(split->indent, ' ');
  RebuiltSteps out;
  out.text = split->head;
  // A missing or non-string value reads as empty, so a step without "run" fails below as an
  // unknown tool.
  auto str_at = [](const json& o, const char* key) {
    return o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
  };
  size_t number = 0;
  for (const auto& step : doc["steps"]) {
    ++number;
    std::string item, id;
    if (step.is_object() && step.contains("keep")) {
      const json& k = step["keep"];
      // A negative number, a fraction or a string is refused like an index past the end. The
      // message counts from 1: "keep" 2 asks for piece 3, and a value that is no index shows as 0.
      if (!k.is_number_unsigned() || k.get<uint64_t>() >= split->items.size())
        form_fail("cannot_split", fmt::format("第 {} 步：原文里没有第 {} 段", number,
                                              k.is_number_unsigned() ? k.get<uint64_t>() + 1 : 0));
      item = split->items[k.get<size_t>()];
      if (const auto n = item_node(item); n && n->IsMap() && (*n)["id"] && (*n)["id"].IsScalar())
        id = (*n)["id"].Scalar();
    } else {
      if (!step.is_object())
        form_fail("cannot_split", fmt::format("第 {} 步：原文里没有第 {} 段", number, number));
      id = str_at(step, "id");
      const std::string run = str_at(step, "run");
      const json* verb = find_verb(verbs, run);
      if (!verb) form_fail("unknown_tool", fmt::format("第 {} 步：没有「{}」这个动作", number, run), id);
      std::vector<std::string> with;
      if (step.contains("input") && step["input"].is_object()) {
        if (!has_positional(*verb))
          form_fail("no_input", fmt::format("第 {} 步：「{}」不接输入", number, run), id);
        const std::string in = input_ref_text(step["input"]);
        // Read back, such an input would be taken for an option.
        if (in.rfind("-", 0) == 0)
          form_fail("input_dash", fmt::format("第 {} 步：输入不能以「-」开头", number), id);
        with.push_back(in);
      }
      std::vector<std::string> seen;
      if (step.contains("args") && step["args"].is_array())
        for (const auto& av : step["args"]) {
          const std::string name = str_at(av, "name");
          const json* arg = find_option(*verb, name);
          if (!arg)
            form_fail("unknown_arg", fmt::format("第 {} 步：「{}」没有 --{} 这个参数", number, run, name),
                      id);
          if (!arg->value("multiple", false) && std::find(seen.begin(), seen.end(), name) != seen.end())
            form_fail("arg_once", fmt::format("第 {} 步：--{} 只能写一次", number, name), id);
          seen.push_back(name);
          const bool flag = arg->value("kind", "") == "flag";
          // A value that is not a string, null included, counts as no value.
          const bool has_value = av.contains("value") && av["value"].is_string();
          if (!has_value && !flag && !arg->value("value_optional", false))
            form_fail("arg_needs_value", fmt::format("第 {} 步：--{} 要填一个值", number, name), id);
          if (has_value && flag)
            form_fail("arg_is_flag", fmt::format("第 {} 步：--{} 是开关，不带值", number, name), id);
          // Just flags and options with an optional value get here without one.
          if (!has_value) {
            with.push_back("--" + name);
            continue;
          }
          const std::string value = av["value"].get<std::string>();
          // A value with a leading dash must be joined by "=": as separate items, "--target" and
          // "-x" would read back as two options.
          if (arg->value("require_equals", false) || value.rfind("-", 0) == 0) {
            with.push_back("--" + name + "=" + value);
          } else {
            with.push_back("--" + name);
            with.push_back(value);
          }
        }
      std::string list;
      for (size_t i = 0; i < with.size(); ++i) list += (i ? ", " : "") + json_quoted(with[i]);
      // `with` is written even when empty, as "[]". "produces" and "billed" are left out when
      // unset, which step_fields reads back as null and false.
      item = I + "- id: " + json_quoted(id) + E + I + "  run: " + json_quoted(run) + E + I + "  with: [" +
             list + "]" + E;
      if (step.contains("produces") && step["produces"].is_string())
        item += I + "  produces: " + json_quoted(step["produces"].get<std::string>()) + E;
      if (step.contains("billed") && step["billed"] == true) item += I + "  billed: true" + E;
    }
    // A kept piece may lack its final break if it ended the base text; without one here the next
    // step would run on in the same line.
    if (!out.text.empty() && out.text.back() != '\n') out.text += E;
    const uint64_t first = line_count(out.text) + 1;
    out.text += item;
    out.lines.push_back({id, first, first + std::max<size_t>(line_count(item), 1) - 1});
  }
  if (!split->tail.empty()) {
    if (!out.text.empty() && out.text.back() != '\n') out.text += E;
    out.text += split->tail;
  }
  return out;
}

}  // namespace varo::cli
