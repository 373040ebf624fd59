// Saved web pages: a page snapshot is parsed only after a cheap scan shows
// it is not absurdly large or deep; the files a saved page refers to are
// found only in its own folder; a link found in a page counts only when it
// points to the page's own site.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/meta/html_doc.h"

namespace varo::library {

namespace fs = std::filesystem;

inline constexpr uint64_t kSnapshotMaxBytes = 8388608;
inline constexpr uint64_t kSnapshotMaxTags = 400000;
inline constexpr uint64_t kSnapshotMaxAttributes = 400000;
inline constexpr uint64_t kSnapshotMaxDepth = 512;

enum class SnapshotRefusal : uint8_t { TooLarge, TooManyTags, TooManyAttributes, TooDeep };

struct SnapshotCounts {
  uint64_t tags = 0, attributes = 0;
};
// The scan without parsing: tags opened and attribute names inside them.
SnapshotCounts snapshot_scan(std::string_view html);

using SnapshotParse = std::variant<std::unique_ptr<meta::HtmlDoc>, SnapshotRefusal>;
SnapshotParse snapshot_html_parse(std::string_view html);
// Parsing without the scan (saved pages of a reference manager).
std::unique_ptr<meta::HtmlDoc> html_parse_text(std::string_view text);
// How deep the elements below `root` nest (the root counts 1).
uint64_t html_depth(const meta::HtmlNode* root);

// The value of the element's first attribute with that name.
std::optional<std::string> element_attr(const meta::HtmlNode* el, std::string_view name);
// Whether one of the white-space separated tokens is "stylesheet" (any case).
bool rel_has_stylesheet(std::string_view rel);

// The file a reference of a saved page names in the page's own folder, and
// whether it exists as a regular file; none for anything else.
std::optional<std::pair<fs::path, bool>> snapshot_resource_path(const fs::path& folder, std::string_view ref);

// "image/png", "image/jpeg", "image/gif" or "image/webp" by the extension.
std::optional<std::string> image_mime_by_ext(const fs::path& path);

// The host of an address as sites are compared: lower case, without
// trailing dots and a leading "www.".
std::string site_key(std::string_view address);
// The candidate resolved against the page address, without its fragment,
// when it is an http(s) address of the page's own site.
std::optional<std::string> same_site_link(std::string_view candidate, std::string_view page);

}  // namespace varo::library
