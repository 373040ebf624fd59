// The engine module's decision for recognising a PDF, handed to the
// recognition converter as its broker.
#pragma once

#include <filesystem>
#include <vector>

#include "core/pdf/recognize.h"

namespace varo {

// Resolves "local", "cloud" or none (automatic) through the engine module:
// the ability matrix, this computer's PDF component and the library
// policies of `inputs` (the input and, when it is a file, where it came
// from). Refusals are thrown by `resolve`.
OcrEngineBroker pdf_recognition_broker(const std::vector<std::filesystem::path>& inputs);

}  // namespace varo
