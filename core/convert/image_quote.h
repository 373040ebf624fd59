// What ties a confirmed price for the recognition of a picture or a comic archive (CBZ) to that very
// input: "v1:{units}:{fingerprint}", computed when the price is shown and again before the upload.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varo {

// The recognition pages of a picture: its strip plan from the pixel size in its header; none when
// the size cannot be read or the picture breaks a size limit.
std::optional<std::uint64_t> image_quote_pages(const std::filesystem::path& picture);

struct ComicCount {
  std::uint64_t pages = 0;        // the planned strips of all its pictures
  std::uint64_t fingerprint = 0;  // the plan's content value
};
// The page count of a comic archive, read once per process while its size and modification time
// stay the same. Throws varo::Error ("读取 CBZ 失败: {}" when the file cannot be looked at, else the
// reader's own refusal).
ComicCount cbz_image_count_cached(const std::filesystem::path& archive);

// "v1:{pages}:{fingerprint}"; none when either is unknown.
std::optional<std::string> image_quote_identity(const std::filesystem::path& input, bool comic);

// Throws varo::Error of the kind QuoteChanged (code "quote_changed").
[[noreturn]] void quote_changed_throw();

}  // namespace varo
