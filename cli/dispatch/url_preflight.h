// The first check of a web address a user typed or pasted, before anything
// is fetched: empty text, browser-internal or local addresses, other
// schemes, addresses that do not parse and sites that cannot be fetched from
// outside get one clear message.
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

// Whether an IP address in text form is public (not loopback, private,
// link-local, reserved …); false for text that is no address.
bool ip_text_public(const std::string& ip);

// Loopback targets (127.0.0.0/8, ::1) are reachable only when the person
// running the program allows them (ORAV_ALLOW_LOOPBACK_FETCH=1) or a test
// does; never through anything a page or an input supplies.
bool loopback_targets_allowed();
void allow_loopback_targets_for_tests(bool allow);
// Whether a host is a loopback name or literal.
bool host_is_loopback(const std::string& host);

}  // namespace varo::cli
