// Readable-content extraction of a page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varo {

struct ReadablePage {
  std::string title;
  std::string html;
};

// The page's readable main content and title, relative references resolved
// against `base_url`; nothing when no readable content is found.
std::optional<ReadablePage> page_content_extract(std::string_view html, std::string_view base_url);

}  // namespace varo
