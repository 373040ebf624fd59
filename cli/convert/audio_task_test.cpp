#include "cli/convert/audio_task.h"

#include <gtest/gtest.h>

#include "core/convert/front_matter.h"

namespace varo::cli::convert {
namespace {

TEST(AudioTranscript, FrontMatterOfTheRecordingReplacesTheServices) {
  const std::string service = "---\ntitle: \"别人的\"\nengine: \"x\"\n---\n\n# 转录：a\n\n[00:03] 你好\n";
  const std::string doc = audio_transcript_document(service, "a", "录音/a.wav", 61000);
  EXPECT_EQ(front_matter_title(doc), "a");
  EXPECT_EQ(doc.find("别人的"), std::string::npos) << doc;
  EXPECT_NE(doc.find("engine: \"cloud\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("source: \"录音/a.wav\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("duration: \"01:01\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\n---\n\n# 转录：a\n\n[00:03] 你好\n"), std::string::npos) << doc;
  EXPECT_EQ(doc.back(), '\n');

  // A transcript without front matter and an unknown length.
  const std::string bare = audio_transcript_document("[00:00] 嗯\n", "b", "b.mp3", std::nullopt);
  EXPECT_EQ(bare.find("duration"), std::string::npos) << bare;
  EXPECT_NE(bare.find("[00:00] 嗯"), std::string::npos) << bare;
}

TEST(AudioTranscript, CompletionLineNamesTheLengthWhenKnown) {
  struct Case {
    std::optional<uint64_t> ms;
    const char* tail;
  } cases[] = {
      {1500, " (1.5s 音频)"}, {61049, " (61.0s 音频)"}, {0, " (已完成)"}, {std::nullopt, " (已完成)"}};
  for (const auto& c : cases)
    EXPECT_EQ(transcribed_line("out/a.md", c.ms), std::string("  转录完成 → out/a.md") + c.tail);
}

}  // namespace
}  // namespace varo::cli::convert
