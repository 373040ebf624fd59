/*
 * Translates, improves or summarizes Markdown files with a language model, either file by file
 * from the tools commands or as a batch with a resume ledger. Both ways resolve the options first,
 * because the product tag they yield names the output files, then gather inputs, pick the local or
 * cloud engine, quote the cost and hand the remaining files to a worker pool. Each worker writes
 * one product and keeps a job record; cloud work also uses a call journal, so that a rerun can
 * reuse paid answers. Workers share one run context, whose mutex and atomics guard what they
 * change together.
 */
#include "cli/tools/ai_text_run.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/commands/tasks_command.h"
#include "cli/convert/metered_confirm.h"
#include "cli/dispatch/quotes.h"
#include "cli/grammar/help.h"
#include "cli/run/run_args.h"
#include "cli/tools/web_presets.h"
#include "core/account/cloud.h"
#include "core/ai/job_context.h"
#include "core/ai/journal.h"
#include "core/ai/llm.h"
#include "core/aitext/batch_plan.h"
#include "core/aitext/prompts.h"
#include "core/aitext/runs.h"
#include "core/aitext/text_units.h"
#include "core/cloud/http_client.h"
#include "core/engine/abilities.h"
#include "core/engine/policy.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/export/cli_text.h"
#include "core/fs/folder_scan.h"
#include "core/fs/safe_files.h"
#include "core/input/input_kind.h"
#include "core/landing/folders.h"
#include "core/paths/paths.h"
#include "core/prefs/pref_store.h"
#include "core/tasks/batch_ledger.h"
#include "core/tasks/job_ids.h"
#include "core/tasks/job_record.h"
#include "core/tasks/resume.h"
#include "core/text/utf8.h"
#include "core/work/events.h"
#include "libs/platform/clock.h"
#include "libs/platform/env.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
namespace at = varo::aitext;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The values index the table in info_of, so a new kind needs a row at the same position as well as
// a case in the switches below.
enum class Kind : uint8_t { Translate, Improve, Summarize };

// What differs between the three kinds outside their options. The task id goes into quotes and the
// engine choice; the tool name goes into signatures, job records and preset lookups.
struct KindInfo {
  const char* task_id;
  const char* label;
  const char* tool;
  const char* result_kind;
  Purpose purpose;
};

const KindInfo& info_of(Kind k) {
  static const KindInfo t[] = {
      {"tools.translate", "翻译", "translate", "translation", Purpose::Translate},
      {"tools.improve", "AI 优化", "improve", "improved", Purpose::Improve},
      {"tools.summarize", "AI 摘要", "summarize", "summary", Purpose::Summarize},
  };
  // The enum value is used directly as the row number, so the rows must stay in the order of Kind.
  return t[static_cast<int>(k)];
}

constexpr const char* kImproveBuiltins =
    "writing_master / subtitle_to_article / subtitle_polish / meeting_notes / ai_flavor_check";
constexpr const char* kSummaryBuiltins =
    "summarize_general_concise / summarize_general_detailed / summarize_academic_concise / "
    "summarize_academic_detailed";
// Counted in UTF-16 units, not bytes. A summary text of exactly 200000 units still gets a quote;
// one of 200001 is reported as too large.
constexpr uint64_t kPartMax = 200000;

// The resolved options of one run.
struct RunOptions {
  Kind kind = Kind::Translate;
  std::string target;
  // Translation only: the text of the extra requirement, already looked up if the user gave a
  // preset's name.
  std::optional<std::string> style;
  std::vector<at::GlossaryTerm> glossary;
  std::optional<std::string> key;              // improve template / summary prompt name
  std::optional<std::string> inline_template;  // improve template text
  bool json_mode = false;
  std::optional<std::string> type, depth;  // summarize
  std::optional<std::string> prompt_text;  // summarize prompt text
  // Part of every product's file name, so it also decides which existing file counts as this
  // input's earlier result.
  std::string tag;
  bool tag_none = false;  // improve without a key: "improved" stands in
  // Set when the prompt text came from a saved preset, on this computer or the web, and not from a
  // built-in. The engine choice takes it into account.
  bool custom_template = false;
};

// Turns the options into the text that argv_sig and content_sig hash. Changing its wording changes
// the signature of every job and the name of every call journal, so answers paid for earlier would
// no longer be found.
std::string options_text(const RunOptions& s) {
  switch (s.kind) {
    case Kind::Translate:
      return fmt::format("target={} style={}", s.target, at::debug_optional(s.style));
    case Kind::Improve:
      // An inline template is written out in full, so editing a saved template gives a new
      // signature even when its name stays the same.
      return s.inline_template ? fmt::format("template=inline:{} json={}", *s.inline_template, s.json_mode)
                               : fmt::format("template=key:{} json={}", s.key.value_or(""), s.json_mode);
    case Kind::Summarize:
      // The prompt appears by its key only. For a saved prompt resolve_options builds that key
      // from the name and the content, so it stands for the text too.
      return fmt::format("type={} depth={} prompt={}", at::debug_optional(s.type),
                         at::debug_optional(s.depth), at::debug_optional(s.key));
  }
  return {};
}

// Compares the extension without its dot and in lower case: "Notes.MD" gives ".MD", then "MD",
// then "md", and passes. Plain txt files pass as well. The unsigned char parameter matters, since
// tolower is undefined for negative values.
bool markdown_ext(const fs::path& p) {
  std::string e = p.extension().string();
  if (e.empty()) return false;
  e = e.substr(1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return e == "md" || e == "txt" || e == "mdx" || e == "markdown";
}

// A preset saved earlier on the web, by its archive id.
std::string fetch_archived_preset(const std::string& tool, const std::string& slot, const std::string& id) {
  const CloudCredentials creds =
      cloud_login_required("用 `@<id>` 引用网页版存的自定义预设，需要先登录：varo auth login");
  const CloudHttpClient client =
      cloud_http_client_builder(creds.base).connect_timeout(seconds(10)).timeout(seconds(30)).build();
  const json body = {{"tool", tool}, {"slot", slot}, {"id", id}};
  HttpResult r = client.send("POST", creds.base + "/v1/me/profiles/resolve",
                             {{"Content-Type", "application/json"}, {"x-api-key", creds.token}}, body.dump());
  // No reply at all means the request failed on the way, so there is no status to look at yet.
  if (!r.reply) throw Error(r.failure.text).wrap("请求自定义预设失败");
  const int status = r.reply->status;
  // Handled ahead of the general status check so that a mistyped id gets a message about the id
  // and not a bare HTTP code.
  if (status == 404) throw Error(fmt::format("未找到存档预设 @{}（确认 id 正确且属于你）", id));
  if (status < 200 || status > 299) {
    if (auto e = auth_status_error(status, r.reply->body)) throw *e;
    throw Error(fmt::format("解析存档预设失败（HTTP {}）：{}", status, r.reply->body));
  }
  // Parsing with exceptions turned off: a malformed body comes back as a discarded value, which
  // the next line turns into an error of its own.
  const json j = json::parse(r.reply->body, nullptr, false);
  if (j.is_discarded()) throw Error("解析存档预设响应失败");
  std::string content;
  if (j.is_object() && j.contains("data") && j["data"].is_object() && j["data"].contains("content") &&
      j["data"]["content"].is_string())
    content = j["data"]["content"].get<std::string>();
  // Covers a missing field, a field of another type and blank text alike, so callers get a prompt
  // with something in it or an exception.
  if (trim_ws(content).empty()) throw Error(fmt::format("存档预设 @{} 内容为空", id));
  return content;
}

// ---- glossary ----

std::vector<at::GlossaryTerm> glossary_load(const std::string& path, const std::string& target) {
  std::string text;
  try {
    text = platform::read_file(exporting::expand_tilde(path));
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap("读不了术语表 " + path);
  }
  if (!is_valid_utf8(text)) throw Error("术语表不是 UTF-8 文本：" + path);
  // Translations are stored under the target's language code; a target that has no known code is
  // used as it was written.
  const std::string lang = at::language_code(target).value_or(target);
  std::vector<at::GlossaryTerm> out;
  for (auto& l : glossary_lines_parse(text)) {
    at::GlossaryTerm g;
    g.term = l.term;
    // A line with a term alone means the term is to be left untranslated, which is a different
    // thing from a term with an empty translation.
    if (l.translation)
      g.translations = {{lang, *l.translation}};
    else
      g.no_translate = true;
    out.push_back(std::move(g));
  }
  return out;
}

// ---- prompts ----

[[noreturn]] void improve_prompt_missing(const DispatchEnv& env) {
  *env.err
      << "缺 --prompt：写一个内置模板名（writing_master / subtitle_to_article / subtitle_polish / "
         "meeting_notes / ai_flavor_check）、你存在本机的 AI 优化提示词名（varo prefs list --kind improve "
         "查看），或以前在网页版存的模板（varo tools improve --prompt list 查看）；要新建，用 varo prefs new "
         "improve <名> --file <文件>\n";
  // The process ends on the next line without unwinding the stack, so the message is pushed out
  // first.
  env.err->flush();
  std::exit(1);
}

// Only builds the message; resolve_options throws it when an improve or summarize prompt was given
// as inline text and not by name.
std::string file_prompt_refusal(const char* kind_key, const char* kind_label, const char* tool,
                                const char* builtins) {
  return fmt::format(
      "--prompt 不能直接给文件或从管道读；先存成本机{}，再按名用：\n  varo prefs new {} <名> --file <文件>\n "
      " "
      "varo tools {} <文件.md> --prompt <名>\n  或用内置：{}",
      kind_label, kind_key, tool, builtins);
}

// The options as written, before they are resolved: from the tool's own
// arguments, or from `batch --translate` / `--improve`.
struct RawOptions {
  // Batch mode fills in only the prompt and the target, so the glossary, the JSON switch and the
  // argument pointer keep their defaults there.
  std::optional<std::string> prompt, target, glossary;
  bool json_mode = false;
  const CommandArgs* args = nullptr;  // summarize's switches
};

// Keeps a pointer to the arguments, not a copy, so they must outlive the result.
RawOptions raw_options_of(const CommandArgs& a) {
  return {a.get("prompt"), a.get("target"), a.get("glossary"), a.flag("json"), &a};
}

// Fills in the options for one kind. A prompt name is tried among the presets saved on this
// computer first, then the built-ins, then the web for improve and summarize, while an archive
// reference goes straight to the cloud. Doubts about the tag are put in the warning for the caller
// to print.
void resolve_options(RunOptions& s, const RawOptions& r, const DispatchEnv& env, std::string& warning) {
  auto prompt = r.prompt;
  // A number picks a web prompt by its place in `--prompt list`.
  if (s.kind != Kind::Translate) prompt = profile_ref_resolve(prompt, info_of(s.kind).tool);
  switch (s.kind) {
    case Kind::Translate: {
      // Chinese is the default target. The target must not be blank, as both the glossary's
      // language and the product tag are derived from it.
      s.target = r.target.value_or("中文");
      if (trim_ws(s.target).empty()) throw Error("--target 不能为空");
      if (prompt) {
        PresetRef v = parse_preset_ref(*prompt, env.in);
        // A name is a translation direction saved on this computer, else the
        // requirement itself.
        if (v.form == PresetRef::Form::Archive)
          s.style = fetch_archived_preset("translate", "prompt", v.text);
        else
          s.style = prefs::find_local_preset(prefs::PrefKind::Translate, v.text, *env.err).value_or(v.text);
      }
      // Loaded after the target is settled, because each translation is filed under the target's
      // language.
      if (auto g = r.glossary) s.glossary = glossary_load(*g, s.target);
      s.tag = at::translate_output_suffix(s.target);
      return;
    }
    case Kind::Improve: {
      // This call does not return, so the prompt can be dereferenced below.
      if (!prompt) improve_prompt_missing(env);
      PresetRef v = parse_preset_ref(*prompt, env.in);
      if (v.form == PresetRef::Form::Inline)
        throw Error(file_prompt_refusal("improve", " AI 优化提示词", "improve", kImproveBuiltins));
      s.json_mode = r.json_mode;
      if (v.form == PresetRef::Form::Archive) {
        // An archived template is used by its text; its key names it by id and content.
        s.inline_template = fetch_archived_preset("improve", "prompt", v.text);
        s.key = at::saved_template_key(v.text, *s.inline_template);
        s.custom_template = true;
      } else if (auto saved = prefs::find_local_preset(prefs::PrefKind::Improve, v.text, *env.err)) {
        // A template saved on this computer wins over a built-in of that name.
        s.inline_template = std::move(*saved);
        s.key = at::saved_template_key(v.text, *s.inline_template);
        s.custom_template = true;
      } else if (at::improve_builtin_template(v.text) ||
                 prefs::builtin_find(prefs::PrefKind::Improve, v.text)) {
        s.key = v.text;
      } else {
        // Neither saved here nor built in: a template saved on the web by that name.
        s.inline_template = web_preset_by_name(v.text, "improve", "prompt");
        s.key = at::saved_template_key(v.text, *s.inline_template);
        s.custom_template = true;
      }
      // The template is checked here, before any price is asked.
      at::improve_plan(s.key, s.inline_template, s.json_mode);
      {
        // Every branch above has set the key, which is what makes this dereference valid.
        auto tag = at::improve_product_tag(*s.key, s.json_mode, &warning);
        // Remembers that no real tag exists, although "improved" is used in file names. Batch mode
        // passes this difference on to the ledger's parameters.
        s.tag_none = !tag;
        s.tag = tag.value_or("improved");
      }
      return;
    }
    case Kind::Summarize: {
      // Empty arguments used when the caller passed none, so the switch lookups below need no null
      // check.
      static const CommandArgs kNone;
      const CommandArgs& a = r.args ? *r.args : kNone;
      // If both switches are given, simple wins over detail, and below academic wins over general.
      // With neither, the value stays unset, which the tag and the signature can tell apart from
      // an explicit choice.
      if (a.flag("simple"))
        s.depth = "simple";
      else if (a.flag("detail"))
        s.depth = "detail";
      if (a.flag("academic"))
        s.type = "academic";
      else if (a.flag("general"))
        s.type = "general";
      if (prompt) {
        PresetRef v = parse_preset_ref(*prompt, env.in);
        if (v.form == PresetRef::Form::Inline)
          throw Error(file_prompt_refusal("summarize", "摘要提示词", "summarize", kSummaryBuiltins));
        if (v.form == PresetRef::Form::Archive) {
          s.prompt_text = fetch_archived_preset("summarize", "prompt", v.text);
          s.key = at::saved_template_key(v.text, *s.prompt_text);
          s.custom_template = true;
        } else if (auto saved = prefs::find_local_preset(prefs::PrefKind::Summarize, v.text, *env.err)) {
          s.prompt_text = std::move(*saved);
          s.key = at::saved_template_key(v.text, *s.prompt_text);
          s.custom_template = true;
        } else {
          if (auto builtin = at::summarize_builtin_prompt(v.text)) {
            // A built-in keeps its plain name as key. A saved prompt gets a key made from name and
            // content, since its text can change under the same name.
            s.key = v.text;
            s.prompt_text = *builtin;
          } else {
            // Neither saved here nor built in: a prompt saved on the web by that name.
            s.prompt_text = web_preset_by_name(v.text, "summarize", "prompt");
            s.key = at::saved_template_key(v.text, *s.prompt_text);
            s.custom_template = true;
          }
        }
      }
      // Comes last because it needs the type, the depth and the key in their final form.
      s.tag = at::summary_product_tag(s.type, s.depth, s.key, &warning);
      return;
    }
  }
}

// Lists the prompts for one kind, those available offline ahead of those that need the network.
int prompt_list(Kind kind, const DispatchEnv& env) {
  std::ostream& out = *env.out;
  if (kind == Kind::Translate) {
    // Directions saved here, the built-in ones, then the web's; all are
    // referred to as `--prompt @<name or slug>`.
    local_presets_print(prefs::PrefKind::Translate, "--prompt", "@", out, *env.err);
    out << "\n内置翻译方向（离线可用，`--prompt @<名或 slug>`）：\n\n";
    for (const auto& b : prefs::prefs_builtins(prefs::PrefKind::Translate))
      out << fmt::format("  · {}  slug: {:<10} \x1b[2m— {}\x1b[0m\n", pad_display(b.name, 6), b.slug,
                         b.content.value_or(""));
    // Flushed before the web is asked, so that the offline entries are visible while the request
    // is still running.
    out.flush();
    cloud_presets_print_or_note("translate", "prompt", "翻译方向", out, *env.err);
    return 0;
  }
  {
    const char* label = kind == Kind::Improve ? "提示词模板" : "摘要提示词";
    out << "\n内置" << label << "（离线可用，`--prompt <名>`）：\n\n";
    if (kind == Kind::Improve) {
      const std::pair<const char*, const char*> rows[] = {
          {"writing_master", "错别字、语法与事实核查（纠错清单 + 修订全文）"},
          {"subtitle_to_article", "字幕 / 录音稿整理成文章"},
          {"meeting_notes", "会议纪要"},
          {"ai_flavor_check", "去 AI 味，改得口语、简洁"},
      };
      for (const auto& [n, d] : rows) out << fmt::format("  · {:<20} \x1b[2m— {}\x1b[0m\n", n, d);
    } else {
      const std::pair<const char*, const char*> rows[] = {
          {"summarize_general_concise", "普通文档，简版"},
          {"summarize_general_detailed", "普通文档，详版"},
          {"summarize_academic_concise", "学术论文，简版"},
          {"summarize_academic_detailed", "学术论文，详版"},
      };
      for (const auto& [n, d] : rows) out << fmt::format("  · {:<28} \x1b[2m— {}\x1b[0m\n", n, d);
    }
  }
  out.flush();
  // The built-ins above were listed, so a web listing that fails is a note.
  return preset_list(kind == Kind::Improve ? "improve" : "summarize", "prompt",
                     kind == Kind::Improve ? "提示词模板" : "摘要提示词", out, *env.err, 1);
}

// ---- inputs and plan ----

struct Collected {
  std::vector<std::string> inputs;
  // Inputs rejected so far. The engine check adds to it later, and any count above zero makes the
  // whole run end with an error.
  uint64_t dropped = 0;
};

// Sorts each path into usable or dropped and tells the user why. Folders are refused here, unlike
// in batch_collect, and an empty result is an error at once.
Collected collect(const std::vector<std::string>& raw, const KindInfo& k, std::ostream& err) {
  Collected c;
  for (const auto& text : rejoin_split_paths(raw)) {
    fs::path p = exporting::expand_tilde(text);
    // The overloads taking an error code do not throw, so a path that cannot be examined is
    // treated as missing and the others are still looked at.
    std::error_code ec;
    if (!fs::exists(p, ec)) {
      err << "⚠ 跳过不存在的路径: " << text << "\n";
      ++c.dropped;
    } else if (fs::is_directory(p, ec)) {
      err << "⚠ 跳过文件夹（请点名传入 Markdown 文件）: " << text << "\n";
      ++c.dropped;
    } else if (!markdown_ext(p)) {
      err << "⚠ 跳过（不是 Markdown 文件）: " << text << "\n";
      ++c.dropped;
    } else {
      c.inputs.push_back(p.string());
    }
  }
  if (c.inputs.empty())
    throw Error(fmt::format("{}：没有可处理的文件（{} 个输入未通过，原因见上方提示）", k.label, c.dropped));
  return c;
}

// An existing, non-empty product not older than its input is kept.
bool product_is_current(const fs::path& input, const fs::path& product) {
  std::error_code ec;
  auto psize = fs::file_size(product, ec);
  // A missing product and one of zero bytes are both treated as not done, so the input is worked
  // on again.
  if (ec || psize == 0) return false;
  auto pt = fs::last_write_time(product, ec);
  if (ec) return false;
  auto it = fs::last_write_time(input, ec);
  // If only the input's time is unreadable, the product is kept and not overwritten.
  if (ec) return true;
  // Equal times count as current: an input and a product both stamped 12:00:00 are skipped, while
  // an input one second newer is run again.
  return pt >= it;
}

json result_record(const std::string& input, const fs::path& output, const RunOptions& s, bool skipped) {
  json r = json::object();  // keys kept in ascending order
  r["input"] = input;
  r["output"] = output.string();
  r["kind"] = info_of(s.kind).result_kind;
  // The language reported is the product tag derived from the target, not the target as the user
  // typed it.
  if (s.kind == Kind::Translate) r["lang"] = s.tag;
  if (skipped) r["skipped"] = true;
  return r;
}

// One `estimate` line: an event with --progress ndjson, a plain line otherwise.
void estimate_line(json line, std::ostream& out) {
  if (events_mode() == EventMode::Ndjson) {
    emit_estimate_event(std::move(line));
    return;
  }
  // The type goes in first and the caller's fields are merged over it.
  json l = {{"type", "estimate"}};
  l.update(line);
  out << l.dump() << "\n";
}

// ---- quote ----

struct QuoteDoc {
  std::string input;
  // The fingerprint of task and text from quote_part_key. It is printed with an estimate and
  // compared when the user passes it back as a confirmed quote.
  std::string key;
  // Sizes of the separately priced pieces, in UTF-16 units; together they add up to the units
  // below.
  std::vector<uint64_t> parts;
  uint64_t units = 0;
};

struct QuoteSkip {
  std::string input;
  std::string reason, message;
  // Filled in only for the reason "too_large"; skip_warning leaves it out for the others.
  uint64_t units = 0;
};

// The size and the limit are added only where they explain the refusal.
json skip_warning(const QuoteSkip& s) {
  json w = {{"type", "warning"}, {"input", s.input}, {"reason", s.reason}, {"message", s.message}};
  if (s.reason == "too_large") {
    w["units"] = s.units;
    w["max"] = kPartMax;
  }
  return w;
}

// Guards the list below, which is shared by the whole process.
std::mutex g_accepted_mu;
std::vector<std::string> g_accepted;  // inputs whose charge the user accepted

// An input that is already in the list is not added again, so marking the same files twice does no
// harm.
void inputs_mark_accepted(const std::vector<std::string>& inputs) {
  std::lock_guard lk(g_accepted_mu);
  for (const auto& i : inputs)
    if (std::find(g_accepted.begin(), g_accepted.end(), i) == g_accepted.end()) g_accepted.push_back(i);
}

// Shows thousandths as a number with at most one decimal: 3000 gives "3", 1234 gives "1.2" and 0
// gives "0". A small amount such as 40 would round to "0.0" and is shown as "0.1", so that a
// charge is not presented as free.
std::string amount_text(uint64_t v) {
  if (v % 1000 == 0) return std::to_string(v / 1000);
  std::string s = fmt::format("{:.1f}", static_cast<double>(v) / 1000.0);
  return s == "0.0" ? "0.1" : s;
}

// Stop covers both a printed estimate and a declined question; the callers end with exit code 0 in
// either case.
enum class QuoteVerdict : uint8_t { Proceed, Stop };

// Callers fill this by position, so a field added or moved here has to be matched at both places
// that build it.
struct QuoteRequest {
  Kind kind;
  std::vector<std::string> inputs;
  bool local = false;
  // Used only in the question to the user, to mention files whose products were already there.
  uint64_t skipped = 0;
  std::string tag;
  bool estimate = false;
  bool yes = false;
};

// Prefers the server's own message and falls back to the bare status if the body is not JSON or
// lacks one. An authentication error keeps its type and merely gains the message, so failure
// handling can still recognize it.
Error quote_http_error(const KindInfo& k, int status, const std::string& body) {
  std::string detail = fmt::format("HTTP {}", status);
  json j = json::parse(body, nullptr, false);
  if (j.is_object() && j.contains("error") && j["error"].is_object() && j["error"].contains("message") &&
      j["error"]["message"].is_string())
    detail = j["error"]["message"].get<std::string>();
  std::string msg = fmt::format("{}：问价失败：{}（没有开始、什么都没扣）", k.label, detail);
  if (auto e = auth_status_error(status, body)) return e->with(msg);
  return Error(msg);
}

// Decides whether the work may start. Texts are read and fingerprinted first, then come quotes
// confirmed earlier, then the local engine, and only after those the cloud's price and the
// question to the user. Throwing means that nothing was started.
QuoteVerdict ai_quote_run(const QuoteRequest& q, const DispatchEnv& env) {
  const KindInfo& k = info_of(q.kind);
  std::ostream& err = *env.err;
  // Consent given in advance: no file is read, no price is asked and the list of accepted inputs
  // is left as it is.
  if (!q.estimate && q.yes) return QuoteVerdict::Proceed;
  std::vector<QuoteDoc> docs;
  std::vector<QuoteSkip> skips;
  for (const auto& in : q.inputs) {
    std::string text;
    try {
      text = platform::read_file(in);
    } catch (const std::system_error& e) {
      // Unreadable and empty files do not stop the quote. In a real run they stay in the work
      // list, and run_input reports them as failures.
      skips.push_back(
          {in, "unreadable", fmt::format("读不出内容（{}），不会处理、不扣额度", e.code().message())});
      continue;
    }
    if (trim_ws(text).empty()) {
      skips.push_back({in, "empty", "文件内容为空，不会处理、不扣额度"});
      continue;
    }
    QuoteDoc d;
    d.input = in;
    // Computed from the text exactly as read, so a change of a single byte makes an earlier quote
    // stop matching.
    d.key = quote_part_key(k.task_id, text);
    d.units = at::utf16_units(text);
    d.parts = quote_parts(d.units);
    docs.push_back(std::move(d));
  }
  // Takes a starting index because it is called twice: the second call prints only the skips added
  // since the first. Outside an estimate it prints nothing.
  auto report_skips = [&](size_t from) {
    if (!q.estimate) return;
    for (size_t i = from; i < skips.size(); ++i) *env.out << skip_warning(skips[i]).dump() << "\n";
  };
  // An empty result means there are documents left and the quote goes on. Otherwise an estimate
  // fails, since it has nothing to show.
  auto none_left = [&]() -> std::optional<QuoteVerdict> {
    if (!docs.empty()) return std::nullopt;
    if (q.estimate) throw Error(fmt::format("{}：没有能估价的文件（原因见上），什么都没做", k.label));
    return QuoteVerdict::Proceed;  // the run reports its inputs itself
  };
  report_skips(0);
  if (auto v = none_left()) return *v;
  auto product_of = [&](const std::string& in) { return output_path_with_tag(in, q.tag, "md").string(); };

  // Quotes the caller confirmed earlier (`--expect-quote 文件=报价`): the
  // work goes ahead without asking only when every document is still the
  // one that was priced.
  if (!q.estimate && expected_quotes_given()) {
    for (const auto& d : docs) {
      // Local work has one fixed quote, the same string the local estimate prints below, so a
      // confirmed local run has to hand back exactly that.
      const std::string want = q.local ? "t1:0:local-only" : d.key;
      const auto given = lookup_expected_quote(d.input);
      if (!given)
        throw Error(
            fmt::format("{}：{} 没有确认过的报价（--expect-quote），没有开始、什么都没扣", k.label, d.input));
      if (*given != want)
        throw Error(fmt::format("{}：{} 和确认时的报价对不上（文件改过了？先重新估价），没有开始、什么都没扣",
                                k.label, d.input));
    }
    // Reached only after every document has matched; the first missing or different quote throws
    // before anything is marked.
    inputs_mark_accepted(q.inputs);
    return QuoteVerdict::Proceed;
  }

  // The local engine costs nothing, so there is no price to fetch and no question to ask.
  if (q.local) {
    if (q.estimate) {
      for (const auto& d : docs)
        estimate_line({{"data", {{"predeductedChars", 0}}},
                       {"engine", "kestrel"},
                       {"input", d.input},
                       {"output", product_of(d.input)},
                       {"quote", "t1:0:local-only"},
                       {"text", "本机处理，不花点数"}},
                      *env.out);
      return QuoteVerdict::Stop;
    }
    inputs_mark_accepted(q.inputs);
    return QuoteVerdict::Proceed;
  }
  if (q.kind == Kind::Summarize) {
    // Remembers how many skips were already reported, so that the oversized files are announced
    // once without repeating the earlier ones.
    const size_t before = skips.size();
    std::vector<QuoteDoc> kept;
    for (auto& d : docs) {
      if (d.units > kPartMax)
        skips.push_back(
            {d.input, "too_large",
             fmt::format("这份 {} 字，超过云端单份 {} 字上限，不会处理、不扣额度", d.units, kPartMax),
             d.units});
      else
        kept.push_back(std::move(d));
    }
    docs = std::move(kept);
    report_skips(before);
    if (auto v = none_left()) return *v;
  }
  // Asked for only now, so a local run or one with confirmed quotes does not need a login at this
  // point.
  const CloudCredentials creds = cloud_login_required(
      fmt::format("{}要用云端 AI，需要先登录：varo auth login（或用 --engine local 交给本地引擎）", k.label));
  const CloudHttpClient client =
      cloud_http_client_builder(creds.base).connect_timeout(seconds(10)).timeout(seconds(30)).build();
  // The parts of all documents lie one after another in flat, and counts says how many belong to
  // each. The amounts and points are appended in the same order, which is what lets the prices be
  // split up again later.
  std::vector<uint64_t> flat, counts, amounts, points;
  bool have_points = true;
  for (const auto& d : docs) {
    counts.push_back(d.parts.size());
    flat.insert(flat.end(), d.parts.begin(), d.parts.end());
  }
  // At most 1000 parts go into one request; 2300 parts take three requests of 1000, 1000 and 300.
  for (size_t from = 0; from < flat.size(); from += 1000) {
    const size_t n = std::min<size_t>(1000, flat.size() - from);
    json body = {{"task_id", k.task_id},
                 {"text_chars", std::vector<uint64_t>(flat.begin() + from, flat.begin() + from + n)}};
    HttpResult r =
        client.send("POST", creds.base + "/v1/tasks/estimate",
                    {{"Content-Type", "application/json"}, {"x-api-key", creds.token}}, body.dump());
    if (!r.reply)
      throw Error(r.failure.text).wrap(fmt::format("{}：问价失败（网络），没有开始、什么都没扣", k.label));
    if (r.reply->status < 200 || r.reply->status > 299)
      throw quote_http_error(k, r.reply->status, r.reply->body);
    // The reply must hold exactly one number for each part sent. Anything else would shift the
    // prices of all later documents, so it is refused.
    auto items = quote_reply_numbers(r.reply->body, n, "items");
    if (!items) throw Error(fmt::format("{}：问价结果格式不对，没有开始（什么都没扣）", k.label));
    amounts.insert(amounts.end(), items->begin(), items->end());
    json j = json::parse(r.reply->body, nullptr, false);
    const bool mc_given = j.is_object() && j.contains("data") && j["data"].is_object() &&
                          j["data"].contains("itemsMc") && !j["data"]["itemsMc"].is_null();
    // Points are optional in the reply. If even one request comes back without them, they are
    // dropped for the whole quote, because a partial list would no longer line up with the parts.
    if (!mc_given) {
      have_points = false;
    } else {
      auto mc = quote_reply_numbers(r.reply->body, n, "itemsMc");
      // Points that are present but malformed are an error, and not a reason to fall back to
      // characters.
      if (!mc) throw Error(fmt::format("{}：问价结果格式不对，没有开始（什么都没扣）", k.label));
      points.insert(points.end(), mc->begin(), mc->end());
    }
  }
  // Each reply was checked for overflow on its own, but the sum over several replies was not. Once
  // both lists pass here, the per-document sums and the totals below cannot wrap around.
  auto fits = [](const std::vector<uint64_t>& v) {
    uint64_t s = 0;
    for (uint64_t x : v)
      if (__builtin_add_overflow(s, x, &s)) return false;
    return true;
  };
  if (!fits(amounts) || (have_points && !fits(points)))
    throw Error(fmt::format("{}：问价结果格式不对，没有开始（什么都没扣）", k.label));
  // Goes from prices per part back to prices per document, in the order of docs.
  const auto doc_amounts = quote_split_sums(counts, amounts);
  const auto doc_points = have_points ? quote_split_sums(counts, points) : std::vector<uint64_t>{};
  if (q.estimate) {
    for (size_t i = 0; i < docs.size(); ++i) {
      json data = {{"predeductedChars", doc_amounts[i]}};
      std::optional<uint64_t> mc;
      if (have_points) {
        data["predeductedMc"] = doc_points[i];
        mc = doc_points[i];
      }
      json line = {{"data", data},
                   {"input", docs[i].input},
                   {"output", product_of(docs[i].input)},
                   {"quote", docs[i].key},
                   {"text", quote_cost_text(doc_amounts[i], mc)}};
      // Given only for a document that was split, so its absence means a single part.
      if (docs[i].parts.size() > 1) line["parts"] = docs[i].parts.size();
      estimate_line(std::move(line), *env.out);
    }
    return QuoteVerdict::Stop;
  }
  uint64_t total = 0, total_mc = 0;
  for (uint64_t a : doc_amounts) total += a;
  for (uint64_t p : doc_points) total_mc += p;
  // The question is written to the error stream, so that stream decides about colors and not
  // standard output.
  const bool colors = env.stderr_terminal;
  auto paint = [&](const char* code, const std::string& s) {
    return colors ? fmt::format("\x1b[{}m{}\x1b[0m", code, s) : s;
  };
  std::string verb = k.label;
  // The test of the first byte puts a space before a label that starts with an ASCII letter, as in
  // "即将 AI 优化", and none before a Chinese one, as in "即将翻译".
  std::string text =
      paint("33", "⚠") + " " +
      fmt::format(
          "即将{}{} {} 个文件{}：\n", (verb[0] & 0x80) ? "" : " ", verb, docs.size(),
          q.skipped ? fmt::format("（已跳过 {} 个已存在产物，--force 可强制）", q.skipped) : std::string());
  text +=
      "  " + quote_cost_text(total, have_points ? std::optional<uint64_t>(total_mc) : std::nullopt) + "\n";
  // Every document has at least one part, so more parts than documents means that at least one was
  // split.
  if (flat.size() > docs.size()) text += fmt::format("  共 {} 份，已交过的份不再扣\n", flat.size());
  // With no terminal to answer from, consent cannot be assumed. The price is still shown, then the
  // run ends with an error that asks for confirmation.
  if (!env.stdin_terminal) {
    err << text;
    err << "没有扣任何额度。\n";
    throw Error::of(convert::ConfirmationRequired{});
  }
  // The balance is a convenience: if it cannot be fetched, the question is asked without it.
  if (auto account = convert::account_figures_fetch(); account && account->points)
    text += "\n" + paint("2", "当前余额：") + "\n" + convert::points_balance_line(*account) + "\n";
  text += "\n继续？[Y/n] ";
  QuestionIo io;
  io.in = env.in;
  io.err = env.err;
  io.stdin_terminal = env.stdin_terminal;
  io.interactive = env.stdin_terminal;
  io.colors = colors;
  if (!convert::confirm_prompt(text, io)) {
    err << "没有扣任何额度。\n";
    return QuoteVerdict::Stop;
  }
  inputs_mark_accepted(q.inputs);
  return QuoteVerdict::Proceed;
}

// ---- one input ----

std::string argv_sig(const std::string& tool, const std::string& input, const std::string& opts) {
  // The fields are separated by NUL bytes, so that "ab" followed by "c" does not hash like "a"
  // followed by "bc".
  std::string bytes = tool;
  bytes.push_back('\0');
  bytes += input;
  bytes.push_back('\0');
  bytes += opts;
  bytes.push_back('\0');
  std::error_code ec;
  auto size = fs::file_size(input, ec);
  if (!ec) {
    // The size is added as eight bytes, lowest first: 258 becomes 02 01 and six zeros. A file
    // whose size cannot be read is signed without size and time, and no error is raised.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
    auto t = fs::last_write_time(input, ec);
    if (!ec) {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::file_clock::to_sys(t).time_since_epoch())
                    .count();
      // A time before 1970 is left out of the signature.
      if (ns >= 0) {
        // Sixteen bytes are written, which takes shifts of up to 120 bits. On a 64-bit value
        // shifts that wide would be undefined.
        unsigned __int128 v = static_cast<unsigned __int128>(ns);
        for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
      }
    }
  }
  return "sha256:" + library::sha256_hex(bytes);
}

// The work itself: the tool, its options and the text's digest. The call
// journal and the gateway's job are keyed by it, so that the same text run
// again from another place (a copy, a recipe's fresh work folder) finds the
// answers already paid for.
std::string content_sig(const std::string& tool, const std::string& text, const std::string& opts) {
  std::string bytes = tool;
  bytes.push_back('\0');
  // The text enters as its digest, and neither path nor time is included, which is how a copy
  // elsewhere gets the same signature.
  bytes += library::sha256_hex(text);
  bytes.push_back('\0');
  bytes += opts;
  // The prefix has seven characters; run_input relies on that length when it cuts the journal's
  // name out of this string.
  return "sha256:" + library::sha256_hex(bytes);
}

// Hashes the signature once more and reads the first 32 hex digits as 16 bytes, so "1f" becomes
// 31. The same signature gives the same bytes, which is how a rerun names the same job to the
// gateway.
std::array<uint8_t, 16> job_bytes(const std::string& sig) {
  const std::string h = library::sha256_hex(sig);
  std::array<uint8_t, 16> b{};
  for (size_t i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
  return b;
}

std::atomic<bool> g_job_warned{false};
// The exchange returns the previous value, so of several workers in trouble at once only the first
// prints. One message stands for the whole process.
void job_warn_once(std::ostream& err, const std::string& what) {
  if (!g_job_warned.exchange(true))
    err << "\x1b[33m⚠\x1b[0m 这次没记进作业表（" << what << "），不影响处理\n";
}

// The arguments a later `jobs resume` reruns this input with: "{id}.argv"
// in the jobs folder.
void saved_args_write(const fs::path& jobs, const std::string& id, const std::vector<std::string>& tpl,
                      const std::string& input) {
  std::error_code ec;
  const auto size = fs::file_size(input, ec);
  if (ec) throw Error(fmt::format("读不到 {} 的大小", input));
  const auto mtime = fs::last_write_time(input, ec);
  if (ec) throw Error(fmt::format("读不到 {} 的大小", input));
  const fs::path cwd = fs::current_path(ec);
  if (ec) throw Error("取不到当前目录");
  // The saved template holds the arguments without the input, so that each input of a run gets its
  // own complete command line.
  std::vector<std::string> args = tpl;
  // Ends the options, so that a file name starting with a dash is read as a path.
  args.push_back("--");
  args.push_back(input);
  nlohmann::ordered_json j;
  j["schema"] = 1;
  j["args"] = args;
  // The input may be a relative path, which means something only together with the folder it was
  // given in.
  j["cwd"] = cwd.string();
  // Size and time describe the input as it was when this job was set up.
  j["input_size"] = static_cast<uint64_t>(size);
  j["input_mtime_ms"] =
      std::chrono::duration_cast<milliseconds>(std::chrono::file_clock::to_sys(mtime).time_since_epoch())
          .count();
  try {
    write_atomic(jobs / (id + ".argv"), j.dump());
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap(fmt::format("写不进 {} 的续跑参数", (jobs / (id + ".argv")).string()));
  }
}

// Answers a stop request in its own file, replaced whole: a temporary
// sibling named after the process, then a rename.
void stop_reply_write(const fs::path& path, const json& value) {
  // Takes everything up to the last dot and adds the process number: "j1.cancel" in process 42
  // becomes "j1.cancel.42.tmp". Being in the same folder lets the rename replace the reply in one
  // step.
  std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  name = (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) +
         fmt::format("cancel.{}.tmp", platform::current_pid());
  const fs::path tmp = path.parent_path() / name;
  // Runs on the watcher thread, where an escaping exception would end the whole program. A reply
  // that cannot be written is therefore only logged, and the stop itself goes on.
  try {
    platform::write_replace(tmp, value.dump());
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
      fs::remove(tmp, ec);
      spdlog::warn("取消回执没写进 {}", path.string());
    }
  } catch (const std::exception& e) {
    spdlog::warn("取消回执没写进 {}：{}", path.string(), e.what());
  }
}

// Shared by all workers of one run. It holds references, so the options and the environment must
// outlive it; run_pool fills in the plain fields before the first worker starts, and workers only
// read them.
struct RunContext {
  RunContext(const RunOptions& s, const DispatchEnv& e) : opts(s), env(e) {}
  const RunOptions& opts;
  const DispatchEnv& env;
  bool local = false;
  std::string local_url;
  // Stays empty for the local engine, so it may be dereferenced only when local is false.
  std::optional<CloudCredentials> creds;
  bool machine = false;
  uint64_t total = 0;
  // Counts inputs that ended, whether well or badly, for the [3/10] style of progress. With a
  // single input it is not used.
  std::atomic<uint64_t> finished{0};
  std::mutex err_mu;
  // The batch mode's resume ledger: every finished input is recorded there.
  BatchLedger* ledger = nullptr;
};

// Writes the line and flushes it under the mutex, so that lines from parallel workers do not mix.
void say(RunContext& rc, const std::string& line) {
  std::lock_guard lk(rc.err_mu);
  *rc.env.err << line << std::flush;
}

// A rejected login can sit anywhere in the chain of causes. If one is found, the user gets the
// instruction to log in and not the technical chain.
std::string failure_text(const Error& e) {
  for (const auto& el : e.chain())
    if (el.type == typeid(CredentialRejected)) return "登录已过期，请先运行 `varo auth login` 后重试";
  return e.alternate();
}

// The work of one input; the product path, or the error.
fs::path run_input(RunContext& rc, const std::string& input) {
  const RunOptions& s = rc.opts;
  const KindInfo& k = info_of(s.kind);
  const fs::path product = output_path_with_tag(input, s.tag, "md");
  // The text is read and checked before any job is created, so an unreadable, empty or badly
  // encoded input leaves no job record behind.
  std::string text;
  try {
    text = platform::read_file(input);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap("无法读取文件: " + input);
  }
  if (trim_ws(text).empty()) throw Error("文件内容为空: " + input);
  if (!is_valid_utf8(text)) throw Error("不是 UTF-8 文本：" + input);
  if (rc.total == 1 && s.kind == Kind::Translate)
    say(rc, fmt::format("📝 翻译: {} → {}\n", input, product.string()));
  // The input as the work starts: a file changed meanwhile is not recorded as done.
  const std::optional<BatchLedger::Start> ledger_start =
      rc.ledger ? rc.ledger->stamp(input) : std::optional<BatchLedger::Start>();

  // The job record, named after the input and the options; the call journal
  // after the text itself, so that a rerun after a failure gets the answers
  // already paid for wherever the text lies now.
  const std::string sig = argv_sig(k.tool, input, options_text(s));
  const int64_t now_ms =
      std::chrono::duration_cast<milliseconds>(platform::system_clock().now().time_since_epoch()).count();
  std::optional<JobHandle> job;
  fs::path jobs;
  // The job record is a help and not a condition: if it cannot be created, the work goes on with
  // an empty job, which the later steps check for. The folder name may be set even so, and then
  // the journal can still be opened.
  try {
    jobs = jobs_dir();
    fs::create_directories(jobs);
    job.emplace(job_create(jobs, NewJob{k.tool, sig, {input}, std::nullopt}, now_ms));
  } catch (const std::exception& e) {
    job_warn_once(*rc.env.err, e.what());
  }
  if (job)
    if (auto tpl = resume_template_get()) try {
        saved_args_write(jobs, job->record.id, *tpl, input);
      } catch (const std::exception& e) {
        job_warn_once(*rc.env.err, e.what());
      }
  std::shared_ptr<AiJobContext> journal;
  const std::string work_sig = content_sig(k.tool, text, options_text(s));
  // Skips the seven characters of "sha256:" and takes the first 32 hex digits.
  const std::string journal_name = work_sig.substr(7, 32);
  // Only cloud calls are journaled, as only they are paid for.
  if (!rc.local && !jobs.empty()) {
    try {
      journal = ai_job_context_resume(jobs / "ai-calls", journal_name, job ? job->record.id : journal_name, 4,
                                      platform::system_clock());
    } catch (const Error& e) {
      // Without a journal a rerun may pay again for finished chunks: refuse
      // rather than risk it.
      throw e.with(fmt::format("{}：本机调用账开不了，没有开始", k.label));
    }
  }
  // Closes the job record, or does nothing if there is none. It does not itself guard against a
  // second call; the callers do that with the flags of the stop watch, under its mutex.
  auto finish = [&](JobState state, std::vector<std::string> outputs, std::optional<std::string> code) {
    if (!job) return;
    try {
      job_finish(*job, state, std::move(outputs), std::move(code),
                 std::chrono::duration_cast<milliseconds>(platform::system_clock().now().time_since_epoch())
                     .count());
    } catch (const std::exception& e) {
      job_warn_once(*rc.env.err, e.what());
    }
  };

  // The stop watch: `jobs cancel` asks through "{id}.cancel". The job is
  // closed once, by whichever of the work and the stop comes first; a stopped
  // job writes no product even when its last answer arrives afterwards.
  struct StopWatch {
    // Guards the two flags and also the job record, which the watcher, the progress callback and
    // the end of the work all want to write.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, stopped = false;
  } watch;
  std::thread watcher;
  if (job) {
    const fs::path request = job_cancel_path(jobs, job->record.id);
    // Everything captured by reference is declared earlier in this function, and watch_end below
    // joins the thread before any of it is destroyed.
    watcher = std::thread([&watch, &finish, &journal, request] {
      // The lock is given up only while waiting. The work therefore cannot write its product
      // between the moment a stop is noticed and the moment the job is closed.
      std::unique_lock lk(watch.mu);
      while (!watch.done) {
        std::error_code ec;
        if (fs::exists(request, ec)) {
          // Set before anything else, so that once the lock is free, a late answer or error finds
          // the job already stopped. The first reply confirms that the request was seen, and the
          // second replaces it when the job is closed.
          watch.stopped = true;
          stop_reply_write(request, json{{"seen", true}});
          if (journal) journal->stop().stop();
          finish(JobState::Cancelled, {}, std::string("stopped"));
          // Chat calls leave no cloud task behind to cancel.
          stop_reply_write(request, json{{"receipts", json::array()}});
          return;
        }
        // Waits up to half a second, but the end of the work wakes it early. A wakeup without
        // cause does no harm, because the loop simply checks again.
        watch.cv.wait_for(lk, milliseconds(500));
      }
    });
  }
  // Ends the watcher on every way out of the function, exceptions included. Destroying a thread
  // that was not joined would terminate the program.
  struct WatchEnd {
    StopWatch& w;
    std::thread& t;
    ~WatchEnd() {
      {
        // The lock is released before the join, because the watcher needs it to wake up and leave.
        std::lock_guard lk(w.mu);
        w.done = true;
      }
      w.cv.notify_all();
      if (t.joinable()) t.join();
    }
  } watch_end{watch, watcher};

  // The account's token is put in only for the gateway; a local engine gets nothing but its
  // address.
  LlmTarget target;
  if (rc.local) {
    target.base_url = rc.local_url;
  } else {
    target.base_url = rc.creds->base;
    target.credential = rc.creds->token;
    target.is_gateway = true;
    target.key_header = true;
    // Derived from the content signature and not from the job record, so a rerun of the same text
    // with the same options presents the same job.
    target.job = job_bytes(work_sig);
    target.purpose = k.purpose;
    target.job_context = journal;
  }
  at::ChatCaller call = [&](const at::ChatCall& c) {
    const LlmCallOptions o = at::chat_call_options(c);
    if (rc.local) return llm_chat(target, o, c.system, c.user, false);
    // Each call starts with a fresh budget, so what one chunk uses up is not charged to the next.
    LlmCallBudget budget;
    return llm_gateway_call(target, o, c.system, c.user, budget, std::nullopt);
  };
  at::ChunkProgress progress;
  if (!rc.machine)
    progress.started = [&](uint64_t i, uint64_t n) {
      // A text in one piece gets no such line. The index starts at zero, so the first of three
      // chunks is shown as 1/3.
      if (n > 1) say(rc, fmt::format("  {}：第 {}/{} 份\n", input, i + 1, n));
    };
  // Finished chunks go into the job record, so that `jobs show` tells how far
  // an input got; after a failed save no more saves are tried.
  bool chunk_saves = true;
  progress.done = [&](uint64_t i, uint64_t n) {
    // The watcher may be closing the same record, so the lock is taken first, and after a stop
    // nothing more is saved over the cancelled state.
    std::lock_guard lk(watch.mu);
    if (!job || watch.stopped || !chunk_saves) return;
    ChunkPlan& plan = job->record.chunks;
    // A plan with another unit or another total describes a different split, so its finished parts
    // are thrown away.
    if (plan.unit != "part" || plan.total != n) plan = ChunkPlan{std::string("part"), n, {}};
    // Keeps the list sorted and free of duplicates: with 0 and 2 done, 1 goes between them, and a
    // second 2 changes nothing.
    auto at_ = std::lower_bound(plan.done.begin(), plan.done.end(), i);
    if (at_ == plan.done.end() || *at_ != i) plan.done.insert(at_, i);
    try {
      job_record_save(*job);
    } catch (const std::exception& e) {
      chunk_saves = false;
      job_warn_once(*rc.env.err, e.what());
    }
  };
  try {
    at::TextResult r;
    switch (s.kind) {
      case Kind::Translate:
        r = at::translate_run(call, text, s.target, s.style, s.glossary, progress);
        break;
      case Kind::Improve:
        r = at::improve_run(call, text, s.key, s.inline_template, s.json_mode, progress);
        break;
      case Kind::Summarize:
        r = at::summarize_run(call, text,
                              at::summarize_prompt(s.prompt_text, s.type == "academic", s.depth == "detail"),
                              progress);
        break;
    }
    if (!r.text.empty() && r.text.back() != '\n') r.text += "\n";
    // Tested after the newline was added but with blanks trimmed, so an answer of mere white space
    // fails here and an older product is not overwritten with it.
    if (trim_ws(r.text).empty()) throw Error(fmt::format("{}没有得到任何内容，没有写出结果", k.label));
    {
      // Held from the check for a stop until the job is closed, so a stop arrives either before
      // the product is written or too late to matter.
      std::lock_guard lk(watch.mu);
      // Leaving this block by exception frees the lock, which the handler below then takes again.
      if (watch.stopped) throw Error::of(JobCancelled{});
      // The product appears whole or not at all.
      write_atomic(product, r.text);
      if (journal) {
        // Closed before its file is either noted for the recipe or removed.
        journal->journal().close();
        // Inside a recipe run the answers stay until the whole run has
        // succeeded: a later step that fails must not make a rerun pay for
        // this one again. The run removes the journals it was told of.
        const auto keep = platform::get_env(kKeepCallJournalEnv);
        // The journal is spared only if its path did get into the list. Otherwise nobody would
        // know to remove it later, so it is deleted here, now that the product exists.
        bool kept = false;
        if (keep && !keep->empty()) {
          std::ofstream list(*keep, std::ios::app);
          list << journal->journal().file().string() << "\n";
          kept = static_cast<bool>(list);
        }
        std::error_code ec;
        if (!kept) fs::remove(journal->journal().file(), ec);
      }
      finish(JobState::Succeeded, {product.string()}, std::nullopt);
      // Tells the watcher that the job is closed, so that a request arriving from now on is not
      // acted on.
      watch.done = true;
    }
    // Recorded only after the product is in place, with the stamp taken before the work began.
    if (rc.ledger) rc.ledger->record_done(ledger_start, at::path_normalize_lexical(product));
    if (rc.total == 1)
      say(rc, s.kind == Kind::Translate
                  ? fmt::format("✓ 翻译完成: {} ({} 字符)\n", product.string(), at::char_count(r.text))
                  : fmt::format("✓ {}\n", product.string()));
    else
      say(rc, fmt::format("  ✅ [{}/{}] {}\n", ++rc.finished, rc.total, fs::path(input).filename().string()));
    if (rc.machine) emit_result_event(result_record(input, product, s, false));
    return product;
  } catch (const Error& e) {
    // After a stop, whatever error comes out of the aborted work is reported as a cancellation.
    // The watcher has already closed the job, so it must not be closed again as failed.
    std::lock_guard lk(watch.mu);
    if (watch.stopped) throw Error::of(JobCancelled{});
    finish(JobState::Failed, {}, error_code_of(e).value_or("failed"));
    watch.done = true;
    // Passed on to run_pool, which counts and prints the failure.
    throw;
  }
}

// `uncounted`: the unprocessed inputs no event line counted (with
// --progress ndjson the result and error lines count themselves).
int run_outcome(uint64_t failures, uint64_t total, uint64_t unprocessed, const std::string& verb,
                uint64_t uncounted) {
  // Adds up the run and turns trouble into an exception; zero is returned only if nothing failed
  // and nothing was left out. With 5 files run, 2 failed and 1 dropped, the plain mode counts 3 as
  // fine and 3 as failed.
  Totals t{};
  if (events_mode() == EventMode::Ndjson) {
    t[static_cast<size_t>(Outcome::Failed)] = uncounted;
  } else {
    t[static_cast<size_t>(Outcome::Ok)] = total >= failures ? total - failures : 0;
    t[static_cast<size_t>(Outcome::Failed)] = failures + unprocessed;
  }
  // Done before any throw, so the totals are right for a failed run too.
  summary_totals_add(t);
  std::string note = unprocessed > 0 ? fmt::format("{} 个输入未处理（原因见上方提示）", unprocessed) : "";
  if (failures > 0)
    throw Error(fmt::format("{}/{} 个文件{}失败", failures, total, verb) +
                (note.empty() ? "" : "；另有" + note));
  if (!note.empty()) throw Error(note);
  return 0;
}

// Where the work of a run goes (local engine or cloud), with its notice.
engine::EngineDecision engine_decide(const Cli& cli, const RunOptions& opts, std::ostream& err) {
  // Translates the command line's choice; without one, the engine policy decides from the task and
  // from whether the prompt is a custom one.
  const engine::Choice choice = cli.engine == EngineChoice::Local   ? engine::Choice::Local
                                : cli.engine == EngineChoice::Cloud ? engine::Choice::Cloud
                                                                    : engine::Choice::None;
  const engine::EngineDecision decision =
      engine::engine_for_ability(info_of(opts.kind).task_id, choice, opts.custom_template);
  if (decision.notice) err << "\x1b[2m" << *decision.notice << "\x1b[0m\n";
  return decision;
}

// The inputs that may go where the work runs; the others are reported and
// counted as dropped.
std::vector<std::string> engine_allowed(const engine::EngineDecision& decision,
                                        const std::vector<std::string>& inputs, uint64_t& dropped,
                                        std::ostream& err) {
  std::vector<std::string> allowed;
  for (const auto& in : inputs) {
    // Each input is checked on its own, so one that may not leave for this engine does not hold
    // back the others.
    std::optional<Error> refusal =
        decision.local() ? engine::local_engine_egress_check(engine::Target::Generation, decision.url, {in})
                         : engine::cloud_allowed_check(engine::Purpose::CloudGeneration, {in});
    if (refusal) {
      err << "\x1b[31m✗\x1b[0m " << in << "：" << refusal->alternate() << "\n";
      emit_error_for(in, *refusal);
      ++dropped;
    } else {
      allowed.push_back(in);
    }
  }
  return allowed;
}

// The worker pool over the final work list: at most the workers option (4
// by default, never more than 8) inputs at a time; a failed input does not
// stop the others.
int run_pool(const RunOptions& opts, const std::vector<std::string>& work,
             const engine::EngineDecision& decision, const Cli& cli, const DispatchEnv& env, bool machine,
             uint64_t dropped, uint64_t collect_dropped, BatchLedger* ledger) {
  const KindInfo& k = info_of(opts.kind);
  std::ostream& err = *env.err;
  RunContext rc(opts, env);
  rc.local = decision.local();
  rc.local_url = decision.url;
  rc.machine = machine;
  rc.total = work.size();
  rc.ledger = ledger;
  // The login is checked once before any worker starts, so that a missing one fails the run and
  // not every file in turn.
  if (!rc.local)
    rc.creds = cloud_login_required(fmt::format(
        "{}要用云端 AI，需要先登录：varo auth login（或用 --engine local 交给本地引擎）", k.label));
  // The smallest of three numbers: 3 files get 3 workers, 10 files without the option get 4, and
  // 10 files with 20 requested get 8. A workers option of zero counts as not given. The callers
  // make sure that the work list is not empty.
  const uint64_t workers = std::min<uint64_t>({work.size(), cli.workers ? cli.workers : 4, 8});
  if (work.size() > 1) err << fmt::format("\n📝 {} {} 个文件（{} 路并发）\n", k.label, work.size(), workers);
  std::atomic<uint64_t> failures{0};
  at::run_parallel(work.size(), static_cast<uint32_t>(workers), [&](uint64_t i) {
    const std::string& in = work[i];
    CurrentInputScope scope(in);
    try {
      run_input(rc, in);
    } catch (const Error& e) {
      // The error stays inside this input's task, is counted, and decides the exit through
      // run_outcome once all inputs have ended.
      ++failures;
      const std::string why = failure_text(e);
      if (rc.total == 1)
        say(rc, fmt::format("❌ {}失败：{} — {}\n", k.label, in, why));
      else
        say(rc, fmt::format("  ❌ [{}/{}] {} — {}\n", ++rc.finished, rc.total,
                            fs::path(in).filename().string(), why));
      emit_error_for(in, e);
    }
  });
  return run_outcome(failures, work.size(), dropped, k.label, collect_dropped);
}

// The common body of the three tools. Its order matters: options give the tag, the tag finds
// existing products, and only files still to be done are priced and run.
int ai_text_tool(Cli& cli, const DispatchEnv& env, Kind kind) {
  const KindInfo& k = info_of(kind);
  auto& a = cli.command->args;
  std::ostream& err = *env.err;
  const bool estimate = a.flag("estimate") || cli.estimate;
  // Results as events are switched off for an estimate, which writes its own kind of lines.
  const bool machine = (a.flag("json") || cli.json || cli.progress == ProgressMode::Ndjson) && !estimate;
  // Handled before the checks for inputs, since listing the prompts needs no file.
  if (a.get("prompt") == "list") return prompt_list(kind, env);
  if (kind == Kind::Improve && !a.get("prompt")) improve_prompt_missing(env);
  if (a.all("inputs").empty()) {
    err << "用法: varo tools " << k.tool << " <文件.md>..."
        << (kind == Kind::Translate ? " [--target 语言]"
            : kind == Kind::Improve ? " --prompt <模板>"
                                    : " [--simple|--detail]")
        << "\n";
    return 1;
  }
  RunOptions opts;
  opts.kind = kind;
  std::string warning;
  resolve_options(opts, raw_options_of(a), env, warning);
  if (!warning.empty()) err << warning;
  if (cli.progress == ProgressMode::Ndjson && !summary_begun()) summary_begin();
  Collected c = collect(a.all("inputs"), k, err);
  // Taken before the engine check raises the count. Inputs refused there send an error event of
  // their own, so run_outcome must add only these earlier ones when events are on.
  const uint64_t collect_dropped = c.dropped;
  if (summary_begun()) summary_register_inputs(c.inputs);

  const engine::EngineDecision decision = engine_decide(cli, opts, err);
  std::vector<std::string> allowed = engine_allowed(decision, c.inputs, c.dropped, err);
  if (allowed.empty())
    throw Error(fmt::format("{}：没有可处理的文件（{} 个输入未通过，原因见上方提示）", k.label, c.dropped));

  // Inputs whose product is current are skipped.
  const bool force = a.flag("force");
  std::vector<std::string> work;
  uint64_t skipped = 0;
  for (const auto& in : allowed) {
    const fs::path product = output_path_with_tag(in, opts.tag, "md");
    // The force switch skips the comparison altogether, so an up-to-date product is made anew.
    if (!force && product_is_current(in, product)) {
      ++skipped;
      err << "\x1b[2m·\x1b[0m 已存在且未变更，跳过: " << product.string() << "（用 --force 强制覆盖）\n";
      if (machine) emit_result_event(result_record(in, product, opts, true));
      if (estimate) estimate_line({{"exists", true}, {"input", in}, {"output", product.string()}}, *env.out);
    } else {
      work.push_back(in);
    }
  }
  // With events on, the result lines sent above already count these inputs.
  if (skipped && events_mode() != EventMode::Ndjson) {
    Totals t{};
    t[static_cast<size_t>(Outcome::Resumed)] = skipped;
    summary_totals_add(t);
  }
  if (work.empty()) {
    err << "无可执行项（全部已存在；如需重跑加 --force）\n";
    // Finding nothing to run is a success only if no input was dropped; otherwise this call
    // throws.
    return run_outcome(0, 0, c.dropped, k.label, collect_dropped);
  }

  QuoteRequest q{kind, work, decision.local(), skipped, opts.tag, estimate, cli.yes};
  if (ai_quote_run(q, env) == QuoteVerdict::Stop) return 0;
  if (estimate) return 0;

  // No ledger is passed: the single tools judge by the products' times alone.
  return run_pool(opts, work, decision, cli, env, machine, c.dropped, collect_dropped, nullptr);
}

// ---- batch mode: `batch --translate` / `batch --improve` ----

// The grammar's error display for a refusal of the batch's inputs.
int batch_usage_error(const DispatchEnv& env, const std::string& message) {
  // Prints the usage of the batch command and returns exit code 2, as for a mistake on the command
  // line, where failures of the work itself throw.
  auto root = cli_command();
  std::vector<const grammar::CommandSpec*> path = {&root};
  if (const auto* s = root.find_subcommand("batch")) path.push_back(s);
  *env.err << "error: " << message << "\n\n" << render_usage(path) << "\n\n更多信息请用 '--help'。\n";
  return 2;
}

struct BatchInputs {
  std::vector<std::string> inputs;
  uint64_t dropped = 0;
};

// Files as given and the Markdown files of folders, each once; products of
// earlier runs found in folders are left out.
BatchInputs batch_collect(const std::vector<std::string>& raw, const Cli& cli, const std::string& own_tag,
                          std::ostream& err) {
  BatchInputs c;
  std::set<std::string> seen;
  // Giving a depth implies going into subfolders, even without the recursive switch.
  const bool deep = cli.recursive || cli.max_depth.has_value();
  for (const auto& text : rejoin_split_paths(raw)) {
    const fs::path p = exporting::expand_tilde(text);
    std::error_code ec;
    // A folder with a package extension is not opened but goes through the checks for single files
    // below.
    if (fs::is_directory(p, ec) && !is_package_ext(p)) {
      ScanOptions so;
      // Without either switch the depth is zero, which keeps the scan to the folder itself. With
      // the recursive switch alone, no limit is set.
      so.max_depth = deep ? cli.max_depth : std::optional<uint64_t>(0);
      std::vector<std::string> kept, derived;
      for (const auto& e : scan_folder(p, so)) {
        if (!at::is_markdown_path(e.path) || fs::is_directory(e.path, ec)) continue;
        (at::is_derived_product(e.path, own_tag) ? derived : kept).push_back(e.path.string());
      }
      if (!derived.empty()) {
        std::string names;
        // Up to five names are spelled out; with more, only the number is given.
        if (derived.size() <= 5) {
          names = "：";
          for (size_t i = 0; i < derived.size(); ++i) names += (i ? "、" : "") + derived[i];
        }
        err << fmt::format("\n· 跳过 {} 个{}（{}；要处理请点名传入）{}\n", derived.size(), "文件",
                           "此前生成的译文、优化版、摘要或 lint / t2s 副本", names);
      }
      std::vector<std::string> fresh;
      // The set spans all arguments, so a file given by name and found again in a folder is run
      // once, at its first place.
      for (const auto& f : kept)
        if (at::input_seen_insert(seen, f)) fresh.push_back(f);
      if (!fresh.empty()) {
        err << fmt::format("从 {} 发现 {} 个 Markdown 文件\n", text, fresh.size());
        // The branches from here on explain why a folder added nothing: its files were listed
        // already, or they may lie deeper than the scan went.
        c.inputs.insert(c.inputs.end(), fresh.begin(), fresh.end());
      } else if (!kept.empty()) {
        err << fmt::format("· {} 里的 Markdown 文件都已在前面的输入里\n", text);
      } else if (!deep && at::folder_has_subfolder(p)) {
        err << fmt::format("· {} 本层没有可处理的 Markdown 文件；要处理子目录加 -r（或 --max-depth N）\n",
                           text);
      }
      continue;
    }
    // Checked before the path is judged, so a missing file named twice is reported and counted
    // once.
    if (!at::input_seen_insert(seen, p)) continue;
    // Nothing is sent for what cannot be a Markdown text.
    if (!fs::exists(p, ec)) {
      err << "⚠ 跳过不存在的路径: " << text << "\n";
      ++c.dropped;
    } else if (!at::is_markdown_path(p)) {
      err << "⚠ 跳过（不是 Markdown 文件）: " << text << "\n";
      ++c.dropped;
    } else {
      c.inputs.push_back(p.string());
    }
  }
  return c;
}

std::map<std::string, at::AiLedgerEntry> ledger_entries(const std::optional<fs::path>& dir) {
  // With no ledger folder there is nothing to read, and the plan starts from an empty record.
  if (!dir) return {};
  try {
    return at::ai_text_ledger_read(platform::read_file(*dir / kBatchLedgerName));
  } catch (const std::exception&) {
    // No ledger yet, or one that cannot be read: the plan takes every input as not done.
    return {};
  }
}

// The batch counterpart of ai_text_tool. It accepts folders and plans with a ledger, so that an
// interrupted batch picks up with the files not yet recorded as done.
int ai_text_batch_mode(Cli& cli, const DispatchEnv& env) {
  const Batch& b = *cli.command->batch;
  const Kind kind = b.translate ? Kind::Translate : Kind::Improve;
  const KindInfo& k = info_of(kind);
  std::ostream& err = *env.err;
  const bool estimate = cli.estimate;
  const bool machine = (cli.json || cli.progress == ProgressMode::Ndjson) && !estimate;

  // The run's options first: the product tag decides which files are products.
  RunOptions opts;
  opts.kind = kind;
  RawOptions raw;
  raw.prompt = b.prompt;
  if (b.translate) raw.target = *b.translate;
  std::string warning;
  resolve_options(opts, raw, env, warning);
  if (!warning.empty()) err << warning;
  if (cli.progress == ProgressMode::Ndjson && !summary_begun()) summary_begin();

  BatchInputs c = batch_collect(cli.inputs.empty() ? b.inputs : cli.inputs, cli, opts.tag, err);
  const uint64_t collect_dropped = c.dropped;
  if (summary_begun()) summary_register_inputs(c.inputs);
  // Refused before any lock, price or write, because the second result would replace the first.
  if (auto clash = at::ai_text_product_clash(c.inputs, opts.tag))
    return batch_usage_error(env, fmt::format("`{}` 与 `{}` 的结果同名、会互相覆盖，只留一个再跑；什么都没做",
                                              clash->first, clash->second));

  // Stands for the options in the ledger. The same value must be used for planning and for opening
  // the ledger, or finished work would not be recognized.
  const std::string params =
      kind == Kind::Translate
          ? at::translate_params(opts.tag, opts.style)
          : at::improve_params(opts.tag_none ? std::nullopt : std::optional(opts.tag), opts.inline_template);
  std::optional<fs::path> ledger_dir;
  if (!c.inputs.empty()) try {
      // The ledger's place depends on the folder the inputs have in common, so a different
      // selection of files may lead to a different ledger.
      ledger_dir = at::ai_text_ledger_dir(data_root(), at::common_folder(c.inputs));
    } catch (const std::exception&) {
      // No data root: no ledger, the products alone decide.
    }
  // Taken once, so that a plan made again under the lock judges by the same moment.
  const auto now = platform::system_clock().now();
  at::AiTextPlan plan;
  // A first plan made without the lock. It is enough for an estimate and shows whether the lock is
  // needed at all.
  if (!c.inputs.empty()) plan = at::ai_text_plan(c.inputs, opts.tag, params, ledger_entries(ledger_dir), now);

  // Work to do: one batch at a time, and the ledger read again under its lock.
  std::optional<platform::FileLock> run_lock;
  // Declared after the lock, so it is destroyed before the lock is released. Both last until the
  // worker pool has finished.
  BatchLedger ledger;
  if (!estimate && ledger_dir && (!plan.run.empty() || !plan.adopted.empty())) {
    std::optional<std::string> unusable;
    try {
      fs::create_directories(ledger_dir->parent_path());
      // The lock lies one folder above the ledger, so batches whose ledgers share that folder also
      // exclude each other.
      run_lock = platform::FileLock::try_acquire(ledger_dir->parent_path() / ".lock");
      if (!run_lock) throw Error("另一个批量翻译或 AI 优化正在进行，等它结束再来");
    } catch (const std::exception& e) {
      // Another batch in progress has to stop this one. A folder that cannot be created does not:
      // it only costs the resume record.
      if (!run_lock && dynamic_cast<const Error*>(&e)) throw;
      unusable = e.what();
    }
    if (!unusable) try {
        ledger = BatchLedger::open(*ledger_dir, params);
        // Planned again, because another batch may have finished some of these inputs between the
        // first plan and the lock.
        plan = at::ai_text_plan(c.inputs, opts.tag, params, ledger_entries(ledger_dir), now);
      } catch (const Error& e) {
        unusable = e.alternate();
      } catch (const std::exception& e) {
        unusable = e.what();
      }
    if (unusable) {
      spdlog::warn("AI 批量的续传记录打不开：{}", *unusable);
      err << "\x1b[33m⚠\x1b[0m 续传记录打不开，这次只按产物新旧判断\n";
      // Drops a ledger that may have been opened before the failure, and plans with no entries, so
      // that only the products on disk count.
      ledger = BatchLedger();
      plan = at::ai_text_plan(c.inputs, opts.tag, params, {}, now);
    }
  }

  for (const auto& w : plan.warnings) err << "\x1b[33m⚠\x1b[0m " << w << "\n";
  auto product_of = [&](const std::string& in) { return output_path_with_tag(in, opts.tag, "md"); };
  for (const auto& in : plan.done) {
    err << "\x1b[2m·\x1b[0m 已做过，跳过：" << in << "\n";
    if (machine) {
      json r = result_record(in, product_of(in), opts, false);
      // Marks an input the ledger knows as done, as opposed to one skipped because a current
      // product was found.
      r["resumed"] = true;
      emit_result_event(r);
    }
    if (estimate)
      estimate_line({{"exists", true}, {"input", in}, {"output", product_of(in).string()}}, *env.out);
  }
  for (const auto& in : plan.adopted) {
    err << "\x1b[2m·\x1b[0m 已存在且未变更，跳过: " << product_of(in).string() << "\n";
    if (machine) emit_result_event(result_record(in, product_of(in), opts, true));
    if (estimate)
      estimate_line({{"exists", true}, {"input", in}, {"output", product_of(in).string()}}, *env.out);
  }
  const uint64_t skipped = plan.done.size() + plan.adopted.size();
  if (skipped && events_mode() != EventMode::Ndjson) {
    Totals t{};
    t[static_cast<size_t>(Outcome::Resumed)] = skipped;
    summary_totals_add(t);
  }
  // Products found without a record are recorded, so that a rerun knows them.
  if (ledger.on() && !plan.adopted.empty()) {
    // Recorded under separate parameters and not under this run's, since a product found on disk
    // does not show which options made it. An estimate does not open the ledger and so records
    // nothing here.
    BatchLedger adopted = ledger.sibling(at::kAdoptedParams);
    for (const auto& in : plan.adopted)
      adopted.record_done(adopted.stamp(in), at::batch_product_path(in, opts.tag));
  }
  if (plan.run.empty()) {
    if (!plan.done.empty()) err << "全部已做完，这次没有要跑的\n";
    if (c.inputs.empty() && c.dropped == 0) err << "没有找到要处理的 Markdown 文件\n";
    return run_outcome(0, 0, c.dropped, k.label, collect_dropped);
  }

  const engine::EngineDecision decision = engine_decide(cli, opts, err);
  std::vector<std::string> allowed = engine_allowed(decision, plan.run, c.dropped, err);
  // The refusals raised the count of dropped inputs, so this ends with an error and does not
  // return zero.
  if (allowed.empty()) return run_outcome(0, 0, c.dropped, k.label, collect_dropped);
  // Only the inputs that still need work and may go to the engine are priced; the finished ones
  // are mentioned by number.
  QuoteRequest q{kind, allowed, decision.local(), skipped, opts.tag, estimate, cli.yes};
  if (ai_quote_run(q, env) == QuoteVerdict::Stop) return 0;
  if (estimate) return 0;
  return run_pool(opts, allowed, decision, cli, env, machine, c.dropped, collect_dropped,
                  ledger.on() ? &ledger : nullptr);
}
}  // namespace

// Joins the length in UTF-16 units, the length in bytes and a digest: a text "a中" starts with
// "t1:2:4-". The task id is hashed along with the text, so a quote for translating does not match
// one for improving the same file.
std::string quote_part_key(const std::string& task_id, const std::string& text) {
  std::string bytes = task_id;
  bytes.push_back('\0');
  bytes += text;
  return fmt::format("t1:{}:{}-{}", at::utf16_units(text), text.size(), library::sha256_hex(bytes));
}

// Cuts a length into full parts and a rest: with a maximum of 200000, a length of 450000 gives
// 200000, 200000 and 50000, and 400000 gives just two parts. Zero gives one part of zero. The
// maximum must be above zero, or the loop would not end.
std::vector<uint64_t> quote_parts(uint64_t units, uint64_t max) {
  std::vector<uint64_t> parts;
  while (units > max) {
    parts.push_back(max);
    units -= max;
  }
  if (units > 0 || parts.empty()) parts.push_back(units);
  return parts;
}

// Adds up consecutive amounts per document: counts 2 and 1 with amounts 5, 7 and 3 give 12 and 3.
// Amounts that are missing at the end count as zero.
std::vector<uint64_t> quote_split_sums(const std::vector<uint64_t>& part_counts,
                                       const std::vector<uint64_t>& amounts) {
  std::vector<uint64_t> out;
  size_t at_ = 0;
  for (uint64_t n : part_counts) {
    uint64_t sum = 0;
    for (uint64_t i = 0; i < n && at_ < amounts.size(); ++i) sum += amounts[at_++];
    out.push_back(sum);
  }
  return out;
}

// Points are shown if there are any, otherwise characters. Both are held in thousandths of the
// unit shown, so 1500 reads as 1.5 points and 12000 characters as 12 thousand.
std::string quote_cost_text(uint64_t chars, const std::optional<uint64_t>& mc) {
  if (mc) return fmt::format("先预扣约 {} 点，完成后按实际多退少补", amount_text(*mc));
  return fmt::format("先预扣约 {} 千字 AI 生成额度，完成后按实际多退少补", amount_text(chars));
}

// Returns the numbers only if the list has exactly the expected length; a wrong shape of any kind
// gives an empty result, which callers treat as a bad reply.
std::optional<std::vector<uint64_t>> quote_reply_numbers(const std::string& reply, size_t count,
                                                         const char* key) {
  json j = json::parse(reply, nullptr, false);
  if (!j.is_object() || !j.contains("data") || !j["data"].is_object() || !j["data"].contains(key))
    return std::nullopt;
  const json& v = j["data"][key];
  if (!v.is_array() || v.size() != count) return std::nullopt;
  std::vector<uint64_t> out;
  uint64_t sum = 0;
  for (const auto& x : v) {
    // Negative numbers, fractions and strings are all refused here.
    if (!x.is_number_unsigned()) return std::nullopt;
    uint64_t n = x.get<uint64_t>();
    // The sum itself is not returned. It is kept so that a reply whose numbers could not be added
    // up later is turned down at once.
    if (__builtin_add_overflow(sum, n, &sum)) return std::nullopt;
    out.push_back(n);
  }
  return out;
}

// Reads one term per line, with an optional translation after a tab or a comma. Blank lines and
// lines starting with # are skipped.
std::vector<GlossaryFileTerm> glossary_lines_parse(const std::string& text) {
  std::vector<GlossaryFileTerm> out;
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    // At the last line the position moves beyond the end, which ends the loop. A final newline
    // yields one more empty line, and that is skipped.
    from = end == std::string::npos ? text.size() + 1 : end + 1;
    // A byte order mark would otherwise become part of the first term, or hide the # of a comment.
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line = line.substr(3);
    line = trim_ws(line);
    if (line.empty() || line[0] == '#') continue;
    // A tab wins over a comma, so a term may contain commas: "a, b", a tab and "c" give the term
    // "a, b" with the translation "c".
    size_t sep = line.find('\t');
    if (sep == std::string::npos) sep = line.find(',');
    GlossaryFileTerm t;
    t.term = trim_ws(line.substr(0, sep));
    if (sep != std::string::npos) {
      std::string tr = trim_ws(line.substr(sep + 1));
      // A separator with nothing behind it is treated like no separator, so "Redis," means a term
      // without a translation.
      if (!tr.empty()) t.translation = tr;
    }
    // A line such as ",x" has no term and is dropped without a message.
    if (!t.term.empty()) out.push_back(std::move(t));
  }
  return out;
}

// The entry points only fix the kind; the batch one below leaves it to the command's own options.
int tools_translate(Cli& cli, const DispatchEnv& env) { return ai_text_tool(cli, env, Kind::Translate); }
int tools_improve(Cli& cli, const DispatchEnv& env) { return ai_text_tool(cli, env, Kind::Improve); }
int tools_summarize(Cli& cli, const DispatchEnv& env) { return ai_text_tool(cli, env, Kind::Summarize); }
int batch_ai_text(Cli& cli, const DispatchEnv& env) { return ai_text_batch_mode(cli, env); }

}  // namespace varo::cli
