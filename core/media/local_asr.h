// Local transcription: one recording decoded to canonical PCM in a temporary
// file, cut into 200-second chunks that go to the local engine service one or
// two at a time, every finished chunk kept in a resume folder so a rerun
// sends only what is missing, and the chunks joined into the transcript.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/kinds.h"
#include "core/error/work_kinds.h"  // NoSpeech: nothing was heard in the whole recording
#include "core/media/transcript.h"

namespace platform {
class Clock;
}

namespace varo {

inline constexpr uint64_t kLocalChunkBytes = 6400000;  // 200 s of canonical PCM
inline constexpr uint64_t kHotwordJoinLimit = 8192;

struct AsrOptions {
  std::vector<std::string> hotwords;
  std::optional<std::string> language;
  std::optional<std::string> model;
  std::optional<uint32_t> speakers;
  bool word_stamps = false;
  bool punctuate = false;
};

// What every chunk request carries.
struct LocalAsrFields {
  std::optional<std::string> context;  // the hot words joined with "，"
  std::optional<std::string> language;
  std::optional<std::string> model;
  bool timestamps = false;
  bool punctuate = false;
};
LocalAsrFields local_request_options(const AsrOptions& o);

// A reason text from the engine on one line: invisible and control
// characters blanked, white space folded, at most 200 characters.
std::string engine_reason_text(std::string_view text);

struct WordStamp {
  double start = 0, end = 0;  // seconds
  std::optional<std::string> surface;
};

// One transcribed piece of a chunk (a chunk the engine found too long comes
// back as the pieces of its halves).
struct ChunkPiece {
  enum class Outcome { Words, WordsUnusable, NoWords };
  Outcome outcome = Outcome::NoWords;
  std::vector<WordStamp> words;
  std::string note;  // WordsUnusable: why
  std::string text;
  std::optional<std::string> model;
  int64_t duration_ms = 0;
};

enum class RetryNotice { Retrying, Busy, Clear };
using RetryObserver = std::function<void(RetryNotice, uint32_t attempt)>;

// One chunk to "{service}/api/transcribe-local" as "chunk.wav": up to
// `retries` more attempts after a busy engine, a lost connection or a quick
// 5xx (waits of 1, 2, 4 … s on `clock`); a chunk the engine finds too long
// is halved, at most twice. Throws varo::Error (EngineBusy, EngineFault,
// LocalEngineUnreachable in the chain).
// Setting `cancel` ends a request in flight at once (the run that gives up on it).
std::vector<ChunkPiece> transcribe_chunk_local(const std::string& url, std::string_view pcm,
                                               const LocalAsrFields& fields, uint32_t retries, uint32_t depth,
                                               const RetryObserver& observer, platform::Clock& clock,
                                               const std::atomic<bool>* cancel = nullptr);

struct ChunkSentences {
  std::vector<TimedText> sentences;
  bool used_words = false;
  bool degraded = false;
  std::optional<std::string> degrade_reason;
};
// The chunk's timed sentences: cut at sentence ends by the word times when
// they were asked for and spell the text, else one sentence a piece.
ChunkSentences sentences_from_chunk(const std::vector<ChunkPiece>& pieces, bool word_stamps);

// One chunk's sentences (times relative to the chunk) with its index.
struct LocalChunkResult {
  uint64_t index = 0;
  std::vector<TimedText> sentences;
};
struct SpeakerTurn {
  double start = 0, end = 0;  // seconds
  uint32_t speaker = 0;
};
// Chunks ordered and put on one clock, speakers given by the turns they
// overlap most, short neighbours merged unless `keep_sentences`, each text
// tidied by the lint preset `lint_profile` (0 to 5; 6 leaves texts as they are).
Transcript transcript_build(const std::string& title, std::vector<LocalChunkResult> results,
                            const std::vector<SpeakerTurn>& turns, const std::string& engine,
                            bool keep_sentences, uint8_t lint_profile = 6);

// Speaker separation of the whole recording by the local engine service.
struct DiarizeOutcome {
  std::vector<SpeakerTurn> turns;
  std::vector<std::pair<double, double>> undiarized;  // kept ranges
  uint64_t undiarized_dropped = 0;
  bool undiarized_present = false;
  bool speakers_mismatch = false;
};
// POST "{base}/api/diarize-local" with the WAV of `pcm`; one attempt.
DiarizeOutcome diarize_local(const std::string& base, std::string_view pcm,
                             const std::optional<std::string>& model, std::optional<uint32_t> speakers);
// The whole seconds of audio local separation takes (at most three hours);
// longer audio fails with the user's message.
uint64_t diarize_length_check(double seconds);

// The resume folder of a file's content and the options: root / hex SHA-256.
std::filesystem::path resume_folder_path(const std::filesystem::path& root, const std::string& options_text,
                                         const std::string& content_digest_hex);
// The options as the compact JSON array of [name, value] pairs.
std::string resume_options_text(const LocalAsrFields& f);

struct SegRecord {
  std::string model;
  std::vector<TimedText> stamps;
  bool used_words = false;
  bool degraded = false;
  std::optional<std::string> degrade_reason;
};
std::string seg_record_json(const SegRecord& r);
std::optional<SegRecord> seg_record_parse(const std::string& json);
// The stored chunks of a folder by index; entries that do not read are left out.
std::map<uint64_t, SegRecord> resume_load(const std::filesystem::path& folder);
// Stores chunk `index` (entry "i-i"); a broken entry is replaced, an intact one kept.
void resume_store(const std::filesystem::path& folder, uint64_t index, const SegRecord& r);

// The engine's own account of a speaker separation in progress; each
// member only when the engine gave it.
struct SeparationSnapshot {
  std::optional<uint64_t> done, total, audio_done_s, audio_total_s, stage_eta_s;
  bool operator==(const SeparationSnapshot&) const = default;
};
// The snapshot in the body of "/api/engine-progress": present only while
// the engine is separating speakers and says how far it is.
std::optional<SeparationSnapshot> separation_snapshot_of(const std::string& body);

// What the run tells its caller as it goes.
struct AsrRunEvent {
  enum class Kind {
    DecodeStarted,
    Decoded,        // bytes, seconds (audio), elapsed
    ChunkStarted,   // index (1-based), total
    ChunkDone,      // index, total, elapsed_ms, cached
    ChunkFailed,    // index, total, text
    ChunksPlanned,  // total
    ChunkProgress,  // done, total
    EngineNotice,   // notice, attempt
    Finished,       // total, elapsed
    DiarizeStarted,
    SpeakersFound,        // done (speakers)
    SpeakerCountIgnored,  // done (the requested count)
    Undiarized,           // ranges (kept), index (dropped)
    EngineProgress,       // snapshot (while separating)
    DiarizeFailed,        // text
    ResumeKept,           // done (stored), total
    ChunksFailed,         // done (failed), total
    Resumed,              // done (reused), total
    ResumeDiscarded,      // total
    Stopped,              // text, done, total
    WordStampsDegraded,
  };
  AsrRunEvent(Kind k) : kind(k) {}
  Kind kind;
  uint64_t index = 0, done = 0, total = 0;
  uint64_t bytes = 0;
  double seconds = 0, elapsed = 0;
  uint64_t elapsed_ms = 0;
  bool cached = false;
  RetryNotice notice = RetryNotice::Clear;
  uint32_t attempt = 0;
  std::string text;
  std::vector<std::pair<double, double>> ranges;
  std::optional<SeparationSnapshot> snapshot;
};
using AsrRunSink = std::function<void(const AsrRunEvent&)>;

struct LocalRunInputs {
  std::filesystem::path path;
  std::optional<std::string> name;  // the title; the file name when absent
  std::string base;                 // the local engine service address
  AsrOptions options;
  uint8_t lint_profile = 4;  // the talk preset tidies the transcript's sentences
  bool speaker_step = false;
  std::optional<std::filesystem::path> resume_root;
  AsrRunSink sink;
  platform::Clock* clock = nullptr;  // waits between attempts; none: the real clock
  // The rerun hint's input as the user typed it; the path when empty.
  std::string rerun_arg;
  // How often the engine is asked how far a speaker separation has come.
  std::chrono::milliseconds separation_poll{5000};
};

// Throws varo::Error with the user's message.
Transcript transcribe_local(const LocalRunInputs& in);

}  // namespace varo
