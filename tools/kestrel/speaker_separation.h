// Speaker separation of the engine stand-in, computed from the signal:
// cepstral features of short frames, speech found by its energy, cut into
// windows of a few seconds, and the windows grouped bottom-up, each group
// modelled as one Gaussian over its frames. Two groups are joined while
// one Gaussian explains them better than two by the Bayesian information
// criterion, or until the requested number of speakers is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace varo::kestrel {

struct SpeakerSpan {
  double start = 0;  // seconds from the start of the audio
  double end = 0;
  uint32_t speaker = 0;  // 0, 1, ... in order of first appearance
};

struct SpeakerSeparation {
  std::vector<SpeakerSpan> spans;  // in time order
  uint32_t speakers = 0;           // distinct speakers in `spans`
};

// What the separation has done so far: the audio read into features, then
// the joins made of those it will make.
struct SeparationProgress {
  double audio_done_s = 0;
  double audio_total_s = 0;
  size_t done = 0;
  size_t total = 0;
};
using SeparationProgressSink = std::function<void(const SeparationProgress&)>;

// The stretches of speech in 16 kHz mono PCM, as frame ranges [begin, end)
// of 10 ms frames, from each frame's energy in decibels: a frame is speech
// well above the recording's own noise floor; pauses within a word or
// between words of one phrase are bridged, blips too short to be speech
// dropped.
std::vector<std::pair<size_t, size_t>> speech_frames(const std::vector<double>& frame_db);

// Separates the speakers of 16 kHz mono PCM. With `speakers` the windows
// are grouped down to that many (fewer only when there is too little
// speech); without, the criterion decides, and a single voice gives one.
SpeakerSeparation separate_speakers(const std::vector<int16_t>& samples, std::optional<uint32_t> speakers,
                                    const SeparationProgressSink& progress = {});

}  // namespace varo::kestrel
