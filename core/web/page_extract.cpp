#include "core/web/page_extract.h"

namespace varo {

// The whole page stands for its content until the readability strategies
// arrive; callers then fall back to the page itself, as they do when nothing
// readable is found.
std::optional<ReadablePage> page_content_extract(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace varo
