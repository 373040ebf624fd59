/*
 * Works out what a file is from its bytes and refuses content that does not fit the chosen lane.
 * The first bytes give a MIME type, which maps straight to a kind for PDF, media and images. ZIP,
 * OLE and XML signatures say too little, so the path is opened again and the entry names,
 * directory tree or root element decide. The lane check runs on top of this and consults the
 * extension in a few places. Failures while sniffing end as kind 50, whereas the lane check
 * reports by throwing.
 */
#include "core/items/sniff.h"

#include <fmt/format.h>
#include <zip.h>

#include <array>
#include <fstream>
#include <functional>
#include <vector>

#include "core/error/error.h"
#include "core/input/archive_packing.h"
#include "core/items/text_util.h"

namespace varo::items {

namespace fs = std::filesystem;

namespace {

// The position is the kind number, so the order must not change: the literal kinds returned below
// (3 for Word, 13 for EPUB, 48 for images) index this table. New labels also need the array size
// raised.
constexpr std::array<std::string_view, 50> kLabels = {"PDF 文档",
                                                      "网页",
                                                      "音频文件",
                                                      "Word 文档",
                                                      "Excel 表格",
                                                      "Excel 97-2003 表格",
                                                      "Excel 二进制工作簿",
                                                      "PowerPoint 演示",
                                                      "PowerPoint 97-2003 演示",
                                                      "CSV 数据",
                                                      "TSV 数据",
                                                      "Markdown 文件",
                                                      "字幕文件",
                                                      "EPUB 电子书",
                                                      "HTML 网页",
                                                      "Jupyter Notebook",
                                                      "邮件",
                                                      "Apple Mail 邮件",
                                                      "Outlook 邮件",
                                                      "mbox 邮箱",
                                                      "Safari 网页归档",
                                                      "MHTML 网页归档",
                                                      "Word 97-2003 文档",
                                                      "RTF 富文本",
                                                      "OpenDocument 文本",
                                                      "OpenDocument 表格",
                                                      "OpenDocument 演示",
                                                      "BibTeX 文献库",
                                                      "RIS 文献导出",
                                                      "PubMed 文献导出",
                                                      "JSON 数据",
                                                      "JSON Lines 数据",
                                                      "XML 文档",
                                                      "印象笔记导出",
                                                      "FictionBook 电子书",
                                                      "Org mode 文档",
                                                      "reStructuredText 文档",
                                                      "LaTeX 文档",
                                                      "AsciiDoc 文档",
                                                      "OFD 国标版式文档",
                                                      "XPS 版式文档",
                                                      "SVG 矢量图",
                                                      "CBZ 漫画",
                                                      "Typst 排版文档",
                                                      "MOBI / Kindle 电子书",
                                                      "Apple Pages 文档",
                                                      "Apple Numbers 表格",
                                                      "Apple Keynote 演示",
                                                      "图片文件",
                                                      "未知格式"};

// Returns up to n bytes. A file shorter than n sets eof and fail but not bad, so it still counts
// as success and the buffer is cut to gcount. An empty file gives ok with an empty string; ok is
// false when opening fails or the stream goes bad.
std::string read_head(const fs::path& p, size_t n, bool& ok) {
  std::ifstream in(p, std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  std::string buf(n, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(n));
  if (in.bad()) {
    ok = false;
    return {};
  }
  buf.resize(static_cast<size_t>(in.gcount()));
  return buf;
}

// The size test comes first because substr throws when the offset lies past the end. A magic
// passed as a plain literal stops at its first NUL, so signatures containing NUL are passed with
// an explicit length.
bool at(std::string_view s, size_t off, std::string_view magic) {
  return s.size() >= off + magic.size() && s.substr(off, magic.size()) == magic;
}

// Reading past the end yields 0, which matches none of the 0xFF tests that use it.
uint8_t byte(std::string_view s, size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : 0; }

std::string lower_ext(const fs::path& p) {
  std::string e = p.extension().string();
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  return ascii_lower(e);
}

// Little-endian read without a bounds check: the caller must keep o + 4 within the buffer. The
// casts to uint8_t stop bytes of 0x80 and above from being sign-extended into the higher bits.
uint32_t le32(const std::string& b, size_t o) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[o])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[o + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[o + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[o + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t o) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[o]) | static_cast<uint8_t>(b[o + 1]) << 8);
}

}  // namespace

// Kind 2 is answered from the sub-kind before the table is looked at. Kind 50 lies one past the
// last entry and falls through to the unknown label.
std::string_view input_kind_label(InputKind kind, MediaSub sub) {
  if (kind == 2) return sub == 7 ? "视频文件" : "音频文件";
  if (kind < kLabels.size()) return kLabels[kind];
  return "未知格式";
}

std::string_view input_lane_label(InputLane lane) {
  switch (lane) {
    case InputLane::Markdown:
      return "Markdown";
    case InputLane::Url:
      return "URL";
    case InputLane::Pdf:
      return "PDF";
    case InputLane::Media:
      return "音频";
    case InputLane::Image:
      return "图片";
    case InputLane::Document:
      return "文档";
    case InputLane::Other:
      return "文件";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "文件";
}

// Tests run top to bottom and the first match wins. Containers shared by several formats need a
// second tag: RIFF alone gives no type, while RIFF with WEBP at offset 8 is an image and with WAVE
// is audio.
std::string_view mime_of_bytes(std::string_view h) {
  if (at(h, 0, "%PDF")) return "application/pdf";
  if (at(h, 0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (at(h, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (at(h, 0, "GIF87a") || at(h, 0, "GIF89a")) return "image/gif";
  if (at(h, 0, "RIFF") && at(h, 8, "WEBP")) return "image/webp";
  if (at(h, 0, "RIFF") && at(h, 8, "WAVE")) return "audio/x-wav";
  // Two letters are weak evidence, so the text must also be at least as long as the 14-byte BMP
  // file header.
  if (at(h, 0, "BM") && h.size() >= 14) return "image/bmp";
  if (at(h, 0, std::string_view("II*\0", 4)) || at(h, 0, std::string_view("MM\0*", 4))) return "image/tiff";
  if (at(h, 0, std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12))) return "image/jp2";
  if (at(h, 4, "ftyp")) {
    // The major brand sits at bytes 8 to 11. A shorter head leaves it empty, and like any brand
    // not listed here it ends as video/mp4.
    std::string_view brand = h.size() >= 12 ? h.substr(8, 4) : "";
    if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx") return "image/heic";
    if (brand == "mif1" || brand == "msf1") return "image/heif";
    if (brand == "avif" || brand == "avis") return "image/avif";
    if (brand == "M4A " || brand == "M4B ") return "audio/m4a";
    if (brand == "qt  ") return "video/quicktime";
    return "video/mp4";
  }
  // An Ogg page header takes 27 bytes plus a one-byte segment table, so the first packet of an
  // Opus stream begins at 28.
  if (at(h, 0, "OggS")) return at(h, 28, "OpusHead") ? "audio/opus" : "audio/ogg";
  if (at(h, 0, "\x1A\x45\xDF\xA3")) return "video/webm";
  if (at(h, 0, "fLaC")) return "audio/x-flac";
  if (at(h, 0, "#!AMR")) return "audio/amr";
  if (at(h, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11")) return "audio/x-ms-wma";
  if (at(h, 0, "FORM") && at(h, 8, "AIFF")) return "audio/x-aiff";
  if (at(h, 0, "caff")) return "audio/x-caf";
  if (at(h, 0, "ID3")) return "audio/mpeg";
  if (byte(h, 0) == 0xFF && (byte(h, 1) == 0xF1 || byte(h, 1) == 0xF9)) return "audio/aac";
  // MPEG frame sync is eleven set bits, followed by version and layer bits. For FF FB the layer
  // bits are FB & 06 = 02, so it is MPEG audio; for FF F1 they are 0, which is the ADTS mark taken
  // on the line before.
  if (byte(h, 0) == 0xFF && (byte(h, 1) & 0xE0) == 0xE0 && (byte(h, 1) & 0x06) != 0) return "audio/mpeg";
  if (at(h, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return "application/x-ole-storage";
  if (at(h, 0, "PK\x03\x04")) return "application/zip";
  if (at(h, 0, "<?xml")) return "text/xml";
  return "";
}

// Decides by entry names, from the most specific marker to the loosest, so the order of the tests
// is part of the result. An archive that cannot be opened, or that holds no known name, gives 50.
InputKind zip_container_kind(const fs::path& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return kInputKindNone;
  // Releases the archive on each of the many returns below; discarding closes it without writing
  // anything.
  struct Closer {
    zip_t* z;
    ~Closer() { zip_discard(z); }
  } closer{z};
  auto has = [&](const char* name) { return zip_name_locate(z, name, 0) >= 0; };
  // These two come before Index/Document.iwa, so a package holding both a calculation engine and a
  // document is 46 and not 45.
  if (has("Index/CalculationEngine.iwa")) return 46;
  if (has("Index/Presentation.iwa")) return 47;
  if (has("Index/Document.iwa")) return 45;
  if (has("META-INF/container.xml")) return 13;
  if (has("OFD.xml")) return 39;
  zip_int64_t n = zip_get_num_entries(z, 0);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* nm = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    // An entry whose name cannot be read is kept as an empty string, because building a
    // std::string from null is undefined.
    names.emplace_back(nm ? nm : "");
  }
  // The lookup above is case-sensitive; this one accepts ofd.xml too. The whole name must match,
  // so Doc_0/ofd.XML does not count.
  for (const auto& nm : names)
    if (ascii_iequals(nm, "OFD.xml")) return 39;
  if (zip_int64_t idx = zip_name_locate(z, "mimetype", 0); idx >= 0) {
    if (zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(idx), 0)) {
      std::string buf(128, '\0');
      zip_int64_t got = zip_fread(f, buf.data(), buf.size());
      zip_fclose(f);
      // A failed read returns a negative count and becomes an empty string, which equals none of
      // the types. The comparison is exact, so a trailing newline in the entry would also prevent
      // a match.
      buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
      if (buf == "application/vnd.oasis.opendocument.text") return 24;
      if (buf == "application/vnd.oasis.opendocument.spreadsheet") return 25;
      if (buf == "application/vnd.oasis.opendocument.presentation") return 26;
    }
  }
  // Must precede the prefix loop, where the same entry would match "xl/" and return 4.
  if (has("xl/workbook.bin")) return 6;
  // The earliest entry with a known prefix decides, and only the first 40 entries are considered.
  for (size_t i = 0; i < names.size() && i < 40; ++i) {
    if (names[i].rfind("word/", 0) == 0) return 3;
    if (names[i].rfind("xl/", 0) == 0) return 4;
    if (names[i].rfind("ppt/", 0) == 0) return 7;
  }
  for (const auto& nm : names)
    if (nm.size() >= 6 && nm.compare(nm.size() - 6, 6, ".fdseq") == 0) return 40;
  return kInputKindNone;
}

// Reads the compound file by hand: header, sector list, FAT, directory chain, then the tree of
// names. Ids and links come from the file, so chains are capped by the sector count and a sector
// outside the file ends the attempt with 50.
InputKind ole_container_kind(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return kInputKindNone;
  std::string header(512, '\0');
  if (!in.read(header.data(), 512)) return kInputKindNone;
  if (header.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") != 0) return kInputKindNone;
  // The sector size is stored as a power of two: 9 gives 512 bytes and 12 gives 4096. Other shifts
  // are refused before the value is used to size buffers.
  uint16_t shift = le16(header, 30);
  if (shift != 9 && shift != 12) return kInputKindNone;
  size_t sector = size_t{1} << shift;
  std::error_code ec;
  uint64_t file_size = fs::file_size(path, ec);
  if (ec) return kInputKindNone;
  uint64_t max_sectors = file_size / sector + 1;
  // Sector 0 starts one sector into the file, hence id + 1. The limit amounts to off <= file_size:
  // in a 1536-byte file with 512-byte sectors, id 1 reads at 1024, id 2 starts exactly at the end
  // and gives zeros, and id 3 is refused. A short last sector is padded with zeros, so callers can
  // index the full sector.
  auto read_sector = [&](uint32_t id, std::string& out) {
    uint64_t off = (static_cast<uint64_t>(id) + 1) * sector;
    if (id >= max_sectors || off + sector > file_size + sector) return false;
    out.assign(sector, '\0');
    // An earlier short read leaves eof and fail set, and the next read would fail without this.
    in.clear();
    in.seekg(static_cast<std::streamoff>(off));
    in.read(out.data(), static_cast<std::streamsize>(sector));
    out.resize(static_cast<size_t>(in.gcount()));
    out.resize(sector, '\0');
    return true;
  };
  // The FAT sector list: 109 entries in the header, then the DIFAT chain.
  std::vector<uint32_t> fat_sectors;
  for (size_t i = 0; i < 109; ++i) {
    uint32_t s = le32(header, 76 + i * 4);
    if (s < 0xFFFFFFFA) fat_sectors.push_back(s);
  }
  uint32_t difat = le32(header, 68);
  std::string buf;
  // The last four bytes of a DIFAT sector hold the id of the next one, so a 512-byte sector
  // carries 127 entries. The guard ends a chain that loops back on itself; ids from 0xFFFFFFFA up
  // are markers, not sectors.
  for (size_t guard = 0; difat < 0xFFFFFFFA && guard < max_sectors; ++guard) {
    if (!read_sector(difat, buf)) return kInputKindNone;
    for (size_t i = 0; i + 4 < sector; i += 4) {
      uint32_t s = le32(buf, i);
      if (s < 0xFFFFFFFA) fat_sectors.push_back(s);
    }
    difat = le32(buf, sector - 4);
  }
  // fat[s] is the sector that follows s in its chain. Loading stops once the table has more
  // entries than the file can have sectors.
  std::vector<uint32_t> fat;
  for (uint32_t s : fat_sectors) {
    if (fat.size() > max_sectors) break;
    if (!read_sector(s, buf)) return kInputKindNone;
    for (size_t i = 0; i < sector; i += 4) fat.push_back(le32(buf, i));
  }
  struct DirEntry {
    std::string name;
    uint8_t type = 0;
    uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;
  };
  std::vector<DirEntry> dir;
  uint32_t next = le32(header, 48);
  for (size_t guard = 0; next < 0xFFFFFFFA && guard < max_sectors; ++guard) {
    if (!read_sector(next, buf)) return kInputKindNone;
    // Directory entries are 128 bytes: a UTF-16 name in the first 64, its length in bytes at 64,
    // the type at 66, and the left, right and child ids from 68. The stored length counts the
    // terminator, so the name loop also stops at a zero unit and never passes byte 64.
    for (size_t o = 0; o + 128 <= sector; o += 128) {
      DirEntry e;
      uint16_t len = le16(buf, o + 64);
      for (size_t i = 0; i + 2 <= len && i < 64; i += 2) {
        uint16_t cu = le16(buf, o + i);
        if (cu == 0) break;
        if (cu < 0x80)
          e.name.push_back(static_cast<char>(cu));
        else
          utf8_append(e.name, cu);
      }
      e.type = static_cast<uint8_t>(buf[o + 66]);
      e.left = le32(buf, o + 68);
      e.right = le32(buf, o + 72);
      e.child = le32(buf, o + 76);
      dir.push_back(std::move(e));
    }
    // A sector the table does not cover ends the chain, as the end marker would.
    next = next < fat.size() ? fat[next] : 0xFFFFFFFE;
  }
  if (dir.empty()) return kInputKindNone;
  std::vector<std::pair<std::string, uint8_t>> paths;  // path, type
  std::vector<bool> seen(dir.size(), false);
  // Walks the siblings in order (left, self, right) and goes down into storages, type 1, to build
  // full paths. The link 0xFFFFFFFF fails the size test and ends a branch. Marking entries as seen
  // breaks cycles, and the depth, which also grows with sibling steps, limits the recursion.
  std::function<void(uint32_t, const std::string&, int)> walk = [&](uint32_t id, const std::string& parent,
                                                                    int depth) {
    if (id >= dir.size() || seen[id] || depth > 64) return;
    seen[id] = true;
    const auto& e = dir[id];
    walk(e.left, parent, depth + 1);
    std::string p = parent + "/" + e.name;
    paths.emplace_back(p, e.type);
    if (e.type == 1) walk(e.child, p, depth + 1);
    walk(e.right, parent, depth + 1);
  };
  // Entry 0 is the root; starting from its child leaves the root's name out, so a top-level stream
  // reads "/Workbook".
  walk(dir[0].child, "", 0);
  // Full paths are compared, so a Workbook inside an embedded storage such as /A/Workbook does not
  // make the file a spreadsheet. The mail property stream further down is matched by its last
  // component, at whatever depth it sits.
  for (const auto& [p, t] : paths)
    if (ascii_iequals(p, "/PowerPoint Document")) return 8;
  for (const auto& [p, t] : paths)
    if (ascii_iequals(p, "/Workbook")) return 5;
  for (const auto& [p, t] : paths) {
    auto slash = p.rfind('/');
    if (t == 2 && ascii_iequals(std::string_view(p).substr(slash + 1), "__properties_version1.0")) return 18;
  }
  return kInputKindNone;
}

// Skips the prolog within the first 4096 bytes and looks at the root element's name. A construct
// that does not close inside that window gives false.
bool xml_is_svg(const fs::path& path) {
  bool ok = false;
  std::string raw = read_head(path, 4096, ok);
  if (!ok) return false;
  std::string text;
  // Rebuilds the text with malformed sequences replaced by U+FFFD, while a U+FFFD really present
  // in the input is copied as it is. The cut at 4096 can split a character, so a broken tail is to
  // be expected.
  for (size_t i = 0; i < raw.size();) {
    size_t start = i;
    char32_t c = utf8_next(raw, i);
    if (c == 0xFFFD && raw.compare(start, 3, "\xEF\xBF\xBD") != 0)
      text += "\xEF\xBF\xBD";
    else
      text.append(raw, start, i - start);
  }
  std::string_view s = text;
  if (s.rfind("\xEF\xBB\xBF", 0) == 0) s.remove_prefix(3);
  while (true) {
    s = trim_ws_start(s);
    if (s.rfind("<?", 0) == 0) {
      auto e = s.find("?>");
      if (e == std::string_view::npos) return false;
      s.remove_prefix(e + 2);
    } else if (s.rfind("<!--", 0) == 0) {
      auto e = s.find("-->");
      if (e == std::string_view::npos) return false;
      s.remove_prefix(e + 3);
    } else if (s.rfind("<!DOCTYPE", 0) == 0 || s.rfind("<!doctype", 0) == 0) {
      auto gt = s.find('>');
      // With an internal subset, the first '>' may belong to a declaration inside it: in <!DOCTYPE
      // svg [ <!ENTITY a "b"> ]> it closes the ENTITY. A '[' before that '>' therefore moves the
      // end to "]>".
      auto br = s.find('[');
      if (gt == std::string_view::npos) return false;
      if (br != std::string_view::npos && br < gt) {
        auto e = s.find("]>");
        if (e == std::string_view::npos) return false;
        s.remove_prefix(e + 2);
      } else {
        s.remove_prefix(gt + 1);
      }
    } else {
      break;
    }
  }
  if (s.empty() || s[0] != '<') return false;
  s.remove_prefix(1);
  size_t i = 0;
  while (i < s.size() &&
         ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= '0' && s[i] <= '9')))
    ++i;
  // Drops a namespace prefix, so s:svg is read as svg. The prefix may hold ASCII letters and
  // digits only.
  if (i > 0 && i < s.size() && s[i] == ':') s.remove_prefix(i + 1);
  // The length test protects s[3], and the character there must end the name: <svgx/> fails on the
  // x.
  if (s.rfind("svg", 0) != 0 || s.size() < 4) return false;
  char c = s[3];
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returns the default result, kind 50, for a file that cannot be read or whose bytes match no
// signature. The ZIP, OLE and XML branches pass the path on, since 8192 bytes may not reach the
// part that decides.
SniffResult sniff_file_kind(const fs::path& path) {
  bool ok = false;
  std::string head = read_head(path, 8192, ok);
  if (!ok) return {};
  std::string_view mime = mime_of_bytes(head);
  if (mime.empty()) return {};
  if (mime == "application/pdf") return {0, 0};
  struct Media {
    std::string_view mime;
    MediaSub sub;
  };
  static constexpr Media kMedia[] = {
      {"audio/mpeg", 0}, {"audio/x-wav", 1},  {"audio/wav", 1},       {"audio/m4a", 2},
      {"audio/mp4", 2},  {"video/mp4", 2},    {"video/quicktime", 2}, {"audio/ogg", 3},
      {"audio/opus", 3}, {"audio/webm", 3},   {"video/webm", 3},      {"audio/x-flac", 4},
      {"audio/flac", 4}, {"audio/aac", 5},    {"audio/amr", 6},       {"audio/x-ms-wma", 6},
      {"audio/aiff", 6}, {"audio/x-aiff", 6}, {"audio/x-caf", 6}};
  for (const auto& m : kMedia)
    if (mime == m.mime) return {2, m.sub};
  for (std::string_view img : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp",
                               "image/tiff", "image/jp2", "image/heic", "image/heif", "image/avif"})
    if (mime == img) return {48, 0};
  if (mime == "application/vnd.ms-excel") return {5, 0};
  if (mime == "application/vnd.ms-powerpoint") return {8, 0};
  if (mime == "application/vnd.ms-outlook") return {18, 0};
  if (mime == "application/x-ole-storage") return {ole_container_kind(path), 0};
  if (mime == "text/xml") return {xml_is_svg(path) ? InputKind{41} : kInputKindNone, 0};
  if (mime == "application/zip" ||
      mime == "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")
    return {zip_container_kind(path), 0};
  return {};
}

// Looks at the name alone. The check below uses it to word the message, not to accept or refuse a
// file.
bool has_video_extension(const fs::path& path) {
  std::string e = lower_ext(path);
  return e == "mp4" || e == "mov" || e == "m4v";
}

// Returns quietly when the content fits. Url and Other leave before the size test, so an empty
// file passes there; the remaining lanes refuse size 0, which is the caller's figure and is not
// measured here.
void input_content_check(const fs::path& path, uint64_t size, InputLane lane) {
  if (lane == InputLane::Url || lane == InputLane::Other) return;
  std::string shown = path.string();
  if (size == 0) throw Error(fmt::format("文件为空：{}。请检查文件是否被截断或下载未完成", shown));
  // Builds the error without throwing it, so the throw stays visible in each lane.
  auto mismatch = [&](SniffResult s) {
    std::string_view actual = s.kind == kInputKindNone ? "未知格式" : input_kind_label(s.kind, s.sub);
    return Error(fmt::format("{} 看起来不是有效的 {} 文件（实际类型：{}）。检查扩展名是否正确", shown,
                             input_lane_label(lane), actual));
  };
  switch (lane) {
    case InputLane::Pdf: {
      SniffResult s = sniff_file_kind(path);
      if (s.kind == 0) return;
      bool ok = false;
      std::string head = read_head(path, 1024, ok);
      if (!ok) throw Error(fmt::format("读不出 {}", shown));
      // A PDF may have other bytes before its header, so the marker is accepted anywhere in the
      // first 1024 bytes even though the sniff wants it at offset 0.
      if (head.find("%PDF-") != std::string::npos) return;
      throw mismatch(s);
    }
    case InputLane::Media: {
      SniffResult s = sniff_file_kind(path);
      // An unrecognised file passes, because audio need not start with a known signature; only
      // content positively identified as something else is refused.
      if (s.kind == 2 || s.kind == kInputKindNone) return;
      throw Error(fmt::format("{} 看起来不是有效的{}（实际类型：{}）。检查扩展名是否正确", shown,
                              has_video_extension(path) ? "视频文件" : "音频文件",
                              input_kind_label(s.kind, s.sub)));
    }
    case InputLane::Image: {
      SniffResult s = sniff_file_kind(path);
      if (s.kind == 48) return;
      // A ZIP signature is enough under the cbz extension; the entries are not inspected. The same
      // bytes named .jpg go on to the mismatch.
      if (lower_ext(path) == "cbz") {
        bool ok = false;
        std::string head = read_head(path, 4, ok);
        if (ok && head == std::string_view("PK\x03\x04", 4)) return;
      }
      // The other comic packings are passed by their own signatures.
      if (const std::string ext = lower_ext(path); ext == "cbr" || ext == "cb7" || ext == "cbt") {
        const ComicPacking packing = comic_archive_packing(path);
        // Any known packing will do, whether or not it agrees with the extension: a ZIP named .cbr
        // passes.
        if (packing != ComicPacking::Unknown) return;
      }
      throw mismatch(s);
    }
    // Markdown and Document get no check beyond the empty-file one.
    default:
      return;
  }
}

}  // namespace varo::items
