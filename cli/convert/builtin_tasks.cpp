#include "cli/convert/builtin_tasks.h"

#include <mutex>

#include "cli/convert/audio_task.h"
#include "cli/convert/conversion_task.h"
#include "cli/convert/document_task.h"
#include "cli/convert/image_task.h"
#include "cli/convert/recognition_task.h"
#include "cli/convert/web_page.h"

#include "core/pdf/local.h"
#include "core/pdf/page_range.h"

namespace varo::cli::convert {

namespace {

void register_if_absent(const std::string& stage, ConversionTask task) {
  if (!find_conversion_task(stage)) register_conversion_task(stage, std::move(task));
}

}  // namespace

void register_builtin_tasks() {
  {
    register_if_absent("convert.document", document_convert);
    register_if_absent("convert.url", web_page_convert);
    register_if_absent("convert.pdf-cloud", pdf_recognition_convert);
    register_if_absent("convert.image", image_recognition_convert);
    register_if_absent("convert.audio", audio_convert);
    register_if_absent("convert.pdf-local", [](const ConvertContext& ctx) {
      PdfLocalRequest req;
      req.source = ctx.input.string();
      req.pages = ctx.pages;
      // The extraction writes the pictures into the folder itself.
      if (ctx.images_exported) {
        req.images_dir = ctx.images_dir;
        req.image_link_prefix = ctx.link_prefix;
      }
      req.engine.progress = ctx.progress;
      req.engine.keep_child = ctx.keep_parse_child;
      req.stream = ctx.stream;
      PdfLocalOutcome r = pdf_local_extract(ctx.input, req);
      ConvertedDocument out;
      out.markdown = std::move(r.markdown);
      out.markdown_pieces = std::move(r.markdown_pieces);
      out.outcome.pages = r.pages;
      out.outcome.char_count = r.char_count;
      out.outcome.empty_text = r.quality.empty;
      out.outcome.garbled_text = r.quality.garbled;
      out.outcome.sparse_text = r.quality.recognition_suggested && !r.quality.empty && !r.quality.garbled;
      out.outcome.total_pages = r.total_pages;
      out.outcome.page_selection = r.page_range;
      out.images_written = r.image_count;
      if (r.unreadable_images)
        out.warnings.emplace_back("images_unreadable", "PDF 里有 " + std::to_string(r.unreadable_images) +
                                                           " 张图片无法解码，没有保存");
      // A selection that ran past the document is reported on the result.
      if (ctx.pages && r.total_pages) {
        try {
          if (auto notice = pdf_page_range_apply(*ctx.pages, *r.total_pages).notice)
            out.warnings.emplace_back("pages_clipped", *notice);
        } catch (const std::exception&) {
        }
      }
      out.engine = "pdf-local";
      return out;
    });
  }
}

}  // namespace varo::cli::convert
