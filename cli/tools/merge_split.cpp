/*
 * Carries out the two commands that join Markdown notes or PDFs into one file and cut one file
 * into several. Both turn the command line into paths, settle whether the work is PDF or Markdown,
 * refuse bad combinations, and leave the joining and cutting to the exporting library. Results are
 * complete in memory before write_atomic gets them, so a refused input leaves no output file.
 * Refusals travel as exceptions, messages go to the error stream, and a normal return is 0. The
 * option rules for split sit in one helper that the command and the write-free check both call.
 */
#include "cli/tools/merge_split.h"

#include <fmt/format.h>

#include <fstream>
#include <iostream>

#include "cli/run/run_args.h"
#include "cli/tools/tools_command.h"
#include "core/error/error.h"
#include "core/export/cli_text.h"
#include "core/export/merge_split.h"
#include "core/fs/safe_files.h"
#include "core/input/input_kind.h"
#include "core/text/utf8.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
namespace ex = varo::exporting;

const std::vector<std::string>& markdown_exts() {
  static const std::vector<std::string> exts = {"md", "txt", "mdx", "markdown"};
  return exts;
}

// Binary mode leaves CRLF and a byte order mark as they are on disk. The thrown messages hold no
// path, so callers catch them and add the file name.
std::string merge_split_read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Error(std::error_code(errno, std::generic_category()).message());
  std::string s((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) throw Error("读取中断");
  return s;
}

std::string cause_text(const std::exception& e) { return e.what(); }

// A bare name such as merged.md has an empty parent path, which means the current folder, so there
// is nothing to create. Missing levels are created in one call, and a failure is thrown here,
// before any output file is begun.
void ensure_parent(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  fs::create_directories(dir, ec);
  if (ec) throw Error(fmt::format("创建输出目录 {} 失败: {}", dir.string(), ec.message()));
}

bool is_kind(const fs::path& p, InputKindCode code) { return detect_input_kind(p.string()).code == code; }

}  // namespace

// The collected files decide the type: one PDF among them makes it a PDF merge, otherwise it is a
// Markdown merge, and both together are refused.
int tools_merge(Cli& cli, const DispatchEnv& env) {
  auto& a = cli.command->args;
  std::ostream& err = *env.err;
  std::vector<std::string> texts = a.all("inputs");
  for (const auto& x : a.all("__extra")) texts.push_back(x);
  auto out_opt = a.get("output");
  std::optional<fs::path> out_given;
  if (out_opt) out_given = ex::expand_tilde(*out_opt);
  auto manifest = a.get("manifest");
  bool from_list = manifest.has_value();
  if (from_list && !texts.empty()) throw Error("--manifest 不能和直接写的输入一起用：二选一");
  if (from_list) {
    fs::path list = ex::expand_tilde(*manifest);
    // Compared before the list is read, since the final write would replace the list with the
    // merged text.
    if (out_given && ex::same_file(*out_given, list))
      throw Error(fmt::format("清单文件与输出 {} 为同一文件，会覆盖清单；请换个 -o 路径", *out_opt));
    std::string body;
    try {
      body = merge_split_read_bytes(list);
    } catch (const std::exception& e) {
      throw Error(fmt::format("读取清单文件 {} 失败: {}", list.string(), cause_text(e)));
    }
    // The list's own path goes along because entries are relative to its folder, not to the
    // working directory: sub/two.md inside lists/order.txt means lists/sub/two.md.
    texts = ex::manifest_entries(body, list);
    if (texts.empty())
      throw Error(fmt::format("清单文件 {} 没有有效路径行（每行一个路径，`#` 为注释）", list.string()));
  } else {
    // Manifest lines skip this step, as each line is already one whole path.
    texts = rejoin_split_paths(texts);
  }
  for (const auto& t : texts) {
    fs::path p = ex::expand_tilde(t);
    std::error_code ec;
    // Refusal by type is for files named directly. A folder or a glob pattern passes, and other
    // types found through it are dropped further down.
    if (!fs::is_regular_file(p, ec)) continue;
    InputKind k = detect_input_kind(p.string());
    if (k.code != InputKindCode::Pdf && k.code != InputKindCode::Markdown)
      throw Error(fmt::format("merge 只支持 Markdown / PDF，不支持输入 {}（{}）", t, input_kind_name(k)));
  }
  // This pass names no extensions, so PDFs and Markdown both turn up and a mixture can be noticed.
  std::vector<fs::path> all = collect_inputs(texts, {}, err, false);
  std::vector<fs::path> pdfs;
  bool any_md = false;
  for (const auto& p : all) {
    if (is_kind(p, InputKindCode::Pdf)) pdfs.push_back(p);
    if (is_kind(p, InputKindCode::Markdown)) any_md = true;
  }
  if (any_md && !pdfs.empty()) throw Error("merge 不支持混合类型（同时检测到 PDF 与 Markdown），请分别合并");
  bool pdf = !pdfs.empty();
  // A PDF merge keeps the subset picked above: a folder with a.pdf, b.pdf and c.docx gives two
  // inputs. Markdown is collected afresh, limited to its extensions.
  std::vector<fs::path> inputs = pdf ? pdfs : collect_inputs(texts, markdown_exts(), err, false);
  if (!pdf && inputs.empty()) throw Error("没有可合并的 Markdown 文件（检查路径 / glob 是否匹配）");
  fs::path output = out_given ? *out_given : unique_output_path(pdf ? "merged.pdf" : "merged.md");
  std::vector<fs::path> kept;
  for (const auto& p : inputs) {
    // With -o this stops the run, because writing would destroy a source. With the default name
    // the user chose no target, so the input is skipped with a warning.
    if (ex::same_file(p, output)) {
      if (out_given)
        throw Error(fmt::format(
            "输出路径与输入 {} 指向同一文件，会覆盖源文件；请把 -o 指到不在输入集内的路径", p.string()));
      err << "⚠ 跳过与输出同路径的输入: " << p.string() << "\n";
      continue;
    }
    kept.push_back(p);
  }
  if (pdf) {
    if (kept.empty()) throw Error("排除与输出同路径后没有可合并的 PDF");
    ensure_parent(output.parent_path());
    std::string bytes = ex::merge_pdfs(kept);
    write_atomic(output, bytes);
    err << fmt::format("已合并 {} 个 PDF → {} ({})\n", kept.size(), output.string(),
                       ex::size_kb_mb(bytes.size()));
    return 0;
  }
  std::vector<ex::MergeNote> notes;
  fs::path cwd = fs::current_path();
  for (const auto& p : kept) {
    std::string text;
    try {
      text = merge_split_read_bytes(p);
    } catch (const std::exception& e) {
      throw Error(fmt::format("读取 {} 失败: {}", p.string(), cause_text(e)));
    }
    // Stands outside the try block, so this message does not get wrapped in the read error a
    // second time.
    if (!is_valid_utf8(text))
      throw Error(fmt::format("读取 {} 失败: {}", p.string(), "不是有效的 UTF-8 文本"));
    notes.push_back({ex::merge_source_name(p, cwd), std::move(text)});
  }
  if (notes.empty()) throw Error("排除与输出同路径后没有可合并的输入");
  ensure_parent(output.parent_path());
  // The option is phrased as a negative, hence the inversion: without it the argument is true and
  // each note is preceded by a comment naming its source.
  std::string merged = ex::merge_markdown(notes, !a.flag("no_source_comment"));
  write_atomic(output, merged);
  err << fmt::format("已合并 {} 个文件 → {} ({})\n", notes.size(), output.string(),
                     ex::size_kb_mb(merged.size()));
  return 0;
}

namespace {

// Shared by the PDF and Markdown splits. Each part is written on its own, so if part 3 fails,
// parts 1 and 2 are already in place.
void write_split_parts(const fs::path& input, const std::optional<std::string>& out_dir, std::string_view ext,
                       const std::vector<ex::SplitPart>& parts, std::ostream& err) {
  fs::path folder = out_dir ? ex::expand_tilde(*out_dir) : input.parent_path();
  if (folder.empty()) folder = ".";
  ensure_parent(folder);
  // paths[i] belongs to parts[i]; the loop below relies on both having the same length and order.
  auto paths = ex::split_part_paths(folder, input.stem().string(), parts, ext);
  err << fmt::format("拆分 {} → {} 份\n", input.string(), parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    write_atomic(paths[i], parts[i].content);
    err << fmt::format("  ✅ {} ({})\n", paths[i].string(), ex::size_kb_mb(parts[i].content.size()));
  }
}

// `by` arrives with "heading" filled in, so a PDF with --by heading counts as having no mode, just
// like one without --by.
void check_split_options(InputKind kind, bool level, const std::string& by, bool pages, bool every) {
  const char* wrong = "split_wrong_option";
  if (kind.code == InputKindCode::Pdf) {
    if (level) ex::tool_fail(wrong, "--level 仅 Markdown 拆分支持；PDF 用 --pages / --every / --by bookmark");
    if (by == "pagebreak")
      ex::tool_fail(wrong, "--by pagebreak 仅 Markdown 拆分支持；PDF 用 --pages / --every / --by bookmark");
    // --every 2 with --by bookmark gives 0 + 1 + 1 = 2 and is refused; --pages alone gives 1 and
    // passes.
    int modes = int(pages) + int(every) + int(by == "bookmark");
    if (modes == 0)
      ex::tool_fail("split_pdf_needs_mode",
                    "拆分 PDF 需指定模式：--pages 1-10,11-20 / --every N / --by bookmark");
    if (modes > 1) ex::tool_fail(wrong, "--pages / --every / --by bookmark 三者互斥，一次只能用一个");
  } else if (kind.code == InputKindCode::Markdown) {
    if (pages || every || by == "bookmark")
      ex::tool_fail(
          wrong,
          "--pages / --every / --by bookmark 仅 PDF 支持；Markdown 拆分用 --by heading 或 --by pagebreak");
  } else {
    ex::tool_fail("split_unsupported",
                  fmt::format("split 暂支持 Markdown / PDF（收到 {}）", input_kind_name(kind)));
  }
}

}  // namespace

// Mirrors the steps of tools_split up to the writing, so a change there belongs here too. The path
// is used as given: no tilde is expanded and existence is not tested first.
void split_option_check(const fs::path& input, const CommandArgs& a) {
  const InputKind kind = detect_input_kind(input.string());
  const std::string by = a.get("by").value_or("heading");
  const auto pages = a.get("pages");
  check_split_options(kind, a.has("level"), by, pages.has_value(), a.has("every"));
  if (kind.code == InputKindCode::Pdf) {
    // Page ranges are read here; whether the bookmarks lead anywhere is
    // known only once the file is opened by the split itself.
    if (pages) ex::parse_page_ranges(*pages);
    return;
  }
  std::string text;
  try {
    text = merge_split_read_bytes(input);
  } catch (const std::exception& e) {
    throw Error(fmt::format("读取 {} 失败: {}", input.string(), e.what()));
  }
  if (!is_valid_utf8(text))
    ex::tool_fail("split_unsupported",
                  fmt::format("读取 {} 失败: {}", input.string(), "不是有效的 UTF-8 文本"));
  // The cut is made in memory and thrown away: nothing is written.
  if (by == "pagebreak") {
    ex::split_markdown_by_pagebreak(text);
    return;
  }
  std::optional<int> level;
  if (auto l = a.get("level")) level = std::stoi(*l);
  std::vector<ex::HtmlFinding> findings;
  ex::split_markdown_by_heading(text, level, &findings);
}

int tools_split(Cli& cli, const DispatchEnv& env) {
  auto& a = cli.command->args;
  std::ostream& err = *env.err;
  std::vector<std::string> words;
  if (auto i = a.get("input")) words.push_back(*i);
  for (const auto& x : a.all("__extra")) words.push_back(x);
  // Done before counting, so the limit of one file applies to paths and not to raw words.
  words = rejoin_split_paths(words);
  if (words.empty()) throw Error("split 需要一个输入文件：varo tools split <文件>");
  if (words.size() > 1) throw Error("split 一次只拆一个文件");
  fs::path input = ex::expand_tilde(words[0]);
  std::error_code ec;
  // Tested ahead of the kind and the options, so a mistyped name is reported as not_found and not
  // as a wrong option.
  if (!fs::exists(input, ec)) ex::tool_fail("not_found", fmt::format("输入文件不存在: {}", words[0]));
  InputKind kind = detect_input_kind(input.string());
  std::string by = a.get("by").value_or("heading");
  auto pages = a.get("pages");
  check_split_options(kind, a.has("level"), by, pages.has_value(), a.has("every"));
  if (kind.code == InputKindCode::Pdf) {
    ex::PdfSplitRequest req;
    if (pages) {
      req.mode = ex::PdfSplitMode::Ranges;
      req.ranges = ex::parse_page_ranges(*pages);
    } else if (auto n = a.get("every")) {
      req.mode = ex::PdfSplitMode::Every;
      req.every = static_cast<std::uint32_t>(std::stoul(*n));
    } else {
      // The option check let exactly one mode through, so neither --pages nor --every leaves --by
      // bookmark.
      req.mode = ex::PdfSplitMode::Bookmarks;
    }
    // split_pdf runs while the arguments are evaluated, so its refusal comes before the output
    // folder is created.
    write_split_parts(input, a.get("output"), "pdf", ex::split_pdf(input, req), err);
    return 0;
  }
  std::string text;
  try {
    text = merge_split_read_bytes(input);
  } catch (const std::exception& e) {
    throw Error(fmt::format("读取 {} 失败: {}", input.string(), e.what()));
  }
  if (!is_valid_utf8(text))
    ex::tool_fail("split_unsupported",
                  fmt::format("读取 {} 失败: {}", input.string(), "不是有效的 UTF-8 文本"));
  if (by == "pagebreak") {
    write_split_parts(input, a.get("output"), "md", ex::split_markdown_by_pagebreak(text), err);
    return 0;
  }
  std::optional<int> level;
  if (auto l = a.get("level")) level = std::stoi(*l);
  // Declared outside the try block because the findings are needed on both ways out: as an
  // explanation when no cut was possible, and as advice after the parts are listed.
  std::vector<ex::HtmlFinding> findings;
  std::vector<ex::SplitPart> parts;
  try {
    parts = ex::split_markdown_by_heading(text, level, &findings);
  } catch (const Error&) {
    err << ex::html_warnings_text(findings, false);
    // A bare throw passes on the same exception object, so its error code survives.
    throw;
  }
  write_split_parts(input, a.get("output"), "md", parts, err);
  err << ex::html_warnings_text(findings, true);
  return 0;
}

}  // namespace varo::cli
