// Images of an exported document: finding the references in the Markdown,
// packaging local files beside it (folder and ZIP exports), and the image
// store of the exports that embed pictures (DOCX, EPUB). Also the journaled
// writing of an output folder, so a failed export can be taken back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo::exporting {

inline constexpr std::uint64_t kImageFileMax = 20971520;       // 20 MiB
inline constexpr std::uint64_t kImagePackageMax = 1073741824;  // 1 GiB

struct ImageProblem {
  std::string url, reason, detail;
  bool operator==(const ImageProblem&) const = default;
};

struct ImageRefSpan {
  std::string url;
  size_t start = 0, end = 0;
};

struct ImageRefs {
  std::vector<ImageRefSpan> located;
  std::vector<std::string> unlocated;
};

struct TextEdit {
  size_t start = 0, end = 0;
  std::string text;
};

// "![[a.png|alt]]" embeds as image links; the text itself when it has none.
std::string wiki_embeds_convert(std::string_view text);
ImageRefs image_refs_find(std::string_view text);
bool image_ref_is_nonlocal(std::string_view url);
std::optional<std::string> image_mime_from_ext(std::string_view url);
std::optional<std::string> image_file_read_limited(const std::filesystem::path& path);
std::string text_edits_apply(std::string_view text, std::vector<TextEdit> edits);
std::optional<std::filesystem::path> image_path_resolve(std::string_view url,
                                                        const std::optional<std::filesystem::path>& base,
                                                        bool strict);
std::optional<std::filesystem::path> image_path_canonical(const std::optional<std::filesystem::path>& base,
                                                          std::string_view url);

struct PackagedImage {
  std::string name, bytes;
};
struct ExportImages {
  std::string markdown;
  std::vector<PackagedImage> images;
  std::vector<ImageProblem> problems;
};
// Local images copied under "images/" with the references rewritten.
ExportImages export_image_resolve(std::string_view text, const std::optional<std::filesystem::path>& base);

// ---- output folders with a journal of what was created ----

std::filesystem::path list_sidecar_path(const std::filesystem::path& folder);
// Creates `folder/relative` (never replacing), journals it, then writes it;
// on failure ("建不了 <path>") the file it created is removed again.
void listed_file_write(const std::filesystem::path& folder, const std::string& relative,
                       std::string_view bytes, const std::filesystem::path& journal);
void list_sidecar_remove(const std::filesystem::path& folder);
// Removes what the journal names, then the folder if it is empty; returns
// false when the folder stays.
bool listed_folder_remove(const std::filesystem::path& folder);

// ---- image store ----

struct StoredImage {
  std::string bytes, ext, mime;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
};

class ImageStore {
 public:
  // `input`: the Markdown file (its folder resolves relative paths).
  // `server`: local paths confined to that folder, smaller budget.
  ImageStore(const std::filesystem::path& input, bool server, bool no_svg);
  // Fetches the web pictures of `markdown` before the document is written
  // (the first 500 distinct ones, within the budget; none in a server
  // export), a few at a time. `allow_loopback`: the grant of the person
  // running the program (or of a test) to reach this computer's addresses.
  void predownload(std::string_view markdown, bool allow_loopback);
  // (stored, index); a refusal records a problem once per key.
  std::pair<bool, size_t> add(const std::string& url);
  const StoredImage& item(size_t index) const { return items_.at(index); }
  const std::vector<StoredImage>& items() const { return items_; }
  const std::vector<ImageProblem>& problems() const { return problems_; }
  std::vector<ImageProblem> take_problems() { return std::move(problems_); }

 private:
  std::pair<bool, size_t> refuse(const std::string& key, const std::string& url, std::string reason,
                                 std::string detail);
  std::optional<std::filesystem::path> base_;
  bool strict_ = false, no_svg_ = false;
  std::uint64_t budget_ = 0, used_ = 0;
  std::string budget_message_, remote_message_;
  std::vector<StoredImage> items_;
  std::vector<ImageProblem> problems_;
  std::map<std::string, std::pair<bool, size_t>> outcomes_;
  std::map<std::string, std::string> downloaded_;
  std::set<std::string> skipped_;
  bool server_ = false, budget_exhausted_ = false;
};

// "images/img<index+1>.<ext>"
std::string image_asset_name(size_t index, std::string_view ext);
// PNG bytes of decoded pixels (RGB or RGBA); nothing when encoding fails.
std::optional<std::string> png_encode(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                      bool alpha);

}  // namespace varo::exporting
