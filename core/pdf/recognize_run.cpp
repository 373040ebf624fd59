/*
 * Prepares one input of a run for pdf_recognize. pdf_recognize_input fills the account, clean-up
 * and cache folder where the request leaves them empty, builds the broker, and wraps the caller's
 * sink so that chunk events are also written as event lines.
 */
#include "core/pdf/recognize_run.h"

#include "core/account/cloud.h"
#include "core/error/error.h"
#include "core/paths/paths.h"
#include "core/pdf/engine_wait.h"
#include "core/pdf/recognize_engine.h"
#include "core/work/events.h"

namespace varo {

std::optional<CloudAccount> signed_in_account() {
  auto c = cloud_credentials();
  if (!c) return std::nullopt;
  return CloudAccount{c->base, c->token};
}

StageSink recognition_event_sink(StageSink next) {
  return [next = std::move(next)](const StageEvent& e) {
    chunk_event_emit(e);
    if (next) next(e);
  };
}

PdfRecognizeOutcome pdf_recognize_input(const std::filesystem::path& input, PdfRecognizeRequest request,
                                        bool needed_pages_only, const std::string& label, StageSink next) {
  if (!request.account) request.account = signed_in_account();
  if (!request.cloud_postprocess) request.cloud_postprocess = pdf_markdown_cleanup_all;
  if (!request.cache_dir) {
    try {
      request.cache_dir = cache_dir();
    } catch (const std::exception&) {
      request.cache_dir.reset();  // recognition goes on without saving
    }
  }
  std::vector<std::filesystem::path> inputs = {input};
  if (request.source_file) inputs.push_back(*request.source_file);
  // Both scopes must stay alive through the recognition call, because event lines take their input
  // label from the current scope.
  CurrentInputScope scope(label);
  EngineWaitScope waits(waiting_event_notifier(label));
  return pdf_recognize(input, request, needed_pages_only, pdf_recognition_broker(inputs),
                       recognition_event_sink(std::move(next)));
}

}  // namespace varo
