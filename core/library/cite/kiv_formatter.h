// The citation formatter behind `CiteFormatter`: the kiv-cite library with
// its catalogue of installed CSL styles and its embedded CSL engine.
#pragma once

#include <memory>

#include "core/library/cite/cite.h"

namespace kiv::cite {
struct LoadedStyle;
struct Parallel;
class CiteFailure;
}  // namespace kiv::cite

namespace varo::library {

// The process's formatter.
CiteFormatter& kiv_formatter();

// The loaded style behind a parsed style made by `kiv_formatter`.
const kiv::cite::LoadedStyle& kiv_loaded_style(const ParsedStyle& style);

// Long reference lists format in parts on the process's worker pool.
kiv::cite::Parallel cite_parallel();

// A failure of the citation library as the program's error.
Error cite_failure_error(const kiv::cite::CiteFailure& f);

}  // namespace varo::library
