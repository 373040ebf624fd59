/*
 * Turns one input file into a Markdown file with its pictures in an "images" folder beside it. The
 * recognised text and the downloaded images come back in memory; the images are matched to the
 * links by decoded file name, given final names, and the links rewritten to suit. Only then does
 * the clean-up run and anything reach the disk, Markdown first. Link scanning and link rewriting
 * must derive the same key from a target, so both use the same pattern and key function.
 */
#include "core/pdf/cloud_to_file.h"

#include <re2/re2.h>
#include <spdlog/spdlog.h>

#include <map>
#include <set>

#include "core/convert/document_dispatch.h"
#include "core/error/kinds.h"
#include "core/pdf/markdown_cleanup.h"
#include "core/text/utf8.h"
#include "libs/platform/files.h"
#include "libs/textkit/utf8.h"

namespace varo {
namespace fs = std::filesystem;

namespace {

const RE2& image_link_pattern() {
  // Groups: "![alt](", the target, ")". A target in angle brackets may contain ")". When a title
  // follows the brackets, the first alternative fails and the second takes brackets and title
  // together, which link_target_split then separates.
  static const RE2 re(R"((!\[[^\]]*\]\()(<[^>]*>|[^)]*)(\)))");
  return re;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Valid UTF-8 with U+FFFD for every bad sequence.
std::string utf8_lossy(const std::string& s) { return textkit::utf8_bytes_replaced(s); }

// A name that is safe as one file inside the images folder.
bool safe_file_name(const std::string& name) {
  // "/" needs no test here because the names come from path_last_part. A backslash is a separator
  // on some platforms, and a NUL would cut the path short in system calls.
  return !name.empty() && name != "." && name != ".." && name.find('\\') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string lower_ext(const fs::path& p) {
  std::string e = p.extension().string();
  if (!e.empty()) e.erase(0, 1);
  for (auto& c : e)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return e;
}

}  // namespace

std::pair<std::string, std::string> link_target_split(const std::string& target) {
  size_t i = 0;
  while (i < target.size() && is_blank(target[i])) ++i;
  std::string t = target.substr(i);
  if (!t.empty() && t[0] == '<') {
    auto close = t.find('>');
    // The rest keeps its leading blank, so it can be appended to a new path as it is. A "<" that
    // is never closed falls through to the split at the first blank.
    if (close != std::string::npos) return {t.substr(1, close - 1), t.substr(close + 1)};
  }
  for (size_t k = 0; k < t.size(); ++k)
    if (is_blank(t[k])) return {t.substr(0, k), t.substr(k)};
  return {t, ""};
}

std::string path_last_part(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '/') t.pop_back();
  auto slash = t.rfind('/');
  return slash == std::string::npos ? t : t.substr(slash + 1);
}

std::string image_link_key(const std::string& target) {
  std::string path = link_target_split(target).first, bytes;
  for (size_t i = 0; i < path.size(); ++i) {
    // Only a complete escape is decoded, "%20" to 2 * 16 + 0 = 32; "%zz" stays as written.
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      bytes += char(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    } else {
      bytes += path[i];
    }
  }
  // Decoding comes before the cut, so "x%2Fy.png" yields "y.png". UTF-8 is repaired only once all
  // bytes are gathered, since one character may span several escapes.
  return path_last_part(utf8_lossy(bytes));
}

TidiedImages tidy_recognized_images(std::string markdown, const std::vector<RecognizedImage>& images,
                                    const std::string& prefix) {
  const RE2& re = image_link_pattern();
  std::set<std::string> referenced;
  {
    re2::StringPiece in(markdown);
    std::string open, target, close;
    while (RE2::FindAndConsume(&in, re, &open, &target, &close)) referenced.insert(image_link_key(target));
  }
  std::map<std::string, std::string> rename;
  std::set<std::string> used;
  TidiedImages out;
  for (const auto& img : images) {
    std::string key = path_last_part(img.path);
    // Drops images that no link names, later images with a name already taken, and names unfit for
    // a file.
    if (!referenced.count(key) || rename.count(key) || !safe_file_name(key)) continue;
    DocAsset a = asset_webp_name(key, img.bytes);
    // Uniqueness is checked on the final name, because conversion can make two names equal:
    // fig.png and fig.jpg may both become fig.webp, and the second is then fig-2.webp. The map
    // stays keyed by the old name, which the links still carry.
    std::string path = asset_name_unique("images/" + prefix + a.name, used);
    rename[key] = path;
    out.images.push_back({path, std::move(a.data)});
  }
  if (rename.empty()) {
    out.markdown = std::move(markdown);
    return out;
  }
  // The new text is built apart, since `in` and the matches point into `markdown`, which must not
  // change during the loop.
  std::string result;
  re2::StringPiece in(markdown);
  re2::StringPiece m[4];
  size_t pos = 0;
  while (pos <= markdown.size() && re.Match(in, pos, markdown.size(), RE2::UNANCHORED, m, 4)) {
    size_t start = size_t(m[0].data() - markdown.data()), end = start + m[0].size();
    result.append(markdown, pos, start - pos);
    std::string target(m[2].data(), m[2].size());
    auto it = rename.find(image_link_key(target));
    if (it == rename.end()) {
      result.append(m[0].data(), m[0].size());
    } else {
      result.append(m[1].data(), m[1].size());
      result += it->second;
      result += link_target_split(target).second;
      result.append(m[3].data(), m[3].size());
    }
    if (end == start) {
      if (end < markdown.size()) result += markdown[end];
      ++end;
    }
    pos = end;
  }
  if (pos < markdown.size()) result.append(markdown, pos, std::string::npos);
  out.markdown = std::move(result);
  return out;
}

bool needs_local_image_preparation(const fs::path& input) {
  static const std::set<std::string> kinds = {"heic", "heif", "avif", "tiff", "tif", "jp2",
                                              "j2k",  "jpf",  "jpm",  "bmp",  "gif"};
  return kinds.count(lower_ext(input)) > 0;
}

std::string pdf_markdown_cleanup_all(const std::string& markdown) { return pdf_markdown_cleanup(markdown); }

fs::path cloud_recognize_to_file(const fs::path& input, const std::optional<fs::path>& output,
                                 const CloudRecognitionSettings& settings,
                                 const CloudToFileOptions& options) {
  fs::path out = output ? *output : fs::path(input).replace_extension("md");
  // Checked before the service is called, so a refused kind creates no task and sends no file.
  if (needs_local_image_preparation(input))
    throw Error("这份图片要先在本机处理好再上传，这一份没有处理，没有上传。");
  platform::Clock& clock = options.clock ? *options.clock : platform::system_clock();
  RecognitionResult r = cloud_pdf_recognize(input, settings, clock, options.timing);

  TidiedImages tidy = tidy_recognized_images(std::move(r.markdown), r.images, options.image_prefix);
  // The clean-up sees the final image links; an empty function leaves the text as it is.
  std::string markdown = options.postprocess ? options.postprocess(tidy.markdown) : std::move(tidy.markdown);

  fs::path folder = out.has_parent_path() ? out.parent_path() : fs::path(".");
  std::error_code ec;
  if (out.has_parent_path()) {
    fs::create_directories(folder, ec);
    if (ec) throw io_error(ec, "创建输出目录失败: " + folder.string());
  }
  try {
    platform::write_replace(out, markdown);
  } catch (const std::system_error& e) {
    // std::system_error derives from std::exception, so its handler has to come first to keep the
    // error code.
    throw io_error(e, "写入输出文件失败: " + out.string());
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap("写入输出文件失败: " + out.string());
  }
  // The folder is created only when an image was kept. The Markdown is already written here, so a
  // failure below throws with that file in place.
  if (!tidy.images.empty()) {
    fs::path images = folder / "images";
    fs::create_directories(images, ec);
    if (ec) throw io_error(ec, "创建图片目录失败: " + images.string());
    for (const auto& img : tidy.images) {
      // img.path already begins with "images/", so it is joined to the output folder, not to
      // `images`.
      fs::path p = folder / img.path;
      try {
        platform::write_replace(p, img.bytes);
      } catch (const std::system_error& e) {
        throw io_error(e, "写入图片失败: " + p.string());
      } catch (const std::exception& e) {
        throw Error(e.what()).wrap("写入图片失败: " + p.string());
      }
    }
    spdlog::info("已保存 {} 张图片", tidy.images.size());
  }
  return out;
}

}  // namespace varo
