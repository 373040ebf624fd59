/*
 * Checks three layers in turn: looking up an encoding by its label, decoding bytes to UTF-8 text,
 * and choosing the encoding of a whole HTML page. The tests are mostly tables of rows run through
 * one loop, and a row's name or label is printed when it fails. The page tests check the chosen
 * encoding together with the conflict and lossy flags, because a right name alone would not show
 * how the choice was reached. The two constants below hold the same text in GBK and in UTF-8, so
 * that a decoding can be compared with its expected result.
 */
#include "core/web/html_charset.h"

#include <gtest/gtest.h>

#include "core/web/encoding.h"

namespace varo {
namespace {

// All four bytes are 0xA1 or above, so both pairs count as GB2312 rows when the detector weighs a
// GB18030 trial. They are not valid UTF-8: 0xD6 opens a two-byte sequence, but 0xD0 cannot
// continue one.
const std::string kGbkZhongwen = "\xD6\xD0\xCE\xC4";  // two ideographs in GBK
const std::string kUtf8Zhongwen = "中文";

std::string gbk_page(const std::string& meta) {
  std::string body;
  for (int i = 0; i < 50; ++i) body += kGbkZhongwen;
  return "<html><head>" + meta + "</head><body>" + body + "</body></html>";
}

// Lookup ignores case and blanks at the ends, and several labels share one encoding: "gb2312"
// gives GBK, and both "latin1" and "us-ascii" give windows-1252.
TEST(EncodingLabels, LookUpByTheStandardTable) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"utf-8", "UTF-8"},
      {" UTF8 \t", "UTF-8"},
      {"gb2312", "GBK"},
      {"GBK", "GBK"},
      {"latin1", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"sjis", "Shift_JIS"},
      {"euc-kr", "EUC-KR"},
      {"utf-16", "UTF-16LE"},
      {"koi8-r", "KOI8-R"},
      {"big5", "Big5"},
      {"iso-8859-9", "windows-1254"},
      {"x-mac-roman", "macintosh"},
      {"iso-2022-jp", "ISO-2022-JP"},
      {"gb18030", "gb18030"},
  };
  for (const auto& [label, name] : rows) {
    const Encoding* e = encoding_for_label(label);
    ASSERT_NE(e, nullptr) << label;
    EXPECT_EQ(std::string(e->name), name) << label;
  }
  // An unknown label must give null, since the detector reads null as "no candidate" and its meta
  // scan then goes on to the next tag.
  EXPECT_EQ(encoding_for_label("no-such-charset"), nullptr);
  EXPECT_EQ(encoding_for_label(""), nullptr);
}

TEST(EncodingDecode, EveryTableEncodingDecodesAscii) {
  // Each listed encoding must be available to the runtime.
  for (const char* label :
       {"ibm866",       "iso-8859-2",   "iso-8859-3",     "iso-8859-4",   "iso-8859-5",   "iso-8859-6",
        "iso-8859-7",   "iso-8859-8",   "iso-8859-8-i",   "iso-8859-10",  "iso-8859-13",  "iso-8859-14",
        "iso-8859-15",  "koi8-r",       "koi8-u",         "macintosh",    "windows-874",  "windows-1250",
        "windows-1251", "windows-1252", "windows-1253",   "windows-1254", "windows-1255", "windows-1256",
        "windows-1257", "windows-1258", "x-mac-cyrillic", "gbk",          "gb18030",      "big5",
        "euc-jp",       "iso-2022-jp",  "shift_jis",      "euc-kr"}) {
    const auto d = decode_without_bom(encoding_for_label(label), "plain text");
    EXPECT_EQ(d.text, "plain text") << label;
    EXPECT_EQ(d.replacements, 0u) << label;
  }
}

TEST(EncodingDecode, MalformedInputBecomesReplacementCharacters) {
  struct Row {
    const Encoding* enc;
    std::string bytes;
    std::string text;
    std::size_t replacements;
  };
  // Literals are split after a hex escape where a letter such as "b" follows, because the compiler
  // would read it as another hex digit. A cut-off E4 B8 counts as one replacement, but the
  // surrogate ED A0 80 counts as three, one per byte. The explicit lengths keep zero bytes inside
  // the UTF-16 strings.
  const std::vector<Row> rows = {
      {encoding_utf8(),
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       1},
      {encoding_utf8(), "\xE4\xB8", "\xEF\xBF\xBD", 1},
      {encoding_utf8(),
       "\xE4\xB8"
       "a",
       "\xEF\xBF\xBD"
       "a",
       1},
      {encoding_utf8(), "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},
      {encoding_utf16le(), std::string("a\0\x3D\xD8", 4), "a\xEF\xBF\xBD", 1},
      {encoding_utf16be(), std::string("\0a\0", 3), "a\xEF\xBF\xBD", 1},
      {encoding_utf16le(), std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80", 0},
      {encoding_windows_1252(), "\x80\x81\xE9", "\xE2\x82\xAC\xC2\x81\xC3\xA9", 0},
      {encoding_for_label("gbk"), kGbkZhongwen, kUtf8Zhongwen, 0},
      {encoding_for_label("shift_jis"), "\x93\xFA\x96\x7B", "日本", 0},
  };
  for (const auto& r : rows) {
    const auto d = decode_without_bom(r.enc, r.bytes);
    EXPECT_EQ(d.text, r.text) << r.enc->name;
    EXPECT_EQ(d.replacements, r.replacements) << r.enc->name;
  }
}

TEST(EncodingDecode, ByteOrderMarkOverridesAndIsSkipped) {
  // UTF-8 is asked for, but the mark FF FE switches to UTF-16LE and the two bytes after it give
  // "a". The length 4 is needed because the text holds a zero byte.
  const auto d = decode_bom_aware(encoding_utf8(), std::string("\xFF\xFE"
                                                               "a\0",
                                                               4));
  EXPECT_EQ(d.text, "a");
  EXPECT_EQ(std::string(d.encoding->name), "UTF-16LE");
  // The mark is dropped, both CRLF and a lone CR become LF, and the stray 0xFF becomes U+FFFD.
  EXPECT_EQ(text_prepare("\xEF\xBB\xBFx\r\ny\rz\xFF"), "x\ny\nz\xEF\xBF\xBD");
}

TEST(HtmlCharsetDetect, CandidatesDeclarationsAndConflicts) {
  struct Row {
    const char* name;
    std::string bytes;
    std::optional<std::string> declared;
    bool prefer_declared;
    std::string encoding;
    bool conflict;
    bool lossy;
  };
  // The meta tag starts at byte 5012 (12 bytes of tags and 5000 spaces), past the 4096 bytes that
  // are scanned.
  std::string far_meta = "<html><head>" + std::string(5000, ' ') + "<meta charset=gbk></head>" + kGbkZhongwen;
  // The last two rows stand on either side of the accepted damage: 1 bad of 2 is lossy, while 5
  // bad of 1000 is exactly 0.005 and still passes. In "binary" only one of the two byte pairs lies
  // in the GB2312 rows, so no GB18030 trial is made and the damaged UTF-8 text is kept.
  const std::vector<Row> rows = {
      {"gbk meta", gbk_page("<meta charset=\"gbk\">"), std::nullopt, true, "GBK", false, false},
      {"declared utf-8 loses to meta", gbk_page("<META CHARSET='GBK'>"), "utf-8", true, "GBK", true, false},
      {"http-equiv",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">\x93\xFA\x96\x7B",
       std::nullopt, false, "Shift_JIS", false, false},
      {"utf-16 meta counts as utf-8", "<meta charset=utf-16>" + kUtf8Zhongwen, std::nullopt, false, "UTF-8",
       false, false},
      {"unknown label skipped", "<meta charset=bogus><meta charset=gbk>" + kGbkZhongwen, std::nullopt, false,
       "GBK", false, false},
      // Nothing declared in the window: the bytes decide (a GB18030 trial).
      {"meta beyond window", far_meta, std::nullopt, false, "gb18030", false, false},
      {"bom wins over meta", "\xEF\xBB\xBF<meta charset=gbk>" + kUtf8Zhongwen, std::nullopt, false, "UTF-8",
       true, false},
      {"declared used without meta", kGbkZhongwen, "gb2312", false, "GBK", false, false},
      {"binary", std::string("\x80\xFF\xFE\x81\xC0\xC1", 6), std::nullopt, false, "UTF-8", false, true},
      {"one bad of two", "a\xFF", std::nullopt, false, "UTF-8", false, true},
      {"five bad of a thousand", std::string(995, 'a') + std::string(5, '\xFF'), std::nullopt, false, "UTF-8",
       false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto d = html_charset_detect(r.bytes, r.declared, r.prefer_declared);
    EXPECT_EQ(d.encoding, r.encoding);
    EXPECT_EQ(d.conflict, r.conflict);
    EXPECT_EQ(d.lossy, r.lossy);
  }
  EXPECT_NE(html_charset_detect(gbk_page("<meta charset=gbk>"), std::nullopt, true).text.find(kUtf8Zhongwen),
            std::string::npos);
}

// Where the declarations say nothing or contradict the bytes, the bytes decide:
// valid UTF-8 first, then a trial decoding as GB18030.
TEST(HtmlCharsetDetect, BytesDecideWhenDeclarationsFail) {
  std::string gbk_text;
  for (int i = 0; i < 50; ++i) gbk_text += kGbkZhongwen;
  std::string utf8_text;
  for (int i = 0; i < 50; ++i) utf8_text += kUtf8Zhongwen;
  const std::string big_style = "<style>" + std::string(6000, ' ') + "p{margin:0}</style>";
  struct Row {
    const char* name;
    std::string bytes;
    std::optional<std::string> declared;
    std::string encoding;
    bool conflict;
    std::string text_part;
  };
  // In the latin-1 row the conflict flag stays false although the server's label is overruled:
  // only a meta declaration can raise it.
  const std::vector<Row> rows = {
      {"gbk, declared after a large style",
       "<html><head>" + big_style + "<meta charset=gbk></head><body><p>" + gbk_text + "</p></body></html>",
       std::nullopt, "gb18030", false, kUtf8Zhongwen},
      {"gbk, declared nowhere", "<html><body><p>" + gbk_text + "</p></body></html>", std::nullopt, "gb18030",
       false, kUtf8Zhongwen},
      {"gb2312 declared, bytes are UTF-8",
       "<html><head><meta charset=gb2312></head><body><p>" + utf8_text + "</p></body></html>", std::nullopt,
       "UTF-8", true, kUtf8Zhongwen},
      {"latin-1 declared by the server, bytes are UTF-8", "<p>caf\xC3\xA9 " + utf8_text + "</p>",
       "iso-8859-1", "UTF-8", false, "caf\xC3\xA9"},
      // Plain ASCII decodes the same either way: the declaration stays.
      {"gbk declared, ascii bytes", "<meta charset=gbk><p>plain</p>", std::nullopt, "GBK", false, "plain"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto d = html_charset_detect(r.bytes, r.declared, true);
    EXPECT_EQ(d.encoding, r.encoding);
    EXPECT_EQ(d.conflict, r.conflict);
    EXPECT_FALSE(d.lossy);
    EXPECT_NE(d.text.find(r.text_part), std::string::npos) << d.text;
  }
  // Latin-1 text is no GB18030 text, though many of its byte pairs decode as one.
  std::string latin;
  // Each repetition forms five pairs such as E9 "t", none with a second byte of 0xA1 or above, so
  // the GB18030 trial is refused. As UTF-8 about 5 of 17 visible characters are damaged, hence
  // lossy.
  for (int i = 0; i < 40; ++i) latin += "d\xE9tail \xE0 l'\xE9t\xE9, tr\xE8s ";
  const auto d = html_charset_detect("<p>" + latin + "</p>", std::nullopt, true);
  EXPECT_NE(d.encoding, "gb18030");
  EXPECT_TRUE(d.lossy);
}

}  // namespace
}  // namespace varo
