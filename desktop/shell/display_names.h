// The titles the Shell shows in place of a material's listed title: a new
// name shows in every list and on the open material at once, before the
// library's lists are read again with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace varo_desktop::shell {

struct DisplayName {
  std::filesystem::path path;  // compared component by component
  std::string name;
  uint64_t seq = 0;  // the list's counter at insertion
  uint8_t flag = 0;  // 1 once a list read after it shows the name itself
};

struct DisplayNames {
  std::vector<DisplayName> entries;  // in insertion order
  uint64_t counter = 0;
};

// The first entry for the path replaces `slot`; otherwise it stays.
void display_name_of(const std::vector<DisplayName>& list, const std::filesystem::path& path,
                     std::string& slot);
// Every entry of the path goes; the others keep their order.
void display_name_remove(std::vector<DisplayName>& list, const std::filesystem::path& path);
// The path's first entry takes the trimmed name; an empty one removes the
// path's entries. Nothing changes when no entry has the path.
void display_name_set(std::vector<DisplayName>& list, const std::filesystem::path& path,
                      const std::string& name);
// The path's entries replaced by one with the next sequence number.
void display_name_add(DisplayNames& d, const std::filesystem::path& path, std::string name);

// A list read showed `title` for the file itself: the path's entries that
// say the same are done.
void display_name_seen(DisplayNames& d, const std::filesystem::path& path, const std::string& title);
// The titles of every object of a page's JSON view that has a text "path"
// and a text "title" (nested ones too), by the overrides, each path read
// through `file_of`; the objects whose own title already says the name
// mark their entry done. Whether a title changed.
bool display_names_apply_json(DisplayNames& d, nlohmann::json& view,
                              const std::function<std::filesystem::path(const std::string&)>& file_of);
// An entry done elsewhere is needed again while a page's view still lists
// its file under another title (a view not read again since).
void display_names_keep_needed(DisplayNames& d, const nlohmann::json& view,
                               const std::function<std::filesystem::path(const std::string&)>& file_of);
// Drops the done entries, unless a list read or locate is still in flight
// (its rows may come from before the change).
void display_names_drop_done(DisplayNames& d, bool reading);

}  // namespace varo_desktop::shell
