// Protected zones of a Markdown text: the byte ranges that text tools must
// not rewrite (front matter, code, HTML, math, link destinations, bare web
// addresses, reference definitions).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace varo::lint {

struct Zone {
  size_t start = 0;  // inclusive
  size_t end = 0;    // exclusive
  bool operator==(const Zone&) const = default;
};

// The zones of `text`, increasing and never overlapping.
std::vector<Zone> find_zones(std::string_view text);

}  // namespace varo::lint
