// The page loads of the Shell: the command line each load runs, its time
// limit, and the page view built from the answer (the JSON the window's
// pages bind to). A load reads its answer with the records' strict readers,
// so an answer of the wrong shape fails the load instead of showing wrong
// rows.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/shell/shell.h"
#include "desktop/shell/view/library.h"

namespace varo_desktop::shell {

// What a load needs from the Shell, copied on the window thread.
struct LoadRequest {
  std::string library;
  uint32_t page_no = 1;
  std::string query;   // the search text
  std::string filter;  // the list's filter text
  uint8_t scope = 3;   // the search scope (0 materials, 1 cards, 2 topics, 3 all)
  std::string topic;   // the Topic page's folder
  std::string doc;     // the Document page's file
  std::optional<std::pair<std::string, std::string>> card_kind;  // key and label
  // The Materials list: its whole filter, sort and grouping.
  view::MaterialsFilter materials;
  uint8_t sort = 0, group = 0;
  uint8_t cards_sort = 0, cards_group = 0;
  std::optional<std::pair<std::string, std::string>> cards_source;
  uint8_t topics_sort = 0, topics_group = 0;
};
// The Materials filter the Shell holds.
view::MaterialsFilter materials_filter_of(const Shell& s);
LoadRequest load_request(const Shell& s, Load l, const std::string& library);

// Whether the load needs a known library to run at all.
bool load_needs_library(Load l);
std::vector<std::string> load_args(Load l, const LoadRequest& r);
uint64_t load_limit_secs(Load l);

// The view of a load's answer (JSON text); throws records::ReadError when
// the answer does not have the shape its reader expects.
std::string load_view(Load l, const std::string& answer, const LoadRequest& r = {});

// The Document page's view of a Markdown file: its title (the first
// heading past any front matter, else the file's name) and its path.
std::string document_view(const std::string& path, const std::string& text);

// Runs the load through the bridge and builds its view. A failure is the
// bridge's user message.
// `program` none: the varo beside the desktop.
cli::Result<std::string> load_run(Load l, const LoadRequest& r, const cli::CancelHandle& token,
                                  const std::optional<std::filesystem::path>& program = std::nullopt);
// Changes the library's processing policy and reads it back as the Policy
// load's view; a policy read back other than the one asked fails.
std::vector<std::string> policy_set_args(const std::string& library, bool local_only);
cli::Result<std::string> policy_set_run(const std::string& library, bool local_only,
                                        const cli::CancelHandle& token,
                                        const std::optional<std::filesystem::path>& program = std::nullopt);

// The page a list's answer settled on (the program keeps a page past the
// end in range): its "page", 0 and a missing one read as 1.
uint32_t settled_page_no(const std::string& view);

// The text a page shows for a failed load.
std::string load_failure_text(const cli::RunError& e);

// A search hit's preview without its markup.
std::string preview_text(const std::string& html);

// Who started a page load. The index sync's page reloads (and the index's
// own re-checks) keep what the page shows until their answer is in, and
// ask for no index run when they settle: a list load and an index run
// would otherwise start each other without end.
enum class LoadOrigin : uint8_t { Page, Index };
struct IndexStarted {
  std::array<uint64_t, kLoadCount> generation{};  // of the latest load the index started, per load
};
void load_origin_note(IndexStarted& marks, Load l, uint64_t generation, LoadOrigin origin);
// The settle of a Home or Materials load asks the index sync for a run,
// unless the index started that load.
bool load_settle_asks_index(const IndexStarted& marks, Load l, uint64_t generation);
// Whether a reload leaves the loaded answer on screen until the new one
// is in.
bool load_keeps_shown(Load l, LoadOrigin origin);
// Loads asked again while one runs are not started twice: the capability
// list and the account.
bool load_once_at_a_time(Load l);

// What a page shows while its main load is in flight.
const char* page_loading_text(Page p);

}  // namespace varo_desktop::shell
