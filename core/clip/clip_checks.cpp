/*
 * Decides whether a request to the local clip service may go on, and builds the answers for those
 * that may not. origin_gate looks at the request head alone: peer, method, Host, Origin, protocol
 * version and body type. signature_verify then covers the signed part: it has signed_headers_check
 * validate the headers and find the pairing, recomputes the HMAC over method, path, id, time and
 * body hash, and may store the pairing's origin. Failures travel as ClipError values, which
 * clip_error_response turns into HTTP. RateWindow separately counts recent events per key.
 */
#include "core/clip/clip_checks.h"

#include <openssl/evp.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/clip/extension_ids.h"
#include "core/error/error.h"
#include "core/serve/envelope.h"
#include "core/serve/server.h"
#include "core/text/redact.h"
#include "core/text/sha256.h"
#include "core/work/console.h"

namespace fs = std::filesystem;

namespace varo::clip {
namespace {

using Headers = std::map<std::string, std::string>;

// Accepts tab and 0x20 to 0x7E. DEL, other control characters and every byte of a non-ASCII UTF-8
// character fail; an empty value passes.
bool printable(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u < 0x7f);
  });
}

// std::stoull would accept leading spaces and a sign, and throws on empty text, so callers run
// this first.
bool all_digits(std::string_view v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Changes ASCII letters only and does not depend on the locale.
std::string lower(std::string_view v) {
  std::string out(v);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// The Chromium and Safari origins are compared whole and case-sensitively; Firefox origins are
// judged by their form, and signed_headers_check later ties one to its pairing.
bool known_origin(const std::string& origin) {
  const auto& chromium = allowed_extension_origins();
  if (std::find(chromium.begin(), chromium.end(), origin) != chromium.end()) return true;
  if (is_moz_extension_origin(origin)) return true;
  return origin == "safari-web-extension://" + safari_bundle_id();
}

// Shared by the header checks in signed_headers_check, so the reply does not tell which header was
// wrong.
ClipError unsigned_error() { return ClipError{"请求没带签名，或签名头的格式不对", "unsigned", 401, false}; }

}  // namespace

ClipError clip_error(uint16_t status, std::string code, std::string message) {
  return ClipError{std::move(message), std::move(code), status, false};
}
// A bare error carries a status and nothing else: clip_error_response leaves out the JSON body.
ClipError clip_bare(uint16_t status) { return ClipError{"", "", status, true}; }
ClipError clip_bad_request(std::string message) { return clip_error(400, "bad_request", std::move(message)); }
ClipError clip_not_paired() {
  return clip_error(401, "not_paired", "这个浏览器没有连上 varo，或连接已撤销：请在 varo 设置里重新连接");
}
ClipError clip_too_large() { return clip_error(413, "too_large", "页面超过 20 MB，没有收"); }
// The detail goes to the local console after redaction, while the client gets a fixed text without
// it.
ClipError clip_internal(const std::string& error_text) {
  console_line("[varo clip serve] 出错：" + redact_text(error_text));
  return clip_error(500, "internal", "本机 varo 收藏服务出错了，请稍后再试");
}

serve::Response clip_error_response(const ClipError& e) {
  serve::Response r;
  r.status = e.status;
  if (e.bare) return r;
  // The ordered type keeps "code" ahead of "message" in the output.
  nlohmann::ordered_json body;
  body["error"]["code"] = e.code;
  body["error"]["message"] = e.message;
  r.content_type = "application/json";
  r.body = body.dump();
  return r;
}

// A missing header and one with unprintable bytes look the same to the caller. The lookup is
// case-sensitive, so the map must hold lower-case names.
std::optional<std::string> clip_header(const Headers& headers, const std::string& name) {
  auto it = headers.find(name);
  if (it == headers.end() || !printable(it->second)) return std::nullopt;
  return it->second;
}

// Returns nullopt when the request may go on. The first failing step decides the status, so
// reordering them changes what clients see. Refusals are bare except for the version ones, which
// come after the origin step and carry a text for the extension to show.
std::optional<ClipError> origin_gate(const serve::RequestHead& head, uint16_t listening_port) {
  const Headers& h = head.headers;
  // 1. An absolute-form target names an authority of its own.
  if (head.target.empty() || head.target.front() != '/') return clip_bare(403);
  // 2. Header values must be plain text.
  for (const char* name : {"host", "origin", "x-varo-clip"})
    if (auto it = h.find(name); it != h.end() && !printable(it->second)) return clip_bare(403);
  if (auto it = h.find("content-type"); it != h.end() && !printable(it->second)) return clip_bare(415);
  // 3. This computer only.
  if (!head.peer_loopback) return clip_bare(403);
  // 4. No cross-origin preflight is answered.
  if (head.method == "OPTIONS") return clip_bare(403);
  if (head.method != "GET" && head.method != "POST") return clip_bare(405);
  // 5. A Host naming this service, so a page cannot reach it through a name it controls.
  auto host = h.find("host");
  if (host == h.end()) return clip_bare(403);
  // The port is required and compared as text. With the service on 8080, "LocalHost:8080" passes,
  // while "localhost", "localhost:08080" and "[::1]:8080" are refused.
  const auto colon = host->second.rfind(':');
  if (colon == std::string::npos) return clip_bare(403);
  const std::string name = lower(std::string_view(host->second).substr(0, colon));
  if ((name != "127.0.0.1" && name != "localhost") ||
      host->second.substr(colon + 1) != std::to_string(listening_port))
    return clip_bare(403);
  // 6. Our own extension, or the folder listing that arrives without an Origin.
  const std::string path = head.target.substr(0, head.target.find('?'));
  // The path was cut at "?", so "/clip/folders?x=1" without an Origin gets through this step and
  // is refused at step 9.
  if (auto origin = h.find("origin"); origin != h.end()) {
    if (!known_origin(origin->second)) return clip_bare(403);
  } else if (!(head.method == "GET" && path == "/clip/folders")) {
    return clip_bare(403);
  }
  // 7. The protocol version.
  auto version = h.find("x-varo-clip");
  // Nine digits at most fit easily into 64 bits, so the stoull below cannot throw. Leading zeros
  // are allowed: "01" is version 1.
  if (version == h.end() || version->second.size() > 9 || !all_digits(version->second)) return clip_bare(403);
  const uint64_t v = std::stoull(version->second);
  // Version 1 alone is served. The two answers tell the user which side to update.
  if (v == 0) return clip_error(426, "plugin_outdated", "插件版本过旧，请更新插件");
  if (v >= 2) return clip_error(426, "service_outdated", "本机 varo 版本低于插件，请更新 varo");
  // 8. JSON bodies only.
  if (auto type = h.find("content-type"); type != h.end()) {
    // Parameters are dropped before comparing: "Application/JSON ; charset=utf-8" is accepted.
    // With no ";" the whole value is taken.
    const std::string_view media = trim(std::string_view(type->second).substr(0, type->second.find(';')));
    if (lower(media) != "application/json") return clip_bare(415);
  } else if (head.method != "GET") {
    // A GET may leave the type out, but a type it does send must still be JSON.
    return clip_bare(415);
  }
  // 9. No query strings at all.
  if (head.target.find('?') != std::string::npos) return clip_bare(403);
  return std::nullopt;
}

// Upper-case digits are refused, so an id has a single spelling.
bool is_lower_hex(std::string_view s, size_t length) {
  return s.size() == length && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Checks everything about the signed headers except the signature itself, so its result proves
// nothing until signature_verify has compared the HMAC. Header form and clock are settled before
// the pairing is looked up.
std::variant<SignedHeaders, ClipError> signed_headers_check(PairingCache& cache, const fs::path& clip_dir,
                                                            std::string_view method, std::string_view path,
                                                            const Headers& headers, uint64_t now) {
  SignedHeaders out;
  auto id = clip_header(headers, "x-varo-clip-id");
  if (!id || !is_lower_hex(*id, 32)) return unsigned_error();
  auto ts = clip_header(headers, "x-varo-clip-ts");
  // The largest 64-bit number has 20 digits, but not every 20-digit number fits:
  // 99999999999999999999 passes here and is caught as out_of_range below.
  if (!ts || ts->size() > 20 || !all_digits(*ts)) return unsigned_error();
  try {
    size_t used = 0;
    out.timestamp = std::stoull(*ts, &used);
  } catch (const std::out_of_range&) {
    return unsigned_error();
  }
  auto sig = clip_header(headers, "x-varo-clip-sig");
  if (!sig) return unsigned_error();
  auto pairing = clip_header(headers, "x-varo-clip-pairing");
  if (!pairing) return unsigned_error();
  // Subtracts the smaller from the larger, because unsigned values would wrap: now 1000 against a
  // timestamp of 1010 gives 10. A difference of exactly kClipSkewSecs still passes.
  const uint64_t diff = now > out.timestamp ? now - out.timestamp : out.timestamp - now;
  if (diff > kClipSkewSecs)
    return clip_error(401, "stale", "请求时间和本机时钟差了 2 分钟以上，请核对电脑时间后重试");
  std::optional<Browser> browser;
  try {
    // A failed lookup is answered as an internal error and not as "not paired", so the user is not
    // told to reconnect over a local fault.
    browser = pairing_lookup(cache, clip_dir, *pairing);
  } catch (const Error& e) {
    return clip_internal(e.alternate());
  } catch (const std::exception& e) {
    return clip_internal(e.what());
  }
  if (!browser) return clip_not_paired();
  if (auto origin = clip_header(headers, "origin")) {
    switch (origin_match(*browser, *origin)) {
      case OriginMatch::Match:
        break;
      case OriginMatch::Record:
        // Only noted here. Storing it waits until the signature has proved that the sender holds
        // the pairing's key.
        out.origin_to_record = *origin;
        break;
      case OriginMatch::Mismatch:
        return clip_not_paired();
    }
  } else if (!(method == "GET" && path == "/clip/folders")) {
    // The same exception as in origin_gate: the folder listing may come without an Origin.
    return clip_not_paired();
  }
  out.browser = std::move(*browser);
  out.request_id = *id;
  out.signature = *sig;
  return out;
}

// Replaces any error by a bare 403 when no Origin was sent. The "bad_origin" code stays in the
// value for callers, but clip_error_response does not write it out.
ClipError bare_when_no_origin(const ClipError& e, const Headers& headers) {
  if (headers.count("origin") == 0) return ClipError{"", "bad_origin", 403, true};
  return e;
}

namespace {
// Returns the 32 raw digest bytes, not hex, since hmac_raw feeds them into a second hash.
std::string sha256_raw(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), len);
}

// RFC 2104 over SHA-256 (block size 64).
std::string hmac_raw(std::string_view key, std::string_view message) {
  // A key longer than one block is hashed to 32 bytes first; then every key is padded with zeros
  // to 64. A 32-byte pairing key gets 32 zero bytes.
  std::string k = key.size() > 64 ? sha256_raw(key) : std::string(key);
  k.resize(64, '\0');
  std::string inner(64, '\0'), outer(64, '\0');
  for (size_t i = 0; i < 64; ++i) {
    inner[i] = static_cast<char>(k[i] ^ 0x36);
    outer[i] = static_cast<char>(k[i] ^ 0x5c);
  }
  return sha256_raw(outer + sha256_raw(inner + std::string(message)));
}

// Every byte is looked at, so the time taken tells nothing of where they differ.
bool same_bytes(std::string_view a, std::string_view b) {
  // A length mismatch returns early, which gives away nothing here: both sides are 32 bytes by the
  // time signature_verify calls this.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}
std::string hex_of(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Iterating as unsigned char keeps both indexes within 0 to 15; a signed negative char would
  // index before the table.
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}
}  // namespace

// The key is raw bytes; a key kept as hex has to be decoded first.
std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  return hex_of(hmac_raw(key, message));
}

// Accepts both letter cases. An odd length or a foreign character gives nullopt, while empty input
// gives an empty string. "4f" becomes 4 * 16 + 15 = 79.
std::optional<std::string> hex_decode(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// Puts a 4-byte big-endian length before each part, so the boundaries are part of the bytes:
// {"ab", "c"} and {"a", "bc"} differ although their text joins to the same "abc". "GET" becomes 00
// 00 00 03 47 45 54.
std::string length_prefixed(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) {
    const auto n = static_cast<uint32_t>(part.size());
    out += static_cast<char>(n >> 24);
    out += static_cast<char>((n >> 16) & 0xff);
    out += static_cast<char>((n >> 8) & 0xff);
    out += static_cast<char>(n & 0xff);
    out += part;
  }
  return out;
}

// Both sides must build these bytes identically, so field order and format are part of the
// protocol. The timestamp is written again from the number: a header of "0012" is signed as "12".
std::string signing_message(std::string_view method, std::string_view path, std::string_view request_id,
                            uint64_t timestamp, std::string_view body_sha_hex) {
  const std::string ts = std::to_string(timestamp);
  return std::string(kSigningLabel) + length_prefixed({method, path, request_id, ts, body_sha_hex});
}

std::string request_signature(std::string_view key_hex, std::string_view method, std::string_view path,
                              std::string_view request_id, uint64_t timestamp, std::string_view body) {
  const std::string key = hex_decode(key_hex).value_or("");
  return hmac_sha256_hex(key, signing_message(method, path, request_id, timestamp, sha256_hex(body)));
}

// Takes the key as raw bytes, unlike request_signature, which takes it in hex.
std::string hello_proof(std::string_view key_bytes, std::string_view nonce, std::string_view instance) {
  return hmac_sha256_hex(key_bytes, length_prefixed({kProofRole, nonce, instance}));
}

// The signature is compared before any state is written, and every failure returns a ClipError
// instead of a Verified. The body must be the exact bytes received, because its hash is part of
// the signed message.
std::variant<Verified, ClipError> signature_verify(PairingCache& cache, const fs::path& clip_dir,
                                                   std::string_view method, std::string_view path,
                                                   const Headers& headers, std::string_view body,
                                                   uint64_t now) {
  auto checked = signed_headers_check(cache, clip_dir, method, path, headers, now);
  if (auto* e = std::get_if<ClipError>(&checked)) return *e;
  auto& s = std::get<SignedHeaders>(checked);
  const auto key = hex_decode(s.browser.key);
  // A stored key that is not 32 bytes of hex cannot verify anything, so the pairing counts as
  // absent.
  if (!key || key->size() != 32) return clip_not_paired();
  const ClipError bad = clip_error(401, "bad_signature", "请求签名对不上");
  // 64 hex digits are 32 bytes. A malformed signature gets the same answer as a wrong one.
  const auto given = s.signature.size() == 64 ? hex_decode(s.signature) : std::nullopt;
  if (!given || given->size() != 32) return bad;
  Verified out;
  out.body_sha = sha256_hex(body);
  const std::string expected =
      hmac_raw(*key, signing_message(method, path, s.request_id, s.timestamp, out.body_sha));
  if (!same_bytes(expected, *given)) return bad;
  if (s.origin_to_record) {
    // The first signed request of a Firefox pairing fixes its origin; a
    // second installation that races it loses.
    try {
      // The lock is held across load, check and write, so two first requests cannot both find the
      // origin empty. The file is read again because the record may have changed since the lookup.
      auto lock = state_lock(clip_dir);
      PairedFile file = paired_load(clip_dir);
      auto it = std::find_if(file.browsers.begin(), file.browsers.end(),
                             [&](const Browser& b) { return b.id == s.browser.id; });
      // The pairing was removed between the lookup and the lock.
      if (it == file.browsers.end()) return clip_not_paired();
      // If two installations race, the first stores its origin and the second finds a different
      // one and gets 401. A repeat from the same origin passes without another write.
      if (it->origin.empty()) {
        it->origin = *s.origin_to_record;
        try {
          paired_write(clip_dir, file);
        } catch (const Error& e) {
          // An origin that could not be stored fails the request, even though its signature was
          // right.
          return clip_internal(e.with("Origin 没记进去").alternate());
        }
        s.browser.origin = it->origin;
      } else if (it->origin != *s.origin_to_record) {
        return clip_not_paired();
      }
    } catch (const Error& e) {
      return clip_internal(e.alternate());
    } catch (const std::exception& e) {
      return clip_internal(e.what());
    }
  }
  out.browser = std::move(s.browser);
  out.request_id = std::move(s.request_id);
  return out;
}

// Drops the key's entries that are 60 or more old, then compares what is left with the limit; it
// does not record the current event. With a limit of 3 and entries at 100, 130 and 159, at 160 the
// first has expired and the key is not full. Entries later than now, after a clock was set back,
// count as age 0 and stay.
bool RateWindow::full(const std::string& key, uint64_t now, size_t limit) {
  std::lock_guard lk(mu_);
  auto it = seen_.find(key);
  if (it == seen_.end()) return false;
  std::erase_if(it->second, [now](uint64_t t) { return (now > t ? now - t : 0) >= 60; });
  return it->second.size() >= limit;
}

// Recording is separate from the check, so the caller chooses which events count. Old entries are
// removed in full(), not here.
void RateWindow::note(const std::string& key, uint64_t now) {
  std::lock_guard lk(mu_);
  seen_[key].push_back(now);
}

}  // namespace varo::clip
