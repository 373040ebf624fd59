// What a click on a link of the document reader opens: the system's
// browser or mail program, a card or a document of the library, or a
// notice that it could not be opened.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varo_desktop::reader {

struct LibraryLocation {
  std::filesystem::path vault;  // the library folder
  std::filesystem::path docs;   // its documents folder
};

struct LinkTarget {
  enum class Kind : unsigned char { Nothing, External, Card, Document, Failed };
  Kind kind = Kind::Nothing;
  std::string text;  // External: the link; Card, Document: the path; Failed: what could not be opened
};

LinkTarget resolve_reader_link(std::string_view destination,
                               const std::optional<std::filesystem::path>& shown,
                               const std::optional<LibraryLocation>& library);

// A Markdown file inside `folder`: no hidden or `images` component below
// it, real folders all the way down (no links) and a real `.md` file.
bool md_file_under(const std::filesystem::path& folder, const std::filesystem::path& path);

// Percent-decoding that keeps bytes which are not valid UTF-8 as %XX.
std::string percent_decode_text(std::string_view s);

// "没能打开「name」", naming the last component (the whole text without one).
std::string open_failed_text(const std::string& path);

// The card-link page switch: whether the card opens in the view already
// shown.
struct CardOpen {
  bool switch_page = false;
  bool keep_view = false;
};
inline CardOpen card_link_open(int shown_page, bool view_open) {
  return {shown_page != 5, shown_page == 5 && view_open};
}

// What the shell does with a clicked link: the platform opens web and mail
// links, a card opens on the Cards page (unless the switch there is
// refused), a document on the Document page, anything else ends in the
// "没能打开" notice with its copy action.
struct LinkOpenHooks {
  std::function<void(const std::string&)> open_url;
  std::function<int()> shown_page;
  std::function<void(int page)> go_to;  // the shell's page switch; a guard may refuse it
  std::function<void(const std::filesystem::path&, bool keep_view, int page_before)> topic_open;
  std::function<void(const std::filesystem::path&)> open_doc;
  std::function<void(const std::string&)> open_failed;
};
void reader_link_open(std::string_view destination, const std::optional<std::filesystem::path>& shown,
                      const std::optional<LibraryLocation>& library, bool view_open,
                      const LinkOpenHooks& hooks);

// The page of the original to show for a reading place (0 top, 1 end) in a
// document of `pages` pages, counted from 0.
size_t original_page_for_place(double place, size_t pages);

}  // namespace varo_desktop::reader
