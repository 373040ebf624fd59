/*
 * Looks up a reader for the detected kind in a constant table, runs it, and joins its Markdown
 * with front matter into one result. Readers that already return a full ReaderOutput sit in the
 * table directly; small wrappers adapt the others by reading bytes, collecting pictures or
 * composing warnings. A reader's exception passes through the dispatcher unchanged, so a caller
 * gets either a complete result or an error. Errors built by the two helpers here have their
 * message shortened first. The asset naming functions at the end are separate from the dispatch
 * path and work only on their arguments.
 */
#include "core/convert/document_dispatch.h"

#include <fmt/format.h>

#include "core/assets/image_webp.h"
#include "core/convert/asciidoc.h"
#include "core/convert/bib_listing.h"
#include "core/convert/data_files.h"
#include "core/convert/delimited.h"
#include "core/convert/enex.h"
#include "core/convert/epub.h"
#include "core/convert/fb2.h"
#include "core/convert/front_matter.h"
#include "core/convert/html_local.h"
#include "core/convert/iwork.h"
#include "core/convert/latex.h"
#include "core/convert/legacy_word.h"
#include "core/convert/mail.h"
#include "core/convert/markup_pictures.h"
#include "core/convert/mobi.h"
#include "core/convert/msg.h"
#include "core/convert/notebook.h"
#include "core/convert/ofd.h"
#include "core/convert/office.h"
#include "core/convert/org.h"
#include "core/convert/read_text.h"
#include "core/convert/rst.h"
#include "core/convert/rtf.h"
#include "core/convert/spreadsheet.h"
#include "core/convert/subtitle.h"
#include "core/convert/svg.h"
#include "core/convert/typst.h"
#include "core/convert/web_archive.h"
#include "core/convert/xps.h"
#include "core/error/kinds.h"
#include "core/items/text_util.h"
#include "core/text/utf8.h"

namespace varo {

namespace {

std::string file_stem_title(const std::filesystem::path& path) {
  const std::string stem = path.stem().string();
  // The stem becomes front matter text, so a name that is not valid UTF-8 is replaced by a fixed
  // title instead of being carried into the Markdown.
  if (stem.empty() || !is_valid_utf8(stem)) return "output";
  return stem;
}

std::string read_failure(std::string_view what, const std::filesystem::path& path) {
  // The format name is placed in the failure text up front, so a missing HTML file reports "读取
  // HTML 失败" followed by the cause.
  return document_bytes(path, fmt::format("读取 {} 失败", what));
}

ReaderOutput read_html(const std::filesystem::path& path) {
  const std::string bytes = read_failure("HTML", path);
  ReaderOutput out;
  // The Markdown has to be stored before the pictures are extracted, because the extraction takes
  // this field as its input.
  out.markdown = html_local_to_markdown(html_bytes_decode(bytes));
  // A page saved as one file holds its pictures as data addresses: they go beside the Markdown.
  out.assets = inline_pictures_extract(out.markdown);
  return out;
}

// The EPUB wrapper: chapters that could not be read are named in one
// warning, never in the result.
ReaderOutput read_epub(const std::filesystem::path& path) {
  EpubBook book = epub_to_markdown(read_failure("EPUB", path));
  std::string warning;
  if (!book.failed_chapters.empty()) {
    std::string names;
    // Lists at most five names, while the message still gives the full count. With 7 failed
    // chapters the user sees 7, five names and the closing " 等". The limit here and the test for 6
    // or more below belong together and must change together.
    for (std::size_t i = 0; i < book.failed_chapters.size() && i < 5; ++i) {
      if (i) names += "、";
      std::size_t k = 0;
      const std::string& n = book.failed_chapters[i];
      while (k < n.size()) {
        const std::size_t s = k;
        const char32_t c = items::utf8_next(n, k);
        // Drops control characters (below 32, and 127 to 159), since a line break inside a chapter
        // name would split the one-line warning. The original bytes from s to k are copied, so the
        // kept characters need no re-encoding.
        if (c >= 32 && !(c >= 127 && c <= 159)) names.append(n, s, k - s);
      }
    }
    if (book.failed_chapters.size() >= 6) names += " 等";
    warning = fmt::format("这本 EPUB 有 {} 个章节读不出或转不出正文，产物缺了这些章：{}",
                          book.failed_chapters.size(), names);
  }
  ReaderOutput out;
  if (!warning.empty()) out.warnings.push_back(std::move(warning));
  out.markdown = std::move(book.markdown);
  out.title = std::move(book.title);
  for (auto& [name, data] : book.images) out.assets.push_back({std::move(name), std::move(data)});
  return out;
}

ReaderOutput read_delimited(const std::filesystem::path& path, bool tab) {
  ReaderOutput out;
  out.markdown = delimited_to_markdown(path, tab);
  return out;
}

ReaderOutput read_markdown_only(std::string markdown) {
  ReaderOutput out;
  out.markdown = std::move(markdown);
  return out;
}

ReaderOutput read_rtf(const std::filesystem::path& path) {
  std::vector<RtfPicture> pictures;
  ReaderOutput out;
  // Pictures come back through the pointer while the Markdown is the return value, so the vector
  // must be read only after this call.
  out.markdown = rtf_to_markdown(path, &pictures);
  for (auto& p : pictures) out.assets.push_back({std::move(p.name), std::move(p.data)});
  return out;
}

ReaderOutput read_subtitle(const std::filesystem::path& path, InputKind kind) {
  const std::string text = document_bytes(path, "读取字幕文件失败");
  // Subtitles are accepted as UTF-8 only; no other encoding is tried before the text reaches the
  // parser.
  if (!is_valid_utf8(text)) throw document_error("读取字幕文件失败: 文件不是有效的 UTF-8 文本");
  ReaderOutput out;
  out.markdown = subtitle_to_markdown(text, kind.format);
  // The table row for subtitles has a null label, so the format set here is the one that reaches
  // the result.
  out.format = subtitle_format_label(kind.format);
  return out;
}

using Path = const std::filesystem::path&;

// The readers, one row per kind, in the order of the kinds. A row's label is
// the format every result of that reader carries; a null label means the
// reader names its format itself (subtitles, by flavour).
constexpr DocumentReader kReaders[] = {
    {InputKindCode::Docx, "docx", [](Path p, InputKind) { return office_to_markdown(p); }},
    {InputKindCode::Xlsx, "xlsx", [](Path p, InputKind) { return office_to_markdown(p); }},
    {InputKindCode::Xls, "xls",
     [](Path p, InputKind) { return read_markdown_only(spreadsheet_to_markdown(p)); }},
    {InputKindCode::Xlsb, "xlsb",
     [](Path p, InputKind) { return read_markdown_only(spreadsheet_to_markdown(p)); }},
    {InputKindCode::Pptx, "pptx", [](Path p, InputKind) { return office_to_markdown(p); }},
    {InputKindCode::Ppt, "ppt", [](Path p, InputKind) { return office_to_markdown(p); }},
    {InputKindCode::Csv, "csv", [](Path p, InputKind) { return read_delimited(p, false); }},
    {InputKindCode::Tsv, "tsv", [](Path p, InputKind) { return read_delimited(p, true); }},
    {InputKindCode::Subtitle, nullptr, read_subtitle},
    {InputKindCode::Epub, "epub", [](Path p, InputKind) { return read_epub(p); }},
    {InputKindCode::Html, "html", [](Path p, InputKind) { return read_html(p); }},
    {InputKindCode::Ipynb, "ipynb",
     [](Path p, InputKind) { return ipynb_to_markdown(read_failure("ipynb", p)); }},
    {InputKindCode::Email, "eml", [](Path p, InputKind) { return eml_file_read(p); }},
    {InputKindCode::Emlx, "emlx", [](Path p, InputKind) { return emlx_file_read(p); }},
    {InputKindCode::Msg, "msg", [](Path p, InputKind) { return msg_file_read(p); }},
    {InputKindCode::Mbox, "mbox", [](Path p, InputKind) { return mbox_file_read(p); }},
    {InputKindCode::WebArchive, "webarchive",
     [](Path p, InputKind) { return webarchive_to_markdown(read_failure("webarchive", p)); }},
    {InputKindCode::Mhtml, "mhtml",
     [](Path p, InputKind) { return mhtml_to_markdown(read_failure("MHTML", p)); }},
    {InputKindCode::Doc, "doc", [](Path p, InputKind) { return legacy_word_to_markdown(p); }},
    {InputKindCode::Rtf, "rtf", [](Path p, InputKind) { return read_rtf(p); }},
    {InputKindCode::Odt, "odt", [](Path p, InputKind) { return office_to_markdown(p); }},
    {InputKindCode::Ods, "ods", [](Path p, InputKind) { return office_to_markdown(p); }},
    {InputKindCode::Odp, "odp", [](Path p, InputKind) { return office_to_markdown(p); }},
    {InputKindCode::Bib, "bib", [](Path p, InputKind) { return read_markdown_only(bibtex_to_markdown(p)); }},
    {InputKindCode::Ris, "ris",
     [](Path p, InputKind) { return read_markdown_only(citation_to_markdown(p, CitationFlavour::Ris)); }},
    {InputKindCode::Nbib, "nbib",
     [](Path p, InputKind) { return read_markdown_only(citation_to_markdown(p, CitationFlavour::Nbib)); }},
    {InputKindCode::Json, "json", [](Path p, InputKind) { return json_file_read(p); }},
    {InputKindCode::Jsonl, "jsonl", [](Path p, InputKind) { return jsonl_file_read(p); }},
    {InputKindCode::Xml, "xml", [](Path p, InputKind) { return xml_file_read(p); }},
    {InputKindCode::Enex, "enex",
     [](Path p, InputKind) { return enex_to_markdown(document_text(p, "读取 .enex 失败")); }},
    {InputKindCode::Fb2, "fb2", [](Path p, InputKind) { return fb2_file_read(p); }},
    {InputKindCode::Org, "org", [](Path p, InputKind) { return org_file_read(p); }},
    {InputKindCode::Rst, "rst", [](Path p, InputKind) { return rst_file_read(p); }},
    {InputKindCode::Tex, "tex", [](Path p, InputKind) { return tex_file_read(p); }},
    {InputKindCode::Adoc, "adoc", [](Path p, InputKind) { return adoc_file_read(p); }},
    {InputKindCode::Ofd, "ofd", [](Path p, InputKind) { return ofd_to_markdown(p); }},
    {InputKindCode::Xps, "xps", [](Path p, InputKind) { return xps_to_markdown(p); }},
    {InputKindCode::Svg, "svg", [](Path p, InputKind) { return svg_to_markdown(p); }},
    {InputKindCode::Typst, "typ", [](Path p, InputKind) { return typst_file_read(p); }},
    {InputKindCode::Mobi, "mobi", [](Path p, InputKind) { return mobi_file_read(p); }},
    {InputKindCode::Pages, "pages", [](Path p, InputKind) { return pages_to_markdown(p); }},
    {InputKindCode::Numbers, "numbers", [](Path p, InputKind) { return numbers_to_markdown(p); }},
    {InputKindCode::Keynote, "key", [](Path p, InputKind) { return keynote_to_markdown(p); }},
};

// Being noreturn, this lets the dispatcher use the reader pointer after its null check without
// another branch.
[[noreturn]] void unsupported(InputKind kind) {
  throw document_error("不支持的文档格式: " + input_kind_debug_name(kind));
}

// A reader's message may quote its input (a JSON parser quotes the whole
// token it stopped in): a damaged file must not come back as a message the
// size of the file.
std::string message_cut(std::string message) {
  constexpr std::size_t kMaxChars = 600;
  // Compares bytes, not characters: a message of 600 bytes cannot hold more than 600 characters,
  // so it needs no cutting.
  if (message.size() <= kMaxChars) return message;
  std::string cut = utf8_prefix(message, kMaxChars);
  // A message can exceed 600 bytes and still be within the character limit: 300 Chinese characters
  // take 900 bytes. Nothing was removed then, so no omission mark is added.
  if (cut.size() == message.size()) return message;
  return cut + "…（后文略）";
}

}  // namespace

Error document_error(std::string message) {
  // Cutting happens at construction, so a reader that reports through this helper needs no length
  // check of its own.
  return Error::of(CoreError::of(CoreError::Variant::Document, message_cut(std::move(message))));
}

Error document_io_error(std::string message) {
  return Error::of(CoreError::of(CoreError::Variant::Io, message_cut(std::move(message))));
}

const char* subtitle_format_label(std::uint8_t sub_kind) {
  static const char* const labels[] = {"srt", "ass", "vtt", "ssa", "lrc", "sbv", "ttml"};
  // The position in the array is the numeric subtitle format, so the order must match that
  // enumeration and the debug names below. A value of 7 or more falls back to "srt".
  return sub_kind < 7 ? labels[sub_kind] : "srt";
}

std::string input_kind_debug_name(InputKind kind) {
  std::string name = input_kind_name(kind);
  if (kind.code == InputKindCode::Audio) {
    // Indexed by the audio format's number, so the order is fixed. A value of 8 or more prints as
    // "Other", which keeps the lookup inside the array.
    static const char* const formats[] = {"Mp3", "Wav", "M4a", "Ogg", "Flac", "Aac", "Other", "Video"};
    name += fmt::format("({})", kind.format < 8 ? formats[kind.format] : "Other");
  } else if (kind.code == InputKindCode::Subtitle) {
    // The same numbering as subtitle_format_label, with capitalised names; a new flavour has to be
    // added to both arrays and both bounds.
    static const char* const formats[] = {"Srt", "Ass", "Vtt", "Ssa", "Lrc", "Sbv", "Ttml"};
    name += fmt::format("({})", kind.format < 7 ? formats[kind.format] : "Srt");
  }
  return name;
}

// The span refers to a constant table with static storage, so it and pointers to its rows stay
// valid for the whole program.
std::span<const DocumentReader> document_readers() { return kReaders; }

const DocumentReader* document_reader_find(InputKindCode code) {
  // Iterates by reference on purpose: the address returned must be that of the table row, not of a
  // loop copy.
  for (const DocumentReader& r : kReaders)
    if (r.code == code) return &r;
  return nullptr;
}

bool document_kind_routed(InputKind kind) { return document_reader_find(kind.code) != nullptr; }

ConvertedDoc document_dispatch(const std::filesystem::path& path, InputKind kind,
                               const platform::Clock* clock) {
  // The lookup comes before the file is touched, so an unsupported kind is refused whether or not
  // the path can be read.
  const DocumentReader* reader = document_reader_find(kind.code);
  if (!reader) unsupported(kind);
  const std::string stem = file_stem_title(path);

  ReaderOutput r = reader->read(path, kind);
  // A row's label replaces whatever format the reader set; only a null label leaves the reader's
  // own value in place.
  if (reader->label) r.format = reader->label;

  DocFrontMatter fm;
  // Only an absent title falls back to the file stem. A reader that returns a present but empty
  // string keeps that empty title.
  fm.title = r.title ? *r.title : stem;
  fm.source_file = path.string();
  // Copied, not moved, because r.authors is still needed for the result record below.
  fm.authors = r.authors;
  fm.year = r.year;
  fm.source = "document";
  fm.engine = "local";

  ConvertedDoc doc;
  // The front matter is built from fm while its fields are intact; the same title is then copied
  // into the result, so the record and the Markdown agree.
  doc.markdown = front_matter_join(r.markdown, fm, clock);
  doc.title = fm.title;
  doc.format = std::move(r.format);
  doc.assets = std::move(r.assets);
  doc.authors = std::move(r.authors);
  doc.year = r.year;
  doc.warnings = std::move(r.warnings);
  return doc;
}

DocAsset asset_webp_name(std::string name, std::string data) {
  // A picture of exactly 10,240 bytes goes on to the encoder; one byte less returns untouched.
  if (data.size() < kWebpThresholdBytes) return {std::move(name), std::move(data)};
  auto webp = asset_webp_reencode(data);
  // Without a new encoding both name and bytes stay as they were, so a name never says WebP when
  // the bytes were left alone.
  if (!webp) return {std::move(name), std::move(data)};
  const auto slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash);
  const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  const auto [stem, ext] = file_stem_ext(file);
  // Swaps the extension and keeps the folder: "images/a.png" becomes "images/a.webp". Since a.png
  // and a.jpg both map to a.webp, uniqueness has to come from asset_name_unique.
  std::string renamed = folder.empty() ? stem + ".webp" : folder + "/" + stem + ".webp";
  return {std::move(renamed), std::move(*webp)};
}

std::string asset_name_unique(std::string_view name, std::set<std::string>& used) {
  // A single insert both tests and records the name; when it is already present the set is left
  // unchanged.
  if (used.insert(std::string(name)).second) return std::string(name);
  const auto slash = name.rfind('/');
  const std::string folder =
      slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash));
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto [stem, ext] = file_stem_ext(file);
  // Counting starts at 2 on each call and relies on the set to skip taken numbers. With a.png and
  // a-2.png recorded, another a.png gets a-3.png. The set is finite, so a free number is reached.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}{}", stem, n, ext);
    if (!folder.empty()) candidate = folder + "/" + candidate;
    // The full path is recorded, so the same file name in two folders does not collide.
    if (used.insert(candidate).second) return candidate;
  }
}

}  // namespace varo
