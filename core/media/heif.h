// HEIF, HEIC and AVIF pictures, which nothing in process reads, turned into
// PNG by the outside program "heif-convert" (15 s at most); when that cannot
// be done the user is told how to convert the picture themselves.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Clock;
}

namespace varo {

inline constexpr std::chrono::seconds kHeifConvertLimit{15};
inline constexpr uint64_t kHeifInputCap = 209715200;   // 200 MiB
inline constexpr uint64_t kHeifOutputCap = 524288000;  // 500 MiB

// Whether the lower-case extension (without the dot) is one of heic, heif, avif.
bool heif_extension(std::string_view ext);

struct HeifOutcome {
  std::optional<std::string> png;
  std::string refusal;  // when there is no PNG: the user's message
  std::string reason;   // when there is no PNG: why, for the log
};

// The picture as PNG bytes, or the refusal text of its kind.
HeifOutcome heif_to_png(std::string_view bytes, std::string_view ext, platform::Clock& clock);

// The advice shown when a HEIC/HEIF or AVIF picture cannot be read here.
std::string heif_refusal_text(std::string_view ext);

}  // namespace varo
