/*
 * Turns a path or web address into an InputKind, trying the cheapest evidence first.
 * detect_input_kind tests for a URL prefix, then looks the lower-cased extension up in ext_rows
 * and audio_rows, and opens the file only if neither answers. The content pass compares leading
 * bytes, hands ZIP files to a check of their entry names, and falls back to a BOOKMOBI mark and a
 * scan for an SVG root element. The name and group tables are indexed by enum position, so they
 * must change together with InputKindCode. The only lasting state is the constant tables.
 */
#include "core/input/input_kind.h"

#include <unicode/unistr.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>

namespace varo {
namespace fs = std::filesystem;
using K = InputKindCode;

namespace {

struct ExtRow {
  InputKindCode code;
  std::vector<const char*> exts;
};

// Extension lists in the order they are tried; csv reaches Csv before Xlsx.
const std::vector<ExtRow>& ext_rows() {
  // In the Subtitle row the position is data: detect_input_kind casts it to SubtitleFormat, so
  // "ttml" at index 6 yields Ttml. Reordering that row, or inserting into its middle, would report
  // wrong formats.
  static const std::vector<ExtRow> rows = {
      {K::Pdf, {"pdf"}},
      {K::Markdown, {"md", "txt", "mdx", "markdown"}},
      {K::Subtitle, {"srt", "ass", "vtt", "ssa", "lrc", "sbv", "ttml"}},
      {K::Epub, {"epub"}},
      {K::Tsv, {"tsv"}},
      {K::Html, {"html", "htm"}},
      {K::Ipynb, {"ipynb"}},
      {K::Email, {"eml"}},
      {K::Emlx, {"emlx"}},
      {K::Msg, {"msg"}},
      {K::Mbox, {"mbox"}},
      {K::WebArchive, {"webarchive"}},
      {K::Mhtml, {"mhtml", "mht"}},
      {K::Doc, {"doc"}},
      {K::Xls, {"xls"}},
      {K::Xlsb, {"xlsb"}},
      {K::Ppt, {"ppt"}},
      {K::Rtf, {"rtf"}},
      {K::Odt, {"odt"}},
      {K::Ods, {"ods"}},
      {K::Odp, {"odp"}},
      {K::Bib, {"bib"}},
      {K::Ris, {"ris"}},
      {K::Nbib, {"nbib"}},
      {K::Json, {"json"}},
      {K::Jsonl, {"jsonl"}},
      {K::Xml, {"xml"}},
      {K::Enex, {"enex"}},
      {K::Fb2, {"fb2"}},
      {K::Org, {"org"}},
      {K::Rst, {"rst"}},
      {K::Tex, {"tex"}},
      {K::Adoc, {"adoc"}},
      {K::Xps, {"xps", "oxps"}},
      {K::Svg, {"svg"}},
      {K::Cbz, {"cbz", "cbr", "cb7", "cbt"}},
      {K::Ofd, {"ofd"}},
      {K::Typst, {"typ"}},
      {K::Mobi, {"mobi", "azw", "azw3", "prc"}},
      {K::Pages, {"pages"}},
      {K::Numbers, {"numbers"}},
      {K::Keynote, {"key"}},
      {K::Docx, {"docx", "docm", "dotx"}},
      {K::Pptx, {"pptx", "pptm", "ppsx", "potx"}},
      {K::Image,
       {"png", "jpg", "jpeg", "gif", "webp", "bmp", "tiff", "tif", "jp2", "j2k", "jpf", "jpm", "heic", "heif",
        "avif"}},
      {K::Csv, {"csv"}},
      {K::Xlsx, {"xlsx", "xlsm", "csv"}},
  };
  return rows;
}

// Searched only after ext_rows has no match. Video containers have no kind of their own: "mp4"
// becomes the Audio kind with the format Video.
const std::vector<std::pair<AudioFormat, std::vector<const char*>>>& audio_rows() {
  static const std::vector<std::pair<AudioFormat, std::vector<const char*>>> rows = {
      {AudioFormat::Mp3, {"mp3"}},
      {AudioFormat::Wav, {"wav"}},
      {AudioFormat::M4a, {"m4a", "qta", "m4b"}},
      {AudioFormat::Ogg, {"ogg", "webm", "opus"}},
      {AudioFormat::Flac, {"flac"}},
      {AudioFormat::Aac, {"aac"}},
      {AudioFormat::Other, {"amr", "aiff", "aif", "caf", "wma"}},
      {AudioFormat::Video, {"mp4", "mov", "m4v"}},
  };
  return rows;
}

// Gives the last extension without its dot and in its original case: "archive.tar.gz" yields "gz".
// A name such as ".md" counts as a bare stem in std::filesystem, so it yields nothing and the
// content decides.
std::optional<std::string> extension_text(std::string_view input) {
  fs::path p{std::string(input)};
  std::string ext = p.extension().string();
  // A trailing dot, as in "name.", gives the extension ".", which is as good as none.
  if (ext.size() <= 1) return std::nullopt;
  return ext.substr(1);
}

// An ASCII extension (nearly all) is folded here: ICU's case mapping first
// sets up its default locale, which a one-file conversion would pay for only
// to look up the file's kind. Folding ASCII letters alone also keeps a
// Turkish locale from turning "PDI" into a dotless "pdı".
std::string lower_unicode(const std::string& s) {
  if (std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; })) {
    std::string out = s;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Reached only when the extension holds a non-ASCII byte; toLower() without an argument follows
  // ICU's default locale.
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower().toUTF8String(out);
  return out;
}

// Returns up to n bytes from offset, cut to what was really read. A file that can't be opened and
// one that ends before offset both give an empty string, so callers need no separate error path.
std::string read_head(const fs::path& p, size_t n, size_t offset = 0) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  if (offset) in.seekg(static_cast<std::streamoff>(offset));
  std::string buf(n, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(n));
  buf.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  return buf;
}

// The length test comes first, so a buffer too short for the prefix is a plain mismatch and substr
// can't throw on a large offset.
bool starts(const std::string& s, std::string_view prefix, size_t at = 0) {
  return s.size() >= at + prefix.size() && std::string_view(s).substr(at, prefix.size()) == prefix;
}

// Decides whether the first element is svg by stepping over whatever may legally precede it: a
// byte order mark, white space, processing instructions, comments and a doctype. It sees only the
// first 4096 bytes, so a prolog that runs past them gives false.
bool sniff_svg(const fs::path& p) {
  std::string s = read_head(p, 4096);
  size_t i = starts(s, "\xEF\xBB\xBF") ? 3 : 0;
  auto skip_ws = [&] {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  };
  // Each pass either moves i past one complete construct, returns, or breaks at the first thing
  // that isn't prolog, so the loop ends.
  for (;;) {
    skip_ws();
    if (starts(s, "<?", i)) {
      size_t e = s.find("?>", i);
      if (e == std::string::npos) return false;
      i = e + 2;
    } else if (starts(s, "<!--", i)) {
      size_t e = s.find("-->", i);
      if (e == std::string::npos) return false;
      i = e + 3;
    } else if (starts(s, "<!DOCTYPE", i) || starts(s, "<!doctype", i)) {
      size_t br = s.find('[', i), gt = s.find('>', i);
      // A '[' before the first '>' means an internal subset, whose declarations contain '>'
      // themselves. In "<!DOCTYPE svg [ <!ENTITY a 'b'> ]>" the first '>' closes the entity, so
      // the search is for "]>" instead.
      if (br != std::string::npos && br < gt) {
        size_t e = s.find("]>", br);
        if (e == std::string::npos) return false;
        i = e + 2;
      } else {
        if (gt == std::string::npos) return false;
        i = gt + 1;
      }
    } else {
      break;
    }
  }
  if (!starts(s, "<", i)) return false;
  ++i;
  size_t j = i;
  while (j < s.size() && std::isalnum(static_cast<unsigned char>(s[j]))) ++j;
  // Skips a namespace prefix: for "<svg:svg" j stops at the colon and i moves to the second "svg".
  // Requiring j > i refuses an empty prefix.
  if (j < s.size() && s[j] == ':' && j > i) i = j + 1;
  if (!starts(s, "svg", i)) return false;
  i += 3;
  // The name must end here, or "<svgx/>" would pass as SVG.
  return i < s.size() && (s[i] == '>' || s[i] == '/' || std::isspace(static_cast<unsigned char>(s[i])));
}

// Tells the document formats that are ZIP archives apart by their entry names, from the most
// specific mark to the loosest. Gives nothing if libzip can't open the file or no mark is found.
std::optional<InputKind> sniff_zip_container(const fs::path& p) {
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
  if (!z) return std::nullopt;
  std::optional<InputKind> out;
  auto has = [&](const char* name) { return zip_name_locate(z, name, 0) >= 0; };
  zip_int64_t n = zip_get_num_entries(z, 0);
  // The first match wins, so the order counts: an archive with both CalculationEngine.iwa and
  // Document.iwa is Numbers, not Pages.
  if (has("Index/CalculationEngine.iwa"))
    out = InputKind::of(K::Numbers);
  else if (has("Index/Presentation.iwa"))
    out = InputKind::of(K::Keynote);
  else if (has("Index/Document.iwa"))
    out = InputKind::of(K::Pages);
  else if (has("META-INF/container.xml"))
    out = InputKind::of(K::Epub);
  else if (zip_name_locate(z, "OFD.xml", ZIP_FL_NOCASE) >= 0)
    out = InputKind::of(K::Ofd);
  if (!out) {
    // OpenDocument files state their type in a "mimetype" entry. The longest value compared is 47
    // characters, so 128 bytes leave room for trailing white space, which is trimmed before the
    // comparison. A failed read counts as empty text.
    zip_int64_t idx = zip_name_locate(z, "mimetype", 0);
    if (idx >= 0) {
      if (zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(idx), 0)) {
        char buf[128];
        zip_int64_t got = zip_fread(f, buf, sizeof buf);
        zip_fclose(f);
        std::string mt(buf, got > 0 ? static_cast<size_t>(got) : 0);
        while (!mt.empty() && std::isspace(static_cast<unsigned char>(mt.back()))) mt.pop_back();
        if (mt == "application/vnd.oasis.opendocument.text")
          out = InputKind::of(K::Odt);
        else if (mt == "application/vnd.oasis.opendocument.spreadsheet")
          out = InputKind::of(K::Ods);
        else if (mt == "application/vnd.oasis.opendocument.presentation")
          out = InputKind::of(K::Odp);
      }
    }
  }
  // Must come before the folder test below, where the "xl/" prefix would turn this workbook into
  // Xlsx.
  if (!out && has("xl/workbook.bin")) out = InputKind::of(K::Xlsb);
  if (!out) {
    // Looks at no more than the first 40 entries, and the earliest one in a known folder decides.
    for (zip_int64_t i = 0; i < std::min<zip_int64_t>(n, 40) && !out; ++i) {
      // zip_get_name may return null, which std::string must not be built from; the GNU ?:
      // operator puts "" in its place.
      std::string name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0) ?: "";
      if (starts(name, "word/"))
        out = InputKind::of(K::Docx);
      else if (starts(name, "xl/"))
        out = InputKind::of(K::Xlsx);
      else if (starts(name, "ppt/"))
        out = InputKind::of(K::Pptx);
    }
  }
  if (!out) {
    for (zip_int64_t i = 0; i < n && !out; ++i) {
      std::string name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0) ?: "";
      // The size test keeps name.size() - 6 from wrapping around on names shorter than the suffix.
      if (name.size() >= 6 && name.compare(name.size() - 6, 6, ".fdseq") == 0) out = InputKind::of(K::Xps);
    }
  }
  // Every path after a successful open comes through here, so the handle is released once;
  // zip_discard closes without writing to the archive.
  zip_discard(z);
  return out;
}

// Magic numbers of the first bytes.
std::optional<InputKind> sniff_kind_by_content(const fs::path& p) {
  // The signatures need only a few bytes; the larger read serves the search for "webm" further
  // down.
  std::string h = read_head(p, 8192);
  if (h.empty()) return std::nullopt;
  auto audio = [](AudioFormat f) { return std::optional<InputKind>(InputKind::audio(f)); };
  auto image = [] { return std::optional<InputKind>(InputKind::of(K::Image)); };
  if (starts(h, "%PDF")) return InputKind::of(K::Pdf);
  if (starts(h, "ID3") || starts(h, "\xFF\xFB") || starts(h, "\xFF\xF3") || starts(h, "\xFF\xF2"))
    return audio(AudioFormat::Mp3);
  if (starts(h, "RIFF") && starts(h, "WAVE", 8)) return audio(AudioFormat::Wav);
  if (starts(h, "RIFF") && starts(h, "WEBP", 8)) return image();
  // The ISO media header has its brand in bytes 8 to 11. The listed brands are HEIF or AVIF
  // pictures; any other, such as "isom", is reported as M4a audio.
  if (starts(h, "ftyp", 4)) {
    std::string brand = h.substr(8, 4);
    if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "heif" || brand == "avif" ||
        brand == "avis")
      return image();
    return audio(AudioFormat::M4a);
  }
  if (starts(h, "OggS")) return audio(AudioFormat::Ogg);
  // The leading four bytes mark EBML, which Matroska shares, so the word "webm" must also occur in
  // the bytes read.
  if (starts(h, "\x1A\x45\xDF\xA3") && h.find("webm") != std::string::npos) return audio(AudioFormat::Ogg);
  if (starts(h, "fLaC")) return audio(AudioFormat::Flac);
  if (starts(h, "\xFF\xF1") || starts(h, "\xFF\xF9")) return audio(AudioFormat::Aac);
  if (starts(h, "#!AMR") || (starts(h, "FORM") && (starts(h, "AIFF", 8) || starts(h, "AIFC", 8))) ||
      starts(h, "caff") || starts(h, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"))
    return audio(AudioFormat::Other);
  // Signatures containing zero bytes need an explicit length, because a string literal converted
  // without one would stop at the first zero.
  if (starts(h, "\x89PNG") || starts(h, "\xFF\xD8\xFF") || starts(h, "GIF8") || starts(h, "BM") ||
      starts(h, std::string_view("II*\0", 4)) || starts(h, std::string_view("MM\0*", 4)) ||
      starts(h, std::string_view("\0\0\0\x0CjP  ", 8)))
    return image();
  // The answer for a ZIP is final here: if its entries tell nothing, no later signature is tried.
  if (starts(h, "PK\x03\x04")) return sniff_zip_container(p);
  if (starts(h, "<?xml") && sniff_svg(p)) return InputKind::of(K::Svg);
  return std::nullopt;
}

}  // namespace

InputKind detect_input_kind(std::string_view input) {
  if (input.starts_with("http://") || input.starts_with("https://")) return InputKind::of(K::Url);
  if (auto ext = extension_text(input)) {
    std::string e = lower_unicode(*ext);
    for (const auto& row : ext_rows()) {
      for (size_t i = 0; i < row.exts.size(); ++i) {
        if (e != row.exts[i]) continue;
        if (row.code == K::Subtitle) return InputKind::subtitle(static_cast<SubtitleFormat>(i));
        return InputKind::of(row.code);
      }
    }
    for (const auto& [fmt, exts] : audio_rows())
      for (const char* x : exts)
        if (e == x) return InputKind::audio(fmt);
  }
  fs::path p{std::string(input)};
  if (auto k = sniff_kind_by_content(p)) return *k;
  // A Mobipocket file has its mark at offset 60, not at the start, so it needs a read of its own.
  if (read_head(p, 8, 60) == "BOOKMOBI") return InputKind::of(K::Mobi);
  // Catches SVG files that don't begin with "<?xml", such as those opening with a byte order mark
  // or directly with "<svg".
  return InputKind::of(sniff_svg(p) ? K::Svg : K::Unknown);
}

// The strings stand in the order of InputKindCode. A kind added to the enum needs its entry at the
// same position here and in kind_group, or later kinds shift and the last one indexes past the
// end.
const char* input_kind_name(InputKind kind) {
  static const char* const names[] = {
      "Pdf",   "Url",     "Audio",      "Docx",     "Xlsx",   "Xls",  "Xlsb",  "Pptx",  "Ppt",
      "Csv",   "Tsv",     "Markdown",   "Subtitle", "Epub",   "Html", "Ipynb", "Email", "Emlx",
      "Msg",   "Mbox",    "WebArchive", "Mhtml",    "Doc",    "Rtf",  "Odt",   "Ods",   "Odp",
      "Bib",   "Ris",     "Nbib",       "Json",     "Jsonl",  "Xml",  "Enex",  "Fb2",   "Org",
      "Rst",   "Tex",     "Adoc",       "Ofd",      "Xps",    "Svg",  "Cbz",   "Typst", "Mobi",
      "Pages", "Numbers", "Keynote",    "Image",    "Unknown"};
  return names[static_cast<int>(kind.code)];
}

// Indexed like the names above: Svg has the value 41, and groups[41] is 8.
uint8_t kind_group(InputKind kind) {
  static const uint8_t groups[] = {1, 7, 3, 4, 4, 4, 4, 4, 4, 4, 4, 6, 6, 5, 7, 8, 7, 7, 7, 7, 7, 7, 4, 4, 4,
                                   4, 4, 6, 6, 6, 6, 6, 6, 7, 5, 6, 6, 6, 6, 4, 4, 8, 2, 6, 5, 4, 4, 0, 2, 0};
  return groups[static_cast<int>(kind.code)];
}

// Judges the name alone and doesn't check that the path is a folder.
bool is_package_ext(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() <= 1) return false;
  ext = ext.substr(1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == "key" || ext == "pages" || ext == "numbers" || ext == "app" || ext == "rtfd";
}

// Each inner list holds extensions that belong together under one label, and the last value of a
// row is skip_in_folder_scan. This isn't a copy of ext_rows: "cbr" is detected as Cbz but not
// listed here.
const std::vector<SupportedFormat>& supported_formats() {
  static const std::vector<SupportedFormat> rows = {
      {"PDF", {{"pdf"}}, false},
      {"音频",
       {{"mp3", "wav", "m4a", "qta", "flac", "ogg", "webm", "aac", "opus", "amr", "m4b", "aiff", "aif", "caf",
         "wma"}},
       false},
      {"Office 文档",
       {{"docx", "docm", "dotx"},
        {"xlsx", "xlsm", "csv"},
        {"pptx", "pptm", "ppsx", "potx"},
        {"doc"},
        {"xls"},
        {"xlsb"},
        {"ppt"},
        {"odt"},
        {"ods"},
        {"odp"},
        {"rtf"},
        {"tsv"}},
       false},
      {"视频（转录其中的声音）", {{"mp4", "mov", "m4v"}}, false},
      {"字幕", {{"srt", "ass", "vtt", "ssa", "lrc", "sbv"}, {"ttml"}}, false},
      {"电子书", {{"epub"}, {"mobi", "azw", "azw3", "prc"}, {"fb2"}}, false},
      {"OFD 国标版式文档", {{"ofd"}}, false},
      {"XPS 版式文档", {{"xps", "oxps"}}, false},
      {"Typst 排版文档", {{"typ"}}, false},
      {"Apple iWork", {{"pages"}, {"numbers"}, {"key"}}, false},
      {"HTML 网页", {{"html", "htm"}}, false},
      {"Jupyter Notebook", {{"ipynb"}}, false},
      {"邮件", {{"eml"}, {"emlx"}, {"msg"}, {"mbox"}}, false},
      {"网页归档（Safari / MHTML）", {{"webarchive"}, {"mhtml", "mht"}}, false},
      {"文献库（BibTeX / RIS / PubMed）", {{"bib"}, {"ris"}, {"nbib"}}, false},
      {"数据（JSON / JSON Lines / XML）", {{"json"}, {"jsonl"}, {"xml"}}, true},
      {"SVG 矢量图（取图里的文字）", {{"svg"}}, true},
      {"印象笔记导出", {{"enex"}}, false},
      {"标记文档（Org mode、reStructuredText、LaTeX、AsciiDoc）",
       {{"org"}, {"rst"}, {"tex"}, {"adoc"}},
       false},
      {"Markdown 与文本", {{"md", "txt", "mdx", "markdown"}}, false},
      {"图片",
       {{"png", "jpg", "jpeg", "gif", "webp", "bmp", "tiff", "tif", "jp2", "j2k", "jpf", "jpm", "heic",
         "heif", "avif"}},
       false},
      {"漫画 / 扫描书（CBZ）", {{"cbz"}}, false},
  };
  return rows;
}

// Counts listings, so an extension placed in two groups would count twice.
size_t supported_ext_count() {
  size_t n = 0;
  for (const auto& row : supported_formats())
    for (const auto& g : row.groups) n += g.size();
  return n;
}

}  // namespace varo
