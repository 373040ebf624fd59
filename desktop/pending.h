// Retrieval tickets (取回凭据): the receipts of cloud runs whose results are
// fetched later, kept per library under the data root; the requests that
// read and change them; the one worker that runs those requests; and the
// leftover lists that carry unfinished requests over a quit.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace varo_desktop::pending {

struct TextPending {
  std::string task;
  bool charged = false;
  std::string recipe, input, name;
  bool later_steps = false;
  uint64_t at = 0;
  bool operator==(const TextPending&) const = default;
};

struct AiPending {
  std::string task;
  bool charged = false;
  std::string body;
  std::string kind;
  std::optional<std::string> lang;
  uint64_t at = 0;
  std::optional<std::string> output;
  bool operator==(const AiPending&) const = default;
};

struct PendingTopic {
  std::string dir;
  std::vector<std::string> remove;
};
struct Pending {
  std::string make;
  std::vector<std::string> docs;
  std::optional<PendingTopic> topic;
  std::string key;
  bool submitted = false;
  uint64_t at = 0;
  // Steps follow the cloud's part (the fetch writes the results into the
  // library); records written before the field existed count as true.
  bool later_steps = true;
};

// A processing ticket's `later_steps`: its boolean, true when it is
// missing or not a boolean.
bool later_steps_flag(const nlohmann::json& record);

struct Lib {
  std::filesystem::path root, library;
};
struct TextSave : Lib {
  std::vector<TextPending> new_tickets;
};
struct TextClear : Lib {
  std::string task;
};
struct TextRestore : Lib {
  uint64_t now = 0;
};
struct AiSave : Lib {
  AiPending p;
};
struct AiClear : Lib {
  std::string task;
};
struct AiRestore : Lib {
  uint64_t now = 0;
};
struct MakeForget : Lib {
  std::string key;
  bool dead = false;
};
struct Replay {
  std::filesystem::path dir;
};
using Op = std::variant<TextSave, TextClear, TextRestore, AiSave, AiClear, AiRestore, MakeForget, Replay>;

struct Done {
  std::optional<std::string> error;
};
using OpResult = std::variant<Done, std::vector<TextPending>, std::vector<AiPending>>;

// Strict readers of tickets (throw records::ReadError); the text readers
// refuse a field given twice in one object.
TextPending text_pending_read(const nlohmann::json& v);
AiPending ai_pending_read(const nlohmann::json& v);
std::vector<TextPending> text_pending_list_from_json(const std::string& text);
std::vector<AiPending> ai_pending_list_from_json(const std::string& text);
AiPending ai_pending_from_json(const std::string& text);

// The JSON form of requests (leftover lists).
std::string ops_to_json(const std::vector<Op>& ops);
// Throws on text that is not a list of requests.
std::vector<Op> ops_from_json(const std::string& text);
// Requests worth redoing after a quit: the saves, clears and forgets.
bool worth_redoing(const Op& op);
std::string ticket_op_label(const Op& op);

// The ticket files of a library.
std::filesystem::path ticket_file(const std::filesystem::path& root, const std::filesystem::path& library,
                                  const std::string& prefix);
std::filesystem::path tombstone_path(const std::filesystem::path& root, const std::filesystem::path& library,
                                     const std::string& key);
// Writes the key's tombstone (three tries); the error text, none on success.
std::optional<std::string> tombstone_write(const std::filesystem::path& root,
                                           const std::filesystem::path& library, const std::string& key);
std::optional<uint64_t> tombstone_time(const std::filesystem::path& file);
bool pending_key_live(const std::string& key, const std::vector<std::string>& skip,
                      const std::filesystem::path& root, const std::filesystem::path& library, uint64_t now);
// "desk-" and 30 hex digits; unique within and across processes.
std::string desk_key_new();
// Writes a processing ticket, replacing one of the same key at the end of
// the list: the submitted flag stays once set and the first recording time
// is kept.
std::optional<std::string> pending_record(const std::filesystem::path& root,
                                          const std::filesystem::path& library, const Pending& p);
std::vector<Pending> pending_read(const std::filesystem::path& root, const std::filesystem::path& library);
enum class MakeKind : uint8_t { Cards, Topic, Update };
// Records the ticket of a processing run; true when written or nothing had
// to be done (no data root or library), false (with a diagnostic line) when
// the file could not be read or written.
bool make_pending_record(const std::optional<std::filesystem::path>& root,
                         const std::optional<std::filesystem::path>& library, MakeKind kind,
                         const std::vector<std::string>& docs, const std::optional<PendingTopic>& topic,
                         const std::string& key, bool submitted, uint64_t now);

// A processing ticket of the same job: same make, the same documents as
// paths, and the same topic.
bool pending_same(const Pending& p, const std::string& make, const std::vector<std::string>& docs,
                  const std::optional<PendingTopic>& topic);

// After files moved: ticket paths under an old path follow to the new one.
// The number of rewritten paths, or the error text.
using Move = std::pair<std::filesystem::path, std::filesystem::path>;
std::variant<size_t, std::string> pending_paths_follow_moves(const std::filesystem::path& root,
                                                             const std::filesystem::path& library,
                                                             const std::vector<Move>& moves);
std::variant<size_t, std::string> ai_paths_follow_moves(const std::filesystem::path& root,
                                                        const std::filesystem::path& library,
                                                        const std::vector<Move>& moves);
// The first move whose old path is a component-wise prefix of `p`.
std::optional<std::filesystem::path> path_follow_moves(const std::filesystem::path& p,
                                                       const std::vector<Move>& moves);

// Runs one request on the calling thread.
OpResult ticket_op_run(const Op& op);

// The process-wide queue and its worker thread "varo-pending".
class TicketQueue {
 public:
  struct Reply {
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    std::optional<OpResult> result;  // none: the request failed inside the worker
    // Waits for the answer; none when it failed or did not come in time.
    std::optional<OpResult> wait_for(std::chrono::milliseconds limit);
  };
  using ReplyHandle = std::shared_ptr<Reply>;

  static TicketQueue& instance();
  // Queues the request, or hands it back when the worker is gone or stuck.
  std::variant<ReplyHandle, Op> call(Op op);
  // At quit: waits up to `limit` for the queue to empty, then copies the
  // in-flight request and the waiting ones (they stay queued).
  std::vector<Op> drain_copy(std::chrono::milliseconds limit);
  // Ends the worker after its current request and joins it; later calls
  // are handed back. Called at quit, after the drain; the destructor too.
  void stop();
  // Tests: how long a request may run before the queue counts as stuck,
  // and the monotonic clock that measures it.
  void set_stuck_threshold(std::chrono::milliseconds t) { stuck_ = t; }
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
  void set_steady_clock(SteadyNow now);

  using Runner = std::function<OpResult(const Op&)>;
  explicit TicketQueue(Runner runner = ticket_op_run);
  ~TicketQueue();

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<Op, ReplyHandle>> waiting_;
  std::optional<std::pair<Op, std::chrono::steady_clock::time_point>> in_flight_;
  bool alive_ = false;
  bool stopping_ = false;
  uint64_t changes_ = 0;
  std::chrono::milliseconds stuck_{10000};
  SteadyNow steady_now_ = [] { return std::chrono::steady_clock::now(); };
  Runner runner_;
  std::thread worker_;
};

// "…/varo-pending-left" in the system temporary folder.
std::filesystem::path leftover_dir();
// Writes the requests worth redoing as a leftover list; prints the quit
// lines. Returns the list's path when one was written.
std::optional<std::filesystem::path> leftover_save(const std::filesystem::path& dir,
                                                   const std::vector<Op>& ops);

}  // namespace varo_desktop::pending
