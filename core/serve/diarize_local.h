// The speaker separation route of the local engine service: the whole
// recording to the engine's separation, with the engine to itself.
#pragma once

#include "core/serve/multipart.h"
#include "core/serve/router.h"

namespace varo::serve {

// Three hours of canonical PCM with its WAV header.
inline constexpr uint64_t kDiarizeAudioLimit = 345600044;

// POST /api/diarize-local: a multipart form with `file`, `model`, `speakers`.
Answer diarize_local_route(MultipartReader& form, const Request& r, ServiceState& s);

}  // namespace varo::serve
