/*
 * Turns file and folder arguments into a deduplicated list of Markdown files and either rewrites
 * them through a caller-supplied text transform or reports lint findings without writing. Both
 * paths collect their inputs first, and inputs left out on the way are counted and carried to the
 * end, where they turn the run into an error. The rewriting path then plans which files need work,
 * transforms each one and sums up the failures. Progress and warnings go to the error stream,
 * which leaves the output stream to findings or a single JSON answer.
 */
#include "cli/tools/lint_run.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/run/run_args.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/export/cli_text.h"
#include "core/fs/safe_files.h"
#include "core/lint/lint.h"
#include "core/text/utf8.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Lower case and without the dot, the form markdown_ext reduces a path to before comparing.
constexpr std::string_view kMarkdownExts[] = {"md", "txt", "mdx", "markdown"};

// "A.MD" gives ".MD", then "MD", then "md", and matches. The lambda takes unsigned char because
// tolower is undefined for negative values, which bytes of a non-ASCII extension can be.
bool markdown_ext(const fs::path& p) {
  std::string e = p.extension().string();
  if (e.empty()) return false;
  e = e.substr(1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(std::begin(kMarkdownExts), std::end(kMarkdownExts), e) != std::end(kMarkdownExts);
}

}  // namespace

// A copy lint or t2s wrote earlier beside its source ("报告_lint.md" next to "报告.md").
bool is_tool_product(const fs::path& path) {
  // The last underscore splits the stem, so "a_b_lint" gives base "a_b" and tail "lint". A stem
  // with nothing before or after that underscore cannot be a copy.
  std::string stem = path.stem().string();
  size_t us = stem.rfind('_');
  if (us == std::string::npos || us == 0 || us + 1 == stem.size()) return false;
  std::string base = stem.substr(0, us), tail = stem.substr(us + 1);
  for (const char* tool : {"lint", "t2s"}) {
    std::string t = tool;
    // The dash keeps styled tags such as "lint-x" in while "linter" stays out.
    if (tail != t && tail.rfind(t + "-", 0) != 0) continue;
    for (std::string_view ext : kMarkdownExts) {
      std::error_code ec;
      // The name alone is not enough: a source with the same base must sit in the same folder,
      // under any of the accepted extensions. A lone "notes_lint.md" is therefore treated as an
      // ordinary document.
      if (fs::exists(path.parent_path() / (base + "." + std::string(ext)), ec)) return true;
    }
  }
  return false;
}

namespace {

// Outcome of input collection. skipped and warnings grow together, one warning per skipped input.
struct Collected {
  std::vector<fs::path> files;
  size_t skipped = 0;
  std::vector<std::string> warnings;  // why each skipped input was left out
  bool cancelled = false;
};

// Appends the Markdown files under dir, with earlier tool copies kept apart in products. Level 0
// is dir itself, so with depth 1 a.md and s/b.md are found but s/t/c.md is not.
void walk(const fs::path& dir, uint64_t depth, uint64_t level, std::vector<fs::path>& found,
          std::vector<fs::path>& products, bool& has_subfolder, std::error_code& ec) {
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) return;
  // Directory iteration has no defined order; sorting makes runs repeatable.
  std::sort(entries.begin(), entries.end());
  for (const auto& p : entries) {
    std::error_code e;
    if (fs::is_directory(p, e)) {
      // Set even when the depth forbids going in, so that the caller can suggest -r for a folder
      // whose files all lie deeper.
      has_subfolder = true;
      if (level < depth) {
        // A subfolder gets its own error code, so one that cannot be read does not make the whole
        // folder count as unreadable.
        std::error_code sub;
        walk(p, depth, level + 1, found, products, has_subfolder, sub);
      }
    } else if (fs::is_regular_file(p, e) && markdown_ext(p)) {
      (is_tool_product(p) ? products : found).push_back(p);
    }
  }
}

// Asks only when someone can answer: with yes set, or with input that is not a terminal, the run
// goes ahead unasked.
bool confirm_continue(bool yes, const DispatchEnv& env) {
  if (yes || !env.stdin_terminal || !env.in) return true;
  *env.err << "继续？[y/N] " << std::flush;
  std::string line;
  std::getline(*env.in, line);
  if (exporting::answer_is_yes(line)) return true;
  *env.err << "已取消。\n";
  return false;
}

Collected collect_inplace_inputs(const Cli& cli, const CommandArgs& a, bool fix, const std::string& label,
                                 const DispatchEnv& env) {
  std::ostream& err = *env.err;
  bool recursive = a.flag("recursive") || cli.recursive;
  // The command's own max_depth wins over the global one. A depth also decides over -r, so -r with
  // depth 1 stops one level down.
  std::optional<uint64_t> depth;
  if (auto d = a.get("max_depth"))
    depth = std::stoull(*d);
  else if (cli.max_depth)
    depth = cli.max_depth;
  // Without -r or a depth only the folder's own level; -r alone: unlimited.
  uint64_t walk_depth = depth ? *depth : recursive ? UINT64_MAX : 0;
  Collected c;
  auto skip = [&](const std::string& why) {
    err << "⚠ " << why << "\n";
    c.warnings.push_back(why);
    ++c.skipped;
  };
  // Canonical paths seen so far across all inputs, so "a.md" and "./a.md" are processed once. The
  // list itself keeps the path as the user gave it.
  std::set<fs::path> taken;
  // Counts files that came from folders only; files named directly never trigger the confirmation.
  size_t expanded = 0;
  for (const auto& raw : rejoin_split_paths(a.all("inputs"))) {
    fs::path p = exporting::expand_tilde(raw);
    std::error_code ec;
    if (!fs::is_directory(p, ec)) {
      if (!fs::exists(p, ec)) {
        skip("跳过不存在的路径: " + raw);
      } else if (!markdown_ext(p)) {
        skip("跳过（不是 Markdown 文件）: " + raw);
      } else if (taken.insert(fs::weakly_canonical(p, ec)).second) {
        // A file named directly is not tested with is_tool_product, which is how a user can
        // process an earlier copy on purpose. A repeated file is dropped without counting as
        // skipped.
        c.files.push_back(p);
      }
      continue;
    }
    std::vector<fs::path> found, products;
    bool sub = false;
    walk(p, walk_depth, 0, found, products, sub, ec);
    if (!products.empty()) {
      std::string names;
      if (products.size() <= 5)
        for (const auto& x : products) names += (names.empty() ? "：" : "、") + x.filename().string();
      err << "· 跳过 " << products.size() << " 个 lint / t2s 此前生成的副本（" << p.string()
          << "；要处理请点名传入）" << names << "\n";
    }
    if (ec) {
      skip("目录 " + p.string() + " 无法读取（" + ec.message() + "）");
    } else if (found.empty()) {
      // The hint about -r appears only if it could help: no depth was chosen and subfolders exist.
      if (!recursive && !depth && sub)
        skip("目录 " + p.string() + " 本层没有可处理的 Markdown 文件；要处理子目录加 -r（或 --max-depth N）");
      else
        skip("目录 " + p.string() + " 里没有可处理的 Markdown 文件");
    } else {
      std::vector<fs::path> fresh;
      for (const auto& f : found)
        if (taken.insert(fs::weakly_canonical(f, ec)).second) fresh.push_back(f);
      // Not a skip: the files are already in the list, so this must not turn the run into an
      // error.
      if (fresh.empty()) {
        err << " · " << p.string() << " 里的 Markdown 文件都已在前面的输入里\n";
      } else {
        err << "从 " << p.string() << " 发现 " << fresh.size() << " 个 Markdown 文件\n";
        c.files.insert(c.files.end(), fresh.begin(), fresh.end());
        expanded += fresh.size();
      }
    }
  }
  if (c.files.empty())
    throw Error(label + "：没有可处理的文件（" + std::to_string(c.skipped) +
                " 个输入未通过，原因见上方提示）");
  if (fix && expanded > 0) {
    err << "\x1b[1m将就地改写 " << c.files.size() << " 个文件（" << label << "，其中 " << expanded
        << " 个来自目录展开；不留副本，建议先用 --check 或去掉 --fix 看效果；脚本里加 -y "
           "跳过本确认）\x1b[0m\n";
    if (!confirm_continue(cli.yes, env)) c.cancelled = true;
  }
  return c;
}

// Binary mode keeps line endings as stored, so the comparison with the transformed text and the
// rewritten file see the original bytes.
std::string read_utf8(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Error(std::strerror(errno)).wrap("读不出 " + p.string());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (!is_valid_utf8(text)) throw Error("不是 UTF-8 文本：" + p.string());
  return text;
}

// Results of an in-place run: failures against the number run, plus inputs
// that never reached a run.
int run_outcome(size_t failures, size_t total, size_t unprocessed, const std::string& verb) {
  // With 2 failures of 5 and 1 unprocessed input the error names both. With 0 failures and 1
  // unprocessed it still throws, even though each file that ran succeeded.
  std::string note = unprocessed > 0 ? std::to_string(unprocessed) + " 个输入未处理（原因见上方提示）" : "";
  if (failures > 0)
    throw Error(std::to_string(failures) + "/" + std::to_string(total) + " 个文件" + verb + "失败" +
                (note.empty() ? "" : "；另有" + note));
  if (!note.empty()) throw Error(note);
  return 0;
}

// The one answer of a run with --json: each file's outcome and the run's
// error, the text the run throws without --json. Paths need not be UTF-8.
// `outcome` gives the exit code or throws that error.
int json_answer(const DispatchEnv& env, json answer, const std::function<int()>& outcome) {
  // Set up front so the key is present on success too.
  answer["error"] = nullptr;
  int code = 0;
  try {
    // An empty outcome, as passed for a cancelled run, means success with code 0.
    if (outcome) code = outcome();
  } catch (const Error& e) {
    answer["error"] = e.alternate();
    code = 1;
  }
  *env.out << answer.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  env.out->flush();
  return code;
}

}  // namespace

int inplace_run(Cli& cli, const DispatchEnv& env, const InplaceTool& tool) {
  auto& a = cli.command->args;
  std::ostream& err = *env.err;
  const bool as_json = cli.json_anywhere || a.flag("json");
  if (a.all("inputs").empty()) {
    if (as_json) throw Error("用法: " + tool.usage);
    err << "用法: " << tool.usage << "\n";
    return 1;
  }
  bool fix = a.flag("fix");
  Collected c = collect_inplace_inputs(cli, a, fix, tool.label, env);
  if (c.cancelled) {
    if (as_json) return json_answer(env, {{"results", json::array()}, {"cancelled", true}}, {});
    return 0;
  }
  json results = json::array();
  auto result = [&](const fs::path& in, const std::optional<fs::path>& out, bool changed, const char* skipped,
                    const std::optional<std::string>& error) {
    results.push_back({{"input", in.string()},
                       {"output", out ? json(out->string()) : json(nullptr)},
                       {"changed", changed},
                       {"skipped", skipped ? json(skipped) : json(nullptr)},
                       {"error", error ? json(*error) : json(nullptr)}});
  };
  bool force = a.flag("force"), keep = a.flag("keep_existing");
  std::vector<fs::path> plan;
  for (const auto& f : c.files) {
    // With fix there is no separate copy whose age could be compared, and force and keep_existing
    // ask for the file to be run regardless.
    if (fix || force || keep) {
      plan.push_back(f);
      continue;
    }
    // A copy not older than its input is done already.
    fs::path product = output_path_with_tag(f, tool.run_name, "md");
    std::error_code e1, e2;
    auto pt = fs::last_write_time(product, e1);
    auto it = fs::last_write_time(f, e2);
    // A missing copy sets e1, so the file is planned. Equal times count as up to date.
    if (!e1 && !e2 && pt >= it) {
      err << "\x1b[2m·\x1b[0m " << product.string() << "\n";
      result(f, product, false, "up_to_date", std::nullopt);
      continue;
    }
    plan.push_back(f);
  }
  if (plan.empty()) {
    err << "无可执行项（全部已存在；如需重跑加 --force）\n";
    if (as_json)
      return json_answer(env, {{"results", results}, {"warnings", c.warnings}},
                         [&] { return run_outcome(0, 0, c.skipped, tool.label); });
    return run_outcome(0, 0, c.skipped, tool.label);
  }
  size_t failures = 0;
  for (const auto& f : plan) {
    // Caught per file, so an unreadable or unwritable one is recorded and the rest still run.
    try {
      std::string text = read_utf8(f);
      std::string done = tool.transform(text);
      // Nothing is written for unchanged text, so no copy marks the file as done and a later plain
      // run looks at it again.
      if (done == text) {
        err << tool.nothing_label << ": " << f.string() << "\n";
        result(f, std::nullopt, false, nullptr, std::nullopt);
        continue;
      }
      fs::path out = fix ? f : output_path_with_tag(f, tool.run_name, "md");
      // keep_existing governs copies only; with fix the input itself is replaced.
      if (keep && !fix)
        write_new_file(out, done);
      else
        write_atomic(out, done);
      if (fix)
        err << tool.done_label << ": " << f.string() << "\n";
      else
        err << tool.done_label << ": " << f.string() << " → " << out.string() << "\n";
      result(f, out, true, nullptr, std::nullopt);
    } catch (const Error& e) {
      ++failures;
      err << "❌ " << tool.label << "失败：" << f.string() << " — " << e.alternate() << "\n";
      result(f, std::nullopt, false, nullptr, e.alternate());
    }
  }
  // The total is the plan, not all collected files: with 5 files, 2 up to date and 1 failing, the
  // message says 1/3.
  if (as_json)
    return json_answer(env, {{"results", results}, {"warnings", c.warnings}},
                       [&] { return run_outcome(failures, plan.size(), c.skipped, tool.label); });
  return run_outcome(failures, plan.size(), c.skipped, tool.label);
}

int tools_lint(Cli& cli, const DispatchEnv& env) {
  auto& a = cli.command->args;
  std::ostream& err = *env.err;
  if (a.all("inputs").empty()) {
    err << "用法: varo tools lint <文件.md|目录>...\n";
    return 1;
  }
  bool check = a.flag("check"), fix = a.flag("fix");
  if (check && fix) throw Error("--check 与 --fix 互斥");
  // style wins over preset, and "default" applies when neither is given.
  std::string preset = a.get("style").value_or(a.get("preset").value_or("default"));
  auto style = lint::lint_style_parse(preset);
  if (!style) throw Error(lint::lint_style_unknown_message(preset));
  if (!check) {
    // A style other than the default goes into the copy's tag, so copies of different styles sit
    // side by side, and is_tool_product recognises them by the "lint-" prefix.
    InplaceTool tool{"排版优化",
                     "无需修改",
                     "已优化",
                     *style == lint::LintStyle::Default ? "lint" : "lint-" + preset,
                     "varo tools lint <文件.md|目录>...",
                     [s = *style](const std::string& text) { return lint::lint_fix_safe(text, s); }};
    return inplace_run(cli, env, tool);
  }
  const bool as_json = cli.json_anywhere || a.flag("json");
  Collected c = collect_inplace_inputs(cli, a, false, "排版优化", env);
  size_t findings = 0, unreadable = 0;
  // Once the output stream fails, printing stops but findings are still counted for the summary
  // and exit code.
  bool out_ok = true;
  json results = json::array();
  for (const auto& f : c.files) {
    std::string text;
    try {
      text = read_utf8(f);
    } catch (const Error& e) {
      err << "❌ 读取失败：" << f.string() << " — " << e.alternate() << "\n";
      ++unreadable;
      results.push_back({{"input", f.string()}, {"findings", json::array()}, {"error", e.alternate()}});
      continue;
    }
    json found = json::array();
    for (const auto& x : lint::lint_check(text, *style)) {
      ++findings;
      const std::string code = lint::rule_info(x.rule).code;
      if (as_json) {
        found.push_back({{"line", x.line}, {"column", x.column}, {"code", code}, {"message", x.message}});
        continue;
      }
      if (!out_ok) continue;
      *env.out << f.string() << ":" << x.line << ":" << x.column << ": [" << code << "] " << x.message
               << "\n";
      if (!*env.out) out_ok = false;
    }
    results.push_back({{"input", f.string()}, {"findings", std::move(found)}, {"error", nullptr}});
  }
  env.out->flush();
  if (findings > 0) err << "\n共发现 " << findings << " 个问题\n";
  // Unchecked inputs outrank findings: 3 findings alone give exit code 1, while 3 findings plus 1
  // unreadable file throw.
  auto outcome = [&] {
    if (unreadable + c.skipped > 0)
      throw Error(std::to_string(unreadable + c.skipped) + " 个输入未检查（原因见上方提示）");
    return findings > 0 ? 1 : 0;
  };
  if (as_json)
    return json_answer(env, {{"results", results}, {"findings", findings}, {"warnings", c.warnings}},
                       outcome);
  return outcome();
}

}  // namespace varo::cli
