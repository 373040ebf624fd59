/*
 * Expands dropped inputs into one flat list, and separately names the conversion lane of a single
 * input. `classify_inputs` passes loose inputs through as given and hands folders to the recursive
 * `walk`; both append to the same result, whose total keeps counting once the list is full.
 * `classify_lane` tries web address, then identifier, then detected kind, and the first match
 * decides.
 */
#include "core/library/classify_inputs.h"

#include <algorithm>
#include <filesystem>

#include "core/input/input_kind.h"
#include "core/items/ident.h"
#include "core/library/text.h"

namespace varo::library {

namespace {

namespace fs = std::filesystem;

bool hidden(const fs::path& p) {
  const std::string name = p.filename().string();
  return !name.empty() && name[0] == '.';
}

// Files under `dir` (sorted within each folder), with their folder relative
// to the dropped folder's parent.
void walk(const fs::path& dir, const std::string& folder, uint64_t level, std::optional<uint64_t> depth,
          ClassifiedInputs& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // One folder that cannot be opened is counted and left out, and the rest of the drop goes on.
  if (ec) {
    ++out.unreadable_dirs;
    return;
  }
  std::vector<fs::path> files, dirs;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      ++out.unreadable_dirs;
      break;
    }
    const fs::path p = it->path();
    if (hidden(p)) continue;
    std::error_code e2;
    const bool is_dir = it->is_directory(e2) && !is_package_ext(p);
    // Only files are counted here; a folder with such a name is left out with everything in it.
    if (!is_valid_utf8(p.filename().string())) {
      if (!is_dir) ++out.unreadable_names;
      continue;
    }
    (is_dir ? dirs : files).push_back(p);
  }
  // Directory order is unspecified, so sorting makes the result repeatable. A folder's own files
  // come before those of its subfolders.
  std::sort(files.begin(), files.end());
  std::sort(dirs.begin(), dirs.end());
  for (const auto& f : files) {
    ++out.total;
    if (out.entries.size() < kClassifyLimit) out.entries.push_back({f.string(), folder});
  }
  // The dropped folder is level 0: a depth of 0 stops here after its own files, and 1 goes one
  // folder further down.
  if (depth && level >= *depth) return;
  for (const auto& d : dirs) walk(d, folder + "/" + d.filename().string(), level + 1, depth, out);
}

}  // namespace

ClassifiedInputs classify_inputs(const std::vector<std::string>& inputs, std::optional<uint64_t> depth) {
  ClassifiedInputs out;
  for (const auto& in : inputs) {
    std::error_code ec;
    const fs::path p(in);
    // Addresses, identifiers and paths that do not exist land here too, because this overload
    // returns false instead of throwing.
    if (!fs::is_directory(p, ec) || is_package_ext(p)) {
      ++out.total;
      if (out.entries.size() < kClassifyLimit) out.entries.push_back({in, std::nullopt});
      continue;
    }
    out.any_folder = true;
    fs::path named = p;
    if (!named.has_filename()) named = named.parent_path();  // "docs/" names "docs"
    std::string folder = named.filename().string();
    if (folder.empty() || folder == "." || folder == "..")
      folder = fs::absolute(named, ec).lexically_normal().filename().string();
    walk(p, folder, 0, depth, out);
  }
  return out;
}

std::string classify_lane(const std::string& input) {
  const InputKind kind = detect_input_kind(input);
  if (kind.code == InputKindCode::Url) return "document";
  std::string head = input.substr(0, 8);
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  if (head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0) return "document";
  std::error_code ec;
  // A relative path can read like an identifier, so an existing file of that name takes
  // precedence.
  if (items::ident_parse_any(input) && !fs::exists(fs::path(input), ec)) return "identifier";
  switch (kind.code) {
    case InputKindCode::Markdown:
      return "markdown";
    case InputKindCode::Audio:
      return "audio";
    case InputKindCode::Image:
    case InputKindCode::Cbz:
      return "image";
    case InputKindCode::Unknown:
      return "unsupported";
    default:
      return "document";
  }
}

}  // namespace varo::library
