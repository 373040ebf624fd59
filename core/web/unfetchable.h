// Sites whose pages cannot be fetched from outside (shared AI chats, posts
// behind a login, app-store and video pages, login pages, WeChat articles,
// Xiaohongshu notes, housing listings): one clear message that says why and
// what to do instead, before anything is fetched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varo {

// The kinds of such sites, for callers that word their own refusal (a web
// clip has the page the browser shows, so only some kinds stop it).
enum class UnfetchableKind { AiShare, XPost, AppStore, Video, Login, WeChat, Xiaohongshu, Housing };
std::optional<UnfetchableKind> unfetchable_site_kind(std::string_view host, std::string_view path);

// The user text for an address whose host (and path) names such a page;
// none for every other address. `path` is the address's path (no query).
std::optional<std::string> unfetchable_site_message(std::string_view host, std::string_view path);

}  // namespace varo
