// The two task routes: /api/tasks/run (the text tasks, answered as JSON)
// and /api/tasks/run-binary (the exports, answered as a download; the PDF
// one compiled by this program run as a child with a time limit).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/serve/router.h"

namespace varo::serve {

// A PDF an address points at, downloaded; `keep` holds its private folder.
struct FetchedPdf {
  std::shared_ptr<void> keep;
  std::filesystem::path path;
  std::optional<std::string> arxiv_id;
};

// What the command layer lends the routes (the script converter with its
// dictionaries, the web page extraction with its site adapters).
struct TaskHooks {
  // Traditional to simplified: word tables too when `terms`.
  std::function<std::string(const std::string& text, bool terms)> t2s;
  // The downloaded PDF when the address leads to one; none otherwise.
  std::function<std::optional<FetchedPdf>(const std::string& url)> remote_pdf;
  // The Markdown of a web page; throws varo::Error in the user's words.
  std::function<std::string(const std::string& url)> page_markdown;
};
void task_hooks_set(TaskHooks hooks);
TaskHooks task_hooks();

inline constexpr uint64_t kTaskInputChars = 200000;

Answer tasks_run_route(const nlohmann::json& body, const Request& r, ServiceState& s);
Answer tasks_run_binary_route(const nlohmann::json& body, const Request& r, ServiceState& s);

// The command line of the PDF compile child for these arguments (after the
// program's path), `folder` holding input.md, style.typ and out.pdf.
struct Md2PdfArgs {
  std::optional<std::string> style, notes, toc_exclude, bleed, pdf_standard;
  std::optional<bool> toc, figure_caption;
  std::optional<uint8_t> notes_group;
};
std::vector<std::string> md2pdf_child_args(const Md2PdfArgs& a, const std::string& folder);

// How long the PDF compile child may run.
inline constexpr std::chrono::seconds kPdfCompileLimit{60};

}  // namespace varo::serve
