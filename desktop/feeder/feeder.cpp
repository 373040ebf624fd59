#include "desktop/feeder/feeder.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>

#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "desktop/records/feeder_list.h"
#include "libs/platform/process.h"
#include "libs/textkit/sha256.h"
#include "libs/textkit/utf8.h"

namespace varo_desktop::feeder {

namespace fs = std::filesystem;
using nlohmann::json;
using Tag = EntryState::Tag;

EntryKind kind_from_word(std::string_view w) {
  if (w == "audio") return EntryKind::Audio;
  if (w == "image") return EntryKind::Image;
  if (w == "unsupported") return EntryKind::Unsupported;
  if (w == "markdown") return EntryKind::Markdown;
  if (w == "identifier") return EntryKind::Identifier;
  return EntryKind::Document;
}

namespace {

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  bool first = true;
  while (i <= p.size()) {
    size_t j = p.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    // A leading separator is a component of its own (the root).
    if (first && j == 0) out.push_back("/");
    if (!c.empty() && !(c == "." && !first)) out.push_back(c);
    if (!c.empty() || j == 0) first = false;
    i = j + 1;
  }
  return out;
}

bool utf8_valid(std::string_view s) { return textkit::utf8_valid(s, textkit::kUtf8WellFormed); }

std::string upper_ext(const std::string& path) {
  if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) return {};
  std::string ext = fs::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

std::string thousands(uint64_t n) {
  std::string s = std::to_string(n), out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && (s.size() - i) % 3 == 0) out += ',';
    out += s[i];
  }
  return out;
}

}  // namespace

bool path_equal(std::string_view a, std::string_view b) { return components(a) == components(b); }

QueueEntry entry_new(const std::string& path, EntryKind kind) {
  QueueEntry e;
  e.path = path;
  e.kind = kind;
  if (!utf8_valid(path)) {
    e.state.tag = Tag::Failed;
    e.state.reason = "bad_name";
  } else if (kind == EntryKind::Audio || kind == EntryKind::Image) {
    e.state.tag = Tag::AwaitingEngine;
  } else if (kind == EntryKind::Unsupported) {
    e.state.tag = Tag::Unsupported;
  }
  if (kind == EntryKind::Image) {
    auto ext = upper_ext(path);
    if (ext == "PNG" || ext == "JPG" || ext == "JPEG") e.thumb = path;
  }
  return e;
}

// ---- status texts ----

std::string length_text(uint64_t chars) {
  if (chars < 10000) return thousands(chars) + " 字";
  // Tenths of ten thousand, halves away from zero.
  uint64_t tenths = (chars + 500) / 1000;
  if (tenths % 10 == 0) return std::to_string(tenths / 10) + " 万字";
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " 万字";
}

namespace {

std::optional<std::string> warning_short(const Warning& w) {
  if (w.code == "low_text") return "文字很少，可能是扫描件";
  if (w.code == "segments_lost") return "有几段没转录出来";
  if (w.code == "diarize_failed") return "没分出说话人";
  if (w.code == "diarize_partial") return "有的时段没分出说话人";
  if (w.code == "missing_images" || w.code == "changed_on_disk" || w.code == "images_kept_remote")
    return w.message;
  if (w.code == "word_timestamps_coarse") return std::nullopt;
  return "部分内容未转换成功，点「打开」查看";
}

std::string warning_long(const Warning& w) {
  if (w.code == "low_text") return "文字很少，可能是扫描件，正文多半没取全";
  static const std::set<std::string> own{"segments_lost",         "diarize_failed",  "diarize_partial",
                                         "missing_images",        "changed_on_disk", "images_kept_remote",
                                         "word_timestamps_coarse"};
  if (own.count(w.code)) return w.message;
  return "部分内容未转换成功，点「打开」查看";
}

void add_unique(std::vector<std::string>& list, const std::string& s) {
  for (const auto& x : list)
    if (x == s) return;
  list.push_back(s);
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

std::string failure_text(const std::optional<std::string>& reason) {
  if (!reason) return "没转成";
  if (*reason == "bad_name") return "文件名含无法识别的字符，换个名字再拖进来";
  if (*reason == "library_unverified") return "还不知道资料库在哪，稍后再试";
  return *reason;
}

}  // namespace

EntryStatus entry_status(const QueueEntry& e) {
  EntryStatus s;
  const bool ident = e.kind == EntryKind::Identifier;
  switch (e.state.tag) {
    case Tag::Waiting:
      s.text = ident ? "等待加进库" : "等待转换";
      break;
    case Tag::Running:
      if (ident) {
        s.text = e.no_fetch ? "正在建条目…" : "正在查这一条的信息…";
      } else if (e.progress.unit != 255 && e.run_id && *e.run_id == e.progress.run) {
        static const char* units[] = {"份", "页", "段"};
        s.text = "正在转换（第 " + std::to_string(e.progress.done) + "/" + std::to_string(e.progress.total) +
                 " " + units[std::min<uint8_t>(e.progress.unit, 2)] + "）…";
      } else {
        s.text = "正在转换…";
      }
      break;
    case Tag::Done: {
      if (ident) {
        s.text = "已建条目，还没有正文";
        break;
      }
      const DoneInfo& d = e.state.done;
      std::vector<std::string> parts, details;
      if (!d.failed_pages.empty()) {
        parts.push_back(records::partial_pages_text(d.failed_pages));
        details.push_back(parts.back());
      }
      for (const auto& w : d.warnings) {
        if (auto t = warning_short(w)) add_unique(parts, *t);
        add_unique(details, warning_long(w));
      }
      if (!parts.empty()) {
        s.note = join(parts, "；");
        if (!d.warnings.empty()) s.detail = join(details, "\n");
      }
      std::vector<std::string> head;
      if (d.chars) head.push_back(length_text(*d.chars));
      if (d.pages) head.push_back(std::to_string(*d.pages) + " 页");
      s.text = join(head, " · ");
      break;
    }
    case Tag::NeedsOcr:
      s.text = "没取出文字，可以识别";
      break;
    case Tag::AwaitingEngine:
      s.text = e.kind == EntryKind::Audio ? "待转录" : "待识别";
      break;
    case Tag::AwaitingConsent:
      s.text = "等你同意使用须知后再转换";
      break;
    case Tag::Failed:
      s.note = failure_text(e.state.reason);
      break;
    case Tag::Stopping:
      s.text = "正在停止，取消云端任务…";
      break;
    case Tag::StopUnconfirmed:
      s.text = "还在云端转换";
      if (e.stop_failed) s.note = "没能停掉，稍后再点移除试一次。";
      break;
    case Tag::Stopped: {
      auto [text, note] = records::stopped_status(e.state.note.value_or(records::SavedNoteValue{}));
      s.text = text;
      s.note = note;
      break;
    }
    case Tag::Unsupported:
      s.text = "暂不支持这种文件";
      break;
  }
  return s;
}

// ---- intake ----

namespace {

constexpr size_t kClassifyChunk = 200;

void diag(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::string canonical_or_given(const std::string& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c.string();
}

}  // namespace

IntakeResult intake_classify(const std::vector<std::string>& inputs, const fs::path& program) {
  IntakeResult out;
  std::vector<std::string> files, folders, seen;
  for (const auto& in : inputs) {
    bool dup = false;
    for (const auto& s : seen)
      if (path_equal(s, in)) dup = true;
    if (dup) continue;
    seen.push_back(in);
    std::error_code ec;
    bool dir = in.rfind("http://", 0) != 0 && in.rfind("https://", 0) != 0 && fs::is_directory(in, ec);
    (dir ? folders : files).push_back(in);
  }
  auto token = cli::new_token();
  // Files: a chunk at a time; the first failure leaves the rest to the
  // conversion run.
  std::vector<EntryKind> kinds;
  for (size_t at = 0; at < files.size(); at += kClassifyChunk) {
    std::vector<std::string> args{"classify", "--json", "--"};
    size_t end = std::min(files.size(), at + kClassifyChunk);
    args.insert(args.end(), files.begin() + at, files.begin() + end);
    auto r = cli::cli_answer_run(program, args, 15, token);
    std::string error;
    if (!r.ok()) {
      error = cli::run_error_message(r.error().error, 0);
    } else {
      json a = json::parse(r.value().json, nullptr, false);
      if (!a.is_object() || !a.contains("inputs") || !a["inputs"].is_array()) {
        error = "classify 的回答读不懂";
      } else if (a["inputs"].size() != end - at) {
        error = "classify 问了 " + std::to_string(end - at) + " 份、答了 " +
                std::to_string(a["inputs"].size()) + " 份";
      } else {
        for (const auto& c : a["inputs"])
          kinds.push_back(c.is_object() && c.contains("kind") && c["kind"].is_string()
                              ? kind_from_word(c["kind"].get<std::string>())
                              : EntryKind::Document);
      }
    }
    if (!error.empty()) {
      diag("问不到文件类别，交给转换时判：" + error);
      break;
    }
  }
  std::vector<IntakeEntry> direct;
  for (size_t i = 0; i < files.size(); ++i)
    direct.push_back({files[i], i < kinds.size() ? kinds[i] : EntryKind::Document, std::nullopt});

  std::vector<IntakeEntry> found;
  if (!folders.empty()) {
    std::vector<std::string> args{"classify", "--json", "-r", "--"};
    args.insert(args.end(), folders.begin(), folders.end());
    auto r = cli::cli_answer_run(program, args, 120, token);
    if (!r.ok()) {
      out.folders.state = FolderOutcome::State::Failed;
      out.folders.error = cli::run_error_message(r.error().error, 0);
      diag("展开文件夹失败：" + out.folders.error);
    } else {
      json a = json::parse(r.value().json, nullptr, false);
      bool good = a.is_object() && a.contains("inputs") && a["inputs"].is_array();
      std::vector<IntakeEntry> listed;
      if (good)
        for (const auto& t : a["inputs"]) {
          if (!t.is_object() || !t.contains("input") || !t["input"].is_string() || !t.contains("kind") ||
              !t["kind"].is_string()) {
            good = false;
            break;
          }
          IntakeEntry e{t["input"].get<std::string>(), kind_from_word(t["kind"].get<std::string>()),
                        std::nullopt};
          if (t.contains("folder") && t["folder"].is_string()) e.folder = t["folder"].get<std::string>();
          listed.push_back(std::move(e));
        }
      if (!good) {
        out.folders.state = FolderOutcome::State::Failed;
        out.folders.error = "文件夹清单读不懂";
        diag("展开文件夹失败：" + out.folders.error);
      } else {
        out.folders.state = FolderOutcome::State::Done;
        auto num = [&](const char* k) -> std::optional<uint64_t> {
          if (a.contains(k) && a[k].is_number_unsigned()) return a[k].get<uint64_t>();
          return std::nullopt;
        };
        auto total = num("total"), limit = num("limit");
        if (total && limit)
          out.folders.truncated = {*total > listed.size() ? *total - listed.size() : 0, *limit};
        out.folders.unreadable_names = num("unreadable_names").value_or(0);
        out.folders.unreadable_dirs = num("unreadable_dirs").value_or(0);
        found = std::move(listed);
      }
    }
  }
  // A file dropped on its own and inside a dropped folder is kept once, as
  // the folder's entry.
  std::set<std::string> kept;
  for (auto* list : {&found, &direct})
    for (auto& e : *list)
      if (kept.insert(canonical_or_given(e.path)).second) out.classified.push_back(std::move(e));
  return out;
}

// ---- batches ----

std::optional<std::vector<std::string>> batch_args(const BatchJob& job) {
  if (!job.library || !utf8_valid(job.library->string())) return std::nullopt;
  std::vector<std::string> a;
  if (job.action < 2) {
    a = {"--expect-library", job.library->string(), "library", "add", "--progress", "ndjson"};
    if (job.action == 0) a.push_back("--no-fetch");
    if (job.into) a.push_back("--into=" + *job.into);
    // `library add` names the library folder before its inputs.
    a.insert(a.end(), {"--", job.library->string()});
    a.insert(a.end(), job.inputs.begin(), job.inputs.end());
    return a;
  }
  // Inputs stand first; one that looks like an option is made a path so it
  // can never be read as one.
  for (const auto& in : job.inputs) a.push_back(in.rfind('-', 0) == 0 ? "./" + in : in);
  a.insert(a.end(), {"--progress", "ndjson"});
  if (job.into) a.push_back("--into=" + *job.into);
  a.insert(a.end(), {"--expect-library", job.library->string()});
  return a;
}

// ---- the saved queue ----

std::string list_file_name(const fs::path& library) {
  std::error_code ec;
  auto canon = fs::canonical(library, ec);
  std::string text = ec ? library.string() : canon.string();
  return "path-" + textkit::sha256_hex(text).substr(0, 16) + ".json";
}

fs::path list_path(const fs::path& data_root, const fs::path& library) {
  return data_root / "desktop" / "feeder" / list_file_name(library);
}

namespace {

records::FeederEntryKind saved_kind(EntryKind k) {
  switch (k) {
    case EntryKind::Audio:
      return records::FeederEntryKind::Audio;
    case EntryKind::Image:
      return records::FeederEntryKind::Image;
    case EntryKind::Markdown:
      return records::FeederEntryKind::Markdown;
    case EntryKind::Identifier:
      return records::FeederEntryKind::Identifier;
    default:
      return records::FeederEntryKind::Document;
  }
}

EntryKind live_kind(records::FeederEntryKind k) {
  switch (k) {
    case records::FeederEntryKind::Audio:
      return EntryKind::Audio;
    case records::FeederEntryKind::Image:
      return EntryKind::Image;
    case records::FeederEntryKind::Markdown:
      return EntryKind::Markdown;
    case records::FeederEntryKind::Identifier:
      return EntryKind::Identifier;
    default:
      return EntryKind::Document;
  }
}

}  // namespace

std::vector<records::SavedEntry> saved_entries(const std::vector<QueueEntry>& entries) {
  using ST = records::SavedState::Tag;
  std::vector<records::SavedEntry> out;
  for (const auto& e : entries) {
    if (e.kind == EntryKind::Unsupported || !utf8_valid(e.path)) continue;
    records::SavedEntry s;
    s.path = e.path;
    s.kind = saved_kind(e.kind);
    switch (e.state.tag) {
      case Tag::Waiting:
      case Tag::Running:
      case Tag::StopUnconfirmed:
        s.state.tag = ST::InFlight;
        break;
      case Tag::Stopping:
        if (e.state.note) {
          s.state.tag = ST::Stopped;
          s.state.note = *e.state.note;
        } else {
          s.state.tag = ST::InFlight;
        }
        break;
      case Tag::Done:
        if (e.state.done.failed_pages.empty()) continue;
        s.state.tag = ST::Partial;
        s.state.output = e.state.done.output;
        s.state.chars = e.state.done.chars;
        s.state.pages = e.state.done.pages;
        s.state.failed_pages = e.state.done.failed_pages;
        break;
      case Tag::NeedsOcr:
        s.state.tag = ST::NeedsOcr;
        break;
      case Tag::AwaitingEngine:
        s.state.tag = ST::AwaitingPaid;
        break;
      case Tag::AwaitingConsent:
        s.state.tag = ST::AwaitingConsent;
        break;
      case Tag::Failed:
        s.state.tag = ST::Failed;
        s.state.reason = e.state.reason;
        break;
      case Tag::Stopped:
        s.state.tag = ST::Stopped;
        s.state.note = e.state.note.value_or(records::SavedNoteValue{});
        break;
      case Tag::Unsupported:
        continue;
    }
    if (e.paid <= 2) s.paid = static_cast<records::PaidWork>(e.paid);
    s.task_id = e.task_id;
    s.into = e.into;
    s.land_in = e.land_in;
    s.no_fetch = e.no_fetch;
    out.push_back(std::move(s));
  }
  return out;
}

QueueEntry restored_entry(const records::SavedEntry& s) {
  using ST = records::SavedState::Tag;
  QueueEntry e = entry_new(s.path.string(), live_kind(s.kind));
  e.paid = s.paid ? static_cast<uint8_t>(*s.paid) : 255;
  e.task_id = s.task_id;
  e.into = s.into;
  e.land_in = s.land_in;
  e.no_fetch = s.no_fetch;
  e.state = {};
  switch (s.state.tag) {
    case ST::InFlight:
      e.state.tag = Tag::Stopped;
      if (s.paid == records::PaidWork::Transcribe) {
        records::SavedNoteValue n;
        n.tag = records::SavedNoteValue::Tag::Interrupted;
        e.state.note = n;
      }
      break;
    case ST::NeedsOcr:
      e.state.tag = Tag::NeedsOcr;
      break;
    case ST::AwaitingPaid:
      e.state.tag = Tag::AwaitingEngine;
      break;
    case ST::AwaitingConsent:
      e.state.tag = Tag::AwaitingConsent;
      break;
    case ST::Failed:
      e.state.tag = Tag::Failed;
      e.state.reason = s.state.reason;
      break;
    case ST::Stopped:
      e.state.tag = Tag::Stopped;
      if (s.state.note.tag != records::SavedNoteValue::Tag::None) e.state.note = s.state.note;
      break;
    case ST::Partial:
      e.state.tag = Tag::Done;
      e.state.done.output = s.state.output.string();
      e.state.done.chars = s.state.chars;
      e.state.done.pages = s.state.pages;
      e.state.done.failed_pages = s.state.failed_pages;
      break;
  }
  return e;
}

void list_write(const fs::path& path, const fs::path& library,
                const std::vector<records::SavedEntry>& items) {
  static records::WrittenAtStamp stamps;
  static std::mutex stamp_mu;
  records::FeederList list;
  list.library = library;
  list.items = items;
  {
    std::lock_guard lk(stamp_mu);
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    list.written_at = stamps.next(now.count() > 0 ? static_cast<uint64_t>(now.count()) : 0);
  }
  std::string bytes = records::feeder_list_write(list);
  fs::create_directories(path.parent_path());
  fs::path tmp = path.parent_path() /
                 ("." + path.filename().string() + "." + std::to_string(platform::current_pid()) + ".tmp");
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.flush();
    if (!f) {
      std::error_code ec;
      fs::remove(tmp, ec);  // the old list stays; the failure is reported below
      throw std::runtime_error("写不进 " + tmp.string());
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignore;
    fs::remove(tmp, ignore);  // the old list stays; the rename's error is reported
    throw std::runtime_error(ec.message());
  }
}

// ---- the Feeder ----

Feeder::Feeder(fs::path data_root, std::optional<fs::path> program)
    : data_root_(std::move(data_root)), program_(std::move(program)) {}

Feeder::~Feeder() {
  for (auto& [id, t] : tokens_) t->cancel();
  join();
}

void Feeder::join() {
  std::vector<std::thread> ws;
  {
    std::lock_guard lk(workers_mu_);
    ws.swap(workers_);
  }
  for (auto& w : ws) w.join();
}

void Feeder::spawn(std::function<void()> work) {
  std::lock_guard lk(workers_mu_);
  workers_.emplace_back(std::move(work));
}

fs::path Feeder::program() const {
  if (program_) return *program_;
  return cli::cli_locate().value_or("varo");
}

void Feeder::send(Report r) {
  std::lock_guard lk(*mu_);
  inbox_->push_back(std::move(r));
}

const QueueEntry* Feeder::find(const std::string& path) const {
  for (const auto& e : entries_)
    if (path_equal(e.path, path)) return &e;
  return nullptr;
}

QueueEntry* Feeder::find_mut(std::string_view input) {
  for (auto& e : entries_)
    if (path_equal(e.path, input)) return &e;
  return nullptr;
}

bool Feeder::busy() const {
  if (!pending_.empty() || batch_running_) return true;
  for (const auto& e : entries_)
    if (e.state.tag == Tag::Waiting || e.state.tag == Tag::Running || e.state.tag == Tag::Stopping)
      return true;
  return false;
}

void Feeder::set_library(const fs::path& library) {
  if (library_) return;
  library_ = library;
  list_file_ = list_path(data_root_, library);
  std::ifstream f(*list_file_, std::ios::binary);
  if (f) {
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    try {
      auto list = records::feeder_list_read(bytes);
      for (const auto& s : list.items)
        if (!find(s.path.string())) entries_.push_back(restored_entry(s));
      last_saved_ = list.items;
    } catch (const std::exception& e) {
      // Never lose a list: it is set aside for a person to look at.
      auto now = std::chrono::system_clock::now().time_since_epoch().count();
      fs::path aside = list_file_->parent_path() /
                       (list_file_->stem().string() + ".unreadable-" + std::to_string(now) + ".json");
      std::error_code ec;
      fs::rename(*list_file_, aside, ec);
      diag(std::string("投料台列表读不了，已另存：") + e.what());
    }
  }
  ++version_;
  start_waiting();
}

uint64_t Feeder::intake(const std::vector<std::string>& inputs) {
  uint64_t id = ++run_counter_;
  for (const auto& in : inputs) pending_.push_back({in, id});
  auto prog = program();
  auto mu = mu_;
  auto inbox = inbox_;
  spawn([inputs, prog, id, mu, inbox] {
    Report r;
    r.kind = Report::Kind::Intake;
    r.id = id;
    r.intake = intake_classify(inputs, prog);
    std::lock_guard lk(*mu);
    inbox->push_back(std::move(r));
  });
  ++version_;
  return id;
}

void Feeder::settle_intake(Report& r) {
  std::erase_if(pending_, [&](const auto& p) { return p.second == r.id; });
  already_queued_ = 0;
  last_folders_ = r.intake.folders;
  for (auto& c : r.intake.classified) {
    if (QueueEntry* old = find_mut(c.path)) {
      // A finished or failed one is taken again; one in flight is left.
      if (old->state.tag == Tag::Waiting || old->state.tag == Tag::Running ||
          old->state.tag == Tag::Stopping) {
        ++already_queued_;
        continue;
      }
      *old = entry_new(c.path, c.kind);
      old->into = c.folder;
      continue;
    }
    QueueEntry e = entry_new(c.path, c.kind);
    e.into = c.folder;
    entries_.push_back(std::move(e));
  }
}

std::vector<std::string> Feeder::intake_notices() const {
  std::vector<std::string> out;
  if (last_folders_.truncated && last_folders_.truncated->first > 0)
    out.push_back("一次最多导入 " + std::to_string(last_folders_.truncated->second) + " 份，" +
                  std::to_string(last_folders_.truncated->first) + " 份未导入");
  if (already_queued_ > 0)
    out.push_back(std::to_string(already_queued_) + " 份已经在下面的列表里了，没有再加");
  if (last_folders_.state == FolderOutcome::State::Failed)
    out.push_back("展开文件夹失败：" + last_folders_.error);
  if (last_folders_.unreadable_dirs > 0 || last_folders_.unreadable_names > 0)
    out.push_back("部分文件夹无法读取");
  return out;
}

void Feeder::apply_event(const Report& r) {
  json e = json::parse(r.event, nullptr, false);
  if (!e.is_object() || !e.contains("input") || !e["input"].is_string()) return;
  QueueEntry* q = find_mut(e["input"].get<std::string>());
  if (!q || q->run_id != r.id) return;
  if (r.type == "started") {
    q->state = {};
    q->state.tag = Tag::Running;
  } else if (r.type == "progress") {
    q->state.tag = Tag::Running;
    q->progress.run = r.id;
    q->progress.done = e.value("done", uint64_t{0});
    q->progress.total = e.value("total", uint64_t{0});
    std::string unit = e.contains("unit") && e["unit"].is_string() ? e["unit"].get<std::string>() : "";
    q->progress.unit = unit == "pages" || unit == "page" ? 1 : unit == "segments" ? 2 : 0;
  } else if (r.type == "warning") {
    // Warnings of the run before its result; the result's own list wins.
    Warning w;
    for (const char* k : {"code", "reason"})
      if (w.code.empty() && e.contains(k) && e[k].is_string()) w.code = e[k].get<std::string>();
    w.message = e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>() : "";
    q->state.done.warnings.push_back(std::move(w));
  } else if (r.type == "result") {
    auto warnings = std::move(q->state.done.warnings);
    auto num = [&](const char* k) -> std::optional<uint64_t> {
      if (e.contains(k) && e[k].is_number_unsigned()) return e[k].get<uint64_t>();
      return std::nullopt;
    };
    auto text = [&](const char* k) -> std::optional<std::string> {
      if (e.contains(k) && e[k].is_string()) return e[k].get<std::string>();
      return std::nullopt;
    };
    q->state = {};
    q->run_id.reset();
    auto output = text("output");
    if (!output) {
      // A result without a document: nothing was extracted, or it failed.
      if (e.value("ocr_suggested", false)) {
        q->state.tag = Tag::NeedsOcr;
      } else {
        q->state.tag = Tag::Failed;
        q->state.reason = text("error") ? text("error") : text("reason");
      }
      return;
    }
    q->state.tag = Tag::Done;
    q->state.done.output = *output;
    q->state.done.chars = num("char_count") ? num("char_count") : num("chars");
    q->state.done.pages = num("pages");
    if (e.contains("warning_items") && e["warning_items"].is_array()) {
      warnings.clear();
      for (const auto& w : e["warning_items"])
        if (w.is_object())
          warnings.push_back({w.value("code", std::string()), w.value("message", std::string())});
    }
    q->state.done.warnings = std::move(warnings);
    ++library_changes_;
  } else if (r.type == "error") {
    const json& err = e.contains("error") && e["error"].is_object() ? e["error"] : e;
    std::string code = err.contains("code") && err["code"].is_string() ? err["code"].get<std::string>() : "";
    q->state = {};
    if (code == "no_text" || code == "needs_ocr") {
      q->state.tag = Tag::NeedsOcr;
    } else {
      q->state.tag = Tag::Failed;
      if (err.contains("message") && err["message"].is_string())
        q->state.reason = err["message"].get<std::string>();
      else if (!code.empty())
        q->state.reason = code;
    }
    q->run_id.reset();
  }
}

void Feeder::finish_batch(const Report& r) {
  tokens_.erase(r.id);
  if (batch_running_ == r.id) batch_running_.reset();
  for (const auto& in : batch_inputs_[r.id]) {
    QueueEntry* q = find_mut(in);
    if (!q || q->run_id != r.id) continue;
    // Inputs the run left open: a stop ends them stopped, anything else
    // as failed with the run's own error.
    bool stopping = q->state.tag == Tag::Stopping;
    auto note = q->state.note;
    q->state = {};
    q->run_id.reset();
    if (stopping) {
      q->state.tag = Tag::Stopped;
      q->state.note = note;
    } else {
      q->state.tag = Tag::Failed;
      q->state.reason = r.kind == Report::Kind::Refused
                            ? std::optional<std::string>("library_unverified")
                            : std::optional<std::string>(r.failure.value_or("没转成"));
    }
  }
  batch_inputs_.erase(r.id);
}

constexpr size_t kBatchMax = 200;

void Feeder::start_waiting() {
  if (batch_running_ || !library_) return;
  // One batch at a time, up to 200 inputs that `varo` is told the same
  // about: conversions first, then additions without and with lookup
  // (Markdown files and identifiers are added, not converted).
  auto action_of = [](const QueueEntry& e) -> uint8_t {
    if (e.kind == EntryKind::Markdown) return 1;
    if (e.kind == EntryKind::Identifier) return e.no_fetch ? 0 : 1;
    return 2;
  };
  for (uint8_t action : {uint8_t{2}, uint8_t{0}, uint8_t{1}}) {
    BatchJob job;
    job.library = library_;
    job.action = action;
    std::vector<QueueEntry*> picked;
    for (auto& e : entries_) {
      if (e.state.tag != Tag::Waiting || e.run_id || action_of(e) != action) continue;
      if (!picked.empty() && e.into != picked.front()->into) continue;
      if (picked.size() == kBatchMax) break;
      picked.push_back(&e);
      job.inputs.push_back(e.path);
    }
    if (picked.empty()) continue;
    job.into = picked.front()->into;
    uint64_t id = ++run_counter_;
    for (auto* e : picked) {
      e->run_id = id;
      e->task_id.reset();
      e->stop_failed = false;
      e->progress = {};
    }
    batch_running_ = id;
    batch_inputs_[id] = job.inputs;
    auto token = cli::new_token();
    tokens_[id] = token;
    auto prog = program();
    auto mu = mu_;
    auto inbox = inbox_;
    spawn([job, id, token, prog, mu, inbox] {
      auto push = [&](Report r) {
        std::lock_guard lk(*mu);
        inbox->push_back(std::move(r));
      };
      auto args = batch_args(job);
      if (!args) {
        Report r;
        r.kind = Report::Kind::Refused;
        r.id = id;
        push(std::move(r));
        return;
      }
      cli::EventRun er;
      er.collector = cli::Collector::Plain;
      er.collection.on_event = [&](const std::string& type, const std::string& line) {
        Report r;
        r.kind = Report::Kind::Event;
        r.id = id;
        r.type = type;
        r.event = line;
        push(std::move(r));
      };
      auto res = cli::cli_event_run(prog, *args, 14400, token, er);
      Report r;
      r.kind = Report::Kind::Finished;
      r.id = id;
      if (!res.ok()) {
        r.failure = cli::run_error_message(res.error(), 0);
        r.reason = er.collection.reason;
      }
      push(std::move(r));
    });
    return;
  }
}

bool Feeder::pump_tick() {
  std::deque<Report> got;
  {
    std::lock_guard lk(*mu_);
    got.swap(*inbox_);
  }
  for (auto& r : got) {
    switch (r.kind) {
      case Report::Kind::Intake:
        settle_intake(r);
        break;
      case Report::Kind::Event:
        apply_event(r);
        break;
      case Report::Kind::Refused:
      case Report::Kind::Finished:
        finish_batch(r);
        break;
    }
  }
  start_waiting();
  save_if_changed();
  if (!got.empty()) ++version_;
  return !got.empty();
}

void Feeder::save_if_changed() {
  if (!list_file_ || !library_) return;
  auto now = saved_entries(entries_);
  if (last_saved_ && *last_saved_ == now) return;
  try {
    list_write(*list_file_, *library_, now);
    last_saved_ = std::move(now);
    save_error_.reset();
  } catch (const std::exception& e) {
    // The next tick tries again; the page shows that the queue is not kept.
    save_error_ = e.what();
    diag("投料台列表没存上：" + *save_error_);
  }
}

void Feeder::save_now() {
  last_saved_.reset();
  save_if_changed();
}

bool Feeder::retry(const std::string& path) {
  QueueEntry* q = find_mut(path);
  if (!q || q->run_id || q->state.tag == Tag::Waiting || q->state.tag == Tag::Running ||
      q->state.tag == Tag::Stopping || q->state.tag == Tag::Unsupported)
    return false;
  q->state = {};
  q->progress = {};
  ++version_;
  start_waiting();
  return true;
}

bool Feeder::remove(const std::string& path) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (path_equal(it->path, path)) {
      auto t = it->state.tag;
      if (t == Tag::Waiting || t == Tag::Running || t == Tag::Stopping) return false;
      entries_.erase(it);
      ++version_;
      save_if_changed();
      return true;
    }
  return false;
}

size_t Feeder::remove_finished() {
  size_t n = std::erase_if(entries_, [](const QueueEntry& e) { return e.state.tag == Tag::Done; });
  if (n) {
    ++version_;
    save_if_changed();
  }
  return n;
}

bool Feeder::stop(const std::string& path) {
  QueueEntry* q = find_mut(path);
  if (!q || !q->run_id) return false;
  uint64_t id = *q->run_id;
  auto it = tokens_.find(id);
  if (it == tokens_.end()) return false;
  for (const auto& in : batch_inputs_[id])
    if (QueueEntry* m = find_mut(in); m && m->run_id == id) m->state.tag = Tag::Stopping;
  it->second->stop();
  ++version_;
  return true;
}

}  // namespace varo_desktop::feeder
