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
#include "core/convert/odt.h"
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

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::string file_stem_title(const std::filesystem::path& path) {
  const std::string stem = path.stem().string();
  if (stem.empty() || !valid_utf8(stem)) return "output";
  return stem;
}

std::string read_failure(std::string_view what, const std::filesystem::path& path) {
  return document_bytes(path, fmt::format("读取 {} 失败", what));
}

ReaderOutput read_html(const std::filesystem::path& path) {
  const std::string bytes = read_failure("HTML", path);
  ReaderOutput out;
  out.markdown = html_local_to_markdown(html_bytes_decode(bytes));
  // A page saved as one file holds its pictures as data addresses: they go beside the Markdown.
  out.assets = inline_pictures_extract(out.markdown);
  out.format = "html";
  return out;
}

// The EPUB wrapper: chapters that could not be read are named in one
// warning, never in the result.
ReaderOutput read_epub(const std::filesystem::path& path) {
  EpubBook book = epub_to_markdown(read_failure("EPUB", path));
  std::string warning;
  if (!book.failed_chapters.empty()) {
    std::string names;
    for (std::size_t i = 0; i < book.failed_chapters.size() && i < 5; ++i) {
      if (i) names += "、";
      std::size_t k = 0;
      const std::string& n = book.failed_chapters[i];
      while (k < n.size()) {
        const std::size_t s = k;
        const char32_t c = items::utf8_next(n, k);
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
  out.format = "epub";
  return out;
}

ReaderOutput read_delimited(const std::filesystem::path& path, bool tab) {
  ReaderOutput out;
  out.markdown = delimited_to_markdown(path, tab);
  out.format = tab ? "tsv" : "csv";
  return out;
}

const char* office_label(InputKindCode code) {
  switch (code) {
    case InputKindCode::Docx:
      return "docx";
    case InputKindCode::Xlsx:
      return "xlsx";
    case InputKindCode::Pptx:
      return "pptx";
    case InputKindCode::Ppt:
      return "ppt";
    case InputKindCode::Ods:
      return "ods";
    default:
      return "odp";
  }
}

ReaderOutput read_office(const std::filesystem::path& path, const char* label) {
  ReaderOutput out = office_to_markdown(path);
  out.format = label;
  return out;
}

[[noreturn]] void unsupported(InputKind kind) {
  throw document_error("不支持的文档格式: " + input_kind_debug_name(kind));
}

// A reader's message may quote its input (a JSON parser quotes the whole
// token it stopped in): a damaged file must not come back as a message the
// size of the file.
std::string message_cut(std::string message) {
  constexpr std::size_t kMaxChars = 600;
  if (message.size() <= kMaxChars) return message;
  std::string cut = utf8_prefix(message, kMaxChars);
  if (cut.size() == message.size()) return message;
  return cut + "…（后文略）";
}

}  // namespace

Error document_error(std::string message) {
  return Error::of(CoreError::of(CoreError::Variant::Document, message_cut(std::move(message))));
}

Error document_io_error(std::string message) {
  return Error::of(CoreError::of(CoreError::Variant::Io, message_cut(std::move(message))));
}

const char* subtitle_format_label(std::uint8_t sub_kind) {
  static const char* const labels[] = {"srt", "ass", "vtt", "ssa", "lrc", "sbv", "ttml"};
  return sub_kind < 7 ? labels[sub_kind] : "srt";
}

std::string input_kind_debug_name(InputKind kind) {
  std::string name = input_kind_name(kind);
  if (kind.code == InputKindCode::Audio) {
    static const char* const formats[] = {"Mp3", "Wav", "M4a", "Ogg", "Flac", "Aac", "Other", "Video"};
    name += fmt::format("({})", kind.format < 8 ? formats[kind.format] : "Other");
  } else if (kind.code == InputKindCode::Subtitle) {
    static const char* const formats[] = {"Srt", "Ass", "Vtt", "Ssa", "Lrc", "Sbv", "Ttml"};
    name += fmt::format("({})", kind.format < 7 ? formats[kind.format] : "Srt");
  }
  return name;
}

bool document_kind_routed(InputKind kind) {
  const auto v = static_cast<unsigned>(kind.code);
  return v >= 3 && v <= 47 && kind.code != InputKindCode::Markdown && kind.code != InputKindCode::Cbz;
}

ConvertedDoc document_dispatch(const std::filesystem::path& path, InputKind kind,
                               const platform::Clock* clock) {
  if (!document_kind_routed(kind)) unsupported(kind);
  const std::string stem = file_stem_title(path);

  ReaderOutput r;
  switch (kind.code) {
    case InputKindCode::Csv:
      r = read_delimited(path, false);
      break;
    case InputKindCode::Tsv:
      r = read_delimited(path, true);
      break;
    case InputKindCode::Html:
      r = read_html(path);
      break;
    case InputKindCode::Docx:
    case InputKindCode::Xlsx:
    case InputKindCode::Pptx:
    case InputKindCode::Ppt:
    case InputKindCode::Ods:
    case InputKindCode::Odp:
      r = read_office(path, office_label(kind.code));
      break;
    case InputKindCode::Xls:
    case InputKindCode::Xlsb:
      r.markdown = spreadsheet_to_markdown(path);
      r.format = kind.code == InputKindCode::Xls ? "xls" : "xlsb";
      break;
    case InputKindCode::Doc:
      r = legacy_word_to_markdown(path);
      break;
    case InputKindCode::Odt:
      r = odt_to_markdown(path);
      break;
    case InputKindCode::Rtf: {
      std::vector<RtfPicture> pictures;
      r.markdown = rtf_to_markdown(path, &pictures);
      for (auto& p : pictures) r.assets.push_back({std::move(p.name), std::move(p.data)});
      r.format = "rtf";
    } break;
    case InputKindCode::Subtitle: {
      const std::string text = document_bytes(path, "读取字幕文件失败");
      if (!valid_utf8(text)) throw document_error("读取字幕文件失败: 文件不是有效的 UTF-8 文本");
      r.markdown = subtitle_to_markdown(text, kind.format);
      r.format = subtitle_format_label(kind.format);
      break;
    }
    case InputKindCode::Enex:
      r = enex_to_markdown(document_text(path, "读取 .enex 失败"));
      break;
    case InputKindCode::Fb2:
      r = fb2_file_read(path);
      break;
    case InputKindCode::Org:
      r = org_file_read(path);
      break;
    case InputKindCode::Typst:
      r = typst_file_read(path);
      break;
    case InputKindCode::Rst:
      r = rst_file_read(path);
      break;
    case InputKindCode::Tex:
      r = tex_file_read(path);
      break;
    case InputKindCode::Adoc:
      r = adoc_file_read(path);
      break;
    case InputKindCode::Mobi:
      r = mobi_file_read(path);
      break;
    case InputKindCode::Svg:
      r = svg_to_markdown(path);
      break;
    case InputKindCode::Ipynb:
      r = ipynb_to_markdown(read_failure("ipynb", path));
      break;
    case InputKindCode::Epub:
      r = read_epub(path);
      break;
    case InputKindCode::WebArchive:
      r = webarchive_to_markdown(read_failure("webarchive", path));
      break;
    case InputKindCode::Mhtml:
      r = mhtml_to_markdown(read_failure("MHTML", path));
      break;
    case InputKindCode::Email:
      r = eml_file_read(path);
      break;
    case InputKindCode::Emlx:
      r = emlx_file_read(path);
      break;
    case InputKindCode::Mbox:
      r = mbox_file_read(path);
      break;
    case InputKindCode::Msg:
      r = msg_file_read(path);
      break;
    case InputKindCode::Xps:
      r = xps_to_markdown(path);
      break;
    case InputKindCode::Ofd:
      r = ofd_to_markdown(path);
      break;
    case InputKindCode::Pages:
      r = pages_to_markdown(path);
      break;
    case InputKindCode::Numbers:
      r = numbers_to_markdown(path);
      break;
    case InputKindCode::Keynote:
      r = keynote_to_markdown(path);
      break;
    case InputKindCode::Json:
      r = json_file_read(path);
      break;
    case InputKindCode::Jsonl:
      r = jsonl_file_read(path);
      break;
    case InputKindCode::Xml:
      r = xml_file_read(path);
      break;
    case InputKindCode::Bib:
      r.markdown = bibtex_to_markdown(path);
      r.format = "bib";
      break;
    case InputKindCode::Ris:
      r.markdown = citation_to_markdown(path, CitationFlavour::Ris);
      r.format = "ris";
      break;
    case InputKindCode::Nbib:
      r.markdown = citation_to_markdown(path, CitationFlavour::Nbib);
      r.format = "nbib";
      break;
    default:
      // Routed kinds whose readers this build does not have.
      unsupported(kind);
  }

  DocFrontMatter fm;
  fm.title = r.title ? *r.title : stem;
  fm.source_file = path.string();
  fm.authors = r.authors;
  fm.year = r.year;
  fm.source = "document";
  fm.engine = "local";

  ConvertedDoc doc;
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
  if (data.size() < kWebpThresholdBytes) return {std::move(name), std::move(data)};
  auto webp = asset_webp_reencode(data);
  if (!webp) return {std::move(name), std::move(data)};
  const auto slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash);
  const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  const auto [stem, ext] = file_stem_ext(file);
  std::string renamed = folder.empty() ? stem + ".webp" : folder + "/" + stem + ".webp";
  return {std::move(renamed), std::move(*webp)};
}

std::string asset_name_unique(std::string_view name, std::set<std::string>& used) {
  if (used.insert(std::string(name)).second) return std::string(name);
  const auto slash = name.rfind('/');
  const std::string folder =
      slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash));
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto [stem, ext] = file_stem_ext(file);
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}{}", stem, n, ext);
    if (!folder.empty()) candidate = folder + "/" + candidate;
    if (used.insert(candidate).second) return candidate;
  }
}

}  // namespace varo
