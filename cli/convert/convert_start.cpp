#include "cli/convert/convert_start.h"
#include "cli/convert/products.h"

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>

#include "cli/convert/builtin_tasks.h"
#include "cli/convert/input_kind.h"
#include "cli/convert/interrupt.h"
#include "cli/convert/library_mode.h"
#include "cli/convert/list_page.h"
#include "cli/convert/paint.h"
#include "cli/convert/runner.h"
#include "cli/convert/web_page.h"
#include "cli/dispatch/engine_choice.h"
#include "cli/dispatch/media_facts.h"
#include "cli/dispatch/quotes.h"
#include "cli/dispatch/rules.h"
#include "cli/dispatch/url_preflight.h"
#include "cli/records/result_record.h"
#include "cli/records/run_events.h"
#include "cli/run/entry.h"
#include "cli/run/run_args.h"
#include "core/account/cloud.h"
#include "core/config/config_file.h"
#include "core/engine/policy.h"
#include "core/error/error.h"
#include "core/items/ident.h"
#include "core/items/sniff.h"
#include "core/landing/landing.h"
#include "core/library/index/db.h"
#include "core/library/index/lookups.h"
#include "core/library/index/scan.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/layout.h"
#include "core/paths/paths.h"
#include "core/run/duplicate.h"
#include "core/run/placement.h"
#include "core/tasks/batch_ledger.h"
#include "core/text/redact.h"
#include "core/text/utf8.h"
#include "core/work/events.h"
#include "libs/platform/clock.h"

namespace varo::cli {

namespace fs = std::filesystem;
using namespace convert;

namespace {

std::mutex g_sign_in_mu;
std::function<bool()>& g_sign_in_check() {
  static std::function<bool()> value;
  return value;
}
std::mutex g_paid_mu;
std::optional<std::set<std::string>> g_paid_confirmed;

items::InputLane content_lane(InputKind kind) {
  switch (kind.code) {
    case InputKindCode::Pdf:
      return items::InputLane::Pdf;
    case InputKindCode::Audio:
      return items::InputLane::Media;
    case InputKindCode::Image:
    case InputKindCode::Cbz:
      return items::InputLane::Image;
    default:
      return items::InputLane::Document;
  }
}

std::string ident_kind_name(items::IdentKind k) {
  switch (k) {
    case items::IdentKind::Doi:
      return "DOI";
    case items::IdentKind::Isbn:
      return "ISBN";
    case items::IdentKind::Arxiv:
      return "arXiv 编号";
  }
  return "";
}

// Items the library already holds, found by identity in its index. The index
// is opened at the first look-up and brought up to date once; after any
// failure this run looks nothing more up (noted in the log only).
class LibraryDuplicates {
 public:
  // `one_page`: the run saves one clipped page, so the notes speak of it.
  LibraryDuplicates(std::optional<fs::path> root, bool one_page)
      : root_(std::move(root)), one_page_(one_page) {}

  // The converted item with this identity.
  std::optional<landing::FoundItem> find(const items::Ident& id) {
    if (!open_synced(
            one_page_ ? "按页面上的标识查重打不开库的索引（{}），这一份不查重"
                      : "查重打不开库的索引（{}），这一批不查重",
            one_page_ ? "按页面上的标识查重没查成（{}），这一份不查重" : "查重没查成（{}），这一批不查重"))
      return std::nullopt;
    try {
      // Entries without a converted body are no duplicates: results land on them.
      if (auto found = library::item_by_identifier(index_->db, items::ident_scheme(id.kind),
                                                   items::ident_key(id), true))
        return landing::FoundItem{docs() / fs::path(found->rel), found->id, ident_kind_name(id.kind)};
      return std::nullopt;
    } catch (const std::exception& e) {
      spdlog::warn(fmt::runtime(one_page_ ? "按页面上的标识查重没查成（{}），这一份不查重"
                                          : "查重没查成（{}），这一批不查重"),
                   std::string(e.what()));
      off_ = true;
      return std::nullopt;
    }
  }

  // The document saved earlier from this page address, found the same way;
  // the oldest when several were.
  std::optional<landing::FoundItem> find_by_address(const std::string& url) {
    if (!open_synced("按网址认旧份打不开库的索引（{}）", "按网址认旧份没对上账（{}）")) return std::nullopt;
    try {
      const auto found = library::docs_by_address(index_->db, url);
      if (found.empty()) return std::nullopt;
      return landing::FoundItem{docs() / fs::path(found.front().rel), found.front().id, "网址"};
    } catch (const std::exception& e) {
      spdlog::warn("按网址认旧份没对上账（{}）", std::string(e.what()));
      off_ = true;
      return std::nullopt;
    }
  }

  fs::path docs() const { return library::docs_dir_of(*root_); }

 private:
  // The index opened and brought up to date once; a failure is noted in the
  // log and turns this run's look-ups off.
  bool open_synced(const char* open_note, const char* sync_note) {
    if (off_ || !root_) return false;
    const char* note = open_note;
    try {
      if (!index_) index_.emplace(library::index_open(*root_, cache_dir()));
      note = sync_note;
      if (!synced_) {
        library::index_sync_touched_retrying(*index_, {});
        synced_ = true;
      }
      return true;
    } catch (const std::exception& e) {
      spdlog::warn(fmt::runtime(note), std::string(e.what()));
      off_ = true;
      return false;
    }
  }

  std::optional<fs::path> root_;
  bool one_page_ = false;
  std::optional<library::IndexHandle> index_;
  bool synced_ = false;
  bool off_ = false;
};

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

}  // namespace

uint64_t guard_size(const PreparedInput& p) {
  constexpr uint64_t cap = 500ULL * 1048576;
  if (p.kind.code == InputKindCode::Cbz) return cap;
  if (p.kind.code == InputKindCode::Audio && p.kind.audio_format() == AudioFormat::Video) {
    // Recordings in an MP4 container count as their decoded sound.
    auto ms = media_duration_ms(p.path);
    if (!ms) return cap;
    return std::min(cap, sat_add(sat_mul(sat_add(*ms, 1000), 32), 44));
  }
  return p.size;
}

void paid_confirmation_record(const std::set<std::string>& inputs) {
  std::lock_guard lk(g_paid_mu);
  if (!g_paid_confirmed) g_paid_confirmed = inputs;
}

std::set<std::string> paid_confirmation_set() {
  std::lock_guard lk(g_paid_mu);
  return g_paid_confirmed.value_or(std::set<std::string>{});
}

void paid_confirmation_reset() {
  std::lock_guard lk(g_paid_mu);
  g_paid_confirmed.reset();
}

namespace {

std::string overview_screen() {
  std::string s =
      "\033[1mvaro — 把文档、网页、录音转成干净的 Markdown，收进本机资料库\033[0m\n"
      "\n"
      "用法: varo <文件 | 文件夹 | 网址>... [选项]      （支持 {FORMATS} 种输入格式）\n"
      "\n"
      "1. 收集\n"
      "   varo 论文.pdf                     PDF 转 Markdown，放进本机库\n"
      "   varo 报告.docx -o out/            结果写到 out/ 文件夹\n"
      "   varo 资料夹/ -r --beside          整个文件夹，结果放在原文件旁边\n"
      "   varo 扫描件.pdf --ocr=force       扫描件整份识别\n"
      "   varo batch 清单/ -o out/ --json   批量转换，中断后重跑会续传\n"
      "\n"
      "2. 知识库\n"
      "   varo kb search <关键词>           检索库里的条目、卡片与章节\n"
      "   varo kb make-cards <文件>...      从文档做知识卡片\n"
      "\n"
      "3. 工具\n"
      "   varo tools list                   列出全部 Markdown 工具\n"
      "   varo tools translate doc.md       翻译（消耗 AI 点数）\n"
      "   varo tools md2pdf doc.md          导出 PDF\n"
      "\n"
      "4. 自动化\n"
      "   varo recipe list                  列出配方\n"
      "   varo --background batch <输入>    放到后台运行\n"
      "\n"
      "\033[2m提示：varo --help 看全部命令与选项；varo <命令> --help 看某个命令。\033[0m\n"
      "\033[2m      扫描件与录音可交给本地引擎（kestrel）零计费处理，见 varo engine status。\033[0m\n";
  const std::string key = "{FORMATS}";
  s.replace(s.find(key), key.size(), std::to_string(supported_ext_count()));
  return s;
}

struct PrecheckFailure {
  std::string input;
  std::string code;
  std::string message;
  std::string hint;
};

// Expands folders into their files; Markdown files are left out.
std::vector<std::string> expand_folders(const std::vector<std::string>& inputs, const Cli& cli, RunEvents& ev,
                                        bool colors, bool& any_folder) {
  std::vector<std::string> out;
  for (const auto& in : inputs) {
    std::error_code ec;
    if (url_is_fetchable(in) || !fs::is_directory(in, ec)) {
      out.push_back(in);
      continue;
    }
    any_folder = true;
    const bool deep = cli.recursive || cli.max_depth.has_value();
    const uint64_t max_depth = cli.max_depth.value_or(UINT64_MAX);
    std::vector<std::string> found;
    size_t markdown = 0;
    fs::recursive_directory_iterator it(in, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec)) {
        const std::string name = it->path().filename().string();
        if (!deep || static_cast<uint64_t>(it.depth()) >= max_depth || (!name.empty() && name[0] == '.'))
          it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file(ec)) continue;
      const std::string name = it->path().filename().string();
      if (!name.empty() && name[0] == '.') continue;
      auto kind = detect_input_kind(it->path().string());
      if (kind.code == InputKindCode::Markdown) {
        ++markdown;
        continue;
      }
      if (kind.code == InputKindCode::Unknown) continue;
      found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    if (markdown > 0)
      ev.err_line(
          paint("2",
                "ℹ 跳过 " + std::to_string(markdown) +
                    " 个已是 Markdown 的文件（主命令只做「转成 Markdown」；加工用 `varo tools <名>`）",
                colors));
    if (found.empty())
      ev.err_line("⚠️  " + in + " 里没有能转换的文件" + (deep ? "" : "（要连子文件夹一起转，加 -r）"));
    else
      ev.err_line("从 " + in + " 发现 " + std::to_string(found.size()) + " 个文件");
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

}  // namespace

void set_sign_in_check(std::function<bool()> check) {
  std::lock_guard lk(g_sign_in_mu);
  g_sign_in_check() = std::move(check);
}

bool signed_in(const DispatchEnv& env) {
  {
    std::lock_guard lk(g_sign_in_mu);
    if (g_sign_in_check()) return g_sign_in_check()();
  }
  auto token = env.getenv ? env.getenv("ORAV_TOKEN") : std::nullopt;
  if (token && !token->empty()) return true;
  // An unreadable configuration fails the run with its own message.
  return env.real_process && access_token_get().has_value();
}

int convert_start(Cli& cli, const DispatchEnv& env) {
  engine_overrides_reset();
  // 1. The progress protocol implies JSON output.
  if (cli.progress == ProgressMode::Ndjson) cli.json = true;
  RunEvents ev(*env.out, *env.err, cli.json, cli.progress == ProgressMode::Ndjson);
  const bool colors = stderr_colors(env);
  auto mark = [colors](std::string_view code, std::string_view text) { return paint(code, text, colors); };

  // 2. Nothing to convert.
  if (cli.inputs.empty()) {
    if (cli.json) throw Error("没有要转换的输入");
    *env.out << overview_screen();
    return 0;
  }

  // 3. List pages: the chosen books take the list's place (a page handed in
  // whole is saved as the page it is).
  if (auto list = list_page_input(cli); list && !supplied_page_has(*list)) {
    auto books = list_page_expand(*list, cli, env);
    if (!books) return 0;
    list_page_take_over(cli, std::move(*books));
  }

  // 4. Stopping at a blocked site means one page at a time.
  if (cli.stop_on_block) cli.workers = 1;

  // 5. Inputs that are not valid text are set aside; pieces of one file name
  // that the shell split at spaces are joined again.
  std::vector<std::string> inputs, bad_names;
  for (const auto& in : cli.inputs) (is_valid_utf8(in) ? inputs : bad_names).push_back(in);
  inputs = rejoin_split_paths(inputs);

  // 6. Markdown inputs are already Markdown.
  {
    std::vector<std::string> md, rest;
    for (const auto& in : inputs)
      (detect_input_kind(in).code == InputKindCode::Markdown ? md : rest).push_back(in);
    if (!md.empty() && rest.empty() && bad_names.empty()) {
      *env.err << "varo 主命令不再接受 .md 输入。检测到：" << md.front() << "\n\n请使用：\n"
               << "  varo tools lint doc.md                    # 版式优化（免费）\n"
               << "  varo tools translate doc.md --target zh   # 翻译（消耗 AI 点数）\n"
               << "  varo tools improve doc.md                 # AI 优化（消耗 AI 点数）\n"
               << "  varo tools hotwords doc.md                # 热词提取（消耗 AI 点数）\n";
      return 2;
    }
    if (!md.empty())
      *env.err << mark("33", "⚠") << " 跳过 " << md.size()
               << " 个 .md 输入（主命令只做「转成 Markdown」，它们已经是了；加工用 `varo tools <名>`）\n";
    inputs = rest;
  }

  // 7. Sign-in.
  if (!signed_in(env)) {
    // From a source checkout, scripts/varo signs in against the local
    // stand-in of the cloud service: name it beside `varo auth`.
    *env.err << mark("33", "!") << " 需要登录后才能使用 varo。\n\n"
             << "  请先运行: varo auth\n"
             << "  （在源码目录里也可以直接用 `scripts/varo` 运行，例如 `scripts/varo "
                "paper.docx`：它会先在本机登录再转换。）\n";
    return 1;
  }

  // 8. `--into`.
  if (auto r = check_into_rule(cli)) throw Error(r->message);

  // 9. Folders become their files; duplicates go.
  bool any_folder = false;
  std::vector<std::string> expanded = expand_folders(inputs, cli, ev, colors, any_folder);
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const auto& in : expanded)
    if (seen.insert(in).second) unique.push_back(in);
  if (unique.size() < expanded.size())
    ev.err_line("⚠️  忽略 " + std::to_string(expanded.size() - unique.size()) + " 个重复的输入");
  const bool collect = unique.size() + bad_names.size() >= 2 || any_folder;

  std::vector<PrecheckFailure> failures;
  auto input_failure = [&](PrecheckFailure f) -> std::optional<int> {
    if (!collect) {
      *env.err << mark("31", "✗") << " " << f.message << "\n";
      if (!f.hint.empty()) *env.err << f.hint << "\n";
      // A script reading the lines learns of the stop as of any other failure.
      if (cli.json_anywhere || cli.progress == ProgressMode::Ndjson)
        event_write_line(emit_error_event(Error::of(InputRefused{f.message, f.code})).dump());
      return 1;
    }
    ev.emit_warning(f.input, f.message, f.code);
    failures.push_back(std::move(f));
    return std::nullopt;
  };
  // Registered for per-input progress, loose inputs first.
  if (summary_begun()) {
    std::vector<std::string> all = unique;
    all.insert(all.end(), bad_names.begin(), bad_names.end());
    summary_register_inputs(all);
  }
  for (const auto& b : bad_names)
    if (auto code = input_failure({b, "bad_name", "文件名里有无法识别的字符，请改名后重试：" + b, ""}))
      return *code;

  const auto token = env.getenv ? env.getenv("ORAV_TOKEN") : std::nullopt;
  const bool token_signed_in = token && !token->empty();
  EngineBroker& broker = engine_broker();
  QuestionIo io{env.in, env.err,
                env.stdin_terminal && env.stderr_terminal && !cli.yes && !cli.json &&
                    cli.progress != ProgressMode::Ndjson,
                env.stdin_terminal, colors};

  // 10. The estimate lines are events: the run summary is opened for them.
  if (cli.estimate) {
    if (events_mode() != EventMode::Ndjson) events_configure(EventMode::Ndjson);
    if (!summary_begun()) summary_begin();
  }

  const bool library_bound = !cli.output && !cli.beside;
  std::set<std::pair<std::string, std::string>> run_identities;
  LibraryDuplicates in_library(library_bound ? landing::run_library_root(token_signed_in) : std::nullopt,
                               unique.size() == 1 && supplied_page_has(unique.front()));
  // Library items that results of this run update in place, by address or by downloaded file.
  std::map<std::string, ItemTarget> held_pages;
  std::map<fs::path, ItemTarget> held_files;
  std::vector<RemoteDocument> downloads;  // removed when the run ends
  std::map<std::string, std::string> labels;
  // 11. Pre-check every input.
  std::vector<PreparedInput> prepared;
  std::vector<EngineTask> awaiting;  // groups set to "ask" without an override
  std::map<std::string, fs::path> substitutes;
  std::vector<DownsizedPdf> downsized;  // removed when the run ends
  // Inputs as the user wrote them: a downloaded document shows its address.
  auto display = [&labels](const std::string& text) {
    auto it = labels.find(text);
    return it == labels.end() ? text : it->second;
  };
  auto task_of = [&display](const PreparedInput& p) {
    return EngineTask{display(p.text), p.path, p.kind, p.stage, p.size};
  };
  for (const auto& written : unique) {
    std::string in = written;
    // 0. Into the library, the same work is taken once per run; work the
    // library holds updates its copy there or is skipped.
    std::optional<ItemTarget> held;
    if (library_bound && url_is_fetchable(in)) {
      // The work an address names; a clipped page also names it in its meta tags.
      std::vector<items::Ident> ids;
      if (auto id = items::ident_parse_any(in)) ids.push_back(*id);
      for (auto& id : supplied_page_idents(in))
        if (std::none_of(ids.begin(), ids.end(),
                         [&](const items::Ident& e) { return items::ident_eq(e, id); }))
          ids.push_back(std::move(id));
      if (!ids.empty()) {
        try {
          for (const auto& id : ids)
            if (!run_identities.emplace(items::ident_scheme(id.kind), items::ident_key(id)).second)
              throw landing::already_in_run(ident_kind_name(id.kind));
          for (const auto& id : ids) {
            if (auto found = in_library.find(id)) {
              held = landing::already_in_library_decide(in_library.docs(), *found, std::nullopt);
              break;
            }
          }
        } catch (const Error& e) {
          const auto* skip = e.find<landing::AlreadyInLibrary>();
          if (!skip) throw;
          if (auto code = input_failure({in, skip->code(), skip->message(), ""})) return *code;
          continue;
        }
      }
      // A page clipped again at its address updates the copy saved from it
      // (unless that copy was edited since).
      if (!held && supplied_page_has(in)) {
        try {
          if (auto found = in_library.find_by_address(in))
            held = landing::already_in_library_decide(in_library.docs(), *found, std::nullopt);
        } catch (const Error& e) {
          const auto* skip = e.find<landing::AlreadyInLibrary>();
          if (!skip) throw;
          if (auto code = input_failure({in, skip->code(), skip->message(), ""})) return *code;
          continue;
        }
      }
    }
    if (url_is_fetchable(in)) {
      if (auto refusal = url_preflight(in)) {
        if (auto code = input_failure({in, "bad_url", *refusal, ""})) return *code;
        continue;
      }
      // An address of a PDF: the downloaded file is checked in its place.
      // A page handed in whole is its own source.
      if (auto doc = supplied_page_has(in) ? std::nullopt : remote_document_fetch(in)) {
        in = doc->path.string();
        downloads.push_back(std::move(*doc));
      }
    }
    // A downloaded document lands in the held item as its source; a page by its address.
    if (held) (in == written ? held_pages[in] : held_files[fs::path(in)]) = *held;
    labels[in] = written;
    InputKind kind = detect_input_kind(in);
    if (kind.code == InputKindCode::Unknown) {
      // A mistyped command is no file at all: the format list would mislead.
      std::error_code missing_ec;
      // "help" is no command: the help is an option.
      const bool asks_help = in == "help" || in == "?";
      if (auto command = asks_help ? std::optional<std::string_view>("--help") : command_close_to(in);
          command && !fs::exists(in, missing_ec)) {
        const std::string msg =
            "文件不存在: " + in + "（想运行的是 `varo " + std::string(*command) + "` 吗？）";
        if (auto code = input_failure({in, "not_found", msg, ""})) return *code;
        continue;
      }
      if (auto code = input_failure({in, "unrecognized", unrecognized_message(in), ""})) return *code;
      continue;
    }
    std::error_code ec;
    uint64_t size = 0;
    if (kind.code != InputKindCode::Url) {
      if (!fs::exists(in, ec)) {
        if (auto code = input_failure({in, "not_found", "文件不存在: " + in, ""})) return *code;
        continue;
      }
      size = fs::file_size(in, ec);
      if (ec) size = 0;
      // 7. The content must fit the kind the name promises (a file whose size
      // cannot be read, such as a pipe, is read as it comes).
      if (!ec) {
        try {
          items::input_content_check(in, size, content_lane(kind));
        } catch (const Error& e) {
          if (auto code = input_failure({in, size == 0 ? "empty" : "type_mismatch", e.message(), ""}))
            return *code;
          continue;
        }
      }
    }
    auto stage = stage_for(kind, cli.ocr);
    if (!stage) {
      if (auto code = input_failure(
              {in, "unsupported", "暂不支持转换该类型（" + std::string(input_kind_name(kind)) + "）", ""}))
        return *code;
      continue;
    }
    PreparedInput p{in, fs::path(in), kind, *stage, size};
    // 9. Inputs that may need AI work make sure the local engine is known.
    if (billing_group_of(*stage)) {
      try {
        broker.local_engine_ensure();
      } catch (const Error& e) {
        if (auto code = input_failure({in, e.code().value_or("local_engine_unreachable"), e.message(), ""}))
          return *code;
        continue;
      }
    }
    // 10. The engine of AI work, and the size limits of where it runs.
    try {
      p.engine = engine_for_stage(task_of(p), cli, broker);
    } catch (const Error& e) {
      if (e.code() == std::optional<std::string>("engine_choice_required") &&
          cli.engine == EngineChoice::None) {
        awaiting.push_back(task_of(p));
        prepared.push_back(p);
        continue;
      }
      if (auto code = input_failure({in, e.code().value_or("engine_unavailable"), e.message(), ""}))
        return *code;
      continue;
    }
    try {
      if (auto copy = size_limits_apply(task_of(p), p.engine, !collect, cli.yes, io)) {
        substitutes[p.path.string()] = copy->path;
        downsized.push_back(std::move(*copy));
      }
    } catch (const Error& e) {
      if (auto code = input_failure({in, e.code().value_or("too_large"), e.message(), ""})) return *code;
      continue;
    }
    prepared.push_back(p);
  }

  // 12. What the pre-check left out (the failures from `from` on).
  auto list_failures = [&](size_t from) {
    if (failures.size() > from) {
      *env.err << mark("33", "⚠") << " 预检跳过 " << failures.size() - from << " 个输入（未开始转换）：\n";
      RunTotals t;
      for (size_t i = from; i < failures.size(); ++i) {
        const auto& f = failures[i];
        *env.err << "  " << mark("2", "·") << " " << f.input << " — " << f.message << "\n";
        // Work the library already holds is skipped, not failed.
        ++(reason_is_skip(f.code) ? t.skipped : t.failed);
      }
      ev.totals_add(t);
    }
    if (prepared.empty())
      throw Error(std::to_string(failures.size()) + " 个输入全部未通过预检，没有可转换的文件");
  };
  list_failures(0);

  // 13. Option rules that needed the inputs, and notices for options that do nothing.
  if (auto r = check_ocr_word_inputs(cli.inputs)) {
    *env.err << mark("31", "✗") << " " << r->message << "\n";
    return 1;
  }
  if (auto r = check_cloud_only_options(cli)) {
    *env.err << mark("31", "✗") << " " << r->message << "\n";
    return 1;
  }
  auto has = [&](const char* st) {
    return std::any_of(prepared.begin(), prepared.end(), [&](auto& p) { return p.stage == st; });
  };
  if (!has("convert.audio")) {
    const char* unused = cli.timestamps == TimestampMode::Word ? "--timestamps"
                         : cli.punctuate                       ? "--punctuate"
                         : cli.language                        ? "--language"
                         : cli.asr_model                       ? "--asr-model"
                                                               : nullptr;
    if (unused)
      *env.err << mark("33", "⚠") << " " << unused << " 只作用于音频转写，本次没有音频输入，已忽略\n";
    if (cli.fresh) *env.err << mark("33", "⚠") << " --fresh 只作用于云端转录，本次没有音频输入，已忽略\n";
  }
  {
    const bool relevant =
        (cli.engine == EngineChoice::Local && has("convert.pdf-local")) || has("convert.pdf-cloud");
    if (!relevant && cli.ocr_dpi)
      *env.err << mark("33", "⚠")
               << " --ocr-dpi 只作用于扫描件 PDF "
                  "的逐页识别（图片本身就是像素、无需渲染），本次已忽略\n";
    if (!relevant && cli.ocr_long_doc)
      *env.err << mark("33", "⚠") << " --ocr-long-doc 只作用于扫描件 PDF 的逐页识别，本次已忽略\n";
    if (!relevant && !has("convert.image") && cli.ocr_model)
      *env.err << mark("33", "⚠") << " --ocr-model 只作用于图片 / 扫描件 PDF 的识别，本次已忽略\n";
  }

  // `--paid=skip`: groups set to "ask" go to the cloud for this run, so their
  // inputs are dropped below instead of asked about (not for a local-only library).
  if (cli.paid == PaidMode::Skip && cli.engine == EngineChoice::None && !awaiting.empty()) {
    // A policy that cannot be read skips this step too.
    bool local_only = true;
    try {
      auto policy = engine::active_library_policy();
      local_only = policy && policy->local_only;
    } catch (const Error&) {
    }
    if (!local_only) {
      for (const auto& t : awaiting) engine_override_set(*billing_group_of(t.stage), EngineDecision::Cloud);
      awaiting.clear();
    }
  }
  // The engine question for groups set to "ask".
  EngineContext engine_ctx;
  if (cli.engine == EngineChoice::None) {
    const std::vector<BillingRow> rows = billing_summary_rows(awaiting);
    // The quotes are fixed before the question, for the files it is about:
    // the confirmation of metered work looks them up by input path.
    std::vector<std::pair<std::string, std::string>> quotes;
    if (!cli.estimate && !rows.empty())
      for (const auto& t : awaiting) quotes.emplace_back(t.path.string(), stage_quote(t));
    engine_ctx = engine_question(rows, broker, io, cli.estimate);
    if (engine_ctx.cancelled) return 0;
    engine_ctx.question_quotes = std::move(quotes);
  }
  // Inputs whose engine waited for the question meet the size limits of the
  // engine it settled (the local conversion ceiling after a local choice).
  if (!cli.estimate && !awaiting.empty()) {
    std::set<std::string> waited;
    for (const auto& t : awaiting) waited.insert(t.path.string());
    const size_t before = failures.size();
    std::vector<PreparedInput> kept;
    for (auto& p : prepared) {
      if (waited.count(p.path.string())) {
        const EngineDecision engine = engine_for_stage(task_of(p), cli, broker);
        try {
          if (auto copy = size_limits_apply(task_of(p), engine, !collect, cli.yes, io)) {
            substitutes[p.path.string()] = copy->path;
            downsized.push_back(std::move(*copy));
          }
        } catch (const Error& e) {
          if (auto code = input_failure({p.text, e.code().value_or("too_large"), e.message(), ""}))
            return *code;
          continue;
        }
      }
      kept.push_back(p);
    }
    prepared = std::move(kept);
    list_failures(before);
  }

  // 14. Model checks.
  if (cli.asr_model && has("convert.audio")) {
    const auto audio =
        std::find_if(prepared.begin(), prepared.end(), [](auto& p) { return p.stage == "convert.audio"; });
    std::optional<EngineDecision> asr;
    try {
      asr = broker.decide(audio->stage, audio->path, cli);
    } catch (const Error&) {
    }
    if (asr == EngineDecision::Local) {
      try {
        broker.asr_model_verify(*cli.asr_model);
      } catch (const Error& e) {
        *env.err << mark("31", "✗") << " " << redact_text(e.message()) << "\n";
        return 1;
      }
    }
  }
  if (cli.ocr_model && !trim_ws(*cli.ocr_model).empty() && has("convert.audio") &&
      !has("convert.pdf-cloud") && !has("convert.image") &&
      !(cli.ocr == OcrMode::Default && has("convert.pdf-local"))) {
    *env.err << mark("31", "✗") << " `--ocr-model " << *cli.ocr_model
             << "` 只选图片 / 扫描件的识别模型，选不了录音的转写模型。\n"
                "  去掉 `--ocr-model`；要给录音选模型，用 `--asr-model <id>`（填 `varo engine models`"
                "「语音转写」一栏的 id）。\n";
    return 1;
  }

  // 15. Placement.
  const bool batch = collect || (cli.command && cli.command->kind == CommandKind::Batch);
  std::optional<LibraryRun> library;
  Placement placement = run_placement(cli, batch, token_signed_in, inputs, library, *env.err);
  // Ctrl+C still ends the run at once, but says what a rerun will do. Under
  // the desktop's parent watch the run ends as that watch decides.
  if (env.real_process && !parent_watch_active())
    interrupt_notice_install(env.stderr_terminal, placement_output_dir(placement).has_value());
  // 16. The index is current before results land. A library that holds no
  // document yet has no failed entry to land on and nothing to index: its
  // index is first made by the update after the landings.
  const bool empty_library =
      library && (library->docs_held_nothing || library::docs_hold_nothing(library->root));
  std::optional<library::IndexHandle> index;
  if (library && !empty_library) index = library_index_refresh_open(library->root, *env.err);
  if (library) held_items_place(placement, held_pages, held_files);
  if (library) {
    std::vector<fs::path> sources;
    for (const auto& p : prepared) sources.push_back(p.path);
    if (!empty_library) failed_items_place(placement, library->root, sources, index ? &*index : nullptr);
    if (cli.retry_entry) retry_entry_place(placement, *library, *cli.retry_entry, sources, *env.err);
  } else if (cli.retry_entry) {
    throw Error("`--retry-entry` 只在进本机库时能用，什么都没转");
  }
  // The run's own look-ups are done: the index is not held while it converts.
  index.reset();

  // 17. Metered inputs: every engine decided again under this run's overrides.
  std::vector<size_t> metered;
  for (size_t i = 0; i < prepared.size(); ++i) {
    auto& p = prepared[i];
    p.engine = engine_for_stage(task_of(p), cli, broker);
    if (p.engine == EngineDecision::Cloud) metered.push_back(i);
  }

  // 18-19. Paid work an earlier run into the same folder completed is taken
  // over by the runner, neither priced nor billed again.
  if (auto dir = placement_output_dir(placement); dir && !metered.empty()) {
    std::set<std::string> prior;
    for (const auto& [stage, signature] :
         {std::pair<std::string, std::string>{"convert.image",
                                              run_params_signature(cli, "image-ocr") + "|cloud=true"},
          {"convert.pdf-cloud", run_params_signature(cli, "pdf-ocr") + "|cloud=true"},
          {"convert.audio", run_params_signature(cli, "audio-cloud")}}) {
      std::vector<std::string> list;
      for (size_t i : metered)
        if (prepared[i].stage == stage) list.push_back(prepared[i].text);
      if (list.empty()) continue;
      for (const auto& done : ledger_done_set(*dir, signature, list)) prior.insert(done);
    }
    if (!prior.empty()) {
      std::erase_if(metered, [&](size_t i) { return prior.count(prepared[i].text) > 0; });
      *env.err << mark("2", "↩️  " + std::to_string(prior.size()) +
                                " 个付费任务已在上一轮完成，本轮续传跳过、不重复计费（不计入下方预估）")
               << "\n";
    }
    paid_confirmation_record(prior);
  } else {
    paid_confirmation_record({});
  }

  // 20. `--estimate` prices the metered inputs and converts nothing.
  if (cli.estimate) {
    auto mark_of = [&](const PreparedInput& p) -> std::optional<EstimateMark> {
      auto g = billing_group_of(p.stage);
      if (!g) return std::nullopt;
      auto it = engine_ctx.marks.find(*g);
      if (it == engine_ctx.marks.end()) return std::nullopt;
      return it->second;
    };
    for (size_t i : metered) {
      const EngineTask t = task_of(prepared[i]);
      const StageEstimate e = stage_estimate(t);
      const auto m = mark_of(prepared[i]);
      std::optional<std::string> engine_mark;
      if (m == EstimateMark::Ask) engine_mark = "ask";
      if (m == EstimateMark::Cloud) engine_mark = "cloud";
      emit_estimate_event(
          estimate_event_record(t.label, e.quota, e.unit, e.estimated, stage_quote(t), engine_mark));
    }
    for (const auto& p : prepared) {
      if (mark_of(p) != EstimateMark::LocalOnly) continue;
      const StageEstimate e = stage_estimate(task_of(p));
      auto record = estimate_event_record(display(p.text), e.quota, e.unit, false, std::nullopt,
                                          std::string("kestrel"));
      record["units"] = 0;
      emit_estimate_event(record);
    }
    return 0;
  }

  // 21. `--paid=skip` drops what would be billed.
  std::set<size_t> skipped;
  if (cli.paid == PaidMode::Skip && !metered.empty()) {
    std::vector<std::string> dropped;
    for (size_t i : metered) {
      dropped.push_back(display(prepared[i].text));
      skipped.insert(i);
    }
    paid_skip_report(ev, *env.err, dropped, colors);
    metered.clear();
  }

  // 22. The billed part of a batch has a total size limit.
  if (prepared.size() >= 2 && !metered.empty()) {
    uint64_t sum = 0;
    for (size_t i : metered) sum = sat_add(sum, guard_size(prepared[i]));
    if (sum > (1ULL << 30)) {
      const auto mb = static_cast<uint64_t>(std::llround(static_cast<double>(sum) / 1048576));
      *env.err << mark("31", "✗") << " "
               << redact_text("批量文件总大小超限（" + std::to_string(mb) + "MB），最大 1024MB") << "\n";
      return 1;
    }
  }

  // 23-24. The runner.
  register_builtin_tasks();
  RunnerRequest req;
  for (size_t i = 0; i < prepared.size(); ++i) {
    if (skipped.count(i)) continue;
    auto& p = prepared[i];
    // Recordings and images always report a billing kind; PDFs only when
    // their recognition goes to the cloud.
    const bool billed = p.stage == "convert.audio" || p.stage == "convert.image" ||
                        (p.stage == "convert.pdf-cloud" && p.engine == EngineDecision::Cloud);
    (billed ? req.billed : req.unbilled).push_back(p);
  }
  for (size_t i : metered) req.metered.push_back(prepared[i]);
  for (const auto& p : prepared) req.labels[p.text] = display(p.text);
  req.substitutes = substitutes;
  req.engine_context = engine_ctx;
  req.engine = cli.engine;
  req.cli = &cli;
  req.placement = &placement;
  req.events = &ev;
  req.colors = colors;
  req.err_terminal = env.stderr_terminal;
  req.clock = env.clock;
  req.io = io;

  std::optional<Error> runner_error;
  try {
    convert_runner(req);
  } catch (const Error& e) {
    runner_error = e;
  }

  // 25. What landed: the library settles every landing first.
  if (library)
    library_run_finish(*library, *env.err);
  else
    placement_writes_settle(placement, *env.err);
  landed_products_summary(*env.err, req.outputs, colors);
  if (library && !req.outputs.empty()) *env.err << "📚 已放进本机库：" << library->root.string() << "\n";
  std::optional<Error> check_error = products_on_disk_check(*env.err, req.outputs, colors);
  if (runner_error) {
    if (check_error) *env.err << mark("33", "⚠") << " " << check_error->message() << "\n";
    throw *runner_error;
  }
  if (check_error) throw *check_error;
  const RunTotals t = ev.totals();
  if (req.outputs.empty() && skipped.size() < prepared.size() &&
      (t.failed > 0 || (t.no_output == 0 && t.resumed == 0)))
    throw Error("没有产出任何产物（原因见上）");
  return 0;
}

}  // namespace varo::cli
