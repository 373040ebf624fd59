// The ISBN road: a cached answer when there is a fresh one, else a race of
// book sources (the Library of Congress catalogue, Open Library, and for
// East Asian ISBNs a further source) keeping the most complete answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/lookup/identifier.h"

namespace varo::lookup {

// ISBNs from the East Asian registration ranges.
bool isbn_is_cjk(const std::string& isbn13);
// 0 to 4: title, author, publisher, issued.
int book_completeness(const LookupResult& r);
bool book_cacheable(const LookupResult& r, const std::string& isbn13);

// The cache file of an ISBN in `folder`; none unless the ISBN is ASCII
// digits only (nothing else may shape a file name).
std::optional<std::filesystem::path> isbn_cache_path(const std::filesystem::path& folder,
                                                     const std::string& isbn);
// A cached answer fetched at most 30 days before `now` (Unix seconds) from a
// book source, complete enough for this ISBN; none for anything else.
std::optional<LookupResult> isbn_cache_read(const std::filesystem::path& folder, const std::string& isbn,
                                            int64_t now);

IdentifierOutcome isbn_from_loc(const LookupClient& client, const std::string& isbn);
IdentifierOutcome isbn_from_openlibrary(const LookupClient& client, const std::string& isbn);

// The source asked for East Asian ISBNs besides the two above; none is
// asked while it is not set.
using IsbnSource = std::function<IdentifierOutcome(const LookupClient&, const std::string&)>;
void isbn_set_douban_source(IsbnSource source);

}  // namespace varo::lookup
