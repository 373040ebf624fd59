/*
 * Answers, for each input of a conversion, whether the local engine or the cloud does its
 * recognition or transcription, by translating the command line's enums into those of core/engine
 * and asking that module. A decision first gets the local engine ready, then asks for an engine,
 * then prints any notice. The broker object remembers failed preparations and printed notices for
 * as long as it lives, under one mutex. A separate check compares a transcription model id with
 * the engine's own model list.
 */
#include "cli/dispatch/engine_broker.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include "core/engine/abilities.h"
#include "core/engine/broker.h"
#include "core/engine/choice.h"
#include "core/engine/discovery.h"
#include "core/error/error.h"

namespace varo::cli {
namespace {

engine::Target target_of(BillingGroup g) {
  return g == BillingGroup::Scans ? engine::Target::Scans : engine::Target::Recordings;
}

engine::Choice choice_of(EngineChoice c) {
  switch (c) {
    case EngineChoice::Local:
      return engine::Choice::Local;
    case EngineChoice::Cloud:
      return engine::Choice::Cloud;
    case EngineChoice::None:
      break;
  }
  return engine::Choice::None;
}

using engine::LocalModel;

// A model transcribes when it lists the task, or lists none and its
// category names no other kind of work.
std::string lower_ascii(std::string c) {
  std::transform(c.begin(), c.end(), c.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return c;
}

bool serves_asr(const LocalModel& m) {
  // A non-empty task list decides alone: a model of category "llm" that lists "asr" passes, and
  // one of category "asr" whose tasks lack it does not.
  if (!m.tasks.empty()) return std::find(m.tasks.begin(), m.tasks.end(), "asr") != m.tasks.end();
  if (!m.category) return true;
  const std::string c = lower_ascii(*m.category);
  return c != "ocr" && c != "llm" && c != "chat" && c != "embedding" && c != "rerank";
}

class CoreEngineBroker : public EngineBroker {
 public:
  EngineDecision decide(const std::string& stage, const std::filesystem::path& input,
                        const Cli& cli) override {
    const auto group = billing_group_of(stage);
    // Stages outside both billing groups return before ensure(), so they never start the local
    // engine.
    if (!group) return EngineDecision::None;
    const engine::Target t = target_of(*group);
    const engine::Choice c = choice_of(cli.engine);
    // The broker is made ready before the first step that may run locally.
    ensure(engine::engine_choice_for(t, c), t);
    const std::vector<std::filesystem::path> inputs = {input};
    engine::EngineDecision d;
    // The PDF query takes just the choice and the inputs; pictures and recordings go through the
    // ability query instead.
    if (stage == "convert.pdf-cloud")
      d = engine::pdf_recognition_engine(c, inputs);
    else
      d = engine::engine_for_ability(t == engine::Target::Scans ? "ocr" : "asr", c, false, inputs);
    if (d.notice) tell_once(*d.notice);
    return d.local() ? EngineDecision::Local : EngineDecision::Cloud;
  }

  // Returns nullopt when the local engine can do the group's work, otherwise the reason as text.
  // The first check that fails gives the answer, and an Error thrown on the way becomes that text
  // too.
  std::optional<std::string> local_reason(BillingGroup g, bool any_local_pdf) override {
    const engine::Target t = target_of(g);
    const std::string ability = t == engine::Target::Scans ? "ocr" : "asr";
    try {
      // Local is passed whatever the settings say, because the question is about that engine
      // alone. If the same pair failed before, the stored error is thrown again here and returned
      // as the reason.
      ensure(engine::Choice::Local, t);
      auto url = engine::engine_url_for_ability(t, engine::Choice::Local);
      if (!url) return "没有本地引擎地址";
      bool available = false;
      // One available entry is enough; an ability missing from the list counts as unavailable.
      for (const auto& a : engine::abilities_cached(*url))
        available = available || (a.ability == engine::ability_matrix_key(ability) && a.available);
      if (!available)
        return "本地引擎现在做不了「" + engine::ability_label(ability) + "」（对应模型没装或不能运行）";
      if (any_local_pdf) {
        const auto component = engine::pdf_recognition_usable();
        if (!component.usable) return component.reason.value_or("这台电脑上 varo 的本机 PDF 识别组件不可用");
      }
      return std::nullopt;
    } catch (const Error& e) {
      return e.message();
    }
  }

  // Having no address gives the same message as a failed fetch of the list.
  void asr_model_verify(const std::string& model) override {
    auto url = engine::engine_url_for_ability(engine::Target::Recordings, engine::Choice::Local);
    if (!url) throw Error("没能从本地引擎（kestrel）取到模型清单，无法确认 `--asr-model` 指定的模型是否可用");
    asr_model_check(*url, model);
  }

  void override_set(BillingGroup g, EngineDecision e) override {
    // None carries no answer to record, and the conditional below would turn it into Cloud.
    if (e == EngineDecision::None) return;
    engine::engine_answer_record(target_of(g),
                                 e == EngineDecision::Local ? engine::Choice::Local : engine::Choice::Cloud);
  }

 private:
  // A failed takeover (which may have waited for the engine to start) is not
  // tried again for every input of the batch: its error stands for the run.
  void ensure(engine::Choice c, engine::Target t) {
    const auto key = std::make_pair(c, t);
    {
      // The lock covers the lookup alone and is released before the takeover, so a slow engine
      // start does not hold up tell_once() in another thread.
      std::lock_guard lk(mu_);
      if (auto it = failed_.find(key); it != failed_.end()) throw it->second;
    }
    try {
      engine::local_engine_ensure(c, t);
    } catch (const Error& e) {
      std::lock_guard lk(mu_);
      // emplace keeps the error already stored if another thread recorded one for this pair in the
      // meantime.
      failed_.emplace(key, e);
      throw;
    }
  }
  // A notice is the same for every input of a group; say it once.
  void tell_once(const std::string& notice) {
    std::lock_guard lk(mu_);
    if (told_.insert(notice).second) std::cerr << notice << "\n";
  }
  std::mutex mu_;
  std::set<std::string> told_;
  std::map<std::pair<engine::Choice, engine::Target>, Error> failed_;
};

}  // namespace

// Returns quietly for the id of a transcription model and throws in every other case. The whole
// list is searched for an exact id before display names are compared, so an id wins over another
// model's equal name.
void asr_model_check(const std::string& address, const std::string& id) {
  std::vector<LocalModel> models;
  try {
    models = engine::engine_models_fetch(address, "/api/models", std::nullopt);
  } catch (const Error& e) {
    throw e.with("没能从本地引擎（kestrel）取到模型清单，无法确认 `--asr-model` 指定的模型是否可用");
  }
  for (const auto& m : models) {
    if (m.id != id) continue;
    if (serves_asr(m)) return;
    throw Error("`--asr-model " + id + "` 不是语音模型（它属于「" +
                (m.category ? engine::ability_label(lower_ascii(*m.category)) : std::string("其它")) +
                "」）。转录要用语音转写模型，`varo engine models` 里「语音转写」一栏列着本机可用的。");
  }
  std::string ids;
  // Collects the usable ids for the message, such as "whisper-s、sense", and stops early if the
  // text given is a display name. Models of other kinds are passed over, so their display names
  // are reported as unknown.
  for (const auto& m : models) {
    if (!serves_asr(m)) continue;
    if (m.name == id)
      throw Error("`" + id + "` 是模型的显示名，`--asr-model` 要填它的 id：`" + m.id +
                  "`（`varo engine models` 每行第一列）。");
    ids += (ids.empty() ? "" : "、") + m.id;
  }
  if (!ids.empty())
    throw Error("本地引擎（kestrel）里没有语音模型 `" + id + "`。可用的有：" + ids +
                "。\n  模型 id 要一字不差，`varo engine models` 可以查看。");
  // Reached when the list holds no transcription model at all, so there is no id to suggest.
  throw Error("本地引擎（kestrel）里没有语音模型 `" + id +
              "`，也还没装任何语音模型。请先在kestrel里下载一个语音模型。");
}

std::shared_ptr<EngineBroker> engine_broker_make() { return std::make_shared<CoreEngineBroker>(); }

void engine_broker_install() { set_engine_broker(engine_broker_make()); }

}  // namespace varo::cli
