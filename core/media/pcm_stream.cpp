/*
 * Turns float samples into 16 kHz signed 16-bit little-endian bytes and hands them to a sink
 * callback. Input already at 16 kHz goes straight to conversion; other rates are gathered into
 * fixed chunks, filtered through a windowed-sinc table and queued. The queue is released only up
 * to the length that the input so far accounts for, and finish() must be called last to flush a
 * partial chunk. The resampler carries sample history and a fractional position from chunk to
 * chunk, so chunks must arrive in stream order.
 */
#include "core/media/pcm_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "core/error/error.h"

namespace varo {

namespace {

// NaN must be caught first: it passes through clamp, and casting it to an integer is undefined.
// Full scale is symmetric, so -1.0 gives -32767, and 0.5 gives 16383.5, cut to 16383.
int16_t s16_of(float x) {
  if (std::isnan(x)) return 0;
  float c = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  c = std::clamp(c, -32768.0f, 32767.0f);
  return static_cast<int16_t>(c);  // truncation toward zero
}

}  // namespace

void pcm_f32_to_s16le(float x, std::vector<uint8_t>& out) {
  const auto u = static_cast<uint16_t>(s16_of(x));
  out.push_back(static_cast<uint8_t>(u & 0xff));
  out.push_back(static_cast<uint8_t>(u >> 8));
}

namespace {

float sinc(float x) {
  // The limit at zero; the division below would give NaN.
  if (x == 0.0f) return 1.0f;
  const float a = x * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

// Squared Blackman-Harris window of n points.
std::vector<float> window_bh2(size_t n) {
  std::vector<float> w(n);
  const float pi = std::numbers::pi_v<float>;
  const float nf = static_cast<float>(n);
  for (size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i);
    // Dividing by n rather than n - 1 makes the window periodic, with its peak of 1 at i = n/2,
    // where the sinc is centred too.
    const float v = 0.35875f - 0.48829f * std::cos(2.0f * pi * x / nf) +
                    0.14128f * std::cos(4.0f * pi * x / nf) - 0.01168f * std::cos(6.0f * pi * x / nf);
    w[i] = v * v;
  }
  return w;
}

// Row `sub` and its neighbour of the oversampled table for time t (in input samples).
struct Nearest {
  long index;
  long sub;
};
Nearest nearest_at(long scaled) {
  const long f = static_cast<long>(SincResampler::kOversampling);
  long index = scaled / f;
  long sub = scaled % f;
  // C++ division rounds toward zero, so negatives are shifted to floor semantics: scaled = -1
  // becomes index -1, sub f - 1. This keeps sub usable as a table row.
  if (sub < 0) {
    sub += f;
    index -= 1;
  }
  return {index, sub};
}

}  // namespace

SincResampler::SincResampler(double ratio) : ratio_(ratio) {
  // Written as a negated comparison so that NaN is rejected too.
  if (!(ratio > 0.0) || !std::isfinite(ratio))
    throw Error("重采样比例必须大于 0（得到 " + std::to_string(ratio) + "）");
  // When downsampling, the cutoff shrinks with the ratio to suppress content above the new Nyquist
  // limit: 48 kHz to 16 kHz gives 0.95 / 3, about 0.317.
  cutoff_ = ratio >= 1.0 ? 0.95f : 0.95f * static_cast<float>(ratio);
  // Starting half a filter early centres the first windows near the first input samples, with the
  // zeroed history before them.
  last_index_ = -static_cast<double>(kTaps / 2);
  buffer_.assign(kChunk + 2 * kTaps, 0.0f);

  // The table: one sinc over all taps × oversampling points, normalised so each
  // row sums to about one, and stored with the finest offset last.
  const size_t total = kTaps * kOversampling;
  const auto win = window_bh2(total);
  std::vector<float> y(total);
  float sum = 0.0f;
  for (size_t x = 0; x < total; ++x) {
    const float t = static_cast<float>(static_cast<long>(x) - static_cast<long>(total / 2));
    y[x] = win[x] * sinc(t * cutoff_ / static_cast<float>(kOversampling));
    sum += y[x];
  }
  sum /= static_cast<float>(kOversampling);
  sincs_.assign(total, 0.0f);
  // Row order is reversed so that a larger sub moves the sinc peak later in the input, matching a
  // later output time.
  for (size_t p = 0; p < kTaps; ++p)
    for (size_t n = 0; n < kOversampling; ++n)
      sincs_[(kOversampling - n - 1) * kTaps + p] = y[kOversampling * p + n] / sum;
}

namespace {

// Two dot products of the same 256 input samples with two table rows (the
// neighbouring oversampled points). Built for AVX2 as well, chosen at run
// time; the two builds differ only in floating-point rounding.
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"))) void dot2(
    const float* w, const float* s0, const float* s1, float& y0, float& y1) {
  // Four 8-lane partial sums per row: short dependency chains, so the
  // multiply-adds overlap instead of waiting on each other.
  typedef float v8 __attribute__((vector_size(32)));
  v8 a0{}, a1{}, a2{}, a3{}, b0{}, b1{}, b2{}, b3{};
  // Steps 32 samples at a time, so kTaps must be a multiple of 32. The memcpy loads allow any
  // start offset, since w need not be aligned.
  for (size_t i = 0; i < SincResampler::kTaps; i += 32) {
    v8 w0, w1, w2, w3, x0, x1, x2, x3, y0_, y1_, y2_, y3_;
    std::memcpy(&w0, w + i + 0, sizeof(v8));
    std::memcpy(&w1, w + i + 8, sizeof(v8));
    std::memcpy(&w2, w + i + 16, sizeof(v8));
    std::memcpy(&w3, w + i + 24, sizeof(v8));
    std::memcpy(&x0, s0 + i + 0, sizeof(v8));
    std::memcpy(&x1, s0 + i + 8, sizeof(v8));
    std::memcpy(&x2, s0 + i + 16, sizeof(v8));
    std::memcpy(&x3, s0 + i + 24, sizeof(v8));
    std::memcpy(&y0_, s1 + i + 0, sizeof(v8));
    std::memcpy(&y1_, s1 + i + 8, sizeof(v8));
    std::memcpy(&y2_, s1 + i + 16, sizeof(v8));
    std::memcpy(&y3_, s1 + i + 24, sizeof(v8));
    a0 += w0 * x0;
    a1 += w1 * x1;
    a2 += w2 * x2;
    a3 += w3 * x3;
    b0 += w0 * y0_;
    b1 += w1 * y1_;
    b2 += w2 * y2_;
    b3 += w3 * y3_;
  }
  const v8 a = (a0 + a1) + (a2 + a3), b = (b0 + b1) + (b2 + b3);
  y0 = ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
  y1 = ((b[0] + b[1]) + (b[2] + b[3])) + ((b[4] + b[5]) + (b[6] + b[7]));
}

}  // namespace

// Passes the same row twice and drops the second result. Used when the two neighbouring points
// need different input windows.
float SincResampler::interpolated(size_t start, size_t sub) const {
  float y0 = 0, y1 = 0;
  const float* row = sincs_.data() + sub * kTaps;
  dot2(buffer_.data() + start, row, row, y0, y1);
  return y0;
}

// Reads exactly kChunk samples from chunk and appends to out. The number appended can vary between
// calls, as the position rarely lands evenly.
void SincResampler::process(std::span<const float> chunk, std::vector<float>& out) {
  const double t_ratio = 1.0 / ratio_;
  // The loop tests idx before stepping, so one step, a full row of taps and the neighbouring point
  // must still fit. With 256 taps and t_ratio 3 this is kChunk - 260, and idx stays below kChunk -
  // 257.
  const long end_idx =
      static_cast<long>(kChunk) - static_cast<long>(kTaps + 1) - static_cast<long>(std::ceil(t_ratio));
  // The old tail must move to the front before the new chunk overwrites it; index 0 then means the
  // chunk's first sample, and negative indexes reach into history.
  std::copy(buffer_.begin() + kChunk, buffer_.begin() + kChunk + 2 * kTaps, buffer_.begin());
  std::copy(chunk.begin(), chunk.begin() + kChunk, buffer_.begin() + 2 * kTaps);
  double idx = last_index_;
  const double f = static_cast<double>(kOversampling);
  out.reserve(out.size() + static_cast<size_t>(static_cast<double>(kChunk) * ratio_) + 16);
  while (idx < static_cast<double>(end_idx)) {
    idx += t_ratio;
    const double scaled = idx * f;
    const long base = static_cast<long>(std::floor(scaled));
    const auto a = nearest_at(base);
    const auto b = nearest_at(base + 1);
    const auto frac = static_cast<float>(scaled - std::floor(scaled));
    const auto start = [](long index) { return static_cast<size_t>(index + 2 * static_cast<long>(kTaps)); };
    float y0 = 0, y1 = 0;
    // Both points usually share one input window. When a.sub is the last row, b wraps to row 0 of
    // the next index and its window starts one sample later.
    if (a.index == b.index) {
      dot2(buffer_.data() + start(a.index), sincs_.data() + static_cast<size_t>(a.sub) * kTaps,
           sincs_.data() + static_cast<size_t>(b.sub) * kTaps, y0, y1);
    } else {
      y0 = interpolated(start(a.index), static_cast<size_t>(a.sub));
      y1 = interpolated(start(b.index), static_cast<size_t>(b.sub));
    }
    out.push_back(y0 + frac * (y1 - y0));
  }
  // Rebased to the next chunk with the fraction kept, so output spacing continues across the
  // boundary.
  last_index_ = idx - static_cast<double>(kChunk);
}

Pcm16kStream::Pcm16kStream(uint32_t input_rate, PcmSink sink)
    : chunk_(SincResampler::kChunk, 0.0f),
      sink_(std::move(sink)),
      ratio_(16000.0 / static_cast<double>(input_rate)) {
  pending_.reserve(SincResampler::kChunk);
  // A null resampler_ marks pass-through mode for push() and finish(). A zero rate gives an
  // infinite ratio, which the resampler's constructor rejects.
  if (input_rate == 16000) return;
  try {
    resampler_ = std::make_unique<SincResampler>(ratio_);
  } catch (Error& e) {
    throw e.with("创建重采样器失败");
  }
}

Pcm16kStream::~Pcm16kStream() = default;

// The sink's span points into bytes_, which the next call overwrites, so a sink must copy what it
// wants to keep.
void Pcm16kStream::deliver(std::span<const float> samples) {
  // pcm_f32_to_s16le for every sample, written in place.
  bytes_.resize(samples.size() * 2);
  uint8_t* b = bytes_.data();
  for (float x : samples) {
    const auto u = static_cast<uint16_t>(s16_of(x));
    *b++ = static_cast<uint8_t>(u & 0xff);
    *b++ = static_cast<uint8_t>(u >> 8);
  }
  emitted_ += samples.size();
  sink_(std::span<const uint8_t>(bytes_));
}

// total_in_ is counted before processing because emit_ready() derives its limit from it.
void Pcm16kStream::push(std::span<const float> samples) {
  total_in_ += samples.size();
  if (!resampler_) {
    deliver(samples);
    return;
  }
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  size_t used = 0;
  while (pending_.size() - used >= SincResampler::kChunk) {
    std::copy(pending_.begin() + static_cast<long>(used),
              pending_.begin() + static_cast<long>(used + SincResampler::kChunk), chunk_.begin());
    used += SincResampler::kChunk;
    process_chunk();
  }
  // Consumed samples are erased once after the loop, leaving less than one chunk for the next
  // push.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(used));
  emit_ready();
}

void Pcm16kStream::process_chunk() {
  try {
    resampler_->process(chunk_, output_);
  } catch (Error& e) {
    throw e.with("重采样失败");
  }
}

void Pcm16kStream::emit_ready() {
  // Output owed so far, rounded up: 1000 samples at 48 kHz give 333.3, so 334 may be emitted in
  // total.
  const double limit_f = std::ceil(static_cast<double>(total_in_) * ratio_);
  uint64_t limit = 0;
  // Converting a double outside the uint64_t range is undefined, so the limit saturates.
  if (limit_f >= 18446744073709551615.0)
    limit = std::numeric_limits<uint64_t>::max();
  else if (limit_f > 0)
    limit = static_cast<uint64_t>(limit_f);
  const uint64_t allowed = emitted_ >= limit ? 0 : limit - emitted_;
  const size_t available = output_.size() - output_head_;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(allowed, available));
  if (n == 0) return;
  const std::span<const float> ready(output_.data() + output_head_, n);
  // Advanced before the sink runs, so samples are not offered again if it throws.
  output_head_ += n;
  deliver(ready);
  // Keep the buffer from growing: what was handed over is dropped once it is most of it.
  if (output_head_ == output_.size()) {
    output_.clear();
    output_head_ = 0;
  } else if (output_head_ > 4096) {
    output_.erase(output_.begin(), output_.begin() + static_cast<long>(output_head_));
    output_head_ = 0;
  }
}

// Pads the leftover with silence to a full chunk. The limit in emit_ready() still counts only real
// input, so the padding cannot lengthen the output beyond it.
void Pcm16kStream::finish() {
  if (resampler_ && !pending_.empty()) {
    std::copy(pending_.begin(), pending_.end(), chunk_.begin());
    std::fill(chunk_.begin() + static_cast<long>(pending_.size()), chunk_.end(), 0.0f);
    pending_.clear();
    process_chunk();
  }
  emit_ready();
}

}  // namespace varo
