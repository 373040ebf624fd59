// A clipped arXiv paper: its full text in place of the abstract page (the
// arXiv HTML version, else the text of its PDF) within a time budget, the
// PDF kept for the item, and the notices and item marker that say which.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class Clock;
}

namespace varo::clip {

// What the paper stage ended with. The flag that goes with it: for `Html`
// and `Pdf` whether the PDF was stored as the item's original; for
// `AbstractOnly` the reason (kReasonScanned, kReasonNotFetched, other).
enum class FullTextKind : uint8_t { Html = 0, Pdf = 1, AbstractOnly = 2, KeptOld = 3, NotPaper = 4 };
inline constexpr uint8_t kReasonScanned = 0;
inline constexpr uint8_t kReasonNotFetched = 1;

// The full-text notice of the save answer; none for `NotPaper`.
std::optional<std::string> full_text_notice_text(FullTextKind kind, uint8_t flag);
// "有 {} 张图没存下来，保留了网上链接"; none for 0.
std::optional<std::string> images_notice_text(uint64_t count);
// The `reason` of the "full_text_missing" marker: "scanned", "not_fetched", "other".
std::string full_text_missing_reason(uint8_t reason);

// The page's front-matter block (trailing white space removed), a blank
// line, then the full text without its own front matter and leading white
// space; the full text's body alone when the page has no front matter.
std::string full_text_merge(std::string_view page_markdown, std::string_view full_text);

// What a read of an arXiv HTML version (LaTeXML's output) found: the
// characters of its text (white space not counted), its paragraphs and the
// marks LaTeXML leaves where it could not convert the source, and whether
// the document element or any paragraph is missing.
struct ArxivHtmlReading {
  uint64_t text_chars = 0;
  uint64_t paragraphs = 0;
  uint64_t error_marks = 0;
  bool no_document = false;
  bool no_paragraphs = false;
  bool accepted() const { return !no_document && !no_paragraphs && paragraphs >= 10 * error_marks; }
  bool too_short() const { return text_chars < 3000; }
};
// None when the text is no HTML page at all.
std::optional<ArxivHtmlReading> arxiv_html_read(std::string_view html);
// The document of an accepted page as Markdown: its article with TeX math
// kept between "$" (inline) or "$$" (display), figure links made absolute
// against `page_url`, page furniture and conversion marks left out.
std::string arxiv_html_markdown(std::string_view html, const std::string& page_url);

// One GET of the arXiv site as the stage needs it.
struct FetchAnswer {
  enum class Kind : uint8_t { Ok, Status, TimedOut, Failed };
  Kind kind = Kind::Failed;
  int status = 0;
  std::string final_url;
  std::string body;
  std::string error;  // for Failed and TimedOut
};
// The text of a PDF's text layer as Markdown; `has_text` false for a PDF
// without one (a scan).
struct PdfReading {
  std::string markdown;  // pictures linked as "images/<name>"
  bool has_text = false;
  std::vector<std::pair<std::string, std::string>> images;  // (name, bytes)
};

// The network and the PDF reader of the stage, so that tests give their own.
struct PaperEnv {
  std::string arxiv_base = "https://arxiv.org";
  // GET with an Accept header, a time-out and a body limit.
  std::function<FetchAnswer(const std::string& url, const std::string& accept,
                            std::chrono::milliseconds timeout, uint64_t body_limit)>
      get;
  // Throws varo::Error when the bytes cannot be read or the time is up.
  std::function<PdfReading(const std::string& pdf_bytes, std::chrono::milliseconds time_left)> read_pdf;
  // Information lines of the stage (the HTML version left unused, and why).
  std::function<void(const std::string&)> info;
  platform::Clock* clock = nullptr;  // the system clock when unset
};

// The stage's outcome. For `Html` and `Pdf`, `full_text` holds the Markdown
// that replaces the page's body; `pdf` the paper's PDF whenever it was
// downloaded (also after a usable HTML version, to be kept).
struct PaperOutcome {
  FullTextKind kind = FullTextKind::NotPaper;
  uint8_t reason = 0;  // AbstractOnly
  std::optional<std::string> full_text;
  std::vector<std::pair<std::string, std::string>> images;  // of a PDF's text: (name, bytes)
  std::optional<std::string> pdf;
  std::string html_reason;  // why the HTML version was not used: "timeout", "not_found" …
};

// The arXiv identifier of a page address (an abstract, PDF, HTML, format or
// source page of the arXiv site); none for any other page.
std::optional<std::string> clip_arxiv_id(const std::string& page_url);

// Runs the stage for a page address until `deadline` (steady clock of
// `env.clock`); never throws: every failure only decides the kind.
PaperOutcome paper_stage_run(const std::string& page_url, const PaperEnv& env,
                             std::chrono::steady_clock::time_point deadline);

// The real network and PDF reader: the web-fetching layer (its safe-target
// checks; `allow_loopback` is the grant of the person running the program)
// and the local PDF text extraction.
PaperEnv paper_env_real(std::string arxiv_base, bool allow_loopback);

// The "full_text_missing" marker of an item record (JSON text of the
// record), set for `AbstractOnly` and removed otherwise. None when the
// record already says so (nothing to write).
std::optional<std::string> full_text_marker_apply(const std::string& record_json, FullTextKind kind,
                                                  uint8_t reason, bool pdf_kept,
                                                  const std::string& now_rfc3339);

}  // namespace varo::clip
