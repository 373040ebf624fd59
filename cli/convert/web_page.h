// Web pages given to the convert command: the page of the address (see
// url_extract.h) with its pictures stored beside it; and the documents an
// address may point at.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/convert/conversion_task.h"
#include "core/items/ident.h"
#include "libs/platform/files.h"

namespace varo {
class Error;
}

namespace varo::cli::convert {

// A page that could not be fetched, with the stable code of the failure.
struct WebFetchFailed {
  std::string text;
  std::string code_text;  // "host_not_found", "site_unreachable", "not_a_page" …
  int status = 0;
  std::string message() const { return text; }
  std::string code() const { return code_text; }
};

// Tests keep every request on this computer: hosts the filter refuses are
// never contacted (the request fails as a refused target). Empty = no filter.
// Both seams hold for every request of the process's web fetching.
void set_fetch_host_filter_for_tests(std::function<bool(const std::string& host)> allow);
// Behind a proxy the names of targets are resolved here to be checked; tests
// answer them instead of the system resolver. Empty = the system resolver.
void set_fetch_name_lookup_for_tests(std::function<std::vector<std::string>(const std::string& name)> lookup);

// A PDF an address points at, downloaded into a private temporary folder
// (removed with the last copy of this record).
struct RemoteDocument {
  std::shared_ptr<platform::TempDir> dir;
  std::filesystem::path path;
  std::optional<std::string> arxiv_id;
};
// The arXiv PDF address of an arXiv paper address; none otherwise.
std::optional<std::string> arxiv_pdf_url(const std::string& address);
// Whether the address names a PDF (its path ends in ".pdf", its server
// answers with a PDF type, or it is an arXiv paper) and, when it does, the
// downloaded file; none on every failure, so the page road is taken instead.
std::optional<RemoteDocument> remote_document_fetch(const std::string& address,
                                                    platform::Clock* clock = nullptr);

// A page handed in whole by its address (a page clipped in the browser): the
// `convert.url` task of that address reads it instead of fetching.
// What a clip puts in place of the page's body (a paper's full text): the
// document made from the page's Markdown, the pictures it links as
// "images/<name>", and the time by which the page's pictures must be in.
struct SuppliedBody {
  std::function<std::string(const std::string& page_markdown)> make;
  std::vector<ConvertedImage> images;
  std::optional<std::chrono::steady_clock::time_point> images_deadline;
};
void supplied_page_set(const std::string& url, std::string html,
                       std::optional<SuppliedBody> body = std::nullopt);
bool supplied_page_has(const std::string& url);
// The identifiers the meta tags of the page handed in for `url` name; none
// when no page was handed in.
std::vector<items::Ident> supplied_page_idents(const std::string& url);

// The `convert.url` task: the page as Markdown with its title.
ConvertedDocument web_page_convert(const ConvertContext& ctx);

// The host of a web address as written (an IPv6 literal keeps its
// brackets); empty when it has none.
std::string url_host(const std::string& url);

// The failure of a transfer that libcurl ended with `curl_code`, in the
// user's words; a name that does not resolve is not worth repeating.
Error transfer_failure(int curl_code, const std::string& url);

// The base name of a page's document: the title's words joined by single
// spaces and made file-name safe; the address's base name when it is empty.
std::string page_output_name(const std::string& title, const std::string& url);

}  // namespace varo::cli::convert
