// The lint's safe fix over a generated 10 MB Markdown text (Chinese prose,
// English, tables, code blocks and links), beside a bare RE2 pass (one global
// replace of a simple pattern) over the same text in the same run.
//
// And the peak memory of a CSV whose one field is 50 MB, converted to a
// Markdown table and linted as a conversion does, beside Python's csv module
// reading the same file, each in a child process of its own.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/convert/delimited.h"
#include "core/lint/lint.h"
#include "libs/platform/folders.h"
#include "libs/platform/process.h"

namespace {

constexpr size_t kTextBytes = 10u << 20;

std::string make_text() {
  std::mt19937 rng(11);
  const char* zh[] = {
      "我们在2024年发布了新版本", "这个工具支持PDF和Word文档的转换", "请参考下面的表格,其中列出了主要参数.",
      "数据来自官方网站",         "用户可以通过API调用这些功能!",    "（注意：这一段没有英文）",
      "他说“这很好”。",           "配置文件位于config/app.toml中"};
  const char* en[] = {"The quick brown fox jumps over the lazy dog.",
                      "Version 2.1 adds support for EPUB files.",
                      "See the table below for details, and the code that follows.",
                      "Links such as these are kept as they are."};
  std::string out;
  out.reserve(kTextBytes + 4096);
  int n = 0;
  while (out.size() < kTextBytes) {
    ++n;
    out += "## 第" + std::to_string(n) + "节 Section " + std::to_string(n) + "\n\n";
    for (int p = 0; p < 3; ++p) {
      for (int s = 0; s < 6; ++s) {
        out += rng() % 3 ? zh[rng() % std::size(zh)] : en[rng() % std::size(en)];
        if (rng() % 5 == 0)
          out += "，详见[说明文档](https://example.com/docs/" + std::to_string(rng() % 1000) + ")";
        if (rng() % 7 == 0) out += "，运行`varo convert --json`即可";
        out += rng() % 4 == 0 ? "\n" : "";
      }
      out += "\n\n";
    }
    out += "| 名称 | Value | 说明 |\n|---|---|---|\n";
    for (int r = 0; r < 5; ++r)
      out += "| 项目" + std::to_string(r) + " | " + std::to_string(rng() % 10000) + " | 测试数据,共" +
             std::to_string(r + 1) + "项 |\n";
    out += "\n```cpp\nint main() { return 0; }  // 注释,不改\n```\n\n";
    out += "- 列表项一:包含English单词\n- 列表项二...结束\n\n";
  }
  return out;
}

const std::string& text() {
  static const std::string t = make_text();
  return t;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_LintSafeFix(benchmark::State& state) {
  const std::string& t = text();
  double mb = double(t.size()) / 1e6;
  double lint_s = 0, regex_s = 0;
  int runs = 0;
  size_t changed = 0;
  RE2 pattern("([a-z])\\.");
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::string fixed = varo::lint::lint_fix_safe(t, varo::lint::LintStyle::Default);
    lint_s += seconds_since(t0);
    changed = fixed.size();
    benchmark::DoNotOptimize(fixed);
    t0 = std::chrono::steady_clock::now();
    std::string copy = t;
    RE2::GlobalReplace(&copy, pattern, "\\1。");
    regex_s += seconds_since(t0);
    benchmark::DoNotOptimize(copy);
    ++runs;
  }
  double lint_mbs = mb * runs / lint_s, regex_mbs = mb * runs / regex_s;
  state.counters["text_mb"] = mb;
  state.counters["out_mb"] = double(changed) / 1e6;
  state.counters["lint_mb_per_s"] = lint_mbs;
  state.counters["re2_mb_per_s"] = regex_mbs;
  state.counters["ratio_vs_re2"] = lint_mbs / regex_mbs;
}

constexpr size_t kFieldBytes = 50u << 20;
constexpr const char* kChildFlag = "--csv-field-child";

// One header and one record whose field is about 50 MB of prose: English
// words with stops and commas, or Chinese with full-width marks.
void write_field_csv(const std::filesystem::path& path, bool chinese) {
  std::mt19937 rng(3);
  const char* en[] = {"alpha ", "beta ", "gamma ", "value, ", "record. ", "data ", "field ", "test "};
  const char* zh[] = {"中文数据", "记录", "字段，", "测试。", "数值", "English ", "123"};
  std::string field;
  field.reserve(kFieldBytes + 64);
  while (field.size() < kFieldBytes) field += chinese ? zh[rng() % std::size(zh)] : en[rng() % std::size(en)];
  std::ofstream out(path, std::ios::binary);
  out << "text\n\"" << field << "\"\n";
}

// Runs `argv` and gives its peak resident size in MB, or -1 when it failed.
double child_peak_mb(const std::vector<std::string>& args) {
  auto run = platform::run_measured(args);
  if (!run || run->exit.code != 0) return -1;
  return double(run->peak_memory) / (1024.0 * 1024.0);
}

void BM_CsvHugeFieldMemory(benchmark::State& state) {
  const bool chinese = state.range(0) == 1;
  const auto path =
      std::filesystem::temp_directory_path() /
      ("bench_lint_field_" + std::to_string(platform::current_pid()) + (chinese ? "_zh" : "_en") + ".csv");
  write_field_csv(path, chinese);
  const std::string self = platform::current_exe().string();
  double ours = 0, peer = 0;
  for (auto _ : state) {
    ours = child_peak_mb({self, kChildFlag, path.string()});
    peer = child_peak_mb({"python3", "-c",
                          "import csv, sys\n"
                          "csv.field_size_limit(sys.maxsize)\n"
                          "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                          "    rows = list(csv.reader(f))\n",
                          path.string()});
  }
  const double input_mb = double(std::filesystem::file_size(path)) / (1 << 20);
  std::filesystem::remove(path);
  if (ours < 0 || peer < 0) {
    state.SkipWithError("a child run failed (is python3 installed?)");
    return;
  }
  state.counters["input_mb"] = input_mb;
  state.counters["peak_mb"] = ours;
  state.counters["python_csv_peak_mb"] = peer;
  state.counters["peak_per_input"] = ours / input_mb;
  state.counters["ratio_vs_python"] = ours / peer;
}

// The child's work: the CSV to a Markdown table, then the lint's safe fix
// with data tables, as a conversion of the file runs them.
int csv_field_child(const char* path) {
  std::string markdown = varo::delimited_to_markdown(path, false);
  std::string fixed =
      varo::lint::lint_fix_safe(markdown, varo::lint::LintStyle::Default, {.data_tables = true});
  return fixed.size() >= markdown.size() / 2 ? 0 : 1;
}

}  // namespace

BENCHMARK(BM_LintSafeFix)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CsvHugeFieldMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == kChildFlag) return csv_field_child(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
