// Whole-program timings shared by the benches that time a command beside a
// peer: one run in wall milliseconds and the median of several.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "libs/platform/run.h"

namespace bench {

// One whole run in wall milliseconds; negative when it did not run to a zero exit.
// `out`, when given, receives the run's standard output.
inline double time_once(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                        std::chrono::seconds limit, std::string* out = nullptr) {
  auto t0 = std::chrono::steady_clock::now();
  platform::ProgramRun r = platform::run_program(argv, limit, env);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!r.started || r.exit_code != 0) {
    std::fprintf(stderr, "%s failed (%d): %s%s\n", argv[0].c_str(), r.exit_code, r.start_error.c_str(),
                 r.err.c_str());
    return -1;
  }
  if (out) *out = r.out;
  return ms;
}

// The value below which `pct` percent of the runs fall (nearest rank).
inline double percentile(std::vector<double> v, double pct) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(pct / 100.0 * static_cast<double>(v.size()) + 0.999999);
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace bench
