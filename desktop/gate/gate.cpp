/*
 * Drives signing in and out and the choice about an earlier library as a phase that changes with
 * the answers of the varo program. Each action that needs the program starts one worker thread,
 * which runs the command and posts messages into its task's box without touching the phase. `poll`
 * takes the messages on the caller's side, and `apply` turns a final answer into the next phase.
 * At most one task exists at a time, and `drop_task` cancels and joins it before anything replaces
 * it.
 */
#include "desktop/gate/gate.h"

#include <nlohmann/json.hpp>

#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"

namespace varo_desktop::gate {

using json = nlohmann::json;
using cli::RunError;
using K = Phase::Kind;

namespace {

constexpr const char* kOwnerUnknown =
    "这台电脑上有以前登录时留下的库。varo 暂时认不出它属于哪个账号，所以先不登录，库原样保留。请在 varo-meta "
    "留言，我们帮你接回。";
constexpr const char* kVaultChanged =
    "这个库刚有改动，先没接回，它原样留在这台电脑上。你现在用的是新库；要接回旧库，请点「反馈问题」留言。";

// Three results: an error for an answer that breaks the contract, an empty optional when nothing
// is pending, and a filled `Legacy`. With `docs` 12 and `modified` null it returns 12 documents
// and leaves `modified` at its default.
cli::Result<std::optional<Legacy>> legacy_from(const json& j) {
  if (!j.is_object()) return RunError::shape("回答不是对象");
  auto p = j.find("pending");
  if (p == j.end() || p->is_null()) return std::optional<Legacy>{};
  if (!p->is_string() || p->get<std::string>() != "confirm_legacy_vault")
    return RunError::shape("认不出的 pending：" + p->dump());
  auto v = j.find("legacy_vault");
  if (v == j.end()) return cli::legacy_missing_error();
  // `contains` must come before the lookup, because `[]` on a const object requires the key to
  // exist. A negative or fractional count is refused, 0 is accepted.
  if (!v->is_object() || !v->contains("docs") || !(*v)["docs"].is_number_unsigned())
    return RunError::shape("legacy_vault 的 docs 不是份数");
  Legacy l;
  l.docs = (*v)["docs"].get<uint64_t>();
  if (auto m = v->find("modified"); m != v->end() && !m->is_null()) {
    if (!m->is_string()) return RunError::shape("legacy_vault 的 modified 不是文字");
    l.modified = m->get<std::string>();
  }
  return std::optional<Legacy>(l);
}

// The long text for standard error: the bridge's detail, and for an
// unreadable answer also what the reader found.
std::string long_text(const RunError& e) {
  std::string s = cli::run_error_detail(e);
  if ((e.kind == RunError::Kind::Shape || e.kind == RunError::Kind::Json) && !e.text.empty())
    s += "（" + e.text + "）";
  return s;
}

// Lets the caller add its own full stop without doubling it. The stop is several bytes long in
// UTF-8, so whole stops are compared and cut, not single characters.
std::string strip_stops(std::string s) {
  const std::string stop = "。";
  while (s.size() >= stop.size() && s.compare(s.size() - stop.size(), stop.size(), stop) == 0)
    s.erase(s.size() - stop.size());
  return s;
}

}  // namespace

cli::Result<std::optional<Legacy>> legacy_pending_read(const std::string& answer) {
  json j;
  try {
    j = json::parse(answer);
  } catch (const json::exception& e) {
    return cli::json_shape_error(cli::json_read_error(e.what()));
  }
  return legacy_from(j);
}

// A set `failure` takes precedence over the other fields, and `apply` looks at it first.
StatusOutcome status_outcome_read(const std::string& answer) {
  StatusOutcome out;
  json j;
  try {
    j = json::parse(answer);
  } catch (const json::exception& e) {
    // The reader's own words say where the answer broke off.
    out.failure = cli::json_shape_error(cli::json_read_error(e.what()));
    return out;
  }
  // Read before `logged_in`, so a malformed `pending` fails the whole answer even when nobody is
  // signed in.
  auto legacy = legacy_from(j);
  if (!legacy.ok()) {
    out.failure = legacy.error();
    return out;
  }
  auto li = j.find("logged_in");
  if (li == j.end() || !li->is_boolean()) {
    out.failure = RunError::shape("logged_in 缺了或不是 true/false");
    return out;
  }
  out.logged_in = li->get<bool>();
  if (auto r = j.find("reason"); r != j.end() && !r->is_null()) {
    if (!r->is_string()) {
      out.failure = RunError::shape("reason 不是文字");
      return out;
    }
    out.rejected = r->get<std::string>() == "rejected";
  }
  // Nobody is signed in: an earlier library is not offered.
  if (out.logged_in) out.legacy = legacy.value();
  return out;
}

// An unset `failure` means the sign-in succeeded. The unknown owner is decided first and wins even
// over a run that ended well; it carries no `error`.
LoginOutcome login_outcome_decide(bool owner_unknown, const cli::Result<std::vector<std::string>>& run) {
  LoginOutcome out;
  if (owner_unknown) {
    out.failure = LoginFailureKind::LegacyOwnerUnknown;
    return out;
  }
  if (!run.ok()) {
    const RunError& e = run.error();
    out.error = e;
    out.failure = e.kind == RunError::Kind::Timeout ? LoginFailureKind::TimedOut
                  : e.kind == RunError::Kind::Exit  ? LoginFailureKind::Exited
                                                    : LoginFailureKind::RunFailed;
    return out;
  }
  const auto& lines = run.value();
  if (lines.size() == 1) {
    // Parsed without exceptions: a broken line, or one whose `logged_in` is not the boolean true,
    // falls through to the contract error at the end.
    json j = json::parse(lines[0], nullptr, false);
    if (j.is_object() && j.contains("logged_in") && j["logged_in"] == true) {
      auto legacy = legacy_from(j);
      if (legacy.ok()) {
        out.legacy = legacy.value();
        return out;
      }
      out.failure = LoginFailureKind::RunFailed;
      out.error = legacy.error();
      return out;
    }
  }
  out.failure = LoginFailureKind::RunFailed;
  out.error = RunError::shape("登录结果行不合约定（" + std::to_string(lines.size()) + " 行）");
  return out;
}

// One type for all answers; `kind` says which of the other fields count. A Verification may arrive
// while the login still runs, the other kinds are a worker's last word.
struct Gate::Message {
  enum class Kind { Status, Verification, LoginEnded, SignOut, Legacy };
  Kind kind = Kind::Status;
  StatusOutcome status;
  Verification verification;
  LoginOutcome login;
  std::optional<RunError> failure;  // SignOut, Legacy
  LegacyAnswer legacy = LegacyAnswer::Accepted;
};

// Shared by the worker and the Gate. `mu` guards `box` and `closed`; the worker holds a plain
// pointer to this object, so it must be joined before the task is destroyed.
struct Gate::Task {
  cli::CancelHandle token = cli::new_token();
  std::mutex mu;
  std::deque<Message> box;
  bool closed = false;
  std::thread worker;
  void send(Message m) {
    std::lock_guard lk(mu);
    box.push_back(std::move(m));
  }
};

Gate::Gate(Hooks hooks) : hooks_(std::move(hooks)) {}

Gate::~Gate() { drop_task(); }

void Gate::say(const std::string& line) {
  if (hooks_.diagnostic) hooks_.diagnostic(line);
}

void Gate::drop_task() {
  if (!task_) return;
  // The child ends with its group; the worker then finishes at once.
  task_->token->cancel();
  if (task_->worker.joinable()) task_->worker.join();
  task_.reset();
}

// Callers make sure that no task exists: replacing one whose thread is still joinable would end
// the process. The phase is set here, before the worker runs, and the worker never writes it.
void Gate::start(Phase next, std::function<void(Task&)> work) {
  phase_ = std::move(next);
  task_ = std::make_unique<Task>();
  Task* t = task_.get();
  t->worker = std::thread([t, work = std::move(work)] {
    try {
      work(*t);
    } catch (const std::exception&) {
      // Nothing sent: `poll` reports the worker's end without an answer.
    }
    std::lock_guard lk(t->mu);
    // Set on both ways out, after any message has been sent, so a closed task with an empty box
    // means that no answer will come.
    t->closed = true;
  });
}

// Does nothing while another task runs. Otherwise the phase goes back to a default `Phase` until
// the answer is applied.
void Gate::check() {
  if (task_) return;
  // Copied so that the worker does not reach into the Gate's members from its own thread.
  auto locate = hooks_.locate;
  start(Phase{}, [locate](Task& t) {
    Message m;
    m.kind = Message::Kind::Status;
    auto program = locate();
    if (!program) {
      m.status.failure = RunError::simple(RunError::Kind::Missing);
    } else {
      auto r = cli::cli_answer_run(*program, {"auth", "status", "--json"}, 60, t.token);
      if (!r.ok())
        m.status.failure = r.error().error;
      else
        m.status = status_outcome_read(r.value().json);
    }
    t.send(std::move(m));
  });
}

// Works only from the signed-out phase, so a second click during a sign-in is ignored.
void Gate::sign_in() {
  if (task_ || phase_.kind != K::SignedOut) return;
  Phase next;
  next.kind = K::SigningIn;
  auto locate = hooks_.locate;
  start(std::move(next), [locate](Task& t) {
    Message end;
    end.kind = Message::Kind::LoginEnded;
    auto program = locate();
    if (!program) {
      end.login.failure = LoginFailureKind::RunFailed;
      end.login.error = RunError::simple(RunError::Kind::Missing);
      t.send(std::move(end));
      return;
    }
    // Written by the event callback and read once the run has returned, when the outcome is
    // decided.
    bool owner_unknown = false;
    cli::EventRun er;
    er.collection.on_event = [&](const std::string& type, const std::string& event) {
      json j = json::parse(event, nullptr, false);
      // `value` throws on anything but an object, so `is_object` is tested first. A missing key
      // yields null, which fails the string test, and the event is skipped.
      if (type == "verification" && j.is_object() && j.value("verification_uri", json()).is_string() &&
          j.value("user_code", json()).is_string()) {
        Message v;
        v.kind = Message::Kind::Verification;
        v.verification.verification_uri = j["verification_uri"].get<std::string>();
        v.verification.user_code = j["user_code"].get<std::string>();
        if (j.value("verification_uri_complete", json()).is_string())
          v.verification.verification_uri_complete = j["verification_uri_complete"].get<std::string>();
        t.send(std::move(v));
      }
      if (type == "warning" && j.is_object() && j.value("code", json()) == "legacy_owner_unknown")
        owner_unknown = true;
    };
    auto run = cli::cli_event_run(*program, {"auth", "login", "--json"}, 1800, t.token, er);
    end.login = login_outcome_decide(owner_unknown, run);
    t.send(std::move(end));
  });
}

// Waits for the worker to finish before showing the signed-out phase, so a new sign-in can start
// right away.
void Gate::cancel_sign_in() {
  drop_task();
  phase_ = Phase{};
  phase_.kind = K::SignedOut;
}

// Offered only after a failed check.
void Gate::sign_out() {
  if (task_ || phase_.kind != K::CheckFailed) return;
  Phase next;
  next.kind = K::SigningOut;
  auto locate = hooks_.locate;
  start(std::move(next), [locate](Task& t) {
    Message m;
    m.kind = Message::Kind::SignOut;
    auto program = locate();
    if (!program) {
      m.failure = RunError::simple(RunError::Kind::Missing);
    } else {
      // Any answer counts: only a failed run keeps the sign-in.
      auto r = cli::cli_answer_run(*program, {"auth", "logout", "--json"}, 60, t.token);
      if (!r.ok()) m.failure = r.error().error;
    }
    t.send(std::move(m));
  });
}

void Gate::legacy_choice(Choice c) {
  if (task_ || phase_.kind != K::LegacyChoice || c == Choice::None) return;
  // Starts from a copy of the current phase so that the details of the earlier library stay on
  // show while the answer is on its way; only the choice and the old error change.
  Phase next = phase_;
  next.choice = c;
  next.error.reset();
  auto locate = hooks_.locate;
  start(std::move(next), [locate, c](Task& t) {
    Message m;
    m.kind = Message::Kind::Legacy;
    auto program = locate();
    if (!program) {
      m.legacy = LegacyAnswer::Failed;
      m.failure = RunError::simple(RunError::Kind::Missing);
      t.send(std::move(m));
      return;
    }
    auto r = cli::cli_answer_run(
        *program, {"auth", "legacy-vault", c == Choice::Claim ? "claim" : "decline", "--json"}, 60, t.token);
    if (r.ok()) {
      json j = json::parse(r.value().json, nullptr, false);
      auto v = j.is_object() ? j.value("legacy_vault", json()) : json();
      if (v == "claimed" || v == "declined") {
        m.legacy = LegacyAnswer::Accepted;
      } else {
        m.legacy = LegacyAnswer::Failed;
        m.failure = RunError::shape("答旧库的结果行不合约定");
      }
    } else {
      // An exit with an error object may still be a definite answer. Two codes get their own
      // outcome; any other, or none, counts as a failure that can be tried again.
      std::string code;
      if (r.error().error_object) {
        json e = json::parse(*r.error().error_object, nullptr, false);
        if (e.is_object() && e.value("code", json()).is_string()) code = e["code"].get<std::string>();
      }
      if (code == "no_pending_legacy_vault") {
        m.legacy = LegacyAnswer::NothingPending;
      } else if (code == "legacy_vault_changed") {
        m.legacy = LegacyAnswer::VaultChanged;
      } else {
        m.legacy = LegacyAnswer::Failed;
        m.failure = r.error().error;
      }
    }
    t.send(std::move(m));
  });
}

void Gate::back_to_sign_in() {
  drop_task();
  phase_ = Phase{};
  phase_.kind = K::SignedOut;
}

// Lets the caller report a failure of its own; a running task is dropped first so that its answer
// cannot overwrite the message.
void Gate::check_failed(std::string message) {
  drop_task();
  phase_ = Phase{};
  phase_.kind = K::CheckFailed;
  phase_.message = std::move(message);
}

void Gate::open_library(std::vector<std::string> texts) {
  phase_ = Phase{};
  phase_.kind = K::LibraryOpen;
  phase_.library_texts = std::move(texts);
}

// To be called repeatedly by the owner of the phase. Returns true when it took up the first
// verification or handled the end of a task, and false when there was nothing to do.
bool Gate::poll() {
  if (!task_) return false;
  std::deque<Message> taken;
  bool closed;
  {
    // The messages and `closed` are read under one lock. Read separately, an answer sent in
    // between would be missed and the worker reported as ended without one.
    std::lock_guard lk(task_->mu);
    taken.swap(task_->box);
    closed = task_->closed;
  }
  bool changed = false;
  for (auto& m : taken) {
    if (m.kind == Message::Kind::Verification) {
      // Only the first verification counts, so the browser is opened once per sign-in. The address
      // that already holds the code is preferred when it was given.
      if (phase_.kind == K::SigningIn && !phase_.verification) {
        const Verification& v = m.verification;
        if (hooks_.open_url) hooks_.open_url(v.verification_uri_complete.value_or(v.verification_uri));
        phase_.verification = v;
        changed = true;
      }
      continue;
    }
    // A final answer ends the task before it is applied, because `apply` may call `check`, which
    // refuses to start while a task exists.
    drop_task();
    apply(std::move(m));
    return true;
  }
  if (closed) {
    // The worker ended without its answer.
    const bool login = phase_.kind == K::SigningIn;
    drop_task();
    Message m;
    // Outside a sign-in the loss is treated as a failed status check. Both error fields are
    // filled, and `kind` decides which one `apply` reads.
    m.kind = login ? Message::Kind::LoginEnded : Message::Kind::Status;
    RunError io = RunError::io_failure(cli::IoError{"后台登录线程意外结束；", 0});
    m.login.failure = LoginFailureKind::RunFailed;
    m.login.error = io;
    m.status.failure = io;
    apply(std::move(m));
    return true;
  }
  return changed;
}

// Expects the task to be gone already. Most branches build a fresh phase, so notices and errors of
// the previous one do not linger.
void Gate::apply(Message m) {
  switch (m.kind) {
    case Message::Kind::Status:
      if (m.status.failure) {
        say("确认登录状态失败：" + long_text(*m.status.failure));
        phase_ = Phase{};
        phase_.kind = K::CheckFailed;
        phase_.message = cli::run_error_message(*m.status.failure, 3);
      } else if (!m.status.logged_in) {
        phase_ = Phase{};
        phase_.kind = K::SignedOut;
        phase_.rejected = m.status.rejected;
      } else if (m.status.legacy) {
        phase_ = Phase{};
        phase_.kind = K::LegacyChoice;
        phase_.legacy = *m.status.legacy;
      } else {
        open_library({});
      }
      return;
    case Message::Kind::LoginEnded: {
      const LoginOutcome& o = m.login;
      if (!o.failure) {
        if (o.legacy) {
          phase_ = Phase{};
          phase_.kind = K::LegacyChoice;
          phase_.legacy = *o.legacy;
        } else {
          open_library({});
        }
        return;
      }
      Phase next;
      next.kind = K::SignedOut;
      if (*o.failure == LoginFailureKind::TimedOut) {
        next.notice = "等待授权超时，请重新登录。";
      } else if (*o.failure == LoginFailureKind::LegacyOwnerUnknown) {
        next.notice = kOwnerUnknown;
      } else {
        say("登录没有完成：" + long_text(o.error));
        // The "auth" code gets a short request to sign in again, other failures show the reason.
        if (cli::run_error_code(o.error) == std::optional<std::string>("auth"))
          next.notice = "登录没有完成，请重新登录。";
        else
          next.notice = "登录未完成：" + cli::run_error_message(o.error, 3);
      }
      phase_ = std::move(next);
      return;
    }
    case Message::Kind::SignOut:
      phase_ = Phase{};
      if (m.failure) {
        say("退出登录失败：" + long_text(*m.failure));
        phase_.kind = K::CheckFailed;
        phase_.message = cli::run_error_message(*m.failure, 3);
      } else {
        phase_.kind = K::SignedOut;
      }
      return;
    case Message::Kind::Legacy:
      // An answer is taken only while a choice is pending.
      if (phase_.kind != K::LegacyChoice || phase_.choice == Choice::None) return;
      if (m.legacy == LegacyAnswer::Accepted) {
        open_library({});
      } else if (m.legacy == LegacyAnswer::VaultChanged) {
        open_library({kVaultChanged});
      } else if (m.legacy == LegacyAnswer::NothingPending) {
        // The program knows of no pending library, so the view here is outdated and the status is
        // asked afresh.
        check();
      } else {
        // `legacy_choice` sets `failure` with every Failed answer, which is what this dereference
        // relies on.
        say("答旧库没做成：" + long_text(*m.failure));
        phase_.error =
            "这一步没做成：" + strip_stops(cli::run_error_message(*m.failure, 3)) + "。请再选一次。";
        // Back to no choice, while the phase stays the same, so that the user can choose again
        // below the error.
        phase_.choice = Choice::None;
      }
      return;
    case Message::Kind::Verification:
      return;
  }
}

}  // namespace varo_desktop::gate
