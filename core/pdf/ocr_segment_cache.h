// The on-disk cache of recognised segments: a rerun of the same file with the
// same recognition settings reuses (and does not pay again for) the segments
// already done. Segments expire after seven days and go when the document
// converts completely.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "libs/platform/clock.h"

namespace varo {

inline constexpr const char* kOcrLocalRoot = "ocr-pages-local";
inline constexpr const char* kOcrCloudRoot = "ocr-segments";
inline constexpr const char* kAsrLocalRoot = "asr-segments-local";
inline constexpr std::chrono::seconds kOcrCacheExpiry{604800};

struct PageMeta {
  std::optional<std::string> model;
  bool downgraded = false;
  bool long_doc = false;
};

// Reads page.json (an object, or a three-element array); none when unreadable.
std::optional<PageMeta> page_meta_parse(const std::string& json);
// Compact JSON with the keys model, downgraded, long_doc in this order.
std::string page_meta_json(const PageMeta& meta);

// Lower-case hex SHA-256 over "1", the parameter texts (each followed by a
// zero byte) and then the file's bytes. Throws varo::Error when the file
// cannot be read.
std::string ocr_cache_key_hex(const std::vector<std::string>& params, const std::filesystem::path& file);
// Parameters of the local root: "local", "1", model (or ""), dpi, "long_doc".
std::vector<std::string> ocr_local_key_params(const std::optional<std::string>& model, uint32_t dpi,
                                              bool long_doc);
// Parameters of the cloud root: the program's version text.
std::vector<std::string> ocr_cloud_key_params(const std::string& version);

std::filesystem::path ocr_segment_dir(const std::filesystem::path& key_dir, uint64_t first, uint64_t last);
// The segment folder when its body.md exists.
std::optional<std::filesystem::path> ocr_segment_saved(const std::filesystem::path& key_dir, uint64_t first,
                                                       uint64_t last);

struct CachedPage {
  std::string markdown;
  std::optional<PageMeta> meta;
};
// A saved single-page segment; none when absent or unreadable.
std::optional<CachedPage> ocr_cache_lookup(const std::filesystem::path& key_dir, uint64_t page);

// Creates the key folder and a fresh ".staging-XXXXXX" folder in it.
std::filesystem::path ocr_segment_stage(const std::filesystem::path& key_dir);
// Renames staging to the segment folder; keeps a segment another run saved.
std::filesystem::path ocr_segment_commit(const std::filesystem::path& staging,
                                         const std::filesystem::path& key_dir, uint64_t first, uint64_t last);
// Saves one recognised page (page.json and body.md) as segment page-page.
std::filesystem::path ocr_segment_write(const std::filesystem::path& key_dir, uint64_t page,
                                        const PageMeta& meta, const std::string& markdown);

// The process-wide registry of key folders in use and of removals deferred
// to the end of the command.
void ocr_cache_mark_in_use(const std::filesystem::path& key_dir);
void ocr_cache_unmark_in_use(const std::filesystem::path& key_dir);
// After a complete conversion: removes the key folder now, or at the end of
// the command when a run still uses it.
void ocr_cache_release(const std::filesystem::path& key_dir);
// Removes the deferred folders; the command's end calls it.
void ocr_cache_remove_deferred();
void ocr_cache_remove(const std::filesystem::path& dir);
// Removes entries of `root` older than seven days that no run uses.
void ocr_cache_cleanup_expired(const std::filesystem::path& root,
                               platform::Clock& clock = platform::system_clock());
// Copies a cloud segment's images into the output images folder.
void ocr_segment_restore_images(const std::filesystem::path& segment,
                                const std::filesystem::path& images_out);

}  // namespace varo
