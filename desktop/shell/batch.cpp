/*
 * Carries a batch of picked documents through pricing, confirmation and the paid run, as plain
 * functions over a BatchRecord the caller owns. Command lines go out as argument vectors and the
 * tool's answers come back as JSON event lines, so no process is started here. The usual path is
 * batch_start, batch_estimate, batch_estimated, batch_confirm, batch_settled, with batch_stop
 * during the run and batch_retry after it. The state gates the answers, the confirmation and the
 * stop, while the run number, raised for the estimate and again for the confirmed run, lets late
 * answers be dropped.
 */
#include "desktop/shell/batch.h"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "desktop/ai_panel/quote_hooks.h"
#include "desktop/feeder/feeder.h"
#include "libs/textkit/utf8.h"

namespace varo_desktop::shell {

namespace {

using json = nlohmann::json;

// Relies on ai_tool_args putting the path at index 2. Two inputs for a translation give `tools
// translate /l/a.md /l/b.md --target en`.
std::vector<std::string> tool_args(const BatchRecord& b) {
  auto a = ai_tool_args(b.op, "");
  // The tool's one path slot holds every input.
  std::vector<std::string> out;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == 2) {
      for (const auto& in : b.inputs) out.push_back(in.first);
      continue;
    }
    out.push_back(a[i]);
  }
  return out;
}

std::string text(const json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One picked document: admitted while there is room, else listed with why not.
void batch_admit(BatchRecord& b, const std::string& path, const std::string& title, const PathTest& in_use,
                 const PathTest& in_cloud) {
  // Both tests have the same type and batch_input_state takes them in the opposite order from this
  // function, so a swap would compile and list documents under the wrong reason.
  switch (batch_input_state(path, in_cloud, in_use)) {
    case BatchInput::BadName:
      b.bad_names.emplace_back(title, "文件名里有认不出的字，改个名再试");
      break;
    case BatchInput::DoneInCloud:
      b.done_in_cloud.push_back(title);
      break;
    case BatchInput::InUse:
      b.in_use.push_back(title);
      break;
    case BatchInput::Free:
      // Only admitted documents use up the limit: 60 free picks and a busy one give 50 inputs, 10
      // over the limit and 1 in use.
      if (b.inputs.size() < kBatchMax)
        b.inputs.emplace_back(path, title);
      else
        b.over_limit.push_back(title);
      break;
  }
}

}  // namespace

BatchInput batch_input_state(const std::string& path, const PathTest& in_cloud, const PathTest& in_use) {
  if (!textkit::is_valid_utf8(path)) return BatchInput::BadName;
  // An unset test counts as "no"; calling an empty std::function would throw.
  if (in_cloud && in_cloud(path)) return BatchInput::DoneInCloud;
  if (in_use && in_use(path)) return BatchInput::InUse;
  return BatchInput::Free;
}

std::optional<BatchRecord> batch_start(const std::vector<view::DocRef>& picked, const AiChoice& op,
                                       const PathTest& in_use, const PathTest& in_cloud) {
  if (picked.empty()) return std::nullopt;
  // The whole pick is checked before anything is admitted, because the loop below dereferences
  // each body.
  for (const auto& r : picked)
    if (!r.body) return std::nullopt;
  BatchRecord b;
  b.op = op;
  for (const auto& r : picked) batch_admit(b, *r.body, r.title, in_use, in_cloud);
  return b;
}

// Outcomes of an earlier run stay in the record until batch_settled clears them, so a batch that
// is being run again reports none.
std::vector<std::string> batch_done_paths(const BatchRecord& b) {
  std::vector<std::string> out;
  if (b.state != BatchRecord::State::Done) return out;
  for (const auto& o : b.outcomes)
    if (o.done) out.push_back(o.path);
  return out;
}

std::optional<BatchRecord> batch_retry(const BatchRecord& b, const PathTest& in_use,
                                       const PathTest& in_cloud) {
  if (b.state != BatchRecord::State::Done ||
      std::none_of(b.outcomes.begin(), b.outcomes.end(), [](const BatchOutcome& o) { return !o.done; }))
    return std::nullopt;
  // Whatever has no done outcome is taken, so inputs that got no price or were made before come
  // along with the failed ones.
  const auto done = batch_done_paths(b);
  BatchRecord r;
  r.op = b.op;
  r.run = b.run;  // answers of the old runs stay stale
  for (const auto& [path, title] : b.inputs)
    if (std::none_of(done.begin(), done.end(),
                     [&](const std::string& d) { return feeder::path_equal(d, path); }))
      batch_admit(r, path, title, in_use, in_cloud);
  return r;
}

std::optional<std::vector<std::string>> batch_estimate(BatchRecord& b) {
  if (b.inputs.empty()) {
    b.state = BatchRecord::State::Done;
    return std::nullopt;
  }
  // The caller hands this number back with the answer. A retry starts from the old batch's number,
  // so after run 2 its estimate is run 3.
  ++b.run;
  b.state = BatchRecord::State::Estimating;
  b.quotes.clear();
  b.exists.clear();
  b.prededuct_mc = 0;
  b.message.clear();
  std::vector<std::string> a{"--estimate", "--progress", "ndjson"};
  for (auto& s : tool_args(b)) a.push_back(std::move(s));
  return a;
}

void batch_estimated(BatchRecord& b, uint64_t run, const std::vector<std::string>& events,
                     const std::optional<std::string>& failure) {
  if (run != b.run || b.state != BatchRecord::State::Estimating) return;
  if (failure) {
    b.state = BatchRecord::State::Failed;
    b.message = "暂时估不出点数：" + *failure;
    return;
  }
  // Document by document, so that none is left out without a word.
  std::vector<json> lines;
  // With exceptions off, a malformed line parses to a discarded value, which is not an object and
  // is skipped like other stray output.
  for (const auto& e : events)
    if (auto v = json::parse(e, nullptr, false); v.is_object()) lines.push_back(std::move(v));
  b.quotes.clear();
  b.exists.clear();
  b.unpriced.clear();
  b.prededuct_mc = 0;
  for (const auto& [path, title] : b.inputs) {
    bool priced = false;
    std::optional<std::string> warned;
    for (const auto& v : lines) {
      // The tool may spell a path differently (`/l//a.md` for `/l/a.md`). The record keeps its own
      // spelling, so the later --expect-quote names the path exactly as it is passed.
      if (!feeder::path_equal(text(v, "input"), path)) continue;
      std::string type = text(v, "type");
      if (type == "estimate") {
        if (v.value("exists", false) == true) {
          b.exists.push_back(path);
        } else {
          const std::string quote = text(v, "quote");
          // An estimate without a quote cannot be confirmed, so the search goes on; a later line
          // may still price the document.
          if (quote.empty()) continue;
          b.quotes.emplace_back(path, quote);
          if (auto d = v.find("data"); d != v.end() && d->is_object())
            if (auto mc = d->find("predeductedMc"); mc != d->end() && mc->is_number_unsigned())
              b.prededuct_mc += mc->get<uint64_t>();
        }
        priced = true;
        break;
      }
      // The first warning that gives a reason is remembered, but it is used only if no price turns
      // up.
      if (type == "warning" && !warned && !text(v, "reason").empty()) warned = ai_panel::warning_text_of(v);
    }
    if (!priced) b.unpriced.emplace_back(path, warned.value_or("这一份没问到价，稍后再试"));
  }
  // Documents that were all made before still reach Confirm, with no quotes; batch_confirm then
  // ends the batch without a command.
  if (b.quotes.empty() && b.exists.empty()) {
    b.state = BatchRecord::State::Failed;
    b.message = "问价没有给出结果";
    return;
  }
  b.state = BatchRecord::State::Confirm;
}

std::optional<std::vector<std::string>> batch_confirm(BatchRecord& b) {
  if (b.state != BatchRecord::State::Confirm) return std::nullopt;
  if (b.quotes.empty()) {  // everything was made before: nothing to run
    b.state = BatchRecord::State::Done;
    return std::nullopt;
  }
  // A second number for the paid run makes any further answer to the estimate stale.
  ++b.run;
  b.state = BatchRecord::State::Running;
  std::vector<std::string> a{"-y", "--progress", "ndjson"};
  for (const auto& [path, quote] : b.quotes) {
    a.push_back("--expect-quote");
    a.push_back(path + "=" + quote);
  }
  // Only the quoted documents run again.
  BatchRecord quoted = b;
  // Narrowed on a copy, because tool_args reads inputs and batch_retry later needs the full list
  // in b.
  quoted.inputs.clear();
  for (const auto& [path, quote] : b.quotes)
    quoted.inputs.emplace_back(path, batch_title_for(b.inputs, path));
  for (auto& s : tool_args(quoted)) a.push_back(std::move(s));
  return a;
}

void batch_settled(BatchRecord& b, uint64_t run, const std::vector<std::string>& events,
                   const std::optional<std::string>& failure) {
  if (run != b.run || (b.state != BatchRecord::State::Running && b.state != BatchRecord::State::Stopping))
    return;
  b.outcomes.clear();
  std::vector<json> lines;
  for (const auto& e : events)
    if (auto v = json::parse(e, nullptr, false); v.is_object()) lines.push_back(std::move(v));
  // Walks the quotes, not the events, so each document that was run is accounted for even if the
  // tool said nothing about it. A fresh result wins over a skipped one, then a warning, then an
  // error with a message.
  for (const auto& [path, quote] : b.quotes) {
    BatchOutcome o;
    o.path = path;
    const json *made = nullptr, *there = nullptr, *warning = nullptr, *error = nullptr;
    for (const auto& v : lines) {
      if (!feeder::path_equal(text(v, "input"), path)) continue;
      std::string type = text(v, "type");
      if (type == "result" && !text(v, "output").empty()) {
        const json*& slot = v.value("skipped", false) == true ? there : made;
        if (!slot) slot = &v;
      } else if (type == "warning" && !warning) {
        warning = &v;
      } else if ((type == "error" || type == "failed") && !error) {
        error = &v;
      }
    }
    if (made) {
      o.done = true;
      o.output = text(*made, "output");
    } else if (there) {
      // Made before: it joins the ones that were not redone.
      b.exists.push_back(path);
      continue;
    } else if (warning) {
      o.message = ai_panel::warning_text_of(*warning).value_or("读不出这份的内容");
    } else if (error && !text(*error, "message").empty()) {
      o.message = text(*error, "message");
    } else {
      // A stop is told as such even when the caller also passes a failure, since the ended process
      // was the user's wish.
      o.message =
          b.state == BatchRecord::State::Stopping ? "已停下，没有做" : failure.value_or("这一份没有结果");
    }
    b.outcomes.push_back(o);
  }
  // Must be read before the state is overwritten on the next line.
  b.stopped = b.state == BatchRecord::State::Stopping;
  b.state = BatchRecord::State::Done;
}

// Only marks the wish. The run number stays, so batch_settled still accepts the results that were
// finished before the stop.
bool batch_stop(BatchRecord& b) {
  if (b.state != BatchRecord::State::Running) return false;
  b.state = BatchRecord::State::Stopping;
  return true;
}

// Wider than the negation of batch_dismissable: a batch being estimated or waiting for
// confirmation is busy, yet can be dismissed.
bool batch_busy(const BatchRecord& b) {
  return b.state == BatchRecord::State::Estimating || b.state == BatchRecord::State::Confirm ||
         b.state == BatchRecord::State::Running || b.state == BatchRecord::State::Stopping;
}

bool batch_dismissable(const BatchRecord& b) {
  return b.state != BatchRecord::State::Running && b.state != BatchRecord::State::Stopping;
}

std::string batch_title_for(const std::vector<std::pair<std::string, std::string>>& inputs,
                            const std::string& path) {
  for (const auto& [p, title] : inputs)
    if (std::filesystem::path(p) == std::filesystem::path(path)) return title;
  auto name = std::filesystem::path(path).filename().string();
  // Only the last extension is cut, and a leading dot is not one: `x.tar.md` gives `x.tar`,
  // `.hidden` stays whole.
  auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace varo_desktop::shell
