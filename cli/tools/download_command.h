// `varo tools download <网址>`: the PDFs a page (or, with --site, a whole
// site) links to, saved into one folder, after the account's one-time
// consent to the fetching notice.
#pragma once

#include <cstdint>
#include <string>

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

int tools_download(Cli& cli, const DispatchEnv& env);

// "{:.1} KB" up to 1 MiB, "{:.1} MB" above.
std::string download_total_text(std::uint64_t bytes);

// The consent answer: "y" or "yes" after trimming, any letter case.
bool consent_answer_yes(const std::string& line);

// MB to bytes, the largest value when the product overflows.
std::uint64_t megabytes_to_bytes(std::uint64_t mb);

}  // namespace varo::cli
