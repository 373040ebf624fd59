// `varo clip paired`: the browsers paired with the web-clip service and the
// extensions whose pairing was revoked. The desktop asks it at start-up to
// decide whether the clip service runs, and its web-clip settings list it.
#pragma once

#include <string>

namespace varo::clip {
struct PairedFile;
}

namespace varo::cli {

// The one JSON line of `clip paired --json` (no newline). A pairing's key
// never appears.
std::string clip_paired_json(const clip::PairedFile& file);
// The human listing, one line per pairing and per revocation, each ending
// in a newline; empty when there are neither.
std::string clip_paired_text(const clip::PairedFile& file);

void clip_command_install();

}  // namespace varo::cli
