// A data root of its own for whole-program library benches, and a large
// generated library in it.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_timing.h"

namespace bench {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// A home, data root and caches of its own, so runs never touch the user's.
struct Profile {
  fs::path dir;
  Env env;
  explicit Profile(const fs::path& d) : dir(d) {
    for (const char* sub : {"home", "root", "config", "data", "cache", "work"})
      fs::create_directories(d / sub);
    env = {{"HOME", (d / "home").string()},
           {"ORAV_ROOT", (d / "root").string()},
           {"XDG_CONFIG_HOME", (d / "config").string()},
           {"XDG_DATA_HOME", (d / "data").string()},
           {"XDG_CACHE_HOME", (d / "cache").string()},
           {"ORAV_TOKEN", "bench-token"}};
  }
};

inline double run_ms(const std::vector<std::string>& argv, const Env& env, std::string* out = nullptr) {
  return time_once(argv, env, std::chrono::minutes(30), out);
}

// A new two-line CSV in the profile's work folder.
inline fs::path small_csv(const Profile& p) {
  static int counter = 0;
  ++counter;
  fs::path f = p.dir / "work" / ("in" + std::to_string(counter) + ".csv");
  std::ofstream(f) << "name,amount\nrow" << counter << "," << counter << "\n";
  return f;
}

// The library root of a profile, from the output path of one landing.
inline fs::path library_root(const std::string& varo, const Profile& p) {
  std::string out;
  if (run_ms({varo, small_csv(p).string(), "--json"}, p.env, &out) < 0) return {};
  size_t b = 0;
  while (b < out.size()) {
    size_t e = out.find('\n', b);
    if (e == std::string::npos) e = out.size();
    auto j = nlohmann::json::parse(out.substr(b, e - b), nullptr, false);
    if (j.is_object() && j.contains("output") && j["output"].is_string()) {
      fs::path o = j["output"].get<std::string>();
      while (o.filename() != "docs" && o != o.parent_path()) o = o.parent_path();
      return o.parent_path();
    }
    b = e + 1;
  }
  return {};
}

// N documents in day folders of 100, each an item folder with a body and, for
// every third, a record; the folders are dated an hour back, as a library at rest.
// With failed_every, one document in that many is a conversion that failed: a record carrying the
// failure's size and digest and no body, which every batch into the library looks at.
inline void generate(const fs::path& docs, size_t n, size_t failed_every = 0) {
  using namespace std::chrono;
  const sys_days base = sys_days(year{2015} / January / 1);
  std::vector<fs::path> day_folders;
  for (size_t i = 0; i < n; ++i) {
    year_month_day ymd(base + std::chrono::days(static_cast<int>(i / 100)));
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    const std::string name = "doc" + std::to_string(i);
    fs::path folder = docs / day / name;
    if (i % 100 == 0) day_folders.push_back(docs / day);
    fs::create_directories(folder);
    if (failed_every && i % failed_every == failed_every / 2) {
      char key[24];
      std::snprintf(key, sizeof key, "F%07zu", i);
      std::ofstream(folder / "item.json")
          << R"({"schema":"varo.item/1","id":")" << key << R"(","type":"report","csl":{"title":"Scan )" << i
          << R"("},"added":"2024-01-01T00:00:00Z","modified":"2024-01-01T00:00:00Z",)"
          << R"("convert_failed":{"at":"2024-01-01T00:00:00Z","size":)" << 100000 + i << R"(,"sha256":")"
          << std::string(64, "0123456789abcdef"[i % 16]) << R"("}})";
      continue;
    }
    std::ofstream(folder / (name + ".md")) << "---\ntitle: Document " << i << "\nsource: csv\n---\n\n"
                                           << "Body of document " << i << " with a few words to index.\n";
    if (i % 3 == 0)
      std::ofstream(folder / "item.json")
          << R"({"schema":"varo.item/1","type":"report","csl":{"title":"Document )" << i << R"("}})";
  }
  for (const auto& d : day_folders) fs::last_write_time(d, fs::last_write_time(d) - hours(1));
}

}  // namespace bench
