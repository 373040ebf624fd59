// The shelf's read-only questions: a card's details, a topic's contents and
// the home overview, each one `varo library ... --json` run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/records/records.h"

namespace varo_desktop::cli {

// `program` none: the varo beside the desktop.
Result<records::CardDetail> library_card_query(const std::vector<std::string>& middle,
                                               const CancelHandle& token,
                                               std::optional<std::filesystem::path> program = std::nullopt);
Result<records::Toc> library_topic_query(const std::vector<std::string>& middle, const CancelHandle& token,
                                         std::optional<std::filesystem::path> program = std::nullopt);
Result<records::Home> library_home_query(const std::vector<std::string>& middle, const CancelHandle& token,
                                         std::optional<std::filesystem::path> program = std::nullopt);

Result<records::CardDetail> card_detail_fetch(const std::string& library, const std::string& card,
                                              const CancelHandle& token);
Result<records::Toc> topic_contents_fetch(const std::string& folder, const CancelHandle& token);
Result<records::Home> home_fetch(const std::string& library, const CancelHandle& token);

}  // namespace varo_desktop::cli
