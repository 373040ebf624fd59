/*
 * Turns the bytes of a WAV file into samples and the samples into English words with times, using
 * PocketSphinx. sphinx_transcribe borrows a decoder from a process-wide pool, splits the audio
 * with utterance_cuts, decodes the pieces in order and shifts their word times back onto the whole
 * recording. pause_punctuate is a separate step on the finished result. The pool is the only state
 * shared between calls, and its mutex guards both the folder name and the idle list.
 */
#include "tools/kestrel/sphinx_recognition.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

namespace varo::kestrel {
namespace {

constexpr int kSphinxRecognitionRate = 16000;
constexpr double kSphinxRecognitionFrameS = 0.01;  // the decoder's frame rate is 100 a second

// Reads the lowest byte first in the file, so 80 3E 00 00 gives 16000. The cast to uint8_t keeps a
// byte above 7F from being sign-extended. The caller must make sure that four bytes are there.
uint32_t le32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}
uint16_t le16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

// One decoder with its configuration; freed together.
struct Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* ps = nullptr;
  // decoder_make can give up half way, so either pointer may still be null here.
  ~Decoder() {
    if (ps) ps_free(ps);
    if (config) cmd_ln_free_r(config);
  }
};

std::unique_ptr<Decoder> decoder_make(const std::string& dir) {
  namespace fs = std::filesystem;
  const std::string hmm = (fs::path(dir) / "en-us").string();
  const std::string lm = (fs::path(dir) / "en-us.lm.bin").string();
  const std::string dict = (fs::path(dir) / "cmudict-en-us.dict").string();
  if (!fs::exists(hmm) || !fs::exists(lm) || !fs::exists(dict)) return nullptr;
  auto d = std::make_unique<Decoder>();
  // Silence stays in: word times then count from the start of the audio.
  d->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                          dict.c_str(), "-logfn", "/dev/null", "-remove_silence", "no", nullptr);
  if (!d->config) return nullptr;
  // When this fails, returning drops d, whose destructor frees the configuration already made.
  d->ps = ps_init(d->config);
  if (!d->ps) return nullptr;
  return d;
}

// Decoders not in use; one is made whenever all are busy.
struct DecoderPool {
  std::mutex mu;
  std::string dir;
  std::vector<std::unique_ptr<Decoder>> idle;
};
DecoderPool& pool() {
  static DecoderPool p;
  return p;
}

class Lease {
 public:
  explicit Lease(const std::string& dir) {
    auto& p = pool();
    {
      std::lock_guard g(p.mu);
      // Idle decoders hold the model of the previous folder, so a change of folder drops them.
      if (p.dir != dir) p.idle.clear(), p.dir = dir;
      if (!p.idle.empty()) {
        d_ = std::move(p.idle.back());
        p.idle.pop_back();
      }
    }
    // Loading happens after the lock is released, so a slow load does not keep other requests from
    // taking or returning decoders.
    if (!d_) d_ = decoder_make(dir);
  }
  ~Lease() {
    if (!d_) return;
    auto& p = pool();
    std::lock_guard g(p.mu);
    p.idle.push_back(std::move(d_));
  }
  // Null when no decoder could be made; otherwise the pointer must not be used after the Lease is
  // gone.
  ps_decoder_t* get() const { return d_ ? d_->ps : nullptr; }

 private:
  std::unique_ptr<Decoder> d_;
};

// The dictionary spelling of a word: "was(2)" is the second pronunciation of "was".
std::string word_of(const char* w) {
  std::string s(w);
  // The parenthesis must not be the first character: cutting there would leave an empty word,
  // which is_filler drops.
  if (auto p = s.find('('); p != std::string::npos && p > 0 && s.back() == ')') s.resize(p);
  return s;
}

// Sentence marks, silence and bracketed or plus-marked noises are decoder tokens, not speech. The
// test for empty comes first because front() needs a character.
bool is_filler(const std::string& w) {
  return w.empty() || w == "<s>" || w == "</s>" || w == "<sil>" || w.front() == '[' || w.front() == '+';
}

}  // namespace

bool wav_pcm16k_samples(std::string_view wav, std::vector<int16_t>& out, std::string& error) {
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) {
    error = "not a WAV file";
    return false;
  }
  bool fmt_ok = false;
  // Walks the chunks until one with samples is found. A format chunk has to come before the data,
  // and unknown chunks are stepped over.
  for (size_t at = 12; at + 8 <= wav.size();) {
    const std::string_view id = wav.substr(at, 4);
    const uint64_t size = le32(wav, at + 4);
    const size_t body = at + 8;
    if (id == "fmt ") {
      if (body + 16 > wav.size()) break;
      const uint16_t format = le16(wav, body), channels = le16(wav, body + 2), bits = le16(wav, body + 14);
      const uint32_t rate = le32(wav, body + 4);
      if (format != 1 || channels != 1 || bits != 16 || rate != kSphinxRecognitionRate) {
        error = "expected 16 kHz mono 16-bit PCM";
        return false;
      }
      fmt_ok = true;
    } else if (id == "data") {
      if (!fmt_ok) break;
      // A streamed file may give a data size larger than what follows.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, wav.size() - body)) / 2;
      out.resize(n);
      std::memcpy(out.data(), wav.data() + body, n * 2);
      return true;
    }
    // RIFF pads chunks to an even length, so a chunk of 5 bytes is followed by one unused byte.
    at = body + static_cast<size_t>(size) + (size & 1);
  }
  error = fmt_ok ? "WAV file without data" : "WAV file without a format";
  return false;
}

std::vector<size_t> utterance_cuts(const std::vector<int16_t>& samples, double min_s, double max_s) {
  const size_t window = kSphinxRecognitionRate / 10;
  const size_t min_len = static_cast<size_t>(min_s * kSphinxRecognitionRate),
               max_len = static_cast<size_t>(max_s * kSphinxRecognitionRate);
  std::vector<size_t> cuts;
  size_t from = 0;
  // A cut lies after from and at most max_len beyond it, so each round advances and the
  // subtraction cannot wrap.
  while (samples.size() - from > max_len) {
    // Stands when the range between the two limits is too short for a single window.
    size_t best = from + max_len;
    double quietest = -1;
    for (size_t at = from + min_len; at + window <= from + max_len; at += window) {
      double energy = 0;
      for (size_t i = at; i < at + window; ++i) energy += double(samples[i]) * samples[i];
      // Energy is never negative, so -1 marks that no window was seen yet. On a tie the earliest
      // window wins: with the default limits, 70 s of constant level is cut at 15.05, 30.1 and
      // 45.15 s, the middles of the first windows.
      if (quietest < 0 || energy < quietest) quietest = energy, best = at + window / 2;
    }
    cuts.push_back(best);
    from = best;
  }
  cuts.push_back(samples.size());
  return cuts;
}

void pause_punctuate(SpeechRecognition& r, double min_pause_s) {
  r.text.clear();
  for (size_t i = 0; i < r.words.size(); ++i) {
    auto& w = r.words[i];
    // The last word is tested first, so words[i + 1] is never read past the end. The stop is added
    // to the surface itself, so a second call would add another one.
    if (i + 1 == r.words.size() || r.words[i + 1].start - w.end >= min_pause_s) w.surface += '.';
    if (i) r.text += ' ';
    r.text += w.surface;
  }
}

SpeechRecognition sphinx_transcribe(const std::vector<int16_t>& samples, const std::string& model_dir) {
  SpeechRecognition r;
  Lease lease(model_dir);
  ps_decoder_t* ps = lease.get();
  if (!ps) {
    r.error = "the speech model is not installed (" + model_dir + ")";
    return r;
  }
  r.model = "pocketsphinx-en-us";
  size_t from = 0;
  for (size_t cut : utterance_cuts(samples)) {
    // Empty input gives the single cut 0; skipping it also keeps the division below from being by
    // zero.
    if (cut <= from) continue;
    // With silence kept in, the decoder "hears" words in a quiet room; an
    // utterance below about -50 dBFS is taken as no speech at all.
    double energy = 0;
    for (size_t i = from; i < cut; ++i) energy += double(samples[i]) * samples[i];
    // Compares the mean square with a squared level: 100 out of 32768 is about -50.3 dB.
    if (energy / double(cut - from) < 100.0 * 100.0) {
      from = cut;
      continue;
    }
    if (ps_start_utt(ps) < 0) {
      r.error = "the decoder did not start";
      return r;
    }
    ps_process_raw(ps, samples.data() + from, cut - from, FALSE, TRUE);
    ps_end_utt(ps);
    const double offset = double(from) / kSphinxRecognitionRate;
    // ps_seg_next frees the iterator at the end of the list, so leaving this loop early would need
    // ps_seg_free.
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
      const std::string w = word_of(ps_seg_word(seg));
      if (is_filler(w)) continue;
      int sf = 0, ef = 0;
      ps_seg_frames(seg, &sf, &ef);
      if (!r.text.empty()) r.text += ' ';
      r.text += w;
      // The end frame is inclusive, hence the + 1. In an utterance starting at 22.05 s, frames 10
      // to 39 become 22.15 to 22.45 s.
      r.words.push_back(
          {offset + sf * kSphinxRecognitionFrameS, offset + (ef + 1) * kSphinxRecognitionFrameS, w});
    }
    from = cut;
  }
  // Silence also ends here, so ok with an empty text means that nothing was said, not that
  // recognition failed.
  r.ok = true;
  return r;
}

}  // namespace varo::kestrel
