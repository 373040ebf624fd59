#include "cli/grammar/cli.h"

#include <array>
#include <filesystem>
#include <system_error>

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
