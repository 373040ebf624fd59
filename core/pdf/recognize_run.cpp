#include "core/pdf/recognize_run.h"

#include "core/account/cloud.h"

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

}  // namespace varo
