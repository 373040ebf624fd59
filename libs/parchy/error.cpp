/*
 * Each factory sets the kind, fills the fields which that kind's text uses and calls render()
 * last, which composes text_ from them. message() and what() then just return the stored string,
 * so what() needs no formatting and can stay noexcept. A field set after render() would not show
 * up in the text.
 */
#include "libs/parchy/error.h"

#include <fmt/format.h>

namespace parchy {

namespace {
// Joins neighbouring pages into ranges: 1, 2, 3, 5, 7, 8 gives "1-3, 5, 7-8". A run grows only
// while the next page is exactly one higher, so pages must come in ascending order to be merged,
// and a duplicate starts a new entry.
std::string page_runs(const std::vector<std::uint32_t>& pages) {
  std::string out;
  std::size_t i = 0;
  while (i < pages.size()) {
    std::size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += j > i ? fmt::format("{}-{}", pages[i], pages[j]) : fmt::format("{}", pages[i]);
    i = j + 1;
  }
  return out;
}
}  // namespace

void DocumentError::render() {
  switch (kind_) {
    case Kind::Unsupported:
      text_ = fmt::format("unsupported input: {}", detail_);
      break;
    case Kind::NeedsOcr:
      // Tested before the "all pages" case, so a one-page document reads "page 1 of 1" and not
      // "all 1 pages".
      if (pages_.size() == 1)
        text_ = fmt::format("page {} of {} needs OCR", pages_[0], page_count_);
      else if (pages_.size() == page_count_)
        text_ = fmt::format("all {} pages need OCR", page_count_);
      else
        text_ = fmt::format("pages {} of {} need OCR", page_runs(pages_), page_count_);
      break;
    case Kind::Malformed:
      text_ = part_ ? fmt::format("malformed document ({}): {}", *part_, detail_)
                    : fmt::format("malformed document: {}", detail_);
      break;
    case Kind::Encrypted:
      text_ = "document is encrypted";
      break;
    case Kind::ResourceLimit:
      text_ = fmt::format("resource limit exceeded ({}): {}", limit_, detail_);
      break;
    case Kind::MissingPart:
      // part_ is dereferenced unchecked, which holds because missing_part() sets it before it
      // calls render().
      text_ = fmt::format("missing required part: {}", *part_);
      break;
    case Kind::Io:
      text_ = fmt::format("io error: {}", detail_);
      break;
  }
}

DocumentError DocumentError::unsupported(std::string message) {
  DocumentError e(Kind::Unsupported);
  e.detail_ = std::move(message);
  e.render();
  return e;
}
DocumentError DocumentError::needs_ocr(std::vector<std::uint32_t> pages, std::uint32_t page_count) {
  DocumentError e(Kind::NeedsOcr);
  e.pages_ = std::move(pages);
  e.page_count_ = page_count;
  e.render();
  return e;
}
DocumentError DocumentError::malformed(std::string detail, std::optional<std::string> part) {
  DocumentError e(Kind::Malformed);
  e.detail_ = std::move(detail);
  e.part_ = std::move(part);
  e.render();
  return e;
}
DocumentError DocumentError::encrypted() {
  DocumentError e(Kind::Encrypted);
  e.render();
  return e;
}
DocumentError DocumentError::resource_limit(std::string limit, std::string detail) {
  DocumentError e(Kind::ResourceLimit);
  e.limit_ = std::move(limit);
  e.detail_ = std::move(detail);
  e.render();
  return e;
}
DocumentError DocumentError::missing_part(std::string part) {
  DocumentError e(Kind::MissingPart);
  e.part_ = std::move(part);
  e.render();
  return e;
}
DocumentError DocumentError::io(std::string message) {
  DocumentError e(Kind::Io);
  e.detail_ = std::move(message);
  e.render();
  return e;
}

}  // namespace parchy
