/*
 * Tracks a batch of file conversions from the events of a command-line run and presents them as
 * activity rows and a closing notice. conversion_run starts the command, passes its events to
 * on_event and calls finish once at the end. ConversionRun guards its inputs with a mutex, and its
 * getters return copies, so a caller can read while events come in. The version number rises with
 * recorded changes, which lets a reader notice that something is new.
 */
#include "desktop/shell/conversion.h"

#include <nlohmann/json.hpp>

#include "desktop/cli/live.h"

namespace varo_desktop::shell {

using nlohmann::json;

ConversionRun::ConversionRun(std::vector<std::string> inputs) {
  for (auto& i : inputs) {
    ConversionInput c;
    c.input = std::move(i);
    inputs_.push_back(std::move(c));
  }
}

// Called with mu_ held. The returned pointer looks into inputs_ and must not be kept past the next
// insertion, which may move the elements.
ConversionInput* ConversionRun::find(const std::string& input) {
  for (auto& i : inputs_)
    if (i.input == input) return &i;
  // An input the engine names in its own form (a resolved path, a link)
  // is kept as it names it.
  ConversionInput c;
  c.input = input;
  inputs_.push_back(std::move(c));
  return &inputs_.back();
}

void ConversionRun::on_event(const std::string& type, const std::string& line) {
  // Parsing happens before the lock is taken, so a line that is not a JSON object or names no
  // input is dropped without holding up readers.
  json e = json::parse(line, nullptr, false);
  if (!e.is_object() || !e.contains("input") || !e["input"].is_string()) return;
  std::lock_guard lk(mu_);
  ConversionInput* in = find(e["input"].get<std::string>());
  if (type == "started") {
    in->state = ConversionInput::State::Running;
  } else if (type == "progress") {
    in->state = ConversionInput::State::Running;
    // Missing counts read as 0, and a total of 0 makes items() show progress without numbers.
    in->done = e.value("done", uint64_t{0});
    in->total = e.value("total", uint64_t{0});
  } else if (type == "result") {
    in->state = ConversionInput::State::Done;
    if (e.contains("output") && e["output"].is_string()) in->output = e["output"].get<std::string>();
  } else if (type == "error") {
    in->state = ConversionInput::State::Failed;
    // The message may sit in a nested error object or directly in the event; both forms are read
    // by the same line below.
    const json& err = e.contains("error") && e["error"].is_object() ? e["error"] : e;
    in->message = err.contains("message") && err["message"].is_string() ? err["message"].get<std::string>()
                                                                        : std::string("没转成");
  } else {
    return;
  }
  ++version_;
}

void ConversionRun::finish(std::optional<std::string> failure) {
  std::lock_guard lk(mu_);
  finished_ = true;
  failure_ = std::move(failure);
  // Inputs the run never reached did not convert.
  for (auto& i : inputs_)
    if (i.state == ConversionInput::State::Waiting || i.state == ConversionInput::State::Running) {
      // This applies after a successful run too, so no input is left waiting or running once
      // finished_ is set.
      i.state = ConversionInput::State::Failed;
      // A message already recorded for the input is kept in preference to the run's general
      // failure.
      if (i.message.empty()) i.message = failure_.value_or("没转成");
    }
  ++version_;
}

bool ConversionRun::finished() const {
  std::lock_guard lk(mu_);
  return finished_;
}

std::optional<std::string> ConversionRun::failure() const {
  std::lock_guard lk(mu_);
  return failure_;
}

std::vector<ConversionInput> ConversionRun::inputs() const {
  std::lock_guard lk(mu_);
  return inputs_;
}

uint64_t ConversionRun::version() const {
  std::lock_guard lk(mu_);
  return version_;
}

// The key must be built as in items(). Only failed inputs can be dismissed, and entries with the
// same input text are dismissed together.
void ConversionRun::dismiss(const std::string& key) {
  std::lock_guard lk(mu_);
  for (auto& i : inputs_)
    if ("convert:" + i.input == key && i.state == ConversionInput::State::Failed) {
      i.dismissed = true;
      ++version_;
    }
}

std::vector<ActivityItem> ConversionRun::items() const {
  std::lock_guard lk(mu_);
  std::vector<ActivityItem> out;
  for (const auto& i : inputs_) {
    ActivityItem a;
    a.key = "convert:" + i.input;
    a.title = std::filesystem::path(i.input).filename().string();
    switch (i.state) {
      case ConversionInput::State::Waiting:
        a.detail = "排队等转换";
        a.fraction = 0.0;
        break;
      case ConversionInput::State::Running:
        // The test also prevents a division by zero: 3 of 12 gives the fraction 0.25, while an
        // unknown total leaves fraction unset here.
        if (i.total > 0) {
          a.detail = "正在转换…第 " + std::to_string(i.done) + "/" + std::to_string(i.total);
          a.fraction = double(i.done) / double(i.total);
        } else {
          a.detail = "正在转换…";
        }
        break;
      case ConversionInput::State::Failed:
        // continue leaves the switch and skips the push_back below, so a dismissed failure gives
        // no row, just as a finished input does.
        if (i.dismissed) continue;
        a.detail = "没转成：" + i.message;
        a.waiting = true;
        break;
      case ConversionInput::State::Done:
        continue;
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<std::string> conversion_args(const std::vector<std::string>& files) {
  // By common convention "--" ends the options, so a file name that starts with a dash is taken as
  // a file.
  std::vector<std::string> a{"--progress", "ndjson", "--"};
  a.insert(a.end(), files.begin(), files.end());
  return a;
}

void conversion_run(const std::shared_ptr<ConversionRun>& run, const std::vector<std::string>& files,
                    const std::optional<std::filesystem::path>& program) {
  cli::EventRun er;
  er.collector = cli::Collector::Plain;
  // The callback holds its own shared_ptr, so the run object lives as long as the callback does.
  er.collection.on_event = [run](const std::string& type, const std::string& line) {
    run->on_event(type, line);
  };
  // A given program is run by its path; without one the call that takes no path is used, with the
  // same arguments and token.
  auto r = program ? cli::cli_event_run(*program, conversion_args(files), std::nullopt, run->token(), er)
                   : cli::cli_run_events(conversion_args(files), std::nullopt, run->token(), er);
  if (r.ok())
    run->finish(std::nullopt);
  else
    run->finish(cli::run_error_message(r.error(), 0));
}

std::string conversion_done_notice(const ConversionRun& run) {
  size_t ok = 0, failed = 0;
  // Whatever is not Done counts as failed, so the notice fits only after finish. Two done and one
  // failed give "导入好了 2 份，1 份没转成".
  for (const auto& i : run.inputs()) (i.state == ConversionInput::State::Done ? ok : failed)++;
  if (failed == 0) return "导入好了 " + std::to_string(ok) + " 份";
  if (ok == 0) return std::to_string(failed) + " 份没转成";
  return "导入好了 " + std::to_string(ok) + " 份，" + std::to_string(failed) + " 份没转成";
}

}  // namespace varo_desktop::shell
