// `recipe run`: find the recipe, bind its parameters, price it, ask once,
// then run every step as a child run of this program in a private work
// folder and hand the product over without replacing anything.
#include "cli/recipe/recipe_run.h"

#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "cli/convert/paint.h"
#include "cli/recipe/recipe_command.h"
#include "cli/run/entry.h"
#include "cli/tools/ai_text_run.h"
#include "cli/tools/merge_split.h"
#include "core/account/cloud.h"
#include "core/ai/llm.h"
#include "core/cloud/http_client.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/export/merge_split.h"
#include "core/fs/safe_files.h"
#include "core/recipe/catalog.h"
#include "core/text/utf8.h"
#include "core/work/events.h"
#include "core/work/stop.h"
#include "libs/platform/child_group.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "libs/platform/folders.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "libs/platform/run.h"
#include "libs/platform/step_child.h"

namespace varo::cli {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace varo::recipe;

namespace {

// A null stream in the env means the process's own stream, so callers that want to capture a run
// set `err` and `out`, and everything below writes through these two helpers. `end_run` flushes
// `std::cout` and `std::cerr` directly.
std::ostream& err_of(const DispatchEnv& env) { return env.err ? *env.err : std::cerr; }
std::ostream& out_of(const DispatchEnv& env) { return env.out ? *env.out : std::cout; }

// One JSON object per line, flushed at once, so a program reading the stream sees an event when it
// happens and not when a buffer fills.
void emit_json_line(const DispatchEnv& env, const json& v) { out_of(env) << v.dump() << "\n" << std::flush; }

// Steps run with the work folder as their current folder, so a relative path given by the user has
// to be made absolute first. Input that names nothing on disk, such as a web address, comes back
// unchanged, as does a path that cannot be resolved.
std::string input_absolute(const std::string& input) {
  std::error_code ec;
  if (!fs::exists(input, ec)) return input;
  auto c = fs::canonical(input, ec);
  return ec ? input : c.string();
}

// Reads the whole file into memory in binary mode, so the bytes stay exactly as they are. Delivery
// uses it to copy products as well as to read recipe text. `errno` is read straight after the
// failed open, before another call can change it.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Error(std::strerror(errno));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The YAML of a recipe saved in the account, by id.
std::string cloud_recipe_text(const std::string& id) {
  // Throws here, before any request is built, when there is no usable login.
  const CloudCredentials cred = cloud_login_required("云端编排");
  const auto client = cloud_http_client_builder(cred.base)
                          .connect_timeout(std::chrono::seconds(10))
                          .timeout(std::chrono::seconds(30))
                          .build();
  std::string query;
  // Percent-encodes the id byte by byte so that it cannot add or end a query field: `a&b` becomes
  // `a%26b`, and a Chinese character becomes three escapes, one for each of its UTF-8 bytes. The
  // cast to unsigned char matters, since `isalnum` is undefined for negative values.
  for (char c : id) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')
      query += c;
    else
      query += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  const HttpResult res =
      client.send("GET", cred.base + "/v1/me/profiles/resolve?tool=recipe&slot=yaml&id=" + query,
                  {{"x-api-key", cred.token}});
  // No reply at all means the transport failed, which is kept apart from the HTTP statuses below.
  if (!res.reply) throw Error(res.failure.text).with("请求云端编排失败");
  const HttpReply& r = *res.reply;
  // 404 is tested before the general range check so that a mistyped id gets its own advice. Of the
  // other failures, those `auth_status_error` recognises are thrown as it words them, and the rest
  // show status and body.
  if (r.status == 404) throw Error(fmt::format("未找到云端编排 @{}（确认 id 正确且属于你）", id));
  if (r.status < 200 || r.status > 299) {
    if (auto e = auth_status_error(r.status, r.body)) throw *e;
    throw Error(fmt::format("解析云端编排失败（HTTP {}）：{}", r.status, r.body));
  }
  // Parsing with exceptions off gives a discarded value for bad JSON, which becomes an error of
  // this program instead of a library exception.
  const json body = json::parse(r.body, nullptr, false);
  if (body.is_discarded()) throw Error("回复不是 JSON").with("解析云端编排响应失败");
  std::string content;
  // Each level is checked before it is indexed, because indexing a const json object by a missing
  // key is undefined. A reply of another shape leaves `content` empty and ends in the error below.
  if (body.is_object() && body.contains("data") && body["data"].is_object() &&
      body["data"].contains("content") && body["data"]["content"].is_string())
    content = body["data"]["content"];
  // Text made only of blanks counts as empty, so the user is told about the saved recipe and not
  // given a parser error.
  if (content.find_first_not_of(" \t\r\n") == std::string::npos)
    throw Error(fmt::format("云端编排 @{} 内容为空", id));
  return content;
}

using Params = std::map<std::string, std::optional<std::string>>;

// Turns the `--set` pairs into one entry for each declared parameter. A given value wins over the
// default; a required parameter with neither is an error; an optional one with neither is bound to
// nullopt, which only becomes an error if a template uses it. `recipe_run` calls it for the checks
// and the dry run, and `run_recipe` calls it again for the run itself.
Params bind_recipe_params(const Recipe& r, const std::vector<std::string>& sets) {
  std::map<std::string, std::string> given;
  for (const auto& s : sets) {
    // Only the first `=` splits, so `--set q=a=b` sets `q` to `a=b`. `--set q=` gives an empty
    // string, which still counts as a value and overrides the default.
    const size_t eq = s.find('=');
    if (eq == std::string::npos) throw Error(fmt::format("`--set` 需 `键=值` 形式，收到 `{}`", s));
    const std::string key = s.substr(0, eq);
    bool declared = false;
    for (const auto& p : r.params) declared = declared || p.name == key;
    if (!declared)
      throw Error(fmt::format("recipe `{}` 未声明参数 `{}`（可用参数见 `varo recipe info {}`）", r.name, key,
                              r.name));
    // When a key is given twice, the later `--set` wins.
    given[key] = s.substr(eq + 1);
  }
  Params bound;
  for (const auto& p : r.params) {
    if (auto it = given.find(p.name); it != given.end())
      bound[p.name] = it->second;
    else if (p.default_value)
      bound[p.name] = *p.default_value;
    else if (p.required)
      throw Error(
          fmt::format("recipe `{}` 缺少必填参数 `{}`（用 `--set {}=...` 传入）", r.name, p.name, p.name));
    else
      bound[p.name] = std::nullopt;
  }
  return bound;
}

// What a template may refer to while the run goes on. `recipe` is borrowed and must outlive the
// context. `outputs` maps a step id to its product's path and gains an entry as each step ends, so
// a template can only reach steps that have already run.
struct RunContext {
  const Recipe* recipe = nullptr;
  std::optional<std::string> input;
  Params params;
  std::map<std::string, std::string> outputs;
};

// Replaces each `{{ ... }}` with its value and copies the text between unchanged. With the
// parameter `lang` set to `en`, `out-{{ params.lang }}.md` gives `out-en.md`. A missing input, a
// parameter without a value or a step without a product throws, so an empty string is never put in
// silently.
std::string interpolate_template(const std::string& text, const RunContext& ctx) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t open = text.find("{{", pos);
    if (open == std::string::npos) break;
    out += text.substr(pos, open - pos);
    const size_t close = text.find("}}", open + 2);
    if (close == std::string::npos)
      throw recipe_error("bad_ref", fmt::format("插值缺少闭合 `}}}}`：{}", text));
    // The slice handed to the parser runs from the opening braces through the closing ones and so
    // holds a single reference.
    const auto refs = parse_references(text.substr(open, close + 2 - open));
    const TemplateRef& ref = refs.front();
    switch (ref.kind) {
      case TemplateRef::Kind::Input:
        if (!ctx.input)
          throw Error(fmt::format("recipe `{}` 需要初始输入，请运行 `varo recipe run {} <输入>`",
                                  ctx.recipe->name, ctx.recipe->name));
        out += *ctx.input;
        break;
      case TemplateRef::Kind::Param: {
        auto it = ctx.params.find(ref.name);
        if (it == ctx.params.end() || !it->second)
          throw Error(fmt::format("参数 `{}` 无值（无默认且未 --set）", ref.name));
        out += *it->second;
        break;
      }
      case TemplateRef::Kind::Step: {
        auto it = ctx.outputs.find(ref.name);
        if (it == ctx.outputs.end()) throw Error(fmt::format("步骤 `{}` 尚无产物（内部错误）", ref.name));
        out += it->second;
        break;
      }
    }
    // The scan goes on behind the closing braces of the original text. Inserted values are not
    // scanned again, so a parameter whose value contains `{{` stays literal.
    pos = close + 2;
  }
  return out + text.substr(pos);
}

// ---- split pre-check ----

// A split step whose options cannot cut the run's input is refused before
// anything runs (and before anything is priced): "第 N 步「拆分」：…" with
// the split's own code. Steps that work on an earlier step's product, or
// whose arguments cannot be read yet, are left to the run.
void split_precheck(const Recipe& r, const Params& params, const std::optional<std::string>& input) {
  // No step has run yet, so `outputs` stays empty, and steps that refer to another step's product
  // have to be skipped below.
  RunContext ctx;
  ctx.recipe = &r;
  ctx.params = params;
  if (input) ctx.input = input_absolute(*input);
  for (size_t i = 0; i < r.steps.size(); ++i) {
    const RecipeStep& step = r.steps[i];
    if (step.run != "tools.split") continue;
    bool later = false;
    for (const auto& w : step.with)
      for (const auto& ref : parse_references(w)) later = later || ref.kind == TemplateRef::Kind::Step;
    if (later) continue;
    // The step's arguments go through the program's real command grammar, so this check sees the
    // same options as the child will.
    std::vector<std::string> argv = {"varo", "tools", "split"};
    try {
      for (const auto& w : step.with) argv.push_back(interpolate_template(w, ctx));
    } catch (const Error&) {
      continue;  // a value the run itself will complain about
    }
    ParseOutcome parsed;
    // The grammar recurses; it gets the stack the program's main thread has.
    platform::run_with_stack(16u << 20, [&] { parsed = parse_command_line(argv); });
    // Arguments that do not parse as `tools split` are passed over here; the child run reports
    // them in its own words.
    if (!parsed.cli || !parsed.cli->command || parsed.cli->command->kind != CommandKind::Tools ||
        parsed.cli->command->args.sub() != "split")
      continue;
    const CommandArgs& a = parsed.cli->command->args;
    const auto named = a.get("input");
    std::error_code ec;
    // Only an existing regular file can be examined. For anything else the step itself has to
    // decide.
    if (!named || !fs::is_regular_file(*named, ec)) continue;
    try {
      split_option_check(*named, a);
    } catch (const Error& e) {
      // Only a refusal by the split tool is reworded with the step number, keeping its code for
      // callers that test it. Other errors go up unchanged.
      const auto* refusal = e.find<exporting::ToolFailure>();
      if (!refusal) throw;
      throw Error::of(exporting::ToolFailure{
          fmt::format("第 {} 步「{}」：{}", i + 1, action_label(step.run), refusal->text),
          refusal->code_text});
    }
  }
}

// ---- billing marks ----

std::vector<uint8_t> billing_marks(const Recipe& r, const std::optional<std::string>& input,
                                   EngineChoice engine, const fs::path& program, std::ostream& err) {
  // One mark for each step, in step order: 0 is free, 1 is billed, 2 means it could not be found
  // out. Code that asks for consent treats 2 like 1; only the dry run's `surely_billed` tells them
  // apart.
  std::vector<uint8_t> marks;
  for (const auto& s : r.steps) marks.push_back(step_is_billed(s, recipe_rules()) ? 1 : 0);
  std::error_code ec;
  // Without an input, or with one that is a web address or not on disk, there is nothing local to
  // estimate, so the marks from the recipe rules stand.
  if (!input || input->rfind("http://", 0) == 0 || input->rfind("https://", 0) == 0 ||
      !fs::exists(*input, ec))
    return marks;
  const std::string abs = input_absolute(*input);
  // One deadline is shared by all the estimates of this call. If the first child takes 12 seconds,
  // the next may use at most the 18 that are left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::pair<std::vector<std::string>, uint8_t>> memory;
  for (size_t i = 0; i < r.steps.size(); ++i) {
    const RecipeStep& s = r.steps[i];
    // Only acquire steps the rules call free are looked at again, so an estimate can raise a mark
    // from 0 but never lower one.
    if (marks[i] != 0 || s.run != "acquire") continue;
    bool has_input = false;
    for (const auto& w : s.with) has_input = has_input || whole_reference(w) == "input";
    if (!has_input) continue;
    std::vector<std::string> items;
    // An argument holding a reference other than the plain input cannot be filled in yet. Such a
    // step gets mark 2, which makes the run ask first.
    bool checkable = true;
    for (const auto& w : s.with) {
      if (whole_reference(w) == "input")
        items.push_back(abs);
      else if (w.find("{{") != std::string::npos)
        checkable = false;
      else
        items.push_back(w);
    }
    if (!checkable) {
      marks[i] = 2;
      continue;
    }
    // Two steps with the same arguments get the same answer from one child process. Failed
    // estimates are remembered too, so the wait and its message are not repeated.
    bool remembered = false;
    for (const auto& [m_items, m_mark] : memory)
      if (m_items == items) marks[i] = m_mark, remembered = true;
    if (remembered) continue;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Starts from "unknown", so each path below that gets no answer leaves the step needing
    // consent. A failed estimate does not end the run.
    uint8_t mark = 2;
    if (left.count() <= 0) {
      err << "预检时没问出获取那一步要不要花点数（时限已到），按要花点数先确认\n";
    } else {
      // Asks this same program for the price. The engine choice is passed on because the answer
      // can depend on it.
      std::vector<std::string> argv = {program.string()};
      argv.insert(argv.end(), items.begin(), items.end());
      argv.insert(argv.end(), {"--estimate", "--json"});
      if (engine == EngineChoice::Local) argv.insert(argv.end(), {"--engine", "local"});
      if (engine == EngineChoice::Cloud) argv.insert(argv.end(), {"--engine", "cloud"});
      const platform::ProgramRun run = platform::run_program(argv, left);
      if (!run.started) {
        err << fmt::format(
            "预检时没问出获取那一步要不要花点数（预检时问不了获取那一步要不要花点数: "
            "{}），按要花点数先确认\n",
            run.start_error);
      } else if (run.timed_out) {
        err << fmt::format("预检时没问出第 1 步要不要花点数（超过 {} 秒），按要花点数先确认\n",
                           left.count() / 1000);
      } else if (run.exit_code != 0) {
        err << utf8_lossy(run.err);
        err << "预检时没问出获取那一步要不要花点数（预检时问不出获取那一步要不要花点数），按要花点数先确认\n";
      } else {
        // From here the child has answered. Its output is read line by line, lines that are not
        // estimate objects are skipped, and a single estimate that is not free makes the whole
        // step billed.
        mark = 0;
        std::istringstream lines(utf8_lossy(run.out));
        for (std::string line; std::getline(lines, line);) {
          const json o = json::parse(line, nullptr, false);
          if (!o.is_object() || o.value("type", "") != "estimate") continue;
          // `units` has to be an unsigned integer equal to 0. An estimate with no units, or with a
          // value of another type, counts as billed unless the engine test already made it free.
          const bool free =
              (o.contains("engine") && o["engine"] == "kestrel") ||
              (o.contains("units") && o["units"].is_number_unsigned() && o["units"].get<uint64_t>() == 0);
          if (!free) {
            mark = 1;
            break;
          }
        }
      }
    }
    memory.emplace_back(items, mark);
    marks[i] = mark;
  }
  return marks;
}

// Shows what a run would do without starting a step. In JSON mode it prints one object and nothing
// else, otherwise a readable list. Neither form asks for consent or touches the output place.
void dry_run_report(const Recipe& r, const Params& params, const std::vector<uint8_t>& marks, bool json_mode,
                    const DispatchEnv& env) {
  // Mark 2 sets only `billed`. Marks {0, 2} therefore give billed true and surely_billed false,
  // while {0, 1} gives true for both.
  bool billed = false, surely = false;
  for (auto m : marks) billed = billed || m != 0, surely = surely || m == 1;
  if (json_mode) {
    // Parameters without a value are left out of the object instead of being written as null.
    json p = json::object(), steps = json::array();
    for (const auto& [k, v] : params)
      if (v) p[k] = *v;
    for (size_t i = 0; i < r.steps.size(); ++i)
      steps.push_back(
          {{"id", r.steps[i].id}, {"action", action_label(r.steps[i].run)}, {"billed", marks[i] != 0}});
    emit_json_line(
        env,
        {{"name", r.name}, {"params", p}, {"steps", steps}, {"billed", billed}, {"surely_billed", surely}});
    return;
  }
  std::ostream& out = out_of(env);
  out << "\n"
      << paint("32", "✓", false)
      << fmt::format(" recipe `{}` 预检通过（dry-run，未执行、未扣费）\n\n", r.name);
  bool any = false;
  for (const auto& [k, v] : params) any = any || v.has_value();
  if (any) {
    out << "  参数:\n";
    for (const auto& [k, v] : params)
      if (v) out << "    " << k << " = " << *v << "\n";
  }
  out << "  步骤:\n";
  for (size_t i = 0; i < r.steps.size(); ++i)
    out << "    " << i + 1 << ". " << action_label(r.steps[i].run) << "\t"
        << (marks[i] == 0 ? "免费" : "计费") << "\n";
  if (billed)
    out << "\n  含计费步骤：实际运行前会整条确认一次，按处理量消耗点数（识别按页、转录按分钟、AI "
           "生成按用量折算；失败不扣）。\n";
  out << "\n";
}

// ---- delivery ----

std::string already_exists_text(const fs::path& p) {
  return fmt::format("`{}` 已存在；不覆盖，请换个 `-o`，或用 `--output-dir` 只给目录、名字自动另起",
                     p.string());
}

// A new folder at `wanted`, else "<name>_2", "<name>_3" ... beside it.
fs::path fresh_delivery_folder(const fs::path& wanted) {
  // A bare name such as `notes` has no parent path, so the current folder stands in for it, both
  // for creating the parent and for building the numbered names.
  fs::path parent = wanted.has_parent_path() ? wanted.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw Error(ec.message()).with(fmt::format("创建 {} 失败", parent.string()));
  const std::string base = wanted.filename().empty() ? "output" : wanted.filename().string();
  // Creating the folder is itself the test for whether the name is free, so two runs that end
  // together cannot both take it: the one whose create call finds the folder there moves on. With
  // `notes` and `notes_2` present, the result is `notes_3`.
  for (int n = 1;; ++n) {
    const fs::path candidate = n == 1 ? wanted : parent / fmt::format("{}_{}", base, n);
    std::error_code e2;
    if (fs::create_directory(candidate, e2)) return candidate;
    if (!e2 && fs::exists(candidate)) continue;  // already there: next name
    if (e2) throw Error(e2.message()).with(fmt::format("创建交付目录 {} 失败", candidate.string()));
  }
}

// For a folder the user named with `-o`. Unlike `fresh_delivery_folder` it never picks another
// name; something already there is an error.
fs::path prepare_output_folder(const fs::path& o) {
  std::error_code ec;
  if (o.has_parent_path()) {
    fs::create_directories(o.parent_path(), ec);
    if (ec) throw Error(ec.message()).with(fmt::format("创建 {} 失败", o.parent_path().string()));
  }
  if (fs::exists(o, ec)) throw Error(already_exists_text(o));
  // `create_directory` returns false without an error when the folder is already there. That
  // catches one created since the check above, so this function never returns a folder it did not
  // make.
  if (!fs::create_directory(o, ec) || ec)
    throw Error(ec ? ec.message() : "已存在").with(fmt::format("创建交付目录 {} 失败", o.string()));
  return o;
}

// `write_new_file` is what refuses to replace an existing file; this adds the target's name to
// whatever goes wrong.
void copy_file_no_clobber(const fs::path& from, const fs::path& to) {
  try {
    write_new_file(to, read_text(from));
  } catch (Error& e) {
    throw e.with(fmt::format("写 {} 失败", to.string()));
  }
}

// Copies the contents of `from` into `to`, which has to exist already; subfolders are created as
// they are met. The first failure throws and leaves behind what was already copied, which is why
// `deliver` wraps the error with a note about a partial result.
void copy_tree_no_clobber(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // The loop also ends when the iterator reports an error, so `ec` has to be looked at afterwards
  // to tell a finished listing from a broken one.
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path target = to / it->path().filename();
    if (it->is_directory()) {
      std::error_code e2;
      fs::create_directories(target, e2);
      if (e2) throw Error(e2.message()).with(fmt::format("创建 {} 失败", target.string()));
      copy_tree_no_clobber(it->path(), target);
    } else {
      copy_file_no_clobber(it->path(), target);
    }
  }
  if (ec) throw Error(ec.message());
}

// Hands the final product over in one of three shapes and returns the path the user should look
// at: the whole result folder for `deliver:all`, a new folder when a document has folders beside
// it, or else a single file. An explicit `-o` is used exactly as given; without it a free name is
// chosen under `out_dir`.
fs::path deliver(const fs::path& product, DeliverMode mode, const std::optional<fs::path>& o,
                 const fs::path& out_dir) {
  auto partial = [](const fs::path& dest, const Error& e) {
    return Error(e).with(fmt::format("产物没交付完整：{} 里只有一部分，可以删掉它再跑一次", dest.string()));
  };
  // For a product at `W/_output/T/a.md`, `result` is `W/_output/T` and its parent's name has to be
  // `_output`. This keeps a product lying directly in the work folder from delivering copied
  // inputs along with it. The copy goes to `_output/T` under `out_dir`, or `T_2` if that is taken.
  if (mode == DeliverMode::All) {
    const fs::path result = product.parent_path();
    if (result.empty()) throw Error("deliver:all 需末步产物在 `_output/<时间戳>/` 目录内，但其无父目录");
    if (result.parent_path().filename() != "_output")
      throw Error(fmt::format(
          "deliver:all 需末步产物落在 `_output/<时间戳>/` 内（recipe 首步通常是 acquire），当前产物目录为 "
          "`{}`；请改用默认 deliver 或调整 recipe 首步",
          result.string()));
    const fs::path dest =
        o ? prepare_output_folder(*o) : fresh_delivery_folder(out_dir / "_output" / result.filename());
    try {
      copy_tree_no_clobber(result, dest);
    } catch (const Error& e) {
      throw partial(dest, e);
    }
    return dest;
  }
  if (product.filename().empty()) throw Error("末步产物缺少文件名");
  // Folders beside the product are taken to be its attachments, such as images a document links to
  // by relative path. Files beside it are not delivered.
  std::vector<fs::path> assets;
  std::error_code ec;
  for (fs::directory_iterator it(product.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory()) assets.push_back(it->path());
  if (ec) throw Error(ec.message());
  std::string ext = product.extension().string();
  // Lower-cased so that `A.MD` is recognised as a document too.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool document =
      ext == ".md" || ext == ".markdown" || ext == ".mdx" || ext == ".html" || ext == ".htm";
  // The document and its folders are delivered together under one new folder, keeping their names
  // and relative positions so that links between them still work. A product of another type is
  // delivered alone even when folders lie beside it.
  if (document && !assets.empty()) {
    const std::string stem = product.stem().empty() ? product.filename().string() : product.stem().string();
    const fs::path dest = o ? prepare_output_folder(*o) : fresh_delivery_folder(out_dir / stem);
    try {
      copy_file_no_clobber(product, dest / product.filename());
      for (const auto& a : assets) {
        fs::create_directories(dest / a.filename());
        copy_tree_no_clobber(a, dest / a.filename());
      }
    } catch (const Error& e) {
      throw partial(dest, e);
    }
    return dest;
  }
  if (o) {
    if (o->has_parent_path()) {
      std::error_code e1;
      fs::create_directories(o->parent_path(), e1);
      if (e1) throw Error(e1.message()).with(fmt::format("创建 {} 失败", o->parent_path().string()));
    }
    try {
      write_new_file(*o, read_text(product));
    } catch (const Error& e) {
      // The output place was checked before the run, but it may have been filled while the steps
      // ran. That case gets the same wording as the early check.
      if (e.find<OutputExists>()) throw Error(already_exists_text(*o));
      throw Error(e).with(fmt::format("拷贝产物到 {} 失败", o->string()));
    }
    return *o;
  }
  std::error_code e2;
  fs::create_directories(out_dir, e2);
  if (e2) throw Error(e2.message()).with(fmt::format("创建 {} 失败", out_dir.string()));
  // The free name found here is only a proposal. The write below still refuses to replace a file
  // that has appeared in the meantime.
  const fs::path target = unique_output_path(out_dir / product.filename());
  try {
    write_new_file(target, read_text(product));
  } catch (const Error& e) {
    throw Error(e).with(fmt::format("拷贝产物到 {} 失败", target.string()));
  }
  return target;
}

// ---- steps ----

// The run's own list of the AI steps' call journals, in the work folder; no
// step's product.
constexpr const char* kJournalList = ".varo-call-journals";

// Lists the files below the folder, at any depth, as a set of paths. `run_recipe` takes one before
// and one after a step to see what the step added. The journal list is left out, since it would
// otherwise look like a second product.
std::set<fs::path> folder_file_set(const fs::path& folder) {
  std::set<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_directory() && it->path() != folder / kJournalList) files.insert(it->path());
  if (ec) throw Error(ec.message()).with(fmt::format("读取目录失败：{}", folder.string()));
  return files;
}

// Compares path text only, without asking the disk. The added slash keeps `/w/ab` from counting as
// inside `/w/a`. Links are not resolved, so both paths have to be written the same way;
// `run_recipe` passes a canonical work folder for this reason.
bool inside(const fs::path& p, const fs::path& folder) {
  const std::string a = p.lexically_normal().string(), b = folder.lexically_normal().string() + "/";
  return a.rfind(b, 0) == 0;
}

// Copies input files from outside into the work folder, points `items` at the copies, and returns
// the step's own input: the first argument that is wholly a reference to the input or to a step.
// `items` must line up with `step.with`, one value for each template.
std::optional<std::string> place_step_inputs(const RecipeStep& step, std::vector<std::string>& items,
                                             const fs::path& work) {
  std::optional<std::string> own;
  for (size_t i = 0; i < step.with.size(); ++i) {
    auto ref = whole_reference(step.with[i]);
    // A reference to a parameter is plain text even if it happens to name a file, so it is neither
    // copied nor taken as the step's input. The same goes for arguments that only contain a
    // reference among other text.
    if (!ref || ref->rfind("params.", 0) == 0) continue;
    std::error_code ec;
    // Products of earlier steps already lie in the work folder and are used where they are. Values
    // that are not regular files, such as web addresses, stay as they are but can still become the
    // step's own input.
    if (fs::is_regular_file(items[i], ec) && !inside(fs::absolute(items[i]), work)) {
      const fs::path src = items[i];
      if (src.filename().empty()) throw Error("输入路径缺少文件名");
      const fs::path dst = work / src.filename();
      fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
      if (ec) throw Error(ec.message()).with(fmt::format("就位输入文件失败：{}", src.string()));
      items[i] = dst.string();
    }
    if (!own) own = items[i];
  }
  return own;
}

// `produces` is written without its dot and compared without regard to case, so `md` matches
// `A.MD`. With no `produces`, each file matches.
bool kind_matches(const fs::path& p, const std::optional<std::string>& produces) {
  if (!produces) return true;
  std::string ext = p.extension().string(), want = "." + *produces;
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == want;
}

// Picks the one file later steps will refer to. New files come first, filtered by `produces` when
// it is given, and exactly one has to remain: two new files without `produces` are an error, while
// a new `.md` beside a new `.png` is settled by `produces: md`.
fs::path choose_step_product(const std::vector<fs::path>& fresh, const RecipeStep& step,
                             const std::optional<std::string>& own_input) {
  if (!fresh.empty()) {
    if (step.produces) {
      std::vector<fs::path> kept;
      for (const auto& f : fresh)
        if (kind_matches(f, step.produces)) kept.push_back(f);
      if (kept.size() == 1) return kept.front();
      if (kept.empty()) throw Error(fmt::format("步骤 `{}` 未产出 `.{}` 文件", step.id, *step.produces));
      throw Error(fmt::format("步骤 `{}` 产出 {} 个 `.{}` 文件，无法确定主产物（产物命名需唯一）", step.id,
                              kept.size(), *step.produces));
    }
    if (fresh.size() == 1) return fresh.front();
    throw Error(fmt::format("步骤 `{}` 产出 {} 个文件，无法确定主产物；请在该步加 `produces: <扩展名>`",
                            step.id, fresh.size()));
  }
  // A step that added no file may have rewritten its input in place, so the input itself is
  // accepted as the product if it is still there and of the expected type.
  std::error_code ec;
  if (own_input && fs::is_regular_file(*own_input, ec) && kind_matches(*own_input, step.produces))
    return *own_input;
  throw Error(fmt::format("步骤 `{}` 未产出任何文件", step.id));
}

struct StepRecord {
  json tasks = json::array();
  std::optional<std::string> reason;
};

// Reads the file the child wrote through `ORAV_UNFETCHED_LOG`, one JSON object per line. Lines
// that are not objects are skipped, task lines are collected with their charged state, and the
// first `reason` found is kept. An empty or absent file gives an empty record.
StepRecord read_step_record(const fs::path& p) {
  StepRecord rec;
  std::ifstream in(p, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const json o = json::parse(line, nullptr, false);
    if (!o.is_object()) continue;
    if (o.contains("taskId") && o["taskId"].is_string() && o.contains("charged") && o["charged"].is_boolean())
      rec.tasks.push_back({{"taskId", o["taskId"]}, {"charged", o["charged"]}});
    if (!rec.reason && o.contains("reason") && o["reason"].is_string())
      rec.reason = o["reason"].get<std::string>();
  }
  return rec;
}

bool is_export_tool(const std::string& t) {
  return t == "md2pdf" || t == "md2html" || t == "md2epub" || t == "md2wechat" || t == "md2docx";
}

// Builds the child's arguments behind the program name. Options added here come before the step's
// own items, because an item list may contain `--`, after which nothing is read as an option.
std::vector<std::string> step_command(const StepAction& a, const std::vector<std::string>& items, bool yes,
                                      EngineChoice engine, const fs::path& work) {
  std::vector<std::string> args;
  if (yes) args.push_back("-y");
  if (a.acquire) {
    args.push_back("--beside");
    if (engine == EngineChoice::Local) args.insert(args.end(), {"--engine", "local"});
    if (engine == EngineChoice::Cloud) args.insert(args.end(), {"--engine", "cloud"});
  } else {
    args.insert(args.end(), {"tools", a.tool});
    bool has_out_dir = false;
    for (const auto& it : items) {
      // Behind `--` the text `--out-dir` is an ordinary argument, so the search stops there.
      if (it == "--") break;
      has_out_dir = has_out_dir || it == "--out-dir" || it.rfind("--out-dir=", 0) == 0;
    }
    // The check is used the other way round here: it throws when the items name an output, and
    // that is the answer wanted. Acquire steps use the same check as a real refusal in
    // `run_recipe`.
    bool has_output = false;
    try {
      acquire_output_check(items, recipe_rules());
    } catch (const Error&) {
      has_output = true;  // the step names its own output place
    }
    // Export tools are pointed at the work folder so that their file shows up among the new files.
    // A step that says where its output goes is left alone.
    if (is_export_tool(a.tool) && !has_out_dir && !has_output)
      args.insert(args.end(), {"--out-dir", work.string()});
  }
  args.insert(args.end(), items.begin(), items.end());
  return args;
}

// A failed step of a JSON run.
struct StepFailed {
  std::string id, label;
  std::optional<std::string> reason;
  size_t number = 0;
  int exit_code = 0;
  std::string message() const {
    return step_failure_text(number, label, reason) + fmt::format("（步骤 `{}`，退出码 {}）", id, exit_code);
  }
  std::string code() const { return "recipe.step_failed"; }
};

// A run error that says nothing of its own.
struct RecipeRunFailed {
  std::string message() const { return "这条编排没跑成"; }
  std::string code() const { return "recipe.failed"; }
};

// All that the worker thread needs, held by value, so it does not depend on the command's local
// variables. `marks` is the result of `billing_marks`, one for each step.
struct RunRequest {
  Recipe recipe;
  std::optional<std::string> input;
  std::vector<std::string> sets;
  std::optional<std::string> output, output_dir;
  bool yes = false, json_mode = false;
  EngineChoice engine = EngineChoice::None;
  std::vector<uint8_t> marks;
};

// Ends the whole process, so no destructor up the stack will run. The work folder is therefore
// removed here by hand and the streams flushed before the call.
[[noreturn]] void end_run(platform::TempDir& work, int code) {
  std::error_code ec;
  fs::remove_all(work.path(), ec);
  std::cout.flush();
  std::cerr.flush();
  stop_end_process(code);
}

// Removes the call journals the steps of a finished run listed (only files
// of a call-journal folder).
void journals_remove(const fs::path& list) {
  // The list is text a child wrote, so a path is deleted only if its folder is named `ai-calls`
  // and it is itself a regular file. `symlink_status` looks at the entry and not at what a link
  // points to. Failures to delete are ignored, since the product has already been delivered.
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    const fs::path p(line);
    std::error_code ec;
    if (p.parent_path().filename() == "ai-calls" && fs::is_regular_file(fs::symlink_status(p, ec)))
      fs::remove(p, ec);
  }
}

// Goes through the run in a fixed order: check the output place, ask for consent, make the work
// folder, run the steps one after another, deliver. Whatever can be refused cheaply is refused
// before a step can spend anything. Failures are thrown, except that a stop, or a failed step
// outside JSON mode, ends the process through `end_run`.
void run_recipe(RunRequest req, const DispatchEnv& env) {
  const Recipe& r = req.recipe;
  std::ostream& err = err_of(env);
  const bool colors = stderr_colors(env);
  RunContext ctx;
  ctx.recipe = &r;
  ctx.params = bind_recipe_params(r, req.sets);
  if (req.output && req.output_dir) throw Error("`-o` 与 `--output-dir` 只能给一个");
  std::error_code ec;
  // `exists` follows links and says no for a link whose target is gone, so links are tested
  // separately.
  if (req.output && (fs::exists(*req.output, ec) || fs::is_symlink(*req.output, ec)))
    throw Error(already_exists_text(*req.output));
  const fs::path out_dir = req.output_dir ? fs::path(*req.output_dir) : fs::current_path();
  // Only something that exists and is not a folder is refused. A missing folder is fine here,
  // since delivery creates it.
  if (fs::exists(out_dir, ec) && !fs::is_directory(out_dir, ec))
    throw Error(fmt::format("`--output-dir` 给的 `{}` 不是文件夹", out_dir.string()));
  bool any_billed = false;
  for (auto m : req.marks) any_billed = any_billed || m != 0;
  if (any_billed && !req.yes) {
    // A JSON run never asks, because the question would have to be answered by a person; it needs
    // the yes given up front. Below, a run without a terminal on stdin is refused for the same
    // reason, but only after the list of steps has been shown.
    if (req.json_mode) throw Error::of(ConfirmRequired{});
    err << paint("1", fmt::format("recipe `{}` 含计费步骤：", r.name), colors) << "\n";
    for (size_t i = 0; i < r.steps.size(); ++i)
      err << "  " << i + 1 << ". " << action_label(r.steps[i].run)
          << (req.marks[i] == 0 ? "  免费" : "  " + paint("33", "计费", colors)) << "\n";
    err << "计费步骤按实际处理量消耗点数（识别按页、转录按分钟、AI "
           "生成按用量折算；失败不扣）；后面几步的用量取决于前一步的产物，"
           "运行前没法精确预估。\n"
        << std::flush;
    if (!env.stdin_terminal) throw Error::of(ConfirmRequired{});
    err << "继续？[y/N] " << std::flush;
    std::string answer;
    std::getline(env.in ? *env.in : std::cin, answer);
    answer = trim_ws(answer);
    // Anything but these four answers cancels, including an empty line or the end of the input.
    // Cancelling returns normally and is not an error.
    if (answer != "y" && answer != "Y" && answer != "yes" && answer != "YES") {
      err << "已取消。\n";
      return;
    }
  }
  // Reaching this line with a billed step means consent was given, by option or by answer, since
  // the other ways out have returned or thrown.
  const bool confirmed = req.yes || any_billed;
  platform::TempDir work = [] {
    try {
      return platform::TempDir({}, "varo-recipe-");
    } catch (const std::exception& e) {
      throw Error(e.what()).with("创建临时工作目录失败");
    }
  }();
  // Resolved once, so that paths made by listing this folder and paths compared by `inside` share
  // the same prefix, even where the system's temp folder is reached through a link.
  const fs::path work_path = fs::canonical(work.path());
  const fs::path journal_list = work_path / kJournalList;
  if (req.input) ctx.input = input_absolute(*req.input);
  const fs::path program = env.program;
  if (program.empty()) throw Error("找不到程序路径").with("无法定位 varo 自身可执行文件");
  const auto [claimed, already] = stop_watch_claim();
  // A stop that came in before this claim is not lost: it sets the code now, and the first check
  // in the step loop acts on it. 143 is 128 + 15, the usual exit code for a run ended by SIGTERM,
  // and it is used for each stop seen here.
  std::optional<int> stop_code = already ? std::optional<int>(143) : std::nullopt;
  // Waits up to `wait` for a stop and remembers it. Without the claim, or once a stop is known, it
  // returns at once without waiting. The extra capture copies `claimed`, because a structured
  // binding cannot be captured by a plain `[&]` before C++20.
  auto poll_stop = [&, claimed = claimed](std::chrono::milliseconds wait) {
    if (!claimed || stop_code) return;
    if (auto c = stop_signal_wait_for(wait)) stop_code = 143;
  };
  auto stop_now = [&] {
    err << fmt::format("\n已停止编排 `{}`，后面的步骤不再运行\n", r.name);
    end_run(work, *stop_code);
  };
  const size_t total = r.steps.size();
  for (size_t i = 0; i < total; ++i) {
    const RecipeStep& s = r.steps[i];
    const size_t n = i + 1;
    // A stop is looked for before each step, again after its child has ended, and once more before
    // delivery, so a stopped run neither starts another step nor hands over a product.
    poll_stop(std::chrono::milliseconds(0));
    if (stop_code) stop_now();
    const bool billed = i < req.marks.size() && req.marks[i] != 0;
    if (req.json_mode)
      emit_json_line(env, {{"type", "step"},
                           {"index", n},
                           {"total", total},
                           {"id", s.id},
                           {"action", action_label(s.run)},
                           {"billed", billed}});
    else
      err << paint("1", fmt::format("[{}/{}] {}", n, total, action_label(s.run)), colors) << "\n";
    // Templates are filled in only now, step by step, because they may name products of the steps
    // before this one.
    std::vector<std::string> items;
    for (const auto& w : s.with) items.push_back(interpolate_template(w, ctx));
    const StepAction a = step_action(s.run);
    if (a.acquire) {
      // Acquire steps have to leave their result in the work folder, so one that names its own
      // output is refused, with the step's id and action added to the error.
      try {
        acquire_output_check(items, recipe_rules());
      } catch (const Error& e) {
        throw Error(e).with(fmt::format("步骤 `{}`（{}）参数有误", s.id, s.run));
      }
    }
    // The inputs are placed before the first listing on purpose. The other way round, a copied
    // input would count as a file the step had made.
    const auto own_input = place_step_inputs(s, items, work_path);
    const auto before = folder_file_set(work_path);
    platform::TempDir record_dir({}, ".tmp");
    // An empty record file exists before the child starts. The child learns its path from the
    // environment, and the file is read after the child has ended.
    const fs::path record = record_dir.path() / "record";
    { std::ofstream(record, std::ios::binary); }
    // When some steps are billed, only those are told yes; a step shown to the user as free gets
    // no consent it was not asked for. Marks {0, 1} pass `-y` to the second step alone. If nothing
    // is billed, the user's own `-y` goes to all steps.
    const bool child_yes = confirmed && (!any_billed || billed);
    std::vector<std::string> argv = {program.string()};
    for (auto& x : step_command(a, items, child_yes, req.engine, work_path)) argv.push_back(std::move(x));
    platform::StepChildOptions opts;
    opts.cwd = work_path.string();
    opts.extra_env["ORAV_UNFETCHED_LOG"] = record.string();
    opts.extra_env[kKeepCallJournalEnv] = journal_list.string();
    if (parent_watch_active() || platform::get_env("ORAV_NO_TERMINAL_HINTS") == "1")
      opts.extra_env["ORAV_NO_TERMINAL_HINTS"] = "1";
    if (claimed && parent_watch_active()) opts.extra_env["ORAV_PARENT_WATCH"] = "1", opts.stdin_pipe = true;
    // In JSON mode stdout carries only this run's event lines, so what a child prints there is
    // sent to stderr.
    opts.stdout_to_stderr = req.json_mode;
    // Flushed before the child starts, so that lines already written here appear ahead of the
    // child's output.
    out_of(env).flush();
    err.flush();
    platform::StepChild child;
    try {
      child = platform::step_child_spawn(argv, opts);
    } catch (const std::system_error& e) {
      throw Error(e.code().message())
          .with(fmt::format("无法启动子进程：{}", program.string()))
          .with(fmt::format("步骤 `{}`（{}）启动失败", s.id, s.run));
    }
    platform::ChildExit ended;
    // A stop does not leave this loop. The child is waited for until it has ended, and only then
    // does the run remove the folder the child was working in.
    while (true) {
      if (claimed) {
        const bool had = stop_code.has_value();
        poll_stop(std::chrono::milliseconds(50));
        // Closing this end of the pipe gives the child an end of file on its stdin. It is done
        // once, when the stop is first seen, and the descriptor is set to -1 so that the close
        // after the loop does not happen a second time.
        if (!had && stop_code && child.stdin_fd >= 0) platform::fd_close(child.stdin_fd), child.stdin_fd = -1;
      }
      if (auto e = platform::child_try_wait(child.pid)) {
        ended = *e;
        break;
      }
      // Without the claim `poll_stop` returns immediately, so this pause is what keeps the loop
      // from spinning.
      if (!claimed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (child.stdin_fd >= 0) platform::fd_close(child.stdin_fd);
    // A child ended by a signal is reported the way a shell does it: signal 9 gives 137.
    const int exit_code = ended.signal ? 128 + ended.signal : ended.code;
    const StepRecord rec = read_step_record(record);
    // Sent before the exit code is looked at, so tasks recorded by a step that then failed are
    // still reported. `later_steps` is false only for the last step.
    if (req.json_mode && !rec.tasks.empty())
      emit_json_line(env,
                     {{"type", "unfetched"}, {"id", s.id}, {"tasks", rec.tasks}, {"later_steps", n < total}});
    poll_stop(std::chrono::milliseconds(0));
    if (stop_code) stop_now();
    if (exit_code != 0) {
      // A JSON run throws, so that the command can report the failure as an error event with the
      // step's fields. Otherwise the process ends with the child's own exit code, so a caller sees
      // the same number.
      if (req.json_mode) {
        emit_json_line(env, {{"type", "step_failed"}, {"id", s.id}, {"exit_code", exit_code}});
        throw Error::of(StepFailed{s.id, action_label(s.run), rec.reason, n, exit_code});
      }
      err << paint("31", "✗", colors)
          << fmt::format(" 步骤 `{}`（{}）失败（退出码 {}）", s.id, s.run, exit_code) << "\n";
      end_run(work, exit_code);
    }
    const auto after = folder_file_set(work_path);
    // New means a path that was not there before. A file the step changed in place is not in this
    // list and is handled by the fallback in `choose_step_product`.
    std::vector<fs::path> fresh;
    for (const auto& f : after)
      if (!before.count(f)) fresh.push_back(f);
    ctx.outputs[s.id] = choose_step_product(fresh, s, own_input).string();
  }
  poll_stop(std::chrono::milliseconds(0));
  if (stop_code) stop_now();
  // A recipe without `output` delivers the product of its last step, which requires the recipe to
  // have at least one step.
  const std::string final_text =
      interpolate_template(r.output ? *r.output : "{{ steps." + r.steps.back().id + ".output }}", ctx);
  const fs::path delivered = deliver(
      final_text, r.deliver, req.output ? std::optional<fs::path>(*req.output) : std::nullopt, out_dir);
  // The whole run succeeded: the AI steps' answers are no longer needed.
  journals_remove(journal_list);
  if (req.json_mode) {
    // The JSON result gives the full path where it can be resolved, and otherwise the path as
    // delivered.
    std::error_code e2;
    const fs::path c = fs::canonical(delivered, e2);
    emit_json_line(env, {{"type", "result"}, {"path", (e2 ? delivered : c).string()}});
  } else {
    err << paint("32", "✓", colors) << fmt::format(" recipe `{}` 完成：{}", r.name, delivered.string())
        << "\n";
  }
}

// Adds to a JSON error event what the general code cannot know. For a failed step, the message
// here leaves out the id and exit code that `StepFailed::message` appends, and the id goes into a
// field of its own. Errors of other types leave the line unchanged.
void step_error_fields(const Error& e, json& line) {
  if (e.find<RecipeRunFailed>()) {
    line["code"] = "recipe.failed";
    line["message"] = "这条编排没跑成";
    return;
  }
  if (const auto* f = e.find<StepFailed>()) {
    line["step"] = f->id;
    line["message"] = step_failure_text(f->number, f->label, f->reason);
    if (f->reason) line["reason"] = *f->reason;
  }
}

}  // namespace

int recipe_run(Cli& cli, const DispatchEnv& env) {
  // A static is initialised once, so the callback is registered a single time however often the
  // command is called.
  static const bool fields = (error_event_fields_add(step_error_fields), true);
  (void)fields;
  const auto& a = cli.command->args;
  const bool json_mode = cli.json_anywhere || a.flag("json");
  std::optional<std::string> first = a.get("name"), second = a.get("input");
  std::optional<std::string> input;
  Recipe r;
  // With `-f` the recipe comes from a file, so the first plain argument is the input and not a
  // name.
  if (auto file = a.get("recipe_file")) {
    if (first) {
      std::error_code ec;
      // An argument that exists on disk is taken as the input without further questions. One that
      // does not, but begins with `@` or matches a local recipe, is most likely a recipe name
      // given alongside `-f`, and is refused with that explanation.
      if (!fs::exists(*first, ec)) {
        bool local = false;
        if (first->rfind("@", 0) != 0) {
          auto cat = local_recipes(recipe_rules(), recipe_folder(), nullptr);
          local = cat.count(*first) > 0;
        }
        if (first->rfind("@", 0) == 0 || local)
          throw Error(fmt::format("-f 指定了编排文件，就不能再写编排名称 {}（二选一）", *first));
      }
    }
    if (first && second)
      throw Error(fmt::format("用 -f 指定编排文件时只写一个输入（收到 {} 和 {}）", *first, *second));
    input = first;
    std::string text;
    // `-` reads the recipe from stdin to its end, so a later question for consent would find no
    // answer left there.
    if (*file == "-") {
      std::istream& in = env.in ? *env.in : std::cin;
      text.assign(std::istreambuf_iterator<char>(in), {});
      if (in.bad()) throw Error("读入失败").with("从 stdin 读取 recipe 失败");
    } else {
      try {
        text = read_text(*file);
      } catch (Error& e) {
        throw e.with(fmt::format("读取 {} 失败", *file));
      }
    }
    r = parse_recipe(text, RecipeSource::User, recipe_rules());
  } else {
    input = second;
    const std::string name = first.value_or("");
    if (name.rfind("@", 0) == 0) {
      const std::string id = std::string(trim_ws(name.substr(1)));
      if (id.empty()) throw Error("`@` 后缺少编排 id（用 `@<id>` 引用以前在网页版存的编排）");
      r = parse_recipe(cloud_recipe_text(id), RecipeSource::User, recipe_rules());
    } else {
      // Local recipes come first, and the account is asked only when the name is not among them.
      // Recipes that cannot be read are skipped with a warning, so one bad file does not block the
      // others.
      RecipeCatalog cat =
          local_recipes(recipe_rules(), recipe_folder(), [&](const fs::path& p, const std::string& why) {
            err_of(env) << paint("33", "⚠", stderr_colors(env))
                        << fmt::format(" 跳过 {}：{}", p.string(), why) << "\n";
          });
      if (auto it = cat.find(name); it != cat.end()) {
        r = it->second;
      } else {
        bool found = false;
        // The first recipe with the name is taken. If the account's list cannot be fetched, that
        // is only noted on stderr, and the lookup then ends in the not-found error below.
        for (auto& c : cloud_recipes(recipe_rules(), [&](const std::string& why) {
               err_of(env) << paint("2", "云端编排未列出：" + why, stderr_colors(env)) << "\n";
             }))
          if (!found && c.name == name) r = c, found = true;
        if (!found) throw Error(fmt::format("未找到 recipe `{}`（可用列表见 `varo recipe list`）", name));
      }
    }
  }
  // These three run in this order for a dry run as well: bad parameters and impossible splits are
  // refused before the program spends time on estimates.
  const Params params = bind_recipe_params(r, a.all("set"));
  split_precheck(r, params, input);
  const auto marks = billing_marks(r, input, cli.engine, env.program, err_of(env));
  if (a.flag("dry_run")) {
    dry_run_report(r, params, marks, json_mode, env);
    return 0;
  }
  RunRequest req{r,         input,      a.all("set"), a.get("output"), a.get("output_dir"), cli.yes,
                 json_mode, cli.engine, marks};
  // The engine runs on a worker thread of its own, joined before returning.
  std::exception_ptr failure;
  // An exception that leaves a thread's function ends the whole process, so it is stored here and
  // thrown again after the join. The join also keeps the captured references valid for as long as
  // the worker uses them.
  std::thread worker([&] {
    try {
      run_recipe(std::move(req), env);
    } catch (...) {
      failure = std::current_exception();  // handed to the command below
    }
  });
  worker.join();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const Error& e) {
      // An error that says nothing of its own reads as the run having failed.
      if (!e.code() && !recipe_error_step(e)) throw Error::of(RecipeRunFailed{}, e);
      throw;
    } catch (const std::exception& e) {
      throw Error(e.what()).with("编排执行线程异常退出");
    }
  }
  return 0;
}

}  // namespace varo::cli
