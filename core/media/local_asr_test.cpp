/*
 * Checks local transcription from single helper functions up to whole runs, against a stub HTTP
 * server on this machine in place of the engine service. A test scripts the replies, makes the
 * call, then compares the returned pieces or transcript, the requests the stub recorded, the waits
 * kept by a fake clock and the events passed to the sink. Request sizes identify the chunks,
 * because one second of canonical PCM is 32,000 bytes. Stub handlers run beside the code under
 * test, so state they share with a test is mostly guarded by a mutex. Run tests work in a
 * temporary directory with a generated WAV, and those about resuming call the run twice with the
 * same inputs.
 */
#include "core/media/local_asr.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/media/wav.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using testing::HttpStub;
using testing::StubRequest;
using testing::StubResponse;

// The members of `extra` are merged into "data" beside "text" and "model", and one with the same
// name replaces the default. With {"status":"no_output"} the body therefore still carries its
// text, which lets a test see which of the two the reader follows.
std::string answer(const std::string& text, const std::string& model = "m1", const std::string& extra = "") {
  nlohmann::json data{{"text", text}, {"model", model}};
  if (!extra.empty()) data.update(nlohmann::json::parse(extra));
  return nlohmann::json{{"success", true}, {"data", data}}.dump();
}
// The error envelope only; the HTTP status is passed separately to StubResponse::json, so the same
// code can be tried under 400, 500 or 503.
std::string refusal(const std::string& code, const std::string& message) {
  return nlohmann::json{{"success", false}, {"error", {{"code", code}, {"message", message}}}}.dump();
}

// The WAV size a request carries in its "file" part.
size_t wav_bytes_of(const StubRequest& r) {
  // The upload is a multipart body, so the WAV starts somewhere inside it and is located by its
  // RIFF tag. A request without a WAV counts as 0 bytes.
  const auto at = r.body.find("RIFF");
  if (at == std::string::npos) return 0;
  // In the 44-byte canonical header the last four bytes, from offset 40, hold the size of the data
  // chunk. The result is thus the PCM length without the header: 320000 for ten seconds.
  const auto* p = reinterpret_cast<const uint8_t*>(r.body.data() + at + 40);
  // The size is little-endian. The top byte is widened before its shift, since shifting a value of
  // 128 or more by 24 does not fit in an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<size_t>(p[3]) << 24);
}

// `requests` is the total number of attempts, the first one included, so 2 retries allow 3. A
// notice is expected for each further attempt, and Clear only once an attempt succeeds after
// trouble; a run of busy replies that ends in failure has no Clear. The two 400 replies and the
// malformed success are final although retries remain.
TEST(LocalChunkRequest, RetriesBusyAndFailingEnginesWithGrowingWaits) {
  struct Case {
    std::string what;
    std::vector<StubResponse> replies;
    uint32_t retries;
    size_t requests;
    std::vector<RetryNotice> notices;
    std::string error;  // empty: success
  } cases[] = {
      {"busy three times",
       {StubResponse::json(refusal("ENGINE_BUSY", "忙"), 503),
        StubResponse::json(refusal("ENGINE_BUSY", "忙"), 503),
        StubResponse::json(refusal("ENGINE_BUSY", "忙"), 503)},
       2,
       3,
       {RetryNotice::Busy, RetryNotice::Busy},
       "忙"},
      {"one attempt only", {StubResponse::json(refusal("ENGINE_BUSY", "忙"), 503)}, 0, 1, {}, "忙"},
      {"a 500 then an answer",
       {StubResponse::json(refusal("X", "坏了"), 500), StubResponse::json(answer("hello"))},
       2,
       2,
       {RetryNotice::Retrying, RetryNotice::Clear},
       ""},
      {"a crash is final",
       {StubResponse::json(refusal("ASR_REQUEST_CRASHES_ENGINE", "崩"), 400)},
       2,
       1,
       {},
       "崩"},
      {"not JSON on 400", {StubResponse::text("nope", 400)}, 2, 1, {}, "本地引擎转写返回 400 Bad Request"},
      {"success not true",
       {StubResponse::json(R"({"success":false,"data":{"text":""}})")},
       2,
       1,
       {},
       "varo serve 回的转写结果格式不对（success 非 true；它可能与这个 varo 版本不匹配）"},
  };
  for (auto& c : cases) {
    // The handler answers while this thread is blocked in the call, so it runs on another thread
    // and the counter needs the lock.
    std::mutex mu;
    size_t n = 0;
    HttpStub stub([&](const StubRequest&) {
      std::lock_guard g(mu);
      // Past the end of the list the last reply is repeated. One attempt too many then shows up as
      // a wrong request count instead of an out-of-range exception inside the handler.
      return c.replies.at(std::min(n++, c.replies.size() - 1));
    });
    platform::FakeClock clock;
    std::vector<RetryNotice> notices;
    // 3,200 bytes are 1,600 samples of 16 bits, which at 16,000 a second make the 100 ms expected
    // as duration_ms below.
    const std::string pcm(3200, '\0');
    std::string error;
    try {
      auto pieces = transcribe_chunk_local(
          stub.base_url() + "/api/transcribe-local", pcm, {}, c.retries, 0,
          [&](RetryNotice k, uint32_t) { notices.push_back(k); }, clock);
      ASSERT_EQ(pieces.size(), 1u) << c.what;
      EXPECT_EQ(pieces[0].text, "hello") << c.what;
      EXPECT_EQ(pieces[0].model, "m1") << c.what;
      EXPECT_EQ(pieces[0].duration_ms, 100) << c.what;
    } catch (const Error& e) {
      error = e.message();
    }
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(stub.requests().size(), c.requests) << c.what;
    EXPECT_EQ(notices, c.notices) << c.what;
    std::vector<std::chrono::milliseconds> waits;
    // The wait doubles from one second: three requests expect 1000 and 2000 ms, and a single
    // request expects no wait because the loop starts at 1.
    for (size_t i = 1; i < c.requests; ++i) waits.emplace_back(1000 << (i - 1));
    EXPECT_EQ(clock.sleeps(), waits) << c.what;
  }
}

// Splitting goes depth first and the first failure ends the call. With every request refused, only
// the leading half and the leading quarter are tried after the whole, which gives three requests
// rather than seven. A bare 413 with an empty body is enough to count as too long.
TEST(LocalChunkRequest, AChunkTooLongForTheEngineIsHalvedAtMostTwice) {
  // Ten seconds: halves of five, then quarters of 2.5 s, then the limit.
  HttpStub always([](const StubRequest&) { return StubResponse::text("", 413); });
  platform::FakeClock clock;
  // 320,000 bytes at 32,000 a second are the ten seconds.
  const std::string pcm(320000, '\0');
  try {
    transcribe_chunk_local(always.base_url() + "/api/transcribe-local", pcm, {}, 2, 0, {}, clock);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // Once no further halving is allowed the caller gets a message about overly dense audio, not
    // the bare HTTP status.
    EXPECT_NE(e.message().find("过于密集"), std::string::npos) << e.message();
  }
  std::vector<size_t> sizes;
  for (const auto& r : always.requests()) sizes.push_back(wav_bytes_of(r));
  EXPECT_EQ(sizes, (std::vector<size_t>{320000, 160000, 80000}));

  // Halves that fit come back as two pieces, first half first.
  HttpStub halves([](const StubRequest& r) {
    const size_t n = wav_bytes_of(r);
    // The other way an engine says too long: status 400 with this error code. It must lead to a
    // split too, although other 400 replies are final.
    if (n == 320000) return StubResponse::json(refusal("ASR_INPUT_TOO_LARGE", "长"), 400);
    // The halves have equal size, so they are told apart by content: only the second is filled
    // with 0x01 bytes. Two in a row are searched for, since a PCM WAV header already holds single
    // 0x01 bytes, such as its format code.
    return StubResponse::json(answer(r.body.find("\x01\x01") != std::string::npos ? "second" : "first"));
  });
  // Zeros then ones, with the change exactly at the midpoint, so each half is uniform and a wrong
  // cut or a swapped order would change the answers.
  std::string mixed(160000, '\0');
  mixed += std::string(160000, '\x01');
  auto pieces =
      transcribe_chunk_local(halves.base_url() + "/api/transcribe-local", mixed, {}, 2, 0, {}, clock);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].text, "first");
  EXPECT_EQ(pieces[1].text, "second");
  // Each piece reports the length of its own half, 160,000 / 32,000 = 5 s. Later pieces of the
  // chunk are placed on the clock by adding up these durations.
  EXPECT_EQ(pieces[0].duration_ms, 5000);

  // One second is never split; an odd length never leaves.
  EXPECT_THROW(transcribe_chunk_local(always.base_url() + "/api/transcribe-local", std::string(32000, '\0'),
                                      {}, 0, 0, {}, clock),
               Error);
  // Taken after the one-second request above, so the comparison at the end covers the odd-length
  // call alone. Three bytes are not whole 16-bit samples, and the refusal has to come before
  // anything is sent.
  const size_t before = always.requests().size();
  try {
    transcribe_chunk_local(always.base_url() + "/api/transcribe-local", "abc", {}, 0, 0, {}, clock);
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "音频 PCM 段字节数非偶（3 字节，i16 样本未对齐），无法封 WAV");
  }
  EXPECT_EQ(always.requests().size(), before);
}

// The reply text is "hello" in each case, and only the extra members differ. The status
// "no_output" wins over that text and empties it. Word times that do not read cost only the words:
// the piece keeps its text and is marked WordsUnusable. The first array case shows that a surface
// which does not match the text is still accepted here; that comparison belongs to
// sentences_from_chunk.
TEST(LocalChunkRequest, TheAnswerIsReadForWordsAndSilence) {
  struct Case {
    std::string what, data;
    ChunkPiece::Outcome outcome;
    std::string text;
    size_t words;
  } cases[] = {
      {"no output", R"({"status":"no_output"})", ChunkPiece::Outcome::NoWords, "", 0},
      {"array words", R"({"words":[[0.0,0.4,"好"]]})", ChunkPiece::Outcome::Words, "hello", 1},
      {"object words", R"({"words":[{"start":0,"end":1,"surface":"hello"}]})", ChunkPiece::Outcome::Words,
       "hello", 1},
      {"words as an object", R"({"words":{"a":1}})", ChunkPiece::Outcome::WordsUnusable, "hello", 0},
      {"a word without end", R"({"words":[{"start":0}]})", ChunkPiece::Outcome::WordsUnusable, "hello", 0},
      {"the service's note", R"({"words_error":"不是数组"})", ChunkPiece::Outcome::WordsUnusable, "hello", 0},
  };
  for (const auto& c : cases) {
    HttpStub stub([&](const StubRequest&) { return StubResponse::json(answer("hello", "m1", c.data)); });
    platform::FakeClock clock;
    // 64 zero bytes are 32 aligned samples, enough for a valid request, and 0 retries keeps each
    // case to one attempt.
    auto pieces = transcribe_chunk_local(stub.base_url() + "/api/transcribe-local", std::string(64, '\0'), {},
                                         0, 0, {}, clock);
    ASSERT_EQ(pieces.size(), 1u) << c.what;
    EXPECT_EQ(pieces[0].outcome, c.outcome) << c.what;
    EXPECT_EQ(pieces[0].text, c.text) << c.what;
    EXPECT_EQ(pieces[0].words.size(), c.words) << c.what;
  }
}

TEST(LocalChunkRequest, ANoServiceIsAnUnreachableEngine) {
  platform::FakeClock clock;
  // The test relies on nothing listening on this port, so that the connection is refused.
  const std::string closed = "http://127.0.0.1:9/api/transcribe-local";
  try {
    transcribe_chunk_local(closed, std::string(64, '\0'), {}, 1, 0, {}, clock);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(e.find<LocalEngineUnreachable>()) << e.alternate();
    EXPECT_NE(e.message().find("varo serve --local-engine"), std::string::npos) << e.message();
  }
  // A failed connection is retried like a busy engine: 1 retry means two attempts with one wait
  // between them.
  EXPECT_EQ(clock.sleeps().size(), 1u);
}

TEST(EngineReason, TextsAreCleanedToOneShortLine) {
  // Runs of blanks fold into one space: the newline becomes one, and the tab with the zero-width
  // space after it becomes one as well. Blanks at both ends go.
  EXPECT_EQ(engine_reason_text("  a\nb\t\u200Bc  "), "a b c");
  // A reason made only of blanks is replaced by a fixed sentence, so the user's message does not
  // end in nothing.
  EXPECT_EQ(engine_reason_text(" \n "), "本地引擎没有说原因");
  std::string long_text;
  // 25 rounds of ten letters and a newline fold to 274 characters, well over the limit.
  for (int i = 0; i < 25; ++i) long_text += "abcdefghij\n";
  const std::string cleaned = engine_reason_text(long_text);
  // The limit applies to the text before the ellipsis: 200 one-byte letters, then one mark that
  // takes three bytes in UTF-8, make 203.
  EXPECT_EQ(cleaned.size(), 200 + 3u);
  EXPECT_EQ(cleaned.substr(cleaned.size() - 3), "…");
  EXPECT_EQ(cleaned.find('\n'), std::string::npos);
}

// A piece as the request code would return it when word times were read. The default of 10,000 ms
// is longer than the words used here, so a test can tell times taken from words from times taken
// from the piece.
ChunkPiece words_piece(std::string text, std::vector<WordStamp> words, int64_t ms = 10000) {
  ChunkPiece p;
  p.outcome = ChunkPiece::Outcome::Words;
  p.text = std::move(text);
  p.words = std::move(words);
  p.duration_ms = ms;
  return p;
}

// The surfaces joined in order must spell the text. A sentence runs from the start of its first
// word to the end of its last: the second one starts at 700, not at 600 where the first ended, and
// ends at 1900 rather than at the piece's 10,000 ms.
TEST(ChunkSentencesTest, WordTimesCutTheTextAtSentenceEnds) {
  auto r = sentences_from_chunk(
      {words_piece("你好。今天天气不错！",
                   {{0.0, 0.6, "你好。"}, {0.7, 1.0, "今天"}, {1.0, 1.3, "天气"}, {1.3, 1.9, "不错！"}})},
      true);
  ASSERT_EQ(r.sentences.size(), 2u);
  EXPECT_EQ(r.sentences[0].text, "你好。");
  EXPECT_EQ(r.sentences[0].start_ms, 0);
  EXPECT_EQ(r.sentences[0].end_ms, 600);
  EXPECT_EQ(r.sentences[1].text, "今天天气不错！");
  EXPECT_EQ(r.sentences[1].start_ms, 700);
  EXPECT_EQ(r.sentences[1].end_ms, 1900);
  EXPECT_TRUE(r.used_words);
  EXPECT_FALSE(r.degraded);

  // A closing quotation mark after the end still ends the sentence.
  auto q = sentences_from_chunk({words_piece("他说好。”然后", {{0, 1, "他说好。”"}, {1, 2, "然后"}})}, true);
  // The mark sits in the same word as the full stop, so the cut falls after the whole word. The
  // rest has no end mark and still becomes a sentence when the words run out.
  ASSERT_EQ(q.sentences.size(), 2u);
  EXPECT_EQ(q.sentences[0].text, "他说好。”");

  // 130 one-character words: closed after 120.
  std::string text;
  std::vector<WordStamp> many;
  // The text has no sentence end anywhere, so only the length limit can cut it. Word i covers the
  // tenth of a second from i * 0.1.
  for (int i = 0; i < 130; ++i) text += "字", many.push_back({i * 0.1, i * 0.1 + 0.1, "字"});
  auto l = sentences_from_chunk({words_piece(text, many)}, true);
  ASSERT_EQ(l.sentences.size(), 2u);
  EXPECT_EQ(l.sentences[1].text.size(), 30u);  // ten characters of three bytes

  // English words spaced in the text (the recogniser's own output).
  auto e = sentences_from_chunk({words_piece("he was not an ill disposed young man", {{0.2, 0.3, "he"},
                                                                                      {0.3, 0.5, "was"},
                                                                                      {0.5, 1.0, "not"},
                                                                                      {1.1, 1.2, "an"},
                                                                                      {1.2, 1.5, "ill"},
                                                                                      {1.5, 2.0, "disposed"},
                                                                                      {2.0, 2.3, "young"},
                                                                                      {2.3, 2.7, "man"}})},
                                true);
  // The surfaces carry no spaces while the text does, so the comparison has to allow for them and
  // the sentence must keep the text's own spacing. Without an end mark all eight words form one
  // sentence, from 0.2 s to 2.7 s.
  ASSERT_EQ(e.sentences.size(), 1u);
  EXPECT_EQ(e.sentences[0].text, "he was not an ill disposed young man");
  EXPECT_EQ(e.sentences[0].start_ms, 200);
  EXPECT_EQ(e.sentences[0].end_ms, 2700);
}

// In the fallback a piece becomes one sentence over its full duration, here 0 to 10,000 ms. The
// first case has perfectly good words and two sentence ends, yet stays whole and is not degraded,
// because word times were not asked for. The others asked for them, so losing them must be
// reported with a reason.
TEST(ChunkSentencesTest, UnusableWordTimesFallBackToOneSentenceAPiece) {
  struct Case {
    std::string what;
    ChunkPiece piece;
    bool word_stamps;
    bool degraded;
    std::string reason_part;
  } cases[] = {
      {"not asked", words_piece("好。好。", {{0, 1, "好。"}, {1, 2, "好。"}}), false, false, ""},
      {"surfaces changed", words_piece("简体", {{0, 1, "簡體"}}), true, true, "对不上"},
      {"a surface missing", words_piece("简体", {{0, 1, std::nullopt}}), true, true, "缺 surface"},
      {"an empty list", words_piece("简体", {}), true, true, "对齐结果为空"},
  };
  for (const auto& c : cases) {
    auto r = sentences_from_chunk({c.piece}, c.word_stamps);
    ASSERT_EQ(r.sentences.size(), 1u) << c.what;
    EXPECT_EQ(r.sentences[0].start_ms, 0) << c.what;
    EXPECT_EQ(r.sentences[0].end_ms, 10000) << c.what;
    EXPECT_EQ(r.degraded, c.degraded) << c.what;
    EXPECT_FALSE(r.used_words) << c.what;
    // A reason is expected only with degradation; the case that did not ask has none to look for.
    if (c.degraded) {
      EXPECT_NE(r.degrade_reason.value_or("").find(c.reason_part), std::string::npos) << c.what;
    }
  }
  // Silence is no degradation; two pieces follow each other on the clock.
  ChunkPiece silent;
  // The default outcome is NoWords and the text is empty, which is what silence looks like. It
  // yields no sentence but still moves the clock on by its 100 s.
  silent.duration_ms = 100000;
  // The copy keeps the outcome NoWords and the 100 s but has text, so this piece is the one that
  // sets `degraded` below, and its sentence spans 100,000 to 200,000 ms.
  ChunkPiece spoken = silent;
  spoken.text = "后半";
  auto r = sentences_from_chunk({silent, spoken}, true);
  ASSERT_EQ(r.sentences.size(), 1u);
  EXPECT_EQ(r.sentences[0].start_ms, 100000);
  EXPECT_EQ(r.sentences[0].end_ms, 200000);
  EXPECT_TRUE(r.degraded);
}

// Chunk 1 is passed before chunk 0 on purpose, since chunks can finish in any order. An index adds
// 200,000 ms each, so 5,000 ms in chunk 1 becomes 205,000. The gap of 700 ms between the first two
// sentences is short enough to merge them; the 2,000 ms gap before the third is not.
TEST(TranscriptBuild, ChunksAreOrderedPutOnOneClockAndMerged) {
  auto t = transcript_build(
      "talk", {{1, {{"后", 5000, 6000}}}, {0, {{"你好", 0, 800}, {"世界", 1500, 2400}, {"远", 4400, 5000}}}},
      {}, "local", false);
  ASSERT_EQ(t.segments.size(), 3u);
  EXPECT_EQ(t.segments[0].text, "你好世界");
  EXPECT_EQ(t.segments[0].end_ms, 2400);
  EXPECT_EQ(t.segments[1].text, "远");  // 2,000 ms apart
  EXPECT_EQ(t.segments[2].start_ms, 205000);
  // 205,000 ms is 3 minutes 25 seconds, the form the markdown uses for the start of a segment.
  EXPECT_NE(t.markdown.find("[03:25] 后"), std::string::npos) << t.markdown;
  EXPECT_NE(t.markdown.find("engine: \"local\""), std::string::npos) << t.markdown;
  // The same 700 ms gap as above, but `keep_sentences` holds the two apart.
  auto kept = transcript_build("talk", {{0, {{"你好", 0, 800}, {"世界", 1500, 2400}}}}, {}, "local", true);
  EXPECT_EQ(kept.segments.size(), 2u);
  // The talk preset puts a space between Chinese and Latin letters; 6 leaves the text as it is.
  auto tidied = transcript_build("talk", {{0, {{"用varo转写", 0, 800}}}}, {}, "local", true, 4);
  EXPECT_EQ(tidied.segments.at(0).text, "用 varo 转写");
  auto untouched = transcript_build("talk", {{0, {{"用varo转写", 0, 800}}}}, {}, "local", true, 6);
  EXPECT_EQ(untouched.segments.at(0).text, "用varo转写");
  // Speakers by the greatest overlap, numbered in order of appearance.
  auto s = transcript_build("talk", {{0, {{"a", 0, 2000}, {"b", 5000, 6000}, {"c", 8000, 9000}}}},
                            {{0, 2.5, 7}, {4.5, 6.5, 3}, {7.5, 10, 7}}, "local", true);
  // The engine's numbers 7, 3, 7 come out as 0, 1, 0. Sentence "b" at 5 to 6 s lies wholly inside
  // the turn from 4.5 to 6.5 s, so it takes that turn's speaker.
  ASSERT_EQ(s.segments.size(), 3u);
  EXPECT_EQ(s.segments[0].speaker, 0);
  EXPECT_EQ(s.segments[1].speaker, 1);
  EXPECT_EQ(s.segments[2].speaker, 0);
}

// Options left at their defaults are not written, so plain settings give "[]". The pairs come in a
// fixed order, not in the order of assignment: `punctuate` is set first here and still stands
// last. A stable text matters because it is hashed into the folder name, and another order would
// lose the stored chunks.
TEST(ResumeFolder, TheNameFollowsContentAndOptions) {
  LocalAsrFields f;
  EXPECT_EQ(resume_options_text(f), "[]");
  f.punctuate = true;
  EXPECT_EQ(resume_options_text(f), R"([["punctuate","true"]])");
  f.context = "甲，乙";
  f.timestamps = true;
  EXPECT_EQ(resume_options_text(f), R"([["context","甲，乙"],["timestamps","word"],["punctuate","true"]])");
  const std::string digest(64, 'a');
  const auto a = resume_folder_path("/r", "[]", digest);
  EXPECT_EQ(a.parent_path(), fs::path("/r"));
  // The name is a SHA-256 in hex, 64 characters whatever the length of the options text.
  EXPECT_EQ(a.filename().string().size(), 64u);
  // A change in either the options or the content has to lead to another folder, or chunks
  // transcribed under other settings would be reused.
  EXPECT_NE(a, resume_folder_path("/r", R"([["punctuate","true"]])", digest));
  EXPECT_NE(a, resume_folder_path("/r", "[]", std::string(64, 'b')));
}

TEST(ResumeFolder, RecordsRoundTripAndBrokenEntriesAreReplaced) {
  platform::TempDir dir;
  const fs::path folder = dir.path() / "f";
  SegRecord r{"m1", {{"你好", 0, 800}}, true, false, std::nullopt};
  // The folder does not exist yet; storing the first chunk has to create it.
  resume_store(folder, 0, r);
  fs::create_directories(folder / "1-1");
  // A body that is not JSON, as a damaged entry would have.
  platform::write_replace(folder / "1-1" / "body.md", "{broken");
  // The body stored here is valid, but an entry's name must repeat one index, as in "0-0". This
  // one is therefore left out of the load.
  fs::create_directories(folder / "3-5");
  platform::write_replace(folder / "3-5" / "body.md", seg_record_json(r));
  auto loaded = resume_load(folder);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.at(0).model, "m1");
  EXPECT_EQ(loaded.at(0).stamps.at(0).text, "你好");
  EXPECT_TRUE(loaded.at(0).used_words);
  // Writes over the broken entry "1-1". The record has no sentences and carries a degrade reason,
  // so the round trip also covers an empty list and the optional text.
  resume_store(folder, 1, SegRecord{"m1", {}, false, true, "理由"});
  loaded = resume_load(folder);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded.at(1).degrade_reason, "理由");
  // Model and stamps alone do not make a record. An incomplete one reads as absent, and its chunk
  // then counts as missing.
  EXPECT_FALSE(seg_record_parse(R"({"model":"m","stamps":[]})"));
}

// A canonical WAV of `seconds` of a quiet tone.
fs::path tone_wav(const fs::path& dir, double seconds) {
  // 16,000 samples a second of two bytes each: 250 seconds give 8,000,000 bytes of PCM.
  const size_t n = static_cast<size_t>(seconds * 16000);
  std::string pcm(n * 2, '\0');
  // Only the low byte of a sample is set, to 0 through 6, which makes the signal very quiet but
  // not digital silence.
  for (size_t i = 0; i < n; ++i) pcm[2 * i] = static_cast<char>(i % 7);
  const auto header = wav_header_write(static_cast<uint32_t>(pcm.size()));
  const fs::path p = dir / "talk.wav";
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), header.size());
  out << pcm;
  return p;
}

// A service whose answers a test scripts per request; counts what it was sent.
struct FakeService {
  // Guards `n` and serializes the calls of `reply`, since two chunks may be in flight at once.
  std::mutex mu;
  // Must be set before the first chunk is sent, because calling an empty std::function throws.
  std::function<StubResponse(size_t n, size_t bytes)> reply;
  std::atomic<uint32_t> lanes{1};
  size_t n = 0;
  // Declared last so that the members its handler uses exist before it starts and outlive it on
  // destruction. The handler holds `this`, so the object has to stay where it was built.
  HttpStub stub{[this](const StubRequest& r) {
    // Answered before the counter is touched, so a question about lanes does not shift the numbers
    // a scripted reply depends on.
    if (r.target == "/api/asr-lanes")
      return StubResponse::json(R"({"success":true,"data":{"lanes":)" + std::to_string(lanes.load()) + "}}");
    std::lock_guard g(mu);
    return reply(n++, wav_bytes_of(r));
  }};
  // PCM sizes of the transcription requests in the order the stub recorded them, with the lane
  // questions left out.
  std::vector<size_t> sent() const {
    std::vector<size_t> out;
    for (const auto& r : stub.requests())
      if (r.target == "/api/transcribe-local") out.push_back(wav_bytes_of(r));
    return out;
  }
};

TEST(LocalRun, ChunksOf200SecondsAreJoinedAndAFailedOneIsResumed) {
  platform::TempDir dir;
  const fs::path wav = tone_wav(dir.path(), 401);  // three chunks, the last of one second
  FakeService svc;
  // One lane: the requests come one by one, the second (chunk 2) refused once.
  svc.reply = [&](size_t n, size_t bytes) {
    // Requests are numbered from 0, so 1 is the second chunk. A 400 with this code is not retried,
    // and the chunk uses up exactly one request.
    if (n == 1) return StubResponse::json(refusal("BAD", "不要"), 400);
    return StubResponse::json(answer(bytes == 32000 ? "第三段。" : "一段话。"));
  };
  platform::FakeClock clock;
  std::vector<AsrRunEvent> events;
  LocalRunInputs in;
  in.path = wav;
  // The trailing slash is deliberate: the service address must work with or without it, and sent()
  // counts only targets that are exactly "/api/transcribe-local".
  in.base = svc.stub.base_url() + "/";
  in.resume_root = dir.path() / "resume";
  in.clock = &clock;
  in.sink = [&](const AsrRunEvent& e) { events.push_back(e); };
  auto t = transcribe_local(in);
  // One failed chunk does not end the run. The last chunk still goes out: 401 s are 12,832,000
  // bytes, twice 6,400,000 plus 32,000.
  EXPECT_EQ(svc.sent(), (std::vector<size_t>{6400000, 6400000, 32000}));
  // The failed chunk leaves a gap and does not pull the later text forward: the third chunk starts
  // at 2 * 200,000 = 400,000 ms.
  ASSERT_EQ(t.segments.size(), 2u) << t.markdown;
  EXPECT_EQ(t.segments[1].start_ms, 400000);
  bool failed_told = false;
  for (const auto& e : events)
    failed_told = failed_told || (e.kind == AsrRunEvent::Kind::ChunksFailed && e.done == 1);
  EXPECT_TRUE(failed_told);
  // One recording with one set of options has one folder under the root, so the first entry is the
  // right one. It holds the two chunks that succeeded.
  EXPECT_EQ(resume_load(*fs::directory_iterator(*in.resume_root)).size(), 2u);

  // The rerun sends only the missing chunk.
  events.clear();
  // Content and options are unchanged, so the run finds the same folder. The request counter goes
  // on from 3, so the scripted refusal does not come again.
  auto again = transcribe_local(in);
  EXPECT_EQ(svc.sent(), (std::vector<size_t>{6400000, 6400000, 32000, 6400000}));
  ASSERT_EQ(again.segments.size(), 3u) << again.markdown;
  bool resumed = false;
  for (const auto& e : events) resumed = resumed || (e.kind == AsrRunEvent::Kind::Resumed && e.done == 2);
  EXPECT_TRUE(resumed);
  // Complete: the resume folder is gone.
  EXPECT_TRUE(fs::is_empty(*in.resume_root));
}

// A chunk still refused as busy after its retries counts as one; the second such chunk in a row
// ends the run, and the third is not sent. The error keeps EngineBusy in its chain, so a caller
// can tell this end from other failures.
TEST(LocalRun, TwoBusyChunksInARowStopTheRun) {
  platform::TempDir dir;
  const fs::path wav = tone_wav(dir.path(), 401);
  FakeService svc;
  svc.reply = [&](size_t, size_t) { return StubResponse::json(refusal("ENGINE_BUSY", "忙"), 503); };
  platform::FakeClock clock;
  LocalRunInputs in;
  in.path = wav;
  in.base = svc.stub.base_url();
  in.clock = &clock;
  // The space makes the quoting visible: the suggested command must put this argument in quotes to
  // be usable as it stands.
  in.rerun_arg = "my talk.wav";
  try {
    transcribe_local(in);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "本地引擎一直在忙别的，已停下这一篇。等它空出来再跑一次：`varo \"my talk.wav\"`");
    EXPECT_TRUE(e.find<EngineBusy>());
  }
  EXPECT_EQ(svc.sent().size(), 6u);  // three attempts of each of the first two chunks
}

// A reply without speech is a success of the request but yields no sentence. When that holds for
// the whole recording, the run ends in NoSpeech instead of an empty transcript.
TEST(LocalRun, SilenceEndsInNoSpeechAndNothingDecodableIsSaid) {
  platform::TempDir dir;
  const fs::path wav = tone_wav(dir.path(), 3);
  FakeService svc;
  svc.reply = [&](size_t, size_t) {
    return StubResponse::json(answer("", "m1", R"({"status":"no_output"})"));
  };
  LocalRunInputs in;
  in.path = wav;
  in.base = svc.stub.base_url();
  try {
    transcribe_local(in);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(e.find<NoSpeech>());
    EXPECT_EQ(e.message(), "无语音：这段录音里没有听到人声，没有写出文稿。");
  }
  const fs::path empty = dir.path() / "empty.wav";
  // A file of zero bytes has nothing to decode. The count of 1 below shows that the run fails
  // before it sends a chunk.
  platform::write_replace(empty, "");
  in.path = empty;
  EXPECT_THROW(transcribe_local(in), Error);
  EXPECT_EQ(svc.sent().size(), 1u);

  // Hot words of exactly 8,192 bytes pass; one more byte stops the run.
  in.path = wav;
  // A single word needs no separator, so its length is exactly the joined length that
  // kHotwordJoinLimit bounds. The service still hears nothing, and reaching NoSpeech proves that
  // the length was accepted.
  in.options.hotwords = {std::string(8192, 'a')};
  try {
    transcribe_local(in);
  } catch (const Error& e) {
    EXPECT_TRUE(e.find<NoSpeech>()) << e.message();
  }
  in.options.hotwords = {std::string(8193, 'a')};
  try {
    transcribe_local(in);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("`--hotwords` 的词表过长（1 个词约 8193 字节，上限 8192 字节）"),
              std::string::npos);
  }
}

// 601 s make three full chunks and one of a second. The service offers 8 lanes, of which a run
// uses two at most. With two requests in flight their order of arrival is not fixed, so only the
// counts are compared.
TEST(LocalRun, TwoLanesKeepTwoChunksInFlight) {
  platform::TempDir dir;
  const fs::path wav = tone_wav(dir.path(), 601);
  FakeService svc;
  svc.lanes = 8;
  svc.reply = [&](size_t, size_t) { return StubResponse::json(answer("话。")); };
  LocalRunInputs in;
  in.path = wav;
  in.base = svc.stub.base_url();
  auto t = transcribe_local(in);
  EXPECT_EQ(svc.sent().size(), 4u);
  EXPECT_EQ(t.segments.size(), 4u);
  // The lane question was asked while one chunk ran.
  EXPECT_FALSE(svc.stub.requests_of("GET", "/api/asr-lanes").empty());
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// Speakers are numbered in the order their labels first appear, so B, A, B become 0, 1, 0 whatever
// the names sort like. The undiarized range from 5 to 5 is empty and only counted as dropped,
// while 6 to 7 is kept. A degraded reason is an error even in a reply marked as a success, since
// it comes without turns.
TEST(LocalDiarize, TheEnginesSpeakersBecomeTurns) {
  struct Case {
    std::string what;
    StubResponse reply;
    std::string error;  // part of the message; empty: success
  } cases[] = {
      {"labels in order",
       StubResponse::json(
           R"({"success":true,"data":{"speaker_segments":[{"start":0,"end":1,"speaker":"B"},{"start":1,"end":2,"speaker":"A"},{"start":2,"end":3,"speaker":"B"}],"undiarized":[{"start":5,"end":5},{"start":6,"end":7}],"diarize_options":{"speakers":3}}})"),
       ""},
      {"degraded", StubResponse::json(R"({"success":true,"data":{"degraded_reason":"没装好"}})"),
       "本机说话人分离未能完成：没装好"},
      {"unsupported",
       StubResponse::json(R"({"success":false,"error":{"code":"DIARIZE_UNSUPPORTED","message":"不带"}})",
                          400),
       "本机说话人分离失败（400 Bad Request）：不带\n  这个语音模型不带说话人分离档"},
      {"engine fault", StubResponse::json(R"({"error":{"code":"X","message":"坏"}})", 500),
       "本机说话人分离失败（500 Internal Server Error）：坏"},
  };
  for (const auto& c : cases) {
    HttpStub stub([&](const StubRequest&) { return c.reply; });
    try {
      const auto d = diarize_local(stub.base_url(), std::string(64, '\0'), "m", 2u);
      EXPECT_TRUE(c.error.empty()) << c.what;
      ASSERT_EQ(d.turns.size(), 3u);
      EXPECT_EQ(d.turns[0].speaker, 0u);
      EXPECT_EQ(d.turns[1].speaker, 1u);
      EXPECT_EQ(d.turns[2].speaker, 0u);
      EXPECT_EQ(d.undiarized.size(), 1u);
      EXPECT_EQ(d.undiarized_dropped, 1u);
      EXPECT_TRUE(d.speakers_mismatch);  // asked for 2, the engine worked with 3
    } catch (const Error& e) {
      EXPECT_FALSE(c.error.empty()) << c.what << ": " << e.message();
      EXPECT_NE(e.message().find(c.error), std::string::npos) << c.what << ": " << e.message();
    }
    const auto sent = stub.requests();
    // One request in each case, the 500 included: separation is not retried, unlike a chunk.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/diarize-local");
    EXPECT_NE(sent[0].body.find("filename=\"audio.wav\""), std::string::npos);
    EXPECT_NE(sent[0].body.find("name=\"speakers\""), std::string::npos);
  }
  // Exactly three hours pass. A fraction over them is refused and not rounded down to 10,800.
  EXPECT_EQ(diarize_length_check(10800.0), 10800u);
  EXPECT_THROW(diarize_length_check(10800.4), Error);
}

TEST(LocalRun, SpeakersSeparatedFirstLabelTheTranscript) {
  platform::TempDir dir;
  const fs::path wav = tone_wav(dir.path(), 10);
  HttpStub svc([](const StubRequest& r) {
    if (r.target == "/api/diarize-local")
      return StubResponse::json(
          R"({"success":true,"data":{"speaker_segments":[{"start":0,"end":4,"speaker":"S1"},{"start":4,"end":10,"speaker":"S2"}]}})");
    return StubResponse::json(answer("hello there. how are you", "m1",
                                     R"({"words":[[0.5,1.0,"hello"],[1.0,2.0,"there."],[5.0,6.0,"how"],)"
                                     R"([6.0,7.0,"are"],[7.0,8.0,"you"]]})"));
  });
  std::vector<AsrRunEvent::Kind> kinds;
  LocalRunInputs in;
  in.path = wav;
  in.base = svc.base_url();
  in.speaker_step = true;
  // Two speakers are asked for and two are found, but the reply has no "diarize_options", so
  // nothing confirms that the request was honoured.
  in.options.speakers = 2;
  in.options.word_stamps = true;
  in.resume_root = dir.path() / "resume";
  in.sink = [&](const AsrRunEvent& e) { kinds.push_back(e.kind); };
  auto t = transcribe_local(in);
  // The full stop after "there." ends a sentence at 2.0 s, inside S1's turn of 0 to 4 s. The rest
  // runs from 5.0 to 8.0 s, inside S2's, so the segments get speakers 0 and 1.
  ASSERT_EQ(t.segments.size(), 2u) << t.markdown;
  EXPECT_EQ(t.segments[0].speaker, 0);
  EXPECT_EQ(t.segments[1].speaker, 1);
  EXPECT_NE(t.markdown.find("**说话人0**"), std::string::npos) << t.markdown;
  EXPECT_NE(t.markdown.find("**说话人**：2 人"), std::string::npos) << t.markdown;
  // The count the engine worked with was not reported: the step counts as incomplete and the
  // resume folder stays.
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), AsrRunEvent::Kind::SpeakerCountIgnored), kinds.end());
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), AsrRunEvent::Kind::ResumeKept), kinds.end());
  EXPECT_FALSE(fs::is_empty(*in.resume_root));
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// A resume folder made with model A, an engine now on model B: the last chunk
// (sent even when all are stored) shows the change, the folder is emptied and
// the rest is transcribed again; the chunk that showed it is not sent twice.
TEST(LocalRun, AModelChangeDiscardsTheStoredChunks) {
  platform::TempDir dir;
  // 200 s are 6,400,000 bytes and 50 s are 1,600,000, so the size tells which chunk was sent.
  const fs::path wav = tone_wav(dir.path(), 250);  // two chunks: 200 s and 50 s
  std::string model = "A";
  std::vector<size_t> sent;
  std::mutex mu;
  HttpStub svc([&](const StubRequest& r) {
    if (r.target == "/api/diarize-local") return StubResponse::json(refusal("X", "分不了"), 500);
    if (r.target == "/api/asr-lanes") return StubResponse::json(R"({"success":true,"data":{"lanes":1}})");
    std::lock_guard g(mu);
    sent.push_back(wav_bytes_of(r));
    // The model name is read when the reply is built, so changing the variable between the runs
    // acts like a restart of the engine on another model.
    return StubResponse::json(answer("话。", model));
  });
  std::vector<AsrRunEvent::Kind> kinds;
  LocalRunInputs in;
  in.path = wav;
  in.base = svc.base_url();
  in.speaker_step = true;  // fails, so the first run keeps its folder
  in.resume_root = dir.path() / "resume";
  in.sink = [&](const AsrRunEvent& e) { kinds.push_back(e.kind); };
  transcribe_local(in);
  EXPECT_EQ(sent, (std::vector<size_t>{6400000, 1600000}));
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), AsrRunEvent::Kind::ResumeKept), kinds.end());

  model = "B";
  // Cleared so that the checks below see the second run alone.
  sent.clear();
  kinds.clear();
  auto t = transcribe_local(in);
  // The last chunk goes first as the probe. Its answer names model B where the folder holds A, so
  // the other chunk is sent again while the probe's own answer is kept.
  EXPECT_EQ(sent, (std::vector<size_t>{1600000, 6400000}));
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), AsrRunEvent::Kind::ResumeDiscarded), kinds.end());
  EXPECT_EQ(t.segments.size(), 2u);
  // Separation fails in the second run too, which is why the folder is still there to look into.
  // Both records must name B, since a mix would join texts from two models.
  const auto stored = resume_load(*fs::directory_iterator(*in.resume_root));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.at(0).model, "B");
  EXPECT_EQ(stored.at(1).model, "B");
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// A request the engine never answers ends as soon as the run gives up on it.
TEST(LocalChunkRequest, ACancelEndsARequestInFlight) {
  std::mutex mu;
  std::condition_variable cv;
  // Two signals over one condition variable: `arrived` goes from the handler to the stopper, and
  // `release` from the test to the handler.
  bool arrived = false, release = false;
  HttpStub hung([&](const StubRequest&) {
    std::unique_lock lk(mu);
    arrived = true;
    cv.notify_all();
    // Waiting gives up the mutex, without which the stopper could not see `arrived`. The reply
    // stays held back until the test has its result, so only the cancel can end the call.
    cv.wait(lk, [&] { return release; });
    return StubResponse::json(answer("late"));
  });
  std::atomic<bool> cancel{false};
  // The flag is set only after the request has reached the server. Set earlier, it could stop the
  // call before anything was sent, and the case of a request in flight would go untested.
  std::thread stopper([&] {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return arrived; });
    cancel = true;
  });
  platform::FakeClock clock;
  try {
    transcribe_chunk_local(hung.base_url() + "/api/transcribe-local", std::string(64, '\0'), {}, 2, 0, {},
                           clock, &cancel);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "本地转写已停下");
  }
  // The thread uses locals by reference, so it has to end before they go out of scope.
  stopper.join();
  {
    std::lock_guard lk(mu);
    // The handler is still waiting at this point. It has to be let go before the stub is
    // destroyed, and the flag is set under the mutex so that the wake-up is not missed.
    release = true;
  }
  cv.notify_all();
  // Two retries were allowed, yet a cancelled request is neither sent again nor followed by a
  // wait.
  EXPECT_EQ(hung.requests().size(), 1u);
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// A snapshot needs both the ability "diarize" and a progress object; otherwise there is none.
// Members are judged one by one, so a negative number or a string drops only itself. Fractions of
// a second are rounded to the nearest whole: 59.5 gives 60 and 600.4 gives 600.
TEST(LocalDiarize, TheEnginesProgressIsReadOnlyWhileItSeparates) {
  struct Case {
    const char* what;
    std::string body;
    std::optional<SeparationSnapshot> want;
  };
  const Case cases[] = {
      {"separating with every member",
       R"({"success":true,"data":{"ability":"diarize","progress":{"done":3,"total":8,"audio_done_s":59.5,"audio_total_s":600.4,"stage_eta_s":12}}})",
       SeparationSnapshot{3, 8, 60, 600, 12}},
      {"a negative or textual member is left out",
       R"({"success":true,"data":{"ability":"diarize","progress":{"done":-1,"total":"8","audio_done_s":2}}})",
       SeparationSnapshot{std::nullopt, std::nullopt, 2, std::nullopt, std::nullopt}},
      {"busy hearing speech", R"({"success":true,"data":{"ability":"asr","progress":{"done":1}}})",
       std::nullopt},
      {"separating without detail", R"({"success":true,"data":{"ability":"diarize","progress":null}})",
       std::nullopt},
      {"idle", R"({"success":true,"data":{"ability":null,"progress":null}})", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(separation_snapshot_of(c.body), c.want) << c.what;
}

// While the engine separates, the run asks it how far it is and reports
// what it hears; the engine here answers the separation only once the run
// has reported a poll, so the report is seen without depending on timing.
TEST(LocalRun, ASeparationInProgressReportsTheEnginesProgress) {
  platform::TempDir dir;
  const fs::path wav = tone_wav(dir.path(), 10);
  std::mutex mu;
  std::condition_variable told;
  // Written by the sink and awaited by the stub's handler, both under `mu`.
  bool progress_told = false;
  HttpStub svc([&](const StubRequest& r) {
    if (r.target == "/api/engine-progress") {
      return StubResponse::json(
          R"({"success":true,"data":{"ability":"diarize","progress":{"audio_done_s":4,"audio_total_s":10}}})");
    }
    if (r.target == "/api/diarize-local") {
      std::unique_lock lock(mu);
      // The limit of 20 s keeps a run that does not report from hanging the test; the check for a
      // progress event then fails instead.
      told.wait_for(lock, std::chrono::seconds(20), [&] { return progress_told; });
      return StubResponse::json(
          R"({"success":true,"data":{"speaker_segments":[{"start":0,"end":10,"speaker":"A"}]}})");
    }
    return StubResponse::json(
        answer("hello there.", "m1", R"({"words":[[0.5,1.0,"hello"],[1.0,2.0,"there."]]})"));
  });
  std::vector<AsrRunEvent> events;
  // Separate from `mu`, and released in the sink before `mu` is taken, so the two locks are not
  // held together.
  std::mutex events_mu;
  LocalRunInputs in;
  in.path = wav;
  in.base = svc.base_url();
  in.speaker_step = true;
  in.options.word_stamps = true;
  // The default of five seconds would make the test wait that long for its first poll.
  in.separation_poll = std::chrono::milliseconds(10);
  in.sink = [&](const AsrRunEvent& e) {
    {
      std::lock_guard g(events_mu);
      events.push_back(e);
    }
    // The first progress event lets the handler above answer the separation, and that fixes the
    // order checked below: started, progress, speakers found.
    if (e.kind == AsrRunEvent::Kind::EngineProgress) {
      std::lock_guard g(mu);
      progress_told = true;
      told.notify_all();
    }
  };
  auto t = transcribe_local(in);
  EXPECT_EQ(t.segments.size(), 1u) << t.markdown;
  EXPECT_EQ(t.markdown.find("**说话人"), std::string::npos) << t.markdown;  // one speaker: no labels
  auto progress = std::find_if(events.begin(), events.end(),
                               [](const auto& e) { return e.kind == AsrRunEvent::Kind::EngineProgress; });
  ASSERT_NE(progress, events.end());
  // Only the two members the engine gave are set; the others stay absent and do not become zero.
  EXPECT_EQ(progress->snapshot, (SeparationSnapshot{std::nullopt, std::nullopt, 4, 10, std::nullopt}));
  auto started = std::find_if(events.begin(), events.end(),
                              [](const auto& e) { return e.kind == AsrRunEvent::Kind::DiarizeStarted; });
  auto found = std::find_if(events.begin(), events.end(),
                            [](const auto& e) { return e.kind == AsrRunEvent::Kind::SpeakersFound; });
  ASSERT_NE(found, events.end());
  EXPECT_EQ(found->done, 1u);
  // The run has returned and `events` no longer changes, so the iterators can be compared as
  // positions in time.
  EXPECT_LT(started, progress);
  EXPECT_LT(progress, found);
  // Nothing after the separation asks the engine how far it is.
  for (auto it = found; it != events.end(); ++it) EXPECT_NE(it->kind, AsrRunEvent::Kind::EngineProgress);

  // Without a sink nobody is told, and the engine is not asked.
  HttpStub quiet([](const StubRequest& r) {
    if (r.target == "/api/diarize-local")
      return StubResponse::json(R"({"success":true,"data":{"speaker_segments":[]}})");
    return StubResponse::json(answer("hello there."));
  });
  // A copy of the same inputs, short poll interval included, so the missing sink is what keeps the
  // engine from being asked.
  LocalRunInputs silent = in;
  silent.base = quiet.base_url();
  silent.sink = nullptr;
  silent.resume_root = std::nullopt;
  transcribe_local(silent);
  EXPECT_TRUE(quiet.requests_of("GET", "/api/engine-progress").empty());
}

}  // namespace
}  // namespace varo
