// What the convert runner hands the recognition converter from the run: the
// signed-in account and a progress sink that writes chunk event lines.
#pragma once

#include <optional>

#include "core/pdf/recognize.h"

namespace varo {

// The active profile's account (base address and key), or none.
std::optional<CloudAccount> signed_in_account();

// Writes chunk events as event lines, then hands every event to `next`.
StageSink recognition_event_sink(StageSink next = {});

// The converter as one input of a run uses it: the engine module's broker
// over the input (and the source file it was copied from), the signed-in
// account and the profile's cache folder unless the request names them,
// and the input's chunk, submitted and waiting event lines under `label`.
PdfRecognizeOutcome pdf_recognize_input(const std::filesystem::path& input, PdfRecognizeRequest request,
                                        bool needed_pages_only, const std::string& label,
                                        StageSink next = {});

}  // namespace varo
