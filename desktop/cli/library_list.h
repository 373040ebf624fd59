// The library list query: `varo library list --json` with the desktop's
// filter and view settings, read into one answer record.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/records/records.h"

namespace varo_desktop::cli {

struct LibraryQuery {
  std::string search;
  std::optional<records::SourceKind> source;
  std::optional<std::string> folder, item_type, day, saved;
};

struct Library {
  uint64_t total = 0;
  uint32_t page = 1, pages = 1;
  std::vector<records::Doc> docs;
  std::vector<records::GroupCount> groups;
  std::map<records::SourceKind, uint64_t> sources;
  std::vector<records::Folder> folders;
  std::vector<std::filesystem::path> unreadable;
  std::optional<records::IndexStatus> index;
  std::vector<records::SearchTerm> parsed;
  std::vector<records::TypeCount> item_types;
  std::vector<records::Month> months;
  uint64_t undated = 0;
};

std::vector<std::string> library_list_args(const std::string& library, const LibraryQuery& q,
                                           records::LibrarySort sort, records::LibraryGroup group,
                                           uint32_t page, const std::string& per_page, bool cards);
// Reads the answer; throws records::ReadError. The text form keeps the
// answer's key order where it matters (two unknown kinds in `sources`).
Library library_read(const nlohmann::json& v);
Library library_read_text(const std::string& answer);

Result<Library> library_list(const std::string& library, const LibraryQuery& q, records::LibrarySort sort,
                             records::LibraryGroup group, uint32_t page, const std::string& per_page,
                             bool cards, const CancelHandle& token);

// Component-wise equality after lexical normalisation, so separators and a
// trailing one do not count.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Pages through the material's folder until its row turns up. `list` runs
// one page (library_list by default).
using PageLister = std::function<Result<Library>(const LibraryQuery&, uint32_t page)>;
Result<std::optional<records::Doc>> library_find_by_path(const std::filesystem::path& docs_dir,
                                                         const std::filesystem::path& file,
                                                         const PageLister& list);

}  // namespace varo_desktop::cli
