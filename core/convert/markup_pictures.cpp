#include "core/convert/markup_pictures.h"

#include <map>
#include <set>
#include <system_error>

#include "core/items/text_util.h"
#include "libs/platform/files.h"

namespace varo {

namespace {

namespace fs = std::filesystem;
namespace md = kiv::md;

bool picture_extension(const fs::path& p) {
  static const std::set<std::string> exts = {".png", ".jpg", ".jpeg", ".gif", ".webp",
                                             ".svg", ".bmp", ".tif",  ".tiff"};
  return exts.contains(items::ascii_lower(p.extension().string()));
}

bool has_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  for (std::size_t k = 0; k < colon; ++k)
    if (!std::isalnum(static_cast<unsigned char>(url[k])) && url[k] != '+' && url[k] != '-' && url[k] != '.')
      return false;
  return true;
}

// The file a target names inside `base`, or none.
std::optional<fs::path> resolve(std::string_view url, const fs::path& base, const fs::path& base_canon) {
  if (url.empty() || url.size() > 1024 || has_scheme(url) || url.starts_with('/') || url.starts_with('#') ||
      url.find('\0') != std::string_view::npos)
    return std::nullopt;
  const fs::path rel(url);
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  std::vector<fs::path> candidates{base / rel};
  if (!rel.has_extension())
    for (const char* ext : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg"})
      candidates.push_back(base / fs::path(std::string(url) + ext));
  for (const auto& c : candidates) {
    std::error_code ec;
    if (!picture_extension(c) || !fs::is_regular_file(c, ec)) continue;
    const fs::path canon = fs::weakly_canonical(c, ec);
    if (ec) continue;
    // A link inside the folder may point anywhere: only files that really
    // live under the document's folder are taken.
    const auto [b, _] = std::mismatch(base_canon.begin(), base_canon.end(), canon.begin(), canon.end());
    if (b != base_canon.end()) continue;
    if (fs::file_size(c, ec) > kMarkupPictureMaxBytes || ec) continue;
    return c;
  }
  return std::nullopt;
}

struct Collector {
  const fs::path& base;
  fs::path base_canon;
  const std::vector<std::string>& search_dirs;
  std::set<std::string> used;
  std::map<std::string, std::string> done;  // target -> asset name
  std::vector<DocAsset> assets;

  void walk(md::DocNodes& nodes) {
    for (auto& n : nodes) {
      if (auto* img = n.as<md::Image>()) visit(img->url);
      walk(n.children);
    }
  }

  void visit(std::string& url) {
    if (auto it = done.find(url); it != done.end()) {
      url = it->second;
      return;
    }
    auto file = resolve(url, base, base_canon);
    for (std::size_t k = 0; !file && k < search_dirs.size() && search_dirs[k].size() < 512; ++k) {
      std::string prefixed = search_dirs[k];
      if (!prefixed.empty() && prefixed.back() != '/') prefixed += '/';
      file = resolve(prefixed + url, base, base_canon);
    }
    if (!file) return;
    std::string data;
    try {
      data = platform::read_file(*file);
    } catch (const std::exception&) {
      return;
    }
    DocAsset asset = asset_webp_name("images/" + file->filename().string(), std::move(data));
    asset.name = asset_name_unique(asset.name, used);
    done.emplace(url, asset.name);
    url = asset.name;
    assets.push_back(std::move(asset));
  }
};

}  // namespace

std::vector<DocAsset> markup_pictures_collect(md::DocNodes& nodes, const fs::path& base_dir,
                                              const std::vector<std::string>& search_dirs) {
  std::error_code ec;
  const fs::path base = base_dir.empty() ? fs::path(".") : base_dir;
  Collector c{base, fs::weakly_canonical(base, ec), search_dirs, {}, {}, {}};
  if (ec) return {};
  c.walk(nodes);
  return std::move(c.assets);
}

}  // namespace varo
