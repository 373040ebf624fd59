// Safe writes against a plain write of the same bytes: what the temporary
// file, fsync and rename cost.
#include <benchmark/benchmark.h>

#include <fstream>

#include "libs/platform/files.h"

static void BM_PlainWrite(benchmark::State& state) {
  platform::TempDir dir;
  std::string bytes(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) std::ofstream(dir.path() / "f", std::ios::binary) << bytes;
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainWrite)->Arg(4 << 10)->Arg(1 << 20);

static void BM_WriteReplace(benchmark::State& state) {
  platform::TempDir dir;
  std::string bytes(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) platform::write_replace(dir.path() / "f", bytes);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteReplace)->Arg(4 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
