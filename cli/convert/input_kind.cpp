#include "cli/convert/input_kind.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

namespace varo::cli::convert {

namespace {

struct KindRow {
  uint8_t code;
  const char* name;
  std::vector<const char*> exts;
};

const std::vector<KindRow>& kind_rows() {
  static const std::vector<KindRow> rows = {
      {0, "Pdf", {"pdf"}},
      {3, "Docx", {"docx", "docm", "dotx"}},
      {9, "Csv", {"csv"}},
      {4, "Xlsx", {"xlsx", "xlsm"}},
      {5, "Xls", {"xls"}},
      {6, "Xlsb", {"xlsb"}},
      {7, "Pptx", {"pptx", "pptm", "ppsx", "potx"}},
      {8, "Ppt", {"ppt"}},
      {10, "Tsv", {"tsv"}},
      {11, "Markdown", {"md", "txt", "mdx", "markdown"}},
      {12, "Subtitle", {"srt", "ass", "vtt", "ssa", "lrc", "sbv", "ttml"}},
      {13, "Epub", {"epub"}},
      {14, "Html", {"html", "htm"}},
      {15, "Ipynb", {"ipynb"}},
      {16, "Email", {"eml"}},
      {17, "Emlx", {"emlx"}},
      {18, "Msg", {"msg"}},
      {19, "Mbox", {"mbox"}},
      {20, "WebArchive", {"webarchive"}},
      {21, "Mhtml", {"mhtml", "mht"}},
      {22, "Doc", {"doc"}},
      {23, "Rtf", {"rtf"}},
      {24, "Odt", {"odt"}},
      {25, "Ods", {"ods"}},
      {26, "Odp", {"odp"}},
      {27, "Bib", {"bib"}},
      {28, "Ris", {"ris"}},
      {29, "Nbib", {"nbib"}},
      {30, "Json", {"json"}},
      {31, "Jsonl", {"jsonl"}},
      {32, "Xml", {"xml"}},
      {33, "Enex", {"enex"}},
      {34, "Fb2", {"fb2"}},
      {35, "Org", {"org"}},
      {36, "Rst", {"rst"}},
      {37, "Tex", {"tex"}},
      {38, "Adoc", {"adoc"}},
      {39, "Ofd", {"ofd"}},
      {40, "Xps", {"xps", "oxps"}},
      {41, "Svg", {"svg"}},
      {42, "Cbz", {"cbz"}},
      {43, "Typst", {"typ"}},
      {44, "Mobi", {"mobi", "azw", "azw3", "prc"}},
      {45, "Pages", {"pages"}},
      {46, "Numbers", {"numbers"}},
      {47, "Keynote", {"key"}},
      {48,
       "Image",
       {"png", "jpg", "jpeg", "gif", "webp", "bmp", "tiff", "tif", "jp2", "j2k", "jpf", "jpm", "heic", "heif",
        "avif"}},
  };
  return rows;
}

const std::vector<std::pair<const char*, std::vector<const char*>>>& audio_rows() {
  static const std::vector<std::pair<const char*, std::vector<const char*>>> rows = {
      {"Mp3", {"mp3"}},
      {"Wav", {"wav"}},
      {"M4a", {"m4a", "qta", "m4b"}},
      {"Ogg", {"ogg", "webm", "opus"}},
      {"Flac", {"flac"}},
      {"Aac", {"aac"}},
      {"Other", {"amr", "aiff", "aif", "caf", "wma"}},
      {"Video", {"mp4", "mov", "m4v"}},
  };
  return rows;
}

std::string lower_ext(const std::string& input) {
  std::string ext = std::filesystem::path(input).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

bool url_is_fetchable(const std::string& text) {
  return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

InputKindInfo detect_input_kind(const std::string& input) {
  if (url_is_fetchable(input)) return {kKindUrl, 0, "Url"};
  const std::string ext = lower_ext(input);
  if (ext.empty()) return {kKindUnknown, 0, "Unknown"};
  const auto& audio = audio_rows();
  for (size_t i = 0; i < audio.size(); ++i)
    for (const char* e : audio[i].second)
      if (ext == e) return {kKindAudio, static_cast<uint8_t>(i), "Audio"};
  for (const auto& row : kind_rows())
    for (const char* e : row.exts)
      if (ext == e) return {row.code, 0, row.name};
  return {kKindUnknown, 0, "Unknown"};
}

std::optional<std::string> stage_for(const InputKindInfo& kind, OcrMode ocr) {
  switch (kind.kind) {
    case kKindPdf:
      return (ocr == OcrMode::Smart || ocr == OcrMode::Force) ? "convert.pdf-cloud" : "convert.pdf-local";
    case kKindUrl:
      return "convert.url";
    case kKindAudio:
      return "convert.audio";
    case kKindMarkdown:
      return "convert.markdown";
    case kKindCbz:
    case kKindImage:
      return "convert.image";
    case kKindUnknown:
      return std::nullopt;
    default:
      if (kind.kind >= 3 && kind.kind <= 47) return "convert.document";
      return std::nullopt;
  }
}

std::string unrecognized_message(const std::string& input) {
  static const std::vector<std::pair<const char*, const char*>> families = {
      {"网页", "http://, https://"},
      {"PDF", "pdf"},
      {"音频", "mp3, wav, m4a, qta, flac, ogg, webm, aac, opus, amr, m4b, aiff, aif, caf, wma"},
      {"Office 文档",
       "docx, docm, dotx, xlsx, xlsm, csv, pptx, pptm, ppsx, potx, doc, xls, xlsb, ppt, odt, ods, odp, rtf, "
       "tsv"},
      {"视频（转录其中的声音）", "mp4, mov, m4v"},
      {"字幕", "srt, ass, vtt, ssa, lrc, sbv, ttml"},
      {"电子书", "epub, mobi, azw, azw3, prc, fb2"},
      {"OFD 国标版式文档", "ofd"},
      {"XPS 版式文档", "xps, oxps"},
      {"Typst 排版文档", "typ"},
      {"Apple iWork", "pages, numbers, key"},
      {"HTML 网页", "html, htm"},
      {"Jupyter Notebook", "ipynb"},
      {"邮件", "eml, emlx, msg, mbox"},
      {"网页归档（Safari / MHTML）", "webarchive, mhtml, mht"},
      {"文献引用", "bib, ris, nbib"},
      {"数据", "json, jsonl, xml"},
      {"Evernote 导出", "enex"},
      {"标记文本", "org, rst, tex, adoc"},
      {"图片", "png, jpg, jpeg, gif, webp, bmp, tiff, tif, jp2, j2k, jpf, jpm, heic, heif, avif, svg"},
      {"漫画", "cbz"},
  };
  std::string m = "无法识别 " + input + " 的文件格式";
  m += "\n支持的格式（共 " + std::to_string(families.size()) + " 种）:";
  for (const auto& [name, exts] : families) m += std::string("\n  ") + name + " (" + exts + ")";
  m += "\n\n提示: 请确认文件扩展名正确，或文件未损坏。";
  return m;
}

}  // namespace varo::cli::convert
