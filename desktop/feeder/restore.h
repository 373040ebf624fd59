// Bringing the saved queue back at start: the list is read (and carried
// over after a library move) in the background, paths a library tidy moved
// since are followed, files that are gone are marked, and the result waits
// in a slot for the Feeder to take over.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/feeder/feeder.h"
#include "desktop/feeder/queue_list.h"

namespace varo_desktop::feeder {

struct RestoreValue {
  enum class State : uint8_t { NotReady, NoList, List };
  State state = State::NotReady;
  std::filesystem::path list;
  std::vector<QueueEntry> entries;
  LibraryPlace place;  // with the identity the restore learnt
};

// Filled once by the restore, taken by the Feeder.
struct RestoreSlot {
  std::mutex mu;
  std::condition_variable cv;
  RestoreValue value;
  void put(RestoreValue v);
};

// The library's tidy moves as `varo library tidy --moves` lists them.
using TidyMovesQuery =
    std::function<cli::Result<std::vector<PathMove>>(const std::filesystem::path& library)>;
cli::Result<std::vector<PathMove>> tidy_moves_query(const std::filesystem::path& program,
                                                    const std::filesystem::path& library,
                                                    const cli::CancelHandle& token);
// The identity of the signed-in library when it is this folder, from
// `varo config paths --json`; none when unknown.
std::optional<std::string> library_id_query(const std::filesystem::path& program,
                                            const std::filesystem::path& folder,
                                            const cli::CancelHandle& token);

// The saved items as live entries: what was in flight has stopped, a file
// that is gone has failed "not_found", paths a tidy moved are followed (one
// question at most, and only when a saved path inside the library is gone).
RestoreValue queue_restore(const std::filesystem::path& data_root, const LibraryPlace& place,
                           const TidyMovesQuery& tidy, const DiagSink& diag = stderr_sink());

}  // namespace varo_desktop::feeder
