/*
 * Runs the text-layer engine on small generated PDFs and checks that the way a parse is carried
 * out does not change its answer. The same request goes through a child of its own, a child kept
 * for the thread, a child started ahead, or this process, and the text, counts, progress and error
 * messages are compared. Failures are checked by message, stable code and whether a log line was
 * written. Further tests cover page counting, the thread share, the script census and the choice
 * of library file, the last three as tables of plain values.
 */
#include "core/pdf/engine.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/error/error.h"
#include "libs/platform/dynlib.h"
#include "libs/platform/files.h"
#include "libs/strata/pdfium/library.h"
#include "libs/strata/test_pdf.h"
#include "testing/log_capture.h"
#include "testing/run_varo.h"

namespace varo {
namespace {

using strata::testing::make_pdf;
using strata::testing::TestPage;
using strata::testing::text_at;

// Start of the line the engine logs for a failed parse. A case looks for it to tell failures that
// are logged from those that only reach the user.
constexpr const char* kLogLine = "本地 PDF 引擎没读出这份 PDF：";

using varo::testing::LogCapture;

// Each test gets its own working folder through env, and the engine built with the tests is
// selected before its body runs.
class PdfEngine : public ::testing::Test {
 protected:
  void SetUp() override { varo::testing::use_built_pdf_engine(); }
  // Page i carries "Page i+1 of the sample.", so a three-page file ends with "Page 3 of the
  // sample." Other tests search for " of the sample." to know that real text came back.
  std::filesystem::path write_pages(const std::string& name, int n) {
    std::vector<TestPage> pages(n);
    for (int i = 0; i < n; ++i)
      pages[i].content = text_at("F1", 11, 72, 600, "Page " + std::to_string(i + 1) + " of the sample.");
    return env.write(name, make_pdf(pages));
  }
  varo::testing::VaroEnv env;
};

TEST_F(PdfEngine, FailuresReachTheUserAsTheirVariant) {
  auto plain = write_pages("plain.pdf", 1);
  // The message is compared by its start only, because some messages go on with a reason that
  // differs. The code is compared exactly, and nullopt means the error must carry none.
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::optional<std::string> pages;
    bool isolate;
    std::chrono::milliseconds wall;
    std::string message_start;
    std::optional<std::string> code;
    bool logged;
  } cases[] = {
      {"not a PDF format", env.write("x.pdf", "hello"), std::nullopt, true, std::chrono::minutes(5),
       "这份 PDF 已损坏，没能打开。用别的阅读器打开、另存一份再转", "corrupt", true},
      {"other engine error, in the child", env.work() / "missing.pdf", std::nullopt, true,
       std::chrono::minutes(5), "没能读出这份 PDF。用别的阅读器打开、另存一份再转", std::nullopt, true},
      {"other parser error, in process", env.write("notes.xyz", "text"), std::nullopt, false,
       std::chrono::minutes(5), "没能读出这份 PDF。用别的阅读器打开、另存一份再转", std::nullopt, true},
      {"our own time limit", plain, std::nullopt, true, std::chrono::milliseconds(0),
       "这份 PDF 处理超时，已停止。用别的阅读器打开、另存一份再转", std::nullopt, true},
      {"unreadable file with a selection", env.work() / "missing.pdf", "1", true, std::chrono::minutes(5),
       "读 PDF 失败: ", std::nullopt, false},
      {"unreadable file under another name", env.work() / "gone.bin", std::nullopt, true,
       std::chrono::minutes(5), "读 PDF 失败: ", std::nullopt, false},
  };
  // The second round asks for a kept child, so a failure there may follow another case's failure
  // on the same thread and must still give its own message.
  for (bool keep : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (keep ? ", kept child" : ""));
      PdfTextOptions o;
      o.pages = c.pages;
      o.isolate = c.isolate;
      o.keep_child = keep;
      // A limit of zero makes the timeout case certain with a valid one-page file, with no need
      // for a slow PDF.
      o.limits.wall = c.wall;
      // A new capture for each case keeps a line logged by one case from satisfying the next.
      LogCapture log;
      try {
        pdf_text_extract(c.path, o);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        // rfind with position 0 can match only at the very start, so a result of 0 means the
        // message begins with the expected text.
        EXPECT_EQ(e.message().rfind(c.message_start, 0), 0u) << e.alternate();
        EXPECT_EQ(e.code(), c.code);
      }
      // Checked both ways: the two "读 PDF 失败" cases must leave the log without this line.
      EXPECT_EQ(log.text().find(kLogLine) != std::string::npos, c.logged) << log.text();
    }
}

TEST_F(PdfEngine, PdfsUnderOtherNamesAreReadByContent) {
  auto pdf = platform::read_file(write_pages("source.pdf", 2));
  // An upper-case extension, a foreign one and none at all, over the same bytes.
  for (const char* name : {"Upper.PDF", "paper.bin", "download"}) {
    SCOPED_TRACE(name);
    auto out = pdf_text_extract(env.write(name, pdf), {});
    EXPECT_EQ(out.parsed_pages, 2u);
    EXPECT_NE(out.body.find("Page 2 of the sample."), std::string::npos) << out.body;
  }
}

// A long PDF reports each page read, in the child process and without one;
// a page selection counts only its own pages.
TEST_F(PdfEngine, ProgressCountsThePagesRead) {
  const auto pdf = write_pages("long.pdf", 4);
  // A child of its own, a kept child, and no child.
  for (const auto& [isolate, keep] : {std::pair{true, false}, {true, true}, {false, false}}) {
    // The total is that of the selection: "2-3" of four pages must report 1 of 2, then 2 of 2, not
    // the page numbers 2 and 3.
    for (const auto& [pages, total] :
         {std::pair<std::optional<std::string>, uint64_t>{std::nullopt, 4}, {std::string("2-3"), 2}}) {
      std::vector<std::pair<uint64_t, uint64_t>> seen;
      PdfTextOptions o;
      o.isolate = isolate;
      o.keep_child = keep;
      o.pages = pages;
      o.progress = [&](uint64_t done, uint64_t of) { seen.emplace_back(done, of); };
      pdf_text_extract(pdf, o);
      // ASSERT leaves the test here on a wrong count, so the loop below cannot index past the end
      // of seen.
      ASSERT_EQ(seen.size(), total) << isolate;
      for (uint64_t i = 0; i < total; ++i) EXPECT_EQ(seen[i], std::make_pair(i + 1, total)) << isolate;
    }
  }
}

// A child kept for one parse after another answers each as a child of its
// own would: nothing of an earlier file, selection or failure carries over.
TEST_F(PdfEngine, KeptChildAnswersAsAFreshOne) {
  const auto one = write_pages("one.pdf", 1), three = write_pages("three.pdf", 3);
  const auto broken = env.write("broken.pdf", "%PDF-1.4 nothing else");
  // The order matters: a long file comes before a short one, a selection before a whole read, and
  // a broken file before a good one, so anything left over in the child would show. "2-9" reaches
  // past the last of three pages and must still give text.
  const std::vector<std::pair<std::filesystem::path, std::optional<std::string>>> runs = {
      {three, std::nullopt}, {one, std::nullopt}, {three, "2"},  {broken, std::nullopt},
      {three, std::nullopt}, {one, "1"},          {three, "2-9"}};
  // Flattens a result or an error into one string, so that a single comparison covers text,
  // counts, title and selection. Missing values become "-" or 0.
  auto parse = [](const std::filesystem::path& path, const std::optional<std::string>& pages, bool keep) {
    PdfTextOptions o;
    o.pages = pages;
    o.keep_child = keep;
    try {
      auto r = pdf_text_extract(path, o);
      return r.body + "|" + std::to_string(r.parsed_pages) + "|" + std::to_string(r.char_count) + "|" +
             r.title.value_or("-") + "|" + r.page_selection.value_or("-") + "|" +
             std::to_string(r.source_page_count.value_or(0));
    } catch (const Error& e) {
      return "error: " + e.message();
    }
  };
  for (const auto& [path, pages] : runs) {
    SCOPED_TRACE(path.filename().string() + " " + pages.value_or("all"));
    const std::string fresh = parse(path, pages, false);
    EXPECT_EQ(parse(path, pages, true), fresh);
    // Equality alone would also pass if both parses failed alike, so the fresh answer must itself
    // hold page text, or an error for the broken file.
    EXPECT_NE(fresh.find(path == broken ? "error: " : " of the sample."), std::string::npos) << fresh;
  }
}

// A parse child started as the program starts answers the run's request as a child forked for it would:
// the pages it read ahead serve only the same file, whole, and a selection, another picture setting or a
// broken file is answered anew or fails alike. Run in a fresh process, where the engine is not loaded (a
// process that has it loaded starts no such child).
TEST_F(PdfEngine, HeadStartAnswersAsAChildOfItsOwn) {
  const auto one = write_pages("one.pdf", 1), three = write_pages("three.pdf", 3);
  const auto broken = env.write("broken.pdf", "%PDF-1.4 nothing else");
  const auto images = env.work() / "images";
  struct Case {
    const char* name;
    std::filesystem::path started, asked;
    std::optional<std::string> pages;
    bool pictures, progress;
  };
  // The last case leaves its child untaken (another file was asked for).
  const Case cases[] = {
      {"the same file, whole", three, three, std::nullopt, true, false},
      {"the same file, with progress", three, three, std::nullopt, true, true},
      {"a selection", three, three, "2-3", true, true},
      {"without pictures", one, one, std::nullopt, false, false},
      {"a broken file", broken, broken, std::nullopt, true, false},
      {"another file", three, one, std::nullopt, true, false},
  };
  auto parse = [&](const Case& c) {
    PdfTextOptions o;
    o.pages = c.pages;
    if (c.pictures) o.images_dir = images;
    // Progress is joined into the compared string, as "1/3 2/3 3/3 " for three pages, so a lost,
    // repeated or reordered report makes the answers differ.
    std::string seen;
    if (c.progress)
      o.progress = [&](uint64_t done, uint64_t of) {
        seen += std::to_string(done) + "/" + std::to_string(of) + " ";
      };
    try {
      auto r = pdf_text_extract(c.asked, o);
      return r.body + "|" + std::to_string(r.parsed_pages) + "|" + std::to_string(r.char_count) + "|" +
             r.title.value_or("-") + "|" + r.page_selection.value_or("-") + "|" +
             std::to_string(r.source_page_count.value_or(0)) + "|" + seen;
    } catch (const Error& e) {
      return "error: " + e.message();
    }
  };
  // This style runs the test program again for the death test instead of going on in a fork of
  // this process, which gives the fresh process the head start needs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations that fail inside the statement would not reach the parent process, so faults are
  // counted and passed on as the exit status. std::_Exit flushes no streams, hence the flush
  // before it.
  EXPECT_EXIT(
      {
        int faults = 0;
        for (const auto& c : cases) {
          // Parsed before the head start, so this answer cannot come from the child started ahead.
          // It runs in a child by default, which keeps the engine out of this process for the
          // later cases.
          const std::string fresh = parse(c);
          const bool started = pdf_parse_head_start(c.started);
          const std::string early = parse(c);
          // Read only after the parse, since it is the parse that takes the waiting child.
          const bool taken = !pdf_parse_head_start_waiting();
          // The file alone decides whether the child is taken: a selection or a request without
          // pictures still takes it, though the pages read ahead do not serve.
          const bool expect_taken = c.started == c.asked;
          if (!started || early != fresh || taken != expect_taken ||
              fresh.find(c.asked == broken ? "error: " : " of the sample.") == std::string::npos) {
            std::fprintf(stderr, "%s: started %d taken %d\nfresh: %s\nearly: %s\n", c.name, started, taken,
                         fresh.c_str(), early.c_str());
            ++faults;
          }
        }
        std::fflush(stderr);
        std::_Exit(faults == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PdfEngine, PageCountReadsTheObjectsAndSaysWhyItCannot) {
  auto three = write_pages("three.pdf", 3);
  EXPECT_EQ(pdf_page_count_checked(three), 3u);
  EXPECT_EQ(pdf_page_count(three), 3u);

  // A message is checked at both ends; the missing file has no fixed ending, so its end is empty
  // and matches anything.
  struct Case {
    std::filesystem::path path;
    std::string start, end;
  } cases[] = {
      {env.work() / "missing.pdf", "读 PDF 失败: ", ""},
      {env.write("junk.pdf", "hello"), "PDF 解析失败: ", "（pdfium 兜底亦失败: invalid PDF format）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    try {
      pdf_page_count_checked(c.path);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      const std::string& m = e.message();
      EXPECT_EQ(m.rfind(c.start, 0), 0u) << m;
      // The size is compared first because the unsigned subtraction would wrap around on a message
      // shorter than the ending.
      EXPECT_TRUE(m.size() >= c.end.size() && m.compare(m.size() - c.end.size(), c.end.size(), c.end) == 0)
          << m;
      // The object reader's own reason is kept between the two.
      EXPECT_GT(m.size(), c.start.size() + c.end.size()) << m;
    }
    // The unchecked form turns the same failures into an empty result instead of an error.
    EXPECT_FALSE(pdf_page_count(c.path));
  }
}

TEST(PdfEngineThreads, ShareOfTheIdleCoresAndNeverMany) {
  struct Case {
    size_t cores, running;
    std::optional<int> runnable;
    size_t threads;
  };
  // With 16 cores and 1 runnable task, 15 idle cores and this one make 16, cut to the cap of 4.
  // The last row has no cores, no parses and a negative load, and must still give one thread.
  const Case cases[] = {
      {16, 1, std::nullopt, kPdfParseThreadsMost},  // an idle machine of many cores: the cap
      {16, 1, 1, kPdfParseThreadsMost},
      {3, 1, std::nullopt, 3},   // fewer cores than the cap
      {16, 8, std::nullopt, 2},  // eight parses share the cores
      {16, 1, 14, 3},            // two cores idle: those and this one
      {16, 1, 40, 1},            // a busy machine: this thread alone
      {0, 0, -3, 1},             // nothing known that makes sense: one thread
  };
  for (const Case& c : cases)
    EXPECT_EQ(pdf_parse_thread_share(c.cores, c.running, c.runnable), c.threads)
        << c.cores << " cores, " << c.running << " running";
}

TEST(PdfEngineGarbled, OnlyNonSpaceCharactersCount) {
  // Eleven unrelated scripts, one character each.
  const std::string mixed_unit = "աאبܐހकকਕકཀက";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // 18 times 11 characters is 198, two short of the default minimum of 200, so the two control
  // characters added in a case below just reach it.
  std::string mixed_198 = repeat(mixed_unit, 18);  // 198 characters
  // 5 times 40 is 200, enough characters, so only the small number of script groups keeps this
  // text from counting as garbled.
  std::string five_scripts = repeat("աאبܐހ", 40);  // 200 characters, five groups
  // Many of these take two or three bytes in UTF-8, so they can be recognised only as whole
  // characters, not byte by byte.
  const char* spaces[] = {" ",      "\v",     "\f",     "\r",     "\t",     "\n",
                          "\u00A0", "\u0085", "\u1680", "\u2000", "\u2005", "\u200A",
                          "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  struct Case {
    const char* name;
    std::string text;
    bool garbled;
  } cases[] = {
      {"many scripts", repeat(mixed_unit, 20), true},
      {"plain Latin", std::string(300, 'a'), false},
      {"just under the minimum", mixed_198, false},
      {"five groups only", five_scripts, false},
      // Control characters that are no white space count like letters.
      {"separators count", mixed_198 + "\x1c\x1f", true},
  };
  for (const auto& c : cases) EXPECT_EQ(text_looks_garbled(c.text), c.garbled) << c.name;
  // If white space counted, the first text would rise to 218 characters and pass the minimum.
  for (const char* space : spaces) {
    SCOPED_TRACE(space);
    // White space neither lifts a text over the minimum nor adds a group
    // (U+1680 lies inside the Ogham block).
    EXPECT_FALSE(text_looks_garbled(mixed_198 + repeat(space, 20)));
    EXPECT_FALSE(text_looks_garbled(five_scripts + repeat(space, 40)));
  }
}

TEST(PdfEngineLibrary, LibraryFileAndWhyItIsUnknown) {
  auto here = std::filesystem::temp_directory_path();
  // want holds either the library path or the reason none could be worked out. A given env wins
  // even with an empty exe: a file path is used as it stands, while a folder gets the library name
  // appended. Without it the library is sought beside exe, so a bare "varo" with no folder fails.
  struct Case {
    std::optional<std::string> env;
    std::filesystem::path exe;
    std::variant<std::filesystem::path, std::string> want;
  } cases[] = {
      {std::nullopt, "/opt/varo/varo", std::filesystem::path("/opt/varo/libpdfium.so")},
      {std::nullopt, "", std::string("获取当前可执行文件路径失败")},
      {std::nullopt, "varo", std::string("获取可执行文件目录失败")},
      {"/lib/x/libpdfium.so", "", std::filesystem::path("/lib/x/libpdfium.so")},
      {here.string(), "", here / "libpdfium.so"},
  };
  for (const auto& c : cases) EXPECT_EQ(strata::pdfium_library_file(c.env, c.exe), c.want) << c.exe;
}

}  // namespace
}  // namespace varo
