// Small selection steps over lists: each walks its input once, keeps what
// passes a test, and never fails.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo::library {

// The asset kind codes offered from a page's discovered assets: 0, 5 and 6
// of the discovery's kind list (PDF, preprint, web page), in the assets' order.
bool asset_kind_offered(int code);
template <class Asset, class KindCode>
std::vector<Asset> asset_kind_pick(const std::vector<Asset>& assets, KindCode kind_code) {
  std::vector<Asset> out;
  for (const auto& a : assets)
    if (asset_kind_offered(static_cast<int>(kind_code(a)))) out.push_back(a);
  return out;
}

// The name of the first entry whose path is `wanted`, compared component by
// component (so "a/b/" and "a/b" are the same, "a/b" and "a/bc" are not).
std::optional<std::string> entry_by_path(
    const std::vector<std::pair<std::string, std::filesystem::path>>& entries,
    const std::filesystem::path& wanted);

// For each name in list order the record taken out of `records`; names
// without a record (or listed again after theirs was taken) are skipped.
template <class Record>
std::vector<Record> take_in_order(const std::vector<std::string>& names,
                                  std::map<std::string, Record>& records) {
  std::vector<Record> out;
  for (const auto& n : names) {
    auto it = records.find(n);
    if (it == records.end()) continue;
    out.push_back(std::move(it->second));
    records.erase(it);
  }
  return out;
}

// Each text with its white space collapsed, kept when it still holds a
// letter or a digit.
std::vector<std::string> meaningful_texts(const std::vector<std::string>& texts);

}  // namespace varo::library
