// The pre-scan of raw arguments: retired command forms and single-dash long
// options are answered with a notice before the parser sees them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varo::cli {

// True when any argument before "--" asks for help or the version.
bool prescan_skipped(const std::vector<std::string>& args);
// The retired form (0-8) the arguments before "--" use, or none.
std::optional<int> retired_form_kind(const std::vector<std::string>& args);
// The word of a single-dash long option ("-ocr" gives "ocr") found before
// "--", when it names one of `long_names`.
std::optional<std::string> single_dash_word(const std::vector<std::string>& args,
                                            const std::set<std::string>& long_names);

}  // namespace varo::cli
