/*
 * Pins the exact Markdown of transcripts, blank lines included, and the front matter fields that
 * depend on the input. Bodies are compared whole after the front matter is stripped; front matter
 * is only searched for single lines, so its field order is not tested.
 */
#include "core/media/transcript.h"

#include <gtest/gtest.h>

#include "core/convert/front_matter.h"

namespace varo {
namespace {

using Seg = TranscriptSegment;

std::string transcript_body_of(const std::string& md) { return std::string(front_matter_body(md)); }

TEST(TranscriptMarkdown, BodiesByCase) {
  struct Case {
    const char* name;
    std::vector<Seg> segments;
    std::string body;
  };
  // The cases cover each branch of the body: no summary without segments, headings only when some
  // segment has a speaker, and a speaker count only from two distinct numbers. In the 1 1 2 1 case
  // the heading for speaker 1 returns after speaker 2, because headings follow changes rather than
  // first appearances. In the last case the summary uses the final end, 3725 s or 62分5秒, while the
  // label uses the start, 4500 s or 75:00.
  const std::vector<Case> cases = {
      {"no segments", {}, "\n# 转录：t\n\n"},
      {"no speakers",
       {{"你好", std::nullopt, 0, 1500}, {"再见", std::nullopt, 61000, 65900}},
       "\n# 转录：t\n\n**时长**：1分5秒\n\n---\n\n[00:00] 你好\n\n[01:01] 再见\n\n"},
      {"one speaker throughout",
       {{"a", 3, 0, 1000}, {"b", 3, 2000, 3000}},
       "\n# 转录：t\n\n**时长**：0分3秒\n\n---\n\n\n**说话人3**\n\n[00:00] a\n\n[00:02] b\n\n"},
      {"speakers 1 1 2 1",
       {{"a", 1, 0, 1000}, {"b", 1, 1000, 2000}, {"c", 2, 2000, 3000}, {"d", 1, 3000, 4000}},
       "\n# 转录：t\n\n**时长**：0分4秒 | **说话人**：2 人\n\n---\n\n\n**说话人1**\n\n[00:00] a\n\n[00:01] "
       "b\n\n\n**说话人2**\n\n[00:02] c\n\n\n**说话人1**\n\n[00:03] d\n\n"},
      {"a segment without speaker among numbered ones counts as 0",
       {{"a", 2, 0, 1000}, {"b", std::nullopt, 1000, 2000}},
       "\n# 转录：t\n\n**时长**：0分2秒\n\n---\n\n\n**说话人2**\n\n[00:00] a\n\n\n**说话人0**\n\n[00:01] "
       "b\n\n"},
      {"an hour and more",
       {{"x", std::nullopt, 0, 1000}, {"y", std::nullopt, 4500000, 3725000}},
       "\n# 转录：t\n\n**时长**：62分5秒\n\n---\n\n[00:00] x\n\n[75:00] y\n\n"},
  };
  for (const auto& c : cases) {
    const std::string md = transcript_markdown("t", c.segments, "cloud");
    EXPECT_EQ(transcript_body_of(md), c.body) << c.name;
    EXPECT_NE(md.find("source: \"audio\"\n"), std::string::npos) << c.name;
    EXPECT_NE(md.find("engine: \"cloud\"\n"), std::string::npos) << c.name;
  }
}

TEST(TranscriptMarkdown, FrontMatterCarriesDurationAndSpeakerCountOnlyFromTwo) {
  const std::string two = transcript_markdown("t", {{"a", 1, 0, 1000}, {"b", 2, 1000, 2000}}, "local");
  EXPECT_NE(two.find("speakers: 2\n"), std::string::npos);
  EXPECT_NE(two.find("engine: \"local\"\n"), std::string::npos);
  EXPECT_NE(two.find("duration: "), std::string::npos);
  const std::string one = transcript_markdown("t", {{"a", 1, 0, 1000}}, "local");
  EXPECT_EQ(one.find("speakers:"), std::string::npos);
  // Without segments there is no duration at all, rather than a zero.
  const std::string none = transcript_markdown("t", {}, "local");
  EXPECT_EQ(none.find("duration:"), std::string::npos);
}

TEST(RenderTranscript, DropsEmptyItemsAndKeepsTimes) {
  Transcript t =
      render_transcript("会议", {{"开始", 0, 900}, {"", 900, 1000}, {"结束", 5000, 7000}}, "cloud");
  EXPECT_EQ(t.title, "会议");
  // The kept items retain their own times; the gap left by the empty one is not closed.
  EXPECT_EQ(t.segments,
            (std::vector<Seg>{{"开始", std::nullopt, 0, 900}, {"结束", std::nullopt, 5000, 7000}}));
  // The duration runs from 0 to 7000 ms, across the silence between the two kept items.
  EXPECT_EQ(transcript_body_of(t.markdown),
            "\n# 转录：会议\n\n**时长**：0分7秒\n\n---\n\n[00:00] 开始\n\n[00:05] 结束\n\n");
}

}  // namespace
}  // namespace varo
