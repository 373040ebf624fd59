// The local transcription route of the local engine service: one short
// stretch of audio to the engine's speech recognition, queued on the
// service's speech lanes, its answer checked and handed back.
#pragma once

#include "core/serve/multipart.h"
#include "core/serve/router.h"

namespace varo::serve {

// The largest stretch of audio the engine is sent (25 MiB).
inline constexpr uint64_t kTranscribeAudioLimit = 26214400;

// POST /api/transcribe-local: a multipart form with `file` and the options
// model, context, timestamps ("word" / "segment"), punctuate, language.
Answer transcribe_local_route(MultipartReader& form, const Request& r, ServiceState& s);

}  // namespace varo::serve
