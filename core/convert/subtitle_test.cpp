/*
 * Checks the subtitle conversion from the time and tag helpers up to the file dispatcher. Most
 * cases are rows in tables, run through a wrapper that turns a thrown error into text, so success
 * and failure compare as plain strings. The expected Markdown is exact, including blank lines
 * between paragraphs and the final line feed. Only the dispatcher test touches files.
 */
#include "core/convert/subtitle.h"

#include <gtest/gtest.h>

#include "core/convert/document_dispatch.h"
#include "core/convert/front_matter.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

// Returns the error message behind "ERROR ", so a table row that unexpectedly throws shows its
// message in the failed comparison.
std::string convert(std::string_view text, std::uint8_t flavour) {
  try {
    return subtitle_to_markdown(text, flavour);
  } catch (const Error& e) {
    return "ERROR " + e.message();
  }
}

TEST(Subtitle, TimeReading) {
  struct Case {
    const char* text;
    char sep;
    std::optional<std::uint64_t> ms;
  };
  // The rows with 5, 50 and 500 pin the scaling by digit count. The nullopt rows cover a dot where
  // a comma is expected, four clock parts, a letter among the digits and an hour too large for 64
  // bits.
  const Case cases[] = {
      {"00:01:02,345", ',', 62345},
      {"1:02,5", ',', 62500},
      {"1:02,50", ',', 62500},
      {"1:02,500", ',', 62500},
      {"1:02", ',', 62000},
      {"00:01:02.345", ',', std::nullopt},
      {"1:2:3:4,0", ',', std::nullopt},
      {"a:02,1", ',', std::nullopt},
      {" 1 : 02 . 3 ", '.', 62300},
      {"99999999999999999999:00.0", '.', std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(subtitle_time_ms(c.text, c.sep), c.ms) << c.text;
  // The lone ">" is kept because no tag is open, and the doubled "<" needs two closings before "z"
  // counts as text.
  EXPECT_EQ(strip_angle_tags("a <i>b</i> > c <<x>y>z"), "a b > c z");
  EXPECT_EQ(strip_prefix_ci("dialogue:  x", "Dialogue:"), std::optional<std::string_view>("x"));
  EXPECT_FALSE(strip_prefix_ci("Dialog: x", "Dialogue:"));
}

TEST(Subtitle, Flavours) {
  struct Case {
    const char* name;
    std::uint8_t flavour;
    std::string text;
    std::string expected;
  };
  // In the lyrics row the offset of 500 turns 3000, 1000 and 200 into 2500, 500 and 0, which also
  // reorders the cues, and the time without text gives nothing. In the Timed Text row frame 30 is
  // out of range at 30 frames a second, so that paragraph falls back to its parent's start, 0.
  const std::vector<Case> cases = {
      {"srt", 0,
       "\xEF\xBB\xBF"
       "1\r\n00:01:02,345 --> 00:01:04,000\r\nHello\r\n<i>world</i>\r\n\r\n"
       "2\n00:01:05.000 --> 00:01:06,000\nfull stop gives no cue\n",
       "[01:02] Hello world\n"},
      {"srt with an hour", 0, "1\n00:00:01,000 --> x\nA\n\n2\n01:00:00,000 --> x\nB\n",
       "[00:00:01] A\n\n[01:00:00] B\n"},
      {"vtt", 2,
       "WEBVTT\n\nNOTE a comment\n\nid-1\n00:05.000 --> 00:06.000 align:start\n<v Bob>Hi</v> there\n",
       "[00:05] Hi there\n"},
      {"sbv", 2 + 3, "0:00:03.000,0:00:04.000\nline one\nline two\n\nbad,0:0\ntext\n",
       "[00:03] line one line two\n"},
      {"ass", 1,
       "[Script Info]\nTitle: x\n[Events]\nFormat: Layer, Start, End, Style, Text\n"
       "Dialogue: 0,0:00:07.50,0:00:09.00,Default,Well, {\\b1}yes\\Nno\n",
       "[00:07] Well, yes no\n"},
      {"ass default layout", 3,
       "[Events]\nFormat: Layer, Begin, Text\nDialogue: 0,0:00:01.00,0:00:02.00,S,N,0,0,0,,a,b\n",
       "[00:01] a,b\n"},
      {"lrc", 4, "[ti:Song]\n[offset:+500]\n[00:03.00][00:01.00]la\n[00:02.00]\n[00:00.20]<00:00.20>first\n",
       "[00:00] first\n\n[00:00] la\n\n[00:02] la\n"},
      {"ttml", 6,
       "<tt xmlns=\"http://www.w3.org/ns/ttml\" ttp:frameRate=\"30\" xmlns:ttp=\"x\"><body>"
       "<div begin=\"10s\"><p begin=\"2s\">A &amp; B<br/>C</p></div>"
       "<p><span begin=\"3s\">late</span> <span>start</span></p>"
       "<p begin=\"00:00:01:15\">frames</p><p begin=\"00:00:01:30\">bad frames</p></body></tt>",
       "[00:12] A & B C\n\n[00:03] late start\n\n[00:01] frames\n\n[00:00] bad frames\n"},
      // A cue of two lines, Chinese over English, reads as two sentences.
      {"bilingual cue", 0, "1\n00:00:01,000 --> x\n要多补水。\nNorth Pond\n",
       "[00:01] 要多补水。 North Pond\n"},
      {"bilingual vtt cue", 2, "WEBVTT\n\n00:01.000 --> 00:02.000\n要多补水。\nNorth Pond\n",
       "[00:01] 要多补水。 North Pond\n"},
      {"same text twice", 0, "1\n0:01,0 --> x\nA\n\n2\n0:02,0 --> x\nA\n", "[00:01] A\n\n[00:02] A\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.text, c.flavour), c.expected) << c.name;
}

TEST(Subtitle, Failures) {
  EXPECT_EQ(convert("nothing here\n", 0),
            "ERROR 文档转换错误: 字幕文件无可识别的字幕条目，请确认文件确是 SRT 字幕、编码为 UTF-8");
  EXPECT_EQ(convert("[Events]\n", 3),
            "ERROR 文档转换错误: 字幕文件无可识别的字幕条目，请确认文件确是 SSA 字幕、编码为 UTF-8");
  // Both tt and body are left open, which has to give the message for unclosed elements instead of
  // the general parse error.
  EXPECT_EQ(convert("<tt><body><p begin=\"1s\">x</p>", 6),
            "ERROR 文档转换错误: TTML 不是合法的 XML：有元素没有闭合");
  // Only the start of the message is compared, so the position and parser wording that follow may
  // vary.
  EXPECT_NE(convert("<tt><p>x</q></tt>", 6).find("TTML 不是合法的 XML：第 "), std::string::npos);
}

TEST(Subtitle, DispatcherReadsUtf8Only) {
  platform::TempDir dir;
  platform::FakeClock clock;
  const auto good = dir.path() / "talk.vtt";
  platform::write_replace(good, "WEBVTT\n\n00:01.000 --> 00:02.000\n你好\n");
  const auto doc = document_dispatch(good, InputKind::subtitle(SubtitleFormat::Vtt), &clock);
  EXPECT_EQ(doc.format, "vtt");
  EXPECT_EQ(front_matter_body(doc.markdown), "\n[00:01] 你好\n");
  const auto bad = dir.path() / "bad.srt";
  // 0xC4 opens a two-byte sequence in UTF-8 and 0xE3 cannot continue it, so the text is invalid
  // although the timing line is fine.
  platform::write_replace(bad, "1\n00:00:01,000 --> x\n\xC4\xE3\n");
  try {
    document_dispatch(bad, InputKind::subtitle(SubtitleFormat::Srt), &clock);
    // Reached only when nothing was thrown; without it the test would pass on a silent conversion.
    ADD_FAILURE() << "invalid UTF-8 converted";
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("读取字幕文件失败: "), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace varo
