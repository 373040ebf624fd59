/*
 * Turns one Markdown input into one export, either a single output file or a body with an "images"
 * folder beside it. export_markdown picks the path by mode: the rendering modes build all their
 * bytes in memory and share one atomic write at the end, while PDF, original-page and folder
 * exports write their own output and return early. The folder export and the single-file copy both
 * go through copy_files_write, which needs its journal file created first and undoes its own files
 * on failure. Their callers then remove only the folders they made themselves. Picture problems
 * don't stop an export; they come back as warnings.
 */
#include "core/export/tasks.h"

#include <cstring>
#include <fstream>

#include "core/error/error.h"
#include "core/export/images.h"
#include "core/export/original_page.h"
#include "core/export/package.h"
#include "core/export/typst/md2pdf.h"
#include "core/fs/safe_files.h"
#include "core/items/front_matter.h"
#include "core/text/utf8.h"

namespace varo::exporting {

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line endings as they are in the file. Text that isn't valid UTF-8 is refused
// here, so the renderers behind export_markdown get only valid text.
std::string read_input(const fs::path& input) {
  std::ifstream in(input, std::ios::binary);
  if (!in) throw Error(std::string(std::strerror(errno))).wrap("读不出 " + input.string());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) throw Error("读不出 " + input.string());
  if (!is_valid_utf8(text)) throw Error("不是 UTF-8 文本：" + input.string());
  return text;
}

// A bare "notes.md" has no parent and gives nullopt rather than an empty string; "a/notes.md"
// gives "a".
std::optional<std::string> base_of(const fs::path& input) {
  if (!input.has_parent_path()) return std::nullopt;
  return input.parent_path().string();
}

std::vector<ExportWarning> image_warnings(const std::vector<ImageProblem>& problems) {
  std::vector<ExportWarning> w;
  for (const auto& p : problems) w.push_back({p.url, p.reason, p.detail, "image"});
  return w;
}

// An empty sink is allowed and means nobody listens; callers needn't test for it.
void emit(const ProgressSink& p, const std::string& src, const std::string& msg) {
  if (p) p(src, msg);
}

}  // namespace

namespace {

// Doesn't follow links: symlink_status makes a symlink count as not regular, so it never matches.
// The size is compared before reading, which spares loading a file that can't be equal. An error
// while checking type or size counts as "different".
bool same_file_bytes(const fs::path& p, std::string_view bytes) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec || !fs::is_regular_file(st) || fs::file_size(p, ec) != bytes.size() || ec) return false;
  std::ifstream in(p, std::ios::binary);
  std::string have((std::istreambuf_iterator<char>(in)), {});
  return !in.bad() && have == bytes;
}

// A name that is empty or not valid UTF-8 is replaced by a fixed one.
std::string body_file_name(const fs::path& input) {
  std::string name = input.filename().string();
  if (!is_valid_utf8(name) || name.empty()) name = "正文.md";
  return name;
}

// Creates `journal` exclusively: it marks a copy as being written.
void journal_create(const fs::path& journal) {
  // The "x" makes fopen fail if the file exists, so a journal left by another copy stops this one
  // instead of being overwritten.
  std::FILE* j = std::fopen(journal.c_str(), "wbx");
  if (!j) throw Error(std::strerror(errno)).wrap("建不了 " + journal.string());
  std::fclose(j);
}

// Writes a self-contained copy into `dir`: the body as `body_name` and each
// picture as "images/<name>", every file created exclusively and named in
// `journal` before it gets content. A picture already in "images" with the
// very same bytes (an earlier copy beside this one) is shared, not written.
// On failure everything this call created is removed again. Returns the
// picture bytes the copy refers to.
std::uint64_t copy_files_write(const fs::path& dir, const std::string& body_name, const ExportImages& packed,
                               const fs::path& journal) {
  // A path is added only after its write succeeded, so the rollback below never deletes a file
  // that was there before this call.
  std::vector<fs::path> made;
  bool made_images = false;
  const fs::path images = dir / "images";
  try {
    listed_file_write(dir, body_name, packed.markdown, journal);
    made.push_back(dir / body_name);
    std::uint64_t pictures = 0;
    if (packed.images.empty()) return 0;
    std::error_code ec;
    made_images = fs::create_directory(images, ec);
    // create_directory gives false without an error when the folder already exists. That is
    // accepted, but a symlink is refused, since pictures would then land outside `dir`.
    if (ec || (!made_images && fs::is_symlink(fs::symlink_status(images, ec))))
      throw Error(ec ? ec.message() : std::string("是个链接")).wrap("建不了 " + images.string());
    for (const auto& im : packed.images) {
      // Counted before the sharing check, so shared pictures are included: pictures of 300 and 500
      // bytes with the second already present return 800, though only 300 were written.
      pictures += im.bytes.size();
      if (!made_images && same_file_bytes(images / im.name, im.bytes)) continue;
      listed_file_write(dir, "images/" + im.name, im.bytes, journal);
      made.push_back(images / im.name);
    }
    return pictures;
  } catch (const Error&) {
    // Files go in reverse order and the folder last, because fs::remove only deletes an empty
    // directory. A folder that existed before is left alone.
    std::error_code ec;
    // Best effort: the error being passed on says what went wrong.
    for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ec);
    if (made_images) fs::remove(images, ec);
    throw;
  }
}

}  // namespace

// With no `output`, makes a new folder next to the input and owns it: it is removed on failure,
// and its journal on success. With `output`, the folder belongs to the caller, and neither it nor
// the journal is removed here. Pictures are resolved before anything is created, so an error there
// leaves the disk untouched.
ExportResult md2md_folder_write(const std::string& text, const fs::path& input,
                                const std::optional<fs::path>& output) {
  std::optional<fs::path> base = input.has_parent_path() ? std::optional(input.parent_path()) : std::nullopt;
  ExportImages packed = export_image_resolve(text, base);
  fs::path folder;
  bool created = false;
  if (output) {
    folder = *output;
  } else {
    // Dropping the extension turns "a/notes.md" into the candidate "a/notes".
    fs::path cand = input;
    cand.replace_extension();
    folder = unique_output_path(cand);
    std::error_code ec;
    // A false result without an error means the name was taken in the meantime; that is a failure
    // here, so `created` is true only for a folder this call really made.
    if (!fs::create_directory(folder, ec) || ec)
      throw Error(ec ? ec.message() : std::string("已存在")).wrap("建不了 " + folder.string());
    created = true;
  }
  fs::path journal = list_sidecar_path(folder);
  try {
    journal_create(journal);
  } catch (const Error&) {
    std::error_code ec;
    if (created) fs::remove(folder, ec);
    throw;
  }
  ExportResult r;
  r.output = folder;
  try {
    r.size = packed.markdown.size() + copy_files_write(folder, body_file_name(input), packed, journal);
  } catch (const Error&) {
    if (created) listed_folder_remove(folder);
    throw;
  }
  if (created) {
    try {
      list_sidecar_remove(folder);
    } catch (const Error&) {
      // The folder is whole; a journal left beside it only names this copy's files.
    }
  }
  r.warnings = image_warnings(packed.problems);
  return r;
}

// Writes a single Markdown file with its pictures in "images" beside it, creating missing parent
// folders. On an Error it takes back the journal and the folders it made; copy_files_write has
// already removed the files.
MarkdownCopy markdown_copy_write(const fs::path& source, const std::optional<fs::path>& output) {
  std::string text = read_input(source);
  std::optional<fs::path> base =
      source.has_parent_path() ? std::optional(source.parent_path()) : std::nullopt;
  ExportImages packed = export_image_resolve(text, base);
  fs::path out = output ? *output : unique_output_path(output_path_with_tag(source, "copy", "md"));
  fs::path dir = out.parent_path();
  std::vector<fs::path> made_dirs;
  if (!dir.empty()) {
    std::error_code ec;
    // Walks up until something exists, before create_directories runs, to learn which folders will
    // be new. For "a/b/c/x.md" with only "a" present it records "a/b/c", then "a/b".
    for (fs::path d = dir; !d.empty() && !fs::exists(fs::symlink_status(d, ec)); d = d.parent_path())
      made_dirs.push_back(d);
    fs::create_directories(dir, ec);
    if (ec) throw Error(ec.message()).wrap("建不了 " + dir.string());
  }
  auto remove_made_dirs = [&] {
    std::error_code ec;
    for (const auto& d : made_dirs) fs::remove(d, ec);  // innermost first; only empty ones go
  };
  // Named after the output's stem: "x/a.md" uses "x/a.list", so copies with different stems can
  // share a folder.
  fs::path journal = dir / (out.stem().string() + ".list");
  try {
    journal_create(journal);
  } catch (const Error&) {
    remove_made_dirs();
    throw;
  }
  MarkdownCopy r;
  r.output = out;
  try {
    r.picture_bytes = copy_files_write(dir, out.filename().string(), packed, journal);
  } catch (const Error&) {
    std::error_code ec;
    fs::remove(journal, ec);  // the error being passed on is the one to report
    remove_made_dirs();
    throw;
  }
  std::error_code ec;
  // The copy is whole; a list file left behind only names this copy's files.
  fs::remove(journal, ec);
  r.warnings = image_warnings(packed.problems);
  return r;
}

ExportResult export_markdown(ExportMode mode, const fs::path& input, const fs::path& output,
                             const ExportOptions& options, const ProgressSink& progress) {
  // Handled before the text is read, so the UTF-8 and empty-input checks below don't apply to PDF.
  // The input and output arguments replace whatever paths options.pdf holds.
  if (mode == ExportMode::Pdf) {
    PdfExportRequest req = options.pdf;
    req.input = input;
    req.output = output;
    auto res = pdf_export_one(req);
    ExportResult r;
    r.output = output;
    r.size = res.size;
    for (auto& w : res.warnings) r.warnings.push_back({w.src, w.reason, w.detail, "image"});
    return r;
  }
  if (mode == ExportMode::Html && options.original_page) return original_page_export(input, output);
  std::string text = read_input(input);
  if (trim_ws(text).empty()) throw Error("输入文件为空：" + input.string());
  ExportResult r;
  r.output = output;
  std::string bytes;
  std::string source;
  switch (mode) {
    case ExportMode::Html: {
      Md2HtmlJob job{
          text,       base_of(input), options.css, toc_depth_check(options.toc_depth), options.server_export,
          options.toc};
      auto res = md2html_render(job);
      bytes = std::move(res.html);
      r.warnings = std::move(res.notices);
      source = "md2html";
      emit(progress, source, "rendered " + std::to_string(bytes.size()) + " bytes html");
      break;
    }
    case ExportMode::Wechat: {
      WechatStyle style =
          options.wechat ? *options.wechat : wechat_style_from_theme(theme_from_palette(palette_default()));
      auto res = md2wechat_render({text, style, base_of(input), options.server_export});
      // r.size counts this complete document, whereas the "rendered" message reports only the
      // fragment inside it.
      bytes = wechat_document(res.html);
      r.warnings = std::move(res.notices);
      source = "md2wechat";
      emit(progress, source, "rendered " + std::to_string(res.html.size()) + " bytes wechat html");
      break;
    }
    case ExportMode::Docx: {
      std::string body = items::front_matter_read(text).body;
      std::optional<DocxCitations> cites;
      // Citations are scanned in the body without front matter, while docx_package_write takes the
      // whole text. `cites` must outlive that call, which receives a pointer to it.
      if (options.bib) cites = typst::docx_citations(*options.bib, options.bib_style, options.bib_full, body);
      ImageStore store(input, options.server_export, true);
      // Has to run before the store is moved into the writer.
      store.predownload(body, options.allow_loopback);
      auto res = docx_package_write(text, std::move(store), cites ? &*cites : nullptr);
      bytes = std::move(res.bytes);
      r.warnings = image_warnings(res.problems);
      source = "md2docx";
      emit(progress, source, "packaged " + std::to_string(bytes.size()) + " bytes docx");
      break;
    }
    case ExportMode::Epub: {
      std::string stem = input.stem().string();
      // Used only when the front matter has no title: "notes.md" becomes the title "notes", or
      // "output" if the stem is empty or not UTF-8.
      std::string fallback = !stem.empty() && is_valid_utf8(stem) ? stem : "output";
      auto doc = items::front_matter_read(text);
      EpubMeta meta{items::front_matter_str(doc, "title").value_or(fallback),
                    items::front_matter_str(doc, "author").value_or("varo 用户"),
                    items::front_matter_str(doc, "lang").value_or("zh-CN")};
      ImageStore store(input, options.server_export, false);
      store.predownload(doc.body, options.allow_loopback);
      auto res =
          epub_build(doc.body, meta, options.css, toc_depth_check(options.toc_depth), std::move(store));
      bytes = std::move(res.bytes);
      r.warnings = image_warnings(res.problems);
      source = "md2epub";
      emit(progress, source, "packaged " + std::to_string(bytes.size()) + " bytes epub");
      break;
    }
    case ExportMode::Zip: {
      std::optional<fs::path> base =
          input.has_parent_path() ? std::optional(input.parent_path()) : std::nullopt;
      ExportImages packed = export_image_resolve(text, base);
      std::vector<ZipEntry> entries{{body_file_name(input), packed.markdown, false}};
      for (auto& im : packed.images) entries.push_back({"images/" + im.name, std::move(im.bytes), false});
      bytes = zip_build(entries);
      r.warnings = image_warnings(packed.problems);
      source = "md2zip";
      break;
    }
    case ExportMode::Folder: {
      // Passing `output` makes it the caller's folder, so it must already exist. The files are on
      // disk when this returns, hence no atomic write.
      auto res = md2md_folder_write(text, input, output);
      emit(progress, "md2md", "写入 " + res.output.string() + " (" + std::to_string(res.size) + " bytes)");
      return res;
    }
    case ExportMode::Pdf:
      break;
  }
  // Reached only once rendering has fully succeeded, so a failed render leaves an existing output
  // as it was.
  write_atomic(output, bytes);
  r.size = bytes.size();
  emit(progress, source, "写入 " + output.string() + " (" + std::to_string(bytes.size()) + " bytes)");
  return r;
}

}  // namespace varo::exporting
