// Speech recognition of the engine stand-in: CMU PocketSphinx with its
// US English model, so local transcription really hears English speech on
// this machine. Other languages have no model here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varo::kestrel {

struct SpokenWord {
  double start = 0;  // seconds from the start of the audio
  double end = 0;
  std::string surface;  // the word as it stands in the text
};

struct SpeechRecognition {
  bool ok = false;
  std::string error;  // why nothing was recognised
  std::string text;   // words joined by single spaces; empty: no speech heard
  std::vector<SpokenWord> words;
  std::string model;
};

// The model folder of Debian's pocketsphinx-en-us.
inline constexpr const char* kSphinxModelDir = "/usr/share/pocketsphinx/model/en-us";

// The samples of a WAV file of 16 kHz mono 16-bit PCM; false for any other
// shape (`error` says which).
bool wav_pcm16k_samples(std::string_view wav, std::vector<int16_t>& out, std::string& error);

// Cuts of a long recording into utterances the decoder takes well: each cut
// lies in the quietest 100 ms between `min_s` and `max_s` seconds after the
// previous one. Sample offsets, ascending, the last one the total.
std::vector<size_t> utterance_cuts(const std::vector<int16_t>& samples, double min_s = 15, double max_s = 30);

// Sentence marks where the speaker pauses: the recogniser writes no
// punctuation, and a full stop after each word followed by at least
// `min_pause_s` of silence (and after the last word) lets sentences be cut
// from the word times as they are from an engine that punctuates. The
// surfaces keep spelling the text.
void pause_punctuate(SpeechRecognition& r, double min_pause_s = 0.5);

// Recognises 16 kHz mono PCM. Decoders are made once per process (the
// model takes a second to load) and used one request at a time each.
SpeechRecognition sphinx_transcribe(const std::vector<int16_t>& samples,
                                    const std::string& model_dir = kSphinxModelDir);

}  // namespace varo::kestrel
