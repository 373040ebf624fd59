// Pages a web clip cannot usefully keep: the page the browser shows is a
// shell whose content is loaded by script or lives elsewhere (shared AI
// conversations, app-store entries, video players) or is only a step on the
// way to the real page (sign-in pages). The sites come from the table of
// pages that cannot be fetched from outside.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varo::siterule {

// The refusal text for a page on `host` at `path` (the address's path, as
// written), or none when the page may be clipped.
std::optional<std::string> unclippable_page_check(std::string_view host, std::string_view path);

}  // namespace varo::siterule
