// The registered task of document conversion: the document converter with
// its Markdown lint pass and progress step.
#pragma once

#include "cli/convert/conversion_task.h"

namespace varo::cli::convert {

// Converts `ctx.input` (kind and sub-kind from the context); throws
// varo::Error with the converter's message.
ConvertedDocument document_convert(const ConvertContext& ctx);

}  // namespace varo::cli::convert
