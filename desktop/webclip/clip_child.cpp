/*
 * Runs the web-clip child on a worker thread and turns its events and exit into records the owner
 * can read. While the child runs, event lines update the atomic counters in ClipShared, and a
 * handed-over list page is read from its file. When it ends, the outcome and the token's state are
 * reduced to one status, which goes into the completion slot before `done` is set. The JSON files
 * pass through a size cap and a strict parse first.
 */
#include "desktop/webclip/clip_child.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <unordered_set>

#include "desktop/cli/live.h"

namespace fs = std::filesystem;

namespace varo_desktop::webclip {

namespace {

using json = nlohmann::json;

// Parses strictly: one value and only white space after it. Duplicate keys
// are refused by walking the object with the SAX parser's key callback.
struct KeyCheck : json::json_sax_t {
  // Counts open objects and arrays together, so a depth of 1 inside key() means the key belongs to
  // the outermost object.
  int depth = 0;
  std::vector<std::string> seen;
  bool dup = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    ++depth;
    return true;
  }
  // Compares keys of the outermost object: {"port":1,"port":2} sets `dup`, while a repeat inside a
  // nested object, at depth 2 or more, does not. The walk goes on after a repeat, and the caller
  // looks at `dup` at the end.
  bool key(string_t& k) override {
    if (depth == 1) {
      for (const auto& s : seen)
        if (s == k) dup = true;
      seen.push_back(k);
    }
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth;
    return true;
  }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception&) override { return false; }
};

// Two passes, because the value built by json::parse no longer shows that a key came twice. The
// first pass finds repeats and bad syntax, the second builds the value without throwing.
std::optional<json> parse_strict(const std::string& bytes) {
  KeyCheck check;
  if (!json::sax_parse(bytes, &check) || check.dup) return std::nullopt;
  auto j = json::parse(bytes, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<std::string> read_capped(const std::filesystem::path& file, size_t cap) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  // One byte more than the cap, so the caller can tell a full file from an overlong one: with a
  // cap of 65536, a result of 65537 bytes means too long, and the rest is never read.
  bytes.resize(cap + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the fail and end bits, which is the normal case here; only
  // `bad` is a real read error. gcount then gives the true length.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

// Takes the port from an object's `port` or from the first element of an array. A negative number,
// a fraction or a string gives none. The range is tested before the cast, which would otherwise
// turn 65536 into 0.
std::optional<uint16_t> service_json_port(const std::string& bytes) {
  auto j = parse_strict(bytes);
  if (!j) return std::nullopt;
  const json* port = nullptr;
  if (j->is_object()) {
    auto it = j->find("port");
    if (it != j->end()) port = &*it;
  } else if (j->is_array() && !j->empty()) {
    port = &(*j)[0];
  }
  if (!port || !port->is_number_unsigned() || port->get<uint64_t>() > 65535) return std::nullopt;
  return static_cast<uint16_t>(port->get<uint64_t>());
}

std::optional<ListPageRequest> list_page_read(const std::filesystem::path& file) {
  auto bytes = read_capped(file, kListPageMaxBytes);
  if (!bytes || bytes->size() > kListPageMaxBytes) return std::nullopt;
  auto j = parse_strict(*bytes);
  if (!j) return std::nullopt;
  // Two shapes are accepted: an object with `url` and `at`, where other keys are ignored, or an
  // array of exactly these two in that order.
  const json *url = nullptr, *at = nullptr;
  if (j->is_object()) {
    auto u = j->find("url"), a = j->find("at");
    if (u == j->end() || a == j->end()) return std::nullopt;
    url = &*u;
    at = &*a;
  } else if (j->is_array() && j->size() == 2) {
    url = &(*j)[0];
    at = &(*j)[1];
  } else {
    return std::nullopt;
  }
  if (!url->is_string() || !at->is_number_unsigned()) return std::nullopt;
  // A URL of nothing but white space trims to empty and counts as no page.
  std::string u = trim(url->get<std::string>());
  if (u.empty()) return std::nullopt;
  return ListPageRequest{std::move(u), at->get<uint64_t>()};
}

std::optional<ClipServiceStatus> CompletionSlot::wait() {
  std::unique_lock lk(mu);
  // The predicate covers a run that finished before the wait began, as well as spurious wakeups.
  cv.wait(lk, [&] { return finished; });
  return status;
}

namespace {

// Weighs how the run ended against what was asked of it. Exit codes 20 and 21 keep their meaning
// even after a stop or cancel; other ends after such a request are Stopped. Without a request,
// even exit 0 is Failed, since the service should not end by itself.
ClipServiceStatus decide(const cli::Result<std::vector<std::string>>& outcome, uint8_t token) {
  using K = cli::RunError::Kind;
  using S = ClipServiceStatus::Kind;
  // Empty unless the child ended with an exit code that counts as an error, so the comparisons
  // with 20 and 21 below are false for other outcomes.
  auto exit_code = [&]() -> std::optional<int32_t> {
    if (outcome.ok() || outcome.error().kind != K::Exit) return std::nullopt;
    return outcome.error().code;
  }();
  if (token == cli::CancelToken::Stop) {
    if (exit_code == 20) return {S::PortTaken, {}};
    if (exit_code == 21) return {S::AlreadyServing, {}};
    return {S::Stopped, {}};
  }
  if (outcome.ok()) {
    if (token == cli::CancelToken::Cancel) return {S::Stopped, {}};
    return {S::Failed, "收藏服务自己退出了（退出码 0）"};
  }
  K k = outcome.error().kind;
  if (k == K::Cancelled || k == K::NotStarted || k == K::ShuttingDown) return {S::Stopped, {}};
  if (exit_code == 20) return {S::PortTaken, {}};
  if (exit_code == 21) return {S::AlreadyServing, {}};
  if (token == cli::CancelToken::Cancel) return {S::Stopped, {}};
  return {S::Failed, cli::run_error_detail(outcome.error())};
}

}  // namespace

void clip_serve_run(std::shared_ptr<ClipShared> shared, uint16_t port, std::optional<fs::path> program,
                    std::vector<std::string> args) {
  std::optional<ClipServiceStatus> status;
  try {
    if (!program) program = cli::cli_locate();
    if (!program) {
      status = ClipServiceStatus{ClipServiceStatus::Kind::Failed,
                                 cli::run_error_detail(cli::RunError::simple(cli::RunError::Kind::Missing))};
    } else {
      if (args.empty()) args = {"clip", "serve", "--port", std::to_string(port)};
      // Ids of saves that have begun and not ended. As a set it counts a repeated begin once and
      // ignores an end without a begin.
      std::unordered_set<std::string> requests;
      ClipLive& live = shared->live;
      cli::EventRun run;
      run.collection.on_event = [&](const std::string& type, const std::string& text) {
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (type == "ready") {
          auto p = j.find("port");
          if (p != j.end() && p->is_number_unsigned() && p->get<uint64_t>() <= 65535)
            live.port = static_cast<uint32_t>(p->get<uint64_t>());
          live.saves = requests.size();
        } else if (type == "save_begin" || type == "save_end") {
          auto s = j.find("saving");
          // A total sent by the child wins over our own count, and a negative one becomes 0. The
          // ids are dropped so that a later event without a total does not mix old ids into its
          // count.
          if (s != j.end() && s->is_number()) {
            live.saves = static_cast<uint64_t>(std::max(0.0, s->get<double>()));
            requests.clear();
          } else {
            auto id = j.find("request_id");
            if (id != j.end() && id->is_string()) {
              if (type == "save_begin")
                requests.insert(id->get<std::string>());
              else
                requests.erase(id->get<std::string>());
            }
            live.saves = requests.size();
          }
        } else if (type == "list_page") {
          if (shared->clip_dir) {
            // The file is read before the lock is taken, so the owner's thread never waits on the
            // disk.
            auto got = list_page_read(*shared->clip_dir / "list_page.json");
            std::lock_guard lk(shared->mu);
            shared->list_page = std::move(got);
          }
          // Raised after the page is stored: an owner that sees the new count finds that page or a
          // later one.
          ++live.list_pages;
        }
      };
      auto outcome = cli::cli_event_run(*program, args, std::nullopt, shared->token, run);
      // A child that ended in the middle of a save sends no save_end, so the count is cleared
      // here.
      live.saves = 0;
      status = decide(outcome, shared->token->state.load());
      if (status->kind == ClipServiceStatus::Kind::AlreadyServing && shared->clip_dir)
        if (auto bytes = read_capped(*shared->clip_dir / "service.json", 65536);
            bytes && bytes->size() <= 65536)
          shared->other_port = service_json_port(*bytes);
    }
  } catch (...) {
    status.reset();  // a fault: the slot finishes without a status
  }
  {
    std::lock_guard lk(shared->slot.mu);
    shared->slot.status = std::move(status);
    shared->slot.finished = true;
  }
  shared->slot.cv.notify_all();
  // Set last. An owner that sees `done` can read `other_port` without a lock, and its wait on the
  // slot returns at once.
  shared->done = true;
}

}  // namespace varo_desktop::webclip
