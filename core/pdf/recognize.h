// The PDF recognition converter: which engine recognises (the local engine
// or the cloud service), the recognition itself (local pages, cloud pages
// that need it, or the whole document in the cloud), and the finished
// document with its front matter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/pdf/cloud_pages.h"
#include "core/pdf/cloud_recognize.h"
#include "core/pdf/cloud_to_file.h"
#include "core/pdf/local.h"
#include "core/pdf/local_recognize.h"
#include "core/pdf/metadata_enrich.h"

namespace varo {

inline constexpr const char* kPdfRecognizeStage = "PDF AI 识别";
inline constexpr const char* kPdfCloudFeature = "PDF AI 识别（-q）";

enum class OcrEngine : uint8_t { Local, Cloud };

struct OcrEngineDecision {
  OcrEngine kind = OcrEngine::Cloud;
  std::string address;                    // local: the engine's address
  std::optional<std::string> model_info;  // local: what the engine reported
};

// What the engine broker answers for the ability "ocr". The convert runner
// passes the broker's operations; each throws its refusal.
struct OcrEngineBroker {
  // The explicit choice ("local", "cloud", "auto") or the process-wide one,
  // checked and resolved.
  std::function<OcrEngineDecision(const std::optional<std::string>& choice)> resolve;
  // Why this computer's local PDF recognition is unavailable, or none.
  std::function<std::optional<std::string>()> local_pdf_unavailable;
  // The processing-policy checks of the decision over the listed paths
  // (input, source location); `fallback` explains a move to the cloud.
  std::function<void(const OcrEngineDecision& decision, const std::vector<std::string>& paths,
                     const std::optional<std::string>& fallback)>
      settle;
};

struct CloudAccount {
  std::string base_url;
  std::string api_key;
};

struct PdfRecognizeRequest {
  std::optional<std::string> engine_choice;  // --engine
  std::string engine_url;                    // local engine address when no broker answers one
  std::optional<std::string> pages;
  std::optional<std::string> model;
  std::optional<double> ocr_dpi;
  bool long_doc = false;
  std::optional<std::string> source;                 // where the input came from
  std::optional<std::filesystem::path> source_file;  // the file the input was copied from
  std::optional<std::string> extract_label;          // extract_method; "pdf" when absent
  std::optional<std::filesystem::path> cache_dir;    // the profile's cache folder
  std::optional<std::filesystem::path> images_dir;   // default: "images" beside the input
  std::optional<CloudAccount> account;               // the signed-in account, for the cloud
  MarkdownPostprocess cloud_postprocess;             // clean-up of cloud Markdown; none: all PDF rules
  MarkdownPostprocess lint_fix;                      // set when the request asks for lint fixing
  MetadataEnrich enrich = pdf_metadata_enrich;       // identifiers in the text; empty: no lookup
  platform::Clock* clock = nullptr;
  CloudPollTiming cloud_timing;
};

struct PdfRecognizeOutcome {
  std::string markdown;  // front matter + body
  std::string engine;    // "local" or "cloud"
  uint64_t char_count = 0;
  uint64_t pages = 0;
  std::optional<std::string> page_range;
  std::optional<uint64_t> total_pages;
  std::optional<std::string> model;
  uint32_t ocr_dpi = 0;
  std::vector<uint64_t> downgraded_pages;
  std::vector<FailedRange> failed;  // pages the cloud could not recognise
};

// The converter. `needed_pages_only`: only pages without a usable text
// layer go to the cloud; clear: the whole document (--ocr=force). Throws
// varo::Error.
PdfRecognizeOutcome pdf_recognize(const std::filesystem::path& input, const PdfRecognizeRequest& request,
                                  bool needed_pages_only, const OcrEngineBroker& broker,
                                  const StageSink& sink = {});

// The cloud stage of one recognition call: credentials, cloud recognition
// into `folder` (body.md and images/), the Markdown back. `pages` is the
// selection sent with the upload.
std::string pdf_cloud_stage(const std::filesystem::path& input, const PdfRecognizeRequest& request,
                            const std::optional<std::string>& pages, const std::filesystem::path& folder,
                            const std::string& image_prefix = {});

// A broker of fixed answers: `decision` for every choice, no policy refusals.
OcrEngineBroker fixed_ocr_broker(OcrEngineDecision decision,
                                 std::optional<std::string> local_unavailable = std::nullopt);

// The local path alone (no engine resolution), kept for the local runner.
PdfRecognizeOutcome pdf_recognize_local_engine(const std::filesystem::path& input,
                                               const PdfRecognizeRequest& request,
                                               const StageSink& sink = {});

// The lint fixer for `PdfRecognizeRequest::lint_fix`: the safe fix with
// the default style.
MarkdownPostprocess pdf_lint_fixer();

// Writes the chunk events of a converter's sink as event lines (no-op when
// event output is off); other events are ignored.
void chunk_event_emit(const StageEvent& e);

}  // namespace varo
