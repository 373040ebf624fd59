/*
 * Turns one PDF into Markdown with front matter. pdf_recognize settles the engine first, then
 * takes the local path, the cloud path for pages that need it, or the cloud path for the whole
 * document. Each path fills a Recognized, and the shared tail builds the front matter, body and
 * outcome from it. Both cloud paths reach the service through pdf_cloud_stage and bring in the
 * quote check, keyed by quote_key. Failures surface as Error.
 */
#include "core/pdf/recognize.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/cloud/quotes.h"
#include "core/cloud/replies.h"
#include "core/convert/front_matter.h"
#include "core/error/error.h"
#include "core/lint/lint.h"
#include "core/pdf/engine.h"
#include "core/pdf/ocr_segment_cache.h"
#include "core/pdf/page_range.h"
#include "core/pdf/text_layer_join.h"
#include "core/work/events.h"
#include "libs/platform/files.h"

#ifndef VARO_CORE_VERSION
#define VARO_CORE_VERSION "0.0.0"
#endif

namespace varo {
namespace fs = std::filesystem;

namespace {

// Used as the page count when the file cannot be counted, so that positions in a cloud reply can
// still be mapped to page numbers. It is not reported: pages stays 0 in that case.
constexpr uint64_t kUnknownPageCount = 50000;
constexpr const char* kLocalUnavailable = "本地 PDF 引擎不可用。请改用云端识别（--engine cloud）。";
constexpr const char* kFallbackReason = "这台电脑上 varo 的本机 PDF 识别组件不可用，本机做不了。";
constexpr const char* kLocalOnlyOptions =
    "这次识别实际会走云端。`--ocr-model` 等识别参数只有本地引擎支持。`--ocr-dpi`、`--ocr-long-doc` 也一样。\n"
    "  可能原因：没连上本地引擎，或本机安装版不支持本地 PDF 识别。\n"
    "  用 `varo engine status` 看当前走哪条路。确认走本地后再重试，或去掉这几个参数。";

// A bare name such as "a.pdf" has no parent path; "." keeps the images and layout folders beside
// the input.
fs::path input_folder(const fs::path& input) {
  return input.has_parent_path() ? input.parent_path() : fs::path(".");
}

fs::path images_dir_of(const fs::path& input, const PdfRecognizeRequest& req) {
  return req.images_dir.value_or(input_folder(input) / "images");
}

// The body and the fields that differ between the recognition paths.
struct Recognized {
  std::string body;
  uint64_t pages = 0;
  std::optional<std::string> page_range;
  std::optional<uint64_t> total_pages;
  std::optional<std::string> model;
  std::optional<uint32_t> ocr_dpi;
  std::vector<uint64_t> downgraded;
  bool long_doc = false;
  std::vector<FailedRange> failed;
};

// The selection applied to the page count; the text as given when that fails.
void selection_figures(const fs::path& input, const std::optional<std::string>& pages, Recognized& r) {
  // Without a selection both figures stay empty, and pdf_recognize counts the file's pages itself
  // at the end.
  if (!pages) return;
  auto count = pdf_page_count(input);
  r.page_range = pages;
  if (!count) return;
  r.total_pages = count;
  try {
    // Throws for a selection that cannot be applied. With "x-y" on a 3-page file, total_pages is
    // already 3 and page_range falls back to "x-y".
    r.page_range = pdf_page_range_apply(*pages, *count).selection;
  } catch (const Error&) {
    r.page_range = pages;
  }
}

Recognized local_path(const fs::path& input, const PdfRecognizeRequest& req, const std::string& engine_url,
                      const StageSink& sink) {
  LocalRecognizeOptions lo;
  lo.engine_url = engine_url;
  lo.pages = req.pages;
  lo.ocr_dpi = req.ocr_dpi;
  lo.model = req.model;
  lo.long_doc = req.long_doc;
  lo.cache_dir = req.cache_dir;
  lo.clock = req.clock;
  lo.sink = sink;
  LocalRecognizeResult rec = pdf_recognize_local(input, lo);

  // Text-layer runs are laid out in a private folder beside the input; their
  // pictures then move into the images folder.
  platform::TempDir work(input_folder(input), ".varo-layout-");
  // The join needs the layout folder on disk, so work has to stay in scope until it returns.
  JoinedText joined =
      text_layer_join(rec.pages, images_dir_of(input, req), work.path(), pdf_layout_extract(input));
  Recognized r;
  r.body = std::move(joined.markdown);
  // Counts the pages recognised in this run, which a selection can make fewer than the file's
  // total.
  r.pages = rec.pages.size();
  r.model = rec.model;
  r.ocr_dpi = rec.dpi;
  r.downgraded = rec.downgraded_pages;
  r.long_doc = rec.long_doc;
  selection_figures(input, req.pages, r);
  return r;
}

// A recorded quote is found under the source location if the request has one, else under the input
// path, so it must have been recorded under that same string.
std::string quote_key(const fs::path& input, const PdfRecognizeRequest& req) {
  return req.source.value_or(input.string());
}

Recognized cloud_needed_pages_path(const fs::path& input, const PdfRecognizeRequest& req,
                                   const StageSink& sink) {
  std::string bytes;
  try {
    bytes = platform::read_file(input);
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap("无法读取文件: " + input.string());
  }
  NeededPagesPlan plan = needed_pages_plan(bytes, req.pages);
  bytes.clear();
  // Without the account no page could be recognised: say so, not a failure
  // per page run.
  bool any_needed = std::find(plan.needs.begin(), plan.needs.end(), true) != plan.needs.end();
  // A document in which no page needs recognition gets through without an account.
  if (any_needed && !req.account) throw Error::of(AiCredentialsMissing{kPdfCloudFeature});
  NeededPagesInput in;
  in.input = input;
  if (req.cache_dir) in.cache_root = *req.cache_dir / kOcrCloudRoot;
  in.key_source = req.source_file;
  in.images_dir = images_dir_of(input, req);
  in.version = VARO_CORE_VERSION;
  in.clock = req.clock;
  NeededPagesDeps deps;
  // The label is both the page selection and the image prefix: label "3" uploads page 3 and names
  // its picture p3-f.png, so equal picture names from different runs do not collide. The callbacks
  // hold input and req by reference and must not outlive this call.
  deps.recognise = [&](const std::string& label, const fs::path& folder) {
    pdf_cloud_stage(input, req, label, folder, "p" + label + "-");
  };
  deps.layout = pdf_layout_extract(input);
  deps.quote_check = [&] { cloud_quote_check(quote_key(input, req), input); };
  deps.sink = sink;
  NeededPagesOutcome o = cloud_needed_pages(in, plan, deps);
  Recognized r;
  r.body = std::move(o.markdown);
  r.pages = plan.pages.size();
  r.failed = std::move(o.failed);
  // The plan already holds the page count and the chosen pages, so selection_figures is not needed
  // on this path.
  if (req.pages) {
    r.total_pages = plan.page_count;
    r.page_range = page_runs_text(plan.pages);
  }
  return r;
}

Recognized cloud_whole_path(const fs::path& input, const PdfRecognizeRequest& req) {
  // Has to come before the upload: it throws when the input no longer matches its recorded quote.
  cloud_quote_check(quote_key(input, req), input);
  Recognized r;
  // Must run before the cloud stage, because the page_range set here is the selection sent with
  // the upload.
  selection_figures(input, req.pages, r);
  platform::TempDir work;
  std::string md = pdf_cloud_stage(input, req, r.page_range, work.path());
  // The pictures lie in the temporary folder, so they have to be taken out before work is
  // destroyed.
  ocr_segment_restore_images(work.path(), images_dir_of(input, req));

  auto count = pdf_page_count(input);
  std::vector<uint64_t> list;
  uint64_t n = count.value_or(kUnknownPageCount);
  try {
    if (req.pages) list = pdf_page_range_pages(*req.pages, true, n);
  } catch (const Error&) {
    list.clear();
  }
  // No selection, or one that cannot be applied, is treated as pages 1 to n.
  if (list.empty())
    for (uint64_t p = 1; p <= n; ++p) list.push_back(p);
  if (count) r.pages = list.size();
  if (md.find(kServiceFailureMarker) != std::string::npos) {
    // The service numbers failed pages by position within the upload, and list turns positions
    // into page numbers. For selection "2-3" the list is {2, 3}, so a failure at position 2
    // becomes page 3.
    auto entries = partial_failure_parse(md, list, count.has_value());
    for (const auto& e : entries)
      if (auto* f = std::get_if<FailedRange>(&e)) r.failed.push_back(*f);
    // Rebuilding the text from the entries replaces the service's own markers and notes with the
    // ones rendered here.
    md = ocr_failure_markers_render(entries, false);
  }
  r.body = std::move(md);
  return r;
}

}  // namespace

std::string pdf_cloud_stage(const fs::path& input, const PdfRecognizeRequest& req,
                            const std::optional<std::string>& pages, const fs::path& folder,
                            const std::string& image_prefix) {
  // cloud_whole_path makes no account check of its own and relies on this one.
  if (!req.account) throw Error::of(AiCredentialsMissing{kPdfCloudFeature});
  CloudRecognitionSettings s;
  s.base_url = req.account->base_url;
  s.api_key = req.account->api_key;
  s.mode = "quality";
  s.pages = pages;
  CloudToFileOptions o;
  o.clock = req.clock;
  o.timing = req.cloud_timing;
  // An empty callback is not copied over, so the default in CloudToFileOptions stays in force.
  if (req.cloud_postprocess) o.postprocess = req.cloud_postprocess;
  o.image_prefix = image_prefix;
  fs::path out = cloud_recognize_to_file(input, folder / "body.md", s, o);
  try {
    return platform::read_file(out);
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap("读取识别结果失败: " + out.string());
  }
}

// The lambdas hold copies, so the broker can outlive the arguments. settle stays empty, which
// pdf_recognize takes as no policy check, and local_unavailable is consulted only for a Local
// decision.
OcrEngineBroker fixed_ocr_broker(OcrEngineDecision decision, std::optional<std::string> local_unavailable) {
  OcrEngineBroker b;
  b.resolve = [decision](const std::optional<std::string>&) { return decision; };
  b.local_pdf_unavailable = [local_unavailable] { return local_unavailable; };
  return b;
}

void chunk_event_emit(const StageEvent& e) {
  // rfind at position 0 is a prefix test; "start" and "done" stop here.
  if (e.kind.rfind("chunk_", 0) != 0) return;
  nlohmann::json line = {{"type", e.kind}, {"unit", e.unit}, {"index", e.index}, {"total", e.total}};
  if (e.kind == "chunk_done") line["elapsed_ms"] = e.elapsed_ms, line["cached"] = e.cached;
  if (e.kind == "chunk_failed") line["reason"] = e.text;
  emit_core_event(std::move(line));
}

PdfRecognizeOutcome pdf_recognize(const fs::path& input, const PdfRecognizeRequest& req,
                                  bool needed_pages_only, const OcrEngineBroker& broker,
                                  const StageSink& sink) {
  // Engine resolution.
  OcrEngineDecision decision;
  // Without a resolver, only an explicit "local" selects the local engine; "auto" and an absent
  // choice both mean the cloud.
  if (broker.resolve) {
    decision = broker.resolve(req.engine_choice);
  } else {
    decision.kind = req.engine_choice == "local" ? OcrEngine::Local : OcrEngine::Cloud;
    decision.address = req.engine_url;
  }
  std::optional<std::string> fallback;
  if (decision.kind == OcrEngine::Local) {
    // No value means the local engine can be used. An empty string still means unavailable, only
    // without a reason, and the general message is shown instead.
    auto reason = broker.local_pdf_unavailable ? broker.local_pdf_unavailable() : std::nullopt;
    if (reason) {
      // An explicit "local" is refused rather than moved to the cloud; only the other choices fall
      // back.
      if (req.engine_choice == "local") throw Error(reason->empty() ? kLocalUnavailable : *reason);
      fallback = kFallbackReason;
      decision = {OcrEngine::Cloud, "", std::nullopt};
    }
  }
  std::vector<std::string> paths = {input.string()};
  if (req.source) paths.push_back(*req.source);
  // Sees the decision after a fallback, so a policy that forbids the cloud can throw before
  // anything is uploaded.
  if (broker.settle) broker.settle(decision, paths, fallback);
  const bool local = decision.kind == OcrEngine::Local;
  if (local) local_engine_size_check(input);
  if (sink) sink(StageEvent::of_stage("start", kPdfRecognizeStage));

  Recognized r;
  if (local) {
    r = local_path(input, req, decision.address.empty() ? req.engine_url : decision.address, sink);
  } else {
    // Options that only the local engine supports are refused instead of being dropped silently,
    // and this happens before any cloud work.
    if (req.model || req.ocr_dpi || req.long_doc) throw Error(kLocalOnlyOptions);
    r = needed_pages_only ? cloud_needed_pages_path(input, req, sink) : cloud_whole_path(input, req);
  }

  // The finished document: the total pages of the file are recorded with or
  // without a selection.
  if (!r.total_pages) r.total_pages = pdf_page_count(input);
  PdfRecognizeOutcome out;
  out.engine = local ? "local" : "cloud";
  out.pages = r.pages;
  out.page_range = r.page_range;
  out.total_pages = r.total_pages;
  out.model = r.model;
  out.ocr_dpi = r.ocr_dpi.value_or(0);
  out.downgraded_pages = r.downgraded;
  out.failed = r.failed;
  std::string source = req.source.value_or(input.string());
  DocFrontMatter fm;
  fm.title = front_matter_title(r.body);
  fm.source = source;
  fm.engine = out.engine;
  fm.model = r.model;
  fm.ocr_dpi = r.ocr_dpi;
  for (uint64_t p : r.downgraded) fm.ocr_dpi_downgraded_pages.push_back(uint32_t(p));
  fm.ocr_long_doc = r.long_doc;
  // A count of 0 means the pages are unknown, so the field is left out.
  if (r.pages) fm.pages = r.pages;
  fm.page_range = r.page_range;
  fm.total_pages = r.total_pages;
  if (is_web_address(source)) fm.source_url = source;
  fm.extract_method = req.extract_label.value_or("pdf");
  std::string body(front_matter_body(r.body));
  // Runs before the join so that what it finds, such as a looked-up title, ends up in the
  // document.
  if (req.enrich) req.enrich(fm, body, req.source, input);
  out.markdown = front_matter_join(body + "\n", fm);
  // The fixer gets the joined text, front matter included. Characters are counted afterwards so
  // that the figure matches the returned document.
  if (req.lint_fix) out.markdown = req.lint_fix(out.markdown);
  out.char_count = count_chars(out.markdown);
  if (sink) sink(StageEvent::of_stage("done", kPdfRecognizeStage, std::to_string(out.char_count) + " 字符"));
  return out;
}

MarkdownPostprocess pdf_lint_fixer() {
  return [](const std::string& markdown) { return lint::lint_fix_safe(markdown); };
}

PdfRecognizeOutcome pdf_recognize_local_engine(const fs::path& input, const PdfRecognizeRequest& request,
                                               const StageSink& sink) {
  // The false has no effect here: it only chooses between the cloud paths, and this fixed decision
  // is Local with no unavailability to trigger a fallback.
  return pdf_recognize(input, request, false,
                       fixed_ocr_broker({OcrEngine::Local, request.engine_url, std::nullopt}), sink);
}

}  // namespace varo
