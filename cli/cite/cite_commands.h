// The citation commands: `cite styles` (listing and searching the styles a
// user can pick) and `item cite` (formatting library items).
#pragma once

namespace varo::cli {

void cite_install();

}  // namespace varo::cli
