/*
 * Tests the sniffer and the lane check on small files written into a temporary directory. The
 * fixture writes raw bytes or real ZIP archives, and a hand-built compound file stands in for the
 * old Office formats. The first test compares sniffed kinds, and the second compares the exact
 * error text, with an empty string meaning the file was accepted.
 */
#include "core/items/sniff.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>

#include "core/error/error.h"
#include "libs/platform/files.h"

namespace varo::items {
namespace {

namespace fs = std::filesystem;

// Owns the directory and the ZIP data, so an instance must outlive the use of the paths it
// returns.
struct Files {
  platform::TempDir tmp;
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = tmp.path() / name;
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::path p = tmp.path() / name;
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [n, data] : entries) {
      auto* copy = new std::string(data);
      // With the last argument 0, libzip neither copies nor frees the data, and it reads the data
      // only in zip_close. The heap strings in keep therefore have to live past that call.
      zip_source_t* src = zip_source_buffer(z, copy->data(), copy->size(), 0);
      zip_file_add(z, n.c_str(), src, ZIP_FL_OVERWRITE);
      keep.emplace_back(copy);
    }
    zip_close(z);
    return p;
  }
  std::vector<std::unique_ptr<std::string>> keep;
};

// Writes little-endian, mirroring le32 in the sniffer: 0xFFFFFFFE is stored as FE FF FF FF.
void put32(std::string& b, size_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[o + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& b, size_t o, uint16_t v) {
  b[o] = static_cast<char>(v & 0xFF);
  b[o + 1] = static_cast<char>(v >> 8);
}

// A minimal compound file: one FAT sector, one directory sector holding the
// root and one stream named `stream`.
std::string compound_file(const std::u16string& stream) {
  std::string f(512 * 3, '\0');
  f.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  put16(f, 24, 0x3E);
  put16(f, 26, 3);
  put16(f, 28, 0xFFFE);
  put16(f, 30, 9);
  put16(f, 32, 6);
  put32(f, 44, 1);
  put32(f, 48, 1);
  put32(f, 56, 4096);
  put32(f, 60, 0xFFFFFFFE);
  put32(f, 68, 0xFFFFFFFE);
  for (size_t i = 0; i < 109; ++i) put32(f, 76 + i * 4, 0xFFFFFFFF);
  // The first list slot names sector 0 as the FAT; the other 108 keep the free marker and are
  // skipped.
  put32(f, 76, 0);
  for (size_t i = 0; i < 128; ++i) put32(f, 512 + i * 4, 0xFFFFFFFF);
  // Slot 0 marks the FAT's own sector and slot 1 ends the directory chain after a single sector.
  put32(f, 512, 0xFFFFFFFD);
  put32(f, 516, 0xFFFFFFFE);
  auto entry = [&](size_t idx, const std::u16string& name, uint8_t type, uint32_t child) {
    size_t o = 1024 + idx * 128;
    for (size_t i = 0; i < name.size(); ++i) put16(f, o + i * 2, name[i]);
    // The length is in bytes and includes the terminator: "Workbook" has 8 characters and gives
    // 18. A name must stay within 31 characters to fit the 64-byte field with its terminator.
    put16(f, o + 64, static_cast<uint16_t>((name.size() + 1) * 2));
    f[o + 66] = static_cast<char>(type);
    put32(f, o + 68, 0xFFFFFFFF);
    put32(f, o + 72, 0xFFFFFFFF);
    put32(f, o + 76, child);
  };
  // The root's child is entry 1, the stream under test, which has no siblings or children.
  entry(0, u"Root Entry", 5, 1);
  entry(1, stream, 2, 0xFFFFFFFF);
  // Unused entries need explicit empty links, because a zero link would point at entry 0, the
  // root.
  for (size_t idx = 2; idx < 4; ++idx) {
    size_t o = 1024 + idx * 128;
    put32(f, o + 68, 0xFFFFFFFF);
    put32(f, o + 72, 0xFFFFFFFF);
    put32(f, o + 76, 0xFFFFFFFF);
  }
  return f;
}

TEST(Sniff, KindsByContent) {
  Files f;
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0');
  struct Case {
    fs::path path;
    SniffResult want;
  };
  // Several rows pin down precedence: the EPUB also holds a word/ entry, and the xlsb an ordinary
  // xl/ one. Literals with NUL bytes carry a length so they are not cut short. The M4A literal is
  // split after \x20 because the f of ftyp would otherwise be read as another hex digit.
  const Case cases[] = {
      {f.write("a.bin", "%PDF-1.7\n"), {0, 0}},
      {f.write("a.png", png), {48, 0}},
      {f.write("a.mp3", "ID3\x04rest"), {2, 0}},
      {f.write("a.wav", std::string("RIFF\0\0\0\0WAVEfmt ", 16)), {2, 1}},
      {f.write("a.m4a", std::string("\0\0\0\x20"
                                    "ftypM4A \0\0\0\0",
                                    16)),
       {2, 2}},
      {f.write("a.flac", "fLaC\0\0"), {2, 4}},
      {f.write("a.txt", "just text"), {kInputKindNone, 0}},
      {f.zip("a.docx", {{"[Content_Types].xml", "<x/>"}, {"word/document.xml", "<w/>"}}), {3, 0}},
      {f.zip("a.xlsx", {{"xl/workbook.xml", "<x/>"}}), {4, 0}},
      {f.zip("b.xlsb", {{"xl/workbook.bin", "x"}, {"xl/other.xml", "x"}}), {6, 0}},
      {f.zip("a.epub",
             {{"mimetype", "application/epub+zip"}, {"word/x.xml", "x"}, {"META-INF/container.xml", "x"}}),
       {13, 0}},
      {f.zip("a.odt", {{"mimetype", "application/vnd.oasis.opendocument.text"}}), {24, 0}},
      {f.zip("a.ofd", {{"Doc_0/ofd.XML", "x"}, {"ofd.xml", "x"}}), {39, 0}},
      {f.zip("a.key", {{"Index/Presentation.iwa", "x"}}), {47, 0}},
      {f.zip("a.xps", {{"Documents/1/FixedDoc.fdseq", "x"}}), {40, 0}},
      {f.zip("a.zip", {{"readme.txt", "x"}}), {kInputKindNone, 0}},
      {f.write("a.svg",
               "<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE svg [ <!ENTITY a \"b\"> ]>\n<s:svg "
               "xmlns:s=\"x\">"),
       {41, 0}},
      {f.write("b.svg", "<?xml version=\"1.0\"?><svgx/>"), {kInputKindNone, 0}},
      {f.write("c.svg", "<?xml version=\"1.0\"?><!-- never closed"), {kInputKindNone, 0}},
      {f.write("a.xls", compound_file(u"Workbook")), {5, 0}},
      {f.write("a.ppt", compound_file(u"PowerPoint Document")), {8, 0}},
      {f.write("a.msg", compound_file(u"__properties_version1.0")), {18, 0}},
      {f.write("a.doc", compound_file(u"WordDocument")), {kInputKindNone, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_file_kind(c.path), c.want) << c.path.filename();
  // A path that does not exist gives the default result and does not throw.
  EXPECT_EQ(sniff_file_kind(f.tmp.path() / "missing"), SniffResult{});
  EXPECT_EQ(input_kind_label(2, 7), "视频文件");
  EXPECT_EQ(input_kind_label(2, 1), "音频文件");
  EXPECT_EQ(input_kind_label(48, 0), "图片文件");
}

// Turns the outcome into text: "" when accepted, otherwise the message. The file must exist, since
// file_size throws a different exception type that is not caught here.
std::string check_error(const fs::path& p, InputLane lane) {
  try {
    input_content_check(p, fs::file_size(p), lane);
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

TEST(InputContentCheck, Lanes) {
  Files f;
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0');
  // The header starts at offset 100, past the sniffer's test at 0 but inside the 1024 bytes that
  // the PDF lane searches.
  auto late_pdf = f.write("late.pdf", std::string(100, ' ') + "%PDF-1.4\n");
  EXPECT_EQ(check_error(late_pdf, InputLane::Pdf), "");
  auto empty = f.write("empty.pdf", "");
  for (auto lane :
       {InputLane::Pdf, InputLane::Media, InputLane::Image, InputLane::Markdown, InputLane::Document})
    EXPECT_EQ(check_error(empty, lane), "文件为空：" + empty.string() + "。请检查文件是否被截断或下载未完成");
  EXPECT_EQ(check_error(empty, InputLane::Url), "");
  EXPECT_EQ(check_error(empty, InputLane::Other), "");

  // Plain text passes the media lane because its kind is unknown, not because it was recognised as
  // audio.
  EXPECT_EQ(check_error(f.write("text.mp3", "hello"), InputLane::Media), "");
  auto png_mp3 = f.write("png.mp3", png);
  EXPECT_EQ(check_error(png_mp3, InputLane::Media),
            png_mp3.string() + " 看起来不是有效的音频文件（实际类型：图片文件）。检查扩展名是否正确");
  // The .mp4 extension is what switches the wording from audio to video.
  auto docx_mp4 = f.zip("doc.mp4", {{"word/document.xml", "x"}});
  EXPECT_EQ(check_error(docx_mp4, InputLane::Media),
            docx_mp4.string() + " 看起来不是有效的视频文件（实际类型：Word 文档）。检查扩展名是否正确");
  EXPECT_EQ(check_error(f.zip("comic.cbz", {{"001.png", png}}), InputLane::Image), "");
  // The other comic packings pass by their own signatures; text under a comic name does not.
  EXPECT_EQ(check_error(f.write("comic.cb7", std::string("7z\xBC\xAF\x27\x1C", 6) + "x"), InputLane::Image), "");
  EXPECT_EQ(check_error(f.write("comic.cbr", std::string("Rar!\x1a\x07\x00", 7)), InputLane::Image), "");
  // The packing is read from the content, so a ZIP under a .cbr name is accepted.
  EXPECT_EQ(check_error(f.zip("zip.cbr", {{"001.png", png}}), InputLane::Image), "");
  auto text_cbt = f.write("text.cbt", "just words");
  EXPECT_EQ(check_error(text_cbt, InputLane::Image),
            text_cbt.string() + " 看起来不是有效的 图片 文件（实际类型：未知格式）。检查扩展名是否正确");
  // The actual type reads as unknown because an archive holding just a PNG matches none of the
  // container markers.
  auto zip_jpg = f.zip("zip.jpg", {{"001.png", png}});
  EXPECT_EQ(check_error(zip_jpg, InputLane::Image),
            zip_jpg.string() + " 看起来不是有效的 图片 文件（实际类型：未知格式）。检查扩展名是否正确");
  auto text_pdf = f.write("text.pdf", "not a pdf");
  EXPECT_EQ(check_error(text_pdf, InputLane::Pdf),
            text_pdf.string() + " 看起来不是有效的 PDF 文件（实际类型：未知格式）。检查扩展名是否正确");
  // Neither file exists; the answer comes from the name alone, and its case is ignored.
  EXPECT_TRUE(has_video_extension("a.MOV"));
  EXPECT_FALSE(has_video_extension("a.mp3"));
}

}  // namespace
}  // namespace varo::items
