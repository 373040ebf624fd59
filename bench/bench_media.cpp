// Speech decoding against ffmpeg: a whole recording to canonical 16 kHz mono
// 16-bit PCM, in process, beside `ffmpeg -i X -ar 16000 -ac 1 -f s16le`.
//
//   bench_media                   Google Benchmark timings of the resampling stream alone
//   bench_media --compare DIR     makes a 60-minute MP3 and a 60-minute MP4 (H.264 + AAC, stereo
//                                 44.1 kHz, speech by espeak-ng looped) in DIR with ffmpeg, decodes each
//                                 once in a child run of this program and once with ffmpeg, and prints
//                                 wall time and peak memory with the ratios
//   bench_media --decode FILE     decodes FILE once, the PCM counted and dropped
//   bench_media --asr DIR         local transcription's real-time factor: the LibriVox reading of
//                                 pocketsphinx-testdata looped to about two minutes, transcribed by the
//                                 whole local run (decode, 200 s chunks, `varo serve --local-engine`, the
//                                 engine stand-in's PocketSphinx) beside `pocketsphinx_continuous -infile`
//                                 on the same WAV with the same model
//   bench_media --jp2 DIR         a 4,000 x 3,000 photograph-like JPEG 2000 made by OpenJPEG's
//                                 opj_compress, turned into PNG by the image input preparation (for a
//                                 page view: full size) in a child run, beside `opj_decompress` writing
//                                 the same PNG; wall time and peak memory with the ratios
//   bench_media --normalise FILE  prepares FILE once for a page view, the PNG counted and dropped
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <chrono>
#include <sstream>
#include <thread>

#include "core/engine/discovery.h"
#include "core/error/error.h"
#include "core/media/image_input.h"
#include "core/media/local_asr.h"
#include "core/media/pcm_stream.h"
#include "core/media/transcode.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"

namespace {

namespace fs = std::filesystem;

void BM_Resample44k(benchmark::State& state) {
  std::vector<float> in(44100 * 10);
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.3f * std::sin(float(i) * 0.0713f);
  for (auto _ : state) {
    uint64_t bytes = 0;
    varo::Pcm16kStream s(44100, [&](std::span<const uint8_t> b) { bytes += b.size(); });
    for (size_t i = 0; i < in.size(); i += 1152)
      s.push(std::span<const float>(in).subspan(i, std::min<size_t>(1152, in.size() - i)));
    s.finish();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["audio_s_per_s"] =
      benchmark::Counter(10.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample44k)->Unit(benchmark::kMillisecond);

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Runs a command under GNU time: (seconds, peak KiB); a failed run gives -1 seconds.
std::pair<double, long> measure(const std::string& cmd, const fs::path& scratch) {
  const fs::path t = scratch / "time.txt";
  const std::string full = "/usr/bin/time -f '%e %M' -o " + quote(t) + " " + cmd + " > /dev/null 2>&1";
  if (std::system(full.c_str()) != 0) return {-1, 0};
  std::ifstream in(t);
  double s = 0;
  long kib = 0;
  in >> s >> kib;
  return {s, kib};
}

int compare(const fs::path& dir, const char* self) {
  fs::create_directories(dir);
  const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
  const fs::path speech = dir / "speech.wav";
  const fs::path mp3 = dir / "talk-60min.mp3";
  const fs::path mp4 = dir / "talk-60min.mp4";
  if (!fs::exists(mp3) || !fs::exists(mp4)) {
    std::puts("making the 60-minute inputs ...");
    if (!run("espeak-ng -v en-us -w " + quote(speech) +
             " 'The notes of this chapter are read aloud, one page after another, for an hour.'") ||
        !run(ff + "-stream_loop -1 -i " + quote(speech) +
             " -t 3600 -af 'pan=stereo|c0=c0|c1=c0' -ar 44100 -c:a libmp3lame -b:a 128k " + quote(mp3)) ||
        !run(ff + "-f lavfi -i color=c=gray:s=160x120:r=10 -stream_loop -1 -i " + quote(speech) +
             " -t 3600 -af 'pan=stereo|c0=c0|c1=c0' -ar 44100 -c:v libx264 -preset ultrafast -c:a aac -b:a "
             "128k " +
             quote(mp4))) {
      std::puts("could not make the inputs (ffmpeg and espeak-ng are needed)");
      return 1;
    }
  }
  for (const auto& input : {mp3, mp4}) {
    const auto ours = measure(quote(self) + " --decode " + quote(input), dir);
    const auto theirs = measure(ff + "-i " + quote(input) + " -ar 16000 -ac 1 -f s16le /dev/null", dir);
    if (ours.first < 0 || theirs.first < 0) {
      std::printf("%s: %s\n", input.filename().c_str(),
                  ours.first < 0 ? "our decode failed" : "ffmpeg failed");
      continue;
    }
    std::printf("%-16s varo %.2fs %ld KiB | ffmpeg %.2fs %ld KiB | time x%.2f memory x%.2f\n",
                input.filename().c_str(), ours.first, ours.second, theirs.first, theirs.second,
                theirs.first > 0 ? ours.first / theirs.first : 0.0,
                theirs.second > 0 ? double(ours.second) / double(theirs.second) : 0.0);
  }
  return 0;
}

int jp2_compare(const fs::path& dir, const char* self) {
  fs::create_directories(dir);
  const fs::path ppm = dir / "photo.ppm";
  const fs::path jp2 = dir / "photo-4000x3000.jp2";
  if (!fs::exists(jp2)) {
    std::puts("making the JPEG 2000 input ...");
    // Smooth gradients with some texture, as a photograph has.
    const uint32_t w = 4000, h = 3000;
    std::string img = "P6\n4000 3000\n255\n";
    img.reserve(img.size() + size_t(w) * h * 3);
    uint32_t seed = 1;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> 28) - 8;
        img += char(std::clamp(int(x * 255 / w) + noise, 0, 255));
        img += char(std::clamp(int(y * 255 / h) + noise, 0, 255));
        img += char(std::clamp(int((x + y) * 255 / (w + h)) + noise, 0, 255));
      }
    platform::write_replace(ppm, img);
    if (!run("opj_compress -i " + quote(ppm) + " -o " + quote(jp2) + " -r 20 > /dev/null")) {
      std::puts("could not make the input (opj_compress is needed: libopenjp2-tools)");
      return 1;
    }
  }
  const auto ours = measure(quote(self) + " --normalise " + quote(jp2), dir);
  const auto theirs = measure("opj_decompress -i " + quote(jp2) + " -o " + quote(dir / "peer.png"), dir);
  if (ours.first < 0 || theirs.first < 0) {
    std::puts(ours.first < 0 ? "our preparation failed" : "opj_decompress failed");
    return 1;
  }
  std::printf("%-22s varo %.2fs %ld KiB | opj_decompress %.2fs %ld KiB | time x%.2f memory x%.2f\n",
              jp2.filename().c_str(), ours.first, ours.second, theirs.first, theirs.second,
              theirs.first > 0 ? ours.first / theirs.first : 0.0,
              theirs.second > 0 ? double(ours.second) / double(theirs.second) : 0.0);
  return 0;
}

size_t word_count(const std::string& text) {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string w; in >> w;) ++n;
  return n;
}

int asr_compare(const fs::path& dir, const char* self) {
  using namespace std::chrono_literals;
  fs::create_directories(dir);
  const fs::path clips = "/usr/share/pocketsphinx/test/data/librivox";
  const fs::path model = "/usr/share/pocketsphinx/model/en-us";
  const fs::path reading = dir / "reading.wav";
  if (!fs::exists(reading)) {
    std::string inputs, chain;
    int n = 0;
    for (const char* id : {"0870", "0880", "0890", "0920", "0930"}) {
      inputs += " -i " + quote(clips / ("sense_and_sensibility_01_austen_64kb-" + std::string(id) + ".wav"));
      chain += "[" + std::to_string(n++) + ":a]";
    }
    const fs::path once = dir / "once.wav";
    if (!run("ffmpeg -nostdin -loglevel error -y" + inputs + " -filter_complex '" + chain +
             "concat=n=5:v=0:a=1' " + quote(once)) ||
        !run("ffmpeg -nostdin -loglevel error -y -stream_loop 3 -i " + quote(once) +
             " -ar 16000 -ac 1 -c:a pcm_s16le " + quote(reading))) {
      std::puts("could not make the input (pocketsphinx-testdata and ffmpeg are needed)");
      return 1;
    }
  }
  const double audio_s = double(fs::file_size(reading) - 44) / 32000.0;

  // The engine stand-in and the service in front of it, on free ports.
  const fs::path build = fs::absolute(self).parent_path().parent_path();
  auto port_of = [](int base) { return std::to_string(base + (platform::current_pid() % 1000)); };
  const std::string ep = port_of(41000), sp = port_of(42000);
  platform::SpawnOptions eo;
  eo.env["KESTREL_STANDIN_PORT"] = ep;
  eo.stderr_path = (dir / "engine.log").string();
  const int engine =
      platform::spawn_detached({(build / "tools" / "varo_kestrel_standin").string(), "serve"}, eo);
  platform::SpawnOptions so;
  so.env["COMPILE_LLM_TOKEN"] = "kestrel";
  so.stderr_path = (dir / "serve.log").string();
  const int service = platform::spawn_detached(
      {(build / "cli" / "varo").string(), "serve", "--local-engine", "http://127.0.0.1:" + ep, "--port", sp},
      so);
  const std::string base = "http://127.0.0.1:" + sp;
  for (int i = 0; i < 200 && varo::engine::loopback_get(base + "/api/asr-lanes", {}, 1s).status != 200; ++i)
    std::this_thread::sleep_for(100ms);

  double ours = -1;
  size_t our_words = 0;
  try {
    varo::LocalRunInputs in;
    in.path = reading;
    in.base = base;
    const auto t0 = std::chrono::steady_clock::now();
    const auto t = varo::transcribe_local(in);
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (const auto& seg : t.segments) our_words += word_count(seg.text);
  } catch (const varo::Error& e) {
    std::cerr << "local transcription failed: " << e.alternate() << "\n";
  }
  platform::terminate_process(service);
  platform::child_wait(service);
  platform::terminate_process(engine);
  platform::child_wait(engine);

  const fs::path hyp = dir / "peer.txt";
  const std::string peer = "pocketsphinx_continuous -infile " + quote(reading) + " -hmm " +
                           quote(model / "en-us") + " -lm " + quote(model / "en-us.lm.bin") + " -dict " +
                           quote(model / "cmudict-en-us.dict") + " -logfn /dev/null";
  const auto t0 = std::chrono::steady_clock::now();
  const bool peer_ok = run(peer + " > " + quote(hyp));
  const double theirs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::ifstream h(hyp);
  std::stringstream ss;
  ss << h.rdbuf();
  if (ours < 0 || !peer_ok) {
    std::puts(ours < 0 ? "our run failed" : "pocketsphinx_continuous failed");
    return 1;
  }
  std::printf(
      "%.1f s of speech | varo local %.2fs RTF %.3f (%zu words) | pocketsphinx_continuous %.2fs RTF %.3f "
      "(%zu words) | time x%.2f\n",
      audio_s, ours, ours / audio_s, our_words, theirs, theirs / audio_s, word_count(ss.str()),
      ours / theirs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--asr") return asr_compare(argv[2], argv[0]);
  if (argc == 3 && std::string(argv[1]) == "--decode") {
    try {
      uint64_t bytes = 0;
      varo::audio_transcode_ffmpeg(argv[2], [&](std::span<const uint8_t> b) { bytes += b.size(); });
      std::printf("%llu bytes\n", static_cast<unsigned long long>(bytes));
    } catch (const varo::Error& e) {
      std::cerr << e.alternate() << "\n";
      return 1;
    }
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--compare") return compare(argv[2], argv[0]);
  if (argc == 3 && std::string(argv[1]) == "--jp2") return jp2_compare(argv[2], argv[0]);
  if (argc == 3 && std::string(argv[1]) == "--normalise") {
    const fs::path file = argv[2];
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    const varo::NormalisedImage n = varo::image_input_normalise(
        platform::read_file(file), ext, varo::ImageMode::RenderPages, platform::system_clock());
    if (n.outcome == varo::NormalisedImage::Outcome::Refused) {
      std::fprintf(stderr, "%s\n", n.message.c_str());
      return 1;
    }
    std::printf("%zu\n", n.png.size());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
