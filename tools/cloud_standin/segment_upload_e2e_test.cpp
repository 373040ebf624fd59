// Compressed segment uploads against the stand-in transcription endpoint:
// the body arrives whole, the answers become one transcript.
#include <gtest/gtest.h>

#include "core/error/error.h"
#include "core/media/cloud_segment.h"
#include "tools/cloud_standin/test_standin.h"

namespace {

using standin::testing::StandIn;

// Builds test audio that is neither constant nor random: the values 0, 31, 62 and so on repeat
// every 251 bytes. That lets the body shrink under zstd while a cut or shifted body would still
// differ.
std::string pcm_of(size_t bytes) {
  std::string s(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>((i * 31) % 251);
  return s;
}

TEST(SegmentUpload, SegmentsArriveWholeAndJoinIntoOneTranscript) {
  StandIn s;
  // The base address ends in a slash here and has none in the other test; the request path checked
  // below must not get a double slash from it.
  const auto target = varo::segment_upload_target(s.stub.base_url() + "/", "it-standin", "录音 1.m4a");
  // Two seconds, then half a second; answered out of order on purpose.
  auto second = varo::segment_transcribe(target, 1, pcm_of(16000));
  auto first = varo::segment_transcribe(target, 0, pcm_of(64000));
  EXPECT_EQ(first.filename, "录音 1.m4a");
  ASSERT_EQ(first.sentences.size(), 2u);
  EXPECT_EQ(first.sentences[1].text, "第2秒（64000 字节）");
  ASSERT_EQ(second.sentences.size(), 1u);
  EXPECT_EQ(second.sentences[0].end_ms, 500);

  // Segment 0 was sent last, so the newest recorded request is the one with 64000 bytes.
  const auto req = s.stub.requests().back();
  EXPECT_EQ(req.target, "/v1/internal/transcribe-segment");
  EXPECT_EQ(req.headers.at("content-encoding"), "zstd");
  EXPECT_EQ(req.headers.at("x-original-size"), "64000");
  EXPECT_EQ(req.headers.at("x-filename"), "%E5%BD%95%E9%9F%B3%201%2Em4a");
  EXPECT_EQ(req.headers.at("content-type"), "audio/pcm;rate=16000;channels=1;bits=16");
  EXPECT_LT(req.body.size(), 64000u);

  // The segments are passed in the wrong order; the transcript has to follow their index.
  varo::Transcript t = varo::segments_transcript({second, first});
  EXPECT_EQ(t.title, "录音 1.m4a");
  ASSERT_EQ(t.segments.size(), 3u);
  // Segment 1 begins 200 seconds into the recording, so its sentence at 0 ms moves to 200000 ms,
  // shown as 03:20.
  EXPECT_EQ(t.segments[2].start_ms, 200000);
  EXPECT_NE(
      t.markdown.find("# 转录：录音 1.m4a\n\n**时长**：3分20秒\n\n---\n\n[00:00] 第1秒（64000 字节）\n\n"
                      "[00:01] 第2秒（64000 字节）\n\n[03:20] 第1秒（16000 字节）\n\n"),
      std::string::npos)
      << t.markdown;
  EXPECT_NE(t.markdown.find("engine: \"cloud\""), std::string::npos);
}

TEST(SegmentUpload, RefusalsBecomeMessages) {
  StandIn s;
  struct Case {
    const char* token;
    size_t bytes;
    const char* message;
  };
  // The wrong token yields a general message, while the text about empty audio is the service's
  // own and is passed on.
  for (const Case& c : {Case{"wrong", 3200, "转录失败"}, Case{"it-standin", 0, "空的音频"}}) {
    const auto target = varo::segment_upload_target(s.stub.base_url(), c.token, "a.wav");
    try {
      varo::segment_transcribe(target, 0, pcm_of(c.bytes));
      ADD_FAILURE() << c.token << " was accepted";
    } catch (const varo::Error& e) {
      EXPECT_EQ(e.message(), c.message) << c.token;
    }
  }
}

}  // namespace
