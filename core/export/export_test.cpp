/*
 * Exercises the Markdown exporters (HTML, WeChat, DOCX, EPUB, zip, folder, plain copy) together
 * with the anchor, image, output-landing and command-line text helpers they rest on. Tests that
 * touch the disk work in a `TempDir` of their own, fill it with `write`, run an exporter and
 * compare exact fragments of what comes out. Packaged formats first go through `unzip`, which
 * turns the archive into a map from entry name to bytes. Pictures come from `png_header` where
 * only the declared size matters, and from `png_pixels` where a complete file is wanted. Expected
 * strings include the user-facing Chinese messages, so rewording a message means changing it here
 * too.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <functional>
#include <map>

#include "core/error/error.h"
#include "core/export/cli_text.h"
#include "core/export/html_export.h"
#include "core/export/images.h"
#include "core/export/md_events.h"
#include "core/export/output_target.h"
#include "core/export/package.h"
#include "core/export/tasks.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"

namespace varo::exporting {
namespace {

namespace fs = std::filesystem;
using kiv::html::Event;
using kiv::html::Tag;

// Creates the folders above `p` first, so a test can name a nested path directly, and replaces a
// file that is already there. The stream is a temporary that closes at the end of the statement,
// so the bytes can be read back on the next line.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Reads in binary so byte comparisons hold on every platform. A file that cannot be opened gives
// an empty string, the same as an empty file, so absence has to be tested with `fs::exists`.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A PNG header that declares `w` x `h` pixels: enough for the store, which
// reads sizes from headers and keeps PNG bytes as they are.
std::string png_header(uint32_t w, uint32_t h) {
  // There is no zero byte inside the eight-byte signature, so it can be built from a plain
  // literal; the chunks below contain zeros and must pass their length.
  std::string s = "\x89PNG\r\n\x1a\n";
  // The chunk length is 0x0d = 13: four bytes of width, four of height and the five bytes appended
  // after the loop. The explicit 8 is needed because the literal starts with zero bytes.
  s += std::string("\0\0\0\x0dIHDR", 8);
  // PNG stores numbers with the highest byte first, so 3000 (0x0BB8) is written as 00 00 0B B8.
  for (uint32_t v : {w, h})
    for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>((v >> sh) & 0xFF);
  // These five bytes bring the chunk data to the announced 13.
  s += std::string("\x08\x02\0\0\0", 5);
  // Four zero bytes fill the place of the chunk checksum, which is not computed. That makes 33
  // bytes in all: 8 of signature, 8 of length and type, 13 of data and these 4.
  s += std::string(4, '\0');
  return s;
}

// Real pixels: a small opaque picture through the project's encoder.
std::string png_pixels(uint32_t w, uint32_t h) {
  // Three bytes per pixel, all the same grey. The cast comes first so that the product is computed
  // as `size_t` and not in 32 bits.
  std::vector<uint8_t> px(size_t(w) * h * 3, 0x80);
  return *png_encode(px.data(), w, h, false);
}

// Loads the whole archive into memory. Bytes that do not open as a zip give an empty map, so a
// broken package shows up as missing parts in the caller's checks and not as a crash here.
std::map<std::string, std::string> unzip(const std::string& bytes) {
  std::map<std::string, std::string> out;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer. It reads straight from `bytes`, which must
  // therefore stay alive until `zip_close`; as a parameter bound for the whole call it does.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    zip_file_t* f = zip_fopen_index(z, i, 0);
    // The uncompressed size from the entry's record sizes the buffer, so one read fetches the
    // whole entry; an empty entry skips the read.
    std::string data(st.size, '\0');
    if (st.size) zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    // Entries are keyed by their full path inside the archive. Two entries of the same name would
    // leave only the later one in the map.
    out[st.name] = data;
  }
  zip_close(z);
  return out;
}

// A slug lower-cases ASCII letters, turns spaces into hyphens, drops punctuation and keeps Chinese
// characters. "1. Introduction" becomes "1-introduction", which starts with a digit and so gets
// the "sec-" prefix. Text with nothing usable left falls back to "section", and "A--B" shows that
// runs of hyphens are not merged.
TEST(ExportAnchors, SlugsAndUniqueIds) {
  struct Case {
    const char* text;
    const char* slug;
  } cases[] = {{"第一章 引言", "第一章-引言"},
               {"1. Introduction", "sec-1-introduction"},
               {"!!! ???", "section"},
               {"A--B", "a--b"},
               {"  Hello, World!  ", "hello-world"},
               {"", "section"}};
  for (const auto& c : cases) EXPECT_EQ(heading_slug(c.text), c.slug) << c.text;

  // The table remembers each id it hands out, so the order of these calls matters. The second
  // request for "t" takes "t-2"; when "t-2" is then asked for by name it is no longer free and
  // becomes "t-2-2".
  AnchorTables t;
  EXPECT_EQ(heading_id_unique(t, "t"), "t");
  EXPECT_EQ(heading_id_unique(t, "t"), "t-2");
  EXPECT_EQ(heading_id_unique(t, "t"), "t-3");
  EXPECT_EQ(heading_id_unique(t, "t-2"), "t-2-2");
  // An XML NCName may not begin with a digit or contain a colon, which is why ids that come from
  // users need this check before they go into XHTML.
  EXPECT_TRUE(is_ncname("note"));
  EXPECT_FALSE(is_ncname("3d"));
  EXPECT_FALSE(is_ncname("a:b"));
}

TEST(ExportAnchors, ExplicitIdsFootnotesAndLinks) {
  ParseOptions po;
  // Without this option `{#3d}` would stay heading text and no explicit id would reach the table.
  po.heading_attributes = true;
  Events ev = md_events(
      "# A {#3d}\n\n# B {#3d}\n\n## note\n\n[go](#3d) x[^note] y[^1]\n\n[^note]: n\n[^1]: one\n", po);
  // One table is passed through all three steps. Headings claim their ids first, then links are
  // pointed at the ids that were changed, then footnotes take names from what is left.
  AnchorTables t;
  auto toc = heading_ids_assign(ev, t);
  explicit_id_links_fix(t, ev);
  footnote_ids_assign(t, ev);
  ASSERT_EQ(toc.size(), 3u);
  // "3d" is no valid NCName, so it turns into "sec-3d"; the second heading with the same explicit
  // id gets the counter.
  EXPECT_EQ(toc[0].id, "sec-3d");
  EXPECT_EQ(toc[1].id, "sec-3d-2");
  EXPECT_EQ(toc[2].id, "note");
  std::vector<std::string> links, refs;
  for (const auto& e : ev) {
    if (e.kind == Event::Start && e.tag == Tag::link) links.push_back(e.destination);
    if (e.kind == Event::FootnoteReference) refs.push_back(e.text);
  }
  // The author wrote `#3d`, and the link must follow the heading to its corrected id. With two
  // headings of that id, the first one wins.
  EXPECT_EQ(links, std::vector<std::string>{"#sec-3d"});
  // The heading "note" already holds that id, so the footnote of the same label moves to "note-2".
  // The label "1" starts with a digit and becomes "sec-1".
  EXPECT_EQ(refs, (std::vector<std::string>{"note-2", "sec-1"}));

  // The fragment is percent-decoded as UTF-8: E7 AB A0 is one character. An escape that is not
  // hexadecimal is left as written, and an address without `#` gives no value, which differs from
  // an empty fragment.
  EXPECT_EQ(link_fragment("x.html#%E7%AB%A0"), "章");
  EXPECT_EQ(link_fragment("#%zz"), "%zz");
  EXPECT_EQ(link_fragment("none"), std::nullopt);
  EXPECT_EQ(html_escape("a'b"), "a&#39;b");
  EXPECT_EQ(html_escape("plain"), "plain");
  // An HTML parser ends a style element at the first `</style`, in any letter case. The backslash
  // breaks that sequence, while CSS still reads `\/` as a plain slash.
  EXPECT_EQ(style_close_defuse("a</STYLE>b"), "a<\\/STYLE>b");
  // The literal is split because "\x01b" would be read as the single hexadecimal escape 0x1B. The
  // control character has to go since XML 1.0 does not allow it even when escaped.
  EXPECT_EQ(xml_chars_keep(std::string("a\x01") + "b"), "ab");
}

// Only embeds whose name has an image extension are converted, and code fences are left alone. The
// part after the bar is dropped when it is a size such as 300 or 300x200, and becomes the
// alternative text otherwise. Angle brackets around the address let file names with spaces survive
// as Markdown.
TEST(ExportImages, WikiEmbeds) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"![[photo.png]]\n", "![](<photo.png>)\n"},
      {"![[photo.png|300]] ![[p.jpg|300x200]]\n", "![](<photo.png>) ![](<p.jpg>)\n"},
      {"![[p.png|猫]]\n", "![猫](<p.png>)\n"},
      {"![[note]]\n", "![[note]]\n"},
      {"```\n![[a.png]]\n```\n", "```\n![[a.png]]\n```\n"},
      {"plain\n", "plain\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(wiki_embeds_convert(c.in), c.out) << c.in;
}

TEST(ExportImages, PackagingRewritesLocalImagesOnly) {
  platform::TempDir dir;
  // Two files share the base name `a.png`, so one has to be renamed in the flat images folder;
  // `.png` has no usable name before its extension at all.
  write(dir.path() / "a.png", png_pixels(2, 2));
  write(dir.path() / "sub" / "a.png", png_pixels(3, 3));
  write(dir.path() / ".png", png_pixels(1, 1));
  std::string md =
      "![a](a.png) ![again](./a.png) ![other](sub/a.png)\n\n![a.png](a.png)\n\n![r](https://x.org/r.png) "
      "![gone](missing.png) ![t](note.txt) ![dot](.png)\n\n![ref][r]\n\n[r]: sub/a.png\n";
  auto r = export_image_resolve(md, dir.path());
  // Six local references lead to three files. `a.png` and `./a.png` are one file and share an
  // entry, `sub/a.png` takes the next free name, and `.png` falls back to "image".
  ASSERT_EQ(r.images.size(), 3u);
  EXPECT_EQ(r.images[0].name, "a.png");
  EXPECT_EQ(r.images[1].name, "a-2.png");
  EXPECT_EQ(r.images[2].name, "image.png");
  EXPECT_NE(r.markdown.find("![a](images/a.png) ![again](images/a.png) ![other](images/a-2.png)"),
            std::string::npos)
      << r.markdown;
  // The alternative text here equals the address. Only the address may change, so a plain search
  // and replace over the line would fail this check.
  EXPECT_NE(r.markdown.find("![a.png](images/a.png)"), std::string::npos) << r.markdown;
  EXPECT_NE(r.markdown.find("https://x.org/r.png"), std::string::npos);
  // For a reference-style image the address stands in the definition, and that is the place that
  // gets rewritten.
  EXPECT_NE(r.markdown.find("[r]: images/a-2.png"), std::string::npos) << r.markdown;
  // Problems are listed in document order. The remote picture is not among them, since keeping its
  // address is the intended result for this export.
  std::vector<ImageProblem> want = {{"missing.png", "找不到文件", "不存在"},
                                    {"note.txt", "格式不支持", "不是认得的图片格式"}};
  EXPECT_EQ(r.problems, want);

  // In Markdown `a\_b.png` means `a_b.png`, so the parsed address does not occur in the source in
  // that form. The image is reported and left alone, once for both uses.
  auto esc = export_image_resolve("![x](a\\_b.png)\n![y](a\\_b.png)\n", dir.path());
  ASSERT_EQ(esc.problems.size(), 1u);
  EXPECT_EQ(esc.problems[0].detail, "图片地址的写法认不出，没改");
}

TEST(ExportImages, SizeLimitIsInclusive) {
  platform::TempDir dir;
  // The filler is the limit minus the 33 header bytes, which makes the file exactly
  // `kImageFileMax` bytes long. The next file is one byte longer and is the first size to be
  // refused.
  write(dir.path() / "ok.png", png_header(1, 1) + std::string(kImageFileMax - png_header(1, 1).size(), 'x'));
  write(dir.path() / "big.png",
        png_header(1, 1) + std::string(kImageFileMax + 1 - png_header(1, 1).size(), 'x'));
  auto r = export_image_resolve("![](ok.png) ![](big.png)\n", dir.path());
  EXPECT_EQ(r.images.size(), 1u);
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0].detail, "单张图片超过 20 MB");
}

TEST(ExportImages, StoreKeysFormatsAndConfinement) {
  platform::TempDir dir;
  fs::path in = dir.path() / "book" / "doc.md";
  write(dir.path() / "book" / "a.png", png_pixels(4, 3));
  write(dir.path() / "book" / "fake.png", std::string("\xFF\xD8\xFF\xE0", 4) + "jpegdata");
  write(dir.path() / "outside.png", png_pixels(1, 1));
  write(dir.path() / "book" / "d.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\"/>");
  // The last flag makes the store refuse SVG, as the "放不进 SVG" problem below shows. The middle one
  // is the server mode, which is off here.
  ImageStore store(in, false, true);
  auto a1 = store.add("a.png");
  auto a2 = store.add("./a.png");
  EXPECT_TRUE(a1.first);
  // `add` returns a success flag and an index. Two spellings of one file must give the same index,
  // or the picture would be packaged twice.
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(store.item(a1.second).size, (std::pair<uint32_t, uint32_t>{4, 3}));
  auto f = store.add("fake.png");
  ASSERT_TRUE(f.first);
  // The format is taken from the leading bytes, not the extension: the file is called `.png` but
  // opens with the JPEG signature. The real type matters because packages declare a content type
  // per extension.
  EXPECT_EQ(store.item(f.second).ext, "jpeg");
  EXPECT_FALSE(store.add("d.svg").first);
  // Inline data that cannot be read as a picture is a recorded problem, not an exception; the
  // export goes on without it.
  EXPECT_FALSE(store.add("data:image/png;BASE64,AAAA").first);
  EXPECT_TRUE(
      store
          .add("data:image/png;base64," + std::string("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQV"
                                                      "R4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC"))
          .first);
  // No `predownload` has run on this store, so a web address has no bytes to offer and ends with
  // the same detail as a failed fetch.
  EXPECT_FALSE(store.add("https://example.org/x.png").first);

  // Server mode confines pictures to the document's folder, here `book`. SVG is accepted this time
  // because the last flag is off.
  ImageStore strict(in, true, false);
  // Both a path that climbs out with `..` and an absolute path to an existing file are refused.
  // The detail does not say whether the file is missing or merely outside, so a document cannot be
  // used to find out what exists on the server.
  EXPECT_FALSE(strict.add("../outside.png").first);
  EXPECT_FALSE(strict.add((dir.path() / "outside.png").string()).first);
  EXPECT_TRUE(strict.add("d.svg").first);
  std::vector<std::string> details;
  for (const auto& p : strict.problems()) details.push_back(p.detail);
  EXPECT_EQ(details, (std::vector<std::string>{"不存在或不在允许的目录内", "不存在或不在允许的目录内"}));
  std::vector<std::string> reasons;
  for (const auto& p : store.problems()) reasons.push_back(p.reason + "/" + p.detail);
  // Problems keep the order of the failed `add` calls. The misnamed JPEG does not appear, since it
  // was accepted.
  EXPECT_EQ(reasons, (std::vector<std::string>{"格式不支持/放不进 SVG", "格式不支持/内嵌图片数据读不出",
                                               "下载不到/远程图片下载失败"}));
}

TEST(ExportImages, WebPicturesAreFetchedBeforeWriting) {
  std::string png = png_pixels(5, 4);
  // The handler captures `png` by reference, so the string is declared before the stub and
  // outlives it.
  testing::HttpStub stub([&](const testing::StubRequest& r) {
    if (r.target == "/a.png") return testing::StubResponse{200, {{"Content-Type", "image/png"}}, png};
    return testing::StubResponse::text("missing", 404);
  });
  platform::TempDir dir;
  std::string a = stub.base_url() + "/a.png", b = stub.base_url() + "/b.png";
  std::string md = "![](" + a + ") ![](" + b + ") ![](" + a + ")\n";
  ImageStore store(dir.path() / "d.md", false, true);
  // Web pictures are fetched here in one go; the later `add` calls only look up the outcome. The
  // second argument is the grant that lets the stub's local address be contacted.
  store.predownload(md, true);
  auto first = store.add(a);
  ASSERT_TRUE(first.first);
  EXPECT_EQ(store.item(first.second).size, (std::pair<uint32_t, uint32_t>{5, 4}));
  EXPECT_EQ(store.add(a), first);
  EXPECT_FALSE(store.add(b).first);
  ASSERT_EQ(store.problems().size(), 1u);
  EXPECT_EQ(store.problems()[0].detail, "远程图片下载失败");
  // The address appears twice in the text and is added twice, yet only one request goes out.
  EXPECT_EQ(stub.requests_of("GET", "/a.png").size(), 1u);

  // Without the grant this computer's addresses are not fetched; a server
  // export fetches nothing at all.
  ImageStore refused(dir.path() / "d.md", false, true);
  refused.predownload(md, false);
  EXPECT_FALSE(refused.add(a).first);
  ImageStore server(dir.path() / "d.md", true, true);
  server.predownload(md, true);
  EXPECT_FALSE(server.add(a).first);
  EXPECT_EQ(server.problems()[0].detail, "服务端导出不下载远程图片");
  // The count has not moved since the first store, which proves that neither the ungranted nor the
  // server store contacted the stub for this picture.
  EXPECT_EQ(stub.requests_of("GET", "/a.png").size(), 1u);
}

TEST(ExportHtml, DocumentTocFootnotesAndSafety) {
  Md2HtmlJob job;
  // The text is built for collisions: the heading "fn 1" would get the id `fn-1`, which the first
  // footnote needs; "Deep" skips a heading level; and the second footnote ends in a code block
  // instead of a paragraph.
  job.text =
      "---\ntitle: A & B\n---\n# One\n\n### Deep\n\n## Two\n\n# fn 1\n\nx[^a] "
      "y[^b]\n\n<script>alert(1)</script>\n\n"
      "<b onclick=\"x()\">bold</b>\n\n[^a]: first\n[^b]: ```\n    code\n    ```\n";
  job.toc = true;
  job.css = "body{}</style><script>";
  auto r = md2html_render(job);
  const std::string& h = r.html;
  EXPECT_NE(h.find("<title>A &amp; B</title>"), std::string::npos);
  // With its closing tag broken, the custom CSS cannot end the style element early, and the
  // `<script>` behind it remains style text that a browser does not run.
  EXPECT_NE(h.find("<style>\nbody{}<\\/style><script>\n</style>\n</head>"), std::string::npos) << h;
  // "Deep" (level 3) comes before "Two" (level 2) under "One". The deeper list has to be closed
  // before the shallower one opens, so each of them gets a `<ul>` of its own inside the item of
  // "One".
  EXPECT_NE(
      h.find(
          "<nav class=\"toc\">\n<ul>\n<li><a href=\"#one\">One</a><ul>\n<li><a href=\"#deep\">Deep</a></li>\n"
          "</ul>\n<ul>\n<li><a href=\"#two\">Two</a></li>\n</ul>\n</li>\n<li><a href=\"#fn-1-2\">fn 1</a>"),
      std::string::npos)
      << h;
  EXPECT_NE(h.find("id=\"fn-1-2\""), std::string::npos);
  // The footnote keeps `fn-1` and the heading gives way with `fn-1-2`; both its id and its
  // contents entry must carry the new name.
  EXPECT_NE(h.find("<li id=\"fn-1\">"), std::string::npos);
  // The return arrow goes inside the note's last paragraph, so it stays on the line of the text.
  EXPECT_NE(h.find("<a href=\"#fnref-1\">↩</a></p></li>"), std::string::npos) << h;
  EXPECT_EQ(h.find("<script>alert"), std::string::npos);
  EXPECT_EQ(h.find("onclick"), std::string::npos);
  // Checked before the loop, because an empty list would let the loop pass without testing
  // anything.
  EXPECT_FALSE(r.notices.empty());
  for (const auto& n : r.notices) EXPECT_EQ(n.code, "raw_html_not_whitelisted");

  Md2HtmlJob plain;
  plain.text = "text only\n";
  plain.toc = true;
  auto p = md2html_render(plain);
  // A contents list was asked for, but without headings there is nothing to list and no empty
  // `<nav>` may be left. The default title is followed directly by `</head>`, so no empty style
  // element is written either.
  EXPECT_EQ(p.html.find("<nav"), std::string::npos);
  EXPECT_NE(p.html.find("<title>varo 导出文档</title>\n</head>"), std::string::npos);
  EXPECT_EQ(p.html.find("<footer>"), std::string::npos);

  // An ordered list closes as one (the end of a list must say which kind it is).
  Md2HtmlJob lists;
  lists.text = "1. a\n2. b\n\n- c\n";
  auto l = md2html_render(lists);
  EXPECT_NE(l.html.find("<ol>\n<li>a</li>\n<li>b</li>\n</ol>"), std::string::npos) << l.html;
  EXPECT_NE(l.html.find("<ul>\n<li>c</li>\n</ul>"), std::string::npos) << l.html;

  Md2HtmlJob depth;
  depth.text = "# a\n## b\n### c\n";
  // This job sets only the depth, and the contents list appears all the same, cut after level 2.
  // The checks look at `href`, because the heading "c" itself still stands in the body.
  depth.depth = toc_depth_check(2);
  auto d = md2html_render(depth);
  EXPECT_NE(d.html.find("href=\"#b\""), std::string::npos);
  EXPECT_EQ(d.html.find("href=\"#c\""), std::string::npos);
  // The check reports values outside the range through the first member of its result instead of
  // throwing.
  EXPECT_EQ(toc_depth_check(7).first, false);
  EXPECT_EQ(toc_depth_check(0).first, false);
}

// Dollar math stays its source, once, backslashes and all, in every export that keeps it as text.
TEST(ExportMathSource, FormulasAreWrittenOnceAsWritten) {
  platform::TempDir dir;
  fs::path in = dir.path() / "m.md";
  // Covers the places a formula can stand in: running text, with a backslash that Markdown would
  // otherwise treat as an escape, a table header, and a display block of its own.
  const std::string md = "a $x$ b and $a\\,b$ c\n\n| $y$ z |\n|---|\n| 1 |\n\n$$E=mc^2$$\n";
  struct Case {
    const char* name;
    std::string body;
  };
  Md2HtmlJob job;
  job.text = md;
  const std::string html = md2html_render(job).html;
  // Indexing the temporary map is fine because the string is copied before the map is destroyed at
  // the end of the statement. A missing entry would give an empty string and fail the searches
  // below.
  const std::string docx =
      unzip(docx_package_write(md, ImageStore(in, false, true)).bytes)["word/document.xml"];
  const std::string epub =
      unzip(epub_build(md, {"书", "作者", "zh-CN"}, std::nullopt, {false, 0}, ImageStore(in, false, false))
                .bytes)["OEBPS/ch001.xhtml"];
  for (const Case& c : {Case{"html", html}, Case{"docx", docx}, Case{"epub", epub}}) {
    EXPECT_NE(c.body.find("a $x$ b and $a\\,b$ c"), std::string::npos) << c.name << "\n" << c.body;
    EXPECT_NE(c.body.find("$y$ z"), std::string::npos) << c.name;
    EXPECT_NE(c.body.find("$$E=mc^2$$"), std::string::npos) << c.name;
    // If the text next to a formula were written a second time, "a a " or "c c" would show up. The
    // positive checks alone would not notice such doubling.
    EXPECT_EQ(c.body.find("a a "), std::string::npos) << c.name << "\n" << c.body;
    EXPECT_EQ(c.body.find("c c"), std::string::npos) << c.name;
  }
}

TEST(ExportWechat, PalettesAndStyledOutput) {
  // A palette can be found by its slug or its Chinese name, and both lead to the same table entry.
  // Surrounding spaces are ignored, but letter case counts.
  EXPECT_EQ(palette_find("hailan"), palette_find("海蓝"));
  EXPECT_EQ(palette_find(" hailan "), palette_find("hailan"));
  EXPECT_EQ(palette_find("HAILAN"), nullptr);
  EXPECT_EQ(palette_find("经典黑")->slug, "mohei");
  EXPECT_EQ(palette_default().slug, "mohei");
  EXPECT_EQ(theme_from_palette(palette_default()), theme_default());
  auto orange = theme_from_palette(*palette_find("暖橙"));
  for (int i : {1, 2, 8, 9}) EXPECT_EQ(orange[i], "#a24103") << i;
  EXPECT_EQ(orange[3], "#e2692a");
  EXPECT_EQ(orange[4], "#e2692a");
  EXPECT_EQ(orange[10], "#555");

  Md2WechatJob job{
      "---\ntitle: secret front\n---\n## 小节 {#intro}\n\n[l](https://a.b) **b**[^1]\n\n[^1]: note\n",
      wechat_style_from_theme(theme_default()), std::nullopt, false};
  auto r = md2wechat_render(job);
  // `rfind` with position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(r.html.rfind("<section style=\"font-size:16px;color:#333;", 0), 0u) << r.html;
  EXPECT_EQ(r.html.find("secret front"), std::string::npos);
  // Heading attributes are not parsed for this format, so `{#intro}` stays visible text; the
  // anchor test above switches that parsing on explicitly.
  EXPECT_NE(r.html.find("{#intro}"), std::string::npos);
  EXPECT_NE(r.html.find("border-bottom:1px solid #eee"), std::string::npos);
  EXPECT_NE(r.html.find("color:#1a73e8;text-decoration:none;"), std::string::npos);
  // Footnotes carry neither ids nor return arrows here, and all styling sits in `style`
  // attributes; even the full document wrapper adds no style element.
  EXPECT_EQ(r.html.find("id=\"fn-"), std::string::npos);
  EXPECT_EQ(r.html.find("↩"), std::string::npos);
  std::string doc = wechat_document(r.html);
  EXPECT_EQ(doc.find("<style"), std::string::npos);
  EXPECT_NE(doc.find("</section>\n</body>"), std::string::npos);
}

TEST(ExportDocx, BodyImagesAndPackage) {
  platform::TempDir dir;
  fs::path in = dir.path() / "doc.md";
  // Sizes are in EMU, 9525 per pixel. 400x300 fits and gives 3810000 by 2857500. 3000x1000 is held
  // to the width 5731510, so its height is a third, 1910503. 500x2000 is held to the height
  // 8863330, so its width is a quarter, 2215832. Fractions are cut off, and the small picture is
  // not enlarged.
  struct Img {
    uint32_t w, h;
    const char* extent;
  } imgs[] = {{3000, 1000, "cx=\"5731510\" cy=\"1910503\""},
              {500, 2000, "cx=\"2215832\" cy=\"8863330\""},
              {400, 300, "cx=\"3810000\" cy=\"2857500\""}};
  std::string md = "---\nauthor: 张三\n---\n3. three\n4. four\n   - inner\n\n[text](notes/a.md)\n\n";
  for (size_t i = 0; i < 3; ++i) {
    // Header-only files are enough here, since the size comes from the header and the bytes are
    // packed as they are.
    write(dir.path() / ("i" + std::to_string(i) + ".png"), png_header(imgs[i].w, imgs[i].h));
    md += "![](i" + std::to_string(i) + ".png)\n\n";
  }
  // The first picture is used a second time to tell drawings from files: the package must end up
  // with four drawings but three media entries.
  md += "![](i0.png)\n\n![](gone.png)\n\n";
  md += "|";
  for (int i = 0; i < 25; ++i) md += " c |";
  md += "\n|";
  for (int i = 0; i < 25; ++i) md += "---|";
  md += "\n\n---\n";
  auto out = docx_package_write(md, ImageStore(in, false, true));
  auto parts = unzip(out.bytes);
  // Later lookups with `parts[...]` may insert new keys, but a `std::map` does not move its
  // elements, so this reference stays valid.
  const std::string& doc = parts["word/document.xml"];
  for (const auto& i : imgs) EXPECT_NE(doc.find(i.extent), std::string::npos) << i.extent;
  // Drawing ids count uses, not files, so the repeated picture gets an id of its own. Word expects
  // these ids to be unique within a document.
  EXPECT_NE(doc.find("<wp:docPr id=\"4\" name=\"图片 4\"/>"), std::string::npos);
  // A picture that cannot be loaded leaves a visible marker in the text, and the export still
  // succeeds.
  EXPECT_NE(doc.find("[image: gone.png]"), std::string::npos);
  // The lists are Word lists: the ordered one starts at 3, the inner bullets
  // sit one level down in a list of their own.
  EXPECT_EQ(doc.find(">3. </w:t>"), std::string::npos);
  EXPECT_NE(doc.find("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>"), std::string::npos);
  EXPECT_NE(doc.find("<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"2\"/></w:numPr>"), std::string::npos);
  const std::string& num = parts["word/numbering.xml"];
  // The list in the source begins with "3.", so its definition has to start at 3. The nested
  // bullets get a separate definition, which keeps them from advancing the outer count.
  EXPECT_NE(num.find("<w:lvl w:ilvl=\"0\"><w:start w:val=\"3\"/><w:numFmt w:val=\"decimal\"/>"),
            std::string::npos);
  EXPECT_NE(num.find("<w:abstractNum w:abstractNumId=\"2\"><w:multiLevelType w:val=\"multilevel\"/><w:lvl "
                     "w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/>"),
            std::string::npos);
  // A relative link is a hyperlink to the file beside the document.
  EXPECT_NE(doc.find("<w:hyperlink r:id=\"rIdLink1\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr><w:t "
                     "xml:space=\"preserve\">text</w:t></w:r></w:hyperlink>"),
            std::string::npos);
  // The target is marked external; without that, Word would look for `notes/a.md` as a part inside
  // the package.
  EXPECT_NE(parts["word/_rels/document.xml.rels"].find(
                "Id=\"rIdLink1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "hyperlink\" Target=\"notes/a.md\" TargetMode=\"External\""),
            std::string::npos);
  // Splitting the picture width of 5731510 EMU (9026 dxa) evenly would give each of the 25 columns
  // 361 dxa, so the expected 450 is wider than an even share.
  EXPECT_NE(doc.find("<w:tcW w:w=\"450\" w:type=\"dxa\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:pBdr><w:bottom w:val=\"single\""), std::string::npos);
  // Media entries are numbered by distinct file, so the repeated first picture adds no
  // `image4.png`.
  EXPECT_EQ(parts.count("word/media/image1.png"), 1u);
  EXPECT_EQ(parts.count("word/media/image4.png"), 0u);
  EXPECT_NE(parts["word/_rels/document.xml.rels"].find("Id=\"rIdImg3\""), std::string::npos);
  EXPECT_NE(parts["[Content_Types].xml"].find("<Default Extension=\"png\" ContentType=\"image/png\"/>"),
            std::string::npos);
  // The author comes from the front matter, and a document without a title gets "Untitled".
  EXPECT_NE(parts["docProps/core.xml"].find("<dc:title>Untitled</dc:title><dc:creator>张三</dc:creator>"),
            std::string::npos);
  ASSERT_EQ(out.problems.size(), 1u);
  EXPECT_EQ(out.problems[0].url, "gone.png");

  auto rule = unzip(docx_package_write("***\n", ImageStore(in, false, true)).bytes)["word/document.xml"];
  // A document that is nothing but a rule must still produce a paragraph, drawn with a border, as
  // the first thing in the body.
  EXPECT_NE(rule.find("<w:body><w:p><w:pPr><w:pBdr>"), std::string::npos);
  // The control character is dropped, not escaped, and the apostrophe becomes `&apos;`, whereas
  // `html_escape` writes `&#39;`.
  EXPECT_EQ(xml_text_escape(std::string("a'\x02<")), "a&apos;&lt;");
}

// Footnotes become notes of the footnotes part, one per reference; links
// become hyperlinks by kind; headings carry the bookmarks internal links aim at.
TEST(ExportDocx, FootnotesLinksAndBookmarks) {
  platform::TempDir dir;
  fs::path in = dir.path() / "doc.md";
  // `[^a]` is cited twice, `[^b]` once and `[^nodef]` has no definition. The notes add a link, a
  // second paragraph and a citation inside another note, which a Word footnote cannot hold as a
  // note of its own.
  std::string md =
      "# 引言 & 目的\n\n正文[^a]，再引一次[^a]，还有[^b]与[^nodef]。见[上一节](#引言-目的)、"
      "[网站](<https://example.org/a b?x=1&y=2>)、[信](mailto:a@b.cn)、[脚本](javascript:alert(1))。\n\n"
      "[^a]: 注一，含[链接](https://n.example)。\n\n    第二段。\n"
      "[^b]: 注二[^a]\n";
  auto parts = unzip(docx_package_write(md, ImageStore(in, false, true)).bytes);
  const std::string& doc = parts["word/document.xml"];
  const std::string& notes = parts["word/footnotes.xml"];
  const std::string& rels = parts["word/_rels/document.xml.rels"];
  // Each row names a part of the package, a fragment and whether it must be there. The pointers
  // lead into `parts`; indexing a missing part inserts an empty string, so such a row fails its
  // search instead of crashing.
  struct Want {
    const std::string* part;
    const char* text;
    bool present;
  } wants[] = {
      {&doc, "<w:footnoteReference w:id=\"1\"/>", true},
      {&doc, "<w:footnoteReference w:id=\"2\"/>", true},  // the second reference to [^a]
      {&doc, "<w:footnoteReference w:id=\"3\"/>", true},
      {&doc, "<w:footnoteReference w:id=\"4\"/>", false},
      {&doc, "[^nodef]", true},  // a reference without a definition stays text
      {&doc, "注一", false},     // referenced definitions leave the body
      {&doc, "<w:bookmarkStart w:id=\"1\" w:name=\"引言-目的\"/>", true},
      {&doc, "<w:hyperlink w:anchor=\"引言-目的\">", true},
      {&doc, "<w:hyperlink r:id=\"rIdLink1\">", true},
      {&doc, "<w:hyperlink r:id=\"rIdLink2\">", true},
      {&doc, " (javascript:alert(1))", true},  // shown, never linked
      {&rels, "Target=\"https://example.org/a%20b?x=1&amp;y=2\" TargetMode=\"External\"", true},
      {&rels, "Target=\"mailto:a@b.cn\"", true},
      {&rels, "javascript", false},
      {&rels, "footnotes.xml", true},
      {&notes, "<w:footnote w:type=\"separator\" w:id=\"-1\">", true},
      {&notes, "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\">", true},
      {&notes,
       "<w:footnote w:id=\"1\"><w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/></w:pPr><w:r><w:rPr><w:rStyle "
       "w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r>",
       true},
      {&notes, "第二段", true},
      {&notes, "<w:hyperlink r:id=\"rIdLink", true},
      {&notes, "注二</w:t></w:r><w:r><w:t xml:space=\"preserve\">[a]", true},  // no note inside a note
      {&parts["word/_rels/footnotes.xml.rels"], "Target=\"https://n.example\"", true},
      {&parts["[Content_Types].xml"], "/word/footnotes.xml", true},
      {&parts["word/settings.xml"], "<w:footnotePr><w:footnote w:id=\"-1\"/>", true},
  };
  for (const auto& w : wants)
    EXPECT_EQ(w.part->find(w.text) != std::string::npos, w.present) << w.text << "\n" << *w.part;
  // Word numbers notes from 1 here because -1 and 0 belong to the two separators. Two citations of
  // `[^a]` and one of `[^b]` end at 3.
  EXPECT_EQ(notes.find("w:id=\"4\""), std::string::npos);
  // Three notes, each written once.
  size_t count = 0;
  // Counts the marks that open each note, stepping one character past the last match so that the
  // search moves on.
  for (size_t p = notes.find("<w:footnoteRef/>"); p != std::string::npos;
       p = notes.find("<w:footnoteRef/>", p + 1))
    ++count;
  EXPECT_EQ(count, 3u);

  // Word keeps bookmark names of up to 40 characters: a longer heading id is
  // cut, numbered, and the links to it follow.
  std::string long_title(45, 'a');
  // The second heading is exactly 40 characters long and equals the start of the first. Simply
  // cutting the 45-character name at 40 would therefore give two bookmarks one name.
  auto longer = unzip(docx_package_write("[跳](#" + long_title + ")\n\n# " + long_title + "\n\n# " +
                                             long_title.substr(0, 40) + "\n",
                                         ImageStore(in, false, true))
                          .bytes)["word/document.xml"];
  // The shortened name is 32 characters plus "_1", 34 in all, which leaves room below 40 for
  // longer numbers.
  std::string cut = std::string(32, 'a') + "_1";
  EXPECT_NE(longer.find("<w:hyperlink w:anchor=\"" + cut + "\">"), std::string::npos) << longer;
  EXPECT_NE(longer.find("w:name=\"" + cut + "\"/>"), std::string::npos) << longer;
  // Exactly 40 characters is still allowed, so this name stays untouched.
  EXPECT_NE(longer.find("w:name=\"" + long_title.substr(0, 40) + "\"/>"), std::string::npos) << longer;
  EXPECT_EQ(longer.find("w:name=\"" + long_title + "\""), std::string::npos) << longer;

  // Without lists or notes there are no empty parts.
  auto plain = unzip(docx_package_write("只有一段。\n", ImageStore(in, false, true)).bytes);
  // `count` is used instead of indexing, since `plain[...]` would create the very key whose
  // absence is being tested.
  EXPECT_EQ(plain.count("word/numbering.xml"), 0u);
  EXPECT_EQ(plain.count("word/footnotes.xml"), 0u);
  EXPECT_EQ(plain["[Content_Types].xml"].find("numbering"), std::string::npos);
}

TEST(ExportEpub, ChaptersFootnotesLinksAndToc) {
  platform::TempDir dir;
  fs::path in = dir.path() / "book.md";
  write(dir.path() / "p.png", png_pixels(2, 2));
  // Text before the first level-1 heading makes a chapter of its own, so "One", "Two" and "Three"
  // land in files 2, 3 and 4. Notes are cited from different chapters, and note `a` itself cites
  // note `c`.
  std::string body =
      "intro[^u]\n\n# One & 2 < 3\n\nsee [three](#three) and [out](other.md) and [web](https://a.b)[^a] "
      "[js](javascript:alert(1))\n\n"
      "## Sub\n\n### Deep\n\n# Two\n\n![](p.png) ![](https://x.y/r.png)\n\n# Three\n\nagain[^a] <br> [^c]\n\n"
      "[^a]: note a[^c]\n[^c]: note c\n[^u]: unused? no, cited in intro\n[^z]: never cited\n";
  // No stylesheet is passed, so the default one is used. The pair asks for a contents heading and
  // limits the contents to two levels.
  auto out = epub_build(body, {"书", "作者", "zh-CN"}, std::nullopt, {true, 2}, ImageStore(in, false, false));
  auto parts = unzip(out.bytes);
  EXPECT_EQ(parts["mimetype"], "application/epub+zip");
  EXPECT_EQ(parts["OEBPS/stylesheet.css"], kEpubDefaultCss);
  // Pins the length of the default stylesheet, so an edit to it has to be repeated here on
  // purpose.
  EXPECT_EQ(std::string(kEpubDefaultCss).size(), 753u);
  for (const char* f : {"OEBPS/ch001.xhtml", "OEBPS/ch002.xhtml", "OEBPS/ch003.xhtml", "OEBPS/ch004.xhtml"})
    EXPECT_EQ(parts.count(f), 1u) << f;
  EXPECT_EQ(parts.count("OEBPS/ch005.xhtml"), 0u);
  const auto& c1 = parts["OEBPS/ch001.xhtml"];
  const auto& c2 = parts["OEBPS/ch002.xhtml"];
  const auto& c3 = parts["OEBPS/ch003.xhtml"];
  const auto& c4 = parts["OEBPS/ch004.xhtml"];
  // The opening chapter has no heading to take a title from and uses the book's title.
  EXPECT_NE(c1.find("<title>书</title>"), std::string::npos);
  EXPECT_NE(c2.find("<title>One &amp; 2 &lt; 3</title>"), std::string::npos);
  // A link within the document has to name the file its target was split into. The link to
  // `other.md` loses its address, because that file is not part of the book.
  EXPECT_NE(c2.find("href=\"ch004.xhtml#three\""), std::string::npos) << c2;
  EXPECT_EQ(c2.find("other.md"), std::string::npos);
  EXPECT_EQ(c2.find("javascript:"), std::string::npos);
  EXPECT_NE(c2.find("href=\"https://a.b\""), std::string::npos);
  // Notes are placed in the chapter that cites them. "One" cites `a`, which cites `c`, so both
  // must come along; "Three" cites `a` again and gets its own copy.
  EXPECT_NE(c2.find("note a"), std::string::npos);
  EXPECT_NE(c2.find("note c"), std::string::npos);
  EXPECT_NE(c4.find("note a"), std::string::npos);
  EXPECT_NE(c1.find("cited in intro"), std::string::npos);
  EXPECT_EQ(c2.find("cited in intro"), std::string::npos);
  EXPECT_EQ(c4.find("<br"), std::string::npos);
  // The local picture is packed under a numbered name. The remote one becomes a link to its
  // address, so the book does not load anything from the web when it is opened.
  EXPECT_NE(c3.find("src=\"images/img1.png\""), std::string::npos);
  EXPECT_EQ(c3.find("src=\"https://x.y/r.png\""), std::string::npos);
  EXPECT_NE(c3.find("<a href=\"https://x.y/r.png\">"), std::string::npos);
  const auto& nav = parts["OEBPS/nav.xhtml"];
  EXPECT_NE(nav.find("<h1>目录</h1>"), std::string::npos);
  EXPECT_NE(nav.find("ch002.xhtml#sub"), std::string::npos);
  // The depth limit shortens the contents only: "Deep" is missing from the navigation but keeps
  // its id in the chapter.
  EXPECT_EQ(nav.find("#deep"), std::string::npos);
  EXPECT_NE(c2.find("id=\"deep\""), std::string::npos);
  EXPECT_EQ(out.problems.size(), 1u);

  // An empty text still yields one chapter, so the book has something to open. The stylesheet
  // passed in replaces the default completely.
  auto empty = unzip(
      epub_build("", {"空", "", "en"}, std::string("p{}"), {false, 6}, ImageStore(in, false, false)).bytes);
  EXPECT_EQ(empty.count("OEBPS/ch001.xhtml"), 1u);
  EXPECT_EQ(empty["OEBPS/stylesheet.css"], "p{}");
  EXPECT_EQ(empty["OEBPS/nav.xhtml"].find("目录"), std::string::npos);
  // The index counts from zero and the file number from one, padded to three digits so that names
  // sort in reading order.
  EXPECT_EQ(epub_chapter_file(11), "ch012.xhtml");
}

TEST(ExportTasks, EmptyInputFolderExportAndUndo) {
  platform::TempDir dir;
  fs::path blank = dir.path() / "blank.md";
  // Spaces, tabs and line breaks alone count as empty input.
  write(blank, " \n\t\n");
  for (auto mode :
       {ExportMode::Html, ExportMode::Wechat, ExportMode::Docx, ExportMode::Epub, ExportMode::Zip}) {
    fs::path out = dir.path() / "out.bin";
    try {
      export_markdown(mode, blank, out, {});
      ADD_FAILURE() << "blank input exported";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "输入文件为空：" + blank.string());
    }
    // The same output path serves every mode in the loop, so a file left by one mode would be
    // caught here before the next one starts.
    EXPECT_FALSE(fs::exists(out));
  }
  fs::path notes = dir.path() / "notes.md";
  write(notes, "![](pic.png) ![](pic.png) ![](https://w.x/y.png)\n");
  write(dir.path() / "pic.png", png_pixels(2, 2));
  // The folder name derived from `notes.md` is taken in advance, which forces the counter: the two
  // exports go to `notes_1` and `notes_2`, and the existing folder is not touched.
  fs::create_directory(dir.path() / "notes");
  auto r1 = md2md_folder_write(slurp(notes), notes, std::nullopt);
  auto r2 = md2md_folder_write(slurp(notes), notes, std::nullopt);
  EXPECT_EQ(r1.output, dir.path() / "notes_1");
  EXPECT_EQ(r2.output, dir.path() / "notes_2");
  EXPECT_EQ(slurp(r1.output / "notes.md"),
            "![](images/pic.png) ![](images/pic.png) ![](https://w.x/y.png)\n");
  EXPECT_TRUE(fs::exists(r1.output / "images" / "pic.png"));
  // No list is left beside a folder whose name the export chose itself; below, writing into a
  // folder named by the caller does leave one.
  EXPECT_FALSE(fs::exists(list_sidecar_path(r1.output)));

  fs::path given = dir.path() / "given";
  fs::create_directory(given);
  export_markdown(ExportMode::Folder, notes, given, {});
  EXPECT_TRUE(fs::exists(list_sidecar_path(given)));
  // The journal lets the folder be taken back; a file the user added stays.
  write(given / "mine.txt", "x");
  // Every listed file is deleted along with the emptied `images` folder and the list itself. The
  // result is false because the user's file keeps the folder from going away.
  EXPECT_FALSE(listed_folder_remove(given));
  EXPECT_TRUE(fs::exists(given / "mine.txt"));
  EXPECT_FALSE(fs::exists(given / "notes.md"));
  EXPECT_FALSE(fs::exists(given / "images"));
  EXPECT_FALSE(fs::exists(list_sidecar_path(given)));

  fs::path f2 = dir.path() / "f2";
  fs::create_directory(f2);
  // Names in the list are percent-encoded, so `..%2Fescape.md` reads as `../escape.md` and points
  // outside the folder. Such an entry must be skipped, while `ok.md` is still removed.
  write(list_sidecar_path(f2), "..%2Fescape.md\nok.md\n");
  write(dir.path() / "escape.md", "keep");
  write(f2 / "ok.md", "x");
  EXPECT_TRUE(listed_folder_remove(f2));
  EXPECT_TRUE(fs::exists(dir.path() / "escape.md"));

  auto zip = export_markdown(ExportMode::Zip, notes, dir.path() / "n.zip", {});
  auto parts = unzip(slurp(dir.path() / "n.zip"));
  // Entries sit at the top of the archive, without a folder named after the document around them.
  EXPECT_EQ(parts.count("notes.md"), 1u);
  EXPECT_EQ(parts.count("images/pic.png"), 1u);
  EXPECT_EQ(zip.size, fs::file_size(dir.path() / "n.zip"));
}

TEST(ExportTasks, HostileNestingExportsWithoutExhaustingTheStack) {
  platform::TempDir dir;
  // Each text nests thousands of levels deep. Code that recursed once per level could overflow the
  // stack, which would end the whole test process and not just fail a check.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {{"quotes", std::string(20000, '>') + " x\n"},
               {"lists",
                [] {
                  std::string s;
                  for (int i = 0; i < 5000; ++i) s += "- ";
                  return s + "y\n";
                }()},
               {"emphasis", std::string(30000, '*') + "a" + std::string(30000, '*') + "\n"}};
  for (const auto& c : cases) {
    fs::path in = dir.path() / (std::string(c.name) + ".md");
    write(in, c.text);
    for (auto mode : {ExportMode::Html, ExportMode::Wechat, ExportMode::Docx, ExportMode::Epub}) {
      // All modes and cases write to one path, so from the second run on an existing file is being
      // replaced. The reported size is what shows that the current run produced something.
      fs::path out = dir.path() / "out.bin";
      auto r = export_markdown(mode, in, out, {});
      EXPECT_GT(r.size, 0u) << c.name;
      EXPECT_TRUE(fs::exists(out)) << c.name;
    }
  }
}

TEST(ExportLanding, StampedNamesClaimsAndStaleTemporaries) {
  platform::TempDir dir;
  fs::path out = dir.path() / "out";
  fs::create_directory(out);
  // The claims are the memory of one batch. Both reports below have the same name and stamp, and
  // nothing lies at the target yet, so it is the shared claims that send the second one to "-2".
  LandingClaims claims;
  auto a = land_stamped_file(dir.path() / "a" / "报告.md", out, "pdf", "20250314093015", claims);
  auto b = land_stamped_file(dir.path() / "b" / "报告.md", out, "pdf", "20250314093015", claims);
  EXPECT_EQ(a.target, out / "报告20250314093015.pdf");
  EXPECT_EQ(b.target, out / "报告20250314093015-2.pdf");
  // Planning already creates the temporary file. The caller fills it, and only `landing_commit`
  // brings it to the target name.
  EXPECT_TRUE(fs::exists(*a.temp));
  write(*a.temp, "A");
  EXPECT_EQ(landing_commit(a), LandOutcome::Landed);
  EXPECT_EQ(slurp(a.target), "A");
  landing_discard(b);
  // Discarding deletes the temporary but leaves its path in the object, so it can still be
  // checked.
  EXPECT_FALSE(fs::exists(*b.temp));

  // A leftover of a process that is gone is cleaned; one of a live process stays.
  fs::path dead = out / ".报告20250314093016.pdf.varo-new-4194300";
  fs::path live = out / (".报告20250314093016.pdf.varo-new-1");
  write(dead, "");
  write(live, "");
  LandingClaims c2;
  // The leftovers carry the same target name and stamp as this call, and planning the landing is
  // what sweeps them away.
  auto s = land_stamped_file(dir.path() / "报告.md", out, "pdf", "20250314093016", c2);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  landing_discard(s);

  fs::path target = out / "x.html";
  LandingClaims c3;
  auto n = land_at_file(target, false, c3);
  EXPECT_EQ(n.kind, ExportLanding::NewFile);
  // The path is still free on disk, but the first call has claimed it, and the two reasons for a
  // refusal are reported as different kinds.
  EXPECT_EQ(land_at_file(target, false, c3).kind, ExportLanding::ClaimedInBatch);
  // Taken between planning and commit: the result is dropped, the file kept.
  write(target, "theirs");
  write(*n.temp, "ours");
  EXPECT_EQ(landing_commit(n), LandOutcome::TakenMeanwhile);
  EXPECT_EQ(slurp(target), "theirs");
  EXPECT_FALSE(fs::exists(*n.temp));

  // Fresh claims are needed here: with `c3` the answer would be about the batch and not about the
  // file on disk.
  LandingClaims c4;
  EXPECT_EQ(land_at_file(target, false, c4).kind, ExportLanding::Exists);
  fs::create_directory(out / "folder");
  LandingClaims c5;
  // Asking to replace does not help when the path is of the wrong kind: a folder is not
  // overwritten by a file. Replacing an existing folder, or using a file as one, throws as well.
  EXPECT_THROW(land_at_file(out / "folder", true, c5), Error);
  EXPECT_EQ(land_at_folder(out / "folder", false, c5).kind, ExportLanding::Exists);
  LandingClaims c6;
  EXPECT_THROW(land_at_folder(out / "folder", true, c6), Error);
  EXPECT_THROW(land_at_folder(target, false, c6), Error);
  // The two calls that threw have left `c6` usable. For a folder the temporary is itself a
  // directory, and its whole content appears under the final name on commit.
  auto nf = land_at_folder(out / "newdir", false, c6);
  EXPECT_EQ(nf.kind, ExportLanding::NewFolder);
  write(*nf.temp / "f.md", "x");
  EXPECT_EQ(landing_commit(nf), LandOutcome::Landed);
  EXPECT_TRUE(fs::exists(out / "newdir" / "f.md"));

  // The text after the marker is a process id, optionally followed by a hyphen and digits.
  // Anything else gives no owner, and so does a number that does not fit the id type, instead of
  // wrapping round to some other process.
  EXPECT_EQ(temp_owner_pid("4712"), 4712u);
  EXPECT_EQ(temp_owner_pid("4712-3"), 4712u);
  EXPECT_EQ(temp_owner_pid("4712-x"), std::nullopt);
  EXPECT_EQ(temp_owner_pid("99999999999"), std::nullopt);
  EXPECT_EQ(stamp_suffix("T", 1), "T");
  EXPECT_EQ(stamp_suffix("T", 2), "T-2");
}

TEST(ExportLanding, CounterRunsOutAt999) {
  platform::TempDir dir;
  LandingClaims claims;
  // Takes all the names the counter can give: the bare stamp for 1, then "-2" up to "-999". The
  // next request has nothing left and must report that instead of searching on.
  for (int n = 1; n <= 999; ++n) write(dir.path() / ("r" + stamp_suffix("20250101000000", n) + ".docx"), "");
  try {
    land_stamped_file(dir.path() / "r.md", dir.path(), "docx", "20250101000000", claims);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("里同一秒已有 999 份"), std::string::npos);
  }
}

TEST(ExportLanding, OutDirChecks) {
  platform::TempDir dir;
  try {
    resolve_out_dir(dir.path() / "nope");
    ADD_FAILURE();
  } catch (const Error& e) {
    // The error carries a typed detail as well as a code, so callers can recognise it without
    // comparing message text.
    ASSERT_NE(e.find<OutDirError>(), nullptr);
    EXPECT_EQ(e.code(), "out_dir_missing");
  }
  EXPECT_EQ(resolve_out_dir(dir.path()), dir.path());
  // Checking a folder must leave nothing behind in it.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ExportCliText, QuotingSizesKinds) {
  // Inside single quotes a shell has no escape, so the quote is closed, an escaped apostrophe is
  // added and the quoting is opened again: `'it'\''s'`.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote("C:/a b"), "'C:/a b'");
  EXPECT_EQ(shell_quote("报告.md"), "报告.md");
  // Without the quotes an empty argument would vanish from the command line.
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(replace_hint_command({"varo", "tools", "md2html", "a b.md"}),
            "varo tools md2html 'a b.md' --replace");
  // Units are multiples of 1024 in any letter case: 50 * 1048576 = 52428800 and 1.5 * 1024 = 1536.
  // A bare number is bytes, and blank text means that no size was given, which is not an error.
  struct S {
    const char* in;
    std::optional<uint64_t> out;
  } sizes[] = {{"50MB", 52428800}, {"1.5k", 1536}, {"10", 10}, {"  ", std::nullopt}, {"1g", 1073741824}};
  for (const auto& s : sizes) EXPECT_EQ(parse_size(s.in), s.out) << s.in;
  try {
    parse_size("-1MB");
    ADD_FAILURE();
  } catch (const Error& e) {
    // The message quotes the text after it was lower-cased, hence `-1mb` for the input `-1MB`.
    EXPECT_EQ(e.message(), "体积不能为负：`-1mb`");
  }
  EXPECT_THROW(parse_size("abc"), Error);
  // The results are positions, counted from zero, in the list that the error message below prints:
  // keynote is 0, pdf 1, image 2. Case and surrounding spaces are ignored, and "img" is accepted
  // for image.
  EXPECT_EQ(parse_kinds({"PDF", " Img "}), (std::vector<int>{1, 2}));
  EXPECT_EQ(parse_kinds({}), std::nullopt);
  try {
    parse_kinds({"zip"});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "未知类型 `zip`（可用：keynote / pdf / image / audio / office / ebook / markdown / web）");
  }
  // These sizes use steps of 1000, unlike `parse_size`. The unit is chosen before rounding, so
  // 999999 is still KB and 999.999 rounds to "1000 KB". GB is the largest unit, which is why
  // 5000000000000 gives "5000 GB".
  struct B {
    uint64_t in;
    const char* out;
  } bytes[] = {
      {0, "0 字节"},     {999, "999 字节"},         {1000, "1 KB"},      {1500, "1.5 KB"},
      {1000000, "1 MB"}, {2500000000ULL, "2.5 GB"}, {999999, "1000 KB"}, {5000000000000ULL, "5000 GB"}};
  for (const auto& b : bytes) EXPECT_EQ(byte_size_text(b.in), b.out) << b.in;
  // This formatter divides by 1024 and starts at MB, so 1536 bytes round down to "0.0 MB";
  // 1610612736 / 1073741824 gives the 1.5.
  EXPECT_EQ(format_size(1536), "0.0 MB");
  EXPECT_EQ(format_size(1610612736), "1.5 GB");
  EXPECT_EQ(size_kb_mb(2048), "2KB");
  EXPECT_EQ(size_kb_mb(1572864), "1.5MB");
  EXPECT_TRUE(answer_is_yes(" YES "));
  // Just pressing Enter must not count as consent.
  EXPECT_FALSE(answer_is_yes(""));
  // The home folder of another user is not looked up, so the path is returned as it came.
  EXPECT_EQ(expand_tilde("~user/x"), fs::path("~user/x"));
  // A bare bar would start a new cell and a line break would end the table row. Carriage return
  // and line feed each become a space, hence two of them.
  EXPECT_EQ(md_cell_escape("a|b\r\nc"), "a\\|b  c");
}

TEST(ExportTasks, MarkdownCopyWritesNewFilesOnlyAndLeavesNothingOnFailure) {
  struct Case {
    const char* name;
    const char* body;
    std::function<void(const fs::path& dir)> before;  // what already lies there
    std::optional<std::string> output;                // relative to the folder
    std::string want_output;                          // relative; empty: fails
    std::string want_error;                           // "建不了 " + this path, relative
    bool want_images;
  };
  const std::string pic = png_pixels(2, 2);
  // Builds a setup step that places one file. The inner function copies both values, because the
  // parameters are gone by the time the step runs.
  auto put = [](const std::string& rel, std::string bytes) {
    return [rel, bytes](const fs::path& dir) {
      fs::create_directories((dir / rel).parent_path());
      write(dir / rel, bytes);
    };
  };
  // A name the copy picks itself moves on to `_1` when taken, whereas an explicit one fails. An
  // existing picture is reused when its bytes are identical and is an error when they differ. The
  // step that uses `pic` refers to it by reference, so `pic` must outlive this table.
  const std::vector<Case> cases = {
      {"plain", "# 标题\n", nullptr, std::nullopt, "notes_copy.md", "", false},
      {"with picture", "![](pic.png)\n", nullptr, std::nullopt, "notes_copy.md", "", true},
      {"second copy beside the first", "![](pic.png)\n",
       [&](const fs::path& dir) {
         write(dir / "notes_copy.md", "first");
         fs::create_directory(dir / "images");
         write(dir / "images/pic.png", pic);
       },
       std::nullopt, "notes_copy_1.md", "", true},
      {"explicit into a new folder", "![](pic.png)\n", nullptr, "deep/er/out.md", "deep/er/out.md", "", true},
      {"explicit output taken", "x\n", put("out.md", "mine"), "out.md", "", "out.md", false},
      {"list file taken", "x\n", put("out.list", "other"), "out.md", "", "out.list", false},
      {"other picture of that name", "![](pic.png)\n", put("images/pic.png", "other bytes"), "out.md", "",
       "images/pic.png", false},
      {"images is a file", "![](pic.png)\n", put("images", "a file"), "out.md", "", "images", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TempDir tmp;
    const fs::path dir = tmp.path();
    write(dir / "notes.md", c.body);
    write(dir / "pic.png", pic);
    if (c.before) c.before(dir);
    // Records every file and its bytes after the setup has run. Expected results are added to this
    // map below, so one comparison at the end covers both untouched and new files.
    std::map<fs::path, std::string> had;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) had[e.path()] = slurp(e.path());
    std::optional<fs::path> out;
    if (c.output) out = dir / *c.output;
    try {
      auto r = markdown_copy_write(dir / "notes.md", out);
      // A row without an expected output has to throw, so getting this far with one is a failure.
      // An `ASSERT` leaves the whole test, which also skips the rows after it.
      ASSERT_FALSE(c.want_output.empty()) << "copied to " << r.output;
      EXPECT_EQ(r.output, dir / c.want_output);
      std::string body = c.want_images ? "![](images/pic.png)\n" : c.body;
      EXPECT_EQ(slurp(r.output), body);
      EXPECT_EQ(r.picture_bytes, c.want_images ? pic.size() : 0u);
      EXPECT_EQ(fs::exists(r.output.parent_path() / "images"), c.want_images);
      if (c.want_images) {
        EXPECT_EQ(slurp(r.output.parent_path() / "images/pic.png"), pic);
      }
      // The list named after the output must be gone once the copy has succeeded, although a
      // foreign file of that name stops the copy before it begins.
      EXPECT_FALSE(fs::exists(r.output.parent_path() / (r.output.stem().string() + ".list")));
      had[r.output] = body;
      if (c.want_images) had[r.output.parent_path() / "images/pic.png"] = pic;
    } catch (const Error& e) {
      ASSERT_TRUE(c.want_output.empty()) << e.message();
      // Only the start of the message is compared, since the reason after the path may vary.
      EXPECT_EQ(e.message().rfind("建不了 " + (dir / c.want_error).string(), 0), 0u) << e.message();
    }
    // What was there stays as it was; nothing else is left.
    std::map<fs::path, std::string> now;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) now[e.path()] = slurp(e.path());
    // Comparing whole maps also catches stray temporaries and half-written copies, whatever they
    // are called. Directories are not in the maps.
    EXPECT_EQ(now, had);
    if (c.want_output.empty() && !c.before) {
      EXPECT_FALSE(fs::exists(dir / "images"));
    }
  }
}

}  // namespace
}  // namespace varo::exporting
