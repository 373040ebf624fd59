// POST /api/epub: a knowledge topic's chapters as one EPUB download.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/serve/router.h"

namespace varo::serve {

Answer epub_route(const nlohmann::json& body, const Request& r, ServiceState& s);

// The Content-Disposition of a book download named after its title: the
// plain name "book.epub", the title (200 characters, unsafe characters as
// "_", "output" when nothing is left) in the encoded form.
std::string book_disposition(std::string_view title);

}  // namespace varo::serve
