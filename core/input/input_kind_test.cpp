/*
 * Checks detect_input_kind along each of its routes, then the lookup tables. The first two tests
 * use names alone and need no files; the next two write small files or ZIP archives into a
 * temporary folder, mostly without extensions so that the content has to decide. The last test
 * pins group numbers, package names and table sizes, and ties the list of supported formats to the
 * detector.
 */
#include "core/input/input_kind.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <zip.h>

#include <utility>

#include "libs/platform/files.h"

namespace varo {
namespace {
namespace fs = std::filesystem;
using K = InputKindCode;

// None of these paths has to exist, since the extension or URL prefix settles them. The exception
// is ".unknownext", which goes on to the content check, finds no file to read and ends as Unknown.
TEST(DetectInputKind, ByTextAlone) {
  struct Case {
    const char* input;
    InputKind want;
  };
  const Case cases[] = {
      {"https://example.com/paper.pdf", InputKind::of(K::Url)},
      {"http://x", InputKind::of(K::Url)},
      {"Report.PDF", InputKind::of(K::Pdf)},
      {"notes.MarkDown", InputKind::of(K::Markdown)},
      {"table.csv", InputKind::of(K::Csv)},
      {"sheet.xlsm", InputKind::of(K::Xlsx)},
      {"lecture.m4v", InputKind::audio(AudioFormat::Video)},
      {"clip.webm", InputKind::audio(AudioFormat::Ogg)},
      {"memo.qta", InputKind::audio(AudioFormat::M4a)},
      {"song.AIF", InputKind::audio(AudioFormat::Other)},
      {"subs.vtt", InputKind::subtitle(SubtitleFormat::Vtt)},
      {"subs.ttml", InputKind::subtitle(SubtitleFormat::Ttml)},
      {"book.azw3", InputKind::of(K::Mobi)},
      {"chart.key", InputKind::of(K::Keynote)},
      {"paper.typ", InputKind::of(K::Typst)},
      {"dir/slides.PPSX", InputKind::of(K::Pptx)},
      {"photo.HEIC", InputKind::of(K::Image)},
      {"/no/such/file.unknownext", InputKind::of(K::Unknown)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detect_input_kind(c.input), c.want)
        << c.input << " -> " << input_kind_name(detect_input_kind(c.input));
  // The URL prefix is matched in lower case only, so this address falls through to its extension
  // and counts as a PDF.
  EXPECT_NE(detect_input_kind("HTTPS://EXAMPLE.COM/a.pdf"), InputKind::of(K::Url));
  EXPECT_EQ(detect_input_kind("HTTPS://EXAMPLE.COM/a.pdf"), InputKind::of(K::Pdf));
}

// Extensions are Latin letters whatever the user's language: under a Turkish
// default locale a capital I must still read as i, not as a dotless ı.
TEST(DetectInputKind, CapitalExtensionsUnderATurkishLocale) {
  // The default locale is shared by the whole process, so it is saved here and put back at the end
  // for the tests that follow.
  const icu::Locale before = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::pair<const char*, InputKind> cases[] = {
      {"scan.TIF", InputKind::of(K::Image)},
      {"Analysis.IPYNB", InputKind::of(K::Ipynb)},
      {"Report.PDF", InputKind::of(K::Pdf)},
  };
  for (const auto& [input, want] : cases)
    EXPECT_EQ(detect_input_kind(input), want) << input << " -> " << input_kind_name(detect_input_kind(input));
  icu::Locale::setDefault(before, status);
}

TEST(DetectInputKind, ByContentWhenTheExtensionDecidesNothing) {
  platform::TempDir dir;
  auto put = [&](const char* name, std::string bytes) {
    fs::path p = dir.path() / name;
    platform::write_replace(p, bytes);
    return p.string();
  };
  // 68 is the smallest size that works: 60 bytes of filler, then the 8-byte mark.
  std::string mobi(68, ' ');
  mobi.replace(60, 8, "BOOKMOBI");
  struct Case {
    std::string path;
    InputKind want;
  };
  // "gz" is in no table and ".md" has no extension at all, so both are judged by content. The
  // "vector" case puts every kind of prolog and a namespace prefix before the root; "notsvg"
  // checks that a longer element name isn't accepted.
  const Case cases[] = {
      {put("archive.tar.gz", "%PDF-1.7\n"), InputKind::of(K::Pdf)},
      {put(".md", "# just text"), InputKind::of(K::Unknown)},
      {put("noext", mobi), InputKind::of(K::Mobi)},
      {put("pic", "\x89PNG\r\n\x1a\n...."), InputKind::of(K::Image)},
      {put("sound", "ID3\x04rest"), InputKind::audio(AudioFormat::Mp3)},
      {put("vector",
           "\xEF\xBB\xBF <?xml version='1.0'?><!-- c --><!DOCTYPE svg [ <!ENTITY a 'b'> ]>"
           "<svg:svg xmlns:svg='x'/>"),
       InputKind::of(K::Svg)},
      {put("notsvg", "<?xml version='1.0'?><svgx/>"), InputKind::of(K::Unknown)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detect_input_kind(c.path), c.want)
        << c.path << " -> " << input_kind_name(detect_input_kind(c.path));
}

TEST(DetectInputKind, ZipContainersByTheirEntries) {
  platform::TempDir dir;
  // zip_source_buffer is told not to take ownership and reads the bytes only when zip_close writes
  // the archive. The loop therefore binds body by reference to entries, which outlives that call;
  // a copy made per iteration would be gone by then.
  auto make_zip = [&](const char* name, std::vector<std::pair<const char*, std::string>> entries) {
    fs::path p = dir.path() / name;
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (auto& [n, body] : entries) {
      zip_source_t* s = zip_source_buffer(z, body.data(), body.size(), 0);
      zip_file_add(z, n, s, ZIP_FL_OVERWRITE);
    }
    zip_close(z);
    return p.string();
  };
  EXPECT_EQ(detect_input_kind(make_zip("a", {{"word/document.xml", "x"}})), InputKind::of(K::Docx));
  // The trailing newline checks that white space after the type is trimmed.
  EXPECT_EQ(detect_input_kind(make_zip("b", {{"mimetype", "application/vnd.oasis.opendocument.text\n"}})),
            InputKind::of(K::Odt));
  // Both marks are present, and container.xml must win over the "word/" folder.
  EXPECT_EQ(detect_input_kind(make_zip("c", {{"META-INF/container.xml", "x"}, {"word/x", "y"}})),
            InputKind::of(K::Epub));
  // The lower-case name checks that OFD.xml is looked up without regard to case.
  EXPECT_EQ(detect_input_kind(make_zip("d", {{"ofd.xml", "x"}})), InputKind::of(K::Ofd));
  EXPECT_EQ(detect_input_kind(make_zip("e", {{"readme", "x"}})), InputKind::of(K::Unknown));
}

TEST(InputKindTables, GroupsPackagesAndSupportedFormats) {
  EXPECT_EQ(kind_group(InputKind::of(K::Keynote)), 0);
  EXPECT_EQ(kind_group(InputKind::of(K::Pages)), 4);
  EXPECT_EQ(kind_group(InputKind::of(K::Pdf)), 1);
  EXPECT_EQ(kind_group(InputKind::of(K::Svg)), 8);
  EXPECT_EQ(kind_group(InputKind::of(K::Url)), 7);
  EXPECT_EQ(kind_group(InputKind::of(K::Unknown)), 0);
  EXPECT_TRUE(is_package_ext("Slides.KEY"));
  EXPECT_TRUE(is_package_ext("Notes.rtfd"));
  // The whole extension must match, not just its beginning.
  EXPECT_FALSE(is_package_ext("a.keys"));
  EXPECT_FALSE(is_package_ext("plain"));
  // Both totals are fixed, so adding a format or an extension means updating them here.
  EXPECT_EQ(supported_formats().size(), 22u);
  EXPECT_EQ(supported_ext_count(), 100u);
  // Every extension of the table is recognised by its text alone.
  for (const auto& row : supported_formats())
    for (const auto& g : row.groups)
      for (const char* ext : g)
        EXPECT_NE(detect_input_kind(std::string("/none/x.") + ext).code, K::Unknown) << ext;
}

}  // namespace
}  // namespace varo
