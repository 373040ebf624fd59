// The one kind of list page the program imports: a user-made book list of
// the book-review site. Its addresses are recognised here, and the book
// addresses read from it are brought to one canonical form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varo::listpage {

// Where the site lives. Lists are published on the main host, books on the
// book host; the site sends visitors it wants to verify to the check host.
struct ListSite {
  std::string main_scheme = "https";
  std::string main_authority = "www.douban.com";  // host, with ":port" when not the default
  std::string book_scheme = "https";
  std::string book_authority = "book.douban.com";
  std::string check_host = "sec.douban.com";
};

// Points the main and book hosts at one stand-in base address such as
// "http://127.0.0.1:8080" (tests and local runs).
inline constexpr const char* kListSiteBaseEnv = "VARO_LIST_SITE_BASE_URL";

// The product site, or the stand-in named by the environment variable above.
const ListSite& list_site();
// Both hosts at one base address; none when it does not parse.
std::optional<ListSite> list_site_at(std::string_view base);

// The list's number when the address is an http(s) address on the main host
// whose non-empty path segments are exactly "doulist" and digits.
std::optional<std::string> douban_doulist_id(std::string_view address, const ListSite& site = list_site());
// The canonical book address (book host, "/subject/<digits>/") of a link of
// any scheme on the book host whose path is "subject" and digits.
std::optional<std::string> douban_subject_url(std::string_view address, const ListSite& site = list_site());
// The canonical book address of a book number.
std::string subject_url_of(std::string_view number, const ListSite& site = list_site());

// Whether an address is a list page.
bool list_page_recognise(std::string_view address, const ListSite& site = list_site());
// The first page of a list, whatever address named it.
std::string list_first_page(std::string_view id, const ListSite& site = list_site());
// "https://www.douban.com/doulist/<编号>/": the address pattern shown to users.
std::string list_address_pattern(const ListSite& site = list_site());

// "varo-bot/1.2.6 (+<bot page>)": every request to the site carries it.
const std::string& crawler_user_agent();

}  // namespace varo::listpage
