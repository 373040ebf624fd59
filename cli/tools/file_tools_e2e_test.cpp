/*
 * Runs `tools scan`, `tools inspect` and `tools compress` as a user would and checks exit codes,
 * stdout, stderr and the files left on disk. Helpers at the top build PDFs, JPEGs, PNGs and ZIPs
 * from fixed seeds, so a case sees the same picture data on every run. A test opens its own
 * VaroEnv, writes fixtures under `v.work()`, then passes arguments to `v.run`, which name files
 * relative to that folder. Within a test the steps build on each other: later runs rely on
 * products that earlier ones left behind, so their order matters.
 */
#include <gtest/gtest.h>
// Has to stand before the first qpdf header, which reads the macro while it is being included;
// defined later it would have no effect.
#define POINTERHOLDER_TRANSITION 4
#include <jpeglib.h>
#include <zip.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "cli/tools/pdf_test_images.h"
#include "cli/tools/tools_test_env.h"
#include "core/assets/image_webp.h"
#include "core/export/images.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::VaroEnv;

// Makes the parent folders first, so a test can name a nested path without any setup. An existing
// file is replaced.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // bytes are on disk before the next `v.run`.
  std::ofstream(p, std::ios::binary) << bytes;
}

// Random bytes hardly shrink under Flate, which makes pictures built from them large when stored
// losslessly. The same seed gives the same bytes each time.
std::string noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// Encodes RGB noise in memory with libjpeg. A low `quality` gives a file that is already small,
// which the no-gain cases rely on.
std::string jpeg(int w, int h, int quality, unsigned seed) {
  std::string px = noise(static_cast<size_t>(w) * h * 3, seed);
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  // A null buffer with length 0 makes jpeg_mem_dest allocate one itself; it then belongs to this
  // function, which has to free it after the copy.
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Reads `in_color_space`, so that has to be set already. The quality comes afterwards because
  // the defaults would otherwise overwrite it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // jpeg_write_scanlines advances `next_scanline`, so it serves as both loop counter and row
    // offset: with w = 200, row 3 starts at byte 3 * 200 * 3 = 1800.
    JSAMPROW row = reinterpret_cast<JSAMPROW>(px.data() + c.next_scanline * w * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // `buf` and `len` are final only after jpeg_finish_compress, which flushes the last bytes and
  // stores the length. The copy also has to come before the free below.
  std::string out(reinterpret_cast<char*>(buf), len);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

// A photograph-like picture: smooth shapes with sensor grain. PNG stores
// the grain losslessly and big; lossy WebP does much better.
std::string photo_png(uint32_t w, uint32_t h) {
  std::mt19937 rng(11);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // The grain is 0..16 minus 8, so -8..8, and the waves add at most 60 either way. Values
        // therefore stay within 60..196. Each channel has its own wavelengths (30 and 20 for the
        // first, 44 and 30 for the third), which gives the picture colour.
        double v = 128 + 60 * std::sin(x / (30.0 + c * 7)) * std::cos(y / (20.0 + c * 5)) +
                   static_cast<int>(rng() % 17) - 8;
        // Rows run top to bottom with three interleaved bytes per pixel: for w = 64, pixel x = 2,
        // y = 1, channel 1 lands at (64 + 2) * 3 + 1 = 199.
        px[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
  return *exporting::png_encode(px.data(), w, h, false);
}

// Describes one picture for make_pdf, which turns it into one page.
struct Pic {
  int w, h;
  std::string filter;  // "/FlateDecode" (noise) or "/DCTDecode" (a real JPEG)
  // Adds a grayscale mask of the same width and height, itself a Flate stream of noise with one
  // byte per pixel.
  bool soft_masked = false;
};

// One page (A4) per picture.
fs::path make_pdf(const fs::path& path, const std::vector<Pic>& pics, unsigned seed = 7) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper pages(pdf);
  // Binds `pdf`, so pictures and masks are created in the document that will be written.
  auto image = [&](int w, int h, const char* space, const std::string& data, const std::string& filter) {
    return image_stream(pdf, w, h, space, data, filter);
  };
  for (const auto& p : pics) {
    // `seed++` gives each picture and mask its own noise, so no stream repeats another's data. A
    // filter other than "/FlateDecode" takes the JPEG branch.
    std::string data = p.filter == "/FlateDecode" ? flate(noise(static_cast<size_t>(p.w) * p.h * 3, seed++))
                                                  : jpeg(p.w, p.h, 40, seed++);
    auto x = image(p.w, p.h, "/DeviceRGB", data, p.filter);
    if (p.soft_masked)
      x.getDict().replaceKey(
          "/SMask", image(p.w, p.h, "/DeviceGray", flate(noise(static_cast<size_t>(p.w) * p.h, seed++)),
                          "/FlateDecode"));
    // The page is built whole, with an empty XObject dictionary to be filled below and the font F1
    // that the page text selects.
    auto page = QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 595 842] /Resources << /XObject << >> /Font << /F1 << /Type /Font "
        "/Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
    // getKey hands back a handle to the same underlying dictionary, so replacing a key through it
    // changes the page itself and not a copy.
    page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", x);
    // The q ... Q pair confines the scaling matrix to the picture, which fills the 595 x 842 page.
    // The text follows Q, so its 12 pt size and 72,72 position are in plain page units. The
    // compress test later looks for this sentence.
    page.replaceKey(
        "/Contents",
        QPDFObjectHandle::newStream(
            &pdf, "q 595 0 0 842 0 0 cm /Im0 Do Q BT /F1 12 Tf 72 72 Td (Page text stays) Tj ET"));
    // `false` appends the page at the end, so pages keep the order of `pics`.
    pages.addPage(pdf.makeIndirectObject(page), false);
  }
  // QPDFWriter opens the output file in its constructor, so the folder has to exist by then.
  fs::create_directories(path.parent_path());
  QPDFWriter w(pdf, path.string().c_str());
  // Stream bytes and filters are written as they were given, so the sizes and labels that the
  // command reports come from the fixture and not from the writer.
  w.setStreamDataMode(qpdf_s_preserve);
  w.write();
  return path;
}

// Builds a one-entry archive in memory with libzip. It doubles as a fake PDF and as a .docx that
// holds nothing but a.txt.
std::string zip_bytes() {
  zip_error_t er;
  zip_error_init(&er);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &er);
  // ZIP_TRUNCATE starts a new archive whatever the source holds, which is needed here as the
  // buffer is empty.
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &er);
  // zip_close drops a reference to the source. The extra one taken here keeps it alive for reading
  // back, and zip_source_free releases it at the end.
  zip_source_keep(src);
  // Has to outlive zip_close: libzip only refers to these bytes and reads them when the archive is
  // written.
  std::string body = "hello";
  zip_file_add(z, "a.txt", zip_source_buffer(z, body.data(), body.size(), 0), 0);
  zip_close(z);
  zip_source_open(src);
  // Seeking to the end and asking for the position gives the archive's length; the second seek
  // returns to the start for the read.
  zip_source_seek(src, 0, SEEK_END);
  zip_int64_t n = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(static_cast<size_t>(n), '\0');
  zip_source_read(src, out.data(), n);
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

// Makes NUL-separated output comparable with a plain literal. The separator also follows the last
// path, so a single entry reads "box/paper.pdf;".
std::string nul_list(const std::string& out) {
  std::string s = out;
  std::replace(s.begin(), s.end(), '\0', ';');
  return s;
}

// ---- scan ----

TEST(FileToolsE2e, ScanListsByRealKindAndMarksImpostors) {
  VaroEnv v;
  fs::path d = v.work() / "box";
  fs::create_directories(d);
  fs::copy_file(tex_pdf("07-cjk-table.pdf"), d / "paper.pdf");
  put(d / "fake.pdf", zip_bytes());  // a ZIP archive claiming to be a PDF
  put(d / "pic.png", photo_png(64, 48));
  // 1536 bytes is exactly 1.5 * 1024 and sits on the `--min-size 1.5k` limit. The comma in the
  // name forces quoting in CSV.
  put(d / "a,b.md", std::string(1536, 'x'));
  // One byte below that limit, so the size filter has to drop it. The pipe in the name needs
  // escaping in a Markdown table.
  put(d / "p|q.md", std::string(1535, 'y'));
  // The nested files serve the depth cases further down; a plain scan must stay at the five files
  // directly in box.
  put(d / "sub" / "deep.pdf", slurp(tex_pdf("01-ligatures.pdf")));
  put(d / "sub" / "two" / "x.md", "# x\n");
  put(d / ".hidden" / "h.pdf", slurp(tex_pdf("01-ligatures.pdf")));
  put(d / "node_modules" / "n.md", "n\n");

  auto text = v.run({"tools", "scan", "box"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("共 5 个文件，合计 "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  其中 1 个非法/损坏（-0 输出会自动跳过）"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" pdf       box/fake.pdf  ✗损坏\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" image     box/pic.png\n"), std::string::npos) << text.out;
  // The heading for the largest files belongs to longer lists and must be absent for five.
  EXPECT_EQ(text.out.find("最大的"), std::string::npos);

  auto js = v.run({"tools", "scan", "box", "--format", "json"});
  auto j = testing::json_lines(js.out).at(0);
  EXPECT_EQ(j["count"], 5);
  std::map<std::string, json> by_path;
  uint64_t total = 0;
  for (const auto& e : j["entries"]) {
    by_path[e["path"]] = e;
    total += e["size"].get<uint64_t>();
  }
  // The total covers the impostor too, since it is summed over all listed entries.
  EXPECT_EQ(j["total_bytes"], total);
  EXPECT_EQ(by_path["box/fake.pdf"]["valid"], false);
  // Compares the whole object, so a missing or additional field fails as well.
  EXPECT_EQ(by_path["box/paper.pdf"], json({{"kind", "pdf"},
                                            {"path", "box/paper.pdf"},
                                            {"size", fs::file_size(d / "paper.pdf")},
                                            {"valid", true}}));
  EXPECT_EQ(by_path["box/a,b.md"]["kind"], "markdown");
  // Largest first.
  for (size_t i = 1; i < j["entries"].size(); ++i)
    EXPECT_GE(j["entries"][i - 1]["size"].get<uint64_t>(), j["entries"][i]["size"].get<uint64_t>());

  auto csv = v.run({"tools", "scan", "box", "--format", "csv"});
  // `rfind(text, 0) == 0` means "starts with": the header has to be the very first line.
  EXPECT_EQ(csv.out.rfind("path,kind,size_bytes,valid\n", 0), 0u);
  EXPECT_NE(csv.out.find("\"box/a,b.md\",markdown,1536,true\n"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find("box/fake.pdf,pdf,"), std::string::npos);
  EXPECT_NE(csv.out.find(",false\n"), std::string::npos);

  auto md = v.run({"tools", "scan", "box", "--format", "md"});
  EXPECT_NE(md.out.find("| 文件 | 类型 | 大小(MB) | 校验 |\n|---|---|---:|---|\n"), std::string::npos);
  // 1535 bytes round to 0.0 MB, so small files still get a row with a zero size.
  EXPECT_NE(md.out.find("| box/p\\|q.md | markdown | 0.0 | ✓ |"), std::string::npos) << md.out;
  EXPECT_NE(md.out.find("| box/fake.pdf | pdf | 0.0 | ✗损坏 |"), std::string::npos) << md.out;
  EXPECT_NE(md.out.find("\n共 5 个，合计 "), std::string::npos);

  // -0 wins over --format and leaves the impostor out.
  auto nul = v.run({"tools", "scan", "box", "-0", "--format", "json", "--type", "pdf"});
  EXPECT_EQ(nul_list(nul.out), "box/paper.pdf;");

  // Counts start from the five files in box. `-r` adds sub/deep.pdf and sub/two/x.md for 7, depth
  // 1 adds only the former for 6, and depth 0 wins over `-r`. `Img,PDF` shows that types ignore
  // case and may be listed together; its 3 include fake.pdf. `markdown -r` finds the two notes in
  // box plus x.md.
  struct Case {
    std::vector<std::string> args;
    size_t count;
  } cases[] = {
      {{"-r"}, 7},  // not into the hidden folder nor node_modules
      {{"--max-depth", "1"}, 6},
      {{"--max-depth", "0", "-r"}, 5},
      {{"--min-size", "1.5k"}, 3},  // paper.pdf, pic.png and a,b.md of exactly 1536 bytes
      {{"--type", "Img,PDF"}, 3},
      {{"--type", "markdown", "-r"}, 3},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"tools", "scan", "box", "--format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = v.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto jj = testing::json_lines(r.out).at(0);
    // Collected only for the failure message, to show which files were counted.
    std::string listed;
    for (const auto& e : jj["entries"])
      listed += e["path"].get<std::string>() + " " + std::to_string(e["size"].get<uint64_t>()) + "\n";
    EXPECT_EQ(jj["count"], c.count) << c.args[0] << "\n" << listed;
  }
}

TEST(FileToolsE2e, ScanEmptyFolderLongListsAndErrors) {
  VaroEnv v;
  fs::create_directories(v.work() / "empty");
  // An empty result is a success, and each format still prints its frame: headers for the tables,
  // zero totals for JSON.
  struct Case {
    const char* format;
    std::string out;
  } cases[] = {
      {"text", "未发现匹配的文件。\n"},
      {"md", "| 文件 | 类型 | 大小(MB) | 校验 |\n|---|---|---:|---|\n\n共 0 个，合计 0.0 MB。\n"},
      {"csv", "path,kind,size_bytes,valid\n"},
      {"json", "{\"count\":0,\"entries\":[],\"total_bytes\":0}\n"},
  };
  for (const auto& c : cases) {
    auto r = v.run({"tools", "scan", "empty", "--format", c.format});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out) << c.format;
  }

  // Refers to the JSON row by position, so the order of the table above matters.
  EXPECT_EQ(v.run({"tools", "scan", "empty", "--json"}).out, cases[3].out);  // --json means the JSON format

  fs::create_directories(v.work() / "fifteen");
  // Sizes run from 100 to 114 bytes, which makes f0.md the smallest and the first to vanish if
  // fifteen files were already cut.
  for (int i = 0; i < 15; ++i)
    put(v.work() / "fifteen" / ("f" + std::to_string(i) + ".md"), std::string(100 + i, 'a'));
  auto r15 = v.run({"tools", "scan", "fifteen"});
  EXPECT_EQ(r15.out.find("最大的"), std::string::npos);
  EXPECT_EQ(r15.out.find("…还有"), std::string::npos);
  EXPECT_NE(r15.out.find("fifteen/f0.md"), std::string::npos);  // the smallest is still listed
  // The sixteenth file is one byte long, so it sorts last and is the one left out.
  put(v.work() / "fifteen" / "f15.md", "a");
  auto r16 = v.run({"tools", "scan", "fifteen"});
  EXPECT_NE(r16.out.find("  最大的 15 个：\n"), std::string::npos) << r16.out;
  EXPECT_NE(r16.out.find("\n\n  …还有 1 个未显示。完整清单：--format md（表格）/ csv / json\n"),
            std::string::npos)
      << r16.out;
  EXPECT_EQ(r16.out.find("fifteen/f15.md"), std::string::npos);

  auto missing = v.run({"tools", "scan", "nowhere"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("✗ 目录不存在: nowhere"), std::string::npos) << missing.err;
  // Errors go to stderr alone; a script reading stdout gets nothing.
  EXPECT_TRUE(missing.out.empty());
  auto kind = v.run({"tools", "scan", "empty", "--type", "zip"});
  EXPECT_NE(kind.exit_code, 0);
  EXPECT_NE(kind.err.find("未知类型 `zip`"), std::string::npos) << kind.err;
  auto size = v.run({"tools", "scan", "empty", "--min-size", "abc"});
  EXPECT_NE(size.exit_code, 0);
  EXPECT_NE(size.err.find("无效体积 `abc`"), std::string::npos) << size.err;

  // --strict opens the files: a PDF header over garbage is damaged.
  put(v.work() / "s" / "broken.pdf", "%PDF-1.4\nnothing else here\n");
  // Without `--strict` the signature is enough, so the same file counts as valid here and as
  // damaged in the next run.
  auto quick = v.run({"tools", "scan", "s", "--format", "csv"});
  EXPECT_NE(quick.out.find("s/broken.pdf,pdf,"), std::string::npos);
  EXPECT_NE(quick.out.find(",true\n"), std::string::npos) << quick.out;
  auto strict = v.run({"tools", "scan", "s", "--format", "csv", "--strict"});
  EXPECT_NE(strict.out.find(",false\n"), std::string::npos) << strict.out;
}

// ---- inspect ----

TEST(FileToolsE2e, InspectPdfComposition) {
  VaroEnv v;
  // Three pages cover the three groups: lossless pictures, an already efficient JPEG, and a
  // picture with a soft mask.
  make_pdf(v.work() / "mixed.pdf",
           {{300, 200, "/FlateDecode"}, {200, 100, "/DCTDecode"}, {100, 50, "/FlateDecode", true}});
  auto r = v.run({"tools", "inspect", "mixed.pdf", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto j = testing::json_lines(r.out).at(0);
  EXPECT_EQ(j["kind"], "pdf");
  EXPECT_EQ(j["page_or_slide_count"], 3);
  // Points become millimetres by 25.4 / 72: 595 gives 209.90 and 842 gives 297.04, both inside the
  // tolerance. The text output rounds them to 210×297.
  EXPECT_NEAR(j["page_width_mm"].get<double>(), 209.9, 0.05);
  EXPECT_NEAR(j["page_height_mm"].get<double>(), 297.0, 0.05);
  EXPECT_EQ(j["total_bytes"], fs::file_size(v.work() / "mixed.pdf"));
  std::map<std::string, json> groups;
  for (const auto& g : j["composition"]) groups[g["label"]] = g;
  // Checked before the lookups below, because operator[] on the map would silently insert a label
  // that is missing.
  ASSERT_EQ(groups.size(), 3u) << j.dump();
  EXPECT_EQ(groups["FlateDecode 可压"]["compressible"], true);
  EXPECT_EQ(groups["FlateDecode 可压"]["count"], 2);  // the picture and the soft mask's own picture
  EXPECT_EQ(groups["DCTDecode 已是高效编码/不支持"]["compressible"], false);
  EXPECT_EQ(groups["FlateDecode 蒙版(保留无损)"]["count"], 1);
  uint64_t c = groups["FlateDecode 可压"]["bytes"];
  // The estimate is 85 % of the compressible group alone, rounded to the nearest byte: 1000 bytes
  // would give 850. The JPEG and the mask add nothing.
  EXPECT_EQ(j["estimated_win_bytes"], static_cast<uint64_t>(std::llround(c * 0.85)));
  EXPECT_TRUE(j["notes"].empty());

  auto t = v.run({"tools", "inspect", "mixed.pdf"});
  EXPECT_NE(t.out.find("mixed.pdf  [pdf]  "), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("  3 页 · 开本 210×297 mm\n"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("  体积构成：\n"), std::string::npos);
  EXPECT_NE(t.out.find("✓可压"), std::string::npos);
  EXPECT_NE(t.out.find("·保留"), std::string::npos);
  EXPECT_NE(t.out.find("  预估可瘦身约 "), std::string::npos);

  // A PDF of JPEG pictures only, and a typeset PDF without pictures.
  make_pdf(v.work() / "photos.pdf", {{200, 100, "/DCTDecode"}, {120, 80, "/DCTDecode"}});
  auto p = testing::json_lines(v.run({"tools", "inspect", "photos.pdf", "--json"}).out).at(0);
  ASSERT_EQ(p["composition"].size(), 1u);
  EXPECT_EQ(p["composition"][0]["label"], "DCTDecode 已是高效编码/不支持");
  EXPECT_EQ(p["composition"][0]["count"], 2);
  // With only JPEGs there is nothing to win, and the note says why.
  EXPECT_EQ(p["estimated_win_bytes"], 0);
  EXPECT_EQ(p["notes"], json({"未发现可压缩的无损图（已是高效编码或扫描件）。"}));
  // Without pictures the composition block is left out completely, yet the same note appears.
  fs::copy_file(tex_pdf("07-cjk-table.pdf"), v.work() / "tex.pdf");
  auto tex = v.run({"tools", "inspect", "tex.pdf"});
  EXPECT_EQ(tex.exit_code, 0) << tex.err;
  EXPECT_NE(tex.out.find(" 页 · 开本 "), std::string::npos) << tex.out;
  EXPECT_EQ(tex.out.find("体积构成"), std::string::npos);
  EXPECT_NE(tex.out.find("· 未发现可压缩的无损图（已是高效编码或扫描件）。"), std::string::npos) << tex.out;
}

TEST(FileToolsE2e, InspectPicturesMarkdownAndRefusals) {
  VaroEnv v;
  put(v.work() / "shot.png", photo_png(1200, 800));
  auto s = testing::json_lines(v.run({"tools", "inspect", "shot.png", "--json"}).out).at(0);
  EXPECT_EQ(s["kind"], "image");
  // The key is present with a null value for pictures, not omitted.
  EXPECT_EQ(s["page_or_slide_count"], nullptr);
  EXPECT_EQ(s["composition"][0]["label"], "Png 1200×800");
  EXPECT_EQ(s["composition"][0]["compressible"], true);
  EXPECT_GT(s["estimated_win_bytes"].get<uint64_t>(), 0u);
  // The note is there even though 1200 px is below the 2048 px limit; it describes what compress
  // would do in general.
  EXPECT_EQ(s["notes"], json({"compress 会转为 WebP（长边 >2048px 时降采样）。"}));

  put(v.work() / "photo.jpg", jpeg(256, 256, 10, 3));  // noise at low quality: WebP cannot beat it
  auto t = v.run({"tools", "inspect", "photo.jpg"});
  EXPECT_EQ(t.exit_code, 0) << t.err;
  EXPECT_NE(t.out.find("Jpeg 256×256"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("·保留"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("· 已是高效编码，转 WebP 无收益。"), std::string::npos) << t.out;

  v.write("n.md", "# A\n\nb c\n");
  auto m = testing::json_lines(v.run({"tools", "inspect", "n.md", "--json"}).out).at(0);
  // The text "# A\n\nb c\n" has 9 characters, 5 of them spaces or newlines, which leaves 4. The
  // heading mark counts as a word: "#", "A", "b" and "c".
  EXPECT_EQ(m, json({{"chars", 9},
                     {"chars_no_whitespace", 4},
                     {"heading_count", 1},
                     {"kind", "markdown"},
                     {"total_bytes", 9},
                     {"words", 4}}));
  auto mt = v.run({"tools", "inspect", "n.md"});
  EXPECT_NE(mt.out.find("  9 字符（4 非空白）· 4 空白词 · 1 标题\n"), std::string::npos) << mt.out;

  // The .docx row holds a plain ZIP, so its name decides the kind in the message. The last row has
  // no file name: nothing is written and gone.pdf is really absent.
  struct Case {
    std::string file, bytes, says;
  } cases[] = {
      {"r.docx", zip_bytes(), "✗ inspect 暂支持 PDF / 图片（收到 Docx）"},
      {"bad.png", "not a picture", "✗ 不是有效图片或已损坏"},
      {"bad.pdf", "%PDF-1.4 garbage", "✗ 加载 PDF bad.pdf 失败："},
      {"", "", "✗ 文件不存在: gone.pdf"},
  };
  for (const auto& c : cases) {
    std::string name = c.file.empty() ? "gone.pdf" : c.file;
    if (!c.file.empty()) put(v.work() / c.file, c.bytes);
    auto r = v.run({"tools", "inspect", name});
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

// ---- compress ----

TEST(FileToolsE2e, CompressPdfKeepsInputAndNeverOverwrites) {
  VaroEnv v;
  fs::path in = make_pdf(v.work() / "scan.pdf", {{600, 400, "/FlateDecode"}, {200, 100, "/DCTDecode"}});
  // Read before the first run, to prove later that the input stays unchanged byte for byte.
  std::string original = slurp(in);
  auto r = v.run({"tools", "compress", "scan.pdf", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto j = testing::json_lines(r.out).at(0);
  EXPECT_EQ(j["status"], "ok");
  EXPECT_EQ(j["out"], "scan_compressed.pdf");
  // Only the Flate picture is recoded; the JPEG on the second page is kept.
  EXPECT_EQ(j["recoded"], 1);
  EXPECT_EQ(j["orig"], original.size());
  fs::path out = v.work() / "scan_compressed.pdf";
  EXPECT_EQ(j["new"], fs::file_size(out));
  EXPECT_EQ(j["saved"], j["orig"].get<uint64_t>() - j["new"].get<uint64_t>());
  EXPECT_EQ(slurp(in), original);
  {
    QPDF q;
    // Reopening the product with qpdf shows that it parses and still has both pages.
    q.processFile(out.string().c_str());
    EXPECT_EQ(QPDFPageDocumentHelper(q).getAllPages().size(), 2u);
  }
  // An additional check where pdftotext is installed: the text has to survive as text, not as part
  // of a picture.
  if (fs::exists("/usr/bin/pdftotext")) {
    auto t = testing::run_process({"/usr/bin/pdftotext", out.string(), "-"}, {});
    EXPECT_NE(t.out.find("Page text stays"), std::string::npos) << t.out << t.err;
  }
  // The product is current: skipped; --force takes a numbered name.
  auto again = v.run({"tools", "compress", "scan.pdf"});
  // Skipping counts as success.
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.err.find("已存在较新产物，跳过（加 --force 强制重跑）：scan_compressed.pdf"),
            std::string::npos)
      << again.err;
  auto forced = v.run({"tools", "compress", "scan.pdf", "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_NE(forced.err.find("✓ 已瘦身 "), std::string::npos) << forced.err;
  // The plain product name is taken by the first run, so the forced run leaves that file alone and
  // numbers its own.
  EXPECT_NE(forced.err.find("（重编码 1 张图）：scan_compressed_1.pdf"), std::string::npos) << forced.err;
  // -o naming the input itself: a numbered name beside it, the input intact.
  auto self =
      testing::json_lines(v.run({"tools", "compress", "scan.pdf", "-o", "scan.pdf", "--json"}).out).at(0);
  EXPECT_EQ(self["out"], "scan_1.pdf");
  EXPECT_EQ(slurp(in), original);
  // A lower quality gives a smaller file.
  auto low = testing::json_lines(
                 v.run({"tools", "compress", "scan.pdf", "-o", "low.pdf", "--quality", "10", "--json"}).out)
                 .at(0);
  EXPECT_LT(low["new"].get<uint64_t>(), j["new"].get<uint64_t>());
  // Neither the finished nor the skipped runs may leave a working file with this prefix in the
  // folder.
  for (const auto& e : fs::directory_iterator(v.work()))
    EXPECT_EQ(e.path().filename().string().rfind(".orav-compress-", 0), std::string::npos);
}

TEST(FileToolsE2e, CompressOutcomesAndFailures) {
  VaroEnv v;
  make_pdf(v.work() / "photos.pdf", {{200, 100, "/DCTDecode"}});
  auto ng = v.run({"tools", "compress", "photos.pdf"});
  EXPECT_EQ(ng.exit_code, 0);
  EXPECT_NE(ng.err.find("已是高效编码，无可压缩空间（原文件未改动）。"), std::string::npos) << ng.err;
  EXPECT_FALSE(fs::exists(v.work() / "photos_compressed.pdf"));  // the reserved name is gone again

  // An output folder that cannot be made: the failure line reaches a file as plain text.
  put(v.work() / "taken", "a file where the folder should be");
  auto nodir = v.run({"tools", "compress", "photos.pdf", "-o", "taken/sub/out.pdf"});
  EXPECT_EQ(nodir.exit_code, 1);
  EXPECT_NE(nodir.err.find("✗ 创建输出目录失败 taken/sub："), std::string::npos) << nodir.err;
  EXPECT_EQ(nodir.err.find('\x1b'), std::string::npos) << nodir.err;

  put(v.work() / "big.png", photo_png(4000, 3000));
  auto img =
      testing::json_lines(v.run({"tools", "compress", "big.png", "--json", "--quality", "5"}).out).at(0);
  EXPECT_EQ(img["status"], "ok");
  EXPECT_EQ(img["out"], "big.webp");
  auto dims = image_dimensions(slurp(v.work() / "big.webp"));
  ASSERT_TRUE(dims);
  // The long side is cut to 2048, a factor of 0.512, and the short side follows: 3000 * 0.512 =
  // 1536.
  EXPECT_EQ(dims->first, 2048u);
  EXPECT_EQ(dims->second, 1536u);
  put(v.work() / "photo.jpg", jpeg(256, 256, 10, 3));
  auto small = testing::json_lines(v.run({"tools", "compress", "photo.jpg", "--json"}).out).at(0);
  // Without a gain the JSON holds the status alone, with no sizes and no output path.
  EXPECT_EQ(small, json({{"status", "nogain"}}));
  EXPECT_FALSE(fs::exists(v.work() / "photo.webp"));

  // An encrypted PDF.
  {
    QPDF q;
    q.processFile(make_pdf(v.work() / "plain.pdf", {{50, 50, "/FlateDecode"}}).string().c_str());
    QPDFWriter w(q, (v.work() / "locked.pdf").string().c_str());
    // A user password is set, so the file cannot be opened without one. That is what the encrypted
    // row below needs.
    w.setR6EncryptionParameters("user", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
    w.write();
  }
  // A Keynote document in its package form, a folder with an archive inside; the command must
  // answer for it as a type and not treat it as a folder of files.
  fs::create_directories(v.work() / "slides.key");
  put(v.work() / "slides.key" / "Index.zip", zip_bytes());
  put(v.work() / "r.docx", zip_bytes());
  put(v.work() / "broken.pdf", "%PDF-1.4 garbage");
  // The signature is that of a real PNG, so the file is recognised as a picture and fails only
  // when it is decoded.
  put(v.work() / "broken.png", "\x89PNG\r\n\x1a\n...");
  struct Case {
    std::string file, category, text;
  } cases[] = {
      {"locked.pdf", "encrypted", "✗ 文件已加密，暂不支持："},
      {"broken.pdf", "corrupt", "✗ 源文件损坏，已跳过："},
      {"broken.png", "corrupt", "✗ 源文件损坏，已跳过：不是有效图片或已损坏"},
      {"r.docx", "unsupported", "✗ 暂不支持的类型：compress 支持 PDF / 图片（收到 Docx）"},
      {"slides.key", "unsupported", "✗ 暂不支持的类型：Keynote(.key) 压缩已移除"},
      {"gone.pdf", "read", "✗ 文件不存在：文件不存在: gone.pdf"},
  };
  // Each input runs twice: once for the wording on stderr, once for the JSON on stdout, which
  // appears even though the command exits with 1.
  for (const auto& c : cases) {
    auto t = v.run({"tools", "compress", c.file});
    EXPECT_EQ(t.exit_code, 1) << c.file;
    EXPECT_NE(t.err.find(c.text), std::string::npos) << t.err;
    auto js = v.run({"tools", "compress", c.file, "--json"});
    EXPECT_EQ(js.exit_code, 1) << c.file;
    auto j = testing::json_lines(js.out).at(0);
    EXPECT_EQ(j["status"], "error");
    EXPECT_EQ(j["category"], c.category) << c.file << " " << j.dump();
  }
  // A failed run leaves no half-made or empty product under the output name.
  EXPECT_FALSE(fs::exists(v.work() / "locked_compressed.pdf"));
  EXPECT_FALSE(fs::exists(v.work() / "broken_compressed.pdf"));
}

TEST(FileToolsE2e, FolderRunsGoThroughTheBatch) {
  VaroEnv v;
  // Of the five files, a.pdf and pic.png shrink, b.pdf is already efficient, fake.pdf is dropped
  // as an impostor and notes.md is no kind that compress handles. That leaves 3 to process.
  make_pdf(v.work() / "box" / "a.pdf", {{400, 300, "/FlateDecode"}});
  make_pdf(v.work() / "box" / "b.pdf", {{100, 100, "/DCTDecode"}});
  put(v.work() / "box" / "pic.png", photo_png(600, 400));
  put(v.work() / "box" / "fake.pdf", zip_bytes());
  put(v.work() / "box" / "notes.md", "# n\n");

  // The upper-case extension still selects a JSON report.
  auto r = v.run({"tools", "compress", "box", "--report", "rep.JSON"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("已剔除 1 个非法/损坏文件（不会处理）。"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("将对 3 个文件执行 compress"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("完成：瘦身 2 个省 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" · 已高效 1 · 跳过(已做) 0 · 失败 0"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(v.work() / "box" / "a_compressed.pdf"));
  EXPECT_TRUE(fs::exists(v.work() / "box" / "pic.webp"));
  auto rep = json::parse(slurp(v.work() / "rep.JSON"));
  EXPECT_EQ(rep["tool"], "compress");
  EXPECT_EQ(rep["summary"]["ok"], 2);
  EXPECT_EQ(rep["summary"]["nogain"], 1);
  // The report lists processed files only; the impostor and the note are absent.
  EXPECT_EQ(rep["files"].size(), 3u);

  // A second run finds the products current; a Markdown report this time.
  auto again = v.run({"tools", "compress", "box", "--type", "pdf", "--type", "zip", "--report", "rep.md"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("compress 不处理类型 `zip`，已跳过"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("↷ 已做"), std::string::npos) << again.err;
  std::string md = slurp(v.work() / "rep.md");
  EXPECT_EQ(md.rfind("# compress 处理报告\n\n", 0), 0u) << md;
  EXPECT_NE(md.find("| 文件 | 状态 | 原(MB) | 新(MB) | 备注 |\n|---|---|---:|---:|---|\n"),
            std::string::npos);
  EXPECT_NE(md.find(" | skipped | "), std::string::npos) << md;

  // With only unsupported types left, the command does nothing and still succeeds.
  auto none = v.run({"tools", "compress", "box", "--type", "markdown"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_NE(none.out.find("没有 compress 可处理的类型，未执行。"), std::string::npos) << none.out;
  fs::create_directories(v.work() / "void");
  auto empty = v.run({"tools", "inspect", "void"});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_NE(empty.out.find("未发现匹配的文件，无需处理。"), std::string::npos) << empty.out;

  auto ins = v.run({"tools", "inspect", "box", "--type", "pdf"});
  EXPECT_EQ(ins.exit_code, 0) << ins.err;
  EXPECT_NE(ins.out.find("a.pdf  [pdf]"), std::string::npos) << ins.out;
  EXPECT_NE(ins.out.find("a_compressed.pdf  [pdf]"), std::string::npos) << ins.out;
  // The three are a.pdf, b.pdf and the product a_compressed.pdf; the impostor is dropped for
  // inspect too.
  EXPECT_NE(ins.err.find("完成：体检 3 个，失败 0"), std::string::npos) << ins.err;

  // A failing child fails the command after the summary.
  put(v.work() / "bad" / "x.pdf", "%PDF-1.4 garbage");
  auto bad = v.run({"tools", "compress", "bad"});
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.err.find("✗ corrupt"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("（corrupt 1）"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("1 个文件处理失败（详见上方汇总）"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace varo::cli
