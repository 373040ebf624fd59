// Comic archives (CBZ, a ZIP of page pictures) read for cloud recognition: the page plan with its
// fingerprint, the strip planner shared with single pictures, the check that a page is unchanged since
// the estimate, and the cutting of a page into strips of roughly A4 proportion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/assets/image_webp.h"

namespace varo {

inline constexpr std::size_t kCbzMaxPages = 2000;
inline constexpr std::uint64_t kCbzMaxPageBytes = 67108864;
inline constexpr std::uint64_t kCbzProbeBytes = 524288;
inline constexpr std::uint64_t kCbzArchiveBudget = 4294967296ULL;
inline constexpr std::uint64_t kImageMaxDecodedBytes = 400000000;
inline constexpr std::uint32_t kImageMaxHeight = 100000;
inline constexpr std::uint64_t kImageMaxPixels = 100000000;

struct CbzPage {
  std::string name;
  bool found = false;
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;
  std::uint64_t strips = 1;
};

struct CbzPlan {
  std::vector<CbzPage> pages;
  std::vector<std::string> skipped;
  std::uint64_t fingerprint = 0;
};

// A picture over a limit; `message` is the text shown.
struct StripLimit {
  enum class Kind { TooTall, TooManyPixels, DecodedTooLarge } kind = Kind::TooTall;
  std::string message;
};
using StripPlan = std::variant<std::uint64_t, StripLimit>;

// The number of strips a picture of that size is cut into (each about at least 1,100 pixels and an A4
// page of its width tall), or the limit it breaks.
StripPlan image_strip_plan(std::uint64_t width, std::uint64_t height);
// The message of a decoded size over 400,000,000 bytes.
StripLimit decoded_size_limit(std::uint64_t decoded_bytes);

// Whether an archive entry is a page picture: not a folder, nothing under "__MACOSX", no hidden file,
// extension jpg, jpeg, png, gif, webp or bmp (any letter case).
bool cbz_page_name(std::string_view name);
// Natural reading order: digit runs by value, letters without regard to case, ties by plain byte order.
bool cbz_name_less(std::string_view a, std::string_view b);

// The EXIF orientation (1 to 8) of a JPEG, PNG or WebP picture; nothing when it has none.
std::optional<std::uint16_t> image_exif_orientation(std::string_view bytes);

// An archive opened for reading, with its decompression budget.
class CbzArchive {
 public:
  ~CbzArchive();
  CbzArchive(CbzArchive&&) noexcept;
  CbzArchive& operator=(CbzArchive&&) = delete;

  struct Impl;
  explicit CbzArchive(std::unique_ptr<Impl> impl);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Each of these throws varo::Error carrying the user's message.
CbzArchive cbz_open(const std::filesystem::path& archive);
CbzPlan cbz_scan(const std::filesystem::path& archive);
// The page's bytes, when the page is what the plan saw.
std::string cbz_page_recheck(CbzArchive& archive, const CbzPage& page);
// The page cut into `expected_strips` full-width strips, top to bottom.
std::vector<RasterImage> cbz_split_page(std::string_view bytes, std::string_view name,
                                        std::uint64_t expected_strips);

// SipHash-1-3 with both keys zero (the plan's fingerprint).
std::uint64_t siphash13(std::string_view data);

}  // namespace varo
