/*
 * Carries out the recipe subcommands that list, describe, validate, save, delete and generate
 * recipes, and registers them, along with run, in recipe_install. recipe_rules and
 * recipe_verb_table are derived from the command grammar, so a tool added there becomes a possible
 * step without a second list to maintain. Lookups prefer built-in and local recipes to cloud ones.
 * Saving is the longest path: it settles the full YAML, validates it, works out which file it may
 * replace and only then writes. Failures are thrown, and error_fields adds their details to the
 * error event.
 */
#include "cli/recipe/recipe_command.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cli/convert/paint.h"
#include "cli/dispatch/dispatch.h"
#include "cli/grammar/arg_tree.h"
#include "cli/grammar/cli.h"
#include "cli/prefs/prefs_assist.h"
#include "cli/recipe/recipe_forms.h"
#include "cli/recipe/recipe_run.h"
#include "core/error/error.h"
#include "core/fs/safe_files.h"
#include "core/fs/trash.h"
#include "core/items/text_util.h"
#include "core/prefs/pref_errors.h"
#include "core/prefs/pref_text.h"
#include "core/recipe/catalog.h"
#include "core/tasks/registry.h"
#include "core/text/utf8.h"
#include "core/work/events.h"
#include "libs/platform/terminal.h"

namespace varo::cli {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace varo::recipe;

namespace {

constexpr const char* kGuideAddress = "https://varo.app/docs/recipe-authoring";
// Applies to the content as received, before steps are rebuilt or a header is added. 32768 / 1024
// gives the 32 KB shown in the message.
constexpr size_t kMaxRecipeBytes = 32768;
// Counted in characters, not bytes: a name of 40 common Chinese characters takes 120 bytes in
// UTF-8 and still fits.
constexpr size_t kMaxNameChars = 40;

// Tools that cannot be a recipe step. The parsing rules and the verb table both skip them, which
// keeps what is offered and what is accepted in step.
const char* const kExcludedTools[] = {"list", "info", "fonts"};

bool excluded_tool(const std::string& name) {
  for (const char* x : kExcludedTools)
    if (name == x) return true;
  return false;
}

// An id that the registry does not know counts as free, like a task without a quota unit.
bool task_billed(const std::string& task_id) {
  auto t = find_task(task_registry_shared(), task_id);
  return t && t->quota_unit.has_value();
}

// A failure of `recipe save` with the fields the desktop places it by.
struct RecipeSaveFailure {
  std::string text;
  std::string rule;
  std::optional<std::string> step;
  // Counted without the header lines that recipe_save puts in front, so it points into the content
  // as it was before they were added.
  std::optional<uint64_t> line;
  std::optional<uint64_t> limit;
  std::string message() const { return text; }
  std::string code() const { return rule; }
};

// Copies what is known about a failure into its JSON event and leaves out keys without a value. A
// save failure brings its own fields; for other errors the step is the one detail looked up.
void error_fields(const Error& e, json& line) {
  if (const auto* s = e.find<RecipeSaveFailure>()) {
    line["rule"] = s->rule;
    if (s->step) line["step"] = *s->step;
    if (s->line) line["line"] = *s->line;
    if (s->limit) line["limit"] = *s->limit;
    return;
  }
  if (auto step = recipe_error_step(e)) line["step"] = *step;
}

// The terminal test asks about the process's own output and says nothing about a stream supplied
// through env, so without real_process the text stays plain.
bool out_colors(const DispatchEnv& env) {
  if (env.real_process) return platform::colors_enabled(platform::Stream::Out);
  return false;
}

std::ostream& out_of(const DispatchEnv& env) { return env.out ? *env.out : std::cout; }
std::ostream& err_of(const DispatchEnv& env) { return env.err ? *env.err : std::cerr; }

bool json_mode(const Cli& cli) { return cli.json_anywhere || cli.command->args.flag("json"); }

// Right-padded to `width` characters (longer texts are not cut).
std::string pad(const std::string& s, size_t width) {
  const size_t n = items::utf8_length(s);
  // The comparison also keeps width - n from wrapping round, as both are unsigned.
  return n >= width ? s : s + std::string(width - n, ' ');
}

// A file that cannot be used is reported on the error stream through the callback, which keeps the
// warning out of JSON output.
RecipeCatalog catalog(const DispatchEnv& env) {
  const bool colors = stderr_colors(env);
  return local_recipes(recipe_rules(), recipe_folder(), [&](const fs::path& p, const std::string& why) {
    err_of(env) << paint("33", "⚠", colors) << fmt::format(" 跳过 {}：{}", p.string(), why) << "\n";
  });
}

// A cloud failure becomes a dimmed note on the error stream, and callers carry on with whatever
// list comes back.
std::vector<Recipe> cloud_list(const DispatchEnv& env) {
  const bool colors = stderr_colors(env);
  return cloud_recipes(recipe_rules(), [&](const std::string& why) {
    err_of(env) << paint("2", "云端编排未列出：" + why, colors) << "\n";
  });
}

// The catalog is searched first and the cloud is asked only on a miss, so a name found in the
// catalog costs no cloud request and wins over a cloud recipe of the same name.
Recipe lookup(const std::string& name, const DispatchEnv& env) {
  RecipeCatalog cat = catalog(env);
  if (auto it = cat.find(name); it != cat.end()) return it->second;
  for (auto& r : cloud_list(env))
    if (r.name == name) return r;
  throw Error(fmt::format("未找到 recipe `{}`（可用列表见 `varo recipe list`）", name));
}

json null_or(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

int recipe_list(Cli& cli, const DispatchEnv& env) {
  RecipeCatalog cat = catalog(env);
  const bool colors = stderr_colors(env);
  for (auto& r : cloud_list(env)) {
    // The cloud copy gives way, as it does in lookup, so list and info describe the same recipe
    // for a name. The note tells the user why the cloud one is not shown.
    if (cat.count(r.name)) {
      err_of(env) << paint("2",
                           fmt::format("云端编排 `{}` 与内置/本地同名，已隐藏，用的是内置或本机那份", r.name),
                           colors)
                  << "\n";
      continue;
    }
    // The key is copied from r.name before r is moved into the value, because a pair builds its
    // first member first.
    cat.emplace(r.name, std::move(r));
  }
  const auto& rules = recipe_rules();
  std::ostream& out = out_of(env);
  if (json_mode(cli)) {
    json rows = json::array();
    for (const auto& [name, r] : cat)
      rows.push_back({{"name", name},
                      {"title", null_or(builtin_title(r))},
                      {"description", r.description},
                      {"source", source_word(r.source)},
                      {"billed", recipe_is_billed(r, rules)},
                      {"steps", r.steps.size()}});
    out << json{{"recipes", rows}}.dump() << "\n";
    return 0;
  }
  const bool oc = out_colors(env);
  out << "\n可用的编排（recipe）：\n\n";
  for (const auto& [name, r] : cat)
    out << "  " << pad(name, 14) << " [" << (recipe_is_billed(r, rules) ? paint("33", "计费", oc) : "免费")
        << "·" << source_label(r.source) << "] " << r.description << "\n";
  out << "\n  运行: varo recipe run <名称> <输入> [--set 键=值]\n"
      << "  详情: varo recipe info <名称>\n"
      << "  自己写: 写一份 YAML 放进 ~/.varo/recipes/，就能按名运行（写法见 " << kGuideAddress << "）\n\n";
  return 0;
}

int recipe_info(Cli& cli, const DispatchEnv& env) {
  const std::string name = cli.command->args.get("name").value_or("");
  const Recipe r = lookup(name, env);
  const auto& rules = recipe_rules();
  std::ostream& out = out_of(env);
  const bool billed = recipe_is_billed(r, rules);
  // The JSON reply carries the YAML source and its form views besides the parsed fields, so an
  // editor can open the recipe from this one answer.
  if (json_mode(cli)) {
    json params = json::array(), steps = json::array();
    for (const auto& p : r.params)
      params.push_back({{"name", p.name},
                        {"description", p.description},
                        {"default", null_or(p.default_value)},
                        {"required", p.required}});
    for (const auto& s : r.steps)
      steps.push_back({{"id", s.id}, {"action", action_label(s.run)}, {"billed", step_is_billed(s, rules)}});
    out << json{{"name", r.name},
                {"title", null_or(builtin_title(r))},
                {"description", r.description},
                {"source", source_word(r.source)},
                {"billed", billed},
                {"params", params},
                {"steps", steps},
                {"yaml", r.source_text},
                {"form", recipe_form_json(r.source_text)},
                {"steps_form", recipe_steps_form_json(r.source_text, recipe_verb_table())},
                {"step_params", param_names(r.source_text)}}
               .dump()
        << "\n";
    return 0;
  }
  const bool oc = out_colors(env);
  out << "\n";
  out << fmt::format("  名称:   {}\n", r.name);
  out << fmt::format("  说明:   {}\n", r.description);
  out << fmt::format("  计费:   {}\n",
                     billed ? "含计费步骤（运行前整条确认一次；按实际处理量消耗点数：识别按页、转录按分钟、"
                              "AI 生成按用量折算；失败不扣）"
                            : "免费（纯本地）");
  if (!r.params.empty()) {
    out << "  参数:\n";
    for (const auto& p : r.params) {
      // A default goes ahead of the required mark: a parameter that has both shows its default,
      // and one with neither shows just its description.
      std::string tail;
      if (p.default_value)
        tail = "，默认 " + *p.default_value;
      else if (p.required)
        tail = "，必填";
      out << fmt::format("    --set {}=...   {}{}\n", p.name, p.description, tail);
    }
  }
  out << "  步骤:\n";
  for (size_t i = 0; i < r.steps.size(); ++i)
    out << fmt::format("    {}. {}{}\n", i + 1, action_label(r.steps[i].run),
                       step_is_billed(r.steps[i], rules) ? " " + paint("33", "[计费]", oc) : "");
  out << fmt::format("\n  运行: varo recipe run {} <输入>\n\n", name);
  return 0;
}

int recipe_verbs(Cli& cli, const DispatchEnv& env) {
  const json verbs = recipe_verb_table();
  std::ostream& out = out_of(env);
  if (json_mode(cli)) {
    out << json{{"verbs", verbs}}.dump(2) << "\n";
    return 0;
  }
  const bool oc = out_colors(env);
  out << "\n编排里能调用的动作（步骤的 `run` 值）：\n\n";
  for (const auto& v : verbs) {
    // acquire is stored as not billed because its cost depends on the input. It gets a starred
    // mark of its own, explained below the list, so that it does not read as plainly free.
    const std::string run = v["run"];
    const std::string mark = run == "acquire" ? paint("2", "免费*", oc)
                                              : (v["billed"].get<bool>() ? paint("33", "计费", oc) : "免费");
    out << "  " << pad(run, 18) << " " << mark << "\t" << v["description"].get<std::string>() << "\n";
  }
  out << "\n  * acquire 按输入类型计费：扫描件识别消耗 AI 点数（按页折算），录音转录消耗 AI "
         "点数（按分钟折算），其余本地免费。\n"
      << "\n  编排的每一步用 `run: <动作>` 调用上面之一；`with` 是传给这个动作的参数。\n"
      << "  写法和范例: " << kGuideAddress << " ｜ 校验文件: varo recipe validate <文件>\n\n";
  return 0;
}

int recipe_validate(Cli& cli, const DispatchEnv& env) {
  const fs::path file = cli.command->args.get("file").value_or("");
  auto text = recipe_file_text(file);
  // The reason comes from errno, so no other call may be put between the failed read and this
  // throw.
  if (!text) throw Error(std::string(std::strerror(errno))).with(fmt::format("读取 {} 失败", file.string()));
  if (!is_valid_utf8(*text)) throw Error("不是 UTF-8 文本").with(fmt::format("读取 {} 失败", file.string()));
  // Uses the same source kind and rules as the validation in recipe_save. A bad recipe leaves by
  // exception, so the tick below is printed only after a successful parse.
  const Recipe r = parse_recipe(*text, RecipeSource::User, recipe_rules());
  out_of(env) << "\n"
              << paint("32", "✓", out_colors(env))
              << fmt::format(" recipe `{}` 校验通过（{} 步{}）\n\n", r.name, r.steps.size(),
                             recipe_is_billed(r, recipe_rules()) ? "，含计费步骤" : "");
  return 0;
}

// A double-quoted JSON string literal, which YAML reads as the same text.
std::string quoted(const std::string& s) { return json(s).dump(); }

// For failures that belong to no step or line. It does not return, so code after a call may rely
// on the condition having been met.
[[noreturn]] void save_fail(std::string rule, std::string message,
                            std::optional<uint64_t> limit = std::nullopt) {
  throw Error::of(RecipeSaveFailure{std::move(message), std::move(rule), std::nullopt, std::nullopt, limit});
}

bool same_file(const fs::path& a, const fs::path& b) {
  // Compares what the paths refer to and not how they are spelled, so two spellings of one file
  // match, for example on a disk that ignores case. With an error code passed in, a path that does
  // not exist gives false and not an exception.
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

int recipe_save(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const std::string file = a.get("file").value_or("");
  // 1. The content.
  std::string content;
  if (file == "-") {
    std::istream& in = env.in ? *env.in : std::cin;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw Error("读入失败").with("从标准输入读编排失败");
  } else {
    std::error_code ec;
    // A missing file gets a message of its own; the one after it, for a file that exists but does
    // not read, adds the system's reason.
    if (!fs::exists(file, ec)) throw Error(fmt::format("没有找到 {}", file));
    auto t = recipe_file_text(file);
    if (!t) throw Error(std::string(std::strerror(errno))).with(fmt::format("读取 {} 失败", file));
    content = std::move(*t);
  }
  // 2-4. Whole, complete, text.
  if (content.size() > kMaxRecipeBytes)
    throw Error(fmt::format("编排内容太大了（最多 {} KB），没有保存", kMaxRecipeBytes / 1024));
  // The sender may state the size to expose a transfer that was cut short: 900 announced and 850
  // received stops here. The comparison has to come before the steps are rebuilt and the header
  // added, since both change the length.
  if (auto want = a.get("bytes")) {
    const uint64_t expected = std::stoull(*want);
    if (expected != content.size())
      throw Error(fmt::format("编排内容没有传完整（应有 {} 字节，收到 {} 字节），没有保存，请重试", expected,
                              content.size()));
  }
  if (!is_valid_utf8(content)) save_fail("not_text", "编排内容不是 UTF-8 文本");
  // 5. The step-by-step form turned back into the steps text.
  std::vector<StepLines> step_lines;
  // The form is replaced by the steps text it stands for, so the later stages deal with YAML
  // alone. step_lines records which lines each step takes up, which lets stage 8 name a step when
  // the parser gives just a line.
  if (a.flag("steps_json")) {
    try {
      RebuiltSteps rebuilt = steps_from_form(content, recipe_verb_table());
      content = std::move(rebuilt.text);
      step_lines = std::move(rebuilt.lines);
    } catch (const Error& e) {
      // Errors of another kind pass unchanged. A RecipeError is wrapped again so that error_fields
      // finds its rule and step, and an empty step becomes an absent one so that the key is left
      // out.
      const RecipeError* re = e.find<RecipeError>();
      if (!re) throw;
      throw Error::of(RecipeSaveFailure{re->text, re->code_text,
                                        re->step.empty() ? std::nullopt : std::optional(re->step),
                                        std::nullopt, std::nullopt});
    }
  }
  // 6. A dry run only splits and joins.
  if (a.flag("dry_run")) {
    // Leaves before validation and before a file in the recipe folder is looked up or written, so
    // an unfinished recipe can still be turned into text and form.
    out_of(env) << json{{"steps", content},
                        {"steps_form", form_steps(content, recipe_verb_table())},
                        {"step_params", param_names(content)}}
                       .dump()
                << "\n";
    return 0;
  }
  // 7. The full text, with a header when the name is given apart.
  std::string full = content;
  // Lines placed before the caller's content; stage 8 subtracts them from the parser's line
  // numbers.
  uint64_t header_lines = 0;
  // Without this option the content is taken as a complete recipe that holds its own name.
  if (auto given = a.get("name")) {
    const std::string name = std::string(items::trim_ws(*given));
    const std::string description = std::string(items::trim_ws(a.get("description").value_or("")));
    if (name.empty()) save_fail("name_empty", "名称还空着。");
    // Quoting escapes a colon, a quote or a line break in the name, so the value stays on one line
    // and cannot bring in further keys. header_lines relies on that.
    std::string header = "name: " + quoted(name) + "\n";
    header_lines = 1;
    // The comma operator puts both actions under the if: a description makes two header lines, no
    // description leaves one.
    if (!description.empty()) header += "description: " + quoted(description) + "\n", header_lines = 2;
    full = header + content;
    try {
      // Every occurrence of the two keys counts: the steps part may repeat one.
      const YAML::Node n = YAML::Load(full);
      bool differs = false;
      if (n.IsMap())
        for (auto it = n.begin(); it != n.end(); ++it) {
          if (!it->first.IsScalar()) continue;
          const std::string key = it->first.Scalar();
          // The header's own keys equal the wanted values, so a difference comes from the steps
          // part, such as name: b under a header for a. If no description was given, a description
          // in the steps differs from the empty text and is reported too, while a repeated key
          // with the same value passes this test.
          const std::string* want = key == "name" ? &name : key == "description" ? &description : nullptr;
          if (want && (!it->second.IsScalar() || it->second.Scalar() != *want)) differs = true;
        }
      // Thrown as Error, which the handler for YAML::Exception does not catch, so it reaches the
      // caller.
      if (differs) save_fail("dup_top_key", "步骤里也写了 name 或 description，删掉步骤里的那一行再存。");
    } catch (const YAML::Exception&) {
      // the validation below reports what does not read, with its line
    }
  }
  // 8. Validation, re-raised with the fields the desktop places it by.
  Recipe r;
  try {
    r = parse_recipe(full, RecipeSource::User, recipe_rules());
  } catch (const Error& e) {
    // re is null when the failure is not a RecipeError; the rule then falls back to invalid and no
    // line is taken.
    const RecipeError* re = e.find<RecipeError>();
    RecipeSaveFailure f{e.alternate(), re ? re->code_text : "invalid", recipe_error_step(e), std::nullopt,
                        std::nullopt};
    if (re && re->line) {
      if (*re->line > header_lines) f.line = *re->line - header_lines;
    }
    // Used when the parser gave a line but no step. The ranges include both ends and count lines
    // without the header, so the line has to be adjusted first. For content that did not come from
    // the form, step_lines is empty and nothing is matched.
    if (!f.step && f.line)
      for (const auto& sl : step_lines)
        if (*f.line >= sl.first && *f.line <= sl.last) f.step = sl.id;
    throw Error::of(std::move(f));
  }
  // 9. The name's length.
  const auto replace = a.get("replace");
  // A recipe that already has an overlong name can be saved again under that name; a new or
  // changed name is held to the limit.
  if (items::utf8_length(r.name) > kMaxNameChars && (!replace || *replace != r.name))
    save_fail("name_too_long", fmt::format("编排名「{}」不能用：太长了，最多 {} 个字", r.name, kMaxNameChars),
              kMaxNameChars);
  // 10-13. The old file, the new name's file and the target.
  const fs::path folder = recipe_folder();
  std::optional<fs::path> old_file;
  if (replace) {
    // replace names the recipe being edited. It must exist in the local folder, so a built-in or
    // cloud recipe cannot be edited in place.
    old_file = find_recipe_file(folder, *replace);
    if (!old_file)
      throw Error(
          fmt::format("本机没有编排 {}，没法改它（内置与云端的编排不能在这里改，可以另存一份）", *replace));
  }
  // The local file found under the new name, if there is one. When an edit keeps the name, this is
  // the old file itself, and the test below lets that through while another file under the name
  // stops the save.
  const std::optional<fs::path> declaring = find_recipe_file(folder, r.name);
  if (declaring && !(old_file && same_file(*declaring, *old_file)))
    throw Error(fmt::format("本机已有名为 {} 的编排，换个名字再存", r.name));
  const fs::path by_name = folder / (r.name + ".yaml");
  // A recipe goes to its name plus .yaml, but a replaced one stays in its own file if the name is
  // unchanged or the file already has that path. Editing a, kept in my.yaml, rewrites my.yaml;
  // renaming it to b writes b.yaml.
  fs::path target = by_name;
  if (old_file && ((declaring && same_file(*declaring, *old_file)) || same_file(*old_file, by_name)))
    target = *old_file;
  {
    std::error_code ec;
    // The path may be occupied by a file that the lookup by name did not return, such as one
    // declaring another name. Only the old file or the one declaring this name may be overwritten;
    // anything else there stops the save.
    if (fs::exists(target, ec) && !(declaring && same_file(target, *declaring)) &&
        !(old_file && same_file(target, *old_file)))
      throw Error(
          fmt::format("{} 已有另一份编排（或读不懂的文件），没有覆盖；先用 `varo recipe rm --file <路径>` "
                      "移走，或换个名字",
                      target.string()));
  }
  // 14. Written whole through a temporary file beside it.
  {
    std::error_code ec;
    // A folder that already exists is not an error, so this covers the first save and later ones
    // alike.
    fs::create_directories(folder, ec);
    if (ec) throw Error(ec.message()).with(fmt::format("建 {} 失败", folder.string()));
  }
  try {
    write_atomic(target, full);
  } catch (Error& e) {
    throw e.with(fmt::format("写 {} 失败", target.string()));
  }
  // 15. A renamed recipe leaves no old file behind.
  if (old_file && !same_file(*old_file, target)) {
    std::error_code ec;
    fs::remove(*old_file, ec);
    if (ec) {
      std::error_code ec2;
      // If the old file cannot be deleted, the new one is withdrawn so that a failed rename leaves
      // the original alone. If that fails as well, both files remain and the message names them
      // for the user to sort out.
      fs::remove(target, ec2);
      if (ec2)
        throw Error(ec.message())
            .with(fmt::format("删旧文件 {} 失败，新文件 {} 也没撤回，请手动删掉其中一份", old_file->string(),
                              target.string()));
      throw Error(ec.message())
          .with(fmt::format("删旧文件 {} 失败，改名没做成，原编排没动", old_file->string()));
    }
  }
  // 16. The report.
  const bool overrides = is_builtin_name(r.name);
  if (json_mode(cli)) {
    nlohmann::ordered_json o;
    o["name"] = r.name;
    o["path"] = target.string();
    o["replaced"] = replace ? nlohmann::ordered_json(*replace) : nlohmann::ordered_json(nullptr);
    o["overrides_builtin"] = overrides;
    out_of(env) << o.dump() << "\n";
  } else {
    out_of(env) << fmt::format("✓ 已存编排 {}：{}{}\n", r.name, target.string(),
                               overrides ? "（与内置同名，本机这份优先）" : "");
  }
  return 0;
}

int recipe_rm(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const fs::path folder = recipe_folder();
  fs::path file;
  std::string name;
  if (auto given = a.get("file")) {
    std::error_code ec;
    // Resolves links and relative parts so that different spellings of a path match. A path that
    // cannot be resolved sets ec, skips the search and is reported as not found.
    const fs::path want = fs::canonical(*given, ec);
    bool found = false;
    if (!ec)
      for (const auto& f : recipe_files(folder)) {
        std::error_code ec2;
        if (fs::canonical(f, ec2) == want && !ec2) {
          // Keeps the path as the folder lists it, not the resolved one.
          file = f, found = true;
          break;
        }
      }
    if (!found) throw Error(fmt::format("{} 不是本机编排目录 {} 里的编排文件", *given, folder.string()));
    // A file whose recipe name cannot be read can still be removed by path; the report then uses
    // the file name without its extension.
    name = file_recipe_name(file).value_or(file.stem().string());
  } else {
    name = a.get("name").value_or("");
    // The local lookup comes first, so a local recipe that shares a built-in's name can be
    // deleted. The built-in message appears when no local file has the name.
    auto f = find_recipe_file(folder, name);
    if (!f) {
      if (is_builtin_name(name)) throw Error(fmt::format("{} 是内置编排，删不了（只能删本机存的）", name));
      throw Error(fmt::format("本机没有编排 {}（以前在网页版存的编排，命令行这里删不了）", name));
    }
    file = *f;
  }
  try {
    move_to_trash(file);
  } catch (const Error& e) {
    throw Error(fmt::format("{}：{}。", file.string(), e.message()));
  }
  if (json_mode(cli)) {
    out_of(env) << json{{"name", name}, {"path", file.string()}}.dump() << "\n";
  } else {
    out_of(env) << fmt::format("✓ 已移到回收站：编排 {}（{}）\n", name, file.string());
  }
  return 0;
}

int recipe_assist(Cli& cli, const DispatchEnv& env) {
  const AssistProfile profile{"AI 生成编排", "/v1/me/tools/recipe/ai-assist", 300};
  const std::string text = prefs::trim_unicode(cli.command->args.get("text").value_or(""));
  if (text.empty()) throw prefs::pref_error(prefs::kBadInput, "写一句话说说想让这条编排做什么");
  // The limit is tested against utf16_count, not bytes. In UTF-16 a character outside the basic
  // plane takes two units, so 150 such emoji fill the 300.
  if (prefs::utf16_count(text) > profile.limit)
    throw prefs::pref_error(prefs::kOverLimit, fmt::format("描述太长了（最多 {} 字）", profile.limit), "",
                            profile.limit);
  const bool as_json = json_mode(cli);
  // Without yes the request asks for an estimate, and the next line prints the quote and ends the
  // command; generating takes yes. Both lines depend on cli.yes and have to keep agreeing.
  json body = {{"input", text}, {"estimate", !cli.yes}, {"humanNames", true}};
  if (!cli.yes) return assist_quote_print(profile, body, as_json, out_of(env));
  const json data = assist_generate(profile, body);
  // Accepts a reply of whatever shape: a missing key, or a value that is not a string, gives an
  // empty text and not a JSON exception.
  auto text_at = [&](const char* key) {
    return data.is_object() && data.contains(key) && data[key].is_string() ? data[key].get<std::string>()
                                                                           : std::string();
  };
  // The content is the one part that must be there; an empty name or description is passed on as
  // it is.
  const std::string yaml = prefs::trim_unicode(text_at("content"));
  if (yaml.empty()) throw Error("AI 没有生成出编排，请换个说法再试");
  if (as_json)
    out_of(env) << json{{"yaml", yaml},
                        {"name", text_at("name")},
                        {"description", text_at("description")},
                        {"form", recipe_form_json(yaml)},
                        {"steps_form", recipe_steps_form_json(yaml, recipe_verb_table())},
                        {"step_params", param_names(yaml)}}
                       .dump()
                << "\n";
  else
    out_of(env) << yaml << "\n";
  return 0;
}

json verb_arg(const grammar::ArgSpec& a, const std::set<std::string>& primary) {
  json o;
  const bool positional = a.kind == grammar::ArgKind::Positional;
  // The long name is used where there is one and the id otherwise. The primary lookup below makes
  // the same choice, so names in primary_args have to be written in that form.
  o["name"] = a.long_name.empty() ? a.id : a.long_name;
  if (a.short_letter) o["short"] = std::string(1, a.short_letter);
  o["kind"] = positional ? "positional" : (a.kind == grammar::ArgKind::Switch ? "flag" : "option");
  // Present on positional arguments only. The id url gives url, a value name of DIR or 文件夹 gives
  // folder, and the rest count as input.
  if (positional)
    o["role"] =
        a.id == "url" ? "url" : (a.value_name == "DIR" || a.value_name == "文件夹" ? "folder" : "input");
  o["primary"] = primary.count(a.long_name.empty() ? a.id : a.long_name) > 0;
  o["help"] = a.help;
  o["required"] = a.required;
  o["default"] = a.kind == grammar::ArgKind::Switch ? json::array() : json(a.defaults);
  json choices = json::array();
  for (const auto& c : a.choices) choices.push_back(c.word);
  o["choices"] = choices;
  o["multiple"] = a.repeatable;
  o["require_equals"] = a.requires_equals;
  // A switch takes no value, so value_optional is false and default_missing is empty for it,
  // whatever its specification holds.
  const bool value_optional = a.kind != grammar::ArgKind::Switch && a.value_optional;
  o["value_optional"] = value_optional;
  o["default_missing"] = value_optional ? json(a.default_missing) : json::array();
  if (!a.value_name.empty() && a.kind != grammar::ArgKind::Switch) o["value_name"] = a.value_name;
  return o;
}

// Arguments that verb_arg marks as primary, keyed by the run value of a step. An action missing
// from the table gets an empty set, so none of its arguments is marked.
const std::map<std::string, std::set<std::string>>& primary_args() {
  static const std::map<std::string, std::set<std::string>> t = {
      {"acquire", {"ocr", "pages"}},       {"tools.lint", {"style", "fix"}},
      {"tools.t2s", {"variant"}},          {"tools.translate", {"target", "prompt"}},
      {"tools.improve", {"prompt"}},       {"tools.summarize", {"prompt"}},
      {"tools.download", {"site"}},        {"tools.md2pdf", {"style", "toc"}},
      {"tools.md2html", {"style", "toc"}}, {"tools.md2epub", {"style"}},
      {"tools.md2wechat", {"style"}},      {"tools.md2docx", {"bib"}},
      {"tools.split", {"level", "by"}},    {"tools.scan", {"type", "recursive"}},
      {"tools.inspect", {"type"}},         {"tools.compress", {"quality"}},
      {"tools.redact", {"rules", "mask"}},
  };
  return t;
}

}  // namespace

// Built on first use and shared by later callers; the language guarantees that a function-local
// static is initialised once, even when several threads arrive together.
const RecipeRules& recipe_rules() {
  static const RecipeRules rules = [] {
    RecipeRules r;
    const grammar::CommandSpec root = cli_command();
    if (const auto* tools = root.find_subcommand("tools"))
      for (const auto& s : tools->subcommands)
        if (!excluded_tool(s.name)) r.tools.insert(s.name);
    for (const auto& a : root.args) {
      if (a.id == "output") {
        // Gathers the spellings of the output option, hidden aliases included, so the rules cover
        // it however a step writes it.
        r.output_longs.insert(a.long_name);
        for (const auto& l : a.long_aliases) r.output_longs.insert(l);
        for (const auto& l : a.hidden_long_aliases) r.output_longs.insert(l);
        if (a.short_letter) r.output_shorts.insert(a.short_letter);
      }
      // Stands outside the branch above, so the letter of the output option lands in this set as
      // well if it takes a value.
      if (a.short_letter && a.takes_value() && a.kind != grammar::ArgKind::Positional)
        r.value_shorts.insert(a.short_letter);
    }
    // Tool names come without the prefix that task ids carry, so t2s is looked up as tools.t2s.
    // The registry is asked on each call and the answer is not stored.
    r.tool_billed = [](const std::string& tool) { return task_billed("tools." + tool); };
    return r;
  }();
  return rules;
}

json recipe_verb_table() {
  // Reads the grammar anew on each call. acquire comes first, then the tools in the order the
  // grammar lists them.
  const grammar::CommandSpec root = cli_command();
  json verbs = json::array();
  auto primary_of = [](const std::string& run) {
    auto it = primary_args().find(run);
    return it == primary_args().end() ? std::set<std::string>{} : it->second;
  };
  {
    json args = json::array();
    const auto prim = primary_of("acquire");
    if (const auto* in = root.find_arg("inputs")) args.push_back(verb_arg(*in, prim));
    // acquire is not a subcommand of its own: its arguments are the root inputs plus the visible
    // options under this heading. The heading is compared as text, so changing it in the grammar
    // without changing it here would leave just the inputs.
    for (const auto& a : root.args)
      if ((a.short_letter || !a.long_name.empty()) && !a.hidden && a.heading == "转换选项")
        args.push_back(verb_arg(a, prim));
    verbs.push_back({{"run", "acquire"},
                     {"label", action_label("acquire")},
                     {"description",
                      "把 PDF / 音频 / 网页 / Office / 图片等转成 Markdown（多数本地免费；扫描件识别按页、"
                      "录音转录按分钟计费）"},
                     {"billed", false},
                     {"args", args}});
  }
  if (const auto* tools = root.find_subcommand("tools"))
    for (const auto& s : tools->subcommands) {
      if (excluded_tool(s.name)) continue;
      const std::string run = "tools." + s.name;
      const auto prim = primary_of(run);
      json args = json::array();
      for (const auto& a : s.args) args.push_back(verb_arg(a, prim));
      // The billed mark comes from the same task_billed that recipe_rules uses, so the table and
      // the cost shown for a recipe agree for each tool.
      verbs.push_back({{"run", run},
                       {"label", action_label(run)},
                       {"description", s.about},
                       {"billed", task_billed(run)},
                       {"args", args}});
    }
  return verbs;
}

void recipe_install() {
  // Has to run before recipe commands are dispatched. Registering error_fields lets a failure
  // thrown by a handler carry its rule, step, line and limit in the error event.
  error_event_fields_add(error_fields);
  set_subcommand_handler(CommandKind::Recipe, "list", recipe_list);
  set_subcommand_handler(CommandKind::Recipe, "info", recipe_info);
  set_subcommand_handler(CommandKind::Recipe, "verbs", recipe_verbs);
  set_subcommand_handler(CommandKind::Recipe, "validate", recipe_validate);
  set_subcommand_handler(CommandKind::Recipe, "save", recipe_save);
  set_subcommand_handler(CommandKind::Recipe, "rm", recipe_rm);
  set_subcommand_handler(CommandKind::Recipe, "run", recipe_run);
  set_subcommand_handler(CommandKind::Recipe, "assist", recipe_assist);
}

}  // namespace varo::cli
