// The checks every request to the clip service passes before its endpoint
// runs: where it comes from, which protocol it speaks, and whether it is
// signed with the key of a live pairing. Also the signing scheme itself,
// which the browser extension follows too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/clip/pairing.h"

namespace varo {
class Error;
}
namespace varo::serve {
struct Response;
struct RequestHead;
}  // namespace varo::serve

namespace varo::clip {

inline constexpr uint32_t kClipProtocol = 1;
// Shared with the extension: the first bytes of every signed message, and
// the word naming our side in a hello proof.
inline constexpr std::string_view kSigningLabel = "varo-clip-v1";
inline constexpr std::string_view kProofRole = "server";
// Clock difference a signed request may have.
inline constexpr uint64_t kClipSkewSecs = 120;

// The answer of a refused request. A bare one is the status alone.
struct ClipError {
  std::string message;
  std::string code;
  uint16_t status = 500;
  bool bare = false;
};
ClipError clip_error(uint16_t status, std::string code, std::string message);
ClipError clip_bare(uint16_t status);
ClipError clip_bad_request(std::string message);
ClipError clip_not_paired();
ClipError clip_too_large();
// Notes the error (masked) on standard error; the answer says only that
// the service failed.
ClipError clip_internal(const std::string& error_text);
// {"error":{"code","message"}} as application/json, or the bare status.
serve::Response clip_error_response(const ClipError& e);

// The outermost check: loopback peer, method, Host, Origin, protocol,
// content type and no query. None when the request goes on.
std::optional<ClipError> origin_gate(const serve::RequestHead& head, uint16_t listening_port);

// Header lookup by lower-case name; a value counts only when it is printable ASCII.
std::optional<std::string> clip_header(const std::map<std::string, std::string>& headers,
                                       const std::string& name);

struct SignedHeaders {
  Browser browser;
  std::optional<std::string> origin_to_record;
  std::string request_id;
  std::string signature;
  uint64_t timestamp = 0;
};
// The signature headers of /clip/folders and /clip/save, their freshness and
// the pairing they name. Does not look at the body.
std::variant<SignedHeaders, ClipError> signed_headers_check(PairingCache& cache,
                                                            const std::filesystem::path& clip_dir,
                                                            std::string_view method, std::string_view path,
                                                            const std::map<std::string, std::string>& headers,
                                                            uint64_t now);
// Without an Origin a failed pre-check is a bare 403, so nothing is told to
// whoever is not the extension.
ClipError bare_when_no_origin(const ClipError& e, const std::map<std::string, std::string>& headers);

// Lowercase hexadecimal HMAC-SHA-256 of `message` under raw `key` bytes.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);
// Hexadecimal text to bytes; none unless it is an even run of hex digits.
std::optional<std::string> hex_decode(std::string_view hex);
// Each part as a 32-bit big-endian length and its bytes.
std::string length_prefixed(std::initializer_list<std::string_view> parts);
// The message a request's signature covers.
std::string signing_message(std::string_view method, std::string_view path, std::string_view request_id,
                            uint64_t timestamp, std::string_view body_sha_hex);
// What the extension sends in x-varo-clip-sig, given its key in hex.
std::string request_signature(std::string_view key_hex, std::string_view method, std::string_view path,
                              std::string_view request_id, uint64_t timestamp, std::string_view body);
// The hello proof that this service holds the pairing's key.
std::string hello_proof(std::string_view key_bytes, std::string_view nonce, std::string_view instance);

struct Verified {
  Browser browser;
  std::string request_id;
  std::string body_sha;
};
// The pre-check, the signature over the body, and a Firefox pairing's first
// origin recorded in the store.
std::variant<Verified, ClipError> signature_verify(PairingCache& cache, const std::filesystem::path& clip_dir,
                                                   std::string_view method, std::string_view path,
                                                   const std::map<std::string, std::string>& headers,
                                                   std::string_view body, uint64_t now);

// Requests per key over the last minute.
class RateWindow {
 public:
  bool full(const std::string& key, uint64_t now, size_t limit);
  void note(const std::string& key, uint64_t now);

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<uint64_t>> seen_;
};

bool is_lower_hex(std::string_view s, size_t length);

}  // namespace varo::clip
