#include "core/pdf/local.h"

namespace varo {
namespace {

std::string yaml_quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

bool is_web_address(const std::string& s) {
  auto lower = s.substr(0, 8);
  for (auto& c : lower) c = char(std::tolower((unsigned char)c));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace

std::string page_count_label(uint64_t page_count, const std::optional<std::string>& selection,
                             bool total_known, uint64_t total_pages) {
  if (selection && total_known) return "第 " + *selection + " 页 / 共 " + std::to_string(total_pages) + " 页";
  return std::to_string(page_count) + " 页";
}

QualityFlags quality_flags(uint64_t chars, uint64_t pages, bool garbled) {
  QualityFlags q;
  q.empty = chars == 0;
  q.recognition_suggested = chars > 0 && (pages == 0 || chars / pages < 50);
  q.garbled = chars > 0 && garbled;
  return q;
}

PdfLocalOutcome pdf_local_extract(const std::filesystem::path& input, const PdfLocalRequest& request,
                                  const StageSink& sink) {
  if (sink) sink({"start", kPdfLocalStage, ""});
  PdfTextOptions eo = request.engine;
  eo.pages = request.pages;
  eo.source = request.source;
  eo.images_dir = request.images_dir;
  eo.image_link_prefix = request.image_link_prefix;
  PdfTextOutput r = pdf_text_extract(input, eo);

  PdfLocalOutcome out;
  out.pages = r.parsed_pages;
  out.page_range = r.page_selection;
  out.total_pages = r.source_page_count;
  out.char_count = r.char_count;
  out.image_count = r.image_count;
  out.quality = quality_flags(r.char_count, r.parsed_pages, r.garbled);

  std::string source = request.source.value_or(input.string());
  std::string fm = "---\n";
  if (r.title) fm += "title: " + yaml_quote(*r.title) + "\n";
  fm += "engine: local\n";
  fm += "extract_method: pdf\n";
  if (is_web_address(source)) fm += "source_url: " + yaml_quote(source) + "\n";
  fm += "pages: " + std::to_string(r.parsed_pages) + "\n";
  if (r.page_selection) fm += "page_range: " + yaml_quote(*r.page_selection) + "\n";
  if (r.source_page_count) fm += "total_pages: " + std::to_string(*r.source_page_count) + "\n";
  fm += "---\n\n";
  out.markdown = fm + r.body + "\n";

  if (sink)
    sink({"done", kPdfLocalStage,
          page_count_label(r.parsed_pages, request.pages, r.source_page_count.has_value(),
                           r.source_page_count.value_or(0)) +
              "，" + std::to_string(r.char_count) + " 字符"});
  return out;
}

}  // namespace varo
