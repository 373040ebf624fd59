// A compiled CSL 1.0.2 processor for the common paths of the styles we ship.
// It answers exactly what the embedded citeproc-js answers for the same
// request (the same HTML, with the same variable markers), and declines
// whatever it does not cover, a style element, an option or an item field,
// so that the caller can hand the request to citeproc-js and the output
// never depends on which of the two ran.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kiv::cite::native {

struct Request {
  std::string style;  // the CSL text
  std::optional<std::string> locale;
  std::vector<std::string> items;  // CSL-JSON objects, as text
  std::vector<std::string> cited;  // one citation each, numbered in first-cited order
  bool all = false;                // uncited items join the bibliography after the cited
  bool citations = true;
  bool bibliography = true;
  // Off for plain citeproc-js output: no markers around names and dates, no
  // links on URLs and DOIs.
  bool markers = true;
  bool links = true;
};

struct BibEntry {
  std::string id;
  std::string html;
};

struct Response {
  std::vector<std::string> citations;
  std::vector<BibEntry> bibliography;
};

// Why a request was declined, for tests and diagnostics.
struct Declined {
  std::string reason;
};

// The formatted request, or the reason it is not covered. Styles and locale
// files are parsed once per process.
std::pair<std::optional<Response>, Declined> format(const Request& q,
                                                    const std::filesystem::path& locales_dir);

// Whether the style as a whole is one this processor takes (items may still
// be declined).
bool style_covered(const std::string& style_text, std::string* reason = nullptr);

}  // namespace kiv::cite::native
