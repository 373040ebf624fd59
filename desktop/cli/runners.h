// Commands of `varo` that several pages ask: each builds its command line,
// runs it as a one-answer run and reads the answer into a record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/records/records.h"

namespace varo_desktop::cli {

enum class OriginalMode { Reference, Copy };

struct AccountStatus {
  bool logged_in = false;
  std::optional<std::string> reason;
  std::optional<std::string> vault;  // the account's library on this computer
};

struct Topics {
  uint64_t total = 0, page = 0, pages = 0;
  std::vector<records::GroupCount> groups;
  std::vector<std::filesystem::path> unreadable;
  std::vector<records::Topic> topics;
};

// Reads an answer (JSON text) into its record, or Shape.
Result<OriginalMode> original_mode_read(const std::string& answer);
Result<std::vector<std::string>> prefs_list_parse(const std::string& answer);
Result<AccountStatus> account_status_read(const std::string& answer);
Result<Topics> topics_read(const std::string& answer);
// The search and order of a listing: "--search=" with the text as typed
// when it holds more than white space, then "--sort=title" when asked.
std::vector<std::string> list_filter_args(const std::string& search, bool by_title);
// The command line of the topics list; no page: the whole list.
std::vector<std::string> topics_list_args(const std::string& library, const std::string& search,
                                          bool by_title, bool by_month, std::optional<uint64_t> page);
// The command line of one page of twelve cards. `group`: 0 none, 1 by
// source material, 2 by kind; `source` a material's library path.
std::vector<std::string> cards_list_args(const std::string& library, const std::string& search, uint8_t group,
                                         bool by_title, uint64_t page,
                                         const std::optional<std::string>& source,
                                         const std::optional<std::string>& kind);

// What switching a topic to its newly built version did with the version
// it replaced.
struct SwitchOutcome {
  enum class Fate : uint8_t { Kept, Gone, Trashed };
  std::string path;  // the topic's folder after the switch
  Fate fate = Fate::Gone;
  // Kept: where the old version stays; Trashed: its name in the recycle
  // bin, when the answer gives one.
  std::optional<std::string> where;
};
// From the result lines (JSON texts) of `kb switch-topic --json`; the last
// one counts.
Result<SwitchOutcome> topic_switch_read(const std::vector<std::string>& results);
// The user's words for a switch that went through.
std::string topic_switch_notice(const SwitchOutcome& o);

// The slug of the hot-word table in use, from the answer of `varo config
// transcribe-hotwords --json`; none when there is none.
Result<std::optional<std::string>> hotword_table_slug(const std::string& answer);

Result<std::vector<std::string>> prefs_list_read(const CancelHandle& token);
Result<AccountStatus> auth_status_read(const CancelHandle& token);
Result<Topics> topics_list_read(const std::string& library, const std::string& search, bool by_title,
                                bool by_month, std::optional<uint64_t> page, const CancelHandle& token);
Result<OriginalMode> config_original_read(const CancelHandle& token);
Result<SwitchOutcome> topic_switch_call(const std::string& topic, const CancelHandle& token);

}  // namespace varo_desktop::cli
