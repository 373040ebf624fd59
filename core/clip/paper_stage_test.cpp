/*
 * Checks the step that turns an arXiv page address into a paper's full text, from the pure text
 * helpers up to a whole run. The first tests feed fixed strings to the notice, merge and HTML
 * functions. The later ones drive paper_stage_run through a PaperEnv whose fetcher, PDF reader and
 * clock are fakes, so no network is used and time is under the test's control. The run tries the
 * HTML version, then the PDF, and settles for the abstract if neither gives text. The last test
 * covers the marker written into an item's JSON for that outcome.
 */
#include "core/clip/paper_stage.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace {

namespace fs = std::filesystem;
namespace clip = varo::clip;
using clip::FetchAnswer;
using clip::FullTextKind;
using json = nlohmann::json;

// The path starts at the source directory compiled into the test, so the working directory of the
// run does not matter.
std::string fixture(const char* name) {
  return platform::read_file(fs::path(VARO_CORE_SOURCE_DIR) / "clip/testdata" / name);
}

// The meaning of the flag depends on the kind. For Html and Pdf a 1 selects the wording that also
// mentions the PDF; for AbstractOnly it is a reason code. The row with 7 holds an unlisted reason
// to the same text as kReasonNotFetched, so a new code still yields a notice. NotPaper yields no
// notice.
TEST(ClipPaperNotices, EachOutcomeHasItsOwnText) {
  struct Case {
    FullTextKind kind;
    uint8_t flag;
    std::optional<std::string> notice;
  } cases[] = {
      {FullTextKind::Html, 0, "论文全文存好了"},
      {FullTextKind::Html, 1, "论文全文与 PDF 都存好了"},
      {FullTextKind::Pdf, 0, "论文全文存好了"},
      {FullTextKind::Pdf, 1, "论文全文与 PDF 一起存好了"},
      {FullTextKind::AbstractOnly, clip::kReasonScanned,
       "这篇论文的 PDF 读不出文字（可能是扫描版），只存到了摘要"},
      {FullTextKind::AbstractOnly, clip::kReasonNotFetched, "只存到了摘要，全文可以稍后再取"},
      {FullTextKind::AbstractOnly, 7, "只存到了摘要，全文可以稍后再取"},
      {FullTextKind::KeptOld, 0, "这次没取到全文，库里原来那份没有改动"},
      {FullTextKind::NotPaper, 0, std::nullopt},
  };
  // The casts to int make a failure print numbers; a uint8_t would be streamed as a character.
  for (const auto& c : cases)
    EXPECT_EQ(clip::full_text_notice_text(c.kind, c.flag), c.notice) << int(c.kind) << "/" << int(c.flag);
  // Zero failed images must give no notice at all, not a sentence with a 0 in it.
  EXPECT_EQ(clip::images_notice_text(0), std::nullopt);
  EXPECT_EQ(clip::images_notice_text(3), "有 3 张图没存下来，保留了网上链接");
  // These words end up in the item's JSON as the marker's reason, so changing one changes stored
  // data. An unlisted code such as 9 becomes "other" here, whereas the notice text has no separate
  // wording for it.
  EXPECT_EQ(clip::full_text_missing_reason(0), "scanned");
  EXPECT_EQ(clip::full_text_missing_reason(1), "not_fetched");
  EXPECT_EQ(clip::full_text_missing_reason(9), "other");
}

// The second row shows both cuts: the full text's own front matter is dropped, and the blank line
// and two spaces before "Body" are trimmed, while its final newline stays. The page's trailing
// blank lines shrink to the single one that separates front matter from body. In the third row the
// page has no front matter, so nothing of it survives and the result is the body alone.
TEST(ClipPaperMerge, ThePageKeepsItsFrontMatterAndTakesTheFullTextsBody) {
  struct Case {
    std::string page, full, merged;
  } cases[] = {
      {"---\ntitle: \"P\"\n---\n# Abstract page\n", "# Full\n\nText\n",
       "---\ntitle: \"P\"\n---\n\n# Full\n\nText\n"},
      {"---\ntitle: \"P\"\n---\n\n\n", "---\nsource: pdf\n---\n\n  Body\n",
       "---\ntitle: \"P\"\n---\n\nBody\n"},
      {"# No front matter\n", "\n\nBody", "Body"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip::full_text_merge(c.page, c.full), c.merged) << c.page;
}

// Reads a stored page twice, once for the counts that decide whether it is usable and once for the
// Markdown made from it.
TEST(ClipArxivHtml, ALatexmlPageIsReadAndKeepsItsMath) {
  const std::string html = fixture("tidal-paper.html");
  const auto r = clip::arxiv_html_read(html);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->no_document);
  EXPECT_GE(r->paragraphs, 6u);
  EXPECT_EQ(r->error_marks, 0u);
  EXPECT_TRUE(r->accepted());
  EXPECT_FALSE(r->too_short()) << r->text_chars;

  const std::string md = clip::arxiv_html_markdown(html, "https://arxiv.org/html/2401.01234v1");
  // The math samples check that inline formulas come out between single dollar signs and display
  // formulas between double ones, with their TeX intact. The image sample checks that the link is
  // absolute and lies under the paper's own address.
  for (const char* kept : {"Tidal Mixing in Shallow Rock Pools", "Introduction", "Anemones,", "$T(z,t)$",
                           "$\\kappa=\\kappa_{0}+\\alpha u^{2}$", "$$\\frac{\\partial T}{\\partial t}",
                           "(https://arxiv.org/html/2401.01234v1/pool-temperature.png)"})
    EXPECT_NE(md.find(kept), std::string::npos) << kept << "\n" << md;
  // Class names and math tags would mean that HTML leaked into the Markdown. "OravMath" is the
  // start of the marker that stands in for a formula during conversion, so finding it would mean a
  // formula was never put back.
  for (const char* gone : {"ltx_", "<math", "OravMath", "(1)"})
    EXPECT_EQ(md.find(gone), std::string::npos) << gone << "\n" << md;

  // arXiv names the folder of the figures in a <base> element.
  const std::string based =
      "<html><head><base href=\"/html/2401.01234v2/\"></head><body><article class=\"ltx_document\">"
      "<div class=\"ltx_para\"><img src=\"x1.png\" alt=\"fig\"></div></article></body></html>";
  // The address passed in has no version, so the v2 in the expected link can come only from the
  // base element.
  const std::string based_md = clip::arxiv_html_markdown(based, "https://arxiv.org/html/2401.01234");
  EXPECT_NE(based_md.find("(https://arxiv.org/html/2401.01234v2/x1.png)"), std::string::npos) << based_md;
}

// Three answers are told apart: no reading at all, a reading that is not accepted, and a reading
// that is too short. The last two are independent, as the rows "too many errors" (long but
// refused) and "short" (accepted but too short) show.
TEST(ClipArxivHtml, PagesThatAreNoUsableVersionAreToldApart) {
  // One paragraph holds 400 characters and counts as too short, while ten of them, 4,000
  // characters, do not. The length limit may move between those two values without breaking a row.
  const std::string para =
      "<div class=\"ltx_para\"><p class=\"ltx_p\">" + std::string(400, 'w') + "</p></div>";
  auto page = [](const std::string& inner) {
    return "<!DOCTYPE html><html><body><article class=\"ltx_document\">" + inner + "</article></body></html>";
  };
  std::string ten;
  // Ten paragraphs are the base for the error ratio: one error mark to ten paragraphs is still
  // accepted, two are not.
  for (int i = 0; i < 10; ++i) ten += para;
  const std::string error = "<span class=\"ltx_ERROR undefined\">\\foo</span>";
  struct Case {
    std::string name, html;
    bool read, accepted, too_short;
  } cases[] = {
      {"no HTML", "%PDF-1.5", false, false, false},
      {"no document", "<html><body><p>HTML is not available for the source.</p></body></html>", true, false,
       true},
      {"no paragraphs", page("<h1>T</h1>"), true, false, true},
      {"ten paragraphs to one error", page(ten + error), true, true, false},
      {"too many errors", page(ten + error + error), true, false, false},
      {"short", page(para), true, true, true},
  };
  for (const auto& c : cases) {
    const auto r = clip::arxiv_html_read(c.html);
    // This has to be an ASSERT, because the checks below dereference the reading. For input that
    // is not HTML the expected result is no reading, and the loop moves on.
    ASSERT_EQ(r.has_value(), c.read) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->accepted(), c.accepted) << c.name;
    EXPECT_EQ(r->too_short(), c.too_short) << c.name << " " << r->text_chars;
  }
}

// Faulty math must not swallow the text around it. Without TeX in alttext the formula's visible
// text is used, on a line of its own for a display formula. Page text that happens to look like a
// marker must stay as written while the real formula beside it becomes $z$. Entities in alttext
// are decoded, so a&lt;b&amp;c gives a<b&c.
TEST(ClipArxivHtml, BrokenMathAndLookalikeTextStayText) {
  struct Case {
    std::string name, inner, kept;
  } cases[] = {
      {"math never closed", "<p>Before <math alttext=\"x\">x", "Before"},
      {"math without TeX", "<p>A <math display=\"block\"><mi>y</mi></math> B</p>", "\ny\n"},
      {"the page's own text looks like a marker", "<p>OravMath0Q and <math alttext=\"z\">z</math></p>",
       "OravMath0Q and $z$"},
      {"entities in the TeX", "<p><math alttext=\"a&lt;b&amp;c\">a</math></p>", "$a<b&c$"},
  };
  for (const auto& c : cases) {
    const std::string html =
        "<html><body><article class=\"ltx_document\">" + c.inner + "</article></body></html>";
    const std::string md = clip::arxiv_html_markdown(html, "https://arxiv.org/html/2401.01234");
    EXPECT_NE(md.find(c.kept), std::string::npos) << c.name << ": " << md;
  }
}

// A scripted arXiv: answers by path, counts the requests.
struct FakeArxiv {
  // The key is the whole address, base included. An address without an entry is answered with a
  // 404, so a case leaves a version out simply by not listing it.
  std::map<std::string, FetchAnswer> answers;
  // Addresses in the order they were requested; an empty list proves that the stage sent nothing.
  std::vector<std::string> asked;
  // An empty value makes the PDF reader throw; has_text set to false stands for a PDF that opens
  // but holds no text.
  std::optional<clip::PdfReading> pdf_reading = clip::PdfReading{"# Tidal\n\nPDF text\n", true};
  platform::FakeClock clock;
  // The callbacks capture this and the clock is passed by address, so the fake must stay in place
  // and outlive the environment it hands out.
  clip::PaperEnv env() {
    clip::PaperEnv e;
    e.arxiv_base = "https://arxiv.example/";
    e.clock = &clock;
    e.get = [this](const std::string& url, const std::string&, std::chrono::milliseconds, uint64_t) {
      asked.push_back(url);
      auto it = answers.find(url);
      if (it == answers.end()) return FetchAnswer{FetchAnswer::Kind::Status, 404, url, "", ""};
      return it->second;
    };
    e.read_pdf = [this](const std::string&, std::chrono::milliseconds) {
      if (!pdf_reading) throw varo::Error("坏的 PDF");
      return *pdf_reading;
    };
    return e;
  }
};

// Each row scripts the two addresses and states which source wins and why the HTML version was
// passed over. The address under test carries v2, and both requests must keep that version, since
// the fake knows no others.
TEST(ClipPaperStage, TheHtmlVersionThenThePdfWithinTheBudget) {
  const std::string html_url = "https://arxiv.example/html/2401.01234v2";
  const std::string pdf_url = "https://arxiv.example/pdf/2401.01234v2";
  const FetchAnswer good_html{FetchAnswer::Kind::Ok, 200, html_url, fixture("tidal-paper.html"), ""};
  const FetchAnswer pdf{FetchAnswer::Kind::Ok, 200, pdf_url, "%PDF-1.5 bytes", ""};
  struct Case {
    std::string name;
    std::map<std::string, FetchAnswer> answers;
    bool pdf_reads, pdf_has_text;
    FullTextKind kind;
    uint8_t reason;
    // Empty when the HTML version was used; otherwise the word that also appears in the log line.
    std::string html_reason;
    // Whether the PDF bytes are handed back, which is separate from whether text was read from
    // them: the scanned and unreadable rows keep the PDF and still end with the abstract.
    bool pdf_kept;
  };
  // Some rows differ in one detail. A 200 whose final address is the abstract page counts as
  // "not_found", just like a 404 or a 410. In "not a PDF" the fake reader would succeed, so the
  // refusal has to come from the fetched body, which does not begin like a PDF. A timeout on the
  // HTML version still leaves the PDF to be tried.
  const std::vector<Case> cases = {
      {"HTML version used, PDF kept",
       {{html_url, good_html}, {pdf_url, pdf}},
       true,
       true,
       FullTextKind::Html,
       0,
       "",
       true},
      {"no HTML version: the PDF's text",
       {{pdf_url, pdf}},
       true,
       true,
       FullTextKind::Pdf,
       0,
       "not_found",
       true},
      {"sent to the abstract page",
       {{html_url,
         {FetchAnswer::Kind::Ok, 200, "https://arxiv.example/abs/2401.01234v2", "<html></html>", ""}},
        {pdf_url, pdf}},
       true,
       true,
       FullTextKind::Pdf,
       0,
       "not_found",
       true},
      {"HTML version gone (410)",
       {{html_url, {FetchAnswer::Kind::Status, 410, html_url, "", ""}}, {pdf_url, pdf}},
       true,
       true,
       FullTextKind::Pdf,
       0,
       "not_found",
       true},
      {"arXiv unreachable",
       {{html_url, {FetchAnswer::Kind::Failed, 0, "", "", "refused"}},
        {pdf_url, {FetchAnswer::Kind::Failed, 0, "", "", "refused"}}},
       true,
       true,
       FullTextKind::AbstractOnly,
       clip::kReasonNotFetched,
       "unreachable",
       false},
      {"HTML version timed out",
       {{html_url, {FetchAnswer::Kind::TimedOut, 0, "", "", "slow"}}, {pdf_url, pdf}},
       true,
       true,
       FullTextKind::Pdf,
       0,
       "timeout",
       true},
      {"a scanned PDF",
       {{pdf_url, pdf}},
       true,
       false,
       FullTextKind::AbstractOnly,
       clip::kReasonScanned,
       "not_found",
       true},
      {"an unreadable PDF",
       {{pdf_url, pdf}},
       false,
       false,
       FullTextKind::AbstractOnly,
       clip::kReasonNotFetched,
       "not_found",
       true},
      {"not a PDF",
       {{pdf_url, {FetchAnswer::Kind::Ok, 200, pdf_url, "<html>captcha</html>", ""}}},
       true,
       true,
       FullTextKind::AbstractOnly,
       clip::kReasonNotFetched,
       "not_found",
       false},
      {"a short HTML version",
       {{html_url,
         {FetchAnswer::Kind::Ok, 200, html_url,
          "<html><body><article class=\"ltx_document\"><div "
          "class=\"ltx_para\"><p>Short.</p></div></article></body>"
          "</html>",
          ""}},
        {pdf_url, pdf}},
       true,
       true,
       FullTextKind::Pdf,
       0,
       "too_short",
       true},
  };
  for (const auto& c : cases) {
    FakeArxiv arxiv;
    arxiv.answers = c.answers;
    // Emptying the reading makes read_pdf throw, and the stage must turn that into an outcome
    // instead of letting the exception out.
    if (!c.pdf_reads)
      arxiv.pdf_reading.reset();
    else
      arxiv.pdf_reading->has_text = c.pdf_has_text;
    std::vector<std::string> info;
    auto env = arxiv.env();
    env.info = [&](const std::string& line) { info.push_back(line); };
    const auto out = clip::paper_stage_run("https://arxiv.org/abs/2401.01234v2", env,
                                           arxiv.clock.steady_now() + std::chrono::seconds(75));
    EXPECT_EQ(out.kind, c.kind) << c.name;
    EXPECT_EQ(out.html_reason, c.html_reason) << c.name;
    EXPECT_EQ(out.pdf.has_value(), c.pdf_kept) << c.name;
    // The reason has a meaning for AbstractOnly alone; the 0 in other rows is a filler and is not
    // compared.
    if (c.kind == FullTextKind::AbstractOnly) {
      EXPECT_EQ(out.reason, c.reason) << c.name;
    }
    EXPECT_EQ(out.full_text.has_value(), c.kind == FullTextKind::Html || c.kind == FullTextKind::Pdf)
        << c.name;
    // Whenever the HTML version is passed over, the first log line must name the reason and the
    // address the user gave, not the one fetched. This holds even if the PDF then fails too.
    if (!c.html_reason.empty()) {
      ASSERT_FALSE(info.empty()) << c.name;
      EXPECT_EQ(info.front(),
                "arXiv HTML 版没用上（" + c.html_reason + "），改读 PDF：https://arxiv.org/abs/2401.01234v2")
          << c.name;
    }
  }
}

// Covers the two ways a run ends without a request: the address is not a paper, or the deadline
// has come.
TEST(ClipPaperStage, OnlyPapersAndOnlyWhileTimeIsLeft) {
  FakeArxiv arxiv;
  // A listing page of the arXiv site, and another site's abstract path.
  for (const char* url : {"https://arxiv.org/list/cs.CL/recent", "https://example.org/abs/2401.01234"}) {
    const auto out =
        clip::paper_stage_run(url, arxiv.env(), arxiv.clock.steady_now() + std::chrono::seconds(75));
    EXPECT_EQ(out.kind, FullTextKind::NotPaper) << url;
  }
  EXPECT_TRUE(arxiv.asked.empty());
  // The budget already spent: nothing is asked, the abstract is all there is.
  const auto out = clip::paper_stage_run("https://www.arxiv.org/pdf/2401.01234.pdf", arxiv.env(),
                                         arxiv.clock.steady_now());
  // AbstractOnly instead of NotPaper also shows that the address was recognised as a paper despite
  // the www host, the /pdf/ path, the .pdf ending and the absent version.
  EXPECT_EQ(out.kind, FullTextKind::AbstractOnly);
  EXPECT_EQ(out.reason, clip::kReasonNotFetched);
  // A spent budget is reported as a timeout although no request was sent.
  EXPECT_EQ(out.html_reason, "timeout");
  EXPECT_TRUE(arxiv.asked.empty());
}

// An empty result from full_text_marker_apply means that the item needs no write; otherwise the
// result is the complete new JSON.
TEST(ClipPaperMarker, TheItemSaysWhileItHasOnlyItsAbstract) {
  const std::string plain = R"({"id":"K1","type":"preprint"})";
  const std::string at = "2026-01-02T03:04:05Z";
  auto marked =
      clip::full_text_marker_apply(plain, FullTextKind::AbstractOnly, clip::kReasonScanned, true, at);
  ASSERT_TRUE(marked);
  const json m = json::parse(*marked);
  // The whole object is compared, so an extra or missing field in the marker fails the test.
  EXPECT_EQ(m["full_text_missing"],
            json::parse(R"({"reason":"scanned","pdf_kept":true,"at":")" + at + "\"}"));
  // Fields of the item that have nothing to do with the marker must survive the rewrite.
  EXPECT_EQ(m["id"], "K1");
  // Same reason and PDF: nothing to write, whatever the time.
  EXPECT_FALSE(clip::full_text_marker_apply(*marked, FullTextKind::AbstractOnly, clip::kReasonScanned, true,
                                            "2027-01-01T00:00:00Z"));
  // Another reason is written.
  EXPECT_TRUE(
      clip::full_text_marker_apply(*marked, FullTextKind::AbstractOnly, clip::kReasonNotFetched, true, at));
  // The full text arrived later: the marker goes.
  auto cleared = clip::full_text_marker_apply(*marked, FullTextKind::Pdf, 0, true, at);
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(json::parse(*cleared).contains("full_text_missing"));
  // With no marker present there is nothing to clear, so a full text causes no write. NotPaper
  // leaves the item alone as well.
  EXPECT_FALSE(clip::full_text_marker_apply(plain, FullTextKind::Html, 1, true, at));
  EXPECT_FALSE(clip::full_text_marker_apply(plain, FullTextKind::NotPaper, 0, false, at));
}

}  // namespace
