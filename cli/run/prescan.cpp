/*
 * Looks through the raw arguments for old command forms and for long options written with one
 * dash. The functions keep no state, stop at `--` and only report what they found; the caller
 * decides what to do with it. `retired_form_kind` first finds the command word and then searches
 * the options, because the command word decides which of them count.
 */
#include "cli/run/prescan.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace varo::cli {
namespace {

// Options whose value is the next word. One missing here would have its value taken for the
// command word: without `--into`, `--into lint` would read as the command `lint`. The joined form
// `--into=x` needs no entry, as it starts with a dash. The array size must grow with the list.
const std::array<std::string_view, 23> kValueOptions = {"--select",
                                                        "-o",
                                                        "--output",
                                                        "-w",
                                                        "--workers",
                                                        "--jobs",
                                                        "--width",
                                                        "--pages",
                                                        "--engine",
                                                        "--ocr-model",
                                                        "--ocr-dpi",
                                                        "--hotwords",
                                                        "--timestamps",
                                                        "--language",
                                                        "--asr-model",
                                                        "--timeout",
                                                        "--max-depth",
                                                        "--progress",
                                                        "--expect-library",
                                                        "--retry-entry",
                                                        "--expect-quote",
                                                        "--into",
                                                        "--paid"};

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Gives kinds 0 to 4, which come from options; kinds 5 to 8 come from the command word in
// `retired_form_kind`.
std::optional<int> option_kind(std::string_view a) {
  static const std::pair<std::string_view, int> exact[] = {{"-t", 0}, {"--translate", 0}, {"--fix", 1},
                                                           {"-b", 2}, {"--bilingual", 2}, {"--site", 3},
                                                           {"-a", 4}, {"--assets", 4}};
  for (const auto& [word, kind] : exact)
    if (a == word) return kind;
  // Catches a value glued to the option: `-tzh` gives 0. `--translate` does not begin with `-t`,
  // so it needs its own tests.
  if (a.size() > 2 && starts(a, "-t") && a[2] != '-') return 0;
  if (starts(a, "--translate=")) return 0;
  if (starts(a, "--site=")) return 3;
  if (starts(a, "--assets=") || starts(a, "-a=")) return 4;
  return std::nullopt;
}

}  // namespace

bool prescan_skipped(const std::vector<std::string>& args) {
  // The search for `--` supplies the end of the range; without a `--` it returns `args.end()` and
  // the whole list is searched.
  return std::any_of(args.begin(), std::find(args.begin(), args.end(), "--"), [](const std::string& a) {
    return a == "--help" || a == "-h" || a == "--version" || a == "-V";
  });
}

std::optional<int> retired_form_kind(const std::vector<std::string>& all_args) {
  // What follows "--" is words, never a form of an option.
  const std::vector<std::string> args(all_args.begin(), std::find(all_args.begin(), all_args.end(), "--"));
  std::optional<size_t> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // In `-o lint a.pdf` this steps over `lint`, so the first positional is `a.pdf` at index 2. A
    // value option in last place just ends the loop.
    if (std::find(kValueOptions.begin(), kValueOptions.end(), a) != kValueOptions.end()) {
      ++i;
      continue;
    }
    if (starts(a, "-")) continue;
    positional = i;
    break;
  }
  std::string pos = positional ? args[*positional] : "";
  // For `tools` the search stops at the command word: options before it still count, those after
  // it do not.
  size_t end = pos == "tools" ? *positional : args.size();
  for (size_t i = 0; i < end; ++i) {
    const std::string& a = args[i];
    // `--translate` is accepted after `batch` but not before it: `batch dir --translate` gives
    // nothing, `--translate batch dir` gives 0. `-t` counts in both places.
    if (pos == "batch" && positional && i > *positional && (a == "--translate" || starts(a, "--translate=")))
      continue;
    if (auto k = option_kind(a)) return k;
  }
  // Reached when no option matched, so options win: `translate --fix a.md` gives 1, not 5.
  if (positional && pos != "tools") {
    if (pos == "translate") return 5;
    if (pos == "lint") return 6;
    if (pos == "hotwords") return 7;
    if (pos == "screenshot" || pos == "ss") return 8;
  }
  return std::nullopt;
}

std::optional<std::string> single_dash_word(const std::vector<std::string>& args,
                                            const std::set<std::string>& long_names) {
  for (const auto& a : args) {
    if (a == "--") break;
    // Leaves out plain words, `--pages` and two-character options such as `-o`.
    if (a.size() < 3 || a[0] != '-' || a[1] == '-') continue;
    std::string rest = a.substr(1);
    // `-ocr=x` gives `ocr`; without `=`, `find` returns `npos` and the whole rest is taken. A word
    // that is not a known name, such as `tzh` from `-tzh`, does not end the search.
    std::string word = rest.substr(0, rest.find('='));
    if (long_names.count(word) || word == "help" || word == "version") return word;
  }
  return std::nullopt;
}

}  // namespace varo::cli
