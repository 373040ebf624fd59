/*
 * Carries a make run through its ticket on disk. A launch picks a key, writes the ticket, calls
 * the runner and rewrites the ticket at the first "job" event; launch_settle then applies the
 * answer to the flow. The leftover functions turn a submitted ticket back into a record in
 * StoppedLeft, from which retrieve_start sets it running again. Late answers are recognised by the
 * flow's counter or by LeftoverState's generation, so callers must pass back the number they were
 * given.
 */
#include "desktop/shell/work/work.h"

#include <atomic>

#include "desktop/cli/run_error.h"

namespace varo_desktop::shell::work {

namespace fs = std::filesystem;
using make::MakeKind;
using make::MakeState;

namespace {

// The array is indexed by the enumerator's value, so its order must follow pending::MakeKind.
// kind_of_word reads the same words back.
const char* kind_word(pending::MakeKind k) {
  static const char* const words[] = {"cards", "topic", "update"};
  return words[static_cast<size_t>(k)];
}

std::optional<MakeKind> kind_of_word(const std::string& w) {
  if (w == "cards") return MakeKind::Cards;
  if (w == "topic") return MakeKind::Topic;
  if (w == "update") return MakeKind::UpdateTopic;
  return std::nullopt;
}

// The first test keeps the unsigned subtraction from wrapping when a ticket is stamped ahead of
// now; such a ticket counts as fresh. An age of 604799 passes and 604800 does not.
bool fresh(const pending::Pending& p, uint64_t now) { return p.at > now || now - p.at <= kTicketMaxAge; }

}  // namespace

pending::MakeKind ticket_kind(MakeKind k) {
  return k == MakeKind::Cards   ? pending::MakeKind::Cards
         : k == MakeKind::Topic ? pending::MakeKind::Topic
                                : pending::MakeKind::Update;
}

// Only the first member of each material goes into a ticket, so make_leftover_read has to fill the
// second with 0.
std::vector<std::string> ticket_docs(const make::MakeRecord& r) {
  std::vector<std::string> docs;
  for (const auto& m : r.materials) docs.push_back(m.first);
  return docs;
}

std::optional<pending::PendingTopic> ticket_topic(const make::MakeRecord& r) {
  if (!r.target) return std::nullopt;
  return pending::PendingTopic{r.target->topic, r.target->removals};
}

KeyChoice launch_key_choose(const LaunchRequest& r, uint64_t now) {
  if (r.retrieval) return {r.record.key, true};
  if (r.root && r.library) {
    const std::string word = kind_word(ticket_kind(r.record.kind));
    const auto docs = ticket_docs(r.record);
    const auto topic = ticket_topic(r.record);
    const pending::Pending* oldest = nullptr;
    const auto tickets = pending::pending_read(*r.root, *r.library);
    // oldest points into tickets, which must therefore stay alive and unchanged until the key is
    // copied out. On equal times the strict comparison keeps the ticket read first.
    for (const auto& p : tickets) {
      if (p.key.empty() || !fresh(p, now) || !pending::pending_same(p, word, docs, topic)) continue;
      if (!pending::pending_key_live(p.key, r.skip_keys, *r.root, *r.library, now)) continue;
      if (!oldest || p.at < oldest->at) oldest = &p;
    }
    // The ticket's flag travels with its key, so that make_launch_job does not rewrite a submitted
    // ticket as unsubmitted.
    if (oldest) return {oldest->key, oldest->submitted};
  }
  return {pending::desk_key_new(), false};
}

LaunchAnswer make_launch_job(const LaunchRequest& r, uint64_t now, const MakeRunner& run) {
  LaunchAnswer a;
  KeyChoice choice = launch_key_choose(r, now);
  a.key = choice.key;
  const auto kind = ticket_kind(r.record.kind);
  const auto docs = ticket_docs(r.record);
  const auto topic = ticket_topic(r.record);
  // This must precede run: should the process die during the run, the ticket still holds the key
  // to fetch with.
  if (!pending::make_pending_record(r.root, r.library, kind, docs, topic, a.key, choice.submitted, now)) {
    a.not_recorded = true;
    return a;
  }
  // Starts from the chosen ticket's flag, so a job already marked submitted is not written again.
  // The exchange lets only the first "job" event through.
  std::atomic<bool> submitted{choice.submitted};
  make::MakeRecord rec = r.record;
  rec.key = a.key;
  auto args = make::make_run_args(rec);
  if (r.retrieval) args.push_back("--fetch-only");
  // The callback holds references to locals of this function, so the runner must not keep it after
  // returning.
  a.lines = run(args, [&](const std::string& type) {
    // The cloud has the job: the ticket says so, once.
    if (type != "job" || submitted.exchange(true)) return;
    (void)pending::make_pending_record(r.root, r.library, kind, docs, topic, a.key, true, now);
  });
  a.submitted = submitted.load();
  return a;
}

// The runner holds its own copy of the token handle. Each call gathers the raw event lines and
// passes on the type of each one as it arrives.
MakeRunner make_runner(const cli::CancelHandle& token) {
  return
      [token](const std::vector<std::string>& args, const std::function<void(const std::string&)>& on_event) {
        cli::EventLines out;
        cli::EventRun run;
        run.collector = cli::Collector::Collect;
        run.collection.on_event = [&](const std::string& type, const std::string& event) {
          out.events.push_back(event);
          on_event(type);
        };
        auto r = cli::cli_run_events(args, 11400, token, run);
        if (!r.ok()) {
          out.failure = cli::run_error_message(r.error(), 2);
          // retryable keeps its default unless the error has a code and that code has a message.
          if (auto code = cli::run_error_code(r.error()))
            if (auto m = cli::cli_error_message(*code, 2)) out.retryable = m->retry;
        }
        return out;
      };
}

std::optional<pending::MakeForget> launch_settle(make::MakeFlow& f, uint64_t counter, const LaunchAnswer& a,
                                                 const LaunchRequest& r) {
  if (!f.make || f.make->counter != counter) return std::nullopt;
  // A run being stopped may still deliver its answer; in other states the record is left as it is.
  if (f.make->state != MakeState::Running && f.make->state != MakeState::Stopping) return std::nullopt;
  auto& m = *f.make;
  m.key = a.key;
  if (a.not_recorded) {
    m.state = r.retrieval ? MakeState::StoppedLeft : MakeState::Failed;
    m.message = kNotRecordedText;
    m.retryable = true;
    return std::nullopt;
  }
  // m refers to the record inside f, so the tests below see the state that make_settled leaves.
  make::make_settled(f, counter, a.lines.events, a.lines.failure, a.lines.retryable);
  if (m.state == MakeState::Failed && (a.submitted || r.retrieval)) {
    // The cloud has the job: it is fetched later rather than run again.
    m.state = MakeState::StoppedLeft;
    return std::nullopt;
  }
  if (m.state != MakeState::Finished || !r.root || !r.library) return std::nullopt;
  pending::MakeForget forget;
  forget.root = *r.root;
  forget.library = *r.library;
  forget.key = a.key;
  return forget;
}

std::optional<uint64_t> retrieve_start(make::MakeFlow& f, bool reading, bool local_only) {
  if (!f.make || f.make->state != MakeState::StoppedLeft || f.make->result || reading) return std::nullopt;
  if (local_only) {
    f.make->message = kLocalOnlyRetrieveText;
    return std::nullopt;
  }
  if (f.make->key.empty()) return std::nullopt;
  // The previous token is cancelled before it is replaced. Raising the counter, say from 7 to 8,
  // makes launch_settle ignore an answer that still carries 7.
  if (f.make->cancel) f.make->cancel->cancel();
  f.make->state = MakeState::Running;
  f.make->message.clear();
  f.make->counter = ++f.counter;
  f.make->cancel = cli::new_token();
  return f.counter;
}

std::optional<make::MakeRecord> make_leftover_read(const std::optional<fs::path>& root,
                                                   const std::optional<fs::path>& library, uint64_t now) {
  if (!root || !library) return std::nullopt;
  const auto tickets = pending::pending_read(*root, *library);
  const pending::Pending* newest = nullptr;
  for (const auto& p : tickets) {
    // A job the cloud never took has nothing to fetch.
    if (!p.submitted || p.key.empty() || !fresh(p, now) || !kind_of_word(p.make)) continue;
    if (!pending::pending_key_live(p.key, {}, *root, *library, now)) continue;
    // On equal times the later one in reading order wins, the reverse of launch_key_choose.
    if (!newest || p.at >= newest->at) newest = &p;
  }
  if (!newest) return std::nullopt;
  make::MakeRecord r;
  // The loop passed over words that kind_of_word does not know, so this has a value.
  r.kind = *kind_of_word(newest->make);
  for (const auto& d : newest->docs) r.materials.emplace_back(d, 0);
  if (newest->topic) r.target = make::MakeTarget{newest->topic->dir, newest->topic->remove};
  r.placement = 1;
  r.state = MakeState::StoppedLeft;
  r.run_started = true;
  r.key = newest->key;
  return r;
}

std::optional<uint64_t> leftover_begin(LeftoverState& s, bool make_exists) {
  // Raised even when a make exists, so that a read begun at an earlier load can no longer settle.
  ++s.generation;
  s.slow = false;
  s.reading = !make_exists;
  if (make_exists) return std::nullopt;
  return s.generation;
}

bool leftover_settle(LeftoverState& s, make::MakeFlow& f, uint64_t generation,
                     std::optional<make::MakeRecord> answer, bool cards_page) {
  if (generation != s.generation) return false;
  s.reading = false;
  s.slow = false;
  // A make that appeared while the read was out is kept and the answer is dropped.
  if (!f.make && answer) {
    answer->counter = ++f.counter;
    f.make = std::move(*answer);
  }
  // This looks at whichever make is now present. A message, such as an earlier failure, holds back
  // the automatic start.
  return cards_page && f.make && f.make->state == MakeState::StoppedLeft && !f.make->result &&
         f.make->message.empty();
}

bool leftover_slow(LeftoverState& s, uint64_t generation) {
  if (generation != s.generation || !s.reading) return false;
  s.slow = true;
  return true;
}

std::optional<std::string> leftover_give_up(LeftoverState& s, uint64_t generation) {
  if (generation != s.generation || !s.reading) return std::nullopt;
  // Because the generation moves on, leftover_settle and leftover_slow also refuse the old number.
  ++s.generation;  // the late answer is dropped
  s.reading = false;
  s.slow = false;
  return "上次没收完尾的那一单读了太久没回来，这次先不摆「取回」";
}

}  // namespace varo_desktop::shell::work
