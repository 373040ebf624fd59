// The batch download of the documents a web page, or a whole site, links
// to: what to fetch, how many, how many at once, under which file names, and
// what is reported while it runs. Finding pages and links, robots rules and
// the transfer itself are the web layer's; they come in as services so that
// the run can be exercised without a network.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varo::cli {

// The kinds of linked resource a run can collect; None takes the pages
// themselves as the files.
enum class ResourceKind { Pdf, Img, Zip, Epub, Doc, Html, None };
// "pdf", "img", "zip", "epub", "doc", "html" (None: "html" as well).
const char* resource_kind_label(ResourceKind kind);

// The asset kinds a user may name: pdf, image, archive, ebook, doc,
// preprint, all (lower-cased first); throws varo::Error for anything else.
enum class AssetKindChoice { Pdf = 0, Image = 1, Archive = 2, Ebook = 3, Doc = 4, Preprint = 5, All = 8 };
AssetKindChoice asset_kind_parse(const std::string& text);

struct DownloadTask {
  std::optional<std::size_t> max_pages;  // whole site: pages taken from its index (500 when unset)
  std::optional<std::filesystem::path> output_dir;
  std::size_t max_files = 0;         // 0: no limit
  std::size_t concurrency = 0;       // 0: 8; above 32: 32
  std::uint64_t max_file_bytes = 0;  // 0: 500 MiB
  bool whole_site = false;
  ResourceKind resource_kind = ResourceKind::Pdf;
};

std::size_t download_concurrency(std::size_t requested);

struct SitePages {
  std::string method;  // how the pages were found
  std::vector<std::string> pages;
};

// What the run uses of the web layer. Each throws varo::Error on failure.
struct DownloadServices {
  std::function<SitePages(const std::string& address, std::size_t limit)> site_pages;
  // The addresses of the page's resources of one kind, in page order.
  // `hop_offset` 0: the user's own address; 1: one taken from a site index.
  std::function<std::vector<std::string>(const std::string& page, ResourceKind kind, int hop_offset)>
      page_resources;
  std::function<void(const std::string& address)> robots_check;
  // Streams the address into `path` under `cap` bytes; the bytes written.
  std::function<std::uint64_t(const std::string& address, const std::filesystem::path& path,
                              std::uint64_t cap)>
      fetch;
};

// The web layer's services: polite fetches under the crawler's name; loopback
// targets only with the grant of the person running the program.
DownloadServices download_services_web(bool allow_loopback);

// One progress event: its key ("download.item" …) and text. Called from
// several threads, one call at a time.
using DownloadProgress = std::function<void(const std::string& key, const std::string& text)>;

struct DownloadOutcome {
  std::uint64_t bytes = 0;  // sum of the saved files' sizes
  std::size_t saved = 0;
  std::size_t failed = 0;
};

// Runs the task on one address. Throws varo::Error for a missing or
// unreadable output folder and for a failed discovery; single downloads
// that fail are reported and counted, never thrown.
DownloadOutcome download_task_run(const std::string& address, const DownloadTask& task,
                                  const DownloadServices& services, const DownloadProgress& progress);

// The file name for a resource: the last path segment cleaned, the kind
// appended when it has no short extension; the host (or "download") when the
// path has no segment.
std::string download_file_name(const std::string& address, ResourceKind kind);
// Letters and digits of any script and ".-_" kept, everything else "_";
// ".-_" trimmed at both ends; "download" when empty; 120 characters at most.
std::string download_name_clean(const std::string& name);

// Removes the temporary files of downloads still running (a stop ends the
// process while they write); what was saved stays.
std::size_t download_temps_remove();

// Installs the registry's executor of "tools.download" over these services
// and progress: the context's input is the address, its options the task's
// fields ("output_dir", "max_pages", "max_files", "concurrency",
// "max_file_bytes", "whole_site", "resource_kind"); the output is one JSON
// artifact {"bytes","failed","saved"}.
void download_task_install(DownloadServices services, DownloadProgress progress);

}  // namespace varo::cli
