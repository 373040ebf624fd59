// `varo batch --from-list FILE -o DIR`: a list of web addresses converted
// into one folder, free local work only, with a resume ledger
// (".varo-fromlist.jsonl") so that a rerun skips what is done.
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

#include "cli/dispatch/dispatch.h"

namespace varo::cli::convert {

inline constexpr const char* kFromListLedger = ".varo-fromlist.jsonl";

struct FromListAddresses {
  std::vector<std::string> addresses;  // list order, repeats dropped
  uint64_t not_address = 0;            // lines that are no http(s) address
};
FromListAddresses from_list_read(std::string_view text);

// 64-bit FNV-1a.
uint64_t fnv1a64(std::string_view data);

// "local|pages={}|q={}": the pages option in debug form, the quality flag.
std::string from_list_params(const std::optional<std::string>& pages, bool quality);

// The planned output of every address: a safe stem from its base name, and
// a hash suffix for every address whose stem another one shares.
std::vector<std::filesystem::path> from_list_outputs(const std::vector<std::string>& addresses,
                                                     const std::filesystem::path& folder);

struct FromListTables {
  std::map<std::string, std::pair<std::string, std::optional<uint64_t>>> done;  // url → output, size
  std::map<std::string, std::string> no_output;                                 // url → reason
};
FromListTables fromlist_ledger_load(std::string_view text, const std::string& params,
                                    const std::string& version);

struct FromListVerdict {
  enum Kind { Resumed, NoOutput, ToDo } kind = ToDo;
  std::filesystem::path output;  // Resumed
  std::string reason;            // NoOutput
};
FromListVerdict fromlist_verdict(const std::string& url, const std::filesystem::path& planned,
                                 const FromListTables& tables,
                                 const std::set<std::filesystem::path>& planned_set);

std::string no_output_judgement(const std::string& reason);
// The report of addresses left without a product; empty for none.
std::string from_list_no_output_report(const std::vector<std::pair<std::string, std::string>>& entries);

// The whole run (merged batch options in `cli`).
int from_list_run(Cli& cli, const DispatchEnv& env);

}  // namespace varo::cli::convert
