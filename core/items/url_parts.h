// A small URL reader for the identifier and page-metadata code: absolute
// http(s)-style URLs split into parts, relative references resolved against a
// base, percent and form decoding. Not a general URL library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo::items {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without port; empty when none
  std::string port;    // digits or empty
  std::string path;    // as written ("/" for an empty path of a hierarchical URL)
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  bool has_authority = false;

  std::string text() const;
  // Key/value pairs of the query, form-decoded ("+" as space).
  std::vector<std::pair<std::string, std::string>> query_pairs() const;
  // The first value whose key equals `key` exactly.
  std::optional<std::string> query_value(std::string_view key) const;
};

// Parses an absolute URL (a scheme is required); nothing when it is not one.
std::optional<UrlParts> url_parse(std::string_view text);
// Resolves a reference against a base URL; nothing when it cannot be.
std::optional<UrlParts> url_join(const UrlParts& base, std::string_view ref);

// Percent-decodes bytes (invalid escapes are kept as written).
std::string percent_decode(std::string_view s);
// application/x-www-form-urlencoded pairs, at most `limit` of them.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view s, size_t limit = SIZE_MAX);

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool utf8_valid(std::string_view s);

// An address without its trailing slashes ("http://h/api//" -> "http://h/api").
std::string url_slashes_trim(std::string url);

// A host name as compared: trailing dots removed, ASCII lower-cased.
std::string host_norm(std::string_view host);
// Whether `host` is `domain` or a name under it, compared label by label
// (ASCII case and trailing dots ignored): "a.mp.weixin.qq.com" is under
// "mp.weixin.qq.com", "evilweixin.qq.com" and "mp.weixin.qq.com.evil" are not.
bool host_on_domain(std::string_view host, std::string_view domain);

}  // namespace varo::items
