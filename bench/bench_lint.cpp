// The lint's safe fix over a generated 10 MB Markdown text (Chinese prose,
// English, tables, code blocks and links), beside a bare RE2 pass (one global
// replace of a simple pattern) over the same text in the same run.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <chrono>
#include <random>
#include <string>

#include "core/lint/lint.h"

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

}  // namespace

BENCHMARK(BM_LintSafeFix)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
