// The PDF export mode: one Markdown file typeset through typst.
#include "core/export/pdf_mode.h"
#include "core/export/typst/md2pdf.h"

namespace varo::exporting {

// Copies the request into the typst job field by field, lets md2pdf_write put the PDF straight
// into request.output, and carries size and warnings back; an error thrown there passes through
// unchanged.
PdfExportResult pdf_export_one(const PdfExportRequest& request) {
  typst::Md2pdfInput in;
  in.input = request.input;
  in.asset_dir = request.asset_dirs;
  in.font_path = request.font_paths;
  in.style = request.style;
  in.toc_exclude = request.toc_exclude;
  in.bleed = request.bleed;
  in.pdf_standard = request.pdf_standard;
  if (request.bib) in.bib = std::filesystem::path(*request.bib);
  in.bib_style = request.bib_style;
  // An unset depth or notes group skips the assignment, so the value Md2pdfInput starts with stays
  // in force.
  if (request.toc_depth) in.toc_depth = static_cast<int>(*request.toc_depth);
  if (request.notes_group) in.notes_group = static_cast<int>(*request.notes_group);
  in.no_remote_images = request.no_remote_images;
  in.endnotes = request.endnotes;
  in.no_figure_caption = request.no_figure_caption;
  in.bib_full = request.bib_full;
  in.toc = request.toc == PdfTocMode::Off  ? typst::TocMode::Off
           : request.toc == PdfTocMode::On ? typst::TocMode::On
                                           : typst::TocMode::Auto;
  const typst::Md2pdfResult r = typst::md2pdf_write(in, request.output);
  PdfExportResult out;
  out.size = r.size;
  // These warnings are bare text, so the text goes into detail while src stays empty and reason is
  // the fixed word "image".
  for (const auto& w : r.image_warnings) out.warnings.push_back({"", "image", w});
  return out;
}

}  // namespace varo::exporting
