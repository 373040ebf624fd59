// The first check of a web address a user typed or pasted, before anything
// is fetched: empty text, browser-internal or local addresses, other
// schemes and addresses that do not parse get one clear message.
#pragma once

#include <optional>
#include <string>

namespace varo::cli {

// None when the address may be fetched; otherwise the refusal message.
std::optional<std::string> url_preflight(const std::string& address);

// Whether a host names this computer or a private network: empty,
// "localhost", names ending in ".local" or ".localhost", the host of a
// configured proxy, loopback and other non-public IP literals.
bool host_is_local(const std::string& host);

}  // namespace varo::cli
