// The texts a local transcription shows: bar texts, plain lines at most
// every 30 seconds in logs, waiting event lines, resume and warning lines,
// and the warning records; on a fake clock.
#include "cli/convert/transcribe_progress.h"

#include <gtest/gtest.h>

#include "libs/platform/clock.h"

namespace varo::cli::convert {
namespace {

using K = AsrRunEvent::Kind;
using std::chrono::seconds;

// Stands in for the real surface and logs each call in order; a "+" before a bar text marks a call
// with create set. The callbacks capture this, so the object must stay in place and outlive the
// progress object using it. The chunk member is left empty, which also exercises the check for a
// missing callback.
struct Recorded {
  std::vector<std::string> bars, lines, events;
  int removed = 0;
  ProgressSurface surface() {
    ProgressSurface s;
    s.bar = [this](const std::string& t, bool create) { bars.push_back((create ? "+" : "") + t); };
    s.bar_remove = [this] { ++removed; };
    s.line = [this](const std::string& l) { lines.push_back(l); };
    s.event_line = [this](const std::string& j) { events.push_back(j); };
    return s;
  }
};

AsrRunEvent ev(K k, uint64_t done = 0, uint64_t total = 0) {
  AsrRunEvent e(k);
  e.done = done;
  e.total = total;
  return e;
}

TEST(TranscribeProgress, TextsOfTimeAndProgress) {
  struct Case {
    uint64_t s;
    const char* words;
  };
  // The values sit on both sides of each change of unit: 59 and 60 around the first minute, 3599
  // just under the hour, and 7200 to show that zero minutes are still printed.
  for (const Case& c : {Case{0, "1 分钟内"}, Case{59, "1 分钟内"}, Case{60, "1 分钟"}, Case{3599, "59 分钟"},
                        Case{3661, "1 小时 1 分"}, Case{7200, "2 小时 0 分"}})
    EXPECT_EQ(duration_words(c.s), c.words) << c.s;
  EXPECT_EQ(clock_text(3661), "1:01:01");
  EXPECT_EQ(clock_text(59), "0:00:59");
  EXPECT_EQ(progress_line_text(0, 10, 0), "本地转录 0/10 段 · 已用 1 分钟内");
  // Half done after 600 s leaves 600 * 5 / 5 = 600 s, so elapsed and remaining both read 10
  // minutes. The cases at 0 and 10 of 10 carry no estimate.
  EXPECT_EQ(progress_line_text(5, 10, 600), "本地转录 5/10 段 · 已用 10 分钟 · 约还需 10 分钟");
  EXPECT_EQ(progress_line_text(10, 10, 900), "本地转录 10/10 段 · 已用 15 分钟");
}

TEST(TranscribeProgress, PlainLinesAtMostEveryThirtySecondsInALog) {
  // The same run is played twice, as a log and as a terminal; on a terminal the plain lines must
  // be absent altogether.
  for (bool plain : {true, false}) {
    platform::FakeClock clock;
    Recorded r;
    TranscribeProgress p("talk.mp3", r.surface(), clock, plain);
    p(ev(K::DecodeStarted));
    p(ev(K::ChunksPlanned, 0, 240));
    for (uint64_t i = 1; i <= 240; ++i) {
      // At 10 s a segment, the gaps since the last plain line run 10, 20, 30, so every third
      // update gets through.
      clock.advance(seconds(10));
      p(ev(K::ChunkProgress, i, 240));
    }
    if (!plain) {
      EXPECT_TRUE(r.lines.empty());
      continue;
    }
    // That makes 1 + 79 lines. The update at 2,400 s would be due as well, but it completes the
    // run and removes the bar instead.
    ASSERT_EQ(r.lines.size(), 80u);  // the start, then at 30, 60, ... 2,370 seconds
    EXPECT_EQ(r.lines[0], "  [转录] 本地转录 0/240 段 · 已用 1 分钟内");
    // 30 s for 3 segments leaves 30 * 237 / 3 = 2370 s, which is 39 whole minutes.
    EXPECT_EQ(r.lines[1], "  [转录] 本地转录 3/240 段 · 已用 1 分钟内 · 约还需 39 分钟");
    EXPECT_EQ(r.bars.front(), "+🎧 解码音频中…");
    EXPECT_EQ(r.bars[1], "+🔤 本地转录 0/240 段…");
    EXPECT_EQ(r.bars.back(), "🔤 本地转录 240/240 段 · 已用 40 分钟");
    EXPECT_EQ(r.removed, 1);  // at the last segment
  }
}

TEST(TranscribeProgress, WaitingEventLines) {
  platform::FakeClock clock;
  Recorded r;
  TranscribeProgress p("讲座.mp3", r.surface(), clock, true);
  // The planned and progress events set the 1/4 that the notices later show, since the notices
  // here carry no counts.
  p(ev(K::ChunksPlanned, 0, 4));
  p(ev(K::ChunkProgress, 1, 4));
  AsrRunEvent busy(K::EngineNotice);
  busy.notice = RetryNotice::Busy;
  AsrRunEvent retry(K::EngineNotice);
  retry.notice = RetryNotice::Retrying;
  retry.attempt = 2;
  AsrRunEvent clear(K::EngineNotice);
  clear.notice = RetryNotice::Clear;
  p(busy);
  p(clear);
  p(retry);
  // Comparing whole strings also pins the order of the keys, and shows that a cleared notice has
  // no reason and only a retry has an attempt.
  EXPECT_EQ(r.events, (std::vector<std::string>{
                          R"({"type":"waiting","input":"讲座.mp3","reason":"engine_busy"})",
                          R"({"type":"waiting","input":"讲座.mp3","cleared":true})",
                          R"({"type":"waiting","input":"讲座.mp3","reason":"engine_retry","attempt":2})"}));
  // The bars are planned, progress, busy, clear, retry, so the third from the end is the busy one.
  EXPECT_EQ(r.bars[r.bars.size() - 3], "🔤 本地转录 1/4 段 · 本地引擎正忙着别的活，空出来就接着转");
  EXPECT_EQ(r.bars.back(), "🔤 本地转录 1/4 段 · 本地引擎没有回应，正在重试（第 2 次）");
}

TEST(TranscribeProgress, ResumeAndWarningLinesWithTheirRecords) {
  platform::FakeClock clock;
  Recorded r;
  TranscribeProgress p("a.wav", r.surface(), clock, false);
  p(ev(K::Resumed, 3, 5));
  p(ev(K::ResumeKept, 3, 5));
  // With done equal to total only the separation is missing, which selects the other wording.
  p(ev(K::ResumeKept, 5, 5));
  p(ev(K::ChunksFailed, 1, 5));
  // Shares its warning code with ChunksFailed before it, so it adds no second record, and it
  // prints no line of its own.
  p(ev(K::Stopped, 2, 5));
  AsrRunEvent all(K::WordStampsDegraded);
  all.text = "引擎没给逐字时间";
  all.done = all.total = 5;
  // The copy differs only in its count: 5 of 5 leaves the share out of the line, 2 of 5 names it.
  // Both lines are printed, yet a single record remains.
  AsrRunEvent some = all;
  some.done = 2;
  p(all);
  p(some);
  EXPECT_EQ(r.lines,
            (std::vector<std::string>{
                "  ↻ 上次已转好 3/5 段，这次直接沿用，只转剩下的 2 段",
                "    重跑同一条命令时，转好的 3 段直接沿用，其余 2 段和说话人分离一起重做。",
                "    重跑同一条命令只补说话人分离，转好的段直接沿用，只重转最后一段、核对语音模型没换（共 5 "
                "段）。",
                "  ⚠ 有 1/5 段未能转录（已跳过，其余照常输出，不记入续传）",
                "  ⚠ 引擎没给逐字时间；时间戳未达 --timestamps word 的精度（转写正文不受影响，不记入续传）",
                "  ⚠ 引擎没给逐字时间；其中 2/5 段时间戳未达 --timestamps word "
                "的精度（转写正文不受影响，不记入续传）"}));
  EXPECT_EQ(p.warnings(),
            (std::vector<WarningRecord>{
                {"segments_lost", "有几段音频没转录出来，结果不完整；再跑一次可补齐。"},
                {"word_timestamps_coarse", "时间戳没达到逐字精度，只有分段时间；再跑一次可补齐。"}}));
}

TEST(TranscribeProgress, ChunkEventLines) {
  platform::FakeClock clock;
  Recorded r;
  std::vector<StageEvent> chunks;
  ProgressSurface s = r.surface();
  // Replaces the empty chunk callback before the surface is copied into the progress object;
  // setting it on s afterwards would have no effect there.
  s.chunk = [&](const StageEvent& c) { chunks.push_back(c); };
  TranscribeProgress p("a.wav", s, clock, false);
  AsrRunEvent started(K::ChunkStarted), done(K::ChunkDone), failed(K::ChunkFailed);
  started.index = done.index = 1;
  failed.index = 2;
  started.total = done.total = failed.total = 2;
  done.elapsed_ms = 1500;
  failed.text = "引擎没回话";
  p(started);
  p(done);
  p(failed);
  // A progress update is not a chunk event, so the count below stays at three.
  p(ev(K::ChunkProgress, 1, 2));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].kind, "chunk_started");
  EXPECT_EQ(chunks[0].unit, "segment");
  EXPECT_EQ(chunks[1].kind, "chunk_done");
  EXPECT_EQ(chunks[1].elapsed_ms, 1500u);
  EXPECT_FALSE(chunks[1].cached);
  EXPECT_EQ(chunks[2].kind, "chunk_failed");
  EXPECT_EQ(chunks[2].text, "引擎没回话");
  EXPECT_EQ(chunks[2].index, 2u);
}

}  // namespace
}  // namespace varo::cli::convert

namespace varo::cli::convert {
namespace {

// The outcomes of speaker separation: each removes the bar, prints its
// lines and, unless complete, leaves a warning record.
TEST(TranscribeProgress, SpeakerSeparationOutcomes) {
  // The meaning of done depends on the kind: speakers found for SpeakersFound, the requested
  // number for SpeakerCountIgnored.
  auto with = [](K k, uint64_t done, std::string text = {}) {
    AsrRunEvent e(k);
    e.done = done;
    e.text = std::move(text);
    return e;
  };
  AsrRunEvent partial(K::Undiarized);
  // Fractions at both ends show the outward rounding: 3600.5 falls to 1:00:00 and 3601.2 rises to
  // 1:00:02. The index of 2 below becomes the count of untimed stretches.
  partial.ranges = {{59.2, 61.0}, {3600.5, 3601.2}};
  partial.index = 2;
  struct Case {
    const char* what;
    AsrRunEvent event;
    std::optional<std::string> model;
    std::vector<std::string> lines;
    std::vector<WarningRecord> warnings;
  };
  const std::string again =
      "    转写正文照常输出，只是没有「谁在说」的标注。这一篇不算转完，重跑同一条命令会补上。";
  const Case cases[] = {
      {"none found",
       with(K::SpeakersFound, 0),
       {},
       {"  🗣 说话人分离完成：没检出说话人，未做标注。"},
       {}},
      {"one found",
       with(K::SpeakersFound, 1),
       {},
       {"  🗣 说话人分离完成：全程只检出 1 位说话人，未做标注。"},
       {}},
      {"three found",
       with(K::SpeakersFound, 3),
       {},
       {"  🗣 说话人分离完成：检出 3 位说话人（本机跑、零计费）"},
       {}},
      {"count ignored",
       with(K::SpeakerCountIgnored, 3),
       {},
       {"  ⚠ 本机引擎（kestrel）版本太旧，没认 `--speaker=3` 指定的人数，上面的人数是它自己判断的。",
        "    把kestrel升级到最新版后，重跑同一条命令即可。转写正文照常输出；这一篇不算转完。"},
       {{"speaker_count_ignored",
         "本机引擎版本太旧，没认指定的说话人数，人数是它自己判断的；把kestrel升级到最新版后再跑一次可补齐"
         "。"}}},
      {"failed",
       with(K::DiarizeFailed, 0, "引擎答 500"),
       {},
       {"  ⚠ 说话人分离未完成：引擎答 500", again},
       {{"diarize_failed", "没能分出说话人，结果里不标谁在说；再跑一次可补齐。"}}},
      {"failed with a named model",
       with(K::DiarizeFailed, 0, "引擎答 500"),
       "m1",
       {"  ⚠ 说话人分离未完成：引擎答 500", again,
        "    本次用 `--asr-model m1` 指定了模型，分离也用它；它若不支持说话人分离，原样重跑也补不齐——去掉 "
        "`--asr-model`（用kestrel当前选中的），或换一个支持的模型。"},
       {{"diarize_failed", "没能分出说话人，结果里不标谁在说；再跑一次可补齐。"}}},
      {"partial",
       partial,
       {},
       {"  ⚠ 以下时段没分离出说话人：0:00:59–0:01:01、1:00:00–1:00:02；另有 2 段，引擎没给出有效时间",
        "    这几段正文照常输出，只是不标谁在说。这一篇不算转完，重跑同一条命令会补上。"},
       {{"diarize_partial",
         "以下时段没分离出说话人：0:00:59–0:01:01、1:00:00–1:00:02；另有 2 段，引擎没给出有效时间；"
         "这几段不标谁在说，再跑一次可能补齐。"}}},
  };
  for (const auto& c : cases) {
    platform::FakeClock clock;
    Recorded r;
    TranscribeProgress p("talk.mp3", r.surface(), clock, false);
    // Set before the failure event, which reads it to decide on the extra advice; only the case
    // with a named model expects that third line.
    p.set_asr_model(c.model);
    p(ev(K::DiarizeStarted));
    p(c.event);
    // The bar from DiarizeStarted is the only one: an outcome removes it and draws no new one.
    EXPECT_EQ(r.bars, std::vector<std::string>{"+🗣 说话人分离中…"}) << c.what;
    EXPECT_EQ(r.removed, 1) << c.what;
    EXPECT_EQ(r.lines, c.lines) << c.what;
    EXPECT_EQ(p.warnings(), c.warnings) << c.what;
  }
}

TEST(TranscribeProgress, SpeakerSeparationTexts) {
  // The start 5.5 rounds down to 5 and the end 9.1 up to 10; with no untimed stretches the second
  // clause is left out.
  EXPECT_EQ(separation_partial_text({{5.5, 9.1}}, 0), "以下时段没分离出说话人：0:00:05–0:00:10");
  EXPECT_EQ(separation_partial_text({}, 4), "有 4 段没分离出说话人（引擎没给出有效时间）");
  EXPECT_EQ(separation_progress_text(std::nullopt, 30), "说话人分离 · 已用 1 分钟内");
  // The fields are segments done and total, audio seconds done and total, and the estimate. Done
  // exceeds total on purpose, to show 12 capped to 10.
  SeparationSnapshot full{12, 10, 600, 3600, 1800};
  EXPECT_EQ(separation_progress_text(full, 120),
            "说话人分离 · 已完成 10/10 段 · 音频约 10 分钟 / 1 小时 0 分 · 已用 2 分钟 · 约还需 30 分钟");
  // Each pair lacks one half, so neither is shown, and without an estimate only the elapsed time
  // is left.
  SeparationSnapshot some{std::nullopt, 10, 600, std::nullopt, std::nullopt};
  EXPECT_EQ(separation_progress_text(some, 0), "说话人分离 · 已用 1 分钟内");
}

// The engine's progress while separating: the bar follows, a log gets a
// plain line, timed from the start of the stage.
TEST(TranscribeProgress, SpeakerSeparationProgress) {
  platform::FakeClock clock;
  Recorded r;
  TranscribeProgress p("talk.mp3", r.surface(), clock, true);
  clock.advance(seconds(600));  // decoding took its time
  p(ev(K::DiarizeStarted));
  // The stage clock restarted at DiarizeStarted, so 90 s reads as 1 minute; counted from
  // construction it would be 690 s, or 11 minutes.
  clock.advance(seconds(90));
  AsrRunEvent e(K::EngineProgress);
  e.snapshot = SeparationSnapshot{3, 8, std::nullopt, std::nullopt, std::nullopt};
  p(e);
  EXPECT_EQ(r.bars.back(), "🗣 说话人分离 · 已完成 3/8 段 · 已用 1 分钟");
  EXPECT_EQ(r.lines, std::vector<std::string>{"  [转录] 说话人分离 · 已完成 3/8 段 · 已用 1 分钟"});
}

}  // namespace
}  // namespace varo::cli::convert
