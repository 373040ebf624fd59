/*
 * Answers the browser's native-messaging request for a pairing key. native_host_run handles one
 * exchange: it reads a length-prefixed message, has native_host_answer parse the claim and obtain
 * a pairing, and writes one JSON answer back. Refusals and failures travel as an "error" code in
 * that answer. The pairing identity comes from the caller description, while the message supplies
 * just the type, a browser hint and the protocol number. native_host_manifest builds the JSON that
 * registers this host with a browser.
 */
#include "core/clip/native_host.h"

#include <array>
#include <istream>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>

#include "core/clip/clip_files.h"
#include "core/clip/extension_ids.h"
#include "core/clip/pairing.h"
#include "libs/platform/files.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace varo::clip {
namespace {

std::optional<uint32_t> protocol_of(const json& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  auto n = v.get<uint64_t>();
  // Refused rather than truncated: 4294967296 would otherwise become 0 and be reported as an
  // outdated plugin.
  if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(n);
}

std::optional<Claim> claim_from(const json& type, const json& browser, const json& protocol) {
  auto p = protocol_of(protocol);
  if (!type.is_string() || !browser.is_string() || !p) return std::nullopt;
  return Claim{type.get<std::string>(), browser.get<std::string>(), *p};
}

}  // namespace

std::optional<std::string> native_message_read(std::istream& in) {
  std::array<unsigned char, 4> prefix{};
  if (!in.read(reinterpret_cast<char*>(prefix.data()), prefix.size())) return std::nullopt;
  // Little-endian length: bytes 2c 01 00 00 give 0x12c, or 300.
  uint32_t length = static_cast<uint32_t>(prefix[0]) | static_cast<uint32_t>(prefix[1]) << 8 |
                    static_cast<uint32_t>(prefix[2]) << 16 | static_cast<uint32_t>(prefix[3]) << 24;
  // Checked before the buffer is allocated, so a bogus prefix cannot demand up to 4 GiB.
  if (length > kNativeMessageMax) return std::nullopt;
  std::string body(length, '\0');
  // A length of 0 yields an empty message, not none; a body cut short yields none.
  if (length > 0 && !in.read(body.data(), length)) return std::nullopt;
  return body;
}

bool native_message_write(std::ostream& out, std::string_view message) {
  if (message.size() > std::numeric_limits<uint32_t>::max()) return false;
  auto n = static_cast<uint32_t>(message.size());
  const char prefix[4] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                          static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)};
  out.write(prefix, sizeof prefix);
  out.write(message.data(), static_cast<std::streamsize>(message.size()));
  // The browser waits for the answer on a pipe, so it must not linger in the stream's buffer.
  out.flush();
  return static_cast<bool>(out);
}

// Accepts an object with exactly three members, or an array of three in the order type, browser,
// protocol.
std::optional<Claim> claim_parse(std::string_view bytes) {
  // A member named twice would otherwise silently keep its last value.
  size_t top_keys = 0;
  auto count_keys = [&](int depth, json::parse_event_t event, json&) {
    // Depth 1 is the outermost object. With "type" given twice next to the other two members, the
    // parsed object has 3 entries but 4 keys were counted, so the claim is refused.
    if (event == json::parse_event_t::key && depth == 1) ++top_keys;
    return true;
  };
  json j = json::parse(bytes, count_keys, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  if (j.is_array() && j.size() == 3) return claim_from(j[0], j[1], j[2]);
  if (!j.is_object() || j.size() != 3 || top_keys != 3) return std::nullopt;
  if (!j.contains("type") || !j.contains("browser") || !j.contains("protocol")) return std::nullopt;
  return claim_from(j["type"], j["browser"], j["protocol"]);
}

// A port that is missing, not an integer or outside 1 to 65535 ends in the default, as does an
// unreadable file.
uint16_t service_port(const fs::path& clip_dir) {
  try {
    json j = json::parse(platform::read_file(clip_dir / "service.json"), nullptr, false);
    if (j.is_object()) {
      auto it = j.find("port");
      if (it != j.end() && it->is_number_integer()) {
        auto port = it->get<int64_t>();
        if (port >= 1 && port <= 65535) return static_cast<uint16_t>(port);
      }
    }
  } catch (const std::exception&) {
    // No readable service record: the service's default port is the answer.
  }
  return kDefaultClipPort;
}

std::string native_answer_error(std::string_view code) { return json{{"error", code}}.dump(); }

std::string native_host_answer(std::istream& in, const NativeCaller& caller, const fs::path& clip_dir,
                               uint64_t now, std::string_view version) {
  auto message = native_message_read(in);
  if (!message) return native_answer_error("bad_message");
  auto claim = claim_parse(*message);
  if (!claim || claim->type != "claim") return native_answer_error("bad_message");
  // Protocol 1 is the one spoken here: 0 blames the plugin, 2 and above blame this side.
  if (claim->protocol == 0) return native_answer_error("plugin_outdated");
  if (claim->protocol != 1) return native_answer_error("service_outdated");

  const bool firefox = caller.kind == NativeCaller::Kind::Firefox;
  PairingClaim request;
  // The prefix keeps Firefox add-on ids apart from the identities of other callers, which are used
  // as they are and double as the origin.
  request.identity = firefox ? "firefox:" + caller.identity : caller.identity;
  request.origin = firefox ? std::string() : caller.identity;
  request.browser_hint = claim->browser;
  request.via = "native-host";
  request.protocol = claim->protocol;
  std::optional<IssuedPairing> issued;
  try {
    issued = pairing_claim(clip_dir, now, request);
  } catch (const std::exception&) {
    // The extension only learns the code; the store's message helps nobody there.
    return native_answer_error("internal");
  }
  // An empty result is a refusal and differs from a throw, which is reported as "internal" above.
  if (!issued) return native_answer_error("revoked");
  return json{{"extension_version", version},
              {"key", issued->key},
              {"pairing_id", issued->id},
              {"port", service_port(clip_dir)}}
      .dump();
}

int native_host_run(std::istream& in, std::ostream& out, const NativeCaller& caller,
                    std::string_view version) {
  std::string answer;
  try {
    fs::path dir = clip_dir_create();
    answer = native_host_answer(in, caller, dir, unix_now_secs(), version);
  } catch (const std::exception&) {
    answer = native_answer_error("internal");
  }
  // The exit code reflects whether the answer was written; an error answer that got through still
  // returns 0.
  return native_message_write(out, answer) ? 0 : 1;
}

std::optional<std::string> native_host_manifest(std::string_view browser, const fs::path& program) {
  json m = {{"description", "varo 网页收藏：插件第一次连上本机 varo 时领密钥"},
            {"name", native_host_name()},
            {"path", program.string()},
            {"type", "stdio"}};
  if (browser == "chrome" || browser == "edge") {
    json origins = json::array();
    // Chromium expects allowed_origins entries to end in "/", which the table leaves off.
    for (const auto& o : allowed_extension_origins()) origins.push_back(o + "/");
    m["allowed_origins"] = std::move(origins);
  } else if (browser == "firefox") {
    m["allowed_extensions"] = json::array({firefox_addon_id()});
  } else {
    // Any other browser name, "safari" included, has no manifest.
    return std::nullopt;
  }
  return m.dump();
}

}  // namespace varo::clip
