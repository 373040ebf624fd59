/*
 * Lays newly given names over the titles in JSON views until the library's own answers carry them.
 * Applying the names to a view also marks the entries whose name it already shows; another view
 * with a different title can take that mark back, and the drop step then erases what is still
 * marked. So a caller applies first, then keeps what is needed, then drops. Paths are compared
 * with cli::same_path throughout, not as text.
 */
#include "desktop/shell/display_names.h"

#include <unicode/uchar.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "desktop/cli/library_list.h"
#include "libs/textkit/utf8.h"

namespace varo_desktop::shell {

namespace {

// White space by Unicode's reckoning (the ideographic space too) off both ends.
std::string trim_unicode(const std::string& s) {
  // Repaired first, so the decoder gets well-formed UTF-8 even when the name holds broken bytes.
  std::u32string t = textkit::utf8_decode(textkit::utf8_repair(s));
  auto white = [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; };
  size_t b = 0, e = t.size();
  while (b < e && white(t[b])) ++b;
  while (e > b && white(t[e - 1])) --e;
  return textkit::utf8_encode(std::u32string_view(t).substr(b, e - b));
}

}  // namespace

void display_name_of(const std::vector<DisplayName>& list, const std::filesystem::path& path,
                     std::string& slot) {
  for (const auto& e : list)
    if (cli::same_path(e.path, path)) {
      slot = e.name;
      return;
    }
}

void display_name_remove(std::vector<DisplayName>& list, const std::filesystem::path& path) {
  std::erase_if(list, [&](const DisplayName& e) { return cli::same_path(e.path, path); });
}

void display_name_set(std::vector<DisplayName>& list, const std::filesystem::path& path,
                      const std::string& name) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const DisplayName& e) { return cli::same_path(e.path, path); });
  // Leaves before trimming: setting a name never creates an entry, which is display_name_add's
  // work.
  if (it == list.end()) return;
  std::string trimmed = trim_unicode(name);
  // Tested after trimming, so a name of only spaces or U+3000 removes too. The removal takes all
  // entries of the path, not just the one found, and leaves the iterator invalid.
  if (trimmed.empty())
    display_name_remove(list, path);
  else
    it->name = std::move(trimmed);
}

void display_name_add(DisplayNames& d, const std::filesystem::path& path, std::string name) {
  // Removing first keeps one entry for the path and puts the new one last, with its flag back at
  // 0.
  display_name_remove(d.entries, path);
  d.entries.push_back({path, std::move(name), ++d.counter, 0});
}

void display_name_seen(DisplayNames& d, const std::filesystem::path& path, const std::string& title) {
  for (auto& e : d.entries)
    if (e.name == title && cli::same_path(e.path, path)) e.flag = 1;
}

namespace {

// Calls `f(file, title)` for every object of the view with a text "path"
// and a text "title".
template <class J, class F>
void each_titled(J& v, const std::function<std::filesystem::path(const std::string&)>& file_of, F&& f) {
  if (v.is_array()) {
    for (auto& e : v) each_titled(e, file_of, f);
    return;
  }
  if (!v.is_object()) return;
  auto path = v.find("path");
  auto title = v.find("title");
  if (path != v.end() && path->is_string() && title != v.end() && title->is_string())
    f(file_of(path->template get<std::string>()), *title);
  // Goes on into the children even when this object had a title itself, so rows nested in a titled
  // row are reached.
  for (auto& [key, child] : v.items())
    if (child.is_structured()) each_titled(child, file_of, f);
}

}  // namespace

void display_names_keep_needed(DisplayNames& d, const nlohmann::json& view,
                               const std::function<std::filesystem::path(const std::string&)>& file_of) {
  if (d.entries.empty()) return;
  each_titled(view, file_of, [&](const std::filesystem::path& file, const nlohmann::json& title) {
    // Clears the mark only where the titles differ; a view that does not list the file leaves it
    // alone.
    for (auto& e : d.entries)
      if (e.flag != 0 && cli::same_path(e.path, file) && title.get<std::string>() != e.name) e.flag = 0;
  });
}

bool display_names_apply_json(DisplayNames& d, nlohmann::json& view,
                              const std::function<std::filesystem::path(const std::string&)>& file_of) {
  if (d.entries.empty()) return false;
  bool changed = false;
  each_titled(view, file_of, [&](const std::filesystem::path& file, nlohmann::json& title) {
    std::string shown = title.get<std::string>();
    // Must see the listed title before the next line replaces it; the other way round, an override
    // would match itself and be marked done at once.
    display_name_seen(d, file, shown);
    display_name_of(d.entries, file, shown);
    // Writes only on a difference, so the result tells the caller whether the view really changed.
    if (shown != title.get<std::string>()) {
      title = shown;
      changed = true;
    }
  });
  return changed;
}

void display_names_drop_done(DisplayNames& d, bool reading) {
  if (reading) return;
  std::erase_if(d.entries, [](const DisplayName& e) { return e.flag != 0; });
}

}  // namespace varo_desktop::shell
