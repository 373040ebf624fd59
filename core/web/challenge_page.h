// Pages a site sends instead of the content while it checks whether the
// visitor is a person.
#pragma once

#include <string_view>

namespace varo {

// True for a body of at most 50000 bytes that carries one of the known
// bot-challenge phrases (ASCII case ignored); longer bodies are real pages.
bool challenge_page_check(std::string_view body);

}  // namespace varo
