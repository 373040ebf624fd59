// What the cloud price of a recording rests on: its length read from the
// container (never decoded), the billed minutes, and a key naming the priced
// file so that a file changed after the quote is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varo {

// Milliseconds; throws an Error with the reason.
uint64_t audio_duration_probe(const std::filesystem::path& path);

struct BilledQuantity {
  bool present = false;
  double amount = 0;
  std::string unit = "分钟";
};
// Whole minutes rounded up, at least 1; not present when the length is unknown.
BilledQuantity audio_billing_minutes(const std::filesystem::path& path);
uint64_t billing_minutes_of(uint64_t duration_ms);

// "v1:{minutes}:{size}-{ms}-{sha256 of the sampled content}", or none when
// the file cannot be read or its length probed.
std::optional<std::string> audio_quote_key(const std::filesystem::path& path);
// The digest part alone, over the sampling plan (whole file up to 24 MiB,
// else head, 256 spread pieces and tail); none on a read failure.
std::optional<std::string> audio_sampled_digest(const std::filesystem::path& path, uint64_t size);

}  // namespace varo
