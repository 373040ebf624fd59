/*
 * Tests local PDF extraction from small PDFs built in memory, along with the helpers around it:
 * quality flags, the garbled-text census, the title lookup and the joining of front matter and
 * body. Most extraction tests write a file, call pdf_local_extract and search the Markdown, events
 * or files it leaves. Several run one input by two routes and demand the same answer: child
 * process or this process, file or bytes, whole text or pieces. The engine library is process-wide
 * state, so the tests that ask whether it is loaded depend on what ran before them in the same
 * process.
 */
#include "core/pdf/local.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "core/convert/front_matter.h"
#include "core/error/error.h"
#include "core/lookup/client.h"
#include "libs/platform/dynlib.h"
#include "libs/platform/files.h"
#include "libs/strata/pdfium/library.h"
#include "libs/strata/test_pdf.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace varo {
namespace {

using strata::testing::make_pdf;
using strata::testing::TestPage;
using strata::testing::text_at;
using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

// A sentence of its own for each page (repeated lines would be taken for
// running headers).
std::string page_words(int page) {
  // Twelve words, so page must lie between 1 and 12; a longer document would read past the array.
  static const char* kWords[] = {"amber", "birch", "cedar", "dune",  "ember", "fjord",
                                 "grove", "heath", "inlet", "jetty", "knoll", "lagoon"};
  return std::string("The ") + kWords[page - 1] + " chapter holds ordinary body text for the check.";
}

class PdfLocal : public ::testing::Test {
 protected:
  void SetUp() override { varo::testing::use_built_pdf_engine(); }
  // Puts six lines on each page, 14 points apart from y = 600 down to 530, all with that page's
  // sentence. n may not exceed 12 because of page_words.
  std::filesystem::path write_pages(const std::string& name, int n) {
    std::vector<TestPage> pages(n);
    for (int i = 0; i < n; ++i)
      for (int l = 0; l < 6; ++l) pages[i].content += text_at("F1", 11, 72, 600 - 14 * l, page_words(i + 1));
    return env.write(name, make_pdf(pages));
  }
  varo::testing::VaroEnv env;
};

// Covers the plain path: front matter first, then the body, with one event at the start and one at
// the end.
TEST_F(PdfLocal, ConvertsWithFrontMatterAndEvents) {
  TestPage p;
  p.content = text_at("F2", 20, 72, 700, "Introduction") +
              text_at("F1", 11, 72, 670, "A paragraph of body text that is long enough to count.");
  auto path = env.write("doc.pdf", make_pdf({p}));
  std::vector<StageEvent> events;
  auto out = pdf_local_extract(path, {}, [&](const StageEvent& e) { events.push_back(e); });
  EXPECT_NE(out.markdown.find("engine: \"local\"\n"), std::string::npos) << out.markdown;
  EXPECT_NE(out.markdown.find("extract_method: \"pdf\"\n"), std::string::npos);
  EXPECT_NE(out.markdown.find("pages: 1\n"), std::string::npos);
  // Position 0 is the only one rfind may match here, so this demands that the document opens with
  // the front matter.
  EXPECT_EQ(out.markdown.rfind("---\n", 0), 0u);
  EXPECT_NE(out.markdown.find("Introduction"), std::string::npos);
  EXPECT_NE(out.markdown.find("A paragraph of body text"), std::string::npos);
  EXPECT_EQ(out.pages, 1u);
  EXPECT_FALSE(out.quality.empty);
  EXPECT_FALSE(out.quality.recognition_suggested);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, "start");
  EXPECT_EQ(events[0].stage, "PDF 本地提取");
  // The count is taken from the result, so the test fixes the wording and the agreement of the
  // two, not a particular number of characters.
  EXPECT_EQ(events[1].text, "1 页，" + std::to_string(out.char_count) + " 字符");
}

// Converts the same file twice with only the flag changed. The heading loses its final colon,
// while the commas without spaces stay in both.
TEST_F(PdfLocal, LintFixOnlyWhenAsked) {
  TestPage p;
  p.content = text_at("F2", 20, 72, 700, "Introduction:") +
              text_at("F1", 11, 72, 670, "Commas,without spaces,in a body line that is long enough.");
  auto path = env.write("lint.pdf", make_pdf({p}));
  PdfLocalRequest plain, fixed;
  fixed.lint_fix = true;
  std::string raw = pdf_local_extract(path, plain).markdown;
  EXPECT_NE(raw.find("# Introduction:\n"), std::string::npos) << raw;
  std::string md = pdf_local_extract(path, fixed).markdown;
  EXPECT_NE(md.find("# Introduction\n"), std::string::npos) << md;
  // English text is not Chinese prose: its spacing stays as written.
  EXPECT_NE(md.find("Commas,without spaces,in"), std::string::npos) << md;
  EXPECT_EQ(md.rfind("---\n", 0), 0u) << "front matter kept";
}

TEST_F(PdfLocal, ArxivPapersGetTheirMetadata) {
  HttpStub stub([](const StubRequest& r) {
    // The page says 2101.00001v2, so this also checks that the version suffix is dropped from the
    // query.
    EXPECT_EQ(r.target, "/api/query?id_list=2101.00001&max_results=1");
    return StubResponse{200,
                        {},
                        "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>Real Title</title>"
                        "<author><name>Ada Lovelace</name></author>"
                        "<published>2021-01-05T00:00:00Z</published></entry></feed>"};
  });
  TestPage p;
  p.content = text_at("F1", 11, 72, 700, "arXiv:2101.00001v2 [cs.CL] 5 Jan 2021") +
              text_at("F1", 11, 72, 670, "A paragraph of body text that is long enough to count.");
  auto path = env.write("paper.pdf", make_pdf({p}));
  lookup::LookupClient client;
  // Sends the lookups to the stub in place of the public service.
  client.bases = lookup::lookup_bases_at(stub.base_url());
  // The stub listens on a local address, which the client has to be allowed to contact.
  client.allow_private = true;
  PdfLocalRequest req;
  req.enrich = pdf_metadata_enricher(client);
  std::string md = pdf_local_extract(path, req).markdown;
  EXPECT_NE(md.find("title: \"Real Title\""), std::string::npos) << md;
  EXPECT_NE(md.find("Ada Lovelace"), std::string::npos) << md;
  EXPECT_NE(md.find("2021"), std::string::npos);
  // One paper costs one lookup.
  EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(PdfLocal, PageSelectionClampsToTheDocument) {
  auto path = write_pages("ten.pdf", 10);
  PdfLocalRequest req;
  // Reaches past the tenth page on purpose: 8 to 20 becomes 8 to 10, three pages.
  req.pages = "8-20";
  std::string done;
  // Each event overwrites the last, so done ends up with the closing text.
  auto out = pdf_local_extract(path, req, [&](const StageEvent& e) { done = e.text; });
  EXPECT_EQ(out.pages, 3u);
  EXPECT_EQ(out.page_range, "8-10");
  EXPECT_EQ(out.total_pages, 10u);
  EXPECT_NE(out.markdown.find(page_words(8)), std::string::npos) << out.markdown;
  EXPECT_NE(out.markdown.find(page_words(10)), std::string::npos);
  // Page 7 lies just before the selection and must leave no trace.
  EXPECT_EQ(out.markdown.find(page_words(7)), std::string::npos);
  // The event repeats the range as requested, 8-20, whereas page_range holds the range after
  // clamping, 8-10.
  EXPECT_EQ(done, "第 8-20 页 / 共 10 页，" + std::to_string(out.char_count) + " 字符");
}

TEST_F(PdfLocal, FailuresCarryTheUserMessages) {
  auto plain = write_pages("plain.pdf", 1);
  auto locked = env.work() / "locked.pdf";
  // Both passwords are set, so the file cannot be opened without one.
  auto r = varo::testing::run_process(
      {"/usr/bin/qpdf", "--encrypt", "pw", "pw", "256", "--", plain.string(), locked.string()},
      {{"PATH", "/usr/bin:/bin"}});
  // If the encrypted copy was not made, the first case would test a missing file, so the test
  // stops here.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct Case {
    std::filesystem::path path;
    std::optional<std::string> pages;
    std::string message;
    // Empty where the error is not a PdfUnreadable: a bad page range is the caller's mistake, not
    // the file's.
    std::optional<std::string> code;
  } cases[] = {
      {locked, std::nullopt,
       "这份 PDF 设了打开口令，或用了还不支持的加密方式，没能打开。去掉口令另存一份再转", "encrypted"},
      {env.write("x.pdf", "hello"), std::nullopt, "这份 PDF 已损坏，没能打开。用别的阅读器打开、另存一份再转",
       "corrupt"},
      {plain, "0", "--pages 区间无效：'0'", std::nullopt},
  };
  for (const auto& c : cases) {
    PdfLocalRequest req;
    req.pages = c.pages;
    try {
      pdf_local_extract(c.path, req);
      ADD_FAILURE() << c.path;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
      auto* kind = e.find<PdfUnreadable>();
      // Compares optionals, so a kind that is present where none is expected fails just as a wrong
      // code does.
      EXPECT_EQ(kind ? std::optional<std::string>(kind->code()) : std::nullopt, c.code);
    }
  }
}

TEST_F(PdfLocal, PicturesAreWrittenWhenAFolderIsGiven) {
  TestPage p;
  // The length is passed because the pixels contain zero bytes, at which a plain C string would
  // end. Four pixels of three bytes make 12.
  std::string pixels("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);
  // An inline image drawn 100 by 80 points; /W, /H and 8 bits of RGB must agree with the 12 bytes
  // supplied.
  p.content = text_at("F1", 11, 72, 700, "A figure follows this line of text.") +
              "q 100 0 0 80 72 500 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID " + pixels + " EI Q\n";
  auto path = env.write("fig.pdf", make_pdf({p}));
  PdfLocalRequest req;
  // Neither folder exists yet in this test, so the extraction has to create them.
  req.images_dir = env.work() / "out" / "images";
  auto out = pdf_local_extract(path, req);
  EXPECT_EQ(out.image_count, 1u);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(*req.images_dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  // The link is relative and starts with the name of the given folder, not its full path.
  EXPECT_NE(out.markdown.find("](images/"), std::string::npos) << out.markdown;
  PdfLocalRequest none;
  // Without a folder the same figure is neither written nor counted.
  EXPECT_EQ(pdf_local_extract(path, none).image_count, 0u);
}

TEST_F(PdfLocal, LargePicturesAreWrittenAsWebp) {
  // A noisy 96 x 96 picture encodes to far more than 10 KiB of PNG; the
  // 2 x 2 one stays a small PNG.
  std::string noise;
  // A fixed seed gives the same picture in every run, and so the same encoded size.
  uint32_t seed = 12345;
  for (int i = 0; i < 96 * 96 * 3; ++i) {
    // Unsigned arithmetic wraps around by definition, so the overflow is intended.
    seed = seed * 1103515245u + 12345u;
    // Takes the top byte of the state for each of the 96 × 96 × 3 = 27648 samples.
    noise += char(seed >> 24);
  }
  std::string tiny("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);
  TestPage p;
  p.content = text_at("F1", 11, 72, 700, "Two figures follow this line of text.") +
              "q 200 0 0 200 72 450 cm BI /W 96 /H 96 /CS /RGB /BPC 8 ID " + noise + " EI Q\n" +
              "q 60 0 0 60 72 300 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID " + tiny + " EI Q\n";
  auto path = env.write("figs.pdf", make_pdf({p}));
  PdfLocalRequest req;
  req.images_dir = env.work() / "out" / "images";
  auto out = pdf_local_extract(path, req);
  EXPECT_EQ(out.image_count, 2u);
  // Keyed by file name, so the checks do not depend on the order in which the directory is listed.
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(*req.images_dir))
    files[e.path().filename().string()] = platform::read_file(e.path());
  ASSERT_EQ(files.size(), 2u);
  // The name carries the page from 1 and the picture's index from 0. The index runs on across
  // formats: the second picture is 1 although it is the first PNG.
  ASSERT_TRUE(files.count("image_p1_0.webp")) << out.markdown;
  // A WebP file is a RIFF container: the tag, four bytes of size, then the form name at offset 8.
  EXPECT_EQ(files["image_p1_0.webp"].substr(0, 4), "RIFF");
  EXPECT_EQ(files["image_p1_0.webp"].substr(8, 4), "WEBP");
  ASSERT_TRUE(files.count("image_p1_1.png")) << out.markdown;
  EXPECT_NE(out.markdown.find("](images/image_p1_0.webp)"), std::string::npos) << out.markdown;
  EXPECT_NE(out.markdown.find("](images/image_p1_1.png)"), std::string::npos) << out.markdown;
}

TEST_F(PdfLocal, SameResultWithoutTheChildProcess) {
  auto path = write_pages("two.pdf", 2);
  PdfLocalRequest a, b;
  // The other request keeps the default, which uses a child process.
  b.engine.isolate = false;
  // Bodies only: the front matter carries the time of each run.
  std::string in_child = pdf_local_extract(path, a).markdown;
  std::string in_process = pdf_local_extract(path, b).markdown;
  // Two empty bodies would also be equal, so one is first shown to have text.
  EXPECT_FALSE(front_matter_body(in_child).empty());
  EXPECT_EQ(front_matter_body(in_child), front_matter_body(in_process));
}

// A conversion in a parse child of its own leaves the engine library to the
// child: this process never maps it. A kept child is forked from a process
// that holds it, and a process that has it already forks with it.
TEST_F(PdfLocal, OwnChildLoadsTheEngineThisProcessDoesNot) {
  auto path = write_pages("one.pdf", 1);
  // The steps build on one another. The first two need a process that has not loaded the library;
  // the third loads it for good, so the fourth finds it loaded although it keeps no child.
  struct Step {
    bool keep_child;
    bool loaded_after;
  } steps[] = {{false, false}, {false, false}, {true, true}, {false, true}};
  for (const auto& s : steps) {
    PdfLocalRequest req;
    req.engine.keep_child = s.keep_child;
    auto out = pdf_local_extract(path, req);
    EXPECT_NE(out.markdown.find("The amber chapter holds"), std::string::npos) << out.markdown;
    EXPECT_EQ(out.pages, 1u);
    // Asked after the conversion, so it shows what that step left behind in this process.
    EXPECT_EQ(strata::pdfium_loaded(), s.loaded_after) << s.keep_child;
  }
}

// An engine library that is missing or lacks a name is the same refusal
// whether this process or the parse child finds it out.
TEST_F(PdfLocal, UnusableEngineLibraryRefusedAlikeInChildAndProcess) {
  auto path = write_pages("one.pdf", 1);
  // Two levels above the program lies the build tree, which holds the library that lacks some
  // names.
  const auto built = varo::testing::varo_program().parent_path().parent_path();
  struct Case {
    std::string dir;
    bool isolate, keep_child;
    // Only the start of the message is fixed; what follows the colon is the detail of the
    // particular failure.
    std::string prefix;
  } cases[] = {
      {"/nonexistent", true, false, "failed to load pdfium from /nonexistent/libpdfium.so: "},
      {"/nonexistent", false, false, "failed to load pdfium from /nonexistent/libpdfium.so: "},
      {"/nonexistent", true, true, "failed to load pdfium from /nonexistent/libpdfium.so: "},
      {(built / "libs/pdfium/incomplete").string(), true, false, "failed to resolve pdfium symbols: "},
      {(built / "libs/pdfium/incomplete").string(), false, false, "failed to resolve pdfium symbols: "},
  };
  // Each case points the engine's search folder at its own directory before converting, so the
  // setting in force is that of the current case.
  for (const auto& c : cases) {
    ::setenv("PDFIUM_LIB_PATH", c.dir.c_str(), 1);
    PdfLocalRequest req;
    req.engine.isolate = c.isolate;
    req.engine.keep_child = c.keep_child;
    try {
      pdf_local_extract(path, req);
      ADD_FAILURE() << c.dir << " converted";
    } catch (const Error& e) {
      EXPECT_TRUE(e.is<PdfEngineUnavailable>()) << e.message();
      EXPECT_EQ(e.message().rfind("本地 PDF 引擎不可用：" + c.prefix, 0), 0u) << e.message();
    }
    // A failed load must leave nothing behind, even when it was tried in this process; otherwise a
    // later case could succeed or fail for the wrong reason.
    EXPECT_FALSE(strata::pdfium_loaded());
  }
}

TEST(PdfEngineMessages, UnavailableAndQuality) {
  // Answers the failure's detail, and nothing when the load succeeds, hence the assertion that
  // follows.
  auto detail = strata::pdfium_try_load("/nonexistent/libpdfium.so", true);
  ASSERT_TRUE(detail);
  std::string msg = PdfEngineUnavailable{*detail}.message();
  EXPECT_EQ(msg.rfind("本地 PDF 引擎不可用：failed to load pdfium from /nonexistent/libpdfium.so: ", 0), 0u)
      << msg;
  EXPECT_NE(msg.find("--engine cloud"), std::string::npos);

  // 120 characters on 10 pages are 12 a page and call for recognition; 500 on one page do not. No
  // characters at all is reported as empty without the suggestion, and a page count of 0 must not
  // break the calculation.
  struct Case {
    uint64_t chars, pages;
    bool empty, suggest;
  } cases[] = {{120, 10, false, true}, {0, 3, true, false}, {500, 1, false, false}, {10, 0, false, true}};
  for (const auto& c : cases) {
    auto q = quality_flags(c.chars, c.pages, false);
    EXPECT_EQ(q.empty, c.empty) << c.chars;
    EXPECT_EQ(q.recognition_suggested, c.suggest) << c.chars;
  }
  // With a selection the label quotes the range and the document's total; without one it gives
  // only the number of pages, and the total is ignored.
  EXPECT_EQ(page_count_label(3, std::string("3-5"), true, 40), "第 3-5 页 / 共 40 页");
  EXPECT_EQ(page_count_label(7, std::nullopt, false, 0), "7 页");
}

TEST(PdfEngineMessages, GarbledScriptCensus) {
  // Long enough for the census but in a single script, so length alone does not make a text
  // garbled.
  std::string latin(300, 'a');
  EXPECT_FALSE(text_looks_garbled(latin));
  // Characters from many unrelated scripts in one text.
  std::string mixed;
  const char* pieces[] = {"ա", "א", "ب", "ܐ", "ހ", "क", "ক", "ਕ", "ક", "ཀ", "က"};
  // Thirty rounds of eleven scripts give 330 characters, well over the minimum of 200.
  for (int i = 0; i < 30; ++i)
    for (const char* p : pieces) mixed += p;
  EXPECT_TRUE(text_looks_garbled(mixed));
  // substr counts bytes: a round takes 28, so 100 bytes hold only 40 characters.
  EXPECT_FALSE(text_looks_garbled(mixed.substr(0, 100))) << "under 200 characters";
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// Builds a PDF without pages or a cross-reference table, enough for a title search. The title goes
// in as written between parentheses, so it must already follow the PDF string rules.
std::string with_info_title(const std::string& title) {
  return "%PDF-1.4\n1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n2 0 obj <</Type /Pages /Kids [] /Count "
         "0>> "
         "endobj\n3 0 obj <</Title (" +
         title + ")>> endobj\ntrailer <</Root 1 0 R /Info 3 0 R>>\n%%EOF\n";
}

// The first title has a double space and the PDF escape for a tab, and each comes out as one
// space. The others look like program defaults, file names, identifiers, links, bare numbers or
// overlong text and are refused.
TEST(PdfInfoTitle, TakenOnlyWhenItLooksLikeATitle) {
  struct Case {
    std::string title;
    std::optional<std::string> want;
  } cases[] = {
      {"A Study of  Things\\tin Depth", "A Study of Things in Depth"},
      {"Microsoft Word - draft7", std::nullopt},
      {"untitled", std::nullopt},
      {"report.docx", std::nullopt},
      {"10.1000/xyz123", std::nullopt},
      {"see https://example.org", std::nullopt},
      {"2024", std::nullopt},
      {std::string(201, 'a'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_info_title(with_info_title(c.title)), c.want) << c.title;
  // The word after the end marker is enough: the file is refused although its title could be read.
  EXPECT_FALSE(pdf_info_title(with_info_title("Fine Title") + "/Encrypt")) << "encrypted files are not read";
  EXPECT_FALSE(pdf_info_title("hello"));
  // A title key written with escapes is still the title.
  std::string escaped = with_info_title("Fine Title");
  // In a PDF name #69 is the hexadecimal form of the letter i, so both spellings are the same key.
  escaped.replace(escaped.find("/Title"), 6, "/T#69tle");
  EXPECT_EQ(pdf_info_title(escaped), "Fine Title");
  // A file with no title key has none.
  std::string none = with_info_title("Fine Title");
  // Changes only the key; the string stays in place, so a search for any string would wrongly find
  // it.
  none.replace(none.find("/Title"), 6, "/Other");
  EXPECT_FALSE(pdf_info_title(none));
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// Read from the file in pieces, the title is the one the whole bytes give,
// also where a key falls across two pieces.
TEST(PdfInfoTitle, ReadFromTheFileAsFromItsBytes) {
  platform::TempDir dir(std::filesystem::path(), "title-");
  std::string escaped = with_info_title("Fine Title");
  escaped.replace(escaped.find("/Title"), 6, "/T#69tle");
  std::string title = with_info_title("Fine Title");
  // Cut before the third object, so that filler can go between the two parts without touching the
  // Info object.
  std::string head = title.substr(0, title.find("3 0 obj"));
  std::string tail = title.substr(title.find("3 0 obj"));
  const size_t key_in_tail = tail.find("/Title");
  // The cases across pieces test a border only if the file is read in pieces of this size, 1 MiB.
  const size_t piece = size_t(1) << 20;
  // "%" + filler + "\n" so that the key starts three bytes before the piece's end.
  std::string long_title =
      head + "%" + std::string(piece - 3 - key_in_tail - head.size() - 2, 'x') + "\n" + tail;
  // Confirms the filler arithmetic: the slash and two letters end one piece, and the rest of the
  // key opens the next.
  ASSERT_EQ(long_title.find("/Title"), piece - 3);
  std::string long_encrypted = long_title;
  // Inserted at the same spot, so now the encryption key is the one cut after three bytes, and the
  // title moves wholly behind it.
  long_encrypted.insert(piece - 3, "/Encrypt 9 0 R ");
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", title, "Fine Title"},
      {"escaped key", escaped, "Fine Title"},
      {"encrypted", title + "/Encrypt", std::nullopt},
      {"no PDF", "hello", std::nullopt},
      {"key across pieces", long_title, "Fine Title"},
      {"encryption named across pieces", long_encrypted, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.path() / (std::string(c.name) + ".pdf");
    platform::write_replace(path, c.bytes);
    // The bytes and the file are held to the same expected value, so a difference between the two
    // readers shows up as one failing line.
    EXPECT_EQ(pdf_info_title(c.bytes), c.want);
    EXPECT_EQ(pdf_info_title_file(path), c.want);
  }
  // A file that cannot be opened has no title; it does not raise an error.
  EXPECT_FALSE(pdf_info_title_file(dir.path() / "missing.pdf"));
}

TEST(PdfEngineMessages, GarbledCensusOverPiecesIsTheWholeText) {
  std::string mixed;
  const char* pieces[] = {"ա", "א", "ب", "ܐ", "ހ", "क", "ক", "ਕ", "ક", "ཀ", "က"};
  for (int i = 0; i < 30; ++i)
    for (const char* p : pieces) mixed += p;
  // Each half is under the 200 characters the census needs; read as one,
  // the two are the whole text.
  const size_t cut = mixed.find("ա", mixed.size() / 2);
  const std::string half = mixed.substr(0, cut), rest = mixed.substr(cut);
  EXPECT_FALSE(text_looks_garbled(half));
  EXPECT_FALSE(text_looks_garbled(rest));
  // The list form counts across both halves, 330 characters in all, where each alone was refused.
  EXPECT_TRUE(text_looks_garbled({half, rest}));
}

TEST(PdfEngineMessages, GarbledCensusTakesCharactersCutBetweenPieces) {
  // Eleven scripts, each character two or three bytes long; cut at every
  // byte, the census of the pieces is that of the whole.
  std::string mixed;
  const char* letters[] = {"ա", "א", "ب", "ܐ", "ހ", "क", "ক", "ਕ", "ક", "ཀ", "က"};
  // Nineteen rounds of eleven letters make 209 characters, only just over the minimum of 200, so
  // losing a few at the cuts would change the answer.
  for (int i = 0; i < 19; ++i)
    for (const char* l : letters) mixed += l;
  ASSERT_TRUE(text_looks_garbled(mixed));
  // Pieces of one byte split every character; the larger sizes move the cuts through all positions
  // within a character.
  for (size_t cut = 1; cut < 40; ++cut) {
    // A fresh census for each size, since it keeps its counts from one add() to the next.
    GarbledCensus census;
    for (size_t at = 0; at < mixed.size(); at += cut) census.add(std::string_view(mixed).substr(at, cut));
    EXPECT_TRUE(census.garbled()) << "pieces of " << cut << " bytes";
  }
  // 209 characters, the first cut in two: counted twice or not at all, the
  // census would be past or under a minimum of 209.
  GarbledCensus split;
  // The first letter takes two bytes, so each piece gets one half of it.
  split.add(std::string_view(mixed).substr(0, 1));
  split.add(std::string_view(mixed).substr(1));
  // The argument replaces the usual minimum. Passing at 209 and failing at 210 pins the count to
  // exactly 209.
  EXPECT_TRUE(split.garbled(209));
  EXPECT_FALSE(split.garbled(210));
}

TEST(PdfDocument, BodyKeptWholeAfterTheFrontMatter) {
  // Ends in a blank line that separates it from the body. For an empty or blank body that line is
  // dropped, as the last two cases show.
  const std::string head = "---\ntitle: \"T\"\n---\n\n";
  struct Case {
    const char* name;
    std::string body, want;
  };
  // Trailing blanks of the body are replaced by one newline, while blanks at its start and inside
  // it are kept.
  const Case cases[] = {
      {"plain", "# T\n\nText.", head + "# T\n\nText.\n"},
      // A page that opens with a rule holds no front matter: nothing up to
      // the next rule is dropped.
      {"opening rule", "---\n\nFirst words.\n\n---\n\nLast words.",
       head + "---\n\nFirst words.\n\n---\n\nLast words.\n"},
      {"blanks at the end", "Text. \t\n\r\n\n", head + "Text.\n"},
      {"blanks inside stay", "A \n\n  B", head + "A \n\n  B\n"},
      {"empty", "", "---\ntitle: \"T\"\n---\n"},
      {"only blanks", " \n \n", "---\ntitle: \"T\"\n---\n"},
  };
  for (const auto& c : cases) {
    std::string whole = c.body;
    // Works in place: whole goes in as the body and comes out as the complete document.
    pdf_document_join(whole, head);
    EXPECT_EQ(whole, c.want) << c.name;
    // The same document from the body in pieces of every size.
    for (size_t cut = 1; cut <= std::max<size_t>(1, c.body.size()); ++cut) {
      // Stands for a producer of text: it hands the body to the sink in slices of cut bytes, and
      // an empty body calls the sink not at all.
      auto body = [&](const std::function<void(std::string_view)>& sink) {
        for (size_t at = 0; at < c.body.size(); at += cut) sink(std::string_view(c.body).substr(at, cut));
      };
      std::string joined;
      // Answers a function that writes the joined document to whatever sink it is given.
      pdf_document_pieces(head, body)([&](std::string_view piece) { joined += piece; });
      EXPECT_EQ(joined, c.want) << c.name << ", pieces of " << cut;
    }
  }
}

TEST_F(PdfLocal, StreamedDocumentIsTheWholeOne) {
  // Twelve pages is the most write_pages can make.
  auto path = write_pages("long.pdf", 12);
  for (bool isolate : {true, false}) {
    PdfLocalRequest whole;
    whole.enrich = {};
    whole.engine.isolate = isolate;
    // Copied after isolate is set, so the two requests differ in streaming alone.
    PdfLocalRequest streamed = whole;
    streamed.stream = true;
    auto a = pdf_local_extract(path, whole);
    auto b = pdf_local_extract(path, streamed);
    // A streamed result leaves markdown empty and offers markdown_pieces in its place; callers
    // must read the one that matches their request.
    ASSERT_TRUE(b.markdown.empty());
    ASSERT_TRUE(b.markdown_pieces);
    std::string joined;
    // The pieces must be readable more than once, with the same text each time.
    for (int twice = 0; twice < 2; ++twice) {
      joined.clear();
      b.markdown_pieces([&](std::string_view piece) { joined += piece; });
      // The created stamp is the only line that may differ.
      auto without_created = [](std::string s) {
        auto at = s.find("created: ");
        // Removes the line's content up to its newline; a text without the stamp is returned
        // unchanged.
        return at == std::string::npos ? s : s.erase(at, s.find('\n', at) - at);
      };
      EXPECT_EQ(without_created(joined), without_created(a.markdown)) << "isolated " << isolate;
    }
    EXPECT_EQ(a.char_count, b.char_count);
    EXPECT_EQ(a.quality.garbled, b.quality.garbled);
    // "lagoon" is the word of page 12, so this shows that the stream reaches the last page.
    EXPECT_NE(joined.find("lagoon chapter"), std::string::npos);
  }
}

}  // namespace
}  // namespace varo
