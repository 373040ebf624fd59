/*
 * Carries out the subcommands of `varo clip`: it keeps browser pairings, runs the service the
 * extension talks to, and saves pages into the library. A save coming through the service is
 * checked, written to a temporary file and handed to a child process running `clip save --json`.
 * That child runs the ordinary conversion on the supplied HTML, and the service turns its result
 * lines into the extension's answer. The JSON lines are therefore a contract between clip_save and
 * clip_saved_answer, and a change to one has to be matched in the other.
 */
#include "cli/commands/clip_command.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/convert/convert_start.h"
#include "cli/convert/web_page.h"
#include "cli/dispatch/dispatch.h"
#include "cli/dispatch/url_preflight.h"
#include "core/clip/clip_files.h"
#include "core/clip/clip_service.h"
#include "core/clip/extension_ids.h"
#include "core/clip/extension_package.h"
#include "core/clip/native_host.h"
#include "core/clip/pairing.h"
#include "core/clip/paper_stage.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/items/item_file.h"
#include "core/items/time_text.h"
#include "core/items/url_parts.h"
#include "core/landing/folders.h"
#include "core/landing/landing.h"
#include "core/library/handle.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/lint/lint.h"
#include "core/listpage/site.h"
#include "core/paths/paths.h"
#include "core/records/record_file.h"
#include "core/siterule/page_convert.h"
#include "core/siterule/unclippable.h"
#include "core/text/redact.h"
#include "core/text/utf8.h"
#include "core/work/events.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/run.h"

namespace varo::cli {
namespace {

// Members come out in sorted order: the plain json object keeps its keys so.
using json = nlohmann::json;

// An absent value becomes an explicit null, so the key stays in the output and a reader need not
// test for its presence.
template <class T>
json or_null(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Lists live and revoked pairings. The JSON form is decided first, so with no pairing at all it
// still prints an object with an empty list, while the text form prints nothing to stdout.
int clip_paired(Cli& cli, const DispatchEnv& env) {
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const auto file = clip::paired_load(clip::clip_dir_create());
  if (cli.json_anywhere || cli.command->args.flag("json")) {
    out << clip_paired_json(file) << "\n";
    return 0;
  }
  // Both lists must be empty: a store holding just revoked pairings still has something to show,
  // namely how to reconnect them.
  if (file.browsers.empty() && file.revoked.empty()) {
    err << "还没有连上浏览器\n";
    return 0;
  }
  out << clip_paired_text(file);
  return 0;
}

// The path the dispatcher was given wins, and the image of the running process is the fallback.
// The result is written into the native host manifest and used to start save children, so failing
// to find it is an error rather than an empty path.
std::filesystem::path own_program(const DispatchEnv& env) {
  if (!env.program.empty()) return env.program;
  if (auto p = platform::process_image_path(platform::current_pid())) return *p;
  throw Error("认不出 varo 自己在哪");
}

// An address the clip may take: absolute, http or https.
void clip_url_check(const std::string& url) {
  // A missing scheme is told apart from a wrong one so that each gets its own message:
  // "example.org/a" must not be reported as a page of the scheme "".
  const auto parts = items::url_parse(url);
  if (!parts || parts->scheme.empty())
    throw Error(fmt::format(
        "无法解析的网址：{}。建议：网页收藏要的是页面的完整网址（以 http:// 或 https:// 开头）", url));
  if (parts->scheme != "http" && parts->scheme != "https")
    throw Error(fmt::format("网页收藏只收 http:// 或 https:// 的页面（这一页是「{}」）", parts->scheme));
  // This refusal is a typed site error, unlike the plain ones above. clip_save_child picks it out
  // by its code and passes its message on to the extension.
  if (auto refusal = siterule::unclippable_page_check(parts->host, parts->path)) {
    CoreError c = CoreError::of(CoreError::Variant::Site, *refusal);
    c.site = CoreError::SiteKind::Unsupported;
    throw Error::of(c);
  }
}

// Where the arXiv site is: a setting for tests and local mirrors.
std::string arxiv_base(const DispatchEnv& env) {
  // A variable that is set but empty counts as unset, so the public address is used.
  const auto set = env.getenv ? env.getenv("ORAV_ARXIV_URL") : std::nullopt;
  return set && !set->empty() ? *set : "https://arxiv.org";
}

// The document the library holds from this page address, when its index
// can tell.
std::optional<std::filesystem::path> old_copy_by_address(const std::filesystem::path& root,
                                                         const std::string& url) {
  // The whole lookup is inside the try because opening, syncing and querying can each fail, and
  // none of them may stop a save. The sync comes before the query so that the index is brought up
  // to date first.
  try {
    library::IndexHandle h = library::index_open(root, cache_dir());
    library::index_sync_touched_retrying(h, {});
    const auto found = library::docs_by_address(h.db, url);
    if (found.empty()) return std::nullopt;
    // When several documents share the address, the first one found stands for all. Its path in
    // the index is relative to the docs folder, hence the join.
    return library::docs_dir_of(root) / std::filesystem::path(found.front().rel);
  } catch (const std::exception& e) {
    // Without the index the page is saved as a new copy.
    spdlog::warn("按网址认旧份打不开库的索引（{}）", std::string(e.what()));
    return std::nullopt;
  }
}

// After the landing: the paper's PDF among the item's originals and the
// record's full-text marker. Gives whether the PDF was stored.
bool paper_landing_finish(const std::filesystem::path& root, const std::filesystem::path& body,
                          const clip::PaperOutcome& paper, std::ostream& err) {
  namespace fs = std::filesystem;
  // Set only once the PDF has been stored. The record's marker and the caller's notice both depend
  // on it, so neither claims a PDF that failed to land.
  bool stored = false;
  library::WriteHandle h;
  try {
    // The page itself has already landed by now, so failing to open the library is reported as a
    // warning and leaves the save successful.
    h = library::library_open_guarded(root);
  } catch (const std::exception& e) {
    err << "⚠️  论文 PDF 没能存进库（" << e.what() << "）\n";
    return false;
  }
  // For docs/Vents/Vents.md the stem is "Vents", which equals the parent folder's name, so the PDF
  // is stored under the name Vents.pdf. For docs/Vents.md the parent is "docs" and the PDF is
  // skipped.
  const std::string stem = body.stem().string().empty() ? "paper" : body.stem().string();
  // Only a document in a folder of its own keeps originals beside it.
  if (paper.pdf && body.parent_path().filename() == body.stem()) {
    // Storing the PDF and marking the record have separate try blocks: if the PDF fails, the
    // marker is still written, with stored as false.
    try {
      library::original_store_unique(*h, body, stem + ".pdf", std::string_view(*paper.pdf));
      stored = true;
    } catch (const std::exception& e) {
      err << "⚠️  论文 PDF 没能存进库（" << e.what() << "）\n";
    }
  }
  const fs::path record_path = library::item_record_path_of_body(body);
  try {
    std::error_code ec;
    // A record that is only inferred from the document is left alone.
    if (fs::exists(record_path, ec)) {
      // The text read here serves twice: the marker is applied to it, and it goes along with the
      // new record to the write. When the marker step gives nothing back, the record is not
      // written.
      const std::string before = platform::read_file(record_path);
      if (auto after = clip::full_text_marker_apply(before, paper.kind, paper.reason, stored,
                                                    items::now_rfc3339_text()))
        library::item_record_write(*h, record_path, json::parse(*after), before);
    }
  } catch (const std::exception& e) {
    spdlog::warn("「只有摘要」没记进条目（{}）", std::string(e.what()));
  }
  return stored;
}

// One page from a file, landed the way a conversion of its address would
// land it, but read from the HTML the browser had; an arXiv paper's full
// text and PDF are fetched for it.
int clip_save(Cli& cli, const DispatchEnv& env) {
  namespace fs = std::filesystem;
  // Works in a fixed order: check the file and address, find the library, run the paper stage,
  // possibly stop at the copy already held, convert, then attach the PDF and marker. Everything up
  // to the conversion leaves the library's documents alone, so a refusal there leaves no partial
  // item.
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const std::string url = trim_ws(a.get("url").value_or(""));
  const std::string html_path = a.get("html").value_or("");
  std::error_code ec;
  // The size is checked from the file's metadata before reading, so an oversized page is refused
  // without being loaded into memory. The error code also covers a missing or empty path.
  const auto size = std::filesystem::file_size(html_path, ec);
  if (ec) throw Error(fmt::format("读不出 {}", html_path));
  if (auto refusal = siterule::clip_size_check(size)) throw Error(*refusal);
  std::string html;
  try {
    html = platform::read_file(html_path);
  } catch (const std::exception&) {
    throw Error(fmt::format("读不出 {}", html_path));
  }
  if (!is_valid_utf8(html))
    throw Error(fmt::format(
        "{} 不是 UTF-8 编码的 HTML（浏览器送来的页面都是 UTF-8；另存的旧网页请先转成 UTF-8）", html_path));
  clip_url_check(url);
  const bool json_out = cli.json_anywhere || a.flag("json");
  const bool library_mode = !a.get("output");
  // The library the page goes to; none when the one expected is not the
  // active one (the conversion then refuses the save).
  std::optional<fs::path> root;
  // With --output there is no library: root stays empty, which turns off both the search for an
  // older copy and the later PDF and marker step.
  if (library_mode) {
    root = landing::run_library_root(signed_in(env));
    if (auto expected = a.get("expect_library"); expected && root && !library::same_path(*root, *expected))
      root.reset();
  }

  // The paper stage, within its budget; its failures only decide what is kept.
  clip::PaperOutcome paper;
  // One point in time serves both the paper stage and the page's pictures. If the paper takes 50
  // of the 75 seconds, 25 are left for pictures. The steady clock keeps the budget unaffected by
  // changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
  if (clip::clip_arxiv_id(url)) {
    clip::PaperEnv penv = clip::paper_env_real(arxiv_base(env), loopback_targets_allowed());
    penv.info = [](const std::string& line) { spdlog::info(line); };
    paper = clip::paper_stage_run(url, penv, deadline);
  }
  // No full text this time, and the library has this page already: it stays as it is.
  if (paper.kind == clip::FullTextKind::AbstractOnly && paper.reason == clip::kReasonNotFetched && root)
    if (auto old = old_copy_by_address(*root, url)) {
      // This path never reaches the conversion, so it prints a result line of its own with the
      // fields clip_saved_answer reads: input, output, item_id and warnings. The "kept_old" code
      // is what makes the notice reach the extension.
      const std::string notice = *clip::full_text_notice_text(clip::FullTextKind::KeptOld, 0);
      if (json_out) {
        // The item's id comes from the old copy's record. If the record has no id, or one that is
        // not a string, item_id is null, and the extension's answer then calls the page a plain
        // webpage.
        auto record = records::record_file_read(library::item_record_path_of_body(*old));
        json line{{"input", url}, {"output", old->string()}, {"not_landed", nullptr}};
        const json& rec = record.record;
        line["item_id"] =
            rec.is_object() && rec.contains("id") && rec["id"].is_string() ? rec["id"] : json(nullptr);
        line["warnings"] = json::array({json{{"code", "kept_old"}, {"message", notice}}});
        out << line.dump() << "\n";
      }
      err << "  " << notice << "：" << old->string() << "\n";
      return 0;
    }
  // Stays empty for a page that is no paper, so the conversion gets the HTML with no extras.
  std::optional<convert::SuppliedBody> body;
  if (paper.kind != clip::FullTextKind::NotPaper) {
    body.emplace();
    // The page's pictures come within what is left of the paper's budget.
    body->images_deadline = deadline;
    // The lambda owns a copy of the full text because it is called later, inside the conversion.
    // The image bytes below are moved instead, so paper.images must not be read after this. The
    // PDF stays in paper for the step after landing.
    if (paper.full_text)
      body->make = [full = *paper.full_text](const std::string& page) {
        return lint::lint_fix_safe(clip::full_text_merge(page, full));
      };
    for (auto& [name, bytes] : paper.images) body->images.push_back({"images/" + name, std::move(bytes)});
  }

  // The conversion is started from a command line that goes through the normal parser, so the
  // options mean the same as when typed. It always asks for --json, because this function needs
  // the result line whatever the user chose.
  std::vector<std::string> argv{"varo", url, "--yes", "--json"};
  for (const auto& [id, option] : {std::pair<const char*, const char*>{"into", "--into"},
                                   {"output", "--output"},
                                   {"expect_library", "--expect-library"}})
    // One word per option, so a value that begins with "-" stays a value.
    if (auto v = a.get(id)) argv.push_back(std::string(option) + "=" + *v);
  auto parsed = parse_command_line(argv);
  if (!parsed.cli) throw Error(trim_ws(parsed.err));
  // Has to run before convert_start, which is given just the address and would otherwise have no
  // supplied HTML for it. Both html and body are moved from and are empty of use afterwards.
  convert::supplied_page_set(url, std::move(html), std::move(body));
  // The result line is read here (where the page landed) and printed after
  // the paper's PDF and marker are in place, with their notices.
  std::vector<std::string> captured;
  // Prints the held lines in their original order. Given a result, it replaces the line that has a
  // string "output" and leaves the others untouched; given none, each line goes out as it came.
  // Without JSON output it prints nothing.
  auto pass_through = [&](const std::optional<json>& result) {
    if (!json_out) return;
    for (const auto& line : captured) {
      json one = json::parse(line, nullptr, false);
      if (result && one.is_object() && one.contains("output") && one["output"].is_string())
        out << result->dump() << "\n";
      else
        out << line << "\n";
    }
    out.flush();
  };
  int rc = 0;
  {
    // Redirects event lines into a vector for as long as it lives. An Off mode is raised to
    // JsonLines, since otherwise no result line could be captured. The destructor puts back the
    // sink and the mode also when the conversion throws, and the vector must outlive this object
    // because the sink holds a reference to it.
    struct LinesKept {
      EventMode mode = events_mode();
      explicit LinesKept(std::vector<std::string>& into) {
        if (mode == EventMode::Off) events_configure(EventMode::JsonLines);
        events_set_sink([&into](std::string_view line) { into.emplace_back(line); });
      }
      ~LinesKept() {
        events_set_sink(nullptr);
        events_configure(mode);
      }
    };
    LinesKept kept(captured);
    try {
      rc = convert_start(*parsed.cli, env);
    } catch (const Error&) {
      pass_through(std::nullopt);  // the lines so far, before the error is reported
      throw;
    }
  }
  std::optional<json> result;
  {
    // If several lines carry a string output, the last one is taken as the result.
    for (const auto& line : captured) {
      json one = json::parse(line, nullptr, false);
      if (one.is_object() && one.contains("output") && one["output"].is_string()) result = std::move(one);
    }
  }
  // After a failed conversion, or for a page that is no paper, there is nothing to attach, so the
  // lines pass unchanged along with the conversion's own exit code.
  if (rc != 0 || !result || paper.kind == clip::FullTextKind::NotPaper) {
    pass_through(std::nullopt);
    return rc;
  }
  bool pdf_kept = false;
  if (root) pdf_kept = paper_landing_finish(*root, (*result)["output"].get<std::string>(), paper, err);
  // The second argument of the notice depends on the kind: the reason when only the abstract was
  // kept, otherwise 1 if the PDF was stored and 0 if not.
  const uint8_t flag = paper.kind == clip::FullTextKind::AbstractOnly ? paper.reason : (pdf_kept ? 1 : 0);
  if (auto notice = clip::full_text_notice_text(paper.kind, flag)) {
    // Indexing a missing key creates a null, so this test covers both an absent list and one of
    // the wrong type before the push.
    if (!(*result)["warnings"].is_array()) (*result)["warnings"] = json::array();
    (*result)["warnings"].push_back(
        json{{"code", paper.kind == clip::FullTextKind::AbstractOnly ? "abstract_only" : "full_text"},
             {"message", *notice}});
    err << "  " << *notice << "\n";
  }
  pass_through(result);
  return rc;
}

// Where a saved file lies, as the extension shows it: relative to the
// library, "/"-joined; its name alone when it lies elsewhere.
std::string saved_path_text(const std::filesystem::path& file, const std::filesystem::path& library) {
  namespace fs = std::filesystem;
  // Works on the text of the paths. Against /lib, the file /lib/docs/a.md gives "docs/a.md", while
  // /tmp/a.md gives "../tmp/a.md", whose first part shows that it lies outside. An empty result
  // means that no relative path exists.
  auto inside = [](const fs::path& f, const fs::path& root) -> std::optional<std::string> {
    const fs::path rel = f.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return rel.generic_string();
  };
  if (auto rel = inside(file, library)) return *rel;
  std::error_code ec1, ec2;
  // The second try resolves symbolic links, for a library reached by one name while the file is
  // reported under another. If either path cannot be resolved, the bare file name is used.
  const fs::path cf = fs::weakly_canonical(file, ec1), cl = fs::weakly_canonical(library, ec2);
  if (!ec1 && !ec2)
    if (auto rel = inside(cf, cl)) return *rel;
  return file.filename().string();
}

// The answer of a save from the result lines of `clip save --json`.
std::variant<std::string, clip::ClipError> clip_saved_answer(const std::vector<json>& lines, int exit_code,
                                                             const std::filesystem::path& library) {
  // These point into the lines argument and are valid only as long as it is. Later matches
  // overwrite earlier ones, so the last result and the last failure count.
  const json* result = nullptr;
  const json* failure = nullptr;
  for (const auto& line : lines) {
    if (line.contains("input") && line.contains("output") && !line["output"].is_null()) result = &line;
    if (line.contains("code") && line["code"].is_string()) failure = &line;
  }
  // A result line alone is not enough: the exit code must be 0 too. A child that printed its
  // result and then failed is answered as a failure.
  if (exit_code == 0 && result) {
    const std::filesystem::path output = (*result)["output"].get<std::string>();
    // Without a readable record the receipt names the file alone.
    const items::ItemRecord item = items::item_record_read(output.parent_path() / "item.json").record;
    nlohmann::ordered_json saved;
    saved["path"] = saved_path_text(output, library);
    // The record's title is preferred, with the file's stem as fallback, so the extension has a
    // title even when item.json is missing.
    saved["title"] = item.csl_text("title").value_or(output.stem().string());
    const auto& key = (*result)["item_id"];
    // Without an item id the type recorded in item.json is ignored: the answer says "webpage" and
    // the key is null.
    const bool has_item = key.is_string();
    saved["type"] = has_item && item.type ? *item.type : "webpage";
    saved["key"] = has_item ? key : json(nullptr);
    if (result->contains("warnings") && (*result)["warnings"].is_array())
      for (const auto& w : (*result)["warnings"])
        if (w.is_object() && w.value("code", "") == "images_kept_remote")
          saved["images_notice"] = w.value("message", "");
    // The paper stage's notice comes last (none for a page that is no paper).
    if (result->contains("warnings") && (*result)["warnings"].is_array())
      for (const auto& w : (*result)["warnings"])
        if (w.is_object() && (w.value("code", "") == "full_text" || w.value("code", "") == "abstract_only" ||
                              w.value("code", "") == "kept_old"))
          saved["full_text_notice"] = w.value("message", "");
    return saved.dump();
  }
  const std::string code = failure ? (*failure)["code"].get<std::string>() : "";
  std::string text;
  // "message" is looked for before "error", and the first that is a string is used. With no
  // failure line, code and text both stay empty.
  if (failure)
    for (const char* k : {"message", "error"})  // a closing error line, or an input's record
      if (failure->contains(k) && (*failure)[k].is_string()) {
        text = (*failure)[k].get<std::string>();
        break;
      }
  // From here the code decides how much the extension is told. Duplicates get fixed wording, the
  // site and page failures listed below show their own redacted text, and the rest give a general
  // message while the redacted detail goes to the service's stderr.
  if (code == "kept_your_edits") return clip::clip_error(422, code, "库里已有这一篇，你改过，没有覆盖");
  if (code == "kept_existing") return clip::clip_error(422, code, "库里已有这一篇，没有覆盖原来那份");
  if (code == "already_in_library" || code.rfind("already_in", 0) == 0)
    return clip::clip_error(422, code, "已在库中（页面上的 DOI / arXiv 号与库里的一篇相同），没有再收一份");
  for (const char* own :
       {"site_unreachable", "site_error", "page_empty", "page_unsupported", "site_blocked", "timeout"})
    if (code == own) return clip::clip_error(422, code, redact_text(text));
  std::cerr << "[varo clip serve] 这一页没收成（" << redact_text(text.empty() ? "没有结果" : text) << "）\n";
  std::cerr.flush();
  return clip::clip_error(422, code.empty() ? "save_failed" : code, "这一页没收成，详情见 varo 的日志");
}

// The save step of the service: `clip save` in a child of its own, so a
// page's conversion never shares the service's output or its memory.
std::variant<std::string, clip::ClipError> clip_save_child(const std::filesystem::path& program,
                                                           const clip::SaveJob& job) {
  // Only a web address reaches the child's command line: nothing the
  // extension sends can read as an option there.
  try {
    // The child makes the same check itself. Doing it here as well refuses a bad address before a
    // temporary file or a process exists.
    clip_url_check(job.url);
  } catch (const Error& e) {
    // A site the clip cannot keep says why, so the extension can show it.
    if (auto code = e.code(); code && *code == "page_unsupported")
      return clip::clip_error(422, *code, redact_text(e.message()));
    std::cerr << "[varo clip serve] 这一页没收成（" << redact_text(e.message()) << "）\n";
    std::cerr.flush();
    return clip::clip_error(422, "save_failed", "这一页没收成，详情见 varo 的日志");
  }
  // Removed when this function returns, which is after the child has ended, so the child can read
  // the page for its whole run.
  platform::TempDir tmp;
  const auto page = tmp.path() / "page.html";
  platform::write_create_new(page, job.html, 0600);
  std::vector<std::string> argv{program.string(),
                                "clip",
                                "save",
                                job.url,
                                page.string(),
                                "--json",
                                "--expect-library=" + job.library.string()};
  // Sent as one word with "=", like --expect-library above, so a folder name beginning with "-" is
  // still read as a value.
  if (job.folder) argv.push_back("--into=" + *job.folder);
  // The limit covers the whole child, including the 75 seconds it may spend on a paper, so it must
  // stay well above that budget.
  const auto run = platform::run_program(argv, std::chrono::minutes(10));
  if (!run.err.empty()) {
    std::cerr << run.err;
    std::cerr.flush();
  }
  if (!run.started) return clip::clip_internal("入库的线程出错：" + run.start_error);
  std::vector<json> lines;
  // Splits the output at newlines. For eight characters ending in a newline at index 7, the line
  // is the first seven and the next start is 8, which ends the loop. A last line without a newline
  // is still taken. Lines that are not JSON objects are dropped, so stray text cannot break the
  // answer.
  for (size_t at = 0; at < run.out.size();) {
    const auto end = run.out.find('\n', at);
    const std::string line = run.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? run.out.size() : end + 1;
    json one = json::parse(line, nullptr, false);
    if (one.is_object()) lines.push_back(std::move(one));
  }
  // A timeout is passed as exit code -1, so a result line printed before the child was stopped
  // does not count as a save.
  return clip_saved_answer(lines, run.timed_out ? -1 : run.exit_code, job.library);
}

// Fills in the service's options and runs it. The clip directory and the program's path are worked
// out up front, so a failure in either shows at the start and not at the first save.
int clip_serve(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  clip::ClipServeOptions o;
  o.port = a.get("port") ? static_cast<uint16_t>(std::stoul(*a.get("port"))) : clip::kDefaultClipPort;
  o.clip_dir = clip::clip_dir_create();
  const auto program = own_program(env);
  o.save = [program](const clip::SaveJob& job) { return clip_save_child(program, job); };
  // The library is looked up on each call rather than once at start, so a long-running service
  // follows a change of account or active library. The environment is captured by value because
  // the callback keeps it.
  o.library = [env]() { return landing::run_library_root(signed_in(env)); };
  o.list_page = [](const std::string& url) { return listpage::list_page_recognise(url); };
  const auto desktop = env.getenv ? env.getenv("ORAV_DESKTOP_VERSION") : std::nullopt;
  o.under_desktop = desktop && !desktop->empty();
  o.out = env.out ? env.out : &std::cout;
  o.err = env.err ? env.err : &std::cerr;
  clip::clip_serve_run(o);
  return 0;
}

// Prints the manifest on stdout and nothing else, so that a caller can write the output straight
// to a file. An unknown browser name raises an error instead of printing an empty manifest.
int clip_native_host(Cli& cli, const DispatchEnv& env) {
  std::ostream& out = env.out ? *env.out : std::cout;
  const std::string browser = cli.command->args.get("manifest").value_or("");
  auto manifest = clip::native_host_manifest(browser, own_program(env));
  if (!manifest) throw Error(fmt::format("没有给 {} 的清单", browser));
  out << *manifest << "\n";
  return 0;
}

int clip_unpair(Cli& cli, const DispatchEnv& env) {
  std::ostream& err = env.err ? *env.err : std::cerr;
  const std::string id = cli.command->args.get("id").value_or("");
  // The confirmation comes after this call, so it is not printed when revoking throws.
  clip::pairing_revoke(clip::clip_dir_create(), id, clip::unix_now_secs());
  err << "已撤销：" << id << "\n";
  return 0;
}

int clip_reconnect(Cli& cli, const DispatchEnv&) {
  clip::pairing_reconnect(clip::clip_dir_create(), cli.command->args.get("id").value_or(""));
  return 0;
}

// Reports every outcome as one JSON object with exit code 0, so the caller must look for an
// "error" key and not at the exit code. "revoked" means the claim was turned down; "internal"
// stands for any exception, without its details.
int clip_safari_claim(Cli&, const DispatchEnv& env) {
  std::ostream& out = env.out ? *env.out : std::cout;
  json answer;
  try {
    const auto dir = clip::clip_dir_create();
    const std::string& bundle = clip::safari_bundle_id();
    auto issued = clip::pairing_claim(dir, clip::unix_now_secs(),
                                      {"safari:" + bundle, "safari-web-extension://" + bundle, "safari",
                                       std::string("safari-app"), clip::kClipProtocol});
    if (!issued) {
      answer = {{"error", "revoked"}};
    } else {
      answer = {{"key", issued->key}, {"pairing_id", issued->id}, {"port", clip::service_port(dir)}};
    }
  } catch (const std::exception&) {
    answer = {{"error", "internal"}};
  }
  out << answer.dump() << "\n";
  return 0;
}

}  // namespace

// Live and revoked pairings share one list, live ones first. A reader must check for "revoked",
// which is present only on revoked entries; those have "revoked_at" and "source" in place of
// "protocol", "paired_at" and "last_used".
std::string clip_paired_json(const clip::PairedFile& file) {
  json list = json::array();
  for (const auto& b : file.browsers)
    list.push_back(json{{"id", b.id},
                        {"browser", b.browser},
                        {"origin", b.origin},
                        {"via", or_null(b.via)},
                        {"protocol", b.protocol},
                        {"paired_at", b.paired_at},
                        {"last_used", or_null(b.last_used)}});
  for (const auto& r : file.revoked)
    list.push_back(json{{"id", r.id},
                        {"browser", r.browser},
                        {"origin", r.origin},
                        {"source", r.source},
                        {"via", or_null(r.via)},
                        {"revoked", true},
                        {"revoked_at", r.revoked_at}});
  return json{{"browsers", list}}.dump();
}

// One line per pairing, fields two spaces apart. A revoked line shows its source instead of its
// origin and names the command that restores it. An empty store gives an empty string.
std::string clip_paired_text(const clip::PairedFile& file) {
  std::string text;
  for (const auto& b : file.browsers) text += fmt::format("{}  {}  {}\n", b.id, b.browser, b.origin);
  for (const auto& r : file.revoked)
    text +=
        fmt::format("{}  {}  {}  已撤销（`varo clip reconnect {}` 恢复）\n", r.id, r.browser, r.source, r.id);
  return text;
}

namespace {

// Prepares the unpacked extension under the data root and prints its folder. In text mode stdout
// holds the path alone and the advice goes to stderr, so the path can be captured by a script.
// JSON mode leaves the advice out.
int clip_extension(Cli& cli, const DispatchEnv& env) {
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const bool json_mode = cli.json_anywhere || cli.command->args.flag("json");
  const auto& stores = clip::extension_store_addresses();
  if (!json_mode)
    err << fmt::format("浏览器插件可以从商店安装：Chrome {} ，Edge {} ，Firefox {} 。\n", stores[0],
                       stores[1], stores[2]);
  const clip::ExtensionPrepared p = clip::extension_prepare(data_root());
  if (json_mode) {
    out << json{{"dir", p.dir.string()}, {"previous", or_null(p.previous)}, {"version", p.version}}.dump()
        << "\n";
    return 0;
  }
  out << p.dir.string() << "\n";
  err << fmt::format(
      "不能访问商店时，手动安装插件 {}：在扩展页打开开发者模式，点「加载未打包的扩展程序」（Edge "
      "是「加载解压缩的扩展」），选这个文件夹。\n",
      p.version);
  return 0;
}

}  // namespace

// Ties each subcommand name to its handler. It has to run before a clip command is dispatched, and
// a new subcommand needs a line here as well as its function.
void clip_command_install() {
  set_subcommand_handler(CommandKind::Clip, "paired", clip_paired);
  set_subcommand_handler(CommandKind::Clip, "serve", clip_serve);
  set_subcommand_handler(CommandKind::Clip, "save", clip_save);
  set_subcommand_handler(CommandKind::Clip, "native-host", clip_native_host);
  set_subcommand_handler(CommandKind::Clip, "unpair", clip_unpair);
  set_subcommand_handler(CommandKind::Clip, "reconnect", clip_reconnect);
  set_subcommand_handler(CommandKind::Clip, "safari-claim", clip_safari_claim);
  set_subcommand_handler(CommandKind::Clip, "extension", clip_extension);
}

}  // namespace varo::cli
