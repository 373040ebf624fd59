/*
 * Runs the text and file conversion tasks behind two JSON routes. Each route reads the body into a
 * TaskRequest, answers a wrong shape with a refusal and throws API errors for bad values, so that
 * bad input is turned away before any wait. Processor-heavy work is returned as a closure with one
 * permit of the heavy gate, while AI tasks run directly in the call. File tasks work in a private
 * temporary folder and read the result into memory before the folder goes. The converter for
 * tools.t2s comes from hooks shared by the process and has to be installed with task_hooks_set()
 * first.
 */
#include "core/serve/tasks.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/error/error.h"
#include "core/export/md_events.h"
#include "core/export/tasks.h"
#include "core/lint/lint.h"
#include "core/lint/unicode.h"
#include "core/pdf/engine.h"
#include "core/serve/ai_tasks.h"
#include "core/serve/envelope.h"
#include "core/serve/text_routes.h"
#include "core/text/utf8.h"
#include "libs/platform/child_group.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/platform/folders.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"

namespace varo::serve {
namespace fs = std::filesystem;
using json = nlohmann::json;
namespace {

using Clock = std::chrono::steady_clock;

// Guards hooks. Readers copy what they need under the lock and call it afterwards, so a long
// conversion does not hold up others.
std::mutex hooks_mu;
TaskHooks hooks;

// Being noreturn lets callers with a result end a branch or a catch block in it without a return
// statement.
[[noreturn]] void fail(const std::string& code, const std::string& message) {
  throw Error::of(api_error(code, message));
}

// Uses the steady clock, so a change of the system time cannot make the difference negative.
uint64_t ms_since(Clock::time_point t) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The parsed request of both routes.
struct TaskRequest {
  std::string task_id;
  json args;  // null when absent
  std::string text;
};

// The JSON reader's refusal of a body that is not a task request: 422 in
// plain text, as for every JSON route.
std::optional<Response> task_request_read(const json& body, TaskRequest& out) {
  if (!body.is_object()) return json_shape_refusal("invalid type: expected struct RunTaskRequest");
  // Unknown names are looked for before missing ones, so a misspelt `task_idd` is reported by its
  // own name and not as a missing `task_id`.
  for (const auto& [k, v] : body.items())
    if (k != "task_id" && k != "args" && k != "input")
      return json_shape_refusal("unknown field `" + k + "`, expected one of `task_id`, `args`, `input`");
  auto id = body.find("task_id");
  if (id == body.end()) return json_shape_refusal("missing field `task_id`");
  if (!id->is_string()) return json_shape_refusal("task_id: invalid type, expected a string");
  auto input = body.find("input");
  if (input == body.end()) return json_shape_refusal("missing field `input`");
  if (!input->is_object()) return json_shape_refusal("input: invalid type, expected struct RunTaskInput");
  for (const auto& [k, v] : input->items())
    if (k != "text") return json_shape_refusal("input: unknown field `" + k + "`, expected `text`");
  auto text = input->find("text");
  if (text == input->end()) return json_shape_refusal("input: missing field `text`");
  if (!text->is_string()) return json_shape_refusal("input.text: invalid type, expected a string");
  // The output is written only after the last check, so a refused body leaves it untouched.
  out.task_id = id->get<std::string>();
  out.text = text->get<std::string>();
  auto args = body.find("args");
  // An absent `args` and an explicit null become the same null value, which args_read() takes as
  // no arguments.
  out.args = args == body.end() ? json() : *args;
  return std::nullopt;
}

// The limit applies to characters as count_chars() counts them, not to bytes, and a text of
// exactly kTaskInputChars passes.
void input_check(const std::string& text) {
  if (text.empty()) fail("BAD_REQUEST", "input.text 不能为空");
  const uint64_t chars = count_chars(text);
  if (chars > kTaskInputChars)
    fail("INPUT_TOO_LONG", fmt::format("input.text 超过 {} 字符上限（当前 {}）", kTaskInputChars, chars));
}

// One member of an argument record.
enum class ArgType { text, flag, small };
// Says what one argument may hold. The order of rules matters too, because an array of arguments
// is matched to them by position.
struct ArgRule {
  const char* name;
  ArgType type;
};

// The members given (null ones left out), by name from an object or by
// position from an array; throws the reader's description.
std::map<std::string, json> args_read(const json& args, const std::vector<ArgRule>& rules) {
  std::map<std::string, json> out;
  // Checks one value against its rule and stores it. Null returns before the type check, so
  // {"toc": null} means the same as leaving toc out, and callers never find a null in the map.
  auto take = [&](const ArgRule& s, const json& v) {
    if (v.is_null()) return;
    // The JSON parser holds whole numbers without a minus sign as unsigned, so 0 and 255 pass for
    // small, while 256, -1 and 2.0 are refused.
    const bool ok = s.type == ArgType::text   ? v.is_string()
                    : s.type == ArgType::flag ? v.is_boolean()
                                              : v.is_number_unsigned() && v.get<uint64_t>() <= 255;
    if (!ok)
      throw std::invalid_argument(fmt::format("{}: invalid type {}, expected {}", s.name, v.type_name(),
                                              s.type == ArgType::text   ? "a string"
                                              : s.type == ArgType::flag ? "a boolean"
                                                                        : "an integer 0 to 255"));
    out[s.name] = v;
  };
  if (args.is_null()) return out;
  if (args.is_array()) {
    // An array must fill every position; null holds the place of an argument not given. For
    // tools.translate, [null, "formal"] sets only styleNote, and ["en"] is refused for its length.
    if (args.size() != rules.size())
      throw std::invalid_argument(
          fmt::format("invalid length {}, expected {} elements", args.size(), rules.size()));
    for (size_t i = 0; i < rules.size(); ++i) take(rules[i], args[i]);
    return out;
  }
  if (!args.is_object()) throw std::invalid_argument(std::string("invalid type: ") + args.type_name());
  for (const auto& [k, v] : args.items()) {
    const ArgRule* s = nullptr;
    for (const auto& c : rules)
      if (k == c.name) s = &c;
    // Names the accepted members in the message, or says that there are none when the rule list is
    // empty.
    if (!s) {
      std::string expected;
      for (const auto& c : rules) expected += (expected.empty() ? "`" : ", `") + std::string(c.name) + "`";
      throw std::invalid_argument("unknown field `" + k + "`" +
                                  (expected.empty() ? ", there are no fields" : ", expected " + expected));
    }
    take(*s, v);
  }
  return out;
}

// Turns the reader's description into a BAD_REQUEST for the client. Other exception types pass
// through unchanged.
std::map<std::string, json> args_or_fail(const json& args, const std::vector<ArgRule>& rules) {
  try {
    return args_read(args, rules);
  } catch (const std::invalid_argument& e) {
    fail("BAD_REQUEST", std::string("args 解析失败: ") + e.what());
  }
}

// Use it only for names declared as ArgType::text: args_read() has then proved the value a string,
// and get() cannot throw.
std::optional<std::string> text_arg(const std::map<std::string, json>& a, const char* name) {
  auto it = a.find(name);
  if (it == a.end()) return std::nullopt;
  return it->second.get<std::string>();
}

// ---- text tasks ----

bool has_han(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    const char32_t c = lint::decode_at(text, i, &len);
    if (lint::is_cjk_ideograph(c)) return true;
    // Moves on by at least one byte, since a reported length of zero would loop for ever.
    i += len ? len : 1;
  }
  return false;
}

// The detour through text turns the result into the plain json type that the answer holds, whose
// objects keep their keys sorted by name.
json outline_of(const std::string& text) { return json::parse(outline_json(markdown_outline(text)).dump()); }

// Checks the text, then picks the task by id. Arguments are read before anything is queued, so
// their errors reach the caller without a wait for a permit. Closures handed to the gate outlive
// this call and therefore capture by value; the service state is used only before returning.
Answer text_task(TaskRequest q, ServiceState& s) {
  input_check(q.text);
  // Taken before any wait for a permit, so the elapsed_ms of the lint, t2s and outline tasks
  // includes their time in the queue.
  const auto start = Clock::now();
  // A copy, because q is moved from below while the comparisons and the reply still need the id.
  const std::string id = q.task_id;
  // What a task has to report. A member left empty drops its key from the answer, except
  // elapsed_ms, which falls back to the time since start.
  struct Out {
    std::optional<std::string> text;
    std::optional<json> value;
    std::optional<std::string> outcome;
    std::optional<uint64_t> elapsed_ms, billable_chars;
    std::optional<UsageTotals> usage;
  };
  auto reply = [start, id](const char* kind, Out o) {
    nlohmann::ordered_json d;
    d["task_id"] = id;
    d["artifact_kind"] = kind;
    if (o.text) d["text"] = *o.text;
    if (o.value) d["json"] = *o.value;
    d["elapsed_ms"] = o.elapsed_ms.value_or(ms_since(start));
    if (o.billable_chars) d["billable_chars"] = *o.billable_chars;
    if (o.usage) {
      d["input_tokens"] = o.usage->input;
      d["output_tokens"] = o.usage->output;
      d["reasoning_tokens"] = o.usage->reasoning;
      d["usage_reported"] = o.usage->usage_reported;
    }
    if (o.outcome) d["outcome"] = *o.outcome;
    return success_response(d);
  };
  // Short form for the tasks that have no usage, billing or timing of their own to report.
  auto answer = [reply](const char* kind, std::optional<std::string> text, std::optional<json> value,
                        std::optional<std::string> outcome) {
    return reply(kind, Out{std::move(text), std::move(value), std::move(outcome), {}, {}, {}});
  };
  // Shared so that copying a closure copies a pointer and not the whole input text.
  auto q_shared = std::make_shared<TaskRequest>(std::move(q));
  if (id == "tools.lint") {
    auto a = args_or_fail(q_shared->args, {{"preset", ArgType::text}});
    // Stays 0 when the preset is absent or its name is not in the list. Listed names give their
    // position plus one, so "book" becomes 3; the list must keep the order of the lint::LintStyle
    // values it is cast to.
    int preset = 0;
    if (auto p = text_arg(a, "preset")) {
      const char* names[] = {"wechat", "blog", "book", "talk", "paper"};
      for (int i = 0; i < 5; ++i)
        if (*p == names[i]) preset = i + 1;
    }
    return AfterPermits{
        s.heavy.get(), 1, [q_shared, preset, answer] {
          return answer("text", lint::lint_fix_safe(q_shared->text, static_cast<lint::LintStyle>(preset)),
                        std::nullopt, std::nullopt);
        }};
  }
  if (id == "tools.t2s") {
    auto a = args_or_fail(q_shared->args, {{"variant", ArgType::text}});
    const std::string variant = text_arg(a, "variant").value_or("terms");
    if (variant != "terms" && variant != "glyph")
      fail("BAD_REQUEST", "variant 只接受 terms / glyph，收到 " + variant);
    std::function<std::string(const std::string&, bool)> t2s;
    {
      // The copy stays usable in the closure even if task_hooks_set() replaces the hooks while the
      // task waits.
      std::lock_guard lk(hooks_mu);
      t2s = hooks.t2s;
    }
    // Checked here because calling an empty std::function would throw bad_function_call inside the
    // queued work.
    if (!t2s) fail("INTERNAL_ERROR", "繁转简词典没有装载");
    return AfterPermits{s.heavy.get(), 1, [q_shared, t2s, terms = variant == "terms", answer] {
                          const std::string& in = q_shared->text;
                          // Text without a Han character comes back as it is and the converter is
                          // not called.
                          if (!has_han(in)) return answer("text", in, std::nullopt, "not_chinese");
                          std::string out = t2s(in, terms);
                          // The outcome tells a client whether the conversion did anything, so it
                          // need not compare the texts itself.
                          const bool same = out == in;
                          return answer("text", same ? in : std::move(out), std::nullopt,
                                        same ? "unchanged" : "converted");
                        }};
  }
  if (id == "tools.outline") {
    // Called only for its refusals: with no rules, null, {} and [] pass, and a named member or a
    // non-empty array is a BAD_REQUEST.
    args_or_fail(q_shared->args, {});
    return AfterPermits{s.heavy.get(), 1, [q_shared, answer] {
                          return answer("json", std::nullopt, outline_of(q_shared->text), std::nullopt);
                        }};
  }
  // The AI tasks wait on the network, not the processor: no permit.
  const std::string& text = q_shared->text;
  if (id == "tools.translate") {
    auto a = args_or_fail(q_shared->args, {{"target", ArgType::text}, {"styleNote", ArgType::text}});
    // Errors from the translation pass through with their own codes, whereas improve and summarize
    // below replace the code with one of theirs.
    TranslateOutcome r = service_translate(s, text, text_arg(a, "target"), text_arg(a, "styleNote"));
    return reply("text", Out{std::move(r.text), {}, {}, {}, {}, r.usage});
  }
  if (id == "tools.improve") {
    auto a = args_or_fail(
        q_shared->args,
        {{"prompt_template", ArgType::text}, {"template_key", ArgType::text}, {"json_mode", ArgType::flag}});
    // The count comes first because operator[] would insert a null for a missing name, and
    // get<bool>() throws on null.
    const bool json_mode = a.count("json_mode") && a["json_mode"].get<bool>();
    const auto began = Clock::now();
    aitext::TextResult r;
    try {
      r = aitext::improve_run(endpoint_caller(s.ai), text, text_arg(a, "template_key"),
                              text_arg(a, "prompt_template"), json_mode);
    } catch (const Error& e) {
      fail("IMPROVE_FAILED", e.message());
    }
    std::optional<UsageTotals> usage;
    // With a local engine the token counts are left out of the answer altogether, not reported as
    // zero.
    if (!s.local_engine) usage = r.usage;
    return reply("text", Out{std::move(r.text), {}, {}, ms_since(began), {}, usage});
  }
  if (id == "tools.summarize") {
    auto a = args_or_fail(
        q_shared->args,
        {{"depth", ArgType::text}, {"summary_type", ArgType::text}, {"prompt_template", ArgType::text}});
    SummaryOutcome r;
    try {
      r = summarize_text(endpoint_caller(s.ai), text, text_arg(a, "depth"), text_arg(a, "summary_type"),
                         text_arg(a, "prompt_template"));
    } catch (const Error& e) {
      fail("SUMMARIZE_FAILED", e.message());
    }
    std::optional<UsageTotals> usage;
    if (!s.local_engine) usage = r.usage;
    // Time and billable characters are the summary's own figures, so elapsed_ms here is not
    // measured from start.
    return reply("text", Out{std::move(r.text), {}, {}, r.elapsed_ms, r.billable_chars, usage});
  }
  // Reached only after input_check(), so an unknown id with an empty text is answered with the
  // complaint about the text.
  fail("UNKNOWN_TASK_ID", "task_id=" + id +
                              " 未识别（V1 支持: tools.lint / tools.t2s / tools.outline / tools.translate / "
                              "tools.improve / tools.summarize）");
}

// ---- binary tasks ----

struct Download {
  // A finished file held in memory, so it no longer depends on the temporary folder it was made
  // in.
  std::string bytes, name, content_type;
};

Response download_answer(Download d) {
  Response r{200, d.content_type, {}, std::move(d.bytes)};
  // The name is put between quotes without escaping, so it must contain neither quotes nor line
  // breaks; the callers here pass fixed names.
  r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + d.name + "\"");
  return r;
}

// Leaves an absent style alone but refuses one of nothing but whitespace, so a client omits the
// field to get the default. A style of exactly limit characters passes.
void style_limit(const std::optional<std::string>& style, size_t limit, const char* empty_message) {
  if (!style) return;
  if (trim_ws(*style).empty()) fail("BAD_REQUEST", empty_message);
  if (count_chars(*style) > limit) fail("STYLE_TOO_LONG", fmt::format("样式内容超过 {} 字符上限", limit));
}

// A private folder in the system's temporary directory, removed with the request.
platform::TempDir private_folder(const char* prefix, const char* message) {
  try {
    return platform::TempDir(fs::path{}, prefix);
  } catch (const std::exception& e) {
    fail("IO_ERROR", std::string(message) + e.what());
  }
}

void write_or_fail(const fs::path& p, const std::string& bytes, const char* message) {
  try {
    platform::write_replace(p, bytes);
  } catch (const std::exception& e) {
    fail("IO_ERROR", std::string(message) + e.what());
  }
}

// Runs this same program as a child process to make the PDF. The two sides meet only through fixed
// file names in the private folder and the exit code, and the folder is removed on return as well
// as on a throw.
std::string pdf_compile(const std::string& text, const Md2PdfArgs& a) {
  platform::TempDir dir = private_folder("varo-iso-", "tmpdir 创建失败: ");
  write_or_fail(dir.path() / "input.md", text, "写 md 失败: ");
  if (a.style) write_or_fail(dir.path() / "style.typ", *a.style, "写 style 失败: ");
  write_or_fail(dir.path() / "stderr.log", "", "创建 stderr 文件失败: ");
  const fs::path exe = platform::current_exe();
  if (exe.empty()) fail("INTERNAL", "current_exe 失败: 找不到本程序");
  std::vector<std::string> argv = md2pdf_child_args(a, dir.path().string());
  argv.insert(argv.begin(), exe.string());
  platform::SpawnOptions o;
  o.env["ORAV_NO_AUTO_UPDATE"] = "1";
  o.stderr_path = (dir.path() / "stderr.log").string();
  // Keeps the server's open descriptors, client connections among them, from being held open by
  // the child.
  o.close_other_fds = true;
  int pid = 0;
  try {
    pid = platform::spawn_detached(argv, o);
  } catch (const std::exception& e) {
    fail("INTERNAL", std::string("spawn md2pdf 子进程失败: ") + e.what());
  }
  platform::Clock& clock = platform::system_clock();
  // Measured on the steady clock, so setting the system time neither cuts a compilation short nor
  // prolongs it.
  const auto deadline = clock.steady_now() + kPdfCompileLimit;
  std::optional<platform::ChildExit> end;
  // An empty result means the child is still running. The exit is asked for before the deadline is
  // checked, so a child that finished during the last sleep still counts as finished.
  while (!(end = platform::child_try_wait(pid))) {
    if (clock.steady_now() >= deadline) {
      platform::kill_process(pid);
      // Collects the killed child, so that no zombie remains and it has ended before fail()
      // unwinds and the folder is deleted.
      platform::child_wait(pid);
      fail("COMPILE_TIMEOUT", fmt::format("PDF 编译超时（{}s）已中止", kPdfCompileLimit.count()));
    }
    // The poll interval adds up to about 25 ms to a compilation, in exchange for not spinning on
    // the processor.
    clock.sleep_for(std::chrono::milliseconds(25));
  }
  if (end->code != 0) {
    std::string detail;
    try {
      std::string log(trim_ws(platform::read_file(dir.path() / "stderr.log")));
      // Only the beginning of the log goes into the message, which bounds the answer's size
      // however much the child wrote.
      if (!log.empty()) detail = "：" + utf8_prefix(log, 1500);
    } catch (const std::exception&) {
      // An unreadable log leaves the message without its detail.
    }
    fail("COMPILE_FAILED", fmt::format("md2pdf 编译失败（子进程退出码 {}）{}", end->code, detail));
  }
  std::string pdf;
  try {
    pdf = platform::read_file(dir.path() / "out.pdf");
  } catch (const std::exception& e) {
    fail("INTERNAL", std::string("读 PDF 失败: ") + e.what());
  }
  // An exit code of 0 is not enough: an empty file would otherwise reach the client as a
  // successful download.
  if (pdf.empty()) fail("INTERNAL", "md2pdf 子进程产出为空");
  return pdf;
}

// Converts inside this process, with no child and no time limit, unlike pdf_compile(). The step
// text opens the error message, so the client learns which conversion failed.
std::string export_in_process(exporting::ExportMode mode, const std::string& text, const char* ext,
                              const exporting::ExportOptions& options, const char* step) {
  platform::TempDir dir = private_folder("varo-run-", "临时目录创建失败: ");
  const fs::path input = dir.path() / "input.md";
  write_or_fail(input, text, "tmpfile 写失败: ");
  fs::path output = input;
  // Puts the result beside the input: "html" turns input.md into input.html. An ext of "md" would
  // make both the same file.
  output.replace_extension(ext);
  try {
    exporting::export_markdown(mode, input, output, options);
    // The bytes are read before dir is destroyed, which deletes the output along with its folder.
    return platform::read_file(output);
  } catch (const Error& e) {
    fail("COMPILE_FAILED", std::string(step) + " 失败: " + e.message());
  } catch (const std::exception& e) {
    fail("COMPILE_FAILED", std::string(step) + " 失败: " + e.what());
  }
}

}  // namespace

// Replaces the whole set, so a hook missing from h is cleared. Tasks that have already copied a
// hook finish with the old one.
void task_hooks_set(TaskHooks h) {
  std::lock_guard lk(hooks_mu);
  hooks = std::move(h);
}

// Returns a copy, which the caller can use without the lock.
TaskHooks task_hooks() {
  std::lock_guard lk(hooks_mu);
  return hooks;
}

// Builds the child's arguments without the program path, which pdf_compile() puts in front. The
// names input.md, style.typ and out.pdf must match the files that function writes and reads. Each
// value is an element of its own, so spaces in it need no quoting.
std::vector<std::string> md2pdf_child_args(const Md2PdfArgs& a, const std::string& folder) {
  const fs::path dir(folder);
  std::vector<std::string> v = {"tools", "md2pdf", (dir / "input.md").string(), "--no-style-assets"};
  if (a.style) v.insert(v.end(), {"--style", (dir / "style.typ").string()});
  // Has three states: absent adds neither flag and leaves the choice to the child, while true and
  // false each name theirs.
  if (a.toc) v.push_back(*a.toc ? "--toc" : "--no-toc");
  // Any other value of notes adds nothing and drops notes_group with it. With "endnote", a group
  // of 1 or 2 is passed on, and a group of 3 leaves just the notes flag.
  if (a.notes == "endnote") {
    v.insert(v.end(), {"--notes", "endnote"});
    if (a.notes_group == 1 || a.notes_group == 2)
      v.insert(v.end(), {"--notes-group", std::to_string(*a.notes_group)});
  }
  if (a.toc_exclude) v.insert(v.end(), {"--toc-exclude", *a.toc_exclude});
  if (a.bleed) v.insert(v.end(), {"--bleed", *a.bleed});
  if (a.pdf_standard) v.insert(v.end(), {"--pdf-standard", *a.pdf_standard});
  // Adds the flag on false only; true has no flag of its own.
  if (a.figure_caption == false) v.push_back("--no-figure-caption");
  v.insert(v.end(), {"-o", (dir / "out.pdf").string()});
  return v;
}

// A body of the wrong shape comes back as a response, while errors in the values leave text_task()
// as exceptions.
Answer tasks_run_route(const json& body, const Request&, ServiceState& s) {
  TaskRequest q;
  if (auto refused = task_request_read(body, q)) return std::move(*refused);
  return text_task(std::move(q), s);
}

Answer tasks_run_binary_route(const json& body, const Request&, ServiceState& s) {
  // Shared with the work closure, which runs after this function has returned.
  auto q = std::make_shared<TaskRequest>();
  if (auto refused = task_request_read(body, *q)) return std::move(*refused);
  // Bad inputs are refused before the wait for a permit.
  input_check(q->text);
  const std::string& id = q->task_id;
  // Each branch checks its arguments now and stores only the conversion here, so a refused style
  // never takes up a permit.
  std::function<Download()> work;
  if (id == "tools.md2pdf") {
    auto a = args_or_fail(q->args, {{"style", ArgType::text},
                                    {"toc", ArgType::flag},
                                    {"notes", ArgType::text},
                                    {"notes_group", ArgType::small},
                                    {"toc_exclude", ArgType::text},
                                    {"bleed", ArgType::text},
                                    {"pdf_standard", ArgType::text},
                                    {"figure_caption", ArgType::flag}});
    Md2PdfArgs p;
    p.style = text_arg(a, "style");
    p.notes = text_arg(a, "notes");
    p.toc_exclude = text_arg(a, "toc_exclude");
    p.bleed = text_arg(a, "bleed");
    p.pdf_standard = text_arg(a, "pdf_standard");
    if (a.count("toc")) p.toc = a["toc"].get<bool>();
    if (a.count("figure_caption")) p.figure_caption = a["figure_caption"].get<bool>();
    // The cast loses nothing, because ArgType::small has already limited the value to 255. Values
    // other than 1 and 2 are accepted here and left out later by md2pdf_child_args().
    if (a.count("notes_group")) p.notes_group = static_cast<uint8_t>(a["notes_group"].get<uint64_t>());
    style_limit(p.style, 50000, "样式内容不能为空（省略该字段走默认排版）");
    work = [q, p] { return Download{pdf_compile(q->text, p), "output.pdf", "application/pdf"}; };
  } else if (id == "tools.md2html" || id == "tools.md2epub") {
    auto a = args_or_fail(q->args, {{"style", ArgType::text}});
    exporting::ExportOptions o;
    o.server_export = true;
    // The same `style` argument is CSS for these two tasks, but the content of style.typ for
    // tools.md2pdf.
    o.css = text_arg(a, "style");
    style_limit(o.css, 50000, "样式内容不能为空（省略该字段走默认样式）");
    if (id == "tools.md2html")
      work = [q, o] {
        return Download{export_in_process(exporting::ExportMode::Html, q->text, "html", o, "md2html 渲染"),
                        "output.html", "text/html; charset=utf-8"};
      };
    else
      work = [q, o] {
        return Download{export_in_process(exporting::ExportMode::Epub, q->text, "epub", o, "md2epub 打包"),
                        "output.epub", "application/epub+zip"};
      };
  } else if (id == "tools.md2wechat") {
    auto a = args_or_fail(q->args, {{"style", ArgType::text}});
    exporting::ExportOptions o;
    o.server_export = true;
    if (auto style = text_arg(a, "style")) {
      if (trim_ws(*style).empty()) fail("BAD_REQUEST", "样式不能为空（省略该字段走默认主题）");
      if (count_chars(*style) > 4096) fail("STYLE_TOO_LONG", "样式内容超过 4096 字符上限");
      try {
        // Parsed here and not in the work closure, so a malformed style is a BAD_REQUEST at once
        // and not a COMPILE_FAILED after the wait.
        o.wechat = exporting::wechat_style_from_config(*style);
      } catch (const Error& e) {
        fail("BAD_REQUEST", e.message());
      }
    }
    work = [q, o] {
      return Download{export_in_process(exporting::ExportMode::Wechat, q->text, "html", o, "md2wechat 渲染"),
                      "output-wechat.html", "text/html; charset=utf-8"};
    };
  } else if (id == "tools.md2docx") {
    exporting::ExportOptions o;
    o.server_export = true;
    work = [q, o] {
      return Download{export_in_process(exporting::ExportMode::Docx, q->text, "docx", o, "md2docx 编译"),
                      "output.docx",
                      "application/vnd.openxmlformats-officedocument.wordprocessingml.document"};
    };
  } else {
    fail("UNKNOWN_TASK_ID", "task_id=" + id +
                                " 未识别 binary task（支持: tools.md2pdf / tools.md2html / tools.md2epub / "
                                "tools.md2wechat / tools.md2docx）");
  }
  // Draws on the same gate as the lint, t2s and outline tasks, so file conversions and text work
  // share one budget of permits. Errors thrown by work() arise only here, once the permit has been
  // granted.
  return AfterPermits{s.heavy.get(), 1, [work] { return download_answer(work()); }};
}

}  // namespace varo::serve
