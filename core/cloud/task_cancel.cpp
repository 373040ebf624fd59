/*
 * Asks the cloud to stop tasks and turns whatever comes back, or fails to, into receipts. A single
 * request is sent and its reply read leniently in shape but strictly in type; the "within"
 * functions put a time limit around that, and the stop functions collect work from the in-flight
 * registry and run one such cancel per item on its own thread. Problems travel as Failed outcomes
 * with a message, not as exceptions. Time is handed down as a deadline on the steady clock, so
 * waiting in one step shortens what the next one gets.
 */
#include "core/cloud/task_cancel.h"

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/cloud/cloud_stop.h"
#include "core/work/inflight.h"

namespace varo {
using nlohmann::json;
using namespace std::chrono;

namespace {

// Upper bound for one request. It is also compared with the caller's remaining time in
// cut_short_by_caller, to tell which of the two limits ended a request.
constexpr milliseconds kPerRequest = seconds(10);

// Thrown by the field readers on a value of the wrong type or shape, and caught in read_reply,
// which then drops the reply as a whole instead of using half of it.
struct Bad {};

// Parses JSON refusing a member given twice in one object.
std::optional<json> parse_strict(const std::string& body) {
  // One set of member names per object that is currently open, innermost last. The same name in
  // two different objects is therefore fine, while {"a":1,"a":2} is refused.
  std::vector<std::set<std::string>> seen;
  bool dup = false;
  json::parser_callback_t cb = [&](int, json::parse_event_t ev, json& parsed) {
    if (ev == json::parse_event_t::object_start) seen.emplace_back();
    if (ev == json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
    if (ev == json::parse_event_t::key && !seen.empty() &&
        !seen.back().insert(parsed.get<std::string>()).second)
      dup = true;
    // Returning true keeps every value; duplicates are just noted here and judged after the parse,
    // since json::parse itself would accept them.
    return true;
  };
  try {
    json j = json::parse(body, cb);
    if (dup) return std::nullopt;
    return j;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// Member `i` of an object or array record; null and absent give nullptr.
const json* field(const json& rec, const char* key, size_t i, bool may_be_missing = false) {
  // The service's records may come as objects, looked up by `key`, or as arrays, looked up by
  // position `i`. A short array is a malformed record here, whereas a member missing from an
  // object is simply absent.
  if (rec.is_object()) {
    auto it = rec.find(key);
    return it == rec.end() || it->is_null() ? nullptr : &*it;
  }
  if (rec.is_array()) {
    if (i >= rec.size()) {
      if (may_be_missing) return nullptr;
      throw Bad{};
    }
    return rec[i].is_null() ? nullptr : &rec[i];
  }
  throw Bad{};
}

std::optional<std::string> text_field(const json& rec, const char* key, size_t i) {
  const json* v = field(rec, key, i);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw Bad{};
  return v->get<std::string>();
}

// The parts of a reply that decide the outcome, whichever encoding it came in. A default Reply
// stands for "nothing readable" and leaves the decision to the HTTP status.
struct Reply {
  std::optional<std::string> data_id, data_status;
  bool has_data = false;
  std::optional<Refunded> refunded;
  std::optional<std::string> error_code, error_message;
  bool has_error = false;
  std::optional<std::string> lookup;
  bool tombstoned = false;
};

// Amounts that are missing count as 0, so [1,2] means 1 page, 2 minutes and no characters or
// points. An amount that is present must be an unsigned integer: -1, 1.5 or null throws Bad and
// with it discards the whole reply, cancelled status included.
Refunded read_refunded(const json& v) {
  if (!v.is_object() && !v.is_array()) throw Bad{};
  auto num = [&](const char* k, size_t i) -> uint64_t {
    if (v.is_object()) {
      auto it = v.find(k);
      if (it == v.end()) return 0;
      if (!it->is_number_unsigned()) throw Bad{};
      return it->get<uint64_t>();
    }
    if (i >= v.size()) return 0;
    if (!v[i].is_number_unsigned()) throw Bad{};
    return v[i].get<uint64_t>();
  };
  return {num("pdfPages", 0), num("audioMinutes", 1), num("generateChars", 2), num("points", 3)};
}

// `offset` is where the shared part starts in an array reply: data, refunded and error sit at 0,
// 1, 2 in an answer by id, and at 2, 3, 4 in an answer by key, after lookup and tombstoned. For
// object replies it has no effect.
void read_common(const json& rec, size_t offset, Reply& r) {
  if (const json* d = field(rec, "data", offset)) {
    if (!d->is_object() && !d->is_array()) throw Bad{};
    r.has_data = true;
    r.data_id = text_field(*d, "id", 0);
    r.data_status = text_field(*d, "status", 1);
  }
  if (const json* f = field(rec, "refunded", offset + 1)) r.refunded = read_refunded(*f);
  if (const json* e = field(rec, "error", offset + 2)) {
    if (!e->is_object() && !e->is_array()) throw Bad{};
    r.has_error = true;
    r.error_code = text_field(*e, "code", 0);
    r.error_message = text_field(*e, "message", 1);
  }
}

std::optional<Reply> read_reply(const std::string& body, bool by_key) {
  auto j = parse_strict(body);
  if (!j || (!j->is_object() && !j->is_array())) return std::nullopt;
  try {
    Reply r;
    if (by_key) {
      r.lookup = text_field(*j, "lookup", 0);
      if (j->is_object()) {
        // Unlike the members read through field(), an explicit null is not taken as absent here:
        // "tombstoned":null fails the boolean check and makes the reply unreadable.
        if (auto it = j->find("tombstoned"); it != j->end()) {
          if (!it->is_boolean()) throw Bad{};
          r.tombstoned = it->get<bool>();
        }
      } else if (j->size() > 1) {
        if (!(*j)[1].is_boolean()) throw Bad{};
        r.tombstoned = (*j)[1].get<bool>();
      }
      read_common(*j, 2, r);
    } else {
      read_common(*j, 0, r);
    }
    return r;
  } catch (const Bad&) {
    return std::nullopt;
  }
}

CancelOutcome failed(std::string m) { return {CancelOutcome::Kind::Failed, std::nullopt, std::move(m)}; }

// For a 2xx status the task's own state decides and the error part is ignored; for other statuses
// the error code decides, then the service's message, then a generic text with the status.
CancelOutcome reply_outcome(int status, const Reply& r) {
  if (status >= 200 && status < 300) {
    // "failed" counts as cancelled because that is the status the cancel by id itself asks for. A
    // refund that was not stated stays empty, which receipt_of later keeps apart from a refund of
    // zero.
    if (r.data_status == "failed" || r.data_status == "cancelled")
      return {CancelOutcome::Kind::Cancelled, r.refunded, ""};
    if (r.data_status == "completed") return {CancelOutcome::Kind::AlreadyDone, std::nullopt, ""};
    return failed("服务端回了看不懂的状态（HTTP " + http_status_text(status) + "）");
  }
  if (r.error_code == "TASK_HAS_OUTPUT") return {CancelOutcome::Kind::AlreadyDone, std::nullopt, ""};
  if (r.has_error && r.error_message) return failed(*r.error_message);
  return failed("服务端拒绝了取消（HTTP " + http_status_text(status) + "）");
}

// A request that did not get through because the caller's time (`allowed`,
// shorter than a request's own limit) ran out: a timeout, not a failure.
bool cut_short_by_caller(const CancelReply& r, milliseconds allowed, steady_clock::time_point deadline) {
  // Relies on the message prefix that both cancel functions use for undelivered requests, so the
  // texts must change together. Example: with 4 seconds left, a request that dies at the deadline
  // becomes a timeout; with 10 seconds or more allowed, its own limit applied and the failure text
  // is kept.
  return r.outcome.kind == CancelOutcome::Kind::Failed && allowed < kPerRequest &&
         steady_clock::now() >= deadline && r.outcome.message.rfind("取消请求没送到", 0) == 0;
}

}  // namespace

std::string http_status_text(int status) {
  // Built once on first use; the language makes that initialisation thread-safe, which matters
  // because parallel cancels may all format a status.
  static const std::map<int, const char*> phrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto it = phrases.find(status);
  return std::to_string(status) + " " + (it == phrases.end() ? "<unknown status code>" : it->second);
}

CloudHttpClient cancel_client_build(const std::string& base_url) {
  return cloud_http_client_builder(base_url).timeout(kPerRequest).build();
}

CancelReply cloud_task_cancel_by_id(const CloudHttpClient& client, const CancelByIdTarget& t,
                                    std::optional<milliseconds> timeout) {
  // Checked before anything is sent, because the request carries the API key in a header.
  if (!key_transport_allowed(t.base_url)) return {failed("取消请求没送到：云端地址不是 https"), false, ""};
  json body = {{"error", {{"code", "USER_STOPPED"}, {"message", "已在客户端停止"}}},
               {"status", "failed"},
               {"stopRound", t.stop_round}};
  HttpResult r =
      client.send("PATCH", t.base_url + "/v1/tasks/" + t.task_id,
                  {{"x-api-key", t.api_key}, {"Content-Type", "application/json"}}, body.dump(), timeout);
  if (!r.reply) return {failed("取消请求没送到：" + r.failure.text), false, ""};
  // An unreadable body becomes an empty Reply, so a 2xx ends as "status not understood" and any
  // other status as "cancel refused", both Failed.
  Reply rep = read_reply(r.reply->body, false).value_or(Reply{});
  return {reply_outcome(r.reply->status, rep), rep.error_code == "TASK_STATE_CHANGED", t.task_id};
}

CancelReply cloud_task_cancel(const CloudHttpClient& client, const CancelByKeyTarget& t,
                              std::optional<milliseconds> timeout) {
  if (!key_transport_allowed(t.base_url)) return {failed("取消请求没送到：云端地址不是 https"), false, ""};
  nlohmann::ordered_json body = {{"idempotencyKey", t.idempotency_key}, {"task_id", t.submitted_task_id}};
  HttpResult r =
      client.send("POST", t.base_url + "/v1/tasks/cancel-by-key",
                  {{"x-api-key", t.api_key}, {"Content-Type", "application/json"}}, body.dump(), timeout);
  if (!r.reply) return {failed("取消请求没送到：" + r.failure.text), false, ""};
  int status = r.reply->status;
  auto rep = read_reply(r.reply->body, true);
  CancelReply out;
  out.state_changed = rep && rep->error_code == "TASK_STATE_CHANGED";
  // The reply is trusted as an answer about this submission only if it says lookup "by_key";
  // without that, even a 200 is reported as refused further down.
  if (rep && rep->lookup == "by_key") {
    // A tombstone wins over any task data in the same reply. It yields Cancelled with an explicit
    // refund of all zeros and no task id.
    if (rep->tombstoned) {
      out.outcome = {CancelOutcome::Kind::Cancelled, Refunded{}, ""};
      return out;
    }
    out.outcome = reply_outcome(status, *rep);
    out.task_id = rep->data_id.value_or("");
    return out;
  }
  // A 404 that carries no lookup comes from a service without this endpoint, not from a search
  // that found nothing; the latter says "by_key" and was handled above.
  if (status == 404 && !(rep && rep->lookup)) {
    out.outcome = failed("服务端还不支持凭提交取消");
    return out;
  }
  out.outcome = failed("取消请求被拒（HTTP " + http_status_text(status) + "）");
  return out;
}

// `limit` covers both attempts together. With 12 seconds, a state-changed answer after 9 leaves
// the second attempt 3 seconds instead of the usual 10.
CloudCancelReceipt cloud_task_cancel_by_id_within(const CancelByIdTarget& target, milliseconds limit) {
  // The empty failure is a placeholder; each way out of the function overwrites it first.
  CloudCancelReceipt receipt{failed(""), target.refs, target.task_id, target.refs.flag, target.refs.maybe};
  const auto deadline = steady_clock::now() + limit;
  CloudHttpClient client = cancel_client_build(target.base_url);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left <= milliseconds(0)) {
      receipt.outcome = failed("等取消结果超时");
      return receipt;
    }
    CancelReply r = cloud_task_cancel_by_id(client, target, std::min(left, kPerRequest));
    if (cut_short_by_caller(r, left, deadline)) {
      receipt.outcome = failed("等取消结果超时");
      return receipt;
    }
    receipt.outcome = r.outcome;
    // Only TASK_STATE_CHANGED is worth asking again. If the second answer says the same, its
    // message stays as the outcome.
    if (!r.state_changed) break;
  }
  return receipt;
}

CloudCancelReceipt cloud_task_cancel_by_key_within(const std::optional<CancelByKeyTarget>& target,
                                                   const CancelRefs& refs, milliseconds limit) {
  CloudCancelReceipt receipt{failed(""), refs, "", refs.flag, std::nullopt};
  // No target means there was no idempotency key to cancel with, so no request can be made and the
  // receipt says that the cloud never answered.
  if (!target) {
    receipt.outcome = failed("提交后一直没收到云端回音");
    return receipt;
  }
  if (limit <= milliseconds(0)) {
    receipt.outcome = failed("等取消结果超时");
    return receipt;
  }
  const auto deadline = steady_clock::now() + limit;
  CloudHttpClient client = cancel_client_build(target->base_url);
  // One attempt only: a state-changed answer is not repeated here, unlike in the cancel by id.
  CancelReply r = cloud_task_cancel(client, *target, std::min(limit, kPerRequest));
  if (cut_short_by_caller(r, limit, deadline)) {
    receipt.outcome = failed("等取消结果超时");
    return receipt;
  }
  receipt.outcome = r.outcome;
  receipt.task_id = r.task_id;
  return receipt;
}

namespace {

// Runs every job at once on its own thread; results in the order of the list.
template <class R>
std::vector<R> all_at_once(const std::vector<std::function<R()>>& jobs) {
  // Sized before any thread starts, so each thread writes its own slot without a lock and nothing
  // is reallocated. R must be default-constructible, and jobs must not throw, since an exception
  // leaving a thread ends the process.
  std::vector<R> out(jobs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < jobs.size(); ++i) threads.emplace_back([&, i] { out[i] = jobs[i](); });
  // Joining before the return also keeps the references captured by the jobs valid for as long as
  // they run.
  for (auto& t : threads) t.join();
  return out;
}

CancelReceipt receipt_of(const CloudCancelReceipt& done, const std::string& input, CloudWorkKind kind) {
  CancelReceipt r;
  r.input = input;
  r.task_id = done.task_id;
  r.work = uint8_t(kind);
  r.refetchable = done.flag;
  const CancelOutcome& o = done.outcome;
  if (o.kind == CancelOutcome::Kind::Cancelled) {
    // 1 when the reply stated a refund, even one of all zeros; 0 when it said nothing about it.
    r.outcome = o.refunded ? 1 : 0;
    if (o.refunded) {
      r.refund_points = o.refunded->points;
      r.refund_pages = o.refunded->pdf_pages;
      r.refund_minutes = o.refunded->audio_minutes;
      r.refund_chars = o.refunded->generate_chars;
    }
  } else if (o.kind == CancelOutcome::Kind::AlreadyDone) {
    r.outcome = 2;
  } else {
    r.outcome = 3;
    r.error = o.message;
  }
  return r;
}

// An item whose own outcome this call does not know.
CancelReceipt unknown_item(const std::string& key, const char* text) {
  CancelReceipt r;
  r.outcome = 3;
  r.input = key;
  r.work = uint8_t(CloudWorkKind::Generate);
  r.error = text;
  return r;
}

void sort_by_input(std::vector<CancelReceipt>& receipts) {
  // Stable, so receipts with equal input keep the order in which they were collected.
  std::stable_sort(receipts.begin(), receipts.end(),
                   [](const CancelReceipt& a, const CancelReceipt& b) { return a.input < b.input; });
}

milliseconds left_until(steady_clock::time_point deadline) {
  // Clamped at zero; the "within" functions answer a zero limit with a timeout and send nothing.
  return std::max(milliseconds(0), duration_cast<milliseconds>(deadline - steady_clock::now()));
}

// Cancels what was taken from the registry, everything at once, each
// bounded by the deadline.
std::vector<CancelReceipt> cancel_taken(const CloudWorkTaken& taken, steady_clock::time_point deadline) {
  // The jobs hold references into `taken`, which must outlive them. It does, because all_at_once
  // joins its threads before this returns. Each job works out its remaining time when it starts,
  // not when it is queued.
  std::vector<std::function<CancelReceipt()>> jobs;
  for (const auto& t : taken.tasks)
    jobs.push_back([&t, deadline] {
      CancelByIdTarget target{t.base, t.api_key, t.task_id, t.stop_round, {}};
      target.refs.text = t.input;
      target.refs.flag = t.retrievable;
      return receipt_of(cloud_task_cancel_by_id_within(target, left_until(deadline)), t.input, t.kind);
    });
  for (const auto& s : taken.submissions)
    jobs.push_back([&s, deadline] {
      std::optional<CancelByKeyTarget> target;
      // A submission without an idempotency key keeps an empty target, so it still gets a receipt,
      // a Failed one, instead of vanishing from the report.
      if (!s.info.idempotency_key.empty())
        target = CancelByKeyTarget{s.info.base, s.info.api_key, s.info.idempotency_key, s.task_name};
      CancelRefs refs;
      refs.text = s.info.input;
      refs.flag = s.info.retrievable;
      return receipt_of(cloud_task_cancel_by_key_within(target, refs, left_until(deadline)), s.info.input,
                        s.info.kind);
    });
  return all_at_once(jobs);
}

}  // namespace

std::vector<CloudCancelReceipt> cloud_tasks_cancel_by_id(const std::vector<CancelByIdTarget>& targets,
                                                         milliseconds limit) {
  std::vector<std::function<CloudCancelReceipt()>> jobs;
  for (const auto& t : targets)
    jobs.push_back([&t, limit] { return cloud_task_cancel_by_id_within(t, limit); });
  return all_at_once(jobs);
}

std::vector<CancelReceipt> cloud_stop_cancel(milliseconds limit) {
  limit = std::max(limit, milliseconds(0));
  const auto start = steady_clock::now();
  // Must come before the waits and the take below, so that the registry is already marked as
  // stopping while they run.
  stop_registry_close();
  // Single-item cancels under way report their own items; give them time.
  std::vector<std::string> busy_keys = cloud_single_cancels_wait(start + limit / 2);
  // With a limit of 30 seconds, the wait above may use 15. If it does, 15 remain: up to 7.5 for
  // submissions to be answered, and the rest for the cancels. If nothing was busy, nearly all 30
  // remain to be split this way.
  const milliseconds remaining =
      std::max(milliseconds(0), limit - duration_cast<milliseconds>(steady_clock::now() - start));
  const auto now = steady_clock::now();
  const auto deadline = now + remaining;
  // A submission answered meanwhile is cancelled by its task id.
  cloud_submissions_wait(std::nullopt, now + remaining / 2);
  // Taken after the wait, so that a submission answered in time appears as a task with an id.
  std::vector<CancelReceipt> out = cancel_taken(cloud_work_take(std::nullopt), deadline);
  // Keys still busy after the wait get a receipt that admits the result is unknown, rather than
  // being left out.
  for (const auto& key : busy_keys)
    out.push_back(unknown_item(
        key, "这一份正在单件取消（jobs cancel），没等到结果：云端可能仍会跑完并扣额度，用 `varo tasks` 核"));
  sort_by_input(out);
  return out;
}

std::vector<CancelReceipt> cloud_stop_cancel_one(const std::string& key, milliseconds limit) {
  limit = std::max(limit, milliseconds(0));
  // The whole-run stop reports this item when it is already under way.
  if (stop_request_key(key))
    return {unknown_item(key, "整次运行正在停下，这一份的取消结果见那次运行的回执（jobs follow）")};
  const auto now = steady_clock::now();
  const auto deadline = now + limit;
  // At most half the limit goes to waiting for this key's submissions; the cancels share the same
  // deadline, so they get whatever the wait left over.
  cloud_submissions_wait(key, now + limit / 2);
  std::vector<CancelReceipt> out = cancel_taken(cloud_work_take(key), deadline);
  sort_by_input(out);
  return out;
}

}  // namespace varo
