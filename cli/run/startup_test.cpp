/*
 * Tests what is decided from the raw command words at start-up, and how log text is cut into
 * lines. The tables pair a word list with an optional result, where no value means that the words
 * are not the form looked for. The single-PDF test also needs real files, which it makes in its
 * own temporary folder; the others work on words and strings alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/run/entry.h"
#include "cli/run/log_setup.h"
#include "cli/run/native_launch.h"
#include "cli/run/prescan.h"
#include "libs/platform/process.h"

namespace varo::cli {
namespace {

// An allowed origin, with at most one slash after it, gives 0, and a manifest path followed by the
// add-on's id gives 1. Near misses give nothing: a second slash, a window number that is empty or
// not all digits, a different letter case in the path, or invalid UTF-8.
TEST(NativeLaunch, Cases) {
  const std::string origin = allowed_extension_origins().front();
  const std::string ff_manifest = "/x/native-messaging-hosts/" + native_host_name() + ".json";
  struct Case {
    std::vector<std::string> args;
    std::optional<uint8_t> kind;
  };
  const Case cases[] = {
      {{origin + "/"}, 0},
      {{origin}, 0},
      {{origin + "//"}, std::nullopt},
      {{"chrome-extension://notallowedaaaaaaaaaaaaaaaaaaaaaaa/"}, std::nullopt},
      {{origin, "--parent-window=0"}, 0},
      {{origin, "--parent-window="}, std::nullopt},
      {{origin, "--parent-window=1a"}, std::nullopt},
      {{ff_manifest, firefox_addon_id()}, 1},
      {{"/y/clip/native-host/firefox.json", firefox_addon_id()}, 1},
      {{"/y/Clip/native-host/firefox.json", firefox_addon_id()}, std::nullopt},
      {{"firefox.json", firefox_addon_id()}, std::nullopt},
      {{ff_manifest, "other@addon"}, std::nullopt},
      {{origin + "/", std::string("\xff")}, std::nullopt},
      {{}, std::nullopt},
      {{"a", "b", "c"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = native_launch_detect(c.args);
    // Stops the test on a mismatch, so the expected kind is read below only when it exists. The
    // message guards against the row without words.
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << (c.args.empty() ? "" : c.args[0]);
    if (got) {
      EXPECT_EQ(got->kind, *c.kind);
    }
  }
  // The slash after the origin is accepted but not kept in the result.
  EXPECT_EQ(native_launch_detect({origin + "/"})->origin, origin);
}

// Only a plain one-PDF conversion of a short file starts its parse child before the run is set up: any
// other word, a second input, a missing, long or non-PDF file, an option in its place, does not.
TEST(SinglePdfInput, Cases) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir =
      fs::temp_directory_path() / ("varo-single-pdf-" + std::to_string(platform::current_pid()));
  fs::create_directories(dir);
  // The upper-case extension makes the accepted rows also check that letter case does not matter.
  const std::string small = (dir / "Paper.PDF").string(), large = (dir / "large.pdf").string(),
                    text = (dir / "notes.txt").string(), folder = (dir / "folder.pdf").string();
  std::ofstream(small) << "%PDF-1.4\n";
  std::ofstream(text) << "text";
  // One byte more than 1 MiB, 1,048,577 in all, to be refused for its size alone.
  std::ofstream(large) << std::string((size_t(1) << 20) + 1, 'x');
  // A folder with a PDF's name shows that the extension is not enough.
  fs::create_directories(folder);
  const std::string missing = (dir / "missing.pdf").string();
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;
  };
  const Case cases[] = {
      {{small}, small},
      {{small, "-o", "out.md"}, small},
      {{small, "--output", "out.md"}, small},
      {{"-o", "out.md", small}, small},
      {{"--output", "out.md", small}, small},
      {{small, "--engine", "cloud"}, std::nullopt},
      {{small, "-o"}, std::nullopt},
      {{small, small}, std::nullopt},
      {{small, "-o", "out.md", "--pages", "1"}, std::nullopt},
      {{"convert", small}, std::nullopt},
      {{"--help"}, std::nullopt},
      {{}, std::nullopt},
      {{large}, std::nullopt},
      {{text}, std::nullopt},
      {{missing}, std::nullopt},
      {{folder}, std::nullopt},
      {{"-x.pdf"}, std::nullopt},
      {{".pdf"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"varo"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in `words`, which must not grow or change after this. The
    // closing null is left out of the count passed on, as with the arguments of main.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    auto got = single_pdf_input(int(words.size()), argv.data());
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ASSERT_EQ(got.has_value(), c.input.has_value());
    if (got) {
      EXPECT_EQ(got->string(), *c.input);
    }
  }
  fs::remove_all(dir);
}

// The number tells which old form was met. Position matters: "-t" as the first word gives 0, but
// after "batch" or "tools" the translate options give nothing. In "-o folder -t" the folder is the
// value of "-o", not a command, so "-t" is still found.
TEST(Prescan, RetiredForms) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> kind;
  };
  const Case cases[] = {
      {{"-t", "a.md"}, 0},
      {{"batch", "--translate", "list.txt"}, std::nullopt},
      {{"batch", "--translate=en", "list.txt"}, std::nullopt},
      {{"tools", "translate", "a.md", "-t", "en"}, std::nullopt},
      {{"-o", "folder", "-t"}, 0},
      {{"--output=folder", "-t"}, 0},
      {{"-timeout", "30", "a.pdf"}, 0},
      {{"--fix", "a.md"}, 1},
      {{"-b"}, 2},
      {{"--site=x"}, 3},
      {{"-a=img"}, 4},
      {{"translate", "a.md"}, 5},
      {{"lint", "a.md"}, 6},
      {{"hotwords"}, 7},
      {{"ss", "https://x"}, 8},
      {{"a.pdf", "-o", "out"}, std::nullopt},
      // After "--" only words: paths that look like the old options.
      {{"item", "show", "--", "-a"}, std::nullopt},
      {{"--", "-t", "lint"}, std::nullopt},
      {{"-b", "--", "x"}, 2},
  };
  // Reading the first word for the message relies on every row having one.
  for (const auto& c : cases) EXPECT_EQ(retired_form_kind(c.args), c.kind) << c.args[0];
  EXPECT_TRUE(prescan_skipped({"--help", "-t"}));
  EXPECT_FALSE(prescan_skipped({"-t"}));
  // Help after "--" is an ordinary word and does not skip the scan.
  EXPECT_FALSE(prescan_skipped({"item", "show", "--", "--help"}));
}

// The names are given without dashes. "-help" is recognised though it is not in the set,
// "-output=x" is matched by the part before "=", and the search ends at "--".
TEST(Prescan, SingleDashLongOptions) {
  std::set<std::string> names = {"ocr", "output", "json"};
  EXPECT_EQ(single_dash_word({"-ocr", "smart", "a.pdf"}, names), "ocr");
  EXPECT_EQ(single_dash_word({"a.pdf", "--", "-ocr"}, names), std::nullopt);
  EXPECT_EQ(single_dash_word({"-output=x"}, names), "output");
  EXPECT_EQ(single_dash_word({"-help"}, names), "help");
  EXPECT_EQ(single_dash_word({"-o", "x", "--json"}, names), std::nullopt);
  EXPECT_EQ(single_dash_word({"-xyz"}, names), std::nullopt);
}

TEST(LogLineWriter, MasksLinesAndCutsOverlongOnes) {
  std::vector<std::string> out;
  LogLineWriter w([&](std::string_view s) { out.emplace_back(s); });
  w.write("token: Authorization: Bearer abc\npart");
  // The unfinished "part" is held back until a later write brings its line end.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "token: Authorization: ***\n");
  w.write("ial\n");
  EXPECT_EQ(out[1], "partial\n");
  std::string big(70000, 'x');
  // Replaces three bytes with the three of one character, at 65535 to 65537, so the size stays
  // 70000.
  big.replace(65535, 3, "中");  // a character across the limit
  w.write(big);
  ASSERT_EQ(out.size(), 3u);
  // The cut comes before that character rather than inside it, and the line is written at once,
  // without waiting for its end.
  EXPECT_EQ(out[2], std::string(65535, 'x') + "……（这一行过长，余下的没有写出）\n");
  w.write("rest of the long line\nnext\n");
  // The remainder of the cut line is dropped up to its line end, so only "next" is added.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3], "next\n");
}

}  // namespace
}  // namespace varo::cli
