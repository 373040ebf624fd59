#include "cli/grammar/cli.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

namespace varo::cli {

namespace {

const std::array<OcrModeValue, 4>& ocr_table() {
  static const std::array<OcrModeValue, 4> t = {{
      {"off", {}, "只直接提取，不识别；提取不出来就告诉你「这是扫描件 / 字体损坏」"},
      {"default", {"auto"}, "默认：先直接提取，提取不出可用文字时才识别，且只用本地引擎（零计费）"},
      {"smart", {}, "只识别需要识别的页（没有文字层的、乱码的），其余页直接提取；按识别的页数计费"},
      {"force", {}, "整份都识别，不管有没有文字层；只写 `--ocr` / `-q` 就是这一档"},
  }};
  return t;
}

constexpr std::array<std::string_view, kCommandCount> kNames = {"batch",
                                                                "kb",
                                                                "library",
                                                                "item",
                                                                "import",
                                                                "tools",
                                                                "recipe",
                                                                "engine",
                                                                "cite",
                                                                "config",
                                                                "prefs",
                                                                "backup",
                                                                "auth",
                                                                "completion",
                                                                "licenses",
                                                                "doctor",
                                                                "schema",
                                                                "siterule",
                                                                "log",
                                                                "upgrade",
                                                                "postprocess",
                                                                "serve",
                                                                "__internal-update-worker",
                                                                "__internal-xls-render",
                                                                "classify",
                                                                "render-pages",
                                                                "tasks",
                                                                "jobs",
                                                                "clip"};

}  // namespace

const OcrModeValue& ocr_mode_value(OcrMode m) { return ocr_table()[static_cast<size_t>(m)]; }

const std::vector<OcrMode>& ocr_modes() {
  static const std::vector<OcrMode> all = {OcrMode::Off, OcrMode::Default, OcrMode::Smart, OcrMode::Force};
  return all;
}

std::optional<OcrMode> ocr_mode_from_word(std::string_view word) {
  for (OcrMode m : ocr_modes()) {
    const auto& v = ocr_mode_value(m);
    if (v.word == word) return m;
    for (auto a : v.aliases)
      if (a == word) return m;
  }
  return std::nullopt;
}

const SplitModeValue& split_mode_value(SplitMode m) {
  static const std::array<SplitModeValue, 3> t = {{
      {"heading", "按标题层级拆（Markdown）"},
      {"pagebreak", "按分页标记拆（Markdown）"},
      {"bookmark", "按顶层书签拆（PDF）"},
  }};
  return t[static_cast<size_t>(m)];
}

std::string_view command_name(CommandKind k) { return kNames[static_cast<size_t>(k)]; }

std::optional<CommandKind> command_from_name(std::string_view word) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == word) return static_cast<CommandKind>(i);
  return std::nullopt;
}

std::optional<std::string_view> word_close_to(std::string_view word,
                                              const std::vector<std::string_view>& names) {
  if (word.size() < 3) return std::nullopt;
  // Edit distance with transpositions of neighbours.
  auto distance = [](std::string_view a, std::string_view b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
      for (size_t j = 1; j <= b.size(); ++j) {
        const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    return d[a.size()][b.size()];
  };
  std::optional<std::string_view> best;
  size_t best_d = 3;
  for (std::string_view name : names) {
    // Short names tolerate one slip only.
    const size_t limit = name.size() <= 4 ? 1 : 2;
    const size_t d = distance(word, name);
    if (d <= limit && d < best_d) {
      best = name;
      best_d = d;
    }
  }
  return best;
}

std::optional<std::string_view> command_close_to(std::string_view word) {
  std::vector<std::string_view> names;
  for (std::string_view name : kNames)
    if (name.rfind("__", 0) != 0) names.push_back(name);
  return word_close_to(word, names);
}

bool stdin_is_terminal() {
  // A console or a pseudo-terminal behind standard input.
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/self/fd/0", ec);
  if (ec) return false;
  const std::string t = target.string();
  return t.rfind("/dev/pts/", 0) == 0 || t.rfind("/dev/tty", 0) == 0 || t == "/dev/console";
}

std::string_view program_version() {
#ifdef VARO_VERSION
  return VARO_VERSION;
#else
  return "0.0.0";
#endif
}

}  // namespace varo::cli
