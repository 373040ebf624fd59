#include "core/convert/markup_pictures.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "core/items/text_util.h"
#include "core/text/base64.h"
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

// The file extension of a picture's media subtype, or none for what is not kept as a picture.
std::optional<std::string> picture_type_extension(std::string_view subtype) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {"png", "png"}, {"jpeg", "jpg"},  {"jpg", "jpg"},     {"gif", "gif"}, {"webp", "webp"},
      {"bmp", "bmp"}, {"avif", "avif"}, {"svg+xml", "svg"}, {"tiff", "tif"}};
  auto it = types.find(items::ascii_lower(std::string(subtype)));
  if (it == types.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::vector<DocAsset> inline_pictures_extract(std::string& markdown) {
  static constexpr std::string_view kOpen = "](", kData = "data:image/", kBase64 = ";base64,";
  std::vector<DocAsset> assets;
  std::set<std::string> used;
  std::map<std::string, std::string> done;  // address -> asset name
  std::string out;
  std::size_t last = 0, at = 0;
  while ((at = markdown.find(kOpen, at)) != std::string::npos) {
    std::size_t start = at + kOpen.size();
    const bool angled = start < markdown.size() && markdown[start] == '<';
    if (angled) ++start;
    at = start;
    if (markdown.compare(start, kData.size(), kData) != 0) continue;
    const std::size_t end = markdown.find(angled ? '>' : ')', start);
    if (end == std::string::npos) break;
    const std::string_view address = std::string_view(markdown).substr(start, end - start);
    const std::size_t semi = address.find(kBase64);
    if (semi == std::string_view::npos || address.size() > 2 * kMarkupPictureMaxBytes) continue;
    auto ext = picture_type_extension(address.substr(kData.size(), semi - kData.size()));
    if (!ext) continue;
    std::string name;
    if (auto it = done.find(std::string(address)); it != done.end()) {
      name = it->second;
    } else {
      auto bytes = base64_text_decode(address.substr(semi + kBase64.size()));
      if (!bytes || bytes->empty()) continue;
      DocAsset asset =
          asset_webp_name(fmt::format("images/image-{}.{}", assets.size() + 1, *ext), std::move(*bytes));
      asset.name = asset_name_unique(asset.name, used);
      name = asset.name;
      done.emplace(std::string(address), name);
      assets.push_back(std::move(asset));
    }
    out.append(markdown, last, start - last);
    out += name;
    last = end;
    at = end;
  }
  if (assets.empty()) return assets;
  out.append(markdown, last, std::string::npos);
  markdown = std::move(out);
  return assets;
}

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
