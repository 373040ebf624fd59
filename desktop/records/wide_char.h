// Whether a character counts as East Asian next to an emphasis marker: the
// East Asian scripts, their symbols and punctuation, and the full-width and
// half-width forms, but none of the emoji that are also shown wide.
#pragma once

namespace varo_desktop::records {

bool is_wide_east_asian(char32_t c);

}  // namespace varo_desktop::records
