// The `config` command: the active profile's settings (export folder,
// transcription hot words, originals, citation settings and own citation
// styles). `config paths` is installed with the run entry.
#pragma once

namespace varo::cli {

void config_install();

}  // namespace varo::cli
