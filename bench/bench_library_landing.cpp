// Landing cost against library size, all in this one call, taken in turn.
//
//   bench_library_landing [--docs N] [--batch M] [--runs R] [--varo PATH]
//
// One small CSV landed into a library of N generated documents (default 100000) beside the same
// landing into an empty library; then a batch of M small files (default 1000) landed into the big
// library beside the same batch written with `-o`. Each line gives the median wall time of R whole
// runs (default 5; 3 for batches) and the ratio. The big library is generated once into a temporary
// folder and synced by one untimed landing first.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "libs/platform/dynlib.h"
#include "libs/platform/files.h"
#include "libs/platform/run.h"

namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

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

// One whole run in wall milliseconds and its standard output; negative time when it failed.
double time_once(const Argv& argv, const Env& env, std::string* out = nullptr) {
  auto t0 = std::chrono::steady_clock::now();
  platform::ProgramRun r = platform::run_program(argv, std::chrono::minutes(30), env);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!r.started || r.exit_code != 0) {
    std::fprintf(stderr, "%s failed (%d): %s%s\n", argv[0].c_str(), r.exit_code, r.start_error.c_str(),
                 r.err.c_str());
    return -1;
  }
  if (out) *out = r.out;
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int counter = 0;
fs::path small_csv(const Profile& p) {
  ++counter;
  fs::path f = p.dir / "work" / ("in" + std::to_string(counter) + ".csv");
  std::ofstream(f) << "name,amount\nrow" << counter << "," << counter << "\n";
  return f;
}

// The library root of a profile, from the output path of one landing.
fs::path library_root(const std::string& varo, const Profile& p) {
  std::string out;
  if (time_once({varo, small_csv(p).string(), "--json"}, p.env, &out) < 0) return {};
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

// N documents in day folders of 100, each an item folder with a body and, for every third, a record.
void generate(const fs::path& docs, size_t n) {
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
    std::ofstream(folder / (name + ".md")) << "---\ntitle: Document " << i << "\nsource: csv\n---\n\n"
                                           << "Body of document " << i << " with a few words to index.\n";
    if (i % 3 == 0)
      std::ofstream(folder / "item.json")
          << R"({"schema":"varo.item/1","type":"report","csl":{"title":"Document )" << i << R"("}})";
  }
  // A library at rest: its folders were last changed an hour ago.
  for (const auto& d : day_folders) fs::last_write_time(d, fs::last_write_time(d) - hours(1));
}

void report(const char* what, double ours, const char* peer_label, double peer) {
  std::printf("%-44s %9.1f ms   %-24s %9.1f ms   ratio %.2f\n", what, ours, peer_label, peer,
              peer > 0 ? ours / peer : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  size_t docs_n = 100000, batch_n = 1000;
  int runs = 5;
  fs::path varo;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--docs") docs_n = static_cast<size_t>(std::max(0L, std::atol(argv[i + 1])));
    if (a == "--batch") batch_n = static_cast<size_t>(std::max(1L, std::atol(argv[i + 1])));
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--varo") varo = argv[i + 1];
  }
  if (varo.empty())
    if (auto dir = platform::executable_dir()) varo = dir->parent_path() / "cli" / "varo";
  const std::string v = varo.string();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // long runs: each line as soon as it is known

  platform::TempDir tmp;
  Profile empty(tmp.path() / "empty"), big(tmp.path() / "big");
  const fs::path empty_root = library_root(v, empty), big_root = library_root(v, big);
  if (empty_root.empty() || big_root.empty()) {
    std::fprintf(stderr, "could not find the libraries\n");
    return 1;
  }
  auto t0 = std::chrono::steady_clock::now();
  generate(big_root / "docs", docs_n);
  auto t1 = std::chrono::steady_clock::now();
  // The first landing after generation syncs the whole index once.
  double first = time_once({v, small_csv(big).string()}, big.env);
  std::printf("library of %zu documents: generated in %.1f s, first (whole) sync landing %.1f s\n", docs_n,
              std::chrono::duration<double>(t1 - t0).count(), first / 1000);

  std::vector<double> one_big, one_empty;
  for (int r = 0; r < runs; ++r) {
    one_big.push_back(time_once({v, small_csv(big).string()}, big.env));
    one_empty.push_back(time_once({v, small_csv(empty).string()}, empty.env));
  }
  char label[64];
  std::snprintf(label, sizeof label, "1 file into %zu documents", docs_n);
  report(label, median(one_big), "into an empty library", median(one_empty));

  const fs::path out = big.dir / "out";
  std::vector<double> into, with_o;
  for (int r = 0; r < std::max(1, std::min(runs, 3)); ++r) {
    Argv lib_args{v, "batch"}, out_args{v, "batch"};
    for (size_t i = 0; i < batch_n; ++i) {
      lib_args.push_back(small_csv(big).string());
      out_args.push_back(small_csv(big).string());
    }
    out_args.insert(out_args.end(), {"-o", out.string()});
    fs::remove_all(out);
    into.push_back(time_once(lib_args, big.env));
    with_o.push_back(time_once(out_args, big.env));
  }
  std::snprintf(label, sizeof label, "batch of %zu into %zu documents", batch_n, docs_n);
  report(label, median(into), "the same batch with -o", median(with_o));
  return 0;
}
