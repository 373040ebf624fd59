/*
 * Builds a Markdown document with front matter from the text layer of a PDF, either whole in
 * memory or as a stream of pieces. pdf_local_extract runs the text engine, copies its counts into
 * the outcome, fills and enriches the front matter, and then attaches the body through
 * pdf_document_join or pdf_document_pieces. Both routes trim blanks at the end and close with one
 * line feed, so a change to one must be matched in the other.
 */
#include "core/pdf/local.h"

#include "core/convert/front_matter.h"
#include "core/lint/lint.h"

namespace varo {
// Eight characters are enough, the length of the longer prefix, so a long string is not copied
// whole.
bool is_web_address(const std::string& s) {
  std::string lower = s.substr(0, 8);
  for (auto& c : lower) c = char(std::tolower((unsigned char)c));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// A selection of "2-4" from 10 known pages gives "第 2-4 页 / 共 10 页"; without a selection or a
// known total, only the count is shown.
std::string page_count_label(uint64_t page_count, const std::optional<std::string>& selection,
                             bool total_known, uint64_t total_pages) {
  if (selection && total_known) return "第 " + *selection + " 页 / 共 " + std::to_string(total_pages) + " 页";
  return std::to_string(page_count) + " 页";
}

// The fields are filled by position: sparse becomes recognition_suggested and flag becomes
// garbled, so the order in QualityFlags matters.
QualityFlags quality_flags(uint64_t chars, uint64_t pages, bool garbled) {
  TextQuality t = text_quality_ok(chars, pages, garbled);
  return {t.empty, t.sparse, t.flag};
}

namespace {
bool blank_byte(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }
}  // namespace

// The trim runs after the head is inserted, so with a blank body it also removes the line feeds
// that end the head.
void pdf_document_join(std::string& body, const std::string& head) {
  body.insert(0, head);
  while (!body.empty() && blank_byte(body.back())) body.pop_back();
  body += '\n';
}

platform::TextPieces pdf_document_pieces(std::string head, platform::TextPieces body) {
  return [head = std::move(head), body = std::move(body)](const std::function<void(std::string_view)>& sink) {
    // Blanks are held back until something follows them: those at the end
    // are left out.
    std::string blanks;
    // The pieces "a\n", "\n", "b\n" reach the sink as "a", "\n\n", "b", and the closing line feed
    // follows. The last held blank is dropped, and only blanks are ever kept between calls.
    auto put = [&](std::string_view piece) {
      size_t last = piece.size();
      while (last > 0 && blank_byte(piece[last - 1])) --last;
      if (last == 0) {
        blanks += piece;
        return;
      }
      if (!blanks.empty()) sink(blanks);
      blanks.clear();
      sink(piece.substr(0, last));
      blanks.assign(piece.substr(last));
    };
    put(head);
    if (body) body(put);
    sink("\n");
  };
}

PdfLocalOutcome pdf_local_extract(const std::filesystem::path& input, const PdfLocalRequest& request,
                                  const StageSink& sink) {
  if (sink) sink(StageEvent::of_stage("start", kPdfLocalStage));
  PdfTextOptions eo = request.engine;
  eo.pages = request.pages;
  eo.source = request.source;
  eo.images_dir = request.images_dir;
  eo.image_link_prefix = request.image_link_prefix;
  // A text that is mended afterwards is needed whole.
  const bool stream = request.stream && !request.lint_fix;
  // Decides where the text arrives: in body_head and body_pieces when streaming, otherwise in
  // body.
  eo.stream_body = stream;
  PdfTextOutput r = pdf_text_extract(input, eo);

  PdfLocalOutcome out;
  out.pages = r.parsed_pages;
  out.page_range = r.page_selection;
  out.total_pages = r.source_page_count;
  out.char_count = r.char_count;
  out.image_count = r.image_count;
  out.unreadable_images = r.unreadable_images;
  out.quality = quality_flags(r.char_count, r.parsed_pages, r.garbled);

  std::string source = request.source.value_or(input.string());
  DocFrontMatter fm;
  fm.title = r.title.value_or("");
  fm.source = source;
  fm.engine = "local";
  fm.extract_method = "pdf";
  if (is_web_address(source)) fm.source_url = source;
  fm.pages = r.parsed_pages;
  fm.page_range = r.page_selection;
  fm.total_pages = r.source_page_count;
  fm.format = "pdf";
  // Has to run before front_matter_write, or what it adds to fm would miss the document. When
  // streaming it sees only the opening part of the text.
  if (request.enrich) request.enrich(fm, stream ? r.body_head : r.body, request.source, input);
  std::string head = front_matter_write(fm);
  head += '\n';
  if (stream) {
    out.markdown_pieces = pdf_document_pieces(std::move(head), std::move(r.body_pieces));
  } else {
    out.markdown = std::move(r.body);
    pdf_document_join(out.markdown, head);
  }
  // Streaming is off whenever lint_fix is set, so markdown holds the full document here, front
  // matter included.
  if (request.lint_fix) out.markdown = lint::lint_fix_safe(out.markdown);

  if (sink)
    sink(StageEvent::of_stage("done", kPdfLocalStage,
                              page_count_label(r.parsed_pages, request.pages, r.source_page_count.has_value(),
                                               r.source_page_count.value_or(0)) +
                                  "，" + std::to_string(r.char_count) + " 字符"));
  return out;
}

}  // namespace varo
