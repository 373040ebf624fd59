// The documents and paper links of a fetched page: PDFs, images, archives,
// e-books, office files, preprint pages and DOI links, with the title,
// authors, year and DOI that the text around a paper link gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo {

namespace meta {
class HtmlDoc;
}

enum class AssetKind { Pdf, Image, Archive, Ebook, Document, Preprint, Webpage, Other };
// "pdf", "image", "archive", "ebook", "document", "preprint", "webpage", "other".
const char* asset_kind_text(AssetKind kind);

struct PaperContext {
  std::optional<std::string> title;
  std::vector<std::string> authors;
  std::optional<std::string> journal;  // discovery leaves it empty
  std::optional<std::uint32_t> year;
  std::optional<std::string> doi;
};

struct DiscoveredAsset {
  std::string url;
  AssetKind kind = AssetKind::Other;
  std::optional<PaperContext> context;  // pdf, preprint and webpage links
};

// Every asset of the page with its link position (among all links with an
// href, in document order). Never fails.
std::vector<std::pair<std::size_t, DiscoveredAsset>> assets_discover(const meta::HtmlDoc& page,
                                                                     const std::string& page_url);
// One asset per DOI (else per address), a PDF address preferred, contexts
// completed from the repeats, in link order.
std::vector<DiscoveredAsset> assets_merge(std::vector<std::pair<std::size_t, DiscoveredAsset>> assets);

bool path_ends_with_any(std::string_view lower_path, const std::vector<std::string_view>& suffixes);

// Only the assets of `kind`, in order; the list as it is without a kind.
std::vector<DiscoveredAsset> assets_filter_kind(std::vector<DiscoveredAsset> assets,
                                                std::optional<AssetKind> kind);

}  // namespace varo

namespace platform {
class Clock;
}

namespace varo {

// The page fetched politely (robots.txt, the host's pacing), scripts and
// styles removed, its assets found against the address it arrived at, and
// merged. Throws varo::Error. `allow_loopback` is the grant of the person
// running the program (or of a test).
std::vector<DiscoveredAsset> page_assets_discover(const std::string& page_url, int hop_offset,
                                                  bool allow_loopback, platform::Clock* clock = nullptr);

}  // namespace varo
