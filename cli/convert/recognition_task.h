// The registered task of PDF recognition: one input recognised by the local
// engine or the cloud service, its product handed back for landing.
#pragma once

#include "cli/convert/conversion_task.h"

namespace varo::cli::convert {

// Recognises `ctx.input` (a downsized copy stands for `ctx.source_file`).
// Images go to `ctx.images_dir`; throws varo::Error with the engine's or the
// cloud's refusal.
ConvertedDocument pdf_recognition_convert(const ConvertContext& ctx);

}  // namespace varo::cli::convert
