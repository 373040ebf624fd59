// PDFs that local extraction could not read (scans, broken font encodings):
// recognised on the local engine at no charge when it will take them, else
// reported as not converted — cloud recognition is billed and needs an
// explicit --ocr=force.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/convert/runner.h"

namespace varo::cli::convert {

// Who would recognise the scans: true = the local engine. Throws
// varo::Error when the decision fails.
using LocalOcrCheck = std::function<bool()>;

// The engine broker's answer for a scan: the local engine made sure of
// first, then the decision for `input`.
LocalOcrCheck local_ocr_available(const std::filesystem::path& input, const Cli& cli);

// One warning per input (by its display label), then the inputs counted
// as failed in the run summary.
void warn_inputs_failed(RunEvents& ev, const std::vector<std::string>& labels, const std::string& reason,
                        const std::string& message);

// The follow-up over `inputs` (in input order): returns the inputs to
// recognise on the local engine (their stage and engine set for it), or
// none after reporting every input as not converted. Never throws.
std::vector<PreparedInput> needs_recognition_followup(RunEvents& ev, const std::vector<PreparedInput>& inputs,
                                                      const std::vector<std::string>& labels,
                                                      const LocalOcrCheck& local, bool colors);

}  // namespace varo::cli::convert
