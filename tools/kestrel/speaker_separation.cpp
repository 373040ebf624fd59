#include "tools/kestrel/speaker_separation.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace varo::kestrel {
namespace {

constexpr int kRate = 16000;
constexpr size_t kFrameLen = 400;  // 25 ms
constexpr size_t kHop = 160;       // 10 ms
constexpr size_t kFft = 512;
constexpr int kMelBands = 26;
constexpr int kDims = 12;  // cepstra 1..12: the energy term c0 says nothing of who speaks
constexpr double kFrameS = 0.01;

// Pauses in speech up to 300 ms are bridged; speech under 250 ms is dropped.
constexpr size_t kBridge = 30;
constexpr size_t kShortest = 25;

// Windows of speech are at most this long, so a turn without a pause
// before it still lands in a window of its own after a few seconds.
constexpr size_t kWindowFrames = 200;
// Above this many windows the windows grow, keeping the pairwise table small.
constexpr size_t kMaxWindows = 1500;

using Vec = std::array<double, kDims>;

// FFTW's planner is not thread-safe; plans are made under one lock.
std::mutex& fftw_plan_mutex() {
  static std::mutex m;
  return m;
}

struct FftPlan {
  float* in = nullptr;
  fftwf_complex* out = nullptr;
  fftwf_plan plan = nullptr;
  FftPlan() {
    std::lock_guard g(fftw_plan_mutex());
    in = fftwf_alloc_real(kFft);
    out = fftwf_alloc_complex(kFft / 2 + 1);
    plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kFft), in, out, FFTW_ESTIMATE);
  }
  ~FftPlan() {
    std::lock_guard g(fftw_plan_mutex());
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
  }
  FftPlan(const FftPlan&) = delete;
  FftPlan& operator=(const FftPlan&) = delete;
};

double hz_to_mel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double mel_to_hz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// Triangular mel filters over the FFT bins, 64 Hz to 7.6 kHz.
std::vector<std::vector<std::pair<size_t, double>>> mel_filters() {
  std::vector<double> edges(kMelBands + 2);
  const double lo = hz_to_mel(64), hi = hz_to_mel(7600);
  for (int i = 0; i < kMelBands + 2; ++i) edges[i] = mel_to_hz(lo + (hi - lo) * i / (kMelBands + 1));
  std::vector<std::vector<std::pair<size_t, double>>> bank(kMelBands);
  for (int b = 0; b < kMelBands; ++b)
    for (size_t k = 0; k <= kFft / 2; ++k) {
      const double hz = static_cast<double>(k) * kRate / kFft;
      double w = 0;
      if (hz > edges[b] && hz <= edges[b + 1]) w = (hz - edges[b]) / (edges[b + 1] - edges[b]);
      if (hz > edges[b + 1] && hz < edges[b + 2]) w = (edges[b + 2] - hz) / (edges[b + 2] - edges[b + 1]);
      if (w > 0) bank[b].emplace_back(k, w);
    }
  return bank;
}

struct Features {
  std::vector<double> db;  // energy per frame
  std::vector<Vec> cep;    // cepstra per frame
};

Features features_of(const std::vector<int16_t>& samples, const SeparationProgressSink& progress) {
  Features f;
  if (samples.size() < kFrameLen) return f;
  const size_t frames = 1 + (samples.size() - kFrameLen) / kHop;
  f.db.resize(frames);
  f.cep.resize(frames);
  FftPlan fft;
  const auto bank = mel_filters();
  std::array<double, kFrameLen> window;
  for (size_t i = 0; i < kFrameLen; ++i) window[i] = 0.54 - 0.46 * std::cos(2 * M_PI * i / (kFrameLen - 1));
  std::array<std::array<double, kMelBands>, kDims> dct;
  for (int c = 0; c < kDims; ++c)
    for (int b = 0; b < kMelBands; ++b) dct[c][b] = std::cos(M_PI * (c + 1) * (b + 0.5) / kMelBands);
  SeparationProgress p;
  p.audio_total_s = static_cast<double>(samples.size()) / kRate;
  for (size_t t = 0; t < frames; ++t) {
    const int16_t* x = samples.data() + t * kHop;
    double energy = 0;
    for (size_t i = 0; i < kFrameLen; ++i) energy += static_cast<double>(x[i]) * x[i];
    f.db[t] = 10 * std::log10(energy / kFrameLen + 1.0);
    for (size_t i = 0; i < kFft; ++i) {
      double v = 0;
      if (i < kFrameLen) v = (x[i] - (i ? 0.97 * x[i - 1] : 0.97 * x[i])) * window[i];
      fft.in[i] = static_cast<float>(v);
    }
    fftwf_execute(fft.plan);
    std::array<double, kMelBands> mel;
    for (int b = 0; b < kMelBands; ++b) {
      double s = 0;
      for (const auto& [k, w] : bank[b]) {
        const double re = fft.out[k][0], im = fft.out[k][1];
        s += w * (re * re + im * im);
      }
      mel[b] = std::log(s + 1.0);
    }
    for (int c = 0; c < kDims; ++c) {
      double s = 0;
      for (int b = 0; b < kMelBands; ++b) s += dct[c][b] * mel[b];
      f.cep[t][c] = s;
    }
    if (progress && (t % 6000 == 0 || t + 1 == frames)) {
      p.audio_done_s = std::min(p.audio_total_s, static_cast<double>((t + 1) * kHop) / kRate);
      progress(p);
    }
  }
  return f;
}

// Sufficient statistics of a Gaussian with full covariance over frames.
struct Stats {
  double n = 0;
  Vec sum{};
  std::array<double, kDims * kDims> outer{};
  void add(const Vec& v) {
    n += 1;
    for (int i = 0; i < kDims; ++i) {
      sum[i] += v[i];
      for (int j = 0; j < kDims; ++j) outer[i * kDims + j] += v[i] * v[j];
    }
  }
  void add(const Stats& o) {
    n += o.n;
    for (int i = 0; i < kDims; ++i) sum[i] += o.sum[i];
    for (size_t i = 0; i < outer.size(); ++i) outer[i] += o.outer[i];
  }
};

// log |covariance| by Cholesky; a small ridge keeps short windows defined.
double log_det_cov(const Stats& a, const Stats* b = nullptr) {
  const double n = a.n + (b ? b->n : 0);
  std::array<double, kDims * kDims> m;
  Vec mean;
  for (int i = 0; i < kDims; ++i) mean[i] = (a.sum[i] + (b ? b->sum[i] : 0)) / n;
  for (int i = 0; i < kDims; ++i)
    for (int j = 0; j < kDims; ++j)
      m[i * kDims + j] = (a.outer[i * kDims + j] + (b ? b->outer[i * kDims + j] : 0)) / n -
                         mean[i] * mean[j] + (i == j ? 1e-3 : 0);
  double logdet = 0;
  for (int j = 0; j < kDims; ++j) {
    double d = m[j * kDims + j];
    for (int k = 0; k < j; ++k) d -= m[j * kDims + k] * m[j * kDims + k];
    if (d <= 1e-12) d = 1e-12;
    const double l = std::sqrt(d);
    m[j * kDims + j] = l;
    logdet += 2 * std::log(l);
    for (int i = j + 1; i < kDims; ++i) {
      double s = m[i * kDims + j];
      for (int k = 0; k < j; ++k) s -= m[i * kDims + k] * m[j * kDims + k];
      m[i * kDims + j] = s / l;
    }
  }
  return logdet;
}

// The criterion's price of the parameters of one Gaussian over n frames.
double penalty(double n) { return 0.5 * (kDims + kDims * (kDims + 1) / 2.0) * std::log(n); }

// The gain of keeping two groups apart: negative when one Gaussian serves
// both better, once the saving in parameters is counted.
double delta_bic(const Stats& a, double a_logdet, const Stats& b, double b_logdet) {
  const double n = a.n + b.n;
  return 0.5 * (n * log_det_cov(a, &b) - a.n * a_logdet - b.n * b_logdet) - penalty(n);
}

// Whether two groups whose join costs `cost` over n frames are one voice.
bool same_voice(double cost, double n) {
  const double likelihood_gain = cost + penalty(n);
  return likelihood_gain < 3 * penalty(n) || likelihood_gain < n;
}

struct Window {
  size_t begin = 0, end = 0;  // frames
  Stats stats;
};

// Speech windows: each stretch of speech cut into equal parts of at most
// `max_frames`; only the frames loud enough to be voice enter the model.
std::vector<Window> windows_of(const Features& f, const std::vector<std::pair<size_t, size_t>>& speech,
                               size_t max_frames, double loud_db) {
  std::vector<Window> out;
  for (const auto& [b, e] : speech) {
    const size_t len = e - b, parts = (len + max_frames - 1) / max_frames;
    for (size_t k = 0; k < parts; ++k) {
      Window w;
      w.begin = b + len * k / parts;
      w.end = b + len * (k + 1) / parts;
      for (size_t t = w.begin; t < w.end; ++t)
        if (f.db[t] >= loud_db) w.stats.add(f.cep[t]);
      if (w.stats.n >= 10) out.push_back(std::move(w));
    }
  }
  return out;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1)));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

struct Levels {
  double floor = 0, peak = 0;
  double speech() const { return floor + std::max(8.0, 0.35 * (peak - floor)); }
};
Levels levels_of(const std::vector<double>& db) { return {percentile(db, 0.1), percentile(db, 0.98)}; }

}  // namespace

std::vector<std::pair<size_t, size_t>> speech_frames(const std::vector<double>& frame_db) {
  std::vector<std::pair<size_t, size_t>> out;
  if (frame_db.empty()) return out;
  const Levels lv = levels_of(frame_db);
  // Nothing stands out of the floor: silence or steady noise.
  if (lv.peak - lv.floor < 15) return out;
  const double threshold = lv.speech();
  for (size_t t = 0; t < frame_db.size();) {
    if (frame_db[t] < threshold) {
      ++t;
      continue;
    }
    size_t e = t + 1;
    while (e < frame_db.size() && frame_db[e] >= threshold) ++e;
    if (!out.empty() && t - out.back().second <= kBridge)
      out.back().second = e;
    else
      out.emplace_back(t, e);
    t = e;
  }
  std::erase_if(out, [](const auto& r) { return r.second - r.first < kShortest; });
  return out;
}

SpeakerSeparation separate_speakers(const std::vector<int16_t>& samples, std::optional<uint32_t> speakers,
                                    const SeparationProgressSink& progress) {
  SpeakerSeparation result;
  const Features f = features_of(samples, progress);
  const auto speech = speech_frames(f.db);
  if (speech.empty()) return result;
  size_t speech_len = 0;
  for (const auto& [b, e] : speech) speech_len += e - b;
  const size_t max_frames = std::max(kWindowFrames, (speech_len + kMaxWindows - 1) / kMaxWindows);
  std::vector<Window> win = windows_of(f, speech, max_frames, levels_of(f.db).speech());
  const size_t k = win.size();
  if (k == 0) return result;

  // Groups start as the windows; `group_of` maps each window to its group.
  std::vector<Stats> group(k);
  std::vector<double> logdet(k);
  std::vector<bool> alive(k, true);
  for (size_t i = 0; i < k; ++i) group[i] = win[i].stats, logdet[i] = log_det_cov(group[i]);
  std::vector<double> cost(k * k, std::numeric_limits<double>::infinity());
  std::vector<size_t> best(k, 0);
  std::vector<double> best_cost(k, std::numeric_limits<double>::infinity());
  for (size_t i = 0; i < k; ++i)
    for (size_t j = i + 1; j < k; ++j)
      cost[i * k + j] = cost[j * k + i] = delta_bic(group[i], logdet[i], group[j], logdet[j]);
  auto row_best = [&](size_t i) {
    best_cost[i] = std::numeric_limits<double>::infinity();
    for (size_t j = 0; j < k; ++j)
      if (j != i && alive[j] && cost[i * k + j] < best_cost[i]) best_cost[i] = cost[i * k + j], best[i] = j;
  };
  for (size_t i = 0; i < k; ++i) row_best(i);

  const size_t target = speakers ? std::max<size_t>(1, *speakers) : 1;
  const size_t joins_max = k > target ? k - target : 0;
  SeparationProgress p;
  p.audio_total_s = p.audio_done_s = static_cast<double>(samples.size()) / kRate;
  p.total = joins_max;
  std::vector<size_t> group_of(k);
  for (size_t i = 0; i < k; ++i) group_of[i] = i;
  for (size_t left = k; left > target; --left) {
    size_t a = k;
    for (size_t i = 0; i < k; ++i)
      if (alive[i] && (a == k || best_cost[i] < best_cost[a])) a = i;
    const size_t b = best[a];
    // Without a count, groups stay apart once they differ by more than
    // chance: by the criterion with a threefold penalty, and by more than
    // one unit of likelihood per frame (which long recordings of one
    // voice, whose statistics drift a little, stay below).
    if (!speakers && !same_voice(best_cost[a], group[a].n + group[b].n)) break;
    group[a].add(group[b]);
    logdet[a] = log_det_cov(group[a]);
    alive[b] = false;
    for (size_t w = 0; w < k; ++w)
      if (group_of[w] == b) group_of[w] = a;
    for (size_t j = 0; j < k; ++j)
      if (j != a && alive[j])
        cost[a * k + j] = cost[j * k + a] = delta_bic(group[a], logdet[a], group[j], logdet[j]);
    for (size_t j = 0; j < k; ++j) {
      if (!alive[j]) continue;
      if (j == a || best[j] == a || best[j] == b)
        row_best(j);
      else if (cost[j * k + a] < best_cost[j])
        best_cost[j] = cost[j * k + a], best[j] = a;
    }
    ++p.done;
    if (progress && (p.done % 50 == 0 || p.done == joins_max)) progress(p);
  }

  // Without a count, a group of under a second of voice is too little to
  // be a speaker of its own: it joins the group it is closest to.
  if (!speakers) {
    for (;;) {
      size_t small = k;
      for (size_t i = 0; i < k; ++i)
        if (alive[i] && group[i].n < 100 && (small == k || group[i].n < group[small].n)) small = i;
      size_t alive_n = std::count(alive.begin(), alive.end(), true);
      if (small == k || alive_n < 2) break;
      size_t to = k;
      for (size_t j = 0; j < k; ++j)
        if (j != small && alive[j] && (to == k || cost[small * k + j] < cost[small * k + to])) to = j;
      group[to].add(group[small]);
      logdet[to] = log_det_cov(group[to]);
      alive[small] = false;
      for (size_t w = 0; w < k; ++w)
        if (group_of[w] == small) group_of[w] = to;
      for (size_t j = 0; j < k; ++j)
        if (j != to && alive[j])
          cost[to * k + j] = cost[j * k + to] = delta_bic(group[to], logdet[to], group[j], logdet[j]);
    }
  }

  // Labels in order of first appearance; neighbouring windows of one
  // speaker with less than half a second between them make one span.
  std::vector<int64_t> label(k, -1);
  uint32_t next = 0;
  for (size_t w = 0; w < k; ++w) {
    const size_t g = group_of[w];
    if (label[g] < 0) label[g] = next++;
    const auto who = static_cast<uint32_t>(label[g]);
    const double s = win[w].begin * kFrameS, e = win[w].end * kFrameS;
    if (!result.spans.empty() && result.spans.back().speaker == who && s - result.spans.back().end < 0.5)
      result.spans.back().end = e;
    else
      result.spans.push_back({s, e, who});
  }
  result.speakers = next;
  return result;
}

}  // namespace varo::kestrel
