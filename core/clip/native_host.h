// The browser's native-messaging host: one framed claim in on standard
// input, one framed answer out (a new pairing, or an error code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace varo::clip {

// Longest message the host accepts.
inline constexpr size_t kNativeMessageMax = 4096;
// The clip service's port when service.json does not name a usable one.
inline constexpr uint16_t kDefaultClipPort = 42042;

// Who the browser says is calling.
struct NativeCaller {
  enum class Kind { Chromium, Firefox } kind = Kind::Chromium;
  // Chromium: the extension origin without its trailing "/"; Firefox: the add-on id.
  std::string identity;
};

struct Claim {
  std::string type;
  std::string browser;
  uint32_t protocol = 0;
};

// One message: a 4-byte little-endian length, then the bytes. None at end of
// input, on a short read, or when the length exceeds kNativeMessageMax (the
// body is then left unread).
std::optional<std::string> native_message_read(std::istream& in);
// Writes one framed message and flushes; false when that fails.
bool native_message_write(std::ostream& out, std::string_view message);

// {"type","browser","protocol"} with exactly these members, or the same three
// values as an array in that order; none for anything else.
std::optional<Claim> claim_parse(std::string_view bytes);

// The `port` of the clip service's service.json when it is an integer from 1
// to 65535; kDefaultClipPort otherwise.
uint16_t service_port(const std::filesystem::path& clip_dir);

// {"error": code}, compact.
std::string native_answer_error(std::string_view code);

// Reads the one message from `in` and gives the compact JSON answer: the
// issued pairing or an error code. Never throws.
std::string native_host_answer(std::istream& in, const NativeCaller& caller,
                               const std::filesystem::path& clip_dir, uint64_t now, std::string_view version);

// The whole host on the browser's two streams (the program's standard input
// and output); the process exit code: 0 when the answer was written, 1 when
// writing it failed.
int native_host_run(std::istream& in, std::ostream& out, const NativeCaller& caller,
                    std::string_view version);

// The native-messaging manifest for "chrome", "edge" or "firefox", as one
// compact JSON line; none for another browser.
std::optional<std::string> native_host_manifest(std::string_view browser,
                                                const std::filesystem::path& program);

}  // namespace varo::clip
