#include "core/pdf/recognize.h"

#include <cstdio>

#include "core/convert/front_matter.h"
#include "core/error/error.h"
#include "core/pdf/engine.h"
#include "core/pdf/page_range.h"
#include "core/pdf/text_layer_join.h"
#include "libs/platform/files.h"

namespace varo {

PdfRecognizeOutcome pdf_recognize_local_engine(const std::filesystem::path& input,
                                               const PdfRecognizeRequest& req, const StageSink& sink) {
  local_engine_size_check(input);
  if (sink) sink({"start", kPdfRecognizeStage, ""});

  LocalRecognizeOptions lo;
  lo.engine_url = req.engine_url;
  lo.pages = req.pages;
  lo.ocr_dpi = req.ocr_dpi;
  lo.model = req.model;
  lo.long_doc = req.long_doc;
  lo.cache_dir = req.cache_dir;
  lo.clock = req.clock;
  LocalRecognizeResult rec = pdf_recognize_local(input, lo);

  // Text-layer runs are laid out in a private folder beside the input; their
  // pictures then move into the images folder.
  std::filesystem::path folder = input.has_parent_path() ? input.parent_path() : std::filesystem::path(".");
  std::filesystem::path images = req.images_dir.value_or(folder / "images");
  platform::TempDir work(folder, ".varo-layout-");
  JoinedText joined = text_layer_join(rec.pages, images, work.path(), pdf_layout_extract(input));

  PdfRecognizeOutcome out;
  out.pages = rec.pages.size();
  out.model = rec.model;
  out.ocr_dpi = rec.dpi;
  out.downgraded_pages = rec.downgraded_pages;
  if (req.pages) {
    if (auto count = pdf_page_count(input)) {
      out.total_pages = count;
      try {
        out.page_range = pdf_page_range_apply(*req.pages, *count).selection;
      } catch (const Error&) {
        out.page_range = req.pages;
      }
    } else {
      out.page_range = req.pages;
    }
  }
  std::string source = req.source.value_or(input.string());
  DocFrontMatter fm;
  fm.title = front_matter_title(joined.markdown);
  fm.source = source;
  fm.engine = "local";
  fm.model = rec.model;
  fm.ocr_dpi = rec.dpi;
  for (uint64_t p : rec.downgraded_pages) fm.ocr_dpi_downgraded_pages.push_back(uint32_t(p));
  fm.ocr_long_doc = rec.long_doc;
  fm.pages = out.pages;
  fm.page_range = out.page_range;
  fm.total_pages = out.total_pages;
  if (is_web_address(source)) fm.source_url = source;
  fm.extract_method = req.extract_label.value_or("pdf");
  std::string body(front_matter_body(joined.markdown));
  out.markdown = front_matter_join(body + "\n", fm);
  out.char_count = count_chars(out.markdown);
  if (sink) sink({"done", kPdfRecognizeStage, std::to_string(out.char_count) + " 字符"});
  return out;
}

}  // namespace varo
