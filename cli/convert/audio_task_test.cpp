/*
 * Checks the parts of recording conversion that need neither a service nor an engine: the landed
 * document, the completion line, and the parsing and cutting of hot words. Inputs sit on or just
 * past each limit, so a comparison that is off by one shows up. Files are made in a temporary
 * directory, and error texts are compared through one helper that turns a thrown error into a
 * string.
 */
#include "cli/convert/audio_task.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/convert/front_matter.h"
#include "core/error/error.h"
#include "libs/platform/files.h"

namespace varo::cli::convert {
namespace {

TEST(AudioTranscript, FrontMatterOfTheRecordingReplacesTheServices) {
  const std::string service = "---\ntitle: \"别人的\"\nengine: \"x\"\n---\n\n# 转录：a\n\n[00:03] 你好\n";
  // 61000 ms is 61 s, written as "01:01" in the front matter.
  const std::string doc = audio_transcript_document(service, "a", "录音/a.wav", 61000);
  EXPECT_EQ(front_matter_title(doc), "a");
  EXPECT_EQ(doc.find("别人的"), std::string::npos) << doc;
  EXPECT_NE(doc.find("engine: \"cloud\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("source: \"录音/a.wav\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("duration: \"01:01\""), std::string::npos) << doc;
  // The service's blank line after its header must neither vanish nor double: exactly one stands
  // before the heading.
  EXPECT_NE(doc.find("\n---\n\n# 转录：a\n\n[00:03] 你好\n"), std::string::npos) << doc;
  EXPECT_EQ(doc.back(), '\n');

  // A transcript without front matter and an unknown length.
  const std::string bare = audio_transcript_document("[00:00] 嗯\n", "b", "b.mp3", std::nullopt);
  EXPECT_EQ(bare.find("duration"), std::string::npos) << bare;
  EXPECT_NE(bare.find("[00:00] 嗯"), std::string::npos) << bare;
}

TEST(AudioTranscript, CompletionLineNamesTheLengthWhenKnown) {
  // 61049 ms is 61.049 s and prints as 61.0, while zero and no length share the fallback text.
  struct Case {
    std::optional<uint64_t> ms;
    const char* tail;
  } cases[] = {
      {1500, " (1.5s 音频)"}, {61049, " (61.0s 音频)"}, {0, " (已完成)"}, {std::nullopt, " (已完成)"}};
  for (const auto& c : cases)
    EXPECT_EQ(transcribed_line("out/a.md", c.ms), std::string("  转录完成 → out/a.md") + c.tail);
}

// The marker for "nothing thrown" lets one string comparison cover both a wrong message and a
// missing error.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

TEST(CloudHotwords, ValuesFilesAndLimits) {
  using V = std::vector<std::string>;
  EXPECT_EQ(hotwords_arg_parse(" 甲方 ,乙方，甲方\n丙\r\n"), (V{"甲方", "乙方", "丙"}));
  platform::TempDir dir;
  // Both "# " and "##" lines are comments, "#号词" is a word, and the repeated "甲, 乙" is kept once
  // with its comma.
  platform::write_replace(dir.path() / "w.txt", "# 注释\n##也是\n#号词\n甲, 乙\n\n甲, 乙\n");
  // A file keeps commas inside a line and words that only start with "#".
  EXPECT_EQ(hotwords_arg_parse("@" + (dir.path() / "w.txt").string()), (V{"#号词", "甲, 乙"}));
  EXPECT_NE(error_of([&] {
              hotwords_arg_parse("@" + (dir.path() / "none.txt").string());
            }).find("读取热词文件失败（"),
            std::string::npos);
  // One byte over the limit still displays as 1.0MB, since the message rounds to one decimal.
  platform::write_replace(dir.path() / "big.txt", std::string(1048577, 'a'));
  EXPECT_EQ(error_of([&] {
              hotwords_arg_parse("@" + (dir.path() / "big.txt").string());
            }).rfind("热词文件过大（1.0MB，上限 1MB）：", 0),
            0u);
  EXPECT_EQ(error_of([] { hotwords_arg_parse(" ,，"); }).rfind("`--hotwords  ,，` 没解析出任何词", 0), 0u);
  // Without a profile there is no saved list to read.
  EXPECT_NE(error_of([] { hotwords_arg_parse("名:会议"); }), "(no error)");

  EXPECT_FALSE(cloud_hotwords(std::nullopt));
  // 150 distinct words: the first 100 go.
  std::string many;
  // The trailing comma leaves an empty piece that must not be counted, so `given` is 150 and not
  // 151.
  for (int i = 0; i < 150; ++i) many += "w" + std::to_string(i) + ",";
  auto h = cloud_hotwords(many);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->given, 150u);
  ASSERT_EQ(h->words.size(), 100u);
  EXPECT_EQ(h->words.back(), "w99");
  EXPECT_EQ(cloud_hotwords_notice(*h),
            "热词共 150 个，云端转写带上了前 100 个（每次最多 100 个、每个不超过 50 字，重复的只算一次）");
  // 50 characters pass, 51 are skipped; a character outside the BMP counts twice.
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "字";
  // The third word is 49 letters and an emoji: 50 characters but 51 UTF-16 units, so it is dropped
  // along with the 51-character one.
  auto lengths = cloud_hotwords(fifty + "," + fifty + "字," + std::string(49, 'a') + "😀");
  ASSERT_TRUE(lengths);
  EXPECT_EQ(lengths->words, (V{fifty}));
  // The word that would pass 4096 bytes ends the walk.
  std::string fat;
  // There are 99 words, fewer than the 100 allowed, and none is longer than 50, so the byte total
  // is the limit that stops the walk.
  for (int i = 10; i < 109; ++i) fat += std::string(44, char('a' + i % 26)) + std::to_string(i) + ",";
  auto bytes = cloud_hotwords(fat);  // 46-byte words first
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->words.size(), 89u);  // 89 × 46 = 4094; one more is 4140
  EXPECT_EQ(error_of([] { cloud_hotwords(std::string(51, 'x')); }),
            "`--hotwords` 里的词云端一个都用不上：每个词最多 50 字。");
}

}  // namespace
}  // namespace varo::cli::convert
