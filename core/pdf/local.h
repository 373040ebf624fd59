// The default PDF stage: Markdown from the text layer alone, on this
// computer, with quality flags that tell whether recognition would help.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/pdf/engine.h"
#include "core/pdf/metadata_enrich.h"

namespace varo {

// Progress events of a converter: "start" and "done" with the stage name,
// and per page or page run "chunk_started", "chunk_done", "chunk_failed".
struct StageEvent {
  std::string kind;
  std::string stage;
  std::string text;               // done: "{pages}，{n} 字符"; chunk_failed: the reason
  std::string unit;               // chunks: "page" or "segment"
  uint64_t index = 0, total = 0;  // chunks: index from 1
  uint64_t elapsed_ms = 0;        // chunk_done
  bool cached = false;            // chunk_done: taken from the segment cache

  static StageEvent of_stage(std::string kind, std::string stage, std::string text = {}) {
    StageEvent e;
    e.kind = std::move(kind), e.stage = std::move(stage), e.text = std::move(text);
    return e;
  }
  static StageEvent of_chunk(std::string kind, std::string unit, uint64_t index, uint64_t total,
                             std::string reason = {}, uint64_t elapsed_ms = 0, bool cached = false) {
    StageEvent e;
    e.kind = std::move(kind), e.unit = std::move(unit), e.text = std::move(reason);
    e.index = index, e.total = total, e.elapsed_ms = elapsed_ms, e.cached = cached;
    return e;
  }
};
using StageSink = std::function<void(const StageEvent&)>;

struct PdfLocalRequest {
  std::optional<std::string> source;                // where the input came from (URL or path)
  std::optional<std::string> pages;                 // --pages
  std::optional<std::filesystem::path> images_dir;  // write the pictures here
  std::optional<std::string> image_link_prefix;
  bool lint_fix = false;
  MetadataEnrich enrich = pdf_metadata_enrich;  // empty: no lookup
  PdfTextOptions engine;                        // limits and isolation of the parse
  // The document is handed back as pieces (`PdfLocalOutcome::markdown_pieces`)
  // read from where the body was set aside, never whole in memory.
  bool stream = false;
};

struct QualityFlags {
  bool empty = false;
  bool recognition_suggested = false;
  bool garbled = false;
};

struct PdfLocalOutcome {
  std::string markdown;                  // front matter + body; empty when streamed
  platform::TextPieces markdown_pieces;  // streamed: front matter + body
  QualityFlags quality;
  uint64_t pages = 0;
  std::optional<std::string> page_range;
  std::optional<uint64_t> total_pages;
  uint64_t char_count = 0;
  uint64_t image_count = 0;
  uint64_t unreadable_images = 0;  // pictures left out: the engine could not decode them
  std::vector<std::string> warnings;
};

inline constexpr const char* kPdfLocalStage = "PDF 本地提取";

// "第 {sel} 页 / 共 {total} 页" with a selection and a known total, else
// "{count} 页".
std::string page_count_label(uint64_t page_count, const std::optional<std::string>& selection,
                             bool total_known, uint64_t total_pages);
QualityFlags quality_flags(uint64_t chars, uint64_t pages, bool garbled);
// True for an http or https address (ASCII case ignored).
bool is_web_address(const std::string& s);

// The front matter `head`, then the body as it is (a PDF's body holds no
// front matter of its own, even when it opens with a rule), with exactly one
// line feed at the end.
void pdf_document_join(std::string& body, const std::string& head);
// The same, the body and the document given piece by piece.
platform::TextPieces pdf_document_pieces(std::string head, platform::TextPieces body);

// Throws varo::Error (see pdf_text_extract).
PdfLocalOutcome pdf_local_extract(const std::filesystem::path& input, const PdfLocalRequest& request,
                                  const StageSink& sink = {});

}  // namespace varo
