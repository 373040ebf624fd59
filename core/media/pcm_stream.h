// The canonical speech stream: mono, 16,000 samples per second, signed 16-bit
// little-endian PCM, handed piece by piece to a caller's sink.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varo {

// Receives successive slices of canonical PCM (whole samples, even byte
// counts). Throwing ends the decoding at once; the error reaches the caller
// unchanged.
using PcmSink = std::function<void(std::span<const uint8_t>)>;

// One float sample (nominal range -1.0 to 1.0) as two little-endian bytes
// appended to `out`: clamped, scaled by 32767, truncated toward zero (NaN is 0).
void pcm_f32_to_s16le(float x, std::vector<uint8_t>& out);

// A windowed-sinc resampler with a fixed input chunk and a variable output
// (one channel). 256 taps, 256 points per tap, linear interpolation between
// them, squared Blackman-Harris window; the filter's lead-in is left in the
// output (half the taps, in input samples).
class SincResampler {
 public:
  static constexpr size_t kChunk = 1024;
  static constexpr size_t kTaps = 256;
  static constexpr size_t kOversampling = 256;

  // Throws when the ratio (output rate / input rate) is not above zero or not finite.
  explicit SincResampler(double ratio);
  // Resamples exactly kChunk input samples, appending the output to `out`.
  void process(std::span<const float> chunk, std::vector<float>& out);
  // The cut-off relative to the Nyquist frequency of the lower rate.
  float cutoff() const { return cutoff_; }

 private:
  float interpolated(size_t start, size_t sub) const;

  double ratio_;
  float cutoff_;
  double last_index_;
  std::vector<float> sincs_;   // kOversampling rows of kTaps
  std::vector<float> buffer_;  // kChunk + 2 * kTaps samples of history and input
};

// Turns mono float samples at any rate into canonical PCM for a sink. The
// output never runs past ceil(input samples × 16000 / rate), so the zero
// padding of the last chunk never lengthens the sound. A 16 kHz input is
// handed through unresampled.
class Pcm16kStream {
 public:
  // Throws "创建重采样器失败" when the resampler refuses the rate.
  Pcm16kStream(uint32_t input_rate, PcmSink sink);
  ~Pcm16kStream();
  void push(std::span<const float> samples);
  void finish();
  uint64_t emitted() const { return emitted_; }
  bool passthrough() const { return !resampler_; }
  double ratio() const { return ratio_; }

 private:
  void process_chunk();
  void emit_ready();
  void deliver(std::span<const float> samples);

  std::vector<float> pending_;
  std::vector<float> chunk_;
  std::vector<float> output_;
  size_t output_head_ = 0;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<SincResampler> resampler_;
  PcmSink sink_;
  uint64_t total_in_ = 0;
  uint64_t emitted_ = 0;
  double ratio_;
};

}  // namespace varo
