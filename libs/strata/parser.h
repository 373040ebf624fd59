// The parse driver: opens a PDF through the engine (repairing a malformed
// cross-reference table when refused), extracts every chosen page into the
// page model, and assembles the document text.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "libs/strata/error.h"
#include "libs/strata/ocr/ocr_types.h"
#include "libs/strata/page_text.h"

namespace strata {

struct ParseOptions {
  std::string ocr_language = "eng";
  std::vector<std::pair<std::string, std::string>> ocr_headers;
  std::vector<uint64_t> ocr_hedge_delays_ms;
  std::optional<std::string> ocr_server_url;
  std::optional<std::string> target_pages;
  std::optional<std::string> password;
  uint64_t max_pages = 1000;
  uint64_t num_workers = 1;
  float dpi = 150.0f;
  bool ocr_enabled = false;
  bool quiet = false;
  bool extract_links = true;
  bool ocr_failure_fatal = true;
  bool extraction_switch = false;
  int output_format = 0;  // 2 = Markdown, else plain text
  int image_mode = 1;     // 2 extracts page pictures as PNG
  // Set from another thread to stop between pages ("operation failed").
  const std::atomic<bool>* cancel = nullptr;
  // Told after each page read: pages read so far and pages to read.
  std::function<void(uint64_t done, uint64_t total)> on_page;
  // Told once before the first page is read: the pages there are to read.
  std::function<void(uint64_t total, uint64_t in_document)> on_pages_to_read;
  // Off: the document text is not assembled (the caller lays pages out).
  bool assemble_text = true;
  // When set and no OCR runs, each page is handed here as soon as it is read
  // instead of being kept in the result, so no page is held by the parse.
  std::function<void(PageText page)> on_page_text;
  // An engine supplied by the caller; else "http-ocr" from ocr_server_url.
  std::shared_ptr<OcrEngine> ocr_engine;
};

struct ParseInput {
  std::variant<std::filesystem::path, std::string> value;  // a path or the file's bytes
  static ParseInput path(std::filesystem::path p) { return {std::move(p)}; }
  static ParseInput bytes(std::string b) { return {std::move(b)}; }
};

struct ParsedDocument {
  std::vector<PageText> pages;             // one per read page, in page order
  std::vector<std::string> page_markdown;  // Markdown output: per page
  std::string text;
  std::vector<OutlineEntry> outline;
  std::vector<PageImage> images;
  uint64_t total_pages = 0;  // pages in the document
};

// Page numbers of a --target-pages text, sorted, without duplicates.
std::vector<uint32_t> parse_target_pages(const std::string& text);

ParsedDocument strata_parse(ParseInput input, const ParseOptions& options);

}  // namespace strata
